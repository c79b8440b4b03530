// The base of everything a graphic-object file holds: state objects (colour,
// texture, line and point settings) and drawable objects. Each operation has
// a neutral answer here; the kinds override what concerns them.
#pragma once

#include "GlHeaders.h"
#include "Identify.h"
#include "SceneExtents.h"
#include "VertexHelpers.h"

// What a precise pick of a face needs from the picking context: a selection
// pass of its own over a few triangles, and the refinement of a hit triangle
// to the picked point in world units.
class IIdentifySelection {
public:
    virtual ~IIdentifySelection() = default;
    virtual BOOL BeginSelection() = 0;
    // Leaves selection mode; hitName receives the nearest name hit (FALSE
    // when nothing was hit).
    virtual BOOL EndSelection(unsigned int* hitName) = 0;
    virtual BOOL PickDiPrecisione(const CVector3f& a, const CVector3f& b, const CVector3f& c,
                                  const CSceneExtents* ext, double* x, double* y, double* z) = 0;
};

class CGraphicObject {
public:
    CGraphicObject() = default;
    CGraphicObject(const CGraphicObject&) = delete;
    CGraphicObject& operator=(const CGraphicObject&) = delete;
    virtual ~CGraphicObject() = default;

    virtual BOOL IsTexture() const { return FALSE; }
    virtual BOOL IsColor() const { return FALSE; }
    // Distance from the camera (scene units), used as a sort key.
    virtual float GetDistance(float, float, float) { return 0.0f; }
    virtual float GetPlaneDistance(const double*) { return 0.0f; }
    virtual void SetSceneLight(double) {}
    virtual void SetParameter(float) {}
    // identify is the picking context during a picking pass, else null.
    virtual void Draw(CIdentify*, double /*angleA*/, double /*angleB*/, float /*distance*/, float /*heightLimit*/) {}
    virtual double GetLength(const CSceneExtents*) { return 0.0; }
    virtual BOOL Identify(IIdentifySelection*, const CSceneExtents*, double*, double*, double*) { return FALSE; }
    // Scene-unit box.
    virtual BOOL GetExtents(double*, double*, double*, double*, double*, double*) { return FALSE; }
    virtual int GetKey() const { return -1; }
};
