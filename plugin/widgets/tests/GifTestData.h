// Small GIF files made in the test: a 4-colour global table and frames of
// palette indices, coded with a clear code every two pixels so the codes
// stay 3 bits wide.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestGifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    int delay = -1;  // -1: no control extension
    // Written only together with a delay of 0 or more, since both live in the control extension.
    int disposal = 0;
    std::vector<uint8_t> pixels;  // indices 0..3, width x height
};

// Nothing is checked: pixels must hold width x height indices up to 3, because 4 and 5 are control
// codes, and version must point to three characters.
inline std::vector<uint8_t> MakeTestGif(int w, int h, const std::vector<TestGifFrame>& frames,
    const char* version = "89a", const uint8_t table[12] = nullptr)
{
    static const uint8_t defaultTable[12] = {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    if (!table) table = defaultTable;
    std::vector<uint8_t> o;
    // Low byte first, so 300 becomes 0x2C 0x01.
    auto put16 = [&](int v) { o.push_back(uint8_t(v)); o.push_back(uint8_t(v >> 8)); };
    o.insert(o.end(), {'G', 'I', 'F'});
    o.insert(o.end(), version, version + 3);
    put16(w);
    put16(h);
    // The high bit announces the table and the low three bits, here 1, give its size as 2^(1+1).
    o.push_back(0x81);  // global table of 4 entries
    o.push_back(0);
    o.push_back(0);
    o.insert(o.end(), table, table + 12);
    for (const TestGifFrame& f : frames) {
        if (f.delay >= 0) {
            o.insert(o.end(), {0x21, 0xF9, 4, uint8_t(f.disposal << 2)});
            put16(f.delay);
            o.push_back(0);
            o.push_back(0);
        }
        o.push_back(',');
        put16(f.left);
        put16(f.top);
        put16(f.width);
        put16(f.height);
        o.push_back(0);
        o.push_back(2);  // code size
        std::vector<int> codes;
        for (size_t i = 0; i < f.pixels.size(); ++i) {
            // Three pixels of index 1 become 4, 1, 1, 4, 1, 5: clear is 4, end is 5.
            if (i % 2 == 0) codes.push_back(4);
            codes.push_back(f.pixels[i]);
        }
        codes.push_back(5);
        std::vector<uint8_t> packed;
        uint32_t acc = 0;
        int bits = 0;
        for (int c : codes) {
            // Codes fill each byte from the low bit: 4, 1, 1 give 4 + 8 + 64 = 0x4C, with one bit
            // carried over.
            acc |= uint32_t(c) << bits;
            bits += 3;
            while (bits >= 8) {
                packed.push_back(uint8_t(acc));
                acc >>= 8;
                bits -= 8;
            }
        }
        if (bits) packed.push_back(uint8_t(acc));
        // A block's length is one byte, so 300 bytes go out as 255 and 45. The zero after the loop
        // ends the data.
        for (size_t i = 0; i < packed.size(); i += 255) {
            const size_t n = std::min<size_t>(255, packed.size() - i);
            o.push_back(uint8_t(n));
            o.insert(o.end(), packed.begin() + long(i), packed.begin() + long(i + n));
        }
        o.push_back(0);
    }
    o.push_back(';');
    return o;
}

inline TestGifFrame SolidFrame(int left, int top, int w, int h, uint8_t index, int delay = -1, int disposal = 0)
{
    TestGifFrame f;
    f.left = left;
    f.top = top;
    f.width = w;
    f.height = h;
    f.delay = delay;
    f.disposal = disposal;
    f.pixels.assign(size_t(w * h), index);
    return f;
}
