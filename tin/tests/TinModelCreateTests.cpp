// Creating a terrain model from points, breaklines, clip and erase polygons:
// the written keys and files, the shared element sides, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "AdoTypes.h"
#include "Errors.h"
#include "IniFile.h"
#include "PathResolve.h"
#include "PathUtil.h"
#include "ShapeWriterFast.h"
#include "TinBuilder.h"
#include "TinMesh.h"
#include "TinTestSupport.h"

namespace {

namespace fs = std::filesystem;

// One shape for WriteShape. The vectors run in parallel, one entry per vertex, and z stays empty
// for a shape type without heights. In the shapes written here parts holds a single number equal
// to the vertex count, such as {3} for a three-vertex line or {7} for a closed ring whose last
// vertex repeats the first.
struct Feature {
    std::vector<double> x, y, z;
    std::vector<unsigned> parts;
};

// Writes the features as a shapefile whose one attribute is a running ID and gives back its path
// for ShapeInfo. It checks with EXPECT and not ASSERT because gtest's ASSERT macros return without
// a value and so do not compile in a function that returns a string. After a failed step the
// function still runs on and returns the path.
std::string WriteShape(const fs::path& folder, const char* name, EnumShapeType type,
                       const std::vector<Feature>& features)
{
    const std::string path = (folder / name).string();
    CArray<_ADO_FIELD> fields;
    _ADO_FIELD id;
    id.strName = "ID", id.lType = 3;
    fields.Add(id);
    CShapeWriterFast w;
    EXPECT_TRUE(w.BeginCreate(path.c_str(), fields, type));
    int n = 0;
    for (const Feature& f : features) {
        CUIntArray parts;
        for (unsigned p : f.parts) parts.Add(p);
        CArray<double> x, y, z, m;
        // Assigning through vec() copies the whole vector in one go. The measures array m is
        // handed over empty, as no feature here has measures.
        x.vec() = f.x, y.vec() = f.y, z.vec() = f.z;
        CArray<COleVariant> row;
        // The counter goes up before it is used, so the IDs run 1, 2, 3 in the order of the
        // features. The row has one value because the table was begun with one field; a second
        // field would need a second value here.
        row.Add(COleVariant(int32_t(++n)));
        EXPECT_TRUE(w.WriteFeature(parts, x, y, z, m, row));
    }
    EXPECT_EQ(w.EndCreate(), 1);
    return path;
}

COrbalDatasetInfo ShapeInfo(const std::string& path)
{
    COrbalDatasetInfo info;
    // Reset comes before the two assignments so that it cannot undo the source type and the path
    // set below it.
    info.Reset();
    info.SourceType = 0;
    info.Path = path.c_str();
    return info;
}

// A linear height function: a triangle whose corners lie on it gives back the same height anywhere
// inside, however the points are triangulated. That is why heights can be compared to 1e-9 without
// knowing the triangles. Plane(20, 20) is 100 + 6 - 4 = 102.
double Plane(double x, double y) { return 100.0 + 0.3 * x - 0.2 * y; }

// Breakline from (20, 20) to (150, 150), 5 above the plane.
constexpr double kLift = 5.0;

// Distance to the segment and not to the endless line: t is the place of the foot point along it,
// clamped to 0..1 so that places beyond an end measure to that end. The divisor is the squared
// length, 130² + 130² = 33800. For (100, 50), t is 14300 / 33800 = 0.423, the foot is (75, 75) and
// the distance is 35.36. For (0, 20), t clamps to 0 and the distance is 20.
double DistanceToBreakline(double x, double y)
{
    const double ax = 20, ay = 20, bx = 150, by = 150;
    const double t = std::clamp(((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / (130.0 * 130.0 * 2), 0.0, 1.0);
    return std::hypot(x - (ax + t * (bx - ax)), y - (ay + t * (by - ay)));
}

using Key = std::tuple<double, double, double>;

// Collects the vertices of an element file that lie on the line x = at, or y = at when vertical is
// false. The 1e-6 serves to pick them out; the keys hold the coordinates as read, unrounded, so
// comparing two of these sets shows a difference in the last bit of x, y or z. Vertices equal in
// all three values count once.
std::set<Key> PointsOnLine(const fs::path& tin, bool vertical, double at)
{
    CPoint3DArray pts;
    EXPECT_TRUE(CTinBuilder::TinGetPoints(tin.c_str(), pts));
    std::set<Key> out;
    for (const CPoint3D& p : pts.vec())
        if (std::fabs((vertical ? p.x : p.y) - at) < 1e-6) out.insert({p.x, p.y, p.z});
    return out;
}

// Takes one model through the whole creation, then checks it from three sides: the text of the
// ini, the model opened again from disk and evaluated, and the raw vertices of the element files.
// Points, breakline, clip and erase polygons are added between TinBeginCreate and TinEndCreate;
// the files are looked at after TinEndCreate has returned.
TEST(TinModelCreate, PointsBreaklineClipEraseEndToEnd)
{
    const fs::path folder = tintest::TestFolder();
    // 200,000 points on a plane over 300 x 200, as an XYZ file.
    {
        // The seed is fixed so that a failure comes back with the same points on the next run.
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> ux(0.0, 300.0), uy(0.0, 200.0);
        std::FILE* fp = std::fopen((folder / "points.xyz").c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        // A frame of points along the outer edges keeps the element corners
        // on the model's border.
        for (int k = 0; k <= 600; ++k)
            for (auto [x, y] : {std::pair{k * 0.5, 0.0}, {k * 0.5, 200.0}, {0.0, k / 3.0}, {300.0, k / 3.0}})
                std::fprintf(fp, "%.17g %.17g %.17g\n", x, y, Plane(x, y));
        for (int i = 0; i < 200000; ++i) {
            const double x = ux(rng), y = uy(rng);
            // Seventeen significant digits are enough to bring a double back exactly, so the text
            // form adds no error of its own to the 1e-9 height checks further down.
            std::fprintf(fp, "%.17g %.17g %.17g\n", x, y, Plane(x, y));
        }
        // Closing flushes the buffered lines; the points are read from this file by name below, so
        // it has to be complete by then.
        std::fclose(fp);
    }
    // Three vertices on the diagonal with heights 107, 113.5 and 120, which is Plane plus kLift at
    // 20, 85 and 150. The line therefore stands out of the surface, and a breakline that was
    // dropped would show as a height 5 too low.
    const std::string lines = WriteShape(folder, "bkl.shp", SHP_POLYLINE_Z,
                                         {{{20, 85, 150}, {20, 85, 150}, {Plane(20, 20) + kLift, Plane(85, 85) + kLift,
                                                                          Plane(150, 150) + kLift},
                                           {3}}});
    // An L: the square x 200..300, y 100..200 is left out.
    const std::string clip = WriteShape(folder, "clip.shp", SHP_POLYGON,
                                        {{{0, 0, 195, 195, 300, 300, 0}, {0, 200, 200, 95, 95, 0, 0}, {}, {7}}});
    // A closed square ring, x 50..80 and y 120..150. It lies inside element (0, 1) and well off
    // the breakline, so the hole and the raised line can be tested apart from each other.
    const std::string erase =
        WriteShape(folder, "erase.shp", SHP_POLYGON, {{{50, 50, 80, 80, 50}, {120, 150, 150, 120, 120}, {}, {5}}});

    const fs::path iniPath = folder / "dtm.ini";
    CTinMesh mesh;
    // The 1e-6 given here is expected back in the ini as Tolerance=0.000001.
    ASSERT_TRUE(mesh.TinBeginCreate(iniPath.c_str(), -1.0, 1e-6));
    ASSERT_TRUE(mesh.TinAddPointsXYZ((folder / "points.xyz").c_str(), 0.0, -1, -1, -1));
    COrbalDatasetInfo bkl = ShapeInfo(lines), clipInfo = ShapeInfo(clip), eraseInfo = ShapeInfo(erase);
    ASSERT_TRUE(mesh.TinAddBreakline(bkl, nullptr));
    ASSERT_TRUE(mesh.TinAddClipPolygons(clipInfo));
    ASSERT_TRUE(mesh.TinAddErasePolygons(eraseInfo));
    CIniFile ini;
    double cellSize = -1;
    // Cells of 1.0 with 100 to an element make elements 100 wide, so the 300 x 200 extent becomes
    // 3 x 2 elements. The same product is expected as the BlobSize key and from TinOpen. cellSize
    // starts at -1 so that a call that left it alone would not pass the next check.
    ASSERT_TRUE(mesh.TinEndCreate(ini, 1.0, 100, 0.0, &cellSize));
    EXPECT_EQ(cellSize, 1.0);

    // Sections: the five elements the clip reaches in finishing order, "ALL"
    // last; every key in its form.
    const std::string text = tintest::ReadText(iniPath);
    std::vector<std::string> sections;
    const std::regex header(R"(\[([^\]]+)\])");
    // The regex is a named object because sregex_iterator keeps a pointer to it; a temporary would
    // be gone by the first increment. Group 1 is the section name without its brackets.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), header); it != std::sregex_iterator(); ++it)
        sections.push_back((*it)[1]);
    // Columns run fastest, then rows. El_2_1 is missing because the clip polygon's inner corner is
    // at (195, 95), which puts the whole of that element, x 200..300 and y 100..200, outside the
    // polygon.
    EXPECT_EQ(sections, (std::vector<std::string>{"El_0_0", "El_1_0", "El_2_0", "El_0_1", "El_1_1", "ALL"}));
    // Exactly six decimals, so 300.000000 fits and 300.0 or 3e+02 does not. Together with the line
    // ends in the search below this fixes the written form of a number and not just its value.
    const std::string dbl = R"(-?\d+\.\d{6})";
    // The line break before the key and the = after it keep one key from being found inside
    // another: xMin= does not match xMinTextGeoref=. Both kinds of line end are accepted.
    for (const char* key : {"xMin", "yMin", "zMin", "xMax", "yMax", "zMax", "xMinTextGeoref", "yMaxTextGeoref"})
        EXPECT_TRUE(std::regex_search(text, std::regex(std::string("\\n") + key + "=" + dbl + "\\r?\\n"))) << key;
    for (const char* key : {"ElementsX=3", "ElementsY=2", "xMin=0.000000", "BlobSize=100.000000", "Tolerance=0.000001",
                            "Path=El_1_1.tin", "xMinTextGeoref=100.000000", "yMaxTextGeoref=200.000000"})
        EXPECT_NE(text.find(key), std::string::npos) << key;

    // No element ".tmp" and no spill file left.
    for (const auto& e : fs::recursive_directory_iterator(folder / "dtm"))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();

    // The checks from here on use a second ini object and a second mesh, read from the files, so
    // they test what was written and not what the creating objects still hold in memory.
    CIniFile reopened;
    ASSERT_TRUE(reopened.Open(iniPath.c_str()));
    CTinMesh model;
    double blob = 0;
    ASSERT_TRUE(model.TinOpen(reopened, 0, &blob));
    EXPECT_EQ(blob, 100.0);
    EXPECT_FALSE(model.TinIsExists(2, 1));
    // Adds up the elements' own counts for comparison with the nPoints key of the section ALL. A
    // vertex on a shared side is stored by both neighbours and so counts once for each; the total
    // is the sum of the files, not the number of distinct places.
    unsigned sumPoints = 0;
    for (auto [c, r] : {std::pair{0u, 0u}, {1u, 0u}, {2u, 0u}, {0u, 1u}, {1u, 1u}}) {
        int np = 0;
        EXPECT_TRUE(reopened.ReadElementInt(static_cast<int>(c), static_cast<int>(r), "nPoints", np));
        CPoint3DArray pts;
        ASSERT_TRUE(CTinBuilder::TinGetPoints((folder / "dtm" / ("El_" + std::to_string(c) + "_" + std::to_string(r) +
                                                                 ".tin"))
                                                  .c_str(),
                                              pts));
        EXPECT_EQ(np, pts.GetSize());
        for (const CPoint3D& p : pts.vec()) {
            // An element's vertices stay within its own square, sides included. Column 1 may hold
            // x from 100 to 200, with 1e-6 of play for rounding on the side.
            ASSERT_TRUE(p.x >= c * 100.0 - 1e-6 && p.x <= c * 100.0 + 100 + 1e-6) << c << " " << r << ": " << p.x;
            ASSERT_TRUE(p.y >= r * 100.0 - 1e-6 && p.y <= r * 100.0 + 100 + 1e-6) << c << " " << r << ": " << p.y;
        }
        sumPoints += static_cast<unsigned>(np);
    }
    unsigned total = 0;
    EXPECT_TRUE(reopened.ReadUInt("ALL", "nPoints", total));
    EXPECT_EQ(total, sumPoints);

    // Heights on the plane away from the breakline; nothing in the erase
    // square or the left-out square.
    std::mt19937 rng(5);
    // Samples keep half a unit away from the outer border, where a place could fall just off the
    // outermost triangles.
    std::uniform_real_distribution<double> ux(0.5, 299.5), uy(0.5, 199.5);
    int checked = 0;
    for (int i = 0; i < 2000; ++i) {
        const double x = ux(rng), y = uy(rng);
        double z = 0;
        // The bounds are strict, so a sample exactly on the edge of the hole is not required to be
        // missing; the wider box in the skip below takes it out of the height check too.
        const bool inErase = x > 50 && x < 80 && y > 120 && y < 150;
        const bool inNotch = x > 195 && y > 95;
        const BOOL found = model.TinEvaluate(MESH_TIN, x, y, &z);
        // In the notch the surface must be gone only from 200.5 and 100.5 on, though the clip
        // edges lie at 195 and 95. A sample such as (197, 150) is in the strip between and is
        // skipped below without a verdict, while (250, 150) has to be missing.
        if (inErase || (x > 200.5 && y > 100.5)) {
            EXPECT_FALSE(found) << x << " " << y;
            continue;
        }
        // Triangles that touch the breakline or the rim of the hole need not lie on the plane.
        // With about 3.3 points per square unit they are small, and a margin of 3 leaves them out
        // of the check.
        if (inNotch || DistanceToBreakline(x, y) < 3 || (x > 47 && x < 83 && y > 117 && y < 153)) continue;
        ASSERT_TRUE(found) << x << " " << y;
        EXPECT_NEAR(z, Plane(x, y), 1e-9) << x << " " << y;
        ++checked;
    }
    // Guards against a test that passes because it skipped nearly everything. The skipped areas
    // take a bit under a quarter of the extent, so around 1,550 of the 2,000 samples should get
    // here.
    EXPECT_GT(checked, 1000);
    // The breakline's vertices keep their heights.
    for (double t : {20.0, 85.0, 150.0}) {
        double z = 0;
        ASSERT_TRUE(model.TinEvaluate(MESH_TIN, t, t, &z));
        EXPECT_NEAR(z, Plane(t, t) + kLift, 1e-9) << t;
    }

    // Shared sides: bitwise the same vertices on both elements.
    auto file = [&](int c, int r) {
        return folder / "dtm" / ("El_" + std::to_string(c) + "_" + std::to_string(r) + ".tin");
    };
    // Two neighbouring elements by column and row, and the line they share: x = at when vertical,
    // else y = at. The five entries are the sides between the five elements that exist; the two
    // sides of element (2, 1) are absent, as it has no file.
    struct Side {
        int c0, r0, c1, r1;
        bool vertical;
        double at;
    } sides[] = {{0, 0, 1, 0, true, 100}, {1, 0, 2, 0, true, 200}, {0, 1, 1, 1, true, 100},
                 {0, 0, 0, 1, false, 100}, {1, 0, 1, 1, false, 100}};
    for (const Side& s : sides) {
        SCOPED_TRACE(std::to_string(s.c0) + "," + std::to_string(s.r0) + " - " + std::to_string(s.c1) + "," +
                     std::to_string(s.r1));
        auto a = PointsOnLine(file(s.c0, s.r0), s.vertical, s.at);
        auto b = PointsOnLine(file(s.c1, s.r1), s.vertical, s.at);
        // Two empty sets would be equal, so the side must hold a fair number of vertices before
        // the comparison means anything.
        EXPECT_GT(a.size(), 10u);
        // Where the clip polygon cuts across a side, each element ends where
        // its own triangles do: compare the stretch both reach.
        auto along = [&](const Key& k) { return s.vertical ? std::get<1>(k) : std::get<0>(k); };
        // lo is the larger of the two lowest places and hi the smaller of the two highest, which
        // gives the stretch both elements cover. If one side reached from 0 to 95 and the other
        // from 0 to 93, the vertices from 0 to 93 would be compared.
        const double lo = std::max(along(*std::min_element(a.begin(), a.end(), [&](auto& p, auto& q) { return along(p) < along(q); })),
                                   along(*std::min_element(b.begin(), b.end(), [&](auto& p, auto& q) { return along(p) < along(q); })));
        const double hi = std::min(along(*std::max_element(a.begin(), a.end(), [&](auto& p, auto& q) { return along(p) < along(q); })),
                                   along(*std::max_element(b.begin(), b.end(), [&](auto& p, auto& q) { return along(p) < along(q); })));
        std::erase_if(a, [&](const Key& k) { return along(k) < lo || along(k) > hi; });
        std::erase_if(b, [&](const Key& k) { return along(k) < lo || along(k) > hi; });
        std::vector<Key> onlyA, onlyB;
        // Differences are taken both ways, because one direction alone would miss vertices that
        // just the other element has. set_difference needs sorted input, which the sets give, and
        // it compares x, y and z exactly: a height that differs in its last bit appears in both
        // results.
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyA));
        std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyB));
        EXPECT_EQ(onlyA.size(), 0u);
        EXPECT_EQ(onlyB.size(), 0u);
        // Sides the clip does not cut run the element's whole length.
        if (!(s.c0 == 1 && s.r0 == 0 && (s.c1 == 2 || s.r1 == 1))) {
            // The condition leaves out two sides of element (1, 0): the clip edge y = 95 crosses
            // its right side x = 200, and the clip edge x = 195 crosses its top y = 100. On the
            // other three sides the end vertices must sit exactly on the grid, with no tolerance;
            // the side between (0, 1) and (1, 1) runs from 100 to 200.
            EXPECT_EQ(lo, s.vertical ? 100.0 * s.r0 : 100.0 * s.c0);
            EXPECT_EQ(hi, lo + 100.0);
        }
    }
    // The grid corner (100, 100) is one vertex of all four elements.
    std::set<Key> corner;
    // The vertices near the corner go into one set from four files. More than one entry would mean
    // that two elements disagree there in x, y or height, even by one bit.
    for (auto [c, r] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
        const auto on = PointsOnLine(file(c, r), true, 100);
        for (const Key& k : on)
            if (std::fabs(std::get<1>(k) - 100) < 1e-6) corner.insert(k);
    }
    EXPECT_EQ(corner.size(), 1u);
}

