#include "Pbuffer.h"

#include <mutex>
#include <vector>

#include "EglSurfaceless.h"
#include "ViewerStrings.h"

namespace {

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

}  // namespace

IPbufferDriver& EglPbufferDriver()
{
    static CEglPbufferDriver driver;
    return driver;
}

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
    m_driver->QuerySize(m_pbuffer, &m_width, &m_height);
    m_depthBits = depthBits;
    return TRUE;
}

void CPbuffer::Release()
{
    if (m_rc && m_dc) m_driver->MakeCurrent(m_dc, m_rc);
    if (m_rc || m_pbuffer) m_driver->ReleaseCurrent();
    if (m_rc) m_driver->DestroyContext(m_rc);
    if (m_pbuffer) m_driver->DestroyPbuffer(m_pbuffer);
    m_pbuffer = m_dc = m_rc = nullptr;
    m_width = m_height = m_depthBits = 0;
}

BOOL CPbuffer::ReadPixelsToImage(QzimageHandle image)
{
    if (image < 0 || !m_pbuffer) return FALSE;
    const int width = Qzimage_GetWidth(image);
    const int height = Qzimage_GetHeight(image);
    if (width <= 0 || height <= 0) return FALSE;
    std::lock_guard<std::mutex> lock(g_readMutex);
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    if (g_readBuffer.size() < bytes) g_readBuffer.resize(bytes);
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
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
