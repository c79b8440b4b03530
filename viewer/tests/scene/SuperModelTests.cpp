// The super-model read from descriptions the tests write: the bad inputs it
// refuses, the tiles and meshes it builds, how a tile stitches to a detailed
// neighbour (by recorded draw calls) and what it puts on screen.
#include <cstdlib>
#include <cstring>

#include "../ViewerTestSupport.h"
#include "Errors.h"
#include "GlExtensions.h"
#include "Pbuffer.h"
#include "TexturePiramid.h"
#include "TextureBuffer.h"
#include <GL/glu.h>

#include "scene/Scene.h"
#include "scene/Project.h"
#include "scene/SuperModel.h"

namespace {

using viewer_test::PixelAt;

// Large origins keep float precision in play: near 4000000 a 32-bit float moves in steps of 0.25.
// Vertices therefore hold coordinates relative to the scene centre, divided by m_largestSize, and
// the tests undo that before comparing.
constexpr double kOriginX = 1000000.0, kOriginY = 4000000.0;
// Fine samples along one tile side, both corners counted: 900 / 1 + 1 = 901. Changing it moves the
// start of every run used in the records below.
constexpr int kSide = 901;

// A description: header, records, heights; fields can be spoiled per case.
struct Description {
    double fine = 1.0, tile = 900.0, coarse = 150.0;
    int32_t samples = kSide;
    std::vector<std::array<int32_t, 7>> records;
    std::vector<float> heights;
    int32_t recordCount = INT32_MIN;  // INT32_MIN: the real count
    int32_t heightCount = INT32_MIN;
    // Since 0 stands for the whole file, an empty file can't be described through this field.
    size_t truncateTo = 0;     // 0: whole

    // Writes the fields one after another without padding, in the byte order of the machine. The
    // part before the records takes 4 + 2 * 8 + 3 * 8 + 2 * 4 + 6 * 8 + 4 = 104 bytes, an offset
    // the truncation cases rely on, and each record adds 7 * 4 = 28.
    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> out;
        auto put = [&](const void* p, size_t n) {
            const auto* b = static_cast<const uint8_t*>(p);
            out.insert(out.end(), b, b + n);
        };
        auto i32 = [&](int32_t v) { put(&v, 4); };
        auto f64 = [&](double v) { put(&v, 8); };
        i32(7);
        f64(kOriginX);
        f64(kOriginY);
        f64(fine);
        f64(tile);
        f64(coarse);
        i32(samples);
        i32(0);
        // The box spans 29 columns and 37 rows of 900, written with fixed numbers: a case that
        // changes the tile size leaves this box as it was.
        for (double v : {kOriginX, kOriginY, 0.0, kOriginX + 29 * 900.0, kOriginY + 37 * 900.0, 500.0}) f64(v);
        i32(recordCount != INT32_MIN ? recordCount : int32_t(records.size()));
        for (const auto& r : records)
            for (int32_t v : r) i32(v);
        i32(heightCount != INT32_MIN ? heightCount : int32_t(heights.size()));
        put(heights.data(), heights.size() * 4);
        // Cutting comes last, so the counts already written still announce the full data that the
        // shortened file no longer holds.
        if (truncateTo) out.resize(truncateTo);
        return out;
    }
};

// Runs: [0, 901) left, [901, 1802) bottom, [1802, 2703) right, [2703, 3604)
// top, [3604, 3629) inner.
Description Standard()
{
    Description d;
    // Side heights run from 10.00 to 19.00 within each run and the inner ones from 20 to 44, so
    // the highest point of an unspoiled tile is the last inner vertex, 44.
    for (int k = 0; k < 4 * kSide; ++k) d.heights.push_back(10.0f + float(k % kSide) * 0.01f);
    for (int k = 0; k < 25; ++k) d.heights.push_back(20.0f + k);
    // A record is column, row, then where the left, bottom, right, top and inner runs start in the
    // heights. All four tiles share the same runs, and a start of -1 means that the side has no
    // fine run.
    d.records.push_back({1, 1, 0, 901, 1802, 2703, 3604});
    d.records.push_back({2, 1, 0, 901, 1802, 2703, 3604});
    d.records.push_back({3, 1, 0, 901, -1, 2703, 3604});  // no east run
    d.records.push_back({4, 1, 0, 901, 1802, 2703, 3604});
    return d;
}

// Three bytes a pixel with no row padding. One flat colour per texture lets a single pixel tell
// which tile was drawn there.
std::vector<uint8_t> Solid(uint8_t r, uint8_t g, uint8_t b, int side = 256)
{
    std::vector<uint8_t> px(size_t(side) * side * 3);
    for (size_t i = 0; i < px.size(); i += 3) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
    }
    return px;
}

// Fixture for the tests that need a GL context. Helpers write textures to the Drape folder and the
// description to terrain.smq beside it; a test must write both before it calls Load, which reads
// them from disk.
class SuperModel : public viewer_test::GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // The sea drapes are global and outlive a model. One left over from an earlier test would
        // hide that Mare.txc is missing here.
        for (auto& sea : g_SeaDrapes) sea.Reset();
        std::filesystem::create_directories(m_folder / "Drape");
    }
    void TearDown() override
    {
        // Recorders capture local variables of the test body by reference, and those are gone by
        // now, so the recorder has to be removed before anything else can draw.
        SetSuperModelDrawRecorder(nullptr);
        for (auto& sea : g_SeaDrapes) sea.Reset();
        GlTest::TearDown();
    }
    // Returns void because the ASSERT macros need it. A failed one leaves only this helper, not
    // the calling test, which then goes on without the texture.
    void Texture(const std::string& name, std::array<uint8_t, 3> rgb, bool compressed = false)
    {
        const auto px = Solid(rgb[0], rgb[1], rgb[2]);
        CByteArray buffer;
        if (compressed)
            ASSERT_TRUE(BuildS3TCTextureBuffer(px.data(), 256, 256, buffer));
        else
            ASSERT_TRUE(BuildRGBTextureBuffer(px.data(), 256, 256, buffer));
        viewer_test::WriteFile((m_folder / "Drape" / name).string(), buffer.vec());
    }
    // The sea plus one texture per detailed tile, named column_row. The colours all differ, so
    // neighbouring tiles can be told apart on screen.
    void Textures()
    {
        Texture("Mare.txc", {0, 0, 255});
        Texture("1_1.txc", {255, 0, 0});
        Texture("2_1.txc", {0, 255, 0});
        Texture("3_1.txc", {255, 255, 0});
        Texture("4_1.txc", {255, 0, 255});
    }
    // Each call overwrites the same terrain.smq, so side files written as terrain.Sub or
    // terrain.Add go with whichever description was written last.
    std::string Write(const Description& d)
    {
        const std::string path = PathOf("terrain.smq");
        viewer_test::WriteFile(path, d.Bytes());
        return path;
    }
    // Models are given the address of this member, so it belongs to the fixture and outlives the
    // models declared inside the tests.
    int32_t m_focus = 0;
    CSceneExtents m_scene;
};

