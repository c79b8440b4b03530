#include "SorvexViewerCtrl.h"

#include <EGL/egl.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "Clock.h"
#include "ControlRegistry.h"
#include "EglSurfaceless.h"
#include "FileUtils.h"
#include "FlyParameters.h"
#include "FrameOverlays.h"
#include "GlEnableState.h"
#include "GlExtensions.h"
#include "GlHeaders.h"
#include "HostIni.h"
#include "MemoryIniFile.h"
#include "MovieRecorder.h"
#include "Trace.h"
#include "ViewerOverlays.h"
#include "ViewerStrings.h"
#include "scene/RequestManagers.h"
#include <GL/glu.h>

namespace {

// The viewers of the process in creation order; a destroyed viewer gives its
// slot back so that the table never holds a dangling entry.
CSorvexViewerCtrl* g_viewers[CSorvexViewerCtrl::kMaxViewers] = {};
int g_viewerCount = 0;
// Texture-cache slots held by living viewers, one bit each. A viewer keeps
// its slot for its whole life, while its place in the viewer table moves
// when an earlier viewer goes.
uint32_t g_textureSlotsInUse = 0;

std::atomic<int32_t> g_hostActive[2] = {1, 1};
std::atomic<bool> g_noThrottling{false};
int32_t g_displaySwitches[3] = {0, 0, 0};

std::function<BOOL(int&)> g_speedTest;
int g_processorCount = 0;
std::function<void(uint64_t)> g_affinityHook;
IPbufferDriver* g_pbufferDriver = nullptr;

void ApplyAffinity(uint64_t mask)
{
    if (g_affinityHook) {
        g_affinityHook(mask);
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 64; ++cpu)
        if (mask & (uint64_t(1) << cpu)) CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// An OLE colour to red, green and blue; system colours (high byte 0x80) are
// taken as the window colour, white.
void OleColorToRgb(uint32_t ole, float rgb[3])
{
    uint32_t c = (ole & 0xFF000000u) == 0x80000000u ? 0x00FFFFFFu : ole;
    rgb[0] = static_cast<float>(c & 0xFF) / 255.0f;
    rgb[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
    rgb[2] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
}

class CEglSpeedTestTarget : public ISpeedTestTarget {
public:
    bool Create(int width, int height) override
    {
        vortana::egl::ConfigRequest request;
        request.alpha = 0;
        request.depth = 24;
        std::string error;
        return m_pbuffer.Create(width, height, request, &error);
    }
    bool MakeCurrent() override { return m_pbuffer.MakeCurrent(); }
    // A pbuffer has no back buffer: presenting is finishing the frame.
    bool Swap() override { return m_pbuffer.IsValid(); }
    void Destroy() override { m_pbuffer.Destroy(); }

private:
    vortana::egl::Pbuffer m_pbuffer;
};

// Reads the current target into the image. A 24-bit image takes the pixels
// in place (its rows run bottom-up like OpenGL's, padded to 4 bytes); this
// spares the pbuffer's staging copy on every frame.
bool ReadIntoImage(QzimageHandle image, CPbuffer& pbuffer)
{
    const int w = Qzimage_GetWidth(image), h = Qzimage_GetHeight(image);
    unsigned char* raw = Qzimage_GetRawImage(image);
    if (w <= 0 || h <= 0 || !raw || Qzimage_GetDepth(image) != 24 || Qzimage_GetEffWidth(image) != ((w * 3 + 3) & ~3))
        return pbuffer.ReadPixelsToImage(image);
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_BGR_EXT, GL_UNSIGNED_BYTE, raw);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    return true;
}

// Draws a 24-bit image at (0, 0) of the device context with its own size.
// The common case, a true-colour bitmap, is copied row by row here; every
// other case goes through the raster library's drawing.
void DrawImageAt00(QzimageHandle image, VortanaDC* dc)
{
    const int w = Qzimage_GetWidth(image), h = Qzimage_GetHeight(image);
    VortanaBitmap* b = dc ? dc->bitmap : nullptr;
    const unsigned char* raw = Qzimage_GetRawImage(image);
    if (!b || !b->bits || b->bitsPerPixel != 32 || Qzimage_GetDepth(image) != 24 || !raw || w <= 0 || h <= 0) {
        Qzimage_Draw(image, dc, 0, 0, w, h, 0, 0);
        return;
    }
    const int stride = Qzimage_GetEffWidth(image);
    const int cw = std::min(w, b->width), ch = std::min(h, b->height);
    for (int y = 0; y < ch; ++y) {
        // Image rows run bottom-up; bitmap rows top-down.
        const unsigned char* src = raw + static_cast<size_t>(h - 1 - y) * stride;
        unsigned char* dst = b->bits + static_cast<size_t>(y) * b->stride;
        // Four bytes read per pixel, the fourth masked off; the row's last
        // pixel is taken byte by byte so that no read passes the row.
        int x = 0;
        for (; x + 1 < cw; ++x) {
            uint32_t v;
            std::memcpy(&v, src + 3 * x, 4);
            v &= 0x00FFFFFFu;
            std::memcpy(dst + 4 * x, &v, 4);
        }
        for (; x < cw; ++x) {
            dst[4 * x] = src[3 * x];
            dst[4 * x + 1] = src[3 * x + 1];
            dst[4 * x + 2] = src[3 * x + 2];
            dst[4 * x + 3] = 0;
        }
    }
}

// The pixels of a pack-buffer read (BGRA, rows bottom-up, 4 * w bytes each)
// into the 24-bit image and, when it is a true-colour bitmap, the device
// context in one pass, with what ReadIntoImage and DrawImageAt00 give: the
// image's rows bottom-up, the bitmap's top-down with its fourth byte 0.
// FALSE, with nothing written, when the image is not a plain 24-bit image
// of the read's size.
bool CopyReadToImageAndPaint(const unsigned char* bgra, int w, int h, QzimageHandle image, VortanaDC* dc)
{
    unsigned char* raw = Qzimage_GetRawImage(image);
    const int stride = Qzimage_GetEffWidth(image);
    if (w <= 0 || h <= 0 || !raw || Qzimage_GetWidth(image) != w || Qzimage_GetHeight(image) != h ||
        Qzimage_GetDepth(image) != 24 || stride != ((w * 3 + 3) & ~3))
        return false;
    VortanaBitmap* b = dc ? dc->bitmap : nullptr;
    const bool direct = b && b->bits && b->bitsPerPixel == 32;
    const int cw = direct ? std::min(w, b->width) : 0, ch = direct ? std::min(h, b->height) : 0;
    auto rows = [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            const unsigned char* src = bgra + static_cast<size_t>(y) * w * 4;
            unsigned char* row = raw + static_cast<size_t>(y) * stride;
            // Four bytes written per pixel, three of them kept: the next
            // pixel overwrites the fourth; the row's last pixel goes byte by
            // byte so that nothing is written past the row.
            int x = 0;
            for (; x + 1 < w; ++x) std::memcpy(row + 3 * x, src + 4 * x, 4);
            row[3 * x] = src[4 * x];
            row[3 * x + 1] = src[4 * x + 1];
            row[3 * x + 2] = src[4 * x + 2];
            const int top = h - 1 - y;
            if (top < ch) {
                unsigned char* dst = b->bits + static_cast<size_t>(top) * b->stride;
                for (int i = 0; i < cw; ++i) {
                    uint32_t v;
                    std::memcpy(&v, src + 4 * i, 4);
                    v &= 0x00FFFFFFu;
                    std::memcpy(dst + 4 * i, &v, 4);
                }
            }
        }
    };
    // A large frame is copied in bands side by side: the rasteriser's
    // threads are idle once the frame is out, and the copy is the drawing
    // thread's largest piece of a frame's own work.
    constexpr long kPixelsPerBand = 256 * 1024;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int bands = static_cast<int>(std::min<long>({4L, static_cast<long>(cores), static_cast<long>(w) * h / kPixelsPerBand}));
    if (bands <= 1) {
        rows(0, h);
    } else {
        std::thread helpers[3];
        for (int i = 1; i < bands; ++i) helpers[i - 1] = std::thread(rows, h * i / bands, h * (i + 1) / bands);
        rows(0, h / bands);
        for (int i = 1; i < bands; ++i) helpers[i - 1].join();
    }
    if (!direct && dc) Qzimage_Draw(image, dc, 0, 0, w, h, 0, 0);
    return true;
}

}  // namespace

