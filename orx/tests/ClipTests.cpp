// Rectangle clipping into pixels: points, polylines in runs, rings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Qzclip.h"

namespace {

// Flattens a clip result into one string so that a whole polyline compares at once. The runs lie
// back to back in points, so k goes on counting across runs while i restarts in each: counts {2,
// 3} read points 0-1, then 2-4. Zero runs give an empty string.
std::string Runs(POINT* points, int* counts, int runs)
{
    std::string s;
    int k = 0;
    for (int p = 0; p < runs; ++p) {
        if (p) s += " | ";
        for (int i = 0; i < counts[p]; ++i, ++k) s += (i ? " " : "") + std::to_string(points[k].x) + "," + std::to_string(points[k].y);
    }
    return s;
}

// Window 0..10 on 100 x 100 pixels: scale 10, y flipped.
void StartTenUnits()
{
    Qzclip_Start(0, 0, 10, 10, 0, 100, 10.0, 0, 0, 1);
}

}  // namespace

TEST(Clipping, PointsInsideOnTheEdgeAndOutside)
{
    StartTenUnits();
    POINT p{};
    // 2.5 * 10 gives pixel 25 across and, because y is flipped, 100 - 7.5 * 10 gives 25 down.
    EXPECT_TRUE(Qzclip_ClipPoint(2.5, 7.5, &p));
    EXPECT_EQ(p.x, 25);
    EXPECT_EQ(p.y, 25);
    // The window is closed: its corner (10, 0) still counts as inside and maps to 100,100, while
    // 10.01 just past the edge does not.
    EXPECT_TRUE(Qzclip_ClipPoint(10, 0, &p));
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, 100);
    EXPECT_FALSE(Qzclip_ClipPoint(10.01, 5, &p));
    Qzclip_End();
    EXPECT_FALSE(Qzclip_ClipPoint(5, 5, &p));  // no window after the end of a pass
}

TEST(Clipping, PolylinesBreakIntoRunsWhereTheyLeaveTheWindow)
{
    struct Case {
        const char* what;
        std::vector<double> x, y;
        bool visible;
        std::string runs;
    };
    // In "leaves and comes back" the step from (2,5) to (12,5) is cut at x = 10, which ends the
    // first run at 100,50. The piece along x = 12 is outside and yields nothing. The way back
    // enters at (10,8), so the second run starts at 100,20.
    const std::vector<Case> cases = {
        {"inside", {1, 2, 3}, {1, 2, 1}, true, "10,90 20,80 30,90"},
        {"leaves on the right", {5, 15}, {5, 5}, true, "50,50 100,50"},
        {"leaves and comes back", {2, 2, 12, 12, 8, 8}, {2, 5, 5, 8, 8, 9}, true, "20,80 20,50 100,50 | 100,20 80,20 80,10"},
        {"crosses without a vertex inside", {-5, 15}, {5, 5}, true, "0,50 100,50"},
        {"passes by", {-5, -1}, {-5, 20}, false, ""},
    };
    StartTenUnits();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The extent starts inside out, so the first vertex sets all four bounds.
        double exmin = 1e300, eymin = 1e300, exmax = -1e300, eymax = -1e300;
        for (size_t i = 0; i < c.x.size(); ++i) {
            exmin = std::min(exmin, c.x[i]);
            exmax = std::max(exmax, c.x[i]);
            eymin = std::min(eymin, c.y[i]);
            eymax = std::max(eymax, c.y[i]);
        }
        POINT* points = nullptr;
        int* counts = nullptr;
        // Starts at -1 so that the check for 0 runs proves the call wrote the count.
        int runs = -1;
        EXPECT_EQ(Qzclip_ClipPolyline(c.x.data(), c.y.data(), static_cast<int>(c.x.size()), exmin, eymin, exmax, eymax,
                                      &points, &counts, &runs),
                  c.visible);
        if (c.visible) {
            EXPECT_EQ(Runs(points, counts, runs), c.runs);
        } else {
            EXPECT_EQ(runs, 0);
        }
    }
    Qzclip_End();
}

TEST(Clipping, RingsAreCutAlongTheWindowAndHolesKept)
{
    StartTenUnits();
    // A square 5..15 sticking out on two sides, and a hole fully inside.
    const double x[] = {5, 5, 15, 15, 5, 6, 7, 7, 6, 6};
    const double y[] = {5, 15, 15, 5, 5, 6, 6, 7, 7, 6};
    const int sizes[] = {5, 5};
    POINT* points = nullptr;
    int* counts = nullptr;
    int rings = 0;
    ASSERT_TRUE(Qzclip_ClipPolygon(x, y, sizes, 2, 5, 5, 15, 15, &points, &counts, &rings));
    ASSERT_EQ(rings, 2);
    // Asking for one run reads the outer ring alone, since it comes first. Its window corner
    // (10,10) becomes 100,0, a point the input does not contain.
    std::string first = Runs(points, counts, 1);
    EXPECT_NE(first.find("100,0"), std::string::npos) << first;   // the window's corner
    EXPECT_EQ(first.find("150"), std::string::npos) << first;     // nothing beyond the window
    EXPECT_EQ(counts[1], 5);
    // A ring wholly outside gives nothing.
    const double ox[] = {20, 20, 30, 20}, oy[] = {20, 30, 30, 20};
    const int osizes[] = {4};
    EXPECT_FALSE(Qzclip_ClipPolygon(ox, oy, osizes, 1, 20, 20, 30, 30, &points, &counts, &rings));
    Qzclip_End();
}
