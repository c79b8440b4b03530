// The project's graphics themes, event objects and static lines over the
// demo territory, drawn off screen (Mesa, surfaceless EGL): themes shown and
// hidden by name, the two passes, event objects that never exist, and
// static-line ribbons built from the terrain's depth.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../ViewerTestSupport.h"
#include "../../../tin/tests/CalculatorTestSupport.h"
#include "DemoTerritory.h"
#include "tests/TestTerritory.h"
#include "scene/Project.h"
#include "scene/Scene.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSide = 64;

class ProjectGraphics : public viewer_test::GlTest {
protected:
    static void SetUpTestSuite()
    {
        s_territory = fs::temp_directory_path() / ("project_graphics_" + std::to_string(::getpid()));
        std::string error;
        s_ready = demoterritory::testing::PrivateCopy(demoterritory::Parameters{1, 4000}, s_territory, &error);
        if (!s_ready) ADD_FAILURE() << error;
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        fs::remove_all(s_territory, ec);
    }
    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_TRUE(s_ready);
        // Themes of the previous test go.
        fs::remove_all(s_territory / "Demo" / "Graphics");
        fs::remove_all(s_territory / "Demo" / "Events");
        fs::remove_all(s_territory / "Demo" / "Vectors");
        m_scene = std::make_unique<CScene>(&m_focus);
        m_scene->SetViewport(kSide, kSide);
        ASSERT_TRUE(m_scene->ProjectLoad((s_territory / demoterritory::kProjectFile).string().c_str()));
        // Straight down over the island's centre, 3 km up.
        const demoterritory::CDemoTerrain t(demoterritory::Parameters{1, 4000});
        m_scene->GetAirplane().SetPosition(t.CentreX(), t.CentreY(), 3000, 1);
        m_scene->GetAirplane().GetCamera().SetAngles(270, 0, 1);
        m_centre[0] = t.CentreX();
        m_centre[1] = t.CentreY();
        m_top = t.MaximumHeight();
    }
    void TearDown() override
    {
        m_scene->ProjectUnload();
        m_scene.reset();
        GlTest::TearDown();
    }
    CProject& Project() { return m_scene->GetProject(); }
    // A square theme file of side 2 * half around the island's centre at
    // height z, in the colour given, with extra keyword lines first.
    void WriteTheme(const std::string& stored, int r, int g, int b, double z, const std::string& flags = "",
                    double half = 3000)
    {
        const fs::path p = s_territory / "Demo" / stored;
        fs::create_directories(p.parent_path());
        std::ofstream out(p);
        out << flags << "COLOR " << r << " " << g << " " << b << " 255\nFACE 4\n";
        const double x0 = m_centre[0] - half, x1 = m_centre[0] + half;
        const double y0 = m_centre[1] - half, y1 = m_centre[1] + half;
        out.precision(12);
        out << x0 << " " << y0 << " " << z << "\n" << x1 << " " << y0 << " " << z << "\n";
        out << x1 << " " << y1 << " " << z << "\n" << x0 << " " << y1 << " " << z << "\n";
    }
    // One frame as the control paints it.
    std::vector<uint8_t> Frame()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDisable(GL_TEXTURE_2D);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        EXPECT_TRUE(m_scene->Draw(-90));
        glFinish();
        std::vector<uint8_t> px(size_t(kSide) * kSide * 4);
        glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
    static std::array<int, 3> At(const std::vector<uint8_t>& px, int x, int y)
    {
        const uint8_t* p = &px[(size_t(y) * kSide + x) * 4];
        return {p[0], p[1], p[2]};
    }
    void SavePng(const std::vector<uint8_t>& px, const std::string& name)
    {
        const char* dir = std::getenv("VIEWER_TEST_PNG_DIR");
        if (!dir) return;
        viewer_test::Image image;
        viewer_test::MakeImage(image.h, kSide, kSide, [&](int x, int y) { return At(px, x, kSide - 1 - y); });
        Qzimage_Save(image.h, (std::string(dir) + "/" + name + ".png").c_str(), 3);
    }
    double Position(int k) const
    {
        double p[3];
        m_scene->GetAirplane().GetPosition(p[0], p[1], p[2]);
        return p[k];
    }

    static inline fs::path s_territory;
    static inline bool s_ready = false;
    volatile int32_t m_focus = 0;
    std::unique_ptr<CScene> m_scene;
    double m_centre[2] = {0, 0};
    double m_top = 0;
};