std::unique_ptr<ISpeedTestTarget> MakeEglSpeedTestTarget() { return std::make_unique<CEglSpeedTestTarget>(); }

// --- construction ------------------------------------------------------------

CSorvexViewerCtrl::CSorvexViewerCtrl(IViewerHost* host)
    : m_host(host), m_scene(&m_focusGroup, this), m_flyParameters(std::make_unique<CFlyParameters>()),
      m_overlays(std::make_unique<CViewerOverlays>()), m_movie(std::make_unique<CMovieRecorder>(*this))
{
    for (int slot = 0; slot < kMaxViewers; ++slot)
        if (!(g_textureSlotsInUse & (1u << slot))) {
            g_textureSlotsInUse |= 1u << slot;
            m_textureSlot = slot;
            break;
        }
    ReadViewerIni();
    m_overlays->SetColors(m_foreColor, m_backgroundColor);
    // Turning while tiles are awaited: a thread at work, or a download that
    // has arrived and waits for its copy into the tile.
    m_flyParameters->SetServerSilent([this] { return m_scene.GetProject().m_Server.IsServerSilent(); });
    m_flyParameters->SetUnusableFilesSince([this] { return m_scene.GetProject().m_Server.GetFirstUnusableTick(); });
    m_flyParameters->SetLoaderRunning([this] {
        CProject& project = m_scene.GetProject();
        return project.AnyLoaderRunning() || RequestManagersBusy(project.GetRequestManagers());
    });
    m_flyInput.m_RouteExecute = [this](long repetitionMode) { RouteExecute(repetitionMode); };
}

