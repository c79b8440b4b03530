// Graphics themes and what they are made of: the theme file and its height
// offset, event placement and the time controller, the header index of a
// theme folder, false solids, and the points of interest drawn through a
// real OpenGL context (Mesa, surfaceless EGL).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../../tests/ViewerTestSupport.h"
#include "Dispatch.h"
#include "FalseSolidGl.h"
#include "GraphicObjectSet.h"
#include "Graphics.h"
#include "GraphicsFormat.h"
#include "ObjectPlacement.h"
#include "PrivateProfile.h"
#include "TextureGl.h"
#include "scene/Airplane.h"
#include "scene/Project.h"
#include "scene/ViewFrustum.h"

namespace {

namespace fs = std::filesystem;
using viewer_test::GlTest;

CSceneExtents Scene100()
{
    CSceneExtents ext;
    ext.SetExtents(0, 0, 0, 100, 100, 100);
    ext.Calculate();
    return ext;
}

// Has no INSERT record, so a theme made of this alone has no placement. Tests that need to move a
// theme put one in front.
const char* const kSquare = "FACE 4\n10 10 0\n20 10 0\n20 20 0\n10 20 0\n";

class ThemeFiles : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        m_ext = Scene100();
    }
    // Creates the folders on the way and replaces a file that already exists. The stream is closed
    // before the path is returned, so a test may set the file's time straight away.
    std::string Write(const std::string& relative, const std::string& text)
    {
        const fs::path p = m_folder / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    CSceneExtents m_ext;
};

// A time controller of the test: the two properties and method 40, which
// answers `answer` and writes `values`.
struct Controller {
    // The defaults let a theme move; a test switches off just the one condition it is about.
    bool noUpdate = false, ready = true, answer = true;
    // Position, angles and scale, three each, in the order in which SetPos and GetPos take them.
    double values[9] = {1, 2, 3, 10, 20, 30, 2, 2, 2};
    int calls = 0;
    double eventTimeSeen = -1;
    CDispatchTable table;

    // The handlers capture this, so a Controller must stay where it was built: in a copy they
    // would still read and count in the original.
    Controller()
    {
        table.AddProperty(
            25, "NoUpdate", [this](std::vector<DispArg>&, COleVariant* r) { *r = COleVariant(noUpdate); return S_OK; },
            nullptr);
        table.AddProperty(
            22, "Ready", [this](std::vector<DispArg>&, COleVariant* r) { *r = COleVariant(ready); return S_OK; },
            nullptr);
        // Ten arguments: the event time, then nine places for the results.
        table.AddMethod(40, "Query", 10, [this](std::vector<DispArg>& args, COleVariant* r) {
            // Counted before the arguments are checked, so a call with wrong types shows up in the
            // count as well.
            ++calls;
            // All ten must be doubles passed by reference. The results are written through those
            // references, so a plain value would have nowhere to receive them.
            for (const DispArg& a : args)
                if (!a.byRef || a.value.vt != (VT_R8 | VT_BYREF)) return DISP_E_TYPEMISMATCH;
            eventTimeSeen = args[0].byRef->dblVal;
            // Argument 0 is the event time, hence the shift by one. The results are written even
            // when the answer is FALSE, so the theme has to look at the answer before using them.
            for (int k = 0; k < 9; ++k) *args[size_t(k) + 1].byRef = COleVariant(values[k]);
            *r = COleVariant(answer);
            return S_OK;
        });
    }
};

}  // namespace

TEST_F(ThemeFiles, ThemeFilesByTypeWithTheirHeightOffset)
{
    Write("Events/Graphics/car.gra", std::string("INSERT 0 0 0 0 50 50 0 0 0 0 1 1 1\n") + kSquare);
    Write("Events/Graphics/car.pof", "2.5\nignored\n");
    // Stored in lower case; the theme asks in capitals.
    Write("Graphics/roads.gra", kSquare);
    Write("Graphics/empty.gra", kSquare);
    // An offset file with no number in it gives offset 0 and does not stop the theme from loading.
    Write("Graphics/empty.pof", "");
    Write("Graphics/folder.gra", kSquare);
    // A folder under the offset file's name: it exists, but there is nothing to read from it, and
    // the offset must again be 0.
    fs::create_directories(m_folder / "Graphics" / "folder.pof");

    // Type 9 is looked up under Events/Graphics and type 8 under Graphics. The same name therefore
    // loads for one type and fails for the other, and type 7 does not find the file in Graphics.
    struct Case {
        const char* name;
        int type;
        BOOL loads;
        double offset;
        const char* tail;
    } cases[] = {
        {"car", 9, TRUE, 2.5, "Events/Graphics/car.gra"},
        {"ROADS", 8, TRUE, 0.0, "Graphics/roads.gra"},
        {"empty", 8, TRUE, 0.0, "Graphics/empty.gra"},
        {"folder", 8, TRUE, 0.0, "Graphics/folder.gra"},
        {"car", 8, FALSE, 0.0, nullptr},
        {"roads", 7, FALSE, 0.0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(c.type));
        CGraphics theme(c.name, c.type);
        ASSERT_EQ(theme.LoadFromFolder(m_folder.string().c_str(), nullptr, &m_ext), c.loads);
        if (!c.loads) {
            EXPECT_EQ(theme.GetLoadState(), 0);
            continue;
        }
        // Only the first line of the offset file counts; the second line of car.pof is not a
        // number and changes nothing.
        EXPECT_DOUBLE_EQ(theme.m_polygonOffset, c.offset);
        const std::string path(theme.m_path);
        // The path carries the file's name as it is on disk, lower case for ROADS, whereas the
        // identify information keeps the name that was asked for.
        EXPECT_EQ(path.substr(path.size() - std::string(c.tail).size()), c.tail);
        EXPECT_EQ(std::string(theme.m_identifyInfo.m_themeName), c.name);
        EXPECT_EQ(theme.m_identifyInfo.m_type, c.type);
    }
    // GetFilePath only builds text: nothing exists under that folder, the case stays as given and
    // the separators are backslashes. A type without a folder of its own gives an empty string.
    CGraphics built("ROADS", 8);
    EXPECT_EQ(std::string(built.GetFilePath("C:\\p")), "C:\\p\\Graphics\\ROADS.gra");
    CGraphics events("car", 9);
    EXPECT_EQ(std::string(events.GetFilePath("C:\\p")), "C:\\p\\Events\\Graphics\\car.gra");
    EXPECT_EQ(std::string(CGraphics("x", 3).GetFilePath("C:\\p")), "");
}

