// Shaded relief, slope and aspect by Horn's 3 x 3 gradient, and the
// hypsometric tint of a class grid lit by a shade grid.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "ParallelRows.h"
#include "TerrainKernels.h"
#include "Qzimage.h"

using namespace qzimage;

namespace {

constexpr double kDegreesPerHalfTurn = 180.0;
// Angles become degrees as radians * 180 * (1 / pi).
constexpr double kInversePi = 0.3183098861837907;
constexpr double kPi = 3.141592653589793;
constexpr double kOneOver180 = 0.005555555555555556;

// Fills the first and last cell of each row, then the first and last row.
void FillBorder(uint8_t* dst, int rows, int columns, uint8_t value)
{
    // Needs at least one row and one column. In a single row or column the writes fall on the same
    // cells, which does no harm.
    for (int r = 0; r < rows; ++r) {
        dst[size_t(r) * size_t(columns)] = value;
        dst[size_t(r) * size_t(columns) + size_t(columns - 1)] = value;
    }
    for (int c = 0; c < columns; ++c) {
        dst[size_t(c)] = value;
        dst[size_t(rows - 1) * size_t(columns) + size_t(c)] = value;
    }
}

// Horn's gradient of an interior cell; above is row r - 1, below row r + 1.
template <class T> inline void Gradient(const T* above, const T* row, const T* below, int c, double k, double* gx,
                                        double* gy)
{
    // The weights 1, 2, 1 add up to 4 and the two sides lie two cells apart, hence the factor
    // 0.125. On a plane rising by 1 per column, right - left is 8 and gx is exactly k. Converting
    // to double before adding keeps large int samples from overflowing.
    const double right = double(above[c + 1]) + 2.0 * double(row[c + 1]) + double(below[c + 1]);
    const double left = double(above[c - 1]) + 2.0 * double(row[c - 1]) + double(below[c - 1]);
    const double down = double(below[c - 1]) + 2.0 * double(below[c]) + double(below[c + 1]);
    const double up = double(above[c - 1]) + 2.0 * double(above[c]) + double(above[c + 1]);
    *gx = (right - left) * k * 0.125;
    *gy = (down - up) * k * 0.125;
}

// Runs cell(gx, gy) -> byte over the interior, in bands of rows.
template <class T, class Cell> void Interior(uint8_t* dst, const T* dem, int rows, int columns, double k, Cell cell)
{
    // A grid with fewer than three rows or columns is all border, which the callers have already
    // filled.
    if (rows < 3 || columns < 3) return;
    const size_t w = size_t(columns);
    // A band writes its own rows of dst and reads dem, including one row beyond each end, so dst
    // must not overlap dem. The cell function must not change shared state, as bands may run side
    // by side.
    ForEachRowBand(1, rows - 1, columns, [&](int first, int last) {
        for (int r = first; r < last; ++r) {
            const T* above = dem + size_t(r - 1) * w;
            const T* row = above + w;
            const T* below = row + w;
            uint8_t* out = dst + size_t(r) * w;
            for (int c = 1; c < columns - 1; ++c) {
                double gx, gy;
                Gradient(above, row, below, c, k, &gx, &gy);
                out[c] = cell(gx, gy);
            }
        }
    });
}

// Border cells have no full neighbourhood and become white. The factor z has to turn a height
// difference per cell into a slope: with heights in metres and cells of 10 m that is 0.1. Flat
// ground under a light at 45 degrees gives 0.7071 * 255 + 0.5 = 180.8, stored as 180.
template <class T>
void Hillshading(uint8_t* dst, const T* dem, int rows, int columns, double altitude, double azimuth, double z)
{
    if (!dst || !dem || rows <= 0 || columns <= 0) return;
    const double alt = altitude * kOneOver180 * kPi;
    const double az = azimuth * kOneOver180 * kPi;
    const double sinAlt = std::sin(alt), cosAlt = std::cos(alt);
    const double sinAz = std::sin(az), cosAz = std::cos(az);
    FillBorder(dst, rows, columns, 255);
    Interior(dst, dem, rows, columns, z, [=](double gx, double gy) -> uint8_t {
        // The light on a cell whose slope is atan(|g|), facing atan2(-gx, -gy):
        // sin(alt) cos(slope) + cos(alt) sin(slope) cos(facing - az). With
        // cos(slope) = 1 / sqrt(1 + |g|^2) and the facing's cosine and sine
        // -gy / |g| and -gx / |g|, it is the same value without an angle, to
        // within a few units in the last place. The byte only depends on
        // where the value falls between two whole numbers, so the angles are
        // taken only when it lies close to one, or is not a number.
        const double g2 = gx * gx + gy * gy;
        // Adding a little less than one half makes the later cut round to the nearest byte, with
        // an exact half going down: 10.5 becomes 10.
        const double fast =
            (sinAlt - cosAlt * (gy * cosAz + gx * sinAz)) / std::sqrt(1.0 + g2) * 255.0 + 0.4999999999999;
        double v = fast;
        const double nearest = std::nearbyint(fast);
        // The comparison is negated so that NaN also takes this branch.
        if (!(std::fabs(fast - nearest) > 1e-6)) {
            const double slope = std::atan(std::sqrt(g2));
            const double facing = std::atan2(-gx, -gy);
            v = (sinAlt * std::cos(slope) + cosAlt * std::sin(slope) * std::cos(facing - az)) * 255.0 +
                0.4999999999999;
        }
        // Not a number (a NaN sample) is dark, as is everything at or below 0.
        if (!(v >= 1.0)) return 0;
        // The rounding term can lift full light above 255, so the value is held there before the
        // cast.
        return v >= 255.0 ? 255 : static_cast<uint8_t>(v);
    });
}

// Writes whole degrees, cut and not rounded: a gradient of 0.5 is 26.57 degrees and is stored as
// 26. The arctangent stays within 90 degrees. The border is 0, the same byte as flat ground.
template <class T> void Slope(uint8_t* dst, const T* dem, int rows, int columns, double factor)
{
    if (!dst || !dem || rows <= 0 || columns <= 0) return;
    FillBorder(dst, rows, columns, 0);
    Interior(dst, dem, rows, columns, factor, [](double gx, double gy) -> uint8_t {
        const double degrees = std::atan(std::sqrt(gx * gx + gy * gy)) * kDegreesPerHalfTurn * kInversePi;
        // True for NaN as well, which therefore reads as flat.
        if (!(degrees >= 0.0)) return 0;
        return degrees >= 255.0 ? 255 : static_cast<uint8_t>(degrees);
    });
}

inline uint8_t AspectClass(double gx, double gy)
{
    // Flat cells must be taken out first, because atan2 of two zeros returns an angle and would
    // give them a direction.
    if (gx == 0.0 && gy == 0.0) return 8;
    const double theta = std::atan2(-gy, -gx) * kDegreesPerHalfTurn * kInversePi;
    // theta runs from +column toward +row; subtracting it from 90 measures from +row toward
    // +column instead. Ground falling toward +column has theta 0 and a = 90, class 2. Ground
    // falling toward -column may give theta 180 or -180, and both end at 270, class 6.
    double a = 90.0 - theta;
    while (a < 0) a += 360.0;
    return AspectClassOfDegrees(a);
}

// The border gets class 8, the same as flat cells. The factor scales both gradients alike, so a
// positive one does not turn the direction.
template <class T> void Aspect(uint8_t* dst, const T* dem, int rows, int columns, double factor)
{
    if (!dst || !dem || rows <= 0 || columns <= 0) return;
    FillBorder(dst, rows, columns, 8);
    Interior(dst, dem, rows, columns, factor, AspectClass);
}

}  // namespace

