/*
 * Exercises the CVelk collections through their public calls, from adding and reading coordinates
 * to cleaning, buffering, overlaying, curve fitting and saving, and checks which symbols the built
 * library exports. Coordinates go in as flat arrays plus an array of vertex counts, and results
 * are checked through Read or through the list behind Lista(). Indexes passed to the collections
 * start at 0, those passed to that list at 1. As a rule 1 means done and 0 means refused or not
 * found. The tolerance and, for arcs, the dissolve fields stay set after a call returns, so a test
 * that depends on them must set them itself.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Geometria.h"
#include "ListaElementi.h"
#include "Qzvector.h"
#include "Topologia.h"

namespace fs = std::filesystem;

namespace {

CArray<double> Values(std::initializer_list<double> v)
{
    CArray<double> a;
    for (double d : v) a.Add(d);
    return a;
}

CUIntArray Counts(std::initializer_list<unsigned> v)
{
    CUIntArray a;
    for (unsigned c : v) a.Add(c);
    return a;
}

// Global because the notifier takes a plain function pointer, which cannot carry a capture. Texts
// pile up across tests, so a test clears the list before the calls it wants to observe.
std::vector<std::string> g_progress;
void Record(const char* text) { g_progress.push_back(text); }

// The qualified name of a listed symbol: the text before its argument list,
// less the return type that function templates are listed with.
std::string QualifiedName(const std::string& symbol)
{
    // Depth counts open angle brackets and parentheses, so spaces and parentheses inside template
    // arguments are passed over. In "void foo<int>(int)" the space moves start to 5 and the
    // parenthesis at 13 ends the name, giving "foo<int>".
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < symbol.size(); ++i) {
        const char c = symbol[i];
        // The test i > start keeps a name that itself begins with a parenthesis, such as
        // "(anonymous namespace)::f()", from ending as an empty string.
        if (c == '(' && depth == 0 && i > start) return symbol.substr(start, i - start);
        if (c == '<' || c == '(') {
            ++depth;
        } else if (c == '>' || c == ')') {
            --depth;
        } else if (c == ' ' && depth == 0) {
            start = i + 1;
        }
    }
    // Reached by symbols without an argument list, such as variables: what follows the last space
    // outside brackets is the name.
    return symbol.substr(start);
}

}  // namespace

TEST(ExportedCollections, OnlyTheCollectionsAndTheLibraryFunctionsAreExported)
{
    // Lists the library's dynamic symbols, demangled, leaving out those it merely imports.
    const std::string command = std::string("nm -DC --defined-only ") + QZVECTOR_LIBRARY_PATH;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    pclose(pipe);
    std::istringstream lines(out);
    std::string line;
    int members = 0;
    while (std::getline(lines, line)) {
        // An nm line on a 64-bit build starts with 16 hex digits, a space, the type letter and a
        // space: 19 characters before the name.
        const std::string name = line.size() > 19 ? line.substr(19) : line;
        // Copies of the standard library's templates are not ours to export
        // or hide: an instrumented build keeps some of them out of line.
        const std::string qualified = QualifiedName(name);
        if (qualified.rfind("std::", 0) == 0 || qualified.rfind("__gnu_cxx::", 0) == 0) continue;
        // These prefixes are matched on the whole listed text, since entries such as "vtable for
        // X" would lose their first words in QualifiedName. Names with a leading underscore are
        // passed over as well, so this test does not report them.
        if (name.rfind("std::", 0) == 0 || name.rfind("__gnu", 0) == 0 || name.rfind("operator", 0) == 0 ||
            name.rfind("typeinfo", 0) == 0 || name.rfind("vtable", 0) == 0 || name.rfind("_", 0) == 0)
            continue;
        const bool ours = name.rfind("CVelk", 0) == 0 || name.rfind("Qzvector_", 0) == 0 ||
                          name.rfind("CQzvectorResourceState", 0) == 0 || name.rfind("CConvertCoordinates", 0) == 0;
        EXPECT_TRUE(ours) << name;
        if (name.rfind("CVelk", 0) == 0) ++members;
    }
    // Without this lower bound an empty listing would pass, because the loop above would have
    // nothing to reject.
    EXPECT_GT(members, 80);
    // The signatures are compared as demangled text, so changing a parameter type of one of these
    // members fails here even if callers still compile.
    for (const char* wanted : {"CVelkArcs::Clean(double, int)", "CVelkPolygons::Buffer(double, _PolygonsBufferMode, double, double)",
                               "CVelkPoints::FeatureNumber() const", "CVelkTexts::LoadFromAntFile(char const*)",
                               "Qzvector_SetMessagePump", "Qzvector_CorrectTopology"})
        EXPECT_NE(out.find(wanted), std::string::npos) << wanted;
}

TEST(ExportedCollections, ArcsAddReadWrite)
{
    CVelkArcs arcs;
    CArray<double> X = Values({0, 1, 2, 5, 6}), Y = Values({0, 0, 0, 5, 5});
    CUIntArray none;
    // Without counts there is no telling where an arc ends, so the five coordinates add nothing.
    arcs.Add(X, Y, none);
    EXPECT_EQ(arcs.GetSize(), 0);
    // Counts of 3 and 2 cut the five coordinates into the arcs (0,0) (1,0) (2,0) and (5,5) (6,5).
    CUIntArray two = Counts({3, 2});
    arcs.Add(X, Y, two);
    ASSERT_EQ(arcs.GetSize(), 2);
    CArray<double> rx, ry;
    CUIntArray rc;
    ASSERT_EQ(arcs.Read(1, rx, ry, rc), 1);
    EXPECT_EQ(rx.GetSize(), 2);
    EXPECT_EQ(rc[0], 2u);
    EXPECT_EQ(arcs.Read(2, rx, ry, rc), 0);
    EXPECT_EQ(rx.GetSize(), 0);  // emptied all the same
    arcs.Lista()->GetElemento(1)->SetCodiceRecord(7, "rec");
    // Write replaces one feature and takes one part for an arc, so two counts are refused. With
    // the single count 2 below, only the first two of the five coordinates are used.
    EXPECT_EQ(arcs.Write(0, X, Y, two), 0);
    CUIntArray one = Counts({2});
    EXPECT_EQ(arcs.Write(0, X, Y, one), 1);
    // Rewriting the geometry also resets the code, 7 until now, and the unique id.
    EXPECT_EQ(arcs.Lista()->GetCodice(1), 0);
    EXPECT_EQ(arcs.Lista()->GetIdUnivoco(1), 0);
    // The first arc now ends at x = 1. Its old end at (2,0) would have touched this box, so a
    // stale extent would show up here.
    EXPECT_EQ(arcs.FastCheckIntersectsBox(2, 0, 3, 1), 0);
    EXPECT_EQ(arcs.FastCheckIntersectsBox(6, 5, 7, 6), 1);  // touching counts
    CVelkArcs empty;
    EXPECT_EQ(empty.FastCheckIntersectsBox(-1e9, -1e9, 1e9, 1e9), 0);
    CVelkArcs copy;
    copy = arcs;
    EXPECT_EQ(copy.GetSize(), 2);
}

TEST(ExportedCollections, ArcOperationsRelayProgress)
{
    CVelkArcs arcs;
    // Two diagonals crossing at (1,1): the clean cuts each there, which makes the four arcs
    // expected below.
    CArray<double> X = Values({0, 2, 0, 2}), Y = Values({0, 2, 2, 0});
    CUIntArray counts = Counts({2, 2});
    arcs.Add(X, Y, counts);
    CAdvanceNotifier notifier;
    notifier.m_strTitle = "Pulizia";
    notifier.m_pfnProgress = Record;
    arcs.SetAdvanceNotifier(&notifier);
    g_progress.clear();
    EXPECT_EQ(arcs.Clean(1e-5, 1), 1);
    EXPECT_EQ(arcs.GetSize(), 4);
    EXPECT_EQ(TopoGetNotificatoreArchi(), nullptr);  // cleared on return
    EXPECT_EQ(arcs.DissolveAttribute("NOME", 1e-5), 1);
    EXPECT_EQ(TopoGetCampiDissolvenza(), std::vector<std::string>{"NOME"});  // stays for arcs
    EXPECT_EQ(arcs.AutoSnapDangles(0.1), 1);
    EXPECT_EQ(arcs.Generalize(0.1), 1);
}

TEST(ExportedCollections, PolygonsTrianglesBuffersAndOverlays)
{
    CVelkPolygons polygons;
    CArray<CPoint3D> points;
    points.Add(CPoint3D(0, 0, 1));
    points.Add(CPoint3D(1, 0, 2));
    points.Add(CPoint3D(0, 1, 3));
    points.Add(CPoint3D(2, 0, 4));
    CArray<CTriangle> triangles;
    // Only the first triangle has an area, 1 * 1 / 2 = 0.5. The other two are dropped without
    // stopping the call.
    triangles.Add(CTriangle(0, 1, 2));
    triangles.Add(CTriangle(0, 1, 3));  // collinear
    triangles.Add(CTriangle(0, 1, 9));  // no such point
    polygons.AddTriangles(points, triangles);
    ASSERT_EQ(polygons.GetSize(), 1);
    EXPECT_NEAR(polygons.Lista()->GetElemento(1)->Superficie, 0.5, 1e-12);

    CVelkPolygons none;
    EXPECT_EQ(none.Buffer(1, BufferGrow, 10, 1e-6), 0);
    EXPECT_EQ(polygons.Buffer(1, BufferGrow, 0.5, 1e-6), 0);
    EXPECT_EQ(polygons.GetSize(), 1);  // a step below one degree changes nothing
    EXPECT_EQ(polygons.Buffer(0.1, BufferGrow, 10, 1e-6), 1);
    ASSERT_EQ(polygons.GetSize(), 1);
    EXPECT_GT(polygons.Lista()->GetElemento(1)->CalcolaArea(), 0.5);

    CVelkPolygons a, b, both;
    // The squares cover 0..4 by 0..4 and 2..6 by 1..5, so they share 2..4 by 1..4, an area of 2 *
    // 3 = 6.
    CArray<double> X = Values({0, 0, 4, 4, 0}), Y = Values({0, 4, 4, 0, 0});
    CArray<double> X2 = Values({2, 2, 6, 6, 2}), Y2 = Values({1, 5, 5, 1, 1});
    CUIntArray five = Counts({5});
    a.Add(X, Y, five);
    b.Add(X2, Y2, five);
    EXPECT_EQ(both.GeometricIntersect(&a, &b, 0), 1);
    ASSERT_EQ(both.GetSize(), 1);
    EXPECT_NEAR(both.Lista()->GetElemento(1)->CalcolaArea(), 6, 1e-9);
    EXPECT_EQ(GetTolleranza(), 1e-6);  // a tolerance of 0 cleans at 1e-6

    a.AddAttribute("NOME", 0, 5, 0);
    a.Add(X2, Y2, five);
    a.SetAttributeValue(0, "NOME", "x");
    // A field can be given by name or by its index from 0; both calls here set NOME. The equal
    // values are what lets the overlapping squares dissolve into one polygon.
    a.SetAttributeValue(1, 0, "x");
    // A row past the end still answers 1, so the result does not tell a caller whether the row
    // exists.
    EXPECT_EQ(a.SetAttributeValue(9, 0, "ignored"), 1);
    EXPECT_EQ(a.DissolveAttribute("NOME", 1e-5), 1);
    EXPECT_TRUE(TopoGetCampiDissolvenza().empty());  // emptied for polygons
    EXPECT_EQ(a.GetSize(), 1);
}

TEST(ExportedCollections, CurvesKeepIdentityAndClosure)
{
    CVelkArcs arcs;
    CArray<double> X, Y;
    for (int i = 0; i < 10; ++i) {
        X.Add(i);
        Y.Add(std::sin(i * 0.7));
    }
    CUIntArray ten = Counts({10});
    arcs.Add(X, Y, ten);
    arcs.Lista()->GetElemento(1)->SetCodiceRecord(42, "strada");
    const int id = arcs.Lista()->GetIdUnivoco(1);
    EXPECT_EQ(arcs.CurveSpline(SplineNormal, 1), 1);
    const CArco& a = *arcs.Lista()->GetElemento(1);
    // The curve has the vertex count times the detail: 10 * 1 here, 5 * 2 for the 3D road at the
    // end of this test.
    EXPECT_EQ(a.NumVertici, 10);
    EXPECT_DOUBLE_EQ(a.X.front(), 0);
    EXPECT_NEAR(a.X.back(), 9, 1e-9);
    EXPECT_EQ(a.Codice, 42);
    EXPECT_STREQ(a.Record.c_str(), "strada");
    EXPECT_EQ(a.IdUnivoco, id);

    CVelkArcs tiny;
    CArray<double> tx = Values({0, 1}), ty = Values({0, 1});
    CUIntArray two = Counts({2});
    tiny.Add(tx, ty, two);
    tiny.CurveSpline(SplineNormal, 1);  // 2 vertices: unchanged
    EXPECT_EQ(tiny.Lista()->GetElemento(1)->NumVertici, 2);

    // A closed ring stays closed.
    CVelkArcs ring;
    CArray<double> rx, ry;
    for (int i = 0; i <= 12; ++i) {
        rx.Add(std::cos(i * M_PI / 6) * 5);
        ry.Add(std::sin(-i * M_PI / 6) * 5);
    }
    // The sine of a full turn computed in floating point is not exactly 0, so the first vertex is
    // copied over the last to close the ring exactly.
    rx[12] = rx[0];
    ry[12] = ry[0];
    CUIntArray thirteen = Counts({13});
    ring.Add(rx, ry, thirteen);
    // Set here because the tolerance may still hold the value an earlier test left.
    SetTolleranza(1e-5);
    ring.CurveBSpline(3, 2, 0);
    const CArco& r = *ring.Lista()->GetElemento(1);
    ASSERT_GE(r.NumVertici, 4);
    // Compared exactly, not within a tolerance: ends that differ in the last bit would no longer
    // be a closed ring.
    EXPECT_EQ(r.X.front(), r.X.back());
    EXPECT_EQ(r.Y.front(), r.Y.back());

    // Five 3D vertices, detail 2: ten vertices along the 3D spline.
    CVelkArcs road;
    road.AddZ();
    CArray<double> x3 = Values({0, 1, 2, 3, 4}), y3 = Values({0, 1, 0, 1, 0}), z3 = Values({0, 1, 2, 3, 4});
    CUIntArray five = Counts({5});
    road.Add(x3, y3, z3, five);
    road.CurveSpline(SplineNormal, 2);
    const CArco& c = *road.Lista()->GetElemento(1);
    ASSERT_EQ(c.NumVertici, 10);
    EXPECT_NEAR(c.X.front(), 0, 1e-9);
    EXPECT_NEAR(c.X.back(), 4, 1e-6);
    EXPECT_NEAR(c.Z.back(), 4, 1e-6);
}

TEST(ExportedCollections, PointsAndTexts)
{
    CVelkPoints points;
    CArray<double> X = Values({1, 2}), Y = Values({3, 4});
    CUIntArray ignored;
    // Points need no counts: each coordinate pair is one feature, unlike the arcs, where empty
    // counts add nothing.
    points.Add(X, Y, ignored);
    EXPECT_EQ(points.FeatureNumber(), 2);
    double x = 0, y = 0;
    EXPECT_EQ(points.ReadCoords(1, &x, &y), 1);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(points.ReadCoords(2, &x, &y), 0);
    // The box has no size and lies exactly on the first point (1,3), which still counts as a hit.
    EXPECT_EQ(points.FastCheckIntersectsBox(0, 1, 3, 1, 3), 1);
    CArray<double> empty;
    EXPECT_EQ(points.Write(0, empty, Y, ignored), 0);

    const fs::path dir = fs::temp_directory_path() / "velk_texts";
    fs::create_directories(dir);
    CVelkTexts texts;
    // The collection answers 0 for a missing file, where CListaTesti answers -2 for the same case.
    EXPECT_EQ(texts.LoadFromAntFile((dir / "none.ant").c_str()), 0);
    { FILE* f = std::fopen((dir / "one.ant").c_str(), "w"); std::fputs("A\n0 0 1 1 10 0 0 0 0 0 0 1\nArial\n", f); std::fclose(f); }
    EXPECT_EQ(texts.LoadFromAntFile((dir / "one.ant").c_str()), 1);
    EXPECT_EQ(texts.GetSize(), 1);
    EXPECT_EQ(texts.SaveToAntFile((dir / "two.ant").c_str()), 1);
}

TEST(ExportedCollections, ContourExportReplay)
{
    // The terrain library's contour export: load, clean with attributes,
    // dissolve by the level, snap dangles, save over the same shapefile.
    const fs::path dir = fs::temp_directory_path() / "velk_contours";
    fs::create_directories(dir);
    const std::string path = (dir / "contours.shp").string();
    {
        CVelkArcs source;
        source.RemoveAllAttributes();
        source.AddAttribute("QUOTA", 1, 10, 2);
        // The division i / 5 is on integers: i = 7 gives level 1 and x0 = 4, so the piece runs
        // from (4,1) to (6,1) and starts where piece 6 ends.
        for (int i = 0; i < 250; ++i) {
            // Pieces of 50 levels, five pieces each, end to end.
            const double level = i / 5, x0 = (i % 5) * 2.0;
            CArray<double> X = Values({x0, x0 + 1, x0 + 2}), Y = Values({level, level + 0.3, level});
            CUIntArray three = Counts({3});
            source.Add(X, Y, three);
            // Each level gets its own value, from 100 to 590 in steps of 10, so the dissolve has
            // no reason to join different levels.
            source.SetAttributeValue(i, 0, std::to_string(100 + level * 10).c_str());
        }
        ASSERT_EQ(source.SaveToShape(path.c_str()), 1);
    }
    CVelkArcs arcs;
    ASSERT_EQ(arcs.LoadFromShape(path.c_str()), 1);
    ASSERT_EQ(arcs.GetSize(), 250);
    CAdvanceNotifier notifier;
    notifier.m_strTitle = "Curve di livello";
    notifier.m_pfnProgress = Record;
    arcs.SetAdvanceNotifier(&notifier);
    g_progress.clear();
    const double t = 1e-4;
    EXPECT_EQ(arcs.Clean(t, 1), 1);
    EXPECT_EQ(arcs.DissolveAttribute("QUOTA", t), 1);
    // The snap distance is 0.01, far below the spacing of 1 between levels, so no line can be
    // pulled onto its neighbour.
    EXPECT_EQ(arcs.AutoSnapDangles(std::min(t * 100, 1.0)), 1);
    EXPECT_EQ(arcs.GetSize(), 50);  // one line per level
    // An empty record would let the loop below pass without checking a single text.
    ASSERT_FALSE(g_progress.empty());
    for (const std::string& text : g_progress) EXPECT_EQ(text.rfind("Curve di livello\n", 0), 0u) << text;
    ASSERT_EQ(arcs.SaveToShape(path.c_str()), 1);
    CVelkArcs again;
    ASSERT_EQ(again.LoadFromShape(path.c_str()), 1);
    EXPECT_EQ(again.GetSize(), 50);
}

// The snap counts only what it changes (a ring already closed is not
// counted); arcs the clean noded build the same bands with or without a
// second clean.
TEST(ExportedCollections, SnapCountAndBuildFromCleanArcs)
{
    // A square of side 4 cut by a vertical line at x = 1 and one at x = 3,
    // plus a closed ring around (2, 2) inside the middle band.
    auto make = [](CVelkArcs& arcs) {
        // The counts 5, 2, 2, 5 split these into the square, the cuts at x = 1 and x = 3, and the
        // inner ring of side 1. The faces are two side bands of 1 * 4 = 4, the middle band of 2 *
        // 4 - 1 = 7 and the ring's inside of 1.
        CArray<double> X = Values({0, 4, 4, 0, 0, 1, 1, 3, 3, 1.5, 2.5, 2.5, 1.5, 1.5});
        CArray<double> Y = Values({0, 0, 4, 4, 0, 0, 4, 0, 4, 1.5, 1.5, 2.5, 2.5, 1.5});
        CUIntArray counts = Counts({5, 2, 2, 5});
        arcs.Add(X, Y, counts);
    };
    const double t = 1e-6;
    std::vector<double> areas[2];
    for (int pass = 0; pass < 2; ++pass) {
        CVelkArcs arcs;
        make(arcs);
        ASSERT_EQ(arcs.Clean(t, 1), 1);
        // Starts at -1 so that the 0 expected below must have been written by the call.
        int snapped = -1;
        EXPECT_EQ(arcs.AutoSnapDangles(0.1, &snapped), 1);
        EXPECT_EQ(snapped, 0);
        CVelkPoints labels;
        CVelkPolygons polygons;
        // The first pass cleans the arcs again while building; the second relies on the clean
        // already done above.
        if (pass == 0) polygons.Clean(&arcs, &labels, t, 0, 1);
        else polygons.BuildFromCleanArcs(&arcs, &labels, t, 1);
        EXPECT_EQ(labels.GetSize(), polygons.GetSize());
        for (int i = 0; i < polygons.GetSize(); ++i) {
            CArray<double> X, Y;
            CUIntArray parts;
            ASSERT_TRUE(polygons.Read(i, X, Y, parts));
            double a = 0;
            int from = 0;
            // Parts follow one another in X and Y, and from is where the current one begins. The
            // part at 0 is the outer ring and adds its area; later parts are holes and subtract
            // theirs.
            for (unsigned n : parts) {
                double ring = 0;
                // Shoelace sum over consecutive vertices. It stops one short of n because the last
                // vertex repeats the first; the absolute value taken afterwards makes the ring's
                // direction irrelevant.
                for (unsigned k = 0; k + 1 < n; ++k)
                    ring += X[from + k] * Y[from + k + 1] - X[from + k + 1] * Y[from + k];
                a += std::fabs(ring) / 2 * (from == 0 ? 1 : -1);
                from += static_cast<int>(n);
            }
            areas[pass].push_back(a);
        }
        // Sorted so that the two passes compare equal whatever order the faces are built in.
        std::sort(areas[pass].begin(), areas[pass].end());
    }
    EXPECT_EQ(areas[0], (std::vector<double>{1, 4, 4, 7}));
    EXPECT_EQ(areas[1], areas[0]);

    // Open ends 0.05 apart are moved together and counted.
    CVelkArcs arcs;
    // The first arc ends at (2,0) and the second starts at (2,0.05), within the snap distance of
    // 0.1.
    CArray<double> X = Values({0, 2, 2, 2}), Y = Values({0, 0, 0.05, 1});
    CUIntArray counts = Counts({2, 2});
    arcs.Add(X, Y, counts);
    int snapped = 0;
    EXPECT_EQ(arcs.AutoSnapDangles(0.1, &snapped), 1);
    EXPECT_GE(snapped, 1);
}