CSorvexViewerCtrl::~CSorvexViewerCtrl()
{
    if (m_created) OnDestroy();
    ReleaseJoystick();
    if (m_offscreenImage >= 0) Qzimage_Delete(m_offscreenImage);
    if (m_textureSlot >= 0) g_textureSlotsInUse &= ~(1u << m_textureSlot);
}

void CSorvexViewerCtrl::ReadViewerIni()
{
    CString path = HostIniPath("Vortana3DViewer.ini");
    if (!FileExists(path)) return;
    CMemoryIniFile ini;
    if (!ini.Load(path)) return;
    CString fore, back;
    if (!ini.ReadSection("SETTINGS", "FORE", fore) || !ini.ReadSection("SETTINGS", "BACK", back)) return;
    int f[3], b[3];
    if (std::sscanf(fore, "%d,%d,%d", &f[0], &f[1], &f[2]) != 3) return;
    if (std::sscanf(back, "%d,%d,%d", &b[0], &b[1], &b[2]) != 3) return;
    m_foreColor = RGB(f[0], f[1], f[2]);
    m_backgroundColor = RGB(b[0], b[1], b[2]);
}

int CSorvexViewerCtrl::GetFotrixCount() const
{
    int n = 0;
    for (const auto& f : m_fotrix) n += f ? 1 : 0;
    return n;
}

IDispatch* CSorvexViewerCtrl::GetFotrix(int ordinal) const
{
    if (ordinal < 1 || ordinal > int(m_fotrix.size())) return nullptr;
    return m_fotrix[size_t(ordinal - 1)].get();
}

// --- window life ---------------------------------------------------------------

int CSorvexViewerCtrl::OnCreate()
{
    if (m_created) return 0;
    if (!m_host) return -1;
    m_created = true;
    if (g_viewerCount < kMaxViewers) g_viewers[g_viewerCount++] = this;

    m_drawingSpeed = -1;
    int fps = -1;
    BOOL ok = g_speedTest ? g_speedTest(fps) : MeasureDrawingSpeed(fps);
    if (ok) m_drawingSpeed = fps;

    // The joystick is captured at creation when one answers; no warnings.
    SetupJoystick(FALSE);
    RegisterFileTypes();
    RenderingSetWindow();

    // The map-control children; before that component exists creation fails
    // and the viewer works without them.
    for (auto& f : m_fotrix) f = vortana::com::CreateControl("FOTRIX.FotrixCtrl.1");
    return 0;
}

void CSorvexViewerCtrl::OnDestroy()
{
    if (!m_created) return;
    ProjectUnload();
    StopTimer();
    ReleaseOpenGL();
    for (auto& f : m_fotrix) f.reset();
    for (int i = 0; i < g_viewerCount; ++i) {
        if (g_viewers[i] != this) continue;
        for (int j = i; j + 1 < g_viewerCount; ++j) g_viewers[j] = g_viewers[j + 1];
        g_viewers[--g_viewerCount] = nullptr;
        break;
    }
    m_created = false;
}

void CSorvexViewerCtrl::OnSize(int cx, int cy)
{
    if (!m_windowSurface || cx <= 0 || cy <= 0) return;
    MakeTargetCurrent();
    m_scene.SetViewport(0, 0, cx, cy);
    ReleaseTarget();
    m_stillFrames = 0;
    if (m_bitmapMode) {
        QzimageHandle image = Qzimage_New();
        if (image >= 0 && Qzimage_Create(image, cx, cy, 24)) {
            if (m_offscreenImage >= 0) Qzimage_Delete(m_offscreenImage);
            m_offscreenImage = image;
        } else if (image >= 0) {
            Qzimage_Delete(image);
        }
    }
}

void CSorvexViewerCtrl::OnPaint()
{
    if (m_drawingSpeed >= 0) {
        PaintView();
        return;
    }
    if (m_host && m_host->BeginPaint()) m_host->EndPaint();
}

// --- rendering targets --------------------------------------------------------------

bool CSorvexViewerCtrl::MakeTargetCurrent()
{
    if (!m_windowSurface) return false;
    if (m_bitmapMode) {
        if (!m_pbuffer) return false;
        // A window of another GL interface (a Qt window on GLX) may have been
        // left current by its own paint: the pbuffer's context cannot become
        // current beside it.
        if (m_pbuffer->NeedsNoCurrentContext()) m_windowSurface->Release();
        return m_pbuffer->MakeCurrent();
    }
    if (!m_windowSurface->MakeCurrent()) return false;
    glGetError();
    return true;
}

void CSorvexViewerCtrl::ReleaseTarget()
{
    if (!m_windowSurface) return;
    if (m_bitmapMode) { if (m_pbuffer) m_pbuffer->ReleaseCurrent(); }
    else m_windowSurface->Release();
}

void CSorvexViewerCtrl::SetUpOpenGLWindow()
{
    ReleaseOpenGL();
    if (!m_host) return;
    m_windowSurface = m_host->AcquireWindowSurface();
    if (!m_windowSurface) return;
    if (MakeTargetCurrent()) {
        CGlExtensions::Init();
        if (!CGlExtensions::IsAvailable()) m_drawingSpeed = -1;
    }
    ReleaseTarget();
    // The window may have been sized before it had a surface (the size
    // handler ignores sizes until then): take its size now, else the view
    // keeps the surface's first viewport whatever the window's shape.
    OnSize(m_host->ClientWidth(), m_host->ClientHeight());
}