// Every file of a model folder and the model's ini, by path inside folder.
std::map<std::string, std::string> FilesOf(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    // The names are relative to the folder, so the models of two different folders can be compared
    // entry by entry.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = tintest::ReadText(e.path());
    return files;
}

// Sets the number of creation threads for a scope and puts the former number back on the way out,
// also when an ASSERT leaves the test early. The former value is read in the initializer list,
// before the constructor body changes the setting; the other way round it would save the new
// number.
struct CreationThreads {
    explicit CreationThreads(unsigned n) : before(GetCreationThreads()) { SetCreationThreads(n); }
    ~CreationThreads() { SetCreationThreads(before); }
    unsigned before;
};

// Builds the same model five times under different settings and compares files and messages with
// those of the first run, on one thread and with the default budget. The order of threads and the
// spilling of points to disk must not show in the result. The inputs are written once, outside the
// run folder, so that clearing it between runs does not touch them.
TEST(TinModelCreate, ThreadsAndPointBudgetsChangeNoByteOfTheModel)
{
    const fs::path folder = tintest::TestFolder();
    // Random points over 120 x 120 with a ridge, two breaklines that cross
    // (named once) and a replace polygon; 12 x 12 elements.
    {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(0.0, 120.0);
        std::FILE* fp = std::fopen((folder / "points.xyz").c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        for (int i = 0; i < 6000; ++i) {
            // x is drawn before y, as the two declarators are evaluated in order. Rounding to
            // thousandths makes the value used for the height the same one that %.3f prints.
            const double x = std::round(u(rng) * 1000) / 1000, y = std::round(u(rng) * 1000) / 1000;
            std::fprintf(fp, "%.3f %.3f %.3f\n", x, y, 50 + 8 * std::sin(x / 15) * std::cos(y / 21));
        }
        std::fclose(fp);
        // A second point file: each element's points then come from both,
        // the second's joined to those the first gave it.
        fp = std::fopen((folder / "more.xyz").c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        // The generator is not seeded again, so these are 2,000 further points and not a repeat of
        // the first file's.
        for (int i = 0; i < 2000; ++i) {
            const double x = std::round(u(rng) * 1000) / 1000, y = std::round(u(rng) * 1000) / 1000;
            std::fprintf(fp, "%.3f %.3f %.3f\n", x, y, 50 + 8 * std::sin(x / 15) * std::cos(y / 21));
        }
        std::fclose(fp);
    }
    // The two lines cross near (57, 61) at different heights, about 62 on the first and about 55
    // on the second, so the creation has a conflict to settle in the same way in each run.
    const std::string lines = WriteShape(folder, "bkl.shp", SHP_POLYLINE_Z,
                                         {{{5, 60, 115}, {7, 64, 112}, {60, 62, 58}, {3}},
                                          {{10, 110}, {110, 12}, {55, 54}, {2}}});
    const std::string replace = WriteShape(folder, "rep.shp", SHP_POLYGON_Z,
                                           {{{30, 30, 52, 52, 30}, {70, 95, 95, 70, 70}, {40, 41, 42, 41, 40}, {5}}});
    // One build setting. As the run names show, 0 threads stands for all of them. pointBudget is
    // in bytes, hence the count of points times sizeof(CPoint3D); a budget of 0 spills every
    // element.
    struct Run {
        const char* name;
        unsigned threads;
        size_t pointBudget;
        bool again;  // built over the files of the run before, not in an empty folder
    } runs[] = {{"one thread", 1, kDefaultCreationPointBudget, false},
                {"four threads", 4, kDefaultCreationPointBudget, false},
                {"three threads, every element spilled", 3, 0, false},
                {"all threads, half the points spilled", 0, 6000 * sizeof(CPoint3D), false},
                {"all threads, again in place", 0, kDefaultCreationPointBudget, true}};
    std::map<std::string, std::string> first;
    std::vector<std::string> firstMessages;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        const CreationThreads threads(run.threads);
        const tintest::PointBudget budget(run.pointBudget);
        // The runs share one output path, so a path stored in a model file would read the same in
        // each of them and cannot cause a difference.
        const fs::path at = folder / "run";
        if (!run.again) fs::remove_all(at);
        fs::create_directories(at);
        // The error list outlives the mesh objects; without this the messages of one run would be
        // counted again in the next.
        Errors_Reset();
        CTinMesh mesh;
        ASSERT_TRUE(mesh.TinBeginCreate((at / "dtm.ini").c_str(), 0.05, 0.01));
        ASSERT_TRUE(mesh.TinAddPointsXYZ((folder / "points.xyz").c_str(), 0.0, -1, -1, -1));
        ASSERT_TRUE(mesh.TinAddPointsXYZ((folder / "more.xyz").c_str(), 0.0, -1, -1, -1));
        COrbalDatasetInfo bkl = ShapeInfo(lines), rep = ShapeInfo(replace);
        ASSERT_TRUE(mesh.TinAddBreakline(bkl, nullptr));
        ASSERT_TRUE(mesh.TinAddReplacePolygons(rep, nullptr));
        CIniFile ini;
        // Elements of 10 x 1.0 over an extent of 120 make 12 x 12 = 144, the number of element
        // files expected below.
        ASSERT_TRUE(mesh.TinEndCreate(ini, 1.0, 10, 0.0, nullptr));
        std::vector<std::string> messages;
        // The messages are kept in the order they were given, so the comparison below also catches
        // the same messages in another order, as threads finishing differently could cause.
        for (int i = 0; i < Errors_GetNumber(); ++i) messages.push_back(Errors_GetString(i).c_str());
        const std::map<std::string, std::string> files = FilesOf(at);
        EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const auto& f) { return f.first.ends_with(".tin"); }),
                  144);
        // The first pass becomes the reference and is not compared. Its messages must not be
        // empty, or the later comparison of messages would prove nothing.
        if (first.empty()) {
            first = files;
            firstMessages = messages;
            EXPECT_FALSE(messages.empty());
            continue;
        }
        EXPECT_EQ(messages, firstMessages);
        // Equal counts, together with finding each name of this run in the first, mean the two
        // sets of names are the same. Without the count a file missing from this run would go
        // unnoticed.
        ASSERT_EQ(files.size(), first.size());
        for (const auto& [name, bytes] : files) {
            const auto it = first.find(name);
            ASSERT_NE(it, first.end()) << name;
            // The comparison is made inside EXPECT_TRUE so that a failure prints the file's name
            // and not the contents of two binary files.
            EXPECT_TRUE(it->second == bytes) << name << " differs";
        }
    }
    Errors_Reset();
}

