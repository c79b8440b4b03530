// Images of the view (read back, one frame at a size, tiled) and movies
// recorded from a headless viewer over the fixture project: real EGL
// surfaces and pbuffers, real image files, AVI files read back with
// libavformat.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "FileUtils.h"
#include "FrameOverlays.h"
#include "GlExtensions.h"
#include "HeadlessViewerHost.h"
#include "Home.h"
#include "MovieRecorder.h"
#include "SceneFixture.h"
#include "SorvexViewerCtrl.h"
#include "ViewExport.h"
#include "ViewerTestSupport.h"
#include "scene/RouteEvents.h"

namespace {

using Ctrl = CSorvexViewerCtrl;
namespace fs = std::filesystem;

// The control is built with the host's address, so host is declared first and outlives it. A
// constructor cannot use the ASSERT macros, hence EXPECT for the result of OnCreate.
struct Viewer {
    CHeadlessViewerHost host;
    std::unique_ptr<Ctrl> ctrl;
    explicit Viewer(int w, int h) : host(w, h), ctrl(std::make_unique<Ctrl>(&host))
    {
        host.Attach(ctrl.get());
        EXPECT_EQ(ctrl->OnCreate(), 0);
    }
};

// Counts the end events and keeps the frame numbers in the order they arrive. The tests take it
// off with Unadvise before it goes out of scope, so the control does not call a destroyed object.
struct Events : IVortana3DViewerEvents {
    int finished = 0;
    std::vector<long> added;
    void MovieFinished() override { ++finished; }
    void MovieAddedFrame(long n) override { added.push_back(n); }
};

// An overview control's stand-in: method 11 writes a picture to the path.
struct Overview : CDispatchTable {
    // The count shows how often the recorder asked for a picture; the paths let a test check
    // afterwards that the files were removed.
    int calls = 0;
    std::vector<std::string> paths;
    bool answer = true;
    Overview()
    {
        AddMethod(11, "SaveCurrentImage", 1, [this](std::vector<DispArg>& a, COleVariant* r) {
            ++calls;
            const std::string path = VariantToString(a[0].value).str();
            paths.push_back(path);
            const QzimageHandle h = Qzimage_New();
            std::vector<unsigned char> bgr(30 * 20 * 3);
            for (size_t i = 0; i < bgr.size(); i += 3) bgr[i] = 255;  // blue
            Qzimage_CreateFromByte24(h, 30, 20, bgr.data());
            // Type code 0 is the one TypeCodeFor gives for a .bmp file.
            Qzimage_Save(h, path.c_str(), 0);
            Qzimage_Delete(h);
            *r = COleVariant(answer);
            return S_OK;
        });
    }
};

// Gives each test a folder of its own with a written scene project, and replaces the measurements
// and hooks of the control and the export by fixed ones. Those are static, so they outlast the
// test's viewer: TearDown has to put each of them back, or the next test in the process would run
// with them.
class ExportMovie : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Answers 60 frames per second without measuring, so the tests do not depend on the speed
        // of the machine.
        Ctrl::SetSpeedTest([](int& fps) {
            fps = 60;
            return TRUE;
        });
        Ctrl::SetProcessorCount(4);
        Ctrl::SetAffinityHook([](uint64_t) {});
        // Fewer draws than the 30 and 30 that TearDown restores, which keeps the tiled exports
        // short.
        CViewExport::SetTileDraws(2, 0);
        // The process id and the test name keep tests that run at the same time in separate
        // processes out of each other's folder.
        m_folder = fs::temp_directory_path() / ("viewer_export_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_folder);
        m_project = viewer_test::WriteSceneProject(m_folder, "fly", {});
    }
    void TearDown() override
    {
        CViewExport::SetTileDraws(30, 30);
        CViewExport::SetTileHook(nullptr);
        Ctrl::SetSpeedTest(nullptr);
        Ctrl::SetProcessorCount(0);
        Ctrl::SetAffinityHook(nullptr);
        std::error_code ec;
        fs::remove_all(m_folder, ec);
        CGlExtensions::Clear();
    }
    std::string PathOf(const std::string& name) const { return (m_folder / name).string(); }
    // A viewer with the project loaded and one frame painted, so that a test can read the view
    // back at once. The load is checked with EXPECT because ASSERT cannot leave a function that
    // returns a value.
    std::unique_ptr<Viewer> Loaded(int w = 96, int h = 64)
    {
        auto v = std::make_unique<Viewer>(w, h);
        EXPECT_TRUE(v->ctrl->ProjectLoad(m_project.c_str(), FALSE));
        v->ctrl->OnPaint();
        return v;
    }
    // Writes the picture for a person to look at, as PNG (type code 3), when VIEWER_TEST_PNG names
    // a folder; otherwise it does nothing. No test result depends on it.
    static void Save(QzimageHandle h, const char* name)
    {
        if (const char* folder = std::getenv("VIEWER_TEST_PNG")) Qzimage_Save(h, (std::string(folder) + "/" + name).c_str(), 3);
    }

    fs::path m_folder;
    std::string m_project;
};

// Takes y from the top of the picture, while Qzimage_GetRGB counts rows from the bottom: in a
// picture 64 rows high, yTop 0 reads row 63.
std::array<int, 3> Rgb(QzimageHandle h, int x, int yTop)
{
    unsigned char r = 0, g = 0, b = 0;
    Qzimage_GetRGB(h, x, Qzimage_GetHeight(h) - 1 - yTop, &r, &g, &b);
    return {r, g, b};
}

// Frames of an AVI file as libavformat counts them (packets of the video stream).
int AviFrames(const std::string& path, int* width = nullptr, int* height = nullptr)
{
    // The result is -1 when the file cannot be opened and 0 when it has no video stream; in both
    // cases width and height keep the caller's values.
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) != 0) return -1;
    avformat_find_stream_info(ctx, nullptr);
    const int stream = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int frames = 0;
    if (stream >= 0) {
        if (width) *width = ctx->streams[stream]->codecpar->width;
        if (height) *height = ctx->streams[stream]->codecpar->height;
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(ctx, packet) >= 0) {
            if (packet->stream_index == stream) ++frames;
            // Released whether counted or not, since packets of other streams hold a buffer as
            // well.
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&ctx);
    return frames;
}

