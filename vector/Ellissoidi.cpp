/*
 * Converts between geographic degrees and transverse Mercator metres on a chosen ellipsoid, using
 * closed series in the eccentricity rather than iteration. GetEllipsoid turns a table row into
 * axis, inverse flattening and eccentricity; MakeSeries expands these into coefficients, and
 * SeriesFor keeps the results in a static table that both directions read. The datum affects the
 * false easting alone, so the two directions undo each other when they get the same datum, central
 * meridian, ellipsoid and hemisphere flag.
 */
#include "Ellissoidi.h"

#include <cmath>
#include <cstring>

namespace {

struct Ellipsoid {
    const char* name;
    double a;
    // Inverse flattening a / (a - b), from which GetEllipsoid recovers the polar semi-axis b.
    double rf;
};

// The names are kept as the national tables spell them.
const Ellipsoid kEllipsoids[32] = {
    {"Internazionale 1967", 6378157.5, 298.24961539},
    {"Internazionale 1909", 6378388, 297},
    {"Bessel", 6377397.155, 299.1528128},
    {"Airy", 6377563.396, 299.3249741},
    {"Airy modificato", 6377340.189, 299.32496406},
    {"Australian National", 6378160, 298.25},
    {"Clarke 1858", 6378293.645, 294.26},
    {"Clarke 1866", 6378206.4, 294.9786985},
    {"Clarke 1880", 6378249.145, 293.465},
    {"Everest", 6377276.345, 300.8017},
    {"Everest modificato 1948", 6377304.063, 300.8017},
    {"Everest 1956", 6377301.243, 300.8017},
    {"Everest 1969", 6377295.664, 300.8017},
    {"Everest (Sabah e Sarawak)", 6377298.556, 300.8017},
    {"Fischer 1960", 6378166, 298.3},
    {"Fischer modificato 1960", 6378155, 298.3},
    {"Fischer 1968", 6378150, 298.3},
    {"GRS80", 6378137, 298.2572221},
    {"Helmert 1907", 6378200, 298.3},
    {"Hough 1956", 6378270, 297},
    {"Krassovsky", 6378245, 298.3},
    {"Malayan", 6377304.063, 300.8017},
    {"Mercury 1960", 6378166, 298.3},
    {"Mercury modificato 1968", 6378150, 298.3},
    {"Navi satellite", 6378144, 298.23},
    {"Sud America 1969", 6378160, 298.25001122},
    {"Sud-Est Asia", 6378155, 298.3},
    {"Walbeck", 6376896, 302.78},
    {"War office", 6378295, 296},
    {"WSGS66", 6378145, 298.24999815},
    {"WSGS72", 6378135, 298.25999859},
    {"WSGS84", 6378137, 298.25716435},
};

constexpr double kScale = 0.9996;
constexpr double kPi = 3.14159265358979323846;

// Roma40 has its own offsets on meridians 9 and 15 and falls back to 500000 on another one, such
// as 12. Forward adds this value and inverse subtracts it.
double FalseEasting(int datum, int centralMeridian)
{
    if (datum == DatumRoma40 && centralMeridian == 9) return 1500000.0;
    if (datum == DatumRoma40 && centralMeridian == 15) return 2520000.0;
    return 500000.0;
}

// The flag must be exactly 1 for the southern offset; 2 or -1 gives 0.
double FalseNorthing(int southern) { return southern == 1 ? 10000000.0 : 0.0; }

// The series coefficients of one ellipsoid, worked out once: they depend
// on nothing else.
struct Series {
    double e2, e4, e6;
    // forward
    double beta, g, b2, b3, b4, d, c1, c2;
    // inverse
    double k, L, N, U, K;
};

// The index must be 0 to 31: otherwise GetEllipsoid leaves a at 0 and k would divide by zero.
Series MakeSeries(int index)
{
    Series c{};
    double a = 0, rf = 0, e2 = 0;
    GetEllipsoid(index, &a, &rf, &e2);
    // The scale factor is folded into the axis, so the metre coefficients already carry it and the
    // projection has no separate scaling step.
    const double ap = kScale * a;
    const double e4 = e2 * e2, e6 = e4 * e2, e8 = e6 * e2;
    c.e2 = e2;
    c.e4 = e4;
    c.e6 = e6;
    c.beta = ap * (e2 / 4 + 3 * e4 / 64 + 5 * e6 / 256 + 175 * e8 / 16384);
    // Scaled radius of the sphere whose meridian is as long as the ellipsoid's; it turns angles on
    // that sphere into metres.
    c.g = ap - c.beta;
    c.b2 = ap * (13 * e4 / 96 + 59 * e6 / 384 + 1307 * e8 / 8192);
    c.b3 = ap * (61 * e6 / 484 + 609 * e8 / 2048);
    c.b4 = ap * 49561 * e8 / 322560;
    c.d = (5 * e2 - e4) / 6;
    c.c1 = (104 * e4 - 45 * e6) / 120;
    c.c2 = 1237 * e6 / 1260;
    // The reciprocal of g expanded as a series, so the inverse goes from metres back to radians on
    // the same sphere.
    c.k = (1 + e2 / 4 + 7 * e4 / 64 + 15 * e6 / 256 + 579 * e8 / 16384) / ap;
    c.L = e2 / 4 + 3 * e4 / 64 + 5 * e6 / 256 + 175 * e8 / 16384;
    c.N = e4 / 24 + 35 * e6 / 768 + 71 * e8 / 1536;
    c.U = 127 * e6 / 5808 + 9803 * e8 / 185856;
    c.K = 33239 * e8 / 1626240;
    return c;
}

// The table is filled for the 32 ellipsoids on the first call, and the language makes that
// initialisation safe between threads. The datum is checked here but does not select coefficients.
const Series* SeriesFor(int datum, int ellipsoid)
{
    static const struct Table {
        Series s[32];
        Table()
        {
            for (int i = 0; i < 32; ++i) s[i] = MakeSeries(i);
        }
    } table;
    if (datum < DatumED50 || datum > DatumWGS84 || ellipsoid < 0 || ellipsoid > 31) return nullptr;
    return &table.s[ellipsoid];
}

}  // namespace

