// The headless drawing surface: a surfaceless-EGL pbuffer with its own
// desktop OpenGL context (compatibility profile).
#pragma once

#include <memory>
#include <string>

#include "GlSurface.h"

namespace vortana::egl {
class Pbuffer;
}

class CEglSurface : public CGlSurface {
public:
    CEglSurface();
    ~CEglSurface() override;

    // Makes the surface current and installs the EGL entry-point lookup.
    bool Create(int width, int height, int depthBits, std::string* error);
    void Destroy();
    bool IsValid() const;

    bool MakeCurrent() override;
    void Release() override;
    void Present() override;
    int GetWidth() const override;
    int GetHeight() const override;
    GlProc GetProcAddress(const char* name) const override;

private:
    std::unique_ptr<vortana::egl::Pbuffer> m_pbuffer;
};