// The model is 60 wide with elements of 10, so its grid has six columns and one row, and just the
// first has a surface. The test looks for both traces an empty element could leave: a file in the
// folder and a section in the ini.
TEST(TinModelCreate, ElementsWithoutASurfaceLeaveNoFile)
{
    // A lattice over the first element only and a lone point 60 away: the
    // other five elements have too few points for a surface.
    const fs::path folder = tintest::TestFolder();
    std::string text;
    for (int x = 0; x <= 10; ++x)
        for (int y = 0; y <= 10; ++y) text += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(x + y) + "\n";
    text += "60 10 5\n";
    tintest::WriteText(folder / "p.xyz", text);
    // An element file of an earlier model in the folder, of an element
    // that now has no surface, goes too.
    fs::create_directories(folder / "m");
    tintest::WriteText(folder / "m" / "El_3_0.tin", "old");
    // The stale file is put there once, before the loop, so the first pass has to remove it. The
    // second pass runs over the model the first one left, and its result must be the same.
    for (unsigned threads : {1u, 0u}) {
        SCOPED_TRACE(threads);
        const CreationThreads scoped(threads);
        CTinMesh mesh;
        ASSERT_TRUE(mesh.TinBeginCreate((folder / "m.ini").c_str(), -1, 1e-6));
        ASSERT_TRUE(mesh.TinAddPointsXYZ((folder / "p.xyz").c_str(), 0, -1, -1, -1));
        CIniFile ini;
        ASSERT_TRUE(mesh.TinEndCreate(ini, 1, 10, 0, nullptr));
        std::vector<std::string> names;
        // The iteration order of a folder is unspecified. That does not matter here because a
        // single name is expected.
        for (const auto& e : fs::directory_iterator(folder / "m"))
            if (e.path().extension() == ".tin" || e.path().extension() == ".tmp")
                names.push_back(e.path().filename().string());
        EXPECT_EQ(names, (std::vector<std::string>{"El_0_0.tin"}));
        EXPECT_GT(fs::file_size(folder / "m" / "El_0_0.tin"), 100u);
        const std::string keys = tintest::ReadText(folder / "m.ini");
        EXPECT_NE(keys.find("[El_0_0]"), std::string::npos);
        // An element without a surface gets no section, yet ElementsX still counts it: the grid
        // keeps its full width of 6.
        EXPECT_EQ(keys.find("[El_1_0]"), std::string::npos);
        EXPECT_NE(keys.find("ElementsX=6"), std::string::npos);
    }
}

// The first part calls the creation steps on a mesh that was never begun; the second runs
// TinEndCreate over a table of grid values. In both, a failure must give FALSE, a cell size of 0
// and a closed mesh.
TEST(TinModelCreate, StateAndBadGridValues)
{
    const fs::path folder = tintest::TestFolder();
    std::vector<double> x{0, 10, 0, 10, 5}, y{0, 0, 10, 10, 5}, z{1, 2, 3, 4, 5};
    {
        SCOPED_TRACE("wrong state");
        CTinMesh mesh;
        EXPECT_FALSE(mesh.TinAddPointsDouble(5, x.data(), y.data(), z.data()));
        EXPECT_FALSE(mesh.TinAddPointsXYZ("none.xyz", 0, -1, -1, -1));
        CIniFile ini;
        // Starting at 7 shows that the failing call itself sets the value to 0.
        double cell = 7;
        EXPECT_FALSE(mesh.TinEndCreate(ini, 1, 10, 0, &cell));
        EXPECT_EQ(cell, 0.0);
        EXPECT_EQ(mesh.TinGetStatus(), TIN_CLOSED);
    }
    // Points as a file (array points alone do not make a model).
    tintest::WriteText(folder / "p.xyz", "0 0 1\n10 0 2\n0 10 3\n10 10 4\n5 5 5\n");
    // cellSize times perElement is the width of an element. The rows show that across can take the
    // place of a cell size of 0 when it is positive: 10 works and -3 does not. In the last row
    // elements of 1e-9 over an extent of 10 would need 1e10 columns, more than a 32-bit count can
    // hold.
    struct Row {
        const char* name;
        double cellSize;
        unsigned perElement;
        double across;
        bool ok;
    } rows[] = {{"fine", 1, 10, 0, true},
                {"cells per element 0", 1, 0, 0, false},
                {"cell size 0", 0, 10, 0, false},
                {"negative cell size", -1, 10, 0, false},
                {"NaN cell size", NAN, 10, 0, false},
                {"no cell size, no count", 0, 10, -3, false},
                {"count across instead", 0, 5, 10, true},
                {"grid overflows", 1e-9, 1, 0, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path iniPath = folder / "m.ini";
        CTinMesh mesh;
        ASSERT_TRUE(mesh.TinBeginCreate(iniPath.c_str(), -1, 1e-6));
        ASSERT_TRUE(mesh.TinAddPointsXYZ((folder / "p.xyz").c_str(), 0, -1, -1, -1));
        CIniFile ini;
        double cell = -1;
        EXPECT_EQ(mesh.TinEndCreate(ini, row.cellSize, row.perElement, row.across, &cell), row.ok ? TRUE : FALSE);
        // The rows share one ini path, so this also checks what an earlier row left behind. The
        // first row succeeds and leaves m.ini; after the second row has failed, that file must be
        // gone too.
        EXPECT_EQ(fs::exists(iniPath), row.ok);
        if (!row.ok) {
            EXPECT_EQ(cell, 0.0);
            EXPECT_EQ(mesh.TinGetStatus(), TIN_CLOSED);
        }
        // Nothing of the creation is left behind.
        if (fs::exists(folder / "m" / "TMP")) {
            // The TMP folder itself may stay, but nothing may be left in it.
            EXPECT_TRUE(fs::is_empty(folder / "m" / "TMP"));
        }
        // This constructor of directory_iterator throws when the folder does not exist, so the
        // loop also relies on the model folder being there after a failed creation.
        for (const auto& e : fs::directory_iterator(folder / "m")) EXPECT_NE(e.path().extension(), ".tmp");
    }
}

}  // namespace