TEST_F(ThemeFiles, PositionNeedsAPlacement)
{
    Write("Graphics/plain.gra", kSquare);
    // The first four numbers precede the position (50, 50, 0); the angles and the scale follow.
    Write("Graphics/placed.gra", std::string("INSERT 0 0 0 0 50 50 0 0 0 0 1 1 1\n") + kSquare);
    CGraphics plain("plain", 8);
    ASSERT_TRUE(plain.LoadFromFolder(m_folder.string().c_str(), nullptr, &m_ext));
    double v[9];
    // Without an INSERT record there is nothing to move, so both calls answer FALSE rather than
    // inventing a placement.
    EXPECT_FALSE(plain.SetPos(1, 2, 3, 4, 5, 6, 7, 8, 9));
    EXPECT_FALSE(plain.GetPos(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]));

    CGraphics placed("placed", 8);
    ASSERT_TRUE(placed.LoadFromFolder(m_folder.string().c_str(), nullptr, &m_ext));
    ASSERT_NE(placed.GetPlacement(), nullptr);
    EXPECT_TRUE(placed.SetPos(60, 70, 80, 10, 20, 30, 1, 2, 3));
    // All nine values differ from those in the file, so one that was not stored would show.
    ASSERT_TRUE(placed.GetPos(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]));
    const double expected[9] = {60, 70, 80, 10, 20, 30, 1, 2, 3};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(v[k], expected[k], 1e-4) << k;
    EXPECT_EQ(placed.Draw(0, 0, 0, 0, 0, 1.0, nullptr), TRUE);
    CGraphics unloaded("placed", 8);
    EXPECT_FALSE(unloaded.Draw(0, 0, 0, 0, 0, 1.0, nullptr)) << "state 0";
}

TEST_F(ThemeFiles, TimeControllerMovesTheThemeOnlyWhenItSaysSo)
{
    Write("Events/Graphics/car.gra", std::string("INSERT 0 0 0 0 50 50 0 0 0 0 1 1 1\n") + kSquare);
    Write("Events/Graphics/still.gra", kSquare);
    // The conditions are tested in order: property 25 must be FALSE, then 22 TRUE, and only then
    // is method 40 called. The call count shows how far the theme went, which the unchanged
    // position alone could not.
    struct Case {
        const char* what;
        bool noUpdate, ready, answer;
        int calls;
        bool moves;
    } cases[] = {
        {"property 25 TRUE never moves it", true, true, true, 0, false},
        {"property 22 FALSE", false, false, true, 0, false},
        {"method 40 answers FALSE", false, true, false, 1, false},
        {"25 FALSE, 22 TRUE, 40 TRUE", false, true, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CGraphics theme("car", 9);
        ASSERT_TRUE(theme.LoadFromFolder(m_folder.string().c_str(), nullptr, &m_ext));
        Controller controller;
        controller.noUpdate = c.noUpdate;
        controller.ready = c.ready;
        controller.answer = c.answer;
        // Handed over by address, so it has to outlive the calls to UpdateFromTimeController.
        double eventTime = 42.0;
        theme.SetTimeController(&controller.table, &eventTime);
        for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(theme.UpdateFromTimeController(), c.moves ? TRUE : FALSE);
        // The controller is asked anew on each of the three frames; an earlier answer is not
        // remembered.
        EXPECT_EQ(controller.calls, c.calls * 3);
        double v[9];
        ASSERT_TRUE(theme.GetPos(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]));
        if (c.moves) {
            EXPECT_EQ(controller.eventTimeSeen, 42.0);
            for (int k = 0; k < 9; ++k) EXPECT_NEAR(v[k], controller.values[k], 1e-4) << k;
        } else {
            // The position and scale of the INSERT record are still there. When method 40 answers
            // FALSE it has already filled in its values, so this also shows that they were thrown
            // away.
            EXPECT_NEAR(v[0], 50, 1e-4);
            EXPECT_NEAR(v[6], 1, 1e-6);
        }
    }
    // Without a placement the controller is not even asked.
    CGraphics still("still", 9);
    ASSERT_TRUE(still.LoadFromFolder(m_folder.string().c_str(), nullptr, &m_ext));
    Controller controller;
    double t = 0;
    still.SetTimeController(&controller.table, &t);
    EXPECT_FALSE(still.UpdateFromTimeController());
    EXPECT_EQ(controller.calls, 0);
}

