// Model creation from 3,000,000 XYZ points (10 km x 10 km, smooth heights)
// against CGAL's Delaunay triangulation of the same points from memory, one
// thread each; a model of 10,000 elements from 250,000 points beside CGAL
// (on every core and on one);
// then the simplified levels apart. Triangle totals go to the
// counters.
#include <benchmark/benchmark.h>

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Projection_traits_xy_3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "IniFile.h"
#include "TinMesh.h"

namespace {

namespace fs = std::filesystem;
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Delaunay = CGAL::Delaunay_triangulation_2<CGAL::Projection_traits_xy_3<K>>;

struct Data {
    fs::path folder, xyz;
    std::vector<K::Point_3> points;
    explicit Data(int count = 3000000)
    {
        std::string tmpl = (fs::temp_directory_path() / "tin-create-bench-XXXXXX").string();
        folder = ::mkdtemp(tmpl.data());
        xyz = folder / "points.xyz";
        std::mt19937 rng(17);
        std::uniform_real_distribution<double> u(0.0, 10000.0);
        std::FILE* fp = std::fopen(xyz.c_str(), "wb");
        for (int i = 0; i < count; ++i) {
            const double x = std::round(u(rng) * 1000) / 1000, y = std::round(u(rng) * 1000) / 1000;
            const double z = std::round((300 + 80 * std::sin(x / 900) * std::cos(y / 1300) + 0.01 * x) * 1000) / 1000;
            std::fprintf(fp, "%.3f %.3f %.3f\n", x, y, z);
            points.emplace_back(x, y, z);
        }
        std::fclose(fp);
    }
    ~Data() { fs::remove_all(folder); }
};

Data& data()
{
    static Data d;
    return d;
}

// 250,000 points over the same 10 km: with 1 m cells and 100 cells per
// element, 10,000 elements of some 25 points each.
Data& sparse()
{
    static Data d(250000);
    return d;
}

// The model's triangle count is read back from its ini; triangles == nullptr
// leaves that to the caller, outside the timed loop (a 10,000-element ini
// takes a while to read, work CGAL's side never does).
bool create(double threshold, const fs::path& ini, unsigned* triangles, const Data& from = data(), double cell = 10.0)
{
    CTinMesh mesh;
    if (!mesh.TinBeginCreate(ini.c_str(), threshold, 0.001) ||
        !mesh.TinAddPointsXYZ(from.xyz.c_str(), 0.0, -1, -1, -1))
        return false;
    CIniFile file;
    double used = 0;
    if (!mesh.TinEndCreate(file, cell, 100, 0.0, &used)) return false;
    if (triangles == nullptr) return true;
    CIniFile keys;
    *triangles = 0;
    return keys.Open(ini.c_str()) && keys.ReadUInt("ALL", "nTriangles", *triangles);
}

void BM_TinEndCreate(benchmark::State& state)
{
    const double threshold = state.range(0) == 0 ? -1.0 : 0.05;
    const fs::path ini = data().folder / (state.range(0) == 0 ? "all.ini" : "thin.ini");
    unsigned triangles = 0;
    for (auto _ : state)
        if (!create(threshold, ini, &triangles)) state.SkipWithError("creation failed");
    state.counters["triangles"] = triangles;
}
BENCHMARK(BM_TinEndCreate)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

void BM_CgalDelaunay(benchmark::State& state)
{
    size_t faces = 0;
    for (auto _ : state) {
        Delaunay dt(data().points.begin(), data().points.end());
        faces = dt.number_of_faces();
    }
    state.counters["triangles"] = static_cast<double>(faces);
}
BENCHMARK(BM_CgalDelaunay)->Iterations(1)->Unit(benchmark::kSecond);

// Argument: the creation's threads (0: one per hardware thread, 1: one, as
// CGAL's reference runs).
void BM_TinEndCreate10000Elements(benchmark::State& state)
{
    const fs::path ini = sparse().folder / "many.ini";
    unsigned triangles = 0;
    const unsigned before = GetCreationThreads();
    SetCreationThreads(static_cast<unsigned>(state.range(0)));
    for (auto _ : state)
        if (!create(-1.0, ini, nullptr, sparse(), 1.0)) state.SkipWithError("creation failed");
    SetCreationThreads(before);
    CIniFile keys;
    unsigned elements = 0, across = 0;
    if (keys.Open(ini.c_str()) && keys.ReadUInt("ALL", "nTriangles", triangles) &&
        keys.ReadUInt("ALL", "ElementsX", across) && keys.ReadUInt("ALL", "ElementsY", elements))
        elements *= across;
    state.counters["elements"] = elements;
    state.counters["triangles"] = triangles;
}
BENCHMARK(BM_TinEndCreate10000Elements)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_CgalDelaunay250k(benchmark::State& state)
{
    size_t faces = 0;
    for (auto _ : state) {
        Delaunay dt(sparse().points.begin(), sparse().points.end());
        faces = dt.number_of_faces();
    }
    state.counters["triangles"] = static_cast<double>(faces);
}
BENCHMARK(BM_CgalDelaunay250k)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Levels(benchmark::State& state)
{
    const fs::path ini = data().folder / "levels.ini";
    unsigned triangles = 0;
    if (!create(-1.0, ini, &triangles)) {
        state.SkipWithError("creation failed");
        return;
    }
    std::FILE* fp = std::fopen((data().folder / "levels" / "levels.imd").c_str(), "wb");
    std::fputs("[GENERAL]\r\nSUPERMODEL=1\r\n", fp);
    std::fclose(fp);
    for (auto _ : state) {
        CIniFile file;
        CTinMesh mesh;
        if (!file.Open(ini.c_str()) || !mesh.TinOpen(file, 0, nullptr)) state.SkipWithError("open failed");
        if (state.range(0) == 0) {
            if (!mesh.Simplify(file, 0.01, 30, 0.05, 60)) state.SkipWithError("levels 1-2 failed");
        } else {
            state.PauseTiming();
            if (!mesh.Simplify(file, 0.01, 30, 0.05, 60)) state.SkipWithError("levels 1-2 failed");
            state.ResumeTiming();
            if (!mesh.SimplifySuper(file)) state.SkipWithError("levels 3-4 failed");
        }
    }
}
BENCHMARK(BM_Levels)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
