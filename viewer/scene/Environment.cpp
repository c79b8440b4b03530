/*
 * Draws the backdrop of a frame: the sky, then the sun, the moon and the stars on top of it, and
 * leaves fog set up for the scene that follows. Draw first brings the textures and the stars in
 * line with the settings, then hands over to Render, which swaps in a projection of its own for
 * the backdrop and puts the caller's matrices back at the end. Whether m_pSkyQuadric exists
 * decides between two skies: a flattened sphere with a picture from a file, or a dome with the
 * built-in one, each with its own fog. GL objects are made when first needed, so drawing and
 * freeing both need the same context current.
 */
#include "scene/Environment.h"

#include <GL/glu.h>

#include <array>
#include <cmath>

#include "Clock.h"
#include "ViewerResources.h"
#include "scene/EnvironmentSettings.h"
#include "scene/ProjectSettings.h"
#include "scene/ViewFrustum.h"

namespace {

constexpr double kDegree = M_PI / 180.0;
// Used for the moon as well as the sun. The sizes of their quads are meant for this distance, so
// changing it alone makes both look larger or smaller, and it must stay within the far plane set
// in SetSkyProjection.
constexpr double kSunDistance = 15000.0;

// The glow falls from 255 over the middle to 0 near the border; these are
// the values every 8 texels from the left edge, linear in between.
std::array<unsigned char, 65536> MakeGlow()
{
    static const int kSamples[] = {0, 0, 6, 16, 29, 46, 65, 87, 120, 137, 167, 198, 229, 255};
    std::array<int, 256> row{};
    // Fills both halves of the row at once. For i = 20, k is 2 and v = 6 + (16 - 6) * 4 / 8 = 11,
    // stored at 20 and 235. From i = 104 on k reaches 13, where no next sample exists, so v stays
    // 255.
    for (int i = 0; i < 128; ++i) {
        const int k = i / 8;
        int v = 255;
        if (k < 13) v = kSamples[k] + (kSamples[k + 1] - kSamples[k]) * (i % 8) / 8;
        row[i] = row[255 - i] = v;
    }
    std::array<unsigned char, 65536> table{};
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) table[y * 256 + x] = static_cast<unsigned char>(row[x] * row[y] / 255);
    return table;
}

// Keeps the translation of the current model-view matrix and drops its
// rotation, so what is drawn next faces the viewer.
void FaceViewer()
{
    // OpenGL stores matrices by column, so elements 12 to 14 hold the translation and are left
    // alone. Any scale is lost along with the rotation, so sizes drawn afterwards are in eye
    // units.
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    m[0] = m[5] = m[10] = 1.0f;
    m[1] = m[2] = m[4] = m[6] = m[8] = m[9] = 0.0f;
    glLoadMatrixf(m);
}

// Azimuth runs from +y towards +x: 0 degrees lies on +y, 90 degrees on +x.
void TranslateToAngles(double azimuth, double elevation)
{
    glTranslated(std::sin(azimuth * kDegree) * kSunDistance, std::cos(azimuth * kDegree) * kSunDistance,
                 std::sin(elevation * kDegree) * kSunDistance);
}

// Six rays about the origin: a soft fan that is solid only at the centre.
void DrawRays(double length, double halfInner, double halfOuter, float r, float g, float b, float centreAlpha)
{
    for (int angle = 0; angle < 360; angle += 60) {
        glPushMatrix();
        glRotated(angle, 0, 0, 1);
        glBegin(GL_QUAD_STRIP);
        glColor4f(r, g, b, 0.0f);
        glVertex2d(0, -halfInner);
        glVertex2d(length, -halfOuter);
        glColor4f(r, g, b, centreAlpha);
        glVertex2d(0, 0);
        glColor4f(r, g, b, 0.0f);
        glVertex2d(length, 0);
        glVertex2d(0, halfInner);
        glVertex2d(length, halfOuter);
        glEnd();
        glPopMatrix();
    }
}

// The glow texture holds alpha only, so with GL_MODULATE the current colour gives the tint and its
// alpha scales the glow. The linear filter replaces the nearest one set when the texture was made.
void BindGlow(GLuint texture)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

}  // namespace

const unsigned char* EnvironmentGlowTable()
{
    // Computed on the first call and kept until the program ends, so the returned pointer stays
    // valid.
    static const std::array<unsigned char, 65536> table = MakeGlow();
    return table.data();
}

CEnvironment::~CEnvironment()
{
    FreeGlObjects();
}

