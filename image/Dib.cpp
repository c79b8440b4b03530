/*
 * Builds, reads and writes bitmaps held as one block of header, colour table or masks, and pixel
 * rows. The position of the rows is not stored but worked out from the compression and
 * colours-used fields, so the code that makes a block must set these before it places pixels.
 * Loading goes from the headers through layout and size checks to the table and the pixels, and
 * brings 12-byte headers, run-length data and top-down rows to one plain bottom-up form. Saving
 * writes that form back behind a new file header. Blocks come from calloc and belong to the
 * caller, who returns them through FreeDib.
 */
#include "StdioFile.h"
#include "Dib.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qzimage {

using vortana::BI_BITFIELDS;
using vortana::BI_RGB;
using vortana::BI_RLE4;
using vortana::BI_RLE8;
using vortana::BITMAPCOREHEADER;
using vortana::PALETTEENTRY;

namespace {

// The sixteen colours a new colour table starts with, as red, green, blue.
constexpr uint8_t kDefaultColours[16][3] = {
    {0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// The 40-byte header and 256 entries of 4 bytes make 1064. Images with a smaller table have the
// rest as spare bytes behind their rows.
constexpr size_t kBlankSlack = 1064;  // a full 256-entry table always fits

// Put together byte by byte, so neither the alignment of p nor the byte order of the machine
// matters.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// Run-length coding goes with its own bit count only, and bit fields with 16 or 32 bits.
// LoadDibFile relies on this check before it derives table and row sizes from the bit count.
bool ValidLayout(int bitCount, uint32_t compression)
{
    switch (bitCount) {
    case 1: case 24: return compression == BI_RGB;
    case 4: return compression == BI_RGB || compression == BI_RLE4;
    case 8: return compression == BI_RGB || compression == BI_RLE8;
    case 16: case 32: return compression == BI_RGB || compression == BI_BITFIELDS;
    default: return false;
    }
}

using File = vortana::StdioFile;

// What the headers at the start of a bitmap file say.
struct HeaderInfo {
    BITMAPINFOHEADER header{};  // widened to the 40-byte form, biSize 40
    bool core = false;
    // Records the sign of the stored height; the height in header is positive once ReadHeaders has
    // succeeded.
    bool topDown = false;
    uint32_t masks[3] = {0, 0, 0};
    // Set for headers of 52 bytes or more. Otherwise LoadDibFile takes the masks from the 12 bytes
    // after the header.
    bool masksInHeader = false;
    long start = 0;        // where the file (or the info header) starts
    long tableStart = 0;   // first byte after the info header
    uint32_t bitsOffset = 0;  // from the file header; 0 when there was none
};

// Reads the file header (when there is one) and the info header.
bool ReadHeaders(File& f, HeaderInfo& h)
{
    // Kept because the pixel offset in the file header counts from here.
    h.start = f.Tell();
    uint8_t fh[14];
    if (!f.Read(fh, sizeof fh)) return false;
    // Without the letters BM the 14 bytes already read are the start of the info header, so the
    // position goes back to read them again.
    if (fh[0] == 'B' && fh[1] == 'M') {
        h.bitsOffset = Le32(fh + 10);
    } else if (!f.Seek(h.start)) {
        return false;
    }
    const long headerStart = f.Tell();
    uint8_t raw[64];
    if (!f.Read(raw, 4)) return false;
    const uint32_t size = Le32(raw);
    BITMAPINFOHEADER& bi = h.header;
    // The 12-byte form has unsigned 16-bit sizes, so its height cannot be negative. The fields it
    // lacks stay 0, which means uncompressed and no explicit colour count.
    if (size == sizeof(BITMAPCOREHEADER)) {
        if (!f.Read(raw + 4, 8)) return false;
        h.core = true;
        bi.biWidth = Le16(raw + 4);
        bi.biHeight = Le16(raw + 6);
        bi.biPlanes = Le16(raw + 8);
        bi.biBitCount = Le16(raw + 10);
    } else if (size >= 40 && size <= 4096) {
        // Later header versions extend the 40-byte one; with bit fields their
        // masks follow at byte 40.
        const size_t want = size >= 52 ? 52 : 40;
        if (!f.Read(raw + 4, want - 4)) return false;
        std::memcpy(&bi, raw, 40);
        if (want == 52) {
            for (int i = 0; i < 3; ++i) h.masks[i] = Le32(raw + 40 + 4 * i);
            h.masksInHeader = true;
        }
    } else {
        return false;
    }
    bi.biSize = 40;
    // Uses the size the header states, not the 40 or 52 bytes read, so the unread rest of a longer
    // header is skipped. A 124-byte header puts the table 124 bytes after its start.
    h.tableStart = headerStart + static_cast<long>(size);
    if (bi.biHeight < 0) {
        // The smallest 32-bit value has no positive counterpart, so negating it would overflow.
        if (bi.biHeight == INT32_MIN) return false;
        h.topDown = true;
        bi.biHeight = -bi.biHeight;
    }
    return bi.biWidth > 0 && bi.biHeight > 0;
}

}  // namespace

// Rounds the bits of a row up to whole 32-bit words. Five pixels of 24 bits are 120 bits; (120 +
// 31) / 32 is 4 words, so 16 bytes with one byte of padding. Zero or negative input gives 0, which
// callers treat as a refusal.
size_t DibRowBytes(int bitCount, int width)
{
    if (bitCount <= 0 || width <= 0) return 0;
    return ((static_cast<size_t>(bitCount) * static_cast<size_t>(width) + 31) / 32) * 4;
}

uint32_t CountDibColours(const void* header)
{
    if (!header) return 0;
    const auto* p = static_cast<const uint8_t*>(header);
    int bitCount;
    // The first four bytes hold the header's own size in both forms and so tell them apart. The
    // 12-byte form has no colours-used field, and its count can only follow from the bit count.
    if (Le32(p) == sizeof(BITMAPCOREHEADER)) {
        bitCount = Le16(p + 10);
    } else {
        const auto* bi = static_cast<const BITMAPINFOHEADER*>(header);
        if (bi->biClrUsed) return bi->biClrUsed;
        bitCount = bi->biBitCount;
    }
    switch (bitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

uint32_t DibColourTableBytes(const void* header)
{
    if (!header) return 0;
    const bool core = Le32(static_cast<const uint8_t*>(header)) == sizeof(BITMAPCOREHEADER);
    return CountDibColours(header) * (core ? 3u : 4u);
}

// Expects the 40-byte header. A 256-colour image has its rows at 40 + 1024 = 1064, one with bit
// fields at 40 + 12 = 52. Changing biClrUsed in a finished block therefore moves the place where
// rows are looked for.
const uint8_t* DibBits(const uint8_t* dib)
{
    if (!dib) return nullptr;
    const BITMAPINFOHEADER* bi = DibHeader(dib);
    if (bi->biCompression == BI_BITFIELDS) return dib + 40 + 12;
    return dib + 40 + 4 * static_cast<size_t>(bi->biClrUsed);
}

uint8_t* DibBits(uint8_t* dib) { return const_cast<uint8_t*>(DibBits(static_cast<const uint8_t*>(dib))); }

uint8_t* NewBlankDib(int bitCount, int width, int height, size_t* blockSize)
{
    if (width <= 0 || height <= 0) return nullptr;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return nullptr;
    const uint64_t row = DibRowBytes(bitCount, width);
    const uint64_t image = row * static_cast<uint64_t>(height);
    // The limit lies below 2^31, so the image size fits the 32-bit biSizeImage field and the total
    // with the slack still stays in range.
    if (row == 0 || image / row != static_cast<uint64_t>(height) || image > kMaxImageBytes) return nullptr;
    const size_t total = static_cast<size_t>(image) + kBlankSlack;
    // Zeroed memory gives pixels of value 0, black colour slots and zero header fields without
    // further code.
    auto* dib = static_cast<uint8_t*>(std::calloc(total, 1));
    if (!dib) return nullptr;
    BITMAPINFOHEADER* bi = DibHeader(dib);
    bi->biSize = 40;
    bi->biWidth = width;
    bi->biHeight = height;
    bi->biPlanes = 1;
    bi->biBitCount = static_cast<uint16_t>(bitCount);
    bi->biCompression = BI_RGB;
    bi->biSizeImage = static_cast<uint32_t>(image);
    // A 1-bit image gets room for 8 entries, so its rows start at 40 + 32 = 72. SaveDibFile cuts
    // the table to two entries in the file.
    bi->biClrUsed = bitCount == 1 ? 8 : bitCount == 4 ? 16 : bitCount == 8 ? 256 : 0;
    // 1-bit tables stay black; the others get whole runs of the sixteen colours.
    if (bitCount == 4 || bitCount == 8) {
        uint8_t* table = dib + 40;
        for (uint32_t i = 0; i < bi->biClrUsed; ++i) {
            // Entry 17 of an 8-bit table repeats colour 1, (128, 0, 0), stored as the bytes 0, 0,
            // 128.
            const uint8_t* c = kDefaultColours[i % 16];
            table[4 * i] = c[2];
            table[4 * i + 1] = c[1];
            table[4 * i + 2] = c[0];
        }
    }
    if (blockSize) *blockSize = total;
    return dib;
}

void FreeDib(uint8_t* dib) { std::free(dib); }

// Reads the table directly after the 40-byte header and turns its blue, green, red order into the
// red, green, blue of the palette entries. With bit fields those bytes are masks, hence no
// palette.
std::unique_ptr<CPalette> MakeDibPalette(const uint8_t* dib, uint8_t flags)
{
    if (!dib) return nullptr;
    const BITMAPINFOHEADER* bi = DibHeader(dib);
    const uint32_t count = bi->biClrUsed & 0xFFFF;
    if (count == 0 || bi->biCompression == BI_BITFIELDS) return nullptr;
    std::vector<PALETTEENTRY> entries(count);
    const uint8_t* table = dib + 40;
    for (uint32_t i = 0; i < count; ++i)
        entries[i] = PALETTEENTRY{table[4 * i + 2], table[4 * i + 1], table[4 * i], flags};
    return std::make_unique<CPalette>(std::move(entries));
}

int CopyPaletteToDib(uint8_t* dib, const CPalette* palette, int usage)
{
    if (!dib) return 0;
    BITMAPINFOHEADER* bi = DibHeader(dib);
    uint32_t count = bi->biClrUsed;
    // A count of 0 at 8 bits or fewer stands for the full table, for example 1 << 4 = 16 entries.
    if (count == 0 && bi->biBitCount <= 8) count = 1u << bi->biBitCount;
    if (count == 0) return 0;
    if (count == 3 && bi->biCompression == BI_BITFIELDS) return 0;
    if (bi->biCompression == BI_BITFIELDS) return 0;  // the slots hold the masks
    uint8_t* table = dib + 40;
    if (usage == 1) {
        // Index tables use 16-bit words, so they fill only the first half of the 4-byte slots.
        auto* indexes = reinterpret_cast<uint16_t*>(table);
        for (uint32_t i = 0; i < count; ++i) indexes[i] = static_cast<uint16_t>(i);
        return 1;
    }
    if (!palette) palette = &vortana::DefaultPalette();
    const uint32_t n = count > 256 ? 256 : count;
    // Starts out zeroed, so slots the palette does not fill are written as black.
    PALETTEENTRY entries[256] = {};
    palette->GetPaletteEntries(0, static_cast<int>(n), entries);
    for (uint32_t i = 0; i < n; ++i) {
        table[4 * i] = entries[i].peBlue;
        table[4 * i + 1] = entries[i].peGreen;
        table[4 * i + 2] = entries[i].peRed;
        table[4 * i + 3] = 0;
    }
    return 1;
}

// Reads the headers only and does not check whether LoadDibFile supports the layout. The height
// comes back positive for top-down files too.
int QueryDibFileInfo(const char* fileName, int* width, int* height, int* bitsPerPixel)
{
    File f(fileName, "rb");
    if (!f.get()) return 0;
    HeaderInfo h;
    if (!ReadHeaders(f, h)) return 0;
    if (width) *width = h.header.biWidth;
    if (height) *height = h.header.biHeight;
    // Two 16-bit factors can reach 65535 x 65535, which is more than an int holds, hence the
    // 64-bit product.
    const int64_t bits = int64_t(h.header.biBitCount) * int64_t(h.header.biPlanes);
    if (bits > INT32_MAX) return 0;
    if (bitsPerPixel) *bitsPerPixel = static_cast<int>(bits);
    return 1;
}

uint8_t* LoadDibFile(const char* fileName, int packed, size_t* blockSize)
{
    // The packed rows belong to the system's own raster format, which brings
    // its own row packing; plain bitmap files are read here.
    if (packed) return nullptr;
    File f(fileName, "rb");
    if (!f.get()) return nullptr;
    const long fileSize = f.Size();
    if (fileSize <= 0) return nullptr;
    HeaderInfo h;
    if (!ReadHeaders(f, h)) return nullptr;
    BITMAPINFOHEADER bi = h.header;
    if (!ValidLayout(bi.biBitCount, bi.biCompression)) return nullptr;
    // Remembered here because biCompression is set to plain once the runs have been read, while
    // later steps still need to know.
    const bool rle = bi.biCompression == BI_RLE8 || bi.biCompression == BI_RLE4;
    if (rle && h.topDown) return nullptr;  // run-length rows are bottom-up by definition

    // Colour table (or masks) as the file holds it.
    uint32_t colours = 0;
    if (bi.biCompression == BI_BITFIELDS) {
        // DibBits places the rows by the masks in this case, so no colour table is kept.
        bi.biClrUsed = 0;
    } else {
        colours = bi.biClrUsed ? bi.biClrUsed : (bi.biBitCount <= 8 ? (1u << bi.biBitCount) : 0);
        if (colours > 256) return nullptr;
        // The count is written back even when the file left it at 0; otherwise DibBits would look
        // for the rows right behind the header.
        bi.biClrUsed = colours;
    }
    if (!f.Seek(h.tableStart)) return nullptr;
    const uint32_t entryBytes = h.core ? 3 : 4;
    std::vector<uint8_t> table(static_cast<size_t>(colours) * entryBytes);
    uint32_t masks[3] = {h.masks[0], h.masks[1], h.masks[2]};
    if (bi.biCompression == BI_BITFIELDS && !h.masksInHeader) {
        uint8_t m[12];
        if (!f.Read(m, sizeof m)) return nullptr;
        for (int i = 0; i < 3; ++i) masks[i] = Le32(m + 4 * i);
    }
    // The table is checked against the file length before it is read. An empty table, as in most
    // 24-bit files, skips both steps.
    if (!table.empty() && (f.Tell() + static_cast<long>(table.size()) > fileSize || !f.Read(table.data(), table.size())))
        return nullptr;

    // Pixel block: plain rows, row size x height; run-length data are read
    // in their stored size.
    const uint64_t row = DibRowBytes(bi.biBitCount, bi.biWidth);
    const uint64_t plain = row * static_cast<uint64_t>(bi.biHeight);
    if (row == 0 || plain / row != static_cast<uint64_t>(bi.biHeight) || plain > kMaxImageBytes) return nullptr;
    uint64_t stored = plain;
    if (rle) {
        // The length of run-length data cannot be worked out from width and height, so the header
        // has to state it.
        if (bi.biSizeImage == 0) return nullptr;
        stored = bi.biSizeImage;
    } else {
        bi.biSizeImage = static_cast<uint32_t>(plain);
    }
    // The offset counts from the start of the file header. Without a file header the pixels follow
    // directly, and the position is already behind the table or masks.
    const long bitsPos = h.bitsOffset ? h.start + static_cast<long>(h.bitsOffset) : f.Tell();
    // Refuses a file too short for its pixels before the image block is allocated.
    if (bitsPos < 0 || static_cast<uint64_t>(bitsPos) + stored > static_cast<uint64_t>(fileSize)) return nullptr;

    // Run-length data are expanded here into plain rows: every operation on
    // the image (pixels, copies, saving, conversions) sees the picture, not
    // the runs.
    std::vector<uint8_t> runs;
    if (rle) {
        runs.resize(static_cast<size_t>(stored));
        if (!f.Seek(bitsPos) || !f.Read(runs.data(), runs.size())) return nullptr;
        bi.biCompression = vortana::BI_RGB;
        bi.biSizeImage = static_cast<uint32_t>(plain);
    }
    // Computed after the run-length case has become plain. Entries always take 4 bytes in memory,
    // even where a 12-byte header stores 3 in the file.
    const size_t head = 40 + (bi.biCompression == BI_BITFIELDS ? 12 : 4 * static_cast<size_t>(colours));
    const size_t total = head + static_cast<size_t>(plain);
    auto* dib = static_cast<uint8_t*>(std::calloc(total, 1));
    if (!dib) return nullptr;
    std::memcpy(dib, &bi, 40);
    if (bi.biCompression == BI_BITFIELDS) {
        std::memcpy(dib + 40, masks, 12);
    } else {
        for (uint32_t i = 0; i < colours; ++i) {
            const uint8_t* e = table.data() + static_cast<size_t>(i) * entryBytes;
            uint8_t* out = dib + 40 + 4 * static_cast<size_t>(i);
            out[0] = e[0];
            out[1] = e[1];
            out[2] = e[2];
            out[3] = h.core ? 0 : e[3];
        }
    }
    uint8_t* bits = dib + head;
    if (rle) {
        std::vector<uint8_t> rows;
        vortana::ExpandRle(runs.data(), runs.size(), bi.biBitCount, bi.biWidth, bi.biHeight, rows);
        // Takes no more than the block has room for. If the expansion gives fewer bytes, the
        // remaining rows keep the zeros from calloc.
        std::memcpy(bits, rows.data(), std::min(rows.size(), static_cast<size_t>(plain)));
    } else if (!f.Seek(bitsPos) || !f.Read(bits, static_cast<size_t>(stored))) {
        std::free(dib);
        return nullptr;
    }
    if (h.topDown) {
        std::vector<uint8_t> tmp(static_cast<size_t>(row));
        // Swaps rows from both ends towards the middle. With 5 rows, 0 and 4 then 1 and 3 change
        // places, and row 2 stays.
        for (int64_t a = 0, b = bi.biHeight - 1; a < b; ++a, --b) {
            uint8_t* ra = bits + static_cast<size_t>(a) * row;
            uint8_t* rb = bits + static_cast<size_t>(b) * row;
            std::memcpy(tmp.data(), ra, row);
            std::memcpy(ra, rb, row);
            std::memcpy(rb, tmp.data(), row);
        }
    }
    if (blockSize) *blockSize = total;
    return dib;
}

// Updates biSizeImage in the caller's block for plain images; run-length data keep the size they
// state. The table cut below is made in a copy of the header, so DibBits still finds the rows in
// memory.
int SaveDibFile(const char* fileName, uint8_t* dib, int packed)
{
    if (!dib || packed) return 0;
    BITMAPINFOHEADER* bi = DibHeader(dib);
    if (bi->biSize != 40) return 0;
    if (bi->biCompression != BI_RLE8 && bi->biCompression != BI_RLE4) {
        const uint64_t image = DibRowBytes(bi->biBitCount, bi->biWidth) * static_cast<uint64_t>(bi->biHeight > 0 ? bi->biHeight : 0);
        if (image > kMaxImageBytes) return 0;
        bi->biSizeImage = static_cast<uint32_t>(image);
    }
    // A 1-bit file holds its two colours only: readers refuse a longer
    // table, although the image in memory keeps room for more.
    BITMAPINFOHEADER stored = *bi;
    if (stored.biBitCount == 1 && stored.biCompression == vortana::BI_RGB && stored.biClrUsed > 2) stored.biClrUsed = 2;
    // With bit fields the three masks stand where the table would be.
    const uint32_t tableBytes = bi->biCompression == BI_BITFIELDS ? 12 : DibColourTableBytes(&stored);
    // For example 14 + 40 + 1024 = 1078 for 256 colours, 54 for 24-bit images without a table and
    // 62 for 1-bit images.
    const uint32_t offset = 14 + 40 + tableBytes;
    const uint64_t fileSize = uint64_t(offset) + bi->biSizeImage;
    // The file header has only 32 bits for the file size.
    if (fileSize > 0xFFFFFFFFull) return 0;
    uint8_t fh[14] = {'B', 'M'};
    auto put32 = [](uint8_t* p, uint32_t v) {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        p[3] = uint8_t(v >> 24);
    };
    put32(fh + 2, static_cast<uint32_t>(fileSize));
    put32(fh + 10, offset);
    File f(fileName, "wb");
    if (!f.get()) return 0;
    bool ok = std::fwrite(fh, 1, sizeof fh, f.get()) == sizeof fh;
    ok = ok && std::fwrite(&stored, 1, 40, f.get()) == 40;
    // For a 1-bit image this writes the first two entries only, while the rows on the next line
    // come from behind all entries in memory.
    ok = ok && std::fwrite(dib + 40, 1, tableBytes, f.get()) == tableBytes;
    ok = ok && (bi->biSizeImage == 0 || std::fwrite(DibBits(dib), 1, bi->biSizeImage, f.get()) == bi->biSizeImage);
    // Close comes first so that it runs even after a failed write. Buffered data may reach the
    // disk only then, so its result counts as well.
    ok = f.Close() && ok;
    if (!ok) std::remove(fileName);
    return ok ? 1 : 0;
}

}  // namespace qzimage
