/*
 * Holds the drawing state that colours whatever is drawn after it. SetColor splits the signed
 * alpha into an opacity and a fade flag, Resolve turns the stored values into the final bytes for
 * a given distance and light, and Draw passes those to OpenGL. The stored colour is never altered
 * by Resolve, so one object can be drawn again at other distances.
 */
#include "ColorGl.h"

#include <algorithm>
#include <cstdlib>

CColorGl::CColorGl(int red, int green, int blue, int16_t alpha16) { SetColor(red, green, blue, alpha16, 1.0); }

void CColorGl::GetColor(uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* alpha, double* light) const
{
    *red = m_red;
    *green = m_green;
    *blue = m_blue;
    *alpha = m_alpha;
    if (light) *light = m_light;
}

void CColorGl::SetColor(int red, int green, int blue, int16_t alpha16, double light)
{
    m_red = uint8_t(red);
    m_green = uint8_t(green);
    m_blue = uint8_t(blue);
    // The sign carries only the fade flag: -200 stores alpha 200 with fading on, 200 stores the
    // same alpha without it.
    m_fade = alpha16 < 0 ? 1 : 0;
    m_alpha = uint8_t(std::abs(int(alpha16)) & 0xFF);
    m_light = light;
}

void CColorGl::ReadCurrentColor()
{
    GLfloat c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    auto to8 = [](float v) { return uint8_t(std::clamp(int(v * 255.0f + 0.5f), 0, 255)); };
    m_red = to8(c[0]);
    m_green = to8(c[1]);
    m_blue = to8(c[2]);
    m_alpha = to8(c[3]);
}

bool CColorGl::Resolve(float distance, uint8_t rgba[4]) const
{
    int r = m_red, g = m_green, b = m_blue, a = m_alpha;
    if (m_fade == 1) a = int(a * std::min(double(distance) * m_fadeFactor, 1.0));
    // A light outside 0 up to but not including 1 leaves the colour alone. At 0.5, red 200 becomes
    // 100 and alpha 100 becomes 150, while alpha 200 would reach 300 and is clamped to 255.
    if (m_light >= 0.0 && m_light < 1.0) {
        r = int(r * m_light);
        g = int(g * m_light);
        b = int(b * m_light);
        a = std::clamp(int((2.0 - m_light) * a), 0, 255);
    }
    rgba[0] = uint8_t(r);
    rgba[1] = uint8_t(g);
    rgba[2] = uint8_t(b);
    rgba[3] = uint8_t(a);
    return a != 255;
}

void CColorGl::Draw(CIdentify*, double, double, float distance, float)
{
    GLubyte c[4];
    if (Resolve(distance, c)) {
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_BLEND);
    }
    glColor4ubv(c);
}
