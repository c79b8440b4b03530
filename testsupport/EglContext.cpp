#include "EglContext.h"

#include <GL/gl.h>

#include "EglSurfaceless.h"
#include "GlProc.h"

namespace vortana::test {

EglContext::EglContext(int width, int height) : m_width(width), m_height(height)
{
    auto pbuffer = std::make_unique<egl::Pbuffer>();
    if (!pbuffer->Create(width, height, egl::ConfigRequest{}, &m_error)) return;
    m_pbuffer = std::move(pbuffer);
    // The context's owner installs its driver's entry-point lookup.
    SetGlProcAddress(&egl::ProcAddress);
    m_valid = true;
    glViewport(0, 0, width, height);
}

EglContext::~EglContext() = default;

bool EglContext::MakeCurrent() { return m_pbuffer && m_pbuffer->MakeCurrent(); }

std::vector<uint8_t> EglContext::ReadPixels() const
{
    std::vector<uint8_t> pixels(static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 4);
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

}  // namespace vortana::test