// --- export -------------------------------------------------------------------------------

TEST_F(ExportMovie, TypeCodesFollowTheExtension)
{
    struct Case {
        const char* path;
        int code;
    };
    // Upper and lower case are the same, and 255 stands for an extension that is not known or not
    // there. Of the TIFF spellings only the short one is known, and a dot in a folder name before
    // a backslash does not count.
    for (const Case& c : {Case{"a.tif", 4}, Case{"a.JPG", 1}, Case{"x/y.gif", 2}, Case{"a.Bmp", 0}, Case{"a.qzi", 5},
                          Case{"a.png", 3}, Case{"a.txt", 255}, Case{"a.tiff", 255}, Case{"dir.png\\noext", 255},
                          Case{"", 255}})
        EXPECT_EQ(CViewExport::TypeCodeFor(c.path), c.code) << c.path;
}

TEST_F(ExportMovie, ViewSaveWritesJpegAtQuality70AndPassesUnknownTypes)
{
    auto v = Loaded();
    Ctrl& ctrl = *v->ctrl;
    const QzimageHandle view = Qzimage_New();
    ASSERT_TRUE(CViewExport::Render2Qzimage(ctrl, view));
    EXPECT_EQ(Qzimage_GetWidth(view), 96);
    EXPECT_EQ(Qzimage_GetHeight(view), 64);
    Save(view, "view.png");
    // The reference is written by hand from the same view at quality 70. If ViewSave used another
    // quality or other pixels, the comparison of the two files byte by byte would fail.
    Qzimage_SetQuality(view, 70);
    ASSERT_TRUE(Qzimage_Save(view, PathOf("reference.jpg").c_str(), 1));
    ASSERT_TRUE(CViewExport::ViewSave(ctrl, PathOf("saved.JPG").c_str()));
    auto bytes = [](const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    const std::string saved = bytes(PathOf("saved.JPG"));
    // Fatal when it fails, because the next lines index the first two bytes, the start marker of a
    // JPEG file.
    ASSERT_GT(saved.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(saved[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(saved[1]), 0xD8);
    EXPECT_EQ(saved, bytes(PathOf("reference.jpg")));
    // ".txt": code 255, and the library's answer for it.
    const int expected = Qzimage_Save(view, PathOf("direct.txt").c_str(), 255);
    // Compared with what the library itself answers for code 255, so the test demands that the
    // code is passed on and not that it succeeds or fails.
    EXPECT_EQ(CViewExport::ViewSave(ctrl, PathOf("saved.txt").c_str()), expected);
    // An unwritable output answers FALSE.
    EXPECT_FALSE(CViewExport::ViewSave(ctrl, PathOf("missing/dir/view.png").c_str()));
    Qzimage_Delete(view);
}

TEST_F(ExportMovie, ViewSaveExRefusesSizesBeyondTheWindowWithoutDrawing)
{
    auto v = Loaded();
    Ctrl& ctrl = *v->ctrl;
    int drawn = 0;
    ctrl.GetScene().SetDrawHook([&] { ++drawn; });
    // Switched off first to tell the two outcomes apart: a refused export must leave the timer
    // off, a drawn one leaves it running.
    ctrl.SetTimerEnabled(FALSE);
    // The window is 96 x 64, so each pair breaks one limit: one pixel too wide, one too high, no
    // width, a negative height.
    for (auto [w, h] : {std::pair{97L, 64L}, std::pair{96L, 65L}, std::pair{0L, 10L}, std::pair{10L, -1L}}) {
        EXPECT_FALSE(CViewExport::ViewSaveEx(ctrl, w, h, PathOf("ex.png").c_str()));
    }
    EXPECT_EQ(drawn, 0);
    EXPECT_FALSE(fs::exists(PathOf("ex.png")));
    EXPECT_FALSE(ctrl.GetTimerEnabled());
    // A smaller frame: drawn once, at its size; the timer runs afterwards.
    ASSERT_TRUE(CViewExport::ViewSaveEx(ctrl, 40, 30, PathOf("ex.png").c_str()));
    EXPECT_EQ(drawn, 1);
    EXPECT_TRUE(ctrl.GetTimerEnabled());
    int w = 0, h = 0, bits = 0;
    ASSERT_TRUE(Qzimage_ReadInfo(PathOf("ex.png").c_str(), &w, &h, &bits));
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    // Without a project nothing is drawn: FALSE.
    ctrl.ProjectUnload();
    EXPECT_FALSE(CViewExport::ViewSaveEx(ctrl, 40, 30, PathOf("ex2.png").c_str()));
}

// The tiled image equals a one-shot frame of its size: tiles in place, none
// flipped, seams continuous.
TEST_F(ExportMovie, TiledImageMatchesAOneShotFrameOfItsSize)
{
    // The window is as large as the later tiled image, 2 x 64 by 2 x 48, so one ordinary frame can
    // serve as the reference.
    auto big = Loaded(128, 96);
    const QzimageHandle oneShot = Qzimage_New();
    ASSERT_TRUE(CViewExport::Render2QzimageEx(*big->ctrl, oneShot, 128, 96));
    Save(oneShot, "oneshot.png");
    big.reset();

    auto v = Loaded(64, 48);
    Ctrl& ctrl = *v->ctrl;
    // The export changes the render target and must bring the viewpoint back, so position and
    // angles are noted before it and compared at the end.
    double x0, y0, z0, yaw0, pitch0, roll0;
    ctrl.GetScene().GetAirplane().GetPosition(x0, y0, z0);
    ctrl.GetScene().GetAirplane().GetAngles(yaw0, pitch0, roll0);
    // Off before the export, so that finding it on afterwards shows that the export started it.
    ctrl.SetTimerEnabled(FALSE);
    const QzimageHandle tiled = Qzimage_New();
    ASSERT_TRUE(CViewExport::Render2QzimageTiled(ctrl, tiled, 64, 48, 2));
    Save(tiled, "tiled.png");
    ASSERT_EQ(Qzimage_GetWidth(tiled), 128);
    ASSERT_EQ(Qzimage_GetHeight(tiled), 96);
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x) {
            const auto a = Rgb(tiled, x, y), b = Rgb(oneShot, x, y);
            for (int k = 0; k < 3; ++k) {
                sum += std::abs(a[k] - b[k]);
                worst = std::max(worst, std::abs(a[k] - b[k]));
            }
        }
    // The mean is taken over 128 x 96 x 3 = 36864 channel values. Small differences along edges
    // stay below the limit, while a flipped or misplaced tile moves large areas and exceeds it.
    EXPECT_LT(sum / (128 * 96 * 3), 3.0);
    // The one-shot frame is not uniform, so the comparison means something.
    int spread = 0;
    // Samples the green channel on a grid of every eighth pixel against the top left corner. A
    // picture of one colour would pass the comparison above even with its tiles exchanged.
    for (int y = 0; y < 96; y += 8)
        for (int x = 0; x < 128; x += 8) spread = std::max(spread, std::abs(Rgb(oneShot, x, y)[1] - Rgb(oneShot, 0, 0)[1]));
    EXPECT_GT(spread, 20);
    // As before: window mode, project, viewpoint; timer running; not suspended.
    EXPECT_FALSE(ctrl.IsBitmapMode());
    EXPECT_TRUE(ctrl.GetScene().IsLoaded());
    EXPECT_TRUE(ctrl.GetTimerEnabled());
    double x1, y1, z1, yaw1, pitch1, roll1;
    ctrl.GetScene().GetAirplane().GetPosition(x1, y1, z1);
    ctrl.GetScene().GetAirplane().GetAngles(yaw1, pitch1, roll1);
    EXPECT_NEAR(x1, x0, 1e-3);
    EXPECT_NEAR(y1, y0, 1e-3);
    EXPECT_NEAR(z1, z0, 1e-3);
    EXPECT_NEAR(yaw1, yaw0, 1e-6);
    // Back at 0, so the wait cursor of the export has been taken away again.
    EXPECT_EQ(v->host.m_waitCursor, 0);
    Qzimage_Delete(tiled);
    Qzimage_Delete(oneShot);
}

// Stands at namespace scope because the tile hook captures nothing. It is cleared before each
// export; otherwise the origins of earlier exports would be counted too.
std::vector<std::pair<int, int>> g_tileOrigins;

TEST_F(ExportMovie, TiledSizesTileOrderAndMakerLabelInTheLastTileOnly)
{
    auto v = Loaded(64, 48);
    Ctrl& ctrl = *v->ctrl;
    CViewExport::SetTileHook([](int x0, int y0) { g_tileOrigins.emplace_back(x0, y0); });
    struct Case {
        int tw, th, m;
    };
    // One single tile, four tiles smaller than the window with odd sides, and four tiles of
    // exactly the window size.
    for (const Case& c : {Case{50, 30, 1}, Case{45, 31, 2}, Case{64, 48, 2}}) {
        // The same export without and with the maker label (and crosshair, and
        // a compass while driving, which exports leave out).
        QzimageHandle images[2];
        // Pass 0 draws with both switches off and pass 1 with both on, so the two images may
        // differ only by what the switches add.
        for (int on = 0; on < 2; ++on) {
            CFrameOverlays::SetSwitches(ctrl, on == 1, on == 1);
            g_tileOrigins.clear();
            images[on] = Qzimage_New();
            ASSERT_TRUE(CViewExport::Render2QzimageTiled(ctrl, images[on], c.tw, c.th, c.m)) << c.tw;
            EXPECT_EQ(Qzimage_GetWidth(images[on]), c.tw * c.m);
            EXPECT_EQ(Qzimage_GetHeight(images[on]), c.th * c.m);
            // Columns outside, rows inside.
            ASSERT_EQ(g_tileOrigins.size(), static_cast<size_t>(c.m * c.m));
            // With tiles of 45 x 31, entry 1 is (0, 31) and entry 2 is (45, 0). A single tile has
            // no order to check.
            if (c.m == 2) {
                EXPECT_EQ(g_tileOrigins[1], std::make_pair(0, c.th));
                EXPECT_EQ(g_tileOrigins[2], std::make_pair(c.tw, 0));
            }
            EXPECT_FALSE(ctrl.IsBitmapMode());
            EXPECT_TRUE(ctrl.GetTimerEnabled());
        }
        Save(images[1], ("tiled" + std::to_string(c.tw) + ".png").c_str());
        // Every difference lies in the label's place: the bottom-right 104 x 28
        // pixels of the whole image (of the last tile).
        int inside = 0, outside = 0;
        const int w = c.tw * c.m, h = c.th * c.m;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (Rgb(images[0], x, y) == Rgb(images[1], x, y)) continue;
                // The label is also cut to the last tile. With four tiles of 45 x 31 the image is
                // 90 x 62: the label's 104 pixels would begin at x = -14, but the last tile begins
                // at x = 45, so a difference further left counts as outside.
                if (x >= w - 104 && y >= h - 28 && x >= w - c.tw && y >= h - c.th) ++inside;
                else ++outside;
            }
        EXPECT_GT(inside, 20) << c.tw;
        // The crosshair was switched on together with the label, so any trace of it in the middle
        // of an image would be counted here.
        EXPECT_EQ(outside, 0) << c.tw;
        Qzimage_Delete(images[0]);
        Qzimage_Delete(images[1]);
    }
}

TEST_F(ExportMovie, TiledExportRefusesBadSizesAndKeepsBitmapMode)
{
    auto v = Loaded(64, 48);
    Ctrl& ctrl = *v->ctrl;
    const QzimageHandle image = Qzimage_New();
    // Besides zero and negative values, two sizes are too large: 20000 x 2 gives a width of 40000,
    // and 2^20 x 2^12 gives 2^32, which no longer fits 32 bits, so a check made on a wrapped
    // product would let it through.
    for (auto [tw, th, m] : {std::tuple{0, 10, 1}, std::tuple{10, -1, 1}, std::tuple{10, 10, 0},
                             std::tuple{20000, 10, 2}, std::tuple{1 << 20, 1 << 20, 1 << 12}}) {
        EXPECT_FALSE(CViewExport::Render2QzimageTiled(ctrl, image, tw, th, m)) << tw;
    }
    EXPECT_EQ(v->host.m_waitCursor, 0);
    // In bitmap mode of the tile size no switch is made; in another bitmap
    // size the old one comes back.
    ASSERT_TRUE(ctrl.RenderingSetBitmap(80, 60, 24));
    // The switch to the bitmap dropped the project, and a tiled export needs one.
    ASSERT_TRUE(ctrl.ProjectLoad(m_project.c_str(), FALSE));
    // Tiles of 32 x 24 differ from the 80 x 60 bitmap, so this call switches the target and has to
    // switch back; the 80 x 60 export below fits the target as it is.
    ASSERT_TRUE(CViewExport::Render2QzimageTiled(ctrl, image, 32, 24, 2));
    EXPECT_TRUE(ctrl.IsBitmapMode());
    EXPECT_TRUE(ctrl.GetScene().IsLoaded());
    ASSERT_TRUE(CViewExport::ViewSaveTiled(ctrl, PathOf("t.png").c_str(), 80, 60, 1));
    EXPECT_TRUE(fs::exists(PathOf("t.png")));
    // Without a project: FALSE.
    ctrl.ProjectUnload();
    EXPECT_FALSE(CViewExport::Render2QzimageTiled(ctrl, image, 32, 24, 1));
    Qzimage_Delete(image);
}

// The fly-data block (white text in the top-right corner) is counted as
// the pixels that differ from the same frame without it. It must still be
// drawn after a tiled export and after a switch to a bitmap target,
// each of which draws in contexts of their own.
TEST_F(ExportMovie, FlyBlockSurvivesTiledExportAndTargetSwitch)
{
    auto v = Loaded(240, 160);
    Ctrl& ctrl = *v->ctrl;
    const QzimageHandle plain = Qzimage_New(), shown = Qzimage_New();
    // Paints and reads the view once without and once with the block, then counts the differing
    // pixels in the top right 140 x 100. Both frames are drawn anew on each call, so a count
    // describes the contexts of that moment and not an earlier picture.
    auto blockPixels = [&](const char* name) {
        ctrl.GetScene().GetSettings().m_FlySettings.m_bShowFlyParameters = 0;
        ctrl.OnPaint();
        EXPECT_TRUE(CViewExport::Render2Qzimage(ctrl, plain));
        ctrl.GetScene().GetSettings().m_FlySettings.m_bShowFlyParameters = 1;
        ctrl.OnPaint();
        EXPECT_TRUE(CViewExport::Render2Qzimage(ctrl, shown));
        Save(shown, name);
        int n = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 240 - 140; x < 240; ++x) n += Rgb(plain, x, y) != Rgb(shown, x, y);
        return n;
    };
    const int before = blockPixels("block_before.png");
    // A floor for the first count; without it the later comparisons with its half would pass on an
    // empty block.
    EXPECT_GT(before, 100);
    ASSERT_TRUE(CViewExport::ViewSaveTiled(ctrl, PathOf("tiled.png").c_str(), 120, 80, 2));
    const int afterTiled = blockPixels("block_after_tiled.png");
    // Half the first count is enough, so the text may differ from the earlier one while a missing
    // block still fails.
    EXPECT_GT(afterTiled, before / 2) << "block lost after the tiled export";
    // The switch unloads the project; it is loaded again into the bitmap.
    ASSERT_TRUE(ctrl.RenderingSetBitmap(240, 160, 24));
    ASSERT_TRUE(ctrl.ProjectLoad(m_project.c_str(), FALSE));
    const int afterSwitch = blockPixels("block_after_switch.png");
    EXPECT_GT(afterSwitch, before / 2) << "block lost after the target switch";
    Qzimage_Delete(plain);
    Qzimage_Delete(shown);
}

