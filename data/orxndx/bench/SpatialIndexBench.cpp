// Spatial index build and query throughput on 1,000,000 boxes and points,
// side by side with SQLite's R*Tree module on a database file (disk-backed,
// like our index files) and, as the lower bound, Boost.Geometry's rtree held
// in memory (bulk-loaded).
//
// Goal: window queries at least as fast as SQLite's R*Tree.
//
//   orxndx_bench --benchmark_filter=Query
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <cstring>
#include <filesystem>
#include <random>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "QzSpatialIndex.h"

namespace fs = std::filesystem;
namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

// Times index builds and window queries over one fixed set of a million boxes and one of points,
// for our files, SQLite and Boost. Data sets and index files are function-local statics, made on
// first use and then shared, so a query benchmark pays for them before its timed loop. Each query
// function hands RunQueries a lambda that runs one window and returns its hit count; RunQueries
// cycles through the windows and reports the mean. Every lambda also sums record ids, so the
// results are really read. Files go to a temporary folder that is removed at exit.
constexpr int kCount = 1000000;
constexpr double kWorld = 1000000.0;
constexpr int kRecord = 32;  // the native vector file set's index record

struct Box {
    double x0, y0, x1, y1;
};

// Built on the first call and kept for the whole run. BoostQuery recognises this set by its
// address, so it must stay one object returned by reference.
const std::vector<Box>& Boxes()
{
    static const std::vector<Box> boxes = [] {
        std::mt19937_64 gen(11);
        std::uniform_real_distribution<double> pos(0, kWorld);
        // Mean side 300. A window of side s meets about (s + 300)² / 1,000,000 boxes at this
        // density: 1.7 for s = 1,000 and 106 for s = 10,000.
        std::exponential_distribution<double> side(1.0 / 300);
        std::vector<Box> v;
        v.reserve(kCount);
        for (int i = 0; i < kCount; ++i) {
            // Separate declarators and braced lists are evaluated left to right, so the draws
            // reach x, y and the sides in a fixed order.
            const double x = pos(gen), y = pos(gen);
            v.push_back({x, y, x + side(gen), y + side(gen)});
        }
        return v;
    }();
    return boxes;
}

// Points are boxes of zero size, so the same builders take both sets.
const std::vector<Box>& Points()
{
    static const std::vector<Box> pts = [] {
        std::mt19937_64 gen(12);
        std::uniform_real_distribution<double> pos(0, kWorld);
        std::vector<Box> v;
        v.reserve(kCount);
        for (int i = 0; i < kCount; ++i) {
            const double x = pos(gen), y = pos(gen);
            v.push_back({x, y, x, y});
        }
        return v;
    }();
    return pts;
}

// Query windows of a given side, the same for every contender.
std::vector<Box> Windows(double side)
{
    // The seed depends on the side alone (1,000 gives 1099), so each contender gets the same
    // windows in the same order.
    std::mt19937_64 gen(static_cast<uint64_t>(side) + 99);
    // Keeps the whole window inside the world; the side must therefore stay below kWorld.
    std::uniform_real_distribution<double> pos(0, kWorld - side);
    std::vector<Box> v;
    for (int i = 0; i < 1024; ++i) {
        // Whole units: the query text of the tree keeps them exact.
        const double x = std::floor(pos(gen)), y = std::floor(pos(gen));
        v.push_back({x, y, x + side, y + side});
    }
    return v;
}

fs::path Folder()
{
    static const fs::path dir = [] {
        // mkdtemp overwrites the X characters in place, so it needs a writable string.
        std::string t = (fs::temp_directory_path() / "orxndx-bench-XXXXXX").string();
        return fs::path(::mkdtemp(t.data()));
    }();
    return dir;
}

// Made after the folder's name, so it is destroyed before it.
struct Cleanup {
    Cleanup() { Folder(); }
    ~Cleanup()
    {
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // the destructor would end the program.
        std::error_code ec;
        fs::remove_all(Folder(), ec);
    }
} cleanup;

