// The textured tile mesh: blocks refused or built, the texture coordinates
// of the tile and its ancestors, deep copies, and real drawing through
// OpenGL (one and two texture units, picking).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../ViewerTestSupport.h"
#include "GlExtensions.h"
#include "GlHeaders.h"
#include "Identify.h"
#include "MemoryIniFile.h"
#include "Pbuffer.h"
#include "scene/Mesh.h"
#include "scene/TinInfo.h"

namespace {

using Point = std::array<double, 3>;

// Appends the low byte first, whatever the byte order of the machine: 0x0102 becomes 02 01 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A mesh block: vertex count, vertices, then the strip block (count, then
// type, index count and indices per strip). count < 0 writes that count
// instead of the real one.
std::vector<uint8_t> Block(const std::vector<Point>& points, const std::vector<std::vector<uint32_t>>& strips,
                           int64_t count = -1)
{
    std::vector<uint8_t> b;
    // Only -1 stands for the real number of points. Another value is written as its low 32 bits,
    // so -4 becomes 0xFFFFFFFC, which a reader sees as negative when it takes the count as signed.
    PutU32(b, static_cast<uint32_t>(count == -1 ? static_cast<int64_t>(points.size()) : count));
    for (const Point& p : points)
        for (double d : p) {
            // The doubles are copied byte by byte in the machine's own order. A vertex takes 3 x 8
            // = 24 bytes, which is where the offsets of the form 4 + 4 * 24 in the tests come
            // from.
            uint8_t raw[8];
            std::memcpy(raw, &d, 8);
            b.insert(b.end(), raw, raw + 8);
        }
    PutU32(b, static_cast<uint32_t>(strips.size()));
    for (const auto& s : strips) {
        // Each strip is written with type 1, followed by its own index count; the tests do not
        // vary the type.
        PutU32(b, 1);
        PutU32(b, static_cast<uint32_t>(s.size()));
        for (uint32_t i : s) PutU32(b, i);
    }
    return b;
}

// A 3 x 3 grid of vertices over [x0, x0 + side] x [y0, y0 + side] as two
// strips (joined into one when read).
std::vector<uint8_t> GridBlock(double x0, double y0, double side, double z = 0)
{
    std::vector<Point> pts;
    // Vertices go row by row with x running fastest, so vertex (i, j) has index 3 * j + i. The
    // height grows by 1 per step in either direction, which gives z from 0 to 4 when the base
    // height is 0.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) pts.push_back({x0 + side * i / 2, y0 + side * j / 2, z + i + j});
    // A strip zigzags between two rows, the upper one first: the first joins rows 1 and 0, the
    // second rows 2 and 1. Six indices give four triangles per strip, eight in all.
    return Block(pts, {{3, 0, 4, 1, 5, 2}, {6, 3, 7, 4, 8, 5}});
}

// The z range is fixed at -1 to 1, so its centre is 0 and, for the tile sizes used here, x or y
// supplies the largest size. Calculate has to follow SetExtents, since it works from the limits
// just set.
CSceneExtents Scene(double minX, double minY, double maxX, double maxY)
{
    CSceneExtents s;
    s.SetExtents(minX, minY, -1, maxX, maxY, 1);
    s.Calculate();
    return s;
}

// Checks each part of the mesh, not just the loaded flag, so that a refused build cannot leave old
// arrays behind. The 9s show that GetExtent leaves its output arguments untouched when it returns
// false.
void ExpectEmpty(const CMesh& mesh)
{
    EXPECT_FALSE(mesh.IsLoaded());
    EXPECT_EQ(mesh.GetVertexCount(), 0);
    EXPECT_EQ(mesh.GetStrip().GetNumIndex(), 0u);
    EXPECT_TRUE(mesh.GetFatherCoords().IsEmpty());
    EXPECT_TRUE(mesh.GetGrandFatherCoords().IsEmpty());
    EXPECT_TRUE(mesh.GetGrandGrandFatherCoords().IsEmpty());
    float e[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(mesh.GetExtent(e[0], e[1], e[2], e[3], e[4], e[5]));
    for (float v : e) EXPECT_EQ(v, 9.0f);
}

// The order is the three minima, then the three maxima: x, y, z each time.
const double kExtent[6] = {0, 0, 0, 100, 100, 5};
const double kOwn[4] = {0, 100, 100, 100};  // left, top, width, height

TEST(Mesh, RefusedBlocksLeaveAnEmptyMesh)
{
    const std::vector<Point> four = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {100, 100, 0}};
    // The accepted block is 128 bytes long: 4 for the count, 96 for the vertices, 4 for the strip
    // count, 8 for the strip's type and length, and 16 for its indices. The cut blocks below are
    // made from it.
    const std::vector<uint8_t> good = Block(four, {{0, 1, 2, 3}});
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
    };
    // Some rows aim at arithmetic. A count of 0x7FFFFFFF times 24 bytes does not fit in 32 bits,
    // and the index 0xFFFFFFFF would pass as -1 in a signed comparison. With a count of 5, the
    // fifth vertex takes the 24 bytes from offset 100, so the last index, 3, is left where the
    // strip count is expected, with no strips after it.
    std::vector<Case> cases = {
        {"no vertex", Block({}, {{0, 1, 2}})},
        {"vertices and no strip", Block(four, {})},
        {"vertices and an empty strip", Block(four, {{}})},
        {"negative count", Block(four, {{0, 1, 2, 3}}, -4)},
        {"count beyond the bytes", Block(four, {{0, 1, 2, 3}}, 5)},
        {"huge count", Block(four, {{0, 1, 2, 3}}, 0x7FFFFFFF)},
        {"index equal to the count", Block(four, {{0, 1, 2, 4}})},
        {"index far beyond", Block(four, {{0, 1}, {2, 0xFFFFFFFFu}})},
        {"shorter than a count", std::vector<uint8_t>(good.begin(), good.begin() + 3)},
        {"strip block cut", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"strip block missing", std::vector<uint8_t>(good.begin(), good.begin() + 4 + 4 * 24)},
        {"strip count beyond the bytes",
         [&] {
             std::vector<uint8_t> b = good;
             b[4 + 4 * 24] = 2;  // two strips, one present
             return b;
         }()},
    };
    const CSceneExtents scene = Scene(0, 0, 100, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMesh mesh;
        // A mesh that held a tile is emptied by a refused build.
        ASSERT_TRUE(mesh.CreateWithGrandGrandFather(&scene, good.data(), good.size(), TRUE, kExtent, kOwn, kOwn, kOwn,
                                                    TRUE, kOwn));
        ASSERT_TRUE(mesh.IsLoaded());
        // The mesh is loaded at this point, so an early return that skipped the clearing would
        // leave the previous tile in place. The call after it tries the shorter builder with the
        // georeference flag clear.
        EXPECT_FALSE(mesh.CreateWithGrandGrandFather(&scene, c.block.data(), c.block.size(), TRUE, kExtent, kOwn,
                                                     kOwn, kOwn, TRUE, kOwn));
        ExpectEmpty(mesh);
        EXPECT_FALSE(mesh.CreateWithFather(&scene, c.block.data(), c.block.size(), FALSE, kExtent, kOwn, TRUE, kOwn));
        ExpectEmpty(mesh);
    }
    CMesh mesh;
    // Null data and a null scene are refused with false. The null father georeference is not the
    // reason: with its flag FALSE it is also passed in the accepted build below.
    EXPECT_FALSE(mesh.CreateWithFather(&scene, nullptr, 0, TRUE, kExtent, kOwn, FALSE, nullptr));
    EXPECT_FALSE(mesh.CreateWithFather(nullptr, good.data(), good.size(), TRUE, kExtent, kOwn, FALSE, nullptr));
    ExpectEmpty(mesh);
    // Bytes after the block do not matter.
    std::vector<uint8_t> longer = good;
    longer.resize(longer.size() + 17, 0xEE);
    EXPECT_TRUE(mesh.CreateWithFather(&scene, longer.data(), longer.size(), TRUE, kExtent, kOwn, FALSE, nullptr));
    EXPECT_EQ(mesh.GetVertexCount(), 4);
}

