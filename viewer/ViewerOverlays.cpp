/*
 * Draws a pulsing maker label with an optional text, a crosshair and a compass as blended quads
 * over the rendered view. The label and compass pictures are painted in software and the crosshair
 * comes from a resource; each becomes a texture that is kept until it is released or its text or
 * heading changes. DrawAll runs the three drawing methods on one COverlayFrame, which carries the
 * view's size, the displacements and the current state. Each method prepares its texture first,
 * then holds a QuadState while it draws, and the quad functions turn pixels into the coordinates
 * QuadState sets up. Drawing needs a current GL context.
 */
#include "ViewerOverlays.h"

#include <cmath>

#include "BitmapHelpers.h"
#include "GlHeaders.h"
#include "Texture.h"
#include "ViewerResources.h"

namespace {

// The three channels are equal, so the byte order of the colour does not matter here.
constexpr uint32_t kLabelGrey = 0xB4B4B4;  // RGB(180,180,180)

// Frees the picture on every way out of MakeTexture. The destructor does not test for null, so
// VortanaBitmapFree is also called when painting failed.
struct BitmapOwner {
    VortanaBitmap* b;
    ~BitmapOwner() { VortanaBitmapFree(b); }
};

// A texture object alone is not enough: a name of -1 counts as no texture, and the drawing methods
// then try to make it or skip the quad.
bool Exists(const std::unique_ptr<CTexture>& t) { return t && t->GetTextureName() != -1; }

// Makes the texture from a picture (linear filter, opaque); false when it
// cannot be made, and the texture is then forgotten.
bool MakeTexture(std::unique_ptr<CTexture>& texture, VortanaBitmap* picture, int type, int kind)
{
    // Ownership of the picture passes to this function, so callers hand in a Paint result directly
    // and must not free it or use it afterwards.
    BitmapOwner owner{picture};
    if (!picture) return false;
    if (!texture) texture = std::make_unique<CTexture>();
    if (texture->CreateFromBitmap(picture, type, kind, 0, 0, 0, 0)) return true;
    texture.reset();
    return false;
}

void ReleaseTexture(std::unique_ptr<CTexture>& texture)
{
    if (texture) texture->Delete();
    texture.reset();
}

// The state the quads change, saved before and restored after.
class QuadState {
public:
    QuadState()
    {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Makes the view one unit wide and high with the origin in its middle, so x = -0.5 is the
        // left edge and y = 0.5 the top. The matrices are loaded and not pushed, so later scene
        // drawing has to load its own.
        glOrtho(-0.5, 0.5, -0.5, 0.5, 0, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // The values have to be read before the calls below change them, or the destructor would
        // put back the overlay's own settings.
        glGetFloatv(GL_CURRENT_COLOR, m_colour);
        m_texture = glIsEnabled(GL_TEXTURE_2D);
        glGetIntegerv(GL_SHADE_MODEL, &m_shade);
        m_blend = glIsEnabled(GL_BLEND);
        glGetIntegerv(GL_BLEND_SRC, &m_src);
        glGetIntegerv(GL_BLEND_DST, &m_dst);
        glEnable(GL_BLEND);
        // Additive blending: the texture's colour, weighted by alpha, is added to the view. Black
        // parts of a picture add nothing, so its background does not show.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        glEnable(GL_TEXTURE_2D);
        // Fog would tint the quads and the depth test could hide them behind the scene.
        glDisable(GL_FOG);
        glDisable(GL_DEPTH_TEST);
        // Keeps the quads filled even if the scene was drawn as lines.
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }
    ~QuadState()
    {
        glColor4fv(m_colour);
        if (m_texture) glEnable(GL_TEXTURE_2D);
        else glDisable(GL_TEXTURE_2D);
        glShadeModel(static_cast<GLenum>(m_shade));
        if (m_blend) glEnable(GL_BLEND);
        else glDisable(GL_BLEND);
        glBlendFunc(static_cast<GLenum>(m_src), static_cast<GLenum>(m_dst));
    }

private:
    GLfloat m_colour[4] = {1, 1, 1, 1};
    GLboolean m_texture = GL_FALSE, m_blend = GL_FALSE;
    GLint m_shade = GL_SMOOTH, m_src = GL_ONE, m_dst = GL_ZERO;
};

// One quad; texture coordinates given for the corners top left, top right,
// bottom right, bottom left.
void DrawQuad(const COverlayQuad& q, const float tc[4][2])
{
    glBegin(GL_QUADS);
    glTexCoord2f(tc[0][0], tc[0][1]);
    glVertex2f(q.x0, q.y1);
    glTexCoord2f(tc[1][0], tc[1][1]);
    glVertex2f(q.x1, q.y1);
    glTexCoord2f(tc[2][0], tc[2][1]);
    glVertex2f(q.x1, q.y0);
    glTexCoord2f(tc[3][0], tc[3][1]);
    glVertex2f(q.x0, q.y0);
    glEnd();
}

// A size of zero or less counts as 1, which avoids a division by zero; a width of 800 gives
// 0.00125 per pixel.
float Inverse(int v) { return 1.0f / static_cast<float>(v > 0 ? v : 1); }

}  // namespace

// --- compass rose ------------------------------------------------------------------------

CPainterPoint CCompassRose::Rotate(int x, int y, double angleDegrees) const
{
    // Degrees to radians. With y running downwards a positive angle turns clockwise: about the
    // centre (128,128), the point (128,28) turned by 90 goes to (228,128).
    const double a = angleDegrees * 0.017453292519943295;
    const double s = std::sin(a), k = std::cos(a);
    return {static_cast<int>((x - m_cx) * k - (y - m_cy) * s + m_cx + 0.5),
            static_cast<int>((y - m_cy) * k + (x - m_cx) * s + m_cy + 0.5)};
}

void CCompassRose::DrawStar(CPainter& painter, int size, double angle)
{
    // Half the width of the star's waist, at least 3 so that a small star keeps its body. A size
    // of 200 gives e = 11 and tips c = 100 from the centre.
    const int e = std::max(size / 17, 3);
    const int c = size / 2;
    const int cx = m_cx, cy = m_cy;
    struct Tri {
        bool foreground;
        int x2, y2, x3, y3;
    };
    // Two triangles for each of the four arms, one in each colour, meeting along the line from the
    // centre to the tip. The centre is the third corner of them all.
    const Tri tris[8] = {
        {false, cx + e, cy - e, cx, cy - c}, {true, cx, cy - c, cx - e, cy - e},
        {false, cx - e, cy - e, cx - c, cy}, {true, cx - c, cy, cx - e, cy + e},
        {false, cx - e, cy + e, cx, cy + c}, {true, cx + e, cy + e, cx, cy + c},
        {false, cx + c, cy, cx + e, cy + e}, {true, cx + e, cy - e, cx + c, cy},
    };
    for (const Tri& t : tris) {
        const CPainterPoint corners[3] = {Rotate(cx, cy, angle), Rotate(t.x2, t.y2, angle), Rotate(t.x3, t.y3, angle)};
        painter.Polygon(corners, 3, t.foreground ? m_foreColor : m_backColor);
    }
}

void CCompassRose::Draw(CPainter& painter, double angle)
{
    // The smaller star goes first, turned by 45 degrees, so that the main star covers its middle.
    // For a size of 200 it measures 136.
    DrawStar(painter, static_cast<int>(0.68 * m_size), angle + 45);
    DrawStar(painter, m_size, angle);
    const int h = m_size / 14;
    CPainterFontSpec font;
    font.face = "Times New Roman";
    // A negative height asks for the character height without the internal leading. For a size of
    // 200, h is 14 points, which gives -19 pixels at 96 dpi.
    font.height = -static_cast<int>(std::lround(h * 96.0 / 72.0));
    font.weight = FW_BOLD;
    // Escapement counts tenths of a degree counterclockwise, while the rose turns clockwise; the
    // minus sign makes the letters lean with it.
    font.escapement = static_cast<int>(0.499999999 - angle * 10);
    painter.SetFont(font);
    painter.SetTextAlign(TA_BASELINE | TA_CENTER);
    const int h2 = h / 2, c = m_size / 2;
    struct Letter {
        const char* text;
        int x, y;
        bool foreground;
    };
    // Positions are baseline centres before rotation. With centre 128 and size 200, N sits at y =
    // 28 and S at y = 248, the extra h + 6 making room for the letter below the tip.
    const Letter letters[4] = {
        {"E", m_cx + h2 + c, m_cy + h2, true},
        {"N", m_cx, m_cy - c, false},
        {"W", m_cx - h2 - c - 3, m_cy + h2, true},
        {"S", m_cx, m_cy + c + h + 6, false},
    };
    for (const Letter& l : letters) {
        const CPainterPoint p = Rotate(l.x, l.y, angle);
        painter.SetTextColor(l.foreground ? m_foreColor : m_backColor);
        painter.TextOut(p.x, p.y, l.text);
    }
}

// --- pictures ------------------------------------------------------------------------------

VortanaBitmap* CViewerOverlays::PaintMakerLabel()
{
    // The caller owns the returned picture, as with the other Paint functions; null means that it
    // could not be created.
    VortanaBitmap* b = CreateDibSection(128, 22, 24);
    if (!b) return nullptr;
    CPainter p(b);
    p.SetFont({"Arial Black", PainterHeightFromPoints(13.5), FW_NORMAL, false, 0});
    p.SetTextColor(kLabelGrey);
    p.SetTextAlign(TA_BASELINE | TA_RIGHT);
    p.TextOut(126, 19, "brevant");
    return b;
}

double CViewerOverlays::LabelPointSize(size_t length)
{
    // Limits are inclusive and count bytes: 20 gives 11.6 and 21 gives 9. Longer text needs
    // smaller type because the picture's width is fixed at 512.
    if (length <= 10) return 13.5;
    if (length <= 20) return 11.6;
    if (length <= 60) return 9;
    if (length <= 70) return 8;
    return 7;
}

VortanaBitmap* CViewerOverlays::PaintLabelText(const std::string& text)
{
    VortanaBitmap* b = CreateDibSection(512, 22, 24);
    if (!b) return nullptr;
    CPainter p(b);
    p.SetFont({"Arial", PainterHeightFromPoints(LabelPointSize(text.size())), FW_SEMIBOLD, true, 0});
    p.SetTextColor(kLabelGrey);
    p.SetTextAlign(TA_BASELINE | TA_LEFT);
    p.TextOut(2, 17, text);
    return b;
}

VortanaBitmap* CViewerOverlays::PaintCompass(const CCompassRose& colours, double heading)
{
    VortanaBitmap* b = CreateDibSection(256, 256, 24);
    if (!b) return nullptr;
    // A copy, so that the centre and size set here do not change the caller's rose. Size 200 in a
    // picture of 256 leaves 28 pixels on each side for the letters.
    CCompassRose rose = colours;
    rose.m_cx = 128;
    rose.m_cy = 128;
    rose.m_size = 200;
    CPainter p(b);
    rose.Draw(p, heading);
    return b;
}

VortanaBitmap* PaintCrosshairBitmap()
{
    VortanaBitmap* b = VortanaBitmapCreate(128, 128);
    if (!b) return nullptr;
    const uint32_t red = 0x0000FF;
    // Rings of two pixels' width, a centre dot and four ticks pointing inwards.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            // Measured from the pixel's middle to the point (64,64), which lies between pixels 63
            // and 64, so the figure comes out symmetric.
            const double d = std::hypot(x + 0.5 - 64.0, y + 0.5 - 64.0);
            if ((d >= 58 && d <= 61) || (d >= 30 && d <= 32) || d <= 3) SetBitmapPixel(b, x, y, red);
        }
    CPainter p(b);
    p.FillRect(63, 4, 65, 24, red);
    p.FillRect(63, 104, 65, 124, red);
    p.FillRect(4, 63, 24, 65, red);
    p.FillRect(104, 63, 124, 65, red);
    return b;
}