TEST_F(SuperModel, LoadsTilesMeshesAndExtents)
{
    Textures();
    Description d = Standard();
    // Coarse vertices take every 150th fine sample, so offsets 150 and 300 in the bottom run are
    // its second and third coarse vertices. A spoiled sample in between would not show in the
    // coarse mesh.
    d.heights[901 + 150] = -9999.0f;  // bottom run, second coarse vertex
    d.heights[901 + 300] = -9990.0f;
    CSuperModelXXX model(&m_focus);
    ASSERT_TRUE(model.Load(m_scene, Write(d).c_str()));
    // The count covers the whole 29 x 37 grid, 1073 tiles, since flat tiles fill the cells that no
    // record describes.
    EXPECT_EQ(model.GetTileCount(), 29 * 37);
    EXPECT_EQ(model.GetDetailedTileCount(), 4);
    EXPECT_EQ(model.GetIdentifyInfo().m_modelName, CString("terrain"));
    EXPECT_EQ(model.GetIdentifyInfo().m_type, 13);
    double e[6];
    model.GetExtent(e);
    // The model's own extent begins 70000 south of the file's y min, while the scene below keeps
    // 4000000. The two must not be taken for each other.
    EXPECT_EQ(e[1], 3930000.0);
    EXPECT_EQ(m_scene.m_minY, kOriginY) << "the scene keeps the file's y min";
    EXPECT_EQ(e[4], kOriginY + 37 * 900.0);

    // Tiles are looked up by column * 10000 + row, so (1, 1) is 10001.
    CBlobSuperModelXXX* tile = model.GetBlob(1 * 10000 + 1);
    ASSERT_NE(tile, nullptr);
    // Seven coarse vertices a side, 900 / 150 + 1, give 7 x 7 = 49: 25 inner ones and 24 on the
    // rim.
    EXPECT_EQ(tile->GetVertexCount(), 49);
    double x0, y0, z0, x1, y1, z1;
    tile->GetExtent(x0, y0, z0, x1, y1, z1);
    EXPECT_EQ(x0, kOriginX + 900);
    EXPECT_EQ(y1, kOriginY + 1800);
    EXPECT_FLOAT_EQ(z0, -9990.0f) << "-9990 is a height, -9999 none";
    EXPECT_FLOAT_EQ(z1, 44.0f);
    std::vector<CVertexUV> v;
    std::vector<CTriangle> t;
    tile->GetVertexAndTriangleLastDraw(v, t);
    EXPECT_EQ(v.size(), 49u);
    // A strip of 84 indices yields 84 - 2 = 82 triangles. The 7 x 7 grid has only 6 * 6 * 2 = 72
    // real ones; the other 10 come from joining its six rows into one strip.
    EXPECT_EQ(t.size(), 82u);
    // Vertex 26 is the second south vertex: height -9999 read as 0.
    const double L = m_scene.m_largestSize;
    // Undoes the scaling: stored value times the largest size plus the scene centre. The
    // tolerances allow for what a float loses when it is multiplied back up by the size of the
    // scene.
    EXPECT_NEAR(v[26].z * L + m_scene.m_centreZ, 0.0, 1e-2);
    EXPECT_NEAR(v[27].z * L + m_scene.m_centreZ, -9990.0, 1e-1);
    EXPECT_NEAR(v[26].x * L + m_scene.m_centreX, kOriginX + 900 + 150, 1e-1);
    // The 901 fine samples of the side plus 5 more points, as many as the inner grid has along one
    // side; the stitching fans join these two rows.
    EXPECT_EQ(tile->GetFineBorder(CBlobSuperModelXXX::kEast).size(), 906u);
    EXPECT_TRUE(model.GetBlob(3 * 10000 + 1)->GetFineBorder(CBlobSuperModelXXX::kEast).empty());

    CBlobSuperModelXXX* flat = model.GetBlob(0);
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->GetVertexCount(), 4);
    // The vectors still hold the 49 vertices and 82 triangles of the detailed tile. A size of 2
    // below also shows that the call replaces their contents instead of appending.
    flat->GetVertexAndTriangleLastDraw(v, t);
    EXPECT_EQ(t.size(), 2u);
    // The two triangles of the strip drawn cover the square once.
    EXPECT_EQ(t[0], CTriangle(0, 1, 2));
    // The second triangle of a strip has its first two indices swapped, (2, 1, 3) rather than (1,
    // 2, 3), so that both face the same way.
    EXPECT_EQ(t[1], CTriangle(2, 1, 3));
    EXPECT_FALSE(DrapeHoldsAnyLevel(flat->GetDrape()));
    EXPECT_TRUE(DrapeHoldsAnyLevel(g_SeaDrapes[0])) << "flat tiles without a texture take the sea";
    // Columns end at 28, so key 290000 is the first one past the grid and must give null rather
    // than another tile.
    EXPECT_EQ(model.GetBlob(29 * 10000), nullptr);
}

