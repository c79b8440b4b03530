// VRML objects on a headless context: the program theme read from the
// per-user "VRML" folder and drawn through the VRML viewer control, the model
// cache, highlighting, the record reader and writer, the project's hold-back
// of the first theme passes and the failure messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../../../../tin/tests/CalculatorTestSupport.h"
#include "ControlRegistry.h"
#include "EglContext.h"
#include "Errors.h"
#include "GlHeaders.h"
#include "HeadlessViewerHost.h"
#include "../../../tests/SceneFixture.h"
#include "Home.h"
#include "QzvrmlCtrl.h"
#include "SceneExtents.h"
#include "SorvexViewerCtrl.h"
#include "scene/Project.h"
#include "scene/Scene.h"
#include "scene/ThemesInfo.h"
#include "themes/VrmlObjects.h"

namespace {

namespace fs = std::filesystem;

// Model units: a box 0.8 long along the model's x, 0.2 high and deep, green.
const char* const kLongBox =
    "#VRML V2.0 utf8\n"
    "Shape { appearance Appearance { material Material { diffuseColor 0 1 0 } }\n"
    "  geometry Box { size 0.8 0.2 0.2 } }\n";

// The program theme is looked for here. The fixture deletes the whole folder before and after each
// test, so every test has to write the theme file it needs.
fs::path VrmlFolder() { return vortana::DataFolder() / "VRML"; }

// Creates the parent folders and replaces an existing file. Binary mode passes line ends through
// unchanged, which the record cases with CR LF rely on.
void WriteText(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A record of the ".vrt" form.
std::string Record(const char* model, long id, double x, double y, double z, double az = 0, double s = 100)
{
    // The numbers are the id, the position, two zero angles, the turn az and three equal scales.
    // Record("LongBox.wrl", 1, 1030, 2000, 0) gives the model line and then "1 1030 2000 0 0 0 0
    // 100 100 100". Seventeen digits are enough to bring a double back exactly.
    char b[512];
    std::snprintf(b, sizeof b, "%s\n%ld %.17g %.17g %.17g 0 0 %.17g %.17g %.17g %.17g\n", model, id, x, y, z, az, s, s,
                  s);
    return b;
}

// Supplies what the VRML tests have in common: a 64 x 64 context, the box model on disk, fixed
// extents and a model cache of its own. The theme file is not written here, because each test
// needs different records.
class VrmlObjectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_gl.IsValid()) << m_gl.Error();
        // Objects are drawn through this control class, and the registration belongs to the whole
        // process. The check also stops a test from running if an earlier one took the class out
        // and did not put it back.
        ASSERT_TRUE(vortana::com::IsControlClassLoaded(CQzvrmlCtrl::kProgId));
        fs::remove_all(VrmlFolder());
        WriteText(VrmlFolder() / "LongBox.wrl", kLongBox);
        // Scene: centre (1000, 2000, 0), largest size 100.
        m_extents.m_centreX = 1000;
        m_extents.m_centreY = 2000;
        m_extents.m_centreZ = 0;
        // A scene coordinate is the world coordinate less the centre, divided by this size: world
        // x 1030 becomes (1030 - 1000) / 100 = 0.3. The pixel positions used in the tests follow
        // from it.
        m_extents.m_largestSize = 100;
    }
    void TearDown() override { fs::remove_all(VrmlFolder()); }
    // Looks down on the scene square -1..1 from above.
    void BeginFrame()
    {
        // The square of 2 units falls on 64 pixels, so one scene unit is 32 pixels. Depth is
        // cleared along with colour, otherwise the depth values of an earlier frame could hide the
        // objects of the next one.
        glViewport(0, 0, 64, 64);
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 1, -1, 1, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    bool Green(int x, int y)
    {
        // Reads the whole frame back on every call. Rows count from the bottom as in OpenGL, so a
        // larger y is further up in the scene. The limits leave room for shading but reject black
        // and the other colours.
        const std::vector<uint8_t> px = m_gl.ReadPixels();
        const size_t i = (size_t(y) * 64 + size_t(x)) * 4;
        return px[i + 1] > 200 && px[i] < 40 && px[i + 2] < 40;
    }
    void Save(const char* name)
    {
        // Frames are written only when this variable is set, and its folder must already exist,
        // since opening the file does not create it. Without it the tests leave no pictures
        // behind.
        const char* dir = std::getenv("VRML_FRAME_DIR");
        if (!dir) return;
        const std::vector<uint8_t> px = m_gl.ReadPixels();
        std::ofstream out(fs::path(dir) / name, std::ios::binary);
        out << "P6\n64 64\n255\n";
        // The picture format starts with the top row and OpenGL with the bottom one, so the rows
        // are written from 63 down. Three of each pixel's four bytes are taken, which drops alpha.
        for (int y = 63; y >= 0; --y)
            for (int x = 0; x < 64; ++x) out.write(reinterpret_cast<const char*>(&px[(size_t(y) * 64 + x) * 4]), 3);
    }

    // Members are destroyed in reverse order: the context comes first here so that it outlives the
    // model cache declared after it.
    vortana::test::EglContext m_gl{64, 64};
    CSceneExtents m_extents;
    CVrmlModelCache m_cache;
};

