/*
 * Draws into memory bitmaps in software and converts between them and device-independent bitmaps
 * (DIBs). StretchDIBits does the work for the DIB drawing calls: it builds a DibPixelReader, which
 * checks the header and expands run-length data, then asks it for one source pixel per destination
 * pixel. SetDIBitsToDevice and CreateDIBitmap are thin layers over it, while GetDIBits copies the
 * other way. The physical widths behind GetDeviceCaps are process-wide state under one mutex.
 */
#include "Gdi.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <cstdlib>
#include <cstring>

namespace vortana {

int CPalette::GetPaletteEntries(int start, int count, PALETTEENTRY* out) const
{
    if (start < 0 || count <= 0 || !out) return 0;
    int n = 0;
    for (int i = start; i < GetEntryCount() && n < count; ++i) out[n++] = m_entries[static_cast<size_t>(i)];
    return n;
}

int CPalette::GetNearestPaletteIndex(int red, int green, int blue) const
{
    int best = 0;
    // Negative means that no entry has been looked at yet, so the first one is taken whatever its
    // distance.
    long bestDistance = -1;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const long dr = red - m_entries[i].peRed;
        const long dg = green - m_entries[i].peGreen;
        const long db = blue - m_entries[i].peBlue;
        const long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

const CPalette& DefaultPalette()
{
    static const CPalette palette(std::vector<PALETTEENTRY>{
        {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},
        {0, 0, 128, 0},     {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0},
        {192, 220, 192, 0}, {166, 202, 240, 0}, {255, 251, 240, 0}, {160, 160, 164, 0},
        {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},     {255, 255, 0, 0},
        {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0}});
    return palette;
}

namespace {

size_t RowBytes(int bitCount, int width)
{
    // Rounds the bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, so 4 words or 16
    // bytes.
    return ((static_cast<size_t>(bitCount) * static_cast<size_t>(width) + 31) / 32) * 4;
}

void MaskShape(uint32_t mask, int* shift, int* maxv)
{
    *shift = 0;
    *maxv = 1;
    // An empty mask leaves shift 0 and maximum 1, so Pixel never divides by zero. Example: 0x03E0
    // gives shift 5 and maximum 31.
    if (!mask) return;
    while (!(mask & 1u)) {
        mask >>= 1;
        ++*shift;
    }
    *maxv = static_cast<int>(std::min<uint32_t>(mask, 0xFFFFFFu));
    if (*maxv == 0) *maxv = 1;
}

}  // namespace

// Expands run-length encoded rows (8 or 4 bits) into plain padded rows.
// Reads stop at the end of the given bytes; missing pixels stay index 0.
void ExpandRle(const uint8_t* src, size_t size, int bitCount, int width, int height, std::vector<uint8_t>& out)
{
    const size_t row = RowBytes(bitCount, width);
    // Width and height must be positive here. The zero fill is what gives pixels the data never
    // reaches their index 0.
    out.assign(row * static_cast<size_t>(height), 0);
    auto put = [&](int x, int y, int v) {
        // Runs and deltas may leave the picture; such pixels are dropped while x keeps counting.
        if (x < 0 || x >= width || y < 0 || y >= height) return;
        uint8_t* p = out.data() + static_cast<size_t>(y) * row;
        if (bitCount == 8) {
            p[x] = static_cast<uint8_t>(v);
        } else {
            uint8_t& b = p[x / 2];
            // Two pixels share a byte, the even x in the high half; the other half is preserved.
            b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | (v & 0x0F)) : static_cast<uint8_t>((b & 0x0F) | ((v & 0x0F) << 4));
        }
    };
    size_t i = 0;
    int x = 0, y = 0;
    while (i + 1 < size && y < height) {
        const int count = src[i];
        const int value = src[i + 1];
        i += 2;
        if (count > 0) {
            // A 4-bit run alternates between the two halves of its value: count 5 with value 0x12
            // gives 1 2 1 2 1.
            for (int k = 0; k < count; ++k) {
                if (bitCount == 8) put(x++, y, value);
                else put(x++, y, (k & 1) ? (value & 0x0F) : (value >> 4));
            }
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta
            // Moves the position right and on to later rows; the pixels passed over keep index 0.
            if (i + 1 >= size) break;
            x += src[i];
            y += src[i + 1];
            i += 2;
        } else {  // absolute run
            const int n = value;
            // Five 4-bit pixels take 3 bytes, and i then moves by 4 because of the padding.
            const size_t bytes = bitCount == 8 ? static_cast<size_t>(n) : static_cast<size_t>((n + 1) / 2);
            for (int k = 0; k < n; ++k) {
                const size_t at = bitCount == 8 ? i + static_cast<size_t>(k) : i + static_cast<size_t>(k / 2);
                // A run cut short ends here; i still moves past the end below, which stops the
                // outer loop too.
                if (at >= size) break;
                if (bitCount == 8) put(x++, y, src[at]);
                else put(x++, y, (k & 1) ? (src[at] & 0x0F) : (src[at] >> 4));
            }
            i += (bytes + 1) & ~static_cast<size_t>(1);  // runs are word aligned
        }
    }
}


// Each early return leaves m_ok false, so Pixel may be called only after Ok() says yes. The colour
// table, and bits that are not run-length encoded, are used in place: the caller's memory must
// outlive the reader.
DibPixelReader::DibPixelReader(const BITMAPINFOHEADER* info, const void* bits)
    : m_bits(static_cast<const uint8_t*>(bits))
{
    // Only the 40-byte header is taken, and a negative height, which marks a top-down DIB, is
    // refused.
    if (!info || !bits || info->biSize != 40 || info->biWidth <= 0 || info->biHeight <= 0) return;
    m_bitCount = info->biBitCount;
    const uint8_t* after = reinterpret_cast<const uint8_t*>(info) + 40;
    m_table = after;
    switch (m_bitCount) {
    case 1: case 4: case 8:
        // A biClrUsed of 0 stands for the full table, for example 256 entries at 8 bits.
        m_tableCount = info->biClrUsed ? info->biClrUsed : (1u << m_bitCount);
        break;
    case 16: case 24: case 32:
        m_tableCount = 0;
        break;
    default:
        return;
    }
    if (info->biCompression == BI_BITFIELDS) {
        if (m_bitCount != 16 && m_bitCount != 32) return;
        // The masks for red, green and blue sit directly after the header, where a colour table
        // would otherwise start.
        std::memcpy(m_masks, after, sizeof m_masks);
    } else if (m_bitCount == 32) {
        // 16-bit pixels without masks keep the member defaults, five bits per channel; those do
        // not fit 32 bits, so they are replaced.
        m_masks[0] = 0x00FF0000;
        m_masks[1] = 0x0000FF00;
        m_masks[2] = 0x000000FF;
    }
    for (int c = 0; c < 3; ++c) MaskShape(m_masks[c], &m_shift[c], &m_maxv[c]);
    m_rowBytes = RowBytes(m_bitCount, info->biWidth);
    if (info->biCompression == BI_RLE8 || info->biCompression == BI_RLE4) {
        // RLE8 goes only with 8 bits and RLE4 only with 4, as ExpandRle treats whatever is not 8
        // bits as 4.
        if ((info->biCompression == BI_RLE8) != (m_bitCount == 8)) return;
        if (info->biCompression == BI_RLE4 && m_bitCount != 4) return;
        // biSizeImage is the length of the encoded data. If it is 0, nothing is read and the whole
        // picture has index 0.
        ExpandRle(m_bits, info->biSizeImage, m_bitCount, info->biWidth, info->biHeight, m_expanded);
        m_bits = m_expanded.data();
    } else if (info->biCompression != BI_RGB && info->biCompression != BI_BITFIELDS) {
        return;
    }
    m_ok = true;
}

// Coordinates are not checked: x and y must lie inside the picture, which StretchDIBits ensures by
// skipping the others. Row 0 is the first one stored, the bottom of the picture.
uint32_t DibPixelReader::Pixel(int x, int y) const
{
    const uint8_t* row = m_bits + static_cast<size_t>(y) * m_rowBytes;
    auto fromTable = [&](uint32_t index) -> uint32_t {
        // An index beyond the table gives black, so a short table is never read past its end.
        if (index >= m_tableCount) return 0;
        // Table entries are four bytes: blue, green, red and one unused.
        const uint8_t* q = m_table + 4 * index;
        return (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0];
    };
    auto fromMasks = [&](uint32_t v) -> uint32_t {
        uint32_t rgb = 0;
        for (int c = 0; c < 3; ++c) {
            const uint32_t part = (v & m_masks[c]) >> m_shift[c];
            // Scales a channel to 0..255: with five bits, 31 becomes 255 and 16 becomes 131. The
            // product is 64 bits wide because a broad mask would overflow 32.
            const uint32_t eight = m_maxv[c] == 255 ? part : static_cast<uint32_t>((uint64_t(part) * 255) / uint64_t(m_maxv[c]));
            // The cap matters for masks wider than 24 bits, whose maximum MaskShape cuts off. Red,
            // green and blue land at bits 16, 8 and 0.
            rgb |= std::min<uint32_t>(eight, 255) << (16 - 8 * c);
        }
        return rgb;
    };
    switch (m_bitCount) {
    // The leftmost pixel is the highest bit of its byte.
    case 1: return fromTable((row[x / 8] >> (7 - x % 8)) & 1);
    case 4: return fromTable((x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4));
    case 8: return fromTable(row[x]);
    case 16: return fromMasks(uint32_t(row[2 * x]) | (uint32_t(row[2 * x + 1]) << 8));
    case 24: return (uint32_t(row[3 * x + 2]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
    case 32: {
        uint32_t v;
        // Copied because the row need not be aligned for a 32-bit read.
        std::memcpy(&v, row + 4 * x, 4);
        return fromMasks(v);
    }
    }
    return 0;
}

int StretchDIBits(VortanaDC* dc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc,
                  int hSrc, const void* bits, const BITMAPINFOHEADER* info, uint32_t rop)
{
    if (!dc || !dc->bitmap || !dc->bitmap->bits || !info) return 0;
    if (wDest <= 0 || hDest <= 0 || wSrc <= 0 || hSrc <= 0) return 0;
    // Coordinates this far out address nothing and would overflow the maths.
    constexpr int kFar = 1 << 30;
    for (int v : {xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc})
        if (v > kFar || v < -kFar) return 0;
    if (rop != SRCCOPY && rop != SRCAND && rop != SRCPAINT) return 0;
    VortanaBitmap* target = dc->bitmap;
    if (target->bitsPerPixel != 32 && target->bitsPerPixel != 24) return 0;
    DibPixelReader reader(info, bits);
    if (!reader.Ok()) return 0;
    const int srcWidth = info->biWidth;
    const int srcHeight = info->biHeight;
    const int bytesPerPixel = target->bitsPerPixel / 8;
    for (int dy = 0; dy < hDest; ++dy) {
        // With 2 source rows stretched to 4 and ySrc 0, destination rows 0 and 1 read source row
        // 1, and rows 2 and 3 read row 0. This turns the picture the right way up.
        const int ty = yDest + dy;
        if (ty < 0 || ty >= target->height) continue;
        // Destination rows run top-down, the source rectangle's rows bottom-up.
        const int sy = ySrc + hSrc - 1 - static_cast<int>((static_cast<long long>(dy) * hSrc) / hDest);
        if (sy < 0 || sy >= srcHeight) continue;
        uint8_t* out = target->bits + static_cast<size_t>(ty) * static_cast<size_t>(target->stride);
        for (int dx = 0; dx < wDest; ++dx) {
            const int tx = xDest + dx;
            if (tx < 0 || tx >= target->width) continue;
            // Shrinking 4 columns to 2 reads columns 0 and 2 and drops the rest; the wide product
            // keeps large sizes from overflowing.
            const int sx = xSrc + static_cast<int>((static_cast<long long>(dx) * wSrc) / wDest);
            if (sx < 0 || sx >= srcWidth) continue;
            const uint32_t rgb = reader.Pixel(sx, sy);
            uint8_t* p = out + static_cast<size_t>(tx) * bytesPerPixel;
            // Blue comes first in the bitmap's memory. A fourth byte at 32 bits is left as it was.
            const uint8_t c[3] = {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)};
            for (int k = 0; k < 3; ++k) {
                // A white source leaves the target unchanged under SRCAND, and a black one does so
                // under SRCPAINT.
                if (rop == SRCCOPY) p[k] = c[k];
                else if (rop == SRCAND) p[k] &= c[k];
                else p[k] |= c[k];
            }
        }
    }
    // Returned even when clipping skipped every pixel, so a nonzero result does not prove that
    // something was drawn.
    return hSrc;
}

int SetDIBitsToDevice(VortanaDC* dc, int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                      const void* bits, const BITMAPINFOHEADER* info)
{
    // Equal source and destination sizes make the scaling an identity, leaving a plain clipped
    // copy.
    return StretchDIBits(dc, xDest, yDest, width, height, xSrc, ySrc, width, height, bits, info, SRCCOPY);
}

VortanaBitmap* CreateDIBitmap(const BITMAPINFOHEADER* info, const void* bits)
{
    if (!info || info->biWidth <= 0 || info->biHeight <= 0) return nullptr;
    VortanaBitmap* b = VortanaBitmapCreate(info->biWidth, info->biHeight);
    if (!b) return nullptr;
    // A temporary context on the stack is enough to draw through; the bitmap itself passes to the
    // caller, who releases it with VortanaBitmapFree.
    VortanaDC dc{b};
    if (!SetDIBitsToDevice(&dc, 0, 0, info->biWidth, info->biHeight, 0, 0, bits, info)) {
        VortanaBitmapFree(b);
        return nullptr;
    }
    return b;
}

bool GetDIBits(const VortanaBitmap* bitmap, int bitsPerPixel, uint8_t* bits)
{
    if (!bitmap || !bitmap->bits || !bits || (bitsPerPixel != 24 && bitsPerPixel != 32)) return false;
    if (bitmap->bitsPerPixel != 24 && bitmap->bitsPerPixel != 32) return false;
    // The caller's buffer must hold this many bytes for each row of the bitmap.
    const size_t row = RowBytes(bitsPerPixel, bitmap->width);
    const int inBytes = bitmap->bitsPerPixel / 8, outBytes = bitsPerPixel / 8;
    for (int y = 0; y < bitmap->height; ++y) {
        // Flips the order: output row 0 is the bottom row of the bitmap.
        const uint8_t* in = bitmap->bits + static_cast<size_t>(bitmap->height - 1 - y) * bitmap->stride;
        uint8_t* out = bits + static_cast<size_t>(y) * row;
        // Clears the padding and, at 32 bits, the fourth byte, neither of which the three-byte
        // copies write.
        std::memset(out, 0, row);
        for (int x = 0; x < bitmap->width; ++x) {
            std::memcpy(out + x * outBytes, in + x * inBytes, 3);
        }
    }
    return true;
}

void Polyline(VortanaBitmap* bitmap, const int* x, const int* y, int count, int penWidth, VortanaColorRef colour)
{
    if (!bitmap || !bitmap->bits || !x || !y || count < 2) return;
    if (bitmap->bitsPerPixel != 24 && bitmap->bitsPerPixel != 32) return;
    const int bpp = bitmap->bitsPerPixel / 8;
    const long w = std::max(1L, static_cast<long>(penWidth));
    // The pen covers exactly w pixels each way: offsets -1..1 for width 3, and -1..2 for width 4,
    // where the extra pixel falls right and below. Widths under 1 count as 1.
    const long lo = -(w - 1) / 2, hi = w / 2;
    auto dot = [&](long cx, long cy) {
        // Clipping the square to the bitmap first means that a dot wholly outside gives an empty
        // range and writes nothing.
        const long y0 = std::max(0L, cy + lo), y1 = std::min(static_cast<long>(bitmap->height) - 1, cy + hi);
        const long x0 = std::max(0L, cx + lo), x1 = std::min(static_cast<long>(bitmap->width) - 1, cx + hi);
        for (long py = y0; py <= y1; ++py) {
            for (long px = x0; px <= x1; ++px) {
                uint8_t* p = bitmap->bits + static_cast<size_t>(py) * bitmap->stride + static_cast<size_t>(px) * bpp;
                // The colour has red in its lowest byte while the bitmap stores blue first, so the
                // order is reversed.
                p[0] = uint8_t(colour >> 16);  // blue
                p[1] = uint8_t(colour >> 8);
                p[2] = uint8_t(colour);
            }
        }
    };
    // A joint is drawn as the start of the next segment, while the final point gets no dot of its
    // own. Two equal points draw nothing.
    for (int i = 0; i + 1 < count; ++i) {
        // Bresenham from point i to i+1; the last point of each segment is
        // left out, as a line drawn to a point stops before it.
        long x0 = x[i], y0 = y[i];
        const long x1 = x[i + 1], y1 = y[i + 1];
        constexpr long kFar = 1L << 20;  // a segment this far off the bitmap is not walked
        // Drops this segment alone; the following ones are still drawn.
        if (std::labs(x0) > kFar || std::labs(y0) > kFar || std::labs(x1) > kFar || std::labs(y1) > kFar) continue;
        const long dx = std::labs(x1 - x0), dy = -std::labs(y1 - y0);
        const long sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        // dy is kept negative, so one error term serves both axes. From (0,0) to (3,1) it starts
        // at 2, and the dots fall on (0,0), (1,0) and (2,1).
        long err = dx + dy;
        while (!(x0 == x1 && y0 == y1)) {
            dot(x0, y0);
            const long e2 = 2 * err;
            // Both tests use the same e2, so one pass may step in x and y together, which makes a
            // diagonal move.
            if (e2 >= dy) { err += dy; x0 += sx; }
            if (e2 <= dx) { err += dx; y0 += sy; }
        }
    }
}

}  // namespace vortana

namespace vortana {

namespace {

std::mutex& deviceWidthsLock()
{
    static std::mutex m;
    return m;
}

// Use only with deviceWidthsLock() held. The key is the context's address and nothing here notices
// when a context goes away: forget its width with SetDevicePhysicalWidth(dc, 0) before freeing it,
// or a later context at that address takes it over.
std::map<const VortanaDC*, double>& deviceWidths()
{
    static std::map<const VortanaDC*, double> widths;
    return widths;
}

}  // namespace

namespace {
constexpr double kStandardPixelWidth = 0.28;
double g_defaultPixelWidth = kStandardPixelWidth;  // under deviceWidthsLock()
}  // namespace

void SetDefaultPixelWidth(double millimetresPerPixel)
{
    std::lock_guard<std::mutex> lock(deviceWidthsLock());
    g_defaultPixelWidth =
        millimetresPerPixel > 0 && std::isfinite(millimetresPerPixel) ? millimetresPerPixel : kStandardPixelWidth;
}

double GetDefaultPixelWidth()
{
    std::lock_guard<std::mutex> lock(deviceWidthsLock());
    return g_defaultPixelWidth;
}

void SetDevicePhysicalWidth(const VortanaDC* dc, double millimetres)
{
    if (!dc) return;
    std::lock_guard<std::mutex> lock(deviceWidthsLock());
    if (millimetres > 0 && std::isfinite(millimetres))
        deviceWidths()[dc] = millimetres;
    else
        deviceWidths().erase(dc);
}

int GetDeviceCaps(const VortanaDC* dc, int index)
{
    const int pixels = dc && dc->bitmap ? std::max(0, dc->bitmap->width) : 0;
    if (index == HORZRES) return pixels;
    // A context without pixels reports 0 even if a width was set for it.
    if (index != HORZSIZE || pixels == 0) return 0;
    double mm = 0;
    {
        // One lock covers both the default and the map, so the two are read in a consistent state.
        std::lock_guard<std::mutex> lock(deviceWidthsLock());
        // 1024 pixels at 0.28 mm are 286.72 mm, reported as 287, unless the context has a width of
        // its own.
        mm = pixels * g_defaultPixelWidth;
        const auto it = deviceWidths().find(dc);
        if (it != deviceWidths().end()) mm = it->second;
    }
    // The cap keeps a huge width within the range of int before it is rounded and cast.
    return static_cast<int>(std::lround(std::min(mm, 2147483647.0)));
}

}  // namespace vortana
