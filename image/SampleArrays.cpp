// Typed sample arrays, their statistics and linear stretches to bytes, and
// the stretch tables and fixed-palette reduction of handle images.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "ImageTable.h"
#include "Qzimage.h"

using namespace qzimage;

namespace {

// The memory is not cleared and comes from malloc, so it must go back through free, which is what
// the Qzimage_DeleteArray functions call. Null means a size of zero or less, a size too large, or
// no memory left.
void* AllocateArray(int rows, int columns, size_t elementSize)
{
    if (rows <= 0 || columns <= 0) return nullptr;
    // The product is taken in 64 bits because int would overflow: 50000 x 50000 samples of 4 bytes
    // are 10,000,000,000 bytes. Two positive ints times an element size of up to 4 still fit in
    // uint64_t, so the limit below sees the true size.
    const uint64_t bytes = uint64_t(rows) * uint64_t(columns) * elementSize;
    if (bytes > SIZE_MAX / 2) return nullptr;
    return std::malloc(static_cast<size_t>(bytes));
}

// Works in two passes, since the squared differences need the finished mean. Rows and columns are
// both thinned by step: a 3 x 3 grid with step 2 visits rows 0 and 2 and columns 0 and 2, four
// samples. Any output pointer may be null. The deviation divides by n - 1, so it takes at least
// two visited samples to be a number.
template <class T>
void Statistics(const T* data, int rows, int columns, int step, double* minimum, double* mean, double* maximum,
                double* deviation)
{
    if (step < 1) step = 1;
    double n = 0, sum = 0, lo = 1e300, hi = -1e300;
    for (int r = 0; r < rows; r += step) {
        // The offset is computed in size_t because rows times columns may exceed an int. The data
        // is packed, with no padding between rows.
        const T* row = data + size_t(r) * size_t(columns);
        for (int c = 0; c < columns; c += step) {
            const double x = double(row[c]);
            n += 1;
            sum += x;
            // A NaN sample fails both comparisons and leaves the extremes alone, but through the
            // sum it makes the mean and the deviation NaN.
            if (x < lo) lo = x;
            if (x > hi) hi = x;
        }
    }
    const double m = sum / n;
    double s = 0;
    for (int r = 0; r < rows; r += step) {
        const T* row = data + size_t(r) * size_t(columns);
        for (int c = 0; c < columns; c += step) {
            const double d = double(row[c]) - m;
            s += d * d;
        }
    }
    if (minimum) *minimum = lo;
    if (mean) *mean = m;
    if (maximum) *maximum = hi;
    if (deviation) *deviation = std::sqrt(s / (n - 1));
}

// 0 at or below low, 255 at or above high, linear between. A sample that is
// not a number compares false everywhere and is written as 0.
inline uint8_t StretchValue(double x, double low, double high)
{
    // Testing low first settles the case low == high: a sample at that value gives 0 and one above
    // it gives 255. The division is therefore never reached with a zero range.
    if (x <= low) return 0;
    if (x >= high) return 255;
    // With low 50 and high 150, a sample of 100 gives 50 * 255 / 100 = 127.5, and the cast cuts it
    // to 127.
    const double v = (x - low) * 255.0 / (high - low);
    // Written as a negated comparison so that NaN is caught too; converting NaN to an integer is
    // undefined.
    if (!(v >= 0.0)) return 0;
    return v >= 255.0 ? 255 : static_cast<uint8_t>(v);
}

template <class T>
void LinearStretch(uint8_t* dst, const T* src, int rows, int columns, double k, bool extended, double* lowOut,
                   double* highOut)
{
    // An empty array leaves dst and both limit outputs untouched.
    if (rows <= 0 || columns <= 0) return;
    const size_t count = size_t(rows) * size_t(columns);
    double sum = 0, lo = 1e300, hi = -1e300;
    for (size_t i = 0; i < count; ++i) {
        const double x = double(src[i]);
        sum += x;
        if (x < lo) lo = x;
        if (x > hi) hi = x;
    }
    const double n = double(count);
    const double mean = sum / n;
    double s = 0;
    for (size_t i = 0; i < count; ++i) {
        const double d = double(src[i]) - mean;
        s += d * d;
    }
    const double deviation = std::sqrt(s / (n - 1));
    double low = mean - k * deviation, high = mean + k * deviation;
    // In the extended form a k of zero or less asks for the full range from smallest to largest
    // sample. The plain form keeps the mean-based limits, so k = 0 there splits the samples at the
    // mean.
    if (extended && k <= 0) {
        low = lo;
        high = hi;
    }
    if (lowOut) *lowOut = low;
    if (highOut) *highOut = high;
    // dst receives rows * columns packed bytes. The statistics are complete by now and a sample is
    // read before its byte is written, so byte data can be stretched in place.
    for (size_t i = 0; i < count; ++i) dst[i] = StretchValue(double(src[i]), low, high);
}

// The image of a handle when it holds one.
ImageRef ImageOf(int handle)
{
    ImageRef o = LookupHandle(handle);
    return o && o->IsValid() ? o : nullptr;
}

}  // namespace

