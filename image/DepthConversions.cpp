// Depth conversions in place and the unpadded pixel export of the format
// base class.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ColourReduction.h"
#include "QzimageFormat.h"

namespace qzimage {

// Serves both the export call and the conversions below. Rows go out one after another without
// padding, so buffer must hold width x height x 3 bytes for depth 24 and width x height bytes for
// depth 8.
int CQzimageFormat::CopyPixels(uint8_t* buffer, int flag, int outputDepth, uint8_t* red, uint8_t* green, uint8_t* blue)
{
    if (!HasImage() || !buffer) return 0;
    const size_t w = static_cast<size_t>(m_width), h = static_cast<size_t>(m_height);
    if (outputDepth == 24) {
        // Both depths store blue, green, red first, so one loop serves them with a step of 3 or 4
        // bytes.
        if (m_bitsPerPixel == 24 || m_bitsPerPixel == 32) {
            // True colour as stored (blue, green, red) with the flag set;
            // red, green, blue without. The alpha of 32-bit pixels is dropped.
            const size_t step = static_cast<size_t>(m_bitsPerPixel / 8);
            uint8_t* out = buffer;
            for (size_t y = 0; y < h; ++y) {
                const uint8_t* p = Row(static_cast<int>(y));
                for (size_t x = 0; x < w; ++x, p += step, out += 3) {
                    if (flag) {
                        out[0] = p[0];
                        out[1] = p[1];
                        out[2] = p[2];
                    } else {
                        out[0] = p[2];
                        out[1] = p[1];
                        out[2] = p[0];
                    }
                }
            }
        } else {
            // Through the palette: red, green, blue with the flag set, blue,
            // green, red without. 16-bit pixels follow the true-colour rule.
            const bool redFirst = m_bitsPerPixel > 8 ? !flag : flag != 0;
            uint8_t* out = buffer;
            for (int y = 0; y < m_height; ++y)
                for (int x = 0; x < m_width; ++x, out += 3) {
                    uint8_t r = 0, g = 0, b = 0;
                    GetRGB(x, y, &r, &g, &b);
                    if (redFirst) {
                        out[0] = r;
                        out[1] = g;
                        out[2] = b;
                    } else {
                        out[0] = b;
                        out[1] = g;
                        out[2] = r;
                    }
                }
        }
        return 1;
    }
    // A depth other than 24 or 8 is answered with 1 and leaves the buffer as it was.
    if (outputDepth != 8) return 1;
    if (m_bitsPerPixel <= 8) {
        uint8_t* out = buffer;
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x) *out++ = static_cast<uint8_t>(GetIndex(x, y));
        // The three arrays are filled together or not at all. Only as many entries as the palette
        // has are written, at most 256, so a caller that reads further must clear the arrays
        // first, as Conv8To1 does.
        if (m_palette && red && green && blue) {
            const auto& entries = m_palette->Entries();
            for (size_t i = 0; i < entries.size() && i < 256; ++i) {
                red[i] = entries[i].peRed;
                green[i] = entries[i].peGreen;
                blue[i] = entries[i].peBlue;
            }
        }
        return 1;
    }
    // True colour reduced to at most 255 colours; the palette arrays follow
    // the channel order of the copy.
    std::vector<uint8_t> work(w * h * 3);
    // The call to itself with depth 24 yields the tight three-byte rows that ReduceColours
    // expects, whatever the stored depth and row padding.
    CopyPixels(work.data(), flag, 24, nullptr, nullptr, nullptr);
    uint8_t r[256] = {}, g[256] = {}, b[256] = {};
    uint8_t* indexes = ReduceColours(work.data(), m_width, m_height, 255, r, g, b, nullptr, 0);
    if (!indexes) return 1;
    std::memcpy(buffer, indexes, w * h);
    std::free(indexes);
    if (red && green && blue) {
        std::memcpy(red, r, 256);
        std::memcpy(green, g, 256);
        std::memcpy(blue, b, 256);
    }
    return 1;
}