TEST_F(VrmlObjectsTest, ABoxDrawsInItsColourAtItsPlaceAndTurnsAboutTheVertical)
{
    // World (1030, 2000): scene (0.3, 0). Unturned, the model's x runs along
    // the scene's -x; turned 90 degrees it runs along the scene's y.
    WriteText(VrmlFolder() / "Vrml.vrt", Record("LongBox.wrl", 1, 1030, 2000, 0) +
                                             Record("longbox.WRL", 2, 1000, 1950, 0, 90));
    CVrmlObjects theme;
    // The theme name differs from the file name: TEMA_Vrml is read from Vrml.vrt. The null stands
    // in place of a viewer control, without which the theme can still load and draw.
    ASSERT_TRUE(theme.LoadProgramTheme(nullptr, "TEMA_Vrml", &m_extents, &m_cache));
    ASSERT_EQ(theme.GetCount(), 2);
    // One file in two letter cases: one model with two users.
    EXPECT_EQ(m_cache.GetModelCount(), 1);
    EXPECT_EQ(theme.GetObject(0)->m_pModel, theme.GetObject(1)->m_pModel);
    // Users are counted per model path, one for each object that refers to the model, and so this
    // gives 2 while the cache holds one model.
    EXPECT_EQ(m_cache.GetUserCount(theme.GetObject(0)->m_strPath), 2);
    // The extents are the model's own, before scale and position: the lowest x is -0.8 / 2 = -0.4,
    // and entry 4, the highest y, is 0.2 / 2 = 0.1.
    const double* e = theme.GetObject(0)->m_pModel->GetExtents();
    EXPECT_NEAR(e[0], -0.4, 1e-6);
    EXPECT_NEAR(e[4], 0.1, 1e-6);

    BeginFrame();
    EXPECT_TRUE(theme.Draw(1.0, nullptr));
    Save("vrml_theme.ppm");
    // Pixel of scene (sx, sy): ((s + 1) / 2) x 64.
    auto pixel = [](double s) { return int((s + 1.0) / 2.0 * 64.0); };
    // Object 1: x 0.3 +- 0.4, y +- 0.1.
    EXPECT_TRUE(Green(pixel(0.0), pixel(0.0)));
    // The box reaches from x -0.1 to 0.7. The probe at 0.6 is column 51 and still inside, the one
    // at 0.8 is column 57 and already past the end.
    EXPECT_TRUE(Green(pixel(0.6), pixel(0.0)));
    EXPECT_FALSE(Green(pixel(0.8), pixel(0.0)));
    EXPECT_FALSE(Green(pixel(0.3), pixel(0.2)));
    // Object 2 turned: x +- 0.1 at 0, y -0.5 +- 0.4.
    EXPECT_TRUE(Green(pixel(0.0), pixel(-0.8)));
    EXPECT_TRUE(Green(pixel(0.0), pixel(-0.2)));
    // Without its turn the second box would lie from x -0.4 to 0.4 at this height and cover the
    // point, so black here proves the rotation.
    EXPECT_FALSE(Green(pixel(-0.3), pixel(-0.5)));
    // The matrices are the caller's again.
    GLfloat mv[16];
    // Entry 0 is the x scale and entry 12 the x shift. Placing an object changes both, so 1 and 0
    // show that drawing put the matrix back.
    glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    EXPECT_EQ(mv[0], 1.0f);
    EXPECT_EQ(mv[12], 0.0f);

    // Releasing: the model goes with its last user only.
    EXPECT_FALSE(m_cache.Release(theme.GetObject(0)->m_strPath));
    // The first release only takes one user away. The answer tells whether the model itself was
    // dropped, so it is FALSE here and TRUE for the second object.
    EXPECT_EQ(m_cache.GetModelCount(), 1);
    EXPECT_TRUE(m_cache.Release(theme.GetObject(1)->m_strPath));
    EXPECT_EQ(m_cache.GetModelCount(), 0);
}

