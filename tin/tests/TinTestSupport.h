// Fixtures of the terrain tests, all generated: a private folder per test,
// byte helpers, and a terrain model on a known plane.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Point3D.h"
#include "Strip.h"
#include "TinBuilder.h"
#include "TinCreator.h"
#include "TinMesh.h"
#include "Triangle.h"
#include "TinModelWriter.h"

namespace tintest {

namespace fs = std::filesystem;

inline fs::path TestFolder()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const char* home = std::getenv("VORTANA3D_HOME");
    fs::path folder = fs::path(home ? home : fs::temp_directory_path().string()) / "tin" /
                      (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

inline std::string ReadText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteText(const fs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Sets the creation point budget for a scope and restores the one before.
// A budget of 0 makes every element spill its points to its "PTS" file.
struct PointBudget {
    explicit PointBudget(size_t bytes) : before(GetCreationPointBudget()) { SetCreationPointBudget(bytes); }
    ~PointBudget() { SetCreationPointBudget(before); }
    PointBudget(const PointBudget&) = delete;
    PointBudget& operator=(const PointBudget&) = delete;
    size_t before;
};

// Little-endian byte builder.
struct Bytes {
    std::vector<unsigned char> b;
    template <class T>
    Bytes& put(T v)
    {
        unsigned char raw[sizeof(T)];
        std::memcpy(raw, &v, sizeof(T));
        b.insert(b.end(), raw, raw + sizeof(T));
        return *this;
    }
    Bytes& u32(uint32_t v) { return put(v); }
    Bytes& i32(int32_t v) { return put(v); }
    Bytes& f64(double v) { return put(v); }
    void save(const fs::path& p) const
    {
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
};

// z = A x + B y + C
constexpr double kA = 0.5, kB = -0.25, kC = 10.0;
inline double PlaneZ(double x, double y) { return kA * x + kB * y + kC; }

// A regular grid of (n+1) x (n+1) points over [x0, x0+size] x [y0, y0+size]
// on the plane, two triangles per cell. Point (i, j) is number j*(n+1)+i.
inline void GridMesh(double x0, double y0, double size, int n, CPoint3DArray& points, CTriangleArray& triangles)
{
    points.RemoveAll();
    triangles.RemoveAll();
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = x0 + size * i / n, y = y0 + size * j / n;
            points.Add(CPoint3D(x, y, PlaneZ(x, y)));
        }
    auto id = [n](int i, int j) { return static_cast<uint32_t>(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            triangles.Add(CTriangle(id(i, j), id(i + 1, j), id(i + 1, j + 1)));
            triangles.Add(CTriangle(id(i, j), id(i + 1, j + 1), id(i, j + 1)));
        }
}

// One strip over the same grid: a strip per row of cells, rows joined by
// repeating the last index and the next row's first.
inline CStrip GridStrip(int n)
{
    CUIntArray idx;
    auto id = [n](int i, int j) { return static_cast<uint32_t>(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j) {
        if (j > 0) {
            idx.Add(idx[idx.GetSize() - 1]);
            idx.Add(id(0, j + 1));
        }
        for (int i = 0; i <= n; ++i) {
            idx.Add(id(i, j + 1));
            idx.Add(id(i, j));
        }
    }
    return CStrip(idx, PRIM_TRIANGLE_STRIP);
}

// A strip element file: int32 point count, the points, one strip record.
inline void WriteStripFile(const fs::path& p, const CPoint3DArray& points, const CStrip& strip)
{
    std::FILE* fp = std::fopen(p.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    const int32_t n = points.GetSize();
    std::fwrite(&n, 4, 1, fp);
    std::fwrite(points.GetData(), sizeof(CPoint3D), static_cast<size_t>(n), fp);
    const uint32_t records = 1;
    std::fwrite(&records, 4, 1, fp);
    EXPECT_TRUE(strip.WriteTinBinary(fp));
    std::fclose(fp);
}

struct ModelSpec {
    double x0 = 100.0, y0 = 200.0, size = 10.0;
    int columns = 3, rows = 3;
    int cells = 4;         // per element side, full TIN
    int stripCells = 2;    // per element side, level 1 and 2 files (0: none)
    double tolerance = 0.001;
};

// Writes dtm.ini and the folder dtm/ with El_c_r.tin (and .ts1/.ts2) files.
inline fs::path MakeModel(const fs::path& folder, const ModelSpec& spec = {})
{
    const fs::path ini = folder / "dtm.ini";
    ModelWriter writer(ini, spec.size, spec.tolerance);
    for (int r = 0; r < spec.rows; ++r)
        for (int c = 0; c < spec.columns; ++c) {
            CPoint3DArray pts;
            CTriangleArray tris;
            GridMesh(spec.x0 + c * spec.size, spec.y0 + r * spec.size, spec.size, spec.cells, pts, tris);
            CTinBuilder builder;
            builder.Load(pts, &tris, spec.tolerance);
            EXPECT_TRUE(writer.Add(static_cast<unsigned>(c), static_cast<unsigned>(r), builder, spec.x0, spec.y0));
            if (spec.stripCells > 0) {
                GridMesh(spec.x0 + c * spec.size, spec.y0 + r * spec.size, spec.size, spec.stripCells, pts, tris);
                const CStrip strip = GridStrip(spec.stripCells);
                for (const char* ext : {".ts1", ".ts2"})
                    WriteStripFile(folder / "dtm" / ("El_" + std::to_string(c) + "_" + std::to_string(r) + ext), pts,
                                   strip);
            }
        }
    EXPECT_TRUE(writer.Finish());
    return ini;
}

}  // namespace tintest
