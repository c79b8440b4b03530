// Guard rails and New Jersey barriers, read back record by record.
#include <gtest/gtest.h>

#include <algorithm>

#include "GeometricAlgos.h"
#include "RoadTestSupport.h"

namespace {

using namespace gratest;
using roadtest::Distance2D;

// Runs the guard rail and New Jersey generators over a sloping plane and checks the graphics
// records they write. SetUp opens a grid model and makes four small bitmaps; each test then writes
// an axis shapefile with Lines, calls GuardRail or NewJersey with the fixture's fixed dimensions,
// and decodes the resulting ".gra" file with Read. The output folder is not made here: a
// successful run has to create it, and a refused one must leave it absent. A run adds to a record
// file that is already there, so a test that wants fresh records uses another name or clears the
// folder first.
class RoadBarriers : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so folder has to stand before
    // out, which is built from it.
    fs::path folder = tintest::TestFolder();
    fs::path out = folder / "out";
    // Declared before model, so it is destroyed after it.
    CTinMesh mesh;
    calctest::OpenModel model;
    fs::path strip, rail, post, concrete;

    void SetUp() override
    {
        calctest::GridModelSpec spec;
        // A fatal failure in SetUp keeps the test body from running, so no test works on a model
        // that did not open.
        ASSERT_TRUE(model.Open(mesh, calctest::MakeGridModel(folder, "model", spec, tintest::PlaneZ)));
        strip = folder / "img" / "strip.bmp";
        rail = folder / "img" / "rail.bmp";
        post = folder / "img" / "post.bmp";
        concrete = folder / "img" / "concrete.bmp";
        // The four images share one colour because the tests look at names, existence and copying,
        // not at pixels; only the strip is recoloured later, to show that an existing copy is
        // kept.
        for (const fs::path& p : {strip, rail, post, concrete}) roadtest::WriteBmp(p, 200, 200, 200);
    }

    COrbalDatasetInfo Lines(const std::vector<Feature>& features, EnumShapeType type = SHP_POLYLINE)
    {
        return WriteShape(folder / "lines.shp", type, {calctest::Field("ID", 3)}, features);
    }

    // The fixed numbers carry the expected heights: the axis is lifted 0.25 above the ground, and
    // the rail band runs from 0.5 to 0.5 + 0.3 = 0.8 above that when baseHeight is 0. The 0.1 is
    // the s of the comments in the tests. A null railImage selects the fixture's own rail bitmap.
    int GuardRail(COrbalDatasetInfo& info, double baseHeight, double stripWidth, const char* stripImage,
                  const char* railImage = nullptr, const char* name = "rail")
    {
        CGeometricAlgos g;
        return g.GraphicsCreateGuardRail(mesh, MESH_TIN, out.c_str(), info, name, 0, 0.25, stripImage,
                                         railImage ? railImage : rail.c_str(), post.c_str(), baseHeight, stripWidth,
                                         0.3, 0.5, 0.1, nullptr);
    }

    // Takes the width before the height, while the generator takes them the other way round; a
    // change to either order must keep the two in step.
    int NewJersey(COrbalDatasetInfo& info, int twin, double w, double h, const char* name = "nj")
    {
        CGeometricAlgos g;
        return g.GraphicsCreateNewJersey(mesh, MESH_TIN, out.c_str(), twin, info, name, 0, 0, concrete.c_str(), h, w,
                                         nullptr);
    }

    // ReadRoadFile reports a failure itself when the file does not decode or holds a coordinate
    // that is not finite, so the callers test only the contents.
    Records Read(const char* name)
    {
        return roadtest::ReadRoadFile(out / (std::string(name) + ".gra"));
    }
};

