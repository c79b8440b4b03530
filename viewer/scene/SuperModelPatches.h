// The two kinds of flat quads of the super-model's side files: a sub area
// that replaces a rectangle of grid cells with one textured quad, and an add
// patch drawn over the tiles with free corners and two heights.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SceneExtents.h"
#include "Texture.h"
#include "VertexHelpers.h"
#include "scene/ViewFrustum.h"

// 0 outside, 1 crossing, 2 inside the six planes.
int BoxInFrustum(const CClipPlane* planes, const float box[6]);

// A texture name from a side file is used only as a plain file name inside
// the Drape folder: no separator, no "..", no drive or root.
bool IsPlainTextureName(const std::string& name);

class CSuperModelSubArea {
public:
    CSuperModelSubArea(volatile int32_t* focusGroup, int32_t firstColumn, int32_t firstRow, int32_t lastColumn,
                       int32_t lastRow, std::string textureName);
    void Reset();
    // Cells covered; never negative.
    int GetCellCount() const;
    bool Covers(int column, int row) const
    {
        return m_firstColumn <= column && column <= m_lastColumn && m_firstRow <= row && row <= m_lastRow;
    }
    BOOL Create(double originX, double originY, double tileSize, const CSceneExtents& ext,
                const std::string& drapeFolder);
    BOOL Draw(const CViewFrustum& frustum);
    const std::vector<CVertexUV>& GetVertices() const { return m_vertices; }

private:
    volatile int32_t* m_focusGroup;
    float m_box[6] = {0, 0, 0, 0, 0, 0};
    int32_t m_firstColumn, m_firstRow, m_lastColumn, m_lastRow;
    std::string m_textureName;
    std::vector<CVertexUV> m_vertices;
    std::unique_ptr<CTexture> m_texture = std::make_unique<CTexture>();
};

class CSuperModelAddPatch {
public:
    CSuperModelAddPatch(double xMin, double yMin, double zAtXMin, double xMax, double yMax, double zAtXMax,
                        std::string textureName);
    void Reset();
    BOOL Create(const CSceneExtents& ext, const std::string& drapeFolder);
    BOOL Draw();
    const std::vector<CVertexUV>& GetVertices() const { return m_vertices; }

private:
    double m_xMin, m_yMin, m_zAtXMin, m_xMax, m_yMax, m_zAtXMax;
    std::string m_textureName;
    std::vector<CVertexUV> m_vertices;
    std::unique_ptr<CTexture> m_texture = std::make_unique<CTexture>();
};
