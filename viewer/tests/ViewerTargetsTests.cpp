// The viewer's OpenGL targets: window mode on the host's surface, bitmap mode
// on a pbuffer copied into the paint target, and the drawing-speed test.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "GlExtensions.h"
#include "GlHeaders.h"
#include "HeadlessViewerHost.h"
#include "Pbuffer.h"
#include "Qzimage.h"
#include "SceneFixture.h"
#include "SorvexViewerCtrl.h"
#include "ViewerStrings.h"

namespace {

using Ctrl = CSorvexViewerCtrl;

// The EGL driver with one step made to fail.
class FailingDriver : public IPbufferDriver {
public:
    // Names the one step to fail. A test can change it between calls while the control still holds
    // the driver, and None hands every call to the real driver.
    enum Step { None, Support, Context, Format, Create } fail = None;
    IPbufferDriver& real = EglPbufferDriver();
    // The comparison comes first, so a step made to fail answers false without asking the real
    // driver at all.
    bool HasPbufferSupport() override { return fail != Support && real.HasPbufferSupport(); }
    bool HasCurrentContext() override { return fail != Context && real.HasCurrentContext(); }
    void* ChoosePixelFormat(int d) override { return fail == Format ? nullptr : real.ChoosePixelFormat(d); }
    int GetCurrentDepthBits() override { return real.GetCurrentDepthBits(); }
    void* CreatePbuffer(void* f, int w, int h) override { return fail == Create ? nullptr : real.CreatePbuffer(f, w, h); }
    void DestroyPbuffer(void* p) override { real.DestroyPbuffer(p); }
    void* CreateContext(void* f) override { return real.CreateContext(f); }
    void DestroyContext(void* c) override { real.DestroyContext(c); }
    bool MakeCurrent(void* p, void* c) override { return real.MakeCurrent(p, c); }
    void ReleaseCurrent() override { real.ReleaseCurrent(); }
    bool QuerySize(void* p, int* w, int* h) override { return real.QuerySize(p, w, h); }
};

// The real off-screen target whose presenting fails.
class NoSwapTarget : public ISpeedTestTarget {
public:
    std::unique_ptr<ISpeedTestTarget> real = MakeEglSpeedTestTarget();
    int swaps = 0;
    bool Create(int w, int h) override { return real->Create(w, h); }
    bool MakeCurrent() override { return real->MakeCurrent(); }
    // Counts the attempt and never reaches the real target, so drawing goes on in a real context
    // while each present reports failure.
    bool Swap() override { ++swaps; return false; }
    void Destroy() override { real->Destroy(); }
};

class ViewerTargets : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed 30 frames per second replaces real timing, so the results do not depend on the
        // machine. It has to be in place before a test creates its control.
        Ctrl::SetSpeedTest([](int& fps) { fps = 30; return TRUE; });
        Ctrl::SetAffinityHook([](uint64_t) {});
        // The process id keeps test programs running side by side out of each other's folder.
        // Tests within one process reuse the name, so TearDown removes the folder each time.
        m_projectFolder = std::filesystem::temp_directory_path() / ("viewer_targets_" + std::to_string(::getpid()));
        m_project = viewer_test::WriteSceneProject(m_projectFolder, "targets");
    }
    void TearDown() override
    {
        // These settings are static on the control class and outlive a test. A test's own driver
        // is a local that is already destroyed by now, so the pointer to it must be dropped here.
        Ctrl::SetSpeedTest(nullptr);
        Ctrl::SetAffinityHook(nullptr);
        Ctrl::SetPbufferDriver(nullptr);
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(m_projectFolder, ec);
        CGlExtensions::Clear();
    }
    std::filesystem::path m_projectFolder;
    std::filesystem::path m_project;
};

// {red, green, blue} of the paint target's pixel (x, y from the top).
std::array<int, 3> PaintPixel(const VortanaBitmap* b, int x, int y)
{
    // Pixels are four bytes, stored blue, green, red and a fourth. The size_t casts keep the
    // offset out of int arithmetic; pixel (5, 5) starts at 5 * stride + 20. Nothing is
    // range-checked, so x and y must lie inside the bitmap.
    const unsigned char* p = b->bits + static_cast<size_t>(y) * b->stride + static_cast<size_t>(x) * 4;
    return {p[2], p[1], p[0]};
}