// The id fills the first four bytes and the rest stays zero. Counter::Take and SqliteQuery read it
// back from the same place.
std::vector<uint8_t> RecordOf(int i)
{
    std::vector<uint8_t> r(kRecord, 0);
    std::memcpy(r.data(), &i, 4);
    return r;
}

class Counter : public QzSpatialIndexCaller {
public:
    int Hit(void* record, int) override { return Take(record); }
    int HitRect(double, double, double, double, void* record, int) override { return Take(record); }
    int HitPoint(double, double, void* record, int) override { return Take(record); }
    // 64 bits, because the ids 0 to 999,999 add up to 499,999,500,000.
    int64_t hits = 0, sum = 0;

private:
    int Take(void* record)
    {
        int32_t id;
        // Copied rather than cast, since nothing here guarantees that the record is aligned for an
        // int32_t.
        std::memcpy(&id, record, 4);
        ++hits;
        sum += id;
        return 1;
    }
};

// ---- our files -------------------------------------------------------------

std::string BuildTree(const std::vector<Box>& data, const char* name)
{
    const std::string path = (Folder() / name).string();
    // Type 0 is the tree and type 1 the grid; OursQuery has to open the file with the type it was
    // created with.
    auto h = Qzspndx_Create(path.c_str(), 0, kRecord, 0, 0, kWorld, kWorld);
    for (int i = 0; i < kCount; ++i) {
        auto rec = RecordOf(i);
        const Box& b = data[static_cast<size_t>(i)];
        Qzspndx_Store(h, b.x0, b.y0, b.x1, b.y1, rec.data(), kRecord);
    }
    Qzspndx_Close(h);
    return path;
}

std::string BuildGrid(const std::vector<Box>& data, const char* name)
{
    const std::string path = (Folder() / name).string();
    // The larger side of the extent sets the cell side: 0.025 * 1,000,000 = 25,000.
    auto h = Qzspndx_Create(path.c_str(), 1, kRecord, 0, 0, kWorld, kWorld);
    for (int i = 0; i < kCount; ++i) {
        auto rec = RecordOf(i);
        Qzspndx_Store(h, data[static_cast<size_t>(i)].x0, data[static_cast<size_t>(i)].y0, rec.data(), kRecord);
    }
    // A grid's file appears only on close, so the path is of no use before this, and the writing
    // counts towards the timed build.
    Qzspndx_Close(h);
    return path;
}

const std::string& TreeOfBoxes()
{
    static const std::string p = BuildTree(Boxes(), "boxes.ndx");
    return p;
}
const std::string& TreeOfPoints()
{
    static const std::string p = BuildTree(Points(), "points.ndx");
    return p;
}
const std::string& GridOfPoints()
{
    static const std::string p = BuildGrid(Points(), "points.ori");
    return p;
}

// ---- SQLite R*Tree ---------------------------------------------------------

