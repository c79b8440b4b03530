// The drawable triangle mesh of one terrain tile: one interleaved array of
// textured vertices (GL_T2F_V3F) and one joined triangle strip, plus up to
// three arrays of texture coordinates that map the same vertices into the
// textures of the tile's father, grandfather and grand-grandfather, so a
// tile can be drawn with an ancestor's texture while its own is not there.
//
// The mesh block it is built from: int32 vertex count N, N x (x, y, z) as
// doubles in world units, then the strip block (uint32 strip count, then per
// strip uint32 type, uint32 index count and the indices). A block that is
// short, has a negative count or indexes a vertex beyond N is refused.
//
// A texture georeference is four doubles: left x, top y, width, height of
// the area (world units) a texture covers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Collections.h"
#include "GlBuffers.h"
#include "Identify.h"
#include "SceneExtents.h"
#include "Strip.h"
#include "VertexHelpers.h"

using BOOL = int;

class CMesh {
public:
    CMesh() = default;
    ~CMesh() = default;
    CMesh(const CMesh&) = delete;
    CMesh& operator=(const CMesh&) = delete;

    // Empties vertices, strip and ancestor coordinates; extent 0, not loaded.
    // The pick record stays.
    void Reset();

    // Builders. tileExtent: xmin, ymin, zmin, xmax, ymax, zmax (world units);
    // georeferences: left, top, width, height. With useGeoref the own
    // coordinates come from the own georeference and each ancestor array is
    // filled (the last one only when its flag is set); without it the own
    // coordinates come from the tile extent and no ancestor array is filled.
    // FALSE (mesh empty) for a refused block, no vertex or an empty strip.
    BOOL CreateWithFather(const CSceneExtents* scene, const unsigned char* block, size_t size, BOOL useGeoref,
                          const double* tileExtent, const double* georef, BOOL hasFather, const double* fatherGeoref);
    BOOL CreateWithGrandFather(const CSceneExtents* scene, const unsigned char* block, size_t size, BOOL useGeoref,
                               const double* tileExtent, const double* georef, const double* fatherGeoref,
                               BOOL hasGrandFather, const double* grandFatherGeoref);
    BOOL CreateWithGrandGrandFather(const CSceneExtents* scene, const unsigned char* block, size_t size,
                                    BOOL useGeoref, const double* tileExtent, const double* georef,
                                    const double* fatherGeoref, const double* grandFatherGeoref,
                                    BOOL hasGrandGrandFather, const double* grandGrandFatherGeoref);
    // The same over a byte array holding the block.
    BOOL CreateWithFather(const CSceneExtents* scene, const CByteArray& block, BOOL useGeoref, const double* tileExtent,
                          const double* georef, BOOL hasFather, const double* fatherGeoref)
    {
        return CreateWithFather(scene, block.GetData(), block.vec().size(), useGeoref, tileExtent, georef, hasFather,
                                fatherGeoref);
    }
    BOOL CreateWithGrandFather(const CSceneExtents* scene, const CByteArray& block, BOOL useGeoref,
                               const double* tileExtent, const double* georef, const double* fatherGeoref,
                               BOOL hasGrandFather, const double* grandFatherGeoref)
    {
        return CreateWithGrandFather(scene, block.GetData(), block.vec().size(), useGeoref, tileExtent, georef,
                                     fatherGeoref, hasGrandFather, grandFatherGeoref);
    }
    BOOL CreateWithGrandGrandFather(const CSceneExtents* scene, const CByteArray& block, BOOL useGeoref,
                                    const double* tileExtent, const double* georef, const double* fatherGeoref,
                                    const double* grandFatherGeoref, BOOL hasGrandGrandFather,
                                    const double* grandGrandFatherGeoref)
    {
        return CreateWithGrandGrandFather(scene, block.GetData(), block.vec().size(), useGeoref, tileExtent, georef,
                                          fatherGeoref, grandFatherGeoref, hasGrandGrandFather,
                                          grandGrandFatherGeoref);
    }

    // Deep copy of vertices, strip, extent, loaded flag and coordinate
    // arrays; the pick record becomes (info, elementIndex). TRUE.
    BOOL CopyFrom(const CMesh& source, CIdentifyInfo* info, int elementIndex);

