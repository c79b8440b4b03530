// The shared drawing, delivery, hit-test and selection code of the sources,
// driven through the fast shapefile reader over fixed features.
#include <gtest/gtest.h>

#include "OrxTestSupport.h"
#include "RecordingDC.h"
#include "ShapeReaderFast.h"

using namespace orxtest;

namespace {

// Square 0..100 with a hole 40..60, outer ring clockwise, hole counter-clockwise.
const Feature kHoled{{5, 5},
                     {0, 0, 100, 100, 0, 40, 60, 60, 40, 40},
                     {0, 100, 100, 0, 0, 40, 40, 60, 60, 40}, {}, {}};
// An L of two segments, along y = 0 and then up x = 100. The tests read its type back as 2 and its
// box as 0,0,100,100.
const Feature kLine{{3}, {0, 100, 100}, {0, 0, 100}, {}, {}};
// Three points on the diagonal in a single part, so the set holds one feature with three vertices
// and not three features.
const Feature kMulti{{3}, {10, 20, 30}, {10, 20, 30}, {}, {}};

// Exposes the view state for the drawing tests.
class TestReader : public CShapeReaderFast {
public:
    using COrbalDatasetSource::SetViewState;
    // Windows handed to the world-coordinate RangeSearch, in call order, as "xmin,ymin,xmax,ymax".
    std::vector<std::string> searches;
    // SearchAll reaches this override, which is how a test learns the window it chose. The call is
    // then forwarded unchanged, so the client still gets its features.
    void RangeSearch(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                     ORX_RangeSearchMode mode, void* user) override
    {
        // The stream's default six significant digits hide rounding noise, so a computed bound
        // that is a hair off 70 still reads "70".
        std::ostringstream s;
        s << xmin << "," << ymin << "," << xmax << "," << ymax;
        searches.push_back(s.str());
        CShapeReaderFast::RangeSearch(client, xmin, ymin, xmax, ymax, mode, user);
    }
    using CShapeReaderFast::RangeSearch;
};

// Writes the features to a shapefile set and opens it with the reader. The name serves as both
// folder and file name, so fixtures alive in the same test are given different names.
struct Fixture {
    std::filesystem::path dir;
    std::string path;
    TestReader reader;
    Fixture(const char* name, EnumShapeType type, const std::vector<Feature>& features)
    {
        dir = FreshDir(name);
        path = (dir / (std::string(name) + ".shp")).string();
        // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used
        // in a constructor. A failed write or open marks the test as failed, but its body still
        // runs.
        EXPECT_TRUE(WriteSet(path, type, features));
        EXPECT_EQ(reader.Open(path.c_str()), 1);
    }
};

}  // namespace