// Models are shaded by the scene light of the themes pass: the green of the
// box seen from above drops with the light.
TEST_F(VrmlObjectsTest, TheSceneLightShadesTheModels)
{
    WriteText(VrmlFolder() / "Vrml.vrt", Record("LongBox.wrl", 1, 1030, 2000, 0));
    CVrmlObjects theme;
    ASSERT_TRUE(theme.LoadProgramTheme(nullptr, "TEMA_Vrml", &m_extents, &m_cache));
    auto green = [&](double light) {
        SetVrmlSceneLight(light);
        BeginFrame();
        EXPECT_TRUE(theme.Draw(1.0, nullptr));
        const std::vector<uint8_t> px = m_gl.ReadPixels();
        // Column 41 of row 32 is scene x 0.3 at the height of the box, the middle of the object.
        // The added 1 selects the green byte.
        return int(px[(size_t(32) * 64 + size_t(41)) * 4 + 1]);
    };
    // The three frames are drawn in this order. The last one returns to full light and must match
    // the first, which shows that the light is set anew and does not build up over the frames.
    const int full = green(1.0), dim = green(0.3), again = green(1.0);
    // The light is not tied to this theme or fixture, so it is put back to full for the tests that
    // follow.
    SetVrmlSceneLight(1.0);

    EXPECT_GT(full, 200);
    // The dimmed green must fall below half but stay above 20, so that a box that is black or not
    // drawn at all does not pass as shaded.
    EXPECT_LT(dim, full * 0.5);
    EXPECT_GT(dim, 20);
    EXPECT_EQ(again, full);
}

TEST_F(VrmlObjectsTest, AHighlightedObjectDrawsEveryOtherFrame)
{
    WriteText(VrmlFolder() / "Vrml.vrt", Record("LongBox.wrl", 5, 1000, 2000, 0) + Record("LongBox.wrl", 6, 1000, 2060, 0));
    CVrmlObjects theme;
    ASSERT_TRUE(theme.LoadProgramTheme(nullptr, "TEMA_Vrml", &m_extents, &m_cache));
    // Highlighting goes by the record's id and not by the position in the list: 5 is the first
    // object and 6 the second.
    EXPECT_TRUE(theme.Highlight(5, 1));
    std::vector<bool> shown5, shown6;
    for (int frame = 0; frame < 4; ++frame) {
        BeginFrame();
        theme.Draw(1.0, nullptr);
        shown5.push_back(Green(32, 32));
        // World y 2060 is scene 0.6, which is row (0.6 + 1) / 2 x 64 = 51. The other object sits
        // at the scene centre, pixel 32, 32.
        shown6.push_back(Green(32, 51));
    }
    // The first frame after highlighting is the hidden one, and each further drawing switches
    // over. The object that is not highlighted shows in all four frames.
    EXPECT_EQ(shown5, (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(shown6, (std::vector<bool>{true, true, true, true}));
    // Highlighting another clears the first; an unknown id matches none.
    EXPECT_TRUE(theme.Highlight(6, 1));
    EXPECT_EQ(theme.GetObject(0)->m_bHighlight, 0);
    // The search for an unknown id still clears the highlight that object 6 had, and so it can
    // serve to switch highlighting off although it answers FALSE.
    EXPECT_FALSE(theme.Highlight(99, 1));
    EXPECT_EQ(theme.GetObject(1)->m_bHighlight, 0);
}

TEST(VrmlRecords, ReadAndWriteTheTwoLineForm)
{
    const fs::path file = fs::temp_directory_path() / "records.vrt";
    struct Case {
        std::string text;
        int records;
        double lastX;
    } cases[] = {
        {"a.wrl\n1 2 3 4 5 6 7 8 9 10\nb.wrl\n2 20.5 3 4 5 6 7 8 9 10", 2, 20.5},       // no final newline
        {"a.wrl\r\n1 2 3 4 5 6 7 8 9 10\r\nb.wrl\r\n2 21 3 4 5 6 7 8 9 10\r\n", 2, 21},  // CR LF
        {"a.wrl\n1 2 3 4 5 6 7 8 9 10\nb.wrl\n2 3 4 5 6 7 8 9 10\nc.wrl\n3 1 1 1 1 1 1 1 1 1\n", 1, 2},  // 9 numbers end it
        {"", 0, 0},
    };
    // In the third case the second record has nine numbers instead of ten. Reading ends there for
    // good, even though a complete record follows: one record is counted, and its x is 2, the
    // number after the id.
    for (const Case& c : cases) {
        WriteText(file, c.text);
        std::FILE* f = std::fopen(file.c_str(), "rt");
        ASSERT_NE(f, nullptr);
        CString model;
        long id = 0;
        double v[9] = {};
        int n = 0;
        double lastX = 0;
        // Each call goes on where the last one stopped in the file, and FALSE ends the loop. The x
        // is copied only after a success, so values left by a half-read record never reach the
        // check.
        while (ReadVrmlObjectRecord(f, model, &id, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8])) {
            ++n;
            lastX = v[0];
            // A carriage return left at the end of the model line would become part of the file
            // name, and the model would not be found.
            EXPECT_EQ(std::string(model.c_str()).find('\r'), std::string::npos);
        }
        std::fclose(f);
        EXPECT_EQ(n, c.records) << c.text;
        EXPECT_EQ(lastX, c.lastX) << c.text;
    }
    // A 1,023-character model line is kept whole.
    const std::string longName(1023, 'm');
    // The long model line also has to leave the reader at the right place, as the numbers on the
    // next line must still be read.
    WriteText(file, longName + "\n4 1 2 3 4 5 6 7 8 9\n");
    std::FILE* f = std::fopen(file.c_str(), "rt");
    CString model;
    long id = 0;
    double v[9];
    ASSERT_TRUE(ReadVrmlObjectRecord(f, model, &id, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]));
    EXPECT_EQ(model.GetLength(), 1023);
    std::fclose(f);

    // Written with every digit: reads back exactly.
    f = std::fopen(file.c_str(), "wt");
    // 0.1 and 1/3 have no exact binary form, so comparing them with == holds only if enough digits
    // were written. 1e300 adds a large exponent and -3 a negative id.
    ASSERT_TRUE(WriteVrmlObjectRecord(f, "m.wrl", -3, 0.1, 1.0 / 3.0, 1e300, -0.0, 2, 3, 4, 5, 6));
    std::fclose(f);
    f = std::fopen(file.c_str(), "rt");
    ASSERT_TRUE(ReadVrmlObjectRecord(f, model, &id, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]));
    std::fclose(f);
    EXPECT_EQ(id, -3);
    EXPECT_EQ(v[0], 0.1);
    EXPECT_EQ(v[1], 1.0 / 3.0);
    EXPECT_EQ(v[2], 1e300);
    fs::remove(file);
}

