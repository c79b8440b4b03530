// The identify passes of the project: the scene drawn once more in selection
// mode with the last frame's matrices, the nearest registered object chosen,
// a terrain hit refined to a point on its tile; and the per-frame passes over
// the event objects.
#include <cfloat>
#include <vector>

#include "GlHeaders.h"
#include "scene/Project.h"
#include "scene/ProjectSettings.h"
#include "scene/ViewFrustum.h"

namespace {

// The state every identify pass draws with.
void IdentifyPassState()
{
    // The depth left by the visible frame must not influence the pass. Culling is off so that
    // surfaces seen from behind can be hit too. These states are not put back by
    // RestoreFrameMatrices, which restores matrices only.
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_NORMALIZE);
    glShadeModel(GL_SMOOTH);
}

// A drape without a texture carries the name with all bits set, not zero, so a test against zero
// would give the wrong answer.
bool HoldsTexture(const CTextureDrape& drape) { return drape.GetTextureName() != static_cast<GLuint>(-1); }

}  // namespace

// The smallest positive cell size among the loaded models: sizes 25 and 10 give 10. A size below
// 1e-9 is too small to search with and becomes 1.0. DBL_MAX means that no model has a usable size.
double CProject::GetIdentifyTolerance() const
{
    double smallest = DBL_MAX;
    bool any = false;
    for (const auto& [name, model] : m_Models) {
        if (model && model->m_dTinCellSize > 0.0 && model->m_dTinCellSize < smallest) {
            smallest = model->m_dTinCellSize;
            any = true;
        }
    }
    if (!any) return DBL_MAX;
    return smallest < 1e-9 ? 1.0 : smallest;
}

// Dereferences m_pProjection, so callers must have checked it. Passing m_Identify is what makes
// the tiles register for the pick.
void CProject::DrawIdentifyTerrain()
{
    m_SuperModel.Draw(*m_pProjection, &m_Identify, GetRequestManagers());
}

// Run at the end of each identify pass, hit or not, so that later drawing finds the frame's own
// matrices. It leaves the modelview matrix mode selected.
void CProject::RestoreFrameMatrices()
{
    if (!m_pProjection) return;
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(m_pProjection->GetProjection());
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(m_pProjection->GetModelview());
}

// Finds the point on the tile that was hit. Type 13 is a tile of the super model, found by key
// alone; 1, 14 and 15 are tiles of the named model. The vertices and triangles are those of the
// tile's last draw, so the point lies on the geometry the pick has seen. level is written only on
// success and may be null.
BOOL CProject::PickTerrainHit(void* context, int type, int key, const char* modelName, double tolerance, double& x,
                              double& y, double& z, int* level)
{
    if (!m_pSceneExtents) return FALSE;
    auto pick = [&](const CVertexUV* v, size_t nv, const CTriangle* t, size_t nt) {
        return m_Identify.PickTerrainPoint(context, *m_pSceneExtents, tolerance, v, int(nv), t, int(nt), x, y, z);
    };
    if (type == 13) {
        CBlobSuperModelXXX* tile = m_SuperModel.GetBlob(uint32_t(key));
        if (!tile) return FALSE;
        std::vector<CVertexUV> vertices;
        std::vector<CTriangle> triangles;
        tile->GetVertexAndTriangleLastDraw(vertices, triangles);
        if (!pick(vertices.data(), vertices.size(), triangles.data(), triangles.size())) return FALSE;
        if (level) *level = 13;
        return TRUE;
    }
    CModel* model = GetModel(modelName);
    if (!model) return FALSE;
    CArray<CVertexUV> vertices;
    CTriangleArray triangles;
    // The level whose texture covers the point: the tile's own, else its
    // parent's, else its grandparent's.
    int found = -1;
    if (type == 1) {
        CBlobBase* tile = model->m_Tin.GetBlobBase(key);
        if (!tile || !tile->GetVertexAndTriangleLastDraw(vertices, triangles)) return FALSE;
        CBlobTS4* grandParent = tile->GetGrandParent();
        // A tile may show the texture of an ancestor, and the level reports whose: if the tile has
        // none but its parent does, the result is 14. A hit without a texture at any of these
        // levels still succeeds, with -1.
        found = HoldsTexture(tile->m_TextureDrape)                            ? 1
                : tile->m_pParent && HoldsTexture(tile->m_pParent->m_TextureDrape) ? 14
                : grandParent && HoldsTexture(grandParent->m_TextureDrape)      ? 15
                                                                                : -1;
    } else if (type == 14) {
        CBlobTS3* tile = model->m_Tin.GetBlobTS3(key);
        if (!tile || !tile->GetVertexAndTriangleLastDraw(vertices, triangles)) return FALSE;
        found = HoldsTexture(tile->m_TextureDrape)                            ? 14
                : tile->m_pParent && HoldsTexture(tile->m_pParent->m_TextureDrape) ? 15
                                                                                : -1;
    } else if (type == 15) {
        CBlobTS4* tile = model->m_Tin.GetBlobTS4(key);
        if (!tile || !tile->GetVertexAndTriangleLastDraw(vertices, triangles)) return FALSE;
        found = HoldsTexture(tile->m_TextureDrape) ? 15 : -1;
    } else {
        return FALSE;
    }
    // Only the arrays filled above are searched, so the three tile types share this call.
    if (!pick(vertices.GetData(), vertices.vec().size(), triangles.GetData(), triangles.vec().size())) return FALSE;
    if (level) *level = found;
    return TRUE;
}

