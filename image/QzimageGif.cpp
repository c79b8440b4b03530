/*
 * Reads and writes GIF images and converts TIFF files to GIF strip by strip. Reading goes through
 * Parse, which walks the blocks up to the first image, creates an 8-bit DIB and lets LzwDecoder
 * pull bytes from Input and push lines into LineWriter. Writing needs a fixed order:
 * WriteGifHeader, GifLzwEncoder::Start, Pixel for every pixel from the top row down, Finish, then
 * WriteGifTrailer. CQzimageGif::Write and Qzimage_Tiff2Gif both keep to it, and for 24-bit input
 * the latter first counts colours to choose a palette.
 */
#include "QzimageGif.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "ImageLimits.h"
#include "ImageTable.h"
#include "Qzimage.h"
#include "QzimageTiff.h"
#include "UiHook.h"

namespace qzimage {

namespace {

// Bytes of a file (read 16384 at a time) or of a memory block.
class Input {
public:
    // A non-null file takes precedence and the memory block is then ignored. Neither is owned: the
    // caller closes the file and keeps the bytes alive while reading.
    Input(std::FILE* file, const uint8_t* bytes, size_t size) : m_file(file), m_bytes(bytes), m_size(size) {}
    // Gives 0 to 255, or -1 at the end, so the result must be tested as an int before it is
    // narrowed.
    int Byte()
    {
        if (m_file) {
            // Both counters start at 0, so the first call fills the buffer.
            if (m_pos == m_fill) {
                m_fill = std::fread(m_buffer, 1, sizeof m_buffer, m_file);
                m_pos = 0;
                if (m_fill == 0) return -1;
            }
            return m_buffer[m_pos++];
        }
        return m_pos < m_size ? m_bytes[m_pos++] : -1;
    }
    // May return fewer bytes than asked for at the end of the input; the rest of the output is
    // left as it was.
    size_t Read(uint8_t* out, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            const int b = Byte();
            if (b < 0) break;
            out[got++] = static_cast<uint8_t>(b);
        }
        return got;
    }

private:
    std::FILE* m_file;
    const uint8_t* m_bytes;
    size_t m_size;
    uint8_t m_buffer[16384];
    size_t m_pos = 0;
    size_t m_fill = 0;
};

// Places decoded lines into the image rows, top row first, honouring the
// four interlace passes.
class LineWriter {
public:
    LineWriter(CQzimageFormat& image, bool interlaced) : m_image(image), m_interlaced(interlaced) {}
    // Negative when the line has no row to go to (decoding ends).
    int Put(const uint8_t* line, int length)
    {
        const int height = m_image.GetHeight();
        // The row stands at or past the height once the picture is complete, so surplus data in
        // the stream ends decoding and is not written outside the image.
        if (m_row >= height) return -1;
        // The DIB is stored bottom up, so picture row 0 goes to the last stored row.
        uint8_t* dst = m_image.GetBits() + static_cast<size_t>(height - 1 - m_row) * m_image.GetEffWidth();
        const int n = std::min(length, m_image.GetWidth());
        std::memcpy(dst, line, static_cast<size_t>(n));
        if (!m_interlaced) {
            ++m_row;
            return 0;
        }
        m_row += m_step;
        // A loop, since small images have passes without any row. With height 3 the rows come as
        // 0, 2, 1: after row 0 the second pass would start at row 4 and is skipped. After the last
        // pass the row stays past the height.
        while (m_row >= height && m_pass < 3) {
            static constexpr int kStart[] = {0, 4, 2, 1};
            static constexpr int kStep[] = {8, 8, 4, 2};
            ++m_pass;
            m_row = kStart[m_pass];
            m_step = kStep[m_pass];
        }
        return 0;
    }

private:
    CQzimageFormat& m_image;
    bool m_interlaced;
    int m_row = 0;
    int m_step = 8;
    int m_pass = 0;
};

// The LZW decoder of one image; codes least significant bit first from the
// data sub-blocks.
class LzwDecoder {
public:
    LzwDecoder(Input& in, LineWriter& out, int lineWidth) : m_in(in), m_out(out), m_lineWidth(lineWidth) {}