namespace {

// A 5 x 5 element model (20 x 20 each) of a smooth surface, with the
// descriptor that makes the model bounds the clip.
fs::path MakeLevelModel(const fs::path& folder)
{
    // The seed is fixed, so two calls with different folders build the same base model, which the
    // rebuild test relies on. 30,000 points over 100 x 100 put about 1,200 into each of the 25
    // elements, enough for several rounds of thinning.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.0, 100.0);
    std::FILE* fp = std::fopen((folder / "p.xyz").c_str(), "wb");
    EXPECT_NE(fp, nullptr);
    auto h = [](double x, double y) { return 50 + 10 * std::sin(x / 9.0) * std::cos(y / 13.0); };
    for (int k = 0; k <= 200; ++k)
        for (auto [x, y] : {std::pair{k * 0.5, 0.0}, {k * 0.5, 100.0}, {0.0, k * 0.5}, {100.0, k * 0.5}})
            std::fprintf(fp, "%.17g %.17g %.17g\n", x, y, h(x, y));
    for (int i = 0; i < 30000; ++i) {
        const double x = u(rng), y = u(rng);
        std::fprintf(fp, "%.17g %.17g %.17g\n", x, y, h(x, y));
    }
    std::fclose(fp);
    const fs::path iniPath = folder / "lv.ini";
    CTinMesh mesh;
    EXPECT_TRUE(mesh.TinBeginCreate(iniPath.c_str(), -1, 1e-6));
    EXPECT_TRUE(mesh.TinAddPointsXYZ((folder / "p.xyz").c_str(), 0, -1, -1, -1));
    CIniFile ini;
    double cell = 0;
    EXPECT_TRUE(mesh.TinEndCreate(ini, 1.0, 20, 0, &cell));
    // Written after the creation has ended, since a creation writes an .imd of its own under this
    // name; FilesMatchTheirKnownBytes lists such a file.
    tintest::WriteText(folder / "lv" / "lv.imd", "[GENERAL]\r\nSUPERMODEL=1\r\n");
    return iniPath;
}

// Counts of a level file against its keys.
void ExpectCounts(CIniFile& ini, const fs::path& file, int c, int r, int level)
{
    // Reads a level file and compares its points and triangles with the element's keys for that
    // level, such as nPoints_2. The counts start at -1 so that a key that was not read cannot pass
    // as an empty file. A failed ASSERT in here ends this helper but not the test that called it.
    CPoint3DArray pts;
    CTriangleArray tris;
    ASSERT_TRUE(CTinBuilder::TinGetPointsAndTriangles(file.c_str(), pts, tris)) << file;
    int np = -1, nt = -1;
    const std::string kp = "nPoints_" + std::to_string(level), kt = "nTriangles_" + std::to_string(level);
    EXPECT_TRUE(ini.ReadElementInt(c, r, kp.c_str(), np));
    EXPECT_TRUE(ini.ReadElementInt(c, r, kt.c_str(), nt));
    EXPECT_EQ(np, pts.GetSize()) << file;
    EXPECT_EQ(nt, tris.GetSize()) << file;
}

// Goes through the ways Simplify and SimplifySuper can fail, then through a full build of levels 1
// to 4. The calls depend on order: SimplifySuper needs the level 2 that Simplify makes. The
// failures provoked on the open mesh close it, so TinOpen comes again before each new attempt.
TEST(TinModelLevels, OneToFourOnAFiveByFiveModel)
{
    const fs::path folder = tintest::TestFolder();
    const fs::path iniPath = MakeLevelModel(folder);
    const fs::path el = folder / "lv";
    {
        SCOPED_TRACE("wrong state");
        CTinMesh closed;
        CIniFile ini;
        ASSERT_TRUE(ini.Open(iniPath.c_str()));
        EXPECT_FALSE(closed.Simplify(ini, 0.01, 30, 0.05, 60));
        EXPECT_FALSE(closed.SimplifySuper(ini));
    }
    CIniFile ini;
    ASSERT_TRUE(ini.Open(iniPath.c_str()));
    CTinMesh mesh;
    ASSERT_TRUE(mesh.TinOpen(ini, 0, nullptr));
    unsigned ex = 0, ey = 0;
    ASSERT_TRUE(mesh.TinGetNumberElements(&ex, &ey));
    ASSERT_EQ(ex, 5u);
    ASSERT_EQ(ey, 5u);
    {
        SCOPED_TRACE("percent2 100 makes no level 2");
        const BOOL ok = mesh.Simplify(ini, 0.01, 30, 0.05, 100);
        // Turns the pending messages into test failures, so the log gives the reason before the
        // ASSERT stops the test. The list has not been reset since the test began, so a message
        // from the earlier calls would fail it here as well.
        for (int i = 0; i < Errors_GetNumber(); ++i) ADD_FAILURE() << Errors_GetString(i).c_str();
        ASSERT_TRUE(ok);
        CIniFile keys;
        ASSERT_TRUE(keys.Open(iniPath.c_str()));
        // The 7 tells a key written as 0 from a key that was not read: the level must be recorded
        // as empty, not just be absent.
        unsigned n2 = 7;
        EXPECT_TRUE(keys.ReadUInt("ALL", "nPoints_2", n2));
        EXPECT_EQ(n2, 0u);
        for (const auto& e : fs::directory_iterator(el)) EXPECT_NE(e.path().extension(), ".ts2");
        // With no level 2 to start from the call fails, and it closes the mesh, which is why the
        // next block opens it again.
        EXPECT_FALSE(mesh.SimplifySuper(ini));
        EXPECT_FALSE(mesh.TinIsOpen());
    }
    {
        SCOPED_TRACE("a .tmp that cannot be written");
        ASSERT_TRUE(mesh.TinOpen(ini, 0, nullptr));
        // A folder stands where the element's temporary file should go. It has a folder inside, so
        // it can neither be opened for writing nor be taken away by a plain remove, which makes
        // the failure certain and independent of access rights.
        fs::create_directories(el / "El_2_2.tmp" / "x");
        Errors_Reset();
        EXPECT_FALSE(mesh.Simplify(ini, 0.01, 30, 0.05, 60));
        EXPECT_FALSE(mesh.TinIsOpen());
        ASSERT_GE(Errors_GetNumber(), 1);
        const std::string text = Errors_GetString(Errors_GetNumber() - 1).c_str();
        // rfind with position 0 finds the text at the very start or not at all, so this is a check
        // for the beginning. The wording, double blank included, has to match character for
        // character.
        EXPECT_EQ(text.rfind("Errore nella semplificazione del  il file ", 0), 0u) << text;
        EXPECT_NE(text.find("El_2_2.tmp"), std::string::npos) << text;
        Errors_Reset();
        // Cleared away so that the full build below can write its own file under that name.
        fs::remove_all(el / "El_2_2.tmp");
    }
    ASSERT_TRUE(mesh.TinOpen(ini, 0, nullptr));
    // A dataset added to the open model is dropped: only the descriptor's
    // data take part.
    COrbalDatasetInfo missing = ShapeInfo((folder / "none.shp").string());
    EXPECT_TRUE(mesh.TinAddBreakline(missing, nullptr));
    ASSERT_TRUE(mesh.Simplify(ini, 0.01, 30, 0.05, 60));
    EXPECT_TRUE(mesh.TinIsOpen());
    ASSERT_TRUE(mesh.SimplifySuper(ini));
    CIniFile keys;
    ASSERT_TRUE(keys.Open(iniPath.c_str()));
    // Indexed by level, so entry 0 is unused. all comes from the section ALL and sum is added up
    // from the element keys; the two must agree for each level.
    unsigned all[5] = {};
    unsigned sum[5] = {};
    for (int level = 1; level <= 4; ++level)
        EXPECT_TRUE(keys.ReadUInt("ALL", ("nPoints_" + std::to_string(level)).c_str(), all[level]));
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            for (int level = 1; level <= 2; ++level) {
                const fs::path f = el / ("El_" + std::to_string(c) + "_" + std::to_string(r) + ".ts" + std::to_string(level));
                ASSERT_TRUE(fs::exists(f)) << f;
                ExpectCounts(keys, f, c, r, level);
                int np = 0;
                keys.ReadElementInt(c, r, ("nPoints_" + std::to_string(level)).c_str(), np);
                sum[level] += static_cast<unsigned>(np);
            }
    // Level 3 joins up to four base elements each way: columns 0 to 3 go into coarse column 0 and
    // column 4 is alone in coarse column 1. Five columns thus give two, and the same holds for the
    // rows. The loops go one index further, to 2, to show that no extra file is made. Level 4 then
    // has the single element (0, 0).
    for (int j = 0; j < 3; ++j)
        for (int l = 0; l < 3; ++l) {
            const fs::path f3 = el / ("El_" + std::to_string(l) + "_" + std::to_string(j) + ".ts3");
            EXPECT_EQ(fs::exists(f3), l < 2 && j < 2) << f3;
            if (fs::exists(f3)) {
                ExpectCounts(keys, f3, l, j, 3);
                int np = 0;
                keys.ReadElementInt(l, j, "nPoints_3", np);
                sum[3] += static_cast<unsigned>(np);
            }
            const fs::path f4 = el / ("El_" + std::to_string(l) + "_" + std::to_string(j) + ".ts4");
            EXPECT_EQ(fs::exists(f4), l == 0 && j == 0) << f4;
        }
    ExpectCounts(keys, el / "El_0_0.ts4", 0, 0, 4);
    // Level 4 has one element, so its count is read straight into the sum with nothing to add. The
    // cast lets the int read fill the unsigned slot; the language allows an unsigned to be
    // accessed as the int of the same size.
    keys.ReadElementInt(0, 0, "nPoints_4", reinterpret_cast<int&>(sum[4]));
    for (int level = 1; level <= 4; ++level) EXPECT_EQ(all[level], sum[level]) << level;
    // Each level is thinner than the one it came from.
    EXPECT_LT(all[1], mesh.TinGetNumPointsTIN());
    EXPECT_LT(all[2], all[1]);
    // Coarse element (1, 0) of level 3 holds base column 4 only: x from 80.
    CPoint3DArray pts;
    ASSERT_TRUE(CTinBuilder::TinGetPoints((el / "El_1_0.ts3").c_str(), pts));
    for (const CPoint3D& p : pts.vec()) {
        // With base elements of 20, column 4 starts at 4 x 20 = 80. The row is coarse row 0, base
        // rows 0 to 3, so y ends at 80.
        EXPECT_GE(p.x, 80.0 - 1e-9);
        EXPECT_LE(p.y, 80.0 + 1e-9);
    }
    // No ".tmp" left.
    for (const auto& e : fs::directory_iterator(el)) EXPECT_NE(e.path().extension(), ".tmp");
}

// The element folder's one listing answers as a look-up of the folder each
// time does, as the files it lists go one by one.
TEST(TinElementFolder, OneListingAnswersAsEachLookUp)
{
    // Compares tinpath::FolderNames, which holds a listing of one folder, with
    // vortana::ResolvePath asked anew for each path. The steps depend on each other: files are
    // removed and added as the test goes, and the listing has to keep up.
    const fs::path folder = tintest::TestFolder();
    const fs::path el = folder / "el", other = folder / "other";
    fs::create_directories(el);
    fs::create_directories(other);
    // B.TS2 and b.Ts2 differ in case alone, so the test needs a file system that keeps both. They
    // have to exist before names is made from the folder below.
    for (const char* name : {"A.ts1", "B.TS2", "b.Ts2"}) tintest::WriteText(el / name, name);
    tintest::WriteText(other / "X.TIN", "x");
    tinpath::FolderNames names(el.c_str());
    // Asks both ways, expects the same path and returns it, so the callers can go on to check
    // which file it is.
    auto same = [&](const fs::path& p) {
        const fs::path ours = names.Find(p.c_str()), each = vortana::ResolvePath(p.string());
        EXPECT_EQ(ours, each) << p;
        return ours;
    };
    // Four kinds of question: the name exactly as stored, the name in another case, a name that no
    // file has, which comes back as it was asked, and a file outside the listed folder, which must
    // still be found in its own case.
    EXPECT_EQ(same(el / "A.ts1"), el / "A.ts1");
    EXPECT_EQ(same(el / "a.TS1"), el / "A.ts1");
    EXPECT_EQ(same(el / "none.ts1"), el / "none.ts1");
    EXPECT_EQ(same(other / "x.tin"), other / "X.TIN");
    // Both names of b.ts2 go, the one a look-up finds first each time.
    for (int k = 0; k < 2; ++k) {
        // Neither stored name is spelled as b.ts2. The path found before the removal must be the
        // file that is gone afterwards, which ties Remove to the same choice as Find. The second
        // pass then has to come upon the other file.
        const fs::path found = same(el / "b.ts2");
        ASSERT_TRUE(names.Exists((el / "b.ts2").c_str()));
        names.Remove((el / "b.ts2").c_str());
        EXPECT_FALSE(fs::exists(found)) << found;
    }
    EXPECT_FALSE(names.Exists((el / "b.ts2").c_str()));
    EXPECT_EQ(same(el / "b.ts2"), el / "b.ts2");
    // A file made after the listing with the case asked for is found.
    tintest::WriteText(el / "b.ts2", "new");
    EXPECT_TRUE(names.Exists((el / "b.ts2").c_str()));
    // What is left is A.ts1 and the new b.ts2, so both files of the earlier pair have really gone
    // from the disk.
    EXPECT_EQ(std::distance(fs::directory_iterator(el), fs::directory_iterator()), 2);
}

// The levels made in a folder that holds none yet and those made again over
// the files of an earlier run take different ways to the files (every level
// file is missing as named in the first, written into as it is in the
// other); the models must not differ.
TEST(TinModelLevels, AFirstBuildEqualsARebuildInPlace)
{
    const fs::path folder = tintest::TestFolder();
    // The lambda returns nothing so that ASSERT can be used in it. Such a failure leaves the
    // lambda alone, and the ASSERT_NO_FATAL_FAILURE around each call is what stops the test.
    auto levels = [](const fs::path& iniPath, double percent2) {
        CIniFile ini;
        ASSERT_TRUE(ini.Open(iniPath.c_str()));
        CTinMesh mesh;
        ASSERT_TRUE(mesh.TinOpen(ini, 0, nullptr));
        ASSERT_TRUE(mesh.Simplify(ini, 0.01, 30, 0.05, percent2));
        // At 100 percent no level 2 is made and SimplifySuper would fail, as
        // OneToFourOnAFiveByFiveModel shows, so it is left out.
        if (percent2 < 100) ASSERT_TRUE(mesh.SimplifySuper(ini));
    };
    fs::create_directories(folder / "first");
    fs::create_directories(folder / "again");
    const fs::path first = MakeLevelModel(folder / "first"), again = MakeLevelModel(folder / "again");
    ASSERT_NO_FATAL_FAILURE(levels(first, 60));
    // Made over level files of other sizes first, then of the same.
    ASSERT_NO_FATAL_FAILURE(levels(again, 85));
    // The build at 85 left level files of another size. Going back to 60 has to leave no trace of
    // them, such as old bytes behind a shorter file's end. The second time the sizes are the same
    // as before.
    ASSERT_NO_FATAL_FAILURE(levels(again, 60));
    ASSERT_NO_FATAL_FAILURE(levels(again, 60));
    const std::map<std::string, std::string> made = FilesOf(folder / "first"), remade = FilesOf(folder / "again");
    ASSERT_EQ(made.size(), remade.size());
    // One level-2 file for each of the 5 x 5 elements. Without this count two folders that both
    // lacked the level would compare as equal.
    EXPECT_EQ(std::count_if(made.begin(), made.end(), [](const auto& f) { return f.first.ends_with(".ts2"); }), 25);
    for (const auto& [name, bytes] : made) {
        const auto it = remade.find(name);
        ASSERT_NE(it, remade.end()) << name;
        EXPECT_TRUE(it->second == bytes) << name << " differs";
    }
    // A level-2 file named in another case (a model copied from a system
    // blind to case) would be read for the element: when the levels are made
    // again without a level 2, it goes as well.
    const fs::path el = folder / "again" / "lv";
    // The extension is lowered before it is compared below, so a renamed file that was left over
    // is found in whatever case it has.
    fs::rename(el / "El_1_1.ts2", el / "EL_1_1.TS2");
    fs::rename(el / "El_3_2.ts2", el / "el_3_2.Ts2");
    ASSERT_NO_FATAL_FAILURE(levels(again, 100));
    for (const auto& e : fs::directory_iterator(el)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
        EXPECT_NE(ext, ".ts2") << e.path();
    }
}

}  // namespace

