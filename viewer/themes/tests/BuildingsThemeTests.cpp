// Buildings themes end to end: ".bdg" files written from generated polygon
// shapefiles over a generated terrain model or height attributes, read back
// byte by byte and through the theme, drawn through Mesa (colour and
// picking), and removed with the textures their faces name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../../../tin/tests/CalculatorTestSupport.h"
#include "../../../tin/tests/TinTestSupport.h"
#include "../../tests/ViewerTestSupport.h"
#include "Buildings.h"
#include "Identify.h"
#include "SceneExtents.h"
#include "scene/TextureSet.h"
#include "scene/ThemesInfo.h"

namespace {

namespace fs = std::filesystem;

// The ".bdg" bytes parsed independently of the reader.
struct RawFace {
    // Stored as a length and its bytes; empty for a face without a texture.
    std::string name;
    std::vector<std::array<double, 3>> points;
    std::vector<std::array<uint32_t, 3>> triangles;
    // Point counts of the parts, not start indices: a plain wall of four points holds {4}.
    std::vector<uint32_t> parts;
};
struct RawBuilding {
    int32_t id = 0;
    std::array<uint8_t, 4> colour{};
    std::vector<RawFace> faces;
};
struct RawFile {
    int32_t count = -1;
    std::vector<RawBuilding> buildings;
};

// Reads the building count, then per building its id, face count and four colour bytes, then per
// face the name, points, triangles and parts, each preceded by its length. The loops stop when the
// stream fails, and the checks at the end demand that the file ends exactly after the last record.
RawFile ParseBdg(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    RawFile f;
    // After the stream has failed, v stays 0, so sizes taken beyond the end of the file come out
    // as 0 instead of garbage.
    auto i32 = [&]() {
        int32_t v = 0;
        in.read(reinterpret_cast<char*>(&v), 4);
        return v;
    };
    f.count = i32();
    for (int b = 0; b < f.count && in; ++b) {
        RawBuilding rb;
        rb.id = i32();
        const int faces = i32();
        in.read(reinterpret_cast<char*>(rb.colour.data()), 4);
        for (int i = 0; i < faces && in; ++i) {
            RawFace face;
            face.name.resize(size_t(i32()));
            in.read(face.name.data(), std::streamsize(face.name.size()));
            face.points.resize(size_t(i32()));
            // 24 bytes are three doubles; a triangle below takes 12, three 32-bit indices.
            for (auto& p : face.points) in.read(reinterpret_cast<char*>(p.data()), 24);
            face.triangles.resize(size_t(i32()));
            for (auto& t : face.triangles) in.read(reinterpret_cast<char*>(t.data()), 12);
            face.parts.resize(size_t(i32()));
            for (auto& p : face.parts) in.read(reinterpret_cast<char*>(&p), 4);
            rb.faces.push_back(face);
        }
        f.buildings.push_back(rb);
    }
    EXPECT_TRUE(in) << "file shorter than its records";
    // One more read must hit the end of the file. The stream has to be checked before this,
    // because the read at the end also sets the fail state.
    in.get();
    EXPECT_TRUE(in.eof()) << "bytes after the last record";
    return f;
}

class BuildingsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name together keep tests that run at the same time out of each
        // other's folders.
        m_folder = fs::temp_directory_path() /
                   ("bdg_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same process id may have left behind.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder / "Buildings" / "Texture");
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // Two square buildings 10 wide with attributes; the second has a hole
    // and a one-point part.
    std::string WriteSquares()
    {
        calctest::ShapeFeature a;
        calctest::AddRing(a, {{2, 2}, {2, 12}, {12, 12}, {12, 2}});
        // The values follow the order of the field list below: ID, BASE, TOP, H, RED. The red
        // value of 300 does not fit a byte, which the colour check relies on.
        a.values = {COleVariant(7L), COleVariant(100.0), COleVariant(130.0), COleVariant(5.0), COleVariant(300.0)};
        calctest::ShapeFeature b;
        calctest::AddRing(b, {{20, 2}, {20, 12}, {30, 12}, {30, 2}});
        b.values = {COleVariant(8L), COleVariant(50.0), COleVariant(60.0), COleVariant(20.0), COleVariant(10.0)};
        return calctest::WriteShape(m_folder / "b.shp", SHP_POLYGON,
                                    {calctest::Field("ID", 3), calctest::Field("BASE", 5), calctest::Field("TOP", 5),
                                     calctest::Field("H", 5), calctest::Field("RED", 5)},
                                    {a, b});
    }
    // Kept in the fixture: the parameters hold only its text pointer.
    const char* Output()
    {
        m_output = GetBuildingsThemeFile(m_folder.c_str(), "city");
        return m_output;
    }
    // Spelled out by hand instead of taken from GetBuildingsThemeFile, so the tests fail if that
    // function starts to answer another path.
    fs::path OutputPath() const { return m_folder / "Buildings" / "city.bdg"; }

    fs::path m_folder;
    CString m_output;
};

// Writes the same two buildings once per height source and checks the first one's colour, roof and
// walls point by point in the raw file.
TEST_F(BuildingsFiles, HeightsFromAttributesTerrainOrDefault)
{
    COrbalDatasetInfo info = calctest::ShapeInfo(WriteSquares());
    calctest::GridModelSpec spec;
    spec.elementsX = 4;  // 0..40 in x, 0..20 in y
    // The height equals x, so expected terrain heights can be read straight off the corner
    // coordinates.
    const fs::path ini = calctest::MakeGridModel(m_folder, "model", spec, [](double x, double) { return x; });
    CTinMesh mesh;
    calctest::OpenModel model;
    ASSERT_TRUE(model.Open(mesh, ini));

    struct Case {
        const char* what;
        const char* base;
        const char* top;
        const char* height;
        bool terrain;
        // first building: base at its first corner, the tops
        double base0, top0;
    };
    // With base 100, the top is 130 from its own attribute, 100 + 5 from the building height, or
    // 100 + 12 from the default. In the terrain case the mean is (2 + 2 + 12 + 12 + 2) / 5 = 6,
    // because the closing point counts too, while the foot of a wall takes the terrain at its own
    // corner, here 2.
    const Case cases[] = {
        {"top attribute", "BASE", "TOP", nullptr, false, 100, 130},
        {"building height", "BASE", nullptr, "H", false, 100, 105},
        {"default height", "BASE", nullptr, nullptr, false, 100, 112},
        // Terrain z = x: corners at x 2, 2, 12, 12, 2 give a mean of 6 + 12.
        {"terrain and default", nullptr, nullptr, nullptr, true, 2, 6 + 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CBuildingsWriterParams p;
        p.m_outputPath = Output();
        p.m_datasetInfo = &info;
        // The mesh is passed only in the terrain case, so in the other cases a base height can
        // come from nowhere but the attribute.
        p.m_tinMesh = c.terrain ? &mesh : nullptr;
        p.m_baseHeightField = c.base;
        p.m_topHeightField = c.top;
        p.m_buildingHeightField = c.height;
        p.m_defaultHeight = 12;
        p.m_redField = "RED";
        // These are the defaults; red is overridden by the attribute, whose 300 is cut to 44. The
        // alpha of 0x1ff keeps 0xff.
        p.m_red = 1, p.m_green = 2, p.m_blue = 3, p.m_alpha = 0x1ff;
        p.m_idField = "ID";
        CBuildingsWriter writer;
        ASSERT_TRUE(writer.Create(p));
        const RawFile f = ParseBdg(OutputPath());
        ASSERT_EQ(f.count, 2);
        ASSERT_EQ(f.buildings.size(), 2u);
        const RawBuilding& b = f.buildings[0];
        EXPECT_EQ(b.id, 7);
        // The red attribute keeps its low byte; the alpha default too.
        EXPECT_EQ(b.colour, (std::array<uint8_t, 4>{300 & 0xff, 2, 3, 0xff}));
        // A closed ring of 5 points: the roof and 4 walls.
        ASSERT_EQ(b.faces.size(), 5u);
        const RawFace& roof = b.faces[0];
        EXPECT_TRUE(roof.name.empty());
        EXPECT_EQ(roof.triangles.size(), 2u);
        // The roof is flat: all its points have the one top height, also over sloping terrain.
        for (const auto& pt : roof.points) EXPECT_DOUBLE_EQ(pt[2], c.top0);
        // A wall's points run from the foot of its first corner up to the top, across to the
        // second corner's top and down to its foot. That is why points 1 and 2 carry the top
        // height and points 0 and 1 share their x.
        for (size_t w = 1; w < 5; ++w) {
            const RawFace& wall = b.faces[w];
            ASSERT_EQ(wall.points.size(), 4u);
            EXPECT_EQ(wall.parts, std::vector<uint32_t>{4});
            EXPECT_EQ(wall.triangles, (std::vector<std::array<uint32_t, 3>>{{0, 1, 2}, {0, 2, 3}}));
            EXPECT_DOUBLE_EQ(wall.points[1][2], c.top0);
            EXPECT_DOUBLE_EQ(wall.points[2][2], c.top0);
            EXPECT_EQ(wall.points[0][0], wall.points[1][0]);
        }
        EXPECT_DOUBLE_EQ(b.faces[1].points[0][2], c.base0);
        // The last wall closes the ring back to the part's first point.
        EXPECT_EQ(b.faces[4].points[3][0], 2);
        EXPECT_EQ(b.faces[4].points[3][1], 2);
    }
}

TEST_F(BuildingsFiles, CountIsTheBuildingsWrittenAndBadSourcesFail)
{
    COrbalDatasetInfo info = calctest::ShapeInfo(WriteSquares());
    CBuildingsWriterParams p;
    p.m_outputPath = Output();
    p.m_datasetInfo = &info;
    // Neither terrain nor base height: every feature is skipped, and the
    // count says so.
    CBuildingsWriter writer;
    ASSERT_TRUE(writer.Create(p));
    EXPECT_EQ(ParseBdg(OutputPath()).count, 0);
    // Just the 4-byte count remains when no building is written.
    EXPECT_EQ(fs::file_size(OutputPath()), 4u);

    p.m_baseHeightField = "MISSING";
    // A field that is named but absent fails the whole write, unlike a field left unset, which
    // above merely caused the features to be skipped.
    EXPECT_FALSE(CBuildingsWriter().Create(p));
    p.m_baseHeightField = "BASE";
    p.m_outputPath = "/nonexistent-folder/x.bdg";
    EXPECT_FALSE(CBuildingsWriter().Create(p));
    COrbalDatasetInfo points = calctest::ShapeInfo(calctest::WriteShape(
        m_folder / "p.shp", SHP_POINT, {calctest::Field("BASE", 5)}, {{{1}, {1}, {1}, {COleVariant(1.0)}}}));
    p.m_outputPath = Output();
    p.m_datasetInfo = &points;
    EXPECT_FALSE(CBuildingsWriter().Create(p)) << "points are no buildings";
}

// The shape has a closed square and a second part of one point. Five faces, the roof and four
// walls, show that the lone point yields no wall.
TEST_F(BuildingsFiles, SinglePointPartAddsNoWallAndRoofOffsetGrowsTheRoof)
{
    calctest::ShapeFeature a;
    calctest::AddRing(a, {{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    // The lone point lies far outside the square, so it would push the roof's maximum x to 20 if
    // it got into the roof; the check below expects about 11.
    a.x.push_back(20);
    a.y.push_back(20);
    a.parts.push_back(1);
    a.values = {COleVariant(0.0)};
    COrbalDatasetInfo info =
        calctest::ShapeInfo(calctest::WriteShape(m_folder / "a.shp", SHP_POLYGON, {calctest::Field("BASE", 5)}, {a}));
    CBuildingsWriterParams p;
    p.m_outputPath = Output();
    p.m_datasetInfo = &info;
    p.m_baseHeightField = "BASE";
    p.m_defaultHeight = 3;
    // An offset of 1 moves the edges 0 and 10 out to -1 and 11, checked with a tolerance of 0.05.
    p.m_roofOffset = 1;
    ASSERT_TRUE(CBuildingsWriter().Create(p));
    const RawFile f = ParseBdg(OutputPath());
    ASSERT_EQ(f.buildings.size(), 1u);
    ASSERT_EQ(f.buildings[0].faces.size(), 5u);
    const RawFace& roof = f.buildings[0].faces[0];
    double minX = 1e9, maxX = -1e9;
    for (const auto& pt : roof.points) minX = std::min(minX, pt[0]), maxX = std::max(maxX, pt[0]);
    EXPECT_NEAR(minX, -1, 0.05);
    EXPECT_NEAR(maxX, 11, 0.05);
    EXPECT_GE(roof.triangles.size(), 2u);
}

// The factor is held to 0..1 and the alpha multiplied by 2 minus the factor, up to 255. So 100 at
// 0.5 gives 150, 200 at 0 would be 400 and becomes 255, and -3 counts as 0.
TEST(BuildingFaceAlpha, LightFactorDoublesAlphaTowardsDark)
{
    const std::tuple<int, double, int> cases[] = {
        {100, 1.0, 100}, {100, 0.0, 200}, {200, 0.0, 255}, {100, 0.5, 150}, {100, -3.0, 200}, {100, 7.0, 100}};
    for (const auto& [a, f, expected] : cases) EXPECT_EQ(BuildingFaceAlpha(a, f), expected) << a << " " << f;
}

// Texture names from a theme file get joined to a folder, so separators, a drive colon and the
// bare dot names are refused. A name that merely begins with dots, such as "..x.png", is still an
// ordinary file name.
TEST(BuildingsNames, OnlyPlainTextureNames)
{
    for (const char* bad : {"", ".", "..", "../x.png", "a/b.png", "a\\b.png", "C:x.png", "/etc/passwd"})
        EXPECT_FALSE(IsPlainTextureName(bad)) << bad;
    for (const char* good : {"TS1234.jpg", "brick.png", "..x.png"}) EXPECT_TRUE(IsPlainTextureName(good)) << good;
}

// Hand-made records for the reader's bounds.
struct BdgBytes {
    std::vector<uint8_t> bytes;
    void I(int32_t v) { Put(&v, 4); }
    void U(uint32_t v) { Put(&v, 4); }
    void D(double v) { Put(&v, 8); }
    // Appends the raw bytes in the machine's own byte order, the way ParseBdg reads them back.
    void Put(const void* p, size_t n) { bytes.insert(bytes.end(), (const uint8_t*)p, (const uint8_t*)p + n); }
    // The counts come from the vectors, but indices and parts are not checked against the points,
    // so a test can build a record that contradicts itself.
    void Face(const std::string& name, const std::vector<std::array<double, 3>>& pts,
              const std::vector<std::array<uint32_t, 3>>& tris, const std::vector<uint32_t>& parts)
    {
        I(int32_t(name.size()));
        Put(name.data(), name.size());
        I(int32_t(pts.size()));
        for (const auto& p : pts) D(p[0]), D(p[1]), D(p[2]);
        I(int32_t(tris.size()));
        for (const auto& t : tris) U(t[0]), U(t[1]), U(t[2]);
        I(int32_t(parts.size()));
        for (uint32_t p : parts) U(p);
    }
    void Wall(const std::string& name) { Face(name, {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}}, {{0, 1, 2}, {0, 2, 3}}, {4}); }
};

// Reads one good record to its last byte, then all its shorter prefixes, then four records of full
// length with one wrong value each.
TEST(BuildingRecord, BadRecordsStopInsideTheBytes)
{
    CSceneExtents ext;
    ext.SetExtents(0, 0, 0, 10, 10, 10);
    ext.Calculate();
    BdgBytes good;
    // The header of a record is the id, the number of faces and the packed colour, 12 bytes in
    // all.
    good.I(1), good.I(2), good.U(0xff0000ff);
    good.Wall("");
    good.Wall("");
    {
        CBuilding b;
        const uint8_t* p = good.bytes.data();
        int id = -1;
        ASSERT_TRUE(b.Read(&p, p + good.bytes.size(), "", nullptr, &id, &ext, nullptr, 0));
        EXPECT_EQ(id, 1);
        // A successful read leaves the cursor right behind the record, which is what lets a caller
        // read buildings one after another.
        EXPECT_EQ(p, good.bytes.data() + good.bytes.size());
        EXPECT_EQ(b.m_faces.size(), 2u);
    }
    // Every shorter prefix fails without reading past it.
    for (size_t n = 0; n < good.bytes.size(); ++n) {
        // A copy of exactly n bytes, so a read beyond them leaves the allocation instead of
        // landing in the rest of the good record. With n = 0 the pointer may be null.
        std::vector<uint8_t> cut(good.bytes.begin(), good.bytes.begin() + long(n));
        CBuilding b;
        const uint8_t* p = cut.data();
        int id = 0;
        EXPECT_FALSE(b.Read(&p, p + n, "", nullptr, &id, &ext, nullptr, 0)) << n;
    }
    struct Bad {
        const char* what;
        BdgBytes bytes;
    };
    std::vector<Bad> bad(4);
    bad[0].what = "triangle index past the points";
    bad[0].bytes.I(1), bad[0].bytes.I(1), bad[0].bytes.U(0);
    // Three points allow the indices 0 to 2, so 3 is the first one out of range.
    bad[0].bytes.Face("", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}, {3});
    bad[1].what = "wall parts longer than the points";
    bad[1].bytes.I(1), bad[1].bytes.I(2), bad[1].bytes.U(0);
    // The face is given twice because the first face of a building is read as its roof; the second
    // is the first one read as a wall.
    bad[1].bytes.Face("", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {4});
    bad[1].bytes.Face("", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {4});
    bad[2].what = "negative face count";
    bad[2].bytes.I(1), bad[2].bytes.I(-1), bad[2].bytes.U(0);
    bad[3].what = "name longer than 239";
    bad[3].bytes.I(1), bad[3].bytes.I(1), bad[3].bytes.U(0);
    // One character over the limit of 239.
    bad[3].bytes.Face(std::string(240, 'a'), {}, {}, {});
    for (Bad& c : bad) {
        CBuilding b;
        const uint8_t* p = c.bytes.bytes.data();
        int id = 0;
        EXPECT_FALSE(b.Read(&p, p + c.bytes.bytes.size(), "", nullptr, &id, &ext, nullptr, 0)) << c.what;
    }
}

// Builds a closed ring of walls and compares the merged mesh with the same walls read singly.
// Triangles are compared by the values of their corners, since merging renumbers the indices.
TEST(BuildingRecord, ManyWallsMergeKeepingEveryTriangle)
{
    CSceneExtents ext;
    ext.SetExtents(-10, -10, 0, 10, 10, 20);
    ext.Calculate();
    for (int corners : {4, 40}) {
        SCOPED_TRACE(corners);
        BdgBytes f;
        f.I(1), f.I(1 + corners), f.U(0);
        // An empty roof is a valid face: with no points it adds nothing, but it must be there to
        // take the first place.
        f.Face("", {}, {}, {});
        for (int i = 0; i < corners; ++i) {
            // Wall i spans the arc from corner i to corner i + 1 on a circle of radius 10, so
            // neighbouring walls share a vertical edge.
            const double a0 = 2 * M_PI * i / corners, a1 = 2 * M_PI * (i + 1) / corners;
            const double x0 = 10 * std::cos(a0), y0 = 10 * std::sin(a0), x1 = 10 * std::cos(a1),
                         y1 = 10 * std::sin(a1);
            f.Face("", {{x0, y0, 0}, {x0, y0, 5}, {x1, y1, 5}, {x1, y1, 0}}, {{0, 1, 2}, {0, 2, 3}}, {4});
        }
        // The walls one by one, as stored, for comparison.
        std::multiset<std::vector<float>> expected;
        {
            // Skips the 12-byte building header, because the faces are read directly here.
            const uint8_t* p = f.bytes.data() + 12;
            const uint8_t* end = f.bytes.data() + f.bytes.size();
            CBuildingFace roof;
            // The roof has to be read first to bring the cursor to the walls.
            ASSERT_TRUE(roof.Read(TRUE, &p, end, "", nullptr, &ext, nullptr, 0));
            for (int i = 0; i < corners; ++i) {
                CBuildingFace wall;
                ASSERT_TRUE(wall.Read(FALSE, &p, end, "", nullptr, &ext, nullptr, 0));
                for (const CTriangle& t : wall.m_triangles) {
                    // Fifteen floats, five for each corner in order, so a triangle whose winding
                    // was turned would not match. The multiset also counts triangles that occur
                    // more than once.
                    std::vector<float> key;
                    for (uint32_t k : {t.i0, t.i1, t.i2}) {
                        const CVertexUV& v = wall.m_vertices[k];
                        key.insert(key.end(), {v.s, v.t, v.x, v.y, v.z});
                    }
                    expected.insert(key);
                }
            }
        }
        CBuilding b;
        const uint8_t* p = f.bytes.data();
        int id = 0;
        ASSERT_TRUE(b.Read(&p, p + f.bytes.size(), "", nullptr, &id, &ext, nullptr, 0));
        ASSERT_EQ(b.m_faces.size(), 2u);
        const CBuildingFace& walls = b.m_faces[1];
        std::multiset<std::vector<float>> merged;
        for (const CTriangle& t : walls.m_triangles) {
            std::vector<float> key;
            for (uint32_t k : {t.i0, t.i1, t.i2}) {
                // Stops the test before a bad index is used on the vertices in the next line.
                ASSERT_LT(k, walls.m_vertices.size());
                const CVertexUV& v = walls.m_vertices[k];
                key.insert(key.end(), {v.s, v.t, v.x, v.y, v.z});
            }
            merged.insert(key);
        }
        EXPECT_EQ(merged, expected);
        std::set<std::tuple<float, float, float, float, float>> distinct;
        for (const CVertexUV& v : walls.m_vertices) distinct.insert({v.s, v.t, v.x, v.y, v.z});
        // No two merged vertices may agree in both position and texture coordinate.
        EXPECT_EQ(distinct.size(), walls.m_vertices.size());
        EXPECT_LE(walls.m_vertices.size(), size_t(4 * corners));
        // Each wall adds its four points and its first one again to close the loop: 20 entries for
        // 4 corners, 200 for 40.
        EXPECT_EQ(walls.m_outline.size(), size_t(5 * corners));
    }
}

TEST(BuildingRecord, ReadingMergesAsTheFacesReadOneByOneAndMerged)
{
    // Buildings of 1 to 70 walls (past the size where the merge switches to
    // hashing), walls given twice, triangles repeated in another order and
    // walls of several parts: the building read from its record must hold
    // exactly the arrays of its faces read one at a time and merged.
    CSceneExtents ext;
    ext.SetExtents(-50, -50, 0, 50, 50, 30);
    ext.Calculate();
    // A fixed seed gives the same buildings on each run, so a failing building number can be
    // reproduced.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-40, 40);
    for (int building = 0; building < 60; ++building) {
        SCOPED_TRACE(building);
        const int walls = 1 + int(rng() % 70);
        BdgBytes f;
        f.I(building), f.I(1 + walls), f.U(0x80ff00ffu);
        f.Face("", {{0, 0, 9}, {4, 0, 9}, {4, 4, 9}}, {{0, 1, 2}}, {3});
        double x0 = u(rng), y0 = u(rng);
        for (int i = 0; i < walls; ++i) {
            // One time in four the wall keeps its x and runs straight along y. Heights are 3, 4 or
            // 5, so equal corners are likely to occur.
            const double x1 = (rng() % 4 == 0) ? x0 : u(rng), y1 = u(rng), h = 3 + double(rng() % 3);
            if (rng() % 5 == 0) {
                // Two parts, the second a repeat of the first's corner.
                f.Face("", {{x0, y0, 0}, {x0, y0, h}, {x1, y1, h}, {x1, y1, 0}, {x0, y0, 0}, {x0, y0, h}},
                       {{0, 1, 2}, {2, 0, 3}, {3, 0, 2}, {4, 5, 2}}, {4, 2});
            } else {
                f.Face("", {{x0, y0, 0}, {x0, y0, h}, {x1, y1, h}, {x1, y1, 0}}, {{0, 1, 2}, {0, 2, 3}}, {4});
            }
            // One time in six the start stays put and the next wall leaves from the same corner
            // instead of continuing at this wall's end.
            if (rng() % 6 != 0) x0 = x1, y0 = y1;
        }
        // One by one, then merged.
        std::vector<CBuildingFace> faces(size_t(1 + walls));
        {
            const uint8_t* p = f.bytes.data() + 12;
            const uint8_t* end = f.bytes.data() + f.bytes.size();
            for (size_t i = 0; i < faces.size(); ++i)
                ASSERT_TRUE(faces[i].Read(i == 0, &p, end, "", nullptr, &ext, nullptr, building));
            // All bytes must be used up, or the faces compared below would not be the whole
            // record.
            ASSERT_EQ(p, end);
            // The first wall takes in all the others. With a single wall there is nothing to
            // merge, and the next line then drops nothing.
            if (faces.size() > 2) faces[1].MergeAll(faces.data() + 2, faces.size() - 2);
            faces.resize(std::min<size_t>(faces.size(), 2));
        }
        CBuilding b;
        const uint8_t* p = f.bytes.data();
        int id = -1;
        ASSERT_TRUE(b.Read(&p, p + f.bytes.size(), "", nullptr, &id, &ext, nullptr, building));
        EXPECT_EQ(id, building);
        EXPECT_EQ(p, f.bytes.data() + f.bytes.size());
        ASSERT_EQ(b.m_faces.size(), faces.size());
        for (size_t i = 0; i < faces.size(); ++i) {
            const CBuildingFace& a = faces[i];
            const CBuildingFace& c = b.m_faces[i];
            ASSERT_EQ(a.m_vertices.size(), c.m_vertices.size()) << i;
            // Compares bit by bit, so the vertices must agree in order and in exact value, down to
            // the sign of a zero. The size check before it keeps the comparison inside both
            // arrays.
            EXPECT_EQ(0, std::memcmp(a.m_vertices.data(), c.m_vertices.data(), a.m_vertices.size() * sizeof(CVertexUV)));
            ASSERT_EQ(a.m_triangles.size(), c.m_triangles.size()) << i;
            for (size_t t = 0; t < a.m_triangles.size(); ++t) {
                EXPECT_EQ(a.m_triangles[t].i0, c.m_triangles[t].i0);
                EXPECT_EQ(a.m_triangles[t].i1, c.m_triangles[t].i1);
                EXPECT_EQ(a.m_triangles[t].i2, c.m_triangles[t].i2);
            }
            EXPECT_EQ(a.m_parts, c.m_parts) << i;
            EXPECT_EQ(a.m_outline, c.m_outline) << i;
            // The last argument of Read must arrive as the key of each face's entry.
            EXPECT_EQ(c.m_entry.m_key, building);
        }
    }
}

// The file names two plain textures and one path leading out of the texture folder, then breaks
// off. Removal must delete the two, leave the path alone and still remove the theme file.
TEST_F(BuildingsFiles, RemovalDeletesOnlyPlainNamesInTheTextureFolder)
{
    const fs::path tex = m_folder / "Buildings" / "Texture";
    for (const char* name : {"roof.png", "wall.png", "kept.png"}) std::ofstream(tex / name) << "x";
    std::ofstream(m_folder / "secret.txt") << "x";
    BdgBytes f;
    f.I(2);
    f.I(1), f.I(3), f.U(0);
    f.Face("roof.png", {}, {}, {});
    f.Wall("wall.png");
    f.Wall("../../secret.txt");
    // A second record cut short: the walk stops there.
    f.I(2), f.I(1000), f.U(0);
    // A name length of 5 with no bytes after it ends the file inside the first of the 1000
    // announced faces.
    f.I(5);
    std::ofstream(OutputPath(), std::ios::binary).write((const char*)f.bytes.data(), long(f.bytes.size()));
    ASSERT_TRUE(CBuildings::RemoveThemeFiles(m_folder.c_str(), "city"));
    EXPECT_FALSE(fs::exists(OutputPath()));
    EXPECT_FALSE(fs::exists(tex / "roof.png"));
    EXPECT_FALSE(fs::exists(tex / "wall.png"));
    // No face names this picture, so being in the texture folder is not enough for it to be
    // deleted.
    EXPECT_TRUE(fs::exists(tex / "kept.png"));
    EXPECT_TRUE(fs::exists(m_folder / "secret.txt"));
    EXPECT_FALSE(CBuildings::RemoveThemeFiles(m_folder.c_str(), "city")) << "no file any more";
}

TEST_F(BuildingsFiles, ThemeRemovalReachesTheBuildingsFiles)
{
    BdgBytes f;
    // A count of 0 alone makes a complete theme file with no buildings.
    f.I(0);
    std::ofstream(OutputPath(), std::ios::binary).write((const char*)f.bytes.data(), long(f.bytes.size()));
    CThemesInfo themes;
    // Type 3 is the one CBuildings reports as its m_type, which directs the removal to the
    // buildings files.
    ASSERT_TRUE(themes.ReadThemeInfo("city", 3));
    EXPECT_TRUE(themes.RemoveTheme(m_folder.c_str(), "city"));
    EXPECT_FALSE(fs::exists(OutputPath()));
    EXPECT_FALSE(themes.Exists("city"));
}

TEST_F(BuildingsFiles, LoadAndCreateAnswerFalse)
{
    CBuildings b;
    EXPECT_FALSE(b.Create());
    EXPECT_FALSE(b.Load(nullptr, "city"));
    EXPECT_EQ(b.m_type, 3);
    // Load keeps the theme name although it answers false.
    EXPECT_EQ(std::string(b.m_themeName), "city");
}

// Reading and drawing need a GL context for the textures.
class BuildingsGl : public viewer_test::GlTest {
protected:
    void SetUp() override
    {
        // The base class goes first, since the folder and the GL context used below come from it.
        GlTest::SetUp();
        fs::create_directories(m_folder / "Buildings" / "Texture");
        fs::create_directories(m_folder / "pictures");
        viewer_test::Image brick;
        viewer_test::MakeImage(brick.h, 16, 16, [](int, int) { return std::array<int, 3>{200, 80, 40}; });
        ASSERT_EQ(Qzimage_Save(brick.h, (m_folder / "pictures" / "brick.png").c_str(), 3), 1);
        calctest::ShapeFeature a;
        calctest::AddRing(a, {{0, 0}, {0, 10}, {10, 10}, {10, 0}});
        a.values = {COleVariant(0.0), COleVariant(42L)};
        m_info = calctest::ShapeInfo(calctest::WriteShape(
            m_folder / "a.shp", SHP_POLYGON, {calctest::Field("BASE", 5), calctest::Field("ID", 3)}, {a}));
        // The extents match the building, 10 on each side with the default height from Write, so
        // in scene units it fills -0.5 to 0.5 on all axes.
        m_ext.SetExtents(0, 0, 0, 10, 10, 10);
        m_ext.Calculate();
    }
    BOOL Write(CTextureSet* roof, CTextureSet* walls)
    {
        CBuildingsWriterParams p;
        // The parameters keep only the text pointer, so this string has to live until Create
        // returns.
        const CString out = GetBuildingsThemeFile(m_folder.c_str(), "city");
        p.m_outputPath = out;
        p.m_datasetInfo = &m_info;
        p.m_baseHeightField = "BASE";
        p.m_defaultHeight = 10;
        p.m_red = 220, p.m_green = 30, p.m_blue = 30, p.m_alpha = 255;
        p.m_idField = "ID";
        p.m_roofTextures = roof;
        p.m_wallTextures = walls;
        return CBuildingsWriter().Create(p);
    }
    COrbalDatasetInfo m_info;
    CSceneExtents m_ext;
};

TEST_F(BuildingsGl, UntexturedWallsMergeIntoOneMesh)
{
    ASSERT_TRUE(Write(nullptr, nullptr));
    CBuildings theme;
    ASSERT_TRUE(theme.ReadFile(m_folder.c_str(), "city", &m_ext));
    ASSERT_EQ(theme.m_buildings.size(), 1u);
    const CBuilding& b = theme.m_buildings[0];
    EXPECT_EQ(b.m_id, 42);
    ASSERT_EQ(b.m_faces.size(), 2u);
    const CBuildingFace& walls = b.m_faces[1];
    // Four walls of two triangles each.
    EXPECT_EQ(walls.m_triangles.size(), 8u);
    // Corners shared by two walls keep one vertex only where the walls give
    // them the same texture coordinate: 6 of 8 corners per level.
    EXPECT_EQ(walls.m_vertices.size(), 12u);
    std::set<std::tuple<float, float, float, float, float>> distinct;
    for (const CVertexUV& v : walls.m_vertices) distinct.insert({v.s, v.t, v.x, v.y, v.z});
    EXPECT_EQ(distinct.size(), walls.m_vertices.size());
    for (const CTriangle& t : walls.m_triangles)
        for (uint32_t i : {t.i0, t.i1, t.i2}) EXPECT_LT(i, walls.m_vertices.size());
    // One strip: 4 walls of 4 points, each closed by its last index again.
    EXPECT_EQ(walls.m_outline.size(), 20u);
    // Positions are in scene units: the building spans the scene.
    float mn[3], mx[3];
    ASSERT_TRUE(walls.GetExtent(mn, mx));
    // The centre is 5 and the largest size 10, so x = 0 becomes -0.5 and z = 10 becomes 0.5.
    EXPECT_FLOAT_EQ(mn[0], -0.5f);
    EXPECT_FLOAT_EQ(mx[2], 0.5f);
}

TEST_F(BuildingsGl, TexturedBuildingsKeepEveryFace)
{
    CTextureSet pictures;
    // Must run before Write: it fills the theme's texture folder and the set from which the faces
    // get their pictures.
    ASSERT_TRUE(pictures.ConvertImages((m_folder / "pictures").c_str(),
                                       GetBuildingsTextureFolder(m_folder.c_str())));
    ASSERT_TRUE(Write(&pictures, &pictures));
    CBuildings theme;
    ASSERT_TRUE(theme.ReadFile(m_folder.c_str(), "city", &m_ext));
    ASSERT_EQ(theme.m_buildings.size(), 1u);
    // With textures the walls stay separate, so there is one roof and four walls, where the
    // untextured building has just two faces.
    ASSERT_EQ(theme.m_buildings[0].m_faces.size(), 5u);
    for (const CBuildingFace& f : theme.m_buildings[0].m_faces) EXPECT_NE(f.m_texture, nullptr);
    // All five faces share one loaded picture.
    EXPECT_EQ(theme.m_textures.GetTextureCount(), 1);
    // Removal takes the converted picture and the theme file.
    theme.Reset();
    EXPECT_EQ(theme.m_textures.GetTextureCount(), 0);
    ASSERT_TRUE(CBuildings::RemoveThemeFiles(m_folder.c_str(), "city"));
    EXPECT_TRUE(fs::is_empty(m_folder / "Buildings" / "Texture"));
    EXPECT_FALSE(fs::exists(m_folder / "Buildings" / "city.bdg"));
}

TEST_F(BuildingsGl, DrawShowsTheColourAndRegistersForPicking)
{
    ASSERT_TRUE(Write(nullptr, nullptr));
    CBuildings theme;
    ASSERT_TRUE(theme.ReadFile(m_folder.c_str(), "city", &m_ext));
    glViewport(0, 0, 64, 64);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Looking at the building from the south, a little from above.
    glRotatef(-70, 1, 0, 0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    // A light factor of 1.0 leaves the colour as written, so the pixel check below can expect
    // exactly 220, 30, 30.
    ASSERT_TRUE(theme.Draw(1.0, 0.5, nullptr));
    const auto px = m_context->ReadPixels();
    glDisable(GL_DEPTH_TEST);
    // The centre shows the south wall in the building's colour (the outline
    // passes only along edges).
    const uint8_t* c = &px[(size_t(32) * 64 + 32) * 4];
    EXPECT_EQ(c[0], 220);
    EXPECT_EQ(c[1], 30);
    EXPECT_EQ(c[2], 30);
    const char* out = std::getenv("VIEWER_TEST_PNG_DIR");
    if (out) {
        // The pixels come as red, green, blue, alpha, while the picture is built from blue, green,
        // red, so the channels are swapped.
        std::vector<uint8_t> bgr(64 * 64 * 3);
        for (int i = 0; i < 64 * 64; ++i)
            bgr[i * 3] = px[i * 4 + 2], bgr[i * 3 + 1] = px[i * 4 + 1], bgr[i * 3 + 2] = px[i * 4];
        viewer_test::Image picture;
        ASSERT_TRUE(Qzimage_CreateFromByte24(picture.h, 64, 64, bgr.data()));
        Qzimage_Save(picture.h, (std::string(out) + "/building.png").c_str(), 3);
    }

    CIdentify identify;
    GLuint buffer[256];
    // GL wants the selection buffer before selection mode is entered, and a name on the stack
    // before one can be replaced; hence the push of 0.
    glSelectBuffer(256, buffer);
    glRenderMode(GL_SELECT);
    glInitNames();
    glPushName(0);
    theme.Draw(1.0, 0.5, &identify);
    // Leaving selection mode returns the number of hits. It is negative if the buffer overflowed,
    // so the check for more than 0 covers that too.
    const GLint hits = glRenderMode(GL_RENDER);
    EXPECT_GT(hits, 0);
    // Roof and walls register; the roof draws nothing while picking, so
    // every hit is the walls' name.
    EXPECT_EQ(identify.GetNameCount(), 2);
    ASSERT_NE(identify.LookupName(1), nullptr);
    EXPECT_EQ(identify.LookupName(1)->m_info, &theme.m_identifyInfo);
    EXPECT_EQ(identify.LookupName(1)->m_key, 0);
    // A hit record holds the number of names, two depths and then the names, so the next one
    // starts 3 plus that number further on and the first name sits at offset 3.
    for (GLint h = 0, at = 0; h < hits; ++h, at += 3 + GLint(buffer[at])) {
        ASSERT_EQ(buffer[at], 1u);
        EXPECT_EQ(buffer[at + 3], 1u);
    }
}

// Stands in for a building's faces: notes each call, the arguments and the
// colour and blending it met, and draws nothing.
struct RecordingSubstitute : CBuildingSubstitute {
    // The counter belongs to the test, so the deletion can still be seen once the object is gone.
    explicit RecordingSubstitute(int* deleted) : m_deleted(deleted) {}
    ~RecordingSubstitute() override { ++*m_deleted; }
    void Draw(CIdentify* picking, int a, int b, int c, int d, int e, float limit) override
    {
        ++m_calls;
        m_picking = picking;
        m_args = {a, b, c, d, e};
        m_limit = limit;
        // Reads the state GL has at the time of the call, which is what the building set up before
        // handing over.
        glGetFloatv(GL_CURRENT_COLOR, m_colour);
        m_blend = glIsEnabled(GL_BLEND);
    }
    int* m_deleted;
    int m_calls = 0;
    CIdentify* m_picking = nullptr;
    std::array<int, 5> m_args{-1, -1, -1, -1, -1};
    float m_limit = 0;
    float m_colour[4] = {};
    GLboolean m_blend = GL_FALSE;
};

// A building draws its substitute only if it has one and some tile under its roof has a value
// above 0; otherwise it draws its faces. The lookup is replaced by one that notes the box asked
// for and returns the values of the current case.
TEST_F(BuildingsGl, TilesUnderTheRoofDecideWhetherTheSubstituteDraws)
{
    ASSERT_TRUE(Write(nullptr, nullptr));
    {
        // Without a terrain lookup no tile is listed.
        CBuildings theme;
        ASSERT_TRUE(theme.ReadFile(m_folder.c_str(), "city", &m_ext));
        ASSERT_EQ(theme.m_buildings.size(), 1u);
        EXPECT_TRUE(theme.m_buildings[0].m_tiles.empty());
    }
    std::ifstream in(m_folder / "Buildings" / "city.bdg", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 4u);

    std::vector<std::array<double, 4>> boxes;
    std::vector<int32_t> values;
    SetBuildingTileLookup([&](std::vector<CBuildingTile>& tiles, double x0, double y0, double x1, double y1) {
        boxes.push_back({x0, y0, x1, y1});
        for (int32_t v : values) tiles.push_back({nullptr, v});
        return int(values.size());
    });
    // Takes the lookup away on leaving the test, even when a failed assertion returns early. It is
    // declared after the two vectors the lookup refers to, so it runs before they are destroyed.
    struct LookupReset {
        ~LookupReset() { SetBuildingTileLookup(nullptr); }
    } lookupReset;

    struct Case {
        std::vector<int32_t> values;
        bool substitute;
        bool substituteDraws;
    };
    const Case cases[] = {
        {{}, true, false},       // nothing under the building
        {{0, -3}, true, false},  // no tile above 0
        {{-1, 0, 5}, true, true},
        {{7}, false, false},  // a tile asks, but there is nothing to draw
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.values.size() << " tiles, substitute " << k.substitute);
        // Must be set before Read, which calls the lookup that hands these values out.
        values = k.values;
        boxes.clear();
        CTextureSet textures;
        CBuilding b;
        // A list left from an earlier read is emptied first.
        b.m_tiles.assign(3, CBuildingTile{nullptr, 99});
        // Skips the building count, so the cursor stands on the first record.
        const uint8_t* cursor = bytes.data() + 4;
        ASSERT_TRUE(b.Read(&cursor, bytes.data() + bytes.size(), m_folder.c_str(), &textures, nullptr, &m_ext,
                           nullptr, 0));
        // The box is the roof's x, y extent in scene units.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_FLOAT_EQ(float(boxes[0][0]), -0.5f);
        EXPECT_FLOAT_EQ(float(boxes[0][1]), -0.5f);
        EXPECT_FLOAT_EQ(float(boxes[0][2]), 0.5f);
        EXPECT_FLOAT_EQ(float(boxes[0][3]), 0.5f);
        ASSERT_EQ(b.m_tiles.size(), k.values.size());

        int deleted = 0;
        RecordingSubstitute* sub = nullptr;
        if (k.substitute) {
            sub = new RecordingSubstitute(&deleted);
            // The building now owns the substitute; the plain pointer serves to inspect it until
            // the building is replaced below.
            b.m_substitute.reset(sub);
        }
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 1, -1, 1, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glRotatef(-70, 1, 0, 0);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Blending starts switched off, so finding it on in the substitute proves that Draw
        // enabled it.
        glDisable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
        CIdentify identify;
        EXPECT_TRUE(b.Draw(0.5, 0.0, nullptr));
        const auto px = m_context->ReadPixels();
        glDisable(GL_DEPTH_TEST);
        const uint8_t* c = &px[(size_t(32) * 64 + 32) * 4];
        if (k.substituteDraws) {
            ASSERT_EQ(sub->m_calls, 1);
            // The faces are not drawn: the substitute drew nothing here.
            EXPECT_EQ(c[0], 0);
            EXPECT_EQ(sub->m_args, (std::array<int, 5>{0, 0, 0, 0, 0}));
            EXPECT_EQ(sub->m_limit, -1.0f);
            EXPECT_EQ(sub->m_picking, nullptr);
            // The building's colour at half light, alpha doubled to 255.
            EXPECT_EQ(int(std::lround(sub->m_colour[0] * 255)), 110);
            EXPECT_EQ(int(std::lround(sub->m_colour[1] * 255)), 15);
            EXPECT_EQ(int(std::lround(sub->m_colour[3] * 255)), 255);
            EXPECT_EQ(sub->m_blend, GLboolean(GL_TRUE));
            // Picking reaches the substitute too.
            b.Draw(0.5, 0.0, &identify);
            EXPECT_EQ(sub->m_picking, &identify);
        } else {
            if (sub) {
                EXPECT_EQ(sub->m_calls, 0);
            }
            // The faces are drawn: the south wall at half light.
            EXPECT_EQ(c[0], 110);
            EXPECT_EQ(c[1], 15);
        }
        glDisable(GL_BLEND);
        // Assigning an empty building destroys the old substitute at once, so the counter can be
        // checked here; the plain pointer must not be used after this.
        b = CBuilding();
        EXPECT_EQ(deleted, k.substitute ? 1 : 0) << "the building owns its substitute";
    }
}

}  // namespace
