/*
 * Sets up an off-screen OpenGL context through EGL, step by step: display, configuration, pbuffer
 * surface, context, and finally making it current. A failing step leaves its reason in m_error and
 * returns without throwing, so callers check IsValid first. Each object is stored in a member as
 * soon as it exists, which lets the destructor release a half-finished setup.
 */
#include "EglContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <cstring>
#include <dlfcn.h>
#include <link.h>

#ifndef EGL_PLATFORM_SURFACELESS_MESA
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif

namespace vortana::test {

namespace {

// Keeps the GL driver that EGL loaded in memory until the process ends
// (eglTerminate would unload it). The driver keeps a few allocations of its
// own shader compiler to the end; with the driver still mapped, a leak report
// names it, so the test environment can suppress exactly its leaks by name.
void KeepDriverLoaded()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            // RTLD_NOLOAD makes dlopen act only on a library that is already loaded, and
            // RTLD_NODELETE then pins it.
            if (info->dlpi_name && std::strstr(info->dlpi_name, "/dri/"))
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            // Zero continues the walk over the loaded objects; any other value would end it.
            return 0;
        },
        nullptr);
}

}  // namespace

EglContext::EglContext(int width, int height) : m_width(width), m_height(height)
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display = getPlatformDisplay
                             ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                             : EGL_NO_DISPLAY;
    if (display == EGL_NO_DISPLAY) {
        m_error = "no surfaceless EGL display";
        return;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        m_error = "eglInitialize failed";
        return;
    }
    // Stored only after eglInitialize succeeded, so the destructor terminates just a display that
    // was initialized.
    m_display = display;
    KeepDriverLoaded();
    // EGL's default API is OpenGL ES, so without this call eglCreateContext would not make a
    // desktop context.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        m_error = "desktop OpenGL not available through EGL";
        return;
    }
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                    EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_DEPTH_SIZE, 24,
                                    EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig also succeeds when nothing matches, with a count of 0, hence the second
    // test.
    if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1) {
        m_error = "no RGBA pbuffer configuration";
        return;
    }
    const EGLint surfaceAttribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttribs);
    if (surface == EGL_NO_SURFACE) {
        m_error = "eglCreatePbufferSurface failed";
        return;
    }
    m_surface = surface;
    const EGLint contextAttribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                     EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (context == EGL_NO_CONTEXT) {
        m_error = "eglCreateContext failed";
        return;
    }
    m_context = context;
    m_valid = MakeCurrent();
    if (!m_valid) m_error = "eglMakeCurrent failed";
    else glViewport(0, 0, width, height);
}

EglContext::~EglContext()
{
    if (!m_display) return;
    EGLDisplay display = static_cast<EGLDisplay>(m_display);
    // A current context or surface is only marked for deletion when destroyed, so both are
    // released from the thread first.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_context) eglDestroyContext(display, static_cast<EGLContext>(m_context));
    if (m_surface) eglDestroySurface(display, static_cast<EGLSurface>(m_surface));
    eglTerminate(display);
}

bool EglContext::MakeCurrent()
{
    if (!m_display || !m_context || !m_surface) return false;
    return eglMakeCurrent(static_cast<EGLDisplay>(m_display), static_cast<EGLSurface>(m_surface),
                          static_cast<EGLSurface>(m_surface), static_cast<EGLContext>(m_context)) == EGL_TRUE;
}

std::vector<uint8_t> EglContext::ReadPixels() const
{
    // Needs this context to be current. Counted from the top left, pixel (1, 0) of a 4 by 3
    // surface starts at byte ((3 - 1 - 0) * 4 + 1) * 4 = 36.
    std::vector<uint8_t> pixels(static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 4);
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

}  // namespace vortana::test
