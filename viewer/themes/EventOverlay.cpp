/*
 * Draws a fading picture and a fading text over the finished view, placed by viewport pixels.
 * LoadImage and SetMessage supply the content, and each Draw call advances the fade by a fixed
 * step, so its speed follows the frame rate. Picture and text share one position, one running
 * alpha and one finished flag. Draw returns 0 once a fade-out has reached its lower limit.
 */
#include "themes/EventOverlay.h"

#include "GlHeaders.h"

namespace {

// The view as the unit square centred on the origin, blending on, depth
// test off; the matrices come back when it goes out of scope.
class Overlay2D {
public:
    explicit Overlay2D(bool texturing)
    {
        glGetFloatv(GL_PROJECTION_MATRIX, m_projection);
        glGetFloatv(GL_MODELVIEW_MATRIX, m_modelview);
        GLint v[4];
        glGetIntegerv(GL_VIEWPORT, v);
        m_width = v[2] - v[0];
        m_height = v[3] - v[1];
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-0.5, 0.5, -0.5, 0.5, 0, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        if (texturing) glEnable(GL_TEXTURE_2D);
        else glDisable(GL_TEXTURE_2D);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_DEPTH_TEST);
    }
    // The projection is restored first so that modelview is left as the current matrix mode.
    ~Overlay2D()
    {
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(m_projection);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(m_modelview);
    }
    // Maps pixels to the unit square: at width 800, pixel 200 gives 200 / 800 - 0.5 = -0.25. An
    // empty viewport gives 0 rather than a division by zero.
    float X(double px) const { return m_width > 0 ? float(px / m_width - 0.5) : 0.0f; }
    float Y(double py) const { return m_height > 0 ? float(py / m_height - 0.5) : 0.0f; }

private:
    GLfloat m_projection[16], m_modelview[16];
    int m_width = 0, m_height = 0;
};

}  // namespace

CEventOverlay::~CEventOverlay()
{
    m_Image.Delete();
}

BOOL CEventOverlay::LoadImage(const char* path, int x, int y)
{
    // A failed load returns before the position is touched.
    if (!m_Image.Load(path, 3, 2, 0, 0, 0, 0)) return 0;
    m_nX = x;
    m_nY = y;
    return 1;
}

BOOL CEventOverlay::SetMessage(const char* text, int x, int y, int red, int green, int blue, int alpha, int height,
                               const char* face)
{
    // Assigning the new font frees the one from an earlier message. A null or empty face falls
    // back to Arial, and a null text becomes an empty one.
    m_pFont = std::make_unique<CGlFont>((face && *face) ? face : "Arial", height);
    m_strMessage = text ? text : "";
    m_Red = static_cast<unsigned char>(red);
    m_Green = static_cast<unsigned char>(green);
    m_Blue = static_cast<unsigned char>(blue);
    m_Alpha = static_cast<unsigned char>(alpha);
    m_nX = x;
    m_nY = y;
    return 1;
}

BOOL CEventOverlay::Draw()
{
    // The picture goes first so that the text lies on top of it. Once the picture reports its end,
    // the text is not drawn in that call.
    if (!DrawImage()) return 0;
    return DrawMessage();
}

BOOL CEventOverlay::DrawImage()
{
    // Having no picture counts as success, so an overlay with text alone carries on.
    if (m_Image.GetTextureName() <= 0) return 1;
    Overlay2D view(true);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // The limits are applied before drawing and the step after it, so the stored value may
    // overshoot until the next call. Fading out from 255 in steps of 5 draws 250, 245 and so on;
    // the call that draws 40 sets the finished flag and returns 0.
    if (m_nAlpha <= 40) {
        m_nAlpha = 40;
        if (m_bFadingOut) m_bFinished = 1;
    } else if (m_nAlpha >= 255) {
        m_nAlpha = 255;
    }
    glColor4f(1, 1, 1, m_nAlpha / 255.0f);
    m_nAlpha += m_bFadingOut ? -5 : 4;
    m_Image.Bind(GL_REPLACE);
    const float x0 = view.X(m_nX), y0 = view.Y(m_nY);
    const float x1 = view.X(m_nX + m_Image.GetWidth()), y1 = view.Y(m_nY + m_Image.GetHeight());
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(x0, y0);
    glTexCoord2f(1, 0);
    glVertex2f(x1, y0);
    glTexCoord2f(1, 1);
    glVertex2f(x1, y1);
    glTexCoord2f(0, 1);
    glVertex2f(x0, y1);
    glEnd();
    return m_bFinished ? 0 : 1;
}

BOOL CEventOverlay::DrawMessage()
{
    if (!m_pFont) return 1;
    Overlay2D view(false);
    // Text fades between 0 and its own m_Alpha. Fading out from 20 draws 20, 13 and 6; the next
    // call finds -1, draws at 0 and finishes.
    if (m_nAlpha <= 0) {
        m_nAlpha = 0;
        if (m_bFadingOut) m_bFinished = 1;
    } else if (m_nAlpha >= m_Alpha) {
        m_nAlpha = m_Alpha;
    }
    glColor4ub(m_Red, m_Green, m_Blue, GLubyte(m_nAlpha));
    m_nAlpha += m_bFadingOut ? -7 : 6;
    m_pFont->m_fRasterX = view.X(m_nX);
    m_pFont->m_fRasterY = view.Y(m_nY);
    m_pFont->m_fRasterZ = 1.0f;
    m_pFont->Print(m_strMessage);
    return m_bFinished ? 0 : 1;
}
