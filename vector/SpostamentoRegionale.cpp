/*
 * Shifts points between ED50 and WGS84 with one of four fixed parameter sets. Projected input is
 * turned back into longitude and latitude, moved by the Molodensky step in degrees, then projected
 * again on the target ellipsoid with the same central meridian. Each function that shifts looks
 * its set up by index and returns 0 before writing anything when there is none.
 */
#include "SpostamentoRegionale.h"

#include <cmath>

#include "Ellissoidi.h"

namespace {

// Sets 2 and 3 are sets 0 and 1 with datums and ellipsoids swapped and the translation signs
// reversed, so a change to one pair has to be mirrored in the other.
const RegionalShiftParameters kSets[4] = {
    {DatumED50, DatumWGS84, 1, 31, 9, 0, -87, -98, -121},
    {DatumED50, DatumWGS84, 1, 31, 15, 0, -87, -98, -121},
    {DatumWGS84, DatumED50, 31, 1, 9, 0, 87, 98, 121},
    {DatumWGS84, DatumED50, 31, 1, 15, 0, 87, 98, 121},
};

}  // namespace

const RegionalShiftParameters* GetRegionalShiftParameters(int index)
{
    return index >= 0 && index < 4 ? &kSets[index] : nullptr;
}

int RegionalShiftProjected(int index, double* x, double* y)
{
    const RegionalShiftParameters* p = GetRegionalShiftParameters(index);
    if (!p) return 0;
    double lon = 0, lat = 0;
    TransverseMercatorInverse(p->sourceDatum, *x, *y, p->centralMeridian, p->sourceEllipsoid, 0, &lon, &lat);
    // x and y are overwritten only here, after the inverse projection has read both.
    return RegionalShiftFromGeographic(index, lon, lat, x, y);
}

int RegionalShiftFromGeographic(int index, double longitude, double latitude, double* x, double* y)
{
    const RegionalShiftParameters* p = GetRegionalShiftParameters(index);
    if (!p) return 0;
    MolodenskyShift(index, &longitude, &latitude);
    TransverseMercatorForward(p->targetDatum, longitude, latitude, p->centralMeridian, p->targetEllipsoid, 0, x, y);
    return 1;
}

int MolodenskyShift(int index, double* longitude, double* latitude)
{
    const RegionalShiftParameters* p = GetRegionalShiftParameters(index);
    if (!p) return 0;
    double as = 0, rfs = 0, e2s = 0, at = 0, rft = 0, e2t = 0;
    GetEllipsoid(p->sourceEllipsoid, &as, &rfs, &e2s);
    GetEllipsoid(p->targetEllipsoid, &at, &rft, &e2t);
    const double fs = 1 / rfs, ft = 1 / rft;
    const double da = at - as, df = ft - fs;

    const double phi = DegreesToRadians(*latitude), lam = DegreesToRadians(*longitude);
    const double sp = std::sin(phi), cp = std::cos(phi), sl = std::sin(lam), cl = std::cos(lam);
    const double w2 = 1 - e2s * sp * sp;
    const double w = std::sqrt(w2);
    // n is the radius of curvature in the prime vertical, m the one in the meridian.
    const double n = as / w;
    const double m = as * (1 - e2s) / (w2 * w);

    const double dlam = (p->dY * cl - p->dX * sl) / (n * cp);
    // 1 - fs is the source ellipsoid's axis ratio b/a; the result is in radians.
    const double dphi = (p->dZ * cp - sp * (p->dX * cl + p->dY * sl) + e2s * sp * cp * n * da / as +
                         sp * cp * (m / (1 - fs) + (1 - fs) * n) * df) /
                        m;
    *longitude += RadiansToDegrees(dlam);
    *latitude += RadiansToDegrees(dphi);
    return 1;
}