std::string BuildSqlite(const std::vector<Box>& data, const char* name)
{
    const std::string path = (Folder() / name).string();
    // The build benchmark reuses its name when repeated, and CREATE would fail on a file that
    // already holds table t.
    fs::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The module wants each minimum followed by its maximum, hence the binding order x0, x1, y0,
    // y1 below. The plus sign marks rec as an auxiliary column: stored with the row but not
    // indexed.
    sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING rtree(id, minx, maxx, miny, maxy, +rec BLOB)", nullptr, nullptr,
                 nullptr);
    // One transaction around all inserts; otherwise each row would be committed to disk on its
    // own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)", -1, &st, nullptr);
    for (int i = 0; i < kCount; ++i) {
        const Box& b = data[static_cast<size_t>(i)];
        auto rec = RecordOf(i);
        sqlite3_bind_int(st, 1, i);
        sqlite3_bind_double(st, 2, b.x0);
        sqlite3_bind_double(st, 3, b.x1);
        sqlite3_bind_double(st, 4, b.y0);
        sqlite3_bind_double(st, 5, b.y1);
        // SQLITE_TRANSIENT makes SQLite copy the bytes. A reset keeps bindings, so a plain pointer
        // would outlive rec, which dies with this pass.
        sqlite3_bind_blob(st, 6, rec.data(), kRecord, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    // The statement must go first: sqlite3_close refuses a connection that still has one.
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

const std::string& SqliteOfBoxes()
{
    static const std::string p = BuildSqlite(Boxes(), "boxes.sqlite");
    return p;
}
const std::string& SqliteOfPoints()
{
    static const std::string p = BuildSqlite(Points(), "points.sqlite");
    return p;
}

// ---- Boost.Geometry --------------------------------------------------------

using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BValue = std::pair<BBox, int>;
using BTree = bgi::rtree<BValue, bgi::rstar<16>>;

// The range constructor packs all values at once instead of inserting them one by one. The id is
// the position in data, matching the ids in the file records.
BTree BuildBoost(const std::vector<Box>& data)
{
    std::vector<BValue> values;
    values.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i)
        values.emplace_back(BBox(BPoint(data[i].x0, data[i].y0), BPoint(data[i].x1, data[i].y1)), static_cast<int>(i));
    return BTree(values.begin(), values.end());  // packed
}

// ---- builds ------------------------------------------------------------------

void BM_Build_RTree_Boxes(benchmark::State& state)
{
    // Generates the data before the loop, so the first timed pass measures the build alone.
    Boxes();
    // A file name of its own keeps this build from overwriting the boxes.ndx that the query
    // benchmarks read.
    for (auto _ : state) benchmark::DoNotOptimize(BuildTree(Boxes(), "build-boxes.ndx"));
    state.SetItemsProcessed(state.iterations() * kCount);
}
void BM_Build_Grid_Points(benchmark::State& state)
{
    Points();
    for (auto _ : state) benchmark::DoNotOptimize(BuildGrid(Points(), "build-points.ori"));
    state.SetItemsProcessed(state.iterations() * kCount);
}
void BM_Build_SqliteRtree_Boxes(benchmark::State& state)
{
    Boxes();
    for (auto _ : state) benchmark::DoNotOptimize(BuildSqlite(Boxes(), "build-boxes.sqlite"));
    state.SetItemsProcessed(state.iterations() * kCount);
}
void BM_Build_BoostPacked_Boxes(benchmark::State& state)
{
    Boxes();
    for (auto _ : state) {
        // Destroyed at the end of each pass, so freeing the tree is part of the measured time.
        BTree t = BuildBoost(Boxes());
        benchmark::DoNotOptimize(t.size());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// ---- queries -----------------------------------------------------------------

template <typename Search>
void RunQueries(benchmark::State& state, Search&& search)
{
    const auto windows = Windows(static_cast<double>(state.range(0)));
    size_t i = 0;
    int64_t hits = 0;
    for (auto _ : state) {
        // The mask wraps the index over the 1,024 windows: the 1,025th query has i = 1024 and uses
        // window 0 again. Windows must keep returning exactly that many.
        hits += search(windows[i++ & 1023]);
    }
    state.counters["hits/query"] = benchmark::Counter(static_cast<double>(hits) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}

void OursQuery(benchmark::State& state, const std::string& path, int type)
{
    auto h = Qzspndx_Open(path.c_str(), type, kRecord, true);
    RunQueries(state, [&](const Box& w) {
        // A fresh counter for each window, so c.hits is the count of this query alone.
        Counter c;
        Qzspndx_RangeSearch(h, w.x0, w.y0, w.x1, w.y1, &c);
        benchmark::DoNotOptimize(c.sum);
        return c.hits;
    });
    Qzspndx_Close(h);
}

void SqliteQuery(benchmark::State& state, const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    // Two boxes overlap when each starts no later than the other ends, on both axes; touching
    // edges count. SQLite keeps R*Tree coordinates as 32-bit floats rounded outwards, so
    // hits/query can come out slightly above that of an index holding doubles.
    sqlite3_prepare_v2(db, "SELECT id, rec FROM t WHERE minx <= ?2 AND maxx >= ?1 AND miny <= ?4 AND maxy >= ?3", -1,
                       &st, nullptr);
    RunQueries(state, [&](const Box& w) {
        sqlite3_bind_double(st, 1, w.x0);
        sqlite3_bind_double(st, 2, w.x1);
        sqlite3_bind_double(st, 3, w.y0);
        sqlite3_bind_double(st, 4, w.y1);
        int64_t hits = 0, sum = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            // The blob pointer is valid only until the next step or reset, so the id is copied out
            // at once.
            const void* rec = sqlite3_column_blob(st, 1);
            int32_t id;
            std::memcpy(&id, rec, 4);
            sum += id;
            ++hits;
        }
        // Needed before the next window can be bound to the statement.
        sqlite3_reset(st);
        benchmark::DoNotOptimize(sum);
        return hits;
    });
    sqlite3_finalize(st);
    sqlite3_close(db);
}

void BoostQuery(benchmark::State& state, const std::vector<Box>& data)
{
    // The first query benchmark to get here builds both trees, whichever set it asked for, still
    // ahead of the timed loop.
    static BTree boxes = BuildBoost(Boxes());
    static BTree points = BuildBoost(Points());
    // Chosen by address, not content: data must be the vector from Boxes() or Points(), as
    // anything else would be answered from the points.
    const BTree& t = (&data == &Boxes()) ? boxes : points;
    // Lives outside the lambda, so clear() keeps the capacity and later queries seldom allocate.
    std::vector<BValue> out;
    RunQueries(state, [&](const Box& w) {
        out.clear();
        t.query(bgi::intersects(BBox(BPoint(w.x0, w.y0), BPoint(w.x1, w.y1))), std::back_inserter(out));
        int64_t sum = 0;
        for (const auto& v : out) sum += v.second;
        benchmark::DoNotOptimize(sum);
        return static_cast<int64_t>(out.size());
    });
}

void BM_Query_RTree_Boxes(benchmark::State& s) { OursQuery(s, TreeOfBoxes(), 0); }
void BM_Query_SqliteRtree_Boxes(benchmark::State& s) { SqliteQuery(s, SqliteOfBoxes()); }
void BM_Query_BoostInMemory_Boxes(benchmark::State& s) { BoostQuery(s, Boxes()); }
// A grid search widens its window by 0.2 of a cell, here 5,000 on each side. A window of side
// 1,000 covers 11,000 by 11,000 and returns about 121 points where a tree finds about 1, so
// compare hits/query along with the times.
void BM_Query_Grid_Points(benchmark::State& s) { OursQuery(s, GridOfPoints(), 1); }
void BM_Query_RTree_Points(benchmark::State& s) { OursQuery(s, TreeOfPoints(), 0); }
void BM_Query_SqliteRtree_Points(benchmark::State& s) { SqliteQuery(s, SqliteOfPoints()); }
void BM_Query_BoostInMemory_Points(benchmark::State& s) { BoostQuery(s, Points()); }

}  // namespace

// Iterations(1) fixes the loop at a single full build instead of letting the library repeat it
// until a minimum time has passed.
BENCHMARK(BM_Build_RTree_Boxes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_Grid_Points)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_SqliteRtree_Boxes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_BoostPacked_Boxes)->Iterations(1)->Unit(benchmark::kMillisecond);

// Window sides 1,000 (about 2 hits among the boxes) and 10,000 (about 100).
#define QUERY(fn) BENCHMARK(fn)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)
QUERY(BM_Query_RTree_Boxes);
QUERY(BM_Query_SqliteRtree_Boxes);
QUERY(BM_Query_BoostInMemory_Boxes);
QUERY(BM_Query_Grid_Points);
QUERY(BM_Query_RTree_Points);
QUERY(BM_Query_SqliteRtree_Points);
QUERY(BM_Query_BoostInMemory_Points);

BENCHMARK_MAIN();