bool IsColour(const std::array<int, 3>& c, int r, int g, int b)
{
    return std::abs(c[0] - r) <= 16 && std::abs(c[1] - g) <= 16 && std::abs(c[2] - b) <= 16;
}

}  // namespace

TEST_F(ProjectGraphics, ShowAndHideByNameWithAQuery)
{
    const std::vector<uint8_t> bare = Frame();
    SavePng(bare, "project_graphics_terrain");
    EXPECT_FALSE(IsColour(At(bare, 32, 32), 242, 0, 0)) << "the terrain alone";

    // Stored in lower case; the theme is asked for in capitals.
    WriteTheme("Graphics/roads.gra", 255, 0, 0, m_top + 100, "", 300);
    EXPECT_TRUE(Project().AddGraphics("roads?v=2"));
    EXPECT_TRUE(Project().GetGraphicsShow("Roads"));
    EXPECT_TRUE(Project().GetGraphicsShow("ROADS?other"));
    EXPECT_EQ(Project().m_Graphics.count("ROADS"), 1u);
    EXPECT_FALSE(Project().AddGraphics("Roads")) << "shown already";
    const std::vector<uint8_t> shown = Frame();
    SavePng(shown, "project_graphics_roads");
    // The theme's COLOR under the scene light (1 x 0.95).
    EXPECT_TRUE(IsColour(At(shown, 32, 32), 242, 0, 0))
        << At(shown, 32, 32)[0] << " " << At(shown, 32, 32)[1] << " " << At(shown, 32, 32)[2];
    EXPECT_FALSE(IsColour(At(shown, 2, 2), 242, 0, 0)) << "the square covers the middle only";
    EXPECT_EQ(Project().m_GraphicsDrawn, std::vector<std::string>{"ROADS"});

    EXPECT_TRUE(Project().RemoveGraphics("roads?v=2"));
    EXPECT_FALSE(Project().GetGraphicsShow("Roads"));
    EXPECT_FALSE(Project().RemoveGraphics("roads")) << "no theme any more";
    EXPECT_TRUE(Project().m_GraphicsInfo.Exists("ROADS")) << "the list keeps every name asked for";
    EXPECT_FALSE(IsColour(At(Frame(), 32, 32), 242, 0, 0));
    EXPECT_TRUE(Project().AddGraphics("roads")) << "a hidden entry loads again";
    EXPECT_TRUE(IsColour(At(Frame(), 32, 32), 242, 0, 0));

    // The project's reset forgets every theme.
    m_scene->ProjectUnload();
    EXPECT_TRUE(Project().m_Graphics.empty());
    EXPECT_EQ(Project().m_GraphicsInfo.GetCount(), 0);
}

TEST_F(ProjectGraphics, UnsafeNamesAndFailedLoads)
{
    WriteTheme("Graphics/roads.gra", 255, 0, 0, m_top + 100);
    fs::create_directories(s_territory / "Demo" / "Outside");
    WriteTheme("Outside/evil.gra", 0, 255, 0, m_top + 100);
    for (const char* name : {"../Outside/evil", "..\\Outside\\evil", "sub/roads", "sub\\roads", "..", "a..b?x"}) {
        EXPECT_FALSE(Project().AddGraphics(name)) << name;
        EXPECT_FALSE(Project().m_GraphicsInfo.Exists(std::string(GetNameWithoutQuery(name)).c_str())) << name;
    }
    EXPECT_TRUE(Project().m_Graphics.empty());

    // A theme that fails to load stays hidden, so a later call can load it.
    EXPECT_FALSE(Project().AddGraphics("pipes"));
    EXPECT_TRUE(Project().m_GraphicsInfo.Exists("PIPES"));
    EXPECT_FALSE(Project().GetGraphicsShow("pipes"));
    WriteTheme("Graphics/PIPES.GRA", 0, 0, 255, m_top + 100);
    EXPECT_TRUE(Project().AddGraphics("pipes"));
    EXPECT_TRUE(Project().GetGraphicsShow("pipes"));

    EXPECT_EQ(std::string(GetNameWithoutQuery("?abc")), "?abc") << "a leading '?' is no query";
    EXPECT_EQ(std::string(GetNameWithoutQuery("a?b?c")), "a");
    EXPECT_EQ(std::string(GetNameWithoutQuery("")), "");
}

