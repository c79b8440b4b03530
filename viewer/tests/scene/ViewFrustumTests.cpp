// The camera projection against a real OpenGL context, the window mapping,
// the plane helpers, and the screen measures of boxes on synthetic frames.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "../ViewerTestSupport.h"
#include "scene/Scene.h"
#include "scene/ViewFrustum.h"

namespace {

const double kT = std::tan(0.39269908169872414);

class FrustumGl : public viewer_test::GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        m_extents.SetExtents(0, 0, 0, 100, 50, 20);
        m_extents.Calculate();
        m_rect = {0, 0, 1000, 500};
        glViewport(0, 0, 1000, 500);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(0, 0, -2);
    }
    CAirplane m_airplane;
    CSceneExtents m_extents;
    CViewRect m_rect;
};

TEST_F(FrustumGl, ViewWindowTable)
{
    struct Case {
        const char* what;
        bool setWindow;
        CViewRect part;
        double sx, sy, tx, ty;
    };
    const Case cases[] = {
        {"first frame: 45 degrees over the shorter side", false, {}, 0.5, 1, 0, 0},
        {"top-left quarter fills the viewport", true, {0, 0, 500, 250}, 1, 2, 1, -1},
        {"top-left square keeps proportions, centred", true, {0, 0, 250, 250}, 1, 2, 1.5, -1},
        {"centre square fills the height", true, {250, 0, 750, 500}, 0.5, 1, 0, 0},
        {"whole client rectangle restores the first frame", true, {0, 0, 1000, 500}, 0.5, 1, 0, 0},
    };
    CViewFrustum f(m_airplane, m_extents, m_rect);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.setWindow) f.SetViewWindow(c.part);
        f.SetupProjection(0, 0, 0, 3.0f);
        double sx, sy, tx, ty;
        f.GetWindowScale(sx, sy, tx, ty);
        EXPECT_NEAR(sx, c.sx, 1e-9);
        EXPECT_NEAR(sy, c.sy, 1e-9);
        EXPECT_NEAR(tx, c.tx, 1e-9);
        EXPECT_NEAR(ty, c.ty, 1e-9);
        // The loaded projection is the scale and shift before the frustum.
        const float* p = f.GetProjection();
        const double n = f.GetNear();
        EXPECT_NEAR(p[0], c.sx * n / (kT * n), 1e-4);
        EXPECT_NEAR(p[5], c.sy * n / (kT * n), 1e-4);
        EXPECT_NEAR(p[8], -c.tx, 1e-5);
        EXPECT_NEAR(p[9], -c.ty, 1e-5);
        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(mode, GL_MODELVIEW);
    }
}

TEST_F(FrustumGl, FrameStateAndWindowMatrix)
{
    CViewFrustum f(m_airplane, m_extents, m_rect);
    double x0, y0, x1, y1;
    f.GetViewWindow(x0, y0, x1, y1);
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(y1, 0);
    f.SetupProjection(0, 0, 0, 5.0f);
    // Far = |radius - z translation of the modelview|.
    EXPECT_NEAR(f.GetFar(), 7.0, 1e-6);
    EXPECT_EQ(f.GetViewport()[2], 1000);
    EXPECT_EQ(f.GetViewport()[3], 500);
    EXPECT_NEAR(f.GetModelview()[14], -2.0f, 1e-6);
    // The scene centre lands in the middle of the window.
    const float* m = f.GetWindowMatrix();
    const double X = m[12], Y = m[13], W = m[15];
    EXPECT_NEAR(X / W, 500, 1e-2);
    EXPECT_NEAR(Y / W, 250, 1e-2);
    // Planes are unit length and the centre is inside all six.
    for (int k = 0; k < 6; ++k) {
        const CClipPlane& p = f.GetPlanes()[k];
        EXPECT_NEAR(std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c), 1.0, 1e-5);
        EXPECT_GT(p.Distance(0, 0, 0), 0) << k;
    }
    EXPECT_DOUBLE_EQ(f.GetDefaultCameraHeight(), 10 + 1.05 * 100);
}

