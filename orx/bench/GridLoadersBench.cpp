// SQL_FC_Group's reading phase for 10 to 100,000 distinct groups: the hash
// look-up of the grouping state, beside a linear search over the buffers as
// a plain scan would do it (the look-up alone, the same keys). ANT2SQL's
// two passes over 100,000 annotations into the grid. Run:
//   orx_gridloaders_bench --benchmark_filter=Group
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "AnnotationGrid.h"
#include "FeatureGrouping.h"

namespace {

// One two-point feature per group: value v<i % 97>, cells spread over a
// square of columns and rows.
void GroupingReadingPhase(benchmark::State& state)
{
    const long groups = static_cast<long>(state.range(0));
    CUIntArray parts;
    parts.Add(2);
    CArray<double> x, y, z, m;
    x.SetSize(2), y.SetSize(2);
    for (auto _ : state) {
        ResetFeatureGrouping();
        SetGroupGrid(0, 0, 10);
        for (long i = 0; i < groups; ++i) {
            const double cx = (i / 97 % 1000) * 10.0, cy = (i / 97 / 1000) * 10.0;
            x[0] = cx, x[1] = cx + 1, y[0] = cy, y[1] = cy + 1;
            const std::string v = "v" + std::to_string(i % 97);
            AddFeatureToGroupCells(parts, x, y, z, m, v.c_str());
        }
        FlushGroupCellBuffers();
        benchmark::DoNotOptimize(GroupCellFiles().GetSize());
    }
    ResetFeatureGrouping();
    state.SetItemsProcessed(state.iterations() * groups);
}

// The same keys found by a walk from the first buffer.
void LinearSearchLookups(benchmark::State& state)
{
    const long groups = static_cast<long>(state.range(0));
    struct Key {
        std::string value;
        int column, row;
    };
    for (auto _ : state) {
        std::vector<Key> buffers;
        for (long i = 0; i < groups; ++i) {
            const Key k{"v" + std::to_string(i % 97), static_cast<int>(i / 97 % 1000), static_cast<int>(i / 97 / 1000)};
            size_t j = 0;
            for (; j < buffers.size(); ++j)
                if (buffers[j].column == k.column && buffers[j].row == k.row && buffers[j].value == k.value) break;
            if (j == buffers.size()) buffers.push_back(k);
        }
        benchmark::DoNotOptimize(buffers.size());
    }
    state.SetItemsProcessed(state.iterations() * groups);
}

void AnnotationPasses(benchmark::State& state)
{
    const std::string path = "/tmp/gridloaders-bench-" + std::to_string(getpid()) + ".ant";
    {
        std::FILE* f = std::fopen(path.c_str(), "w");
        for (int i = 0; i < 100000; ++i) {
            const double x = (i % 1000) * 10.0, yy = (i / 1000) * 10.0;
            std::fprintf(f, "Label %d\n%.3f %.3f %.3f %.3f 2 0 1 2 3 4 5 1\nsecond\n", i, x, yy, x + 8, yy);
        }
        std::fclose(f);
    }
    for (auto _ : state) {
        CAnnotationFile file;
        file.Open(path.c_str());
        AnnotationExtent total, e;
        int numbers = 0;
        while (file.ReadExtent(e, numbers)) {
            total.xmin = std::min(total.xmin, e.xmin), total.xmax = std::max(total.xmax, e.xmax);
            total.ymin = std::min(total.ymin, e.ymin), total.ymax = std::max(total.ymax, e.ymax);
        }
        CAnnotationGrid grid;
        grid.Build(total, 100, AnnotationCellLimit());
        file.Rewind();
        std::vector<uint8_t> record;
        while (file.ReadRecord(e, record)) {
            grid.Add(e, record);
            record.clear();
        }
        benchmark::DoNotOptimize(grid.Cells().size());
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * 100000);
}

}  // namespace

BENCHMARK(GroupingReadingPhase)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK(LinearSearchLookups)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK(AnnotationPasses)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