// The scene light dims the ground: the mean brightness of the lower half of
// the view (terrain) at light 0.3 is about 0.3 of that at light 1.
TEST_F(ExportMovie, SceneLightDimsTheTerrain)
{
    auto v = Loaded(160, 120);
    Ctrl& ctrl = *v->ctrl;
    const QzimageHandle image = Qzimage_New();
    // Sets the light, paints, and returns the mean of red + green + blue over rows 90 to 119, the
    // lowest quarter of the view. Full white would give 765.
    auto groundBrightness = [&](double light, const char* name) {
        EXPECT_TRUE(ctrl.GetScene().GetSettings().m_EnvironmentSettings.SetSceneLight(light));
        ctrl.OnPaint();
        EXPECT_TRUE(CViewExport::Render2Qzimage(ctrl, image));
        Save(image, name);
        double sum = 0;
        int n = 0;
        for (int y = 90; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                const auto c = Rgb(image, x, y);
                sum += c[0] + c[1] + c[2];
                ++n;
            }
        return sum / n;
    };
    const double full = groundBrightness(1.0, "light_full.png");
    const double dim = groundBrightness(0.3, "light_dim.png");
    // Guards the division below: with an almost black band the quotient would say nothing about
    // the light.
    ASSERT_GT(full, 60.0) << "no lit terrain in the lower band";
    // Accepts quotients from 0.22 to 0.38.
    EXPECT_NEAR(dim / full, 0.3, 0.08);
    Qzimage_Delete(image);
}