TEST_F(ThemeFiles, HeaderIndexListsFilesWithExtentsAndTextures)
{
    // The face reaches 10, 20 and 5, but the sphere round (100, 100, 100) with radius 5 pushes the
    // upper limits to 105. The first texture is used twice and must be listed once.
    Write("ROADS/a.gra", "TEXTURE Texture/asphalt.png 1 1\nFACE 3\n0 0 0\n10 0 5\n0 20 0\n"
                         "TEXTURE Texture/asphalt.png 2 2\nTEXTURE Texture/line.png 1 1\nSPHERE\n100 100 100 5 8\n");
    Write("ROADS/Sub/b.GRA", "FALSESOLID\n50 60 70 4 2 10\nCUBOID\n0 0 0 2 4 6\n");
    Write("ROADS/Texture/c.gra", kSquare);  // texture folders are not searched
    Write("ROADS/short.gra", "FACE");        // cannot be read: listed with empty extents
    {
        // A binary file whose texture path holds line ends.
        std::FILE* fp = std::fopen((m_folder / "ROADS" / "bin.gra").c_str(), "wb");
        ASSERT_TRUE(fp);
        std::fwrite(kGraMagic, 1, 8, fp);
        // The header is a text file read line by line, so line ends in a name have to become
        // spaces. Otherwise the reader would see a second [FILES] section with a key 9.
        GraWriteTexture(fp, 1, "evil\n[FILES]\n9=X.GRA", 1, 1, -1, -1, -1, 0);
        std::fclose(fp);
    }
    // Asked for in lower case, the folder is still found, and the header takes its name from the
    // folder as it is on disk.
    ASSERT_TRUE(MakeGraphicsHeader(m_folder.string().c_str(), "roads"));
    const std::string header = (m_folder / "ROADS" / "ROADSHeader.ini").string();
    ASSERT_TRUE(fs::exists(header));
    // The default "-" marks a missing key and tells it from one that is present but empty.
    auto read = [&](const char* section, const char* key) {
        return std::string(vortana::ProfileReadString(header.c_str(), section, key, "-"));
    };
    // Names are in capitals and in order, with the subfolder joined by a backslash. Key 5 is
    // missing because the file in the texture folder was passed over.
    EXPECT_EQ(read("FILES", "1"), "A.GRA");
    EXPECT_EQ(read("FILES", "2"), "BIN.GRA");
    EXPECT_EQ(read("FILES", "3"), "SHORT.GRA");
    EXPECT_EQ(read("FILES", "4"), "SUB\\B.GRA");
    EXPECT_EQ(read("FILES", "5"), "-");
    EXPECT_EQ(read("FILES", "9"), "-");
    EXPECT_EQ(read("BIN.GRA", "1"), "evil [FILES] 9=X.GRA");
    EXPECT_EQ(std::atof(read("A.GRA", "xMin").c_str()), 0);
    EXPECT_EQ(std::atof(read("A.GRA", "zMax").c_str()), 105);
    EXPECT_EQ(std::atof(read("A.GRA", "yMax").c_str()), 105);
    EXPECT_EQ(read("A.GRA", "1"), "Texture/asphalt.png");
    EXPECT_EQ(read("A.GRA", "2"), "Texture/line.png");
    EXPECT_EQ(read("A.GRA", "3"), "-");
    // FALSESOLID: u in x and y, w in z; CUBOID: the centre plus and minus half sizes.
    EXPECT_EQ(std::atof(read("SUB\\B.GRA", "xMin").c_str()), -1);
    EXPECT_EQ(std::atof(read("SUB\\B.GRA", "zMin").c_str()), -3);
    EXPECT_EQ(std::atof(read("SUB\\B.GRA", "xMax").c_str()), 52);
    EXPECT_EQ(std::atof(read("SUB\\B.GRA", "zMax").c_str()), 80);
    // A minimum that no coordinate has lowered keeps its starting value. The comparison is exact,
    // so the text in the header must hold the number in full.
    EXPECT_EQ(std::atof(read("SHORT.GRA", "xMin").c_str()), DBL_MAX);

    double e[6];
    CStringArray textures;
    // A file that breaks off and a file that does not exist both answer FALSE, and neither adds a
    // texture.
    EXPECT_FALSE(ScanGraphicsFile((m_folder / "ROADS" / "short.gra").c_str(), &e[0], &e[1], &e[2], &e[3], &e[4],
                                  &e[5], textures));
    EXPECT_FALSE(ScanGraphicsFile((m_folder / "none.gra").c_str(), &e[0], &e[1], &e[2], &e[3], &e[4], &e[5],
                                  textures));
    EXPECT_EQ(textures.GetSize(), 0);

    // A folder without files: no header.
    fs::create_directories(m_folder / "EMPTY");
    EXPECT_FALSE(MakeGraphicsHeader(m_folder.string().c_str(), "Empty"));
    // The failed call must not leave an empty header behind, which a later read could take for a
    // finished index.
    EXPECT_FALSE(fs::exists(m_folder / "EMPTY" / "EMPTYHeader.ini"));
}

