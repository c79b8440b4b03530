// The topology library's DBF writer and reader on 100,000 records x 10
// fields beside shapelib writing and reading the same table; and the
// automatic snapping of dangling ends on growing arc lists (quadratic by
// design: the figures show how it scales).
#include <benchmark/benchmark.h>
#include <shapefil.h>

#include <filesystem>
#include <random>
#include <string>

#include "AttributiDbf.h"
#include "Geometria.h"
#include "ListaElementi.h"

namespace {

constexpr int kRecords = 100000;

// The table is built on the first call and shared by all DBF benchmarks. It is held by a pointer
// that is never deleted, so no time goes into tearing it down at exit.
CListaPunti& Points()
{
    static CListaPunti* list = [] {
        auto* made = new CListaPunti;
        CListaPunti& l = *made;
        l.SvuotaCampi();
        // Five text fields, then five numeric ones with 3 decimals, all 12 characters wide, so a
        // record is exactly 120 characters.
        for (int k = 0; k < 5; ++k) l.AggiungiCampo(CCampo(("T" + std::to_string(k)).c_str(), 0, 12, 0));
        for (int k = 0; k < 5; ++k) l.AggiungiCampo(CCampo(("N" + std::to_string(k)).c_str(), 1, 12, 3));
        for (int i = 1; i <= kRecords; ++i) {
            l.Aggiungi(std::make_unique<CPunto>(i, i, i));
            // Ties the point to its record; points and records are both numbered from 1.
            l.GetElemento(i)->NumRecord = i;
            std::string record;
            for (int k = 0; k < 5; ++k) {
                // At most 7 characters, such as "val9972", so resize only pads and never cuts.
                // Record 1 starts with "val7".
                std::string t = "val" + std::to_string((i * 7 + k) % 9973);
                t.resize(12, ' ');
                record += t;
            }
            for (int k = 0; k < 5; ++k) {
                char n[32];
                // Left-aligned and padded to 12. The largest value, 50004.000, takes 9 characters,
                // so no number overflows its width and pushes the following fields out of place.
                std::snprintf(n, sizeof n, "%-12.3lf", i * 0.5 + k);
                record += n;
            }
            l.SetRecord(i, record.c_str());
        }
        return made;
    }();
    return *list;
}

std::string Path(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

void BM_TopologyWriteDbf(benchmark::State& state)
{
    SetScriviCodice(0);
    CListaPunti& l = Points();
    for (auto _ : state) ScriviDBF(Path("topo_bench.dbf").c_str(), l);
}
BENCHMARK(BM_TopologyWriteDbf)->Unit(benchmark::kMillisecond);

void BM_ShapelibWriteDbf(benchmark::State& state)
{
    CListaPunti& l = Points();
    for (auto _ : state) {
        DBFHandle h = DBFCreate(Path("shapelib_bench.dbf").c_str());
        for (int k = 0; k < 5; ++k) DBFAddField(h, ("T" + std::to_string(k)).c_str(), FTString, 12, 0);
        for (int k = 0; k < 5; ++k) DBFAddField(h, ("N" + std::to_string(k)).c_str(), FTDouble, 12, 3);
        for (int i = 0; i < kRecords; ++i) {
            for (int k = 0; k < 5; ++k) {
                CString v;
                // GetValore counts records and fields from 1, shapelib from 0. The numeric fields
                // are therefore 6 to 10 here but 5 to 9 in the file.
                l.GetValore(i + 1, k + 1, v);
                DBFWriteStringAttribute(h, i, k, v.c_str());
            }
            for (int k = 0; k < 5; ++k) {
                CString v;
                l.GetValore(i + 1, k + 6, v);
                // The list returns numbers as text, so parsing them back to double is part of the
                // time measured.
                DBFWriteDoubleAttribute(h, i, k + 5, std::strtod(v.c_str(), nullptr));
            }
        }
        DBFClose(h);
    }
}
BENCHMARK(BM_ShapelibWriteDbf)->Unit(benchmark::kMillisecond);

void BM_TopologyReadDbf(benchmark::State& state)
{
    SetScriviCodice(0);
    // Writes the file itself, so that this benchmark also works when it is the only one selected.
    ScriviDBF(Path("topo_bench.dbf").c_str(), Points());
    CListaPunti target;
    for (int i = 1; i <= kRecords; ++i) {
        target.Aggiungi(std::make_unique<CPunto>());
        // The target needs its 100,000 numbered points before reading; they are made once, and
        // every pass reads into the same list.
        target.GetElemento(i)->NumRecord = i;
    }
    for (auto _ : state) LeggiDBF(Path("topo_bench.dbf").c_str(), target);
}
BENCHMARK(BM_TopologyReadDbf)->Unit(benchmark::kMillisecond);

void BM_ShapelibReadDbf(benchmark::State& state)
{
    SetScriviCodice(0);
    ScriviDBF(Path("topo_bench.dbf").c_str(), Points());
    for (auto _ : state) {
        DBFHandle h = DBFOpen(Path("topo_bench.dbf").c_str(), "rb");
        const int n = DBFGetRecordCount(h);
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            // The returned text belongs to the DBF handle, so it is not freed here. Passing it on
            // keeps the compiler from dropping the read.
            for (int k = 0; k < 5; ++k) benchmark::DoNotOptimize(DBFReadStringAttribute(h, i, k));
            for (int k = 5; k < 10; ++k) sum += DBFReadDoubleAttribute(h, i, k);
        }
        benchmark::DoNotOptimize(sum);
        DBFClose(h);
    }
}
BENCHMARK(BM_ShapelibReadDbf)->Unit(benchmark::kMillisecond);

void BM_AutoSnapDangles(benchmark::State& state)
{
    SetTolleranza(1e-5);
    const int n = static_cast<int>(state.range(0));
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(0, 1000);
    for (auto _ : state) {
        // Snapping changes the arcs, so each pass builds a new list with the clock stopped.
        state.PauseTiming();
        CListaArchi arcs;
        arcs.SvuotaCampi();
        for (int i = 0; i < n; ++i) {
            auto a = std::make_unique<CArco>();
            a->Alloca(3, 0, 0);
            // Each arc is a small open tent 4 wide, so it brings two loose ends. The square keeps
            // its size, so more arcs also means ends lying closer together.
            const double x = u(rng), y = u(rng);
            a->SetVertice(1, x, y);
            a->SetVertice(2, x + 2, y + 1);
            a->SetVertice(3, x + 4, y);
            a->CalcolaEstensione();
            arcs.Aggiungi(std::move(a));
        }
        state.ResumeTiming();
        arcs.AutoSnapDangles(0.5);
    }
}
// One pass per size, since the work grows with the square of the count: 50,000 arcs cost about 25
// times as much as 10,000.
BENCHMARK(BM_AutoSnapDangles)->Arg(10000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