// --- quads ---------------------------------------------------------------------------------

COverlayQuad CViewerOverlays::MakerQuad(const COverlayFrame& f)
{
    const float W = Inverse(f.width), H = Inverse(f.height);
    const float DR = static_cast<float>(f.displaceRight), DB = static_cast<float>(f.displaceBottom);
    // In a view of 1000 by 500 without displacement, x runs from 0.396 to 0.498 and y from -0.496
    // to -0.444: 102 by 26 pixels in the lower right corner.
    return {0.5f - (104 + DR) * W, (DB + 2) * H - 0.5f, 0.5f - (2 + DR) * W, (DB + 28) * H - 0.5f};
}

COverlayQuad CViewerOverlays::LabelQuad(const COverlayFrame& f)
{
    const float W = Inverse(f.width), H = Inverse(f.height);
    const float DR = static_cast<float>(f.displaceRight), DB = static_cast<float>(f.displaceBottom);
    // Shares the maker's vertical band but starts 2 pixels from the left edge and is 444 wide. The
    // right displacement shifts it left as well.
    return {2 * W - 0.5f - DR * W, (DB + 2) * H - 0.5f, 446 * W - 0.5f - DR * W, (DB + 28) * H - 0.5f};
}

COverlayQuad CViewerOverlays::CrosshairQuad(const COverlayFrame& f)
{
    const float W = Inverse(f.width), H = Inverse(f.height);
    return {-50 * W, -50 * H, 50 * W, 50 * H};
}