int GetEllipsoid(int index, double* a, double* rf, double* e2, char* name)
{
    if (index < 0 || index > 31) return 0;
    const Ellipsoid& e = kEllipsoids[index];
    const double b = e.a - e.a / e.rf;
    if (a) *a = e.a;
    if (rf) *rf = e.rf;
    // For GRS80 the flattening is about 0.0033528, which gives about 0.0066944 here.
    if (e2) *e2 = (e.a * e.a - b * b) / (e.a * e.a);
    if (name) std::strcpy(name, e.name);  // every name is shorter than 50 characters
    return 1;
}

void TransverseMercatorForward(int datum, double longitude, double latitude, int centralMeridian, int ellipsoid,
                               int southern, double* easting, double* northing)
{
    *easting = 0;
    *northing = 0;
    const Series* c = SeriesFor(datum, ellipsoid);
    if (!c) return;
    const double e2 = c->e2, beta = c->beta, g = c->g, b2 = c->b2, b3 = c->b3, b4 = c->b4;

    const double phi = DegreesToRadians(latitude);
    // The difference enters through its sine and cosine alone, so 359 degrees acts as -1.
    const double dl = DegreesToRadians(longitude - centralMeridian);
    const double sp = std::sin(phi), cp = std::cos(phi);
    const double sp2 = sp * sp;
    const double d = c->d, c1 = c->c1, c2 = c->c2;
    double series = 1 + d * sp2;
    // Below this bound the higher powers are lost in rounding against 1.
    if (sp2 > 1e-18) series += c1 * sp2 * sp2 + c2 * sp2 * sp2 * sp2;
    // chi is the conformal latitude. It equals phi at the equator and the poles, and differs most
    // near 45 degrees, by about 0.19 degrees.
    const double chi = phi - e2 * sp * cp * series;

    const double sc = std::sin(chi), cc = std::cos(chi);
    const double sl = std::sin(dl), cl = std::cos(dl);
    const double s = cc * sl;
    // j falls to 0 at 90 degrees from the central meridian on the equator, and the divisions below
    // need it well away from 0.
    const double j = 1 - s * s;
    const double j2 = j * j;
    // p1 and p2 are the real and imaginary halves of sin(2z), where z is the complex position on
    // the sphere, northing part first.
    const double p1 = sc * cc * (1 + s * s) * cl / j2;
    const double p2 = s * (j - 2 * sc * sc) / j2;
    const double y1 = 2 * sl * cl * sc * cc * cc / j2;
    // x1 and y1 are the real and imaginary parts of sin(z) squared; x2 and y2 are those of its
    // square.
    const double x1 = (sc * sc - sl * sl * cl * cl * cc * cc * cc * cc) / j2;
    const double x2 = x1 * x1 - y1 * y1;
    const double y2 = 2 * x1 * y1;
    const double q = b4 * (y1 * x2 + x1 * y2) + y1 * b2 - y2 * b3;
    // r - iq is the correction polynomial in sin(z) squared, multiplied by p1 + i p2 below. At
    // latitude 0 on the central meridian p1 and p2 are 0, so the result is the false offsets
    // alone, such as (500000, 0).
    const double r = beta - x1 * b2 + x2 * b3 - b4 * (x1 * x2 - y1 * y2);

    // atan(tan chi / cos dl) and ln tan(pi/4 + asin(s)/2) in their cheaper
    // equal forms (cos dl > 0 within a zone).
    *northing = g * std::atan2(sc, cc * cl) + q * p2 + r * p1 + FalseNorthing(southern);
    *easting = FalseEasting(datum, centralMeridian) + g * std::atanh(s) + r * p2 - q * p1;
}

