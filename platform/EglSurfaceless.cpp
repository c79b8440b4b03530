/*
 * Wraps EGL so that desktop OpenGL can be drawn without a window, passing display, configuration,
 * surface and context as plain pointers that are null on failure. The free functions that need the
 * display fetch it through one process-wide state, set up by whichever call comes first. Pbuffer
 * strings them together: display, configuration, surface, context, then making it current. Its
 * Destroy undoes that in reverse and also serves as the clean-up of a half-finished Create.
 */
#include "EglSurfaceless.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <mutex>

#ifndef EGL_PLATFORM_SURFACELESS_MESA
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif

namespace vortana::egl {

namespace {

// The display stays EGL_NO_DISPLAY unless initialisation went through; in that case error says
// which step failed.
struct DisplayState {
    EGLDisplay display = EGL_NO_DISPLAY;
    std::string error;
};

DisplayState& State()
{
    static DisplayState state;
    static std::once_flag once;
    // Runs a single time per process, failure included: a failed first attempt is not repeated,
    // and later callers get the same error text. Threads that arrive during the first call wait
    // for it to finish.
    std::call_once(once, [] {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        EGLDisplay display = getPlatformDisplay
                                 ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                                 : EGL_NO_DISPLAY;
        if (display == EGL_NO_DISPLAY) {
            state.error = "no surfaceless EGL display";
            return;
        }
        EGLint major = 0, minor = 0;
        if (!eglInitialize(display, &major, &minor)) {
            state.error = "eglInitialize failed";
            return;
        }
        // Stored only after eglInitialize succeeded, so a display found in the state is ready for
        // use.
        state.display = display;
    });
    return state;
}

EGLDisplay Dpy() { return static_cast<EGLDisplay>(Display()); }

}  // namespace

void* Display(std::string* error)
{
    DisplayState& state = State();
    // Written on success too, which clears an old message in the caller's string.
    if (error) *error = state.error;
    return state.display == EGL_NO_DISPLAY ? nullptr : state.display;
}

void* ChooseConfig(const ConfigRequest& r)
{
    EGLDisplay display = Dpy();
    if (!display) return nullptr;
    // The sizes are minimums, so the result may have more bits than requested; read them back with
    // ConfigAttribute where the exact number matters.
    const EGLint attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                              EGL_RED_SIZE, r.red, EGL_GREEN_SIZE, r.green, EGL_BLUE_SIZE, r.blue,
                              EGL_ALPHA_SIZE, r.alpha, EGL_DEPTH_SIZE, r.depth, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // EGL reports success with a count of 0 when nothing matches, hence the second test.
    if (!eglChooseConfig(display, attribs, &config, 1, &count) || count < 1) return nullptr;
    return config;
}

bool HasPbufferConfigs()
{
    EGLDisplay display = Dpy();
    if (!display) return false;
    const EGLint attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLint count = 0;
    // With a null array EGL only counts the matches and returns none of them.
    return eglChooseConfig(display, attribs, nullptr, 0, &count) && count > 0;
}

int ConfigAttribute(void* config, int attribute)
{
    EGLDisplay display = Dpy();
    EGLint value = 0;
    if (!display || !config || !eglGetConfigAttrib(display, static_cast<EGLConfig>(config), attribute, &value))
        return -1;
    return value;
}

void* CreatePbuffer(void* config, int width, int height)
{
    EGLDisplay display = Dpy();
    if (!display || !config || width <= 0 || height <= 0) return nullptr;
    const int maxWidth = ConfigAttribute(config, EGL_MAX_PBUFFER_WIDTH);
    const int maxHeight = ConfigAttribute(config, EGL_MAX_PBUFFER_HEIGHT);
    // A limit of 0, or the -1 of an unreadable attribute, counts as no limit and leaves the
    // decision to EGL.
    if (maxWidth > 0 && width > maxWidth) return nullptr;
    if (maxHeight > 0 && height > maxHeight) return nullptr;
    // Without EGL_LARGEST_PBUFFER an oversized request fails instead of yielding a smaller
    // surface.
    const EGLint attribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_LARGEST_PBUFFER, EGL_FALSE, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, static_cast<EGLConfig>(config), attribs);
    return surface == EGL_NO_SURFACE ? nullptr : surface;
}