// A route's picture event reaches the control's own frames: a green
// picture shown at (8, 8) appears in the view, and once hidden it fades
// out and is dropped by the frames that follow.
TEST_F(ExportMovie, RoutePicturesAreDrawnAndRemovedByTheFrames)
{
    auto v = Loaded(120, 90);
    Ctrl& ctrl = *v->ctrl;
    viewer_test::Image picture;
    viewer_test::MakeImage(picture.h, 16, 16, [](int, int) { return std::array<int, 3>{30, 200, 90}; });
    const std::string png = PathOf("logo.png");
    ASSERT_TRUE(Qzimage_Save(picture.h, png.c_str(), -1));
    CRouteEvents show;
    ASSERT_TRUE(show.AddCommand(("ImageShow 8, 8, " + png).c_str()));
    CRouteEvents& active = ctrl.GetRouteEvents();
    // Route commands run inside the frame, with the viewer's context current.
    ASSERT_TRUE(ctrl.MakeTargetCurrent());
    active.Execute(&ctrl.GetScene().GetProject(), nullptr, &show, nullptr, 100, 0);
    // Released before the paints that follow, just as it was made current for the command alone.
    ctrl.ReleaseTarget();
    ASSERT_EQ(active.GetOverlayCount(), 1);
    const QzimageHandle frame = Qzimage_New();
    // The picture gains its opacity over many frames; read too early, its colour would still be
    // mixed with the ground and miss the tolerance of 12 below.
    for (int k = 0; k < 80; ++k) ctrl.OnPaint();  // fades in
    ASSERT_TRUE(CViewExport::Render2Qzimage(ctrl, frame));
    Save(frame, "route_picture.png");
    // Somewhere in the picture's 16 x 16 square the green of the picture.
    int green = 0;
    // The whole view is searched, so the count does not prove the position. More than 150 of the
    // picture's 256 pixels must match within 12 in each channel.
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x) {
            const auto c = Rgb(frame, x, y);
            green += std::abs(c[0] - 30) < 12 && std::abs(c[1] - 200) < 12 && std::abs(c[2] - 90) < 12;
        }
    EXPECT_GT(green, 150) << "the picture is not in the frame";
    CRouteEvents hide;
    ASSERT_TRUE(hide.AddCommand(("ImageHide " + png).c_str()));
    ASSERT_TRUE(ctrl.MakeTargetCurrent());
    active.Execute(&ctrl.GetScene().GetProject(), nullptr, &hide, nullptr, 100, 0);
    ctrl.ReleaseTarget();
    // Hiding only begins the fading; the overlay leaves the list in a later frame. The limit of
    // 200 paints lets the test fail instead of running on for ever.
    for (int k = 0; k < 200 && active.GetOverlayCount() > 0; ++k) ctrl.OnPaint();
    EXPECT_EQ(active.GetOverlayCount(), 0);
    // One more paint after the list is empty, so that the frame read back was drawn without the
    // picture from its start.
    ctrl.OnPaint();
    ASSERT_TRUE(CViewExport::Render2Qzimage(ctrl, frame));
    Save(frame, "route_picture_gone.png");
    green = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x) {
            const auto c = Rgb(frame, x, y);
            green += std::abs(c[0] - 30) < 12 && std::abs(c[1] - 200) < 12 && std::abs(c[2] - 90) < 12;
        }
    // Not zero, because a few ground pixels may happen to have a similar green.
    EXPECT_LT(green, 20);
    Qzimage_Delete(frame);
    // The list is emptied with the viewer's context current, as the commands were run, and before
    // the viewer goes away.
    ASSERT_TRUE(ctrl.MakeTargetCurrent());
    active.RemoveAll();
    ctrl.ReleaseTarget();
}

