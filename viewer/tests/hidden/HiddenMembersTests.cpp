// The hidden methods behind their access settings, the raster overlay with
// the hidden map controls it configures, and the overview path of a loaded
// project. The map control's component is linked in, so the control creates
// its nine hidden instances.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "../SceneFixture.h"
#include "../ViewerTestSupport.h"
#include "FotrixCtrl.h"
#include "HeadlessViewerHost.h"
#include "Home.h"
#include "Qzimage.h"
#include "SorvexViewerCtrl.h"
#include "ViewerDispatchTable.h"

namespace {

namespace fs = std::filesystem;
using Ctrl = CSorvexViewerCtrl;

// The lengths matter to the tests below: they cut these to 22 and 26 characters and append one,
// which keeps the length but changes the last character.
const char* const kKey3 = "Ab3dEf6hIj9kLm2oPq5sTu8";      // 23
const char* const kKey4 = "Zy1xWv4uTs7rQp0oNm3lKj6iHg9";  // 27

class HiddenMembers : public ::testing::Test {
protected:
    // Both hooks are installed before the control is built, so its creation already runs with the
    // fixed 60 fps and the recorder. The order host, control, Attach, OnCreate, OnSize is kept by
    // every test.
    void SetUp() override
    {
        Ctrl::SetSpeedTest([](int& fps) {
            fps = 60;
            return TRUE;
        });
        // The recorder captures this fixture, so TearDown has to clear it before the fixture goes
        // away.
        viewer_dispatch::SetTraceRecorder([this](const char* source, const char* method) {
            m_traces.push_back(std::string(source) + ":" + method);
        });
        m_folder = fs::temp_directory_path() / ("viewer_hidden_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_folder);
        // The settings file lies in the profile folder, not in the test's own folder, so one left
        // by an earlier run would make the "unset" checks start with keys configured.
        fs::remove(IniPath());
        CFotrixCtrl::SetMaxImagePixels(CFotrixCtrl::GetMaxImagePixels());
        m_ctrl = std::make_unique<Ctrl>(&m_host);
        m_host.Attach(m_ctrl.get());
        ASSERT_EQ(m_ctrl->OnCreate(), 0);
        m_ctrl->OnSize(64, 48);
        ASSERT_EQ(m_ctrl->GetFotrixCount(), 9);
    }
    void TearDown() override
    {
        // The control goes first, while the recorder and m_traces still exist for anything it
        // traces as it closes. The hooks are static and would otherwise carry over into the next
        // test.
        m_ctrl.reset();
        viewer_dispatch::SetTraceRecorder(nullptr);
        Ctrl::SetSpeedTest(nullptr);
        fs::remove(IniPath());
        // With an error code remove_all does not throw, so a file that cannot be deleted does not
        // fail the test.
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    static fs::path IniPath() { return vortana::ProfileFolder() / "Vortana3DViewer.ini"; }
    // Replaces the whole file, both values at once. The temporary stream is closed at the end of
    // the statement, so the text is on disk before the next call on the control. The tests call
    // this after OnCreate and see the answers change, so the keys are not fixed at creation.
    static void Configure(const std::string& key3, const std::string& key4)
    {
        std::ofstream(IniPath()) << "[ACCESS]\r\nQzpri3=" << key3 << "\r\nQzpri4=" << key4 << "\r\n";
    }
    // Writes a gradient picture into the test's folder and returns its path. The check is an
    // EXPECT because an ASSERT cannot be used in a function that returns a value.
    std::string Image(const char* name, int width, int height)
    {
        viewer_test::Image image;
        viewer_test::MakeImage(image.h, width, height, [](int x, int y) {
            return std::array<int, 3>{x % 256, y % 256, 77};
        });
        const std::string path = (m_folder / name).string();
        EXPECT_TRUE(Qzimage_Save(image.h, path.c_str(), -1));
        return path;
    }
    // An unreadable file gives {-1, -1}, which equals no expected size, so the comparison in the
    // test fails and shows it.
    static std::pair<int, int> SizeOf(const std::string& path)
    {
        viewer_test::Image image;
        if (!Qzimage_Read(image.h, path.c_str(), -1)) return {-1, -1};
        return {Qzimage_GetWidth(image.h), Qzimage_GetHeight(image.h)};
    }
    // A failing ASSERT here leaves this helper but not the test that called it. The project's data
    // folder is "hid" under m_folder, which the overview test relies on.
    void Load()
    {
        m_projectPath = viewer_test::WriteSceneProject(m_folder, "hid");
        ASSERT_TRUE(m_ctrl->ProjectLoad(m_projectPath.c_str(), FALSE));
    }
    // Ordinals count from 1. The result is null if the instance is of another class.
    CFotrixCtrl* Fotrix(int ordinal) { return dynamic_cast<CFotrixCtrl*>(m_ctrl->GetFotrix(ordinal)); }

    // Declared before m_ctrl, so the host is built before the control that holds its address and
    // destroyed after it.
    CHeadlessViewerHost m_host{64, 48};
    std::unique_ptr<Ctrl> m_ctrl;
    fs::path m_folder;
    std::string m_projectPath;
    std::vector<std::string> m_traces;
};

TEST_F(HiddenMembers, AccessNeedsTheExactConfiguredString)
{
    const std::string src = Image("a.bmp", 256, 256), dst = (m_folder / "b.bmp").string();
    // Unset: both methods stay closed, whatever is given.
    EXPECT_FALSE(m_ctrl->Qzpri3(kKey3, src.c_str(), dst.c_str(), TRUE));
    // The effect of this call is watched through the crosshair switch, as there is no result to
    // check.
    m_ctrl->Qzpri4(kKey4, TRUE, TRUE);
    EXPECT_FALSE(m_ctrl->GetCrosshairSwitch());
    EXPECT_FALSE(fs::exists(dst));

    // A configured value of the wrong length or with other characters is no key.
    for (auto [k3, k4] : {std::pair<std::string, std::string>{std::string(kKey3).substr(1), std::string(kKey4) + "x"},
                          {std::string(kKey3, 22) + "-", std::string(kKey4, 26) + " "}}) {
        // The caller passes exactly what is configured, so a refusal can only come from the form
        // of the value: 22 and 28 characters in the first round, the right lengths but a foreign
        // last character in the second.
        Configure(k3, k4);
        EXPECT_FALSE(m_ctrl->Qzpri3(k3.c_str(), src.c_str(), dst.c_str(), TRUE)) << k3;
        m_ctrl->Qzpri4(k4.c_str(), TRUE, TRUE);
        EXPECT_FALSE(m_ctrl->GetCrosshairSwitch()) << k4;
    }

    Configure(kKey3, kKey4);
    const std::string k3 = kKey3;
    // In turn: one character too many, one too few, nothing, the other method's key, and the right
    // key with its first letter in lower case, so the comparison is case-sensitive.
    for (const std::string& wrong : {k3 + "x", k3.substr(0, 22), std::string(), std::string(kKey4),
                                     std::string("ab3dEf6hIj9kLm2oPq5sTu8")}) {
        EXPECT_FALSE(m_ctrl->Qzpri3(wrong.c_str(), src.c_str(), dst.c_str(), TRUE)) << wrong;
        EXPECT_FALSE(fs::exists(dst));
    }
    EXPECT_TRUE(m_ctrl->Qzpri3(kKey3, src.c_str(), dst.c_str(), TRUE));
    EXPECT_TRUE(fs::exists(dst));
    m_ctrl->Qzpri4((std::string(kKey4) + "!").c_str(), TRUE, TRUE);
    EXPECT_FALSE(m_ctrl->GetCrosshairSwitch());
    // The accepted Qzpri3 call above is covered too: it leaves no trace either.
    EXPECT_TRUE(m_traces.empty()) << "a wrong key is not reported";
    // The key never reaches the trace hook or the error list.
    for (const std::string& t : m_traces) EXPECT_EQ(t.find(kKey3), std::string::npos);
}

TEST_F(HiddenMembers, TextureCopyGoesToTheNearestPowerOfTwo)
{
    Configure(kKey3, kKey4);
    // Each side is rounded on its own: 300 is 44 from 256 and 212 from 512, 200 is 56 from 256 and
    // 72 from 128. 384 lies exactly between 256 and 512 and goes up, while 383 goes down.
    struct Case {
        int w, h, ew, eh;
    } cases[] = {{256, 256, 256, 256}, {300, 200, 256, 256}, {384, 384, 512, 512}, {383, 383, 256, 256}};
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h);
        const std::string src = Image((name + ".bmp").c_str(), c.w, c.h), dst = (m_folder / (name + "_t.bmp")).string();
        ASSERT_TRUE(m_ctrl->Qzpri3(kKey3, src.c_str(), dst.c_str(), TRUE)) << name;
        EXPECT_EQ(SizeOf(dst), std::make_pair(c.ew, c.eh)) << name;
        // Without OpenGL mode the picture is saved as it is.
        const std::string same = (m_folder / (name + "_s.png")).string();
        ASSERT_TRUE(m_ctrl->Qzpri3(kKey3, src.c_str(), same.c_str(), FALSE)) << name;
        EXPECT_EQ(SizeOf(same), std::make_pair(c.w, c.h)) << name;
    }
    // A source that cannot be read fails in both modes and must not leave an output file behind.
    const std::string missing = (m_folder / "missing.bmp").string(), out = (m_folder / "out.bmp").string();
    EXPECT_FALSE(m_ctrl->Qzpri3(kKey3, missing.c_str(), out.c_str(), TRUE));
    EXPECT_FALSE(m_ctrl->Qzpri3(kKey3, missing.c_str(), out.c_str(), FALSE));
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(HiddenMembers, ImageOfWidthZeroIsRefused)
{
    Configure(kKey3, kKey4);
    // A 24-bit BMP header that declares width 0 and height 4.
    unsigned char bmp[54] = {'B', 'M'};
    // Writes four bytes, lowest first, as BMP headers store their numbers.
    auto put = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    // File size and pixel offset are both 54, the 14-byte file header plus the 40-byte info
    // header. A picture of width 0 has no pixel bytes, so the file is complete and the refusal is
    // not due to truncation.
    put(2, 54);
    put(10, 54);
    put(14, 40);
    put(18, 0);
    put(22, 4);
    bmp[26] = 1;
    bmp[28] = 24;
    const std::string src = (m_folder / "zero.bmp").string(), dst = (m_folder / "zero_out.bmp").string();
    std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(bmp), sizeof bmp);
    EXPECT_FALSE(m_ctrl->Qzpri3(kKey3, src.c_str(), dst.c_str(), FALSE));
    EXPECT_FALSE(m_ctrl->Qzpri3(kKey3, src.c_str(), dst.c_str(), TRUE));
    EXPECT_FALSE(fs::exists(dst));
}

TEST_F(HiddenMembers, OverlaySwitchesTakeTheTwoFlags)
{
    Configure(kKey3, kKey4);
    EXPECT_FALSE(m_ctrl->GetCrosshairSwitch());
    EXPECT_FALSE(m_ctrl->GetMakerLabelSwitch());
    m_ctrl->Qzpri4(kKey4, TRUE, FALSE);
    EXPECT_TRUE(m_ctrl->GetCrosshairSwitch());
    EXPECT_FALSE(m_ctrl->GetMakerLabelSwitch());
    // Each call sets both switches, so the crosshair goes off again here without a separate call.
    m_ctrl->Qzpri4(kKey4, FALSE, TRUE);
    EXPECT_FALSE(m_ctrl->GetCrosshairSwitch());
    EXPECT_TRUE(m_ctrl->GetMakerLabelSwitch());
    // Through the automation interface by name.
    COleVariant r;
    // The key comes first, then the two flags, as in the direct call. The crosshair was off
    // before, so finding it on shows that the call arrived.
    std::vector<DispArg> args{DispArg(COleVariant(kKey4)), DispArg(COleVariant(true)), DispArg(COleVariant(true))};
    EXPECT_EQ(m_ctrl->InvokeByName("Qzpri4", DISPATCH_METHOD, args, &r), S_OK);
    EXPECT_TRUE(m_ctrl->GetCrosshairSwitch());
}

TEST_F(HiddenMembers, RasterOverlayTypeZeroAsksTheMapServiceAgain)
{
    // Accepted even with no project loaded.
    EXPECT_TRUE(m_ctrl->RasterOverlay("", 0, "", "", "", 0, 0, ""));
    Load();
    CSuperModelXXX& superModel = m_ctrl->GetScene().GetProject().m_SuperModel;
    ASSERT_GT(superModel.GetTileCount(), 0);
    // Tries the keys i * 10000 + j for i and j from 0 to 99, for example 30007 for i = 3, j = 7,
    // and returns how many tiles it found.
    auto forEachTile = [&](auto f) {
        int seen = 0;
        for (int i = 0; i < 100; ++i)
            for (int j = 0; j < 100; ++j)
                if (CBlobSuperModelXXX* tile = superModel.GetBlob(static_cast<uint32_t>(i * 10000 + j))) {
                    f(tile);
                    ++seen;
                }
        return seen;
    };
    // Clears the flag on every tile, so that a 1 found later must come from the overlay call. The
    // count equal to GetTileCount shows that the scan missed no tile.
    ASSERT_EQ(forEachTile([](CBlobSuperModelXXX* t) { t->SetPresentWMSTextureFromServer(FALSE); }),
              superModel.GetTileCount());
    EXPECT_TRUE(m_ctrl->RasterOverlay("http://127.0.0.1:1/wms", 0, "layer", "u", "p", 1, 80, "EPSG:3003"));
    forEachTile([](CBlobSuperModelXXX* t) { EXPECT_EQ(t->GetPresentWMSTextureFromServer(), 1); });
    // Nothing else changed: no settings stored, no instance configured.
    EXPECT_EQ(m_ctrl->GetRasterOverlaySettings().type, -1);
    EXPECT_STREQ(Fotrix(1)->GetServer().url, "");
}

TEST_F(HiddenMembers, RasterOverlayConfiguresTheFirstFiveMapControls)
{
    EXPECT_TRUE(m_ctrl->RasterOverlay("http://127.0.0.1:9/wms", 2, "", "reader", "s3cret-pass", 1, 75, "EPSG:32632"));
    for (int ordinal = 1; ordinal <= 9; ++ordinal) {
        CFotrixCtrl* f = Fotrix(ordinal);
        ASSERT_NE(f, nullptr);
        const FotrixServer s = f->GetServer();
        // Instances 6 to 9 must keep their empty address.
        if (ordinal <= 5) {
            EXPECT_STREQ(s.url, "http://127.0.0.1:9/wms") << ordinal;
            EXPECT_EQ(s.type, 2);
            EXPECT_STREQ(s.user, "reader");
            EXPECT_STREQ(s.password, "s3cret-pass");
            EXPECT_EQ(s.imageType, 1);
            EXPECT_EQ(s.imageQuality, 75);
            EXPECT_STREQ(s.srs, "EPSG:32632");
        } else {
            EXPECT_STREQ(s.url, "") << ordinal;
        }
        // Searching for the beginning of the password also finds a shortened copy of it in a trace
        // line.
        for (const std::string& line : f->Trace()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
    for (const std::string& t : m_traces) EXPECT_EQ(t.find("s3cret"), std::string::npos) << t;
    const CRasterOverlaySettings& s = m_ctrl->GetRasterOverlaySettings();
    EXPECT_STREQ(s.url, "http://127.0.0.1:9/wms");
    EXPECT_EQ(s.type, 2);
    EXPECT_EQ(s.imageQuality, 75);

    // With layers on a loaded project: the project's answer.
    Load();
    // Empty user and password replace the stored ones; they do not mean "keep the earlier values".
    EXPECT_TRUE(m_ctrl->RasterOverlay("http://127.0.0.1:9/wms", 1, "roads", "", "", 1, 80, "EPSG:32632"));
    EXPECT_STREQ(m_ctrl->GetRasterOverlaySettings().layers, "roads");
    EXPECT_STREQ(m_ctrl->GetRasterOverlaySettings().password, "") << "the earlier password is gone";
}

TEST_F(HiddenMembers, OverviewPathOfTheLoadedProject)
{
    EXPECT_STREQ(m_ctrl->GetOverviewPath(), "");
    // The call is traced even without a project. Comparing the whole list also shows that creating
    // the control traced nothing.
    EXPECT_EQ(m_traces, std::vector<std::string>{"SorvexViewerCtrl:GetOverviewPath(...)"});
    Load();
    const fs::path data = m_folder / "hid";
    EXPECT_STREQ(m_ctrl->GetOverviewPath(), "") << "no .ipr";

    const fs::path direct = m_folder / "elsewhere" / "map.ovp";
    fs::create_directories(direct.parent_path());
    std::ofstream(direct) << "x";
    std::ofstream(data / "hid.ipr") << "[OVERVIEW]\r\nOverviewProjectPath=" << direct.string() << "\r\n";
    EXPECT_STREQ(m_ctrl->GetOverviewPath(), direct.string().c_str());

    // The named file is gone, but its name lies in the "Overview" sub-folder.
    fs::remove(direct);
    // A path to a file that no longer exists is not handed out: the answer is empty until the
    // fall-back file exists.
    EXPECT_STREQ(m_ctrl->GetOverviewPath(), "");
    fs::create_directories(data / "Overview");
    std::ofstream(data / "Overview" / "map.ovp") << "x";
    // Only the file name "map.ovp" of the configured path is used for the fall-back, looked up
    // under the project's data folder.
    EXPECT_STREQ(m_ctrl->GetOverviewPath(), (data / "Overview" / "map.ovp").string().c_str());

    // The rewritten file lacks the path entry, and the answer is empty although "Overview/map.ovp"
    // still exists: the fall-back needs a configured name. The setting is also read anew, not
    // remembered from the earlier calls.
    std::ofstream(data / "hid.ipr") << "[OVERVIEW]\r\nOther=1\r\n";
    EXPECT_STREQ(m_ctrl->GetOverviewPath(), "");
}

}  // namespace
