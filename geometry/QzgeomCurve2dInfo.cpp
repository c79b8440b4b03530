/*
 * Holds the curve settings and lets a hook installed at run time edit them: DialogSetup hands it a
 * copy and takes the result over only when the hook answers 1.
 */
#include "QzgeomCurve2dInfo.h"

#include <atomic>

namespace {
std::atomic<QzgeomCurveDialogHook> g_dialogHook{nullptr};
}

// Returns the hook installed before, so a caller can put it back; after a null hook DialogSetup
// answers 0.
QzgeomCurveDialogHook SetQzgeomCurveDialogHook(QzgeomCurveDialogHook hook)
{
    return g_dialogHook.exchange(hook);
}

CQzgeomCurve2dInfo::CQzgeomCurve2dInfo()
    : m_type(Curve2dNatural),
      m_detail(2.0),
      m_selectionOnly(false),
      m_attraction(0),
      m_degree(3),
      m_tension(0.0f),
      m_continuity(0.0f),
      m_bias(0.0f)
{
}

CQzgeomCurve2dInfo& CQzgeomCurve2dInfo::operator=(const CQzgeomCurve2dInfo& other)
{
    if (this == &other) return *this;
    m_type = other.m_type;
    m_detail = other.m_detail;
    m_selectionOnly = other.m_selectionOnly;
    m_attraction = other.m_attraction;
    m_degree = other.m_degree;
    m_tension = other.m_tension;
    m_continuity = other.m_continuity;
    m_bias = other.m_bias;
    return *this;
}

int CQzgeomCurve2dInfo::DialogSetup(int enableArcs, int enablePolygons, int showSelectionOnly,
                                    int* applyArcs, int* applyPolygons)
{
    // Loaded once, so the null test and the call use the same hook even if another thread swaps it
    // in between.
    const QzgeomCurveDialogHook hook = g_dialogHook.load();
    if (!hook) return 0;
    CQzgeomCurve2dInfo edited(*this);
    int arcs = 0, polygons = 0;
    if (hook(edited, enableArcs, enablePolygons, showSelectionOnly, &arcs, &polygons) != 1) return 0;
    *this = edited;
    if (applyArcs) *applyArcs = arcs ? 1 : 0;
    if (applyPolygons) *applyPolygons = polygons ? 1 : 0;
    return 1;
}
