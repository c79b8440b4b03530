/*
 * Holds an uncompressed bitmap in memory: header, colour table, bottom-up pixel rows and a palette
 * derived from them. LoadBmp, LoadBmpBytes and CaptureRgb all end in SetBitmap, which checks the
 * header, normalises it and copies the data, so the other methods can rely on a positive height
 * and a full-size table. Table entries run blue, green, red while palette entries run red, green,
 * blue, so each copy between the two swaps the order.
 */
#include "DibImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Larger pictures are refused as absurd: 32768 pixels a side and 1 GiB of rows.
constexpr int32_t kMaxSide = 32768;
constexpr uint64_t kMaxBytes = uint64_t(1) << 30;

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened before shifting, because a top byte of 0x80 or more shifted by 24 would not
// fit a signed int. Building the value byte by byte also makes it independent of the machine's
// byte order.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
void Put16(std::vector<uint8_t>& o, uint16_t v) { o.push_back(uint8_t(v)); o.push_back(uint8_t(v >> 8)); }
void Put32(std::vector<uint8_t>& o, uint32_t v)
{
    for (int i = 0; i < 4; ++i) o.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

uint32_t CDibImage::BytesPerRow(int32_t width, int bitCount)
{
    if (width <= 0 || bitCount <= 0) return 0;
    // Rounds the row up to whole 32-bit units: 5 pixels at 24 bits are 120 bits, rounded to 128,
    // so 16 bytes. The 64-bit arithmetic keeps width * bitCount from overflowing.
    return uint32_t(((uint64_t(width) * uint64_t(bitCount) + 31) & ~uint64_t(31)) / 8);
}

int CDibImage::ColorCountFor(int bitCount)
{
    switch (bitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    // Zero means no colour table. Unsupported depths land here too, and SetBitmap refuses those by
    // its own test.
    default: return 0;
    }
}

std::vector<DibPaletteEntry> CDibImage::HalftonePalette(int n)
{
    // A count outside 1..256 means the full palette: 16 fixed colours, a 6 x 6 x 6 cube and 24
    // greys make exactly 256. A smaller n keeps the first n of them, as add ignores the rest.
    if (n < 1 || n > 256) n = 256;
    static const uint8_t fixed[16][3] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {0, 255, 0}, {0, 255, 255},
        {255, 0, 0}, {255, 0, 255}, {255, 255, 0}, {0, 0, 128}, {0, 128, 0}, {0, 128, 128}, {128, 0, 0},
        {128, 0, 128}, {128, 128, 0}, {128, 128, 128}, {192, 192, 192}};
    std::vector<DibPaletteEntry> out;
    out.reserve(size_t(n));
    auto add = [&](int r, int g, int b) {
        if (int(out.size()) < n) out.push_back({uint8_t(r), uint8_t(g), uint8_t(b), 0});
    };
    for (const auto& c : fixed) add(c[0], c[1], c[2]);
    for (int b = 0; b < 6; ++b)
        for (int g = 0; g < 6; ++g)
            for (int r = 0; r < 6; ++r) add(r * 51, g * 51, b * 51);
    for (int k = 0; k < 24; ++k) add(k * 255 / 23, k * 255 / 23, k * 255 / 23);
    return out;
}

void CDibImage::Free()
{
    // m_drawDib is left alone, so the setting survives loading another picture; Detach is where it
    // is cleared.
    m_header = DibInfoHeader{};
    m_table.clear();
    m_bits.clear();
    m_colorCount = 0;
    m_palette.clear();
}

CDibImage CDibImage::Detach()
{
    CDibImage out;
    out.m_header = m_header;
    // Swapping hands over the buffers without copying pixels. Free then resets the header and
    // colour count, which were only copied, so this object does not describe a picture it no
    // longer has.
    out.m_table.swap(m_table);
    out.m_bits.swap(m_bits);
    out.m_colorCount = m_colorCount;
    out.m_palette.swap(m_palette);
    Free();
    m_drawDib = 0;
    return out;
}