// A red quad over the top-left quarter-by-quarter of the view.
void DrawCornerQuad()
{
    // Replaces the current matrices without saving them, so that the view spans 0 to 1 both ways
    // with y = 1 at the top. In an 80x60 view the quad then covers columns 0 to 19 and the top 15
    // rows.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Without this, depth values left by the scene could hide the quad. The test stays disabled
    // afterwards.
    glDisable(GL_DEPTH_TEST);
    glColor3f(1, 0, 0);
    glBegin(GL_QUADS);
    glVertex2f(0.0f, 0.75f);
    glVertex2f(0.25f, 0.75f);
    glVertex2f(0.25f, 1.0f);
    glVertex2f(0.0f, 1.0f);
    glEnd();
}

}  // namespace

TEST_F(ViewerTargets, BitmapFailuresShowTheirTextAndLeaveWindowMode)
{
    // Declared before the control so that it is destroyed after it; the control may use the driver
    // for as long as it lives.
    FailingDriver driver;
    Ctrl::SetPbufferDriver(&driver);
    CHeadlessViewerHost host(64, 48);
    Ctrl ctrl(&host);
    host.Attach(&ctrl);
    ASSERT_EQ(ctrl.OnCreate(), 0);
    // The first four rows break one driver step each at a valid size. The other four leave the
    // driver working and pass a zero, a negative, a huge width, and a height past the int range:
    // 2147483657 would turn negative if cut to 32 bits.
    struct Case {
        FailingDriver::Step fail;
        long width, height;
        int text;
    } cases[] = {
        {FailingDriver::Support, 64, 48, IDS_PBUFFER_EXTENSIONS},
        {FailingDriver::Context, 64, 48, IDS_PBUFFER_NO_CONTEXT},
        {FailingDriver::Format, 64, 48, IDS_PBUFFER_NO_PIXELFORMAT},
        {FailingDriver::Create, 64, 48, IDS_PBUFFER_SIZE},
        {FailingDriver::None, 0, 48, IDS_PBUFFER_SIZE},
        {FailingDriver::None, 64, -5, IDS_PBUFFER_SIZE},
        {FailingDriver::None, 1L << 20, 48, IDS_PBUFFER_SIZE},
        {FailingDriver::None, 64, 0x7FFFFFFFL + 10L, IDS_PBUFFER_SIZE},
    };
    for (const auto& c : cases) {
        driver.fail = c.fail;
        // Messages gather in the host, so they are cleared to let the count of one below belong to
        // this case alone.
        host.m_messages.clear();
        EXPECT_FALSE(ctrl.RenderingSetBitmap(c.width, c.height, 24)) << c.text;
        ASSERT_EQ(host.m_messages.size(), 1u);
        EXPECT_STREQ(host.m_messages[0].c_str(), ViewerString(c.text));
        EXPECT_FALSE(ctrl.IsBitmapMode());
        EXPECT_TRUE(ctrl.HasWindowTarget());
        EXPECT_EQ(ctrl.GetOffscreenImage(), -1);
    }
    // The same control must still be able to switch after all those refusals, which shows that
    // they left nothing behind.
    driver.fail = FailingDriver::None;
    EXPECT_TRUE(ctrl.RenderingSetBitmap(64, 48, 24));
    EXPECT_TRUE(ctrl.IsBitmapMode());
}