BOOL CEnvironment::Draw(CProject* project, CProjectSettings* settings, const CViewRect* tileRect)
{
    if (settings) return Draw(project, settings->m_EnvironmentSettings, tileRect);
    // Without project settings a fresh set is used for this one call, and changed flags cleared on
    // it are not remembered.
    CEnvironmentSettings defaults;
    return Draw(project, defaults, tileRect);
}

// The changed flags are requests that get used up here: the picture is loaded once and the flag
// cleared, even when loading failed. Hence the settings are not const.
BOOL CEnvironment::Draw(CProject* project, CEnvironmentSettings& settings, const CViewRect* tileRect)
{
    if (settings.m_SkyChanged) {
        LoadSkyTexture(settings.GetSkyImage());
        settings.m_SkyChanged = 0;
    }
    if (settings.m_MoonChanged) {
        LoadMoonTexture(settings.GetMoonImage());
        settings.m_MoonChanged = 0;
    }
    // Cheap on every frame, since an unchanged density returns at once. Hiding the stars discards
    // them, so showing them again scatters a new set.
    if (settings.m_bStarsShow) SetStarsDensity(settings.m_dStarsDensity);
    else ClearStars();
    Render(project, settings, tileRect);
    return 1;
}

// Returns 1 when the picture from the file is in use and 0 when the built-in one was loaded
// instead. The quadric is created or deleted along with that choice, because Render and DrawSky
// read it as the switch between the sphere and the dome.
BOOL CEnvironment::LoadSkyTexture(const char* path)
{
    if (path && *path && m_SkyTexture.Load(path, 3, 1, 0, 0, 0, 0)) {
        if (!m_pSkyQuadric) {
            m_pSkyQuadric = gluNewQuadric();
            if (m_pSkyQuadric) {
                gluQuadricNormals(m_pSkyQuadric, GLU_SMOOTH);
                gluQuadricDrawStyle(m_pSkyQuadric, GLU_FILL);
                gluQuadricTexture(m_pSkyQuadric, GL_TRUE);
            }
        }
        return 1;
    }
    if (m_pSkyQuadric) {
        gluDeleteQuadric(m_pSkyQuadric);
        m_pSkyQuadric = nullptr;
    }
    m_SkyTexture.LoadFromResource(IDB_SKY, 0, 1, 0, 0, 0, 0);
    return 0;
}

BOOL CEnvironment::LoadMoonTexture(const char* path)
{
    if (!path || !*path) {
        m_MoonTexture.Delete();
        return 0;
    }
    if (m_MoonTexture.Load(path, 3, 2, 0, 0, 0, 0)) return 1;
    // No old picture stays on screen in place of one that did not load.
    m_MoonTexture.Delete();
    return 0;
}

// Returns 1 only when new stars were scattered. ClearStars resets the density to 0, so the new
// value has to be stored after it and before GenerateStars, which reads it.
BOOL CEnvironment::SetStarsDensity(double density)
{
    if (density == m_dStarsDensity) return 0;
    ClearStars();
    if (density > 0.0) {
        m_dStarsDensity = density;
        GenerateStars();
        return 1;
    }
    return 0;
}

void CEnvironment::ClearStars()
{
    m_dStarsDensity = 0.0;
    m_StarPositions.clear();
    m_StarSizes.clear();
}

// Can be called repeatedly, as the handles are reset. The next Render makes the glow texture again
// and the dome's list is rebuilt on demand, but the sky and moon pictures return only through
// their load methods.
void CEnvironment::FreeGlObjects()
{
    ClearStars();
    m_SkyTexture.Delete();
    if (m_glowTexture) {
        glDeleteTextures(1, &m_glowTexture);
        m_glowTexture = 0;
    }
    m_MoonTexture.Delete();
    if (m_pSkyQuadric) {
        gluDeleteQuadric(m_pSkyQuadric);
        m_pSkyQuadric = nullptr;
    }
    // The dome's list goes with the other objects of the context.
    if (m_domeList > 0) glDeleteLists(GLuint(m_domeList), 1);
    m_domeList = -1;
}