    // Returns 0 when decoding stops at the end code, at the end of the data or with a full
    // picture, and a negative number for a bad code size, lack of memory or an endless chain.
    // Lines already handed to the writer stay in the image in each case.
    int Run()
    {
        const int size = m_in.Byte();
        if (size < 2 || size > 9) return -20;
        // Literal pixels lie below the clear code, and table entries start two above it. With size
        // 8, clear is 256, end is 257 and the first entry is 258, read with 9 bits.
        const int clear = 1 << size, end = clear + 1, first = clear + 2;
        int width = size + 1, top = 1 << width, slot = first;
        std::vector<uint8_t> line;
        try {
            line.resize(static_cast<size_t>(m_lineWidth) + 1);
        } catch (const std::bad_alloc&) {
            return -10;
        }
        int filled = 0;
        int oldCode = -1, firstChar = 0;
        // Collects pixels into one line and passes it on when full. LZW strings take no notice of
        // line ends, so one code may fill several lines. False means that the writer has no row
        // left.
        auto emit = [&](int pixel) -> bool {
            line[filled++] = static_cast<uint8_t>(pixel);
            if (filled >= m_lineWidth) {
                filled = 0;
                if (m_out.Put(line.data(), m_lineWidth) < 0) return false;
            }
            return true;
        };
        for (;;) {
            int c = Code(width);
            if (c < 0 || c == end) break;
            // Clearing only resets slot and code width. Old entries need no wiping, because codes
            // from slot upwards are not taken as defined until they are written again.
            if (c == clear) {
                width = size + 1;
                slot = first;
                top = 1 << width;
                do {
                    c = Code(width);
                } while (c == clear);
                if (c < 0 || c == end) break;
                // The table is empty after a clear, so the first code can only be a literal;
                // anything else is replaced by pixel 0. It has no predecessor and adds no entry.
                if (c >= slot) c = 0;
                oldCode = firstChar = c;
                if (!emit(c)) return 0;
                continue;
            }
            int code = c;
            int sp = 0;
            // A code equal to slot names the entry about to be made: the previous string plus its
            // own first pixel. With size 2, the codes 4 (clear), 1, 6 give pixel 1, then 1 1, and
            // entry 6 becomes prefix 1 with suffix 1. Higher codes are damage and are treated the
            // same way.
            if (code >= slot) {
                if (code > slot) ++m_badCodes;
                m_stack[sp++] = static_cast<uint8_t>(firstChar);
                code = oldCode >= 0 ? oldCode : 0;
            }
            // Chains are bounded by the stack, so a table that loops on
            // itself cannot keep the decoder going.
            while (code >= first && sp < kStack) {
                m_stack[sp++] = m_suffix[code];
                code = m_prefix[code];
            }
            // Still inside the table means that the stack ran full, which only a looping chain can
            // do.
            if (code >= first) return -30;
            m_stack[sp++] = static_cast<uint8_t>(code);
            firstChar = code;
            // Each code completes the entry begun by the one before it: the previous string plus
            // the first pixel of this one. A full table takes no more entries and goes on being
            // used as it is.
            if (slot < top && oldCode >= 0) {
                m_suffix[slot] = static_cast<uint8_t>(firstChar);
                m_prefix[slot] = static_cast<uint16_t>(oldCode);
                ++slot;
            }
            oldCode = c;
            // With size 8, the width goes from 9 to 10 bits as soon as slot reaches 512. At 12
            // bits it stops growing, which keeps slot within the 4096 entries.
            if (slot >= top && width < 12) {
                top <<= 1;
                ++width;
            }
            // The chain was followed from the last pixel to the first, so unwinding the stack
            // gives the right order.
            while (sp > 0)
                if (!emit(m_stack[--sp])) return 0;
        }
        // A stream that breaks off within a line still delivers the pixels it had.
        if (filled > 0) m_out.Put(line.data(), filled);
        return 0;
    }

private:
    // A chain without a loop visits each of the 4096 codes at most once and none of the literals,
    // which leaves room for the extra first pixel and the closing literal.
    static constexpr int kStack = 4097;

