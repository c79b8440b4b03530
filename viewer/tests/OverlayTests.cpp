// The frame's overlays: the fly-parameter block (with a recording text sink),
// the maker label's pulse and pictures, the crosshair and the compass rose,
// drawn into a real OpenGL context (surfaceless EGL).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BitmapHelpers.h"
#include "Clock.h"
#include "EglContext.h"
#include "FlyParameters.h"
#include "GlExtensions.h"
#include "GlHeaders.h"
#include "Qzimage.h"
#include "ViewerOverlays.h"

namespace {

struct BitmapDeleter {
    void operator()(VortanaBitmap* b) const { VortanaBitmapFree(b); }
};
using Bitmap = std::unique_ptr<VortanaBitmap, BitmapDeleter>;

// Saves a bitmap or the context as PNG when VIEWER_TEST_PNG names a folder,
// so that the pictures can be looked at.
void MaybeSave(const VortanaBitmap* b, const char* name)
{
    const char* folder = std::getenv("VIEWER_TEST_PNG");
    if (!folder || !b) return;
    const QzimageHandle h = Qzimage_New();
    if (Qzimage_CreateFromBitmap(h, b)) Qzimage_Save(h, (std::string(folder) + "/" + name).c_str(), 3);
    Qzimage_Delete(h);
}

// One print of the block: where and what.
struct Printed {
    float x, y;
    std::string text;
};
class RecordingOut : public IFlyTextOut {
public:
    explicit RecordingOut(std::vector<Printed>* log) : m_log(log) {}
    void SetRasterPos(float x, float y) override
    {
        m_x = x;
        m_y = y;
    }
    void Print(const std::string& text) override { m_log->push_back({m_x, m_y, text}); }

private:
    std::vector<Printed>* m_log;
    float m_x = 0, m_y = 0;
};

class Overlays : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_context = std::make_unique<vortana::test::EglContext>(256, 256);
        ASSERT_TRUE(m_context->IsValid()) << m_context->Error();
        ASSERT_TRUE(CGlExtensions::Init());
        m_fly.SetTextOut(std::make_unique<RecordingOut>(&m_log));
        CFlyParameters::SpinnerCounter(999) = 0;
        CFlyParameters::SpinnerCounter(-999) = 0;
    }
    void TearDown() override { CGlExtensions::Clear(); }
    // RGB of a pixel, y counted from the top.
    std::array<int, 3> Pixel(const std::vector<uint8_t>& rgba, int x, int y) const
    {
        const size_t i = (static_cast<size_t>(255 - y) * 256 + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
    void ClearTo(float r, float g, float b)
    {
        glViewport(0, 0, 256, 256);
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    std::unique_ptr<vortana::test::EglContext> m_context;
    std::vector<Printed> m_log;
    CFlyParameters m_fly;
};

CFlyBlockState Shown(int layout = 999)
{
    CFlyBlockState s;
    s.loadState = 2;
    s.layout = layout;
    s.showFlag = true;
    s.width = 400;
    s.height = 300;
    return s;
}

// --- fly-parameter block -----------------------------------------------------------------

TEST_F(Overlays, FlyBlockLabelsFormatsAndPlacesInBothLayouts)
{
    CFlyReadings r;
    r.x = 600123.4;
    r.y = 3930456.6;
    r.z = 812.5;
    r.speed = 250;
    r.yaw = 45.126;
    r.pitch = -3.5;
    r.roll = 1.004;
    r.elapsed = 10;
    r.framesPerSecond = 24.6;
    struct Case {
        int layout, dr, dt, v;
        float labelX, valueX, firstY;
    };
    const float W = 1.0f / 400, H = 1.0f / 300;
    const Case cases[] = {
        {999, 0, 0, 0, 0.5f - 138 * W, 0.5f - 54 * W, 0.5f - 15 * H},
        {999, 20, 7, -40, 0.5f - 158 * W, 0.5f - 74 * W, 0.5f - 22 * H},
        {-999, 0, 0, 0, -0.5f + 14 * W, -0.5f + 98 * W, 0.5f - 15 * H},
        {-999, 20, 7, -40, -0.5f + 34 * W, -0.5f + 118 * W, 0.5f - 22 * H - 40 * H},
    };
    const char* labels[8] = {"Latitude",    "Longitude",   "Altitude",       "Speed (kmh)",
                             "Pitch (deg.)", "Roll (deg.)", "Heading (deg.)", "FpS"};
    const char* values[8] = {"3930457", "600123", "812", "250 / 250", "-3.50", "1.00", "45.13", "25"};
    for (const Case& c : cases) {
        m_log.clear();
        m_fly.Reset();
        CFlyBlockState s = Shown(c.layout);
        s.displaceRight = c.dr;
        s.displaceTop = c.dt;
        s.flyInteractValue = c.v;
        ASSERT_TRUE(m_fly.ShowFlyParameters(s, r));
        ASSERT_EQ(m_log.size(), 16u);
        for (int i = 0; i < 8; ++i) {
            const Printed& label = m_log[static_cast<size_t>(2 * i)];
            const Printed& value = m_log[static_cast<size_t>(2 * i + 1)];
            EXPECT_EQ(label.text, labels[i]);
            EXPECT_EQ(value.text, values[i]) << labels[i];
            EXPECT_NEAR(label.x, c.labelX, 1e-6);
            EXPECT_NEAR(value.x, c.valueX, 1e-6);
            // Lines 11.7 x 0.83 pixels apart, downwards.
            EXPECT_NEAR(label.y, c.firstY - i * 11.7f * 0.83f * H, 1e-5);
            EXPECT_EQ(label.y, value.y);
        }
    }
}

TEST_F(Overlays, FlyBlockIsDrawnOnlyForTheTwoLayoutsAndTheDecidingSwitch)
{
    CFlyReadings r;
    struct Case {
        int loadState, layout;
        bool show, recording, movieShow, drawn;
    };
    const Case cases[] = {
        {2, 999, true, false, false, true},   {2, -999, true, false, false, true},
        {2, 0, true, false, false, false},    {2, 998, true, false, false, false},
        {0, 999, true, false, false, false},  {2, 999, false, false, false, false},
        // The movie's switch decides while a movie is recorded.
        {2, 999, true, true, false, false},   {2, 999, false, true, true, true},
    };
    for (const Case& c : cases) {
        m_log.clear();
        CFlyBlockState s = Shown(c.layout);
        s.loadState = c.loadState;
        s.showFlag = c.show;
        s.movieRecording = c.recording;
        s.movieShow = c.movieShow;
        EXPECT_EQ(m_fly.ShowFlyParameters(s, r), c.drawn ? TRUE : FALSE) << c.layout;
        EXPECT_EQ(m_log.size(), c.drawn ? 16u : 0u);
    }
}

TEST_F(Overlays, SpeedIsMeasuredSmoothedAndRestartedByAJump)
{
    CFlyReadings r;
    r.speed = 90;
    r.elapsed = 5;
    // First block: no measurement yet, the airplane's own speed.
    EXPECT_DOUBLE_EQ(m_fly.MeasureSpeed(r), 90);
    // 100 m in one second: 360 km/h; this is a jump of 3x: the history restarts.
    r.x += 100;
    r.elapsed = 6;
    EXPECT_DOUBLE_EQ(m_fly.MeasureSpeed(r), 360);
    EXPECT_EQ(m_fly.GetHistorySize(), 1u);
    // Equal timer values: the airplane's speed enters the history.
    r.x += 100;
    EXPECT_DOUBLE_EQ(m_fly.MeasureSpeed(r), (360 + 90) / 2.0);
    // Smaller changes are smoothed over up to 30 values.
    for (int i = 0; i < 40; ++i) {
        r.x += 50;
        r.elapsed += 1;
        m_fly.MeasureSpeed(r);  // 180 km/h each
    }
    EXPECT_EQ(m_fly.GetHistorySize(), 30u);
    EXPECT_DOUBLE_EQ(m_fly.GetAverageSpeed(), 180);
    // A reset forgets it all: the next block shows the airplane's speed.
    m_fly.Reset();
    EXPECT_DOUBLE_EQ(m_fly.MeasureSpeed(r), 90);
    // The displayed value is the average, then the airplane's speed.
    m_log.clear();
    m_fly.Reset();
    ASSERT_TRUE(m_fly.ShowFlyParameters(Shown(), r));
    EXPECT_EQ(m_log[7].text, "90 / 90");
}

// A project server that has stopped answering: the block ends with one line
// saying so while it lasts, below the eight values; gone once it answers.
TEST_F(Overlays, ASilentServerIsToldByOneLineWhileItLasts)
{
    bool silent = false;
    m_fly.SetServerSilent([&] { return silent; });
    CFlyReadings r;
    for (int layout : {999, -999}) {
        silent = false;
        m_log.clear();
        ASSERT_TRUE(m_fly.ShowFlyParameters(Shown(layout), r));
        ASSERT_EQ(m_log.size(), 16u);
        silent = true;
        m_log.clear();
        ASSERT_TRUE(m_fly.ShowFlyParameters(Shown(layout), r));
        ASSERT_EQ(m_log.size(), 17u) << layout;
        EXPECT_EQ(m_log[16].text, CFlyParameters::kServerSilentText);
        EXPECT_EQ(m_log[16].x, m_log[14].x) << "under the labels";
        EXPECT_LT(m_log[16].y, m_log[14].y) << "below the frame rate";
        silent = false;
        m_log.clear();
        ASSERT_TRUE(m_fly.ShowFlyParameters(Shown(layout), r));
        EXPECT_EQ(m_log.size(), 16u) << "cleared";
    }
    m_fly.SetServerSilent(nullptr);
}

namespace {
uint32_t g_overlayTick = 0;
uint32_t OverlayTick() { return g_overlayTick; }
}  // namespace

// Files of the project that arrived but no loader can use: one line says so
// for 20 s from the first of them, below the silent server's line when both
// show; then no more, however many follow (the tick stays the first one's).
TEST_F(Overlays, UnusableFilesAreToldByOneLineForTwentySeconds)
{
    SetTickCountSource(&OverlayTick);
    g_overlayTick = 50000;
    uint32_t since = 0;
    bool silent = false;
    m_fly.SetUnusableFilesSince([&] { return since; });
    m_fly.SetServerSilent([&] { return silent; });
    CFlyReadings r;
    struct Case {
        uint32_t since, now;
        bool silent;
        size_t lines;
    };
    const Case cases[] = {
        {0, 50000, false, 16},      // none yet
        {50000, 50000, false, 17},  // the first has just come
        {50000, 69999, false, 17},  // within 20 s
        {50000, 70000, false, 16},  // told: gone
        {50000, 200000, false, 16},
        {60000, 65000, true, 18},  // with the silent server's line
    };
    for (const Case& c : cases) {
        since = c.since;
        silent = c.silent;
        g_overlayTick = c.now;
        m_log.clear();
        ASSERT_TRUE(m_fly.ShowFlyParameters(Shown(), r));
        ASSERT_EQ(m_log.size(), c.lines) << c.since << " " << c.now;
        if (c.lines == 16) continue;
        const Printed& notice = m_log.back();
        EXPECT_EQ(notice.text, CFlyParameters::kUnusableFilesText);
        EXPECT_EQ(notice.x, m_log[14].x) << "under the labels";
        if (c.silent) {
            EXPECT_EQ(m_log[16].text, CFlyParameters::kServerSilentText);
            EXPECT_LT(notice.y, m_log[16].y) << "below the silent server's line";
        } else {
            EXPECT_LT(notice.y, m_log[14].y);
        }
    }
    m_fly.SetUnusableFilesSince(nullptr);
    m_fly.SetServerSilent(nullptr);
    SetTickCountSource(nullptr);
}

TEST_F(Overlays, SpinnerTurnsIn21FramesWhileALoaderRuns)
{
    bool loading = true;
    m_fly.SetLoaderRunning([&] { return loading; });
    CFlyReadings r;
    r.framesPerSecond = 12;
    std::vector<std::string> seen;
    for (int frame = 0; frame < 43; ++frame) {
        m_log.clear();
        ASSERT_TRUE(m_fly.ShowFlyParameters(Shown(), r));
        seen.push_back(m_log[15].text);
    }
    const char* expected[21] = {"12  |",  "12  |",  "12  |",  "12  |",  "12  |",  "12  /",  "12  /",
                                "12  /",  "12  /",  "12  /",  "12 ---", "12 ---", "12 ---", "12 ---",
                                "12 ---", "12  \\", "12  \\", "12  \\", "12  \\", "12  \\", "12"};
    for (int i = 0; i < 43; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], expected[i % 21]) << i;
    // The other layout has its own counter.
    m_log.clear();
    m_fly.ShowFlyParameters(Shown(-999), r);
    EXPECT_EQ(m_log[15].text, "12  |");
    // Nothing loading: no mark, and the counter keeps its value.
    loading = false;
    const int before = CFlyParameters::SpinnerCounter(999);
    m_log.clear();
    m_fly.ShowFlyParameters(Shown(), r);
    EXPECT_EQ(m_log[15].text, "12");
    EXPECT_EQ(CFlyParameters::SpinnerCounter(999), before);
}

TEST_F(Overlays, FlyBlockWithTheBitmapFontWritesIntoTheFrame)
{
    CFlyParameters fly;  // the real font
    ClearTo(0, 0, 0);
    CFlyBlockState s = Shown();
    s.width = s.height = 256;
    ASSERT_TRUE(fly.ShowFlyParameters(s, CFlyReadings{}));
    glFinish();
    const auto rgba = m_context->ReadPixels();
    // White text in the top-right corner only.
    int topRight = 0, elsewhere = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const bool lit = Pixel(rgba, x, y)[0] > 128;
            if (x >= 256 - 140 && y < 100) topRight += lit;
            else elsewhere += lit;
        }
    EXPECT_GT(topRight, 200);
    EXPECT_EQ(elsewhere, 0);
}

