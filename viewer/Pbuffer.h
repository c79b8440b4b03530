// The viewer's off-screen rendering target: a pbuffer with its own OpenGL
// context, read back into a raster image for view export.
#pragma once

#include <cstddef>

#include "CString.h"
#include "GlHeaders.h"
#include "Qzimage.h"

// What the pbuffer needs from the window system. The EGL driver is the real
// one; tests put a driver with chosen capabilities in its place.
class IPbufferDriver {
public:
    virtual ~IPbufferDriver() = default;
    // Pbuffers and pixel-format selection are offered.
    virtual bool HasPbufferSupport() = 0;
    virtual bool HasCurrentContext() = 0;
    // The driver makes pbuffers of its own display and needs no context of
    // the caller's current (the EGL driver); the caller may then let its own
    // go first.
    virtual bool NeedsNoCurrentContext() { return false; }
    // An 8-bit RGBA pixel format with that many depth bits that can draw
    // into a pbuffer (single-buffered); nullptr when none.
    virtual void* ChoosePixelFormat(int depthBits) = 0;
    // GL_DEPTH_BITS of the current context.
    virtual int GetCurrentDepthBits() = 0;
    virtual void* CreatePbuffer(void* format, int width, int height) = 0;
    virtual void DestroyPbuffer(void* pbuffer) = 0;
    virtual void* CreateContext(void* format) = 0;
    virtual void DestroyContext(void* context) = 0;
    virtual bool MakeCurrent(void* pbuffer, void* context) = 0;
    virtual void ReleaseCurrent() = 0;
    virtual bool QuerySize(void* pbuffer, int* width, int* height) = 0;
};

// The surfaceless-EGL driver (process-wide).
IPbufferDriver& EglPbufferDriver();

class CPbuffer {
public:
    explicit CPbuffer(IPbufferDriver* driver = nullptr);
    ~CPbuffer();
    CPbuffer(const CPbuffer&) = delete;
    CPbuffer& operator=(const CPbuffer&) = delete;

    // On success the pbuffer's context is current; on failure the error text
    // holds one of the viewer's texts 203 to 206.
    BOOL Create(int width, int height, int depthBits, CString& error);
    // No context is current afterwards.
    void Release();
    // Replaces the image by the pixels of its size at the lower left corner of
    // the current read buffer.
    BOOL ReadPixelsToImage(QzimageHandle image);
    // Makes the pbuffer's context current on this thread / makes nothing current.
    BOOL MakeCurrent();
    void ReleaseCurrent();

    bool IsValid() const { return m_pbuffer != nullptr; }
    bool NeedsNoCurrentContext() const { return m_driver->NeedsNoCurrentContext(); }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetDepthBits() const { return m_depthBits; }

    // Size of the process-wide read-back buffer (it only grows).
    static size_t GetReadBufferSize();

    // A frame's read-back through a pixel pack buffer of the pbuffer's own
    // context: StartRead queues the read of the current read buffer's lower
    // left width x height and returns, so that the driver copies the
    // pixels out while the caller goes on (on Mesa the copy runs on the
    // rasteriser's threads, behind the frame's own drawing); MapRead waits
    // for it and gives the pixels as BGRA, rows bottom-up, 4 * width bytes
    // each, until UnmapRead. StartRead is FALSE where the context has no
    // pixel buffer objects (OpenGL 2.1 or GL_ARB_pixel_buffer_object), or
    // with VORTANA_VIEWER_PBO=0 in the environment: the caller then reads
    // directly. All three with the pbuffer's context current.
    BOOL StartRead(int width, int height);
    const unsigned char* MapRead();
    void UnmapRead();
    // The size of the read started last.
    int GetReadWidth() const { return m_readWidth; }
    int GetReadHeight() const { return m_readHeight; }
    // Reads started through pack buffers since the start of the process.
    static size_t GetPackReadCount();

private:
    IPbufferDriver* m_driver;
    void* m_pbuffer = nullptr;
    void* m_dc = nullptr;
    void* m_rc = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_depthBits = 0;
    // The pack buffer (a name of m_rc, which takes it along when it goes),
    // its size, and the read waiting for MapRead.
    GLuint m_packBuffer = 0;
    size_t m_packBytes = 0;
    int m_packSupport = 0;  // 0 not asked yet, 1 offered, -1 not
    int m_readWidth = 0;
    int m_readHeight = 0;
    bool m_readStarted = false;
    bool m_mapped = false;
};