namespace {

// Calls MergeElementBorders directly on small borders worked out by hand. Each entry of the two
// vectors is one border holding the segments of both neighbours, the first element's before the
// second's. The four cases are plain merging with a corner, merging when told where the second
// element starts, merging without that, and chain ends that nearly coincide.
TEST(TinModelCreate, MergeElementBordersChainsAndCornerHeights)
{
    auto seg = [](double x0, double y0, double z0, double x1, double y1, double z1) {
        return CSegment3D(CPoint3D(x0, y0, z0), CPoint3D(x1, y1, z1));
    };
    // One vertical border at x = 10: the left element's right side has a
    // vertex at y = 4, the right element's left side one at y = 6 and a
    // near copy of the end (10, 10) a little off in y.
    std::vector<CSegment3DArray> vertical(1), horizontal(1);
    // At (10, 0) the two sides have heights 1 and 3. At the top they have 4 at y = 10 and 6 at y =
    // 10.0005, which is within the tolerance of 0.001 and so one point. The vertices at y = 4 and
    // y = 6 have no partner and both go into the chain.
    vertical[0].Add(seg(10, 0, 1, 10, 4, 2));
    vertical[0].Add(seg(10, 4, 2, 10, 10, 4));
    vertical[0].Add(seg(10, 0, 3, 10, 6, 5));
    vertical[0].Add(seg(10, 6, 5, 10, 10.0005, 6));
    // A horizontal border at y = 10 ending at the same corner.
    horizontal[0].Add(seg(0, 10, 7, 5, 10, 7));
    horizontal[0].Add(seg(5, 10, 7, 10, 10, 8));
    EXPECT_EQ(CTinMesh::MergeElementBorders(vertical, horizontal, 0.001), 1);
    // One chain of the merged points, ascending y: 0, 4, 6, 10.
    ASSERT_EQ(vertical[0].GetSize(), 3);
    EXPECT_EQ(vertical[0][0].start.y, 0.0);
    EXPECT_EQ(vertical[0][0].end.y, 4.0);
    EXPECT_EQ(vertical[0][1].end.y, 6.0);
    // The merged end lies at exactly 10, not at 10.0005 or halfway between.
    EXPECT_EQ(vertical[0][2].end.y, 10.0);
    // Run means: (1 + 3) / 2 at the start; the end merges 4 and 6, then the
    // corner takes the mean of the two chain ends meeting there.
    EXPECT_EQ(vertical[0][0].start.z, 2.0);
    const double corner = vertical[0][2].end.z;
    // This is 6.5: the vertical chain first merges its own ends to (4 + 6) / 2 = 5, and that is
    // averaged with the horizontal chain's 8. A mean over the three heights 4, 6 and 8 would give
    // 6.
    EXPECT_EQ(corner, (5.0 + 8.0) / 2);
    ASSERT_EQ(horizontal[0].GetSize(), 2);
    EXPECT_EQ(horizontal[0][1].end.z, corner);
    // No other chain ends at (0, 10), so the height there stays at 7.
    EXPECT_EQ(horizontal[0][0].start.z, 7.0);

    // Told where the second element's side starts, points both elements
    // hold at one place stay, however near each other: a line crossing at
    // y = 9.94, 0.06 below the corner, at a tolerance of 0.1. The points
    // each made alone merge, into a shared one when it is that near (9.9 in
    // the first) or with each other (5 and 5.05).
    std::vector<CSegment3DArray> v(1), h(1);
    // Heights of the first element are 1, 2, 3, 9 and 4 at y = 0, 5, 9.9, 9.94 and 10; the second
    // has 1, 4, 9 and 4 at y = 0, 5.05, 9.94 and 10. The places 0, 9.94 and 10 are in both.
    v[0].Add(seg(10, 0, 1, 10, 5, 2));
    v[0].Add(seg(10, 5, 2, 10, 9.9, 3));
    v[0].Add(seg(10, 9.9, 3, 10, 9.94, 9));
    v[0].Add(seg(10, 9.94, 9, 10, 10, 4));
    // Has to be taken between the two groups of segments: it is the index of the second element's
    // first one, here 4. The horizontal border has one segment from each element, so its split is
    // 1.
    const size_t second = v[0].vec().size();
    v[0].Add(seg(10, 0, 1, 10, 5.05, 4));
    v[0].Add(seg(10, 5.05, 4, 10, 9.94, 9));
    v[0].Add(seg(10, 9.94, 9, 10, 10, 4));
    h[0].Add(seg(0, 10, 4, 10, 10, 4));
    h[0].Add(seg(0, 10, 4, 10, 10, 4));
    const std::vector<size_t> vs{second}, hs{1};
    EXPECT_EQ(CTinMesh::MergeElementBorders(v, h, 0.1, &vs, &hs), 1);
    // Lists the chain's vertices as the start of each segment and then the end of the last, one
    // more vertex than there are segments.
    std::vector<std::array<double, 2>> chain;
    for (const CSegment3D& s : v[0].vec()) chain.push_back({s.start.y, s.start.z});
    chain.push_back({v[0].vec().back().end.y, v[0].vec().back().end.z});
    // 5 and 5.05 become one vertex at y = 5 with the mean height (2 + 4) / 2 = 3. 9.9 goes into
    // the shared 9.94 and changes neither its place nor its height of 9. 9.94 and 10 both stay,
    // though they are nearer to each other than the tolerance.
    const std::vector<std::array<double, 2>> want = {{0, 1}, {5, 3}, {9.94, 9}, {10, 4}};
    EXPECT_EQ(chain, want);
    // Without the splits every point within the tolerance merges: the
    // crossing goes into its run.
    std::vector<CSegment3DArray> plain(1), none(1);
    plain[0].Add(seg(10, 0, 1, 10, 9.94, 9));
    plain[0].Add(seg(10, 9.94, 9, 10, 10, 4));
    plain[0].Add(seg(10, 0, 1, 10, 9.94, 9));
    plain[0].Add(seg(10, 9.94, 9, 10, 10, 4));
    CTinMesh::MergeElementBorders(plain, none, 0.1);
    // One segment is left where there were two: 9.94 has been drawn into the run of the corner,
    // 0.06 away and within the tolerance of 0.1.
    EXPECT_EQ(plain[0].GetSize(), 1);

    // Chain ends at a corner that the elements work out a bit apart (from
    // the model's origin in two ways), and a breakline's crossing 1.4e-7
    // below it where the side's chain stops: the corner's ends take their
    // mean, the crossing keeps its height.
    const double cy = 600.08400000000006, cyOther = 600.08399999999995, below = 600.084 - 1.4e-7;
    std::vector<CSegment3DArray> cv(2), ch(2);
    // Four chains around the corner: cv[0] comes from below and stops just short of it, cv[1] goes
    // up, ch[0] comes from the left and ch[1] goes right. The two values for the corner's y differ
    // by about 1e-13 and must be taken for the same place.
    cv[0].Add(seg(10, 599, 1, 10, below, 9));
    cv[1].Add(seg(10, cy, 5, 10, 601, 1));
    ch[0].Add(seg(9, cy, 1, 10, cy, 4));
    ch[1].Add(seg(10, cyOther, 6, 11, cyOther, 1));
    CTinMesh::MergeElementBorders(cv, ch, 0.001);
    ASSERT_EQ(cv[0].GetSize(), 1);
    EXPECT_EQ(cv[0][0].end.y, below);
    // The gap of 1.4e-7 is far below the tolerance of 0.001, and still this end must not join the
    // corner. Taken in, it would lose its 9, and the mean would be (9 + 5 + 4 + 6) / 4 = 6.
    EXPECT_EQ(cv[0][0].end.z, 9.0);
    EXPECT_EQ(cv[1][0].start.z, 5.0);
    // The three ends at the corner had 5, 4 and 6 and now share the mean of 5. The two horizontal
    // ends show that heights were moved, as the vertical one had that value from the start.
    EXPECT_EQ(ch[0][0].end.z, 5.0);
    EXPECT_EQ(ch[1][0].start.z, 5.0);
}

// The files a model is made of, each as its name and a checksum of its
// bytes (text files with the test folder's path taken out of them).
std::string ModelDigest(const fs::path& folder)
{
    // The map sorts by plain character order, and the expected texts follow it: hills.ini comes
    // before hills/..., El_0_10 before El_0_2, and El_10_0 before El_1_0.
    std::map<std::string, uint64_t> sums;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        // The generic form has forward slashes on each platform, as the expected names do.
        const std::string name = fs::relative(entry.path(), folder).generic_string();
        const std::string ext = entry.path().extension().string();
        if (ext == ".xyz" || ext == ".shp" || ext == ".shx" || ext == ".dbf" || ext == ".cpg")
            continue;  // the inputs (a written shapefile carries its code page)
        std::string bytes = tintest::ReadText(entry.path());
        if (ext != ".tin") {  // the model's keys and descriptor name the inputs by path
            const std::string root = folder.string();
            // Without this the checksum would depend on where the test folder lies. The search
            // starts from the front again after each replacement and ends when the path no longer
            // occurs.
            for (size_t at; (at = bytes.find(root)) != std::string::npos;) bytes.replace(at, root.size(), "<folder>");
        }
        // A simple byte hash that wraps at 64 bits. The start value and the multiplier are part of
        // the expected results: a change to either voids the whole table below. The bytes are
        // taken as unsigned, since a negative char would flip the upper bits as well.
        uint64_t h = 1469598103934665603ull;
        for (unsigned char ch : bytes) h = (h ^ ch) * 1099511628211ull;
        sums[name] = h;
    }
    std::string out;
    char line[64];
    for (const auto& [name, h] : sums) {
        // A blank, 16 hex digits with leading zeros and the line break come to 18 characters, well
        // within the buffer.
        std::snprintf(line, sizeof line, " %016llx\n", static_cast<unsigned long long>(h));
        out += name + line;
    }
    return out;
}