void DestroySurface(void* surface)
{
    if (EGLDisplay display = Dpy(); display && surface) eglDestroySurface(display, static_cast<EGLSurface>(surface));
}

bool SurfaceSize(void* surface, int* width, int* height)
{
    EGLDisplay display = Dpy();
    EGLint w = 0, h = 0;
    if (!display || !surface || !eglQuerySurface(display, static_cast<EGLSurface>(surface), EGL_WIDTH, &w) ||
        !eglQuerySurface(display, static_cast<EGLSurface>(surface), EGL_HEIGHT, &h))
        return false;
    // Either pointer may be null; on failure neither target is touched.
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

void* CreateContext(void* config)
{
    EGLDisplay display = Dpy();
    if (!display || !config) return nullptr;
    // The bound API is per thread: bind it wherever a context is made.
    if (!eglBindAPI(EGL_OPENGL_API)) return nullptr;
    // EGL_NO_CONTEXT in the call below means that no objects are shared: textures and buffers made
    // in one context are unknown in the others.
    const EGLint attribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                              EGL_NONE};
    EGLContext context = eglCreateContext(display, static_cast<EGLConfig>(config), EGL_NO_CONTEXT, attribs);
    return context == EGL_NO_CONTEXT ? nullptr : context;
}

void DestroyContext(void* context)
{
    if (EGLDisplay display = Dpy(); display && context) eglDestroyContext(display, static_cast<EGLContext>(context));
}

bool MakeCurrent(void* surface, void* context)
{
    EGLDisplay display = Dpy();
    if (!display || !surface || !context) return false;
    // The one surface serves for both drawing and reading.
    return eglMakeCurrent(display, static_cast<EGLSurface>(surface), static_cast<EGLSurface>(surface),
                          static_cast<EGLContext>(context)) == EGL_TRUE;
}

void ReleaseCurrent()
{
    // Affects the calling thread only, since each thread has its own current context.
    if (EGLDisplay display = Dpy()) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void* CurrentContext()
{
    // Does not go through Dpy(), so asking never initialises the display.
    EGLContext context = eglGetCurrentContext();
    return context == EGL_NO_CONTEXT ? nullptr : context;
}

GlProc ProcAddress(const char* name) { return name ? reinterpret_cast<GlProc>(eglGetProcAddress(name)) : nullptr; }

bool Pbuffer::Create(int width, int height, const ConfigRequest& request, std::string* error)
{
    // Lets an object be created again. The old surface and context are gone even if the new
    // attempt fails, and each failure path leaves the object empty.
    Destroy();
    std::string why;
    if (!Display(&why)) {
        if (error) *error = why;
        return false;
    }
    void* config = ChooseConfig(request);
    if (!config) {
        if (error) *error = "no pbuffer configuration with the requested bits";
        return false;
    }
    // Also null when the size was refused before EGL was asked; the error text is the same.
    m_surface = CreatePbuffer(config, width, height);
    if (!m_surface) {
        if (error) *error = "eglCreatePbufferSurface failed";
        return false;
    }
    m_context = CreateContext(config);
    if (!m_context) {
        if (error) *error = "eglCreateContext failed";
        Destroy();
        return false;
    }
    if (!MakeCurrent()) {
        if (error) *error = "eglMakeCurrent failed";
        Destroy();
        return false;
    }
    // Takes the size from EGL, not from the arguments. If the query fails, both stay at the 0 set
    // by Destroy.
    SurfaceSize(m_surface, &m_width, &m_height);
    return true;
}

void Pbuffer::Destroy()
{
    // EGL puts off destroying a context that is still current, so it is released first. This sees
    // the calling thread only; a context current on another thread is not released there.
    if (m_context && CurrentContext() == m_context) ReleaseCurrent();
    DestroyContext(m_context);
    DestroySurface(m_surface);
    m_context = nullptr;
    m_surface = nullptr;
    m_width = m_height = 0;
}

// The qualifier is needed: inside the class, the member of the same name hides the free function.
bool Pbuffer::MakeCurrent() const { return egl::MakeCurrent(m_surface, m_context); }

}  // namespace vortana::egl
