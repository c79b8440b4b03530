#include "ProjectionEngine.h"

#include "Catalogue.h"
#include "ConversionReport.h"
#include "GctpRoutines.h"
#include "TransverseMercator.h"

#include <cmath>
#include <limits>
#include <vector>

namespace qzconv {

namespace {

// A whole-number parameter (satellite, path, start flag) as a long: a file
// may hold any double there, and converting one beyond the range (or not a
// number) is undefined; such values are held at the ends of the range.
long WholeToLong(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547758e18) return std::numeric_limits<long>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<long>::min();
    return static_cast<long>(v);
}

constexpr double kSecondsToRadians = 4.848136811095359e-6;
constexpr double kRadiansToDegrees = 57.2957795131;

// Units the State Plane zones of the GRS 1980 (NAD 83) list are legislated
// in, by zone / 100: 1 US feet, 2 metres, 5 international feet.
constexpr long kStatePlaneUnits[] = {1, 5, 1, 1, 5, 1, 1, 1, 1, 2, 1, 1, 1, 2, 1, 1, 2, 2, 1, 1, 5, 2, 1, 2, 5, 1, 2,
                                     2, 2, 1, 1, 1, 5, 2, 1, 5, 2, 2, 5, 2, 1, 1, 5, 2, 2, 1, 2, 1, 2, 2, 1, 2, 2, 2};

// One Molodensky step with the constants of its two spheroids worked out once.
struct ShiftStep {
    bool on = false;
    double a = 0, f = 0, e2 = 0, da = 0, df = 0, dx = 0, dy = 0, dz = 0;
};

struct EngineState {
    double inFactor = 1.0, outFactor = 1.0;
    GctpTransform inverse = nullptr;
    GctpTransform forward = nullptr;
    unsigned long long lastRunner = 0;
    // The datum shift of the conversion set up last: to WGS 84, then from it.
    ShiftStep toWgs84, fromWgs84;
    // The UTM zones of both sides, by the series of TransverseMercator.h.
    TransverseMercator utmInverse, utmForward;
    double robinsonRadius = 0;
    double robinsonFalseNorthing = 0;
};

EngineState& State()
{
    static EngineState s;
    return s;
}

ShiftStep MakeShift(int fromSpheroid, int toSpheroid, double dx, double dy, double dz)
{
    const Catalogue& cat = Catalogue::Instance();
    const SpheroidShapeValues from = cat.SpheroidShape(fromSpheroid);
    const SpheroidShapeValues to = cat.SpheroidShape(toSpheroid);
    ShiftStep s;
    s.on = true;
    s.a = from.a;
    s.f = from.inverseFlattening != 0.0 ? 1.0 / from.inverseFlattening : 0.0;
    s.e2 = from.e2;
    const double f2 = to.inverseFlattening != 0.0 ? 1.0 / to.inverseFlattening : 0.0;
    s.da = to.a - s.a;
    s.df = f2 - s.f;
    s.dx = dx;
    s.dy = dy;
    s.dz = dz;
    return s;
}

// The standard Molodensky formulas at height 0.
void ApplyShift(const ShiftStep& t, double* lon, double* lat)
{
    const double lo = *lon, la = *lat;
    const double s = std::sin(la), c = std::cos(la);
    const double sl = std::sin(lo), cl = std::cos(lo);
    const double w = 1.0 - t.e2 * s * s;
    const double sw = std::sqrt(w);
    const double M = t.a * (1.0 - t.e2) / (w * sw);
    const double N = t.a / sw;
    *lon = lo + (t.dy * cl - t.dx * sl) / (N * c);
    *lat = la + (t.dz * c - s * (t.dx * cl + t.dy * sl) + s * N * c * t.e2 * t.da / t.a +
                 s * c * (M / (1.0 - t.f) + N * (1.0 - t.f)) * t.df) /
                    M;
}

long UtmInverse(double x, double y, double* lon, double* lat)
{
    State().utmInverse.Inverse(x, y, lon, lat);
    return 0;
}

long UtmForward(double lon, double lat, double* x, double* y)
{
    State().utmForward.Forward(lon, lat, x, y);
    return 0;
}

long StatePlaneUnit(int sys, int unit, int zone, int spheroid)
{
    if (sys != 2 || unit != 6) return unit;
    const Catalogue& cat = Catalogue::Instance();
    if (cat.SpheroidIsClarke1866(spheroid)) return 1;
    if (cat.SpheroidIsGrs1980(spheroid)) {
        const int i = zone / 100;
        if (i >= 0 && i < static_cast<int>(std::size(kStatePlaneUnits))) return kStatePlaneUnits[i];
    }
    return unit;
}

// The package picks the zone file by its own spheroid codes (0 for the 1927
// list, 8 for the 1983 list); the catalogue's Clarke 1866 and GRS 1980 are
// IDs 1 and 9. Any other ID must read no zone file.
long StatePlaneSphere(int spheroid)
{
    if (spheroid == 1) return 0;
    if (spheroid == 9) return 8;
    if (spheroid == 0 || spheroid == 8) return 31;
    return spheroid;
}

// The Robinson inverse looks its latitude up in a table indexed by the
// northing: a northing beyond the pole's (1.3523 radii, from damaged input)
// would index past the table, so it is refused first.
long RobinsonInverseChecked(double x, double y, double* lon, double* lat)
{
    const EngineState& st = State();
    // Written so that a radius or northing that is not a positive number
    // (a damaged system) is refused too.
    const double bound = 1.3523 * st.robinsonRadius * (1 + 1e-9);
    if (!(st.robinsonRadius > 0 && std::isfinite(bound) && std::fabs(y - st.robinsonFalseNorthing) <= bound)) {
        ConversionReport::Error("Point cannot be converted: latitude beyond the poles", "qzconv-domain");
        return 1202;
    }
    return robinv(x, y, lon, lat);
}

// Sets up the forward (or inverse) routine of one projection from the engine's
// parameter array, as the package's own initialisers do, except that the
// spheroid comes from the catalogue and Par1/Par2 are never axes.
long SetupProjection(bool forward, int sys, int zone, const double* parm, int spheroid, const std::string& fn27,
                     const std::string& fn83, GctpTransform* routine)
{
    const Catalogue& cat = Catalogue::Instance();
    SpheroidAxesValues ax = cat.SpheroidAxes(spheroid);
    if (sys == 1 && spheroid < 0) ax = cat.SpheroidAxes(0);
    const double rmaj = ax.major, rmin = ax.minor, radius = ax.radius;
    const double fe = parm[6], fn = parm[7];
    long iflg = 0;
    auto angle = [&](int i) { return paksz(parm[i], &iflg) * 3600 * kSecondsToRadians; };
#define QZ_ANGLE(var, i) \
    const double var = angle(i); \
    if (iflg != 0) return iflg;
#define QZ_PICK(name, ...)                                                  \
    do {                                                                    \
        iflg = forward ? name##forint(__VA_ARGS__) : name##invint(__VA_ARGS__); \
        *routine = forward ? name##for : name##inv;                          \
    } while (0)

    std::vector<char> f27(fn27.begin(), fn27.end()), f83(fn83.begin(), fn83.end());
    f27.push_back('\0');
    f83.push_back('\0');

    switch (sys) {
    case 1: {
        long z = zone;
        if (z == 0) {
            QZ_ANGLE(lon1, 0);
            QZ_ANGLE(lat1, 1);
            z = calc_utm_zone(lon1 * kRadiansToDegrees);
            // A longitude from a damaged file gives no zone at all; zone 0 is
            // the one the projection routine refuses as illegal.
            if (z < 1 || z > 60) z = 0;
            if (lat1 < 0) z = -z;
        }
        QZ_PICK(utm, rmaj, rmin, 0.9996, z);
        // The package's initialiser checks the zone and writes the report;
        // the points go through the series, exact to the nanometre where the
        // package's own drifts by millimetres at the edges of a zone.
        if (iflg == 0) {
            const long az = z < 0 ? -z : z;
            const double lonCentre = (6.0 * static_cast<double>(az) - 183.0) * 0.017453292519943295;
            TransverseMercator& tm = forward ? State().utmForward : State().utmInverse;
            tm.Setup(rmaj, rmin, 0.9996, lonCentre, 500000.0, z < 0 ? 10000000.0 : 0.0);
            *routine = forward ? UtmForward : UtmInverse;
        }
        break;
    }
    case 2:
        QZ_PICK(stpln, zone, StatePlaneSphere(spheroid), f27.data(), f83.data());
        break;
    case 3: {
        QZ_ANGLE(lat1, 2);
        QZ_ANGLE(lat2, 3);
        QZ_ANGLE(lat0, 5);
        QZ_ANGLE(lon0, 4);
        QZ_PICK(alber, rmaj, rmin, lat1, lat2, lon0, lat0, fe, fn);
        break;
    }
    case 4: {
        QZ_ANGLE(lat1, 2);
        QZ_ANGLE(lat2, 3);
        QZ_ANGLE(lon0, 4);
        QZ_ANGLE(lat0, 5);
        QZ_PICK(lamcc, rmaj, rmin, lat1, lat2, lon0, lat0, fe, fn);
        break;
    }
    case 5: {
        QZ_ANGLE(lon0, 4);
        QZ_ANGLE(lat1, 5);
        QZ_PICK(mer, rmaj, rmin, lon0, lat1, fe, fn);
        break;
    }
    case 6: {
        QZ_ANGLE(lon0, 4);
        QZ_ANGLE(lat1, 5);
        QZ_PICK(ps, rmaj, rmin, lon0, lat1, fe, fn);
        break;
    }
    case 7: {
        QZ_ANGLE(lon0, 4);
        QZ_ANGLE(lat0, 5);
        QZ_PICK(poly, rmaj, rmin, lon0, lat0, fe, fn);
        break;
    }
    case 8: {
        QZ_ANGLE(lat1, 2);
        QZ_ANGLE(lat2, 3);
        QZ_ANGLE(lon0, 4);
        QZ_ANGLE(lat0, 5);
        const long mode = parm[8] == 0 ? 0 : 1;
        QZ_PICK(eqcon, rmaj, rmin, lat1, lat2, lon0, lat0, fe, fn, mode);
        break;
    }
    case 9: {
        QZ_ANGLE(lon0, 4);
        QZ_ANGLE(lat0, 5);
        QZ_PICK(tm, rmaj, rmin, parm[2], lon0, lat0, fe, fn);
        break;
    }
    case 10: case 11: case 12: case 13: case 14: {
        QZ_ANGLE(lon0, 4);
        QZ_ANGLE(lat0, 5);
        if (sys == 10) QZ_PICK(ster, radius, lon0, lat0, fe, fn);
        else if (sys == 11) QZ_PICK(lamaz, radius, lon0, lat0, fe, fn);
        else if (sys == 12) QZ_PICK(azim, radius, lon0, lat0, fe, fn);
        else if (sys == 13) QZ_PICK(gnom, radius, lon0, lat0, fe, fn);
        else QZ_PICK(orth, radius, lon0, lat0, fe, fn);
        break;
    }
    case 15: {
        QZ_ANGLE(lon0, 4);
        QZ_ANGLE(lat0, 5);
        QZ_PICK(gvnsp, radius, parm[2], lon0, lat0, fe, fn);
        break;
    }
    case 16: case 18: case 19: case 21: case 25: case 27: case 28: case 29: {
        QZ_ANGLE(lon0, 4);
        if (sys == 16) QZ_PICK(sin, radius, lon0, fe, fn);
        else if (sys == 18) QZ_PICK(mill, radius, lon0, fe, fn);
        else if (sys == 19) QZ_PICK(vandg, radius, lon0, fe, fn);
        else if (sys == 21) {
            QZ_PICK(rob, radius, lon0, fe, fn);
            if (!forward) {
                State().robinsonRadius = radius;
                State().robinsonFalseNorthing = fn;
                *routine = RobinsonInverseChecked;
            }
        }
        else if (sys == 25) QZ_PICK(molw, radius, lon0, fe, fn);
        else if (sys == 27) QZ_PICK(ham, radius, lon0, fe, fn);
        else if (sys == 28) QZ_PICK(wiv, radius, lon0, fe, fn);
        else QZ_PICK(wvii, radius, lon0, fe, fn);
        break;
    }
    case 17: {
        QZ_ANGLE(lon0, 4);
        QZ_ANGLE(lat1, 5);
        QZ_PICK(equi, radius, lon0, lat1, fe, fn);
        break;
    }
    case 20: {
        QZ_ANGLE(lat0, 5);
        double azimuth = 0, lonOrigin = 0, lon1 = 0, lat1 = 0, lon2 = 0, lat2 = 0;
        long mode;
        if (parm[12] != 0) {
            mode = 1;
            azimuth = angle(3);
            if (iflg != 0) return iflg;
            lonOrigin = angle(4);
            if (iflg != 0) return iflg;
        } else {
            mode = 0;
            lon1 = angle(8);
            if (iflg != 0) return iflg;
            lat1 = angle(9);
            if (iflg != 0) return iflg;
            lon2 = angle(10);
            if (iflg != 0) return iflg;
            lat2 = angle(11);
            if (iflg != 0) return iflg;
        }
        QZ_PICK(omer, rmaj, rmin, parm[2], azimuth, lonOrigin, lat0, fe, fn, lon1, lat1, lon2, lat2, mode);
        break;
    }
    case 22: {
        const long path = WholeToLong(parm[3]);
        const long satnum = WholeToLong(parm[2]);
        double alf = 0, lon1 = 0, time = 0;
        long start = 0, mode = 0;
        if (parm[12] == 0) {
            mode = 1;
            alf = angle(3);
            if (iflg != 0) return iflg;
            lon1 = angle(4);
            if (iflg != 0) return iflg;
            time = parm[8];
            start = WholeToLong(parm[10]);
        }
        QZ_PICK(som, rmaj, rmin, satnum, path, alf, lon1, fe, fn, time, start, mode);
        break;
    }
    case 23:
        QZ_PICK(alcon, rmaj, rmin, fe, fn);
        break;
    case 24:
        QZ_PICK(good, radius);
        break;
    case 26:
        QZ_PICK(imolw, radius);
        break;
    case 30: {
        QZ_ANGLE(lon0, 4);
        QZ_ANGLE(lat0, 5);
        QZ_ANGLE(rot, 8);
        QZ_PICK(obleq, radius, lon0, lat0, parm[2], parm[3], rot, fe, fn);
        break;
    }
    default:
        break;
    }
#undef QZ_ANGLE
#undef QZ_PICK
    return iflg;
}

// A routine that answers success with a value that is not a number has not
// converted the point: report it as the failure it is.
long NotANumber(double a, double b)
{
    if (std::isfinite(a) && std::isfinite(b)) return 0;
    ConversionReport::Error("Point cannot be converted: result is not a number", "qzconv-domain");
    return 1200;
}

// A latitude beyond the poles (from damaged input) is refused before any
// projection sees it: table-driven routines (Robinson and others) index
// their tables by latitude and would read far outside them.
long BeyondThePoles(double lat)
{
    if (std::fabs(lat) <= 1.5707963267948966 + 1e-9) return 0;
    ConversionReport::Error("Point cannot be converted: latitude beyond the poles", "qzconv-domain");
    return 1202;
}

// The state of the last initialising run failed to set up: there is nothing
// to convert with until the next initialising run.
long NotInitialised()
{
    ConversionReport::Error("Projection not initialised", "qzconv-state");
    return 1201;
}

}  // namespace

