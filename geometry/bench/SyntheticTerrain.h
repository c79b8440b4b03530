// Synthetic elevation grids for the visibility benchmarks and the comparison
// with gdal_viewshed: rolling hills, ridges and noise in whole metres, and a
// writer for the ESRI .bil/.hdr pair that GDAL reads.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Qzlos.h"

namespace bench {

struct Terrain {
    int rows = 0, cols = 0;
    double cell = 10.0;
    double xmin = 500000.0, ymax = 4600000.0;
    std::vector<int32_t> heights;
    std::vector<uint8_t> out;
    ElevationGrid grid{};
    VisibilityGrid vis{};

    double xmax() const { return xmin + cols * cell; }
    double ymin() const { return ymax - rows * cell; }
    double CentreX(int col) const { return xmin + (col + 0.5) * cell; }
    double CentreY(int row) const { return ymax - (row + 0.5) * cell; }

    void Bind()
    {
        out.assign(heights.size(), 0);
        grid = ElevationGrid{heights.data(), rows, cols, xmin, ymin(), xmax(), ymax, cell};
        vis = VisibilityGrid{out.data(), rows, cols};
    }
};

// The same hills at every size: features scale with the grid so a 250 grid
// looks like a coarse 2000 one.
inline Terrain MakeTerrain(int size, unsigned seed = 12345)
{
    Terrain t;
    t.rows = t.cols = size;
    t.cell = 10.0 * 1000.0 / size;
    t.heights.resize(static_cast<size_t>(size) * size);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-1.5, 1.5);
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            const double u = static_cast<double>(c) / size, v = static_cast<double>(r) / size;
            double h = 300.0 + 80.0 * std::sin(u * 9.1 + 0.3) * std::cos(v * 7.3 - 0.8) +
                       45.0 * std::sin((u + v) * 23.0) + 25.0 * std::cos(u * 41.0 - v * 17.0) +
                       60.0 * std::exp(-((u - 0.3) * (u - 0.3) + (v - 0.65) * (v - 0.65)) * 60.0);
            t.heights[static_cast<size_t>(r) * size + c] = static_cast<int32_t>(std::lround(h + noise(rng)));
        }
    }
    t.Bind();
    return t;
}

// Writes heights as a 32-bit signed ESRI .bil with its .hdr (cell centres at
// ULXMAP/ULYMAP), which GDAL opens through its EHdr driver.
inline bool WriteBil(const Terrain& t, const std::string& base)
{
    FILE* f = std::fopen((base + ".bil").c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(t.heights.data(), sizeof(int32_t), t.heights.size(), f) == t.heights.size();
    std::fclose(f);
    FILE* h = std::fopen((base + ".hdr").c_str(), "w");
    if (!h) return false;
    std::fprintf(h,
                 "BYTEORDER I\nLAYOUT BIL\nNROWS %d\nNCOLS %d\nNBANDS 1\nNBITS 32\nPIXELTYPE SIGNEDINT\n"
                 "ULXMAP %.6f\nULYMAP %.6f\nXDIM %.6f\nYDIM %.6f\n",
                 t.rows, t.cols, t.xmin + t.cell / 2, t.ymax - t.cell / 2, t.cell, t.cell);
    std::fclose(h);
    return ok;
}

}  // namespace bench