TEST_F(ViewerTargets, BitmapModePaintsTheSceneIntoThePaintTarget)
{
    CHeadlessViewerHost host(80, 60);
    Ctrl ctrl(&host);
    host.Attach(&ctrl);
    ASSERT_EQ(ctrl.OnCreate(), 0);
    ctrl.SetBackColor(RGB(0, 0, 255));
    // The pbuffer is larger than the 80x60 view on purpose: the image checked below must take the
    // view's size, not the pbuffer's.
    ASSERT_TRUE(ctrl.RenderingSetBitmap(256, 256, 24));
    host.Resize(80, 60);
    ASSERT_TRUE(ctrl.ProjectLoad(m_project.string().c_str(), FALSE));
    ctrl.GetScene().SetDrawHook(DrawCornerQuad);
    ctrl.PaintView();

    const VortanaBitmap* paint = host.PaintBitmap();
    EXPECT_EQ(PaintPixel(paint, 5, 5), (std::array<int, 3>{255, 0, 0}));
    // The fly view shows the sky picture above the horizon (light blue with
    // white clouds); the sea lies below it.
    const auto sky = PaintPixel(paint, 70, 5);
    EXPECT_GT(sky[2], 200) << sky[0] << "," << sky[1] << "," << sky[2];
    EXPECT_GT(sky[0], 100);
    // Red <= green <= blue holds for light blue and, with equality, for pure white, so the check
    // passes whether the pixel falls on sky or on cloud.
    EXPECT_LE(sky[0], sky[1]);
    EXPECT_LE(sky[1], sky[2]);
    // Both lower corners lie outside the quad and below the sky, so they must show the exact back
    // colour.
    EXPECT_EQ(PaintPixel(paint, 5, 55), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(PaintPixel(paint, 70, 55), (std::array<int, 3>{0, 0, 255}));
    const QzimageHandle image = ctrl.GetOffscreenImage();
    ASSERT_GE(image, 0);
    // Writes the image out for viewing by eye only when the variable names a path; otherwise
    // nothing is saved.
    if (const char* out = std::getenv("VIEWER_PNG_OUT")) Qzimage_Save(image, out, 3);

    // A zero-size resize keeps the viewport and the image.
    int before[4], after[4];
    ctrl.GetScene().GetViewport(before);
    // Width and height are zeroed in separate calls, so each one alone must be enough for the
    // resize to be ignored.
    ctrl.OnSize(0, 60);
    ctrl.OnSize(80, 0);
    ctrl.GetScene().GetViewport(after);
    // Copied into vectors because comparing the arrays themselves would compare addresses.
    EXPECT_EQ(std::vector<int>(before, before + 4), std::vector<int>(after, after + 4));
    EXPECT_EQ(ctrl.GetOffscreenImage(), image);
    EXPECT_EQ(Qzimage_GetWidth(image), 80);
    // A real resize gives a new image of the new size.
    ctrl.OnSize(40, 30);
    EXPECT_EQ(Qzimage_GetWidth(ctrl.GetOffscreenImage()), 40);

    // Window mode again frees the pbuffer and the image and unloads.
    EXPECT_TRUE(ctrl.RenderingSetWindow());
    EXPECT_FALSE(ctrl.IsBitmapMode());
    EXPECT_EQ(ctrl.GetOffscreenImage(), -1);
    EXPECT_FALSE(ctrl.GetScene().IsLoaded());
}

// The bitmap mode's copy, through pack buffers and read directly (the
// environment switch set before the pbuffer is made): the image and the
// paint target hold exactly the pixels a plain read of the pbuffer gives
// after the paint, and each paint shows its own frame, not the one before.
// Odd widths pad the image's rows; the large frame is copied in bands.
TEST_F(ViewerTargets, BitmapModeCopiesTheFramesOwnPixelsWithAndWithoutPackBuffers)
{
    // Three bytes per pixel make rows of 249 and 3093 bytes, neither a multiple of four, so a copy
    // that ignores row padding would drift from row to row.
    struct Case {
        bool pack;
        int w, h;
    } cases[] = {{true, 83, 61}, {false, 83, 61}, {true, 1031, 769}};
    for (const Case& c : cases) {
        const bool pack = c.pack;
        const int w = c.w, h = c.h;
        SCOPED_TRACE((pack ? "pack buffers " : "direct read ") + std::to_string(w) + "x" + std::to_string(h));
        struct Switch {
            explicit Switch(bool off) : off(off) { if (off) setenv("VORTANA_VIEWER_PBO", "0", 1); }
            // Runs even when an ASSERT leaves the test early, so the switch does not leak into
            // later cases or tests.
            ~Switch() { if (off) unsetenv("VORTANA_VIEWER_PBO"); }
            bool off;
        } packSwitch(!pack);
        CHeadlessViewerHost host(w, h);
        Ctrl ctrl(&host);
        host.Attach(&ctrl);
        ASSERT_EQ(ctrl.OnCreate(), 0);
        // The 17 spare pixels each way make the pbuffer differ from the view, so a copy using the
        // pbuffer's size as its own would show up.
        ASSERT_TRUE(ctrl.RenderingSetBitmap(w + 17, h + 17, 24));
        host.Resize(w, h);
        ASSERT_TRUE(ctrl.ProjectLoad(m_project.string().c_str(), FALSE));
        // Each paint draws the corner quad in its own colour.
        for (const std::array<int, 3> quad : {std::array<int, 3>{255, 0, 0}, std::array<int, 3>{0, 255, 0}}) {
            // The colour is captured by value because the scene keeps the hook after this loop
            // variable is gone. DrawCornerQuad sets up the matrices and depth state; its red quad
            // is then covered by one in this colour.
            ctrl.GetScene().SetDrawHook([quad] {
                DrawCornerQuad();
                glColor3ub(static_cast<GLubyte>(quad[0]), static_cast<GLubyte>(quad[1]), static_cast<GLubyte>(quad[2]));
                glBegin(GL_QUADS);
                glVertex2f(0.0f, 0.75f);
                glVertex2f(0.25f, 0.75f);
                glVertex2f(0.25f, 1.0f);
                glVertex2f(0.0f, 1.0f);
                glEnd();
            });
            // The counter is static and keeps growing, so only the difference counts: one per
            // paint with pack buffers, even for the large banded frame, and none when read
            // directly.
            const size_t packReads = CPbuffer::GetPackReadCount();
            ctrl.PaintView();
            EXPECT_EQ(CPbuffer::GetPackReadCount(), packReads + (pack ? 1 : 0));
            const VortanaBitmap* paint = host.PaintBitmap();
            ASSERT_NE(paint, nullptr);
            EXPECT_EQ(PaintPixel(paint, 5, 5), quad);

            // glReadPixels works on the current context, so the pbuffer has to be made current for
            // this reference read.
            ASSERT_TRUE(ctrl.GetBitmapTarget()->MakeCurrent());
            std::vector<unsigned char> bgr(static_cast<size_t>(w) * h * 3);
            // Packs rows tightly to match the vector. With the default alignment of 4, a row 83
            // pixels wide would take 252 bytes instead of 249 and the read would run past the end.
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, w, h, GL_BGR_EXT, GL_UNSIGNED_BYTE, bgr.data());
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            ctrl.GetBitmapTarget()->ReleaseCurrent();

            const QzimageHandle image = ctrl.GetOffscreenImage();
            ASSERT_EQ(Qzimage_GetWidth(image), w);
            ASSERT_EQ(Qzimage_GetHeight(image), h);
            const unsigned char* raw = Qzimage_GetRawImage(image);
            const int stride = Qzimage_GetEffWidth(image);
            // Differences are counted instead of checked one by one, since the large frame has
            // 792839 pixels and each mismatch would print its own failure.
            int imageDiffer = 0, paintDiffer = 0, colours = 0;
            std::array<int, 3> first = PaintPixel(paint, 0, 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // OpenGL rows start at the bottom, and the image keeps that order, so both use
                    // y directly. The paint target is flipped: with h = 61, row 0 here is its row
                    // 60.
                    const unsigned char* read = &bgr[(static_cast<size_t>(y) * w + x) * 3];
                    const unsigned char* mine = raw + static_cast<size_t>(y) * stride + x * 3;
                    if (std::memcmp(read, mine, 3) != 0) ++imageDiffer;
                    // The paint target's rows run top-down, its fourth byte 0.
                    const unsigned char* p =
                        paint->bits + static_cast<size_t>(h - 1 - y) * paint->stride + static_cast<size_t>(x) * 4;
                    if (std::memcmp(read, p, 3) != 0 || p[3] != 0) ++paintDiffer;
                    if (PaintPixel(paint, x, h - 1 - y) != first) ++colours;
                }
            EXPECT_EQ(imageDiffer, 0);
            EXPECT_EQ(paintDiffer, 0);
            // The frame is no plain fill: quad, sky and back colour.
            EXPECT_GT(colours, w * h / 4);
        }
    }
}