// The element sizes given here and in the next three functions have to match the pointer type
// returned, since the allocator knows nothing but bytes.
unsigned char* Qzimage_CreateArrayByte(int rows, int columns)
{
    return static_cast<unsigned char*>(AllocateArray(rows, columns, 1));
}
short* Qzimage_CreateArrayShort(int rows, int columns) { return static_cast<short*>(AllocateArray(rows, columns, 2)); }
int* Qzimage_CreateArrayInt(int rows, int columns) { return static_cast<int*>(AllocateArray(rows, columns, 4)); }
float* Qzimage_CreateArrayFloat(int rows, int columns) { return static_cast<float*>(AllocateArray(rows, columns, 4)); }
// The four delete functions are the same call to free, so null is accepted and does nothing.
void Qzimage_DeleteArrayByte(void* array) { std::free(array); }
void Qzimage_DeleteArrayShort(void* array) { std::free(array); }
void Qzimage_DeleteArrayInt(void* array) { std::free(array); }
void Qzimage_DeleteArrayFloat(void* array) { std::free(array); }

// The plain forms pass null for the extremes, which the template then leaves out; the Ex forms
// below hand over all four outputs.
void Qzimage_StatisticsByte(const unsigned char* d, int rows, int columns, int step, double* mean, double* dev)
{
    Statistics(d, rows, columns, step, nullptr, mean, nullptr, dev);
}
void Qzimage_StatisticsShort(const short* d, int rows, int columns, int step, double* mean, double* dev)
{
    Statistics(d, rows, columns, step, nullptr, mean, nullptr, dev);
}
void Qzimage_StatisticsInt(const int* d, int rows, int columns, int step, double* mean, double* dev)
{
    Statistics(d, rows, columns, step, nullptr, mean, nullptr, dev);
}
void Qzimage_StatisticsFloat(const float* d, int rows, int columns, int step, double* mean, double* dev)
{
    Statistics(d, rows, columns, step, nullptr, mean, nullptr, dev);
}
void Qzimage_StatisticsExByte(const unsigned char* d, int rows, int columns, int step, double* mn, double* mean,
                              double* mx, double* dev)
{
    Statistics(d, rows, columns, step, mn, mean, mx, dev);
}
void Qzimage_StatisticsExShort(const short* d, int rows, int columns, int step, double* mn, double* mean, double* mx,
                               double* dev)
{
    Statistics(d, rows, columns, step, mn, mean, mx, dev);
}
void Qzimage_StatisticsExInt(const int* d, int rows, int columns, int step, double* mn, double* mean, double* mx,
                             double* dev)
{
    Statistics(d, rows, columns, step, mn, mean, mx, dev);
}
void Qzimage_StatisticsExFloat(const float* d, int rows, int columns, int step, double* mn, double* mean, double* mx,
                               double* dev)
{
    Statistics(d, rows, columns, step, mn, mean, mx, dev);
}

