#include "ModelliSpostamento.h"

#include <memory>

#include "InterpolazioneLineare.h"

namespace {

// Plain pointers, freed only by DestroyCoarseShiftModels: the library's
// unload calls it from its own static destructor, which may run after this
// file's statics are gone, so the table must have no destructor of its own.
CInterpolazioneLineare* g_models[4] = {nullptr, nullptr, nullptr, nullptr};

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

bool Both(const CInterpolazioneLineare* lonModel, const CInterpolazioneLineare* latModel, double longitude, double latitude, double* dLon,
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
        g_models[k] = new CInterpolazioneLineare(t.n, t.x, t.y, t.z, t.adjacency);
    }
}

void DestroyCoarseShiftModels()
{
    for (auto& m : g_models) {
        delete m;
        m = nullptr;
    }
}

void SetCoarseShiftModel(CoarseShiftModel which, CInterpolazioneLineare* model)
{
    if (which < 0 || which > 3) {
        delete model;
        return;
    }
    delete g_models[which];
    g_models[which] = model;
}

void CoarseShiftRoma40ToED50(double longitude, double latitude, double* dLongitude, double* dLatitude)
{
    if (Both(g_models[CoarseRoma40ToED50Longitude], g_models[CoarseRoma40ToED50Latitude], longitude, latitude,
             dLongitude, dLatitude))
        return;
    *dLongitude = kMeanLongitude;
    *dLatitude = kMeanLatitude;
}

void CoarseShiftED50ToRoma40(double longitude, double latitude, double* dLongitude, double* dLatitude)
{
    if (Both(g_models[CoarseED50ToRoma40Longitude], g_models[CoarseED50ToRoma40Latitude], longitude, latitude,
             dLongitude, dLatitude))
        return;
    *dLongitude = -kMeanLongitude;
    *dLatitude = -kMeanLatitude;
}