// Pins the text of both delivery forms. "World" is followed by the feature number, the type (1 for
// points and multipoints, 2 for lines, 3 for polygons), the part sizes and the vertices, with z
// and m only where the set has them. "Extent" carries the box instead, which for a single point
// has equal corners.
TEST(SourceDelivery, WorldAndExtentSequencesOfEveryFeatureKind)
{
    struct Case {
        const char* name;
        EnumShapeType type;
        std::vector<Feature> features;
        std::vector<std::string> world;
        std::vector<std::string> extent;
    };
    const std::vector<Case> cases = {
        {"points", SHP_POINT, {{{1}, {10}, {10}, {}, {}}, {{1}, {50}, {60}, {}, {}}},
         {"World 1 1 parts 1 xy 10,10", "World 2 1 parts 1 xy 50,60"},
         {"Extent 1 1 10,10,10,10", "Extent 2 1 50,60,50,60"}},
        {"pointzm", SHP_POINT_ZM, {{{1}, {10}, {10}, {7}, {8}}},
         {"World 1 1 parts 1 xy 10,10 z 7 m 8"}, {"Extent 1 1 10,10,10,10"}},
        {"multi", SHP_MULTIPOINT, {kMulti}, {"World 1 1 parts 3 xy 10,10 20,20 30,30"}, {"Extent 1 1 10,10,30,30"}},
        {"line", SHP_POLYLINE, {kLine}, {"World 1 2 parts 3 xy 0,0 100,0 100,100"}, {"Extent 1 2 0,0,100,100"}},
        {"holed", SHP_POLYGON, {kHoled},
         {"World 1 3 parts 5 5 xy 0,0 0,100 100,100 100,0 0,0 40,40 60,40 60,60 40,60 40,40"},
         {"Extent 1 3 0,0,100,100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.name, c.type, c.features);
        // One client per search mode, so a call of the wrong kind shows up as a difference in that
        // mode's list.
        RecordingClient world, extent;
        f.reader.SearchAll(&world, ORX_SEARCH_GEOMETRY, nullptr);
        f.reader.SearchAll(&extent, ORX_SEARCH_EXTENT, nullptr);
        EXPECT_EQ(world.calls, c.world);
        EXPECT_EQ(extent.calls, c.extent);
    }
}

// A client's return value controls the search: with three points in the window and an answer of 0
// to the first, the other two must not be delivered.
TEST(SourceDelivery, ClientAnsweringZeroStopsTheSearch)
{
    Fixture f("stop", SHP_POINT, {{{1}, {1}, {1}, {}, {}}, {{1}, {2}, {2}, {}, {}}, {{1}, {3}, {3}, {}, {}}});
    RecordingClient client;
    client.answer = 0;
    f.reader.SearchAll(&client, ORX_SEARCH_GEOMETRY, nullptr);
    EXPECT_EQ(client.calls.size(), 1u);
}

// The window comes from the set's own extent, which has to grow even when that extent has no size:
// a tenth of a width of 0 would add nothing around a single point.
TEST(SourceDelivery, SearchAllWidensTheExtentByATenthOrFromTheCorner)
{
    Fixture single("single", SHP_POINT, {{{1}, {100}, {200}, {}, {}}});
    RecordingClient client;
    single.reader.SearchAll(&client, ORX_SEARCH_GEOMETRY, nullptr);
    ASSERT_EQ(single.reader.searches.size(), 1u);
    // Each side moves by three tenths of the coordinate itself: 100 - 30 and 100 + 30 in x, 200 -
    // 60 and 200 + 60 in y.
    EXPECT_EQ(single.reader.searches[0], "70,140,130,260");
    EXPECT_EQ(client.calls.size(), 1u);

    Fixture box("box", SHP_POLYLINE, {kLine});
    // The client is reused because its calls are no longer looked at; only the window counts from
    // here on.
    box.reader.SearchAll(&client, ORX_SEARCH_EXTENT, nullptr);
    // The box is 100 wide and 100 high, so a tenth is 10 on each side.
    EXPECT_EQ(box.reader.searches[0], "-10,-10,110,110");
}

// Pixel y is 100 minus world y, so the point 10,20 arrives as 10,80. Rings of one feature are
// separated by " | ", while a multipoint arrives as one plain list.
TEST(SourceDelivery, ScreenPointsOfEveryKindOnAHundredPixelWindow)
{
    // World 0..100 on 100 x 100 pixels: x stays, y flips.
    struct Case {
        const char* name;
        EnumShapeType type;
        Feature feature;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"point", SHP_POINT, {{1}, {10}, {20}, {}, {}}, "Video 1 1: 10,80"},
        {"multi", SHP_MULTIPOINT, kMulti, "Video 1 1: 10,90 20,80 30,70"},
        {"line", SHP_POLYLINE, kLine, "Video 1 2: 0,100 100,100 100,0"},
        {"holed", SHP_POLYGON, kHoled, "Video 1 3: 0,100 0,0 100,0 100,100 0,100 | 40,60 60,60 60,40 40,40 40,60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.name, c.type, {c.feature});
        RecordingClient client;
        // The overload taking a width and height in pixels before the world window delivers screen
        // points instead of world ones.
        f.reader.RangeSearch(&client, 100, 100, 0.0, 0.0, 100.0, 100.0, nullptr, 0);
        // Comparing with a one-element list checks the number of calls as well as the text.
        EXPECT_EQ(client.calls, std::vector<std::string>{c.expected});
    }
}

// The scale is 2 pixels per unit, so the start 10,10 lands on 20,80. The end is cut at 50 + 2.5 =
// 52.5, which is pixel 105; uncut, x = 90 would have been pixel 180.
TEST(SourceDelivery, LinesAreClippedToTheWindowWithItsMargin)
{
    // Window 0..50 (margin 2.5): the line leaves it on the right.
    Fixture f("clipline", SHP_POLYLINE, {{{2}, {10, 90}, {10, 10}, {}, {}}});
    RecordingClient client;
    f.reader.RangeSearch(&client, 100, 100, 0.0, 0.0, 50.0, 50.0, nullptr, 0);
    EXPECT_EQ(client.calls, std::vector<std::string>{"Video 1 2: 20,80 105,80"});
}

TEST(SourceDrawing, EllipsesLinesRingsAndTheMinimumPixelBox)
{
    Fixture points("drawpoints", SHP_MULTIPOINT, {kMulti});
    CRecordingDC dc;
    // The view must be set and a current feature chosen with MoveFirst before DrawFeature has
    // anything to draw or a scale to draw it with.
    points.reader.StartClipping(100, 100, 0, 0, 100, 100);
    points.reader.MoveFirst();
    EXPECT_TRUE(points.reader.DrawFeature(&dc));
    // Each point becomes an ellipse reaching one pixel to either side of its centre: 10,10 is
    // pixel 10,90 and gives 9,89,11,91.
    EXPECT_EQ(dc.calls, (std::vector<std::string>{"Ellipse 9,89,11,91", "Ellipse 19,79,21,81", "Ellipse 29,69,31,71"}));

    // 1000 world units on 100 pixels: a 10 x 10 polygon covers 2 x 2 pixels.
    Fixture small("small", SHP_POLYGON, {{{5}, {0, 0, 10, 10, 0}, {0, 10, 10, 0, 0}, {}, {}}});
    // The same polygon is drawn with the minimum at its own pixel size and then with 0, which
    // leaves the small-feature shortcut out.
    for (int minimum : {2, 0}) {
        CRecordingDC out;
        small.reader.StartClipping(100, 100, 0, 0, 1000, 1000);
        // Repeats the pixels and window of StartClipping and adds the minimum size, so it has to
        // follow that call with the same values.
        small.reader.SetViewState(100, 100, 0, 0, 1000, 1000, minimum);
        small.reader.MoveFirst();
        EXPECT_TRUE(small.reader.DrawFeature(&out));
        ASSERT_EQ(out.calls.size(), 1u);
        if (minimum == 2) {
            // Ten units are one pixel at this scale, and counting both end pixels gives 2. The box
            // starts at pixel 0,99 and is filled with colour 0.
            EXPECT_EQ(out.calls[0], "FillSolidRect 0,99,2,2 0");
        } else {
            // rfind with position 0 can match only at the start, so this is a prefix test; the
            // coordinates are left open.
            EXPECT_EQ(out.calls[0].rfind("PolyPolygon ", 0), 0u);
        }
    }

    // A multipoint below the minimum is skipped on the video path, but drawn.
    Fixture tiny("tiny", SHP_MULTIPOINT, {{{2}, {0, 5}, {0, 5}, {}, {}}});
    RecordingClient client;
    tiny.reader.StartClipping(100, 100, 0, 0, 1000, 1000);
    tiny.reader.SetViewState(100, 100, 0, 0, 1000, 1000, 2);
    tiny.reader.MoveFirst();
    // Skipping a feature for its size still counts as success: the call returns true although the
    // client hears nothing. Here 5 units are only half a pixel.
    EXPECT_TRUE(tiny.reader.ReadFeature_Video(&client, nullptr, 1));
    EXPECT_TRUE(client.calls.empty());
}

// Runs each point through Identify and SelectByPoint, which must agree on what is hit. Boundaries
// count as hits, and a distance equal to the tolerance is still inside it.
TEST(SourceHitTests, IdentifyAndSelectByPointHonourHolesAndTolerances)
{
    Fixture holed("idholed", SHP_POLYGON, {kHoled});
    Fixture line("idline", SHP_POLYLINE, {kLine});
    Fixture point("idpoint", SHP_POINT, {{{1}, {10}, {10}, {}, {}}});
    Fixture multi("idmulti", SHP_MULTIPOINT, {kMulti});
    struct Case {
        TestReader* reader;
        double x, y, tolerance;
        // Used both as the expected return value and as the number of client calls Identify makes.
        int hit;
    };
    // The point cases form a 3-4-5 triangle: 13,14 is exactly 5 from 10,10, so 5 hits and 4.99
    // misses. For the multipoint, 25,25 lies about 7.07 from both neighbours, well over the
    // tolerance of 1.
    const std::vector<Case> cases = {
        {&holed.reader, 20, 20, 0, 1},      // in the ring
        {&holed.reader, 50, 50, 0, 0},      // in the hole
        {&holed.reader, 40, 50, 0, 1},      // on the hole's edge
        {&holed.reader, 100.5, 50, 50, 0},  // outside the box, whatever the tolerance
        {&line.reader, 50, 3, 3, 1},        // exactly at the tolerance
        {&line.reader, 50, 3.01, 3, 0},
        {&point.reader, 13, 14, 5, 1},      // distance 5
        {&point.reader, 13, 14, 4.99, 0},
        {&multi.reader, 20, 21, 1, 1},      // the second of three points
        {&multi.reader, 25, 25, 1, 0},      // between them
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " t " << c.tolerance);
        RecordingClient world, select;
        EXPECT_EQ(c.reader->Identify(&world, 0, 0, 0, 0, c.x, c.y, c.tolerance, nullptr), c.hit);
        EXPECT_EQ(world.calls.size(), static_cast<size_t>(c.hit));
        // Selection reports the feature's box where Identify reports its geometry, hence the
        // "Extent" prefix below.
        EXPECT_EQ(c.reader->SelectByPoint(&select, c.x, c.y, c.tolerance, nullptr), c.hit);
        // Without a hit there is no first call to look at.
        if (c.hit) {
            EXPECT_EQ(select.calls[0].rfind("Extent 1 ", 0), 0u);
        }
    }
    // Identify answers 1 even when the client answers 0.
    RecordingClient refusing;
    refusing.answer = 0;
    // The return value tells whether something was hit, not what the client made of it.
    EXPECT_EQ(holed.reader.Identify(&refusing, 0, 0, 0, 0, 20, 20, 0, nullptr), 1);
    // Screen identify: the pixel of the point.
    RecordingClient video;
    // This overload takes the pixel size and window first and delivers screen points: world 10,10
    // becomes pixel 10,90.
    EXPECT_EQ(point.reader.Identify(&video, 100, 100, 0, 0, 100, 100, 10, 10, 1, nullptr, 0), 1);
    EXPECT_EQ(video.calls, std::vector<std::string>{"Video 1 1: 10,90"});
}

// Touch needs any contact, inside needs the whole feature within the rectangle. Selection by a
// line is checked separately at the end, because there the distance works differently for
// polygons.
TEST(SourceHitTests, SelectionByRectanglePolygonAndArc)
{
    Fixture holed("selholed", SHP_POLYGON, {kHoled});
    Fixture line("selline", SHP_POLYLINE, {kLine});
    Fixture multi("selmulti", SHP_MULTIPOINT, {kMulti});
    struct Case {
        const char* what;
        TestReader* reader;
        double xmin, ymin, xmax, ymax;
        ORX_SelectionModeEnum mode;
        int selected;
    };
    // Touch cannot rest on vertices alone. The 10..20 rectangle lies within the polygon without
    // meeting a ring, and the 40..60 one is crossed by the segment along y = 0 with no vertex in
    // it. In the last case the point 30,30 sits on the rectangle's corner and still counts as
    // inside.
    const std::vector<Case> rects = {
        {"small rect inside polygon (touch)", &holed.reader, 10, 10, 20, 20, ORX_SELECT_TOUCH, 1},
        {"small rect inside polygon (inside)", &holed.reader, 10, 10, 20, 20, ORX_SELECT_INSIDE, 0},
        {"rect covering polygon (inside)", &holed.reader, -1, -1, 101, 101, ORX_SELECT_INSIDE, 1},
        {"rect crossed by line, no vertex in", &line.reader, 40, -10, 60, 10, ORX_SELECT_TOUCH, 1},
        {"rect beside line", &line.reader, 40, 10, 60, 20, ORX_SELECT_TOUCH, 0},
        {"multipoint partly in (touch)", &multi.reader, 0, 0, 15, 15, ORX_SELECT_TOUCH, 1},
        {"multipoint partly in (inside)", &multi.reader, 0, 0, 15, 15, ORX_SELECT_INSIDE, 0},
        {"multipoint all in (inside)", &multi.reader, 0, 0, 30, 30, ORX_SELECT_INSIDE, 1},
    };
    for (const Case& c : rects) {
        SCOPED_TRACE(c.what);
        RecordingClient client;
        EXPECT_EQ(c.reader->SelectByRect(&client, c.xmin, c.ymin, c.xmax, c.ymax, c.mode, nullptr), c.selected);
        EXPECT_EQ(client.calls.size(), static_cast<size_t>(c.selected));
    }
    // Arc: a polyline 5 units beside the polygon selects it only when they meet;
    // a line 5 units away is selected with distance 10.
    double ax[2] = {-5, -5}, ay[2] = {0, 100};
    // One part of two vertices; both arcs below share it.
    int sizes[1] = {2};
    RecordingClient a, b;
    // The arc runs along x = -5, 5 units from the ring, and the distance of 10 makes no difference
    // to a polygon.
    EXPECT_EQ(holed.reader.SelectByArc(&a, ax, ay, sizes, 1, 10, nullptr), 0);
    EXPECT_EQ(line.reader.SelectByArc(&b, ax, ay, sizes, 1, 10, nullptr), 1);
    // From outside the polygon to the middle of its hole, crossing the outer ring at x = 0 and the
    // hole's edge at x = 40.
    double cx[2] = {-5, 50}, cy[2] = {50, 50};
    RecordingClient c;
    EXPECT_EQ(holed.reader.SelectByArc(&c, cx, cy, sizes, 1, 1, nullptr), 1);
}

// Of a total of 200, each percent takes two steps. A message is sent only when the whole percent
// grows, and the end adds 100 only if it has not been reported.
TEST(SourceProgress, PercentsGrowOnceEachAndEndReportsOnce)
{
    // Static because the callback is a plain function pointer: its lambda cannot capture a local,
    // but it can use a static one. Being static, it must also be emptied before use.
    static std::vector<std::string> texts;
    texts.clear();
    CAdvanceNotifier notifier;
    notifier.m_strTitle = "T";
    notifier.m_strStep = "S";
    notifier.m_pfnProgress = [](const char* text) { texts.emplace_back(text); };
    CShapeReaderFast source;
    source.SetAdvanceNotifier(&notifier);
    source.m_nProgressTotal = 200;
    source.AdvanceNotifyStart();
    source.AdvanceNotify(1);
    // One step of 200 is half a percent, which is not worth a message yet.
    EXPECT_TRUE(texts.empty());
    source.AdvanceNotify(1);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "T\nS\n1");
    // 198 further steps complete the 200, giving one message for each percent from 1 to 100.
    for (int i = 2; i < 200; ++i) source.AdvanceNotify(1);
    EXPECT_EQ(texts.size(), 100u);
    EXPECT_EQ(texts.back(), "T\nS\n100");
    source.AdvanceNotifyEnd();
    EXPECT_EQ(texts.size(), 100u);

    texts.clear();
    // The position still stands at the end of the first run and is put back by hand before the
    // second one.
    source.m_nProgressPosition = 0;
    source.AdvanceNotifyStart();
    // A jump of 20 steps gives one message for 10 percent, not one for each percent passed over.
    source.AdvanceNotify(20);
    source.AdvanceNotifyEnd();
    EXPECT_EQ(texts, (std::vector<std::string>{"T\nS\n10", "T\nS\n100"}));
    texts.clear();
    // A total of 0 gives no percentage to work out, so even the end stays silent.
    source.m_nProgressTotal = 0;
    source.AdvanceNotifyStart();
    source.AdvanceNotifyEnd();
    EXPECT_TRUE(texts.empty());
}