// The project's side: the program theme's name, the hold-back of the first
// 50 passes, highlighting through the project, and the error list.
class VrmlProject : public VrmlObjectsTest {
protected:
    // Must stay ahead of the scene, which is given its address: members are constructed in the
    // order of declaration.
    int32_t m_focus = 0;
    CScene m_scene{&m_focus};
};

TEST_F(VrmlProject, TheProgramThemeDrawsAfterFiftyPasses)
{
    WriteText(VrmlFolder() / "Vrml.vrt", Record("LongBox.wrl", 9, 0, 0, 0));
    CProject& project = m_scene.GetProject();
    // The counter is static and shared by all projects. Passes counted in an earlier test would
    // otherwise shorten the hold-back here.
    CProject::SetVrmlHoldBack(0);
    EXPECT_FALSE(project.DrawVrmlThemes());  // no theme: nothing counted
    EXPECT_EQ(CProject::GetVrmlHoldBack(), 0);
    ASSERT_TRUE(project.LoadProgramVrmlTheme());
    ASSERT_NE(project.GetVrmlTheme("TEMA_Vrml"), nullptr);
    // Passes 1 to 50 are counted and draw nothing, the 51st is the first to draw.
    for (int pass = 0; pass < 50; ++pass) EXPECT_FALSE(project.DrawVrmlThemes()) << pass;
    EXPECT_TRUE(project.DrawVrmlThemes());
    // Type, theme name and id must all fit. The two calls after it change the type to 5 and the
    // theme name to Other, and each is enough to fail.
    EXPECT_TRUE(project.HighlightObject(6, "TEMA_Vrml", 9, 1));
    EXPECT_FALSE(project.HighlightObject(5, "TEMA_Vrml", 9, 1));
    EXPECT_FALSE(project.HighlightObject(6, "Other", 9, 1));
    // Unloading gives the model back to the cache.
    EXPECT_EQ(project.m_VrmlModelCache.GetModelCount(), 1);
    // Passing 0 unloads the theme rather than just hiding it: the lookup then gives null, and the
    // cache loses its only model.
    EXPECT_TRUE(project.ShowVrmlTheme("TEMA_Vrml", 0));
    EXPECT_EQ(project.GetVrmlTheme("TEMA_Vrml"), nullptr);
    EXPECT_EQ(project.m_VrmlModelCache.GetModelCount(), 0);
}

