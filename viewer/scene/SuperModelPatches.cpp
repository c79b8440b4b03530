/*
 * Builds and draws two kinds of textured quads with fixed-function OpenGL. Create turns grid
 * bounds or free corners into four strip vertices and loads the texture; Draw later binds it and
 * sends the strip. Filled vertices mark a quad as usable: Reset empties them, a failed Create ends
 * in Reset, and Draw returns FALSE without them. Sub areas may borrow a shared drape from
 * g_SeaDrapes when their own texture does not load, while add patches have no substitute.
 */
#include "SuperModelPatches.h"

#include <algorithm>
#include <cfloat>
#include <filesystem>

#include "GlHeaders.h"
#include "scene/SuperModel.h"

namespace {

// The extension is appended, not exchanged, so "a.b" gives "a.b.txc". An absolute name would
// replace the folder in the path join, hence names have to pass IsPlainTextureName beforehand.
std::string TexturePath(const std::string& folder, const std::string& name)
{
    return (std::filesystem::path(folder) / (name + ".txc")).string();
}

// GL_T2F_V3F with stride 0 reads tightly packed floats, so CVertexUV must keep its two texture
// coordinates before x, y, z, and v must hold four vertices. Both array states end disabled,
// whatever they were before.
void DrawStrip(const std::vector<CVertexUV>& v)
{
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glInterleavedArrays(GL_T2F_V3F, 0, v.data());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

}  // namespace

// Bits 0, 1 and 2 of k pick the maximum of x, y and z, so k = 5 is (max x, min y, max z). One
// plane with no corner strictly in front settles the answer as 0, without looking at the rest.
int BoxInFrustum(const CClipPlane* planes, const float box[6])
{
    int result = 2;
    for (int p = 0; p < 6; ++p) {
        int inFront = 0;
        for (int k = 0; k < 8; ++k) {
            if (planes[p].Distance(box[(k & 1) ? 3 : 0], box[(k & 2) ? 4 : 1], box[(k & 4) ? 5 : 2]) > 0.0f)
                ++inFront;
            // Two corners in front after k = 2 mean that one of the three is not, so this plane
            // can only give "crossing" and the other corners add nothing.
            if (inFront > 0 && inFront <= k) break;  // both sides seen
        }
        if (inFront == 0) return 0;
        if (inFront < 8) result = 1;
    }
    return result;
}

bool IsPlainTextureName(const std::string& name)
{
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
    if (name.find("..") != std::string::npos) return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    return true;
}

// ---------------------------------------------------------------- sub area

CSuperModelSubArea::CSuperModelSubArea(volatile int32_t* focusGroup, int32_t firstColumn, int32_t firstRow,
                                       int32_t lastColumn, int32_t lastRow, std::string textureName)
    : m_focusGroup(focusGroup),
      m_firstColumn(firstColumn),
      m_firstRow(firstRow),
      m_lastColumn(lastColumn),
      m_lastRow(lastRow),
      m_textureName(std::move(textureName))
{
}

void CSuperModelSubArea::Reset()
{
    std::fill(std::begin(m_box), std::end(m_box), 0.0f);
    // With all bounds at -1, GetCellCount gives 0, Covers refuses every cell with non-negative
    // indices and a later Create fails at its first test.
    m_firstColumn = m_firstRow = m_lastColumn = m_lastRow = -1;
    m_textureName.clear();
    m_vertices.clear();
    m_texture->Delete();
}

int CSuperModelSubArea::GetCellCount() const
{
    // A reversed row range would count negative cells and shrink the tile
    // map's sizing; such an area covers nothing.
    if (m_lastColumn <= m_firstColumn || m_lastRow <= m_firstRow) return 0;
    // Both bounds are inclusive: columns 2 to 4 and rows 1 to 2 give 2 * 3 = 6. The 64-bit
    // operands keep the differences from overflowing int32_t.
    return int((int64_t(m_lastRow) - m_firstRow + 1) * (int64_t(m_lastColumn) - m_firstColumn + 1));
}

BOOL CSuperModelSubArea::Create(double ox, double oy, double c, const CSceneExtents& ext,
                                const std::string& folder)
{
    if (m_lastColumn <= m_firstColumn || m_lastRow <= m_firstRow) {
        Reset();
        return FALSE;
    }
    const double x0 = ox + c * m_firstColumn, y0 = oy + c * m_firstRow;
    // The last cell belongs to the area, hence the + 1: with ox = 1000, c = 500 and columns 2 to
    // 4, x runs from 2000 to 3500.
    const double x1 = ox + c * (double(m_lastColumn) + 1), y1 = oy + c * (double(m_lastRow) + 1);
    m_vertices.assign(4, CVertexUV{});
    const double corners[4][2] = {{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}};
    for (int k = 0; k < 4; ++k)
        MakeTexturedVertex(m_vertices[k], corners[k][0], corners[k][1], 0.0, 256, 256, x0, y0, x1 - x0, y1 - y0,
                           &ext, nullptr, 1.0, 1.0);
    const double L = ext.m_largestSize > 0 ? ext.m_largestSize : 1.0;
    // Corners 0 and 3 are diagonal, so their minima and maxima bound the quad in x and y. In z the
    // quad lies at 0, and the box gets a thin slab from 0 to 0.01 before scaling.
    m_box[0] = std::min(m_vertices[0].x, m_vertices[3].x);
    m_box[1] = std::min(m_vertices[0].y, m_vertices[3].y);
    m_box[2] = float((0.0 - ext.m_centreZ) / L);
    m_box[3] = std::max(m_vertices[0].x, m_vertices[3].x);
    m_box[4] = std::max(m_vertices[0].y, m_vertices[3].y);
    m_box[5] = float((0.01 - ext.m_centreZ) / L);
    // Without its own texture the area still succeeds if the sea drape holds a level or can load
    // Mare.txc. Focus group 1 picks drape 1; a null pointer or another value picks drape 0.
    if (!m_texture->Load(TexturePath(folder, m_textureName).c_str(), 1, 0, 0, 0, 0, 0)) {
        CTextureDrape& sea = g_SeaDrapes[m_focusGroup && *m_focusGroup == 1 ? 1 : 0];
        if (!DrapeHoldsAnyLevel(sea) &&
            !sea.LoadTextureFromFile(0, (std::filesystem::path(folder) / "Mare.txc").string().c_str(), TRUE)) {
            Reset();
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CSuperModelSubArea::Draw(const CViewFrustum& frustum)
{
    if (m_vertices.empty() || BoxInFrustum(frustum.GetPlanes(), m_box) == 0) return FALSE;
    const GLboolean wasOn = glIsEnabled(GL_TEXTURE_2D);
    glEnable(GL_TEXTURE_2D);
    bool bound = m_texture->Bind(GL_MODULATE);
    if (!bound) {
        // Drawn with the sea as the tiles draw it.
        CTextureDrape& sea = g_SeaDrapes[m_focusGroup && *m_focusGroup == 1 ? 1 : 0];
        if (DrapeHoldsAnyLevel(sea)) {
            sea.LoadFromOpenGl(0);
            bound = sea.Bind(FALSE);
        }
    }
    if (bound) DrawStrip(m_vertices);
    if (!wasOn) glDisable(GL_TEXTURE_2D);
    return bound ? TRUE : FALSE;
}

// --------------------------------------------------------------- add patch

CSuperModelAddPatch::CSuperModelAddPatch(double xMin, double yMin, double zAtXMin, double xMax, double yMax,
                                         double zAtXMax, std::string textureName)
    : m_xMin(xMin),
      m_yMin(yMin),
      m_zAtXMin(zAtXMin),
      m_xMax(xMax),
      m_yMax(yMax),
      m_zAtXMax(zAtXMax),
      m_textureName(std::move(textureName))
{
}

void CSuperModelAddPatch::Reset()
{
    m_xMin = m_yMin = m_zAtXMin = m_xMax = m_yMax = m_zAtXMax = 0;
    m_textureName.clear();
    m_vertices.clear();
    m_texture->Delete();
}

// Height depends on x alone: both xMin corners share one z and both xMax corners the other, so the
// quad may slope along x but stays planar.
BOOL CSuperModelAddPatch::Create(const CSceneExtents& ext, const std::string& folder)
{
    m_vertices.assign(4, CVertexUV{});
    const double corners[4][3] = {
        {m_xMin, m_yMin, m_zAtXMin}, {m_xMin, m_yMax, m_zAtXMin}, {m_xMax, m_yMin, m_zAtXMax}, {m_xMax, m_yMax, m_zAtXMax}};
    for (int k = 0; k < 4; ++k)
        MakeTexturedVertex(m_vertices[k], corners[k][0], corners[k][1], corners[k][2], 256, 256, m_xMin, m_yMin,
                           m_xMax - m_xMin, m_yMax - m_yMin, &ext, nullptr, 1.0, 1.0);
    if (!m_texture->Load(TexturePath(folder, m_textureName).c_str(), 1, 0, 0, 0, 0, 0)) {
        Reset();
        return FALSE;
    }
    return TRUE;
}

BOOL CSuperModelAddPatch::Draw()
{
    if (m_vertices.empty()) return FALSE;
    const GLboolean wasOn = glIsEnabled(GL_TEXTURE_2D);
    glEnable(GL_TEXTURE_2D);
    const BOOL bound = m_texture->Bind(GL_MODULATE);
    if (bound) DrawStrip(m_vertices);
    if (!wasOn) glDisable(GL_TEXTURE_2D);
    return bound;
}