TEST_F(ThemeFiles, HeaderIndexIsRebuiltForNewerOrUnlistedFiles)
{
    Write("PIPES/a.gra", kSquare);
    Write("PIPES/Sub/b.gra", "FACE 3\n0 0 0\n1 0 0\n0 1 9\n");
    std::map<std::string, CGraphicsHeaderEntry> entries;
    ASSERT_TRUE(ReadGraphicsHeader("pipes", m_folder.string().c_str(), entries)) << "built when missing";
    // Stops here on a wrong count, because indexing the map below would quietly create an entry
    // that is absent.
    ASSERT_EQ(entries.size(), 2u);
    // The keys are bare names in capitals, without folder or extension, and positions count from 0
    // although the header numbers its files from 1.
    EXPECT_EQ(entries["A"].m_position, 0);
    EXPECT_EQ(entries["A"].m_show, 1);
    // The six extents hold the three minima and then the three maxima, so 0 is the lowest x, 3 the
    // highest x and 5 the highest z.
    EXPECT_EQ(entries["A"].m_extents[0], 10);
    EXPECT_EQ(entries["A"].m_extents[3], 20);
    EXPECT_EQ(entries["B"].m_position, 1);
    EXPECT_EQ(entries["B"].m_extents[5], 9);

    const fs::path header = m_folder / "PIPES" / "PIPESHeader.ini";
    // The times are set by hand, the header one hour back and the files two, because files written
    // within one test could otherwise share a time stamp.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(header, old);
    fs::last_write_time(m_folder / "PIPES" / "a.gra", old - std::chrono::hours(1));
    fs::last_write_time(m_folder / "PIPES" / "Sub" / "b.gra", old - std::chrono::hours(1));
    // Emptied before each read, so the entries checked come from that call.
    entries.clear();
    ASSERT_TRUE(ReadGraphicsHeader("PIPES", m_folder.string().c_str(), entries));
    EXPECT_EQ(fs::last_write_time(header), old) << "nothing newer, nothing unlisted: kept";

    // An unlisted file.
    Write("PIPES/c.gra", kSquare);
    // Dated before the header, so the new file can be noticed only because it is not listed, not
    // because of its age.
    fs::last_write_time(m_folder / "PIPES" / "c.gra", old - std::chrono::hours(1));
    entries.clear();
    ASSERT_TRUE(ReadGraphicsHeader("PIPES", m_folder.string().c_str(), entries));
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_NE(fs::last_write_time(header), old);

    // A listed file made newer than the header.
    Write("PIPES/a.gra", "FACE 3\n-5 0 0\n1 0 0\n0 1 0\n");
    // The rebuild gave the header a fresh time. It is set back so that one file, a minute newer,
    // is the only reason to build it again.
    fs::last_write_time(header, old);
    fs::last_write_time(m_folder / "PIPES" / "a.gra", old + std::chrono::minutes(1));
    entries.clear();
    ASSERT_TRUE(ReadGraphicsHeader("PIPES", m_folder.string().c_str(), entries));
    // The new left edge proves that the file was read again and the old entry not reused.
    EXPECT_EQ(entries["A"].m_extents[0], -5);
}

// ---- false solids ---------------------------------------------------------------------

namespace {

// The view spans two units over 64 pixels, 32 pixels per unit. Each test starts with a loaded
// green texture in slot 3, so that anything drawn on the black picture shows up.
class FalseSolids : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        m_ext = Scene100();
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 1, -1, 1, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        viewer_test::Image image;
        viewer_test::MakeImage(image.h, 8, 8, [](int, int) { return std::array<int, 3>{0, 255, 0}; });
        ASSERT_EQ(Qzimage_Save(image.h, PathOf("green.png").c_str(), 3), 1);
        m_texture = std::make_unique<CTextureGl>(3, PathOf("green.png").c_str(), 1, 1, -1, -1, -1, 0);
        ASSERT_TRUE(m_texture->Load());
    }
    void TearDown() override
    {
        // The texture is released first, then its slot is emptied, and only then does the base
        // class take down what the GL calls rely on.
        m_texture.reset();
        CTextureGl::ResetTextureCache(3);
        GlTest::TearDown();
    }
    int LitPixels()
    {
        std::vector<uint8_t> px(64 * 64 * 4);
        glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        int lit = 0;
        // Any colour counts as lit. Alpha is left out because clearing sets it to 1 and each pixel
        // would count.
        for (size_t i = 0; i < px.size(); i += 4) lit += (px[i] | px[i + 1] | px[i + 2]) ? 1 : 0;
        return lit;
    }
    CSceneExtents m_ext;
    std::unique_ptr<CTextureGl> m_texture;
};

}  // namespace