TEST_F(VrmlProject, AThemeWithoutAUsableRecordIsReported)
{
    CProject& project = m_scene.GetProject();
    // Two ways to end without an object: a record with three numbers instead of ten, and a
    // complete record whose model file does not exist. Both lead to the same single message.
    for (const std::string& text : {std::string("LongBox.wrl\n1 2 3\n"), Record("Missing.wrl", 1, 0, 0, 0)}) {
        WriteText(VrmlFolder() / "Vrml.vrt", text);
        // The error list outlives a load, so it is emptied each time to let the count of 1 speak
        // for this case alone.
        Errors_Reset();
        EXPECT_FALSE(project.LoadProgramVrmlTheme());
        ASSERT_EQ(Errors_GetNumber(), 1);
        EXPECT_STREQ(Errors_GetString(0).c_str(), "Impossibile caricare il tema TEMA_Vrml");
        // A failed load must not leave a model behind, since no theme is left that could release
        // it.
        EXPECT_EQ(project.m_VrmlModelCache.GetModelCount(), 0);
    }
    // No theme file at all: FALSE, nothing reported.
    fs::remove(VrmlFolder() / "Vrml.vrt");
    Errors_Reset();
    // Having no program theme is a normal state and not an error, and that is why this FALSE comes
    // without a message, unlike the two above.
    EXPECT_FALSE(project.LoadProgramVrmlTheme());
    EXPECT_EQ(Errors_GetNumber(), 0);
}

TEST_F(VrmlObjectsTest, AMissingControlIsReportedOncePerPath)
{
    CHeadlessViewerHost host(64, 48);
    CSorvexViewerCtrl ctrl(&host);
    host.Attach(&ctrl);
    // This acts on the whole process, so the class must be registered again before the test ends.
    // Otherwise the check in the fixture's SetUp would fail for the tests after it.
    vortana::com::UnregisterControlClass(CQzvrmlCtrl::kProgId);
    // The two records name one file in different letter case. Together with the two loads that
    // makes four chances to report, and only one message may come out.
    WriteText(VrmlFolder() / "Vrml.vrt", Record("LongBox.wrl", 1, 0, 0, 0) + Record("LONGBOX.wrl", 2, 0, 0, 0));
    for (int load = 0; load < 2; ++load) {
        CVrmlObjects theme;
        // The objects stay, without a control: they draw nothing.
        EXPECT_TRUE(theme.LoadProgramTheme(&ctrl, "TEMA_Vrml", &m_extents, &m_cache));
        BeginFrame();
        EXPECT_FALSE(theme.GetObject(0)->Draw(nullptr));
        // Gives the users back before the theme goes out of scope. The second load then has to
        // fetch the model again, so the single message does not come merely from a model still in
        // the cache.
        theme.ReleaseModels(&m_cache);
    }
    vortana::com::RegisterControlClass({CQzvrmlCtrl::kProgId, CQzvrmlCtrl::kClassId,
                                        [] { return std::unique_ptr<IDispatch>(new CQzvrmlCtrl); }});
    // Stands after the class is registered again, because a failed ASSERT leaves the test and
    // would skip that step.
    ASSERT_EQ(host.m_messages.size(), 1u);
    EXPECT_EQ(host.m_messages[0], "Error loading Qzvrml Viewer\nPlease check your installation");
}

// A damaged model file among good ones: the good objects draw, the damaged
// one draws nothing and is named in one message however often its theme is
// loaded.
TEST_F(VrmlObjectsTest, ADamagedModelIsNamedOnceAndTheOthersDraw)
{
    CHeadlessViewerHost host(64, 48);
    CSorvexViewerCtrl ctrl(&host);
    host.Attach(&ctrl);
    // The text breaks off inside the box size with its brackets still open, so the file exists and
    // can be opened but not read to the end as a model.
    WriteText(VrmlFolder() / "Rotto.wrl", "#VRML V2.0 utf8\nTransform { children [ Shape { geometry Box { size 2");
    WriteText(VrmlFolder() / "Vrml.vrt", Record("LongBox.wrl", 1, 1000, 2000, 0) + Record("Rotto.wrl", 2, 1010, 2000, 0));
    for (int load = 0; load < 2; ++load) {
        CVrmlObjects theme;
        EXPECT_TRUE(theme.LoadProgramTheme(&ctrl, "TEMA_Vrml", &m_extents, &m_cache));
        // The damaged model does not cost the theme its object: both records are kept, and only
        // drawing the second one answers FALSE.
        ASSERT_EQ(theme.GetCount(), 2);
        BeginFrame();
        EXPECT_FALSE(theme.GetObject(1)->Draw(nullptr));
        theme.ReleaseModels(&m_cache);
    }
    ASSERT_EQ(host.m_messages.size(), 1u);
    const std::string message = host.m_messages[0].c_str();
    // The message must begin with the fixed heading. The file name is only looked for somewhere
    // after it, so the folder in front of it does not matter.
    EXPECT_EQ(message.rfind("Errore nella lettura del modello VRML\n", 0), 0u) << message;
    EXPECT_NE(message.find("Rotto.wrl"), std::string::npos) << message;
}

