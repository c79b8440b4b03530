// Motorway networks on a tilted plane with a bump, read back record by
// record: the groups each road code gets, the geometry of the sections and
// the viaduct and tunnel structures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "GeometricAlgos.h"
#include "RoadGeometry.h"
#include "RoadTestSupport.h"

namespace {

using namespace gratest;
using roadtest::TextureNames;

double Terrain(double x, double y)
{
    const double dx = x - 100, dy = y - 100;
    return 0.02 * x + 0.01 * y + 50 + 30 * std::exp(-(dx * dx + dy * dy) / (2 * 15.0 * 15.0));
}

struct Params {
    const char* codeField = "Tipo";
    double roadWidth = 10, splineStep = 1000;
    std::string barrier, panel, post, median, beam, deck, cap, pier;
    double barrierHeight = 1, barrierWidth = 0.4, panelHeight = 2, panelGap = 3, postRadius = 0.2;
    double medianHeight = 1, medianHalfBase = 0.3;
    int medianProfile = 0;
    double slopeAngle = 30, beamDepth = 1, beamWidth = 0.5, pierHalfWidth = 1;
};

class Motorways : public ::testing::Test {
protected:
    fs::path folder = tintest::TestFolder();
    fs::path out = folder / "out";
    fs::path roadImages = folder / "Strada";
    CTinMesh mesh;
    calctest::OpenModel model;
    Params p;

    void SetUp() override
    {
        calctest::GridModelSpec spec;
        spec.spacing = 5;
        spec.elementsX = spec.elementsY = 4;
        ASSERT_TRUE(model.Open(mesh, calctest::MakeGridModel(folder, "model", spec, Terrain)));
        roadtest::UseRoadTextureFolder(roadImages);
        auto image = [&](const char* name) {
            const fs::path path = folder / "img" / name;
            roadtest::WriteBmp(path, 90, 90, 90);
            return path.string();
        };
        p.barrier = image("barrier.bmp"), p.panel = image("panel.bmp"), p.post = image("post.bmp");
        p.median = image("median.bmp"), p.beam = image("beam.bmp"), p.deck = image("deck.bmp");
        p.cap = image("cap.bmp"), p.pier = image("pier.bmp");
    }

    COrbalDatasetInfo Source(const std::vector<std::pair<const char*, std::vector<std::array<double, 2>>>>& lines,
                             const char* file = "roads.shp")
    {
        std::vector<Feature> features;
        for (const auto& [code, vertices] : lines) features.push_back(Line(vertices, {COleVariant(code)}));
        return WriteShape(folder / file, SHP_POLYLINE, {calctest::Field("Tipo", 202, 20)}, features);
    }

    int Run(COrbalDatasetInfo& info, const char* name)
    {
        CGeometricAlgos g;
        return g.GraphicsCreateAutostrada(
            mesh, MESH_TIN, out.c_str(), info, name, p.codeField, p.roadWidth, p.splineStep, 99.0, "unusedA",
            p.barrier.c_str(), p.panel.c_str(), p.post.c_str(), p.median.c_str(), "unusedB", p.beam.c_str(),
            p.deck.c_str(), p.cap.c_str(), p.pier.c_str(), p.barrierHeight, p.barrierWidth, p.panelHeight,
            p.panelGap, p.postRadius, p.medianHeight, p.medianHalfBase, p.medianProfile, p.slopeAngle, p.beamDepth,
            p.beamWidth, p.pierHalfWidth, "");
    }

    Records Read(const char* name)
    {
        return roadtest::ReadRoadFile(out / (std::string(name) + ".gra"));
    }

