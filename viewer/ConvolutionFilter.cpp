/*
 * Smooths 24-bit images with a square kernel, and resizes images with that smoothing as an
 * optional first step. Apply turns the kernel into a list of nonzero weights, filters from the
 * untouched rows into a work buffer and copies that back at the end. Rows whose windows stay
 * inside the image and meet no key colour can go through fast integer sums; the other pixels go
 * through a general routine. Both paths must keep giving the same result.
 */
#include "ConvolutionFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

CConvolutionFilter::CConvolutionFilter() { SetSize(3); }

// Also resets the weights, bias and divisor, so it has to come before SetValues and before
// m_divisor is set. An odd side is needed for a centre weight: side 3 puts the 1 at index 1 * 3 +
// 1 = 4. A refused size leaves the kernel as it was.
BOOL CConvolutionFilter::SetSize(int size)
{
    if (size <= 0 || size % 2 == 0) return 0;
    m_size = size;
    m_weights.assign(static_cast<size_t>(size) * size, 0.0);
    m_weights[static_cast<size_t>(size / 2) * size + size / 2] = 1.0;
    m_bias = 0.0;
    m_divisor = 1.0;
    m_ready = 0;
    return 1;
}

// Reads as many values as the current kernel holds, so SetSize must already match the array: 9
// values for side 3, 25 for side 5.
int CConvolutionFilter::SetValues(const double* values)
{
    if (!values) return 0;
    std::copy(values, values + m_weights.size(), m_weights.begin());
    return static_cast<int>(m_weights.size());
}

void CConvolutionFilter::SetValue(int row, int column, double weight)
{
    if (row >= 0 && row < m_size && column >= 0 && column < m_size)
        m_weights[static_cast<size_t>(column) + static_cast<size_t>(row) * m_size] = weight;
}

double CConvolutionFilter::GetValue(int row, int column) const
{
    // 0 outside the kernel, the same as a weight that contributes nothing.
    if (row < 0 || row >= m_size || column < 0 || column >= m_size) return 0.0;
    return m_weights[static_cast<size_t>(column) + static_cast<size_t>(row) * m_size];
}

CConvolutionFilter CConvolutionFilter::Gaussian3x3()
{
    static const double weights[] = {1, 2, 1, 2, 3, 2, 1, 2, 1};
    CConvolutionFilter f;
    f.SetSize(3);
    f.SetValues(weights);
    f.m_name = "Gaussian 3x3";
    // The sum of the nine weights, which makes the result a weighted mean and keeps overall
    // brightness.
    f.m_divisor = 15;
    return f;
}

CConvolutionFilter CConvolutionFilter::Gaussian5x5()
{
    static const double weights[] = {1, 1, 2, 1, 1, 1, 2, 4, 2, 1, 2, 4, 8, 4, 2, 1, 2, 4, 2, 1, 1, 1, 2, 1, 1};
    CConvolutionFilter f;
    f.SetSize(5);
    f.SetValues(weights);
    f.m_name = "Gaussian 5x5";
    // Again the sum of the weights, by rows 6 + 10 + 20 + 10 + 6. Changing a weight means changing
    // this too.
    f.m_divisor = 52;
    return f;
}

namespace {

// One nonzero kernel weight and its offset from the centre pixel. integerWeight is meaningful when
// the weight is a whole number, and 0 otherwise.
struct Tap {
    int dx, dy;
    double weight;
    int integerWeight;
};

inline bool IsKey(const unsigned char* p, int red, int green, int blue)
{
    return p[0] == blue && p[1] == green && p[2] == red;
}

inline unsigned char Finish(double value)
{
    if (value <= 0.0) return 0;
    if (value >= 255.0) return 255;
    return static_cast<unsigned char>(value);  // toward zero
}

}  // namespace

