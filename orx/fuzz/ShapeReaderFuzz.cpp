// Feeds the shapefile reader with database attributes arbitrary ".shp" and
// ".shx" files (with a fixed small ".dbf"): it builds its ".ndx" from them and
// runs every kind of read and search over them.
//
// Input: a 2-byte little-endian length n, then n bytes of ".shx", then the
// ".shp" bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "RecordingDC.h"
#include "ShapeReader.h"

namespace {

class NullClient : public COrbalDatasetClient {
public:
    int Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) override { return 1; }
    int Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) override { return 1; }
    int Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) override { return 1; }
    int Orbal_FeatureWorld(void*, int, EnumFeatureType, CArray<double>&, CArray<double>&, CArray<double>&,
                           CArray<double>&, CUIntArray&, int) override
    {
        return 1;
    }
    int Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) override { return 1; }
};

const std::filesystem::path& Folder()
{
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "shpdbfuzz_XXXXXX").string();
        const char* made = mkdtemp(pattern.data());
        std::filesystem::path d = made ? made : "/tmp";
        // One text field, two records.
        const unsigned char dbf[] = {3, 124, 1, 1, 2, 0, 0, 0, 65, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 'C', 'O', 'D', 'E', 0, 0, 0, 0, 0, 0, 0, 'C', 0, 0, 0, 0, 4, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0D, ' ', 'a', 'b', '1', ' ', ' ', 'c',
                                     'd', '2', ' ', 0x1A};
        std::ofstream(d / "f.dbf", std::ios::binary).write(reinterpret_cast<const char*>(dbf), sizeof dbf);
        return d;
    }();
    return dir;
}

void Put(const std::filesystem::path& p, const uint8_t* data, size_t size)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    size_t shx = data[0] | (size_t(data[1]) << 8);
    data += 2;
    size -= 2;
    if (shx > size) shx = size;
    Put(Folder() / "f.shx", data, shx);
    Put(Folder() / "f.shp", data + shx, size - shx);
    std::error_code ec;
    std::filesystem::remove(Folder() / "f.ndx", ec);  // built anew from these bytes
    CShapeReader reader;
    reader.Open((Folder() / "f.shp").c_str());
    if (!reader.IsOpen()) return 0;
    NullClient client;
    reader.MoveFirst();
    for (int i = 0; i < 10000 && reader.ReadFeature(); ++i) {
    }
    reader.SearchAll(&client, ORX_SEARCH_GEOMETRY, nullptr);
    reader.RangeSearch(&client, 200, 100, -1e6, -1e6, 1e6, 1e6, nullptr, 0);
    reader.Identify(&client, 0, 0, 0, 0, 0.0, 0.0, 1e6, nullptr);
    double rx[4] = {-1e6, 1e6, 1e6, -1e6}, ry[4] = {-1e6, -1e6, 1e6, 1e6};
    int sizes[1] = {4};
    reader.SelectByPolygon(&client, rx, ry, sizes, 1, ORX_SELECT_TOUCH, nullptr);
    reader.SelectByArc(&client, rx, ry, sizes, 1, 10.0, nullptr);
    reader.FindNearest(0, 0, 1e6, nullptr);
    CRecordingDC dc;
    reader.Display(&dc, &client, 200, 100, -1e6, -1e6, 1e6, 1e6, "CODE", 1);
    reader.SetFilter("CODE LIKE 'a%'");
    reader.RangeSearch(&client, -1e6, -1e6, 1e6, 1e6, ORX_SEARCH_EXTENT, nullptr);
    reader.SetFilter("");
    const long n = reader.GetNumFeatures();
    for (long id = 0; id <= n + 1 && id < 1000; ++id) {
        double a, b, c, d;
        reader.GetFeatureExtent(static_cast<int>(id), &a, &b, &c, &d);
        reader.GetFeatureDimension(static_cast<int>(id));
        reader.IdentifyByObjectID(&client, static_cast<int>(id), ORX_SEARCH_GEOMETRY, nullptr);
        reader.GetFieldValue(static_cast<int>(id), 0);
    }
    return 0;
}
