// Desktop OpenGL without a display: Mesa's surfaceless EGL platform with
// pbuffer surfaces, compatibility profile. One process-wide display serves
// every context; it is initialised on first use and never terminated, since
// terminating it would pull the ground from under any other live context.
// Handles are void* so that callers need no EGL header.
#pragma once

#include <string>

#include "GlProc.h"

namespace vortana::egl {

// The surfaceless display, or nullptr when Mesa gives none (error says why).
void* Display(std::string* error = nullptr);

struct ConfigRequest {
    int red = 8, green = 8, blue = 8, alpha = 8, depth = 24;
};

// True when the display has configurations that render desktop OpenGL into
// pbuffers: the off-screen capability the viewer asks for.
bool HasPbufferConfigs();
// The first pbuffer-capable desktop-GL configuration with at least these
// bits; nullptr when none.
void* ChooseConfig(const ConfigRequest& request);
// A configuration attribute (EGL_DEPTH_SIZE, EGL_MAX_PBUFFER_WIDTH, ...);
// -1 when it cannot be read.
int ConfigAttribute(void* config, int attribute);

// A pbuffer surface of the given size, refused (nullptr) above the driver's
// maximum sides: Mesa allocates lazily and would accept any size here.
void* CreatePbuffer(void* config, int width, int height);
void DestroySurface(void* surface);
bool SurfaceSize(void* surface, int* width, int* height);

// A compatibility-profile context for the configuration; nullptr on failure.
void* CreateContext(void* config);
void DestroyContext(void* context);

bool MakeCurrent(void* surface, void* context);
void ReleaseCurrent();
void* CurrentContext();

// eglGetProcAddress, in the shape of the platform's lookup hook.
GlProc ProcAddress(const char* name);

// A pbuffer with its own context: the unit tests and the headless viewer
// draw into.
class Pbuffer {
public:
    Pbuffer() = default;
    ~Pbuffer() { Destroy(); }
    Pbuffer(const Pbuffer&) = delete;
    Pbuffer& operator=(const Pbuffer&) = delete;

    // Makes the surface and context and makes them current.
    bool Create(int width, int height, const ConfigRequest& request, std::string* error);
    void Destroy();
    bool MakeCurrent() const;
    bool IsValid() const { return m_context != nullptr; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    void* Surface() const { return m_surface; }
    void* Context() const { return m_context; }

private:
    void* m_surface = nullptr;
    void* m_context = nullptr;
    int m_width = 0, m_height = 0;
};

}  // namespace vortana::egl
