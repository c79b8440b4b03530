/*
 * Builds an animated GIF in memory. BannerGif writes the header, palette and loop block, then
 * draws each frame's ring of dots into one reused pixel buffer and passes it to GifLzwSubBlocks.
 * That compresses the pixels through BitWriter and cuts the result into length-prefixed blocks.
 * The format fixes the order in which the parts are appended.
 */
#include "WaitBannerGif.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace waitbanner {

namespace {

// Packs codes of varying width, lowest bits first. At most 7 bits wait between calls, so a 12-bit
// code makes 19 and fits the 32-bit accumulator.
class BitWriter {
public:
    void Put(int code, int width)
    {
        m_acc |= uint32_t(code) << m_bits;
        m_bits += width;
        while (m_bits >= 8) {
            m_out.push_back(uint8_t(m_acc));
            m_acc >>= 8;
            m_bits -= 8;
        }
    }
    std::vector<uint8_t> Finish()
    {
        if (m_bits) m_out.push_back(uint8_t(m_acc));
        m_acc = 0;
        m_bits = 0;
        return std::move(m_out);
    }

private:
    std::vector<uint8_t> m_out;
    uint32_t m_acc = 0;
    int m_bits = 0;
};

void Put16(std::vector<uint8_t>& o, int v)
{
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(v >> 8));
}

}  // namespace

// With minCode 4, clear is 16, the end code 17, the first free entry 18 and the starting width 5
// bits. Pixel values must stay below clear, or they would be read as control codes.
std::vector<uint8_t> GifLzwSubBlocks(const uint8_t* px, size_t n, int minCode)
{
    const int clear = 1 << minCode;
    const int eoi = clear + 1;
    int next = eoi + 1;
    int width = minCode + 1;
    std::unordered_map<uint32_t, int> dict;
    BitWriter bw;
    bw.Put(clear, width);
    if (n > 0) {
        int prefix = px[0];
        for (size_t i = 1; i < n; ++i) {
            // The prefix is below 4096 and the pixel takes 8 bits, so every pair has its own key.
            const uint32_t key = (uint32_t(prefix) << 8) | px[i];
            const auto it = dict.find(key);
            if (it != dict.end()) {
                prefix = it->second;
                continue;
            }
            bw.Put(prefix, width);
            if (next < 4096) {
                // The reader widens its codes as soon as its table reaches
                // the next power of two, one entry behind this one.
                if (next == (1 << width) && width < 12) ++width;
                dict.emplace(key, next++);
            } else {
                // The table is full at 4096 entries. The clear code must go out in the old width,
                // before the reset to the starting width.
                bw.Put(clear, width);
                dict.clear();
                next = eoi + 1;
                width = minCode + 1;
            }
            prefix = px[i];
        }
        // The last matched string is still pending when the loop ends.
        bw.Put(prefix, width);
    }
    bw.Put(eoi, width);
    const std::vector<uint8_t> codes = bw.Finish();
    std::vector<uint8_t> out;
    // A length byte holds at most 255: 600 bytes become blocks of 255, 255 and 90, then the
    // closing 0.
    for (size_t i = 0; i < codes.size(); i += 255) {
        const size_t len = std::min<size_t>(255, codes.size() - i);
        out.push_back(uint8_t(len));
        out.insert(out.end(), codes.begin() + long(i), codes.begin() + long(i + len));
    }
    out.push_back(0);
    return out;
}

std::vector<uint8_t> BannerGif(int resource)
{
    if (resource < 285 || resource > 287) return {};
    static const uint8_t accents[3][3] = {{60, 140, 230}, {70, 200, 90}, {240, 150, 40}};
    const uint8_t* accent = accents[resource - 285];
    const uint8_t bg[3] = {83, 83, 83};

    // Index 0 the background, 1..12 the dot shades from dim to the accent,
    // 13..15 unused greys.
    uint8_t table[16 * 3] = {};
    for (int i = 0; i < 16; ++i) {
        // Shade 1 lies 15% of the way from background to accent, shade 12 all the way.
        double t = i == 0 ? 0.0 : (i <= 12 ? 0.15 + 0.85 * (i - 1) / 11.0 : 0.5);
        for (int c = 0; c < 3; ++c) table[i * 3 + c] = uint8_t(std::lround(bg[c] + (accent[c] - bg[c]) * t));
    }

    std::vector<uint8_t> o;
    const char head[] = "GIF89a";
    o.insert(o.end(), head, head + 6);
    Put16(o, kWidth);
    Put16(o, kHeight);
    o.push_back(0x80 | 0x03);  // a global table of 16 entries
    o.push_back(0);
    o.push_back(0);
    o.insert(o.end(), table, table + sizeof table);
    // Loop for ever.
    const uint8_t loop[] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
    o.insert(o.end(), loop, loop + sizeof loop);

    constexpr int kDots = 12;
    const double cx = kWidth / 2.0, cy = kHeight / 2.0, ring = 52.0, radius = 9.0;
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight);
    for (int f = 0; f < kFrames; ++f) {
        // The buffer still holds the previous frame's dots.
        std::fill(pixels.begin(), pixels.end(), 0);
        for (int k = 0; k < kDots; ++k) {
            // The quarter turn back puts dot 0 at the top; as y grows downwards, higher dots
            // follow clockwise.
            const double a = 2 * M_PI * k / kDots - M_PI / 2;
            // In frame 0, dot 0 gets shade 12, dot 11 gets 11 and dot 1 gets 1, so shades stay
            // within palette entries 1..12.
            const double dx = cx + ring * std::cos(a), dy = cy + ring * std::sin(a);
            // The dot at the frame's step is brightest, those behind it fade.
            const int shade = 12 - ((f - k + kDots) % kDots);
            for (int y = int(dy - radius); y <= int(dy + radius) + 1; ++y)
                for (int x = int(dx - radius); x <= int(dx + radius) + 1; ++x) {
                    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
                    if ((x + 0.5 - dx) * (x + 0.5 - dx) + (y + 0.5 - dy) * (y + 0.5 - dy) <= radius * radius)
                        pixels[size_t(y) * kWidth + size_t(x)] = uint8_t(shade);
                }
        }
        const uint8_t gce[] = {0x21, 0xF9, 4, 1 << 2, 8, 0, 0, 0};  // disposal 1, 80 ms
        o.insert(o.end(), gce, gce + sizeof gce);
        o.push_back(',');
        Put16(o, 0);
        Put16(o, 0);
        Put16(o, kWidth);
        Put16(o, kHeight);
        o.push_back(0);
        // The LZW minimum code size. It must equal the minCode passed below, and its 4 bits cover
        // the 16 palette entries.
        o.push_back(4);
        const std::vector<uint8_t> data = GifLzwSubBlocks(pixels.data(), pixels.size(), 4);
        o.insert(o.end(), data.begin(), data.end());
    }
    o.push_back(';');
    return o;
}

}  // namespace waitbanner