TEST(FlyParametersKeys, SuperModelKeysNeedBothValues)
{
    const std::string path = ::testing::TempDir() + "/supermodel_keys.ini";
    struct Case {
        const char* text;
        bool ok;
    };
    for (const Case& c : {Case{"[SUPERMODEL]\nsmq=a.smq\nUrl=http://h/x\n", true},
                          Case{"[SUPERMODEL]\nsmq=a.smq\nUrl=\n", false}, Case{"[OTHER]\nsmq=a\nUrl=b\n", false}}) {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(c.text, f);
        std::fclose(f);
        CString smq, url;
        EXPECT_EQ(ReadSuperModelKeys(path.c_str(), smq, url), c.ok ? TRUE : FALSE) << c.text;
        if (c.ok) {
            EXPECT_EQ(smq.str(), "a.smq");
            EXPECT_EQ(url.str(), "http://h/x");
        }
    }
    CString smq, url;
    EXPECT_FALSE(ReadSuperModelKeys((path + ".none").c_str(), smq, url));
}

// --- maker label, crosshair, compass ----------------------------------------------------------

TEST_F(Overlays, PulseFallsTo39ThenSwingsIn66Frames)
{
    CViewerOverlays o;
    EXPECT_EQ(o.GetPulseAlpha(), 255);
    int frames = 0;
    while (o.PulseStep() != 39) ASSERT_LT(++frames, 100);
    EXPECT_EQ(frames + 1, 54);
    std::vector<int> cycle;
    for (int i = 0; i < 132; ++i) cycle.push_back(o.PulseStep());
    for (int i = 0; i < 66; ++i) EXPECT_EQ(cycle[static_cast<size_t>(i)], cycle[static_cast<size_t>(i + 66)]);
    EXPECT_EQ(*std::max_element(cycle.begin(), cycle.end()), 171);
    EXPECT_EQ(*std::min_element(cycle.begin(), cycle.end()), 39);
    EXPECT_EQ(cycle[32], 171);
}