// A time controller that always has an update: the event time plus 1, and
// a position moved by the time.
class StepController : public CDispatchTable {
public:
    StepController()
    {
        // This property and the next give the answers that let an update go ahead: NoUpdate is
        // false and Ready is true at all times.
        AddProperty(25, "NoUpdate", [](std::vector<DispArg>&, COleVariant* r) {
            *r = COleVariant(false);
            return S_OK;
        }, nullptr);
        AddProperty(22, "Ready", [](std::vector<DispArg>&, COleVariant* r) {
            *r = COleVariant(true);
            return S_OK;
        }, nullptr);
        // Ten arguments: the event time, which is read and written back, and nine values for the
        // position. All of them are returned through references, and the method's own result says
        // that there is an update.
        AddMethod(40, "Query", 10, [](std::vector<DispArg>& a, COleVariant* r) {
            const double t = a[0].byRef->dblVal + 1;
            *a[0].byRef = COleVariant(t);
            // The order is that of EventObjectSetPos: position, three angles, three sizes. With
            // time 2 coming in, t is 3 and x becomes 1000 + 10 x 3 = 1030.
            const double v[9] = {1000 + 10 * t, 2000, 0, 0, 0, 0, 80, 20, 20};
            for (int k = 0; k < 9; ++k) *a[size_t(k) + 1].byRef = COleVariant(v[k]);
            *r = COleVariant(true);
            return S_OK;
        });
    }
};

TEST_F(VrmlProject, EventObjectsAreMovedShownAndHiddenByName)
{
    CSceneExtents& e = m_scene.GetExtents();
    e.m_centreX = 1000, e.m_centreY = 2000, e.m_centreZ = 0, e.m_largestSize = 100;
    CProject& project = m_scene.GetProject();
    const std::string path = (VrmlFolder() / "LongBox.wrl").string();
    ASSERT_TRUE(project.AddEventVrml("Plane", path.c_str()));
    // The name identifies an event object, so a second one under the same name is refused even
    // with the same model.
    EXPECT_FALSE(project.AddEventVrml("Plane", path.c_str()));
    EXPECT_TRUE(project.GetEventObjectShow("Plane"));
    double p[9];
    EXPECT_FALSE(project.EventObjectSetPos("Nobody", 0, 0, 0, 0, 0, 0, 1, 1, 1));
    // Sizes are the world lengths the model's box is stretched to.
    ASSERT_TRUE(project.EventObjectSetPos("Plane", 1000, 2050, 0, 0, 0, 0, 160, 20, 20));
    ASSERT_TRUE(project.EventObjectGetPos("Plane", &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &p[8]));
    EXPECT_EQ(p[1], 2050.0);
    EXPECT_EQ(p[6], 160.0);
    double x0, y0, z0, x1, y1, z1;
    ASSERT_TRUE(project.EventObjectGetExtents("Plane", &x0, &y0, &z0, &x1, &y1, &z1));
    // These extents are the model's own 0.8, although the object has just been stretched to a
    // world length of 160. They do not follow the position or the sizes.
    EXPECT_NEAR(x1 - x0, 0.8, 1e-6);
    BeginFrame();
    // A length of 160 over the scene size of 100 is 1.6, so columns 6 to 57 are covered. Columns 8
    // and 56 lie inside and 4 outside; y 0.5 is row 48.
    EXPECT_TRUE(project.DrawEventObjects(0));
    // Scene x -0.8..0.8 at y 0.5.
    EXPECT_TRUE(Green(8, 48));
    EXPECT_TRUE(Green(56, 48));
    EXPECT_FALSE(Green(4, 48));
    EXPECT_FALSE(Green(32, 32));

    // The time controller moves it on the update pass.
    StepController controller;
    // The project keeps the address of this variable: the update below takes no arguments and
    // still moves it from 2 to 3. The variable must therefore live as long as the controller is
    // set.
    double eventTime = 2;
    ASSERT_TRUE(project.EventObjectSetTimeController("Plane", &controller, &eventTime));
    EXPECT_TRUE(project.UpdateEventObjects());
    EXPECT_EQ(eventTime, 3.0);
    project.EventObjectGetPos("Plane", &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &p[8]);
    EXPECT_EQ(p[0], 1030.0);
    EXPECT_EQ(p[1], 2000.0);

    // Hidden: no show, no moves, nothing drawn; its extents still answer.
    EXPECT_TRUE(project.HideEventObject("Plane"));
    EXPECT_FALSE(project.GetEventObjectShow("Plane"));
    EXPECT_FALSE(project.EventObjectSetPos("Plane", 0, 0, 0, 0, 0, 0, 1, 1, 1));
    // The only object is hidden, so there is nothing to update, even though its controller would
    // always have an answer.
    EXPECT_FALSE(project.UpdateEventObjects());
    EXPECT_TRUE(project.EventObjectGetExtents("Plane", &x0, &y0, &z0, &x1, &y1, &z1));
    BeginFrame();
    project.DrawEventObjects(0);
    // At its last position, x 1030 with length 80, the object would cover scene x -0.1 to 0.7 and
    // with it this pixel. Black means that it is really hidden.
    EXPECT_FALSE(Green(32, 32));
    // Detaches the controller and the time before both go out of scope, and works for a hidden
    // object too.
    EXPECT_TRUE(project.EventObjectSetTimeController("Plane", nullptr, nullptr));
}