TEST(ViewFrustum, NearDistanceByDepthBits)
{
    const struct {
        int bits;
        double nearDistance;
    } cases[] = {{0, 5e-05}, {16, 5e-05}, {17, 5e-06}, {24, 5e-06}, {25, 5e-07}, {32, 5e-07}};
    for (const auto& c : cases) EXPECT_EQ(CViewFrustum::NearForDepthBits(c.bits), c.nearDistance) << c.bits;
}

TEST(ViewFrustum, WindowMappingKeepsOneScale)
{
    CWindowMapping m;
    m.Update();
    EXPECT_EQ(m.m_scaleX, 1);
    EXPECT_EQ(m.m_scaleY, -1);
    EXPECT_EQ(m.m_offsetX, 0);
    EXPECT_EQ(m.m_offsetY, 0);
    m.m_worldX0 = 0; m.m_worldX1 = 10; m.m_worldY0 = 0; m.m_worldY1 = 10;
    m.m_deviceX0 = 0; m.m_deviceX1 = 200; m.m_deviceY0 = 0; m.m_deviceY1 = 100;
    m.Update();
    EXPECT_EQ(m.m_scaleX, 10);
    EXPECT_EQ(m.m_scaleY, -10);
    EXPECT_EQ(m.m_offsetX, 50);
    EXPECT_EQ(m.m_offsetY, 100);
    // A world window without width keeps the unit scale instead of dividing by zero.
    m.m_worldX1 = 0;
    m.Update();
    EXPECT_EQ(m.m_scaleX, 1);
    EXPECT_EQ(m.m_scaleY, -1);
}

TEST(ViewFrustum, MatricesPlanesAndVectors)
{
    float a[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float r[16];
    MatrixMultiply4x4(r, a, id);
    EXPECT_EQ(0, std::memcmp(r, a, sizeof r));
    float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};  // translation
    float s[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};  // scale
    MatrixMultiply4x4(t, t, s);                                   // in place: translate after scaling
    EXPECT_EQ(t[0], 2);
    EXPECT_EQ(t[12], 5);
    MatrixMultiply4x4(s, t, s);
    EXPECT_EQ(s[0], 4);

    CClipPlane planes[6];
    ExtractFrustumPlanes(planes, id, id);
    // Identity: the unit cube, each plane facing inward.
    EXPECT_EQ(planes[CViewFrustum::kTop].b, -1);
    EXPECT_EQ(planes[CViewFrustum::kTop].d, 1);
    EXPECT_EQ(planes[CViewFrustum::kLeft].a, 1);
    EXPECT_EQ(planes[CViewFrustum::kNear].c, 1);
    EXPECT_EQ(planes[CViewFrustum::kFar].c, -1);

    const float p0[3] = {0, 0, 1}, p1[3] = {1, 0, 1}, p2[3] = {0, 1, 1};
    float plane[4];
    PlaneFromPoints(plane, p0, p1, p2);
    EXPECT_FLOAT_EQ(plane[2], 1);
    EXPECT_FLOAT_EQ(plane[3], -1);
    PlaneFromPoints(plane, p0, p0, p2);
    EXPECT_FALSE(std::isfinite(plane[0]) && std::isfinite(plane[1]) && std::isfinite(plane[2]));
    float v[3] = {3, 4, 0};
    EXPECT_FLOAT_EQ(VectorLength(v), 5);
    VectorNormalize(v);
    EXPECT_FLOAT_EQ(v[0], 0.6f);
    float c[3];
    VectorCross(c, p1, p2);
    EXPECT_FLOAT_EQ(c[2], 1);
    EXPECT_FLOAT_EQ(VectorDot(p1, p2), 1);
}