TEST(SourceConversion, RectanglesBecomeTheBoxOfTheirConvertedCorners)
{
    CShapeReaderFast source;
    source.m_dXmin = 0;
    source.m_dYmin = 0;
    source.m_dXmax = 10;
    source.m_dYmax = 20;
    // With no conversion function the rectangle keeps its values.
    source.SetCoordinateConversion(1, 2, nullptr);
    EXPECT_EQ(source.m_dXmax, 10);
    // A quarter turn: (x, y) -> (-y, x).
    source.SetCoordinateConversion(1, 2, [](int, int, double* x, double* y) {
        // The old x is kept because the next assignment overwrites it while y still needs it.
        const double t = *x;
        *x = -*y;
        *y = t;
    });
    // The corners 0,0 10,0 10,20 and 0,20 turn into 0,0 0,10 -20,10 and -20,0. Minimum and maximum
    // have to be taken afresh over them, since converting just two opposite corners would leave
    // xmin above xmax.
    EXPECT_EQ(source.m_dXmin, -20);
    EXPECT_EQ(source.m_dYmin, 0);
    EXPECT_EQ(source.m_dXmax, 0);
    EXPECT_EQ(source.m_dYmax, 10);
}

TEST(SourcePredicates, RectanglePolygonPolylineAndBoxHelpers)
{
    // Square 0..10 as one closed ring.
    double x[5] = {0, 0, 10, 10, 0}, y[5] = {0, 10, 10, 0, 0};
    int sizes[1] = {5};
    struct Case {
        const char* what;
        int result, expected;
    };
    // The box arguments are tested too: 5,5 lies in the ring but misses when the box passed is
    // 6..10. For PointNearPolyline the box must give way by the tolerance, as 5,10.5 lies outside
    // it and is still a hit at 0.5.
    const std::vector<Case> cases = {
        {"rect edge", COrbalDatasetSource::PointInRect(10, 5, 0, 0, 10, 10), 1},
        {"rect corner", COrbalDatasetSource::PointInRect(0, 0, 0, 0, 10, 10), 1},
        {"rect outside", COrbalDatasetSource::PointInRect(10.5, 5, 0, 0, 10, 10), 0},
        {"polygon inside", COrbalDatasetSource::PointInPolygon(5, 5, x, y, sizes, 1, 0, 0, 10, 10), 1},
        {"polygon boundary", COrbalDatasetSource::PointInPolygon(0, 5, x, y, sizes, 1, 0, 0, 10, 10), 1},
        {"outside a wrong box", COrbalDatasetSource::PointInPolygon(5, 5, x, y, sizes, 1, 6, 6, 10, 10), 0},
        {"vertex at tolerance 0", COrbalDatasetSource::PointNearPolyline(10, 10, x, y, sizes, 1, 0, 0, 10, 10, 0), 1},
        {"near an edge", COrbalDatasetSource::PointNearPolyline(5, 10.5, x, y, sizes, 1, 0, 0, 10, 10, 0.5), 1},
        {"too far", COrbalDatasetSource::PointNearPolyline(5, 11, x, y, sizes, 1, 0, 0, 10, 10, 0.5), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    double box[4];
    // With no parts the result is an inverted box, minimum above maximum, which marks it as empty
    // and lets a later minimum and maximum replace it.
    COrbalDatasetSource::CalculateFeatureBoundingBox(x, y, sizes, 0, &box[0], &box[1], &box[2], &box[3]);
    EXPECT_EQ(std::vector<double>(box, box + 4), (std::vector<double>{1e300, 1e300, -1e300, -1e300}));
    COrbalDatasetSource::CalculateFeatureBoundingBox(x, y, sizes, 1, &box[0], &box[1], &box[2], &box[3]);
    EXPECT_EQ(std::vector<double>(box, box + 4), (std::vector<double>{0, 0, 10, 10}));
}
