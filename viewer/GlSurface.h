// Where the viewer draws: a window (the Qt host) or an off-screen surface.
// The owner of the surface makes its context current around every drawing
// call and installs its entry-point lookup (GetGlProcAddress).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "GlHeaders.h"
#include "GlProc.h"

class CGlSurface {
public:
    virtual ~CGlSurface() = default;

    virtual bool MakeCurrent() = 0;
    // No context is current afterwards.
    virtual void Release() = 0;
    // Shows what was drawn (a swap for a window; a flush off screen).
    virtual void Present() = 0;
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    // The framebuffer that stands for the window: 0 for a plain surface, the
    // widget's own framebuffer object in the Qt host.
    virtual GLuint GetFramebuffer() const { return 0; }
    virtual GlProc GetProcAddress(const char* name) const = 0;

    // Blue, green, red bytes of a rectangle of the window's framebuffer, row
    // 0 at the bottom, rows packed; the context must be current. False for an
    // empty or outside rectangle.
    bool ReadPixels(int x, int y, int width, int height, std::vector<uint8_t>& bgr) const;
};
