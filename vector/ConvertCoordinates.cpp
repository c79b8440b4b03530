/*
 * Converts a point in place between built-in coordinate systems of three datums, or passes it to
 * an external conversion when the source is a handle. Convert turns a geographic source into a
 * projected one, lets Pair do the work between projected systems, and projects back if the target
 * is geographic. Pair goes through degrees: inverse projection, datum shift, forward projection,
 * with grids tried before regional or coarse shifts. Pairs with no direct route are chained from
 * other pairs by recursion.
 */
#include "ConvertCoordinates.h"

#include "DatumGrid.h"
#include "Ellissoidi.h"
#include "ModelliSpostamento.h"
#include "Qzconv.h"
#include "SpostamentoRegionale.h"

namespace {

// ED50 and Roma40 share one ellipsoid number, so only WGS84 is singled out.
int EllipsoidOf(int datum) { return datum == DatumWGS84 ? 31 : 1; }

// Replaces projected x, y with degrees, longitude in x and latitude in y; Forward expects that
// same order.
void Inverse(int datum, int meridian, double& x, double& y)
{
    double lon = 0, lat = 0;
    TransverseMercatorInverse(datum, x, y, meridian, EllipsoidOf(datum), 0, &lon, &lat);
    x = lon;
    y = lat;
}

void Forward(int datum, int meridian, double& x, double& y)
{
    double e = 0, n = 0;
    TransverseMercatorForward(datum, x, y, meridian, EllipsoidOf(datum), 0, &e, &n);
    x = e;
    y = n;
}

// ED50 to Roma40 and back on geographic degrees: the grids, else the coarse
// model (which always answers).
void EdToRoma(double& lon, double& lat)
{
    double a = 0, b = 0;
    if (GridShiftED50ToRoma40(lon, lat, &a, &b)) {
        lon = a;
        lat = b;
        return;
    }
    // The grid call gives finished coordinates, but the coarse model gives offsets, so here a and
    // b are added instead of assigned.
    CoarseShiftED50ToRoma40(lon, lat, &a, &b);
    lon += a;
    lat += b;
}

void RomaToEd(double& lon, double& lat)
{
    double a = 0, b = 0;
    if (GridShiftRoma40ToED50(lon, lat, &a, &b)) {
        lon = a;
        lat = b;
        return;
    }
    CoarseShiftRoma40ToED50(lon, lat, &a, &b);
    lon += a;
    lat += b;
}

// 1005, 1006 and 1010 get WGS84 through the default.
int DatumOf(int system)
{
    switch (system) {
    case 1001: case 1002: case 1008: return DatumED50;
    case 1003: case 1004: case 1009: return DatumRoma40;
    default: return DatumWGS84;
    }
}

bool IsGeographic(int system) { return system >= 1008 && system <= 1010; }
bool IsEastZone(int system) { return system == 1002 || system == 1004 || system == 1006; }
// Anything outside the east list counts as meridian 9, geographic codes included.
int MeridianOf(int projected) { return IsEastZone(projected) ? 15 : 9; }

// The projected system of datum in the zone of central meridian m.
int ProjectedOf(int datum, int meridian)
{
    // Each datum has two consecutive codes, meridian 9 first: Roma40 with meridian 15 gives 1003 +
    // 1 = 1004.
    const int base = datum == DatumED50 ? 1001 : datum == DatumRoma40 ? 1003 : 1005;
    return meridian == 15 ? base + 1 : base;
}

void Pair(int from, int to, double& x, double& y);

// inverse(sourceDatum, m1), the grid step, forward(WGS84 or ED50, m2); when
// the grid step fails, fallback() runs on the point as given (it also gets
// the inverse already made, which a regional shift on the input would only
// compute again).
template <typename Step, typename Fallback>
void WithGrid(int sourceDatum, int m1, int targetDatum, int m2, Step step, Fallback fallback, double& x, double& y)
{
    // The inverse runs on copies, because the fallback needs x and y still in the source
    // projection.
    double lon = x, lat = y;
    Inverse(sourceDatum, m1, lon, lat);
    double a = 0, b = 0;
    if (step(lon, lat, &a, &b)) {
        // a and b hold shifted degrees here; Forward overwrites them with projected values in the
        // target zone, which may differ from the source zone.
        Forward(targetDatum, m2, a, b);
        x = a;
        y = b;
        return;
    }
    fallback(x, y, lon, lat);
}

// Each set is tied to one source and target, as the calls in Pair show: 0 is 1001 to 1005, 1 is
// 1002 to 1006, 2 is 1005 to 1001, 3 is 1006 to 1002. A point must be in the set's source system
// first.
void Regional(int set, double& x, double& y) { RegionalShiftProjected(set, &x, &y); }
// The regional shift of set on the input whose inverse projection is (lon, lat).
void RegionalOnInput(int set, double& x, double& y, double lon, double lat)
{
    RegionalShiftFromGeographic(set, lon, lat, &x, &y);
}

// The pairs between the projected systems 1001 to 1006.
void Pair(int from, int to, double& x, double& y)
{
    if (from == to) return;
    // Both codes have four digits, so the key reads as the pair: from 1001 to 1003 gives 10011003.
    const int key = from * 10000 + to;
    switch (key) {
    // Zone changes within a datum.
    case 10011002: Inverse(DatumED50, 9, x, y); Forward(DatumED50, 15, x, y); return;
    case 10021001: Inverse(DatumED50, 15, x, y); Forward(DatumED50, 9, x, y); return;
    case 10031004: Inverse(DatumRoma40, 9, x, y); Forward(DatumRoma40, 15, x, y); return;
    case 10041003: Inverse(DatumRoma40, 15, x, y); Forward(DatumRoma40, 9, x, y); return;
    case 10051006: Inverse(DatumWGS84, 9, x, y); Forward(DatumWGS84, 15, x, y); return;
    case 10061005: Inverse(DatumWGS84, 15, x, y); Forward(DatumWGS84, 9, x, y); return;
    // ED50 <-> Roma40 in the same zone.
    case 10011003: Inverse(DatumED50, 9, x, y); EdToRoma(x, y); Forward(DatumRoma40, 9, x, y); return;
    case 10021004: Inverse(DatumED50, 15, x, y); EdToRoma(x, y); Forward(DatumRoma40, 15, x, y); return;
    case 10031001: Inverse(DatumRoma40, 9, x, y); RomaToEd(x, y); Forward(DatumED50, 9, x, y); return;
    case 10041002: Inverse(DatumRoma40, 15, x, y); RomaToEd(x, y); Forward(DatumED50, 15, x, y); return;
    // To WGS84 through the grids, else the regional shift.
    case 10011005:
        // The point is already in set 0's source system, so the fallback can reuse the degrees
        // from WithGrid.
        WithGrid(DatumED50, 9, DatumWGS84, 9, GridChainED50ToWGS84, [](double& a, double& b, double l, double p) { RegionalOnInput(0, a, b, l, p); },
                 x, y);
        return;
    case 10011006:
        // The grid route changes zone in the forward step alone. The fallback must first move the
        // point to 1002, where set 1 starts, so the degrees made earlier are not used.
        WithGrid(DatumED50, 9, DatumWGS84, 15, GridChainED50ToWGS84,
                 [](double& a, double& b, double, double) { Pair(1001, 1002, a, b); Regional(1, a, b); }, x, y);
        return;
    case 10021005:
        WithGrid(DatumED50, 15, DatumWGS84, 9, GridChainED50ToWGS84,
                 [](double& a, double& b, double, double) { Pair(1002, 1001, a, b); Regional(0, a, b); }, x, y);
        return;
    case 10021006:
        WithGrid(DatumED50, 15, DatumWGS84, 15, GridChainED50ToWGS84,
                 [](double& a, double& b, double l, double p) { RegionalOnInput(1, a, b, l, p); }, x, y);
        return;
    case 10031005:
        // Without the grid, Roma40 reaches WGS84 by way of ED50, since the regional sets start
        // from ED50 or WGS84 only.
        WithGrid(DatumRoma40, 9, DatumWGS84, 9, GridShiftRoma40ToWGS84,
                 [](double& a, double& b, double, double) { Pair(1003, 1001, a, b); Regional(0, a, b); }, x, y);
        return;
    case 10031006:
        // The inner Pair is itself a composite, 1003 to 1001 to 1002, before set 1 applies.
        WithGrid(DatumRoma40, 9, DatumWGS84, 15, GridShiftRoma40ToWGS84,
                 [](double& a, double& b, double, double) { Pair(1003, 1002, a, b); Regional(1, a, b); }, x, y);
        return;
    case 10041005:
        WithGrid(DatumRoma40, 15, DatumWGS84, 9, GridShiftRoma40ToWGS84,
                 [](double& a, double& b, double, double) { Pair(1004, 1001, a, b); Regional(0, a, b); }, x, y);
        return;
    case 10041006:
        WithGrid(DatumRoma40, 15, DatumWGS84, 15, GridShiftRoma40ToWGS84,
                 [](double& a, double& b, double, double) { Pair(1004, 1002, a, b); Regional(1, a, b); }, x, y);
        return;
    // From WGS84 to ED50.
    case 10051001:
        WithGrid(DatumWGS84, 9, DatumED50, 9, GridChainWGS84ToED50, [](double& a, double& b, double l, double p) { RegionalOnInput(2, a, b, l, p); },
                 x, y);
        return;
    case 10061002:
        WithGrid(DatumWGS84, 15, DatumED50, 15, GridChainWGS84ToED50,
                 [](double& a, double& b, double l, double p) { RegionalOnInput(3, a, b, l, p); }, x, y);
        return;
    // Composites.
    case 10011004: Pair(1001, 1003, x, y); Pair(1003, 1004, x, y); return;
    case 10021003: Pair(1002, 1004, x, y); Pair(1004, 1003, x, y); return;
    case 10031002: Pair(1003, 1001, x, y); Pair(1001, 1002, x, y); return;
    case 10041001: Pair(1004, 1003, x, y); Pair(1003, 1001, x, y); return;
    case 10051002: Pair(1005, 1006, x, y); Pair(1006, 1002, x, y); return;
    case 10051003: Pair(1005, 1001, x, y); Pair(1001, 1003, x, y); return;
    // Legs may be composites too: 1005 to 1002 runs through 1006, then 1002 goes to 1004. A new
    // chain must never lead back to its own pair, or the recursion would not end.
    case 10051004: Pair(1005, 1002, x, y); Pair(1002, 1004, x, y); return;
    case 10061001: Pair(1006, 1005, x, y); Pair(1005, 1001, x, y); return;
    case 10061003: Pair(1006, 1001, x, y); Pair(1001, 1003, x, y); return;
    case 10061004: Pair(1006, 1002, x, y); Pair(1002, 1004, x, y); return;
    default: return;
    }
}

}  // namespace