// --- movies ---------------------------------------------------------------------------------

TEST_F(ExportMovie, MovieHoldsFrameMaxMinusOneFramesAndFinishesAfterThem)
{
    auto v = Loaded(64, 48);
    Ctrl& ctrl = *v->ctrl;
    Events events;
    ctrl.Events().Advise(&events);
    CMovieRecorder& movie = ctrl.GetMovie();
    const std::string avi = PathOf("m.avi");
    // Fifteen frames per second and a limit of 100. The start itself adds frame 1, so the event is
    // there before any paint; paints 1 to 98 add frames 2 to 99, and paint 99 meets the limit and
    // ends the movie.
    ASSERT_TRUE(movie.MovieStart(avi.c_str(), 3, 15, 100, "", 0, FALSE, FALSE, 0, 0, 0, 0));
    EXPECT_TRUE(movie.GetMovieIsStarted());
    ASSERT_EQ(events.added.size(), 1u);
    EXPECT_EQ(events.added[0], 1);
    int paints = 0;
    // The limit of 150 ends the loop when the end event never comes.
    while (events.finished == 0 && paints < 150) {
        ctrl.OnPaint();
        ++paints;
    }
    EXPECT_EQ(events.finished, 1);
    EXPECT_EQ(paints, 99);  // the 99th frame came from the 98th paint; the next paint stops
    EXPECT_FALSE(movie.GetMovieIsStarted());
    EXPECT_EQ(events.added.size(), 99u);
    EXPECT_EQ(events.added.back(), 99);
    int w = 0, h = 0;
    // The file must agree with the events: as many frames as were announced, at the size of the
    // window.
    EXPECT_EQ(AviFrames(avi, &w, &h), 99);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_TRUE(v->host.m_messages.empty());
    ctrl.Events().Unadvise(&events);
}

TEST_F(ExportMovie, FrameMaxOneStopsBeforeAnyFrameAndStopWithoutMovieFinishes)
{
    auto v = Loaded(64, 48);
    Ctrl& ctrl = *v->ctrl;
    Events events;
    ctrl.Events().Advise(&events);
    CMovieRecorder& movie = ctrl.GetMovie();
    // A stop without a running movie still succeeds and still raises the end event.
    EXPECT_TRUE(movie.MovieStop());
    EXPECT_EQ(events.finished, 1);
    const std::string avi = PathOf("one.avi");
    // A limit of N gives N - 1 frames, so a limit of 1 leaves none: the start answers FALSE,
    // creates no file and shows no message, yet it raises the end event, the second after that of
    // the stop above.
    EXPECT_FALSE(movie.MovieStart(avi.c_str(), 0, 15, 1, "", 0, FALSE, FALSE, 0, 0, 0, 0));
    EXPECT_EQ(events.finished, 2);
    EXPECT_TRUE(events.added.empty());
    EXPECT_TRUE(v->host.m_messages.empty());
    EXPECT_FALSE(movie.GetMovieIsStarted());
    EXPECT_FALSE(fs::exists(avi));
    ctrl.Events().Unadvise(&events);
}