BOOL CSorvexViewerCtrl::SetUpOpenGLBitmap(int maxWidth, int maxHeight, int depthBits, CString& error)
{
    SetUpOpenGLWindow();
    const bool current = MakeTargetCurrent();
    BOOL ok = FALSE;
    // Sizes the driver cannot make are refused before asking it.
    int limit = 0;
    if (current) glGetIntegerv(GL_MAX_VIEWPORT_DIMS, &limit);
    if (maxWidth <= 0 || maxHeight <= 0 || (limit > 0 && (maxWidth > limit || maxHeight > limit))) {
        error = ViewerString(current ? IDS_PBUFFER_SIZE : IDS_PBUFFER_NO_CONTEXT);
    } else if (!current) {
        error = ViewerString(IDS_PBUFFER_NO_CONTEXT);
    } else {
        m_pbuffer = std::make_unique<CPbuffer>(g_pbufferDriver);
        // The pbuffer's own context cannot become current while the window's
        // is, when the window belongs to another GL interface (a Qt window on
        // GLX): the window's is let go first, when the driver needs none.
        if (m_pbuffer->NeedsNoCurrentContext()) ReleaseTarget();
        ok = m_pbuffer->Create(maxWidth, maxHeight, depthBits, error);
    }
    if (ok) {
        const int w = m_host->ClientWidth(), h = m_host->ClientHeight();
        m_offscreenImage = Qzimage_New();
        if (m_offscreenImage >= 0 && w > 0 && h > 0) Qzimage_Create(m_offscreenImage, w, h, 24);
        // The new context starts with a viewport of the whole pbuffer: the
        // view keeps the window's size, as the picture copied into the
        // window is.
        if (w > 0 && h > 0) m_scene.SetViewport(0, 0, w, h);
        m_pbuffer->ReleaseCurrent();
        m_bitmapMode = true;
        return TRUE;
    }
    ReleaseTarget();
    SetUpOpenGLWindow();
    TraceError(0, __FILE__, "SetUpOpenGLBitmap(...)", 0);
    return FALSE;
}

void CSorvexViewerCtrl::ReleaseOpenGL()
{
    if (m_pbuffer) {
        m_pbuffer->Release();
        m_pbuffer.reset();
    }
    if (m_bitmapMode) {
        if (m_offscreenImage >= 0) Qzimage_Delete(m_offscreenImage);
        m_offscreenImage = -1;
    }
    if (m_windowSurface && m_host) m_host->ReleaseWindowSurface();
    m_windowSurface = nullptr;
    m_bitmapMode = false;
}

BOOL CSorvexViewerCtrl::RenderingSetWindow()
{
    // The project's textures and lists belong to the target that made them:
    // unloaded after the switch, their names would be deleted in the
    // window's context, where they may be the host's own objects (the Qt
    // widget's framebuffer texture).
    ProjectUnload();
    SetUpOpenGLWindow();
    return TRUE;
}

BOOL CSorvexViewerCtrl::RenderingSetBitmap(long maxWidth, long maxHeight, long depthBits)
{
    ProjectUnload();
    CString error;
    auto clampInt = [](long v) { return static_cast<int>(std::max<long>(std::min<long>(v, INT32_MAX), INT32_MIN)); };
    BOOL ok = SetUpOpenGLBitmap(clampInt(maxWidth), clampInt(maxHeight), clampInt(depthBits), error);
    if (!ok && m_host) m_host->MessageBox(error);
    return ok;
}

void CSorvexViewerCtrl::DrawTestSphere(float radius)
{
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < 30; ++i) {
        const double p0 = i * pi / 30.0, p1 = (i + 1) * pi / 30.0;
        glBegin(GL_TRIANGLE_STRIP);
        for (int j = 0; j <= 30; ++j) {
            const double a = j * 2.0 * pi / 30.0;
            for (int ring = 0; ring < 2; ++ring) {
                const double p = ring ? p1 : p0;
                const float x = static_cast<float>(std::sin(p) * std::cos(a));
                const float y = static_cast<float>(std::sin(p) * std::sin(a));
                const float z = static_cast<float>(std::cos(p));
                glTexCoord2f(j / 30.0f, (i + ring) / 30.0f);
                glNormal3f(x, y, z);
                glVertex3f(radius * x, radius * y, radius * z);
            }
        }
        glEnd();
    }
}