void TransverseMercatorInverse(int datum, double easting, double northing, int centralMeridian, int ellipsoid,
                               int southern, double* longitude, double* latitude)
{
    *longitude = 0;
    *latitude = 0;
    const Series* c = SeriesFor(datum, ellipsoid);
    if (!c) return;
    const double e2 = c->e2, e4 = c->e4, e6 = c->e6, k = c->k;
    const double eta = k * (easting - FalseEasting(datum, centralMeridian));
    const double xi = k * (northing - FalseNorthing(southern));
    const double she = std::sinh(eta), che = std::cosh(eta);
    const double S = she * std::cos(xi);
    // T + iS is the sine of the complex position. The brackets below are the imaginary and real
    // parts of its third, fifth and seventh powers, so the signs in dl and psi1 must stay paired.
    const double T = che * std::sin(xi);
    const double L = c->L, N = c->N, U = c->U, K = c->K;

    const double S2 = S * S, S3 = S2 * S, S4 = S2 * S2, S5 = S4 * S, S6 = S3 * S3, S7 = S6 * S;
    const double T2 = T * T, T3 = T2 * T, T4 = T2 * T2, T5 = T4 * T, T6 = T3 * T3, T7 = T6 * T;

    const double dl = std::atan(she / std::cos(xi)) - L * S + N * (3 * S * T2 - S3) -
                      U * (5 * S * T4 - 10 * S3 * T2 + S5) + K * (7 * S * T6 - 35 * S3 * T4 + 21 * S5 * T2 - S7);
    const double chi0 = std::asin(std::sin(xi) / che);
    // The correction is made on the isometric latitude, which forms a conformal pair with the
    // longitude; chi then turns it back into an angle.
    const double psi = std::log(std::tan(kPi / 4 + chi0 / 2));
    const double psi1 = psi - L * T + N * (T3 - 3 * S2 * T) - U * (T5 - 10 * S2 * T3 + 5 * S4 * T) +
                        K * (T7 - 21 * S2 * T5 + 35 * S4 * T3 - 7 * S6 * T);
    const double chi = 2 * std::atan(std::exp(psi1)) - kPi / 2;
    const double schi = std::sin(chi), cchi = std::cos(chi);
    const double sc2 = schi * schi;
    // Goes from conformal to geodetic latitude, the reverse of the chi step in the forward
    // direction. The factor 2 * schi * cchi is sin(2 chi).
    const double phi = chi + (e2 / 2) * (2 * schi * cchi) *
                                 (1 + e2 + e4 + e6 - (7 * e2 + 17 * e4 + 30 * e6) / 6 * sc2 +
                                  (224 * e4 + 889 * e6) / 120 * sc2 * sc2 - 4279 * e6 / 1260 * sc2 * sc2 * sc2);
    *longitude = centralMeridian + RadiansToDegrees(dl);
    *latitude = RadiansToDegrees(phi);
}

// 12, 30, 36 gives 12.51. The parts are simply added, so a negative angle needs its sign on each
// part: -12, 30, 0 gives -11.5.
double DmsToDegrees(double degrees, double minutes, double seconds) { return degrees + minutes / 60 + seconds / 3600; }
double DegreesToRadians(double x) { return x * kPi / 180; }
double RadiansToDegrees(double x) { return x * 180 / kPi; }