TEST_F(ExportMovie, WriterFailuresAreShownAndLeaveNoMovie)
{
    auto v = Loaded(64, 48);
    Ctrl& ctrl = *v->ctrl;
    Events events;
    ctrl.Events().Advise(&events);
    CMovieRecorder& movie = ctrl.GetMovie();
    // The folders do not exist, so the writer cannot create its file.
    const std::string avi = PathOf("no/such/dir/m.avi");
    EXPECT_FALSE(movie.MovieStart(avi.c_str(), 0, 15, 100, "", 0, FALSE, FALSE, 0, 0, 0, 0));
    ASSERT_EQ(v->host.m_messages.size(), 1u);
    EXPECT_FALSE(v->host.m_messages[0].IsEmpty());
    EXPECT_EQ(events.finished, 1);
    // The first frame is announced although the writer fails, so a host must not take
    // MovieAddedFrame as proof of a file. The end event still follows, and the failure reaches the
    // user as one message.
    EXPECT_EQ(events.added.size(), 1u);
    EXPECT_FALSE(movie.HasWriter());
    EXPECT_FALSE(fs::exists(avi));
    ctrl.Events().Unadvise(&events);
}

TEST_F(ExportMovie, SecondStartClosesTheFirstMovie)
{
    auto v = Loaded(64, 48);
    Ctrl& ctrl = *v->ctrl;
    Events events;
    ctrl.Events().Advise(&events);
    CMovieRecorder& movie = ctrl.GetMovie();
    // The frame limit 0 sets no practical limit; the recorder then reports 999999.
    ASSERT_TRUE(movie.MovieStart(PathOf("a.avi").c_str(), 0, 15, 0, "", 0, FALSE, FALSE, 0, 0, 0, 0));
    for (int i = 0; i < 4; ++i) ctrl.OnPaint();
    ASSERT_TRUE(movie.MovieStart(PathOf("b.avi").c_str(), 0, 15, 0, "", 0, FALSE, FALSE, 0, 0, 0, 0));
    // Came from the second start, which ends the running movie before it begins its own.
    EXPECT_EQ(events.finished, 1);
    // The first file is complete and readable.
    EXPECT_EQ(AviFrames(PathOf("a.avi")), 5);
    ctrl.OnPaint();
    // Stopped before counting, so that the writer has finished the file.
    movie.MovieStop();
    EXPECT_EQ(AviFrames(PathOf("b.avi")), 2);
    ctrl.Events().Unadvise(&events);
}