TEST(Mesh, TextureCoordinatesFollowTheGeoreferences)
{
    // Base tile 1 of 4 along x under a father spanning the four, the
    // grandfather spanning 16 tiles, the grand-grandfather the whole scene.
    const CSceneExtents scene = Scene(0, 0, 3200, 1600);
    // Georeferences are given as left, top, width, height. This one covers x from 100 to 200 and y
    // from 0 to 100, because the vertical range runs down from the top: 100 - 100 = 0.
    const double own[4] = {100, 100, 100, 100};
    const double father[4] = {0, 400, 400, 400};
    const double grand[4] = {0, 1600, 1600, 1600};
    const double grandGrand[4] = {0, 1600, 3200, 1600};
    // Vertices at the corners of the own georeference, and one outside it.
    const std::vector<Point> pts = {{100, 0, 10}, {200, 0, 11}, {100, 100, 12}, {200, 100, 13}, {250, 150, 14}};
    const std::vector<uint8_t> block = Block(pts, {{0, 1, 2, 3, 4}});
    const double extent[6] = {100, 0, 10, 200, 100, 14};
    CMesh mesh;
    ASSERT_TRUE(mesh.CreateWithGrandGrandFather(&scene, block.data(), block.size(), TRUE, extent, own, father, grand,
                                                TRUE, grandGrand));
    // The own coordinates are s = (x - left) / width and t = (y - (top - height)) / height. The
    // fifth vertex at (250, 150) gives 150 / 100 = 1.5 for both.
    const CVertexUV* v = mesh.GetVertices().GetData();
    EXPECT_EQ(v[0].s, 0.0f);  // x = left
    EXPECT_EQ(v[1].s, 1.0f);  // x = left + width
    EXPECT_EQ(v[0].t, 0.0f);  // y = top - height
    EXPECT_EQ(v[2].t, 1.0f);  // y = top
    // Not clamped: outside the georeference, outside 0..1.
    EXPECT_FLOAT_EQ(v[4].s, 1.5f);
    EXPECT_FLOAT_EQ(v[4].t, 1.5f);
    // Positions in scene units: (world - centre) / largest size.
    EXPECT_FLOAT_EQ(v[3].x, (200 - 1600) / 3200.0f);
    EXPECT_FLOAT_EQ(v[3].y, (100 - 800) / 3200.0f);
    EXPECT_FLOAT_EQ(v[3].z, 13 / 3200.0f);

    const CArray<float>& f = mesh.GetFatherCoords();
    // Ancestor arrays hold two floats per vertex, s then t, hence 10 for five vertices: element 2
    // * k is the s of vertex k and 2 * k + 1 its t.
    ASSERT_EQ(f.GetSize(), 10);
    // Only the four corners of the tile are tested against the range, since the tile is the second
    // quarter of its father, 100 / 400 to 200 / 400. The fifth vertex lies outside the tile and
    // has s = 250 / 400 = 0.625.
    for (int k = 0; k < 4; ++k) {
        EXPECT_GE(f[2 * k], 0.25f) << k;
        EXPECT_LE(f[2 * k], 0.5f) << k;
    }
    EXPECT_FLOAT_EQ(f[0], 0.25f);
    EXPECT_FLOAT_EQ(f[2], 0.5f);
    EXPECT_FLOAT_EQ(f[5], 0.25f);  // t of y = 100 in a frame from 0 to 400
    const CArray<float>& g = mesh.GetGrandFatherCoords();
    ASSERT_EQ(g.GetSize(), 10);
    EXPECT_FLOAT_EQ(g[2], 200 / 1600.0f);
    const CArray<float>& gg = mesh.GetGrandGrandFatherCoords();
    ASSERT_EQ(gg.GetSize(), 10);
    EXPECT_FLOAT_EQ(gg[8], 250 / 3200.0f);
    EXPECT_FLOAT_EQ(gg[9], 150 / 1600.0f);

    // The extent comes from the array passed to the builder, not from the vertices: the largest x
    // is that of 200, although the fifth vertex lies at 250.
    float e[6];
    ASSERT_TRUE(mesh.GetExtent(e[0], e[1], e[2], e[3], e[4], e[5]));
    EXPECT_FLOAT_EQ(e[0], (100 - 1600) / 3200.0f);
    EXPECT_FLOAT_EQ(e[1], -800 / 3200.0f);
    EXPECT_FLOAT_EQ(e[2], 10 / 3200.0f);
    EXPECT_FLOAT_EQ(e[3], (200 - 1600) / 3200.0f);
    EXPECT_FLOAT_EQ(e[4], (100 - 800) / 3200.0f);
    EXPECT_FLOAT_EQ(e[5], 14 / 3200.0f);

    // Without the georeference flag the own coordinates come from the tile
    // extent and no ancestor array exists, whatever the flags say.
    CMesh plain;
    // The FALSE after the block size is the georeference flag, and it overrides the TRUE given for
    // the last ancestor.
    ASSERT_TRUE(plain.CreateWithGrandGrandFather(&scene, block.data(), block.size(), FALSE, extent, own, father, grand,
                                                 TRUE, grandGrand));
    EXPECT_TRUE(plain.GetFatherCoords().IsEmpty());
    EXPECT_TRUE(plain.GetGrandFatherCoords().IsEmpty());
    EXPECT_TRUE(plain.GetGrandGrandFatherCoords().IsEmpty());
    // The tile extent covers the same rectangle as the own georeference, so the values repeat
    // those of the first mesh although they are derived from another source.
    const CVertexUV* p = plain.GetVertices().GetData();
    EXPECT_EQ(p[0].s, 0.0f);
    EXPECT_EQ(p[3].s, 1.0f);
    EXPECT_EQ(p[0].t, 0.0f);
    EXPECT_EQ(p[3].t, 1.0f);
    EXPECT_FLOAT_EQ(p[4].s, 1.5f);
}

