// The tree's image list: 24 x 24 icons. The first eight are the fixed
// icons, which the window draws itself; from index 8 on come the legend
// symbols, kept here as pixels (0xAARRGGBB, rows top first) with the mask
// colour made transparent.
#pragma once

#include <cstdint>
#include <vector>

class CDibImage;

class CPindraImageList {
public:
    static constexpr int kSize = 24;
    static constexpr int kFixed = 8;

    int GetImageCount() const { return kFixed + static_cast<int>(m_images.size()); }
    // Adds the bitmap as one icon, the pixels of `maskRgb` (0xRRGGBB)
    // transparent; a bitmap of another size is cut or padded with the mask
    // colour. The new index, or -1 for an empty bitmap.
    int AddMasked(const CDibImage& bitmap, uint32_t maskRgb);
    // Keeps the first `count` images (never fewer than the fixed ones).
    void Trim(int count);
    // The pixels of an added icon; null for a fixed icon or a bad index.
    const std::vector<uint32_t>* Pixels(int index) const;
    // Changes whenever an index may have come to name another picture.
    unsigned Generation() const { return m_generation; }

private:
    std::vector<std::vector<uint32_t>> m_images;
    unsigned m_generation = 0;
};