// Each case spoils one aspect of a description that otherwise loads, then expects a refusal that
// leaves no tiles and no path behind. A new case has to start from a valid description too, or it
// may be refused for some other reason.
TEST_F(SuperModel, BadDescriptionsAreRefusedAndReset)
{
    Textures();
    struct Case {
        const char* what;
        std::function<void(Description&)> spoil;
    };
    // The numbers sit just past a limit where they can. There are 3629 heights: an inner run at
    // 3605 needs 3605 + 25 = 3630, one too many, and a side run at 2800 needs 2800 + 901 = 3701.
    // Length 60 ends inside the extents, and 104 + 20 ends inside the first 28-byte record. A tile
    // of 1350 gives 1350 / 150 + 1 = 10 vertices a side, while 600 / 100 keeps the usual 7 and
    // changes the step.
    const Case cases[] = {
        {"no records", [](Description& d) { d.records.clear(); }},
        {"negative record count", [](Description& d) { d.recordCount = -3; }},
        {"no heights", [](Description& d) { d.heights.clear(); }},
        {"negative height count", [](Description& d) { d.heightCount = -1; }},
        {"height count beyond the file", [](Description& d) { d.heightCount = 100000; }},
        {"truncated header", [](Description& d) { d.truncateTo = 60; }},
        {"truncated records", [](Description& d) { d.truncateTo = 104 + 20; }},
        {"900 fine samples", [](Description& d) { d.samples = 900; }},
        {"a 10 x 10 coarse grid", [](Description& d) { d.tile = 1350; }},
        {"coarse step of 100", [](Description& d) { d.coarse = 100; d.tile = 600; }},
        {"zero fine spacing", [](Description& d) { d.fine = 0; }},
        {"side run past the heights", [](Description& d) { d.records[0][3] = 2800; }},
        {"inner run past the heights", [](Description& d) { d.records[0][6] = 3605; }},
        {"run start below -1", [](Description& d) { d.records[0][2] = -5; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Description d = Standard();
        c.spoil(d);
        // A new model for each case, so a count of zero can't be left over from the case before.
        CSuperModelXXX model(&m_focus);
        EXPECT_FALSE(model.Load(m_scene, Write(d).c_str()));
        EXPECT_EQ(model.GetTileCount(), 0);
        EXPECT_TRUE(model.GetPath().empty());
    }
    CSuperModelXXX model(&m_focus);
    EXPECT_FALSE(model.Load(m_scene, PathOf("missing.smq").c_str()));
}

TEST_F(SuperModel, RecordsWithoutATileAreSkipped)
{
    Textures();
    Description d = Standard();
    // One record past the last column (28), one past the last row (36) and one before the first
    // column. None of them may fail the load or be counted, so the count stays at the four valid
    // records.
    d.records.push_back({29, 0, 0, 901, 1802, 2703, 3604});
    d.records.push_back({0, 37, 0, 901, 1802, 2703, 3604});
    d.records.push_back({-1, 3, 0, 901, 1802, 2703, 3604});
    CSuperModelXXX model(&m_focus);
    ASSERT_TRUE(model.Load(m_scene, Write(d).c_str()));
    EXPECT_EQ(model.GetDetailedTileCount(), 4);
}

TEST_F(SuperModel, MissingTexturesAndTheSea)
{
    // No sea, no texture of (0, 0): that flat tile is emptied; a detailed
    // tile without its texture is emptied even with the sea.
    Texture("1_1.txc", {255, 0, 0});
    CSuperModelXXX model(&m_focus);
    ASSERT_TRUE(model.Load(m_scene, Write(Standard()).c_str()));
    // An emptied tile remains in the grid as an object with no vertices, so GetBlob still returns
    // it. Callers have to look at the vertex count, not only for null.
    EXPECT_EQ(model.GetBlob(0)->GetVertexCount(), 0);
    EXPECT_EQ(model.GetBlob(1 * 10000 + 1)->GetVertexCount(), 49);
    EXPECT_EQ(model.GetBlob(2 * 10000 + 1)->GetVertexCount(), 0);
    EXPECT_EQ(model.GetDetailedTileCount(), 1);
    Texture("Mare.txc", {0, 0, 255});
    // Loads again into the same model. The sea file written just before is found this time, which
    // brings back the flat tile but not the detailed one, as that needs a texture of its own.
    ASSERT_TRUE(model.Load(m_scene, Write(Standard()).c_str()));
    EXPECT_EQ(model.GetBlob(0)->GetVertexCount(), 4);
    EXPECT_EQ(model.GetBlob(2 * 10000 + 1)->GetVertexCount(), 0);
}

// Detail states are set by hand here, without a frame: 0 draws nothing, 1 is detailed, 2 is
// coarse. A coarse tile reads its neighbours' states as it draws and replaces the side that faces
// a detailed one, provided it has a fine run for that side.
TEST_F(SuperModel, StitchesToDetailedNeighbours)
{
    Textures();
    CSuperModelXXX model(&m_focus);
    ASSERT_TRUE(model.Load(m_scene, Write(Standard()).c_str()));
    std::vector<std::pair<GLenum, int>> calls;
    // Records only the primitive and the index count of each call, which is enough to tell a plain
    // strip from a stitched tile.
    SetSuperModelDrawRecorder([&](GLenum mode, int count, const uint32_t*) { calls.emplace_back(mode, count); });
    using Calls = std::vector<std::pair<GLenum, int>>;
    CBlobSuperModelXXX* tile = model.GetBlob(1 * 10000 + 1);
    CBlobSuperModelXXX* east = model.GetBlob(2 * 10000 + 1);
    tile->GetDecision().m_nDetailState = 2;
    ASSERT_TRUE(tile->Draw(nullptr));
    // No neighbour is detailed yet, so the whole tile goes out as a single strip.
    EXPECT_EQ(calls, (Calls{{GL_TRIANGLE_STRIP, 84}}));

    east->GetDecision().m_nDetailState = 1;
    calls.clear();
    tile->Draw(nullptr);
    // The inner 5 x 5 grid takes a strip of 4 * 10 = 40, and a plain side one of 7 + 5 = 12. The
    // three fans give 301 + 302 + 301 = 904 triangles: one for each of the 900 fine edges and one
    // for each of the 4 inner edges. East is third in the order of sides.
    const Calls stitched = {{GL_TRIANGLE_STRIP, 40}, {GL_TRIANGLE_STRIP, 12}, {GL_TRIANGLE_STRIP, 12},
                            {GL_TRIANGLE_FAN, 303},  {GL_TRIANGLE_FAN, 304},  {GL_TRIANGLE_FAN, 303},
                            {GL_TRIANGLE_STRIP, 12}};
    EXPECT_EQ(calls, stitched);

    // Without an east run the east side stays a strip.
    CBlobSuperModelXXX* noEastRun = model.GetBlob(3 * 10000 + 1);
    // Tile (3, 1) now lies between two detailed neighbours, (2, 1) still being in state 1 from
    // above, but its record gives no run for the east.
    model.GetBlob(4 * 10000 + 1)->GetDecision().m_nDetailState = 1;
    noEastRun->GetDecision().m_nDetailState = 2;
    calls.clear();
    noEastRun->Draw(nullptr);
    // East, third in order, stays a strip of 12 and the fans come last, for the west side. The
    // call sequence thus shows which side was stitched as well as how many were.
    EXPECT_EQ(calls, (Calls{{GL_TRIANGLE_STRIP, 40}, {GL_TRIANGLE_STRIP, 12}, {GL_TRIANGLE_STRIP, 12},
                            {GL_TRIANGLE_STRIP, 12}, {GL_TRIANGLE_FAN, 303}, {GL_TRIANGLE_FAN, 304},
                            {GL_TRIANGLE_FAN, 303}}))
        << "the west neighbour (2, 1) is detailed and the west run present";

    // Picking draws the plain strip under the tile's selection name, no stitching.
    CIdentify identify;
    calls.clear();
    GLuint select[64];
    // OpenGL wants the selection buffer set before select mode is entered, and a name on the stack
    // before one can be replaced, hence the order of these calls and the pushed 0.
    glSelectBuffer(64, select);
    glRenderMode(GL_SELECT);
    glInitNames();
    glPushName(0);
    ASSERT_TRUE(tile->Draw(&identify));
    glRenderMode(GL_RENDER);
    // The east neighbour is still detailed, so a normal draw would stitch here; the single strip
    // is due to picking.
    EXPECT_EQ(calls, (Calls{{GL_TRIANGLE_STRIP, 84}}));
    ASSERT_NE(identify.LookupName(0), nullptr);
    EXPECT_EQ(identify.LookupName(0)->m_key, 1 * 10000 + 1);
    EXPECT_EQ(identify.LookupName(0)->m_info, &model.GetIdentifyInfo());
    double left, top, width, height;
    // The element is anchored at the tile's north-west corner: top is the upper edge, 4000000 + 2
    // * 900, not the lower one.
    tile->GetTextGeorefElement(left, top, width, height);
    EXPECT_EQ(left, kOriginX + 900);
    EXPECT_EQ(top, kOriginY + 1800);
    EXPECT_EQ(width, 900);

    // A flat tile never stitches; state 0 draws nothing.
    CBlobSuperModelXXX* flat = model.GetBlob(1 * 10000 + 2);
    flat->GetDecision().m_nDetailState = 2;
    calls.clear();
    flat->Draw(nullptr);
    EXPECT_EQ(calls, (Calls{{GL_TRIANGLE_STRIP, 4}}));
    flat->GetDecision().m_nDetailState = 0;
    EXPECT_FALSE(flat->Draw(nullptr));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SuperModel, SideFilesSubAreasAndAddPatches)
{
    Textures();
    Texture("Lago.txc", {0, 255, 255}, true);
    Texture("Ponte.txc", {128, 128, 128}, true);
    Description d = Standard();
    // Cell (4, 11) lies within columns 3 to 5 and rows 10 to 12 of the first sub area below. The
    // area takes the cell over, so this record must not raise the detailed count above 4.
    d.records.push_back({4, 11, 0, 901, 1802, 2703, 3604});  // under the sub area: skipped
    const std::string path = Write(d);
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // Load reads it. Writing the same extension again replaces the earlier contents.
    auto side = [&](const char* ext, const std::string& text) {
        std::ofstream(PathOf(std::string("terrain") + ext)) << text;
    };
    // Fields are first column, first row, last column, last row, then a texture name that may be
    // absent, as in the last line. A line that can't be read, or whose name could lead out of the
    // texture folder, is passed over without failing the load.
    side(".Sub",
         "3 10 5 12 Lago 0 0\n"
         "not a line\n"
         "7 20 8 21 ../../etc/passwd 0 0\n"
         "7 20 8 21 /abs 0 0\n"
         "7 20 8 21 C:evil 0 0\n"
         "7 20 8 21 sub\\dir 0 0\n"
         "10 2 11 3\n");
    // Two opposite corners, each x, y and z, then the texture. Only the first line gives a patch:
    // the second has a path in its name and the third is too short.
    side(".Add",
         "1000000 4000000 10 1000100 4000050 20 Ponte 0 0\n"
         "1 2 3 4 5 6 ../Ponte 0 0\n"
         "1 2 3\n");
    CSuperModelXXX model(&m_focus);
    ASSERT_TRUE(model.Load(m_scene, path.c_str()));
    ASSERT_EQ(model.GetSubAreas().size(), 2u) << "unsafe names are skipped";
    EXPECT_EQ(model.GetSubAreas()[0]->GetCellCount(), 9);
    // Both ends of an area count: columns 3 to 5 by rows 10 to 12 take 9 cells, and 10 to 11 by 2
    // to 3 take 4. That leaves 1073 - 13 = 1060 tiles.
    EXPECT_EQ(model.GetTileCount(), 29 * 37 - 9 - 4);
    for (int i = 3; i <= 5; ++i)
        for (int j = 10; j <= 12; ++j) EXPECT_EQ(model.GetBlob(uint32_t(i) * 10000 + j), nullptr);
    EXPECT_EQ(model.GetDetailedTileCount(), 4);
    const auto& quad = model.GetSubAreas()[0]->GetVertices();
    ASSERT_EQ(quad.size(), 4u);
    const double L = m_scene.m_largestSize;
    // Vertices 0 and 3 are opposite corners, so their difference is the full size of the area, 3
    // cells or 2700 each way. The scene centre cancels out in a difference.
    EXPECT_NEAR((quad[3].x - quad[0].x) * L, 3 * 900.0, 1e-2);
    EXPECT_NEAR((quad[3].y - quad[0].y) * L, 3 * 900.0, 1e-2);
    ASSERT_EQ(model.GetAddPatches().size(), 1u);
    const auto& add = model.GetAddPatches()[0]->GetVertices();
    ASSERT_EQ(add.size(), 4u);
    // The patch slopes: vertex 0 has the height of the first corner in the file, 10, and vertex 3
    // that of the second, 20.
    EXPECT_NEAR(add[0].z * L + m_scene.m_centreZ, 10.0, 1e-3);
    EXPECT_NEAR(add[3].z * L + m_scene.m_centreZ, 20.0, 1e-3);
    EXPECT_NEAR(add[3].x * L + m_scene.m_centreX, 1000100.0, 1e-2);

    // A sub area over one column fails, and with it the load.
    side(".Sub", "3 10 3 12 Lago 0 0\n");
    // Columns 3 to 3 make an area without any cells. Unlike an unreadable line this is an error,
    // and the tiles of the earlier successful load are gone as well.
    EXPECT_FALSE(model.Load(m_scene, path.c_str()));
    EXPECT_EQ(model.GetTileCount(), 0);
    // An add patch without its texture fails the load too.
    side(".Sub", "");
    // The .Sub file was emptied just before, so the failure can only come from the missing patch
    // texture.
    side(".Add", "0 0 0 1 1 1 Missing 0 0\n");
    EXPECT_FALSE(model.Load(m_scene, path.c_str()));
}

TEST(SuperModelPatches, CellCountsAndBoxInFrustum)
{
    // An area must span at least two columns and two rows: one column, one row or a reversed range
    // all give 0. The last entry covers the whole grid, 29 * 37 = 1073.
    const struct {
        int c0, r0, c1, r1, cells;
    } counts[] = {{3, 10, 5, 12, 9}, {3, 10, 3, 12, 0}, {3, 10, 5, 10, 0}, {3, 12, 5, 10, 0}, {0, 0, 28, 36, 1073}};
    for (const auto& c : counts)
        EXPECT_EQ(CSuperModelSubArea(nullptr, c.c0, c.r0, c.c1, c.r1, "").GetCellCount(), c.cells) << c.r1;

    // The unit cube around the origin.
    CClipPlane cube[6] = {{0, -1, 0, 1}, {0, 1, 0, 1}, {1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 0, -1, 1}, {0, 0, 1, 1}};
    // Boxes are the three minima followed by the three maxima. The result is 2 for wholly inside,
    // 1 for crossing a plane and 0 for out of view.
    const float inside[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
    const float crossing[6] = {0.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f};
    const float outside[6] = {2, 2, 2, 3, 3, 3};
    // The lowest x is 1, and the plane (-1, 0, 0, 1) gives -1 + 1 = 0 there and less elsewhere, so
    // no corner is strictly in front and the box counts as out.
    const float touching[6] = {1, -0.5f, -0.5f, 2, 0.5f, 0.5f};  // on the plane counts as behind
    EXPECT_EQ(BoxInFrustum(cube, inside), 2);
    EXPECT_EQ(BoxInFrustum(cube, crossing), 1);
    EXPECT_EQ(BoxInFrustum(cube, outside), 0);
    EXPECT_EQ(BoxInFrustum(cube, touching), 0);
    // Two dots are refused anywhere in a name, even between letters, as are slashes of both kinds
    // and a colon.
    for (const char* bad : {"..", "a/b", "a\\b", "/x", "C:x", "x..y"}) EXPECT_FALSE(IsPlainTextureName(bad)) << bad;
    // The empty name passes because a sub area may come without a texture.
    for (const char* good : {"Lago", "12_4", "Mare", ""}) EXPECT_TRUE(IsPlainTextureName(good)) << good;
}

// Follows the models made for the detailed tiles: tile and model point at each other, and the
// tile's detail state decides whether the model is marked to be freed.
TEST_F(SuperModel, CreateModelsAndReleaseMarks)
{
    Textures();
    CProject project(&m_focus);
    EXPECT_FALSE(project.m_SuperModel.CreateModels(project)) << "no tiles";
    ASSERT_TRUE(project.m_SuperModel.Load(m_scene, Write(Standard()).c_str()));
    ASSERT_TRUE(project.m_SuperModel.CreateModels(project));
    ASSERT_EQ(project.m_Models.size(), 4u);
    CModel* first = project.m_Models.at("1_1");
    CBlobSuperModelXXX* tile = project.m_SuperModel.GetBlob(1 * 10000 + 1);
    EXPECT_EQ(first->m_pSuperModelTile, tile);
    EXPECT_EQ(tile->m_pModel, first);
    EXPECT_EQ(first->m_bShow, 1);
    EXPECT_EQ(first->m_dQualitySuperModel, 0);
    EXPECT_FALSE(first->IsDrawable());
    EXPECT_EQ(project.m_SuperModel.GetBlob(0)->m_pModel, nullptr) << "flat tiles get no model";
    // A second call empties the keys and deletes none of the earlier models.
    ASSERT_TRUE(project.m_SuperModel.CreateModels(project));
    // The pointer kept from the first call can still be read: the store holds 4 + 4 = 8 models,
    // while the map finds only the new ones.
    EXPECT_NE(project.m_Models.at("1_1"), first);
    EXPECT_EQ(first->m_strName, CString("1_1"));
    EXPECT_EQ(project.m_ModelStore.size(), 8u);

    // Release marks follow the tile's detail state.
    CModel& model = *project.m_Models.at("1_1");
    // A model counts as holding something once its structure or its data is flagged as present.
    // Without such a flag a release is never due, as the check after MarkForRelease shows.
    model.m_bStructureCreated = 1;
    tile->GetDecision().m_nDetailState = 2;
    model.UpdateReleaseMark(1000);
    EXPECT_EQ(model.m_bMarkRelease, 1);
    EXPECT_EQ(model.m_dwTimeMarkRelease, 1000u);
    // The wait has to exceed 5000 ms: 6000 - 1000 is exactly 5000 and not enough, 6001 is. The
    // call that answers yes also sets m_bReleased, so it is more than a query.
    EXPECT_FALSE(model.IsReleaseDue(6000));
    EXPECT_TRUE(model.IsReleaseDue(6001));
    EXPECT_EQ(model.m_bReleased, 1);
    model.m_nActiveDownload = 2;
    // Running downloads block the reset. Once it succeeds the released flag is cleared but m_bShow
    // keeps its value.
    EXPECT_FALSE(model.Reset()) << "downloads running";
    model.m_nActiveDownload = 0;
    EXPECT_TRUE(model.Reset());
    EXPECT_EQ(model.m_bReleased, 0);
    EXPECT_EQ(model.m_bShow, 1);
    tile->GetDecision().m_nDetailState = 1;
    // A mark set while the tile was coarse is withdrawn as soon as an update finds the tile in
    // detail.
    model.m_bMarkRelease = 1;
    model.UpdateReleaseMark(7000);
    EXPECT_EQ(model.m_bMarkRelease, 0);
    model.MarkForRelease();
    EXPECT_TRUE(model.IsReleaseDue(0) == FALSE) << "nothing loaded: nothing to free";
    model.m_bDataCopied = 1;
    // A model marked through MarkForRelease is due even at time 0, without the 5000 ms that a mark
    // from an update waits for.
    EXPECT_TRUE(model.IsReleaseDue(0));
    // With no terrain loaded the evaluation gives -100000, a value callers must not use as a
    // height.
    EXPECT_EQ(model.m_Tin.TinEvaluate(0, 0, 0, &model), -100000.0);
    CAirplane airplane;
    CViewRect rect;
    const CViewFrustum frustum(airplane, m_scene, rect);
    EXPECT_FALSE(model.Draw(frustum, 0, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(SuperModel, MapServiceTexturesAndTheirSweep)
{
    Textures();
    CSuperModelXXX model(&m_focus);
    ASSERT_TRUE(model.Load(m_scene, Write(Standard()).c_str()));
    CBlobSuperModelXXX* tile = model.GetBlob(1 * 10000 + 1);
    // Begin and End work as a pair around one download: a second Begin is refused while the first
    // is open, and so is an End with nothing to close.
    EXPECT_TRUE(tile->BeginDownloadWMSTexture());
    EXPECT_FALSE(tile->BeginDownloadWMSTexture());
    EXPECT_TRUE(tile->EndDownloadWMSTexture());
    EXPECT_FALSE(tile->EndDownloadWMSTexture());

    std::vector<uint8_t> bgra(16 * 16 * 4, 200);
    // One copy both uploads the texture and keeps its pixels in memory, so it enters both of the
    // model's counts.
    ASSERT_TRUE(tile->CopyWMSTextureFromStructBase(bgra.data(), 16, 16));
    EXPECT_TRUE(tile->GetWMSTexture().HasTexture());
    EXPECT_TRUE(tile->GetWMSTexture().HasPixels());
    EXPECT_EQ(model.GetWMSInOpenGlCount(), 1u);
    EXPECT_EQ(model.GetWMSInRamCount(), 1u);
    EXPECT_FALSE(model.AddNewWMSTextureBlobFromRam(&tile->GetWMSTexture())) << "already registered";
    EXPECT_FALSE(tile->CopyWMSTextureFromStructBase(bgra.data(), 16, 16)) << "already in OpenGL";

    // Sweeps: the first sets the clock; 15000 ms later nothing, 15001 runs.
    tile->GetWMSTexture().SetTimeOfUse(100000);
    // The times are passed in by the test, so nothing here waits for a real clock.
    model.UnLoadAllWMSTextureFromOpenGl(FALSE, 100000);
    EXPECT_FALSE(model.UnLoadAllWMSTextureFromOpenGl(FALSE, 115000));
    EXPECT_TRUE(tile->GetWMSTexture().HasTexture());
    // By now the texture has been unused for 30001 ms. Only its OpenGL side goes; the kept pixels
    // allow it to be uploaded again without another download.
    EXPECT_TRUE(model.UnLoadAllWMSTextureFromOpenGl(FALSE, 130001));
    EXPECT_FALSE(tile->GetWMSTexture().HasTexture());
    EXPECT_TRUE(tile->GetWMSTexture().HasPixels()) << "the pixels stay";
    EXPECT_EQ(model.GetWMSInOpenGlCount(), 0u);
    // Back into OpenGL from the kept pixels; a texture used lately survives.
    ASSERT_TRUE(tile->GetWMSTexture().LoadTextureFromOpenGl());
    // Uploading does not register the texture with the model, so this call has to follow or the
    // sweeps would not know about it.
    model.AddNewWMSTextureBlobSuperModelFromOpenGl(&tile->GetWMSTexture());
    tile->GetWMSTexture().SetTimeOfUse(140000);
    // The last sweep was 19999 ms ago, so the interval has passed. The texture stays because it
    // was used only 10000 ms ago, and the result is false as nothing was freed.
    EXPECT_FALSE(model.UnLoadAllWMSTextureFromOpenGl(FALSE, 150000));
    EXPECT_TRUE(tile->GetWMSTexture().HasTexture());

    tile->SetPresentWMSTextureFromServer(FALSE);
    model.WMSDisconnect(FALSE);
    // Disconnecting turns the tile's map-service display back on, even when told to free nothing.
    // Called without an argument it drops the pixels too.
    EXPECT_EQ(tile->GetPresentWMSTextureFromServer(), 1);
    EXPECT_TRUE(tile->GetWMSTexture().HasPixels()) << "frees nothing";
    model.WMSDisconnect();
    EXPECT_FALSE(tile->GetWMSTexture().HasPixels());
    EXPECT_EQ(model.GetWMSInRamCount(), 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Detail is not granted at once: the tile has to want it for several frames in a row, and the
// request for its model goes out on the frame in which the state changes.
TEST_F(SuperModel, FramesProposeTheDetailedModelOnce)
{
    Textures();
    CProject project(&m_focus);
    ASSERT_TRUE(project.m_SuperModel.Load(m_scene, Write(Standard()).c_str()));
    ASSERT_TRUE(project.m_SuperModel.CreateModels(project));
    // Only this model wants detail; the others keep quality 0 and stay coarse.
    project.m_Models.at("1_1")->m_dQualitySuperModel = 1000.0;
    CManagerRequestsModelsHighRes highRes;
    CManagerRequestsWmsTexture wms;
    CRequestManagers managers;
    managers.highRes = &highRes;
    managers.wms = &wms;
    const double L = m_scene.m_largestSize;
    CAirplane airplane;
    CViewRect rect{0, 0, 64, 64};
    CViewFrustum frustum(airplane, m_scene, rect);
    glViewport(0, 0, 64, 64);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Puts the eye over the centre of cell (1, 1), at 900 + 450 = 1350 from the origin, 0.1 scaled
    // units above height 0. The view lives only in the GL matrix, so SetupProjection comes after
    // it.
    glTranslatef(float(-(kOriginX + 1350 - m_scene.m_centreX) / L), float(-(kOriginY + 1350 - m_scene.m_centreY) / L),
                 float(-(0 - m_scene.m_centreZ) / L - 0.1));
    frustum.SetupProjection(0, 0, 0, 1.0f);
    CBlobSuperModelXXX* tile = project.m_SuperModel.GetBlob(1 * 10000 + 1);
    // Six frames keep the tile coarse although its model wants detail, and no proposal is made.
    // The seventh, after the loop, switches it.
    for (int frame = 1; frame <= 6; ++frame) {
        ASSERT_TRUE(project.m_SuperModel.Draw(frustum, nullptr, managers));
        EXPECT_EQ(tile->GetDecision().m_nDetailState, 2) << frame;
    }
    EXPECT_EQ(highRes.GetProposalCount(), 0);
    project.m_SuperModel.Draw(frustum, nullptr, managers);
    EXPECT_EQ(tile->GetDecision().m_nDetailState, 1);
    ASSERT_EQ(highRes.GetProposalCount(), 1);
    EXPECT_EQ(highRes.GetLastProposal().object, tile->m_pModel);
    EXPECT_EQ(highRes.GetLastProposal().measures.m_nArea, tile->GetMeasures().m_nArea);
    // Map-service proposals add up over the seven frames. More than 7 means that more than one
    // tile a frame made an offer.
    EXPECT_GT(wms.GetProposalCount(), 7) << "every drawn tile offers itself";
    // The model is not loaded: the coarse tile still draws, and the tile's
    // release mark stays off while it is in detail.
    EXPECT_TRUE(tile->Draw(nullptr));
    EXPECT_EQ(tile->m_pModel->m_bMarkRelease, 0);
    EXPECT_EQ(project.m_Models.at("2_1")->m_bMarkRelease, 1) << "its neighbour is coarse";
}

// A frame measures only the tiles of blocks not wholly out of view: every
// tile must still end it with the measures, the decision and the draws that
// measuring it on its own gives. Views over the grid turned all round, from
// low and high, and back to an earlier view (tiles that left the view come
// back into it).
TEST_F(SuperModel, BlocksOutOfViewLeaveWhatMeasuringEachTileLeaves)
{
    Textures();
    CProject project(&m_focus);
    CSuperModelXXX& model = project.m_SuperModel;
    ASSERT_TRUE(model.Load(m_scene, Write(Standard()).c_str()));
    ASSERT_TRUE(model.CreateModels(project));
    int drawsExpected = 0, drawsMade = 0;
    SetSuperModelDrawRecorder([&](GLenum, int, const uint32_t*) { ++drawsMade; });
    const double L = m_scene.m_largestSize;
    CAirplane airplane;
    CViewRect rect{0, 0, 320, 240};
    CViewFrustum frustum(airplane, m_scene, rect);
    glViewport(0, 0, 320, 240);
    struct View {
        double x, y, height, heading, tilt;
    };
    // x and y are offsets from the grid origin. The first four views turn by quarters over the
    // same spot, the next ones change place and height, and the last repeats the first after the
    // eye has been far away.
    const View views[] = {
        {1350, 1350, 300, 0, 60},   {1350, 1350, 300, 90, 60},  {1350, 1350, 300, 180, 60},
        {1350, 1350, 300, 270, 60}, {9000, 15000, 800, 45, 75}, {9000, 15000, 20000, 0, 10},
        {20000, 30000, 150, 200, 80}, {1350, 1350, 300, 0, 60},
    };
    int outOfView = 0, inView = 0;
    for (const View& v : views) {
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // OpenGL applies these to a vertex in reverse: move the eye to the origin, turn by the
        // heading, then tilt. A tilt of 0 looks straight down.
        glRotated(-v.tilt, 1, 0, 0);
        glRotated(v.heading, 0, 0, 1);
        glTranslated(-(kOriginX + v.x - m_scene.m_centreX) / L, -(kOriginY + v.y - m_scene.m_centreY) / L,
                     -(v.height - m_scene.m_centreZ) / L);
        frustum.SetupProjection(0, 0, 0, 1.0f);
        // The recorder adds up draws until it is reset, so each view is compared with its own
        // count only.
        drawsMade = 0;
        ASSERT_TRUE(model.Draw(frustum, nullptr));
        drawsExpected = 0;
        for (int i = 0; i < CSuperModelXXX::kColumns; ++i)
            for (int j = 0; j < CSuperModelXXX::kRows; ++j) {
                CBlobSuperModelXXX* tile = model.GetBlob(uint32_t(i) * 10000u + uint32_t(j));
                if (!tile) continue;
                uint32_t area, visible;
                int lo, hi;
                // Measures the tile on its own with the frustum the frame used. The four values
                // are compared for tiles out of view as well, so skipping a whole block must still
                // leave the same numbers in each of its tiles.
                const BOOL seen = frustum.CalculateVisibilityAndDistances(tile->GetBox(), &area, &visible, &lo, &hi);
                const CTileMeasures& m = tile->GetMeasures();
                ASSERT_EQ(m.m_nArea, area) << i << "_" << j;
                ASSERT_EQ(m.m_nVisibleArea, visible) << i << "_" << j;
                ASSERT_EQ(m.m_nMinDistance, lo) << i << "_" << j;
                ASSERT_EQ(m.m_nMaxDistance, hi) << i << "_" << j;
                if (!seen) {
                    ASSERT_EQ(tile->GetDecision().m_nDetailState, 0) << i << "_" << j;
                    ++outOfView;
                } else {
                    ASSERT_NE(tile->GetDecision().m_nDetailState, 0) << i << "_" << j;
                    ++inView;
                    // No model here asks for detail, so nothing is stitched and each visible tile,
                    // flat or with a mesh, costs one draw call.
                    ++drawsExpected;  // a coarse tile without a detailed neighbour: one strip
                }
            }
        EXPECT_EQ(drawsMade, drawsExpected);
    }
    // These floors keep the test from passing on views that see everything or nothing. The eight
    // views make at most 8 * 1073 = 8584 checks.
    EXPECT_GT(outOfView, 2000);
    EXPECT_GT(inView, 100);
}

// Fixture for turning a folder of JPEG sources into textures. It works in a folder of its own,
// Prep, so the textures that the loaded model took from Drape stay out of the way.
class DrapePreparation : public SuperModel {
protected:
    void SetUp() override
    {
        SuperModel::SetUp();
        Textures();
        // Preparing needs a loaded model: an empty one refuses.
        ASSERT_TRUE(m_model.Load(m_scene, Write(Standard()).c_str()));
        m_prep = m_folder / "Prep";
        std::filesystem::create_directories(m_prep);
        // The error list is global, so it is cleared after loading and the tests can count only
        // what the preparation reports.
        Errors_Reset();
    }
    void TearDown() override
    {
        Errors_Reset();
        SuperModel::TearDown();
    }
    std::string P(const std::string& name) const { return (m_prep / name).string(); }
    void Jpeg(const std::string& name, std::array<int, 3> rgb, int side = 256)
    {
        viewer_test::Image image;
        viewer_test::MakeImage(image.h, side, side, [&](int, int) { return rgb; });
        ASSERT_TRUE(Qzimage_Save(image.h, P(name).c_str(), 1));
    }
    // Rows of a prepared texture as stored, RGB.
    std::vector<uint8_t> Decoded(const std::string& name, int& width)
    {
        // Failures are reported with EXPECT, since this function returns a value and ASSERT can't
        // be used in it.
        CListTexturePiramid pyramid;
        EXPECT_TRUE(pyramid.Open(P(name).c_str()));
        viewer_test::Image image;
        EXPECT_TRUE(pyramid.GetLevelImage(image.h, 0));
        width = Qzimage_GetWidth(image.h);
        std::vector<uint8_t> px(size_t(width) * Qzimage_GetHeight(image.h) * 3);
        Qzimage_GetImageByte(image.h, px.data(), 0, 24, nullptr, nullptr, nullptr);
        return px;
    }
    CSuperModelXXX m_model{&m_focus};
    std::filesystem::path m_prep;
};

TEST_F(DrapePreparation, UpToDateFoldersAreLeftAlone)
{
    Jpeg("3_5.jpg", {255, 0, 0});
    // Three bytes are no real texture. They serve as a marker: any conversion would overwrite
    // them, so finding them again proves that the file was not touched.
    viewer_test::WriteFile(P("3_5.txc"), {1, 2, 3});
    Jpeg("Mare.jpg", {0, 0, 255});
    viewer_test::WriteFile(P("MARE.txc"), {4});
    EXPECT_TRUE(m_model.PrepareDrapeTextures(m_prep.string().c_str()));
    EXPECT_EQ(viewer_test::ReadFile(P("3_5.txc")), (std::vector<uint8_t>{1, 2, 3})) << "case-blind names";
    EXPECT_EQ(Errors_GetNumber(), 0);
    // An empty folder is up to date too.
    std::filesystem::remove_all(m_prep);
    std::filesystem::create_directories(m_prep);
    EXPECT_TRUE(m_model.PrepareDrapeTextures(m_prep.string().c_str()));
}

TEST_F(DrapePreparation, NeighboursExchangeTheirFacingEdges)
{
    Jpeg("3_5.jpg", {255, 0, 0});
    Jpeg("3_6.jpg", {0, 255, 0});
    Jpeg("Mare.jpg", {0, 0, 255});
    Jpeg("40_5.jpg", {255, 255, 255});
    // This stale texture has a source and would count as present, but 3_6 has none yet. One
    // missing texture is enough to have the existing ones built again, as the decoded 3_5 below
    // shows.
    viewer_test::WriteFile(P("3_5.txc"), {1, 2, 3});
    viewer_test::WriteFile(P("9_9.txc"), {7});
    ASSERT_TRUE(m_model.PrepareDrapeTextures(m_prep.string().c_str())) << Errors_GetNumber();
    EXPECT_EQ(viewer_test::ReadFile(P("9_9.txc")), (std::vector<uint8_t>{7})) << "no source: kept";
    EXPECT_TRUE(std::filesystem::exists(P("Mare.txc"))) << "no cell name: converted as it is";
    EXPECT_FALSE(std::filesystem::exists(P("40_5.txc"))) << "outside the grid";
    EXPECT_FALSE(std::filesystem::exists(P("3_5.tex")));
    int w = 0;
    const auto south = Decoded("3_5.txc", w);
    const size_t row = size_t(w) * 3;
    ASSERT_EQ(south.size(), row * 256);
    // Thresholds instead of exact colours, because both JPEG and the texture compression change
    // the values slightly.
    auto greenish = [](const uint8_t* p) { return p[1] > 200 && p[0] < 60; };
    auto reddish = [](const uint8_t* p) { return p[0] > 200 && p[1] < 60; };
    // (3, 5) ends with the first row of (3, 6); (3, 6) starts with the last of (3, 5).
    EXPECT_TRUE(greenish(&south[255 * row + 3 * 100]));
    // The row next to the edge keeps its own colour, so exactly one row is exchanged. Row 0, on
    // the side without a neighbour, stays as it was.
    EXPECT_TRUE(reddish(&south[254 * row + 3 * 100]));
    EXPECT_TRUE(reddish(&south[0]));
    const auto north = Decoded("3_6.txc", w);
    // Both rows have to come from the untouched images. Had (3, 5) received its green row first
    // and then been copied from, this row would be green instead of red.
    EXPECT_TRUE(reddish(&north[3 * 100]));
    EXPECT_TRUE(greenish(&north[1 * row + 3 * 100]));
    const auto sea = Decoded("Mare.txc", w);
    EXPECT_GT(sea[2], 200);
    EXPECT_GT(sea[255 * row + 2], 200);
}

TEST_F(DrapePreparation, FailuresStopWithTheirMessage)
{
    // Facing edges can only be exchanged pixel for pixel, so sides of 512 and 256 must stop the
    // work with one message that names both files.
    Jpeg("3_5.jpg", {255, 0, 0}, 512);
    Jpeg("3_6.jpg", {0, 255, 0}, 256);
    EXPECT_FALSE(m_model.PrepareDrapeTextures(m_prep.string().c_str()));
    ASSERT_EQ(Errors_GetNumber(), 1);
    const std::string text = Errors_GetString(0).c_str();
    EXPECT_NE(text.find("Impossibile ottimizzare i bordi di texture adiacenti, con dimensioni diverese"),
              std::string::npos);
    EXPECT_NE(text.find(P("3_5.jpg")), std::string::npos);
    EXPECT_NE(text.find(P("3_6.jpg")), std::string::npos);

    Errors_Reset();
    viewer_test::WriteFile(P("3_6.jpg"), {0xFF, 0xD8, 0});  // not an image
    // With its neighbour gone the size conflict can't occur, which leaves the unreadable image as
    // the only cause.
    std::filesystem::remove(P("3_5.jpg"));
    EXPECT_FALSE(m_model.PrepareDrapeTextures(m_prep.string().c_str()));
    ASSERT_EQ(Errors_GetNumber(), 1);
    EXPECT_EQ(std::string(Errors_GetString(0).c_str()), "Impossibile caricare il file " + P("3_6.jpg"));

    Errors_Reset();
    // The unreadable file is still in the folder, yet the message is about the extension: support
    // is checked before any image is read.
    CGlExtensions::Clear();
    EXPECT_FALSE(m_model.PrepareDrapeTextures(m_prep.string().c_str()));
    ASSERT_EQ(Errors_GetNumber(), 1);
    EXPECT_STREQ(Errors_GetString(0).c_str(), "La scheda non supporta l' estensione: TXTS3TC");
    // The extension table is global, so it is filled again for whatever runs next.
    CGlExtensions::Init();

    CSuperModelXXX empty(&m_focus);
    Errors_Reset();
    EXPECT_FALSE(empty.PrepareDrapeTextures(m_prep.string().c_str()));
}

// Draws the terrain into an off-screen buffer and compares single pixels, first straight down,
// then with map-service images laid over one cell, and last from an angle. The view and the image
// object carry over from step to step, so their order matters.
TEST_F(SuperModel, CoarseTerrainOnScreen)
{
    Textures();
    CPbuffer pbuffer;
    CString error;
    ASSERT_TRUE(pbuffer.Create(256, 256, 24, error)) << error.c_str();
    // A lake over columns 0 to 2, rows 2 and 3: north of cell (1, 1).
    Texture("Lago.txc", {0, 255, 255}, true);
    // Inclusive ranges again: 3 columns by 2 rows, which replaces the flat tile of cell (1, 2)
    // directly north of the detailed one.
    std::ofstream(PathOf("terrain.Sub")) << "0 2 2 3 Lago 0 0\n";
    CSuperModelXXX model(&m_focus);
    ASSERT_TRUE(model.Load(m_scene, Write(Standard()).c_str()));
    const double L = m_scene.m_largestSize;
    const float cx = float((kOriginX + 1350 - m_scene.m_centreX) / L);
    const float cy = float((kOriginY + 1350 - m_scene.m_centreY) / L);
    const float cz = float((0 - m_scene.m_centreZ) / L);
    CAirplane airplane;
    CViewRect rect{0, 0, 256, 256};
    CViewFrustum frustum(airplane, m_scene, rect);
    glViewport(0, 0, 256, 256);
    // A dark grey that none of the textures use, so a pixel left undrawn can't pass for a tile.
    glClearColor(0.1f, 0.1f, 0.1f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    // With OpenGL's default texture mode the current colour multiplies the texture; white leaves
    // its colours as they are.
    glColor3f(1, 1, 1);
    glMatrixMode(GL_MODELVIEW);
    // Straight down over cell (1, 1): it and its eight neighbours in view.
    glLoadIdentity();
    glTranslatef(-cx, -cy, -(cz + 0.1f));
    frustum.SetupProjection(0, 0, 0, 1.0f);
    ASSERT_TRUE(model.Draw(frustum, nullptr));
    // The tiles hand their texturing on from one to the next, not beyond
    // the pass: it is off again.
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(model.GetBlob(1 * 10000 + 1)->GetDecision().m_nDetailState, 2);
    EXPECT_EQ(model.GetBlob(20 * 10000 + 30)->GetDecision().m_nDetailState, 0) << "far outside the view";
    EXPECT_GT(model.GetBlob(1 * 10000 + 1)->GetMeasures().m_nArea, 5000u);
    viewer_test::Image image;
    ASSERT_TRUE(Qzimage_Create(image.h, 256, 256, 24));
    ASSERT_TRUE(pbuffer.ReadPixelsToImage(image.h));
    // Image rows count from the top with north up: x 215 is east of the centre, x 40 west, y 40
    // north and y 215 south.
    EXPECT_EQ(PixelAt(image.h, 128, 128), (std::array<int, 3>{255, 0, 0})) << "cell (1, 1)";
    EXPECT_EQ(PixelAt(image.h, 215, 128), (std::array<int, 3>{0, 255, 0})) << "cell (2, 1) east";
    EXPECT_EQ(PixelAt(image.h, 40, 128), (std::array<int, 3>{0, 0, 255})) << "flat cell (0, 1): the sea";
    EXPECT_EQ(PixelAt(image.h, 128, 40), (std::array<int, 3>{0, 255, 255})) << "the lake north";
    EXPECT_EQ(PixelAt(image.h, 128, 215), (std::array<int, 3>{0, 0, 255})) << "flat cell (1, 0) south: the sea";
    if (const char* dir = std::getenv("VIEWER_TEST_PNG_DIR"))
        Qzimage_Save(image.h, (std::string(dir) + "/supermodel_top.png").c_str(), 3);

    // A map-service image over cell (1, 1) lies over its drape by the
    // image's alpha: transparent pixels leave the drape as it is, opaque ones
    // show their own colour, half-transparent ones mix the two.
    CBlobSuperModelXXX* cell = model.GetBlob(1 * 10000 + 1);
    // Takes the colour as blue, green, red, alpha, the order the tile expects, but returns the
    // centre pixel as red, green, blue. Each call also leaves its frame in image for later checks.
    auto overlay = [&](uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
        // A copy is refused while a texture is already in OpenGL, so the previous overlay has to
        // go first.
        cell->GetWMSTexture().UnLoadTextureFromRamAndOpenGl();
        std::vector<uint8_t> bgra;
        for (int k = 0; k < 64 * 64; ++k) bgra.insert(bgra.end(), {b, g, r, a});
        EXPECT_TRUE(cell->CopyWMSTextureFromStructBase(bgra.data(), 64, 64));
        // Depth is cleared along with colour, or the same terrain drawn again at equal depth would
        // fail the default depth test.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        EXPECT_TRUE(model.Draw(frustum, nullptr));
        EXPECT_TRUE(pbuffer.ReadPixelsToImage(image.h));
        return PixelAt(image.h, 128, 128);
    };
    const auto grey = overlay(128, 128, 128, 255);
    EXPECT_NEAR(grey[0], 128, 2);
    EXPECT_NEAR(grey[1], 128, 2);
    EXPECT_NEAR(grey[2], 128, 2);
    EXPECT_EQ(PixelAt(image.h, 215, 128), (std::array<int, 3>{0, 255, 0})) << "its neighbour as before";
    // White with alpha 0 would brighten the red if colour were added regardless of alpha, and the
    // black one after it would darken the red if the image simply replaced the drape.
    EXPECT_EQ(overlay(255, 255, 255, 0), (std::array<int, 3>{255, 0, 0})) << "a transparent picture";
    EXPECT_EQ(overlay(0, 0, 0, 0), (std::array<int, 3>{255, 0, 0})) << "whatever colour it holds";
    // Blue at alpha 128 over red: blue 255 * 128 / 255 = 128, red 255 * 127 / 255 = 127, green 0.
    const auto mixed = overlay(255, 0, 0, 128);
    EXPECT_NEAR(mixed[0], 127, 3);
    EXPECT_EQ(mixed[1], 0);
    EXPECT_NEAR(mixed[2], 128, 3);
    // The half-transparent image is still loaded; only its display is switched off, and the plain
    // red drape must come back.
    cell->SetPresentWMSTextureFromServer(FALSE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ASSERT_TRUE(model.Draw(frustum, nullptr));
    ASSERT_TRUE(pbuffer.ReadPixelsToImage(image.h));
    EXPECT_EQ(PixelAt(image.h, 128, 128), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // From the south-west, looking over the cells for a person to see.
    glClearColor(0.55f, 0.7f, 0.9f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    gluLookAt(cx - 0.04, cy - 0.06, cz + 0.02, cx + 0.01, cy + 0.01, cz, 0, 0, 1);
    frustum.SetupProjection(0, 0, 0, 1.0f);
    // The first pass began with texturing off and left it off. This one begins with it on, so both
    // checks together show that a pass restores the state it found.
    glEnable(GL_TEXTURE_2D);
    ASSERT_TRUE(model.Draw(frustum, nullptr));
    ASSERT_TRUE(pbuffer.ReadPixelsToImage(image.h));
    if (const char* dir = std::getenv("VIEWER_TEST_PNG_DIR"))
        Qzimage_Save(image.h, (std::string(dir) + "/supermodel_view.png").c_str(), 3);
    // Texturing on before the pass stays on.
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    pbuffer.Release();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