// The flag before the last georeference governs only the farthest ancestor a builder knows. The
// nearer ones are filled without a flag of their own, as long as the tile's georeference flag is
// set.
TEST(Mesh, WhichAncestorArraysEachBuilderFills)
{
    const CSceneExtents scene = Scene(0, 0, 100, 100);
    const std::vector<uint8_t> block = GridBlock(0, 0, 100);
    struct Case {
        const char* what;
        // The builders take different arguments, so each row wraps its call in a function of the
        // mesh alone. The lambdas refer to the scene and the block above, which must outlive the
        // table.
        std::function<BOOL(CMesh&)> build;
        bool father, grand, grandGrand;
    };
    const Case cases[] = {
        {"father, flag set", [&](CMesh& m) { return m.CreateWithFather(&scene, block.data(), block.size(), TRUE, kExtent, kOwn, TRUE, kOwn); }, true, false, false},
        {"father, flag clear", [&](CMesh& m) { return m.CreateWithFather(&scene, block.data(), block.size(), TRUE, kExtent, kOwn, FALSE, kOwn); }, false, false, false},
        {"grandfather, flag set", [&](CMesh& m) { return m.CreateWithGrandFather(&scene, block.data(), block.size(), TRUE, kExtent, kOwn, kOwn, TRUE, kOwn); }, true, true, false},
        {"grandfather, flag clear", [&](CMesh& m) { return m.CreateWithGrandFather(&scene, block.data(), block.size(), TRUE, kExtent, kOwn, kOwn, FALSE, kOwn); }, true, false, false},
        {"grand-grandfather, flag set", [&](CMesh& m) { return m.CreateWithGrandGrandFather(&scene, block.data(), block.size(), TRUE, kExtent, kOwn, kOwn, kOwn, TRUE, kOwn); }, true, true, true},
        {"grand-grandfather, flag clear", [&](CMesh& m) { return m.CreateWithGrandGrandFather(&scene, block.data(), block.size(), TRUE, kExtent, kOwn, kOwn, kOwn, FALSE, kOwn); }, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMesh mesh;
        ASSERT_TRUE(c.build(mesh));
        // The grid has 9 vertices, so a filled array holds 18 floats.
        EXPECT_EQ(mesh.GetFatherCoords().GetSize(), c.father ? 18 : 0);
        EXPECT_EQ(mesh.GetGrandFatherCoords().GetSize(), c.grand ? 18 : 0);
        EXPECT_EQ(mesh.GetGrandGrandFatherCoords().GetSize(), c.grandGrand ? 18 : 0);
        // A build over a loaded mesh starts from scratch.
        ASSERT_TRUE(mesh.CreateWithFather(&scene, block.data(), block.size(), TRUE, kExtent, kOwn, FALSE, kOwn));
        EXPECT_TRUE(mesh.GetGrandFatherCoords().IsEmpty());
        EXPECT_EQ(mesh.GetVertexCount(), 9);
    }
}

TEST(Mesh, CopiesAreDeepAndTakeTheReceiversPickRecord)
{
    const CSceneExtents scene = Scene(0, 0, 100, 100);
    const std::vector<uint8_t> block = GridBlock(0, 0, 100);
    CMesh source;
    CIdentifyInfo sourceInfo, tileInfo;
    // Copying a mesh onto itself is used here to give it a pick record while it is still empty. It
    // comes before the build, so that the next check can show the build leaving the record alone.
    ASSERT_TRUE(source.CopyFrom(source, &sourceInfo, 3));
    ASSERT_TRUE(source.CreateWithGrandGrandFather(&scene, block.data(), block.size(), TRUE, kExtent, kOwn, kOwn, kOwn,
                                                  TRUE, kOwn));
    EXPECT_EQ(source.GetPickRecord().m_info, &sourceInfo) << "a build keeps the pick record";

    CMesh tile;
    ASSERT_TRUE(tile.CopyFrom(source, &tileInfo, 17));
    EXPECT_TRUE(tile.IsLoaded());
    EXPECT_EQ(tile.GetPickRecord().m_info, &tileInfo);
    EXPECT_EQ(tile.GetPickRecord().m_key, 17);
    // Equal bytes here and different addresses below prove together that the vertices were
    // duplicated and are not shared. Without that, the reset of the source further down would take
    // the tile's data with it.
    EXPECT_EQ(std::memcmp(tile.GetVertices().GetData(), source.GetVertices().GetData(), 9 * sizeof(CVertexUV)), 0);
    EXPECT_EQ(tile.GetStrip().GetIndices().vec(), source.GetStrip().GetIndices().vec());
    EXPECT_EQ(tile.GetGrandGrandFatherCoords().vec(), source.GetGrandGrandFatherCoords().vec());
    EXPECT_NE(tile.GetVertices().GetData(), source.GetVertices().GetData());
    float a[6], b[6];
    ASSERT_TRUE(tile.GetExtent(a[0], a[1], a[2], a[3], a[4], a[5]));
    ASSERT_TRUE(source.GetExtent(b[0], b[1], b[2], b[3], b[4], b[5]));
    for (int k = 0; k < 6; ++k) EXPECT_EQ(a[k], b[k]);

    // The loader's mesh is reused for the next tile: the copy stays.
    source.Reset();
    EXPECT_EQ(source.GetPickRecord().m_info, &sourceInfo) << "a reset keeps the pick record";
    EXPECT_EQ(tile.GetVertexCount(), 9);
    EXPECT_EQ(tile.GetFatherCoords().GetSize(), 18);

    // Copying an empty mesh empties the receiver.
    ASSERT_TRUE(tile.CopyFrom(source, &tileInfo, 18));
    ExpectEmpty(tile);
    // The receiver takes the new key even though there was nothing to copy, so the pick record is
    // independent of whether a mesh is loaded.
    EXPECT_EQ(tile.GetPickRecord().m_key, 18);
}

TEST(Mesh, VerticesAndTrianglesOfJoinedStrips)
{
    const CSceneExtents scene = Scene(0, 0, 100, 100);
    const std::vector<uint8_t> block = GridBlock(0, 0, 100);
    CMesh mesh;
    ASSERT_TRUE(mesh.CreateWithFather(&scene, block.data(), block.size(), TRUE, kExtent, kOwn, FALSE, nullptr));
    CArray<CVertexUV> vertices;
    CTriangleArray triangles;
    ASSERT_TRUE(mesh.GetVertexAndTriangle(vertices, triangles));
    EXPECT_EQ(vertices.GetSize(), 9);
    // Two strips of four triangles each; the join adds only degenerate ones.
    ASSERT_EQ(triangles.GetSize(), 8);
    // Triangles 0 to 3 come from the first strip and 4 to 7 from the second. The triangles with a
    // repeated index that the join adds are left out, so number 4 starts directly at the second
    // strip's first three indices, 6, 3, 7.
    EXPECT_EQ(triangles[0], CTriangle(3, 0, 4));
    EXPECT_EQ(triangles[4], CTriangle(6, 3, 7));
    EXPECT_EQ(triangles[7], CTriangle(4, 8, 5));
}

// --- drawing -----------------------------------------------------------------

using viewer_test::GlTest;
using RGB = std::array<int, 3>;

// A texture of w x h texels, row 0 at the bottom (t = 0).
GLuint MakeTexture(int w, int h, const std::vector<RGB>& texels)
{
    std::vector<uint8_t> bytes;
    for (const RGB& c : texels)
        for (int k = 0; k < 3; ++k) bytes.push_back(static_cast<uint8_t>(c[k]));
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Rows are packed without padding. The default alignment of 4 would look for the second row of
    // a 3-texel texture at byte 12 instead of byte 9.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, bytes.data());
    // Nearest filtering gives exact texel colours to compare. The minifying filter has to be set
    // in any case: its default uses mipmaps, and with level 0 alone the texture would be
    // incomplete and not applied.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Leaves no texture bound, so a draw gets one only when the test binds it itself.
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// Fixture with one mesh that carries all four coordinate sets and one texture for each of them.
// The textures are made so that a draw with the wrong coordinates gives a visibly wrong colour.
class MeshDraw : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A fatal failure in the base set-up only returns from that function, so it has to be
        // asked for here before any OpenGL call is made.
        if (HasFatalFailure()) return;
        // The tile [0, 100] x [0, 100] fills the 64 x 64 view.
        m_scene = Scene(0, 0, 100, 100);
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // In scene units the tile runs from (0 - 50) / 100 = -0.5 to (100 - 50) / 100 = 0.5, which
        // is exactly this projection. Its heights, at most 0.04, fit between the clipping planes.
        glOrtho(-0.5, 0.5, -0.5, 0.5, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        // White leaves the texture colours unchanged when a test multiplies them with the vertex
        // colour.
        glColor3f(1, 1, 1);

        const RGB k{0, 0, 0};
        // Own: left half red, right half green. Father (tile in its lower
        // left quarter): blue there. Grandfather (tile in its upper right
        // quarter): yellow there. Grand-grandfather (tile in its middle
        // ninth): magenta there.
        m_textures[0] = MakeTexture(2, 1, {{255, 0, 0}, {0, 255, 0}});
        // Everything outside the tile's own texel is black, so coordinates of another ancestor
        // show up at once. For the father, x and y from 0 to 100 out of 400 fall on texel 0 of the
        // 4 x 4.
        m_textures[1] = MakeTexture(4, 4, {{0, 0, 255}, k, k, k, k, k, k, k, k, k, k, k, k, k, k, k});
        m_textures[2] = MakeTexture(2, 2, {k, k, k, {255, 255, 0}});
        // The georeference runs from -100 to 200 on both axes, so the tile covers the range from
        // 1/3 to 2/3, the middle texel, number 4 of 9.
        m_textures[3] = MakeTexture(3, 3, {k, k, k, k, {255, 0, 255}, k, k, k, k});
        const std::vector<uint8_t> block = GridBlock(0, 0, 100);
        ASSERT_TRUE(m_mesh.CreateWithGrandGrandFather(&m_scene, block.data(), block.size(), TRUE, kExtent, kOwn,
                                                      kFather, kGrand, TRUE, kGrandGrand));
    }
    void TearDown() override
    {
        // The names are deleted before the base class does its own clean-up. OpenGL ignores names
        // that are still 0.
        glDeleteTextures(4, m_textures);
        GlTest::TearDown();
    }

    void Clear()
    {
        // Mid-grey occurs in none of the textures, so a pixel that was not drawn can be told from
        // one that was.
        glClearColor(0.5f, 0.5f, 0.5f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    RGB At(int x, int y) const
    {
        // Reads the whole 64 x 64 target on each call and picks one pixel of four bytes; the
        // factor 64 has to match the viewport width.
        const std::vector<uint8_t> rgba = m_context->ReadPixels();
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * 64 + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // Replacing means that the pixel is the texel alone. The texture unit stays enabled
    // afterwards, so the tests switch it off at their end.
    void UseOneUnit(int texture)
    {
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glBindTexture(GL_TEXTURE_2D, m_textures[texture]);
    }

    static constexpr double kFather[4] = {0, 400, 400, 400};
    static constexpr double kGrand[4] = {-100, 100, 200, 200};
    static constexpr double kGrandGrand[4] = {-100, 200, 300, 300};
    CSceneExtents m_scene;
    GLuint m_textures[4] = {};
    CMesh m_mesh;
};

TEST_F(MeshDraw, EachSourceDrawsItsTexture)
{
    const RGB red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, yellow{255, 255, 0}, magenta{255, 0, 255};
    Clear();
    UseOneUnit(0);
    ASSERT_TRUE(m_mesh.Draw(nullptr, 0));
    EXPECT_EQ(At(16, 32), red);
    EXPECT_EQ(At(8, 8), red);
    EXPECT_EQ(At(48, 32), green);
    EXPECT_EQ(At(56, 56), green);

    const RGB expected[4] = {{}, blue, yellow, magenta};
    for (int source = 1; source <= 3; ++source) {
        SCOPED_TRACE(source);
        Clear();
        UseOneUnit(source);
        ASSERT_TRUE(m_mesh.Draw(nullptr, source));
        // Four points near the corners and one in the centre have to show the same colour, which
        // proves that the tile stays within one texel of the ancestor's texture.
        for (auto [x, y] : {std::pair{8, 8}, {56, 8}, {32, 32}, {8, 56}, {56, 56}})
            EXPECT_EQ(At(x, y), expected[source]) << x << "," << y;
        // The ancestor draws unbind the texture they drew with.
        GLint bound = -1;
        // The variable starts at -1 so that a query that wrote nothing could not pass for an
        // unbound texture.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0);
    }
    // The named draws do the same as the sources.
    Clear();
    UseOneUnit(2);
    ASSERT_TRUE(m_mesh.DrawFromTextureGrandFather());
    EXPECT_EQ(At(32, 32), yellow);

    // No client array stays enabled pointing into the mesh.
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    glDisable(GL_TEXTURE_2D);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(MeshDraw, TwoUnitsModulate)
{
    // The function pointers used below exist only with the multitexture extension, so the test
    // stops here without it.
    ASSERT_TRUE(CGlExtensions::IsAvailable());
    auto active = CGlExtensions::ActiveTextureARB();
    // Unit 0: own texture in light colours; unit 1: the grandfather's.
    const GLuint own = MakeTexture(2, 1, {{255, 255, 64}, {64, 255, 255}});
    // Only the upper right texel is coloured, because the tile is that quarter of the grandfather.
    // Its green of 128 halves the green of unit 0 and leaves the other channels as they are.
    const GLuint grand = MakeTexture(2, 2, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {255, 128, 255}});
    // Run again before the second two-unit draw, since the first one leaves both units without a
    // texture.
    auto setUp = [&] {
        active(GL_TEXTURE0_ARB);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glBindTexture(GL_TEXTURE_2D, own);
        active(GL_TEXTURE1_ARB);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glBindTexture(GL_TEXTURE_2D, grand);
    };
    Clear();
    setUp();
    // The first source number belongs to unit 0 and the second to unit 1. On the left this gives
    // (255, 255, 64) times (255, 128, 255) / 255 = (255, 128, 64).
    ASSERT_TRUE(m_mesh.Draw(nullptr, 0, 2));
    // Allows a difference of 2 per channel, because the multiplication is rounded by the OpenGL
    // implementation.
    auto near = [](RGB a, RGB b) {
        for (int k = 0; k < 3; ++k)
            if (std::abs(a[k] - b[k]) > 2) return false;
        return true;
    };
    const RGB left = At(16, 32), right = At(48, 32);
    EXPECT_TRUE(near(left, {255, 128, 64})) << left[0] << "," << left[1] << "," << left[2];
    EXPECT_TRUE(near(right, {64, 128, 255})) << right[0] << "," << right[1] << "," << right[2];
    // Both units left without texture and without coordinate array, unit 0
    // active.
    for (GLenum unit : {GL_TEXTURE1_ARB, GL_TEXTURE0_ARB}) {
        active(unit);
        GLint bound = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0);
        // The coordinate array belongs to the client's active unit, which is separate from the
        // active texture unit, so both have to be selected before the query.
        CGlExtensions::ClientActiveTextureARB()(unit);
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    }
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));

    // Unit 0 from the father's coordinates (blue over the whole tile in
    // the father texture) against unit 1 own.
    const GLuint father = m_textures[1];
    Clear();
    setUp();
    active(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, father);
    active(GL_TEXTURE1_ARB);
    glBindTexture(GL_TEXTURE_2D, own);
    // Blue times the own texture leaves only its blue channel: 64 on the left and 255 on the
    // right.
    ASSERT_TRUE(m_mesh.Draw(nullptr, 1, 0));
    EXPECT_TRUE(near(At(16, 32), {0, 0, 64}));
    EXPECT_TRUE(near(At(48, 32), {0, 0, 255}));

    for (GLenum unit : {GL_TEXTURE1_ARB, GL_TEXTURE0_ARB}) {
        active(unit);
        glDisable(GL_TEXTURE_2D);
    }
    GLuint mine[2] = {own, grand};
    glDeleteTextures(2, mine);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(MeshDraw, RefusedDraws)
{
    // Sources outside the lists.
    EXPECT_FALSE(m_mesh.Draw(nullptr, 4));
    EXPECT_FALSE(m_mesh.Draw(nullptr, -1));
    // Source 3 is accepted alone and as the second source, but not for unit 0 of a two-unit draw,
    // so the two positions have different lists.
    EXPECT_FALSE(m_mesh.Draw(nullptr, 3, 0));
    EXPECT_FALSE(m_mesh.Draw(nullptr, 0, 4));
    EXPECT_FALSE(m_mesh.Draw(nullptr, -1, 0));

    // Without the georeference flag: no ancestor coordinates, so sources 1
    // to 3 draw nothing and unbind the texture.
    const std::vector<uint8_t> block = GridBlock(0, 0, 100);
    CMesh plain;
    ASSERT_TRUE(plain.CreateWithGrandGrandFather(&m_scene, block.data(), block.size(), FALSE, kExtent, kOwn, kFather,
                                                 kGrand, TRUE, kGrandGrand));
    for (int source = 1; source <= 3; ++source) {
        SCOPED_TRACE(source);
        Clear();
        UseOneUnit(source);
        EXPECT_FALSE(plain.Draw(nullptr, source));
        GLint bound = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0);
        // The clear colour of 0.5 is 127.5 in bytes and may be stored as 127 or 128, hence the
        // tolerance of 1.
        const RGB grey = At(32, 32);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(grey[k], 128, 1) << "nothing drawn";
        // Two units with a missing coordinate set draw nothing either.
        EXPECT_FALSE(plain.Draw(nullptr, 0, source));
    }
    Clear();
    UseOneUnit(0);
    // Source 0 needs no georeference: its coordinates come from the tile extent, which covers the
    // same area here, so the picture is the usual red and green.
    EXPECT_TRUE(plain.Draw(nullptr, 0));
    EXPECT_EQ(At(16, 32), (RGB{255, 0, 0}));
    EXPECT_EQ(At(48, 32), (RGB{0, 255, 0}));

    // A mesh built with the father's flag clear has no father to draw with.
    CMesh fatherOnly;
    ASSERT_TRUE(fatherOnly.CreateWithFather(&m_scene, block.data(), block.size(), TRUE, kExtent, kOwn, FALSE, kFather));
    EXPECT_FALSE(fatherOnly.DrawFromTextureFather());

    // An empty mesh draws nothing, picking or not.
    CMesh empty;
    // The count checked below has to stay 0: a mesh without geometry must not use up a name in the
    // picking pass.
    CIdentify pick;
    EXPECT_FALSE(empty.Draw(nullptr, 0));
    EXPECT_FALSE(empty.Draw(&pick, 0));
    EXPECT_FALSE(empty.Draw(nullptr, 0, 0));
    EXPECT_FALSE(empty.DrawMeshWMS(nullptr, 5, nullptr, 2));
    EXPECT_EQ(pick.GetNameCount(), 0);
    glDisable(GL_TEXTURE_2D);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(MeshDraw, PickingRegistersOneName)
{
    CIdentifyInfo info;
    info.m_type = 1;
    // The self-copy replaces the pick record of a mesh that is already loaded; the draws below
    // show that its geometry is still there.
    ASSERT_TRUE(m_mesh.CopyFrom(m_mesh, &info, 30005));
    struct Case {
        int source0, source1;  // source1 < 0: one-unit draw
    };
    // Sources 9 and 3/7 would be refused in a normal draw. In a picking draw they succeed, because
    // only the shape of the tile matters there and no texture coordinates are needed.
    const Case cases[] = {{0, -1}, {1, -1}, {2, -1}, {3, -1}, {9, -1}, {0, 3}, {3, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source0) + "/" + std::to_string(c.source1));
        GLuint buffer[64] = {};
        // OpenGL requires the buffer to be given before selection mode is entered.
        glSelectBuffer(64, buffer);
        glRenderMode(GL_SELECT);
        glInitNames();
        // A name can only be loaded over an existing stack entry, so one is pushed first. Its
        // value is all ones, so a draw that loaded no name of its own would show up in the hit
        // record as something other than 0.
        glPushName(~0u);
        CIdentify pick;
        const BOOL drawn = c.source1 < 0 ? m_mesh.Draw(&pick, c.source0) : m_mesh.Draw(&pick, c.source0, c.source1);
        // Returning to render mode yields the number of hits and completes the buffer. It comes
        // before the checks, so a failed one does not leave the context in selection mode.
        const GLint hits = glRenderMode(GL_RENDER);
        EXPECT_TRUE(drawn);
        EXPECT_EQ(pick.GetNameCount(), 1);
        ASSERT_EQ(hits, 1);
        ASSERT_EQ(buffer[0], 1u);  // names in the hit record
        // A hit record holds the number of names, the smallest and largest depth, and then the
        // names, so the first name is at position 3. A new CIdentify for each case makes its
        // numbering start at 0 again.
        EXPECT_EQ(buffer[3], 0u);  // the first name of the pass
        CIdentifyEntry* entry = pick.LookupName(0);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->m_info, &info);
        EXPECT_EQ(entry->m_key, 30005);
    }
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A block of 4 x 4 base tiles read through the model's TIN information and
// drawn with the meshes: one tile with its own texture, the others with
// their level-3 father's, whose georeference spans the block.
TEST_F(GlTest, TileBlockDrawnFromItsTinInformation)
{
    // Four tiles of 256 make a side of 1024, which gives the maxima 651024 and 4801024 written in
    // the text below.
    const double x0 = 650000, y0 = 4800000, blob = 256;
    std::string text = "[ALL]\r\nElementsX=4\r\nElementsY=4\r\nxMin=650000\r\nyMin=4800000\r\nzMin=0\r\n"
                       "xMax=651024\r\nyMax=4801024\r\nzMax=90\r\nTolerance=0.5\r\nnPoints=1156\r\n"
                       "nTriangles=2048\r\nBlobSize=256\r\n";
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            char section[400];
            std::snprintf(section, sizeof section,
                          "[El_%d_%d]\r\nPath=El_%d_%d.tin\r\nxMin=%.1f\r\nyMin=%.1f\r\nzMin=0\r\nxMax=%.1f\r\n"
                          "yMax=%.1f\r\nzMax=90\r\nnPoints=289\r\nnTriangles=512\r\nxMinTextGeoref=%.1f\r\n"
                          "yMaxTextGeoref=%.1f\r\nnPoints_1=289\r\nnPoints_3=1089\r\n",
                          i, j, i, j, x0 + i * blob, y0 + j * blob, x0 + (i + 1) * blob, y0 + (j + 1) * blob,
                          x0 + i * blob, y0 + (j + 1) * blob);
            text += section;
        }
    CByteArray bytes;
    bytes.vec().assign(text.begin(), text.end());
    CMemoryIniFile description;
    ASSERT_TRUE(description.LoadFromBuffer(bytes));
    CTinInfo info;
    ASSERT_TRUE(info.Read(nullptr, description, 2.0, 128));
    ASSERT_EQ(info.m_BlobsBaseInfo.GetCount(), 16);
    // The 16 base tiles share one level-3 father, stored under key 0; its georeference is put into
    // the order left, top, width, height that the mesh builder takes.
    const CBlobTS3Info* father = info.m_BlobsTS3Info.Lookup(0);
    ASSERT_NE(father, nullptr);
    const double fatherGeoref[4] = {father->xMinTextGeoref, father->yMaxTextGeoref, father->width, father->height};

    CSceneExtents scene;
    scene.SetExtents(info.xMin, info.yMin, info.zMin, info.xMax, info.yMax, info.zMax);
    scene.Calculate();
    // The height stays between 5 and 85, inside the 0 to 90 given in the description.
    auto height = [&](double x, double y) { return 45 + 40 * std::sin((x - x0) / 160) * std::cos((y - y0) / 210); };
    // 17 x 17 vertices are the 289 points, and 16 x 16 cells of two triangles the 512 triangles,
    // stated for each tile.
    const int n = 17;  // vertices along a tile side
    std::vector<CMesh> meshes(16);
    // Sized once before the loop, because the meshes keep pointers to these elements and a growing
    // vector would move them.
    std::vector<CIdentifyInfo> pickInfo(16);
    for (int k = 0; k < info.m_BlobsBaseInfo.GetCount(); ++k) {
        const CBlobBaseInfo& r = *info.m_BlobsBaseInfo.GetAt(k);
        std::vector<Point> pts;
        for (int b = 0; b < n; ++b)
            for (int a = 0; a < n; ++a) {
                // The last step lands exactly on the tile's maximum, so neighbouring tiles compute
                // the same edge positions and heights and no gap opens between them.
                const double x = r.xMin + blob * a / (n - 1), y = r.yMin + blob * b / (n - 1);
                pts.push_back({x, y, height(x, y)});
            }
        std::vector<std::vector<uint32_t>> strips;
        for (int b = 0; b + 1 < n; ++b) {
            std::vector<uint32_t>& row = strips.emplace_back();
            for (int a = 0; a < n; ++a) {
                // The upper row comes first, as in GridBlock. Each of the 16 strips has 34
                // indices.
                row.push_back(static_cast<uint32_t>((b + 1) * n + a));
                row.push_back(static_cast<uint32_t>(b * n + a));
            }
        }
        const std::vector<uint8_t> block = Block(pts, strips);
        const double extent[6] = {r.xMin, r.yMin, r.zMin, r.xMax, r.yMax, r.zMax};
        const double own[4] = {r.xMinTextGeoref, r.yMaxTextGeoref, r.width, r.height};
        // The loader dies at the end of each round, so the drawn meshes work only if CopyFrom
        // really duplicates the data.
        CMesh loader;
        // The even-size flag read from the description serves as the georeference flag. Were it
        // false, no father coordinates would be built and the 15 tiles drawn from the father would
        // fail.
        ASSERT_TRUE(loader.CreateWithFather(&scene, block.data(), block.size(), info.m_bEvenBlobSize, extent, own,
                                            TRUE, fatherGeoref));
        ASSERT_TRUE(meshes[k].CopyFrom(loader, &pickInfo[k], r.m_nKey));
    }

    // The view's own target (its context holds the textures).
    CPbuffer pbuffer;
    CString error;
    ASSERT_TRUE(pbuffer.Create(320, 240, 24, error)) << error.c_str();
    // The father's drape: four quadrants; tile (1, 2)'s own texture: a
    // white and orange checker.
    auto quadrant = [](int x, int y) -> RGB {
        // Texel row 0 lies in the south, so rows from 32 on are the northern half.
        const bool east = x >= 32, north = y >= 32;
        return north ? (east ? RGB{40, 140, 60} : RGB{70, 90, 200}) : (east ? RGB{200, 190, 60} : RGB{150, 60, 50});
    };
    std::vector<RGB> fatherTexels, ownTexels;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) fatherTexels.push_back(quadrant(x, y));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ownTexels.push_back(((x / 4 + y / 4) % 2) ? RGB{255, 255, 255} : RGB{255, 140, 0});
    const GLuint fatherTexture = MakeTexture(64, 64, fatherTexels);
    const GLuint ownTexture = MakeTexture(16, 16, ownTexels);
    // Keys are made as column * 10000 + row, which gives 10002 for tile (1, 2).
    const int ownKey = 1 * 10000 + 2;

    auto drawAll = [&] {
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        for (int k = 0; k < 16; ++k) {
            const bool own = meshes[k].GetPickRecord().m_key == ownKey;
            // The texture is bound anew for each tile, because a draw from an ancestor's
            // coordinates unbinds it.
            glBindTexture(GL_TEXTURE_2D, own ? ownTexture : fatherTexture);
            // A failed assertion here leaves only the lambda: the remaining tiles are not drawn,
            // but the test goes on.
            ASSERT_TRUE(meshes[k].Draw(nullptr, own ? 0 : 1));
        }
        glDisable(GL_TEXTURE_2D);
    };

    // From straight above, the block fills the view.
    glViewport(0, 0, 320, 240);
    glClearColor(0.1f, 0.1f, 0.1f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The square block is stretched over 320 x 240 pixels, so a tile is 80 pixels wide and 60
    // high.
    glOrtho(-0.5, 0.5, -0.5, 0.5, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    drawAll();
    viewer_test::Image image;
    ASSERT_TRUE(Qzimage_Create(image.h, 320, 240, 24));
    ASSERT_TRUE(pbuffer.ReadPixelsToImage(image.h));
    // Image rows from the top: north is up. Each quarter of the view is a
    // quadrant of the father's drape, except tile (1, 2) (second column,
    // third row from the south) with its own checker.
    EXPECT_EQ(viewer_test::PixelAt(image.h, 40, 200), (RGB{150, 60, 50})) << "south-west";
    EXPECT_EQ(viewer_test::PixelAt(image.h, 280, 200), (RGB{200, 190, 60})) << "south-east";
    EXPECT_EQ(viewer_test::PixelAt(image.h, 40, 40), (RGB{70, 90, 200})) << "north-west";
    EXPECT_EQ(viewer_test::PixelAt(image.h, 280, 40), (RGB{40, 140, 60})) << "north-east";
    // Tile (1, 2) covers columns 80 to 159 and rows 60 to 119 counted from the top. Its centre is
    // a corner between checker squares, so either colour is accepted.
    const RGB inOwn = viewer_test::PixelAt(image.h, 120, 90);
    EXPECT_TRUE(inOwn == (RGB{255, 255, 255}) || inOwn == (RGB{255, 140, 0}));
    // A checker square is 20 x 15 pixels here. Both points are in its second column, but three
    // squares apart vertically, so their colours must differ.
    EXPECT_NE(viewer_test::PixelAt(image.h, 100, 70), viewer_test::PixelAt(image.h, 100, 110)) << "a checker";

    // A view from the south-west for a person to look at.
    glClearColor(0.55f, 0.7f, 0.9f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The opening of 0.16 by 0.12 has the 4 to 3 proportion of the target, so this view is not
    // distorted.
    glFrustum(-0.08, 0.08, -0.06, 0.06, 0.1, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, -0.05f, -1.3f);
    glRotatef(-60, 1, 0, 0);
    glRotatef(30, 0, 0, 1);
    // The last transformation acts first: the heights are tripled, the block is turned about the
    // vertical, tilted, and then moved in front of the eye.
    glScalef(1, 1, 3);
    drawAll();
    glDisable(GL_DEPTH_TEST);
    ASSERT_TRUE(pbuffer.ReadPixelsToImage(image.h));
    // The picture is written only when the environment variable names a directory; a normal run
    // leaves no file behind.
    if (const char* dir = std::getenv("VIEWER_TEST_PNG_DIR"))
        Qzimage_Save(image.h, (std::string(dir) + "/tile_block.png").c_str(), 3);
    GLuint textures[2] = {fatherTexture, ownTexture};
    glDeleteTextures(2, textures);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