    // Joins bits across byte and sub-block borders. Bytes 0x00 0x01 read with 9 bits give 256, and
    // the 7 bits left over stay for the next code. At most 11 bits wait when a byte is added, so
    // 32 are ample.
    int Code(int width)
    {
        while (m_bitCount < width) {
            if (m_blockLeft == 0) {
                const int n = m_in.Byte();
                // A zero length closes the chain of sub-blocks; both this and the end of the input
                // finish the decoding.
                if (n <= 0) return -1;
                m_blockLeft = n;
            }
            const int b = m_in.Byte();
            if (b < 0) return -1;
            --m_blockLeft;
            m_bitBuffer |= static_cast<uint32_t>(b) << m_bitCount;
            m_bitCount += 8;
        }
        const int c = static_cast<int>(m_bitBuffer & ((1u << width) - 1));
        m_bitBuffer >>= width;
        m_bitCount -= width;
        return c;
    }

    Input& m_in;
    LineWriter& m_out;
    int m_lineWidth;
    uint16_t m_prefix[4096] = {};
    uint8_t m_suffix[4096] = {};
    uint8_t m_stack[kStack];
    uint32_t m_bitBuffer = 0;
    int m_bitCount = 0;
    int m_blockLeft = 0;
    int m_badCodes = 0;
};

// Consumes the closing zero length as well, so the next byte read is the start of a new block.
bool SkipSubBlocks(Input& in)
{
    for (;;) {
        const int n = in.Byte();
        if (n < 0) return false;
        if (n == 0) return true;
        for (int i = 0; i < n; ++i)
            if (in.Byte() < 0) return false;
    }
}

}  // namespace

// Handles the first image only. Without decode it stops after the size is known and leaves the
// object's image alone. Either source may be given: a file, or bytes with their size when the file
// is null.
int CQzimageGif::Parse(std::FILE* file, const uint8_t* bytes, size_t size, bool decode, int* width, int* height)
{
    // Input carries its 16384-byte buffer inside the object, so it lives on the heap and not on
    // the stack.
    auto in = std::make_unique<Input>(file, bytes, size);
    uint8_t header[13];
    // Four characters are compared, so both 87a and 89a files pass.
    if (in->Read(header, 13) != 13 || std::memcmp(header, "GIF8", 4) != 0) return 0;
    uint8_t table[768] = {};
    int tableSize = 0;
    if (header[10] & 0x80) {
        // The low three bits n stand for 2^(n+1) colours: 7 gives 256 entries, or 768 bytes.
        tableSize = 1 << ((header[10] & 7) + 1);
        in->Read(table, static_cast<size_t>(3 * tableSize));
    }
    int transparent = -1;
    for (;;) {
        const int b = in->Byte();
        if (b == 0x21) {
            const int label = in->Byte();
            if (label < 0) return 0;
            if (label == 0xF9) {
                const int blockSize = in->Byte();
                if (blockSize < 0) return 0;
                uint8_t control[4] = {};
                const size_t got = in->Read(control, static_cast<size_t>(std::min(blockSize, 4)));
                // At most four bytes are read, so a control block that claims more fails here,
                // just like one that is cut short.
                if (static_cast<int>(got) != blockSize) return 0;
                if (control[0] & 1) transparent = control[3];
            }
            // For a control block this only has the closing zero left to consume; for other
            // extensions it skips their whole content.
            if (!SkipSubBlocks(*in)) return 0;
        } else if (b == 0x2C) {
            uint8_t d[9];
            if (in->Read(d, 9) != 9) return 0;
            const int w = d[4] | (d[5] << 8), h = d[6] | (d[7] << 8);
            if (d[8] & 0x80) {
                // A local table overwrites the global one and its size takes over, since only this
                // one image is read.
                tableSize = 1 << ((d[8] & 7) + 1);
                in->Read(table, static_cast<size_t>(3 * tableSize));
            }
            if (width) *width = w;
            if (height) *height = h;
            if (!decode) return 1;
            if (transparent >= 0) m_transparentIndex = transparent;
            // A descriptor may claim any size: beyond the largest image the
            // read fails before any pixel memory is taken.
            if (!ImageSizeAllowed(w, h) || !Create(w, h, 8, -1)) return 0;
            if (tableSize > 0) {
                uint8_t red[256], green[256], blue[256];
                bool white = false;
                for (int i = 0; i < tableSize; ++i) {
                    red[i] = table[3 * i];
                    green[i] = table[3 * i + 1];
                    blue[i] = table[3 * i + 2];
                    white = white || (red[i] == 255 && green[i] == 255 && blue[i] == 255);
                }
                // Transparent drawing in Stretch looks for the palette entries nearest to black
                // and white to build its mask. The palette is therefore filled up to 256 entries
                // with white, and the transparent entry itself is made black.
                if (m_transparentIndex >= 0) {
                    const int t = m_transparentIndex & 255;
                    red[t] = green[t] = blue[t] = 0;
                    for (int i = tableSize; i < 256; ++i) red[i] = green[i] = blue[i] = 255;
                    // A full table without white has no spare entry, so the last one is given up
                    // for it.
                    if (tableSize == 256 && !white) red[255] = green[255] = blue[255] = 255;
                    SetPalette(256, red, green, blue);
                } else {
                    SetPalette(tableSize, red, green, blue);
                }
            }
            LineWriter writer(*this, (d[8] & 0x40) != 0);
            auto decoder = std::make_unique<LzwDecoder>(*in, writer, w);
            // The image and its palette already exist at this point, so the result is 1 whatever
            // the decoder returns.
            decoder->Run();  // a damaged stream keeps the rows decoded so far
            return 1;
        } else {
            // The trailer, an unknown block or the end of the file, before any
            // image: nothing to read.
            return 0;
        }
    }
}