uint8_t qzimage::AspectClassOfDegrees(double a)
{
    // Class 0 lies across the 0 / 360 seam and needs two tests. The tests after it rely on their
    // ascending order, as each checks an upper edge alone.
    if (a >= 337.5 || a < 22.5) return 0;
    if (a < 67.5) return 1;
    if (a < 112.5) return 2;
    if (a < 157.5) return 3;
    if (a < 202.5) return 4;
    if (a < 247.5) return 5;
    if (a < 292.5) return 6;
    if (a < 337.5) return 7;
    return 8;  // not a number: no direction
}

// Each use defines the hillshading, slope and aspect entry points for one sample type, with the
// suffix pasted onto the names. They just forward to the templates above.
#define QZ_TERRAIN_MEMBERS(Suffix, Type)                                                                       \
    void Qzimage_Hillshading##Suffix(unsigned char* dst, const Type* dem, int rows, int columns, double alt,     \
                                     double az, double z)                                                       \
    {                                                                                                           \
        Hillshading(dst, dem, rows, columns, alt, az, z);                                                       \
    }                                                                                                           \
    void Qzimage_Slope##Suffix(unsigned char* dst, const Type* dem, int rows, int columns, double factor)       \
    {                                                                                                           \
        Slope(dst, dem, rows, columns, factor);                                                                 \
    }                                                                                                           \
    void Qzimage_Aspect##Suffix(unsigned char* dst, const Type* dem, int rows, int columns, double factor)      \
    {                                                                                                           \
        Aspect(dst, dem, rows, columns, factor);                                                                \
    }

