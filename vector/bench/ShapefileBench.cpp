// The topology library's polygon shapefile writer and reader on 100,000
// polygons of 16 vertices with one attribute, beside shapelib writing and
// reading the same geometry and table.
#include <benchmark/benchmark.h>
#include <shapefil.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "AttributiDbf.h"
#include "Geometria.h"
#include "ListaElementi.h"
#include "ShapefileTopologia.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPolygons = 100000;
constexpr int kVertices = 16;

std::string Base(const char* name)
{
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / "vector-shapefile-bench";
        fs::create_directories(d);
        return d;
    }();
    return (dir / name).string();
}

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
            p->PuntoEtichetta = {x[0] - 4, y[0]};
            p->Superficie = p->CalcolaArea();
            l->Aggiungi(std::move(p));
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
            Ring(i, x, y);
            SHPObject* o = SHPCreateSimpleObject(SHPT_POLYGON, kVertices + 1, x, y, nullptr);
            SHPWriteObject(h, -1, o);
            SHPDestroyObject(o);
            DBFWriteIntegerAttribute(d, i, 0, i);
        }
        SHPClose(h);
        DBFClose(d);
    }
}
BENCHMARK(BM_ShapelibWritePolygons)->Unit(benchmark::kMillisecond);

void BM_TopologyReadPolygons(benchmark::State& state)
{
    SetScriviCodice(0);
    ScriviShapePoligoni(Base("ours").c_str(), Polygons());
    SetScriviCodice(1);
    for (auto _ : state) {
        CListaPoligoni list;
        LeggiShapePoligoni(Base("ours").c_str(), list);
        state.counters["polygons"] = list.GetSize();
    }
}
BENCHMARK(BM_TopologyReadPolygons)->Unit(benchmark::kMillisecond);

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

}  // namespace

BENCHMARK_MAIN();