void CEnvironment::MakeGlowTexture()
{
    glGenTextures(1, &m_glowTexture);
    glBindTexture(GL_TEXTURE_2D, m_glowTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The default minifying filter expects mipmaps. Only level 0 is supplied, so without this line
    // the texture would be incomplete and not applied.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, 256, 256, 0, GL_ALPHA, GL_UNSIGNED_BYTE, EnvironmentGlowTable());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void CEnvironment::Render(CProject* project, CEnvironmentSettings& settings, const CViewRect* tileRect)
{
    const float L = float(settings.m_dSceneLight);
    const float f = float(settings.m_dFogDensity);
    const float R = m_fSkyRadius;
    if (!m_glowTexture) MakeGlowTexture();
    const bool skyTexture = m_SkyTexture.GetTextureName() > 0;
    if (skyTexture) glEnable(GL_TEXTURE_2D);
    // SetSkyProjection overwrites the projection, so both matrices are kept here and loaded again
    // once the backdrop is done.
    GLdouble projection[16], modelview[16];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);

    SetSkyProjection(tileRect);

    GLfloat fog[4];
    if (m_pSkyQuadric) {
        glClearColor(1, 1, 1, 1);
        fog[0] = 173.0f / 255.0f * L;
        fog[1] = 198.0f / 255.0f * L;
        fog[2] = 223.0f / 255.0f * L;
        fog[3] = 0;
    } else {
        fog[0] = 0.75f * L;
        fog[1] = 0.9f * L;
        fog[2] = L;
        fog[3] = 0;
        // Clearing to the fog's own colour lets the far edge of the dome melt into the background
        // without a visible border.
        glClearColor(fog[0], fog[1], fog[2], fog[3]);
    }
    glClear(GL_COLOR_BUFFER_BIT);
    // With the depth test off nothing is written to the depth buffer either, so scene geometry
    // drawn later covers the backdrop however near the dome is.
    glDisable(GL_DEPTH_TEST);

    // With f = 0 this is 6/R. EXP2 fog keeps exp(-(density * distance)^2) of a colour: about 0.70
    // at a distance of R/10, but practically nothing at R, so the dome fades out towards its rim.
    const float base = std::pow(f, 6.0f) + 6.0f / R;
    glFogi(GL_FOG_MODE, GL_EXP2);
    glFogfv(GL_FOG_COLOR, fog);
    glFogf(GL_FOG_START, 0);
    glFogf(GL_FOG_END, R);
    glFogf(GL_FOG_DENSITY, m_pSkyQuadric ? 2.0f * std::pow(f, 7.0f) : base);
    glHint(GL_FOG_HINT, GL_FASTEST);
    glEnable(GL_FOG);
    glDisable(GL_BLEND);

    if (skyTexture) DrawSky(settings, L);
    // The sky's fog veils the dome, not the lights beyond it: the sun, the
    // moon and the stars stand 15-20 km away, where the built-in sky's fog
    // (f^6 + 6/R) would leave nothing of them but the fog's colour.
    glDisable(GL_FOG);
    if (settings.m_bSunShow) DrawSun(settings, L);
    if (settings.m_bMoonShow) DrawMoon(settings, L);
    if (settings.m_bStarsShow) DrawStars(L);
    glEnable(GL_FOG);

    glFogf(GL_FOG_DENSITY, m_pSkyQuadric ? 500000.0f * std::pow(f, 7.0f) : base * 250000.0f);
    // Runs while the sky's projection is still loaded, with fog on again at a density of its own.
    if (m_drawExtraFrustum) m_drawExtraFrustum(project);

    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(modelview);

    glFogi(GL_FOG_MODE, GL_EXP2);
    glFogfv(GL_FOG_COLOR, fog);
    glFogf(GL_FOG_START, 0);
    glFogf(GL_FOG_END, f * R);
    // This is the fog the scene itself is drawn with, left enabled on return. At f = 0 the density
    // is 0 and the scene stays clear.
    glFogf(GL_FOG_DENSITY, f * f * std::sqrt(f * R / 2.0f));
    glHint(GL_FOG_HINT, GL_FASTEST);
    glEnable(GL_FOG);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
}

// Gives the shorter side of the window a 45 degree field of view and widens the other by the
// aspect ratio: 1600 x 800 has 45 degrees vertically and about 79 horizontally. Leaves the
// model-view matrix mode selected.
void CEnvironment::SetSkyProjection(const CViewRect* tileRect)
{
    constexpr double kNear = 0.0001;
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    double width = viewport[2], height = viewport[3];
    // While a tile is drawn the viewport need not cover the whole window, so the proportions come
    // from the window's rectangle.
    if (tileRect && m_pWindowRect) {
        width = m_pWindowRect->right - m_pWindowRect->left;
        height = m_pWindowRect->bottom - m_pWindowRect->top;
    }
    const double a = height > 0 ? width / height : 1.0;
    const double e = std::tan(M_PI / 8.0) * kNear;
    double ex = e, ey = e;
    if (a >= 1.0) ex = a * e;
    else ey = e / a;

    // The tile's part of the full view in normalised device coordinates,
    // stretched to fill the tile: x0..x1 and y0..y1 (y up) go to -1..1.
    GLdouble m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (tileRect && width > 0 && height > 0 && tileRect->right != tileRect->left &&
        tileRect->bottom != tileRect->top) {
        // Tile edges are pixels with y down. In a window 800 wide, a tile from 400 to 800 gives x0
        // = 0 and x1 = 1, hence a scale of 2 and a shift of -1, which sends 0 to -1 and 1 to 1.
        const double x0 = 2.0 * tileRect->left / width - 1.0;
        const double x1 = 2.0 * tileRect->right / width - 1.0;
        const double y0 = 1.0 - 2.0 * tileRect->bottom / height;
        const double y1 = 1.0 - 2.0 * tileRect->top / height;
        m[0] = 2.0 / (x1 - x0);
        m[5] = 2.0 / (y1 - y0);
        m[12] = -(x1 + x0) / (x1 - x0);
        m[13] = -(y1 + y0) / (y1 - y0);
    }
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(m);
    // Multiplied onto the tile matrix, so the stretch applies after the projection. Anything
    // beyond m_fDomeSphereRadius is clipped.
    glFrustum(-ex, ex, -ey, ey, kNear, m_fDomeSphereRadius);
    glMatrixMode(GL_MODELVIEW);
}

void CEnvironment::DrawSky(const CEnvironmentSettings& settings, float L)
{
    if (m_pSkyQuadric) {
        glColor4f(L, L, L, L);
        m_SkyTexture.Bind(GL_MODULATE);
        glPushMatrix();
        // The shift is issued before the scale, so the displacement is in full units while only
        // the sphere is flattened to a fifth of its height.
        glTranslated(0, 0, settings.m_dSkyDisplace - 1500.0);
        glScaled(1, 1, 0.2);
        gluSphere(m_pSkyQuadric, m_fSkyRadius, 50, 50);
        glPopMatrix();
        return;
    }
    glColor4f(1, 1, 1, 1);
    // GL_REPLACE ignores the current colour, so scene light reaches the dome only through the fog
    // colour.
    m_SkyTexture.Bind(GL_REPLACE);
    // The list is compiled once and freezes the dome's dimensions. After changing any of them it
    // must be freed through FreeGlObjects to take effect. If no list can be had, the dome is drawn
    // directly each time.
    if (m_domeList < 0) {
        const GLuint list = glGenLists(1);
        if (list == 0) {
            DrawSkyDome();
            return;
        }
        m_domeList = GLint(list);
        glNewList(list, GL_COMPILE);
        DrawSkyDome();
        glEndList();
    }
    glCallList(GLuint(m_domeList));
}

void CEnvironment::DrawSkyDome()
{
    const double R = m_fSkyRadius, S = m_fDomeSphereRadius, H = m_fDomeHeight, T = m_fDomeTextureScale;
    const double step = S / m_nDomeDivisions;
    // Height on a sphere of radius S whose top is at H: with S = 5, the point x = 3, y = 0 lies 1
    // below the top. S must be large enough for the corners of the square, one step past R
    // included, or the root turns negative.
    auto z = [&](double x, double y) { return H - (S - std::sqrt(S * S - x * x - y * y)); };
    for (double y = -R; y < R; y += step) {
        glBegin(GL_QUAD_STRIP);
        for (double x = -R; x <= R; x += step) {
            // Texture coordinates follow x and y only, so the picture is laid over the dome from
            // straight above.
            glTexCoord2d(x * T, y * T);
            glVertex3d(x, y, z(x, y));
            glTexCoord2d(x * T, (y + step) * T);
            glVertex3d(x, y + step, z(x, y + step));
        }
        glEnd();
    }
}

// Stars for one grid cell at height h, more of them the higher it lies: d = 0.5 and h = 100 give
// int(0.5 * 10 * 2 + 1) = 11. At or below height 0 the density is truncated first, so 0.5 gives
// none and 2.7 gives 6.
int CEnvironment::StarCount(double d, double h)
{
    return h > 0 ? int(d * std::sqrt(h) * 2.0 + 1.0) : int(d) * 3;
}

void CEnvironment::GenerateStars()
{
    m_StarPositions.clear();
    m_StarSizes.clear();
    // Counts the runs of this method, not the stars.
    ++m_nStarsGenerated;
    const double R = m_fSkyRadius, S = m_fDomeSphereRadius, H = m_fDomeHeight;
    const double step = S / m_nDomeDivisions;
    const double d = m_dStarsDensity;
    // How far the dome has dropped below its top at (x, y). The grid and the surface match
    // DrawSkyDome, so the stars lie on the dome.
    auto sag = [&](double x, double y) { return S - std::sqrt(S * S - x * x - y * y); };
    for (double y = -R; y < R; y += step) {
        for (double x = -R; x <= R; x += step) {
            const double h = H - (sag(x, y) + sag(x, y + step)) / 2.0;
            const int count = StarCount(d, h);
            for (int k = 0; k < count; ++k) {
                const double sx = x + Rand15() * step / kRand15Max;
                const double sy = y + Rand15() * step / kRand15Max;
                const double sz = H - sag(sx, sy);
                // Three floats per star here against one in m_StarSizes. DrawStars indexes both by
                // star, so they must grow together.
                m_StarPositions.push_back(float(sx));
                m_StarPositions.push_back(float(sy));
                m_StarPositions.push_back(float(sz));
                m_StarSizes.push_back(float(5.0 + Rand15() * 5.0 / kRand15Max));
            }
        }
    }
}

void CEnvironment::DrawSun(const CEnvironmentSettings& settings, float L)
{
    // The cube dims the sun faster than the scene: L = 0.5 leaves 0.125, a glow alpha of 31. L has
    // to stay within 0 to 1, as a larger value would overflow the byte below.
    const float I = L * L * L;
    BindGlow(m_glowTexture);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glPushMatrix();
    TranslateToAngles(settings.m_dSunAzimuth, settings.m_dSunElevation);
    FaceViewer();
    // The rays are plain colour. With texturing on, their alpha would also be multiplied by a
    // texel of the glow.
    glDisable(GL_TEXTURE_2D);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    DrawRays(3750, 60, 120, 1.0f, 1.0f, 0.95f, 0.06f * I);
    glEnable(GL_TEXTURE_2D);
    glColor4ub(255, 255, 245, GLubyte(int(I * 255.0f)));
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-2500, -2500);
    glTexCoord2f(1, 0);
    glVertex2f(2500, -2500);
    glTexCoord2f(1, 1);
    glVertex2f(2500, 2500);
    glTexCoord2f(0, 1);
    glVertex2f(-2500, 2500);
    glEnd();
    glPopMatrix();
    glEnable(GL_DEPTH_TEST);
}

