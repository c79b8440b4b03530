/*
 * Turns bitmaps of 1 to 32 bits per pixel into 24 x 24 icons whose pixels are either opaque or
 * transparent. AddMasked samples the bitmap through PixelAt and appends the result to m_images.
 * Callers' indices are shifted by kFixed, so m_images[0] is icon 8; Trim and Pixels undo that
 * shift.
 */
#include "PindraImageList.h"

#include "DibImage.h"

namespace {

// The colour of pixel (x, y), y from the top, as 0xRRGGBB; the mask colour
// outside the bitmap.
uint32_t PixelAt(const CDibImage& dib, int x, int y, uint32_t outside)
{
    const int w = dib.GetWidth(), h = dib.GetHeight();
    if (x >= w || y >= h) return outside;
    // Rows are stored bottom first: with h = 16, y = 0 reads stored row 15.
    const uint8_t* row = dib.Bits().data() + size_t(dib.GetBytesPerRow()) * size_t(h - 1 - y);
    const int bc = dib.GetBitCount();
    auto fromTable = [&](int index) -> uint32_t {
        const auto& t = dib.ColorTable();
        if (index < 0 || static_cast<size_t>(index) >= t.size()) return 0;
        return (uint32_t(t[size_t(index)].rgbRed) << 16) | (uint32_t(t[size_t(index)].rgbGreen) << 8) |
               t[size_t(index)].rgbBlue;
    };
    switch (bc) {
    // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted by 5.
    case 1: return fromTable((row[x / 8] >> (7 - x % 8)) & 1);
    case 4: return fromTable((x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4));
    case 8: return fromTable(row[x]);
    case 16: {
        const int v = row[2 * x] | (row[2 * x + 1] << 8);  // 5-5-5
        // Stretches 0..31 to 0..255: 31 gives 255, 16 gives 131.
        return (uint32_t(((v >> 10) & 31) * 255 / 31) << 16) | (uint32_t(((v >> 5) & 31) * 255 / 31) << 8) |
               uint32_t((v & 31) * 255 / 31);
    }
    case 24: return (uint32_t(row[3 * x + 2]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
    case 32: return (uint32_t(row[4 * x + 2]) << 16) | (uint32_t(row[4 * x + 1]) << 8) | row[4 * x];
    default: return outside;
    }
}

}  // namespace

int CPindraImageList::AddMasked(const CDibImage& bitmap, uint32_t maskRgb)
{
    if (bitmap.IsEmpty()) return -1;
    // PixelAt returns no top byte, so one left in the mask would keep it from matching.
    maskRgb &= 0xFFFFFF;
    std::vector<uint32_t> pixels(size_t(kSize) * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const uint32_t c = PixelAt(bitmap, x, y, maskRgb);
            pixels[size_t(y) * kSize + size_t(x)] = c == maskRgb ? 0u : (0xFF000000u | c);
        }
    m_images.push_back(std::move(pixels));
    return GetImageCount() - 1;
}

void CPindraImageList::Trim(int count)
{
    const size_t keep = count > kFixed ? size_t(count - kFixed) : 0;
    // Only removal lets an index be given out again, so the generation moves here and not in
    // AddMasked.
    if (keep < m_images.size()) {
        m_images.resize(keep);
        ++m_generation;
    }
}

const std::vector<uint32_t>* CPindraImageList::Pixels(int index) const
{
    // The pointer holds only until the next AddMasked or Trim, which may move or drop the icons.
    if (index < kFixed || index >= GetImageCount()) return nullptr;
    return &m_images[size_t(index - kFixed)];
}