BOOL CDibImage::CaptureRgb(int width, int height, const uint32_t* topDownRgb, size_t count)
{
    // count is in pixels, not bytes. A refusal here leaves the current picture in place, while one
    // inside SetBitmap comes after Free and leaves the object empty.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || !topDownRgb ||
        count < size_t(width) * size_t(height))
        return 0;
    DibInfoHeader h;
    h.biWidth = width;
    h.biHeight = height;
    h.biBitCount = 32;
    const uint32_t row = BytesPerRow(width, 32);
    std::vector<uint8_t> bits(size_t(row) * size_t(height));
    for (int y = 0; y < height; ++y) {
        // Stored bottom-up: the painted top row is the last stored row.
        uint8_t* d = bits.data() + size_t(row) * size_t(height - 1 - y);
        const uint32_t* s = topDownRgb + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            // The top byte of the input is dropped and the fourth stored byte is zero. 0x112233 is
            // stored as 33 22 11 00, blue first.
            const uint32_t v = s[x] & 0xFFFFFFu;
            d[4 * x] = uint8_t(v);
            d[4 * x + 1] = uint8_t(v >> 8);
            d[4 * x + 2] = uint8_t(v >> 16);
            d[4 * x + 3] = 0;
        }
    }
    return SetBitmap(h, nullptr, bits.data(), bits.size());
}

BOOL CDibImage::SetDrawDib(BOOL on)
{
    m_drawDib = on ? 1 : 0;
    return 1;
}

BOOL CDibImage::SetBitmap(const DibInfoHeader& header, const DibRgbQuad* table, const uint8_t* bits, size_t bitsSize)
{
    // The old picture goes before anything is checked, so a failed call leaves the object empty.
    // For the same reason table and bits must not point into this object's own buffers.
    Free();
    const int bc = header.biBitCount;
    const bool depthOk = bc == 1 || bc == 4 || bc == 8 || bc == 16 || bc == 24 || bc == 32;
    // INT32_MIN is refused because it has no positive counterpart and could not be negated below.
    if (!bits || header.biSize != 40 || header.biCompression != 0 || !depthOk || header.biWidth <= 0 ||
        header.biHeight == 0 || header.biHeight == INT32_MIN || header.biWidth > kMaxSide)
        return 0;
    const int32_t height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    if (height > kMaxSide) return 0;
    const int colors = ColorCountFor(bc);
    if (colors && !table) return 0;
    const uint64_t row = BytesPerRow(header.biWidth, bc);
    // With the width and height already bounded, this product fits in 64 bits, so the size tests
    // below compare true values.
    const uint64_t need = row * uint64_t(height);
    if (need > kMaxBytes || bitsSize < need) return 0;

    m_header = header;
    // From here on the height is positive, even for top-down input, and the used-colour count is
    // zero, meaning the full table for the depth.
    m_header.biHeight = height;
    m_header.biSizeImage = uint32_t(need);
    m_header.biClrUsed = 0;
    m_header.biClrImportant = 0;
    m_colorCount = colors;
    m_table.assign(table, table + colors);
    for (DibRgbQuad& q : m_table) q.rgbReserved = 0;  // always written as zero
    m_bits.resize(size_t(need));
    if (header.biHeight > 0) {
        std::memcpy(m_bits.data(), bits, size_t(need));
    } else {
        // A negative height means the first input row is the top one, so rows are reversed into
        // the bottom-up order that the drawing and saving code expects.
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(m_bits.data() + size_t(row) * size_t(height - 1 - y), bits + size_t(row) * size_t(y), size_t(row));
    }
    // Must follow the table and pixel copies, since the palette is built from them.
    BuildPalette();
    return 1;
}

BOOL CDibImage::LoadBmp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Free();
        return 0;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return LoadBmpBytes(data.data(), data.size());
}

BOOL CDibImage::LoadBmpBytes(const uint8_t* data, size_t size)
{
    Free();
    // 54 is the 14-byte file header plus the 40-byte info header, so the fixed-offset reads below
    // stay inside the data.
    if (!data || size < 54 || data[0] != 'B' || data[1] != 'M') return 0;
    const uint32_t fileSize = Get32(data + 2);
    const uint32_t offBits = Get32(data + 10);
    const uint8_t* h = data + 14;
    DibInfoHeader header;
    header.biSize = Get32(h);
    if (header.biSize != 40) return 0;
    header.biWidth = int32_t(Get32(h + 4));
    header.biHeight = int32_t(Get32(h + 8));
    header.biPlanes = Get16(h + 12);
    header.biBitCount = Get16(h + 14);
    header.biCompression = Get32(h + 16);
    header.biSizeImage = Get32(h + 20);
    header.biXPelsPerMeter = int32_t(Get32(h + 24));
    header.biYPelsPerMeter = int32_t(Get32(h + 28));
    header.biClrUsed = Get32(h + 32);
    header.biClrImportant = Get32(h + 36);
    const int colors = ColorCountFor(header.biBitCount);
    // Checked before the table is read: an 8-bit picture needs at least 54 + 256 * 4 = 1078 bytes.
    if (54 + size_t(colors) * 4 > size) return 0;
    std::vector<DibRgbQuad> table(static_cast<size_t>(colors));
    for (int i = 0; i < colors; ++i) {
        const uint8_t* q = data + 54 + 4 * i;
        table[size_t(i)] = {q[0], q[1], q[2], q[3]};
    }
    // The pixel bytes run from the stored offset to the stored file size,
    // never past the bytes actually there.
    const uint64_t end = std::min<uint64_t>(fileSize, size);
    // Refusing an offset at or past the end also keeps end - offBits from wrapping round.
    // SetBitmap then checks that the remaining bytes cover all rows.
    if (offBits < 54 || offBits >= end) return 0;
    return SetBitmap(header, table.data(), data + offBits, size_t(end - offBits));
}

