// What the shapefile fuzz targets share: the folder with a fixed small
// ".dbf", the split of an input into ".shx" and ".shp", and the reads and
// searches both readers go through.
//
// Input: a 2-byte little-endian length n, then n bytes of ".shx", then the
// ".shp" bytes.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzClient.h"

namespace shapefuzz {

// A private folder made once per process, named from prefix.
inline std::filesystem::path MakeFolder(const char* prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
    const char* made = mkdtemp(pattern.data());
    std::filesystem::path d = made ? made : "/tmp";
    // One text field, two records.
    const unsigned char dbf[] = {3, 124, 1, 1, 2, 0, 0, 0, 65, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 'C', 'O', 'D', 'E', 0, 0, 0, 0, 0, 0, 0, 'C', 0, 0, 0, 0, 4, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0D, ' ', 'a', 'b', '1', ' ', ' ', 'c',
                                 'd', '2', ' ', 0x1A};
    std::ofstream(d / "f.dbf", std::ios::binary).write(reinterpret_cast<const char*>(dbf), sizeof dbf);
    return d;
}

inline void Put(const std::filesystem::path& p, const uint8_t* data, size_t size)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
}

// Writes "f.shx" and "f.shp" in folder; false for an input too short to split.
inline bool WriteInput(const std::filesystem::path& folder, const uint8_t* data, size_t size)
{
    if (size < 2) return false;
    size_t shx = data[0] | (size_t(data[1]) << 8);
    data += 2;
    size -= 2;
    if (shx > size) shx = size;
    Put(folder / "f.shx", data, shx);
    Put(folder / "f.shp", data + shx, size - shx);
    return true;
}

// Every feature in turn, then the searches and selections over the whole set.
template <class Reader>
void ReadAndSearch(Reader& reader, FuzzNullClient& client)
{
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
}

// The look-ups by object id, one past each end included.
template <class Reader>
void LookUpEach(Reader& reader, FuzzNullClient& client)
{
    const long n = reader.GetNumFeatures();
    for (long id = 0; id <= n + 1 && id < 1000; ++id) {
        double a, b, c, d;
        reader.GetFeatureExtent(static_cast<int>(id), &a, &b, &c, &d);
        reader.GetFeatureDimension(static_cast<int>(id));
        reader.IdentifyByObjectID(&client, static_cast<int>(id), ORX_SEARCH_GEOMETRY, nullptr);
        reader.GetFieldValue(static_cast<int>(id), 0);
    }
}

}  // namespace shapefuzz
