// The picking context as the graphic objects' precise identify sees it: the
// selection passes and the triangle refinement of the project's CIdentify,
// for the object its last EndPick chose.
#pragma once

#include "GraphicObject.h"
#include "Identify.h"

class CIdentifySelection : public IIdentifySelection {
public:
    explicit CIdentifySelection(CIdentify& identify) : m_identify(identify) {}

    BOOL BeginSelection() override { return m_identify.BeginSelection(); }
    BOOL EndSelection(unsigned int* hitName) override
    {
        unsigned int name = 0;
        if (!m_identify.EndSelection(name)) return FALSE;
        if (hitName) *hitName = name;
        return TRUE;
    }
    BOOL PickDiPrecisione(const CVector3f& a, const CVector3f& b, const CVector3f& c, const CSceneExtents* ext,
                          double* x, double* y, double* z) override
    {
        if (!ext || !x || !y || !z) return FALSE;
        return m_identify.PickDiPrecisione(a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, nullptr, nullptr, *ext, *x,
                                           *y, *z);
    }

private:
    CIdentify& m_identify;
};