TEST_F(ViewerTargets, WindowModeClearsToTheBackColour)
{
    CHeadlessViewerHost host(32, 32);
    Ctrl ctrl(&host);
    host.Attach(&ctrl);
    ASSERT_EQ(ctrl.OnCreate(), 0);
    ctrl.SetBackColor(RGB(0, 128, 255));
    ctrl.OnPaint();
    ASSERT_TRUE(ctrl.MakeTargetCurrent());
    unsigned char rgba[4] = {};
    glReadPixels(16, 16, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    ctrl.ReleaseTarget();
    EXPECT_EQ(rgba[0], 0);
    // One step of tolerance allows for rounding when 128 is turned into a fraction and back; 0 and
    // 255 convert exactly.
    EXPECT_NEAR(rgba[1], 128, 1);
    EXPECT_EQ(rgba[2], 255);
}

TEST_F(ViewerTargets, WithoutASurfaceNothingIsDrawnAndNothingFails)
{
    CHeadlessViewerHost host(32, 32);
    // Must be set before OnCreate, which still returns 0 although no window target comes out of
    // it.
    host.m_failSurface = true;
    Ctrl ctrl(&host);
    host.Attach(&ctrl);
    ASSERT_EQ(ctrl.OnCreate(), 0);
    EXPECT_FALSE(ctrl.HasWindowTarget());
    ctrl.OnPaint();
    EXPECT_FALSE(ctrl.ProjectLoad(m_project.string().c_str(), FALSE));
    EXPECT_FALSE(ctrl.RenderingSetBitmap(32, 32, 24));
    // The list was never cleared, so a count of one also shows that the paint and the refused load
    // added no message.
    ASSERT_EQ(host.m_messages.size(), 1u);
    EXPECT_STREQ(host.m_messages[0].c_str(), ViewerString(IDS_PBUFFER_NO_CONTEXT));
}

TEST_F(ViewerTargets, DrawingSpeedTest)
{
    // -7 is neither a plausible speed nor the -1 used for failure, so a changed value proves that
    // the call wrote its result.
    int fps = -7;
    ASSERT_TRUE(Ctrl::MeasureDrawingSpeed(fps));
    EXPECT_GT(fps, 0);
    NoSwapTarget target;
    fps = -7;
    EXPECT_FALSE(Ctrl::MeasureDrawingSpeed(fps, &target));
    // Every swap fails, yet 25 are attempted: a failed present does not end the run early, it only
    // makes the result false.
    EXPECT_EQ(target.swaps, 25);
    EXPECT_GE(fps, 0);  // the frames were timed all the same

    // A viewer whose test fails reports -1 and draws nothing.
    Ctrl::SetSpeedTest([](int& f) {
        NoSwapTarget t;
        return Ctrl::MeasureDrawingSpeed(f, &t);
    });
    CHeadlessViewerHost host(32, 32);
    Ctrl ctrl(&host);
    host.Attach(&ctrl);
    ASSERT_EQ(ctrl.OnCreate(), 0);
    COleVariant v;
    ASSERT_EQ(ctrl.GetProperty(Ctrl::DISPID_PROJECTVIEWMODE, &v), S_OK);
    EXPECT_EQ(v.lVal, -1);
    EXPECT_FALSE(ctrl.ProjectLoad(m_project.string().c_str(), FALSE));
}

TEST_F(ViewerTargets, TheSpeedTestLeavesTheCallersContextCurrent)
{
    CHeadlessViewerHost host(32, 32);
    Ctrl ctrl(&host);
    host.Attach(&ctrl);
    ASSERT_EQ(ctrl.OnCreate(), 0);
    ASSERT_TRUE(ctrl.MakeTargetCurrent());
    int fps = 0;
    // The result is ignored, as only the context left behind matters here.
    Ctrl::MeasureDrawingSpeed(fps);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The viewport belongs to the context, so a width of 32 shows that the control's own 32x32
    // window context is current again.
    EXPECT_EQ(viewport[2], 32);
    ctrl.ReleaseTarget();
}
