// Plane curve through a polyline of control points, sampled on request at a
// number of points the caller chooses. Curves are parametrised by normalised
// cumulative chord length. Output arrays belong to the caller.
//
// Degenerate input (fewer control points than a kind needs, coordinates that
// are not finite, or, for the keyed kinds, consecutive points that coincide)
// makes every operation answer false with nothing written, never a vertex
// that is not a number.
#pragma once

#include <vector>

#include "QzgeomCurve2dInfo.h"
#include "QzgeomExport.h"

class QZGEOM_API CQzgeomCurve2d {
public:
    CQzgeomCurve2d(int n, const double* x, const double* y);
    CQzgeomCurve2d(const CQzgeomCurve2d& other) = default;
    ~CQzgeomCurve2d();
    // Copies the points and key times: two curves never share arrays.
    CQzgeomCurve2d& operator=(const CQzgeomCurve2d& other);

    // Dispatches on info.m_type; 1 on success, 0 otherwise.
    int CreateCurve(const CQzgeomCurve2dInfo& info, int n, double* x, double* y);
    bool CreateBezier(int n, double* x, double* y, int attraction);
    bool CreateSpline(TypeSpline2d kind, int n, double* x, double* y);
    bool CreateTCBSpline(float tension, float continuity, float bias, int n, double* x, double* y);
    bool CreateBSpline(int order, int n, double* x, double* y, int attraction);
    // n points written as x, y pairs into xy (2n doubles).
    bool Create(TypeCurve2d kind, int n, double* xy);

    int GetCount() const { return m_count; }
    const double* GetParams() const { return m_params.data(); }

private:
    void BSpline2d(int order, int n, double* x, double* y);
    double Blend(int k, int t, const int* knots, double v);
    void ComputeIntervals(int* knots, int t);
    void ComputePoint(const int* knots, int t, double v, double* point);

    bool PointsFinite() const;
    bool KeysUsable() const;  // key times strictly increasing and finite
    bool BuildControlList(int attraction);

    std::vector<double> m_points;  // x, y pairs
    int m_count;
    std::vector<double> m_params;
    std::vector<double> m_control;  // control list of the Bezier or B-spline being built
    int m_controlCount = 0;
};
