// Feeds the terrain model arbitrary files: the model's ini file and the
// files of element (0, 0): the TIN with its triangle index block and the two
// strip levels. Opens the model, reads every element it lists (a few), loads
// each level of the element and asks heights, slopes and aspects over the
// model's extent.
//
// Input: model ini, El_0_0.tin, El_0_0.ts1, El_0_0.ts2 (FuzzFiles.h parts).
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "FuzzFiles.h"
#include "Errors.h"
#include "IniFile.h"
#include "TinBuilder.h"
#include "TinElement.h"
#include "TinMesh.h"
#include "../tests/TinModelWriter.h"

namespace fz = vortana::fuzz;
namespace fs = std::filesystem;

namespace {

// A regular mesh of cells x cells squares, two triangles each.
void GridMesh(double x0, double y0, double size, int cells, CPoint3DArray& points, CTriangleArray& triangles)
{
    points.RemoveAll();
    triangles.RemoveAll();
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i) {
            const double x = x0 + size * i / cells, y = y0 + size * j / cells;
            points.Add(CPoint3D(x, y, 0.5 * x - 0.25 * y));
        }
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            const uint32_t a = static_cast<uint32_t>(j * (cells + 1) + i), b = a + 1,
                           c = a + static_cast<uint32_t>(cells + 1), d = c + 1;
            triangles.Add(CTriangle{a, b, d});
            triangles.Add(CTriangle{a, d, c});
        }
}

void WriteSeeds(const fs::path& out)
{
    const fs::path work = fz::Folder() / "seedmodel";
    fs::create_directories(work);
    const fs::path ini = work / "dtm.ini";
    tintest::ModelWriter writer(ini, 10.0, 0.001);
    CPoint3DArray points;
    CTriangleArray triangles;
    GridMesh(100, 200, 10, 3, points, triangles);
    CTinBuilder builder;
    builder.Load(points, &triangles, 0.001);
    if (!writer.Add(0, 0, builder, 100, 200)) std::abort();
    GridMesh(100, 200, 10, 1, points, triangles);
    CTinBuilder simple;
    simple.Load(points, &triangles, 0.001);
    if (!simple.WriteSimplifyTinFile((work / "dtm" / "El_0_0.ts1").c_str())) std::abort();
    if (!simple.WriteSimplifyTinFile((work / "dtm" / "El_0_0.ts2").c_str())) std::abort();
    if (!writer.Finish()) std::abort();
    const std::vector<std::string> parts = {fz::ReadFile(ini), fz::ReadFile(work / "dtm" / "El_0_0.tin"),
                                            fz::ReadFile(work / "dtm" / "El_0_0.ts1"),
                                            fz::ReadFile(work / "dtm" / "El_0_0.ts2")};
    fz::WriteFile(out / "one-element", fz::JoinParts(parts));
    fz::WriteFile(out / "model-only", parts[0]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fz::WriteSeedsIfAsked(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto parts = fz::SplitInput(data, size, 4);
    fz::ClearFolder();
    const fs::path ini = fz::Folder() / "dtm.ini";
    fs::create_directories(fz::Folder() / "dtm");
    fz::WriteFile(ini, parts[0]);
    const char* names[] = {"El_0_0.tin", "El_0_0.ts1", "El_0_0.ts2"};
    for (int i = 0; i < 3; ++i)
        if (!parts[static_cast<size_t>(i) + 1].empty()) fz::WriteFile(fz::Folder() / "dtm" / names[i], parts[static_cast<size_t>(i) + 1]);

    Errors_Reset();  // the error list is process-wide and would only grow
    CIniFile file;
    if (!file.Open(ini.c_str())) return 0;
    CTinMesh mesh;
    double blob = 0;
    if (!mesh.TinOpen(file, 0, &blob)) return 0;
    std::vector<std::pair<unsigned, unsigned>> elements;
    mesh.ForEachElement([&](unsigned c, unsigned r) {
        if (elements.size() < 4) elements.emplace_back(c, r);
    });
    for (const auto& [c, r] : elements) {
        CPoint3DArray points;
        CTriangleArray triangles;
        CStrip strip;
        mesh.TinGetPointsAndTriangles(static_cast<int>(c), static_cast<int>(r), points, triangles);
        for (int level = 1; level <= 2; ++level) {
            mesh.TinGetPointsAndStrips(static_cast<int>(c), static_cast<int>(r), points, strip, level);
            mesh.TinGetPointsAndStripsTriangles(static_cast<int>(c), static_cast<int>(r), points, triangles, level);
        }
        CTinElement element(&mesh, c, r, 1);
        double e[6];
        if (mesh.TinGetExtentElement(c, r, &e[0], &e[1], &e[2], &e[3], &e[4], &e[5]))
            for (int level = 0; level <= 2; ++level) {
                CTriangle3D t;
                element.Search(level, (e[0] + e[3]) / 2, (e[1] + e[4]) / 2, t);
            }
    }
    double b[6];
    if (!mesh.TinGetBounds(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5])) return 0;
    // A level whose files do not load is tried again on every search, so
    // the probes are few.
    for (int j = 0; j <= 2; ++j)
        for (int i = 0; i <= 2; ++i) {
            const double x = b[0] + (b[3] - b[0]) * i / 2, y = b[1] + (b[4] - b[1]) * j / 2;
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            double z, slope, aspect;
            for (MeshType level : {MESH_TIN, MESH_TS1, MESH_TS2}) {
                mesh.TinEvaluate(level, x, y, &z);
                mesh.TinEvaluateSlope(level, x, y, &slope);
                mesh.TinEvaluateAspect(level, x, y, &aspect);
            }
        }
    mesh.TinClose();
    return 0;
}