// The inset at (DisplaceLeft + 4, bottom - its height) with a black frame,
// the overlay picture without its transparent colour, the temporary bitmap
// gone after each frame.
TEST_F(ExportMovie, FramesCarryTheOverviewInsetAndTheOverlay)
{
    auto v = Loaded(96, 64);
    Ctrl& ctrl = *v->ctrl;
    Overview overview;
    ctrl.AttachOverview(&overview);
    // The overlay: magenta (transparent) with a red 10 x 6 block at (40, 5).
    const std::string overlay = PathOf("overlay.bmp");
    {
        const QzimageHandle h = Qzimage_New();
        std::vector<unsigned char> bgr(96 * 64 * 3);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x) {
                // The buffer holds its rows from the bottom up, with blue first in each pixel: y =
                // 0, the top row, goes to row 63.
                unsigned char* p = &bgr[(static_cast<size_t>(63 - y) * 96 + x) * 3];
                const bool red = x >= 40 && x < 50 && y >= 5 && y < 11;
                p[0] = red ? 0 : 255;
                p[1] = 0;
                p[2] = 255;
            }
        Qzimage_CreateFromByte24(h, 96, 64, bgr.data());
        Qzimage_Save(h, overlay.c_str(), 0);
        Qzimage_Delete(h);
    }
    CMovieRecorder& movie = ctrl.GetMovie();
    // Magenta as the transparent colour reads the same with red or blue first. The switch TRUE
    // asks for the inset, 6 moves it from the left and 3 from the bottom: its left edge is 6 + 4 =
    // 10 and its lower end 64 - 3 - 4 = 57.
    ASSERT_TRUE(movie.MovieStart(PathOf("o.avi").c_str(), 0, 15, 0, overlay.c_str(), 0x00FF00FF, FALSE, TRUE, 6, 0, 0,
                                 3));
    // Compose one frame by hand from a known image to look at its pixels.
    const QzimageHandle frame = Qzimage_New();
    // An even grey as the background, so that a pixel in the finished frame shows clearly whether
    // the inset, the overlay or neither covered it.
    std::vector<unsigned char> grey(96 * 64 * 3, 100);
    Qzimage_CreateFromByte24(frame, 96, 64, grey.data());
    // Capture what goes to the writer through the overview's answer count and
    // the file left behind; the composition itself is checked below.
    const int callsBefore = overview.calls;
    // The start has already recorded a frame of the view, which makes this one the second, and the
    // paint below adds a third.
    ASSERT_TRUE(movie.AddFrameToMovie(frame));
    EXPECT_EQ(overview.calls, callsBefore + 1);
    // The recorder has the overview write a picture file for the frame and must delete it once it
    // is drawn in, or a long movie would leave one file for each frame.
    for (const std::string& p : overview.paths) EXPECT_FALSE(fs::exists(p)) << p;
    ctrl.OnPaint();
    for (const std::string& p : overview.paths) EXPECT_FALSE(fs::exists(p)) << p;
    // The file is complete only after the stop, and the decoder below reads it from disk.
    movie.MovieStop();
    Qzimage_Delete(frame);

    // Decode the movie's last frame (the hand-made one is the second) and look.
    AVFormatContext* ctx = nullptr;
    ASSERT_EQ(avformat_open_input(&ctx, PathOf("o.avi").c_str(), nullptr, nullptr), 0);
    avformat_find_stream_info(ctx, nullptr);
    const int stream = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(stream, 0);
    const AVCodec* codec = avcodec_find_decoder(ctx->streams[stream]->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, ctx->streams[stream]->codecpar);
    ASSERT_EQ(avcodec_open2(dec, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* decoded = av_frame_alloc();
    int index = 0;
    bool checked = false;
    while (av_read_frame(ctx, packet) >= 0) {
        // Packets of other streams are passed over, and a packet the decoder refuses yields no
        // frame; neither moves the index.
        if (packet->stream_index == stream && avcodec_send_packet(dec, packet) == 0) {
            while (avcodec_receive_frame(dec, decoded) == 0) {
                // Other frames are decoded but not examined: the first and the third show the
                // scene, whose colours are not known here.
                if (++index != 2) continue;
                // msvideo1 decodes to RGB555; compare coarse colours.
                ASSERT_EQ(decoded->format, AV_PIX_FMT_RGB555LE);
                auto rgb = [&](int x, int y) {
                    // Five bits per channel with red on top, spread to 0..255: the grey 100 is
                    // stored as 12 and comes back as 98.
                    const uint16_t v = reinterpret_cast<const uint16_t*>(decoded->data[0] + y * decoded->linesize[0])[x];
                    return std::array<int, 3>{((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31};
                };
                auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
                    // The width of 40 covers both the coarse steps of five bits, about 8 each, and
                    // the losses of the codec.
                    return std::abs(a[0] - b[0]) < 40 && std::abs(a[1] - b[1]) < 40 && std::abs(a[2] - b[2]) < 40;
                };
                // Inset: 30 x 20 blue at x 10..39, bottom row 64 - 7 = 57 (exclusive), top 37.
                if (std::getenv("VIEWER_TEST_PNG")) {
                    std::vector<unsigned char> bgr(static_cast<size_t>(decoded->width) * decoded->height * 3);
                    for (int y = 0; y < decoded->height; ++y)
                        for (int x = 0; x < decoded->width; ++x) {
                            const auto c = rgb(x, y);
                            unsigned char* p = &bgr[(static_cast<size_t>(decoded->height - 1 - y) * decoded->width + x) * 3];
                            p[0] = static_cast<unsigned char>(c[2]);
                            p[1] = static_cast<unsigned char>(c[1]);
                            p[2] = static_cast<unsigned char>(c[0]);
                        }
                    const QzimageHandle h = Qzimage_New();
                    Qzimage_CreateFromByte24(h, decoded->width, decoded->height, bgr.data());
                    Save(h, "movieframe.png");
                    Qzimage_Delete(h);
                }
                // A point well inside the inset, away from its frame and from the codec blocks
                // that mix with it.
                EXPECT_TRUE(near(rgb(20, 47), {0, 0, 255}));
                // The one-pixel black frame survives the codec's 4 x 4 blocks
                // only as a dark line: darker than the inset and the frame.
                auto dark = [](std::array<int, 3> c) { return c[0] + c[1] + c[2] < 200 && c[2] < 160; };
                // Plain inset blue sums to 255 and the plain grey to about 294, so neither passes
                // the limit of 200; pixels darkened by the frame line do.
                EXPECT_TRUE(dark(rgb(10, 40)));  // left edge
                EXPECT_TRUE(dark(rgb(25, 37)));  // top edge
                // Two pixels outside the frame, to the left and above: a line drawn too far out
                // would show here.
                EXPECT_FALSE(dark(rgb(8, 40)));
                EXPECT_FALSE(dark(rgb(25, 35)));
                EXPECT_TRUE(near(rgb(5, 47), {100, 100, 100}));
                // Overlay: the red block; magenta left out.
                EXPECT_TRUE(near(rgb(44, 8), {255, 0, 0}));
                // Inside the overlay picture but outside its red block: the grey shows because
                // magenta was left out.
                EXPECT_TRUE(near(rgb(60, 8), {100, 100, 100}));
                checked = true;
            }
        }
        av_packet_unref(packet);
    }
    // The checks sit inside the decoding loop, so without this a movie with fewer than two decoded
    // frames would pass unexamined.
    EXPECT_TRUE(checked);
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
    avformat_close_input(&ctx);
}

TEST_F(ExportMovie, MovieSettingsSteerTheFrameOverlays)
{
    auto v = Loaded(64, 48);
    Ctrl& ctrl = *v->ctrl;
    CMovieRecorder& movie = ctrl.GetMovie();
    // The displacements differ from one another, 1, 7, 9 and 11 for left, right, top and bottom,
    // so an exchange of two would be noticed in the states read below.
    ASSERT_TRUE(movie.MovieStart(PathOf("s.avi").c_str(), 0, 15, 0, "", 0, TRUE, FALSE, 1, 7, 9, 11));
    CFlyBlockState s = CFrameOverlays::FlyState(ctrl);
    EXPECT_TRUE(s.movieRecording);
    EXPECT_TRUE(s.movieShow);
    EXPECT_EQ(s.displaceRight, 7);
    EXPECT_EQ(s.displaceTop, 9);
    COverlayFrame f = CFrameOverlays::OverlayFrame(ctrl);
    EXPECT_TRUE(f.movieWriterOpen);
    EXPECT_EQ(f.displaceBottom, 11);
    movie.MovieStop();
    // After the stop the overlays must no longer be moved for the movie, so the displacement reads
    // 0 again, while the frame limit and the rate keep their values; 999999 is what the limit 0
    // became.
    s = CFrameOverlays::FlyState(ctrl);
    EXPECT_FALSE(s.movieRecording);
    EXPECT_EQ(s.displaceRight, 0);
    EXPECT_EQ(movie.GetFrameMax(), 999999);
    EXPECT_EQ(movie.GetFramesPerSecond(), 15);
}

TEST_F(ExportMovie, CodecOptionsFileComesFromTheSorvexFolder)
{
    const fs::path folder = CMovieRecorder::CodecFolder();
    EXPECT_EQ(folder, vortana::DataFolder() / "Sorvex");
    std::error_code ec;
    const bool existed = fs::exists(folder / "CODEC.ini", ec);
    // The folder is the real data folder and not the test's own, so an existing setting is left
    // alone: the writes below would replace it.
    if (existed) GTEST_SKIP() << "a real codec setting is present";
    fs::create_directories(folder, ec);
    std::ofstream(folder / "CODEC.ini") << "[CODEC]\nName=Quick\n";
    EXPECT_EQ(CMovieRecorder::CodecOptionsFile(), "");  // named, but no options file
    std::ofstream(folder / "Quick.avc") << "x";
    EXPECT_EQ(CMovieRecorder::CodecOptionsFile(), (folder / "Quick.avc").string());
    // Both files are removed so that later movies do not pick up the setting; the folder itself
    // stays.
    fs::remove(folder / "Quick.avc", ec);
    fs::remove(folder / "CODEC.ini", ec);
}

}  // namespace

namespace {

// The control's frame draws the fly block and the overlays after the scene;
// reading the view back sees them (they are part of movies), a one-shot
// frame at a size does not.
TEST_F(ExportMovie, PaintedFramesCarryTheOverlaysAndSizedExportsDoNot)
{
    auto v = Loaded(240, 160);
    Ctrl& ctrl = *v->ctrl;
    const QzimageHandle plain = Qzimage_New(), decorated = Qzimage_New(), sized = Qzimage_New();
    // Reads the frame that Loaded painted, before the fly block and the other overlays are
    // switched on.
    ASSERT_TRUE(CViewExport::Render2Qzimage(ctrl, plain));
    ctrl.GetScene().GetSettings().m_FlySettings.m_bShowFlyParameters = 1;
    CFrameOverlays::SetSwitches(ctrl, true, true);
    ctrl.OnPaint();
    ASSERT_TRUE(CViewExport::Render2Qzimage(ctrl, decorated));
    Save(decorated, "decorated.png");
    int flyBlock = 0, crosshair = 0, maker = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x) {
            if (Rgb(plain, x, y) == Rgb(decorated, x, y)) continue;
            // The crosshair's place is the 100 x 100 square around the centre (120, 80). It shares
            // x 100 to 169, y 30 to 99 with the fly block's corner, and the order of the tests
            // counts differences there for the fly block.
            if (x >= 240 - 140 && y < 100) ++flyBlock;
            else if (x >= 70 && x < 170 && y >= 30 && y < 130) ++crosshair;
            else if (x >= 240 - 104 && y >= 160 - 28) ++maker;
        }
    EXPECT_GT(flyBlock, 100);
    EXPECT_GT(crosshair, 100);
    EXPECT_GT(maker, 20);
    // The switches are still on, so the sized frame is plain because the export leaves the
    // overlays out and not because they were off.
    ASSERT_TRUE(CViewExport::Render2QzimageEx(ctrl, sized, 240, 160));
    Save(sized, "sized.png");
    int changed = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x) {
            const auto a = Rgb(sized, x, y), b = Rgb(plain, x, y);
            // A pixel counts when one channel moves by more than 40, so slight differences between
            // two drawings of the scene are ignored, while white text or a crosshair would stand
            // out.
            changed += std::abs(a[0] - b[0]) > 40 || std::abs(a[1] - b[1]) > 40 || std::abs(a[2] - b[2]) > 40;
        }
    EXPECT_LT(changed, 20);  // no text, crosshair or label in the sized frame
    Qzimage_Delete(plain);
    Qzimage_Delete(decorated);
    Qzimage_Delete(sized);
}

}  // namespace