TEST_F(ProjectGraphics, ExtraFrustumAndDrawOrderPasses)
{
    WriteTheme("Graphics/a_ordered.gra", 0, 255, 0, m_top + 100, "DRAWORDER\n");
    WriteTheme("Graphics/b_plain.gra", 255, 0, 0, m_top + 100);
    WriteTheme("Graphics/c_sky.gra", 0, 0, 255, m_top + 100, "EXTRAFRUSTUM\n");
    for (const char* name : {"a_ordered", "b_plain", "c_sky"}) ASSERT_TRUE(Project().AddGraphics(name)) << name;
    const int skyPasses = Project().m_nGraphicsPasses[1], themePasses = Project().m_nGraphicsPasses[0];
    Frame();
    EXPECT_EQ(Project().m_nGraphicsPasses[1], skyPasses + 1) << "the sky of a FLY frame draws its themes";
    EXPECT_EQ(Project().m_nGraphicsPasses[0], themePasses + 1);
    // The theme pass: plain themes first, then DRAWORDER ones; the sky's own
    // theme waits for the sky.
    EXPECT_EQ(Project().m_GraphicsDrawn, (std::vector<std::string>{"B_PLAIN", "A_ORDERED"}));

    const double position[3] = {Position(0), Position(1), Position(2)};
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    EXPECT_TRUE(Project().DrawGraphics(&m_scene->GetSettings(), position, 0, 0, 1));
    EXPECT_EQ(Project().m_GraphicsDrawn, std::vector<std::string>{"C_SKY"});
    std::vector<uint8_t> px(size_t(kSide) * kSide * 4);
    glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    SavePng(px, "project_graphics_sky_pass");
    EXPECT_TRUE(IsColour(At(px, 32, 32), 0, 0, 242));
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_TRUE(Project().DrawGraphics(&m_scene->GetSettings(), position, 0, 0, 0));
    glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    EXPECT_TRUE(IsColour(At(px, 32, 32), 242, 0, 0)) << "the ordered theme has no entry of positive distance";
    glEnable(GL_DEPTH_TEST);
}

TEST_F(ProjectGraphics, EventObjectsNeverExistThroughTheViewer)
{
    EXPECT_TRUE(Project().ShowEventObject("car"));
    EXPECT_FALSE(Project().GetEventObjectShow("car"));
    EXPECT_FALSE(Project().HideEventObject("car"));
    double v[9];
    int c[4];
    EXPECT_FALSE(Project().EventObjectSetPos("car", 1, 2, 3, 4, 5, 6, 7, 8, 9));
    EXPECT_FALSE(Project().EventObjectGetPos("car", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]));
    EXPECT_FALSE(Project().EventObjectGetExtents("car", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]));
    EXPECT_FALSE(Project().EventObjectSetDefaultColor("car", 1, 2, 3, 4));
    EXPECT_FALSE(Project().EventObjectGetDefaultColor("car", &c[0], &c[1], &c[2], &c[3]));
    EXPECT_FALSE(Project().EventObjectSetTimeController("car", nullptr, nullptr));
    EXPECT_FALSE(Project().UpdateEventObjects());
    EXPECT_FALSE(Project().DrawEventObjects(0));

    // An event theme handed to the project directly answers the operations.
    WriteTheme("Events/Graphics/car.gra", 0, 255, 0, m_top + 100, "INSERT 0 0 0 0 600000 3930000 0 0 0 0 1 1 1\n");
    auto car = std::make_unique<CGraphics>("car", 9);
    ASSERT_TRUE(car->Load(&Project(), &m_scene->GetExtents()));
    ASSERT_TRUE(Project().AddEventGraphics(std::move(car)));
    EXPECT_TRUE(Project().GetEventObjectShow("car"));
    EXPECT_TRUE(Project().EventObjectSetPos("car", 601000, 3931000, 10, 0, 0, 45, 1, 1, 1));
    ASSERT_TRUE(Project().EventObjectGetPos("car", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]));
    EXPECT_NEAR(v[0], 601000, 0.5);
    EXPECT_NEAR(v[5], 45, 1e-4);
    EXPECT_TRUE(Project().EventObjectSetDefaultColor("car", 1, 2, 3, 4));
    ASSERT_TRUE(Project().EventObjectGetDefaultColor("car", &c[0], &c[1], &c[2], &c[3]));
    EXPECT_EQ(c[2], 3);
    EXPECT_TRUE(Project().DrawEventObjects(0));
    EXPECT_TRUE(Project().HideEventObject("car"));
    EXPECT_FALSE(Project().GetEventObjectShow("car"));
}

