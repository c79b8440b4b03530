// An off-screen OpenGL context for tests: Mesa's surfaceless EGL platform,
// desktop OpenGL (compatibility profile) and a pbuffer surface of the given
// size made current on the calling thread (platform/EglSurfaceless.h), whose
// entry-point lookup it installs. Pixels are read back with
// ReadPixels (RGBA, bottom row first).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vortana::egl {
class Pbuffer;
}

namespace vortana::test {

class EglContext {
public:
    EglContext(int width, int height);
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    // False when no context could be made; Error() says why.
    bool IsValid() const { return m_valid; }
    const std::string& Error() const { return m_error; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool MakeCurrent();
    // RGBA bytes of the whole surface, row 0 at the bottom.
    std::vector<uint8_t> ReadPixels() const;

private:
    std::unique_ptr<egl::Pbuffer> m_pbuffer;
    int m_width, m_height;
    bool m_valid = false;
    std::string m_error;
};

}  // namespace vortana::test