int CQzimageGif::ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel)
{
    std::FILE* f = std::fopen(UseName(fileName).c_str(), "rb");
    if (!f) return 0;
    const int result = Parse(f, nullptr, 0, false, width, height);
    std::fclose(f);
    // Always 8, even for a file with fewer colours, because decoding creates an 8-bit image.
    if (result && bitsPerPixel) *bitsPerPixel = 8;
    return result;
}

int CQzimageGif::Read(const CString& fileName)
{
    std::FILE* f = std::fopen(UseName(fileName).c_str(), "rb");
    if (!f) return 0;
    const int result = Parse(f, nullptr, 0, true, nullptr, nullptr);
    std::fclose(f);
    return result;
}

int CQzimageGif::ReadFromMemory(const uint8_t* bytes, size_t size)
{
    return Parse(nullptr, bytes, size, true, nullptr, nullptr);
}

int CQzimageGif::GetDescription(char* text1, char* text2)
{
    if (text1) std::sprintf(text1, "GIF Format, %ld bit.", static_cast<long>(m_bitsPerPixel));
    if (text2) text2[0] = '\0';
    return 1;
}

bool CQzimageGif::Recognise(const uint8_t* head, size_t size) { return size >= 6 && std::memcmp(head, "GIF8", 4) == 0; }

// ---- Writing ----

void GifLzwEncoder::ClearHash() { std::fill(std::begin(m_hash), std::end(m_hash), -1); }

// Resets all state and writes the clear code, so the file header, including the code size byte,
// must already be written.
void GifLzwEncoder::Start()
{
    m_width = 9;
    m_maxCode = 511;
    m_nextFree = 258;
    m_clearFlag = false;
    m_started = false;
    m_accumulator = 0;
    m_bits = 0;
    m_packetCount = 0;
    ClearHash();
    Output(256);
}