TEST_F(Overlays, LabelPointSizesAndPictures)
{
    struct Case {
        size_t length;
        double points;
    };
    for (const Case& c : {Case{0, 13.5}, Case{10, 13.5}, Case{11, 11.6}, Case{20, 11.6}, Case{21, 9}, Case{60, 9},
                          Case{61, 8}, Case{70, 8}, Case{71, 7}, Case{500, 7}})
        EXPECT_EQ(CViewerOverlays::LabelPointSize(c.length), c.points) << c.length;

    // The maker picture: grey text ending at column 126, baseline row 19.
    Bitmap maker(CViewerOverlays::PaintMakerLabel());
    ASSERT_TRUE(maker);
    MaybeSave(maker.get(), "maker.png");
    int right = -1, bottom = -1, grey = 0;
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 128; ++x)
            if (const uint32_t c = BitmapPixel(maker.get(), x, y)) {
                right = std::max(right, x);
                bottom = std::max(bottom, y);
                grey += c == 0xB4B4B4;
            }
    EXPECT_NEAR(right, 125, 2);
    EXPECT_NEAR(bottom, 18, 1);  // no descenders in the word: the ink ends on the baseline
    EXPECT_GT(grey, 40);
    // Ten characters are written larger than seventy-one.
    auto inkHeight = [](const std::string& text) {
        Bitmap b(CViewerOverlays::PaintLabelText(text));
        MaybeSave(b.get(), ("label" + std::to_string(text.size()) + ".png").c_str());
        int top = 99;
        for (int y = 0; y < 22; ++y)
            for (int x = 0; x < 512; ++x)
                if (BitmapPixel(b.get(), x, y) && top == 99) top = y;
        return 17 - top;
    };
    EXPECT_GT(inkHeight("HHHHHHHHHH"), inkHeight(std::string(71, 'H')) + 4);
}