TEST(ClipPlane, ClipsInVertexOrder)
{
    const CClipPlane keepRight{1, 0, 0, 0};  // x >= 0
    const float square[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    float out[3 * 8];
    bool changed = false;
    EXPECT_EQ(keepRight.ClipPolygon(4, square, out, &changed), 4);
    EXPECT_TRUE(changed);
    for (int k = 0; k < 4; ++k) EXPECT_GE(out[3 * k], 0.0f);
    // A vertex on the plane is inside and changes nothing.
    const float onPlane[] = {0, 0, 0, 1, 0, 0, 1, 1, 0};
    changed = false;
    EXPECT_EQ(keepRight.ClipPolygon(3, onPlane, out, &changed), 3);
    EXPECT_FALSE(changed);
    EXPECT_EQ(keepRight.ClipPolygon(2, square, out, &changed), 0);
    const CClipPlane keepLeft{-1, 0, 0, -5};  // x <= -5: nothing
    EXPECT_EQ(keepLeft.ClipPolygon(4, square, out, &changed), 0);
}

// A synthetic 100 x 100 frame: camera at the origin looking down -z.
class Measures : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_extents.SetExtents(0, 0, 0, 100, 100, 100);
        m_extents.Calculate();
        const float n = 0.5f, fr = 10.0f, h = 0.5f;
        float p[16] = {};
        p[0] = 2 * n / (2 * h);
        p[5] = 2 * n / (2 * h);
        p[10] = -(fr + n) / (fr - n);
        p[11] = -1;
        p[14] = -2 * fr * n / (fr - n);
        const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const int vp[4] = {0, 0, 100, 100};
        m_frustum.SetFrameState(id, p, vp);
    }
    // A 1024 x 768 frame turned about z, tilted about x and stepped back
    // along -z by random amounts, with a random near plane, far plane and
    // field of view.
    void SetRandomTiltedFrame(std::mt19937& random)
    {
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const float a = 6.2831853f * unit(random), b = 1.5f * unit(random);
        const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        const float mv[16] = {ca, -sa * cb, -sa * sb, 0, sa, ca * cb, ca * sb, 0, 0, -sb, cb, 0,
                              0.3f * unit(random), -0.2f * unit(random), -1.0f - 2.0f * unit(random), 1};
        const float n = 0.01f + 0.2f * unit(random), fr = 4.0f + 6.0f * unit(random), h = n * (0.3f + unit(random));
        float p[16] = {};
        p[0] = n / h;
        p[5] = n / h * (0.6f + 0.8f * unit(random));
        p[10] = -(fr + n) / (fr - n);
        p[11] = -1;
        p[14] = -2 * fr * n / (fr - n);
        const int vp[4] = {0, 0, 1024, 768};
        m_frustum.SetFrameState(mv, p, vp);
    }
    CAirplane m_airplane;
    CSceneExtents m_extents;
    CViewRect m_rect{0, 0, 100, 100};
    CViewFrustum m_frustum{m_airplane, m_extents, m_rect};
};

TEST_F(Measures, BehindTheNearPlaneIsNotVisible)
{
    const float behind[6] = {-0.1f, -0.1f, 0.5f, 0.1f, 0.1f, 1.0f};
    const float betweenEyeAndNear[6] = {-0.01f, -0.01f, -0.4f, 0.01f, 0.01f, -0.1f};
    for (const float* box : {behind, betweenEyeAndNear}) {
        uint32_t area = 7, visible = 7;
        int lo = 7, hi = 7;
        EXPECT_FALSE(m_frustum.CalculateVisibilityAndDistances(box, &area, &visible, &lo, &hi));
        EXPECT_EQ(area, 0u);
        EXPECT_EQ(visible, 0u);
        EXPECT_EQ(lo, 0);
        EXPECT_EQ(hi, 0);
        CTileMeasures m;
        m.m_nArea = 9;
        EXPECT_FALSE(m_frustum.MeasureTile(box, m));
        EXPECT_EQ(m.m_nMinDistance, -1);
        EXPECT_EQ(m.m_nMaxDistance, -1);
        EXPECT_EQ(m.m_nArea, 0u);
    }
}

TEST_F(Measures, FaceOnScreenAndDistances)
{
    // A face at depth 1.5 a quarter of the view wide: 50 x 50 pixels.
    const float box[6] = {-0.375f, -0.375f, -2.5f, 0.375f, 0.375f, -1.5f};
    uint32_t area = 0, visible = 0;
    int lo = 0, hi = 0;
    ASSERT_TRUE(m_frustum.CalculateVisibilityAndDistances(box, &area, &visible, &lo, &hi));
    EXPECT_NEAR(area, 625u, 2u);
    EXPECT_EQ(visible, area);
    // Corners 1.0 and 2.0 scene units beyond the near plane, 100 world units each.
    EXPECT_NEAR(lo, 100, 1);
    EXPECT_NEAR(hi, 200, 1);
    float fl, fh;
    CClipBox clip;
    std::memcpy(clip.v, box, sizeof clip.v);
    clip.CalculateMinAndMaxDistanceToNear(m_frustum.GetPlanes(), &fl, &fh);
    EXPECT_NEAR(fl, 1.0f, 1e-5);
    EXPECT_NEAR(fh, 2.0f, 1e-5);
}