TEST_F(RoadBarriers, GuardRailOfOneSegment)
{
    COrbalDatasetInfo info = Lines({Line({{2, 3}, {8, 3}}, {COleVariant(1L)})});
    ASSERT_EQ(GuardRail(info, 0, 2, strip.c_str()), 1);
    const Records r = Read("rail");
    // Three groups, each opened by its colour and texture: the strip as one cuboid, the rail as
    // one face, and the two posts as three faces each, which makes the closing run of six.
    EXPECT_EQ(r.ids, (std::vector<int>{GRA_COLOR, GRA_TEXTURE, GRA_CUBOIDEX, GRA_COLOR, GRA_TEXTURE, GRA_FACE4EX,
                                       GRA_COLOR, GRA_TEXTURE, GRA_FACE4EX, GRA_FACE4EX, GRA_FACE4EX, GRA_FACE4EX,
                                       GRA_FACE4EX, GRA_FACE4EX}));
    // The records name the copies by their full path.
    ASSERT_EQ(r.textures.size(), 3u);
    EXPECT_EQ(r.textures[0].path, (out / "Texture" / "strip.bmp").string());
    EXPECT_EQ(r.textures[1].path, (out / "Texture" / "rail.bmp").string());
    EXPECT_EQ(r.textures[2].path, (out / "Texture" / "post.bmp").string());
    EXPECT_EQ(r.textures[0].repetitionsX, 1.0f);
    EXPECT_EQ(r.textures[1].repetitionsX, 2.0f);
    EXPECT_EQ(r.textures[1].repetitionsY, 2.0f);
    EXPECT_EQ(r.textures[2].repetitionsX, 1.0f);
    EXPECT_EQ(r.textures[0].transparentR, -1);
    for (const auto& c : r.colors) EXPECT_EQ(c.a, 255);
    EXPECT_TRUE(fs::exists(out / "Texture" / "strip.bmp"));

    // A flat strip 2 wide on the ground.
    const GraCorners8& box = r.cuboids.at(0);
    EXPECT_NEAR(Distance2D(box.corners[0], box.corners[3]), 2.0, 1e-12);
    // The line runs at y = 3 and half of the strip's width of 2 is 1, so the left edge lies at 4.
    EXPECT_NEAR(box.corners[0].y, 4, 1e-12);  // left of travel east is north
    EXPECT_EQ(box.corners[0].z, box.corners[1].z);
    EXPECT_NEAR(box.corners[0].z, tintest::PlaneZ(2, 3) + 0.25, 1e-9);
    // Rail band 0.2 s left of the line, from the clearance to H above it.
    const GraFace4Ex& band = r.faces.at(0);
    EXPECT_NEAR(band.corners[0].y, 3.02, 1e-12);
    EXPECT_NEAR(band.corners[0].z, tintest::PlaneZ(2, 3) + 0.25 + 0.5, 1e-9);
    EXPECT_NEAR(band.corners[1].z, tintest::PlaneZ(2, 3) + 0.25 + 0.8, 1e-9);
    // The start post's web runs 2 s along the line, which climbs 0.5 a unit.
    const GraFace4Ex& web = r.faces.at(3);
    EXPECT_NEAR(web.corners[0].x, 2, 1e-12);
    // A step of 0.2 along the slope covers 0.2 / sqrt(1 + 0.5 * 0.5), about 0.179, on the ground
    // and climbs half of that, about 0.089.
    EXPECT_NEAR(web.corners[3].x, 2 + 0.2 / std::sqrt(1.25), 1e-12);
    EXPECT_NEAR(web.corners[3].z - web.corners[0].z, 0.1 / std::sqrt(1.25), 1e-9);
    EXPECT_NEAR(web.corners[1].z - web.corners[0].z, 0.8, 1e-9);
}

// Each of three conditions alone drops the strip: a base height above zero, an image that does not
// exist, and a width of zero. Rails and posts must come out in full regardless.
TEST_F(RoadBarriers, GuardRailStripSwitchesOff)
{
    COrbalDatasetInfo info = Lines({Line({{2, 3}, {8, 3}, {8, 9}}, {COleVariant(1L)})});
    struct Case {
        double baseHeight, stripWidth;
        bool image;
    } cases[] = {{0.5, 2, true}, {0, 2, false}, {0, 0, true}};
    int n = 0;
    for (const Case& c : cases) {
        // A name of its own per case, since a second run under one name would add its records to
        // the first.
        const std::string name = "rail" + std::to_string(n++);
        ASSERT_EQ(GuardRail(info, c.baseHeight, c.stripWidth, c.image ? strip.c_str() : (folder / "no.bmp").c_str(),
                            nullptr, name.c_str()),
                  1);
        const Records r = Read(name.c_str());
        EXPECT_TRUE(r.cuboids.empty()) << name;
        ASSERT_EQ(r.textures.size(), 2u) << name;
        // Three vertices: two rail faces, three posts of three faces.
        EXPECT_EQ(r.faces.size(), 2u + 9u) << name;
        const double z = tintest::PlaneZ(2, 3) + 0.25;
        // The base height raises the rail too: in the first case it starts at 0.25 + 0.5 + 0.5
        // above the ground.
        EXPECT_NEAR(r.faces[0].corners[0].z, z + c.baseHeight + 0.5, 1e-9) << name;
        // Posts reach H above their feet.
        EXPECT_NEAR(r.faces[2].corners[1].z - r.faces[2].corners[0].z, c.baseHeight + 0.8, 1e-9) << name;
    }
}