TEST_F(Overlays, QuadsFollowTheDisplacementsAndTheAnchor)
{
    COverlayFrame f;
    f.width = 400;
    f.height = 200;
    const COverlayQuad maker = CViewerOverlays::MakerQuad(f), label = CViewerOverlays::LabelQuad(f);
    EXPECT_FLOAT_EQ(maker.x0, 0.5f - 104.0f / 400);
    EXPECT_FLOAT_EQ(maker.x1, 0.5f - 2.0f / 400);
    EXPECT_FLOAT_EQ(maker.y0, 2.0f / 200 - 0.5f);
    EXPECT_FLOAT_EQ(maker.y1, 28.0f / 200 - 0.5f);
    EXPECT_FLOAT_EQ(label.x0, 2.0f / 400 - 0.5f);
    EXPECT_FLOAT_EQ(label.x1, 446.0f / 400 - 0.5f);
    f.displaceRight = 10;
    f.displaceBottom = 6;
    // DisplaceRight moves both to the left, DisplaceBottom up.
    EXPECT_FLOAT_EQ(CViewerOverlays::LabelQuad(f).x0, label.x0 - 10.0f / 400);
    EXPECT_FLOAT_EQ(CViewerOverlays::MakerQuad(f).x1, maker.x1 - 10.0f / 400);
    EXPECT_FLOAT_EQ(CViewerOverlays::MakerQuad(f).y0, maker.y0 + 6.0f / 200);
    const COverlayQuad cross = CViewerOverlays::CrosshairQuad(f);
    EXPECT_FLOAT_EQ(cross.x1 - cross.x0, 100.0f / 400);
    f.anchorX = 300;
    f.anchorY = 50;
    const COverlayQuad compass = CViewerOverlays::CompassQuad(f);
    // 170 pixels centred on the anchor (y of the frame runs upwards).
    EXPECT_FLOAT_EQ(compass.x0, (100.0f - 85) / 400);
    EXPECT_FLOAT_EQ(compass.y1, (85.0f + 50) / 200);
}

