/*
 * Makes an off-screen surface with a context of its own and copies its pixels out, either straight
 * into an image or through a pixel pack buffer. Create asks the driver for a format, then a
 * surface, then a context, and leaves that context current for the drawing and reading that
 * follow. The direct path, ReadPixelsToImage, goes through one process-wide buffer under a mutex.
 * The pack path runs StartRead, MapRead, UnmapRead in that order, and two flags in the object
 * refuse calls out of turn. Release undoes everything and returns the object to its empty state,
 * so Create can be called again.
 */
#include "Pbuffer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "EglSurfaceless.h"
#include "GlProc.h"
#include "ViewerStrings.h"

namespace {

// Holds no state and hands the work to vortana::egl, so a single instance serves every CPbuffer
// made without a driver.
class CEglPbufferDriver : public IPbufferDriver {
public:
    bool HasPbufferSupport() override { return vortana::egl::HasPbufferConfigs(); }
    // Surfaceless EGL needs no window's context to make a pbuffer and its own.
    bool HasCurrentContext() override { return true; }
    bool NeedsNoCurrentContext() override { return true; }
    void* ChoosePixelFormat(int depthBits) override
    {
        vortana::egl::ConfigRequest request;
        request.depth = depthBits;
        return vortana::egl::ChooseConfig(request);
    }
    int GetCurrentDepthBits() override
    {
        GLint bits = 0;
        glGetIntegerv(GL_DEPTH_BITS, &bits);
        return bits;
    }
    void* CreatePbuffer(void* format, int width, int height) override
    {
        return vortana::egl::CreatePbuffer(format, width, height);
    }
    void DestroyPbuffer(void* pbuffer) override { vortana::egl::DestroySurface(pbuffer); }
    void* CreateContext(void* format) override { return vortana::egl::CreateContext(format); }
    void DestroyContext(void* context) override { vortana::egl::DestroyContext(context); }
    bool MakeCurrent(void* pbuffer, void* context) override { return vortana::egl::MakeCurrent(pbuffer, context); }
    void ReleaseCurrent() override { vortana::egl::ReleaseCurrent(); }
    bool QuerySize(void* pbuffer, int* width, int* height) override
    {
        return vortana::egl::SurfaceSize(pbuffer, width, height);
    }
};

// The read-back buffer shared by every pbuffer of the process; it grows to
// the largest read and stays.
std::mutex g_readMutex;
std::vector<unsigned char> g_readBuffer;

// The buffer-object entry points of OpenGL 1.5, the same in every context
// of the driver, looked up by the first context that offers pack buffers.
struct PackTable {
    PFNGLBINDBUFFERPROC bind = nullptr;
    PFNGLGENBUFFERSPROC gen = nullptr;
    PFNGLBUFFERDATAPROC data = nullptr;
    PFNGLMAPBUFFERPROC map = nullptr;
    PFNGLUNMAPBUFFERPROC unmap = nullptr;
};
std::once_flag g_packTableOnce;
PackTable g_pack;
std::atomic<size_t> g_packReads{0};

// Only the exact values "0" and "off" switch the pack path off; an unset variable or another
// spelling such as "OFF" leaves it on.
bool PackSwitchedOff()
{
    const char* v = std::getenv("VORTANA_VIEWER_PBO");
    return v && (std::strcmp(v, "0") == 0 || std::strcmp(v, "off") == 0);
}

// The current context offers pixel pack buffers: OpenGL 2.1, or the
// extension on an older version.
bool CurrentContextHasPackBuffers()
{
    int major = 0, minor = 0;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // A version text beginning "2.1" gives 2 and 1 and passes; "3.0" passes on the major number
    // alone; "2.0" falls through to the extension list.
    if (version && std::sscanf(version, "%d.%d", &major, &minor) == 2 && (major > 2 || (major == 2 && minor >= 1)))
        return true;
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return extensions && std::strstr(extensions, "GL_ARB_pixel_buffer_object");
}

const PackTable& PackEntryPoints()
{
    std::call_once(g_packTableOnce, [] {
        PackTable t;
        t.bind = reinterpret_cast<PFNGLBINDBUFFERPROC>(GetGlProcAddress("glBindBuffer"));
        t.gen = reinterpret_cast<PFNGLGENBUFFERSPROC>(GetGlProcAddress("glGenBuffers"));
        t.data = reinterpret_cast<PFNGLBUFFERDATAPROC>(GetGlProcAddress("glBufferData"));
        t.map = reinterpret_cast<PFNGLMAPBUFFERPROC>(GetGlProcAddress("glMapBuffer"));
        t.unmap = reinterpret_cast<PFNGLUNMAPBUFFERPROC>(GetGlProcAddress("glUnmapBuffer"));
        // The table is published only when all five entry points were found, so callers need to
        // test just one of them. The lookup runs once per process, and a failed one is not
        // repeated.
        if (t.bind && t.gen && t.data && t.map && t.unmap) g_pack = t;
    });
    return g_pack;
}

}  // namespace