TEST(VrmlRemoval, ThemeRemovalDeletesTheVrtFile)
{
    const fs::path folder = fs::temp_directory_path() / "vrml_removal";
    fs::remove_all(folder);
    // Themes of a project lie in its VrmlObjects folder, apart from the per-user folder of the
    // program theme. The second theme is there to show that only the named file is deleted.
    WriteText(folder / "VrmlObjects" / "Harbour.vrt", Record("a.wrl", 1, 0, 0, 0));
    WriteText(folder / "VrmlObjects" / "Other.vrt", Record("a.wrl", 1, 0, 0, 0));
    CThemesInfo info;
    ASSERT_TRUE(info.ReadThemeInfo("Harbour", 6));
    EXPECT_TRUE(info.RemoveTheme(folder.c_str(), "Harbour"));
    EXPECT_FALSE(fs::exists(folder / "VrmlObjects" / "Harbour.vrt"));
    EXPECT_TRUE(fs::exists(folder / "VrmlObjects" / "Other.vrt"));
    // Once the file is gone, a further removal answers FALSE.
    EXPECT_FALSE(CVrmlObjects::RemoveThemeFiles(folder.c_str(), "Harbour"));
    fs::remove_all(folder);
}

TEST_F(VrmlObjectsTest, TheViewerReadsTheProgramThemeOnItsFirstPaintOnly)
{
    WriteText(VrmlFolder() / "Vrml.vrt", Record("LongBox.wrl", 4, 0, 0, 0));
    // Both settings are static and hold for every control in the process. Fixed answers keep the
    // outcome from depending on the machine; they are taken back at the end of the test.
    CSorvexViewerCtrl::SetSpeedTest([](int& fps) {
        fps = 60;
        return TRUE;
    });
    CSorvexViewerCtrl::SetProcessorCount(1);
    const fs::path folder = fs::temp_directory_path() / "vrml_viewer";
    fs::remove_all(folder);
    {
        // The inner block ends the life of control and host before the project folder is removed.
        // The control is declared second and so is destroyed first, while its host still exists.
        CHeadlessViewerHost host(64, 48);
        CSorvexViewerCtrl ctrl(&host);
        host.Attach(&ctrl);
        ASSERT_EQ(ctrl.OnCreate(), 0);
        ctrl.OnSize(64, 48);
        ASSERT_TRUE(ctrl.ProjectLoad(viewer_test::WriteSceneProject(folder, "vrml").c_str(), FALSE));
        CProject& project = ctrl.GetScene().GetProject();
        // Loading a project does not bring in the program theme, so until the first tick there is
        // none.
        EXPECT_EQ(project.GetVrmlTheme("TEMA_Vrml"), nullptr);
        // The host is made active and the timer switched on before the tick that is expected to
        // paint and thereby read the theme.
        host.m_active = true;
        ctrl.SetTimerEnabled(TRUE);
        host.Tick();
        ASSERT_NE(project.GetVrmlTheme("TEMA_Vrml"), nullptr);
        EXPECT_EQ(project.GetVrmlTheme("TEMA_Vrml")->GetCount(), 1);
        // Once per process: unloaded, it stays unloaded.
        project.ShowVrmlTheme("TEMA_Vrml", 0);
        host.Tick();
        EXPECT_EQ(project.GetVrmlTheme("TEMA_Vrml"), nullptr);
        ctrl.OnDestroy();
    }
    CSorvexViewerCtrl::SetSpeedTest(nullptr);
    CSorvexViewerCtrl::SetProcessorCount(0);
    fs::remove_all(folder);
}

// --- the writer from point sources -----------------------------------------------------------------------