namespace {

// Refuses from inside the question itself: ProjectModified is raised before the unload, and the
// call made there cancels it. The pointer ctrl must be set before the object is advised.
struct Veto : IVortana3DViewerEvents {
    Ctrl* ctrl = nullptr;
    int asked = 0;
    void ProjectModified() override
    {
        ++asked;
        ctrl->CancelQueryUnload();
    }
};

// The host keeps a modified project: the export gives up and changes nothing.
TEST_F(ExportMovie, TiledExportStopsWhenTheHostKeepsTheProject)
{
    auto v = Loaded(64, 48);
    Ctrl& ctrl = *v->ctrl;
    Veto veto;
    veto.ctrl = &ctrl;
    ctrl.Events().Advise(&veto);
    // Marks the project as changed, which leads the control to ask. In window mode the export
    // needs a bitmap target, and that switch unloads the project.
    ctrl.SetModifiedFlag();
    const QzimageHandle image = Qzimage_New();
    EXPECT_FALSE(CViewExport::Render2QzimageTiled(ctrl, image, 32, 24, 2));
    // Asked once: after the refusal the export does not try again for the next tile.
    EXPECT_EQ(veto.asked, 1);
    EXPECT_TRUE(ctrl.GetScene().IsLoaded());
    EXPECT_FALSE(ctrl.IsBitmapMode());
    EXPECT_TRUE(ctrl.GetTimerEnabled());
    EXPECT_EQ(v->host.m_waitCursor, 0);
    // The view still draws.
    ctrl.OnPaint();
    EXPECT_TRUE(CViewExport::Render2Qzimage(ctrl, image));
    ctrl.Events().Unadvise(&veto);
    Qzimage_Delete(image);
}

TEST_F(ExportMovie, MissingOrUnreadableOverlayLeavesFramesPlain)
{
    auto v = Loaded(64, 48);
    Ctrl& ctrl = *v->ctrl;
    std::ofstream(PathOf("broken.bmp")) << "not a picture";
    // The first file does not exist and the second exists but is no picture; the recorder must
    // treat both as no overlay, still start, and show no message.
    for (const std::string& overlay : {PathOf("none.bmp"), PathOf("broken.bmp")}) {
        CMovieRecorder& movie = ctrl.GetMovie();
        const std::string avi = PathOf("plain.avi");
        ASSERT_TRUE(movie.MovieStart(avi.c_str(), 0, 15, 0, overlay.c_str(), 0, FALSE, FALSE, 0, 0, 0, 0)) << overlay;
        ctrl.OnPaint();
        movie.MovieStop();
        // One frame from the start and one from the paint. Both rounds write the same file, so the
        // second also replaces an existing movie.
        EXPECT_EQ(AviFrames(avi), 2);
    }
    EXPECT_TRUE(v->host.m_messages.empty());
}

}  // namespace
