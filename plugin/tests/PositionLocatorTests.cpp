// The position locator: the point-in-polygon test (against CGAL), the
// boundary file reader with hostile counts, the thread's publish rule and
// stop handshake, and the ordering of labels by distance.
#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_2_algorithms.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Encoding.h"
#include "PositionLocator.h"

namespace fs = std::filesystem;
using namespace plugin;

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;

// One record of the boundary file (little-endian on every machine we run).
struct Rec {
    std::string region, province, municipality;
    std::vector<float> x, y;
    int32_t n = INT32_MIN;  // as written; INT32_MIN: the vertex count
};

void PutInt(std::string& out, int32_t v)
{
    for (int i = 0; i < 4; ++i) out += char((uint32_t(v) >> (8 * i)) & 0xFF);
}
void PutFloat(std::string& out, float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    PutInt(out, int32_t(b));
}
void PutName(std::string& out, const std::string& s, size_t width)
{
    std::string f(width, '\0');
    std::memcpy(f.data(), s.data(), std::min(width, s.size()));
    out += f;
}
std::string Record(const Rec& r)
{
    std::string out;
    PutInt(out, r.n != INT32_MIN ? r.n : int32_t(r.x.size()));
    PutName(out, r.region, 19);
    PutName(out, r.province, 19);
    PutName(out, r.municipality, 29);
    for (float v : r.x) PutFloat(out, v);
    for (float v : r.y) PutFloat(out, v);
    return out;
}
Rec Square(const std::string& name, float x0, float y0, float side)
{
    return {"REG", "PROV", name, {x0, x0 + side, x0 + side, x0}, {y0, y0, y0 + side, y0 + side}};
}