// These four uses produce twelve functions; a new sample type needs one more line here.
QZ_TERRAIN_MEMBERS(Byte, unsigned char)
QZ_TERRAIN_MEMBERS(Short, short)
QZ_TERRAIN_MEMBERS(Int, int)
QZ_TERRAIN_MEMBERS(Float, float)

void Qzimage_Ipsometry(unsigned char* dst, const unsigned char* classes, const unsigned char* shade, double weight,
                       int rows, int columns, const unsigned char* palette)
{
    if (!dst || !classes || !shade || !palette || rows <= 0 || columns <= 0) return;
    // The palette must hold 256 entries of four bytes in the order red, green, blue and one byte
    // that is not read.
    uint8_t red[256], green[256], blue[256];
    for (int i = 0; i < 256; ++i) {
        red[i] = palette[i * 4];
        green[i] = palette[i * 4 + 1];
        blue[i] = palette[i * 4 + 2];
    }
    const size_t count = size_t(rows) * size_t(columns);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t k = classes[i];
        const double r = red[k] / 255.0, g = green[k] / 255.0, b = blue[k] / 255.0;
        const double mx = std::fmax(r, std::fmax(g, b)), mn = std::fmin(r, std::fmin(g, b));
        // Black has no saturation; testing for it avoids a division by zero.
        const double s = mx == 0.0 ? 0.0 : (mx - mn) / mx;
        // -1 marks a grey, which has no hue.
        double hue = -1.0;
        if (s != 0.0) {
            const double d = mx - mn;
            const double rc = (mx - r) / d, gc = (mx - g) / d, bc = (mx - b) / d;
            // The largest channel picks the third of the colour circle, and the other two place
            // the hue inside it. For 255, 128, 0 the result is 1 - 0.498 = 0.502, or about 30
            // degrees. More blue than green makes it negative, and 360 is added below.
            if (r == mx) hue = bc - gc;
            else if (g == mx) hue = 2.0 + rc - bc;
            else hue = 4.0 + gc - rc;
            hue *= 60.0;
            if (hue < 0) hue += 360.0;
        }
        // Hue and saturation come from the class colour, while the brightness mixes shade and
        // colour. Weight 0 takes the shade alone and weight 1 the colour's own brightness. With
        // weight 0.5, shade 51 and mx 1 it is 0.1 + 0.5 = 0.6.
        double v = (1.0 - weight) * shade[i] / 255.0 + weight * mx;
        if (v < 0) v = 0;
        if (v > 1) v = 1;
        double out[3];
        if (hue == -1.0 || s == 0.0) {
            out[0] = out[1] = out[2] = v;
        } else {
            // A tiny negative hue plus 360 can round to exactly 360, which would land in sector 6
            // and come out black.
            if (hue == 360.0) hue = 0.0;
            const double h = hue / 60.0;
            int sector = static_cast<int>(std::floor(h));
            if (sector < 0) sector = 0;
            const double f = h - sector;
            // p is the smallest channel, q falls across a sector and t rises across it. For hue
            // 30.1, full saturation and v = 0.6, sector 0 gives red 0.6, green 0.301 and blue 0.
            const double p = v * (1.0 - s), q = v * (1.0 - s * f), t = v * (1.0 - s * (1.0 - f));
            switch (sector) {
            case 0: out[0] = v, out[1] = t, out[2] = p; break;
            case 1: out[0] = q, out[1] = v, out[2] = p; break;
            case 2: out[0] = p, out[1] = v, out[2] = t; break;
            case 3: out[0] = p, out[1] = q, out[2] = v; break;
            case 4: out[0] = t, out[1] = p, out[2] = v; break;
            case 5: out[0] = v, out[1] = p, out[2] = q; break;
            default: out[0] = out[1] = out[2] = 0; break;
            }
        }
        uint8_t* cell = dst + i * 3;
        // dst takes three packed bytes per cell, blue first, rounded to nearest. The colour above
        // is stored as 0, 77, 153.
        cell[0] = static_cast<uint8_t>(static_cast<int>(std::floor(out[2] * 255.0 + 0.5)));
        cell[1] = static_cast<uint8_t>(static_cast<int>(std::floor(out[1] * 255.0 + 0.5)));
        cell[2] = static_cast<uint8_t>(static_cast<int>(std::floor(out[0] * 255.0 + 0.5)));
    }
}