// The element files, the model's keys and its descriptor of fixed inputs
// (hilly heights, a breakline, an extent of no whole number of elements;
// once dense, once so sparse that most elements hold fewer than three points
// and some make a surface of the breakline alone), made on every core, on
// one, and again over the files of an earlier build: always the very bytes
// the creation gave before its files were written in one piece each.
TEST(TinModelCreate, FilesMatchTheirKnownBytes)
{
    // One model and its digest. The cells are 1.0 wide, so perElement is also the element's width.
    // Over the extent of about 237.3 x 161.9, a width of 20 gives 12 x 9 elements, 60 gives 4 x 3
    // and 10 gives 24 x 17. In the last case 300 points are spread over 408 elements, less than
    // one each, and elements without a surface have no line in the text.
    struct Case {
        const char* name;
        int points;
        unsigned perElement;
        std::string expected;  // made by the creation as it stood before
    };
    const Case cases[] = {
        {"hills", 40000, 20,
         "hills.ini bf339c8619ed7811\n"
         "hills/El_0_0.tin fad00dde3a2c7cdd\n"
         "hills/El_0_1.tin ee69a50f1722879c\n"
         "hills/El_0_2.tin 413e631c9386946f\n"
         "hills/El_0_3.tin 2be346f71cec1f43\n"
         "hills/El_0_4.tin 5d1776607d044b33\n"
         "hills/El_0_5.tin 4c8933b74249ac4c\n"
         "hills/El_0_6.tin b9bdaf4564846e98\n"
         "hills/El_0_7.tin f5435eb962ecec1f\n"
         "hills/El_0_8.tin 4e02ebf25294612f\n"
         "hills/El_10_0.tin 2343c09349f6b136\n"
         "hills/El_10_1.tin 225cc4f316c132c2\n"
         "hills/El_10_2.tin b566691f3e1da3b7\n"
         "hills/El_10_3.tin 51a0a8b20620b5b9\n"
         "hills/El_10_4.tin cd732e4e75daed63\n"
         "hills/El_10_5.tin 69f66efd4e4ee59b\n"
         "hills/El_10_6.tin 88a209aa26d237dd\n"
         "hills/El_10_7.tin 1994d36cf5dc6582\n"
         "hills/El_10_8.tin 594487b8229fce95\n"
         "hills/El_11_0.tin 7ef4d5a012a9722a\n"
         "hills/El_11_1.tin 00439c3c5a359b49\n"
         "hills/El_11_2.tin ef97836e5522453d\n"
         "hills/El_11_3.tin 6e6387eb6f32fb50\n"
         "hills/El_11_4.tin 7e01aa0f93051817\n"
         "hills/El_11_5.tin a44d6dc7b3f87e7b\n"
         "hills/El_11_6.tin e065275cd46a2461\n"
         "hills/El_11_7.tin 06e0810e0db0e14d\n"
         "hills/El_11_8.tin ee5691c20fa085ff\n"
         "hills/El_1_0.tin 8c32ef6f4a49721b\n"
         "hills/El_1_1.tin 2ed5e14d87773f89\n"
         "hills/El_1_2.tin cd4070b1375f1b45\n"
         "hills/El_1_3.tin 9f9ed392785fd4dc\n"
         "hills/El_1_4.tin 0838383d5f2364f9\n"
         "hills/El_1_5.tin 24a35975454ae236\n"
         "hills/El_1_6.tin be038c523842c2e7\n"
         "hills/El_1_7.tin 6a5871c31d54a9ea\n"
         "hills/El_1_8.tin 37d52d8c73aac416\n"
         "hills/El_2_0.tin b997468d56b1ffe9\n"
         "hills/El_2_1.tin 3809d17faf4651bd\n"
         "hills/El_2_2.tin 64535d6cfeb964e9\n"
         "hills/El_2_3.tin 71253ccbac828bf9\n"
         "hills/El_2_4.tin c876c3873d2f12e8\n"
         "hills/El_2_5.tin 6c06db05ecf79333\n"
         "hills/El_2_6.tin 17621fb3f6192206\n"
         "hills/El_2_7.tin 5aa3277e3ac60615\n"
         "hills/El_2_8.tin 438a34e6649f12a6\n"
         "hills/El_3_0.tin b760ec6f2bf437c5\n"
         "hills/El_3_1.tin 41e9c8b0913ffd97\n"
         "hills/El_3_2.tin 3928f2e539007183\n"
         "hills/El_3_3.tin 6ea8dd41e6577941\n"
         "hills/El_3_4.tin 41522e9fa99a540e\n"
         "hills/El_3_5.tin 023ad7d476cfa9ac\n"
         "hills/El_3_6.tin 24bb69c279479311\n"
         "hills/El_3_7.tin a410b49f2be39260\n"
         "hills/El_3_8.tin 115571184f8efc2b\n"
         "hills/El_4_0.tin d2aa523dee330d7d\n"
         "hills/El_4_1.tin 6e47bc8d834e4166\n"
         "hills/El_4_2.tin e4498818cffa2ee8\n"
         "hills/El_4_3.tin fafe03f923e8c6bc\n"
         "hills/El_4_4.tin f260ab8898256d37\n"
         "hills/El_4_5.tin c494e34bdd4457e3\n"
         "hills/El_4_6.tin 2893c470eb87b495\n"
         "hills/El_4_7.tin 1585966196229807\n"
         "hills/El_4_8.tin 89a42f0d2aea2fee\n"
         "hills/El_5_0.tin 15a8a9461471d261\n"
         "hills/El_5_1.tin 07eb4d98f54d853c\n"
         "hills/El_5_2.tin 1e8ae9fe9b5b4c1a\n"
         "hills/El_5_3.tin 9327e3703b3e78dd\n"
         "hills/El_5_4.tin dc052f0d701c9e1e\n"
         "hills/El_5_5.tin 10538e77d2a0bce7\n"
         "hills/El_5_6.tin ceb0ec9f54ccca1a\n"
         "hills/El_5_7.tin 3b392c5c3cc55680\n"
         "hills/El_5_8.tin 09760f20380c1cd3\n"
         "hills/El_6_0.tin 756124c0d98f029d\n"
         "hills/El_6_1.tin 7592b63377a50500\n"
         "hills/El_6_2.tin bbeddac30c13cd5a\n"
         "hills/El_6_3.tin ee76f2739709a6fc\n"
         "hills/El_6_4.tin 59aa40e4ee541cf1\n"
         "hills/El_6_5.tin 870b9313679fbc02\n"
         "hills/El_6_6.tin 78cbc7e88a086a8f\n"
         "hills/El_6_7.tin 3f9a645b4f89747e\n"
         "hills/El_6_8.tin 6853e6102a888b8d\n"
         "hills/El_7_0.tin 1e32421a2ff1515a\n"
         "hills/El_7_1.tin 18d27af84b7d7353\n"
         "hills/El_7_2.tin 65c61a782d770b03\n"
         "hills/El_7_3.tin fc06a70d776f9a9f\n"
         "hills/El_7_4.tin 70501427f9e34ac4\n"
         "hills/El_7_5.tin 12173d558998254e\n"
         "hills/El_7_6.tin b08ea5e8176888b9\n"
         "hills/El_7_7.tin 1beccf33b13a0a15\n"
         "hills/El_7_8.tin 0f04cc69ad204dc0\n"
         "hills/El_8_0.tin 763b48a64f64e4f5\n"
         "hills/El_8_1.tin 5fe410822e5b6ce9\n"
         "hills/El_8_2.tin eee7ef6573dce94b\n"
         "hills/El_8_3.tin 36d268c8faa5c8ab\n"
         "hills/El_8_4.tin c7717823693eece6\n"
         "hills/El_8_5.tin 29c329b658ac8e43\n"
         "hills/El_8_6.tin 4a5a0b6052137e57\n"
         "hills/El_8_7.tin 1e64baf45787d795\n"
         "hills/El_8_8.tin 5e554e3477c2a133\n"
         "hills/El_9_0.tin df30164bd68c12f2\n"
         "hills/El_9_1.tin c293da771baa0f40\n"
         "hills/El_9_2.tin 8f7bbb1df5903024\n"
         "hills/El_9_3.tin 443cf92f9a6c187b\n"
         "hills/El_9_4.tin 8269860ad274dab1\n"
         "hills/El_9_5.tin c70e7a4f7fba27d8\n"
         "hills/El_9_6.tin dc5f86752d4c8b25\n"
         "hills/El_9_7.tin 55200d3612462b67\n"
         "hills/El_9_8.tin 462c369c682def38\n"
         "hills/hills.imd c1d6e621a8ac0924\n"},
        // More points than a piece of a split file holds: each element
        // takes its points from three pieces.
        {"pieces", 120000, 60,
         "hills.ini c423e2e2294390eb\n"
         "hills/El_0_0.tin 0292041980beaf6c\n"
         "hills/El_0_1.tin 100731491a943c6c\n"
         "hills/El_0_2.tin 94b0aba86872f553\n"
         "hills/El_1_0.tin 478d07410a19dcd7\n"
         "hills/El_1_1.tin 9f8505cffe5f25bc\n"
         "hills/El_1_2.tin e25d78c32f70b38f\n"
         "hills/El_2_0.tin c0186d994a1a9a50\n"
         "hills/El_2_1.tin 3c3a9f19bc751510\n"
         "hills/El_2_2.tin c889eebe81693929\n"
         "hills/El_3_0.tin fbe36c6c250feb64\n"
         "hills/El_3_1.tin c886d1388c0f4fd3\n"
         "hills/El_3_2.tin daaa5f1d19280a3c\n"
         "hills/hills.imd c1d6e621a8ac0924\n"},
        {"sparse", 300, 10,
         "hills.ini 4529f6593b6bd333\n"
         "hills/El_0_1.tin db79885fdedb1c30\n"
         "hills/El_0_10.tin f0570d26acf9455c\n"
         "hills/El_0_11.tin 8c663b3f76190180\n"
         "hills/El_0_15.tin dd8d82e285dfbb27\n"
         "hills/El_0_16.tin fd45d1a8b71c6c91\n"
         "hills/El_0_2.tin b12e13be4f6b3af1\n"
         "hills/El_0_3.tin 26f722930f803d01\n"
         "hills/El_0_4.tin 05c46d361f2b35ab\n"
         "hills/El_0_6.tin 479fbae11d9a73d7\n"
         "hills/El_0_7.tin 144e84c5f5d1113e\n"
         "hills/El_10_1.tin d70aa45f84086f63\n"
         "hills/El_10_13.tin 4d825de13cdc9809\n"
         "hills/El_10_14.tin d708ce768aa5b2e6\n"
         "hills/El_10_2.tin c22f5a5827ca6ac5\n"
         "hills/El_10_5.tin 68d4b9957917b514\n"
         "hills/El_10_6.tin 6dce999809c57c3b\n"
         "hills/El_10_7.tin cee1244e716f5c5c\n"
         "hills/El_11_0.tin 10a5f3d1ed4089f6\n"
         "hills/El_11_1.tin 051cc57ff9f8199b\n"
         "hills/El_11_10.tin 96b171202e6852df\n"
         "hills/El_11_14.tin 9733e565913c33c9\n"
         "hills/El_11_4.tin d51b4cefbac64ac8\n"
         "hills/El_11_5.tin cb29e20912bc1a29\n"
         "hills/El_11_6.tin 22bf7557f56476cc\n"
         "hills/El_11_7.tin bf3af8b8981a13d1\n"
         "hills/El_11_9.tin c2f93566d0fee965\n"
         "hills/El_12_0.tin d509eb0bd3f6e2b6\n"
         "hills/El_12_1.tin 9d270ae4bb0d0850\n"
         "hills/El_12_10.tin bfec754562b152f1\n"
         "hills/El_12_11.tin d743d0d6bc74ba37\n"
         "hills/El_12_12.tin 01e918f48613a744\n"
         "hills/El_12_13.tin d2613fb1d808e5d6\n"
         "hills/El_12_3.tin e18d581a3b6f1877\n"
         "hills/El_12_8.tin 06c400d96bdee283\n"
         "hills/El_13_10.tin 7701352ca3f29f4d\n"
         "hills/El_13_11.tin 53cc501d4f53441a\n"
         "hills/El_13_12.tin 41a73d4a28c969b9\n"
         "hills/El_13_13.tin 779681a94dd5969e\n"
         "hills/El_13_14.tin 276321cd2193573d\n"
         "hills/El_13_15.tin bd125fe893093091\n"
         "hills/El_13_2.tin 0ae061fe9659287c\n"
         "hills/El_13_3.tin f8894831f0b106d8\n"
         "hills/El_13_4.tin b13362e499b5d63d\n"
         "hills/El_13_9.tin c8c7322e77a81aaa\n"
         "hills/El_14_11.tin c417632941b25f68\n"
         "hills/El_14_12.tin 688f38f338e0e112\n"
         "hills/El_14_15.tin 6adc0c37f18b92ef\n"
         "hills/El_14_3.tin 2b2823015efe2015\n"
         "hills/El_14_8.tin ce3821e09696adf2\n"
         "hills/El_14_9.tin c3422f5930c9f647\n"
         "hills/El_15_1.tin 8b2140b35bc3a95b\n"
         "hills/El_15_13.tin 3e51b225370742e0\n"
         "hills/El_15_14.tin a6f46a5cc52aef65\n"
         "hills/El_15_15.tin 5333b71e565192d1\n"
         "hills/El_15_4.tin 8678c8e193bc49ec\n"
         "hills/El_15_5.tin b674b96a5643811d\n"
         "hills/El_15_6.tin b43c7ee2b10b06d6\n"
         "hills/El_15_7.tin 17a443c50661a038\n"
         "hills/El_16_1.tin 8b36fddf16032c8a\n"
         "hills/El_16_12.tin 120bc8dcd70c85f4\n"
         "hills/El_16_13.tin c6ffcc1779d92e84\n"
         "hills/El_16_14.tin a516aac5cc2f213d\n"
         "hills/El_16_15.tin d46fbbfdb39c61d5\n"
         "hills/El_16_2.tin fa185375b4c6f2a6\n"
         "hills/El_16_4.tin 62d14e687716c440\n"
         "hills/El_16_6.tin 3db6ec0080e7e614\n"
         "hills/El_16_9.tin fd4f6135b25c2df0\n"
         "hills/El_17_11.tin 6491d2b14833a39b\n"
         "hills/El_17_13.tin feb865dbb9f64e6e\n"
         "hills/El_17_14.tin fd4062f4c2b1934c\n"
         "hills/El_17_16.tin 514543bb661ea67e\n"
         "hills/El_17_3.tin aaf383d3899deb6b\n"
         "hills/El_17_5.tin 9cfdee1df09abbe1\n"
         "hills/El_17_6.tin 6d5c538068c50308\n"
         "hills/El_17_7.tin ee5d72c5fe2f01a8\n"
         "hills/El_17_9.tin 9c26f33d54c32ec1\n"
         "hills/El_18_1.tin a93b5f164a5480fa\n"
         "hills/El_18_10.tin 3215f09035cd09c7\n"
         "hills/El_18_11.tin 4777eba05591f719\n"
         "hills/El_18_13.tin 3cf8c691b3a5a36d\n"
         "hills/El_18_15.tin 74518c639e72f9f2\n"
         "hills/El_18_3.tin 8005cc6a183e987d\n"
         "hills/El_18_4.tin 0f3403188fbfdb3a\n"
         "hills/El_18_5.tin 1209c9811dc1d47e\n"
         "hills/El_18_6.tin c54a17ac394a89a1\n"
         "hills/El_18_8.tin cf183619c6dc6036\n"
         "hills/El_18_9.tin 1c0a58c6a4bb5051\n"
         "hills/El_19_0.tin 058f328284b32150\n"
         "hills/El_19_10.tin 1cba56e1d592761c\n"
         "hills/El_19_3.tin b09a7264243fd359\n"
         "hills/El_19_4.tin 3d9aab2914511a0c\n"
         "hills/El_19_6.tin 33bdaa287ef228b1\n"
         "hills/El_19_7.tin 3ec2329c7322f331\n"
         "hills/El_19_9.tin a41ea599e809f79a\n"
         "hills/El_1_10.tin 9e73095ec5697d36\n"
         "hills/El_1_14.tin 0585c07b1227d37b\n"
         "hills/El_1_15.tin aaa40bc13399fff9\n"
         "hills/El_1_16.tin ce830f157e27a1b7\n"
         "hills/El_1_2.tin a0cbbf6012273a92\n"
         "hills/El_1_3.tin c4b6bb5bce487e41\n"
         "hills/El_1_4.tin a39ab30b743cd8b1\n"
         "hills/El_1_6.tin 79ad8ee8ea99ae31\n"
         "hills/El_20_1.tin 8d8142b0b06c8f44\n"
         "hills/El_20_11.tin 0a163d751371440e\n"
         "hills/El_20_13.tin 2ed579c2227a0e9f\n"
         "hills/El_20_14.tin bb1c8d04a19760ed\n"
         "hills/El_20_15.tin 6933a4decf23153c\n"
         "hills/El_20_2.tin 95ba1330d8ead927\n"
         "hills/El_20_4.tin e75914b13068725a\n"
         "hills/El_20_5.tin 0064102d94384c29\n"
         "hills/El_20_9.tin 39a041b650571e57\n"
         "hills/El_21_0.tin ea14bff395bc353f\n"
         "hills/El_21_1.tin 0133e1daceebd793\n"
         "hills/El_21_11.tin b9a8c1c9ba98f7af\n"
         "hills/El_21_12.tin 4cffc784a2aec55b\n"
         "hills/El_21_13.tin a700fe69711f303b\n"
         "hills/El_21_14.tin d9020e978967621e\n"
         "hills/El_21_15.tin 15265d521ae1b1e4\n"
         "hills/El_21_2.tin 9e38ca65f49cf0c8\n"
         "hills/El_21_5.tin 92f8f78900c46fd7\n"
         "hills/El_21_6.tin 7260daddca885dd3\n"
         "hills/El_21_8.tin f5c6a21b754c083e\n"
         "hills/El_21_9.tin 9a6de1b4c78987c5\n"
         "hills/El_22_0.tin b012233219711769\n"
         "hills/El_22_10.tin 77f1ad0edcc3766f\n"
         "hills/El_22_11.tin b8e8aaafc264d3c6\n"
         "hills/El_22_13.tin fbb3e1c3b4389a06\n"
         "hills/El_22_14.tin 960939de4a9738a7\n"
         "hills/El_22_6.tin 5376106ed9b5d911\n"
         "hills/El_22_7.tin 546d95a292d946d1\n"
         "hills/El_22_8.tin 49e37ee6c2c6ba25\n"
         "hills/El_22_9.tin 3d2a5127d7fbc40b\n"
         "hills/El_23_10.tin 1cd89a3149389928\n"
         "hills/El_23_11.tin e4f38ada4e03b919\n"
         "hills/El_23_13.tin 771ea0c665eb5b5d\n"
         "hills/El_23_14.tin 7363d18263d575a1\n"
         "hills/El_23_8.tin 0752f223bde50f26\n"
         "hills/El_2_1.tin f1e0e2c0bc066f9a\n"
         "hills/El_2_10.tin b86fda50703cb3d2\n"
         "hills/El_2_13.tin 45202bbfa889ecbe\n"
         "hills/El_2_14.tin 01f25e3fe3bb8074\n"
         "hills/El_2_15.tin 3266fcf692530f30\n"
         "hills/El_2_2.tin 4155bba60d18f39e\n"
         "hills/El_2_3.tin d162e14f1b62e254\n"
         "hills/El_2_7.tin 84a8394bb12b3282\n"
         "hills/El_3_0.tin f41c53e1449429f0\n"
         "hills/El_3_10.tin 274302c6a4b01c01\n"
         "hills/El_3_13.tin d287b6bb29e70578\n"
         "hills/El_3_15.tin c1535f97c11a7bb4\n"
         "hills/El_3_2.tin 2b4aeb9f310af5cc\n"
         "hills/El_3_3.tin 6e79408cd83c6203\n"
         "hills/El_3_6.tin 1f56f443f37d12a8\n"
         "hills/El_3_7.tin 68138ca9d1e0c035\n"
         "hills/El_4_0.tin c1b35896087d3dc4\n"
         "hills/El_4_1.tin e7604861a97585bf\n"
         "hills/El_4_10.tin 8819f94c09378072\n"
         "hills/El_4_12.tin 641eaea346883368\n"
         "hills/El_4_14.tin 8c4b186c25f6849f\n"
         "hills/El_4_4.tin e2f1201ced5bc86c\n"
         "hills/El_4_8.tin f3846a195eb02b3e\n"
         "hills/El_5_0.tin 446befcab51780d2\n"
         "hills/El_5_1.tin 7b95f4e55f2ba740\n"
         "hills/El_5_10.tin cd94c45aa7e71160\n"
         "hills/El_5_11.tin d4c650ba5eed4346\n"
         "hills/El_5_13.tin 5bc6ee5ffbb05fb9\n"
         "hills/El_5_3.tin 0a273bd382dff5d8\n"
         "hills/El_5_4.tin d86eff78ec7ab190\n"
         "hills/El_5_5.tin bb879a5054200a7e\n"
         "hills/El_5_7.tin fd08735a8ee1c606\n"
         "hills/El_5_8.tin d59d98bbf02ff0bd\n"
         "hills/El_5_9.tin e505569dc255c1dd\n"
         "hills/El_6_0.tin 3935f97e96dd9dcc\n"
         "hills/El_6_1.tin a38703dede65bbe2\n"
         "hills/El_6_11.tin bfec8266728c31b1\n"
         "hills/El_6_12.tin 303059d79d77267a\n"
         "hills/El_6_14.tin cfd3f11f887c448c\n"
         "hills/El_6_3.tin 9ad6af0ca33fcb78\n"
         "hills/El_6_6.tin ba07965408113f6e\n"
         "hills/El_6_9.tin feb9c67a84c129a3\n"
         "hills/El_7_10.tin a70a701fa613392c\n"
         "hills/El_7_13.tin b00118a59a2afce3\n"
         "hills/El_7_15.tin 813f1bf5fffeaba9\n"
         "hills/El_7_2.tin 8e4f71586a82f6cf\n"
         "hills/El_7_3.tin 4d055a4084f18d91\n"
         "hills/El_7_5.tin b970c8927812711b\n"
         "hills/El_7_6.tin de4190de0fd384ab\n"
         "hills/El_7_8.tin d18029018af58331\n"
         "hills/El_7_9.tin 2ace08d767e8126d\n"
         "hills/El_8_10.tin 8c2bca1d12f48ab6\n"
         "hills/El_8_12.tin 20687b2d0188ce92\n"
         "hills/El_8_13.tin 7abf096649f7517e\n"
         "hills/El_8_14.tin b77a75479f5e7373\n"
         "hills/El_8_2.tin f5a100d70287238f\n"
         "hills/El_8_3.tin 67126379586808c7\n"
         "hills/El_8_4.tin 05e50c070a93aaea\n"
         "hills/El_8_5.tin 4640970b86af8d22\n"
         "hills/El_8_6.tin 2c5f18cd7111b999\n"
         "hills/El_8_8.tin fa47fec06bfddc9d\n"
         "hills/El_8_9.tin 733ed6f0ed1c2507\n"
         "hills/El_9_10.tin eddb648e70e5fda0\n"
         "hills/El_9_12.tin dd1f2da031d912f8\n"
         "hills/El_9_13.tin 158608d15f3492fd\n"
         "hills/El_9_2.tin 1d74666aed263180\n"
         "hills/El_9_3.tin 064b4347655f54d0\n"
         "hills/El_9_5.tin 2c84c617a0feacff\n"
         "hills/El_9_6.tin ea3ca8298ee6f469\n"
         "hills/El_9_7.tin 2a106666555106f5\n"
         "hills/hills.imd c1d6e621a8ac0924\n"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The folder has the case's name but the model in it is hills in each case, which is why
        // the expected names begin with hills throughout.
        const fs::path folder = tintest::TestFolder() / row.name;
        fs::create_directories(folder);
        {
            // Each case starts from the same seed, so the sparse points are the first 300 of the
            // dense ones. Changing the seed, the ranges or the order of the draws changes the
            // inputs and with them the checksums.
            std::mt19937 rng(29);
            std::uniform_real_distribution<double> ux(0.0, 237.3), uy(0.0, 161.9);
            std::FILE* fp = std::fopen((folder / "points.xyz").c_str(), "wb");
            ASSERT_NE(fp, nullptr);
            for (int i = 0; i < row.points; ++i) {
                const double x = std::round(ux(rng) * 1000) / 1000, y = std::round(uy(rng) * 1000) / 1000;
                // Rounding the height to thousandths keeps tiny differences in sin and cos out of
                // the file, save where a value falls right at a rounding limit.
                const double z = std::round((200 + 15 * std::sin(x / 17) * std::cos(y / 23) + 0.05 * x) * 1000) / 1000;
                std::fprintf(fp, "%.3f %.3f %.3f\n", x, y, z);
            }
            std::fclose(fp);
        }
        const std::string lines = WriteShape(folder, "bkl.shp", SHP_POLYLINE_Z,
                                             {{{12.5, 118.25, 230.75}, {7.5, 90.125, 150.5}, {240, 236, 229}, {3}}});
        const unsigned before = GetCreationThreads();
        // The first pass builds into a folder without a model, the second on one thread over its
        // files, and the third on all cores over those again. The three are compared with the same
        // text.
        for (const unsigned threads : {0u, 1u, 0u}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            SetCreationThreads(threads);
            CTinMesh mesh;
            ASSERT_TRUE(mesh.TinBeginCreate((folder / "hills.ini").c_str(), -1.0, 0.001));
            ASSERT_TRUE(mesh.TinAddPointsXYZ((folder / "points.xyz").c_str(), 0.0, -1, -1, -1));
            COrbalDatasetInfo bkl = ShapeInfo(lines);
            ASSERT_TRUE(mesh.TinAddBreakline(bkl, nullptr));
            CIniFile ini;
            double cell = 0;
            const bool made = mesh.TinEndCreate(ini, 1.0, row.perElement, 0.0, &cell);
            // The setting goes back before the result is asserted, because a failed ASSERT leaves
            // the test at once and would carry the changed thread count into the tests that
            // follow.
            SetCreationThreads(before);
            ASSERT_TRUE(made);
            // The digest covers the whole folder except the inputs, so a leftover temporary file
            // would add a line and fail the comparison, just as a missing element file would.
            EXPECT_EQ(ModelDigest(folder), row.expected);
        }
    }
}

}  // namespace
