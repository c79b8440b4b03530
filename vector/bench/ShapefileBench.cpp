// The topology library's polygon shapefile writer and reader on 100,000
// polygons of 16 vertices with one attribute, beside shapelib writing and
// reading the same geometry and table; and the correction of a file of
// 1,000 overlapping polygons in place, beside GEOS's union of them (the
// area the correction must keep).
#include <benchmark/benchmark.h>
#include <shapefil.h>
#include <geos_c.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "AttributiDbf.h"
#include "Geometria.h"
#include "ListaElementi.h"
#include "ShapefileTopologia.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPolygons = 100000;
// Distinct vertices only; the closing one comes on top, so coordinate arrays need kVertices + 1
// places.
constexpr int kVertices = 16;

// The folder is created on the first call only. The path has no extension: the writers add their
// own, and a caller that needs the full file name appends it.
std::string Base(const char* name)
{
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / "vector-shapefile-bench";
        fs::create_directories(d);
        return d;
    }();
    return (dir / name).string();
}

// Fills kVertices + 1 places in both arrays. Centres lie 10 apart in rows of 300 and the radius is
// 4, so neighbours keep a gap of 2; i = 301 is centred at (10, 10). The negative angle makes the
// ring clockwise, as a shapefile wants its outer rings.
void Ring(int i, double* x, double* y)
{
    const double cx = (i % 300) * 10.0, cy = (i / 300) * 10.0;
    for (int k = 0; k < kVertices; ++k) {
        const double a = -2 * M_PI * k / kVertices;
        x[k] = cx + 4 * std::cos(a);
        y[k] = cy + 4 * std::sin(a);
    }
    x[kVertices] = x[0];
    y[kVertices] = y[0];
}

// Built once on first use and kept until the process ends, so the write and read benchmarks work
// on the same polygons. Callers must leave it unchanged.
CListaPoligoni& Polygons()
{
    static CListaPoligoni* list = [] {
        auto* l = new CListaPoligoni;
        l->SvuotaCampi();
        l->AggiungiCampo(CCampo("ID", 1, 10, 0));
        double x[kVertices + 1], y[kVertices + 1];
        for (int i = 0; i < kPolygons; ++i) {
            Ring(i, x, y);
            auto p = std::make_unique<CPoligono>();
            for (int k = 0; k <= kVertices; ++k) p->Aggiungi(x[k], y[k]);
            p->CalcolaEstensione();
            // The first vertex lies at angle 0, exactly one radius right of the centre, so this is
            // the centre itself.
            p->PuntoEtichetta = {x[0] - 4, y[0]};
            p->Superficie = p->CalcolaArea();
            l->Aggiungi(std::move(p));
            // The value is set after the polygon has joined the list, because it is addressed by
            // position. Positions and fields count from 1 while the ID text counts from 0.
            l->SetValore(i + 1, 1, std::to_string(i).c_str());
        }
        l->Estensione.DaLista(*l);
        return l;
    }();
    return *list;
}

void BM_TopologyWritePolygons(benchmark::State& state)
{
    CListaPoligoni& list = Polygons();
    // This switch is shared by the whole process, so it is set back to 1 once the writes are done.
    SetScriviCodice(0);
    for (auto _ : state) benchmark::DoNotOptimize(ScriviShapePoligoni(Base("ours").c_str(), list));
    SetScriviCodice(1);
}
BENCHMARK(BM_TopologyWritePolygons)->Unit(benchmark::kMillisecond);

void BM_ShapelibWritePolygons(benchmark::State& state)
{
    double x[kVertices + 1], y[kVertices + 1];
    for (auto _ : state) {
        SHPHandle h = SHPCreate(Base("shapelib").c_str(), SHPT_POLYGON);
        DBFHandle d = DBFCreate(Base("shapelib").c_str());
        DBFAddField(d, "ID", FTInteger, 10, 0);
        for (int i = 0; i < kPolygons; ++i) {
            // The coordinates are computed inside the timed loop here, whereas
            // BM_TopologyWritePolygons takes them from a finished list.
            Ring(i, x, y);
            SHPObject* o = SHPCreateSimpleObject(SHPT_POLYGON, kVertices + 1, x, y, nullptr);
            // Shape number -1 appends. The object has its own copy of the coordinates, so x and y
            // can be refilled for the next ring.
            SHPWriteObject(h, -1, o);
            SHPDestroyObject(o);
            DBFWriteIntegerAttribute(d, i, 0, i);
        }
        // Closing writes the final headers, so it belongs to the timed work.
        SHPClose(h);
        DBFClose(d);
    }
}
BENCHMARK(BM_ShapelibWritePolygons)->Unit(benchmark::kMillisecond);

void BM_TopologyReadPolygons(benchmark::State& state)
{
    SetScriviCodice(0);
    // The input is written here, before the loop, so this benchmark can run without the write
    // benchmark.
    ScriviShapePoligoni(Base("ours").c_str(), Polygons());
    SetScriviCodice(1);
    for (auto _ : state) {
        CListaPoligoni list;
        LeggiShapePoligoni(Base("ours").c_str(), list);
        state.counters["polygons"] = list.GetSize();
    }
}
BENCHMARK(BM_TopologyReadPolygons)->Unit(benchmark::kMillisecond);