// The rose's large star: triangle corners from the table, turned about the
// centre; each triangle's centroid has its brush, the tips end where the
// turned table puts them.
TEST_F(Overlays, CompassPicturesAtZeroAndNinetyDegrees)
{
    CCompassRose colours;
    const uint32_t back = colours.m_backColor, fore = colours.m_foreColor;
    const int cx = 128, cy = 128, c = 100, e = 200 / 17;
    struct Tri {
        bool fore;
        int x2, y2, x3, y3;
    };
    const Tri tris[8] = {
        {false, cx + e, cy - e, cx, cy - c}, {true, cx, cy - c, cx - e, cy - e},
        {false, cx - e, cy - e, cx - c, cy}, {true, cx - c, cy, cx - e, cy + e},
        {false, cx - e, cy + e, cx, cy + c}, {true, cx + e, cy + e, cx, cy + c},
        {false, cx + c, cy, cx + e, cy + e}, {true, cx + e, cy - e, cx + c, cy},
    };
    // 90 degrees turns (x, y) to (cx - (y - cy), cy + (x - cx)) on the screen.
    auto turn = [&](double x, double y, int angle) {
        return angle == 0 ? std::array<double, 2>{x, y} : std::array<double, 2>{cx - (y - cy), cy + (x - cx)};
    };
    for (int angle : {0, 90}) {
        Bitmap b(CViewerOverlays::PaintCompass(colours, angle));
        ASSERT_TRUE(b);
        MaybeSave(b.get(), ("compass" + std::to_string(angle) + ".png").c_str());
        for (const Tri& t : tris) {
            const auto p = turn((cx + t.x2 + t.x3) / 3.0, (cy + t.y2 + t.y3) / 3.0, angle);
            EXPECT_EQ(BitmapPixel(b.get(), static_cast<int>(p[0]), static_cast<int>(p[1])), t.fore ? fore : back)
                << angle << " at " << p[0] << "," << p[1];
        }
        // The south tip: filled just inside, black just outside (the S sits further out).
        const auto inside = turn(cx, cy + c - 8, angle), outside = turn(cx, cy + c + 3, angle);
        EXPECT_NE(BitmapPixel(b.get(), static_cast<int>(inside[0]), static_cast<int>(inside[1])), 0u) << angle;
        EXPECT_EQ(BitmapPixel(b.get(), static_cast<int>(outside[0]), static_cast<int>(outside[1])), 0u) << angle;
        // The letters: N in the background colour above the north tip.
        const auto north = turn(cx, cy - c - 6, angle);
        bool letter = false;
        for (int d = -4; d <= 4; ++d)
            for (int k = -4; k <= 4; ++k)
                letter |= BitmapPixel(b.get(), static_cast<int>(north[0]) + d, static_cast<int>(north[1]) + k) == back;
        EXPECT_TRUE(letter) << angle;
    }
}

