// Whole-image pixel operations (fill, fusion, luminance, painting through a
// mask image) and the byte-mask and 3 x 3 smoothing of sample arrays.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "ImageTable.h"
#include "Qzimage.h"

using namespace qzimage;

namespace {

// Gives null both for an unknown handle and for an object that holds no valid image, so callers
// need a single test before using the image.
ImageRef ImageOf(int handle)
{
    ImageRef o = LookupHandle(handle);
    return o && o->IsValid() ? o : nullptr;
}

// Rows of a 24- or 32-bit image held in memory, read and written directly:
// the same values as the per-pixel operations give.
bool DirectTrueColour(CQzimageObject* o)
{
    CQzimageFormat* f = o->GetFormat();
    return f && f->GetBits() && !f->IsOnDemand() && (f->GetDepth() == 24 || f->GetDepth() == 32);
}

// Visits every pixel as (x, y, r, g, b) and writes back what visit leaves in
// r, g, b when it answers true.
template <class Visit> void ForEachPixel(CQzimageObject* o, Visit visit)
{
    // Calls visit once for each pixel, by stored rows from y 0. Colours travel as int so that
    // visit can calculate beyond a byte, but it must leave them within 0 to 255: the direct path
    // simply cuts them to 8 bits.
    const int width = o->GetWidth(), height = o->GetHeight();
    if (DirectTrueColour(o)) {
        CQzimageFormat* f = o->GetFormat();
        const size_t bytes = size_t(f->GetDepth() / 8);
        for (int y = 0; y < height; ++y) {
            // Rows start GetEffWidth bytes apart, not width times pixel size, so padding at the
            // end of a row is stepped over.
            uint8_t* p = f->GetBits() + size_t(y) * size_t(f->GetEffWidth());
            for (int x = 0; x < width; ++x, p += bytes) {
                // Samples lie in the order blue, green, red. The fourth byte of a 32-bit pixel is
                // neither read nor changed.
                int r = p[2], g = p[1], b = p[0];
                if (visit(x, y, r, g, b)) {
                    p[0] = uint8_t(b);
                    p[1] = uint8_t(g);
                    p[2] = uint8_t(r);
                }
            }
        }
        return;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t pr = 0, pg = 0, pb = 0;
            o->GetRGB(x, y, &pr, &pg, &pb);
            int r = pr, g = pg, b = pb;
            if (visit(x, y, r, g, b)) o->SetRGB(x, y, r, g, b);
        }
}

inline int Blend(double opacity, int d, int s)
{
    const double v = (1.0 - opacity) * d + opacity * s;
    // Written as a negated test so that a not-a-number also gives 0 instead of reaching the cast.
    // Fractions are cut off, not rounded: d 100 and s 201 at opacity 0.5 make 150.5, stored as
    // 150.
    if (!(v > 0)) return 0;
    return v >= 255 ? 255 : static_cast<int>(v);
}

// Mixes src into dst pixel by pixel. With flag set, source pixels near the key colour leave the
// destination as it is. An opacity of 0 or less answers 1 before the handles are looked up.
int FusionCommon(int dstHandle, int srcHandle, int flag, int red, int green, int blue, int tolerance,
                 double opacity)
{
    // Not a number counts as no opacity at all.
    if (!(opacity > 0)) return 1;
    if (opacity > 1) opacity = 1;
    const ImageRef src = ImageOf(srcHandle);
    if (!src) return 0;
    const ImageRef dst = ImageOf(dstHandle);
    if (!dst) return 0;
    // The source is read at the destination's coordinates, so the sizes must agree; nothing is
    // scaled or clipped.
    if (src->GetWidth() != dst->GetWidth() || src->GetHeight() != dst->GetHeight()) return 0;
    // Only the low byte of each number counts: 256 becomes 0 and -1 becomes 255. The tolerance is
    // cut the same way, so 300 acts as 44.
    const int tr = red & 0xFF, tg = green & 0xFF, tb = blue & 0xFF;
    const int tol = tolerance & 0xFF;
    ForEachPixel(dst.get(), [&](int x, int y, int& r, int& g, int& b) {
        uint8_t sr = 0, sg = 0, sb = 0;
        src->GetRGB(x, y, &sr, &sg, &sb);
        // All three channels must lie within the tolerance. A key red of 200 with tolerance 10
        // accepts 190 to 210. The colours are then written back unchanged.
        if (flag && std::abs(sr - tr) <= tol && std::abs(sg - tg) <= tol && std::abs(sb - tb) <= tol) return true;
        r = Blend(opacity, r, sr);
        g = Blend(opacity, g, sg);
        b = Blend(opacity, b, sb);
        return true;
    });
    return 1;
}

}  // namespace