BOOL CConvolutionFilter::Apply(unsigned char* rows, int width, int height, int stride, int red, int green,
                               int blue) const
{
    if (!rows || width <= 0 || height <= 0 || stride < width * 3) return 0;
    const size_t total = static_cast<size_t>(stride) * static_cast<size_t>(height);
    unsigned char* work = new (std::nothrow) unsigned char[total];
    if (!work) return 0;
    // Starting from a full copy also means that a key-coloured pixel needs no write to stay
    // unchanged.
    std::memcpy(work, rows, total);  // padding bytes stay as they were

    const int h = m_size / 2;
    std::vector<Tap> taps;
    bool integral = true;
    for (int dy = -h; dy <= h; ++dy) {
        for (int dx = -h; dx <= h; ++dx) {
            const double w = GetValue(dy + h, dx + h);
            if (w == 0.0) continue;
            // The magnitude test keeps the cast to int below within range.
            const bool isInt = std::fabs(w) < 65536.0 && w == std::floor(w);
            integral = integral && isInt;
            taps.push_back({dx, dy, w, isInt ? static_cast<int>(w) : 0});
        }
    }
    // m_divisor must be nonzero by the time this runs.
    const double scale = 1.0 / m_divisor;
    // Only three negative values switch the key off. With just one negative, IsKey still finds no
    // match, since a byte is never negative.
    const bool skipColour = !(red < 0 && green < 0 && blue < 0);

    // One pixel with clamped borders and the key colour's rules.
    auto filterPixel = [&](int x, int y) {
        const unsigned char* centre = rows + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
        unsigned char* out = work + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
        if (skipColour && IsKey(centre, red, green, blue)) return;  // copied unchanged
        double sb = 0, sg = 0, sr = 0;
        for (const Tap& tap : taps) {
            // Clamping repeats the border: at x = 0 an offset of -1 reads column 0 again.
            const int sx = std::clamp(x + tap.dx, 0, width - 1);
            const int sy = std::clamp(y + tap.dy, 0, height - 1);
            const unsigned char* p = rows + static_cast<size_t>(sy) * stride + static_cast<size_t>(sx) * 3;
            // A key-coloured neighbour counts as the centre pixel instead. Its weight stays in the
            // sum, so the divisor still fits and edges beside the key colour do not darken or take
            // on its tint.
            if (skipColour && IsKey(p, red, green, blue)) p = centre;
            sb += tap.weight * p[0];
            sg += tap.weight * p[1];
            sr += tap.weight * p[2];
        }
        out[0] = Finish(m_bias + sb * scale);
        out[1] = Finish(m_bias + sg * scale);
        out[2] = Finish(m_bias + sr * scale);
    };

    // Rows holding the key colour: windows that touch one take the slow path.
    std::vector<char> keyRow(static_cast<size_t>(height), 0);
    if (skipColour) {
        for (int y = 0; y < height; ++y) {
            const unsigned char* row = rows + static_cast<size_t>(y) * stride;
            for (int x = 0; x < width && !keyRow[y]; ++x) keyRow[y] = IsKey(row + x * 3, red, green, blue);
        }
    }
    // Small integer weights: the interior of a row is one pass per weight
    // over its bytes, with exact integer sums (the same results as double
    // sums) that the compiler vectorises.
    const bool fast = integral && width > 2 * h && m_size <= 25 &&
                      std::all_of(taps.begin(), taps.end(), [](const Tap& t) { return std::abs(t.integerWeight) <= 1024; });
    // Sixteen-bit sums when no sum can leave their range: twice the lanes.
    long sumAbs = 0;
    for (const Tap& t : taps) sumAbs += std::abs(t.integerWeight);
    // Holds for weight sums up to 128, as 128 * 255 = 32640. Absolute values are summed so that
    // partial sums fit too, whatever the order of the weights. Both built-in kernels qualify, with
    // 15 and 52.
    const bool narrow = sumAbs * 255 <= 32767;
    std::vector<int32_t> acc(fast && !narrow ? static_cast<size_t>(width) * 3 : 0);
    std::vector<int16_t> acc16(fast && narrow ? static_cast<size_t>(width) * 3 : 0);
    for (int y = 0; y < height; ++y) {
        // The first and last h rows need clamped neighbours, which the fast path does not provide.
        bool clean = fast && y >= h && y < height - h;
        // With h = 2, a key colour in row 10 sends rows 8 to 12 down the slow path.
        for (int k = y - h; clean && k <= y + h; ++k) clean = !keyRow[static_cast<size_t>(k)];
        if (!clean) {
            for (int x = 0; x < width; ++x) filterPixel(x, y);
            continue;
        }
        // Byte positions, not pixels: width 10 and h = 1 give bytes 3 to 26.
        const int i0 = h * 3, i1 = (width - h) * 3;
        unsigned char* out = work + static_cast<size_t>(y) * stride;
        if (narrow) {
            int16_t* a = acc16.data();
            std::fill(a + i0, a + i1, 0);
            for (const Tap& tap : taps) {
                // Shifting the source by whole pixels, 3 bytes each, makes src[i] the same colour
                // channel of the neighbour, so the channels need no separate loops. Starting at i0
                // keeps a negative dx inside the row.
                const unsigned char* src = rows + static_cast<size_t>(y + tap.dy) * stride + tap.dx * 3;
                const auto w = static_cast<int16_t>(tap.integerWeight);
                for (int i = i0; i < i1; ++i) a[i] = static_cast<int16_t>(a[i] + w * src[i]);
            }
            for (int i = i0; i < i1; ++i) out[i] = Finish(m_bias + static_cast<double>(a[i]) * scale);
        } else {
            int32_t* a = acc.data();
            std::fill(a + i0, a + i1, 0);
            for (const Tap& tap : taps) {
                const unsigned char* src = rows + static_cast<size_t>(y + tap.dy) * stride + tap.dx * 3;
                const int32_t w = tap.integerWeight;
                for (int i = i0; i < i1; ++i) a[i] += w * src[i];
            }
            for (int i = i0; i < i1; ++i) out[i] = Finish(m_bias + static_cast<double>(a[i]) * scale);
        }
        // The h columns at each side need clamping. They cannot overlap, because the width is
        // above 2 * h.
        for (int x = 0; x < h; ++x) {
            filterPixel(x, y);
            filterPixel(width - 1 - x, y);
        }
    }
    // Written back only now, since later rows still read the original pixels of earlier ones.
    std::memcpy(rows, work, total);
    delete[] work;
    return 1;
}