TEST_F(ProjectGraphics, StaticLinesBecomeRibbonsFromSevenTerrainPoints)
{
    Frame();
    // A line across the middle of the view, one screen point per 4 pixels.
    auto line = [](int count) {
        std::vector<std::pair<int, int>> points;
        for (int k = 0; k < count; ++k) points.emplace_back(8 + 6 * k, 30 + (k % 2));
        return points;
    };
    const unsigned char yellow[4] = {255, 255, 0, 255};
    Project().AddStaticLine(line(6), yellow, 400.0);
    Project().AddStaticLine(line(7), yellow, 400.0);
    Project().AddStaticLine(line(1), yellow, 400.0);
    const std::vector<uint8_t> px = Frame();
    SavePng(px, "project_graphics_static_lines");
    ASSERT_EQ(Project().m_StaticLines.size(), 3u);
    const CStaticLine& six = Project().m_StaticLines[0];
    const CStaticLine& seven = Project().m_StaticLines[1];
    EXPECT_EQ(six.m_points.size(), 6u);
    EXPECT_TRUE(six.m_strip.empty()) << "six points stay points";
    EXPECT_EQ(seven.m_points.size(), 7u);
    EXPECT_EQ(seven.m_strip.size(), 28u);
    EXPECT_TRUE(Project().m_StaticLines[2].m_points.empty()) << "fewer than two screen points";
    for (const CStaticLine& l : Project().m_StaticLines) EXPECT_EQ(l.m_rebuild, 0);
    EXPECT_TRUE(IsColour(At(px, 26, kSide - 1 - 30), 255, 255, 0) ||
                IsColour(At(px, 26, kSide - 1 - 31), 255, 255, 0));

    EXPECT_EQ(Project().StaticLinesCreate("x.ors", "M", 1, 2, 3, 4, 5, 0, 0), 0.0);
    EXPECT_TRUE(Project().StaticLinesRemove());
}

TEST(StaticLineGeometry, OffsetsAndTheSpline)
{
    // A right-angle corner: the mitre point lies on the bisector at d / sin(45).
    const std::vector<CVector3f> corner{{0, 0, 1}, {10, 0, 2}, {10, 10, 3}};
    const std::vector<CVector3f> out = OffsetPolyline(corner, 1.0f);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NEAR(out[0].x, 0, 1e-5);
    EXPECT_NEAR(out[0].y, -1, 1e-5);
    EXPECT_NEAR(out[1].x, 11, 1e-4);
    EXPECT_NEAR(out[1].y, -1, 1e-4);
    EXPECT_NEAR(out[2].x, 11, 1e-5);
    EXPECT_NEAR(out[2].y, 10, 1e-5);
    EXPECT_EQ(out[1].z, 2.0f) << "heights are kept";

    // Turning back on itself: perpendicular to the incoming segment, at d.
    const std::vector<CVector3f> back{{0, 0, 0}, {10, 0, 0}, {0, 0, 0}};
    const std::vector<CVector3f> folded = OffsetPolyline(back, 1.0f);
    EXPECT_TRUE(std::isfinite(folded[1].x) && std::isfinite(folded[1].y));
    EXPECT_NEAR(folded[1].x, 10, 1e-4);
    EXPECT_NEAR(folded[1].y, -1, 1e-4);

    // The spline starts and ends at the end points, 2n samples.
    std::vector<CVector3f> control;
    for (int k = 0; k < 7; ++k) control.emplace_back(float(k), float(k % 2), 0.0f);
    const std::vector<CVector3f> samples = ResampleBSpline(control);
    ASSERT_EQ(samples.size(), 14u);
    EXPECT_NEAR(samples.front().x, 0, 1e-6);
    EXPECT_NEAR(samples.back().x, 6, 1e-6);
    for (size_t k = 1; k < samples.size(); ++k) EXPECT_GT(samples[k].x, samples[k - 1].x);
    for (const CVector3f& s : samples) EXPECT_TRUE(s.y >= 0 && s.y <= 1);
}

