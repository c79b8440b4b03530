// What every geometry object of a graphic-object file shares: its vertices in
// scene units (one of two arrays is filled: textured when a texture applied
// at reading, plain otherwise), its identify record and the file's
// placement; the drawing protocol around glDrawArrays, the culling state,
// extents and the orientation test that fixes generated windings.
#pragma once

#include "Collections.h"
#include "GlHeaders.h"
#include "Identify.h"
#include "ObjectPlacement.h"
#include "VertexHelpers.h"

class CGraphicObject;
class CTextureGl;

struct CGeometryFields {
    CArray<CVertexUV> m_textured;
    CArray<CVector3f> m_plain;
    int m_flag = 0;
    CIdentifyEntry m_identify;  // its address is what picking registers
    CObjectPlacement* m_placement = nullptr;

    void Init(CIdentifyInfo* info, int key, CObjectPlacement* placement, int flag)
    {
        m_identify.m_info = info;
        m_identify.m_key = key;
        m_placement = placement;
        m_flag = flag;
    }
    // Loads the next selection name for this object during a picking pass.
    void RegisterForPicking(CIdentify* identify);
    void ApplyPlacement(double angleA, double angleB);
    void RestorePlacement();
    // Protocol for each non-empty array, plain first: register, place,
    // interleaved arrays, glDrawArrays(mode), restore.
    void DrawArrays(CIdentify* identify, double angleA, double angleB, GLenum mode);
    // Scene-unit box of the plain vertices, else of the textured ones; TRUE.
    BOOL GetExtents(double* xmin, double* ymin, double* zmin, double* xmax, double* ymax, double* zmax) const;
    // Vertex i of the filled array.
    CVector3f Position(int i) const;
    int Count() const { return m_plain.IsEmpty() ? m_textured.GetSize() : m_plain.GetSize(); }
};

// Culling of back faces with a given front face, and the state it found.
class CCullScope {
public:
    explicit CCullScope(GLenum frontFace);
    ~CCullScope();  // restores mode and front face, disables culling

private:
    GLint m_mode = GL_BACK;
    GLint m_front = GL_CCW;
};

// The triangle p0 p1 p2 passes when n.x + n.y + n.z < 0, n the normal
// (p1 - p0) x (p2 - p0).
BOOL PassesOrientationTest(const CVector3f& p0, const CVector3f& p1, const CVector3f& p2);

// Repetitions of a texture object (0, 0 without one).
void TextureRepetitions(CTextureGl* texture, float* s, float* t);

// The display-list step: nothing is built, objects draw from their arrays.
inline BOOL CalculateListElement(void*) { return FALSE; }