std::vector<uint8_t> CDibImage::SaveBmpBytes() const
{
    std::vector<uint8_t> out;
    if (IsEmpty()) return out;
    const uint32_t image = uint32_t(m_bits.size());
    // 54 header bytes, the table and 4 zero bytes written between table and pixels: 58 at 24 bits,
    // 58 + 1024 = 1082 at 8 bits. The loader follows this stored offset and so skips the gap;
    // change both together.
    const uint32_t offset = 58 + 4 * uint32_t(m_colorCount);
    out.reserve(size_t(offset) + image);
    out.push_back('B');
    out.push_back('M');
    Put32(out, image + offset);
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, 40);
    Put32(out, uint32_t(m_header.biWidth));
    Put32(out, uint32_t(m_header.biHeight));
    Put16(out, 1);
    Put16(out, m_header.biBitCount);
    Put32(out, 0);
    Put32(out, image);
    Put32(out, uint32_t(m_header.biXPelsPerMeter));
    Put32(out, uint32_t(m_header.biYPelsPerMeter));
    Put32(out, 0);
    Put32(out, 0);
    for (const DibRgbQuad& q : m_table) {
        out.push_back(q.rgbBlue);
        out.push_back(q.rgbGreen);
        out.push_back(q.rgbRed);
        out.push_back(0);
    }
    Put32(out, 0);
    out.insert(out.end(), m_bits.begin(), m_bits.end());
    return out;
}

BOOL CDibImage::SaveBmp(const std::string& path) const
{
    if (IsEmpty()) return 0;
    const std::vector<uint8_t> bytes = SaveBmpBytes();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, because buffered data may fail to reach the disk only then.
    return (std::fclose(f) == 0 && ok) ? 1 : 0;
}

void CDibImage::BuildPalette()
{
    m_palette.clear();
    if (IsEmpty()) return;
    // Pictures without a colour table get the general 256-colour palette instead.
    if (m_colorCount == 0) {
        m_palette = HalftonePalette(256);
        return;
    }
    m_palette.resize(size_t(m_colorCount));
    for (size_t i = 0; i < m_table.size() && i < m_palette.size(); ++i)
        m_palette[i] = {m_table[i].rgbRed, m_table[i].rgbGreen, m_table[i].rgbBlue, 0};
}

BOOL CDibImage::SetPaletteEntries(int count, const DibPaletteEntry* entries)
{
    if (!entries || count < 1 || count > 256) return 0;
    m_palette.assign(entries, entries + count);
    // Above 8 bits only the palette changes. Otherwise the colours also go into the table; if that
    // is refused, the palette is rebuilt from the table so that the two agree again.
    if (m_colorCount > 0) {
        std::vector<DibRgbQuad> table(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) table[size_t(i)] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
        if (!SetColorTable(count, table.data())) {
            BuildPalette();
            return 0;
        }
    }
    return 1;
}

BOOL CDibImage::SetPaletteFrom(const std::vector<DibPaletteEntry>& palette)
{
    if (palette.empty() || palette.size() > 256) return 0;
    return SetPaletteEntries(int(palette.size()), palette.data());
}

BOOL CDibImage::SetColorTable(int count, const DibRgbQuad* entries)
{
    if (IsEmpty() || m_colorCount == 0 || !entries || count <= 0 || count > 256) return 0;
    // The table never changes size. On a 4-bit picture, 20 entries are cut to 16, while 5 entries
    // replace the first five colours and leave the rest. m_palette is not touched here.
    const int n = std::min(count, m_colorCount);
    for (int i = 0; i < n; ++i) m_table[size_t(i)] = {entries[i].rgbBlue, entries[i].rgbGreen, entries[i].rgbRed, 0};
    return n > 0 ? 1 : 0;
}
