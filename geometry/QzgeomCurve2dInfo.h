// Settings that choose a plane-curve kind and its options, with the modal
// dialog that edits them. The dialog itself lives in the user-interface
// library, which installs it through SetQzgeomCurveDialogHook; without it the
// dialog counts as cancelled.
#pragma once

#include "QzgeomExport.h"

// Both kinds are read from settings and passed on as numbers: with int as
// their stated type every number is a value of the type, and an unknown
// one is refused by the code that reads it rather than being undefined.
enum TypeCurve2d : int {
    Curve2dBezier = 0,
    Curve2dNatural = 1,
    Curve2dNaturalClamped = 2,
    Curve2dNaturalClosed = 3,
    Curve2dPolynomial = 5,
    Curve2dTCB = 6,
    Curve2dBSpline = 7,
};

enum TypeSpline2d : int {
    Spline2dFree = 0,
    Spline2dClamped = 1,
    Spline2dClosed = 2,
};

class QZGEOM_API CQzgeomCurve2dInfo {
public:
    CQzgeomCurve2dInfo();
    CQzgeomCurve2dInfo(const CQzgeomCurve2dInfo&) = default;
    CQzgeomCurve2dInfo& operator=(const CQzgeomCurve2dInfo& other);

    // Shows the settings dialog on a copy of this record. OK copies the
    // edited record back, stores the two apply check states (0 or 1) and
    // returns 1; cancel returns 0 and changes nothing.
    int DialogSetup(int enableArcs, int enablePolygons, int showSelectionOnly, int* applyArcs,
                    int* applyPolygons);

    int m_type;             // TypeCurve2d
    double m_detail;        // output vertices per input vertex (read by the callers)
    bool m_selectionOnly;   // apply to the selected elements only
    int m_attraction;       // 0 low, 1 medium, 2 high: extra repetitions of each control point
    int m_degree;           // B-spline order 2, 3 or 4
    float m_tension;
    float m_continuity;
    float m_bias;
};

// The dialog behind DialogSetup. It edits `info` (already a copy) and writes
// the apply check states; it returns 1 on OK and 0 on cancel.
using QzgeomCurveDialogHook = int (*)(CQzgeomCurve2dInfo& info, int enableArcs, int enablePolygons,
                                      int showSelectionOnly, int* applyArcs, int* applyPolygons);

// Installs (or, with null, removes) the dialog; returns the previous one.
QZGEOM_API QzgeomCurveDialogHook SetQzgeomCurveDialogHook(QzgeomCurveDialogHook hook);
