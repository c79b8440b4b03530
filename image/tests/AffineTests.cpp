// The control-point model: fits, point transforms both ways, the solver's
// refusals, and the georeferenced image transforms.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "AffineModel.h"
#include "ProcessingSupport.h"
#include "Qzimage.h"

using qzimage::test::AllPixels;
using qzimage::test::MakePicture;
using qzimage::test::OwnedHandle;
using qzimage::test::PixelAt;
using qzimage::test::Rgb;

namespace {

struct Point {
    double x, y;
};

// Resets the model, adds the pairs and fits; the fit's answer.
int Fit(const std::vector<std::pair<Point, Point>>& pairs)
{
    EXPECT_EQ(Qzimage_AffineReset(), 1);
    for (const auto& [a, b] : pairs) EXPECT_EQ(Qzimage_AffineAddControlPoint(a.x, a.y, b.x, b.y), 1);
    return Qzimage_AffineCalculate();
}

class Affine : public ::testing::Test {
protected:
    void TearDown() override { Qzimage_AffineReset(); }
};

TEST_F(Affine, ThreePointTranslationIsExact)
{
    ASSERT_EQ(Fit({{{0, 0}, {10, -5}}, {{4, 0}, {14, -5}}, {{0, 3}, {10, -2}}}), 1);
    double x = 2.5, y = 7.25;
    ASSERT_EQ(Qzimage_AffineApplicaDiretta(&x, &y), 1);
    EXPECT_DOUBLE_EQ(x, 12.5);
    EXPECT_DOUBLE_EQ(y, 2.25);
    ASSERT_EQ(Qzimage_AffineApplicaInversa(&x, &y), 1);
    EXPECT_NEAR(x, 2.5, 1e-12);
    EXPECT_NEAR(y, 7.25, 1e-12);
    // The coefficients themselves: a = e = 1, b = d = 0.
    std::vector<double> u{0, 4, 0}, v{0, 0, 3}, s{10, 14, 10}, t{-5, -5, -2};
    qzimage::AffineModel m;
    ASSERT_EQ(qzimage::FitAffine(u, v, s, t, &m), 1);
    EXPECT_NEAR(m.a, 1, 1e-14);
    EXPECT_NEAR(m.e, 1, 1e-14);
    EXPECT_NEAR(m.b, 0, 1e-14);
    EXPECT_NEAR(m.d, 0, 1e-14);
    EXPECT_NEAR(m.c, 10, 1e-13);
    EXPECT_NEAR(m.f, -5, 1e-13);
}

TEST_F(Affine, SimilarityAndLeastSquares)
{
    // Four points on a rotation by 30 degrees, scale 2 and a shift, in
    // coordinates of a national grid: fitted exactly by normal equations.
    const double c = 2 * std::cos(M_PI / 6), s = 2 * std::sin(M_PI / 6);
    auto similar = [&](Point p) { return Point{c * p.x - s * p.y + 1500000, s * p.x + c * p.y + 4900000}; };
    std::vector<std::pair<Point, Point>> pairs;
    for (Point p : {Point{10, 20}, Point{500, 40}, Point{30, 700}, Point{620, 810}}) pairs.push_back({p, similar(p)});
    ASSERT_EQ(Fit(pairs), 1);
    double x = 123.0, y = 456.0;
    ASSERT_EQ(Qzimage_AffineApplicaDiretta(&x, &y), 1);
    const Point want = similar({123, 456});
    EXPECT_NEAR(x, want.x, 1e-6);
    EXPECT_NEAR(y, want.y, 1e-6);
    ASSERT_EQ(Qzimage_AffineApplicaInversa(&x, &y), 1);
    EXPECT_NEAR(x, 123, 1e-6);
    EXPECT_NEAR(y, 456, 1e-6);

    // Noisy points: the least-squares fit lies between them.
    std::vector<std::pair<Point, Point>> noisy;
    const double noise[5][2] = {{0.1, -0.1}, {-0.1, 0.05}, {0.05, 0.1}, {-0.05, -0.05}, {0, 0}};
    int i = 0;
    for (Point p : {Point{0, 0}, Point{100, 0}, Point{0, 100}, Point{100, 100}, Point{50, 50}}) {
        noisy.push_back({p, {p.x + 7 + noise[i][0], p.y - 3 + noise[i][1]}});
        ++i;
    }
    ASSERT_EQ(Fit(noisy), 1);
    x = 50, y = 50;
    ASSERT_EQ(Qzimage_AffineApplicaDiretta(&x, &y), 1);
    EXPECT_NEAR(x, 57, 0.1);
    EXPECT_NEAR(y, 47, 0.1);
}

TEST_F(Affine, DegenerateControlPointsAreRefused)
{
    struct Case {
        const char* what;
        std::vector<std::pair<Point, Point>> pairs;
    } cases[] = {
        {"two points", {{{0, 0}, {1, 1}}, {{5, 0}, {6, 1}}}},
        {"no points", {}},
        {"first-system X all 0", {{{0, 0}, {1, 1}}, {{0, 5}, {6, 1}}, {{0, 9}, {3, 3}}, {{0, 2}, {7, 7}}}},
        {"three X all 0", {{{0, 0}, {1, 1}}, {{0, 5}, {6, 1}}, {{0, 9}, {3, 3}}}},
        {"collinear", {{{0, 0}, {1, 1}}, {{1, 1}, {6, 1}}, {{2, 2}, {3, 3}}, {{5, 5}, {7, 7}}}},
        {"collinear far away", {{{4e6, 5e6}, {1, 1}}, {{4e6 + 1, 5e6 + 2}, {6, 1}}, {{4e6 + 3, 5e6 + 6}, {3, 3}}}},
        {"coincident", {{{3, 4}, {1, 1}}, {{3, 4}, {2, 2}}, {{3, 4}, {3, 3}}}},
        {"second system collinear", {{{0, 0}, {0, 0}}, {{1, 0}, {1, 1}}, {{0, 1}, {2, 2}}}},
        {"not a number", {{{0, 0}, {0, 0}}, {{1, 0}, {1, 0}}, {{0, NAN}, {0, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Fit(c.pairs), 0);
        double x = 1, y = 2;
        // "second system collinear" fits forward only: points go forward,
        // not back.
        const bool forwardOnly = std::string(c.what) == "second system collinear";
        EXPECT_EQ(Qzimage_AffineApplicaDiretta(&x, &y), forwardOnly ? 1 : 0);
        x = 1, y = 2;
        EXPECT_EQ(Qzimage_AffineApplicaInversa(&x, &y), 0);
        EXPECT_EQ(x, 1);
        EXPECT_EQ(y, 2);
    }
    // Far from the origin, points that do span a plane still fit.
    EXPECT_EQ(Fit({{{4e6, 5e6}, {1, 1}}, {{4e6 + 1, 5e6}, {2, 1}}, {{4e6, 5e6 + 1}, {1, 2}}}), 1);
}

TEST_F(Affine, ResetUnfits)
{
    ASSERT_EQ(Fit({{{0, 0}, {1, 1}}, {{1, 0}, {2, 1}}, {{0, 1}, {1, 2}}}), 1);
    ASSERT_EQ(Qzimage_AffineReset(), 1);
    double x = 3, y = 4;
    EXPECT_EQ(Qzimage_AffineApplicaDiretta(&x, &y), 0);
    EXPECT_EQ(Qzimage_AffineApplicaInversa(&x, &y), 0);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
    // The points went too: a fit now has none.
    EXPECT_EQ(Qzimage_AffineCalculate(), 0);
}

TEST_F(Affine, IdentityTransformSizesTheResult)
{
    OwnedHandle src, dst;
    const int w = 20, h = 10;
    MakePicture(src, w, h, 24, [](int x, int y) { return Rgb{x * 10, y * 20, 99}; });
    ASSERT_EQ(Fit({{{0, 0}, {0, 0}}, {{1, 0}, {1, 0}}, {{0, 1}, {0, 1}}}), 1);
    struct Case {
        double pixel;
    } cases[] = {{1.0}, {2.5}, {0.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixel);
        double x0 = 0, y0 = 0, p = 0;
        ASSERT_EQ(Qzimage_AffineTransform(dst, src, 1000, 2000, c.pixel, &x0, &y0, &p, 0, nullptr), 1);
        const double wp = w * c.pixel;
        EXPECT_DOUBLE_EQ(p, 0.9 * wp / (wp + 1));
        EXPECT_EQ(Qzimage_GetWidth(dst), int((wp + 1) / 0.9 + 0.4999999));
        EXPECT_EQ(x0, 1000);
        EXPECT_EQ(y0, 2000);
        EXPECT_EQ(Qzimage_GetDepth(dst), 24);
    }
    // Pixel size 1: the result maps back into the source; its upper-left
    // pixel is the source's upper-left one.
    double x0 = 0, y0 = 0, p = 0;
    ASSERT_EQ(Qzimage_AffineTransform(dst, src, 0, 0, 1.0, &x0, &y0, &p, 0, nullptr), 1);
    const int hd = Qzimage_GetHeight(dst);
    EXPECT_EQ(PixelAt(dst, 0, hd - 1), PixelAt(src, 0, h - 1));
    // Output pixels whose source lies outside get white.
    ASSERT_EQ(Qzimage_AffineTransformEx(dst, 30, 10, -5.5, 0, 1, src, 0, 0, 1, 0, nullptr), 1);
    for (int x = 0; x < 30; ++x) {
        // Source column x - 5.5, truncated toward zero: positions between -1
        // and 0 still land on column 0.
        const double sx = x - 5.5;
        const bool inside = sx > -1 && sx < w;
        EXPECT_EQ(PixelAt(dst, x, 4), (inside ? PixelAt(src, int(sx), 4) : Rgb{255, 255, 255})) << x;
    }
}

TEST_F(Affine, TransformExMapsIntoAGivenGrid)
{
    OwnedHandle src, dst;
    // Source: 8 x 6 pixels of 10 units from (100, 200).
    MakePicture(src, 8, 6, 24, [](int x, int y) { return Rgb{x * 30, y * 40, 5}; });
    // Second system = first shifted by (+1000, -500).
    ASSERT_EQ(Fit({{{0, 0}, {1000, -500}}, {{10, 0}, {1010, -500}}, {{0, 10}, {1000, -490}}}), 1);
    // Output grid equal to the source's grid in the second system, moved by
    // half a pixel so that each output pixel maps to a source pixel's middle
    // (the mapping adds no half-pixel offset of its own).
    ASSERT_EQ(Qzimage_AffineTransformEx(dst, 8, 6, 1105, -295, 10, src, 100, 200, 10, 0, nullptr), 1);
    EXPECT_EQ(AllPixels(dst), AllPixels(src));
    // Shifted one pixel east, with a background colour for the last column.
    ASSERT_EQ(Qzimage_AffineTransformExBackColor(dst, 8, 6, 1115, -295, 10, src, 100, 200, 10, 0, nullptr, 1, 2,
                                                 3),
              1);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 7; ++x) EXPECT_EQ(PixelAt(dst, x, y), PixelAt(src, x + 1, y));
        EXPECT_EQ(PixelAt(dst, 7, y), (Rgb{1, 2, 3}));
    }
    // Progress: 0, each row start, 100 on this thread.
    static std::vector<int> seen;
    seen.clear();
    ASSERT_EQ(Qzimage_AffineTransformEx(dst, 8, 4, 1100, -300, 10, src, 100, 200, 10, 1,
                                        [](int percent) { seen.push_back(percent); }),
              1);
    EXPECT_EQ(seen, (std::vector<int>{0, 25, 50, 75, 100}));
    // Palette sources keep their palette.
    OwnedHandle p8;
    ASSERT_EQ(Qzimage_Create(p8, 4, 4, 8), 1);
    ASSERT_EQ(Qzimage_SetGrayPalette(p8), 1);
    ASSERT_EQ(Qzimage_AffineTransformEx(dst, 4, 4, 1100, -300, 10, p8, 100, 200, 10, 0, nullptr), 1);
    EXPECT_EQ(Qzimage_GetDepth(dst), 8);
    int n = 0;
    unsigned char r[256], g[256], b[256];
    ASSERT_EQ(Qzimage_GetPalette(dst, &n, r, g, b), 1);
    EXPECT_EQ(n, 256);
}

TEST_F(Affine, TransformRefusals)
{
    OwnedHandle src, dst, empty;
    MakePicture(src, 4, 4, 24, [](int, int) { return Rgb{7, 7, 7}; });
    double x0 = -1, y0 = -1, p = -1;
    // No model.
    EXPECT_EQ(Qzimage_AffineTransform(dst, src, 0, 0, 1, &x0, &y0, &p, 0, nullptr), 0);
    EXPECT_EQ(Qzimage_AffineTransformEx(dst, 4, 4, 0, 0, 1, src, 0, 0, 1, 0, nullptr), 0);
    ASSERT_EQ(Fit({{{0, 0}, {0, 0}}, {{1, 0}, {1, 0}}, {{0, 1}, {0, 1}}}), 1);
    // Bad and empty handles.
    EXPECT_EQ(Qzimage_AffineTransform(dst, empty, 0, 0, 1, &x0, &y0, &p, 0, nullptr), 0);
    EXPECT_EQ(Qzimage_AffineTransform(-2, src, 0, 0, 1, &x0, &y0, &p, 0, nullptr), 0);
    EXPECT_EQ(Qzimage_AffineTransformEx(dst, 4, 4, 0, 0, 1, 4321, 0, 0, 1, 0, nullptr), 0);
    // Pixel size 0: no division by it, 0 and nothing written.
    EXPECT_EQ(Qzimage_AffineTransform(dst, src, 0, 0, 0, &x0, &y0, &p, 0, nullptr), 0);
    EXPECT_EQ(Qzimage_AffineTransformEx(dst, 4, 4, 0, 0, 1, src, 0, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(x0, -1);
    EXPECT_EQ(p, -1);
    EXPECT_FALSE(Qzimage_GetWidth(dst));
    // A model that flattens every X onto one value collapses the result.
    ASSERT_EQ(Fit({{{0, 0}, {5, 0}}, {{1, 0}, {5, 1}}, {{0, 1}, {5, 2}}}), 0);
    std::vector<double> u{0, 1, 0}, v{0, 0, 1}, s{5, 5, 5}, t{0, 1, 2};
    qzimage::AffineModel m;
    EXPECT_EQ(qzimage::FitAffine(u, v, s, t, &m), 1);  // forward alone is sound
    // A grid too large to make, or a pixel so small the result would be:
    // 0, nothing written.
    ASSERT_EQ(Fit({{{0, 0}, {0, 0}}, {{1, 0}, {1, 0}}, {{0, 1}, {0, 1}}}), 1);
    EXPECT_EQ(Qzimage_AffineTransformEx(dst, 300000, 300000, 0, 0, 1, src, 0, 0, 1, 0, nullptr), 0);
    EXPECT_EQ(Qzimage_AffineTransform(dst, src, 0, 0, 1e6, &x0, &y0, &p, 0, nullptr), 0);
    EXPECT_EQ(p, -1);
    EXPECT_FALSE(Qzimage_GetWidth(dst));
    // Sizes of no width: 0.
    EXPECT_EQ(Qzimage_AffineTransformEx(dst, 0, 4, 0, 0, 1, src, 0, 0, 1, 0, nullptr), 0);
}

TEST_F(Affine, SameHandleAsSourceAndDestination)
{
    OwnedHandle h;
    MakePicture(h, 6, 5, 24, [](int x, int y) { return Rgb{x * 40, y * 50, 1}; });
    const auto before = AllPixels(h);
    ASSERT_EQ(Fit({{{0, 0}, {0, 0}}, {{1, 0}, {1, 0}}, {{0, 1}, {0, 1}}}), 1);
    ASSERT_EQ(Qzimage_AffineTransformEx(h, 6, 5, 0, 0, 1, h, 0, 0, 1, 0, nullptr), 1);
    EXPECT_EQ(AllPixels(h), before);
    double x0, y0, p;
    ASSERT_EQ(Qzimage_AffineTransform(h, h, 0, 0, 1, &x0, &y0, &p, 1, nullptr), 1);
    EXPECT_GT(Qzimage_GetWidth(h), 6);
}

}  // namespace