TEST_F(Overlays, AdditiveQuadsLeaveTheSceneUnderBlackPixels)
{
    CViewerOverlays o;
    COverlayFrame f;
    f.width = f.height = 256;
    // Off: nothing drawn at all.
    ClearTo(0.2f, 0.4f, 0.6f);
    o.DrawAll(f);
    glFinish();
    auto rgba = m_context->ReadPixels();
    for (int y = 0; y < 256; y += 5)
        for (int x = 0; x < 256; x += 5) ASSERT_EQ(Pixel(rgba, x, y), (std::array<int, 3>{51, 102, 153}));

    o.SetSwitches(true, false);
    ClearTo(0.2f, 0.4f, 0.6f);
    o.DrawCrosshair(f);
    glFinish();
    rgba = m_context->ReadPixels();
    // The centre dot adds red; a black part of the sight (between the rings)
    // and everything outside the 100-pixel square keep the scene.
    EXPECT_EQ(Pixel(rgba, 128, 128)[0], 255);
    EXPECT_EQ(Pixel(rgba, 128, 128)[2], 153);
    EXPECT_EQ(Pixel(rgba, 128 + 35, 128 + 5), (std::array<int, 3>{51, 102, 153}));
    EXPECT_EQ(Pixel(rgba, 10, 10), (std::array<int, 3>{51, 102, 153}));
    int reddened = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const auto p = Pixel(rgba, x, y);
            EXPECT_EQ(p[1], 102);
            EXPECT_EQ(p[2], 153);
            if (p[0] > 51) {
                ++reddened;
                EXPECT_TRUE(x >= 78 && x < 178 && y >= 78 && y < 178) << x << "," << y;
            }
        }
    EXPECT_GT(reddened, 300);
}