void CEnvironment::DrawMoon(const CEnvironmentSettings& settings, float L)
{
    if (m_MoonTexture.GetTextureName() <= 0) return;
    glPushMatrix();
    TranslateToAngles(settings.m_dMoonAzimuth, settings.m_dMoonElevation);
    FaceViewer();
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The moon fades in as the light goes: invisible at L = 1, a quarter opaque at 0.75, fully
    // drawn at 0.
    glColor4f(1, 1, 1, 1 - L);
    m_MoonTexture.Bind(GL_MODULATE);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-550, -550);
    glTexCoord2f(1, 0);
    glVertex2f(550, -550);
    glTexCoord2f(1, 1);
    glVertex2f(550, 550);
    glTexCoord2f(0, 1);
    glVertex2f(-550, 550);
    glEnd();
    glPopMatrix();
    glEnable(GL_DEPTH_TEST);
}

void CEnvironment::DrawStars(float L)
{
    if (!m_glowTexture) return;
    // The counterpart of the sun's cube: no stars at L = 1, and at 0.5 already 0.875, a glow alpha
    // of 175.
    const float v = 1.0f - L * L * L;
    glDisable(GL_DEPTH_TEST);
    BindGlow(m_glowTexture);
    glEnable(GL_BLEND);
    glPushMatrix();
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    for (size_t k = 0; k < m_StarSizes.size(); ++k) {
        const float s = m_StarSizes[k];
        // FaceViewer wiped the rotation for the previous star, so each one starts again from the
        // saved matrix. Its position then turns with the view while its quad faces the viewer.
        glLoadMatrixf(m);
        glTranslatef(m_StarPositions[3 * k], m_StarPositions[3 * k + 1], m_StarPositions[3 * k + 2]);
        FaceViewer();
        glDisable(GL_TEXTURE_2D);
        DrawRays(1.5 * s, 30, 60, 1.0f, 1.0f, 0.95f, 0.06f * v);
        glEnable(GL_TEXTURE_2D);
        glColor4ub(255, 255, 200, GLubyte(int(v * 200.0f)));
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(-s, -s);
        glTexCoord2f(0, 1);
        glVertex2f(-s, s);
        glTexCoord2f(1, 1);
        glVertex2f(s, s);
        glTexCoord2f(1, 0);
        glVertex2f(s, -s);
        glEnd();
    }
    glColor4f(1, 1, 1, v);
    glDisable(GL_BLEND);
    glPopMatrix();
}
