/*
 * Creates, binds and drops one OpenGL texture whose BGRA pixels may also be held in memory. Both
 * load forms refuse while m_name is set and end in Create, which stamps the time of use; Bind
 * refreshes the stamp, and the idle unload compares it with the caller's clock. The idle unload
 * leaves m_pixels alone, so the load without arguments can build the texture again, while the full
 * unload drops both. The OpenGL calls, the destructor's included while a texture exists, need a
 * current context that knows the name.
 */
#include "scene/WMSTexture.h"

#include <cstring>

#include "Clock.h"
#include "GlExtensions.h"

namespace {

void Parameters()
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Create uploads level 0 alone, so a mipmap filter here would leave the texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
}

}  // namespace

CWMSTexture::~CWMSTexture() { UnLoadTextureFromRamAndOpenGl(); }

BOOL CWMSTexture::Create(const uint8_t* pixels, int width, int height)
{
    if (!pixels || width <= 0 || height <= 0) return FALSE;
    glEnable(GL_TEXTURE_2D);
    glGenTextures(1, &m_name);
    glBindTexture(GL_TEXTURE_2D, m_name);
    Parameters();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    m_timeOfUse = GetTickCount();
    return TRUE;
}

BOOL CWMSTexture::LoadTextureFromOpenGl()
{
    if (m_name != 0 || m_pixels.empty() || m_width <= 0 || m_height <= 0) return FALSE;
    if (!CGlExtensions::ActiveTextureARB()) return FALSE;
    return Create(m_pixels.data(), m_width, m_height);
}

BOOL CWMSTexture::LoadTextureFromOpenGl(const uint8_t* pixels, int width, int height, BOOL keep)
{
    if (m_name != 0 || !CGlExtensions::ActiveTextureARB()) return FALSE;
    if (!pixels || width <= 0 || height <= 0 || width > 16384 || height > 16384) return FALSE;
    // Pixels already held are not replaced: the given ones are then uploaded without being kept.
    if (keep && m_pixels.empty() && m_width == 0 && m_height == 0) {
        m_pixels.assign(pixels, pixels + size_t(width) * size_t(height) * 4);
        m_width = width;
        m_height = height;
        return LoadTextureFromOpenGl();
    }
    return Create(pixels, width, height);
}

BOOL CWMSTexture::Bind()
{
    auto active = CGlExtensions::ActiveTextureARB();
    if (m_name == 0 || !active) return FALSE;
    active(GL_TEXTURE1);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, m_name);
    Parameters();
    // The overlay lies over the terrain by its own alpha: where the picture
    // is transparent the terrain shows unchanged, where a feature is drawn
    // its colour shows with the feature's opacity. Multiplying instead
    // would darken every pixel the picture leaves empty.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    active(GL_TEXTURE0);
    m_timeOfUse = GetTickCount();
    return TRUE;
}

void CWMSTexture::DeleteTexture()
{
    if (m_name != 0) glDeleteTextures(1, &m_name);
    m_name = 0;
}

BOOL CWMSTexture::UnLoadTextureFromOpenGlIfUnused(uint32_t now, uint32_t wait)
{
    // The unsigned difference survives the wrap of the tick counter: now 5 and a stamp of
    // 0xFFFFFFFB give 10 ms. A stamp later than now counts as a very long idle time.
    if (uint32_t(now - m_timeOfUse) <= wait) return FALSE;
    const BOOL had = m_name != 0 ? TRUE : FALSE;
    DeleteTexture();
    m_timeOfUse = 0;
    return had;
}

BOOL CWMSTexture::UnLoadTextureFromRamAndOpenGl()
{
    DeleteTexture();
    m_pixels.clear();
    m_pixels.shrink_to_fit();
    m_width = m_height = 0;
    m_timeOfUse = 0;
    return TRUE;
}

BOOL CWMSTexture::Reset()
{
    UnLoadTextureFromRamAndOpenGl();
    return FALSE;
}