TEST_F(RoadBarriers, GuardRailMissingRailImageKeepsItsRecord)
{
    COrbalDatasetInfo info = Lines({Line({{2, 3}, {8, 3}, {8, 3}, {9, 5}}, {COleVariant(1L)})});
    const fs::path missing = folder / "img" / "gone.bmp";
    ASSERT_EQ(GuardRail(info, 0, 2, strip.c_str(), missing.c_str()), 1);
    const Records r = Read("rail");
    EXPECT_EQ(r.textures.at(1).path, (out / "Texture" / "gone.bmp").string());
    EXPECT_FALSE(fs::exists(out / "Texture" / "gone.bmp"));
    // The repeated vertex gives no segment: two strips, two rails.
    EXPECT_EQ(r.cuboids.size(), 2u);
    EXPECT_EQ(r.faces.size(), 2u + 9u);

    // A second run appends, one header only, and keeps the copies.
    roadtest::WriteBmp(strip, 1, 2, 3);
    const std::string before = tintest::ReadText(out / "Texture" / "strip.bmp");
    ASSERT_EQ(GuardRail(info, 0, 2, strip.c_str(), missing.c_str()), 1);
    EXPECT_EQ(Read("rail").cuboids.size(), 4u);
    EXPECT_EQ(CountOf(tintest::ReadText(out / "rail.gra"), "Qz Gra 1"), 1);
    EXPECT_EQ(tintest::ReadText(out / "Texture" / "strip.bmp"), before);
}

TEST_F(RoadBarriers, RefusesOtherSourcesAndUnwritableFiles)
{
    COrbalDatasetInfo points = WriteShape(folder / "p.shp", SHP_POINT, {calctest::Field("ID", 3)},
                                          {Point(1, 1, 0, {COleVariant(1L)})});
    EXPECT_EQ(GuardRail(points, 0, 2, strip.c_str()), 0);
    EXPECT_EQ(NewJersey(points, 0, 0.9, 1), 0);
    COrbalDatasetInfo none = calctest::ShapeInfo((folder / "missing.shp").string());
    EXPECT_EQ(GuardRail(none, 0, 2, strip.c_str()), 0);
    // Refused sources must be turned away before the output folder is created.
    EXPECT_FALSE(fs::exists(out));
    // The output folder is a file.
    tintest::WriteText(folder / "file", "x");
    COrbalDatasetInfo info = Lines({Line({{2, 3}, {8, 3}}, {COleVariant(1L)})});
    CGeometricAlgos g;
    EXPECT_EQ(g.GraphicsCreateNewJersey(mesh, MESH_TIN, (folder / "file").c_str(), 0, info, "nj", 0, 0,
                                        concrete.c_str(), 1, 1, nullptr),
              0);
}