BOOL CSorvexViewerCtrl::MeasureDrawingSpeed(int& framesPerSecond, ISpeedTestTarget* target)
{
    std::unique_ptr<ISpeedTestTarget> own;
    if (!target) {
        own = MakeEglSpeedTestTarget();
        target = own.get();
    }
    // Whatever is current on this thread comes back afterwards.
    EGLDisplay display = eglGetCurrentDisplay();
    EGLSurface draw = eglGetCurrentSurface(EGL_DRAW), read = eglGetCurrentSurface(EGL_READ);
    EGLContext context = eglGetCurrentContext();
    auto restore = [&] {
        if (context != EGL_NO_CONTEXT) eglMakeCurrent(display, draw, read, context);
        else vortana::egl::ReleaseCurrent();
    };
    if (!target->Create(1280, 1024) || !target->MakeCurrent()) {
        target->Destroy();
        restore();
        return FALSE;
    }
    glViewport(0, 0, 1280, 1024);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, 1.25, 1.0, 15.0);
    glMatrixMode(GL_MODELVIEW);

    CPerformanceTimer timer;
    timer.Start();
    float sum = 0.0f;
    bool swapped = false;
    for (int i = 0; i < 25; ++i) {
        timer.Restart();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDisable(GL_TEXTURE_2D);
        glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
        glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
        glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
        glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
        glHint(GL_FOG_HINT, GL_FASTEST);
        glEnable(GL_NORMALIZE);
        glShadeModel(GL_SMOOTH);
        glClearDepth(1.0);
        glLineWidth(1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glPushMatrix();
        glLoadIdentity();
        glTranslatef(0, 0, -8);
        glRotatef(3.0f * i, 1, 0, 0);
        glColor4f(1, 0, 0, 0.5f);
        DrawTestSphere(3.5f);
        glColor4f(1, 1, 1, 1);
        glPopMatrix();
        glFinish();
        swapped = target->Swap();
        // The first measurement after a restart spans the whole frame.
        timer.GetFrameTime();
        sum += static_cast<float>(timer.GetFramesPerSecond());
    }
    framesPerSecond = static_cast<int>(sum / 25.0f);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    vortana::egl::ReleaseCurrent();
    target->Destroy();
    restore();
    return swapped ? TRUE : FALSE;
}

// --- frame -----------------------------------------------------------------------------