// Extends the current string while the table knows it; otherwise writes the code of the string so
// far and starts a new one with this pixel. The last string stays pending until Finish.
void GifLzwEncoder::Pixel(uint8_t p)
{
    if (!m_started) {
        m_prefix = p;
        m_started = true;
        return;
    }
    // Pixel and 12-bit prefix code together identify a string. The key is never negative, so -1
    // can mark an empty slot.
    const int32_t key = (int32_t(p) << 12) + m_prefix;
    int i = (int(p) << 4) ^ m_prefix;
    if (m_hash[i] == key) {
        m_prefix = m_codes[i];
        return;
    }
    if (m_hash[i] >= 0) {
        // On a collision the search steps backwards by a fixed distance, wrapping round, until it
        // meets the key or an empty slot. In the second case i is where the new string will go.
        const int displacement = i == 0 ? 1 : kHashSize - i;
        for (;;) {
            i -= displacement;
            if (i < 0) i += kHashSize;
            if (m_hash[i] == key) {
                m_prefix = m_codes[i];
                return;
            }
            if (m_hash[i] < 0) break;
        }
    }
    // The code goes out before the new entry is counted, because Output decides the next code
    // width from m_nextFree.
    Output(m_prefix);
    m_prefix = p;
    if (m_nextFree < 4096) {
        m_codes[i] = static_cast<uint16_t>(m_nextFree++);
        m_hash[i] = key;
    } else {
        // All 4096 codes are in use, so the table starts again. The clear code itself still goes
        // out with the old width; the flag makes Output fall back to 9 bits only afterwards.
        ClearHash();
        m_nextFree = 258;
        m_clearFlag = true;
        Output(256);
    }
}

// Writes the length byte followed by the data. An empty packet is left out, since a zero length
// would end the image data.
void GifLzwEncoder::FlushPacket()
{
    if (m_packetCount == 0) return;
    std::fputc(m_packetCount, m_out);
    std::fwrite(m_packet, 1, static_cast<size_t>(m_packetCount), m_out);
    m_packetCount = 0;
}

void GifLzwEncoder::Output(int code)
{
    m_accumulator |= static_cast<uint32_t>(code) << m_bits;
    m_bits += m_width;
    while (m_bits >= 8) {
        m_packet[m_packetCount++] = static_cast<uint8_t>(m_accumulator & 0xFF);
        // Sent at 254 bytes, below the 255 that the length byte can express.
        if (m_packetCount >= 254) FlushPacket();
        m_accumulator >>= 8;
        m_bits -= 8;
    }
    // The width changes only after the code is written, because the decoder learns each entry one
    // code later. When m_nextFree is 512, this code still has 9 bits and the next has 10.
    if (m_nextFree > m_maxCode || m_clearFlag) {
        if (m_clearFlag) {
            m_width = 9;
            m_maxCode = 511;
            m_clearFlag = false;
        } else {
            ++m_width;
            // At 12 bits the limit is 4096, which m_nextFree never exceeds, so the width cannot
            // reach 13.
            m_maxCode = m_width == 12 ? 4096 : (1 << m_width) - 1;
        }
    }
    // After the end code the remaining bits go out as a last byte padded with zeros.
    if (code == 257) {
        while (m_bits > 0) {
            m_packet[m_packetCount++] = static_cast<uint8_t>(m_accumulator & 0xFF);
            if (m_packetCount >= 254) FlushPacket();
            m_accumulator >>= 8;
            m_bits -= 8;
        }
        m_bits = 0;
        FlushPacket();
        std::fflush(m_out);
    }
}

bool GifLzwEncoder::Finish()
{
    if (m_started) Output(m_prefix);
    Output(257);
    // The writes above are not checked one by one; the stream's error flag remembers a failure in
    // any of them.
    if (std::ferror(m_out)) {
        ShowMessage("Write Error in GIF file", "Error");
        return false;
    }
    return true;
}

bool WriteGifHeader(std::FILE* out, int width, int height, const uint8_t* rgb256)
{
    uint8_t h[13] = {'G', 'I', 'F', '8', '7', 'a'};
    h[6] = uint8_t(width);
    h[7] = uint8_t(width >> 8);
    h[8] = uint8_t(height);
    h[9] = uint8_t(height >> 8);
    // Announces a global table of 256 colours, so 768 bytes of palette must follow even when fewer
    // are used.
    h[10] = 0xE7;
    std::fwrite(h, 1, 13, out);
    std::fwrite(rgb256, 1, 768, out);
    // The image descriptor: position 0, 0, full size, and flags 0 for no local table and no
    // interlacing.
    uint8_t d[10] = {0x2C, 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), 0};
    std::fwrite(d, 1, 10, out);
    // The code size matches the encoder's fixed codes: 8 bits put clear at 256 and end at 257.
    std::fputc(8, out);
    return !std::ferror(out);
}