    // Runs one line of the code and reads the file back.
    Records One(const char* code, const std::vector<std::array<double, 2>>& vertices, const char* name = "road")
    {
        COrbalDatasetInfo info = Source({{code, vertices}});
        EXPECT_EQ(Run(info, name), 1) << code;
        return Read(name);
    }
};

int CountBetween(const Records& r, int firstTextureIndex, int id)
{
    // Records of the kind after the given TEXTURE record and before the next.
    int texture = -1, n = 0;
    for (int rec : r.ids) {
        if (rec == GRA_TEXTURE) ++texture;
        else if (texture == firstTextureIndex && rec == id) ++n;
    }
    return n;
}

// Four vertices far from the bump: 10 axis vertices, 9 segments.
const std::vector<std::array<double, 2>> kStraight = {{20, 30}, {50, 30}, {80, 30}, {110, 30}};

TEST_F(Motorways, EachCodeGetsTheGroupsOfItsKind)
{
    const std::vector<std::string> furniture = {"barrier.bmp", "panel.bmp", "post.bmp"};
    auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::string> median = {"median.bmp", "median.bmp"};
    const std::vector<std::string> viaduct = {"beam.bmp", "deck.bmp", "cap.bmp", "pier.bmp"};
    struct Case {
        const char* code;
        std::vector<std::string> textures;
        int surfaceId;
    } cases[] = {
        {"A", join(join({"QuattroCorsie.bmp"}, furniture), median), GRA_FACE4EX},
        {"A R", join(join(join({"QuattroCorsie.bmp"}, furniture), median), {"Terrapieno.bmp"}), GRA_FACE4EX},
        {"a v", join(join(join({"QuattroCorsie.bmp"}, furniture), median), viaduct), GRA_FACE4EX},
        {"A G", {"QuattroCorsie.bmp", "GalleriaArtificiale.bmp", ""}, GRA_FACE4EX},
        {"A GN", {"QuattroCorsie.bmp", "GalleriaNaturale.bmp", ""}, GRA_FACE4EX},
        {"DSX", join({"DueCorsie.bmp"}, furniture), GRA_FACE4EX},
        {"DDX R", join(join({"DueCorsie.bmp"}, furniture), {"Terrapieno.bmp"}), GRA_FACE4EX},
        {"DSX V", join(join({"DueCorsie.bmp"}, furniture), viaduct), GRA_FACE4EX},
        {"DDX G", {"DueCorsie.bmp", "GalleriaArtificiale.bmp", ""}, GRA_FACE4EX},
        {"C", join(join({"Casello.bmp"}, furniture), {"Terrapieno.bmp"}), GRA_TEXTUREDFACE4},
        {"A SI", join(join(join({"SeiCorsie.bmp"}, furniture), median), {"Terrapieno.bmp"}), GRA_TEXTUREDFACE4},
        {"C U DX", join(join({"UnaCorsia.bmp"}, furniture), {"Terrapieno.bmp"}), GRA_FACE4EX},
        {"C I SX", join(join({"UnaCorsia.bmp"}, furniture), {"Terrapieno.bmp"}), GRA_FACE4EX},
        {"A U R", {}, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "road" + std::to_string(n++);
        const Records r = One(c.code, kStraight, name.c_str());
        EXPECT_EQ(TextureNames(r), c.textures) << c.code;
        // Every group opens with white COLOR, then its TEXTURE naming the
        // copy's full path; only tunnel portals are dark.
        for (size_t i = 0; i < r.ids.size(); ++i) {
            if (r.ids[i] != GRA_TEXTURE) continue;
            ASSERT_GT(i, 0u);
            EXPECT_EQ(r.ids[i - 1], GRA_COLOR) << c.code;
        }
        for (const GraTexture& t : r.textures)
            if (!t.path.empty()) { EXPECT_EQ(fs::path(t.path).parent_path(), out / "Texture") << c.code; }
        if (c.surfaceId) { EXPECT_EQ(r.ids.at(2), c.surfaceId) << c.code; }
        const size_t surfaces = c.surfaceId == GRA_FACE4EX ? r.faces.size() : r.texturedFaces.size();
        if (c.surfaceId) { EXPECT_GE(surfaces, 9u) << c.code; }
    }
    // The section images were copied beside the files.
    EXPECT_TRUE(fs::exists(out / "Texture" / "QuattroCorsie.bmp"));
    EXPECT_TRUE(fs::exists(out / "Texture" / "Casello.bmp"));
}

TEST_F(Motorways, WideningsLeaveOutTheirJunctionSegment)
{
    Records r = One("A SI", kStraight);
    ASSERT_EQ(r.texturedFaces.size(), 9u);
    EXPECT_EQ(CountBetween(r, 1, GRA_CUBOIDEX), 16);  // barriers on 8 of 9 segments
    EXPECT_EQ(CountBetween(r, 2, GRA_FACE4EX), 16);   // panels
    EXPECT_EQ(r.cylinders.size(), 16u);
    // No barrier stands by the first segment.
    const double firstEnd = r.texturedFaces[0].corners[1].x;
    for (int i = 0; i < 16; ++i) EXPECT_GE(r.cuboids[static_cast<size_t>(i)].corners[0].x, firstEnd - 0.5) << i;
    EXPECT_EQ(CountBetween(r, 3, GRA_CYLINDER), 16);

    r = One("A SF", kStraight, "end");
    const double lastStart = r.texturedFaces[8].corners[0].x;
    EXPECT_EQ(CountBetween(r, 1, GRA_CUBOIDEX), 16);
    for (int i = 0; i < 16; ++i) EXPECT_LE(r.cuboids[static_cast<size_t>(i)].corners[4].x, lastStart + 0.5) << i;
}

TEST_F(Motorways, OneSidedSectionsStandTheirOtherBarrierOnTheLine)
{
    const Records r = One("DSX", kStraight);
    ASSERT_EQ(CountBetween(r, 1, GRA_CUBOIDEX), 18);
    // Travel runs east: the left edge lies 5 north of the line at y = 30.
    const GraCorners8& left = r.cuboids[0];
    const GraCorners8& right = r.cuboids[1];
    EXPECT_NEAR((left.corners[0].y + left.corners[3].y) / 2, 35, 1e-6);
    EXPECT_NEAR((right.corners[0].y + right.corners[3].y) / 2, 30, 1e-6);
    EXPECT_NEAR(left.corners[0].y - left.corners[3].y, 0.4, 1e-6);
}

TEST_F(Motorways, MissingImagesAndZeroWidth)
{
    // No barrier image: no barriers; the rest stays.
    p.barrier = (folder / "img" / "none.bmp").string();
    Records r = One("A", kStraight, "nobarrier");
    EXPECT_EQ(TextureNames(r), (std::vector<std::string>{"QuattroCorsie.bmp", "panel.bmp", "post.bmp", "median.bmp",
                                                          "median.bmp"}));
    // No surface image: the surface keeps its group and names the copy.
    fs::remove(roadImages / "QuattroCorsie.bmp");
    fs::remove_all(out / "Texture");
    r = One("A", kStraight, "nosurface");
    EXPECT_EQ(TextureNames(r).at(0), "QuattroCorsie.bmp");
    EXPECT_EQ(r.textures[0].path, (out / "Texture" / "QuattroCorsie.bmp").string());
    EXPECT_FALSE(fs::exists(out / "Texture" / "QuattroCorsie.bmp"));
    // Width 0: no surface, no embankment; barriers and the rest stay.
    p.roadWidth = 0;
    r = One("DSX R", kStraight, "narrow");
    EXPECT_EQ(TextureNames(r), (std::vector<std::string>{"panel.bmp", "post.bmp"}));
    p.barrier = (folder / "img" / "barrier.bmp").string();
    r = One("DSX R", kStraight, "narrow2");
    EXPECT_EQ(TextureNames(r), (std::vector<std::string>{"barrier.bmp", "panel.bmp", "post.bmp"}));
}

TEST_F(Motorways, HostileDimensionsProduceNoObjectsAndNoNaN)
{
    p.barrierHeight = -1, p.panelHeight = std::nan(""), p.medianHalfBase = 0, p.slopeAngle = std::nan("");
    p.beamDepth = -2, p.splineStep = 0;
    Records r = One("A R", kStraight);
    // With no slope angle the embankment keeps only its faces under the road.
    EXPECT_EQ(TextureNames(r), (std::vector<std::string>{"QuattroCorsie.bmp", "Terrapieno.bmp"}));
    EXPECT_EQ(CountBetween(r, 1, GRA_FACE4EX), 9);
    p.roadWidth = std::nan("");
    r = One("C", kStraight, "nan");
    EXPECT_TRUE(r.texturedFaces.empty());
    p = Params();
    p.roadWidth = 1e300;
    r = One("A R", kStraight, "huge");
    SUCCEED();
}

TEST_F(Motorways, LinesAreSmoothedAndProfiled)
{
    // A two-vertex line is smoothed as three: 2.5 x 3 vertices.
    Records r = One("DSX", {{20, 30}, {110, 30}}, "two");
    EXPECT_EQ(r.cylinders.size() / 2, 7u);
    // 3.7 vertices per step and vertex: factor 4.5.
    p.splineStep = 90.0 / 3 / 3.7;
    r = One("DSX", {{20, 30}, {65, 30}, {110, 30}}, "factor");
    EXPECT_EQ(r.cylinders.size(), 2 * (std::lround(3 * 4.5) - 1));
    // Heights follow the terrain + 1.5 at grade.
    // Heights follow the terrain + 1.5 at grade (the edge, 5 up the
    // slope, lifts the section by 0.05).
    for (size_t i = 0; i < 5; ++i) {
        const CPoint3D& q = r.faces[i].corners[3];
        EXPECT_NEAR(q.z, Terrain(q.x, 30) + 1.5, 0.051) << i;
    }
}

TEST_F(Motorways, NoCodeFieldDrawsFourLanes)
{
    COrbalDatasetInfo info = WriteShape(folder / "plain.shp", SHP_POLYLINE, {calctest::Field("ID", 3)},
                                        {Line(kStraight, {COleVariant(1L)})});
    ASSERT_EQ(Run(info, "plain"), 1);
    EXPECT_EQ(TextureNames(Read("plain")).at(0), "QuattroCorsie.bmp");
    p.codeField = "";
    info = Source({{"DSX", kStraight}});
    ASSERT_EQ(Run(info, "empty"), 1);
    EXPECT_EQ(TextureNames(Read("empty")).at(0), "QuattroCorsie.bmp");
}

// Surface face corners along the axis of a one-sided section.
std::vector<CPoint3D> AxisPoints(const Records& r, size_t faces)
{
    std::vector<CPoint3D> axis;
    for (size_t i = 0; i < faces; ++i) axis.push_back(r.faces[i].corners[3]);
    axis.push_back(r.faces[faces - 1].corners[2]);
    return axis;
}

TEST_F(Motorways, TunnelsRunStraightAndViaductsRiseOverTheBump)
{
    // Across the bump's top, west to east.
    const std::vector<std::array<double, 2>> across = {{40, 100}, {80, 100}, {120, 100}, {160, 100}};
    const double z0 = Terrain(40, 100) + 1.5, zn = Terrain(160, 100) + 1.5;
    Records r = One("DSX G", across, "tunnel");
    // One-sided left: the right side of each face is the axis.
    std::vector<CPoint3D> axis = AxisPoints(r, 9);
    ASSERT_EQ(axis.size(), 10u);
    for (const CPoint3D& a : axis) EXPECT_NEAR(a.z, z0 + (a.x - 40) * (zn - z0) / 120, 1e-6) << a.x;
    EXPECT_LT(axis[5].z, Terrain(axis[5].x, 100));

    // Viaducts 5 above the terrain at both ends: over low terrain the grade
    // stays straight; across the bump the line is lifted to terrain + 1.5 and
    // the dips beside it are filled.
    auto viaduct = [&](const std::vector<std::array<double, 2>>& line, const char* name) {
        COrbalDatasetInfo info = WriteShape(
            folder / (std::string(name) + ".shp"), SHP_POLYLINE,
            {calctest::Field("Tipo", 202, 20), calctest::Field("HSTART", 5), calctest::Field("HEND", 5)},
            {Line(line, {COleVariant("DSX V"), COleVariant(5.0), COleVariant(5.0)})});
        EXPECT_EQ(Run(info, name), 1);
        return Read(name);
    };
    const double g0 = Terrain(20, 30) + 6.5, gn = Terrain(110, 30) + 6.5;
    axis = AxisPoints(viaduct(kStraight, "low"), 9);
    for (const CPoint3D& a : axis) EXPECT_NEAR(a.z, g0 + (a.x - 20) * (gn - g0) / 90, 1e-6) << a.x;

    axis = AxisPoints(viaduct(across, "bump"), 9);
    const double b0 = Terrain(40, 100) + 6.5, bn = Terrain(160, 100) + 6.5;
    EXPECT_NEAR(axis.front().z, b0, 1e-9);
    EXPECT_NEAR(axis.back().z, bn, 1e-9);
    bool lifted = false;
    for (const CPoint3D& a : axis) {
        EXPECT_GE(a.z, b0 + (a.x - 40) * (bn - b0) / 120 - 1e-6) << a.x;
        EXPECT_GE(a.z, Terrain(a.x, 100) + 1.5 - 0.5) << a.x;
        if (a.z > b0 + (a.x - 40) * (bn - b0) / 120 + 5) lifted = true;
    }
    EXPECT_TRUE(lifted);
    // No dip is left between the ends.
    for (size_t k = 1; k + 1 < axis.size(); ++k)
        EXPECT_GE(axis[k].z, (axis[k - 1].z + axis[k + 1].z) / 2 - 0.0002) << k;
}

TEST_F(Motorways, ALaneAloneKeepsItsSidewaysFirstStep)
{
    const Records r = One("C U SX", kStraight, "lane");
    ASSERT_GE(r.faces.size(), 2u);
    // An exit lane has a right edge only: the face's left side is its axis.
    const GraFace4Ex& first = r.faces[0];
    EXPECT_NEAR(first.corners[0].x, 20, 1e-9);
    EXPECT_NEAR(first.corners[0].y, 30, 1e-9);
    // Its first step goes W/2 to the right of travel (south for east).
    EXPECT_NEAR(first.corners[1].x, 20, 1e-9);
    EXPECT_NEAR(first.corners[1].y, 25, 1e-9);
}

// Index of the surface face whose middle is nearest the object's middle.
size_t SegmentOf(const Records& r, const GraCorners8& box, size_t surfaces)
{
    CPoint3D c(0, 0, 0);
    for (const CPoint3D& k : box.corners) c.x += k.x / 8, c.y += k.y / 8;
    size_t best = 0;
    double bestD = 1e300;
    for (size_t i = 0; i < surfaces && i < r.faces.size(); ++i) {
        double mx = 0, my = 0;
        for (const CPoint3D& q : r.faces[i].corners) mx += q.x / 4, my += q.y / 4;
        const double d = std::hypot(mx - c.x, my - c.y);
        if (d < bestD) bestD = d, best = i;
    }
    return best;
}

TEST_F(Motorways, PiersStandEveryJSegments)
{
    // 4 vertices: 10 axis vertices, J = 5: a pier on the 5th segment only.
    Records r = One("DDX V", kStraight, "four");
    // Groups: surface, barrier, panel, post, beam, deck, cap, pier.
    ASSERT_EQ(TextureNames(r).at(7), "pier.bmp");
    EXPECT_EQ(CountBetween(r, 4, GRA_CUBOIDEX), 18);  // two beams a segment
    EXPECT_EQ(CountBetween(r, 5, GRA_FACE4EX), 9);
    EXPECT_EQ(CountBetween(r, 6, GRA_CUBOIDEX), 3);  // two caps and the head
    ASSERT_EQ(CountBetween(r, 7, GRA_CUBOIDEX), 1);
    EXPECT_EQ(SegmentOf(r, r.cuboids.back(), 9), 4u);
    // The column stands on the terrain.
    const GraCorners8& column = r.cuboids.back();
    EXPECT_NEAR(column.corners[4].z, Terrain(column.corners[4].x, column.corners[4].y), 0.2);

    // 10 vertices: 25 axis vertices, J = 10: piers on the 10th and 20th.
    std::vector<std::array<double, 2>> ten;
    for (int i = 0; i < 10; ++i) ten.push_back({10.0 + 10 * i, 30});
    r = One("DDX V", ten, "ten");
    ASSERT_EQ(CountBetween(r, 7, GRA_CUBOIDEX), 2);
    EXPECT_EQ(SegmentOf(r, r.cuboids[r.cuboids.size() - 2], 24), 9u);
    EXPECT_EQ(SegmentOf(r, r.cuboids.back(), 24), 19u);
}

TEST_F(Motorways, TunnelVaultsAndPortals)
{
    struct Case {
        const char* code;
        int boxes, faces;
        const char* image;
    } cases[] = {{"A G", 9 * 16, 2 * 2 * 3, "GalleriaArtificiale.bmp"},
                 {"DSX G", 9 * 8, 2 * 3, "GalleriaArtificiale.bmp"},
                 {"A GN", 9 * 4, 2, "GalleriaNaturale.bmp"},
                 {"DDX GN", 9 * 3, 2, "GalleriaNaturale.bmp"}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "t" + std::to_string(n++);
        const Records r = One(c.code, kStraight, name.c_str());
        ASSERT_EQ(TextureNames(r).size(), 3u) << c.code;
        EXPECT_EQ(TextureNames(r).at(1), c.image) << c.code;
        EXPECT_EQ(static_cast<int>(r.cuboids.size()), c.boxes) << c.code;
        EXPECT_EQ(CountBetween(r, 2, GRA_FACE4EX), c.faces) << c.code;
        // The portals are dark and untextured.
        ASSERT_EQ(r.colors.size(), 3u);
        EXPECT_EQ(r.colors[2].r, 15);
        EXPECT_EQ(r.colors[2].g, 15);
        EXPECT_EQ(r.colors[2].b, 15);
        EXPECT_EQ(r.colors[2].a, 128);
        EXPECT_EQ(r.textures[2].path, "");
    }
}

TEST_F(Motorways, ViaductCallWritesTheSameBytesAndAppends)
{
    COrbalDatasetInfo info = Source({{"A V", kStraight}, {"DSX", {{110, 30}, {150, 60}}}});
    // The mapped call: barrier image for the median, fixed median and slope.
    p.median = p.barrier;
    p.medianHeight = 1.0, p.medianHalfBase = 0.3, p.medianProfile = 0, p.slopeAngle = 30;
    ASSERT_EQ(Run(info, "direct"), 1);
    CGeometricAlgos g;
    ASSERT_EQ(g.GraphicsCreateViaduct(mesh, MESH_TIN, out.c_str(), info, "mapped", p.roadWidth, p.splineStep, 7.0,
                                      "a", p.barrier.c_str(), p.panel.c_str(), p.post.c_str(), p.beam.c_str(),
                                      p.deck.c_str(), p.cap.c_str(), p.pier.c_str(), p.barrierHeight, p.barrierWidth,
                                      p.beamDepth, p.beamWidth, p.pierHalfWidth, p.panelHeight, p.panelGap,
                                      p.postRadius, 123.0, ""),
              1);
    const std::string bytes = tintest::ReadText(out / "direct.gra");
    EXPECT_EQ(tintest::ReadText(out / "mapped.gra"), bytes);
    const Records once = Read("direct");
    EXPECT_FALSE(once.cuboids.empty());
    // A second call appends without a second magic.
    ASSERT_EQ(Run(info, "direct"), 1);
    const Records twice = Read("direct");
    EXPECT_EQ(twice.ids.size(), 2 * once.ids.size());
    EXPECT_EQ(CountOf(tintest::ReadText(out / "direct.gra"), "Qz Gra 1"), 1);
}

TEST_F(Motorways, BadSourcesAndOutputs)
{
    COrbalDatasetInfo points = WriteShape(folder / "p.shp", SHP_POINT, {calctest::Field("ID", 3)},
                                          {Point(1, 1, 0, {COleVariant(1L)})});
    EXPECT_EQ(Run(points, "points"), 0);
    COrbalDatasetInfo none = calctest::ShapeInfo((folder / "missing.shp").string());
    EXPECT_EQ(Run(none, "none"), 0);
    EXPECT_FALSE(fs::exists(out));
    tintest::WriteText(folder / "file", "x");
    out = folder / "file";
    COrbalDatasetInfo info = Source({{"A", kStraight}});
    EXPECT_EQ(Run(info, "road"), 0);
}

TEST_F(Motorways, TextureFolderSettingDefaultsToTheFixedFolder)
{
    EXPECT_EQ(RoadTextureFolder().str(), roadImages.string());
    ASSERT_TRUE(vortana::ProfileDeleteKey(HostIniWritePath("Vortana3D.ini"), "Vortana3D", "RoadTextureFolder"));
    EXPECT_EQ(RoadTextureFolder().str(), "C:\\Progetti\\SorvexProjects\\Resources\\Strada");
    RoadParameters rp;
    rp.textureFolder = RoadTextureFolder();
    EXPECT_EQ(RoadSectionTexture(rp, "Casello.bmp").str(), "C:\\Progetti\\SorvexProjects\\Resources\\Strada\\Casello.bmp");
}

// ---- the segment walk on sections made by hand ------------------------------

class RoadWalk : public Motorways {
protected:
    RoadParameters Parameters()
    {
        RoadParameters rp;
        rp.roadWidth = 10;
        rp.barrierTexture = p.barrier.c_str(), rp.panelTexture = p.panel.c_str(), rp.postTexture = p.post.c_str();
        rp.medianTexture = p.median.c_str(), rp.beamTexture = p.beam.c_str(), rp.deckTexture = p.deck.c_str();
        rp.pierCapTexture = p.cap.c_str(), rp.pierTexture = p.pier.c_str();
        rp.barrierHeight = 1, rp.barrierWidth = 0.4, rp.panelHeight = 2, rp.panelGap = 3, rp.postRadius = 0.2;
        rp.medianHeight = 1, rp.medianHalfBase = 0.3, rp.slopeAngle = 30;
        rp.beamDepth = 1, rp.beamWidth = 0.5, rp.pierHalfWidth = 1;
        rp.textureFolder = roadImages.c_str();
        return rp;
    }
    static RoadSection Section(const char* code, int n, double z = 80)
    {
        CArray<double> X, Y, Z;
        for (int i = 0; i < n; ++i) X.Add(20.0 + 10 * i), Y.Add(30), Z.Add(z);
        return RoadMakeSection(code, X, Y, Z, 10);
    }
    RoadTerrain Flat() const
    {
        return [](double x, double y, double& z) {
            z = Terrain(x, y);
            return true;
        };
    }
};

TEST_F(RoadWalk, FiveVertexViaductHasPiersOnItsSecondAndFourthSegments)
{
    RoadObjects o;
    RoadWalkSections({Section("A V", 5)}, Parameters(), Flat(), o);
    ASSERT_EQ(o.lists[ROAD_LIST_PIER].size(), 2u);
    // Pier columns stand at the middles of segments 2 and 4.
    auto centre = [](const RoadObject& box) {
        double x = 0;
        for (const CPoint3D& k : box) x += k.x / 8;
        return x;
    };
    EXPECT_NEAR(centre(o.lists[ROAD_LIST_PIER][0]), 35, 1e-6);
    EXPECT_NEAR(centre(o.lists[ROAD_LIST_PIER][1]), 55, 1e-6);
    EXPECT_EQ(o.lists[ROAD_LIST_BEAM].size(), 8u);
    EXPECT_EQ(o.lists[ROAD_LIST_DECK].size(), 4u);
    EXPECT_EQ(o.lists[ROAD_LIST_PIER_CAP].size(), 6u);

    // The counter carries over from a viaduct section before it, and a
    // section of another kind sets it back.
    RoadObjects carried;
    RoadWalkSections({Section("A V", 2), Section("A V", 5)}, Parameters(), Flat(), carried);
    // One segment counted before: J is reached on the 1st and 3rd segments.
    ASSERT_EQ(carried.lists[ROAD_LIST_PIER].size(), 2u);
    EXPECT_NEAR(centre(carried.lists[ROAD_LIST_PIER][0]), 25, 1e-6);
    EXPECT_NEAR(centre(carried.lists[ROAD_LIST_PIER][1]), 45, 1e-6);
    RoadObjects reset;
    RoadWalkSections({Section("A V", 2), Section("A", 2), Section("A V", 5)}, Parameters(), Flat(), reset);
    ASSERT_EQ(reset.lists[ROAD_LIST_PIER].size(), 2u);
    EXPECT_NEAR(centre(reset.lists[ROAD_LIST_PIER][0]), 35, 1e-6);
}

TEST_F(RoadWalk, NoPierMeansNoViaductObjectsWritten)
{
    RoadObjects o;
    const RoadParameters rp = Parameters();
    RoadWalkSections({Section("A V", 2)}, rp, Flat(), o);
    EXPECT_TRUE(o.lists[ROAD_LIST_PIER].empty());
    EXPECT_EQ(o.lists[ROAD_LIST_BEAM].size(), 2u);
    ASSERT_EQ(RoadWriteObjects((out / "nopier.gra").c_str(), out.c_str(), rp, o), 1);
    const std::vector<std::string> names = TextureNames(Read("nopier"));
    EXPECT_EQ(std::count(names.begin(), names.end(), "beam.bmp"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "deck.bmp"), 0);
}

TEST_F(RoadWalk, WideningTollPlazaShowsTheTextureMiddleAtItsNarrowEnd)
{
    RoadSection s = Section("C", 2);
    // 10 wide at its start, 15 at its end.
    s.leftY[0] = 35, s.rightY[0] = 25, s.leftY[1] = 37.5, s.rightY[1] = 22.5;
    RoadObjects o;
    const RoadParameters rp = Parameters();
    RoadWalkSections({s}, rp, Flat(), o);
    ASSERT_EQ(RoadWriteObjects((out / "toll.gra").c_str(), out.c_str(), rp, o), 1);
    const Records r = Read("toll");
    ASSERT_EQ(r.texturedFaces.size(), 1u);
    const GraTexturedFace4& f = r.texturedFaces[0];
    EXPECT_FLOAT_EQ(f.s[0], 1.0f / 6);
    EXPECT_FLOAT_EQ(f.s[1], 0.0f);
    EXPECT_FLOAT_EQ(f.s[2], 1.0f);
    EXPECT_FLOAT_EQ(f.s[3], 5.0f / 6);
    EXPECT_EQ(f.t[0], 0.0f);
    EXPECT_EQ(f.t[1], 1.0f);
    EXPECT_EQ(f.t[2], 1.0f);
    EXPECT_EQ(f.t[3], 0.0f);
    // Narrowing the other way mirrors it; close widths keep 0, 0, 1, 1.
    std::swap(s.leftY[0], s.leftY[1]), std::swap(s.rightY[0], s.rightY[1]);
    RoadObjects back;
    RoadWalkSections({s, Section("C", 2)}, rp, Flat(), back);
    ASSERT_EQ(RoadWriteObjects((out / "back.gra").c_str(), out.c_str(), rp, back), 1);
    const Records b = Read("back");
    ASSERT_EQ(b.texturedFaces.size(), 2u);
    EXPECT_FLOAT_EQ(b.texturedFaces[0].s[1], 1.0f / 6);
    EXPECT_FLOAT_EQ(b.texturedFaces[0].s[3], 1.0f);
    EXPECT_EQ(b.texturedFaces[1].s[0], 0.0f);
    EXPECT_EQ(b.texturedFaces[1].s[3], 1.0f);
}

TEST_F(RoadWalk, RepeatedVerticesGiveNoObjects)
{
    RoadSection s = Section("A R", 3);
    s.axisX[1] = s.axisX[0];
    s = RoadMakeSection("A R", s.axisX, s.axisY, s.axisZ, 10);
    RoadObjects o;
    RoadWalkSections({s}, Parameters(), Flat(), o);
    EXPECT_EQ(o.lists[ROAD_LIST_FOUR_LANE].size(), 1u);
    EXPECT_EQ(o.lists[ROAD_LIST_EMBANKMENT].size(), 3u);
}

}  // namespace

namespace {

TEST_F(RoadWalk, MedianPanelsAndPosts)
{
    // Going east at height 80: left edge north (y 35), right edge south.
    RoadParameters rp = Parameters();
    RoadObjects o;
    RoadWalkSections({Section("A", 2)}, rp, Flat(), o);
    ASSERT_EQ(o.lists[ROAD_LIST_MEDIAN_LOWER].size(), 1u);
    ASSERT_EQ(o.lists[ROAD_LIST_MEDIAN_UPPER].size(), 1u);
    const RoadObject& lower = o.lists[ROAD_LIST_MEDIAN_LOWER][0];
    // Base 2a wide, top 2q = 0.75a wide at 0.2H.
    EXPECT_NEAR(lower[0].y - lower[3].y, 0.6, 1e-12);
    EXPECT_NEAR(lower[1].y - lower[2].y, 0.225, 1e-12);
    EXPECT_NEAR(lower[1].z, 80.2, 1e-12);
    EXPECT_EQ(lower[4].x, 30);
    const RoadObject& upper = o.lists[ROAD_LIST_MEDIAN_UPPER][0];
    EXPECT_EQ(upper[0], lower[1]);
    EXPECT_NEAR(upper[1].z, 81.0, 1e-12);
    // Panels from barrier height + gap up by the panel height, a post at the
    // middle of each edge reaching the panel top.
    ASSERT_EQ(o.lists[ROAD_LIST_PANEL].size(), 2u);
    EXPECT_NEAR(o.lists[ROAD_LIST_PANEL][0][0].z, 84, 1e-12);
    EXPECT_NEAR(o.lists[ROAD_LIST_PANEL][0][1].z, 86, 1e-12);
    EXPECT_NEAR(o.lists[ROAD_LIST_PANEL][0][0].y, 35, 1e-12);
    ASSERT_EQ(o.lists[ROAD_LIST_POST].size(), 2u);
    EXPECT_EQ(o.lists[ROAD_LIST_POST][1][0], CPoint3D(25, 25, 80));
    EXPECT_EQ(o.lists[ROAD_LIST_POST][1][1], CPoint3D(25, 25, 86));

    // The split profile: a lower box to 0.1H and two walls a/9 thick with
    // a gap of 2a/9 between them.
    rp.medianProfile = 1;
    RoadObjects split;
    RoadWalkSections({Section("A", 2)}, rp, Flat(), split);
    ASSERT_EQ(split.lists[ROAD_LIST_MEDIAN_UPPER].size(), 2u);
    const RoadObject& base = split.lists[ROAD_LIST_MEDIAN_LOWER][0];
    EXPECT_NEAR(base[1].z, 80.1, 1e-12);
    const RoadObject &l = split.lists[ROAD_LIST_MEDIAN_UPPER][0], &r = split.lists[ROAD_LIST_MEDIAN_UPPER][1];
    EXPECT_NEAR(l[0].y - l[3].y, 0.3 / 9, 1e-12);
    EXPECT_NEAR(r[3].y - r[0].y, 0.3 / 9, 1e-12);
    EXPECT_NEAR(l[3].y - r[3].y, 2 * 0.3 / 9, 1e-12);
    EXPECT_NEAR(l[1].z, 80.1 + 0.9, 1e-12);
}

TEST_F(RoadWalk, EmbankmentFeetReachTheTerrain)
{
    const RoadTerrain level = [](double, double, double& z) {
        z = 70;
        return true;
    };
    RoadObjects o;
    RoadWalkSections({Section("DDX R", 2)}, Parameters(), level, o);
    ASSERT_EQ(o.lists[ROAD_LIST_EMBANKMENT].size(), 3u);
    const RoadObject& under = o.lists[ROAD_LIST_EMBANKMENT][0];
    // DDX: the line is the left side; the shoulder 1 outside and 1 below.
    EXPECT_NEAR(under[0].y, 31, 1e-12);
    EXPECT_NEAR(under[0].z, 79, 1e-12);
    EXPECT_NEAR(under[3].y, 24, 1e-12);
    // 9 above the terrain at 30 degrees: the foot lies (tan 60 x 9 + 2) / 2 out.
    const double o0 = (std::tan(60 * M_PI / 180) * 9 + 2) / 2;
    const RoadObject& left = o.lists[ROAD_LIST_EMBANKMENT][1];
    EXPECT_NEAR(left[0].y, 30 + o0, 1e-9);
    EXPECT_NEAR(left[0].z, 69, 1e-12);
    EXPECT_EQ(left[3], under[0]);
    const RoadObject& right = o.lists[ROAD_LIST_EMBANKMENT][2];
    EXPECT_NEAR(right[0].y, 25 - o0, 1e-9);
}

TEST_F(Motorways, LinesWithTheirOwnHeightsAreOnlySmoothed)
{
    Feature line = Line(kStraight, {COleVariant("DSX")});
    line.z = {200, 200, 200, 200};
    COrbalDatasetInfo info =
        WriteShape(folder / "z.shp", SHP_POLYLINE_Z, {calctest::Field("Tipo", 202, 20)}, {line});
    ASSERT_EQ(Run(info, "own"), 1);
    const Records r = Read("own");
    const std::vector<CPoint3D> axis = AxisPoints(r, 9);
    for (const CPoint3D& a : axis) EXPECT_NEAR(a.z, 200, 1e-9) << a.x;
}

TEST_F(Motorways, IdentifierAttributeNamesTheRecordOfEachLine)
{
    // The first line names the second record ("A U R", nothing drawn), the
    // second line the first ("A").
    COrbalDatasetInfo info = WriteShape(
        folder / "ids.shp", SHP_POLYLINE, {calctest::Field("Tipo", 202, 20), calctest::Field("REF", 3)},
        {Line(kStraight, {COleVariant("A"), COleVariant(2L)}),
         Line({{20, 150}, {60, 150}, {110, 150}}, {COleVariant("A U R"), COleVariant(1L)})});
    CGeometricAlgos g;
    ASSERT_EQ(g.GraphicsCreateAutostrada(mesh, MESH_TIN, out.c_str(), info, "ids", "Tipo", 10, 1000, 0, "",
                                         p.barrier.c_str(), p.panel.c_str(), p.post.c_str(), p.median.c_str(), "",
                                         p.beam.c_str(), p.deck.c_str(), p.cap.c_str(), p.pier.c_str(), 1, 0.4, 2, 3,
                                         0.2, 1, 0.3, 0, 30, 1, 0.5, 1, "REF"),
              1);
    const Records r = Read("ids");
    ASSERT_FALSE(r.faces.empty());
    for (const GraFace4Ex& f : r.faces)
        for (const CPoint3D& c : f.corners) EXPECT_GT(c.y, 100);
    // The same object then draws another source's lines alone.
    COrbalDatasetInfo other = Source({{"DSX", kStraight}}, "other.shp");
    ASSERT_EQ(g.GraphicsCreateAutostrada(mesh, MESH_TIN, out.c_str(), other, "other", "Tipo", 10, 1000, 0, "",
                                         p.barrier.c_str(), p.panel.c_str(), p.post.c_str(), p.median.c_str(), "",
                                         p.beam.c_str(), p.deck.c_str(), p.cap.c_str(), p.pier.c_str(), 1, 0.4, 2, 3,
                                         0.2, 1, 0.3, 0, 30, 1, 0.5, 1, ""),
              1);
    for (const GraFace4Ex& f : Read("other").faces)
        for (const CPoint3D& c : f.corners) EXPECT_LT(c.y, 100);
    EXPECT_EQ(g.m_VelkArcs.GetSize(), 0);
}

}  // namespace

namespace {

TEST_F(Motorways, AnEntryLaneStartsOnTheWideningsEdge)
{
    // The widening runs east from (20, 60); the entry lane starts on its
    // first axis point and leaves to the south-east.
    COrbalDatasetInfo info = Source({{"A SI", {{20, 60}, {50, 60}, {80, 60}, {110, 60}}},
                   {"C I SX", {{20, 60}, {50, 40}, {80, 30}, {110, 25}}}});
    ASSERT_EQ(Run(info, "lanes"), 1);
    const Records r = Read("lanes");
    const std::vector<std::string> names = TextureNames(r);
    ASSERT_EQ(names.at(0), "SeiCorsie.bmp");
    ASSERT_EQ(names.at(1), "UnaCorsia.bmp");
    // The lane's first face: axis point 0 on the widening's right edge
    // point 0 (7.5 south of its start), edge point 0 on its right edge
    // point 1.
    const GraTexturedFace4& wide = r.texturedFaces.at(0);
    const GraFace4Ex& lane = r.faces.at(0);
    EXPECT_NEAR(lane.corners[3].x, wide.corners[3].x, 1e-9);
    EXPECT_NEAR(lane.corners[3].y, 52.5, 1e-9);
    EXPECT_NEAR(lane.corners[0].x, wide.corners[2].x, 1e-9);
    EXPECT_NEAR(lane.corners[0].y, wide.corners[2].y, 1e-9);
    // Its axis point 1 is the midpoint of the new points 0 and 2.
    const GraFace4Ex& next = r.faces.at(1);
    EXPECT_NEAR(lane.corners[2].x, next.corners[3].x, 1e-9);
    EXPECT_GT(lane.corners[2].x, lane.corners[3].x);
}

}  // namespace