TEST_F(Measures, ScreenFillingBoxFromCloseBy)
{
    const float box[6] = {-10, -10, -2, 10, 10, -1};
    uint32_t area = 0, visible = 0;
    int lo, hi;
    ASSERT_TRUE(m_frustum.CalculateVisibilityAndDistances(box, &area, &visible, &lo, &hi));
    EXPECT_NEAR(double(visible), 10000.0, 100.0);
    EXPECT_NEAR(double(area), 1000000.0, 1000.0);
}

TEST_F(Measures, PartlyOffScreenFaceMeasuresWhole)
{
    // Half of the face lies left of the view: projected area counts it all.
    const float box[6] = {-3.0f, -0.375f, -2.5f, 0.0f, 0.375f, -1.5f};
    uint32_t area = 0, visible = 0;
    int lo, hi;
    ASSERT_TRUE(m_frustum.CalculateVisibilityAndDistances(box, &area, &visible, &lo, &hi));
    EXPECT_NEAR(double(area), 2500.0, 3.0);
    EXPECT_NEAR(double(visible), 1250.0, 3.0);
}

TEST_F(Measures, EyePlanePointGivesAllBits)
{
    CClipPlane open[6];
    for (auto& p : open) p = {0, 0, 0, 1};
    const float w0[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    const int vp[4] = {0, 0, 100, 100};
    m_frustum.SetRawFrame(open, w0, vp);
    const float box[6] = {0, 0, 0, 1, 1, 1};
    uint32_t area = 0, visible = 0;
    int lo, hi;
    EXPECT_TRUE(m_frustum.CalculateVisibilityAndDistances(box, &area, &visible, &lo, &hi));
    EXPECT_EQ(area, 0xFFFFFFFFu);
    EXPECT_EQ(visible, 0xFFFFFFFFu);
}


// The measure tests each box against the planes before clipping its faces;
// on 20,000 boxes in tilted and turned frames (inside, outside, straddling
// one or several planes, behind the eye, tiny and huge) it must give the
// same two areas, to the pixel, as clipping every face of every box.
TEST_F(Measures, BoxTestsAgreeWithClippingEveryFace)
{
    std::mt19937 random(118);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int outside = 0, inside = 0, straddling = 0;
    for (int frame = 0; frame < 20; ++frame) {
        SetRandomTiltedFrame(random);
        for (int k = 0; k < 1000; ++k) {
            float box[6];
            for (int axis = 0; axis < 3; ++axis) {
                const float centre = 8.0f * unit(random) - 4.0f;
                const float half = std::pow(10.0f, -3.0f + 3.5f * unit(random));
                box[axis] = centre - half;
                box[axis + 3] = centre + half;
            }
            CClipBox clip;
            std::memcpy(clip.v, box, sizeof clip.v);
            uint32_t fastVisible = 1, slowVisible = 2;
            const uint32_t fast = clip.CalculateVisibleArea(m_frustum, m_frustum.GetPlanes(), 1024, 768, &fastVisible);
            const uint32_t slow = clip.ClipFaces(m_frustum, m_frustum.GetPlanes(), 768, &slowVisible);
            ASSERT_EQ(fast, slow) << "frame " << frame << " box " << k;
            ASSERT_EQ(fastVisible, slowVisible) << "frame " << frame << " box " << k;
            if (slow == 0) ++outside;
            else if (slowVisible == slow) ++inside;
            else ++straddling;
        }
    }
    // The boxes cover the three cases well.
    EXPECT_GT(outside, 1000);
    EXPECT_GT(inside, 500);
    EXPECT_GT(straddling, 500);
}

// A box found beyond a plane stands for every box inside it: none of them
// may measure anything. Boxes put just beyond one plane (where the rounding
// of the corners' distances decides) and random ones, in tilted frames; the
// boxes inside share a corner with the outer box or lie anywhere in it.
TEST_F(Measures, BoxesInsideABoxBeyondAPlaneMeasureNothing)
{
    std::mt19937 random(1180);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int beyond = 0, notBeyond = 0, beyondAtTheEdge = 0;
    for (int frame = 0; frame < 20; ++frame) {
        SetRandomTiltedFrame(random);
        const CClipPlane* planes = m_frustum.GetPlanes();
        for (int k = 0; k < 600; ++k) {
            CClipBox outer;
            for (int axis = 0; axis < 3; ++axis) {
                const float centre = 8.0f * unit(random) - 4.0f;
                const float half = std::pow(10.0f, -3.0f + 3.0f * unit(random));
                outer.v[axis] = centre - half;
                outer.v[axis + 3] = centre + half;
            }
            const bool atTheEdge = k % 2 == 0;
            if (atTheEdge) {
                // Moved along one plane's normal until its nearest corner
                // lies a hair beyond that plane.
                const CClipPlane& q = planes[k / 2 % 6];
                float top = -1e30f;
                for (int c = 0; c < 8; ++c)
                    top = std::max(top, q.Distance(outer.v[(c & 1) ? 3 : 0], outer.v[(c & 2) ? 4 : 1],
                                                   outer.v[(c & 4) ? 5 : 2]));
                const float shift = top + std::pow(10.0f, -7.0f + 4.0f * unit(random));
                const float along[3] = {q.a, q.b, q.c};
                for (int axis = 0; axis < 3; ++axis) {
                    outer.v[axis] -= shift * along[axis];
                    outer.v[axis + 3] -= shift * along[axis];
                }
            }
            if (!outer.IsBeyondAPlane(planes)) {
                ++notBeyond;
                continue;
            }
            ++beyond;
            beyondAtTheEdge += atTheEdge;
            for (int inner = 0; inner < 12; ++inner) {
                float box[6];
                for (int axis = 0; axis < 3; ++axis) {
                    const float lo = outer.v[axis], hi = outer.v[axis + 3];
                    float u = lo + (hi - lo) * unit(random), w = lo + (hi - lo) * unit(random);
                    if (u > w) std::swap(u, w);
                    // The first ones keep one corner of the outer box, the
                    // first of all is the outer box itself.
                    if (inner < 4 && ((inner >> (axis % 2)) & 1) == 0) w = hi;
                    if (inner < 4 && ((inner >> (axis % 2)) & 1) == 1) u = lo;
                    if (inner == 0) u = lo, w = hi;
                    box[axis] = u;
                    box[axis + 3] = w;
                }
                uint32_t area = 7, visible = 7;
                int lo = 7, hi = 7;
                ASSERT_FALSE(m_frustum.CalculateVisibilityAndDistances(box, &area, &visible, &lo, &hi))
                    << "frame " << frame << " box " << k << " inner " << inner;
                ASSERT_EQ(area, 0u);
                ASSERT_EQ(visible, 0u);
            }
        }
    }
    EXPECT_GT(beyond, 2000);
    EXPECT_GT(beyondAtTheEdge, 1000);
    EXPECT_GT(notBeyond, 2000);
}

// A box in view is never beyond a plane, nor one that holds a box in view.
TEST_F(Measures, BoxesInViewAreNotBeyondAPlane)
{
    CClipBox inView;
    const float face[6] = {-0.375f, -0.375f, -2.5f, 0.375f, 0.375f, -1.5f};
    std::memcpy(inView.v, face, sizeof face);
    EXPECT_FALSE(inView.IsBeyondAPlane(m_frustum.GetPlanes()));
    CClipBox around = inView;
    around.v[3] = 50.0f;  // reaching far to the right
    around.v[2] = 30.0f;  // and behind the eye
    EXPECT_FALSE(around.IsBeyondAPlane(m_frustum.GetPlanes()));
    CClipBox behind;
    const float back[6] = {-0.1f, -0.1f, 0.5f, 0.1f, 0.1f, 1.0f};
    std::memcpy(behind.v, back, sizeof back);
    EXPECT_TRUE(behind.IsBeyondAPlane(m_frustum.GetPlanes()));
}

}  // namespace