bool WriteGifTrailer(std::FILE* out)
{
    // The zero length closes the image data sub-blocks; the byte after it is the file trailer.
    std::fputc(0, out);
    std::fputc(0x3B, out);
    return !std::ferror(out);
}

// Opens the target directly and truncates it, so a failure loses the old content; WriteReplacing
// calls it with a temporary name to avoid that.
int CQzimageGif::Write(const CString& fileName)
{
    if (m_bitsPerPixel > 8) {
        ShowMessage("GIF Images must be 8 bit or less", "Error");
        return 0;
    }
    if (!HasImage() || !m_palette) return 0;
    // The file's dimensions are 16-bit words.
    if (m_width > 65535 || m_height > 65535) return 0;
    std::FILE* out = std::fopen(UseName(fileName).c_str(), "wb");
    if (!out) {
        ShowMessage("Can't open GIF for writing", "Error");
        return 0;
    }
    // Entries beyond the palette's own count stay black, as the header always carries 256.
    uint8_t rgb[768] = {};
    vortana::PALETTEENTRY entries[256] = {};
    const int n = m_palette->GetPaletteEntries(0, 256, entries);
    for (int i = 0; i < n && i < 256; ++i) {
        rgb[3 * i] = entries[i].peRed;
        rgb[3 * i + 1] = entries[i].peGreen;
        rgb[3 * i + 2] = entries[i].peBlue;
    }
    bool ok = WriteGifHeader(out, m_width, m_height, rgb);
    auto encoder = std::make_unique<GifLzwEncoder>(out);
    encoder->Start();
    // GIF stores the top row first, which is the last row of the DIB.
    for (int y = m_height - 1; y >= 0; --y) {
        const uint8_t* row = Row(y);
        if (m_bitsPerPixel == 8) {
            for (int x = 0; x < m_width; ++x) encoder->Pixel(row[x]);
        } else {
            for (int x = 0; x < m_width; ++x) encoder->Pixel(static_cast<uint8_t>(GetIndex(x, y)));
        }
    }
    // The call stands before the old result, so the stream is finished and the file closed even
    // after an earlier error.
    ok = encoder->Finish() && ok;
    ok = WriteGifTrailer(out) && ok;
    ok = std::fclose(out) == 0 && ok;
    return ok ? 1 : 0;
}

}  // namespace qzimage

// ---- TIFF to GIF ----

using namespace qzimage;

namespace {

constexpr int kStripRows = 200;

// Maps a strip to 8-bit indices of the chosen palette: 24-bit pixels to the
// nearest palette colour (first wins on ties), lower depths by their index.
void StripToIndices(CQzimageFormat& strip, const std::vector<uint8_t>& palette, int colours,
                    std::unordered_map<uint32_t, uint8_t>& cache, std::vector<uint8_t>& out)
{
    const int w = strip.GetWidth(), h = strip.GetHeight();
    // The output holds the strip without row padding, top row first, ready for the encoder.
    out.assign(static_cast<size_t>(w) * h, 0);
    for (int r = 0; r < h; ++r) {
        const int y = h - 1 - r;  // top row first
        for (int x = 0; x < w; ++x) {
            uint8_t value = 0;
            if (strip.GetDepth() == 24) {
                uint8_t red, green, blue;
                strip.GetRGB(x, y, &red, &green, &blue);
                const uint32_t key = (uint32_t(blue) << 16) | (uint32_t(green) << 8) | red;
                auto it = cache.find(key);
                // The palette stays fixed for the whole conversion, so a colour matched once is
                // valid for later strips too, and the search runs once per distinct colour.
                if (it != cache.end()) {
                    value = it->second;
                } else {
                    long best = -1;
                    for (int i = 0; i < colours; ++i) {
                        const long dr = long(red) - palette[3 * i], dg = long(green) - palette[3 * i + 1],
                                   db = long(blue) - palette[3 * i + 2];
                        const long d = dr * dr + dg * dg + db * db;
                        // Only a strictly smaller distance replaces the choice. A colour that is
                        // in the palette has distance 0 to its entry.
                        if (best < 0 || d < best) {
                            best = d;
                            value = static_cast<uint8_t>(i);
                        }
                    }
                    cache.emplace(key, value);
                }
            } else {
                const int index = strip.GetIndex(x, y);
                value = static_cast<uint8_t>(index < 0 ? 0 : index);
            }
            out[static_cast<size_t>(r) * w + x] = value;
        }
    }
}

}  // namespace