namespace {

// A flat picture of one colour.
void WritePicture(const fs::path& path, int r, int g, int b)
{
    fs::create_directories(path.parent_path());
    viewer_test::Image image;
    viewer_test::MakeImage(image.h, 16, 16, [&](int, int) { return std::array<int, 3>{r, g, b}; });
    ASSERT_EQ(Qzimage_Save(image.h, path.string().c_str(), 3), 1);
}

// Pixels of about this colour: count and the lowest row from the top.
struct Found {
    int count = 0;
    int lowestRow = -1;
    int meanColumn = -1;
};
Found FindColour(const std::vector<uint8_t>& px, int r, int g, int b)
{
    Found f;
    long columns = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const uint8_t* p = &px[(size_t(y) * kSide + x) * 4];
            if (std::abs(p[0] - r) > 40 || std::abs(p[1] - g) > 40 || std::abs(p[2] - b) > 40) continue;
            ++f.count;
            f.lowestRow = std::max(f.lowestRow, kSide - 1 - y);
            columns += x;
        }
    if (f.count) f.meanColumn = int(columns / f.count);
    return f;
}

}  // namespace

TEST_F(ProjectGraphics, PointsOfInterestAndFalseSolidsOnTheTerrain)
{
    Frame();  // the view's planes decide which points are added
    const fs::path data = s_territory / "Demo";
    WritePicture(data / "Pictures" / "marker.png", 255, 0, 255);
    // Right of the centre: a point of interest.
    EXPECT_TRUE(Project().POIadd(5, m_centre[0] + 500, m_centre[1], m_top, 120, 240,
                                 (data / "Pictures" / "MARKER.png").string().c_str(), 1, 1, 0, 0, 0, 0, 255))
        << "the picture is found in any letter case";
    EXPECT_FALSE(Project().POIadd(6, m_centre[0] + 50000, m_centre[1], m_top, 120, 240,
                                  (data / "Pictures" / "marker.png").string().c_str(), 1, 1, 0, 0, 0, 0, 255))
        << "outside the view";
    // Left of the centre: a billboard of a theme file, and below it a star
    // of fins, which is never drawn.
    WritePicture(data / "Graphics" / "Texture" / "cyan.png", 0, 255, 255);
    {
        std::ofstream out(data / "Graphics" / "markers.gra");
        out.precision(12);
        out << "TEXTURE cyan.png 1 1\nFALSESOLID\n"
            << m_centre[0] - 500 << " " << m_centre[1] << " " << m_top << " 1 120 240\nFALSESOLID\n"
            << m_centre[0] << " " << m_centre[1] - 800 << " " << m_top << " 4 120 240\n";
    }
    ASSERT_TRUE(Project().AddGraphics("markers"));
    const std::vector<uint8_t> px = Frame();
    SavePng(px, "project_graphics_poi_and_false_solids");
    const Found poi = FindColour(px, 242, 0, 242);
    const Found billboard = FindColour(px, 0, 242, 242);
    EXPECT_GT(poi.count, 10);
    EXPECT_GT(poi.meanColumn, 32);
    EXPECT_GT(billboard.count, 10);
    EXPECT_LT(billboard.meanColumn, 32);
    EXPECT_LT(billboard.lowestRow, 40) << "no fin drawn below the centre";

    EXPECT_TRUE(Project().POIremove(5));
    EXPECT_FALSE(Project().POIremove(5));
    EXPECT_EQ(FindColour(Frame(), 242, 0, 242).count, 0);
}

