#include "ConvolutionFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

CConvolutionFilter::CConvolutionFilter() { SetSize(3); }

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
    f.m_divisor = 52;
    return f;
}

namespace {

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
    std::memcpy(work, rows, total);  // padding bytes stay as they were

    const int h = m_size / 2;
    std::vector<Tap> taps;
    bool integral = true;
    for (int dy = -h; dy <= h; ++dy) {
        for (int dx = -h; dx <= h; ++dx) {
            const double w = GetValue(dy + h, dx + h);
            if (w == 0.0) continue;
            const bool isInt = std::fabs(w) < 65536.0 && w == std::floor(w);
            integral = integral && isInt;
            taps.push_back({dx, dy, w, isInt ? static_cast<int>(w) : 0});
        }
    }
    const double scale = 1.0 / m_divisor;
    const bool skipColour = !(red < 0 && green < 0 && blue < 0);
    std::vector<long> offsets(taps.size());

    for (int y = 0; y < height; ++y) {
        const unsigned char* srcRow = rows + static_cast<size_t>(y) * stride;
        unsigned char* outRow = work + static_cast<size_t>(y) * stride;
        const bool rowInside = y >= h && y < height - h;
        for (int x = 0; x < width; ++x) {
            const unsigned char* centre = srcRow + static_cast<size_t>(x) * 3;
            unsigned char* out = outRow + static_cast<size_t>(x) * 3;
            if (skipColour && IsKey(centre, red, green, blue)) continue;  // copied unchanged
            const bool inside = rowInside && x >= h && x < width - h;
            if (integral) {
                // Integer weights: the sums are exact, as they would be in
                // double precision.
                long sb = 0, sg = 0, sr = 0;
                for (const Tap& tap : taps) {
                    const unsigned char* p;
                    if (inside) {
                        p = centre + static_cast<long>(tap.dy) * stride + tap.dx * 3;
                    } else {
                        const int sx = std::clamp(x + tap.dx, 0, width - 1);
                        const int sy = std::clamp(y + tap.dy, 0, height - 1);
                        p = rows + static_cast<size_t>(sy) * stride + static_cast<size_t>(sx) * 3;
                    }
                    if (skipColour && IsKey(p, red, green, blue)) p = centre;
                    sb += tap.integerWeight * p[0];
                    sg += tap.integerWeight * p[1];
                    sr += tap.integerWeight * p[2];
                }
                out[0] = Finish(m_bias + static_cast<double>(sb) * scale);
                out[1] = Finish(m_bias + static_cast<double>(sg) * scale);
                out[2] = Finish(m_bias + static_cast<double>(sr) * scale);
            } else {
                double sb = 0, sg = 0, sr = 0;
                for (const Tap& tap : taps) {
                    const int sx = std::clamp(x + tap.dx, 0, width - 1);
                    const int sy = std::clamp(y + tap.dy, 0, height - 1);
                    const unsigned char* p = rows + static_cast<size_t>(sy) * stride + static_cast<size_t>(sx) * 3;
                    if (skipColour && IsKey(p, red, green, blue)) p = centre;
                    sb += tap.weight * p[0];
                    sg += tap.weight * p[1];
                    sr += tap.weight * p[2];
                }
                out[0] = Finish(m_bias + sb * scale);
                out[1] = Finish(m_bias + sg * scale);
                out[2] = Finish(m_bias + sr * scale);
            }
        }
    }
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
    const QzimageHandle temporary = Qzimage_New();
    if (temporary < 0) return 0;
    int result = 0;
    if (Qzimage_Copy(temporary, src)) {
        // Only 24-bit rows are three bytes a pixel; other depths resize
        // unfiltered rather than be read as if they were.
        if (Qzimage_GetDepth(temporary) == 24)
            kernel.Apply(Qzimage_GetRawImage(temporary), Qzimage_GetWidth(temporary), Qzimage_GetHeight(temporary),
                         Qzimage_GetEffWidth(temporary), red, green, blue);
        result = Qzimage_ResizeEx(dst, width, height, temporary, mode, red, green, blue);
    }
    Qzimage_Delete(temporary);
    return result;
}