COverlayQuad CViewerOverlays::CompassQuad(const COverlayFrame& f)
{
    const float W = Inverse(f.width), H = Inverse(f.height);
    const int dx = f.anchorX - f.width / 2, dy = f.anchorY - f.height / 2;
    // The anchor counts y downwards from the top, GL upwards, hence the minus before dy. In a view
    // of 1000 by 500, the anchor (800,400) gives x from 0.215 to 0.385 and y from -0.47 to -0.13.
    return {static_cast<float>(dx - 85) * W, static_cast<float>(-85 - dy) * H, static_cast<float>(dx + 85) * W,
            static_cast<float>(85 - dy) * H};
}

// --- drawing ------------------------------------------------------------------------------

CViewerOverlays::CViewerOverlays() = default;
CViewerOverlays::~CViewerOverlays() = default;

bool CViewerOverlays::HasLabelTexture() const { return Exists(m_text); }
bool CViewerOverlays::HasCompassTexture() const { return Exists(m_compass); }

// The remembered text stays, yet the label comes back: DrawMakerLabel also paints when the texture
// is missing.
void CViewerOverlays::ForgetLabelTexture() { ReleaseTexture(m_text); }

void CViewerOverlays::Release()
{
    ReleaseTexture(m_maker);
    ReleaseTexture(m_text);
    ReleaseTexture(m_crosshairTexture);
    ReleaseTexture(m_compass);
    m_paintedLabel.clear();
}