TEST_F(RoadBarriers, NewJerseyProfiles)
{
    COrbalDatasetInfo info = Lines({Line({{2, 3}, {8, 3}}, {COleVariant(1L)})});
    ASSERT_EQ(NewJersey(info, 0, 0.9, 1), 1);
    Records r = Read("nj");
    EXPECT_EQ(r.ids, (std::vector<int>{GRA_COLOR, GRA_TEXTURE, GRA_CUBOIDEX, GRA_COLOR, GRA_TEXTURE, GRA_CUBOIDEX}));
    EXPECT_EQ(r.textures[0].repetitionsX, 2.0f);
    EXPECT_EQ(r.textures[1].repetitionsX, 4.0f);
    EXPECT_EQ(r.textures[1].path, (out / "Texture" / "concrete.bmp").string());
    const double z = tintest::PlaneZ(2, 3);
    const GraCorners8& foot = r.cuboids[0];
    // Corners 0 and 3 span the bottom of a cross-section and 1 and 2 its top, so the foot narrows
    // from 0.9 to 0.6 over its height of 0.1 and the wall is 0.6 wide at the top.
    EXPECT_NEAR(Distance2D(foot.corners[0], foot.corners[3]), 0.9, 1e-12);
    EXPECT_NEAR(Distance2D(foot.corners[1], foot.corners[2]), 0.6, 1e-12);
    EXPECT_NEAR(foot.corners[1].z, z + 0.1, 1e-9);
    const GraCorners8& wall = r.cuboids[1];
    EXPECT_NEAR(Distance2D(wall.corners[1], wall.corners[2]), 0.6, 1e-12);
    EXPECT_NEAR(wall.corners[1].z, z + 1.0, 1e-9);

    ASSERT_EQ(NewJersey(info, 1, 0.9, 1, "twin"), 1);
    r = Read("twin");
    ASSERT_EQ(r.cuboids.size(), 3u);
    EXPECT_NEAR(Distance2D(r.cuboids[0].corners[1], r.cuboids[0].corners[2]), 0.4, 1e-12);
    // Two walls 0.1 thick, 0.1 to 0.2 from the line on either side.
    const GraCorners8 &left = r.cuboids[1], &right = r.cuboids[2];
    EXPECT_NEAR(left.corners[0].y, 3.2, 1e-12);
    EXPECT_NEAR(left.corners[3].y, 3.1, 1e-12);
    // Corner 0 is the edge farther from the line on both walls, so the right wall mirrors the
    // left: 2.8 outside and 2.9 inside, against 3.2 and 3.1.
    EXPECT_NEAR(right.corners[0].y, 2.8, 1e-12);
    EXPECT_NEAR(right.corners[3].y, 2.9, 1e-12);
    EXPECT_NEAR(left.corners[1].z, z + 1.0, 1e-9);
}

TEST_F(RoadBarriers, NewJerseyChainsCornersAndSkipsWhatHasNoWidth)
{
    COrbalDatasetInfo info = Lines({Line({{2, 3}, {8, 3}, {8, 3}, {8, 9}}, {COleVariant(1L)})});
    ASSERT_EQ(NewJersey(info, 0, 0.9, 1), 1);
    const Records r = Read("nj");
    ASSERT_EQ(r.cuboids.size(), 4u);  // two feet, two walls
    const GraCorners8 &first = r.cuboids[0], &second = r.cuboids[1];
    // The second foot starts on the first's end edge.
    EXPECT_EQ(second.corners[0], first.corners[4]);
    EXPECT_EQ(second.corners[3], first.corners[7]);

    // The run still answers 1 for such widths. The three passes can share one file because none of
    // them adds a cuboid to it.
    for (double w : {0.0, -1.0, std::nan("")}) {
        ASSERT_EQ(NewJersey(info, 0, w, 1, "flat"), 1);
        EXPECT_TRUE(Read("flat").cuboids.empty()) << w;
    }
}

}  // namespace

namespace {

TEST_F(RoadBarriers, TextureNamesKeepOnlyTheirLastComponent)
{
    COrbalDatasetInfo info = Lines({Line({{2, 3}, {8, 3}}, {COleVariant(1L)})});
    // A name that is no file name installs nothing and switches texturing
    // off; a path with other folders is copied under its last component.
    for (const std::string& bad : {std::string(""), (folder / "img" / "..").string(), std::string("x/.")}) {
        // Clears the records and the copies of the pass before; otherwise the count of three
        // textures and the list of copies would take in old ones.
        fs::remove_all(out);
        ASSERT_EQ(GuardRail(info, 0, 2, strip.c_str(), bad.c_str(), "odd"), 1);
        const Records r = Read("odd");
        ASSERT_EQ(r.textures.size(), 3u);
        EXPECT_EQ(r.textures[1].path, "") << bad;
        std::vector<std::string> copies;
        for (const auto& e : fs::directory_iterator(out / "Texture")) copies.push_back(e.path().filename());
        // Directory entries come in no defined order, so they are sorted before the comparison.
        std::sort(copies.begin(), copies.end());
        EXPECT_EQ(copies, (std::vector<std::string>{"post.bmp", "strip.bmp"})) << bad;
    }
    // The prefix mixes both separators and makes the path differ from the image's real one; what
    // is checked is the name the record gets, not whether a copy was made.
    ASSERT_EQ(GuardRail(info, 0, 2, strip.c_str(), ("a\\b/" + rail.string()).c_str(), "mixed"), 1);
    EXPECT_EQ(Read("mixed").textures[1].path, (out / "Texture" / "rail.bmp").string());
}

}  // namespace