// Works in strips so that the whole picture is never held at once. 24-bit files are read twice,
// first to count colours and then to encode; others are read once and keep their palette.
int Qzimage_Tiff2Gif(const char* tiffFile, const char* gifFile)
{
    if (!tiffFile || !gifFile) return 0;
    CQzimageTiff tiff;
    int width = 0, height = 0, bits = 0;
    if (!tiff.ReadInfo(CString(tiffFile), &width, &height, &bits) || width <= 0 || height <= 0) return 0;
    if (width > 65535 || height > 65535) return 0;

    std::vector<uint8_t> palette(768, 0);
    int colours = 0;
    if (bits == 24) {
        // The 256 most frequent colours of the whole picture; equal counts
        // keep the order of their packed value.
        std::unordered_map<uint32_t, uint64_t> counts;
        counts.reserve(10000);
        for (int y0 = 0; y0 < height; y0 += kStripRows) {
            // The last row is inclusive: a height of 450 gives the strips 0-199, 200-399 and
            // 400-449.
            if (!tiff.ReadPartial(CString(tiffFile), 0, y0, width - 1, std::min(height, y0 + kStripRows) - 1)) return 0;
            for (int y = 0; y < tiff.GetHeight(); ++y)
                for (int x = 0; x < tiff.GetWidth(); ++x) {
                    uint8_t r, g, b;
                    tiff.GetRGB(x, y, &r, &g, &b);
                    ++counts[(uint32_t(b) << 16) | (uint32_t(g) << 8) | r];
                }
        }
        std::vector<std::pair<uint32_t, uint64_t>> sorted(counts.begin(), counts.end());
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        colours = static_cast<int>(std::min<size_t>(sorted.size(), 256));
        for (int i = 0; i < colours; ++i) {
            // Red sits in the lowest byte of the packed colour, as in the key built while
            // counting.
            palette[3 * i] = uint8_t(sorted[i].first);
            palette[3 * i + 1] = uint8_t(sorted[i].first >> 8);
            palette[3 * i + 2] = uint8_t(sorted[i].first >> 16);
        }
    }

    std::FILE* out = std::fopen(gifFile, "wb");
    if (!out) {
        ShowMessage("Can't open GIF for writing", "Error");
        return 0;
    }
    std::unordered_map<uint32_t, uint8_t> cache;
    std::vector<uint8_t> indices;
    bool ok = true;
    auto encoder = std::make_unique<GifLzwEncoder>(out);
    for (int y0 = 0; y0 < height && ok; y0 += kStripRows) {
        if (!tiff.ReadPartial(CString(tiffFile), 0, y0, width - 1, std::min(height, y0 + kStripRows) - 1)) {
            ok = false;
            break;
        }
        // The header waits for the first strip because a TIFF palette is taken from the object
        // after it has been read.
        if (y0 == 0) {
            if (bits != 24) {
                vortana::PALETTEENTRY entries[256] = {};
                if (const CPalette* p = tiff.GetPalette()) p->GetPaletteEntries(0, 256, entries);
                for (int i = 0; i < 256; ++i) {
                    palette[3 * i] = entries[i].peRed;
                    palette[3 * i + 1] = entries[i].peGreen;
                    palette[3 * i + 2] = entries[i].peBlue;
                }
            }
            ok = WriteGifHeader(out, width, height, palette.data());
            encoder->Start();
        }
        StripToIndices(tiff, palette, colours, cache, indices);
        // The encoder keeps its state between strips, so together they form one continuous image
        // stream.
        for (uint8_t v : indices) encoder->Pixel(v);
    }
    if (ok) ok = encoder->Finish() && WriteGifTrailer(out);
    // Closing can still fail when buffered data is written out, so its result counts too.
    ok = std::fclose(out) == 0 && ok;
    return ok ? 1 : 0;
}
