#include "Angles.h"

#include "Catalogue.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qzconv {

namespace {
constexpr double kPi = 3.141592653589793;

// Whole degrees or minutes as an int: values read from files may be far
// beyond any angle (or not a number), and a plain conversion of those is
// undefined; they are held at the ends of the range instead.
int WholeToInt(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

std::string SecondsField(double s)
{
    char buf[64];
    const double a = std::fabs(s);
    std::snprintf(buf, sizeof buf, a >= 10.0 ? "%.12G" : "0%.12G", a);
    return buf;
}
}  // namespace

double DmsToDegrees(int d, int m, double s)
{
    return d + m * 0.016666666666666666 + s * 0.0002777777777777778;
}

Dms DegreesToDms(double x)
{
    const double g = x >= 0.0 ? 1.0 : -1.0;
    const double v = g * x;
    const double d = std::trunc(v);
    const double r = (v - d) * 60.0;
    const double m = std::trunc(r);
    const double s = (r - m) * 60.0;
    Dms out;
    out.d = WholeToInt(g * d);
    out.m = WholeToInt(g * m);
    out.s = g * s;
    return out;
}

double DegreesToRadians(double x) { return x * kPi * 0.005555555555555556; }
double RadiansToDegrees(double x) { return x * 180.0 * 0.3183098861837907; }
Dms RadiansToDms(double x) { return DegreesToDms(RadiansToDegrees(x)); }
double DmsToRadians(int d, int m, double s) { return DegreesToRadians(DmsToDegrees(d, m, s)); }
double DmsToPacked(int d, int m, double s) { return d * 1000000.0 + m * 1000.0 + s; }

double DegreesToPacked(double x)
{
    const Dms a = DegreesToDms(x);
    return DmsToPacked(a.d, a.m, a.s);
}

double PackedToDegrees(double p)
{
    const double d = std::trunc(p * 0.000001);
    const double r = p - d * 1000000.0;
    const double m = std::trunc(r * 0.001);
    const double s = r - m * 1000.0;
    // In doubles: the same sum as DmsToDegrees for any real angle, and no
    // conversion to int for a packed value beyond one.
    return d + m * 0.016666666666666666 + s * 0.0002777777777777778;
}

std::string FormatDms(int d, int m, double s)
{
    const bool negative = d < 0 || (d == 0 && (m < 0 || s < 0.0));
    int ad = std::abs(d);
    int am = std::abs(m);
    double as = std::fabs(s);
    // Seconds a hair below 60 print as "60" at twelve digits: carry them,
    // so 14.99999999999999 degrees reads 15:00:00 and not 14:59:60.
    char probe[64];
    std::snprintf(probe, sizeof probe, "%.12G", as);
    if (std::strtod(probe, nullptr) >= 60.0) {
        as = 0.0;
        if (++am >= 60) {
            am -= 60;
            ++ad;
        }
    }
    char deg[32], min[32];
    std::snprintf(deg, sizeof deg, "%s%d", negative ? "-" : "", ad);
    std::snprintf(min, sizeof min, am > 9 ? "%d" : "0%d", am);
    return std::string(deg) + ":" + min + ":" + SecondsField(as);
}

double ParseDmsText(const std::string& text)
{
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return 0.0;
    size_t e = text.find_last_not_of(" \t\r\n");
    std::string t = text.substr(b, e - b + 1);
    bool negative = false;
    if (!t.empty() && t[0] == '-') {
        negative = true;
        t.erase(0, 1);
    }
    int d = 0, m = 0;
    double s = 0.0;
    std::sscanf(t.c_str(), "%d:%d:%lf", &d, &m, &s);
    const double v = std::abs(d) + std::abs(m) / 60.0 + std::fabs(s) / 3600.0;
    return negative ? -v : v;
}

std::string ParseDmsCell(const std::string& text, int projection, int parameterIndex, bool calculatorCell)
{
    if (calculatorCell || IsAngleParameter(projection, parameterIndex)) {
        std::string t = text;
        for (char& c : t)
            if (c == ':' || c == ',') c = ' ';
        // A minus typed before the degrees makes the whole angle negative,
        // which "%d" alone loses when the degrees are 0.
        const size_t first = t.find_first_not_of(" \t");
        const bool negative = first != std::string::npos && t[first] == '-';
        int d = 0, m = 0;
        double s = 0.0;
        const int n = std::sscanf(t.c_str(), "%d %d %lf", &d, &m, &s);
        if (n < 3) s = 0.0;
        if (n < 2) m = 0;
        if (n < 1) d = 0;
        d = std::abs(d);
        m = std::abs(m);
        s = std::fabs(s);
        if (negative) {
            if (d != 0) d = -d;
            else if (m != 0) m = -m;
            else s = -s;
        }
        if (negative && d == 0 && m == 0 && s == 0.0) return "0:00:00";
        return FormatDms(d, m, s);
    }
    if ((projection == 1 || projection == 2) && parameterIndex == 0) {
        const int zone = std::atoi(text.c_str());
        if ((zone >= 1 && zone <= 60) || (zone >= -60 && zone <= -1)) return text;
        return std::string();
    }
    return text;
}

}  // namespace qzconv