std::mutex& EngineLock()
{
    static std::mutex m;
    return m;
}

unsigned long long EngineLastRunner() { return State().lastRunner; }
void SetEngineLastRunner(unsigned long long conversionSerial) { State().lastRunner = conversionSerial; }

void MolodenskyShift(int fromSpheroid, int toSpheroid, double dx, double dy, double dz, double* lon, double* lat)
{
    ApplyShift(MakeShift(fromSpheroid, toSpheroid, dx, dy, dz), lon, lat);
}

long RunProjectionEngine(EngineBlock& b, bool initialise)
{
    EngineState& st = State();
    const Catalogue& cat = Catalogue::Instance();
    EngineSide& in = b.in;
    EngineSide& out = b.out;
    long iflg = 0;
    auto fail = [&](long code) {
        ConversionReport::Close();
        b.iflg = static_cast<int>(code);
        return code;
    };

    if (initialise) {
        // Whatever happens below, the routines and factors of an earlier
        // conversion are no longer valid.
        st.inverse = st.forward = nullptr;
        st.toWgs84 = st.fromWgs84 = ShiftStep{};
        if (in.datum != out.datum) {
            const int w = cat.Wgs84SpheroidId();
            double dx, dy, dz;
            if (!cat.DatumIsWgs84(in.datum)) {
                cat.DatumShift(in.datum, &dx, &dy, &dz);
                st.toWgs84 = MakeShift(in.spheroid, w, dx, dy, dz);
            }
            if (!cat.DatumIsWgs84(out.datum)) {
                cat.DatumShift(out.datum, &dx, &dy, &dz);
                st.fromWgs84 = MakeShift(w, out.spheroid, -dx, -dy, -dz);
            }
        }
        ConversionReport::SetNames(in.spheroidName, in.datumName, out.spheroidName, out.datumName);
        iflg = ConversionReport::Init(b.ipr, b.jpr, b.efile, b.pfile);
        if (iflg != 0) {
            b.iflg = static_cast<int>(iflg);
            return iflg;
        }
        ConversionReport::SetInputPhase(true);
        ConversionReport::InputTitle();
        if (in.sys < 0 || in.sys > 30) {
            ConversionReport::Error("Insys is illegal", "GCTP-INPUT");
            return fail(1);
        }
        if (out.sys < 0 || out.sys > 30) {
            ConversionReport::Error("Outsys is illegal", "GCTP-OUTPUT");
            return fail(2);
        }
        const long unit = StatePlaneUnit(in.sys, in.unit, in.zone, in.spheroid);
        iflg = untfz(unit, in.sys != 0 ? 2 : 0, &st.inFactor);
        if (in.sys == 2) in.unit = static_cast<int>(unit);
        if (iflg != 0) return fail(iflg);
        if (in.sys != 0) {
            if (in.sys == 1) {
                double p[15];
                for (int i = 2; i < 15; ++i) p[i] = in.parm[i];
                if (in.zone == 0 && in.parm[0] != 0) {
                    p[0] = in.parm[0];
                    p[1] = in.parm[1];
                } else {
                    p[0] = (6.0 * in.zone - 183.0) * 1000000.0;
                    p[1] = in.zone < 0 ? -40000000.0 : 40000000.0;
                }
                iflg = SetupProjection(false, 1, in.zone, p, in.spheroid, b.fn27, b.fn83, &st.inverse);
            } else {
                iflg = SetupProjection(false, in.sys, in.zone, in.parm, in.spheroid, b.fn27, b.fn83, &st.inverse);
            }
            if (iflg != 0) return fail(iflg);
        }
    }

    if (in.sys != 0 && !st.inverse) return fail(NotInitialised());
    if (long e = NotANumber(in.coor[0], in.coor[1])) return fail(e);
    const double x = st.inFactor * in.coor[0];
    const double y = st.inFactor * in.coor[1];
    // A unit factor from a damaged file can turn finite input into values
    // that are not numbers: no projection routine may see them.
    if (long e = NotANumber(x, y)) return fail(e);
    double lon = x, lat = y;
    if (in.sys != 0) {
        iflg = st.inverse(x, y, &lon, &lat);
        if (iflg != 0) return fail(iflg);
    } else if (initialise) {
        const SpheroidAxesValues ax = cat.SpheroidAxes(in.spheroid);
        ConversionReport::ProjectionTitle("GEOGRAPHIC");
        ConversionReport::Axes(ax.major, ax.minor);
    }
    if (long e = NotANumber(lon, lat)) return fail(e);

    if (in.datum != out.datum) {
        if (st.toWgs84.on) ApplyShift(st.toWgs84, &lon, &lat);
        if (st.fromWgs84.on) ApplyShift(st.fromWgs84, &lon, &lat);
        if (long e = NotANumber(lon, lat)) return fail(e);
    }

    if (initialise) {
        ConversionReport::SetInputPhase(false);
        ConversionReport::OutputTitle();
        if (out.sys != 0) {
            if (out.sys == 1) {
                double p[15];
                for (int i = 2; i < 15; ++i) p[i] = out.parm[i];
                if (out.parm[0] != 0) {
                    p[0] = out.parm[0];
                    p[1] = out.parm[1];
                } else {
                    // A UTM output without a zone takes the zone of this point.
                    p[0] = pakr2dm(lon);
                    p[1] = pakr2dm(lat);
                }
                iflg = SetupProjection(true, 1, out.zone, p, out.spheroid, b.fn27, b.fn83, &st.forward);
            } else {
                iflg = SetupProjection(true, out.sys, out.zone, out.parm, out.spheroid, b.fn27, b.fn83, &st.forward);
            }
            if (iflg != 0) return fail(iflg);
        }
        const long unit = StatePlaneUnit(out.sys, out.unit, out.zone, out.spheroid);
        iflg = untfz(out.sys != 0 ? 2 : 0, unit, &st.outFactor);
        if (out.sys == 2) out.unit = static_cast<int>(unit);
        // A bad output unit fails the conversion here: the forward step
        // cannot know about it, and its success would pass a point scaled by
        // a factor that was never set.
        if (iflg != 0) {
            st.forward = nullptr;
            return fail(iflg);
        }
    }

    if (out.sys != 0 && !st.forward) return fail(NotInitialised());
    double ox = lon, oy = lat;
    if (out.sys != 0) {
        if (long e = BeyondThePoles(lat)) return fail(e);
        iflg = st.forward(lon, lat, &ox, &oy);
        if (iflg != 0) return fail(iflg);
    } else if (initialise) {
        const SpheroidAxesValues ax = cat.SpheroidAxes(out.spheroid);
        ConversionReport::ProjectionTitle("GEOGRAPHIC");
        ConversionReport::Axes(ax.major, ax.minor);
    }
    ox *= st.outFactor;
    oy *= st.outFactor;
    if (long e = NotANumber(ox, oy)) return fail(e);
    out.coor[0] = ox;
    out.coor[1] = oy;
    ConversionReport::Close();
    b.iflg = 0;
    return 0;
}

}  // namespace qzconv