// Builds one stored row in memory and copies it over all rows, so the pixel layout is worked out
// just once.
int Qzimage_Fill(QzimageHandle handle, int red, int green, int blue)
{
    const ImageRef o = ImageOf(handle);
    if (!o) return 0;
    CQzimageFormat* f = o->GetFormat();
    const int width = f->GetWidth(), height = f->GetHeight(), depth = f->GetDepth();
    const size_t stride = size_t(f->GetEffWidth());
    red &= 0xFF;
    green &= 0xFF;
    blue &= 0xFF;
    std::vector<uint8_t> row;
    try {
        // The zeros are needed: the 1-bit and 4-bit cases only OR their bits in, and any padding
        // is copied along with the pixels.
        row.assign(stride, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    CPalette* palette = f->GetPalette();
    if (depth <= 8 && palette) {
        // Palette images get the nearest entry, so the colour shown can differ from the one asked
        // for.
        const int index = palette->GetNearestPaletteIndex(red, green, blue);
        for (int x = 0; x < width; ++x) {
            switch (depth) {
            case 1:
                // The leftmost pixel sits in the highest bit: x 10 falls in byte 1 with mask 0x80
                // >> 2, that is 0x20.
                if (index & 1) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
                break;
            // Even columns take the high half of the byte and odd columns the low half, so index 5
            // fills a pair as 0x55.
            case 4: row[size_t(x / 2)] |= uint8_t((x & 1) ? (index & 0x0F) : ((index & 0x0F) << 4)); break;
            case 8: row[size_t(x)] = uint8_t(index); break;
            default: break;
            }
        }
    } else if (depth == 24 || depth == 32) {
        // 32-bit pixels are filled opaque.
        const size_t bytes = size_t(depth / 8);
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &row[size_t(x) * bytes];
            p[0] = uint8_t(blue);
            p[1] = uint8_t(green);
            p[2] = uint8_t(red);
            if (bytes == 4) p[3] = 255;
        }
    } else {
        // Other layouts (16-bit fields, grey images without a palette):
        // the first row is set pixel by pixel and copied.
        for (int x = 0; x < width; ++x) f->SetRGB(x, 0, red, green, blue);
        std::memcpy(row.data(), f->GetBits(), stride);
    }
    for (int y = 0; y < height; ++y) std::memcpy(f->GetBits() + size_t(y) * stride, row.data(), stride);
    return 1;
}

int Qzimage_Fusion(QzimageHandle dstHandle, QzimageHandle srcHandle, int flag, int red, int green, int blue,
                   double opacity)
{
    // Tolerance 0 makes the key an exact match.
    return FusionCommon(dstHandle, srcHandle, flag, red, green, blue, 0, opacity);
}

int Qzimage_FusionEx(QzimageHandle dstHandle, QzimageHandle srcHandle, int flag, int red, int green, int blue,
                     int tolerance, double opacity)
{
    return FusionCommon(dstHandle, srcHandle, flag, red, green, blue, tolerance, opacity);
}

int Qzimage_Luminance(QzimageHandle handle, int flag, int red, int green, int blue, int offset)
{
    const ImageRef o = ImageOf(handle);
    if (!o) return 0;
    // Offsets outside -255 to 255 change nothing and still answer 1, as 0 does. The two ends do
    // work: 255 turns each changed pixel white and -255 turns it black.
    if (offset >= 256 || offset < -255 || offset == 0) return 1;
    const int tr = red & 0xFF, tg = green & 0xFF, tb = blue & 0xFF;
    auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    ForEachPixel(o.get(), [&](int, int, int& r, int& g, int& b) {
        // Answering false skips the write, so pixels of exactly the key colour stay untouched. For
        // others an offset of 60 takes 100 to 160 and 220 to 255.
        if (flag && r == tr && g == tg && b == tb) return false;
        r = clamp(r + offset);
        g = clamp(g + offset);
        b = clamp(b + offset);
        return true;
    });
    return 1;
}

int Qzimage_ApplyMask(QzimageHandle dstHandle, QzimageHandle maskHandle, int invert, int red, int green, int blue)
{
    const ImageRef dst = ImageOf(dstHandle);
    if (!dst) return 0;
    const ImageRef mask = ImageOf(maskHandle);
    if (!mask) return 0;
    if (mask->GetWidth() != dst->GetWidth() || mask->GetHeight() != dst->GetHeight()) return 0;
    const int width = dst->GetWidth(), height = dst->GetHeight();
    // The mask is read whole first, so a mask that is the image itself is
    // judged on its colours before painting.
    std::vector<uint8_t> paint;
    try {
        paint.assign(size_t(width) * size_t(height), 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t r = 0, g = 0, b = 0;
            mask->GetRGB(x, y, &r, &g, &b);
            const bool anyZero = r == 0 || g == 0 || b == 0;
            const bool anyNonZero = r != 0 || g != 0 || b != 0;
            // The two tests are not opposites. A mask pixel of (255, 0, 0) is painted with or
            // without invert, (10, 20, 30) only with it, and black only without it.
            paint[size_t(y) * size_t(width) + size_t(x)] = invert ? anyNonZero : anyZero;
        }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (paint[size_t(y) * size_t(width) + size_t(x)]) dst->SetRGB(x, y, red, green, blue);
    return 1;
}

// A mask byte of 0 selects the cell for painting; other values protect it. Both arrays are packed,
// rows x columns bytes without row padding.
void Qzimage_Mask(unsigned char* data, const unsigned char* mask, int rows, int columns, int value)
{
    if (!data || !mask || rows <= 0 || columns <= 0) return;
    const size_t count = size_t(rows) * size_t(columns);
    for (size_t i = 0; i < count; ++i)
        if (mask[i] == 0) data[i] = uint8_t(value);
}

// Here one mask byte governs three data bytes, so data must hold 3 x rows x columns bytes, in
// blue, green, red order.
void Qzimage_Mask24(unsigned char* data, const unsigned char* mask, int rows, int columns, int red, int green,
                    int blue)
{
    if (!data || !mask || rows <= 0 || columns <= 0) return;
    const size_t count = size_t(rows) * size_t(columns);
    for (size_t i = 0; i < count; ++i)
        if (mask[i] == 0) {
            data[i * 3] = uint8_t(blue);
            data[i * 3 + 1] = uint8_t(green);
            data[i * 3 + 2] = uint8_t(red);
        }
}

namespace {

// One over the sum of the kernel weights: eight neighbours at 1 and the centre at 4 make 12.
constexpr double kTwelfth = 0.08333333333333333;

// Turns the weighted mean into the sample type; the integer forms drop the fraction.
template <class T> T Smooth(double weighted);

template <> unsigned char Smooth<unsigned char>(double v) { return static_cast<unsigned char>(v); }
template <> short Smooth<short>(double v) { return static_cast<short>(v); }
template <> int Smooth<int>(double v)
{
    // Sums of values near the ends of the range are held to it.
    if (!(v > std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (v >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}
template <> float Smooth<float>(double v) { return static_cast<float>(v); }

// Weighted 3 x 3 mean, with the edge cells copied. A centre of 41 among eight cells of 10 sums to
// 244, and 244 / 12 is stored as 20 in integer arrays. dst must not overlap src: later cells would
// read smoothed neighbours, and memcpy forbids overlap.
template <class T, class Sum> void Convolute(T* dst, const T* src, int rows, int columns)
{
    if (!dst || !src || rows <= 0 || columns <= 0) return;
    const size_t w = size_t(columns);
    for (int r = 0; r < rows; ++r) {
        const T* row = src + size_t(r) * w;
        T* out = dst + size_t(r) * w;
        // The first and last rows lack a neighbour row, and below three columns no cell has both
        // side neighbours, so such rows are copied whole.
        if (r == 0 || r == rows - 1 || columns < 3) {
            std::memcpy(out, row, w * sizeof(T));
            continue;
        }
        const T* above = row - w;
        const T* below = row + w;
        out[0] = row[0];
        out[w - 1] = row[w - 1];
        for (size_t c = 1; c + 1 < w; ++c) {
            // Each sample is widened before adding, so Sum must hold twelve times the largest
            // sample.
            const Sum sum = Sum(above[c - 1]) + Sum(above[c]) + Sum(above[c + 1]) + Sum(row[c - 1]) +
                            Sum(row[c + 1]) + Sum(below[c - 1]) + Sum(below[c]) + Sum(below[c + 1]) +
                            Sum(4) * Sum(row[c]);
            out[c] = Smooth<T>(double(sum) * kTwelfth);
        }
    }
}

}  // namespace

void Qzimage_Convolute3x3Byte(unsigned char* dst, const unsigned char* src, int rows, int columns)
{
    Convolute<unsigned char, int32_t>(dst, src, rows, columns);
}
void Qzimage_Convolute3x3Short(short* dst, const short* src, int rows, int columns)
{
    // 32 bits are enough here: 12 x 32768 is 393216.
    Convolute<short, int32_t>(dst, src, rows, columns);
}
void Qzimage_Convolute3x3Int(int* dst, const int* src, int rows, int columns)
{
    // A wider sum than the values: no overflow on the way.
    Convolute<int, int64_t>(dst, src, rows, columns);
}
void Qzimage_Convolute3x3Float(float* dst, const float* src, int rows, int columns)
{
    // A not-a-number cell spreads to the interior cells around it, since no value is treated as
    // missing.
    Convolute<float, double>(dst, src, rows, columns);
}
