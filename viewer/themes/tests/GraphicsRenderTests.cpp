// Graphic objects drawn through a real OpenGL context (Mesa, surfaceless
// EGL): placement matrices, colour and texture state, each object kind at its
// place in its colour, back-to-front drawing, line widths, and the precise
// pick of a textured four-point face.
#include <gtest/gtest.h>

#include <GL/glu.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../../tests/ViewerTestSupport.h"
#include "ColorGl.h"
#include "Face4Gl.h"
#include "LineStippleGl.h"
#include "GraphicObjectList.h"
#include "ObjectPlacement.h"
#include "Texture.h"
#include "TextureGl.h"

namespace {

using viewer_test::GlTest;

// A cube of side 1 about the origin: its middle is 0 and its largest side 1, so the numbers
// written in a .gra record are also scene units. The tests below rely on this when they compare
// file coordinates with GL coordinates without converting.
CSceneExtents UnitScene()
{
    CSceneExtents ext;
    ext.SetExtents(-0.5, -0.5, -0.5, 0.5, 0.5, 0.5);
    ext.Calculate();
    return ext;
}

// Sets up the view that the pixel numbers in these tests depend on. Changing the viewport or the
// projection moves each expected row and column.
class GraphicsGl : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        m_ext = UnitScene();
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Four units across 64 pixels make 16 pixels per unit, with the origin at pixel 32. A
        // point at x = 1 lands at 32 + 16 = 48.
        glOrtho(-2, 2, -2, 2, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Without a depth test whatever is drawn last covers the rest, so a pixel's colour tells
        // the order of drawing.
        glDisable(GL_DEPTH_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    std::string WriteGra(const std::string& name, const std::string& text)
    {
        const std::string path = PathOf(name);
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before the path is returned. Binary mode keeps the line ends as
        // written.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // RGBA of pixel (x, y), y from the bottom.
    std::array<int, 4> Pixel(const std::vector<uint8_t>& px, int x, int y, int width = 64) const
    {
        // Rows run from the bottom with four bytes per pixel: pixel (32, 16) starts at byte (16 *
        // 64 + 32) * 4 = 4224. The coordinates are not checked, so they must lie inside the
        // picture.
        const uint8_t* p = &px[(size_t(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    CSceneExtents m_ext;
};

}  // namespace

TEST_F(GraphicsGl, PlacementHeightLimitAndExactRestore)
{
    // The placement stands at height 20. A limit of 12.5 pulls it down to 12.5, a limit of 30
    // leaves it at 20, and the very low -1000000 stands for no limit at all.
    struct Case {
        float limit;
        float z;
    } cases[] = {{-1000000.0f, 20.0f}, {12.5f, 12.5f}, {30.0f, 20.0f}};
    for (const Case& c : cases) {
        CObjectPlacement placement(&m_ext, 0, 0, 0, 0, 1, 2, 20, 0, 0, 0, 2, 2, 2);
        glLoadIdentity();
        placement.Apply(0, 0, c.limit);
        // The matrix is stored by columns as OpenGL does, so elements 12 to 14 hold the
        // translation and 14 is the height.
        EXPECT_FLOAT_EQ(placement.m_lastMatrix[14], c.z);
        EXPECT_FLOAT_EQ(placement.m_lastMatrix[12], 1.0f);
        // Scale 2 and the half turn about the vertical: x goes to -2x.
        float x, y, z;
        // The point goes through the matrix that Apply has just recorded, so its height must show
        // the same limit as element 14. For x, the scaled and turned point gives -2 and the
        // position adds 1, which makes -1.
        placement.TransformPoint(1, 0, 0, &x, &y, &z);
        EXPECT_NEAR(x, 1.0f - 2.0f, 1e-5);
        EXPECT_NEAR(y, 2.0f, 1e-5);
        EXPECT_NEAR(z, c.z, 1e-5);
        placement.Restore();
    }
    CObjectPlacement low(&m_ext, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 1, 1, 1);
    glLoadIdentity();
    low.Apply(0, 0, 12.5f);
    // A limit above the object must not lift it: height 5 under a limit of 12.5 stays 5.
    EXPECT_FLOAT_EQ(low.m_lastMatrix[14], 5.0f);

    // Restore gives back exactly the matrix found.
    glLoadIdentity();
    // An uneven rotation and shift fill the matrix with values that rounding would disturb.
    // Undoing the placement by multiplying with an inverse would then fail the byte comparison
    // below, while putting back a saved copy passes.
    glRotatef(33, 1, 2, 3);
    glTranslatef(0.1f, 0.2f, 0.3f);
    float before[16], after[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, before);
    // The second argument, 1 here and 0 for the other placements, makes this a facing one.
    CObjectPlacement facing(&m_ext, 1, 0, 0, 0, 3, 4, 5, 10, 0, 45, 1, 2, 3);
    facing.Apply(30, 60, -1000000.0f);
    facing.Restore();
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    EXPECT_EQ(0, std::memcmp(before, after, sizeof before));

    // A facing placement follows the view angle b; a fixed one does not.
    glLoadIdentity();
    facing.Apply(0, 0, -1000000.0f);
    float a0[16];
    // Copied because the next Apply overwrites m_lastMatrix, and the comparison would otherwise
    // set the matrix against itself.
    std::memcpy(a0, facing.m_lastMatrix, sizeof a0);
    facing.Restore();
    facing.Apply(0, 90, -1000000.0f);
    EXPECT_NE(0, std::memcmp(a0, facing.m_lastMatrix, sizeof a0));
    facing.Restore();

    // World centre round trip.
    CSceneExtents big;
    // The box is far from the origin and 2000 units wide, with its middle at (2000, 3000, 50). The
    // way back to world coordinates therefore has to use both the scale and the centre, unlike in
    // the unit scene.
    big.SetExtents(1000, 2000, 0, 3000, 4000, 100);
    big.Calculate();
    CObjectPlacement centred(&big, 0, 0, 0, 0, big.m_centreX, big.m_centreY, big.m_centreZ, 0, 0, 0, 1, 1, 1);
    double wx, wy, wz;
    centred.GetWorldPosition(&wx, &wy, &wz);
    EXPECT_DOUBLE_EQ(wx, big.m_centreX);
    EXPECT_DOUBLE_EQ(wy, big.m_centreY);
    EXPECT_DOUBLE_EQ(wz, big.m_centreZ);
}

TEST_F(GraphicsGl, ColourFadesAndFollowsTheSceneLight)
{
    // Light scales the components, so 100 at light 0.5 gives 50, and a negative light leaves them
    // alone. A negative alpha means fading: -128 is fully transparent at distance 0 and reaches
    // 128, but no more, farther away. At light 0.5 an alpha of 100 rises to 150, while 255 stays
    // opaque and needs no blending.
    struct Case {
        int r, g, b, a;
        double light;
        float distance;
        std::array<int, 4> drawn;
        bool blend;
    } cases[] = {
        {255, 0, 0, -128, 1.0, 0.0f, {255, 0, 0, 0}, true},
        {255, 0, 0, -128, 1.0, 1.0f / 1050000.0f, {255, 0, 0, 128}, true},
        {255, 0, 0, -128, 1.0, 5.0f, {255, 0, 0, 128}, true},
        {100, 100, 100, 255, 0.5, 0.0f, {50, 50, 50, 255}, false},
        {100, 100, 100, 100, 0.5, 0.0f, {50, 50, 50, 150}, true},
        {100, 100, 100, 255, 1.0, 0.0f, {100, 100, 100, 255}, false},
        {100, 100, 100, 255, -0.5, 0.0f, {100, 100, 100, 255}, false},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that blending found on afterwards was switched on by this Draw
        // and not left over from the case before.
        glDisable(GL_BLEND);
        CColorGl colour(c.r, c.g, c.b, int16_t(c.a));
        colour.SetSceneLight(c.light);
        colour.Draw(nullptr, 0, 0, c.distance, -1);
        CColorGl read;
        // Reads the colour back from OpenGL, so the check covers what will be drawn with and not
        // just what the object holds.
        read.ReadCurrentColor();
        EXPECT_EQ((std::array<int, 4>{read.m_red, read.m_green, read.m_blue, read.m_alpha}), c.drawn)
            << c.a << " light " << c.light << " distance " << c.distance;
        EXPECT_EQ(bool(glIsEnabled(GL_BLEND)), c.blend);
    }
}

TEST_F(GraphicsGl, TexturesAreSharedAcrossLetterCase)
{
    viewer_test::Image image;
    viewer_test::MakeImage(image.h, 8, 8, [](int, int) { return std::array<int, 3>{0, 0, 255}; });
    ASSERT_EQ(Qzimage_Save(image.h, PathOf("Blue.png").c_str(), 3), 1);
    const int slot = 7;
    // The use counts below are absolute, so the slot has to start empty.
    CTextureGl::ResetTextureCache(slot);
    auto* a = new CTextureGl(slot, PathOf("Blue.png").c_str(), 2, 1, -1, -1, -1, 0);
    auto* b = new CTextureGl(slot, PathOf("blue.PNG").c_str(), 1, 1, -1, -1, -1, 0);
    // The whole path is put in lower case, folder included. The second Load can then succeed only
    // by finding the entry of the first in the cache, which is why a must be loaded before b.
    b->m_name = PathOf("Blue.png");
    for (char& ch : b->m_name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    ASSERT_TRUE(a->Load());
    // The lower-case name names no file on this system, yet shares the texture.
    ASSERT_TRUE(b->Load());
    EXPECT_EQ(a->GetTexture(), b->GetTexture());
    EXPECT_EQ(CTextureGl::CacheUseCount(slot, a->CacheKey()), 2);
    // A repeated Load must not count as another user. If it did, the count after deleting a would
    // be 2 and the texture would outlive both objects.
    EXPECT_FALSE(a->Load());  // already attached

    // Wrapping follows the repetitions; a picking pass switches texturing off.
    a->Draw(nullptr, 0, 0, 0, -1);
    GLint wrapS, wrapT;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    // The first texture was made with 2 repetitions across and 1 up, so only S has to repeat.
    // Clamping T keeps the opposite edge of the picture from bleeding in.
    EXPECT_EQ(wrapS, GL_REPEAT);
    EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    CIdentify identify;
    a->Draw(&identify, 0, 0, 0, -1);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));

    // One of two users goes: the count drops to 1 and the GL texture must live on, because b still
    // draws with it. Only the last delete empties the entry.
    delete a;
    EXPECT_EQ(CTextureGl::CacheUseCount(slot, b->CacheKey()), 1);
    EXPECT_NE(b->GetTexture()->GetTextureName(), -1);
    delete b;
    // Both objects are gone, so the key is spelled out: the file name, then # and the three
    // components of the transparent colour. The file name is in capitals here, so the lookup
    // ignores case too.
    EXPECT_EQ(CTextureGl::CacheUseCount(slot, PathOf("BLUE.PNG") + "#-1,-1,-1"), 0);

    // A transparent colour with some components -1 attaches nothing.
    CTextureGl mixed(slot, PathOf("Blue.png").c_str(), 3, 3, 1, -1, 2, 0);
    EXPECT_FALSE(mixed.Load());
    float s, t;
    mixed.GetRepetitions(&s, &t);
    // The 3 repetitions passed in are not reported, since the refused load left no texture
    // attached.
    EXPECT_EQ(s, 1.0f);
    // The cache of a missing file stays empty; the slot reset frees all.
    CTextureGl missing(slot, PathOf("none.png").c_str(), 1, 1, -1, -1, -1, 0);
    EXPECT_FALSE(missing.Load());
    CTextureGl kept(slot, PathOf("Blue.png").c_str(), 1, 1, -1, -1, -1, 0);
    ASSERT_TRUE(kept.Load());
    // Here the slot is emptied while an object still uses it, so the count falls to 0 at once. The
    // destructor of kept runs later, against a slot that no longer knows its texture.
    ResetTextureCache(slot);
    EXPECT_EQ(CTextureGl::CacheUseCount(slot, kept.CacheKey()), 0);
}

TEST_F(GraphicsGl, EachKindDrawsInItsColourAtItsPlace)
{
    // A view tilted so that walls, caps and flat faces all show.
    struct Case {
        // Each middle follows from the record beside it. The cylinder's axis runs from (1, 0,
        // -0.5) to (1, 0, 0.5), so its middle is (1, 0, 0), and the corners of the triset average
        // to a third in x and y.
        const char* name;
        std::string records;
        double x, y, z;  // where the object's middle is (scene units)
    } cases[] = {
        {"cuboid", "CUBOID\n0 0 0 1 1 -1\n", 0, 0, 0},
        {"cuboidex", "CUBOIDEX\n-1 -1 0 0 -1 0 0 0 0 -1 0 0\n-1 -1 1 0 -1 1 0 0 1 -1 0 1\n", -0.5, -0.5, 0.5},
        {"cylinder", "CYLINDER\n1 0 -0.5 1 0 0.5\n0.5 0.5 0 360 16 0\n", 1, 0, 0},
        {"sphere", "SPHERE\n0 1 0 0.6 12\n", 0, 1, 0},
        {"face", "FACE 4\n-1 -1 0\n1 -1 0\n1 1 0\n-1 1 0\n", 0, 0, 0},
        {"face4", "FACE4\n1 1 0 1 1 0\n", 1, 1, 0},
        {"face4ex", "FACE4EX\n-1.5 -1.5 0 -1.5 -0.5 0 -0.5 -0.5 0 -0.5 -1.5 0\n", -1, -1, 0},
        {"lines", "LINESIZE 4\nLINES 2\n-1 0.5 0\n1 0.5 0\n", 0, 0.5, 0},
        {"points", "POINTSIZE 9\nPOINTS 1\n0.5 -1 0\n", 0.5, -1, 0},
        {"triset", "TRISET 3 1\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n", 0.33, 0.33, 0},
        {"tristrip", "TRISTRIP 4 1\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n4\n0\n1\n2\n3\n", 0.5, 0.5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An opaque colour with three different components makes a swapped or scaled channel
        // visible in the exact comparison below.
        const std::string path = WriteGra(std::string(c.name) + ".gra", "COLOR 255 200 0 255\n" + c.records);
        CGraphicObjectList list;
        ASSERT_TRUE(list.Load(nullptr, path.c_str(), &m_ext, nullptr, nullptr, 0));
        glClear(GL_COLOR_BUFFER_BIT);
        glLoadIdentity();
        glRotatef(-35, 1, 0, 0);
        glRotatef(20, 0, 0, 1);
        list.Draw(0, 0, 0, 0, 0, 1.0, 1.0f, nullptr);
        // Where the middle lands on the picture (a tube seen obliquely shows
        // part of its inner wall, so its colour centre is looser).
        double mv[16], pr[16], wx, wy, wz;
        GLint vp[4];
        // The matrices are read after the list has drawn, so the projected middle is right only if
        // Draw put the modelview matrix back.
        glGetDoublev(GL_MODELVIEW_MATRIX, mv);
        glGetDoublev(GL_PROJECTION_MATRIX, pr);
        glGetIntegerv(GL_VIEWPORT, vp);
        gluProject(c.x, c.y, c.z, mv, pr, vp, &wx, &wy, &wz);
        const auto px = m_context->ReadPixels();
        int hits = 0;
        double sx = 0, sy = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const auto p = Pixel(px, x, y);
                // The match is exact. A blended or shaded pixel fits neither this test nor the
                // black background and is reported as a stray colour.
                if (p[0] == 255 && p[1] == 200 && p[2] == 0) {
                    ++hits;
                    sx += x;
                    sy += y;
                } else {
                    EXPECT_EQ(p[0] + p[1] + p[2], 0) << x << "," << y;  // nothing in another colour
                    // Leaves both loops at the first stray pixel, so a bad kind gives one failure
                    // instead of thousands. The position checks are skipped, because a mean taken
                    // from half a picture would mean nothing.
                    if (p[0] + p[1] + p[2] != 0) goto next;
                }
            }
        EXPECT_GT(hits, 3);
        // EXPECT_GT does not stop the test, so an empty picture gets this far and would divide by
        // zero.
        if (hits) {
            // Eight pixels are half a unit, wide enough for the perspective of the tilt on solid
            // shapes yet narrow enough to catch an object drawn at the origin instead of its place
            // one unit away.
            EXPECT_NEAR(sx / hits, wx, 8.0);
            EXPECT_NEAR(sy / hits, wy, 8.0);
        }
    next:;
    }
}

TEST_F(GraphicsGl, DrawOrderDrawsBackToFront)
{
    // Two crossing lines; the nearer one is drawn last and covers the crossing.
    const std::string path = WriteGra("order.gra",
                                      "DRAWORDER\nCOLOR 255 0 0 255\nLINES 2\n-1 0 0\n1 0 0\n"
                                      "COLOR 0 255 0 255\nLINES 2\n0 -1 1\n0 1 1\n");
    CGraphicObjectList list;
    ASSERT_TRUE(list.Load(nullptr, path.c_str(), &m_ext, nullptr, nullptr, 0));
    // The green line comes second in the file, so file order alone would put it on top both times.
    // From z = 5 the distances are 4 for green and 5 for red; from z = -5 they are 6 and 5, and
    // red must win. The second camera is what proves the sorting.
    for (float cameraZ : {5.0f, -5.0f}) {
        glClear(GL_COLOR_BUFFER_BIT);
        glLineWidth(5);
        list.Draw(0, 0, cameraZ, 0, 0, 1.0, 1.0f, nullptr);
        const auto p = Pixel(m_context->ReadPixels(), 32, 32);
        if (cameraZ > 0)
            EXPECT_EQ(p[1], 255) << "green line is nearer";
        else
            EXPECT_EQ(p[0], 255) << "red line is nearer";
        // The list leaves the line width as it found it.
        GLfloat width;
        glGetFloatv(GL_LINE_WIDTH, &width);
        EXPECT_EQ(width, 5.0f);
    }
}

TEST_F(GraphicsGl, LineSizeScalesWithTheParameter)
{
    const std::string path = WriteGra("wide.gra", "LINESIZE 4\nLINES 2\n-2 0 0\n2 0 0\n");
    CGraphicObjectList list;
    ASSERT_TRUE(list.Load(nullptr, path.c_str(), &m_ext, nullptr, nullptr, 0));
    struct {
        // With -1 the line has the 4 pixels written in the file, and with 0 it still shows as a
        // single row.
        float parameter;
        int rows;
    } cases[] = {{2.0f, 10}, {-1.0f, 4}, {0.0f, 1}};
    for (auto c : cases) {
        glClear(GL_COLOR_BUFFER_BIT);
        // Starts each case from width 1, so a width left behind by the previous case cannot pass
        // for the right one.
        glLineWidth(1);
        list.Draw(0, 0, 0, 0, 0, 1.0, c.parameter, nullptr);
        const auto px = m_context->ReadPixels();
        int rows = 0;
        // The line crosses the whole picture, so any column away from the ends cuts it once and
        // the number of lit rows is its width. The file sets no COLOR, and the test relies on the
        // default having full red.
        for (int y = 0; y < 64; ++y) rows += Pixel(px, 20, y)[0] == 255 ? 1 : 0;
        EXPECT_EQ(rows, c.rows) << "parameter " << c.parameter;
    }
}

namespace {

// A selection pass around one pixel, and the pick refined on the hit
// triangle by casting the pixel's ray onto its plane.
class PixelSelection : public IIdentifySelection {
public:
    PixelSelection(int x, int y) : m_x(x), m_y(y) {}
    BOOL BeginSelection() override
    {
        // Kept before the pick matrix is multiplied in: the precise pick casts its ray through the
        // ordinary projection, not through the one narrowed to a single pixel.
        glGetDoublev(GL_PROJECTION_MATRIX, m_projection);
        glGetIntegerv(GL_VIEWPORT, m_viewport);
        // OpenGL wants the selection buffer named before select mode is entered. The 64 entries
        // hold 16 hits of one name each.
        glSelectBuffer(64, m_buffer);
        glRenderMode(GL_SELECT);
        glInitNames();
        // glLoadName is an error on an empty name stack, so one entry is pushed for the drawing
        // code to replace.
        glPushName(0);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        // The pick matrix has to stand to the left of the projection, hence identity, pick matrix,
        // projection. The half pixel puts the one-pixel window on the pixel's centre.
        gluPickMatrix(m_x + 0.5, m_y + 0.5, 1, 1, m_viewport);
        glMultMatrixd(m_projection);
        glMatrixMode(GL_MODELVIEW);
        return TRUE;
    }
    BOOL EndSelection(unsigned int* hitName) override
    {
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        // Leaving select mode returns the number of hits, or a negative number when the buffer
        // overflowed; both that and zero count as no hit. The projection is already popped by
        // then, so the early return leaves the matrices in order and hitName untouched.
        const GLint hits = glRenderMode(GL_RENDER);
        if (hits <= 0) return FALSE;
        GLuint best = 0, bestZ = ~0u;
        const GLuint* p = m_buffer;
        // A hit record is the number of names, the nearest depth, the farthest depth and then the
        // names, so one name takes 4 entries. The smallest nearest depth wins, a later record wins
        // a tie, and the innermost name is the answer.
        for (GLint i = 0; i < hits; ++i) {
            const GLuint names = p[0];
            if (names > 0 && p[1] <= bestZ) {
                bestZ = p[1];
                best = p[3 + names - 1];
            }
            p += 3 + names;
        }
        *hitName = best;
        return TRUE;
    }
    BOOL PickDiPrecisione(const CVector3f& a, const CVector3f& b, const CVector3f& c, const CSceneExtents* ext,
                          double* x, double* y, double* z) override
    {
        m_triangle = {a, b, c};
        double mv[16], n[3], f[3];
        glGetDoublev(GL_MODELVIEW_MATRIX, mv);
        // Depth 0 gives the pixel's point on the near plane and depth 1 the one on the far plane;
        // together they define the ray. The modelview matrix must be the one the face was drawn
        // with.
        gluUnProject(m_x + 0.5, m_y + 0.5, 0, mv, m_projection, m_viewport, &n[0], &n[1], &n[2]);
        gluUnProject(m_x + 0.5, m_y + 0.5, 1, mv, m_projection, m_viewport, &f[0], &f[1], &f[2]);
        const double u[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, v[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
        const double nn[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double d[3] = {f[0] - n[0], f[1] - n[1], f[2] - n[2]};
        const double den = nn[0] * d[0] + nn[1] * d[1] + nn[2] * d[2];
        // Zero means that the ray runs along the plane or that the triangle has no area. The
        // outputs are then left alone.
        if (den == 0) return FALSE;
        // For a plane at z = 0.25 the ray runs from z = 10 to z = -10, so t = (0.25 - 10) / -20 =
        // 0.4875 and the point comes out at 10 - 9.75 = 0.25. The result is then scaled and
        // shifted into world coordinates.
        const double t = (nn[0] * (a.x - n[0]) + nn[1] * (a.y - n[1]) + nn[2] * (a.z - n[2])) / den;
        *x = (n[0] + t * d[0]) * ext->m_largestSize + ext->m_centreX;
        *y = (n[1] + t * d[1]) * ext->m_largestSize + ext->m_centreY;
        *z = (n[2] + t * d[2]) * ext->m_largestSize + ext->m_centreZ;
        return TRUE;
    }
    // Public so that a test can see which triangle was refined; it stays empty if the precise pick
    // was never called.
    std::vector<CVector3f> m_triangle;

private:
    int m_x, m_y;
    GLuint m_buffer[64];
    GLdouble m_projection[16];
    GLint m_viewport[4];
};

}  // namespace

TEST_F(GraphicsGl, TexturedFace4ExPickedThroughItsSecondTriangle)
{
    // Never loaded here, so the picture need not exist. What matters to this test is that the face
    // has a texture, unlike the plain one further down.
    CTextureGl texture(0, "x.png", 1, 1, -1, -1, -1, 0);
    const CPoint3D c[4] = {{-1, -1, 0.25}, {-1, 1, 0.25}, {1, 1, 0.25}, {1, -1, 0.25}};
    CFace4Gl face(c, nullptr, nullptr, nullptr, &m_ext, nullptr, 3, &texture, nullptr, 0);
    // Pixel (44, 24) lies right of the diagonal c0-c2: triangle c0 c2 c3.
    PixelSelection selection(44, 24);
    double x = 0, y = 0, z = 0;
    ASSERT_TRUE(face.Identify(&selection, &m_ext, &x, &y, &z));
    ASSERT_EQ(selection.m_triangle.size(), 3u);
    EXPECT_EQ(selection.m_triangle[0].x, -1.0f);
    // The corner c1 has x = -1, so x = 1 and y = 1 show that the second corner is c2 and the
    // triangle is the second one.
    EXPECT_EQ(selection.m_triangle[1].x, 1.0f);
    EXPECT_EQ(selection.m_triangle[1].y, 1.0f);
    EXPECT_EQ(selection.m_triangle[2].y, -1.0f);
    // The pixel's centre gives x = 44.5 / 16 - 2 = 0.78125 and, below, y = 24.5 / 16 - 2 =
    // -0.46875.
    EXPECT_NEAR(x, (44.5 / 64) * 4 - 2, 1e-6);
    EXPECT_NEAR(y, (24.5 / 64) * 4 - 2, 1e-6);
    EXPECT_NEAR(z, 0.25, 1e-6);
    // Outside the face nothing is hit; an untextured face answers without
    // refining.
    PixelSelection outside(2, 2);
    EXPECT_FALSE(face.Identify(&outside, &m_ext, &x, &y, &z));
    CFace4Gl plain(c, nullptr, nullptr, nullptr, &m_ext, nullptr, 3, nullptr, nullptr, 0);
    PixelSelection inside(20, 40);
    // A marker value: a hit on an untextured face must succeed without writing the coordinates.
    x = 99;
    EXPECT_TRUE(plain.Identify(&inside, &m_ext, &x, &y, &z));
    EXPECT_EQ(x, 99);
    EXPECT_TRUE(inside.m_triangle.empty());
}

TEST_F(GraphicsGl, PickingPassRegistersEachObject)
{
    const std::string path = WriteGra(
        "pick.gra", "FACE4\n0 0 0 1 1 0\nTRISTRIP 4 3\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n3\n0\n1\n2\n3\n1\n3\n2\n3\n0\n1\n2\n");
    CIdentifyInfo info;
    CGraphicObjectList list;
    ASSERT_TRUE(list.Load(nullptr, path.c_str(), &m_ext, nullptr, &info, 0));
    CIdentify identify;
    GLuint buffer[256];
    glSelectBuffer(256, buffer);
    glRenderMode(GL_SELECT);
    glInitNames();
    glPushName(0);
    list.Draw(0, 0, 0, 0, 0, 1.0, 1.0f, &identify);
    // The number of hits is dropped on purpose, since only what the pass registered in identify is
    // checked.
    glRenderMode(GL_RENDER);
    // One name for the face, one per strip.
    EXPECT_EQ(identify.GetNameCount(), 4);
    ASSERT_NE(identify.LookupName(3), nullptr);
    // Four names belong to two objects, so a name is not an object number. The entry leads back to
    // the strip object through key 1.
    EXPECT_EQ(identify.LookupName(3)->m_key, 1);
    EXPECT_EQ(identify.LookupName(3)->m_info, &info);
}

TEST(GraphicsPicture, SeveralObjectsToPng)
{
    // Made before the objects that own GL resources, so it is destroyed after them.
    vortana::test::EglContext context(256, 256);
    ASSERT_TRUE(context.IsValid()) << context.Error();
    const std::string dir = std::filesystem::temp_directory_path() / ("gra_png_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    viewer_test::Image brick;
    viewer_test::MakeImage(brick.h, 32, 32, [](int x, int y) {
        // Bricks are 16 wide and 8 high, with every other row shifted by half a brick: the upright
        // joints lie at x = 0 and 16 in the first row and at 8 and 24 in the next.
        const bool mortar = y % 8 == 0 || (x + (y / 8) % 2 * 8) % 16 == 0;
        return mortar ? std::array<int, 3>{200, 200, 200} : std::array<int, 3>{170, 60, 40};
    });
    // The scene file names brick.png without a folder, so the picture is put in the Texture folder
    // beside it.
    std::filesystem::create_directories(dir + "/Texture");
    ASSERT_EQ(Qzimage_Save(brick.h, (dir + "/Texture/brick.png").c_str(), 3), 1);
    const std::string path = dir + "/scene.gra";
    std::ofstream(path) << "COLOR 60 160 60 255\nFACE4\n0 0 0 4 4 0\n"
                           "TEXTURE brick.png 2 1\nCOLOR 255 255 255 255\nCUBOID\n-0.8 0.6 0.5 1 -1 1\n"
                           "TEXTURE\nCOLOR 80 120 230 255\nCYLINDER\n0.9 -0.6 0 0.9 -0.6 1.2\n0.4 0.2 0 360 24 0\n"
                           "COLOR 240 200 40 255\nSPHERE\n0.9 0.9 0.4 0.4 16\n"
                           "COLOR 230 40 40 255\nLINESIZE 3\nLINES 3\n-1.8 -1.6 0.05\n-0.5 -1.2 0.05\n0 -1.8 0.05\n"
                           "COLOR 0 0 0 255\nPOINTSIZE 6\nPOINTS 3\n-1.5 1.5 0.05\n-1.3 1.5 0.05\n-1.1 1.5 0.05\n";
    CSceneExtents ext = UnitScene();
    CGraphicObjectList list;
    ASSERT_TRUE(list.Load(nullptr, path.c_str(), &ext, nullptr, nullptr, 0));
    glViewport(0, 0, 256, 256);
    glClearColor(0.75f, 0.9f, 1.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The file has no DRAWORDER record, so the solids need the depth buffer to hide one another.
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The half width is 0.1 at distance 0.2, so at the distance of 6 set below the view reaches 3
    // units to each side, and the ground of 4 by 4 fits.
    glFrustum(-0.1, 0.1, -0.1, 0.1, 0.2, 20);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, 0, -6);
    glRotatef(-55, 1, 0, 0);
    glRotatef(-25, 0, 0, 1);
    list.Draw(0, 0, 0, 0, 0, 1.0, -1.0f, nullptr);
    EXPECT_EQ(list.GetLoadState(), 2);
    const auto px = context.ReadPixels();
    std::vector<uint8_t> bgr(256 * 256 * 3);
    int grass = 0;
    for (int i = 0; i < 256 * 256; ++i) {
        // Turns RGBA into the three-byte blue, green, red order, dropping alpha and keeping the
        // rows as they were read.
        bgr[i * 3] = px[i * 4 + 2];
        bgr[i * 3 + 1] = px[i * 4 + 1];
        bgr[i * 3 + 2] = px[i * 4];
        if (px[i * 4] == 60 && px[i * 4 + 1] == 160 && px[i * 4 + 2] == 60) ++grass;
    }
    EXPECT_GT(grass, 1000);
    viewer_test::Image picture;
    ASSERT_TRUE(Qzimage_CreateFromByte24(picture.h, 256, 256, bgr.data()));
    // With the variable set, the picture goes to that folder and the working folder is kept for a
    // look; otherwise the picture is written into the working folder and removed with it.
    const char* out = std::getenv("VIEWER_TEST_PNG_DIR");
    Qzimage_Save(picture.h, ((out ? std::string(out) : dir) + "/graphic_objects.png").c_str(), 3);
    glDisable(GL_DEPTH_TEST);
    CTextureGl::ResetTextureCache(0);
    if (!out) std::filesystem::remove_all(dir);
}

TEST_F(GraphicsGl, LineStateObjectsAndHeightLimitedLines)
{
    struct {
        int factor;
        int16_t pattern;
        GLint drawnFactor;
        // The repeat factor is held between 1 and 256, so 0 becomes 1 and 300 becomes 256. Pattern
        // 0 turns stippling and smoothing off and also puts the factor back to 1, which shows
        // because the case before left it at 3.
        bool stipple;
    } cases[] = {{0, 0x0F0F, 1, true}, {300, 0x0F0F, 256, true}, {3, 0x0F0F, 3, true}, {3, 0, 1, false}};
    for (auto c : cases) {
        CLineStippleGl stipple(c.factor, c.pattern, 0);
        stipple.Draw(nullptr, 0, 0, 0, -1);
        GLint factor = 0;
        glGetIntegerv(GL_LINE_STIPPLE_REPEAT, &factor);
        EXPECT_EQ(factor, c.drawnFactor);
        EXPECT_EQ(bool(glIsEnabled(GL_LINE_STIPPLE)), c.stipple);
        EXPECT_EQ(bool(glIsEnabled(GL_LINE_SMOOTH)), c.stipple);
    }
    CLineStippleGl off(1, 0, 0);
    off.Draw(nullptr, 0, 0, 0, -1);

    // Lines read after LIMIT_HEIGHT_TO_FLY keep below the height handed to
    // them: seen from the side, a line at z = 1 drawn with limit -1 shows at
    // z = -0.97. Texturing enabled before a line is enabled again after it.
    const std::string path = WriteGra("limit.gra", "LIMIT_HEIGHT_TO_FLY\nLINES 2\n-1 0 1\n1 0 1\n");
    CGraphicObjectList list;
    ASSERT_TRUE(list.Load(nullptr, path.c_str(), &m_ext, nullptr, nullptr, 0));
    glLoadIdentity();
    glRotatef(-90, 1, 0, 0);  // z up on the picture
    glEnable(GL_TEXTURE_2D);
    // Object 0 is the limit record and object 1 the lines, drawn here alone with the height passed
    // directly. That height gives 32 - 0.97 * 16 = 16.48, inside row 16, whereas exactly -1 would
    // fall on the border between two rows.
    list.GetAt(1)->Draw(nullptr, 0, 0, 0, -0.97f);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    glDisable(GL_TEXTURE_2D);
    const auto px = m_context->ReadPixels();
    // Picture y = 32 + z * 16: the line lies on row 16, nothing on row 48.
    EXPECT_EQ(Pixel(px, 32, 16)[0], 255);
    EXPECT_EQ(Pixel(px, 32, 48)[0], 0);
}