// The plain stretches pass false for extended, so k gets no special meaning at zero or below and
// the limits are not reported.
void Qzimage_LinearStretchByte(unsigned char* dst, const unsigned char* src, int rows, int columns, double k)
{
    LinearStretch(dst, src, rows, columns, k, false, nullptr, nullptr);
}
void Qzimage_LinearStretchShort(unsigned char* dst, const short* src, int rows, int columns, double k)
{
    LinearStretch(dst, src, rows, columns, k, false, nullptr, nullptr);
}
void Qzimage_LinearStretchInt(unsigned char* dst, const int* src, int rows, int columns, double k)
{
    LinearStretch(dst, src, rows, columns, k, false, nullptr, nullptr);
}
void Qzimage_LinearStretchFloat(unsigned char* dst, const float* src, int rows, int columns, double k)
{
    LinearStretch(dst, src, rows, columns, k, false, nullptr, nullptr);
}
// The Ex stretches report the limits they used and accept k <= 0 for the full sample range.
void Qzimage_LinearStretchExByte(unsigned char* dst, const unsigned char* src, int rows, int columns, double k,
                                 double* low, double* high)
{
    LinearStretch(dst, src, rows, columns, k, true, low, high);
}
void Qzimage_LinearStretchExShort(unsigned char* dst, const short* src, int rows, int columns, double k, double* low,
                                  double* high)
{
    LinearStretch(dst, src, rows, columns, k, true, low, high);
}
void Qzimage_LinearStretchExInt(unsigned char* dst, const int* src, int rows, int columns, double k, double* low,
                                double* high)
{
    LinearStretch(dst, src, rows, columns, k, true, low, high);
}
void Qzimage_LinearStretchExFloat(unsigned char* dst, const float* src, int rows, int columns, double k, double* low,
                                  double* high)
{
    LinearStretch(dst, src, rows, columns, k, true, low, high);
}

// Fills three 256-entry tables from the mean and deviation of each channel over a sampled grid of
// pixels. The image itself is not changed; Qzimage_ApplyStretching does that with the tables.
// Returns 0 without touching the tables when there is no image, its depth is 8 bits or less, or a
// table is null.
int Qzimage_CalculateStretching(QzimageHandle handle, unsigned char* redTable, unsigned char* greenTable,
                                unsigned char* blueTable, int step, double k)
{
    const ImageRef o = ImageOf(handle);
    if (!o || o->GetDepth() <= 8 || !redTable || !greenTable || !blueTable) return 0;
    if (step < 1) step = 1;
    const int width = o->GetWidth(), height = o->GetHeight();
    double n = 0, sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
    for (int y = 0; y < height; y += step)
        for (int x = 0; x < width; x += step) {
            uint8_t rgb[3] = {0, 0, 0};
            o->GetRGB(x, y, &rgb[0], &rgb[1], &rgb[2]);
            // Near-white and near-black pixels (paper, collars) say nothing
            // about the contrast of the picture.
            if (rgb[0] >= 235 && rgb[1] >= 235 && rgb[2] >= 235) continue;
            // All three channels must be dark for a pixel to be left out, so a pure red of 255, 0,
            // 0 still counts.
            if (rgb[0] <= 20 && rgb[1] <= 20 && rgb[2] <= 20) continue;
            n += 1;
            for (int c = 0; c < 3; ++c) {
                sum[c] += rgb[c];
                squares[c] += double(rgb[c]) * double(rgb[c]);
            }
        }
    unsigned char* tables[3] = {redTable, greenTable, blueTable};
    for (int c = 0; c < 3; ++c) {
        double mean = 0, deviation = 0;
        // When no pixel was counted the mean and deviation stay 0, which avoids dividing by zero.
        if (n > 0) {
            mean = sum[c] / n;
            // The deviation comes from running sums, so the pixels are read once. Values 100 and
            // 200 give 2 * 50000 - 300 * 300 = 10000, whose root divided by 2 is 50. This divides
            // by n, not by n - 1 as the array statistics do.
            const double v = n * squares[c] - sum[c] * sum[c];
            deviation = v > 0 ? std::sqrt(v) / n : 0.0;
        }
        double low = mean - k * deviation, high = mean + k * deviation;
        if (low < 0) low = 0;
        if (high > 255) high = 255;
        // The limits are cut to whole sample values. With mean 150, deviation 50 and k = 2 they
        // are 50 and 250, and table entry 100 becomes 50 * 255 / 200 = 63.75, stored as 63.
        low = std::trunc(low);
        high = std::trunc(high);
        for (int v = 0; v < 256; ++v) tables[c][v] = StretchValue(v, low, high);
    }
    return 1;
}