void CSorvexViewerCtrl::ClearWithBackColor()
{
    float rgb[3];
    OleColorToRgb(m_backColor, rgb);
    glClearColor(rgb[0], rgb[1], rgb[2], 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void CSorvexViewerCtrl::PresentTarget()
{
    if (m_bitmapMode) {
        glFinish();
    } else if (m_windowSurface) {
        m_windowSurface->Present();
        glGetError();
    }
}

void CSorvexViewerCtrl::PresentFrameForPaint()
{
    // In bitmap mode the frame's read-back is queued behind its drawing, so
    // that the pixels come out while the drawing thread goes on; without
    // pack buffers the frame is finished and the copy reads it directly.
    if (m_bitmapMode && m_pbuffer && m_offscreenImage >= 0 &&
        m_pbuffer->StartRead(Qzimage_GetWidth(m_offscreenImage), Qzimage_GetHeight(m_offscreenImage)))
        return;
    PresentTarget();
}

void CSorvexViewerCtrl::CopyBitmapToPaint(VortanaDC* dc)
{
    if (!m_bitmapMode || !dc || m_offscreenImage < 0 || !m_pbuffer) return;
    if (!m_pbuffer->MakeCurrent()) return;
    if (const unsigned char* bgra = m_pbuffer->MapRead()) {
        const bool copied = CopyReadToImageAndPaint(bgra, m_pbuffer->GetReadWidth(), m_pbuffer->GetReadHeight(),
                                                    m_offscreenImage, dc);
        m_pbuffer->UnmapRead();
        if (copied) {
            m_pbuffer->ReleaseCurrent();
            return;
        }
    }
    ReadIntoImage(m_offscreenImage, *m_pbuffer);
    m_pbuffer->ReleaseCurrent();
    DrawImageAt00(m_offscreenImage, dc);
}

void CSorvexViewerCtrl::PaintView()
{
    if (!m_host) return;
    VortanaDC* dc = m_host->BeginPaint();
    if (!CGlExtensions::IsAvailable() || m_drawingSuspended) {
        m_host->EndPaint();
        return;
    }
    if (m_scene.IsLoaded()) {
        RenderScene();
        // The program's own VRML theme is read once per process, on the first
        // paint of a loaded project.
        static bool programVrmlLoaded = false;
        if (!programVrmlLoaded && MakeTargetCurrent()) {
            m_scene.GetProject().LoadProgramVrmlTheme();
            programVrmlLoaded = true;
            ReleaseTarget();
        }
        CopyBitmapToPaint(dc);
        m_movie->OnFrame();
        UpdateInstruments();
        SendViewSync();
    } else if (MakeTargetCurrent()) {
        ClearWithBackColor();
        PresentFrameForPaint();
        ReleaseTarget();
        CopyBitmapToPaint(dc);
    }
    m_host->EndPaint();
}

void CSorvexViewerCtrl::BeginSceneFrame(bool smoothShading)
{
    ClearWithBackColor();
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_TEXTURE_2D);
    glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glHint(GL_FOG_HINT, GL_FASTEST);
    glEnable(GL_NORMALIZE);
    glShadeModel(smoothShading ? GL_SMOOTH : GL_FLAT);
}

void CSorvexViewerCtrl::RenderScene()
{
    if (!m_scene.IsLoaded() || !MakeTargetCurrent()) return;
    // Once per process, the capabilities as the first frame finds them: the
    // state that outside drawing (VRML models) starts from.
    static std::once_flag saved;
    std::call_once(saved, [] { CGlEnableState::Save(); });
    BeginSceneFrame(true);
    m_scene.Draw(m_zenithSuspended ? -90.0 : m_maxZenithAngle);
    CFrameOverlays::Draw(*this);
    glFlush();
    PresentFrameForPaint();
    ReleaseTarget();
}

BOOL CSorvexViewerCtrl::GetFlightAttitude(double* x, double* y, double* z, double* heading, double* roll,
                                          double* pitch, double* camV, double* camH)
{
    if (!m_scene.IsLoaded() || m_scene.GetViewMode() != FLY) return FALSE;
    CAirplane& a = m_scene.GetAirplane();
    a.GetPosition(*x, *y, *z);
    a.GetAngles(*heading, *pitch, *roll);
    a.GetCamera().GetAngles(*camV, *camH);
    return TRUE;
}

void CSorvexViewerCtrl::UpdateInstruments()
{
    double x, y, z, heading, roll, pitch, camV, camH;
    if (!GetFlightAttitude(&x, &y, &z, &heading, &roll, &pitch, &camV, &camH)) return;
    if (m_attitude && (std::fabs(roll - m_lastRoll) >= 3 || std::fabs(pitch - m_lastPitch) >= 3 ||
                       (roll == 0 && m_lastRoll != 0) || (pitch == 0 && m_lastPitch != 0))) {
        m_lastRoll = roll;
        m_lastPitch = pitch;
        m_attitude->PutProperty(1, COleVariant(roll));
        m_attitude->PutProperty(2, COleVariant(pitch));
        m_attitude->CallMethod(5);
    }
    if (m_heading && std::fabs(heading - m_lastHeading) >= 3) {
        m_lastHeading = heading;
        m_heading->PutProperty(1, COleVariant(heading));
        m_heading->CallMethod(4);
    }
    if (m_altimeter && std::fabs(z - m_lastAltitude) >= 1) {
        m_lastAltitude = z;
        m_altimeter->PutProperty(1, COleVariant(z));
        m_altimeter->CallMethod(5);
    }
    const double speed = m_scene.GetAirplane().GetSpeed();
    if (m_airspeed && std::fabs(speed - m_lastSpeed) >= 1) {
        m_lastSpeed = speed;
        m_airspeed->PutProperty(1, COleVariant(speed));
        m_airspeed->CallMethod(5);
    }
}

// --- timer -----------------------------------------------------------------------------

int CSorvexViewerCtrl::DrawingSpeedClass(int speed)
{
    if (speed >= 56) return 0;
    if (speed >= 26) return 1;
    if (speed >= 17) return 2;
    return 3;
}

int CSorvexViewerCtrl::TimerPeriod(int speed, int processors)
{
    if (processors <= 1) return 48;
    static const int periods[4] = {20, 28, 38, 48};
    return periods[DrawingSpeedClass(speed)];
}

int CSorvexViewerCtrl::GetTimerPeriod() const { return TimerPeriod(m_drawingSpeed, ProcessorCount()); }

void CSorvexViewerCtrl::StartTimer()
{
    if (m_timerRunning || !m_host) return;
    m_host->SetTimer(kTimerId, GetTimerPeriod());
    m_timerRunning = true;
    if (m_scene.IsLoaded()) m_scene.GetAirplane().GetTimer().Restart();
}

void CSorvexViewerCtrl::StopTimer()
{
    if (!m_timerRunning) return;
    if (m_host) m_host->KillTimer(kTimerId);
    m_timerRunning = false;
    if (m_scene.IsLoaded()) m_scene.GetAirplane().GetTimer().Restart();
}

void CSorvexViewerCtrl::SetTimerEnabled(BOOL on)
{
    if (on) StartTimer();
    else StopTimer();
    m_projectModified = true;
}

void CSorvexViewerCtrl::OnTimer(int /*id*/)
{
    const int group = m_focusGroup & 1;
    g_hostActive[group].exchange(m_host && m_host->IsActiveAndForeground() ? 1 : 0);
    PollJoystick();
    if (!m_scene.IsLoaded()) return;
    // The held right button and the right double-click are taken up before
    // the flight keys move the airplane.
    TickMouse();
    CAirplane& airplane = m_scene.GetAirplane();
    double x, y, z;
    airplane.GetPosition(x, y, z);
    if (HostActive(group) == 1) m_flyInput.OnTimer(&m_scene);
    if (m_zenithSuspended && m_maxZenithAngle != -90.0 && !airplane.IsExecutingRoute()) {
        double x2, y2, z2;
        airplane.GetPosition(x2, y2, z2);
        if (std::fabs(z2 - z) > 1e-10) {
            m_zenithSuspended = false;
            FlyReset();
        }
    }
    // The route's sounds pause with the flight and go on with it.
    if (airplane.IsExecutingRoute()) m_routeEvents.PlaySounds(airplane.IsMoving() ? 1 : 0, &m_scene.GetProject());
    if (m_routeStarted && !airplane.IsExecutingRoute()) {
        airplane.SetSpeedIfPositive(m_speedBeforeRoute);
        m_routeStarted = false;
        m_events.Fire([](IVortana3DViewerEvents* s) { s->RouteEnded(); });
    }
    double percent = 0.0;
    if (airplane.IsExecutingRoute() && airplane.GetRoutePercentChanged(percent)) {
        m_lastRoutePercent = percent;
        m_events.Fire([percent](IVortana3DViewerEvents* s) { s->RoutePercent(percent); });
    }
    if (FrameWouldRepeat()) {
        ++m_skippedFrames;
    } else {
        m_lastPaintTick = GetTickCount();
        PaintView();
    }
    if (HostActive(group) == 1 && m_host && m_host->HasFocus()) IdentifyUnderCursor();
}

bool CSorvexViewerCtrl::FrameWouldRepeat()
{
    CAirplane& airplane = m_scene.GetAirplane();
    double view[kViewValues];
    airplane.GetPosition(view[0], view[1], view[2]);
    airplane.GetAngles(view[3], view[4], view[5]);
    airplane.GetCamera().GetAngles(view[6], view[7]);
    view[8] = m_zenithSuspended ? -90.0 : m_maxZenithAngle;
    // The view mode and the top view's window are the view as well (Ctrl+O,
    // the top view's navigation), and so is the vertical exaggeration.
    view[9] = m_scene.GetViewMode();
    view[10] = m_scene.GetSettings().m_dZFactor;
    m_scene.GetOrthoCamera().GetZoomWindow(view + 11);
    bool still = std::memcmp(view, m_lastView, sizeof view) == 0;
    std::memcpy(m_lastView, view, sizeof view);
    // Anything under way counts as a change: the picture is about to differ.
    if (airplane.IsMoving() || airplane.IsExecutingRoute() || m_movie->IsRecording() || m_drawingSuspended)
        still = false;
    CProject& project = m_scene.GetProject();
    if (still && (project.AnyLoaderRunning() || RequestManagersBusy(project.GetRequestManagers()))) still = false;
    if (!still) {
        m_stillFrames = 0;
        return false;
    }
    if (m_redrawAsked) {
        m_redrawAsked = false;
        return false;
    }
    // The tiles settle their level of detail over a few dozen frames of a
    // still view: those are drawn at full rate before the rule holds.
    if (m_stillFrames < kSettledFrames) {
        ++m_stillFrames;
        return false;
    }
    return GetTickCount() - m_lastPaintTick < kIdleRedrawMs;
}

// --- project ------------------------------------------------------------------------------

BOOL CSorvexViewerCtrl::ProjectLoad(const CString& path, BOOL isInternetProject)
{
    if (m_drawingSpeed < 0) return FALSE;
    // The window thread is pinned only when the user asked for pinning, as the
    // download workers are; otherwise workers restarted from it would inherit
    // a single processor.
    if (ProcessorCount() > 1 && CThread::LoaderAffinityEnabled()) ApplyAffinity(1);
    g_noThrottling = DrawingSpeedClass(m_drawingSpeed) == 0 && !isInternetProject;
    bool loaded = false;
    if (MakeTargetCurrent()) {
        if (CGlExtensions::IsAvailable()) loaded = m_scene.ProjectLoad(this, path);
        ReleaseTarget();
    }
    if (!loaded || m_scene.GetViewMode() != FLY) return FALSE;
    double x, y, z;
    m_scene.GetAirplane().GetPosition(x, y, z);
    if (m_scene.GetDefaultViewpoint().z / 2.0 <= z) m_zenithSuspended = true;
    return TRUE;
}

BOOL CSorvexViewerCtrl::ProjectUnload()
{
    if (!m_scene.IsLoaded()) return FALSE;
    try {
        m_unloadAllowed = true;
        if (m_projectModified) m_events.Fire([](IVortana3DViewerEvents* s) { s->ProjectModified(); });
        if (!m_unloadAllowed) return FALSE;
        m_projectModified = false;
        StopTimer();
        PumpWaitingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const bool current = MakeTargetCurrent();
        m_labelText = CString();
        m_overlays->Release();
        m_flyParameters->Reset();
        m_scene.ProjectUnload();
        m_scene.GetSettings().SetDefaults();
        m_scene.SetLoadState(0);
        if (current) ReleaseTarget();
        if (!m_drawingSuspended && !m_timerRunning && m_host) m_host->Invalidate(true);
        return TRUE;
    } catch (...) {
        TraceError(0, __FILE__, "ProjectUnload", 0);
        if (m_windowSurface) ReleaseTarget();
        return FALSE;
    }
}

BOOL CSorvexViewerCtrl::ProjectSaveSettings()
{
    if (!m_scene.IsLoaded()) {
        TraceError(0, __FILE__, "ProjectSaveSettings(...)", 0);
        return FALSE;
    }
    BOOL ok = m_scene.ProjectSaveSettings();
    if (ok) m_projectModified = false;
    return ok;
}

BOOL CSorvexViewerCtrl::ProjectLoadFromInternet(const CString& /*url*/)
{
    ProjectUnload();
    m_unloadAllowed = false;
    return FALSE;
}

void CSorvexViewerCtrl::SetProjectViewMode(long value)
{
    if (value == 7328) {
        m_keyboardCameraRotate = 0;
        m_keyboardCameraRotateCompanion = 1;
    } else if (value >= -98265 && value <= -98263) {
        g_displaySwitches[value + 98265] = 1;
    } else if (m_scene.IsLoaded()) {
        m_scene.SetViewMode(static_cast<int>(value));
        m_projectModified = true;
    }
}

// --- sync, about, file types ---------------------------------------------------------------

void CSorvexViewerCtrl::SendViewSync()
{
    if (g_viewerCount <= 1) return;
    bool inTable = false;
    for (int i = 0; i < g_viewerCount; ++i) inTable |= g_viewers[i] == this;
    if (!inTable) return;
    const bool focused = m_host && m_host->HasFocus();
    if (!focused && !m_routeStarted && !m_scene.GetAirplane().IsExecutingRoute()) return;
    // A copy: a receiver may not change the table, but be safe if it does.
    CSorvexViewerCtrl* copy[kMaxViewers];
    const int n = g_viewerCount;
    for (int i = 0; i < n; ++i) copy[i] = g_viewers[i];
    for (int i = 0; i < n; ++i) copy[i]->OnUpdateAirplaneSettings(this, 1000);
}

long CSorvexViewerCtrl::OnUpdateAirplaneSettings(CSorvexViewerCtrl* sender, long /*lParam*/)
{
    if (!sender || sender == this) return 0;
    m_interactionStatus = sender->m_interactionStatus;
    m_recordedSpeed = sender->m_recordedSpeed;
    m_flyInteractValue = sender->m_flyInteractValue;
    m_scene.GetAirplane() = sender->m_scene.GetAirplane();
    return 0;
}

void CSorvexViewerCtrl::AboutBox()
{
    if (m_host) m_host->AboutBox("About SorvexViewer Control", "SorvexViewer Control, Version 1.0");
}

std::string CSorvexViewerCtrl::BuilderPath(const std::string& hostPath)
{
    std::string builder = hostPath;
    for (size_t at = builder.find("SorvexViewer"); at != std::string::npos; at = builder.find("SorvexViewer", at + 13))
        builder.replace(at, 12, "SorvexBuilder");
    return builder;
}

void CSorvexViewerCtrl::RegisterFileTypes()
{
    using vortana::com::SetClassesRootValue;
    const std::string host = HostProgramPath().c_str();
    const std::string builder = BuilderPath(host);
    std::string module = vortana::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    // The icon file is the deliverable itself.
    const std::string icon = module.empty() ? "SorvexViewer.ocx" : module;
    SetClassesRootValue(".p3d", "Sorvex.Projects");
    SetClassesRootValue("Sorvex.Projects", "Brevant Sorvex Projects");
    SetClassesRootValue("Sorvex.Projects\\shell\\open\\command", host + " \"%1\"");
    SetClassesRootValue("Sorvex.Projects\\DefaultIcon", icon + ",0");
    SetClassesRootValue(".m3d", "Sorvex.Models");
    SetClassesRootValue("Sorvex.Models", "Brevant Sorvex Models");
    SetClassesRootValue("Sorvex.Models\\shell\\open\\command", builder + " \"%1\"");
    SetClassesRootValue("Sorvex.Models\\DefaultIcon", icon + ",1");
}

// --- process-wide ---------------------------------------------------------------------------

int CSorvexViewerCtrl::GetViewerCount() { return g_viewerCount; }
CSorvexViewerCtrl* CSorvexViewerCtrl::GetViewer(int i) { return i >= 0 && i < g_viewerCount ? g_viewers[i] : nullptr; }
int32_t CSorvexViewerCtrl::HostActive(int group) { return g_hostActive[group & 1].load(); }
void CSorvexViewerCtrl::SetSpeedTest(std::function<BOOL(int&)> test) { g_speedTest = std::move(test); }
void CSorvexViewerCtrl::SetProcessorCount(int count) { g_processorCount = count; }
int CSorvexViewerCtrl::ProcessorCount()
{
    if (g_processorCount > 0) return g_processorCount;
    const unsigned n = std::thread::hardware_concurrency();
    return n ? static_cast<int>(n) : 1;
}
void CSorvexViewerCtrl::SetAffinityHook(std::function<void(uint64_t)> hook) { g_affinityHook = std::move(hook); }
void CSorvexViewerCtrl::SetPbufferDriver(IPbufferDriver* driver) { g_pbufferDriver = driver; }
bool CSorvexViewerCtrl::NoThrottling() { return g_noThrottling; }
int32_t CSorvexViewerCtrl::DisplaySwitch(int which) { return which >= 0 && which < 3 ? g_displaySwitches[which] : 0; }
