#include "ModelliSpostamento.h"

#include <memory>

#include "InterpolazioneLineare.h"

namespace {

using ModelSlots = std::unique_ptr<CInterpolazioneLineare>[4];

// Never destroyed with the other statics: the library's unload runs from a
// static destructor of another file, which may come after this file's and
// would then free the models a second time.
ModelSlots& Models()
{
    static ModelSlots* slots = new ModelSlots[1];
    return *slots;
}

// The control-point tables that come with the library. Their values are not
// available to this build, so the tables are empty: every interpolation
// fails and the fixed mean shifts answer.
struct ControlTable {
    int n;
    double* x;
    double* y;
    double* z;
    int* adjacency;
};
const ControlTable kTables[4] = {
    {0, nullptr, nullptr, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr},
};

constexpr double kMeanLongitude = 2.6 / 3600.0;
constexpr double kMeanLatitude = 5.9 / 3600.0;

bool Both(const std::unique_ptr<CInterpolazioneLineare>& lonModel,
          const std::unique_ptr<CInterpolazioneLineare>& latModel, double longitude, double latitude, double* dLon,
          double* dLat)
{
    if (!lonModel || !latModel) return false;
    double a = 0, b = 0;
    if (!lonModel->Interpolate(longitude, latitude, &a) || !latModel->Interpolate(longitude, latitude, &b))
        return false;
    *dLon = a;
    *dLat = b;
    return true;
}

}  // namespace

void CreateCoarseShiftModels()
{
    DestroyCoarseShiftModels();
    for (int k = 0; k < 4; ++k) {
        const ControlTable& t = kTables[k];
        Models()[k] = std::make_unique<CInterpolazioneLineare>(t.n, t.x, t.y, t.z, t.adjacency);
    }
}

void DestroyCoarseShiftModels()
{
    for (auto& m : Models()) m.reset();
}

void SetCoarseShiftModel(CoarseShiftModel which, CInterpolazioneLineare* model)
{
    if (which < 0 || which > 3) {
        delete model;
        return;
    }
    Models()[which].reset(model);
}

void CoarseShiftRoma40ToED50(double longitude, double latitude, double* dLongitude, double* dLatitude)
{
    if (Both(Models()[CoarseRoma40ToED50Longitude], Models()[CoarseRoma40ToED50Latitude], longitude, latitude,
             dLongitude, dLatitude))
        return;
    *dLongitude = kMeanLongitude;
    *dLatitude = kMeanLatitude;
}

void CoarseShiftED50ToRoma40(double longitude, double latitude, double* dLongitude, double* dLatitude)
{
    if (Both(Models()[CoarseED50ToRoma40Longitude], Models()[CoarseED50ToRoma40Latitude], longitude, latitude,
             dLongitude, dLatitude))
        return;
    *dLongitude = -kMeanLongitude;
    *dLatitude = -kMeanLatitude;
}
