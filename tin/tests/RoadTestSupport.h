// Fixtures of the road generator tests: small generated bitmaps, the road
// texture folder setting, checks that a file holds only finite coordinates.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "HostIni.h"
#include "PrivateProfile.h"

namespace roadtest {

namespace fs = std::filesystem;

// A 2 x 2 pixel 24-bit bitmap of one colour.
inline void WriteBmp(const fs::path& path, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> d;
    auto u16 = [&](uint16_t v) { d.push_back(v & 0xff), d.push_back(v >> 8); };
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    const uint32_t rowBytes = 8, pixels = rowBytes * 2;
    d.push_back('B'), d.push_back('M');
    u32(54 + pixels), u16(0), u16(0), u32(54);
    u32(40), u32(2), u32(2), u16(1), u16(24), u32(0), u32(pixels), u32(2835), u32(2835), u32(0), u32(0);
    for (int row = 0; row < 2; ++row) {
        for (int px = 0; px < 2; ++px) d.push_back(b), d.push_back(g), d.push_back(r);
        d.push_back(0), d.push_back(0);
    }
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

inline const std::vector<std::string>& SectionImages()
{
    static const std::vector<std::string> names = {"Terrapieno.bmp",  "GalleriaNaturale.bmp", "GalleriaArtificiale.bmp",
                                                   "UnaCorsia.bmp",   "DueCorsie.bmp",        "QuattroCorsie.bmp",
                                                   "SeiCorsie.bmp",   "Casello.bmp"};
    return names;
}

// The eight section images in folder, and the setting pointing at it.
inline void UseRoadTextureFolder(const fs::path& folder)
{
    uint8_t shade = 40;
    for (const std::string& name : SectionImages()) WriteBmp(folder / name, shade, 128, 255 - shade), shade += 25;
    ASSERT_TRUE(vortana::ProfileWriteString(HostIniWritePath("Vortana3D.ini"), "Vortana3D", "RoadTextureFolder",
                                            folder.c_str()));
}

inline bool Finite(const CPoint3D& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Every coordinate of every object read back is finite.
inline void ExpectAllFinite(const gratest::Records& r)
{
    int bad = 0;
    for (const auto& f : r.faces)
        for (const CPoint3D& p : f.corners) bad += !Finite(p);
    for (const auto& c : r.cuboids)
        for (const CPoint3D& p : c.corners) bad += !Finite(p);
    for (const auto& c : r.cylinders) bad += !Finite(c.p1) + !Finite(c.p2) + !std::isfinite(c.a) + !std::isfinite(c.b);
    for (const auto& f : r.texturedFaces)
        for (const CPoint3D& p : f.corners) bad += !Finite(p);
    EXPECT_EQ(bad, 0);
}

// The file names of the TEXTURE records, in order ("" for texturing off).
inline std::vector<std::string> TextureNames(const gratest::Records& r)
{
    std::vector<std::string> names;
    for (const auto& t : r.textures) names.push_back(t.path.empty() ? "" : fs::path(t.path).filename().string());
    return names;
}

// The file read back record by record; when a record does not read, the
// file's text form goes to the failure message.
inline gratest::Records ReadRoadFile(const fs::path& path)
{
    gratest::Records r;
    int binary = -1;
    if (!GraReadFile(path.c_str(), r, &binary) || binary != 1)
        ADD_FAILURE() << path << " does not read back:\n"
                      << calctest::RunOutput(std::string(GRADUMP_PATH) + " '" + path.string() + "' 2>&1");
    ExpectAllFinite(r);
    return r;
}

inline double Distance2D(const CPoint3D& a, const CPoint3D& b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace roadtest