// Opens the files that BM_ShapelibWritePolygons leaves in the folder, so that benchmark must have
// run before this one.
void BM_ShapelibReadPolygons(benchmark::State& state)
{
    for (auto _ : state) {
        SHPHandle h = SHPOpen(Base("shapelib").c_str(), "rb");
        DBFHandle d = DBFOpen(Base("shapelib").c_str(), "rb");
        int count = 0, type = 0;
        SHPGetInfo(h, &count, &type, nullptr, nullptr);
        long sum = 0;
        for (int i = 0; i < count; ++i) {
            SHPObject* o = SHPReadObject(h, i);
            // Adding up what was read keeps the reads from being optimised away.
            sum += o->nVertices;
            SHPDestroyObject(o);
            sum += DBFReadIntegerAttribute(d, i, 0);
        }
        SHPClose(h);
        DBFClose(d);
        benchmark::DoNotOptimize(sum);
        state.counters["polygons"] = count;
    }
}
BENCHMARK(BM_ShapelibReadPolygons)->Unit(benchmark::kMillisecond);


// One centre falls on every 144 square units on average and radii run from 5 to 12, so neighbours
// overlap often; n = 1000 gives a side of about 379. Each ring holds 25 points, 50 numbers. The
// fixed seed gives both benchmarks below the same rings.
std::vector<std::vector<double>> Overlapping(int n)
{
    std::mt19937 rng(12);
    const double side = std::sqrt(static_cast<double>(n)) * 12;
    std::uniform_real_distribution<double> at(0, side), radius(5, 12), wobble(0.6, 1.0);
    std::vector<std::vector<double>> out;  // x0 y0 x1 y1 ..., closed, clockwise
    for (int i = 0; i < n; ++i) {
        const double cx = at(rng), cy = at(rng), r = radius(rng);
        std::vector<double> ring;
        for (int k = 0; k < 24; ++k) {
            const double a = -2 * M_PI * k / 24, rr = r * wobble(rng);
            ring.push_back(cx + rr * std::cos(a));
            ring.push_back(cy + rr * std::sin(a));
        }
        ring.push_back(ring[0]);
        ring.push_back(ring[1]);
        out.push_back(ring);
    }
    return out;
}

void BM_CorrectTopology(benchmark::State& state)
{
    const auto rings = Overlapping(static_cast<int>(state.range(0)));
    CListaPoligoni list;
    list.SvuotaCampi();
    list.AggiungiCampo(CCampo("ID", 1, 10, 0));
    for (size_t i = 0; i < rings.size(); ++i) {
        auto p = std::make_unique<CPoligono>();
        for (size_t k = 0; k + 1 < rings[i].size(); k += 2) p->Aggiungi(rings[i][k], rings[i][k + 1]);
        p->CalcolaEstensione();
        double lx, ly;
        p->CalcolaPuntoEtichetta(lx, ly);
        p->PuntoEtichetta = {lx, ly};
        p->Superficie = p->CalcolaArea();
        list.Aggiungi(std::move(p));
        list.SetValore(static_cast<int>(i) + 1, 1, std::to_string(i).c_str());
    }
    for (auto _ : state) {
        // The correction changes the file in place, so the overlapping set is written again before
        // each pass, with the clock stopped.
        state.PauseTiming();
        SetScriviCodice(0);
        ScriviShapePoligoni(Base("overlap").c_str(), list);
        SetScriviCodice(1);
        state.ResumeTiming();
        char message[40] = "";
        state.counters["ok"] = Qzvector_CorrectTopology((Base("overlap") + ".shp").c_str(), message);
    }
}
BENCHMARK(BM_CorrectTopology)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_GeosUnionOfOverlapping(benchmark::State& state)
{
    const auto rings = Overlapping(static_cast<int>(state.range(0)));
    GEOSContextHandle_t ctx = GEOS_init_r();
    std::vector<GEOSGeometry*> parts;
    for (const auto& r : rings) {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, static_cast<unsigned>(r.size() / 2), 2);
        for (size_t k = 0; k + 1 < r.size(); k += 2) GEOSCoordSeq_setXY_r(ctx, seq, static_cast<unsigned>(k / 2), r[k], r[k + 1]);
        parts.push_back(GEOSGeom_createPolygon_r(ctx, GEOSGeom_createLinearRing_r(ctx, seq), nullptr, 0));
    }
    // A plain collection, because overlapping polygons would not form a valid multipolygon. It
    // takes over the parts.
    GEOSGeometry* all = GEOSGeom_createCollection_r(ctx, GEOS_GEOMETRYCOLLECTION, parts.data(), static_cast<unsigned>(parts.size()));
    for (auto _ : state) {
        GEOSGeometry* u = GEOSUnaryUnion_r(ctx, all);
        benchmark::DoNotOptimize(u);
        GEOSGeom_destroy_r(ctx, u);
    }
    GEOSGeom_destroy_r(ctx, all);
    GEOS_finish_r(ctx);
}
BENCHMARK(BM_GeosUnionOfOverlapping)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