CConvertCoordinates::CConvertCoordinates() = default;
CConvertCoordinates::~CConvertCoordinates() = default;
CConvertCoordinates& CConvertCoordinates::operator=(const CConvertCoordinates&) { return *this; }

int CConvertCoordinates::Convert(CoordinateSystem from, CoordinateSystem to, double* x, double* y)
{
    const int f = static_cast<int>(from), t = static_cast<int>(to);
    if (f == 0 || t == 0 || !x || !y) return 0;
    // Tested before the equality check below, so a handle runs its conversion whatever nonzero
    // target is given.
    if (f >= SystemConversionHandleBase) {
        // A failed conversion is reported, not passed off as done.
        return Qzconv_Conversion_Convert(f - SystemConversionHandleBase, x, y, nullptr, nullptr) == 1 ? 1 : 0;
    }
    if (f == t) return 1;
    const bool builtinFrom = f >= 1001 && f <= 1010, builtinTo = t >= 1001 && t <= 1010;
    if (!builtinFrom || !builtinTo || t == SystemCadastral) return 1;
    // The cadastral system needs its parameter record, which this call
    // cannot carry: nothing is converted, and the caller is told so.
    if (f == SystemCadastral) return 0;

    // Work is done on copies; the caller's values are written only at the end.
    double px = *x, py = *y;
    int current = f;
    if (IsGeographic(f)) {
        // A geographic source has no zone, so it takes the target's, which spares a zone change:
        // 1008 to 1006 projects on meridian 15 as 1002, then Pair goes from 1002 to 1006.
        const int meridian = IsEastZone(t) ? 15 : 9;
        Forward(DatumOf(f), meridian, px, py);
        current = ProjectedOf(DatumOf(f), meridian);
    }
    // A geographic target keeps the current zone: from 1004 to 1010 the target becomes 1006. If
    // the datum is the same, as from 1002 to 1008, Pair has nothing to do and only the inverse
    // below acts.
    const int target = IsGeographic(t) ? ProjectedOf(DatumOf(t), MeridianOf(current)) : t;
    Pair(current, target, px, py);
    // The meridian must come from target, the system Pair left the point in, since t itself
    // carries no zone.
    if (IsGeographic(t)) Inverse(DatumOf(t), MeridianOf(target), px, py);
    *x = px;
    *y = py;
    return 1;
}