TEST_F(FalseSolids, FinsAreBuiltAndNeverDrawn)
{
    CFalseSolidGl fins(CPoint3D{50, 50, 0}, 4, 2, 10, nullptr, &m_ext, m_texture.get(), nullptr, 0);
    // Four fins of four corners each, kept in the textured list because a texture was given.
    ASSERT_EQ(fins.m_geo.m_textured.GetSize(), 16);
    // Each fin: the axis foot, the outer foot, the outer top, the axis top.
    const double expected[4][2] = {{2, 0}, {0, -2}, {-2, 0}, {0, 2}};
    for (int i = 0; i < 4; ++i) {
        const CVertexUV& foot = fins.m_geo.m_textured[i * 4 + 1];
        EXPECT_NEAR(foot.x * 100.0, expected[i][0], 1e-4) << i;
        EXPECT_NEAR(foot.y * 100.0, expected[i][1], 1e-4) << i;
        EXPECT_NEAR((fins.m_geo.m_textured[i * 4 + 2].z - fins.m_geo.m_textured[i * 4 + 1].z) * 100.0, 10, 1e-4);
        // Neighbouring fins mirror the picture.
        EXPECT_EQ(fins.m_geo.m_textured[i * 4 + 1].s, i % 2 ? 1.0f : 0.0f);
        // The axis takes the middle of the picture and the outer edge its side, so each fin shows
        // one half.
        EXPECT_EQ(fins.m_geo.m_textured[i * 4].s, 0.5f);
    }
    // The texture is bound and texturing enabled, so the empty picture is due to the fins and not
    // to missing state.
    m_texture->Draw(nullptr, 0, 0, 0, 0);
    fins.Draw(nullptr, 0, 0, 1, -1);
    EXPECT_FALSE(fins.DrewLastTime());
    EXPECT_EQ(LitPixels(), 0);

    struct Case {
        int n;
        double u, w;
    } empty[] = {{4, 0, 10}, {4, 2, 0}, {0, 2, 10}, {1, 0, 10}, {1, -2, 10}, {2147483647, 2, 10}};
    // No width, no height, no fins, or a negative width: nothing is built. The largest int is here
    // because four corners per fin would overflow the count; it too must give an empty shape, and
    // the distance of an empty shape is 0.
    for (const Case& c : empty) {
        CFalseSolidGl none(CPoint3D{50, 50, 0}, c.n, c.u, c.w, nullptr, &m_ext, m_texture.get(), nullptr, 0);
        EXPECT_EQ(none.m_geo.Count(), 0) << c.n << " " << c.u << " " << c.w;
        EXPECT_EQ(none.GetDistance(0, 0, 0), 0.0f);
    }
}

