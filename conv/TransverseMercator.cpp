#include "TransverseMercator.h"

#include <cmath>

namespace qzconv {

namespace {

constexpr double kPi = 3.14159265358979323846;

// sum_j c[j] sin(2j z) for the complex z = (zr, zi), given sin 2z and cos 2z
// through their real and imaginary parts: Clenshaw's recurrence on complex
// numbers, as six terms of nested multiply-adds.
void ComplexSineSum(const double* c, double s2r, double s2i, double c2r, double c2i, double* outR, double* outI)
{
    // a = 2 cos 2z
    const double ar = 2 * c2r, ai = 2 * c2i;
    double y0r = 0, y0i = 0, y1r = 0, y1i = 0;
    for (int j = 6; j >= 1; --j) {
        // y_j = a y_{j+1} - y_{j+2} + c_j
        const double tr = ar * y0r - ai * y0i - y1r + c[j];
        const double ti = ar * y0i + ai * y0r - y1i;
        y1r = y0r;
        y1i = y0i;
        y0r = tr;
        y0i = ti;
    }
    // sum = y_1 sin 2z
    *outR = y0r * s2r - y0i * s2i;
    *outI = y0r * s2i + y0i * s2r;
}

double Wrap(double lon)
{
    if (lon > kPi) return lon - 2 * kPi;
    if (lon < -kPi) return lon + 2 * kPi;
    return lon;
}

}  // namespace

void TransverseMercator::Setup(double a, double b, double scale, double centralLongitude, double falseEasting,
                               double falseNorthing)
{
    const double n = (a - b) / (a + b);
    const double n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n, n6 = n5 * n;
    const double A = a / (1 + n) * (1 + n2 / 4 + n4 / 64 + n6 / 256);
    k0A = scale * A;
    lon0 = centralLongitude;
    sinLon0 = std::sin(lon0);
    cosLon0 = std::cos(lon0);
    fe = falseEasting;
    fn = falseNorthing;
    e = a > b ? std::sqrt(1 - (b * b) / (a * a)) : 0.0;

    alpha[1] = n / 2 - 2 * n2 / 3 + 5 * n3 / 16 + 41 * n4 / 180 - 127 * n5 / 288 + 7891 * n6 / 37800;
    alpha[2] = 13 * n2 / 48 - 3 * n3 / 5 + 557 * n4 / 1440 + 281 * n5 / 630 - 1983433 * n6 / 1935360;
    alpha[3] = 61 * n3 / 240 - 103 * n4 / 140 + 15061 * n5 / 26880 + 167603 * n6 / 181440;
    alpha[4] = 49561 * n4 / 161280 - 179 * n5 / 168 + 6601661 * n6 / 7257600;
    alpha[5] = 34729 * n5 / 80640 - 3418889 * n6 / 1995840;
    alpha[6] = 212378941 * n6 / 319334400;

    beta[1] = n / 2 - 2 * n2 / 3 + 37 * n3 / 96 - n4 / 360 - 81 * n5 / 512 + 96199 * n6 / 604800;
    beta[2] = n2 / 48 + n3 / 15 - 437 * n4 / 1440 + 46 * n5 / 105 - 1118711 * n6 / 3870720;
    beta[3] = 17 * n3 / 480 - 37 * n4 / 840 - 209 * n5 / 4480 + 5569 * n6 / 90720;
    beta[4] = 4397 * n4 / 161280 - 11 * n5 / 504 - 830251 * n6 / 7257600;
    beta[5] = 4583 * n5 / 161280 - 108847 * n6 / 3991680;
    beta[6] = 20648693 * n6 / 638668800;

    delta[1] = 2 * n - 2 * n2 / 3 - 2 * n3 + 116 * n4 / 45 + 26 * n5 / 45 - 2854 * n6 / 675;
    delta[2] = 7 * n2 / 3 - 8 * n3 / 5 - 227 * n4 / 45 + 2704 * n5 / 315 + 2323 * n6 / 945;
    delta[3] = 56 * n3 / 15 - 136 * n4 / 35 - 1262 * n5 / 105 + 73814 * n6 / 2835;
    delta[4] = 4279 * n4 / 630 - 332 * n5 / 35 - 399572 * n6 / 14175;
    delta[5] = 4174 * n5 / 315 - 144838 * n6 / 6237;
    delta[6] = 601676 * n6 / 22275;
}

void TransverseMercator::Forward(double lon, double lat, double* x, double* y) const
{
    const double dl = Wrap(lon - lon0);
    const double sl = std::sin(dl), cl = std::cos(dl);
    const double sp = std::sin(lat);
    // The conformal latitude's tangent.
    const double t = std::sinh(std::atanh(sp) - e * std::atanh(e * sp));
    const double xi1 = std::atan2(t, cl);
    const double eta1 = std::atanh(sl / std::sqrt(1 + t * t));
    const double s2 = std::sin(2 * xi1), c2 = std::cos(2 * xi1);
    const double ex = std::exp(2 * eta1), ie = 1 / ex;
    const double sh2 = (ex - ie) / 2, ch2 = (ex + ie) / 2;
    double sr, si;
    // sin 2(xi + i eta) = sin 2xi cosh 2eta + i cos 2xi sinh 2eta
    ComplexSineSum(alpha, s2 * ch2, c2 * sh2, c2 * ch2, -s2 * sh2, &sr, &si);
    *x = fe + k0A * (eta1 + si);
    *y = fn + k0A * (xi1 + sr);
}

void TransverseMercator::Inverse(double x, double y, double* lon, double* lat, double* sinLat, double* cosLat,
                                 double* sinLon, double* cosLon) const
{
    const double xi = (y - fn) / k0A, eta = (x - fe) / k0A;
    const double s2 = std::sin(2 * xi), c2 = std::cos(2 * xi);
    const double ex = std::exp(2 * eta), ie = 1 / ex;
    const double sh2 = (ex - ie) / 2, ch2 = (ex + ie) / 2;
    double sr, si;
    ComplexSineSum(beta, s2 * ch2, c2 * sh2, c2 * ch2, -s2 * sh2, &sr, &si);
    const double xi1 = xi - sr, eta1 = eta - si;
    const double sx = std::sin(xi1), cx = std::cos(xi1);
    const double e1 = std::exp(eta1);
    const double she = (e1 - 1 / e1) / 2, che = (e1 + 1 / e1) / 2;
    // The conformal latitude chi: sin chi = sin xi' / cosh eta'; and the
    // longitude from the central meridian: tan dl = sinh eta' / cos xi'.
    const double r = std::sqrt(she * she + cx * cx);
    const double sinChi = sx / che;
    const double cosChi = r / che;
    // Geodetic latitude from chi by its series; sin and cos of 2chi without
    // another trigonometric call.
    const double s2c = 2 * sinChi * cosChi, c2c = cosChi * cosChi - sinChi * sinChi;
    double b1 = 0, b2 = 0;
    const double a2 = 2 * c2c;
    for (int j = 6; j >= 1; --j) {
        const double t = a2 * b1 - b2 + delta[j];
        b2 = b1;
        b1 = t;
    }
    const double chi = std::atan2(sinChi, cosChi);
    const double phi = chi + b1 * s2c;
    *lat = phi;
    const double sdl = r > 0 ? she / r : 0.0, cdl = r > 0 ? cx / r : 1.0;
    *lon = Wrap(lon0 + std::atan2(she, cx));
    if (sinLat || cosLat) {
        const double sp = std::sin(phi), cp = std::cos(phi);
        if (sinLat) *sinLat = sp;
        if (cosLat) *cosLat = cp;
    }
    if (sinLon) *sinLon = sinLon0 * cdl + cosLon0 * sdl;
    if (cosLon) *cosLon = cosLon0 * cdl - sinLon0 * sdl;
}

void TransverseMercator::Inverse(double x, double y, double* lon, double* lat) const
{
    Inverse(x, y, lon, lat, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace qzconv