TEST_F(ProjectGraphics, FalseSolidsCreatedThroughTheProjectAreDrawn)
{
    Frame();
    const fs::path data = s_territory / "Demo";
    const fs::path work = s_territory / "false_solid_input";
    fs::create_directories(work);
    WritePicture(work / "yellow.png", 255, 255, 0);
    // Two plants with their own heights just over the highest ground, left
    // and right of the centre, in a point shapefile with Z; its description
    // file is what the project is handed.
    {
        CArray<_ADO_FIELD> fields;
        _ADO_FIELD id = calctest::Field("ID", 3);
        fields.Add(id);
        CShapeWriterFast w;
        ASSERT_TRUE(w.BeginCreate((work / "plants.shp").c_str(), fields, SHP_POINT_Z));
        for (int k = 0; k < 2; ++k) {
            CUIntArray parts;
            CArray<double> x, y, z, m;
            x.vec() = {m_centre[0] + (k ? 600.0 : -600.0)};
            y.vec() = {m_centre[1]};
            z.vec() = {m_top};
            m.vec() = {0.0};
            CArray<COleVariant> row;
            COleVariant value(long(k + 1));
            row.Add(value);
            ASSERT_TRUE(w.WriteFeature(parts, x, y, z, m, row));
        }
        ASSERT_EQ(w.EndCreate(), 1);
    }
    COrbalDatasetInfo info = calctest::ShapeInfo((work / "plants.shp").string());
    const std::string description = (work / "plants.ods").string();
    ASSERT_TRUE(info.Write(description.c_str()));

    // Bad input first: no description, an unreadable one, no theme name.
    EXPECT_FALSE(Project().GraphicsCreateFalseSolid((work / "none.ods").string().c_str(), "plants", 1, 120, 240,
                                                    (work / "yellow.png").string().c_str(), 0, 0, 0, 0, "", "", ""));
    EXPECT_FALSE(Project().GraphicsCreateFalseSolid(description.c_str(), "", 1, 120, 240,
                                                    (work / "yellow.png").string().c_str(), 0, 0, 0, 0, "", "", ""));
    EXPECT_FALSE(fs::exists(data / "Graphics" / "plants.gra"));

    ASSERT_TRUE(Project().GraphicsCreateFalseSolid(description.c_str(), "plants", 1, 120, 240,
                                                   (work / "yellow.png").string().c_str(), 0, 0, 0, 0, "", "", ""));
    EXPECT_TRUE(fs::exists(data / "Graphics" / "plants.gra"));
    EXPECT_TRUE(fs::exists(data / "Graphics" / "Texture" / "yellow.png")) << "the texture is installed beside it";
    ASSERT_TRUE(Project().AddGraphics("plants"));
    const std::vector<uint8_t> px = Frame();
    SavePng(px, "project_graphics_created_false_solids");
    // What it checks: both billboards are seen in the texture's yellow, one
    // in each half of the view, where the two points stand.
    int left = 0, right = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            if (IsColour(At(px, x, y), 242, 242, 0)) ++(x < kSide / 2 ? left : right);
    EXPECT_GT(left, 10);
    EXPECT_GT(right, 10);
    fs::remove_all(work);
}

TEST_F(ProjectGraphics, DrapeThemesOfTheVectorsFolderAreDrawnAfterALoad)
{
    // A drape theme as the terrain library lays it out: the theme file and,
    // in the folder of the same name, one level file per element (here in
    // the text form, a square over the centre just above the highest ground).
    const fs::path vectors = s_territory / "Demo" / "Vectors";
    fs::create_directories(vectors / "marks");
    std::ofstream(vectors / "marks.vtm") << "      0.000000000000\n";
    {
        std::ofstream out(vectors / "marks" / "El_0_0.vec");
        out.precision(12);
        out << "COLOR 255 0 255 255\nFACE 4\n";
        const double x0 = m_centre[0] - 1500, x1 = m_centre[0] + 1500;
        const double y0 = m_centre[1] - 1500, y1 = m_centre[1] + 1500, z = m_top + 5;
        out << x0 << " " << y0 << " " << z << "\n" << x1 << " " << y0 << " " << z << "\n";
        out << x1 << " " << y1 << " " << z << "\n" << x0 << " " << y1 << " " << z << "\n";
    }
    // A theme file whose folder is missing, and a stray file, read nothing.
    std::ofstream(vectors / "lost.vtm") << "1\n";
    std::ofstream(vectors / "marks" / "notes.txt") << "x";
    EXPECT_EQ(FindColour(Frame(), 242, 0, 242).count, 0) << "read by the load, not before";

    m_scene->ProjectUnload();
    ASSERT_TRUE(m_scene->ProjectLoad((s_territory / demoterritory::kProjectFile).string().c_str()));
    m_scene->GetAirplane().SetPosition(m_centre[0], m_centre[1], 3000, 1);
    m_scene->GetAirplane().GetCamera().SetAngles(270, 0, 1);
    EXPECT_EQ(Project().m_Vectors.GetCount(), 1);
    const std::vector<uint8_t> px = Frame();
    SavePng(px, "project_graphics_drape_theme");
    // What it checks: the square covers the middle of the view, so its
    // colour holds at least a tenth of the pixels, the centre among them.
    const Found drape = FindColour(px, 242, 0, 242);
    EXPECT_GT(drape.count, kSide * kSide / 10);
    EXPECT_TRUE(IsColour(At(px, kSide / 2, kSide / 2), 255, 0, 255));

    // Unloading empties the vector lines.
    m_scene->ProjectUnload();
    EXPECT_EQ(Project().m_Vectors.GetCount(), 0);
    ASSERT_TRUE(m_scene->ProjectLoad((s_territory / demoterritory::kProjectFile).string().c_str()));
}