// Points with Z values (shape type 9) or without (1); fields MODEL, ID,
// H, AZ, SX.
std::string WritePoints(const fs::path& path, EnumShapeType type)
{
    // Writes two points and returns the path. The fields and the values of each row are matched by
    // position, so both lists must keep the same order.
    CArray<_ADO_FIELD> fields;
    for (const _ADO_FIELD& f : {calctest::Field("MODEL", ORX_adVarChar, 40), calctest::Field("ID", ORX_adInteger),
                                calctest::Field("H", ORX_adDouble), calctest::Field("AZ", ORX_adDouble),
                                calctest::Field("SX", ORX_adDouble)})
        fields.Add(const_cast<_ADO_FIELD&>(f));
    CShapeWriterFast w;
    EXPECT_TRUE(w.BeginCreate(path.c_str(), fields, type));
    // Heights are passed for both shape types, but a plain point file does not carry them. The two
    // datasets then differ in nothing but the Z, which is what the height cases depend on.
    const double pts[2][3] = {{10.5, 20.25, 7.5}, {30, 40, 9}};
    for (int k = 0; k < 2; ++k) {
        CUIntArray parts;
        parts.Add(1);
        CArray<double> x, y, z, m;
        x.Add(pts[k][0]), y.Add(pts[k][1]), z.Add(pts[k][2]), m.Add(0.0);
        // The first point gets ID 100 and AZ 45, the second 101 and 90. H and SX are the same for
        // both.
        CArray<COleVariant> row;
        COleVariant values[5] = {COleVariant(k == 0 ? "Tree.wrl" : "Tower.wrl"), COleVariant(long(100 + k)),
                                 COleVariant(55.5), COleVariant(45.0 * (k + 1)), COleVariant(2.0)};
        for (auto& v : values) row.Add(v);
        EXPECT_TRUE(w.WriteFeature(parts, x, y, z, m, row));
    }
    EXPECT_EQ(w.EndCreate(), 1);
    return path.string();
}

// Splits a file into lines, both to look at single records and to compare a whole file before and
// after a call.
std::vector<std::string> Lines(const fs::path& p)
{
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

TEST(VrmlWriter, WritesOneRecordPerPointAndNeverOverwrites)
{
    const fs::path folder = fs::temp_directory_path() / "vrml_writer";
    fs::remove_all(folder);
    fs::create_directories(folder);
    COrbalDatasetInfo withZ = calctest::ShapeInfo(WritePoints(folder / "z.shp", SHP_POINT_Z));
    COrbalDatasetInfo flat = calctest::ShapeInfo(WritePoints(folder / "flat.shp", SHP_POINT));
    struct Case {
        COrbalDatasetInfo* source;
        const char* height;
        const char* id;
        const char* firstValues;  // second line of the first record
    } cases[] = {
        {&withZ, nullptr, "ID", "100 10.5 20.25 7.5 0 0 45 2 0 0"},   // the point's Z
        {&flat, nullptr, "ID", "100 10.5 20.25 0 0 0 45 2 0 0"},      // no Z, no terrain: 0
        {&flat, "H", nullptr, "1 10.5 20.25 55.5 0 0 45 2 0 0"},      // height attribute; object number (from 1)
        {&withZ, "H", "NOSUCH", "1 10.5 20.25 55.5 0 0 45 2 0 0"},    // an unknown identifier is not used
    };
    int n = 0;
    for (const Case& c : cases) {
        // The writer refuses an existing file, so each case gets its own name, t0 to t3.
        const fs::path out = folder / ("t" + std::to_string(n++) + ".vrt");
        ASSERT_TRUE(CVrmlObjectsWriter().Create(out.c_str(), nullptr, c.source, MESH_TIN, "MODEL", c.height, nullptr,
                                                nullptr, "AZ", "SX", nullptr, nullptr, c.id));
        const auto lines = Lines(out);
        // Two points with two lines each. The values run id, x, y, z, two angles, AZ, then SX and
        // two more scales, with 0 for each attribute passed as null.
        ASSERT_EQ(lines.size(), 4u) << c.firstValues;
        EXPECT_EQ(lines[0], "Tree.wrl");
        EXPECT_EQ(lines[1], c.firstValues);
        EXPECT_EQ(lines[2], "Tower.wrl");
    }
    // An existing file is left as it is; bad attributes write nothing.
    const fs::path existing = folder / "t0.vrt";
    const auto before = Lines(existing);
    // The arguments are otherwise good, so the refusal comes from the existing file alone. It is
    // the result of the first case, and its lines must be the same afterwards.
    EXPECT_FALSE(CVrmlObjectsWriter().Create(existing.c_str(), nullptr, &withZ, MESH_TIN, "MODEL", nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(Lines(existing), before);
    const fs::path fresh = folder / "bad.vrt";
    // The model attribute is required: an empty or unknown name fails. An unknown identifier, by
    // contrast, only falls back to the object number, as the last case above shows.
    for (const char* model : {"", "NOSUCH"}) {
        EXPECT_FALSE(CVrmlObjectsWriter().Create(fresh.c_str(), nullptr, &withZ, MESH_TIN, model, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    }
    // A height attribute may be left out with null, but once it is named it must exist.
    EXPECT_FALSE(CVrmlObjectsWriter().Create(fresh.c_str(), nullptr, &withZ, MESH_TIN, "MODEL", "NOSUCH", nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // After the three refusals there is not even an empty file, which would otherwise block a
    // later attempt under the same name.
    EXPECT_FALSE(fs::exists(fresh));
    fs::remove_all(folder);
}

}  // namespace