int ResizeImageFiltered(QzimageHandle dst, int width, int height, QzimageHandle src, int mode, int filter, int red,
                        int green, int blue)
{
    if (Qzimage_GetWidth(src) == width && Qzimage_GetHeight(src) == height) return 1;
    if (filter == -1) return Qzimage_ResizeEx(dst, width, height, src, mode, red, green, blue);
    if (filter != 1 && filter != 2) return Qzimage_Resize(dst, width, height, src, mode);

    CConvolutionFilter kernel = filter == 1 ? CConvolutionFilter::Gaussian3x3() : CConvolutionFilter::Gaussian5x5();
    kernel.m_ready = 1;
    // The smoothing runs on this copy because Apply works in place and src must stay as it is. It
    // is deleted whether or not the copy succeeds.
    const QzimageHandle temporary = Qzimage_New();
    if (temporary < 0) return 0;
    int result = 0;
    if (Qzimage_Copy(temporary, src)) {
        // Only 24-bit rows are three bytes a pixel; other depths resize
        // unfiltered rather than be read as if they were.
        if (Qzimage_GetDepth(temporary) == 24)
            kernel.Apply(Qzimage_GetRawImage(temporary), Qzimage_GetWidth(temporary), Qzimage_GetHeight(temporary),
                         Qzimage_GetEffWidth(temporary), red, green, blue);
        // Also reached when Apply returns 0; it does that before changing a pixel, so the
        // unsmoothed copy is resized.
        result = Qzimage_ResizeEx(dst, width, height, temporary, mode, red, green, blue);
    }
    Qzimage_Delete(temporary);
    return result;
}
