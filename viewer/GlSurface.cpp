/*
 * Reads a rectangle of the surface's framebuffer into memory, putting the previous read binding
 * and pack alignment back afterwards.
 */
#include "GlSurface.h"

bool CGlSurface::ReadPixels(int x, int y, int width, int height, std::vector<uint8_t>& bgr) const
{
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > GetWidth() || y + height > GetHeight())
        return false;
    bgr.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    GLint previousRead = 0, previousAlignment = 4;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
    if (auto bind = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(GetProcAddress("glBindFramebuffer")))
        bind(GL_READ_FRAMEBUFFER, GetFramebuffer());
    // Rows must follow each other without padding to fit the buffer sized above: at width 3 a row
    // takes 9 bytes, but alignment 4 would stretch it to 12.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_BGR_EXT, GL_UNSIGNED_BYTE, bgr.data());
    glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
    if (auto bind = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(GetProcAddress("glBindFramebuffer")))
        bind(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    return glGetError() == GL_NO_ERROR;
}
