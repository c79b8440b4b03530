// Space curve: a natural cubic spline with free ends through n points,
// parametrised by the fraction of the polyline length. Positions are asked by
// distance on the polyline's scale (GetLength), not by arc length of the
// spline.
#pragma once

#include <memory>
#include <vector>

#include "QzgeomExport.h"

namespace qzgeom {
class SpaceCurveSolver;
}

class QZGEOM_API CQzgeomCurve3d {
public:
    CQzgeomCurve3d(int n, const double* x, const double* y, const double* z);
    // Copies duplicate the points and rebuild the spline over the copy, so two
    // curves never share a spline or arrays.
    CQzgeomCurve3d(const CQzgeomCurve3d& other);
    ~CQzgeomCurve3d();
    CQzgeomCurve3d& operator=(const CQzgeomCurve3d& other);

    // Builds the spline; false (keeping any previous one) with fewer than 3
    // points, and false (dropping it) over coinciding consecutive points or
    // coordinates that are not finite.
    bool CreateNaturalFree3d();
    double GetLength() const { return m_length; }
    // The spline at key time distance / GetLength(), accepted a hair outside
    // 0 .. length; false with the outputs untouched otherwise or without a spline.
    bool GetPosition(double distance, double* x, double* y, double* z) const;

private:
    std::unique_ptr<qzgeom::SpaceCurveSolver> m_spline;
    std::vector<double> m_points;  // x, y, z triples
    int m_count;
    std::vector<double> m_params;
    double m_length;
};