unsigned char CViewerOverlays::PulseStep()
{
    // The alpha swings up and down by 4 a call: 168 goes to 172, which reaches the upper limit and
    // turns the step, so 168 follows. The speed depends on how often the label is drawn.
    m_pulseAlpha = static_cast<unsigned char>(m_pulseAlpha + m_pulseStep);
    if (m_pulseAlpha <= 40) m_pulseStep = 4;
    else if (m_pulseAlpha >= 170) m_pulseStep = -4;
    return m_pulseAlpha;
}

void CViewerOverlays::DrawMakerLabel(const COverlayFrame& f)
{
    if (!m_makerLabel) return;
    if (!Exists(m_maker)) MakeTexture(m_maker, PaintMakerLabel(), 1, 0);
    const std::string text = f.labelText.str();
    // A changed CopyrightLabel is painted again; an empty one drops the quad.
    if (text != m_paintedLabel) {
        ReleaseTexture(m_text);
        m_paintedLabel = text;
    }
    if (!text.empty() && !Exists(m_text)) MakeTexture(m_text, PaintLabelText(text), 1, 0);
    // The text appears only together with the maker label; without the maker's texture neither is
    // drawn and the pulse does not advance.
    if (!Exists(m_maker)) return;
    const float alpha = PulseStep() / 255.0f;
    QuadState state;
    static const float kTex[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    glColor4f(1, 1, 1, alpha);
    m_maker->Bind(GL_MODULATE);
    DrawQuad(MakerQuad(f), kTex);
    if (Exists(m_text)) {
        glColor4f(1, 1, 1, 0.85f);
        m_text->Bind(GL_MODULATE);
        DrawQuad(LabelQuad(f), kTex);
    }
}

void CViewerOverlays::DrawCrosshair(const COverlayFrame& f)
{
    if (!m_crosshair) return;
    if (!Exists(m_crosshairTexture)) {
        m_crosshairTexture = std::make_unique<CTexture>();
        // On failure the object is dropped, so the next call tries to load it again.
        if (!m_crosshairTexture->LoadFromResource(IDB_CROSSHAIR, 0, 1, 0, 0, 0, 0)) {
            m_crosshairTexture.reset();
            return;
        }
    }
    QuadState state;
    // Bottom-left (0,1), bottom-right (1,1), top-right (1,0), top-left (0,0).
    static const float kTex[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    glColor4f(1, 1, 1, 1);
    m_crosshairTexture->Bind(GL_MODULATE);
    DrawQuad(CrosshairQuad(f), kTex);
}

void CViewerOverlays::DrawMouseCompass(const COverlayFrame& f)
{
    if (!f.mouseDriving || f.movieWriterOpen) return;
    const double heading = f.headingValid ? f.heading : 0.0;
    // Compared with the heading last painted, not that of the last frame, so slow turns add up:
    // after 10.0, a heading of 10.4 keeps the picture and 10.5 repaints it.
    if (std::fabs(heading - m_compassHeading) >= 0.5) {
        m_compassHeading = heading;
        ReleaseTexture(m_compass);
        MakeTexture(m_compass, PaintCompass(m_rose, heading), 1, 0);
    }
    if (!Exists(m_compass)) return;
    QuadState state;
    // Bottom-left (0,-1), bottom-right (1,-1), top-right (1,0), top-left (0,0).
    static const float kTex[4][2] = {{0, 0}, {1, 0}, {1, -1}, {0, -1}};
    glColor4f(1, 1, 1, 1);
    m_compass->Bind(GL_MODULATE);
    DrawQuad(CompassQuad(f), kTex);
}

void CViewerOverlays::DrawAll(const COverlayFrame& f)
{
    DrawMakerLabel(f);
    DrawCrosshair(f);
    DrawMouseCompass(f);
}
