// The generator frame: feature collection, drape legends, polygon buffer
// and triangulation.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "GeometricAlgos.h"
#include "GeometryPredicates.h"
#include "GraphicsTestSupport.h"
#include "OrbalDataset.h"
#include "Qztri.h"

namespace {

using namespace gratest;

// Takes the list by value and moves it in, so a test can write its coordinates inline. An array
// declared without it, like the z arrays below, stays empty and stands for a feature without
// heights.
CArray<double> A(std::vector<double> v)
{
    CArray<double> a;
    a.vec() = std::move(v);
    return a;
}

// The numbers are vertex counts for each part, not start indices: P({5, 5}) describes ten
// coordinates, the second part starting at index 5.
CUIntArray P(std::vector<unsigned> v)
{
    CUIntArray a;
    a.vec() = std::move(v);
    return a;
}

// Walks the flat coordinate arrays with a running start that moves on by each part's count. The
// areas are added as absolute values, so a hole would add to the sum instead of reducing it: a 10
// × 10 ring with a 4 × 4 hole gives 116. Use it only for results made of separate outer rings.
double PolygonArea(const CArray<double>& x, const CArray<double>& y, const CUIntArray& parts)
{
    double total = 0;
    int start = 0;
    for (unsigned n : parts) {
        total += std::fabs(RingArea(x.GetData() + start, y.GetData() + start, static_cast<int>(n)));
        start += static_cast<int>(n);
    }
    return total;
}

// Half the absolute cross product of two sides, measured in plan, so heights play no part and the
// winding of a triangle does not matter. Overlapping triangles count twice, so comparing the sum
// with a known polygon area catches overlaps as well as gaps.
double TrianglesArea(const CPoint3DArray& p, const CTriangleArray& t)
{
    double a = 0;
    for (const CTriangle& tr : t) {
        const CPoint3D &u = p[static_cast<int>(tr.i0)], &v = p[static_cast<int>(tr.i1)], &w = p[static_cast<int>(tr.i2)];
        a += std::fabs((v.x - u.x) * (w.y - u.y) - (v.y - u.y) * (w.x - u.x)) / 2;
    }
    return a;
}

// Fill and outline share no byte value, so a test can tell from the first byte alone which colour
// ended up in a stored record: 10 is the fill, 50 the outline.
CDrapeObjectInfo Record(double width)
{
    const unsigned char color[4] = {10, 20, 30, 40}, outline[4] = {50, 60, 70, 80};
    return CDrapeObjectInfo(color, outline, width, 1, 0, nullptr, 1, "");
}

// ---- collection -----------------------------------------------------------

TEST(GeneratorCollection, OtherFeatureKindsAreIgnored)
{
    CGeometricAlgos g;
    CArray<double> x = A({0, 1, 1, 0}), y = A({0, 0, 1, 0}), z;
    CUIntArray parts = P({4});
    CDrapeObjectInfo r = Record(1);
    // The return value is 1 although nothing is stored, so it does not tell a caller whether the
    // feature was kept. That is why the array sizes are checked next.
    for (int type : {0, 4}) EXPECT_EQ(g.DrapeAddFeature(1, static_cast<EnumFeatureType>(type), x, y, z, parts, r, 0), 1);
    // Sizes are not negative, so a zero sum means that each of the collections is empty.
    EXPECT_EQ(g.m_VelkPoints.GetSize() + g.m_VelkArcs.GetSize() + g.m_VelkPolygons.GetSize(), 0);
    EXPECT_EQ(g.m_ArcIds.GetSize() + g.m_PolygonIds.GetSize() + g.m_PointIds.GetSize(), 0);
}

TEST(GeneratorCollection, PointObjectModeKeepsEveryPointOneIdPerFeature)
{
    CGeometricAlgos g;
    // With this flag set the points are kept as points. Without it, as the next test shows, a
    // width of 2 would turn them into disc polygons.
    g.m_bPointObjects = 1;
    CArray<double> x = A({1, 2, 3}), y = A({4, 5, 6}), z;
    CUIntArray parts = P({1, 1, 1});
    CDrapeObjectInfo r = Record(2);
    g.DrapeAddFeature(7, FEATURE_POINT, x, y, z, parts, r, 2.5);
    EXPECT_EQ(g.m_VelkPoints.GetSize(), 3);
    // Three points but one id and one offset: these arrays run per feature, so an index into
    // m_VelkPoints must not be used on them.
    ASSERT_EQ(g.m_PointIds.GetSize(), 1);
    EXPECT_EQ(g.m_PointIds[0], 7);
    ASSERT_EQ(g.m_PointOffsets.GetSize(), 1);
    EXPECT_EQ(g.m_PointOffsets[0], 2.5);
    EXPECT_EQ(g.m_VelkPolygons.GetSize(), 0);
    // With heights the collection carries them.
    CArray<double> zz = A({7, 8, 9});
    g.DrapeAddFeature(8, FEATURE_POINT, x, y, zz, parts, r, 0);
    ASSERT_TRUE(g.m_VelkPoints.HasZ());
    CArray<double> rx, ry, rz;
    CUIntArray rp;
    // The first call stored entries 0 to 2 without heights and the second added 3 to 5. Entry 4 is
    // therefore the middle point of the second feature, with height 8.
    ASSERT_TRUE(g.m_VelkPoints.Read(4, rx, ry, rz, rp));
    EXPECT_EQ(rz[0], 8);
}

TEST(GeneratorCollection, PointsBecomeDiscsOnlyWithAWidth)
{
    CGeometricAlgos g;
    CArray<double> x = A({10, 20}), y = A({10, 10}), z;
    CUIntArray parts = P({1, 1});
    CDrapeObjectInfo none = Record(0), two = Record(2);
    g.DrapeAddFeature(1, FEATURE_POINT, x, y, z, parts, none, 0);
    // Without a width there is no disc, so feature 1 leaves no polygon and the two entries checked
    // below both come from feature 2.
    EXPECT_EQ(g.m_VelkPolygons.GetSize(), 0);
    g.DrapeAddFeature(2, FEATURE_POINT, x, y, z, parts, two, 1.5);
    ASSERT_EQ(g.m_VelkPolygons.GetSize(), 2);
    ASSERT_EQ(g.m_PolygonInfos.GetSize(), 2);
    for (int i = 0; i < 2; ++i) {
        // The width has been used up as the disc's diameter and the stored record carries 0, while
        // the fill colour is kept.
        EXPECT_EQ(g.m_PolygonInfos[i].m_dWidth, 0);
        EXPECT_EQ(g.m_PolygonInfos[i].m_Color[0], 10);
        // Unlike the ids in point object mode, polygon ids and offsets run parallel to the
        // polygons, so the feature's id and offset are repeated for each disc.
        EXPECT_EQ(g.m_PolygonIds[i], 2);
        EXPECT_EQ(g.m_PolygonOffsets[i], 1.5);
        CArray<double> px, py;
        CUIntArray pp;
        ASSERT_TRUE(g.m_VelkPolygons.Read(i, px, py, pp));
        // A disc of radius 1 around one of the points (in either order).
        const double cx = px[0] < 15 ? 10 : 20;
        for (int k = 0; k < px.GetSize(); ++k) EXPECT_NEAR(std::hypot(px[k] - cx, py[k] - 10), 1.0, 0.05);
        // The disc is a polygon, so its area stays a little below π. A regular one with its
        // corners on the circle needs at least 15 of them to come within 0.1: 15 give about 3.05,
        // 14 about 3.04.
        EXPECT_NEAR(PolygonArea(px, py, pp), M_PI, 0.1);
    }
    EXPECT_EQ(g.m_VelkArcs.GetSize(), 0);  // no outline for a disc
}

TEST(GeneratorCollection, WidePolygonGetsAnOutlinePerPartInTheOutlineColour)
{
    CGeometricAlgos g;
    // Two separate 10 × 10 squares, both closed and clockwise, passed as two parts of a single
    // feature.
    CArray<double> x = A({0, 0, 10, 10, 0, 20, 20, 30, 30, 20}), y = A({0, 10, 10, 0, 0, 0, 10, 10, 0, 0}), z;
    CUIntArray parts = P({5, 5});
    CDrapeObjectInfo r = Record(3);
    g.DrapeAddFeature(9, FEATURE_POLYGON, x, y, z, parts, r, 0.5);
    // The parts stay together as one polygon with one record, but each ring becomes an arc of its
    // own, with its own record, id and offset.
    EXPECT_EQ(g.m_VelkPolygons.GetSize(), 1);
    ASSERT_EQ(g.m_PolygonInfos.GetSize(), 1);
    EXPECT_EQ(g.m_PolygonInfos[0].m_Color[0], 10);
    ASSERT_EQ(g.m_VelkArcs.GetSize(), 2);
    ASSERT_EQ(g.m_ArcInfos.GetSize(), 2);
    for (int i = 0; i < 2; ++i) {
        const CDrapeObjectInfo& o = g.m_ArcInfos[i];
        // An arc is drawn in its fill colour, so the feature's outline colour has moved there and
        // the arc's own outline colour is cleared.
        EXPECT_EQ((std::vector<int>{o.m_Color[0], o.m_Color[1], o.m_Color[2], o.m_Color[3]}),
                  (std::vector<int>{50, 60, 70, 80}));
        EXPECT_EQ((std::vector<int>{o.m_OutlineColor[0], o.m_OutlineColor[3]}), (std::vector<int>{0, 0}));
        EXPECT_EQ(o.m_dWidth, 3);
        EXPECT_EQ(g.m_ArcIds[i], 9);
        EXPECT_EQ(g.m_ArcOffsets[i], 0.5);
    }
    // Clears the geometry and the records together. They are matched by index, so emptying one
    // without the other would pair later features with stale records.
    g.Reset();
    EXPECT_EQ(g.m_VelkPolygons.GetSize() + g.m_VelkArcs.GetSize() + g.m_ArcInfos.GetSize(), 0);
}

// ---- legend ---------------------------------------------------------------

class Legend : public ::testing::Test {
protected:
    fs::path folder = tintest::TestFolder();

