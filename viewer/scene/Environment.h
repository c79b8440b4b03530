// Everything behind the terrain in the fly view: the sky colour and picture,
// the sun, the moon and the stars, and the fog left set for the terrain.
#pragma once

#include <functional>
#include <vector>

#include "GlHeaders.h"
#include "Texture.h"

using BOOL = int;

class CProject;
class CProjectSettings;
class CEnvironmentSettings;
struct CViewRect;
struct GLUquadric;

// The glow picture of the sun and the stars: 256 x 256 alpha values.
const unsigned char* EnvironmentGlowTable();

class CEnvironment {
public:
    CEnvironment() = default;
    ~CEnvironment();
    CEnvironment(const CEnvironment&) = delete;
    CEnvironment& operator=(const CEnvironment&) = delete;

    // One frame; tileRect (pixels of the full view, y down) narrows the sky
    // to that part of the view when a large view is drawn in tiles. TRUE.
    BOOL Draw(CProject* project, CProjectSettings* settings, const CViewRect* tileRect);
    BOOL Draw(CProject* project, CEnvironmentSettings& settings, const CViewRect* tileRect);

    BOOL LoadSkyTexture(const char* path);
    BOOL LoadMoonTexture(const char* path);
    BOOL SetStarsDensity(double density);
    void ClearStars();
    void FreeGlObjects();

    // The full view that a tile rectangle refers to; without it the tile
    // is taken as a part of the current viewport.
    void SetWindowRect(const CViewRect* rect) { m_pWindowRect = rect; }
    // The graphic themes that lie beyond the normal far plane, drawn under
    // the sky projection and its fog.
    void SetExtraFrustumDraw(std::function<void(CProject*)> draw) { m_drawExtraFrustum = std::move(draw); }

    const std::vector<float>& GetStarPositions() const { return m_StarPositions; }
    const std::vector<float>& GetStarSizes() const { return m_StarSizes; }
    int GetStarsGenerated() const { return m_nStarsGenerated; }
    bool HasSkyQuadric() const { return m_pSkyQuadric != nullptr; }
    GLuint GetGlowTexture() const { return m_glowTexture; }

    void Render(CProject* project, CEnvironmentSettings& settings, const CViewRect* tileRect);
    void SetSkyProjection(const CViewRect* tileRect);
    void DrawSky(const CEnvironmentSettings& settings, float light);
    void DrawSkyDome();
    void GenerateStars();
    // Stars of one dome cell of mean height h at density d.
    static int StarCount(double d, double h);
    void DrawSun(const CEnvironmentSettings& settings, float light);
    void DrawMoon(const CEnvironmentSettings& settings, float light);
    void DrawStars(float light);

private:
    void MakeGlowTexture();

    CTexture m_SkyTexture;
    float m_fSkyRadius = 20000.0f;
    float m_fDomeTextureScale = 0.00025f;
    float m_fDomeSphereRadius = 40000.0f;
    int m_nDomeDivisions = 16;
    float m_fDomeHeight = 900.0f;
    GLuint m_glowTexture = 0;
    CTexture m_MoonTexture;
    std::vector<float> m_StarPositions;
    std::vector<float> m_StarSizes;
    double m_dStarsDensity = 0.0;
    GLUquadric* m_pSkyQuadric = nullptr;
    GLint m_domeList = -1;

    int m_nStarsGenerated = 0;
    const CViewRect* m_pWindowRect = nullptr;
    std::function<void(CProject*)> m_drawExtraFrustum;
};