fs::path TestFolder()
{
    const fs::path d = fs::temp_directory_path() / ("locator_tests_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

fs::path WriteFile(const std::string& name, const std::string& bytes)
{
    const fs::path p = TestFolder() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
}

fs::path WriteBoundaries(const std::string& name, const std::vector<Rec>& records, int32_t count = -1)
{
    std::string out;
    PutInt(out, count >= 0 ? count : int32_t(records.size()));
    for (const Rec& r : records) out += Record(r);
    return WriteFile(name, out);
}

template <class Pred>
bool WaitFor(Pred pred, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

// A position report, and the same report again once the thread has had
// time to take the first: the second lets a scan in progress finish.
void ReportSettled(double x, double y)
{
    SetLocatorPosition(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetLocatorPosition(x, y);
}

std::string Municipality()
{
    char m[32], p[32], r[32];
    GetLocatorResult(m, p, r);
    return m;
}

// Stops the locator and empties its process-wide table of boundaries, so
// that no later test finds these municipalities (a file that cannot be
// opened loads none).
struct LocatorGuard {
    ~LocatorGuard()
    {
        LoadMunicipalBoundaries("/nonexistent/vortana3d-no-boundaries.dat", nullptr);
        StopLocator();
    }
};

}  // namespace

// --- point in polygon ----------------------------------------------------------------

TEST(PointInPolygon, CodesForInsideOutsideOutlineAndDoubleWinding)
{
    const double sx[] = {0, 10, 10, 0}, sy[] = {0, 0, 10, 10};  // counter-clockwise
    const double cx[] = {0, 0, 10, 10}, cy[] = {0, 10, 10, 0};  // clockwise
    // Twice around the square: |w| = 2.
    const double tx[] = {0, 10, 10, 0, 0, 10, 10, 0}, ty[] = {0, 0, 10, 10, 0, 0, 10, 10};
    const struct {
        double x, y;
        int code;
    } cases[] = {{5, 5, 0}, {15, 5, 1}, {-1, 5, 1}, {5, 11, 1}, {0, 0, 2}, {10, 10, 2}, {5, 0, 2},
                 {10, 3, 2}, {0, 7.5, 2}, {5, 10, 2}, {11, 0, 1}, {-3, 10, 1}, {0.0001, 9.9999, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(PointInPolygon(c.x, c.y, sx, sy, 4), c.code) << c.x << "," << c.y;
        EXPECT_EQ(PointInPolygon(c.x, c.y, cx, cy, 4), c.code) << c.x << "," << c.y << " clockwise";
    }
    EXPECT_EQ(PointInPolygon(5, 5, tx, ty, 8), -1);
    EXPECT_EQ(PointInPolygon(15, 5, tx, ty, 8), 1);
    // A concave outline: the notch of a U is outside, the arms inside.
    const double ux[] = {0, 9, 9, 6, 6, 3, 3, 0}, uy[] = {0, 0, 9, 9, 3, 3, 9, 9};
    EXPECT_EQ(PointInPolygon(4.5, 6, ux, uy, 8), 1);
    EXPECT_EQ(PointInPolygon(1.5, 6, ux, uy, 8), 0);
    EXPECT_EQ(PointInPolygon(7.5, 6, ux, uy, 8), 0);
    // The horizontal through a vertex of the notch does not miscount.
    EXPECT_EQ(PointInPolygon(1.5, 3, ux, uy, 8), 0);
    EXPECT_EQ(PointInPolygon(-1, 3, ux, uy, 8), 1);
    EXPECT_EQ(PointInPolygon(4.5, 9, ux, uy, 8), 1);
    EXPECT_EQ(PointInPolygon(1, 1, ux, uy, 0), 1);
}

TEST(PointInPolygon, AgreesWithCgalOnRandomSimplePolygons)
{
    std::mt19937_64 rng(20261218);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    long compared = 0, inside = 0;
    for (int poly = 0; poly < 100; ++poly) {
        // A star-shaped outline: sorted angles, random radii, as floats like
        // the file's; the rare one that rounding made self-touching is drawn
        // again.
        std::vector<double> xs, ys;
        std::vector<K::Point_2> pts;
        double cx = 0, cy = 0;
        do {
            const int n = 3 + int(unit(rng) * 60);
            std::vector<double> angles(static_cast<size_t>(n));
            for (double& a : angles) a = unit(rng) * 2 * M_PI;
            std::sort(angles.begin(), angles.end());
            if (poly % 2) std::reverse(angles.begin(), angles.end());  // both orientations
            cx = 500000 + unit(rng) * 1000;
            cy = 4500000 + unit(rng) * 1000;
            xs.clear();
            ys.clear();
            pts.clear();
            for (double a : angles) {
                const double r = 100 + unit(rng) * 900;
                xs.push_back(double(float(cx + r * std::cos(a))));
                ys.push_back(double(float(cy + r * std::sin(a))));
                pts.emplace_back(xs.back(), ys.back());
            }
        } while (!CGAL::is_simple_2(pts.begin(), pts.end(), K()));
        const int count = int(xs.size());
        auto check = [&](double x, double y) {
            const int code = PointInPolygon(x, y, xs.data(), ys.data(), count);
            const CGAL::Bounded_side side = CGAL::bounded_side_2(pts.begin(), pts.end(), K::Point_2(x, y), K());
            const bool ours = code == 0 || code == 2;
            ASSERT_EQ(ours, side != CGAL::ON_UNBOUNDED_SIDE) << "polygon " << poly << " at " << x << "," << y;
            if (side == CGAL::ON_BOUNDARY) {
                EXPECT_EQ(code, 2);
            }
            ++compared;
            inside += ours;
        };
        for (int i = 0; i < 1000; ++i) check(cx - 1000 + unit(rng) * 2000, cy - 1000 + unit(rng) * 2000);
        // The vertices and points of the horizontal lines through them, where
        // half crossings decide.
        for (int i = 0; i < count; ++i) {
            check(xs[size_t(i)], ys[size_t(i)]);
            check(cx - 1000 + unit(rng) * 2000, ys[size_t(i)]);
        }
    }
    EXPECT_GE(compared, 100000);
    EXPECT_GT(inside, compared / 10);
}

// --- the boundary file -------------------------------------------------------------------

TEST(BoundaryFile, NamesQuotesAndTrailingWidths)
{
    Rec a = Square("Sant\"Angelo", 0, 0, 10);
    a.region = "EMILIA-ROMAGNA-LONGO";  // 20 characters: the field holds 19
    a.province = "P";
    Rec b = Square(std::string(29, 'M'), 20, 0, 10);
    Rec none = {"R", "P", "Vuoto", {}, {}};
    const fs::path p = WriteBoundaries("names.dat", {a, none, b});
    std::vector<CMunicipalPolygon> t;
    ASSERT_TRUE(ReadMunicipalBoundaries(p.c_str(), t));
    ASSERT_EQ(t.size(), 2u);  // the record without vertices is skipped
    EXPECT_STREQ(t[0].municipality, "Sant'Angelo");
    EXPECT_STREQ(t[0].region, "EMILIA-ROMAGNA-LONG");
    EXPECT_STREQ(t[0].province, "P");
    EXPECT_EQ(std::string(t[1].municipality), std::string(29, 'M'));
    EXPECT_EQ(t[1].count, 4);
    EXPECT_DOUBLE_EQ(t[1].minX, 20);
    EXPECT_DOUBLE_EQ(t[1].maxX, 30);
    EXPECT_DOUBLE_EQ(t[1].maxY, 10);
}

TEST(BoundaryFile, UntrustedCountsStopAtTheLastWholeRecord)
{
    const Rec a = Square("A", 0, 0, 10), b = Square("B", 10, 0, 10);
    std::string whole;
    PutInt(whole, 3);
    whole += Record(a) + Record(b);
    const struct {
        const char* name;
        std::string bytes;
        size_t expected;
    } cases[] = {
        {"more records than the file holds", whole, 2},
        {"a truncated last record", whole + Record(b).substr(0, 40), 2},
        {"a cut vertex array", whole.substr(0, whole.size() - 3), 1},
        {"negative vertex count", [&] { std::string s; PutInt(s, 2); Rec r = a; r.n = -5; return s + Record(a) + Record(r); }(), 1},
        {"huge vertex count", [&] { std::string s; PutInt(s, 2); Rec r = b; r.n = 0x7FFFFFFF; return s + Record(r) + Record(a); }(), 0},
        {"negative record count", [&] { std::string s; PutInt(s, -1); return s + Record(a); }(), 0},
        {"no header", std::string("\x01\x00", 2), 0},
        {"empty", std::string(), 0},
    };
    for (const auto& c : cases) {
        std::vector<CMunicipalPolygon> t;
        EXPECT_TRUE(ReadMunicipalBoundaries(WriteFile("counts.dat", c.bytes).c_str(), t)) << c.name;
        EXPECT_EQ(t.size(), c.expected) << c.name;
    }
    std::vector<CMunicipalPolygon> t;
    EXPECT_FALSE(ReadMunicipalBoundaries((TestFolder() / "missing.dat").c_str(), t));
}

TEST(BoundaryFile, SharedBorderBelongsToTheFirstPolygonInFileOrder)
{
    LocatorGuard guard;
    const fs::path p = WriteBoundaries("border.dat", {Square("Primo", 0, 0, 10), Square("Secondo", 10, 0, 10)});
    EXPECT_EQ(LoadMunicipalBoundaries(p.c_str(), nullptr), 1);
    EXPECT_EQ(GetMunicipalityCount(), 2);
    CString m, pr, r;
    const struct {
        double x, y;
        const char* name;
    } cases[] = {{10, 5, "Primo"}, {10, 0, "Primo"}, {10.5, 5, "Secondo"}, {20, 10, "Secondo"}, {5, 5, "Primo"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(LookupMunicipality(c.x, c.y, &m, &pr, &r));
        EXPECT_STREQ(m, c.name) << c.x << "," << c.y;
        EXPECT_STREQ(pr, "PROV");
        EXPECT_STREQ(r, "REG");
    }
    m = "x";
    EXPECT_FALSE(LookupMunicipality(25, 5, &m, &pr, &r));
    EXPECT_TRUE(m.IsEmpty());
}

// --- the thread ----------------------------------------------------------------------------

TEST(Locator, UnopenableFileRunsWithEmptyNames)
{
    LocatorGuard guard;
    EXPECT_EQ(LoadMunicipalBoundaries((TestFolder() / "nowhere" / "x.dat").c_str(), nullptr), 1);
    EXPECT_TRUE(IsLocatorRunning());
    EXPECT_EQ(GetMunicipalityCount(), 0);
    ReportSettled(5, 5);
    ASSERT_TRUE(WaitFor([] { return GetLocatorScanCount() >= 1; }));
    char m[32] = "x", p[32] = "x", r[32] = "x";
    EXPECT_FALSE(GetLocatorResult(m, p, r));
    EXPECT_STREQ(m, "");
    EXPECT_STREQ(p, "");
    EXPECT_STREQ(r, "");
}

TEST(Locator, ChangingPositionsPublishNothingUntilAnUnchangedReport)
{
    LocatorGuard guard;
    // Many far polygons before the one under the camera make each scan
    // long compared with a report.
    std::vector<Rec> recs;
    for (int i = 0; i < 40000; ++i) recs.push_back(Square("Lontano", float(100000 + 20 * (i % 200)), float(20 * (i / 200)), 10));
    recs.push_back(Square("Qui", 0, 0, 1000));
    const fs::path p = WriteBoundaries("busy.dat", recs);
    LoadMunicipalBoundaries(p.c_str(), nullptr);
    // The start-up scan (position -1, -1) finds nothing.
    ASSERT_TRUE(WaitFor([] { return GetLocatorScanCount() >= 1; }));
    const long before = GetLocatorScanCount();
    double x = 100;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) {
        x = x >= 900 ? 100 : x + 0.001;
        SetLocatorPosition(x, 500);
    }
    EXPECT_EQ(GetLocatorScanCount(), before);
    EXPECT_EQ(Municipality(), "");
    SetLocatorPosition(x, 500);  // unchanged
    ASSERT_TRUE(WaitFor([] { return Municipality() == "Qui"; })) << GetLocatorScanCount() << " " << before << " " << x;
    EXPECT_EQ(GetLocatorScanCount(), before + 1);
    // Leaving every polygon empties the names at the next settled report.
    ReportSettled(-50, -50);
    ASSERT_TRUE(WaitFor([] { return Municipality().empty(); }));
}

// A new position reported twice in a row, the second time before the
// thread took the first (while it waits, or while it scans the previous
// position), is still scanned: the unchanged report lets that scan finish,
// it does not cancel it.
TEST(Locator, APositionReportedTwiceBeforeTheThreadTookItIsScanned)
{
    LocatorGuard guard;
    // A long scan (many far polygons before the two under the camera), so
    // that reports often land in the middle of one.
    std::vector<Rec> recs;
    for (int i = 0; i < 20000; ++i) recs.push_back(Square("Lontano", float(100000 + 20 * (i % 200)), float(20 * (i / 200)), 10));
    recs.push_back(Square("Qui", 0, 0, 1000));
    recs.push_back(Square("Li", 2000, 0, 1000));
    const fs::path p = WriteBoundaries("twice.dat", recs);
    LoadMunicipalBoundaries(p.c_str(), nullptr);
    ASSERT_TRUE(WaitFor([] { return GetLocatorScanCount() >= 1; }));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const bool here = round % 2 == 0;
        // Position A starts a scan; B follows at once, twice.
        SetLocatorPosition(5000.0 + round, 500);
        if (round % 4 < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double x = here ? 500.0 + round : 2500.0 + round;
        SetLocatorPosition(x, 500);
        SetLocatorPosition(x, 500);
        const std::string expected = here ? "Qui" : "Li";
        ASSERT_TRUE(WaitFor([&] { return Municipality() == expected; }, 3000)) << Municipality();
    }
}

// Names grow when their Windows bytes become UTF-8: the 32-byte result
// fields keep whole characters only.
TEST(Locator, LongAccentedNamesAreCutOnACharacterBoundary)
{
    LocatorGuard guard;
    auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    Rec r = Square("AB" + times("\xE8", 27), 0, 0, 10);  // "è" in Windows-1252
    r.province = times("\xF2", 19);                      // "ò"
    r.region = "VALLE D'AOSTA";
    const fs::path p = WriteBoundaries("accents.dat", {r});
    LoadMunicipalBoundaries(p.c_str(), nullptr);
    ReportSettled(1, 1);
    ASSERT_TRUE(WaitFor([] { return !Municipality().empty(); }));
    char m[32], pr[32], rg[32];
    ASSERT_TRUE(GetLocatorResult(m, pr, rg));
    CString fullM, fullP, fullR;
    ASSERT_TRUE(LookupMunicipality(1, 1, &fullM, &fullP, &fullR));
    EXPECT_EQ(fullM.str(), "AB" + times("\u00e8", 27));
    const struct {
        const char* field;
        std::string full, expected;
    } cases[] = {
        // 31 bytes would end inside the 15th "è": it goes whole.
        {m, fullM.str(), "AB" + times("\u00e8", 14)},
        // 31 bytes would end inside the 16th "ò".
        {pr, fullP.str(), times("\u00f2", 15)},
        {rg, fullR.str(), "VALLE D'AOSTA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(c.field), c.expected);
        EXPECT_TRUE(IsValidUtf8(c.field)) << c.field;
        EXPECT_EQ(c.full.rfind(c.field, 0), 0u) << c.field;
    }
}

TEST(Locator, StopReturnsAfterTheThreadsAcknowledgement)
{
    LocatorGuard guard;
    StopLocator();  // nothing runs: nothing happens
    EXPECT_FALSE(IsLocatorRunning());
    const fs::path p = WriteBoundaries("stop.dat", {Square("Uno", 0, 0, 10)});
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(LoadMunicipalBoundaries(p.c_str(), nullptr), 1);
        EXPECT_TRUE(IsLocatorRunning());
        ReportSettled(1, 1);
        ASSERT_TRUE(WaitFor([] { return Municipality() == "Uno"; }));
        const auto t0 = std::chrono::steady_clock::now();
        StopLocator();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        EXPECT_FALSE(IsLocatorRunning());
        // A stopped locator scans no more.
        const long scans = GetLocatorScanCount();
        ReportSettled(2, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(GetLocatorScanCount(), scans);
    }
    // Restarting empties the names until a report settles.
    EXPECT_EQ(StartLocator(), 1);
    EXPECT_EQ(Municipality(), "");
    StopLocator();
}

TEST(Locator, AffinityIsASettingAndMasksKeepOffTheFirstProcessor)
{
    EXPECT_FALSE(LocatorAffinityEnabled());
    EXPECT_EQ(LocatorAffinityMask(1), 0x1u);
    EXPECT_EQ(LocatorAffinityMask(2), 0x2u);
    EXPECT_EQ(LocatorAffinityMask(8), 0xEu);
}

// --- labels -----------------------------------------------------------------------------------

namespace {

LocatorLabel Label(double x, double y, const char* text, long id)
{
    LocatorLabel l;
    l.x = x;
    l.y = y;
    l.cellX = LabelCell(x);
    l.cellY = LabelCell(y);
    l.z = 7;
    l.text = text;
    l.id = id;
    return l;
}

// Two label sets behind locks, the second inactive.
class TestLabelOwner : public ILocatorLabelOwner {
public:
    std::mutex lock[2];
    std::vector<LocatorLabel> sets[2];
    bool active[2] = {true, false};
    std::atomic<int> writes{0};
    int GetLabelSetCount() override { return 2; }
    bool CopyLabelSet(int i, std::vector<LocatorLabel>& out) override
    {
        std::lock_guard<std::mutex> g(lock[i]);
        if (!active[i]) return false;
        out = sets[i];
        return true;
    }
    void WriteLabelSet(int i, const std::vector<LocatorLabel>& ordered) override
    {
        std::lock_guard<std::mutex> g(lock[i]);
        sets[i] = ordered;
        ++writes;
    }
};

}  // namespace

TEST(LabelOrdering, FarCellsSortAfterEveryLabelWithinThreeCells)
{
    // Camera in cell (0, 0). The label four cells east is nearer in the
    // plane than the one three cells away diagonally, yet sorts after it.
    std::vector<LocatorLabel> labels = {Label(209000, 10000, "est4", 1), Label(199000, 199000, "diag3", 2),
                                        Label(11000, 10000, "vicino", 3), Label(10000, 60000, "nord1", 4),
                                        Label(10000, 260000, "nord5", 5)};
    OrderLabels(labels, 10000, 10000);
    ASSERT_EQ(labels.size(), 5u);
    EXPECT_STREQ(labels[0].text, "vicino");
    EXPECT_STREQ(labels[1].text, "nord1");
    EXPECT_STREQ(labels[2].text, "diag3");
    EXPECT_EQ(labels[3].distance, 1e300);
    EXPECT_EQ(labels[4].distance, 1e300);
    EXPECT_DOUBLE_EQ(labels[0].distance, 1000.0 * 1000.0);
    EXPECT_EQ(labels[1].id, 4);
    EXPECT_EQ(labels[1].z, 7);
    // Keys alone sort the same way.
    std::vector<LabelKey> keys = {{0, LabelCell(209000), 0, 209000, 10000, 0}, {0, 3, 3, 199000, 199000, 1}};
    OrderLabelKeys(keys, 10000, 10000);
    EXPECT_EQ(keys[0].index, 1u);
    EXPECT_EQ(keys[1].distance, 1e300);
}

TEST(LabelOrdering, TheLocatorOrdersActiveSetsAfterEachScan)
{
    LocatorGuard guard;
    TestLabelOwner owner;
    owner.sets[0] = {Label(900, 0, "b", 1), Label(100, 0, "a", 2), Label(500000, 0, "far", 3)};
    owner.sets[1] = {Label(900, 0, "y", 1), Label(100, 0, "x", 2)};
    const fs::path p = WriteBoundaries("labels.dat", {Square("Uno", 0, 0, 1000)});
    LoadMunicipalBoundaries(p.c_str(), &owner);
    ReportSettled(0, 0);
    ASSERT_TRUE(WaitFor([&] { return Municipality() == "Uno" && owner.writes.load() >= 1; }));
    StopLocator();
    std::lock_guard<std::mutex> g0(owner.lock[0]);
    EXPECT_STREQ(owner.sets[0][0].text, "a");
    EXPECT_STREQ(owner.sets[0][1].text, "b");
    EXPECT_STREQ(owner.sets[0][2].text, "far");
    EXPECT_STREQ(owner.sets[1][0].text, "y");  // inactive: untouched
}