IPbufferDriver& EglPbufferDriver()
{
    static CEglPbufferDriver driver;
    return driver;
}

// The driver is borrowed, not owned: it must outlive the object, because the destructor still
// calls it through Release.
CPbuffer::CPbuffer(IPbufferDriver* driver) : m_driver(driver ? driver : &EglPbufferDriver()) {}

CPbuffer::~CPbuffer() { Release(); }

BOOL CPbuffer::Create(int width, int height, int depthBits, CString& error)
{
    Release();
    error = "";
    if (!m_driver->HasPbufferSupport()) {
        error = ViewerString(IDS_PBUFFER_EXTENSIONS);
        return FALSE;
    }
    if (!m_driver->HasCurrentContext()) {
        error = ViewerString(IDS_PBUFFER_NO_CONTEXT);
        return FALSE;
    }
    void* format = m_driver->ChoosePixelFormat(depthBits);
    if (!format) {
        // One retry with the depth of the current context, only when that is
        // less than what was asked.
        const int currentDepth = m_driver->GetCurrentDepthBits();
        // Asked for 32 bits with a current depth of 24, the second try asks for 24. Asked for 16
        // with the same context there is no second try, and Create fails.
        if (depthBits > currentDepth) {
            depthBits = currentDepth;
            format = m_driver->ChoosePixelFormat(depthBits);
        }
        if (!format) {
            error = ViewerString(IDS_PBUFFER_NO_PIXELFORMAT);
            return FALSE;
        }
    }
    m_pbuffer = m_driver->CreatePbuffer(format, width, height);
    if (!m_pbuffer) {
        error = ViewerString(IDS_PBUFFER_SIZE);
        Release();
        return FALSE;
    }
    // The surface is the device context of the pbuffer.
    m_dc = m_pbuffer;
    m_rc = m_driver->CreateContext(format);
    if (!m_rc || !m_driver->MakeCurrent(m_dc, m_rc)) {
        error = ViewerString(IDS_PBUFFER_SIZE);
        Release();
        return FALSE;
    }
    // The size is asked back from the surface instead of being copied from the arguments, and the
    // depth kept is the one that succeeded, which may be lower than the caller's.
    m_driver->QuerySize(m_pbuffer, &m_width, &m_height);
    m_depthBits = depthBits;
    return TRUE;
}

void CPbuffer::Release()
{
    // The context is made current and then let go before it is destroyed, since EGL puts off
    // destroying a context that is still current. Each step tests its own handle, so this also
    // cleans up a Create that stopped halfway, and a second call does nothing to the driver.
    if (m_rc && m_dc) m_driver->MakeCurrent(m_dc, m_rc);
    if (m_rc || m_pbuffer) m_driver->ReleaseCurrent();
    if (m_rc) m_driver->DestroyContext(m_rc);
    if (m_pbuffer) m_driver->DestroyPbuffer(m_pbuffer);
    m_pbuffer = m_dc = m_rc = nullptr;
    m_width = m_height = m_depthBits = 0;
    // The buffer name dies with its context, so it is only forgotten here. Support goes back to
    // "not asked", because the next context may answer differently.
    m_packBuffer = 0;
    m_packBytes = 0;
    m_packSupport = 0;
    m_readStarted = m_mapped = false;
}