TEST_F(Overlays, MakerLabelAndTextQuadComeAndGo)
{
    CViewerOverlays o;
    o.SetSwitches(false, true);
    COverlayFrame f;
    f.width = f.height = 256;
    f.labelText = "Vortana 3D";
    auto litRows = [&](int x0, int x1) {
        const auto rgba = m_context->ReadPixels();
        int lit = 0;
        for (int y = 256 - 28; y < 256; ++y)
            for (int x = x0; x < x1; ++x) lit += Pixel(rgba, x, y)[0] > 0;
        return lit;
    };
    ClearTo(0, 0, 0);
    o.DrawMakerLabel(f);
    glFinish();
    EXPECT_TRUE(o.HasLabelTexture());
    EXPECT_GT(litRows(256 - 104, 256), 20);  // maker label bottom right
    EXPECT_GT(litRows(0, 100), 20);          // text bottom left
    {
        const auto rgba = m_context->ReadPixels();
        std::vector<unsigned char> bgr(256 * 256 * 3);
        for (size_t i = 0; i < 256 * 256; ++i)
            for (int k = 0; k < 3; ++k) bgr[i * 3 + k] = rgba[i * 4 + 2 - k];
        if (const char* folder = std::getenv("VIEWER_TEST_PNG")) {
            const QzimageHandle h = Qzimage_New();
            Qzimage_CreateFromByte24(h, 256, 256, bgr.data());
            Qzimage_Save(h, (std::string(folder) + "/makerframe.png").c_str(), 3);
            Qzimage_Delete(h);
        }
    }
    // An empty label removes the text quad at the next frame.
    f.labelText = "";
    ClearTo(0, 0, 0);
    o.DrawMakerLabel(f);
    glFinish();
    EXPECT_FALSE(o.HasLabelTexture());
    EXPECT_EQ(litRows(0, 100), 0);
    EXPECT_GT(litRows(256 - 104, 256), 20);
    // Switched off: neither is drawn.
    o.SetSwitches(false, false);
    f.labelText = "Vortana 3D";
    ClearTo(0, 0, 0);
    o.DrawMakerLabel(f);
    glFinish();
    EXPECT_EQ(litRows(0, 256), 0);
    o.Release();
}

TEST_F(Overlays, CompassFollowsDrivingAndStaysAwayFromMovies)
{
    CViewerOverlays o;
    COverlayFrame f;
    f.width = f.height = 256;
    f.mouseDriving = true;
    f.anchorX = f.anchorY = 128;
    f.headingValid = true;
    f.heading = 0.2;  // under half a degree from 0: no picture yet
    o.DrawMouseCompass(f);
    EXPECT_FALSE(o.HasCompassTexture());
    f.heading = 30;
    f.movieWriterOpen = true;
    o.DrawMouseCompass(f);
    EXPECT_FALSE(o.HasCompassTexture());
    f.movieWriterOpen = false;
    ClearTo(0, 0, 0);
    o.DrawMouseCompass(f);
    glFinish();
    EXPECT_TRUE(o.HasCompassTexture());
    EXPECT_DOUBLE_EQ(o.GetCompassHeading(), 30);
    const auto rgba = m_context->ReadPixels();
    int lit = 0, outside = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const auto p = Pixel(rgba, x, y);
            const bool on = p[0] || p[1] || p[2];
            if (x >= 128 - 85 && x < 128 + 85 && y >= 128 - 85 && y < 128 + 85) lit += on;
            else outside += on;
        }
    EXPECT_GT(lit, 2000);
    EXPECT_EQ(outside, 0);
    f.mouseDriving = false;
    ClearTo(0, 0, 0);
    o.DrawMouseCompass(f);
    glFinish();
    const auto after = m_context->ReadPixels();
    EXPECT_EQ(Pixel(after, 128, 128), (std::array<int, 3>{0, 0, 0}));
    o.Release();
}

}  // namespace
