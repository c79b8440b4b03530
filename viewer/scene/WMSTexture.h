// The map-service texture of one tile: BGRA pixels kept in memory and an
// OpenGL texture made from them on demand, bound on texture unit 1 over the
// tile's drape, and dropped from OpenGL when it has not been used lately.
#pragma once

#include <cstdint>
#include <vector>

#include "GlHeaders.h"

class CWMSTexture {
public:
    CWMSTexture() = default;
    ~CWMSTexture();
    CWMSTexture(const CWMSTexture&) = delete;
    CWMSTexture& operator=(const CWMSTexture&) = delete;

    // From the kept pixels; TRUE when the texture was created now.
    BOOL LoadTextureFromOpenGl();
    // From the given pixels, kept first when keep is TRUE and none are held.
    BOOL LoadTextureFromOpenGl(const uint8_t* pixels, int width, int height, BOOL keep);
    BOOL Bind();
    BOOL UnLoadTextureFromOpenGlIfUnused(uint32_t now, uint32_t wait);
    BOOL UnLoadTextureFromRamAndOpenGl();
    // Always FALSE.
    BOOL Reset();

    bool HasTexture() const { return m_name != 0; }
    bool HasPixels() const { return !m_pixels.empty(); }
    uint32_t GetTimeOfUse() const { return m_timeOfUse; }
    void SetTimeOfUse(uint32_t t) { m_timeOfUse = t; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    const std::vector<uint8_t>& GetPixels() const { return m_pixels; }

private:
    BOOL Create(const uint8_t* pixels, int width, int height);
    void DeleteTexture();

    GLuint m_name = 0;
    uint32_t m_timeOfUse = 0;
    int m_width = 0, m_height = 0;
    std::vector<uint8_t> m_pixels;
};