TEST_F(FalseSolids, BillboardDrawsTexturedAndIsCulledByTheFrustum)
{
    // The scene centre (50, 50, 50) is the scene origin.
    CFalseSolidGl billboard(CPoint3D{50, 50, 50}, 1, 20, 40, nullptr, &m_ext, m_texture.get(), nullptr, 0);
    ASSERT_EQ(billboard.m_geo.m_textured.GetSize(), 4);
    // A fin count of 1 makes a billboard instead. Here u is half the width, 20 / 100 = 0.2 to each
    // side, and w the full height, 40 / 100 = 0.4.
    EXPECT_FLOAT_EQ(billboard.m_geo.m_textured[1].x, 0.2f);
    EXPECT_FLOAT_EQ(billboard.m_geo.m_textured[2].y, 0.4f);
    // World height 0 in scene units: (0 - 50) / 100.
    EXPECT_FLOAT_EQ(billboard.m_ground, -0.5f);
    EXPECT_FLOAT_EQ(billboard.GetDistance(0, 0, 1), 1.0f);
    CFalseSolidGl plain(CPoint3D{50, 50, 50}, 1, 20, 40, nullptr, &m_ext, nullptr, nullptr, 0);
    EXPECT_EQ(plain.m_geo.m_plain.GetSize(), 4);
    plain.Draw(nullptr, 0, 0, 1, -1);
    EXPECT_FALSE(plain.DrewLastTime()) << "untextured: not drawn";
    EXPECT_EQ(LitPixels(), 0);

    m_texture->Draw(nullptr, 0, 0, 0, 0);
    billboard.Draw(nullptr, 0, 0, 1, -1);
    EXPECT_TRUE(billboard.DrewLastTime());
    EXPECT_GT(LitPixels(), 100);

    // One plane whose value at the point is exactly -radius culls it; just
    // above, it is drawn.
    CAirplane airplane(&m_ext, nullptr);
    CSceneExtents ext = m_ext;
    CViewRect rect{0, 0, 64, 64};
    CViewFrustum frustum(airplane, ext, rect);
    const float window[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const int viewport[4] = {0, 0, 64, 64};
    for (float d : {-0.4f, -0.39f}) {
        CClipPlane planes[6];
        // The billboard stands at the scene origin, where the value of a plane is just its d. With
        // d = 10 these planes cannot cull it, and plane 2 alone decides.
        for (CClipPlane& p : planes) p.d = 10;
        planes[2] = CClipPlane{1, 0, 0, d};
        frustum.SetRawFrame(planes, window, viewport);
        billboard.SetFrustum(&frustum);
        billboard.Draw(nullptr, 0, 0, 1, -1);
        // The radius comes out as 0.4, the height in scene units. A value of -0.4 counts as
        // outside and -0.39 as inside, so the border itself is culled.
        EXPECT_EQ(billboard.DrewLastTime(), d > -0.4f ? TRUE : FALSE) << d;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(FalseSolids, PointOfInterestFormShrinksNearTheCameraAndFades)
{
    // The last argument, 1 here and 0 in the other tests, chooses the point of interest form.
    CFalseSolidGl poi(CPoint3D{50, 50, 60}, 1, 20, 40, nullptr, &m_ext, m_texture.get(), nullptr, 1);
    m_texture->Draw(nullptr, 0, 0, 0, 0);
    // Distance 0 gives the smallest size and alpha 0. The billboard still counts as drawn although
    // no pixel changes, so DrewLastTime tells of culling and not of visibility.
    poi.Draw(nullptr, 0, 0, 0.0f, -1000000.0f);
    ASSERT_TRUE(poi.DrewLastTime());
    const CVertexUV* q = poi.GetLastDrawnQuad();
    EXPECT_FLOAT_EQ(q[1].x, 0.1f) << "half the width";
    EXPECT_FLOAT_EQ(q[0].x, -0.1f);
    EXPECT_FLOAT_EQ(q[2].y, 0.2f) << "half the height";
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_EQ(colour[3], 0.0f) << "fully transparent";
    EXPECT_EQ(LitPixels(), 0);

    // Far away: full size; the alpha grows with distance times the fade factor.
    glClear(GL_COLOR_BUFFER_BIT);
    poi.Draw(nullptr, 0, 0, 1.0f, -1000000.0f);
    // The pointer taken before the second Draw is read again, so this relies on the billboard
    // keeping its last quad in one place and overwriting it.
    EXPECT_FLOAT_EQ(q[1].x, 0.2f);
    EXPECT_FLOAT_EQ(q[2].y, 0.4f);
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_NEAR(colour[3], 165.0 / 255.0, 1e-3);
    EXPECT_GT(LitPixels(), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// ---- points of interest -----------------------------------------------------------------

namespace {

// A project whose view looks down the -z axis from z = 1 (scene units) over
// the scene (0..100 world, centre 50).
class PointsOfInterest : public FalseSolids {
protected:
    void SetUp() override
    {
        FalseSolids::SetUp();
        // The last column moves the scene by -1, which puts the camera at z = 1. The frustum opens
        // by half its distance to the axis twice over: 0.5 at 0.5, so at distance 1 one unit is
        // seen to each side.
        float modelview[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 1};
        float projection[16];
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-0.5, 0.5, -0.5, 0.5, 0.5, 10);
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(modelview);
        const int viewport[4] = {0, 0, 64, 64};
        // The frustum does not read the GL state here but is told it, so a test can later give it
        // another view than the one drawn with.
        m_frustum.SetFrameState(modelview, projection, viewport);
    }
    BOOL Add(int id, double x, double y, double z, int alpha = 255)
    {
        return m_project.POIadd(id, x, y, z, 2, 4, PathOf("green.png").c_str(), 1, 1, 0, 0, 0, 0, alpha);
    }
    // The order matters: members are built from top to bottom, the frustum refers to the airplane
    // and the rectangle, and the project to the frustum.
    CAirplane m_airplane{&m_ext, nullptr};
    CViewRect m_rect{0, 0, 64, 64};
    CViewFrustum m_frustum{m_airplane, m_ext, m_rect};
    CProject m_project{nullptr, nullptr, &m_frustum, &m_ext};
};

}  // namespace

TEST_F(PointsOfInterest, AddKeepsSameIdsAndRefusesPointsOutOfView)
{
    EXPECT_TRUE(Add(7, 50, 50, 50));
    EXPECT_TRUE(Add(7, 52, 50, 50)) << "the same id again";
    // World 200 is 1.5 in scene units, beyond the camera at 1. In the same way x = 5000 becomes
    // 49.5, where only about one unit is in view.
    EXPECT_FALSE(Add(8, 50, 50, 200)) << "behind the camera";
    // The same place as the point just refused: this id alone skips the test against the view.
    EXPECT_TRUE(Add(999999, 50, 50, 200)) << "kept wherever it is";
    EXPECT_FALSE(Add(9, 5000, 50, 50)) << "far to the side";
    EXPECT_FALSE(m_project.POIadd(10, 50, 50, 50, 2, 4, PathOf("none.png").c_str(), 1, 1, 0, 0, 0, 0, 255));
    EXPECT_FALSE(m_project.POIaddHBITMAP(10, 50, 50, 50, 2, 4, nullptr, 1, 1, 0, 0, 0, 0, 255));
    CGraphicObjectSet alone;
    EXPECT_FALSE(alone.POIadd(1, 50, 50, 50, 2, 4, PathOf("green.png").c_str(), 1, 1, 0, 0, 0, 0, 255, nullptr,
                              &m_ext))
        << "no project";
    const CGraphicObjectSet& set = m_project.m_PointsOfInterest;
    ASSERT_EQ(set.GetPointCount(), 3);
    // A point is three objects in a row, its colour, its texture and its billboard, so billboards
    // stand at 2, 5, 8 and so on and carry the id as their key. The refused calls left nothing
    // behind.
    ASSERT_EQ(set.GetObjectCount(), 9);
    EXPECT_TRUE(set.GetAt(0)->IsColor());
    EXPECT_TRUE(set.GetAt(1)->IsTexture());
    EXPECT_EQ(set.GetAt(2)->GetKey(), 7);
    EXPECT_EQ(set.GetAt(5)->GetKey(), 7);
    EXPECT_EQ(set.GetDrawEntries().GetSize(), 3);

    // A bitmap: copied, so the caller may free it at once.
    std::vector<unsigned char> bits(16 * 16 * 4, 200);
    // A picture of 16 by 16 with 32 bits per pixel and 16 * 4 = 64 bytes per row. It is freed and
    // its bits are cleared before the set is drawn.
    auto* bitmap = new VortanaBitmap{16, 16, 32, 64, bits.data()};
    EXPECT_TRUE(m_project.POIaddHBITMAP(11, 50, 50, 50, 2, 4, bitmap, 1, 1, 0, 0, 0, 0, 255));
    delete bitmap;
    bits.assign(bits.size(), 0);
    EXPECT_EQ(set.GetPointCount(), 4);
    EXPECT_TRUE(m_project.m_PointsOfInterest.Draw(0, 0, 1, 0, 0, 1.0, nullptr));
}

TEST_F(PointsOfInterest, RemoveTakesItsPointOnly)
{
    ASSERT_TRUE(Add(1, 50, 50, 50));
    ASSERT_TRUE(Add(2, 51, 50, 50));
    ASSERT_TRUE(Add(1, 52, 50, 50));
    ASSERT_TRUE(Add(999999, 53, 50, 50));
    ASSERT_TRUE(Add(3, 54, 50, 50));
    ASSERT_TRUE(Add(999999, 55, 50, 50));
    CGraphicObjectSet& set = m_project.m_PointsOfInterest;
    EXPECT_FALSE(m_project.POIremove(4));
    // An ordinary id takes away the first match only, leaving 2, 1, 999999, 3, 999999. The id
    // 999999 then takes away both of its points, leaving 2, 1, 3.
    EXPECT_TRUE(m_project.POIremove(1));
    ASSERT_EQ(set.GetPointCount(), 5);
    EXPECT_EQ(set.GetAt(2)->GetKey(), 2);
    EXPECT_EQ(set.GetAt(5)->GetKey(), 1) << "the second point with id 1 stays";
    EXPECT_TRUE(m_project.POIremove(999999));
    ASSERT_EQ(set.GetPointCount(), 3);
    EXPECT_EQ(set.GetDrawEntries().GetSize(), 3);
    for (int i = 2; i < set.GetObjectCount(); i += 3) EXPECT_NE(set.GetAt(i)->GetKey(), 999999);
    // Every entry still names a billboard of the set.
    for (const CDrawOrderItem& item : set.GetDrawEntries()) {
        bool found = false;
        for (int i = 2; i < set.GetObjectCount(); i += 3) found = found || set.GetAt(i) == item.m_object;
        EXPECT_TRUE(found);
    }
    EXPECT_TRUE(set.Draw(0, 0, 1, 0, 0, 1.0, nullptr));
    set.Clear();
    EXPECT_FALSE(set.Draw(0, 0, 1, 0, 0, 1.0, nullptr)) << "empty";
}

TEST_F(PointsOfInterest, BillboardsDrawBackToFrontWithStateRestored)
{
    // Added near to far; the drawing order is far to near.
    ASSERT_TRUE(Add(1, 50, 50, 60));
    ASSERT_TRUE(Add(2, 50, 50, 40));
    ASSERT_TRUE(Add(3, 50, 50, 20));
    // Known values are set for the blending and the colour, so that the checks after Draw compare
    // with something definite.
    glBlendFunc(GL_ONE, GL_ZERO);
    glDisable(GL_BLEND);
    glColor4f(0.25f, 0.5f, 0.75f, 1.0f);
    CGraphicObjectSet& set = m_project.m_PointsOfInterest;
    ASSERT_TRUE(set.Draw(0, 0, 1, 0, 0, 1.0, nullptr));
    const CArray<CDrawOrderItem>& entries = set.GetDrawEntries();
    ASSERT_EQ(entries.GetSize(), 3);
    EXPECT_EQ(entries[0].m_object->GetKey(), 3);
    EXPECT_EQ(entries[1].m_object->GetKey(), 2);
    EXPECT_EQ(entries[2].m_object->GetKey(), 1);
    EXPECT_GT(entries[0].m_distance, entries[1].m_distance);
    GLint source, destination;
    glGetIntegerv(GL_BLEND_SRC, &source);
    glGetIntegerv(GL_BLEND_DST, &destination);
    EXPECT_EQ(source, GL_ONE);
    EXPECT_EQ(destination, GL_ZERO);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_FLOAT_EQ(colour[1], 0.5f);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(PointsOfInterest, BatchedBillboardsGiveThePictureOfBillboardsDrawnOneByOne)
{
    // Two shared pictures and a few bitmaps of their own; opaque, translucent
    // and fading colours; points at many depths that overlap, some out of
    // view; a view turned both ways. The frame the set draws (consecutive
    // entries of one picture in one array) must be the frame of the same
    // sorted entries drawn one at a time, and leave the same placements.
    viewer_test::Image red;
    viewer_test::MakeImage(red.h, 8, 8, [](int x, int) { return std::array<int, 3>{255, 8 * x, 0}; });
    ASSERT_EQ(Qzimage_Save(red.h, PathOf("red.png").c_str(), 3), 1);
    // A fixed seed gives the same points on each run, which the counts below depend on.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int alphas[5] = {255, 255, 150, 90, -200};
    std::vector<unsigned char> bits(8 * 8 * 4, 0);
    for (size_t i = 0; i < bits.size(); i += 4) bits[i] = 200, bits[i + 2] = 255, bits[i + 3] = 255;
    int added = 0;
    for (int k = 0; k < 400; ++k) {
        // The ranges reach past the scene in x and y, so some points fall out of view. The three
        // values are drawn in the order written, which keeps them repeatable.
        const double x = -10 + 120 * u(rng), y = -10 + 120 * u(rng), z = 10 + 70 * u(rng);
        // The farthest points, drawn first, are opaque: the first translucent
        // colour then falls inside a run of one picture.
        const int alpha = z < 35 ? 255 : alphas[k % 5];
        BOOL ok;
        if (k % 37 == 0) {
            // Lives for one pass only, so the set must have copied it before the next.
            const VortanaBitmap bitmap{8, 8, 32, 32, bits.data()};
            ok = m_project.POIaddHBITMAP(k, x, y, z, 3, 6, &bitmap, 1, 1, 0, 0, 0, 0, alpha);
        } else {
            ok = m_project.POIadd(k, x, y, z, 3, 6, PathOf(k % 11 ? "green.png" : "red.png").c_str(), 1, 1, 0, 0, 0,
                                  0, alpha);
        }
        added += ok ? 1 : 0;
    }
    ASSERT_GT(added, 200);
    {
        // The frustum moves aside after the adding: part of the points now
        // lie out of view and are culled at drawing.
        float modelview[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.4f, 0, -1, 1};
        float projection[16];
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        const int viewport[4] = {0, 0, 64, 64};
        m_frustum.SetFrameState(modelview, projection, viewport);
    }
    CGraphicObjectSet& set = m_project.m_PointsOfInterest;
    const float camera[3] = {0.05f, -0.1f, 1.0f};
    const double angleA = -40, angleB = 25;
    // Both frames start from the same picture, blending and colour; state left by the first would
    // otherwise count as a difference.
    auto start = [] {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBlendFunc(GL_ONE, GL_ZERO);
        glDisable(GL_BLEND);
        glColor4f(1, 1, 1, 1);
    };
    auto read = [] {
        std::vector<uint8_t> px(64 * 64 * 4);
        glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    };
    struct Placed {
        BOOL drew;
        float matrix[16];
    };
    auto placements = [&] {
        std::vector<Placed> out;
        for (int i = 2; i < set.GetObjectCount(); i += 3) {
            // The cast holds because every third object from index 2 is a billboard. The matrices
            // are copied, as the second round of drawing overwrites them.
            auto* b = static_cast<CFalseSolidGl*>(set.GetAt(i));
            Placed p{b->DrewLastTime(), {}};
            std::memcpy(p.matrix, b->m_ownPlacement->m_lastMatrix, sizeof p.matrix);
            out.push_back(p);
        }
        return out;
    };
    float modelviewBefore[16], modelviewAfter[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelviewBefore);
    start();
    ASSERT_TRUE(set.Draw(camera[0], camera[1], camera[2], angleA, angleB, 1.0, nullptr));
    const std::vector<uint8_t> batched = read();
    const std::vector<Placed> batchedPlacements = placements();
    glGetFloatv(GL_MODELVIEW_MATRIX, modelviewAfter);
    // Compared byte for byte: the set must put back the very matrix it found, and below it must
    // also leave no array, culling or blending switched on.
    EXPECT_EQ(0, std::memcmp(modelviewBefore, modelviewAfter, sizeof modelviewAfter));
    EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));

    // The same sorted entries, each drawn alone, then the state the set
    // puts back.
    std::vector<CDrawOrderItem> entries(set.GetDrawEntries().begin(), set.GetDrawEntries().end());
    start();
    for (CDrawOrderItem& item : entries) item.Draw(1.0, nullptr, angleA, angleB, camera[2]);
    const std::vector<uint8_t> alone = read();
    const std::vector<Placed> alonePlacements = placements();

    int lit = 0, differing = 0;
    for (size_t i = 0; i < alone.size(); i += 4) {
        lit += (alone[i] | alone[i + 1] | alone[i + 2]) ? 1 : 0;
        // The worst of the three colour channels decides. A difference of up to 2 steps out of 255
        // passes as rounding, and the pixel counts as differing only beyond that.
        int worst = 0;
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(alone[i + c]) - int(batched[i + c])));
        differing += worst > 2 ? 1 : 0;
    }
    EXPECT_GT(lit, 600) << "the points cover much of the view";
    // Corners placed on the processor could round a hair differently from
    // the GL's own product (none do on Mesa here): at most two edge pixels.
    // One translucent point drawn without its blending alone gives five.
    EXPECT_LE(differing, 2) << "of " << lit << " lit pixels";
    ASSERT_EQ(batchedPlacements.size(), alonePlacements.size());
    int drawn = 0;
    for (size_t i = 0; i < alonePlacements.size(); ++i) {
        EXPECT_EQ(batchedPlacements[i].drew, alonePlacements[i].drew) << i;
        // A culled billboard keeps a matrix from some earlier time or none at all, so comparing it
        // would say nothing.
        if (!alonePlacements[i].drew) continue;
        ++drawn;
        EXPECT_EQ(0, std::memcmp(batchedPlacements[i].matrix, alonePlacements[i].matrix, sizeof(float) * 16)) << i;
    }
    // Guards against an empty success: enough points must have been drawn for the comparison to
    // mean something, and the next check requires that some were culled.
    EXPECT_GT(drawn, 100);
    EXPECT_LT(drawn, added) << "some points lie out of view";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