BOOL CPbuffer::StartRead(int width, int height)
{
    m_readStarted = false;
    // A mapped buffer cannot take a new read, so the previous one must be unmapped first. A read
    // that was started but not mapped is simply replaced.
    if (!m_rc || width <= 0 || height <= 0 || m_mapped) return FALSE;
    if (m_packSupport == 0) m_packSupport = !PackSwitchedOff() && CurrentContextHasPackBuffers() ? 1 : -1;
    if (m_packSupport < 0) return FALSE;
    const PackTable& gl = PackEntryPoints();
    if (!gl.bind) {
        m_packSupport = -1;
        return FALSE;
    }
    // Drops an error left by earlier drawing, so that the check after the read does not blame it
    // on the pack buffer.
    glGetError();
    if (!m_packBuffer) gl.gen(1, &m_packBuffer);
    gl.bind(GL_PIXEL_PACK_BUFFER, m_packBuffer);
    // Four bytes per pixel, multiplied as size_t: 1920 x 1080 needs 8294400 bytes.
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // A new store when the size changes; otherwise the driver keeps the
    // one it has (the previous frame's pixels were read in the last map).
    if (bytes != m_packBytes) {
        gl.data(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
        m_packBytes = bytes;
    }
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    // With four-byte pixels a row is already a multiple of 4, so this alignment adds no padding.
    // The null pointer in the read below means offset 0 in the bound buffer, not client memory.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // BGRA is the surface's own layout: the driver copies rows as they are.
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    gl.bind(GL_PIXEL_PACK_BUFFER, 0);
    if (glGetError() != GL_NO_ERROR) {
        // A driver that refuses the read this way is not asked again.
        m_packSupport = -1;
        m_packBytes = 0;
        return FALSE;
    }
    m_readStarted = true;
    m_readWidth = width;
    m_readHeight = height;
    g_packReads.fetch_add(1, std::memory_order_relaxed);
    return TRUE;
}

const unsigned char* CPbuffer::MapRead()
{
    if (!m_readStarted || m_mapped) return nullptr;
    const PackTable& gl = PackEntryPoints();
    gl.bind(GL_PIXEL_PACK_BUFFER, m_packBuffer);
    // On success the buffer stays bound until UnmapRead. A glReadPixels made in between would take
    // its pointer as an offset into this buffer.
    void* pixels = gl.map(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
    if (!pixels) {
        gl.bind(GL_PIXEL_PACK_BUFFER, 0);
        m_readStarted = false;
        return nullptr;
    }
    m_mapped = true;
    return static_cast<const unsigned char*>(pixels);
}

void CPbuffer::UnmapRead()
{
    if (!m_mapped) return;
    const PackTable& gl = PackEntryPoints();
    gl.unmap(GL_PIXEL_PACK_BUFFER);
    gl.bind(GL_PIXEL_PACK_BUFFER, 0);
    // Clearing both flags means one StartRead allows one successful MapRead; the next frame has to
    // start its own read.
    m_mapped = m_readStarted = false;
}

size_t CPbuffer::GetPackReadCount() { return g_packReads.load(std::memory_order_relaxed); }

BOOL CPbuffer::ReadPixelsToImage(QzimageHandle image)
{
    if (image < 0 || !m_pbuffer) return FALSE;
    const int width = Qzimage_GetWidth(image);
    const int height = Qzimage_GetHeight(image);
    if (width <= 0 || height <= 0) return FALSE;
    // Held until the image has taken its pixels, because another pbuffer on another thread could
    // otherwise overwrite or resize the shared buffer.
    std::lock_guard<std::mutex> lock(g_readMutex);
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    if (g_readBuffer.size() < bytes) g_readBuffer.resize(bytes);
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    // Rows must be packed to match the buffer's size: at width 5 a row is 15 bytes, but the
    // default alignment of 4 would step 16 and write past the end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_BGR_EXT, GL_UNSIGNED_BYTE, g_readBuffer.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    return Qzimage_CreateFromByte24(image, width, height, g_readBuffer.data());
}

BOOL CPbuffer::MakeCurrent()
{
    return m_pbuffer && m_rc && m_driver->MakeCurrent(m_dc, m_rc);
}

void CPbuffer::ReleaseCurrent()
{
    if (m_pbuffer) m_driver->ReleaseCurrent();
}

size_t CPbuffer::GetReadBufferSize()
{
    std::lock_guard<std::mutex> lock(g_readMutex);
    return g_readBuffer.size();
}