// Works for each depth above 8, not just 24, because CopyPixels brings the pixels to three bytes
// first. An image of 8 bits or fewer is left alone and counts as success.
int CQzimageFormat::Conv24To8()
{
    if (!HasImage()) return 0;
    if (m_bitsPerPixel <= 8) return 1;
    const size_t w = static_cast<size_t>(m_width), h = static_cast<size_t>(m_height);
    std::vector<uint8_t> work;
    try {
        work.resize(w * h * 3);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Flag 0 gives red first at these depths, the order ReduceColours asks for. The pixels must be
    // taken out before Create sets up the new image in this same object.
    CopyPixels(work.data(), 0, 24, nullptr, nullptr, nullptr);
    uint8_t r[256] = {}, g[256] = {}, b[256] = {};
    char message[128];
    uint8_t* indexes = ReduceColours(work.data(), m_width, m_height, 255, r, g, b, message, sizeof message);
    if (!indexes) return 0;
    // Held in a local so that the value is the same after Create as before it.
    const int transparent = m_transparentIndex;
    if (!Create(m_width, m_height, 8, kColourGrey)) {
        std::free(indexes);
        return 0;
    }
    m_transparentIndex = transparent;
    // Copied row by row because stored rows are padded to 4 bytes and the indexes are not: at
    // width 5 a stored row takes 8 bytes, the source row 5.
    for (size_t y = 0; y < h; ++y) std::memcpy(Row(static_cast<int>(y)), indexes + y * w, w);
    std::free(indexes);
    // With a limit of 255 colours the pixels use indexes 0 to 254 at most, although all 256
    // entries are set.
    SetPalette(256, r, g, b);
    return 1;
}

// Also expands 1-bit and 4-bit images, as long as they have a palette. An image without one, or
// with more than 8 bits, stays as it is and the result is 1.
int CQzimageFormat::Conv8To24()
{
    if (!HasImage()) return 0;
    if (m_bitsPerPixel == 24 || !m_palette || m_bitsPerPixel > 8) return 1;
    const size_t w = static_cast<size_t>(m_width), h = static_cast<size_t>(m_height);
    std::vector<uint8_t> work(w * h * 3);
    // For palette images flag 0 gives blue, green, red, which is the stored order of 24-bit rows,
    // so the rows can be copied below without swapping.
    CopyPixels(work.data(), 0, 24, nullptr, nullptr, nullptr);
    const int transparent = m_transparentIndex;
    if (!Create(m_width, m_height, 24, kColourTrue)) return 0;
    m_transparentIndex = transparent;
    for (size_t y = 0; y < h; ++y) std::memcpy(Row(static_cast<int>(y)), work.data() + y * w * 3, w * 3);
    return 1;
}

// Splits by palette colour, not by index or brightness. Only 8-bit images are converted; other
// depths return 1 unchanged, so a 24-bit image has to go through Conv24To8 first.
int CQzimageFormat::Conv8To1()
{
    if (!HasImage()) return 0;
    if (m_bitsPerPixel != 8) return 1;
    const size_t w = static_cast<size_t>(m_width), h = static_cast<size_t>(m_height);
    std::vector<uint8_t> indexes(w * h);
    uint8_t r[256] = {}, g[256] = {}, b[256] = {};
    CopyPixels(indexes.data(), 0, 8, r, g, b);
    const int transparent = m_transparentIndex;
    if (!Create(m_width, m_height, 1, kColourGrey)) return 0;
    m_transparentIndex = transparent;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            const uint8_t i = indexes[y * w + x];
            // Only pure black becomes 0. A colour such as (0, 0, 1) already gives 1 and so turns
            // white under the palette set below.
            SetIndex(static_cast<int>(x), static_cast<int>(y), (r[i] | g[i] | b[i]) ? 1 : 0);
        }
    const uint8_t pr[2] = {0, 255}, pg[2] = {0, 255}, pb[2] = {0, 255};
    SetPalette(2, pr, pg, pb);
    return 1;
}

// The indexes keep their values 0 and 1 and only their storage widens, so the old palette entries
// still fit at their old positions.
int CQzimageFormat::Conv1To8()
{
    if (!HasImage()) return 0;
    if (m_bitsPerPixel != 1) return 1;
    const size_t w = static_cast<size_t>(m_width), h = static_cast<size_t>(m_height);
    std::vector<uint8_t> indexes(w * h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) indexes[y * w + x] = static_cast<uint8_t>(GetIndex(static_cast<int>(x), static_cast<int>(y)));
    // The colours are copied out before Create, since the palette belongs to the image being
    // replaced.
    std::vector<uint8_t> r, g, b;
    if (m_palette) {
        for (const auto& e : m_palette->Entries()) {
            r.push_back(e.peRed);
            g.push_back(e.peGreen);
            b.push_back(e.peBlue);
        }
    }
    m_transparentIndex = -1;
    if (!Create(m_width, m_height, 8, kColourGrey)) return 0;
    for (size_t y = 0; y < h; ++y) std::memcpy(Row(static_cast<int>(y)), indexes.data() + y * w, w);
    // Without an old palette the new image keeps the one it got from Create.
    if (!r.empty()) SetPalette(static_cast<int>(r.size()), r.data(), g.data(), b.data());
    return 1;
}

}  // namespace qzimage