// Replaces each channel value by its table entry, in place, so a second call stretches the already
// stretched pixels again.
int Qzimage_ApplyStretching(QzimageHandle handle, const unsigned char* redTable, const unsigned char* greenTable,
                            const unsigned char* blueTable)
{
    const ImageRef o = ImageOf(handle);
    if (!o || o->GetDepth() <= 8 || !redTable || !greenTable || !blueTable) return 0;
    const int width = o->GetWidth(), height = o->GetHeight();
    CQzimageFormat* f = o->GetFormat();
    const int depth = o->GetDepth();
    // Direct access needs whole bytes per channel and rows held in memory; other depths and
    // on-demand images take the per-pixel loop at the end.
    if ((depth == 24 || depth == 32) && !f->IsOnDemand()) {
        // Straight through the rows: the same as reading and writing each
        // pixel, without the per-pixel calls.
        const size_t bytes = size_t(depth / 8);
        for (int y = 0; y < height; ++y) {
            // The row start is recomputed from GetEffWidth because a stored row may be longer than
            // its pixels.
            uint8_t* p = f->GetBits() + size_t(y) * size_t(f->GetEffWidth());
            for (int x = 0; x < width; ++x, p += bytes) {
                // Pixels are stored blue, green, red, hence the table order. The fourth byte of a
                // 32-bit pixel is left as it is.
                p[0] = blueTable[p[0]];
                p[1] = greenTable[p[1]];
                p[2] = redTable[p[2]];
            }
        }
        return 1;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t r = 0, g = 0, b = 0;
            o->GetRGB(x, y, &r, &g, &b);
            o->SetRGB(x, y, redTable[r], greenTable[g], blueTable[b]);
        }
    return 1;
}

// Turns the image into an 8-bit one over the caller's n colours. An image of 8 bits or less is
// reported as done and keeps its own palette.
int Qzimage_Conv24To8_Precalcolata(QzimageHandle handle, const unsigned char* reds, const unsigned char* greens,
                                   const unsigned char* blues, int n)
{
    const ImageRef o = ImageOf(handle);
    if (!o) return 0;
    if (o->GetDepth() <= 8) return 1;
    // An 8-bit index reaches 256 entries at most.
    if (n < 1 || n > 256 || !reds || !greens || !blues) return 0;
    const int width = o->GetWidth(), height = o->GetHeight();
    try {
        std::unordered_map<uint32_t, int> exact(300);
        // The key packs a colour into one integer: 1, 2, 3 becomes 1 + 512 + 196608 = 197121. When
        // a colour occurs twice in the palette, the later index replaces the earlier.
        for (int i = 0; i < n; ++i) exact[uint32_t(reds[i]) | uint32_t(greens[i]) << 8 | uint32_t(blues[i]) << 16] = i;
        // Remembers the result of each palette search, so a colour that recurs in the image is
        // searched for once.
        std::unordered_map<uint32_t, int> nearest;
        auto indexOf = [&](uint8_t r, uint8_t g, uint8_t b) {
            const uint32_t key = uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
            auto hit = exact.find(key);
            if (hit != exact.end()) return hit->second;
            auto seen = nearest.find(key);
            if (seen != nearest.end()) return seen->second;
            // The largest possible distance is 3 * 255 = 765, so entry 0 always beats the starting
            // value.
            int best = 0, bestDistance = 9999999;
            for (int i = 0; i < n; ++i) {
                // The distance is the sum of the channel differences: 10, 10, 10 against 12, 9, 10
                // is 2 + 1 + 0 = 3. On a tie the lower index stays.
                const int d = std::abs(int(reds[i]) - r) + std::abs(int(greens[i]) - g) + std::abs(int(blues[i]) - b);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = i;
                }
            }
            nearest.emplace(key, best);
            return best;
        };
        // The indexes are gathered aside because Create gives the image a new 8-bit form while
        // GetRGB still needs the old pixels. Running out of memory before that point leaves the
        // image as it was.
        std::vector<uint8_t> indexes(size_t(width) * size_t(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t r = 0, g = 0, b = 0;
                o->GetRGB(x, y, &r, &g, &b);
                indexes[size_t(y) * size_t(width) + size_t(x)] = static_cast<uint8_t>(indexOf(r, g, b));
            }
        CQzimageFormat* f = o->GetFormat();
        if (!f->Create(width, height, 8, -1)) return 0;
        // Copied row by row because the index rows are packed while the image's rows are
        // GetEffWidth bytes apart.
        for (int y = 0; y < height; ++y)
            std::memcpy(f->GetBits() + size_t(y) * size_t(f->GetEffWidth()), indexes.data() + size_t(y) * size_t(width),
                        size_t(width));
        f->SetPalette(n, reds, greens, blues);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}