    // The extent in scene units when loaded (TRUE); otherwise the outputs
    // stay as they were (FALSE).
    BOOL GetExtent(float& xmin, float& ymin, float& zmin, float& xmax, float& ymax, float& zmax) const;
    // Copies of the vertices and of the strip's triangles. TRUE.
    BOOL GetVertexAndTriangle(CArray<CVertexUV>& vertices, CTriangleArray& triangles) const;

    // One texture unit. With a picking object the mesh registers its pick
    // record and draws (the source does not matter). Otherwise source 0
    // draws with the own coordinates, 1 to 3 with the father's,
    // grandfather's or grand-grandfather's; any other source is FALSE. The
    // caller binds the texture.
    BOOL Draw(CIdentify* pick, int source);
    // Two texture units: unit 0 with source 0 to 2, unit 1 with source 0 to 3.
    BOOL Draw(CIdentify* pick, int source0, int source1);
    BOOL DrawFromTextureFather();
    BOOL DrawFromTextureGrandFather();
    BOOL DrawFromTextureGrandGrandFather();
    // Coordinates for each unit with their stride in floats.
    BOOL DrawMeshWMS(const float* coords0, int stride0, const float* coords1, int stride1);

    BOOL IsLoaded() const { return m_bLoaded; }
    int GetVertexCount() const { return static_cast<int>(m_Vertices.vec().size()); }
    const CArray<CVertexUV>& GetVertices() const { return m_Vertices; }
    const CStrip& GetStrip() const { return m_Strip; }
    const CArray<float>& GetFatherCoords() const { return m_FatherCoords; }
    const CArray<float>& GetGrandFatherCoords() const { return m_GrandFatherCoords; }
    const CArray<float>& GetGrandGrandFatherCoords() const { return m_GrandGrandFatherCoords; }
    const CIdentifyEntry& GetPickRecord() const { return m_Pick; }

private:
    BOOL Create(const CSceneExtents* scene, const unsigned char* block, size_t size, BOOL useGeoref,
                const double* tileExtent, const double* georef, const double* const* ancestors, int ancestorCount);
    BOOL DrawFromAncestor(const CArray<float>& coords, const char* name);
    BOOL DrawPicking(CIdentify* pick);
    const float* SourceCoords(int source, int& stride) const;
    // Binds the mesh's buffer objects (uploaded on first use: vertices,
    // then the ancestors' coordinates, and the strip's indices); FALSE when
    // the draw goes through client memory.
    bool BindBuffers();
    // Where an array of this mesh is for a gl*Pointer call: its byte offset
    // in the bound buffer, else the array itself.
    const void* ArrayAt(bool buffered, const void* p) const;
    void DrawStrip(bool buffered) const;
    // Hangs a wall down from every border edge of the surface (an edge that
    // one triangle alone uses), so that where a neighbour of another level
    // meets this tile with other edge vertices (T-junctions) or other
    // heights the gap between the two shows the wall, textured as the edge
    // above it, rather than the sky. Depth in scene units.
    void BuildSkirt(double depth);
    // The skirt's counterpart of a surface array (vertices or an ancestor's
    // coordinates), at the same place in it.
    const void* SkirtOf(const void* surface) const;
    // Draws the skirt's triangles with the pointers already set, after the
    // surface's strip (the element buffer holds both index lists).
    void DrawSkirtTriangles(bool buffered) const;
    // Sets the arrays' pointers (through the address mapping it is given)
    // and draws the surface, then the same for the skirt; unbinds after.
    template <class SetPointers>
    void DrawWithSkirt(bool buffered, SetPointers setPointers) const;

    float m_xmin = 0, m_ymin = 0, m_zmin = 0, m_xmax = 0, m_ymax = 0, m_zmax = 0;
    CIdentifyEntry m_Pick;  // pick info (borrowed) and element index
    CArray<CVertexUV> m_Vertices;
    CStrip m_Strip;
    BOOL m_bLoaded = FALSE;
    CArray<float> m_FatherCoords;
    CArray<float> m_GrandFatherCoords;
    CArray<float> m_GrandGrandFatherCoords;
    // The skirt: four vertices a border edge (the edge's ends, then the
    // same lowered), their ancestors' coordinates, two triangles an edge.
    CArray<CVertexUV> m_SkirtVertices;
    CArray<float> m_SkirtCoords[3];
    CUIntArray m_SkirtIndices;
    // The same arrays held by the driver; dropped whenever they change.
    CGlBufferPair m_Buffers;
};
