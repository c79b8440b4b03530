/*
 * Adapts an off-screen EGL pbuffer to the drawing-surface interface by forwarding calls to it;
 * Create has to succeed before drawing, since it also installs the entry-point lookup and sets the
 * viewport.
 */
#include "EglSurface.h"

#include "EglSurfaceless.h"

CEglSurface::CEglSurface() : m_pbuffer(std::make_unique<vortana::egl::Pbuffer>()) {}

// Defined here because the header only forward-declares Pbuffer, and unique_ptr needs the complete
// type to delete it.
CEglSurface::~CEglSurface() = default;

bool CEglSurface::Create(int width, int height, int depthBits, std::string* error)
{
    vortana::egl::ConfigRequest request;
    request.depth = depthBits;
    if (!m_pbuffer->Create(width, height, request, error)) return false;
    SetGlProcAddress(&vortana::egl::ProcAddress);
    glViewport(0, 0, m_pbuffer->Width(), m_pbuffer->Height());
    return true;
}

void CEglSurface::Destroy() { m_pbuffer->Destroy(); }

bool CEglSurface::IsValid() const { return m_pbuffer->IsValid(); }

bool CEglSurface::MakeCurrent() { return m_pbuffer->MakeCurrent(); }

void CEglSurface::Release() { vortana::egl::ReleaseCurrent(); }

void CEglSurface::Present()
{
    if (m_pbuffer->IsValid()) glFinish();
}

int CEglSurface::GetWidth() const { return m_pbuffer->Width(); }

int CEglSurface::GetHeight() const { return m_pbuffer->Height(); }

GlProc CEglSurface::GetProcAddress(const char* name) const { return vortana::egl::ProcAddress(name); }