// Returns 0 for no hit, 1 for terrain with x, y, z and level filled in, and 2 for another object,
// whose coordinates stay zero. The outputs are reset first, so a pass that cannot start leaves no
// values from an earlier call.
int CProject::DoIdentify(CProjectSettings* settings, int pixelX, int pixelY, void* context, int, CString& modelName,
                         CString& themeName, int& themeType, int& key, double tolerance, double& x, double& y,
                         double& z, CString& textKey, void*, int* level, int)
{
    IdentifyPassState();
    modelName.Empty();
    themeName.Empty();
    textKey.Empty();
    themeType = -1;
    key = 0;
    x = y = z = 0.0;
    if (level) *level = -1;
    int result = 0;
    if (m_pProjection &&
        m_Identify.Prepare(pixelX, pixelY, m_pProjection->GetProjection(), m_pProjection->GetModelview())) {
        const double light = (settings ? settings->m_EnvironmentSettings.m_dSceneLight : 1.0) * 0.95;
        DrawIdentifyTerrain();
        // The graphics themes, in their drawing order, and the points of
        // interest, from no camera, then the VRML themes.
        for (int pass = 0; pass < 2; ++pass)
            for (auto& [name, theme] : m_Graphics)
                if ((theme->m_drawOrder ? 1 : 0) == pass) theme->Draw(0, 0, 0, 0, 0, light, &m_Identify);
        m_PointsOfInterest.Draw(0.0f, 0.0f, 0.0f, 0.0, 0.0, light, &m_Identify);
        DrawVrmlThemes(&m_Identify);
        // EndPick has to follow the last draw, as it chooses among what those draws registered.
        // For a terrain hit themeType and key identify the tile, which is why they go straight
        // into PickTerrainHit.
        const int cls = m_Identify.EndPick(context, modelName, themeName, themeType, key);
        if (cls == IDENTIFY_TERRAIN)
            result = PickTerrainHit(context, themeType, key, modelName, tolerance, x, y, z, level) ? 1 : 0;
        else if (cls == IDENTIFY_OBJECT)
            result = 2;
        // A label hit (class 3) reports nothing and no text key.
    }
    // Outside the condition on purpose: Prepare may have changed the matrices even if it failed.
    RestoreFrameMatrices();
    return result;
}

// The terrain-only pass: themes, points of interest and VRML objects are not drawn, so they cannot
// hide the ground beneath them. The model name may be filled even when no point is found, so
// callers must go by the return value.
BOOL CProject::IdentifyTerrain(CProjectSettings*, int pixelX, int pixelY, void* context, CString& modelName,
                               double tolerance, double& x, double& y, double& z, void*)
{
    IdentifyPassState();
    modelName.Empty();
    x = y = z = 0.0;
    BOOL found = FALSE;
    if (m_pProjection &&
        m_Identify.Prepare(pixelX, pixelY, m_pProjection->GetProjection(), m_pProjection->GetModelview())) {
        DrawIdentifyTerrain();
        CString theme;
        int type = -1, key = 0;
        if (m_Identify.EndPick(context, modelName, theme, type, key) == IDENTIFY_TERRAIN)
            found = PickTerrainHit(context, type, key, modelName, tolerance, x, y, z, nullptr);
    }
    RestoreFrameMatrices();
    return found;
}