    // Each call uses the same file name, so a test can read several legends one after another, but
    // an earlier text cannot be read again after a later call.
    std::string Write(const std::string& text)
    {
        const fs::path p = folder / "legend.txt";
        tintest::WriteText(p, text);
        return p.string();
    }

    // Object ids of a shapefile with a text field TXT and a number NUM.
    std::vector<int> ids;
    COrbalDataset dataset;
    // Writes one point per pair and then fills ids through a search, so that ids[i] can stand for
    // values[i]. The points share one position because only the attributes matter. The ids are
    // appended without clearing, so call this once per test.
    void OpenValues(const std::vector<std::pair<const char*, double>>& values)
    {
        std::vector<Feature> features;
        for (const auto& [text, number] : values)
            features.push_back(Point(1, 1, 0, {COleVariant(text), COleVariant(number)}));
        COrbalDatasetInfo info = WriteShape(folder / "v.shp", SHP_POINT,
                                            {calctest::Field("TXT", 202, 20), calctest::Field("NUM", 5)}, features);
        ASSERT_TRUE(dataset.Open(info, 0));
        struct Ids : CGeometricAlgos {
            std::vector<int>* out;
            // The search hands each feature to this callback. Overriding it keeps the id and drops
            // the geometry, so nothing reaches the collector's own arrays.
            int Orbal_FeatureWorld(void*, int id, EnumFeatureType, CArray<double>&, CArray<double>&, CArray<double>&,
                                   CArray<double>&, CUIntArray&, int) override
            {
                out->push_back(id);
                return 1;
            }
        } collect;
        // Must be set before the search starts, because the callback writes through this pointer.
        collect.out = &ids;
        dataset.SearchAll(&collect, static_cast<ORX_RangeSearchMode>(0), nullptr);
        ASSERT_EQ(ids.size(), values.size());
    }
};

// After the header, each class takes six lines: lower bound, upper bound, style, a filler, the
// alpha line and another filler. The two style lines differ in length on purpose, eleven values
// against eight, to reach both forms the reader accepts. The third number of the alpha line
// becomes the alpha of the fill, here 200 and 201.
const char* kTwoClasses = "1002 2 NUM 0 1 0\n"
                          "0\n10\n1 0  255 0 0  0 0 255  0 0 1.5\nx\n0 0 200 100\nx\n"
                          "10\n20\n1 0  0 255 0  0 0 255\nx\n0 0 201 101\nx\n";

TEST_F(Legend, NumericClassesTakeTheFirstMatchAndTheDefaultElsewhere)
{
    CDrapeLegend legend;
    // The default record is half transparent grey before any file is read, so Classify has
    // something to return for a value outside the classes.
    EXPECT_EQ(legend.m_Default.m_Color[0], 128);
    EXPECT_EQ(legend.m_Default.m_Color[3], 128);
    ASSERT_EQ(legend.Read(Write(kTwoClasses).c_str()), 1);
    ASSERT_EQ(legend.m_Classes.GetSize(), 2);
    EXPECT_EQ(legend.m_bNumeric, 1);
    EXPECT_EQ(legend.m_Classes[0].m_Color[3], 200);
    EXPECT_EQ(legend.m_Classes[0].m_OutlineColor[2], 255);
    // Eight values read as the five-value form: no outline colour.
    EXPECT_EQ(legend.m_Classes[1].m_OutlineColor[2], 0);
    // Against the classes 0 to 10 and 10 to 20, the value 10 lies on both, 25 on neither and 15
    // only in the second.
    OpenValues({{"10", 10}, {"25", 25}, {"abc", 5}, {"15", 15}});
    // Comparing addresses shows which entry was chosen, not merely an equal one. Classify returns
    // a reference into the legend, so a later Read can invalidate it.
    EXPECT_EQ(&legend.Classify(dataset, ids[0]), &legend.m_Classes[0]);  // a shared bound: the first class
    EXPECT_EQ(&legend.Classify(dataset, ids[1]), &legend.m_Default);
    EXPECT_EQ(&legend.Classify(dataset, ids[3]), &legend.m_Classes[1]);
    // A text that is no number counts 0, inside the first class.
    legend.m_strField = "TXT";
    // The row's NUM is 5, but its TXT is "abc", and that is what gets classified here.
    EXPECT_EQ(&legend.Classify(dataset, ids[2]), &legend.m_Classes[0]);
    // An attribute the dataset does not have also counts 0.
    legend.m_strField = "NONE";
    // This is the row with 25, which fell to the default under NUM. Reaching the first class shows
    // that the missing field was read as 0.
    EXPECT_EQ(&legend.Classify(dataset, ids[1]), &legend.m_Classes[0]);
}

TEST_F(Legend, TextClassesCompareBytewise)
{
    CDrapeLegend legend;
    // The style number 1 would give a stipple pattern under kind 1001, as the next test shows.
    // Under 1003 the same line must leave the pattern at 0.
    ASSERT_EQ(legend.Read(Write("1003 1 TXT 0 0 0\nb\nd\n2 1 1 2 3\nx\n0 0 5 6\nx\n").c_str()), 1);
    EXPECT_EQ(legend.m_bNumeric, 0);
    EXPECT_EQ(legend.m_Classes[0].m_wStipplePattern, 0);  // styles only for kind 1001
    OpenValues({{"c", 0}, {"e", 0}, {"B", 0}});
    EXPECT_EQ(&legend.Classify(dataset, ids[0]), &legend.m_Classes[0]);
    EXPECT_EQ(&legend.Classify(dataset, ids[1]), &legend.m_Default);
    // "B" is byte 0x42 and the lower bound "b" is 0x62, so the capital sorts below the class.
    EXPECT_EQ(&legend.Classify(dataset, ids[2]), &legend.m_Default);
}

TEST_F(Legend, HeaderAndClassLinesDecideTheRead)
{
    CDrapeLegend legend;
    // Preset so that the empty field after the refused read proves that Read clears the old state,
    // even when it then returns 0.
    legend.m_strField = "OLD";
    // The header is complete apart from its kind, so the kind 1000 alone is what gets it refused.
    EXPECT_EQ(legend.Read(Write("1000 2 NUM 0 1 0\n").c_str()), 0);
    EXPECT_EQ(legend.m_Classes.GetSize(), 0);
    EXPECT_TRUE(legend.m_strField.IsEmpty());
    EXPECT_EQ(legend.Read((folder / "missing.txt").c_str()), 0);
    // The three numbers after the field name may be absent, and a legend with no classes still
    // counts as a successful read.
    EXPECT_EQ(legend.Read(Write("1001 0 NUM\n").c_str()), 1);
    EXPECT_EQ(legend.m_strField.str(), "NUM");

    // Five style values and a short alpha line.
    ASSERT_EQ(legend.Read(Write("1001 1 NUM\n0\n1\n3 2 255 0 0\nx\n1 2\nx\n").c_str()), 1);
    ASSERT_EQ(legend.m_Classes.GetSize(), 1);
    const CDrapeObjectInfo& c = legend.m_Classes[0];
    EXPECT_EQ(c.m_dWidth, 3);
    EXPECT_EQ(c.m_wStipplePattern, 0x0101);
    EXPECT_EQ((std::vector<int>{c.m_Color[0], c.m_Color[1], c.m_Color[2], c.m_Color[3]}),
              (std::vector<int>{255, 0, 0, 128}));
    EXPECT_EQ((std::vector<int>{c.m_OutlineColor[0], c.m_OutlineColor[1], c.m_OutlineColor[2], c.m_OutlineColor[3]}),
              (std::vector<int>{0, 0, 0, 128}));
    EXPECT_EQ(c.m_nStippleFactor, 1);
    EXPECT_EQ(c.m_bAsLines, legend.m_Default.m_bAsLines);

    // Width keeps its low 8 bits; style 1 is 0x00FF.
    ASSERT_EQ(legend.Read(Write("1001 1 NUM\n0\n1\n259 1 1 1 1\nx\n1 2 3 4\nx\n").c_str()), 1);
    // 259 is 0x103, whose low byte is 3.
    EXPECT_EQ(legend.m_Classes[0].m_dWidth, 3);
    EXPECT_EQ(legend.m_Classes[0].m_wStipplePattern, 0x00FF);
    // Taken from the third number of "1 2 3 4". The numbers differ so that reading the wrong
    // position would show.
    EXPECT_EQ(legend.m_Classes[0].m_Color[3], 3);

    // A class whose third line matches neither form, or a missing line: 0,
    // the classes before it kept.
    EXPECT_EQ(legend.Read(Write("1002 2 NUM\n0\n1\n1 2 3 4 5\nx\n1 2 3 4\nx\n1\n2\n1 2 3\nx\nx\nx\n").c_str()), 0);
    EXPECT_EQ(legend.m_Classes.GetSize(), 1);
    // Here the text ends after the second class's bounds, before its style line.
    EXPECT_EQ(legend.Read(Write("1002 2 NUM\n0\n1\n1 2 3 4 5\nx\n1 2 3 4\nx\n1\n2\n").c_str()), 0);
    EXPECT_EQ(legend.m_Classes.GetSize(), 1);
}

TEST_F(Legend, OverLongLinesAndWordsFailTheRead)
{
    CDrapeLegend legend;
    // Used as the field name in the header. The read fails and the field stays empty, so no
    // shortened name is kept.
    const std::string longWord(300, 'A');
    EXPECT_EQ(legend.Read(Write("1002 1 " + longWord + " 0 1 0\n").c_str()), 0);
    EXPECT_TRUE(legend.m_strField.IsEmpty());
    const std::string longLine(5000, '7');
    // The long line stands where the second class's lower bound belongs, so the first class is
    // complete before the failure and is kept.
    EXPECT_EQ(legend.Read(Write("1002 2 NUM\n0\n1\n1 2 3 4 5\nx\n1 2 3 4\nx\n" + longLine + "\n2\n1 2 3 4 5\nx\nx\nx\n")
                              .c_str()),
              0);
    EXPECT_EQ(legend.m_Classes.GetSize(), 1);
    // CR LF line ends read like LF.
    EXPECT_EQ(legend.Read(Write("1002 1 NUM 0 1 0\r\n0\r\n1\r\n1 2 3 4 5\r\nx\r\n1 2 3 4\r\nx\r\n").c_str()), 1);
    // A carriage return left on the line would make this "1\r".
    EXPECT_EQ(legend.m_UpperBounds[0].str(), "1");
    EXPECT_EQ(legend.m_strField.str(), "NUM");
}

// ---- buffer ---------------------------------------------------------------

TEST(BufferPolygon, ZeroOrNaNLeavesThePolygon)
{
    // NaN compares false with everything, so a test such as d < 0 or d > 0 alone would not treat
    // it like 0. Both values must return success and leave the input as it is.
    for (double d : {0.0, std::nan("")}) {
        CArray<double> x = A({0, 0, 10, 10, 0}), y = A({0, 10, 10, 0, 0});
        CUIntArray parts = P({5});
        EXPECT_EQ(CGeometricAlgos::BufferPolygon(parts, x, y, d), 1);
        EXPECT_EQ(x.vec(), (std::vector<double>{0, 0, 10, 10, 0}));
        EXPECT_EQ(parts.vec(), (std::vector<unsigned>{5}));
    }
}

TEST(BufferPolygon, GrowsWithRoundCornersAndShrinksToTheInnerSquare)
{
    CArray<double> x = A({0, 0, 10, 10, 0}), y = A({0, 10, 10, 0, 0});
    CUIntArray parts = P({5});
    // The result replaces the input in all three arrays, so the part count has to be read again
    // afterwards.
    ASSERT_EQ(CGeometricAlgos::BufferPolygon(parts, x, y, 1.0), 1);
    ASSERT_EQ(parts.GetSize(), 1);
    const double area = PolygonArea(x, y, parts);
    // 100 + 4 × 10 + π, less what the 10-degree chords cut off the corners.
    const double chords = M_PI - 36 * 0.5 * std::sin(10 * M_PI / 180);
    // The 36 chords enclose 18 × sin 10° ≈ 3.126 instead of π, so the expected area is about
    // 143.126.
    EXPECT_NEAR(area, 140 + M_PI - chords, 0.02);
    // Needed beside the check above: true arcs would give 143.142, only 0.016 more and still
    // within its tolerance of 0.02.
    EXPECT_LT(area, 140 + M_PI);

    CArray<double> sx = A({0, 0, 10, 10, 0}), sy = A({0, 10, 10, 0, 0});
    CUIntArray sp = P({5});
    // A negative distance moves each side inwards by 1, so the side length drops from 10 to 8 and
    // the area to 64. Shrinking leaves sharp corners, which is why the tolerance can be tight.
    ASSERT_EQ(CGeometricAlgos::BufferPolygon(sp, sx, sy, -1.0), 1);
    ASSERT_EQ(sp.GetSize(), 1);
    EXPECT_NEAR(PolygonArea(sx, sy, sp), 64, 1e-6);
    // Each coordinate must lie on 1 or 9, which together with the area fixes the square.
    for (int i = 0; i < sx.GetSize(); ++i) {
        EXPECT_NEAR(std::min(std::fabs(sx[i] - 1), std::fabs(sx[i] - 9)), 0, 1e-6);
        EXPECT_NEAR(std::min(std::fabs(sy[i] - 1), std::fabs(sy[i] - 9)), 0, 1e-6);
    }
}

// ---- triangulation --------------------------------------------------------

TEST(TriangulatePolygon, SmallRingsAreTakenAsTheyCome)
{
    CPoint3DArray p;
    CTriangleArray t;
    CUIntArray none;
    CArray<double> e;
    // No parts means no triangles, reported as 0.
    EXPECT_EQ(CGeometricAlgos::TriangulatePolygon(none, e, e, e, p, t), 0);
    {
        CArray<double> x = A({0, 1, 0}), y = A({0, 0, 1}), z = A({0, 0, 0});
        CUIntArray parts = P({3});
        // A part's count includes the closing vertex, so three entries are too few for a triangle,
        // even though these three points differ.
        EXPECT_EQ(CGeometricAlgos::TriangulatePolygon(parts, x, y, z, p, t), 0);
    }
    {
        CArray<double> x = A({0, 4, 0, 0}), y = A({0, 0, 4, 0}), z = A({1, 2, 3, 1});
        CUIntArray parts = P({4});
        ASSERT_EQ(CGeometricAlgos::TriangulatePolygon(parts, x, y, z, p, t), 1);
        // The closing vertex is dropped from the output, leaving three points from four entries.
        ASSERT_EQ(p.GetSize(), 3);
        EXPECT_EQ(p[2], CPoint3D(0, 4, 3));
        ASSERT_EQ(t.GetSize(), 1);
        EXPECT_EQ(t[0], CTriangle(0, 1, 2));
    }
    {
        CArray<double> x = A({0, 4, 4, 0, 0}), y = A({0, 0, 4, 4, 0}), z = A({1, 2, 3, 4, 1});
        CUIntArray parts = P({5});
        ASSERT_EQ(CGeometricAlgos::TriangulatePolygon(parts, x, y, z, p, t), 1);
        // The arrays still held the previous triangle. Four points, not seven, show that the call
        // replaces their content.
        EXPECT_EQ(p.GetSize(), 4);
        // A four-sided ring is split as a fan from its first vertex, without reordering the
        // points.
        EXPECT_EQ(t.vec(), (std::vector<CTriangle>{CTriangle(0, 1, 2), CTriangle(0, 2, 3)}));
    }
}

TEST(TriangulatePolygon, RepeatedVertexIsIgnoredAndConcavePartsLeftOut)
{
    // An L shape; the second copy repeats a vertex.
    CArray<double> x = A({0, 4, 4, 2, 2, 0, 0}), y = A({0, 0, 2, 2, 4, 4, 0}), z = A({0, 0, 0, 0, 0, 0, 0});
    CArray<double> x2 = A({0, 4, 4, 4, 2, 2, 0, 0}), y2 = A({0, 0, 2, 2, 2, 4, 4, 0}), z2 = A({0, 0, 0, 0, 0, 0, 0, 0});
    // The counts include the closing vertex: six corners and one repeat give 7, and the doubled
    // corner at (4, 2) makes 8.
    CUIntArray parts = P({7}), parts2 = P({8});
    CPoint3DArray p, p2;
    CTriangleArray t, t2;
    ASSERT_EQ(CGeometricAlgos::TriangulatePolygon(parts, x, y, z, p, t), 1);
    ASSERT_EQ(CGeometricAlgos::TriangulatePolygon(parts2, x2, y2, z2, p2, t2), 1);
    // The repeated corner must not appear in the point list either, otherwise the triangle indices
    // of the two results would shift against each other.
    EXPECT_EQ(p.vec(), p2.vec());
    EXPECT_EQ(t.vec(), t2.vec());
    // The 4 × 4 square less its 2 × 2 notch. The convex hull would have 14, so 12 means that the
    // triangle across the notch was left out.
    EXPECT_NEAR(TrianglesArea(p, t), 12, 1e-9);
}

TEST(TriangulatePolygon, HoleOrientationDecidesWhatIsInside)
{
    // Outer square clockwise, inner square given counter-clockwise: a hole.
    CArray<double> x = A({0, 0, 10, 10, 0, 3, 7, 7, 3, 3}), y = A({0, 10, 10, 0, 0, 3, 3, 7, 7, 3});
    CArray<double> z = A(std::vector<double>(10, 5.0));
    CUIntArray parts = P({5, 5});
    CPoint3DArray p;
    CTriangleArray t;
    ASSERT_EQ(CGeometricAlgos::TriangulatePolygon(parts, x, y, z, p, t), 1);
    EXPECT_NEAR(TrianglesArea(p, t), 100 - 16, 1e-9);
    // The area alone would also fit if 16 units were missing elsewhere, so each centroid is
    // checked to lie outside the hole.
    for (const CTriangle& tr : t) {
        const double cx = (p[static_cast<int>(tr.i0)].x + p[static_cast<int>(tr.i1)].x + p[static_cast<int>(tr.i2)].x) / 3;
        const double cy = (p[static_cast<int>(tr.i0)].y + p[static_cast<int>(tr.i1)].y + p[static_cast<int>(tr.i2)].y) / 3;
        EXPECT_FALSE(cx > 3 && cx < 7 && cy > 3 && cy < 7);
    }
    // The same inner ring clockwise counts as inside: the whole square.
    CArray<double> xc = A({0, 0, 10, 10, 0, 3, 3, 7, 7, 3}), yc = A({0, 10, 10, 0, 0, 3, 7, 7, 3, 3});
    // Only the order of the inner ring's vertices differs from the first call. Part counts and
    // heights are reused as they are.
    ASSERT_EQ(CGeometricAlgos::TriangulatePolygon(parts, xc, yc, z, p, t), 1);
    EXPECT_NEAR(TrianglesArea(p, t), 100, 1e-9);
}

// The kept triangles are exactly those whose centroid the plain
// point-in-polygon test of all rings puts inside.
TEST(TriangulatePolygon, KeepsExactlyThePlainTestsTriangles)
{
    // A fixed seed keeps the rings the same from run to run, so a failing round can be repeated.
    std::mt19937 rng(11);
    for (int round = 0; round < 6; ++round) {
        std::vector<double> xs, ys;
        std::vector<unsigned> sizes;
        // A star-shaped outer ring and small square holes of both windings.
        const int n = 200 + round * 50;
        std::uniform_real_distribution<double> radius(60, 100);
        for (int k = 0; k < n; ++k) {
            // The negative angle runs the ring clockwise, the direction that bounds an area. Radii
            // from 60 to 100 keep it star-shaped around the origin, so it does not cross itself.
            const double a = -2 * M_PI * k / n, r = radius(rng);
            xs.push_back(r * std::cos(a)), ys.push_back(r * std::sin(a));
        }
        xs.push_back(xs[0]), ys.push_back(ys[0]);
        sizes.push_back(static_cast<unsigned>(n + 1));
        // Odd rounds put a large hole across the outer ring, so ring edges
        // cross and meet at new points; holes 5 and 6 share a side.
        const bool crossing = round % 2 == 1;
        // The centres run from x = -40 to 30 in steps of 10, with y cycling through -10, 0 and 10.
        for (int h = 0; h < 8; ++h) {
            double cx = -40 + 10 * h, cy = (h % 3) * 10.0 - 10, s = 2;
            // Squares 5 and 6 then span x from 5 to 15 and from 15 to 25, so they touch along x =
            // 15.
            if (h == 5 || h == 6) cy = 0, s = 5;
            // This square reaches from y = 70 to 110, while the outer ring stays between 60 and
            // 100 from the origin, so the two must cross.
            if (crossing && h == 7) cx = 0, cy = 90, s = 20;
            std::vector<std::pair<double, double>> c = {{cx - s, cy - s}, {cx + s, cy - s}, {cx + s, cy + s}, {cx - s, cy + s}};
            // The corners are listed counter-clockwise, so even squares are holes. The odd ones
            // are turned clockwise and count as inside.
            if (h % 2) std::reverse(c.begin(), c.end());
            for (const auto& [px, py] : c) xs.push_back(px), ys.push_back(py);
            xs.push_back(c[0].first), ys.push_back(c[0].second);
            sizes.push_back(5);
        }
        CArray<double> x = A(xs), y = A(ys), z = A(std::vector<double>(xs.size(), 1.0));
        CUIntArray parts = P(sizes);
        CPoint3DArray p;
        CTriangleArray t;
        ASSERT_EQ(CGeometricAlgos::TriangulatePolygon(parts, x, y, z, p, t), 1);

        // The same triangulation filtered by the plain test.
        std::vector<CPoint3D> buffer;
        std::vector<int> rings;
        int start = 0;
        for (unsigned s : sizes) {
            // Qztri_TriangolaPoligono gets open rings, so the closing vertex of each part is left
            // out here and the ring sizes below are one less.
            for (unsigned k = 0; k + 1 < s; ++k) buffer.emplace_back(xs[start + k], ys[start + k], 1.0);
            rings.push_back(static_cast<int>(s) - 1);
            start += static_cast<int>(s);
        }
        // Taken before the buffer grows, so the ten spare entries are not passed off as input
        // points.
        int count = static_cast<int>(buffer.size());
        buffer.resize(buffer.size() + 10);
        const int nt = Qztri_TriangolaPoligono(&count, buffer.data(), static_cast<int>(rings.size()), rings.data(), 0, nullptr);
        ASSERT_GT(nt, 0);
        // The call may change count, since crossing edges create new points, so the output arrays
        // are sized only now. Qztri_Read then fills both from the triangulation just made.
        std::vector<CPoint3D> rp(static_cast<size_t>(count));
        std::vector<CTriangle> rt(static_cast<size_t>(nt));
        Qztri_Read(rp.data(), rt.data());
        std::vector<int> isizes(sizes.begin(), sizes.end());
        std::vector<CTriangle> expected;
        for (const CTriangle& tr : rt) {
            const double cx = (rp[tr.i0].x + rp[tr.i1].x + rp[tr.i2].x) / 3, cy = (rp[tr.i0].y + rp[tr.i1].y + rp[tr.i2].y) / 3;
            // Only 0, strictly inside, is kept; a centroid on a boundary gives 2 and is dropped.
            // This test gets the closed rings, so it takes the original sizes and not the reduced
            // ones in rings.
            if (PointInPolygonParts(cx, cy, xs.data(), ys.data(), isizes.data(), static_cast<int>(isizes.size())) == 0)
                expected.push_back(tr);
        }
        // The points are compared unfiltered: they stay in the result even if no kept triangle
        // uses them, because the triangles index into this list.
        EXPECT_EQ(p.vec(), rp);
        EXPECT_EQ(t.vec(), expected);
        // Without this, two empty results would pass as equal.
        EXPECT_FALSE(expected.empty());
    }
}

}  // namespace
