/*
 * Turns a packed DIB into the bytes of a bitmap file whose pixel rows form one LZO block, and
 * turns such bytes back into a DIB. Writing goes from the image's DIB through BuildQziBytes and
 * PackLzoBlock to the disk; reading takes a whole file into memory and hands it to ReadFromBytes,
 * so files and memory streams share ParseQziBytes. Between the colour table and the block stand
 * two 32-bit counts, the unpacked and the packed size, and the parser checks both before it
 * unpacks. The LZO library is started on first use.
 */
#include "QzimageQzi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include <lzo/lzo1x.h>

namespace qzimage {

using vortana::BI_BITFIELDS;
using vortana::BI_RLE4;
using vortana::BI_RLE8;

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
void Put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

bool LzoReady()
{
    // A local static runs lzo_init once, even when several threads arrive together, and its result
    // is kept for later calls.
    static const bool ok = lzo_init() == LZO_E_OK;
    return ok;
}

size_t WorstCase(size_t raw) { return raw + raw / 64 + 19 + 64; }

// The whole file in a buffer that is not cleared first (it is overwritten).
bool ReadWholeFile(const char* name, std::unique_ptr<uint8_t[]>* bytes, size_t* count)
{
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        // The extra byte keeps the request above zero for an empty file, which is then read as a
        // count of 0.
        bytes->reset(new (std::nothrow) uint8_t[static_cast<size_t>(size) + 1]);
        ok = *bytes && (size == 0 || std::fread(bytes->get(), 1, static_cast<size_t>(size), f) == static_cast<size_t>(size));
        *count = static_cast<size_t>(size);
    }
    std::fclose(f);
    return ok;
}

}  // namespace

int PackLzoInto(const uint8_t* source, size_t size, uint8_t* destination, size_t capacity, size_t* packedSize)
{
    if (packedSize) *packedSize = 0;
    if (!LzoReady() || !destination) return 0;
    // The compressor may write up to its worst case whatever it ends with, so
    // a buffer that small goes through a work buffer.
    std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
    lzo_uint out = 0;
    if (capacity >= WorstCase(size)) {
        if (lzo1x_1_compress(source, size, destination, &out, work.data()) != LZO_E_OK) return 0;
    } else {
        std::vector<uint8_t> packed(WorstCase(size));
        if (lzo1x_1_compress(source, size, packed.data(), &out, work.data()) != LZO_E_OK) return 0;
        // The block is judged by its real length here, so a buffer below the worst case still
        // works when the data packs well.
        if (out > capacity) return 0;
        std::memcpy(destination, packed.data(), out);
    }
    if (packedSize) *packedSize = out;
    return 1;
}

// The vector starts at the worst case, which sends PackLzoInto down its direct path, and is then
// cut to the packed length.
int PackLzoBlock(const uint8_t* source, size_t rawSize, std::vector<uint8_t>* packed)
{
    try {
        packed->resize(WorstCase(rawSize));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    size_t n = 0;
    if (!PackLzoInto(source, rawSize, packed->data(), packed->size(), &n)) {
        packed->clear();
        return 0;
    }
    packed->resize(n);
    return 1;
}

// The bounds-checking decompressor stops at the capacity given in *size; on failure *size keeps
// the value the caller set.
int UnpackLzoBlock(const uint8_t* packed, size_t packedSize, uint8_t* destination, size_t* size)
{
    if (!LzoReady() || !size) return 0;
    lzo_uint out = *size;
    const int rc = lzo1x_decompress_safe(packed, packedSize, destination, &out, nullptr);
    if (rc != LZO_E_OK) return 0;
    *size = out;
    return 1;
}

// Layout: 14-byte file header, 40-byte info header, colour table, two counts, block. With a
// 1024-byte table the counts start at 14 + 40 + 1024 = 1078 and the block at 1086. For images that
// are not run-length coded, biSizeImage is also rewritten in the caller's DIB.
int BuildQziBytes(uint8_t* dib, std::vector<uint8_t>* out)
{
    if (!dib || !out) return 0;
    BITMAPINFOHEADER* bi = DibHeader(dib);
    if (bi->biSize != 40 || bi->biWidth <= 0 || bi->biHeight <= 0) return 0;
    const bool rle = bi->biCompression == BI_RLE8 || bi->biCompression == BI_RLE4;
    if (!rle) {
        const uint64_t image = DibRowBytes(bi->biBitCount, bi->biWidth) * static_cast<uint64_t>(bi->biHeight);
        if (image > kMaxImageBytes) return 0;
        bi->biSizeImage = static_cast<uint32_t>(image);
    }
    // Headers as the bitmap file of the image has them: a 1-bit image with
    // its two colours only.
    BITMAPINFOHEADER stored = *bi;
    if (stored.biBitCount == 1 && stored.biCompression == vortana::BI_RGB && stored.biClrUsed > 2) stored.biClrUsed = 2;
    // Bit-field images carry three 32-bit colour masks, 12 bytes, in place of a colour table.
    const uint32_t table = bi->biCompression == BI_BITFIELDS ? 12 : DibColourTableBytes(&stored);
    const uint32_t image = bi->biSizeImage;
    std::vector<uint8_t> packed;
    if (!PackLzoBlock(DibBits(dib), image, &packed)) return 0;
    const size_t total = 14 + 40 + size_t(table) + 8 + packed.size();
    try {
        out->assign(total, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    uint8_t* p = out->data();
    p[0] = 'B';
    p[1] = 'M';
    // The length field counts the pixel rows unpacked, as a plain bitmap would; the real length of
    // the block is the second count after the table.
    Put32(p + 2, 14 + 40 + table + image);
    Put32(p + 10, 14 + 40 + table);
    std::memcpy(p + 14, &stored, 40);
    std::memcpy(p + 54, dib + 40, table);
    Put32(p + 54 + table, image);
    Put32(p + 58 + table, static_cast<uint32_t>(packed.size()));
    std::memcpy(p + 62 + table, packed.data(), packed.size());
    return 1;
}

// Both forms of the stream end in one DIB with a 40-byte header and four-byte colour entries; the
// old 12-byte header is widened on the way. The caller owns the block, which comes from calloc.
uint8_t* ParseQziBytes(const uint8_t* bytes, size_t count, size_t* blockSize)
{
    if (!bytes) return nullptr;
    size_t headerAt = 0;
    size_t sizesAt = 0;
    if (count >= 14 && bytes[0] == 'B' && bytes[1] == 'M') {
        headerAt = 14;
        sizesAt = Le32(bytes + 10);
    }
    if (count < headerAt + 12) return nullptr;
    const uint8_t* h = bytes + headerAt;
    const uint32_t headerSize = Le32(h);
    BITMAPINFOHEADER bi{};
    bool core = false;
    if (headerSize == 12) {
        core = true;
        bi.biWidth = Le16(h + 4);
        bi.biHeight = Le16(h + 6);
        bi.biPlanes = Le16(h + 8);
        bi.biBitCount = Le16(h + 10);
    } else if (headerSize >= 40 && headerSize <= 4096) {
        if (count < headerAt + headerSize) return nullptr;
        std::memcpy(&bi, h, 40);
    } else {
        return nullptr;
    }
    bi.biSize = 40;
    if (bi.biWidth <= 0 || bi.biHeight <= 0) return nullptr;
    const int bits = bi.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
    const bool rle = bi.biCompression == BI_RLE8 || bi.biCompression == BI_RLE4;
    uint32_t colours = 0;
    if (bi.biCompression == BI_BITFIELDS) {
        bi.biClrUsed = 0;
    } else {
        // A count of 0 means the full table for the depth: 16 colours at 4 bits, none above 8
        // bits.
        colours = bi.biClrUsed ? bi.biClrUsed : (bits <= 8 ? (1u << bits) : 0);
        if (colours > 256) return nullptr;
        bi.biClrUsed = colours;
    }
    const size_t entry = core ? 3 : 4;
    const size_t tableAt = headerAt + headerSize;
    const size_t tableBytes = bi.biCompression == BI_BITFIELDS ? 12 : colours * entry;
    if (tableAt + tableBytes > count) return nullptr;
    const uint64_t row = DibRowBytes(bits, bi.biWidth);
    const uint64_t plain = row * static_cast<uint64_t>(bi.biHeight);
    // Dividing back catches a product that wrapped around in 64 bits.
    if (row == 0 || plain / row != static_cast<uint64_t>(bi.biHeight) || plain > kMaxImageBytes) return nullptr;
    uint64_t image = plain;
    if (rle) {
        if (bi.biSizeImage == 0 || bi.biSizeImage > kMaxImageBytes) return nullptr;
        image = bi.biSizeImage;
    } else {
        bi.biSizeImage = static_cast<uint32_t>(plain);
    }
    // Without a file header there is no stored offset, so the counts follow the colour table
    // directly.
    if (sizesAt == 0) sizesAt = tableAt + tableBytes;
    // The order matters: sizesAt is known not to pass count before it is subtracted.
    if (sizesAt < tableAt + tableBytes || sizesAt > count || count - sizesAt < 8) return nullptr;
    const uint32_t raw = Le32(bytes + sizesAt);
    const uint32_t packedSize = Le32(bytes + sizesAt + 4);
    if (raw != image || packedSize > count - sizesAt - 8) return nullptr;

    const size_t head = 40 + (bi.biCompression == BI_BITFIELDS ? 12 : 4 * size_t(colours));
    // Run-length data may be shorter or longer than the plain rows; the block has room for the
    // larger of the two.
    const size_t total = head + static_cast<size_t>(image > plain ? image : plain);
    auto* dib = static_cast<uint8_t*>(std::calloc(total, 1));
    if (!dib) return nullptr;
    std::memcpy(dib, &bi, 40);
    if (bi.biCompression == BI_BITFIELDS) {
        std::memcpy(dib + 40, bytes + tableAt, 12);
    } else {
        for (uint32_t i = 0; i < colours; ++i) {
            const uint8_t* e = bytes + tableAt + i * entry;
            uint8_t* o = dib + 40 + 4 * size_t(i);
            o[0] = e[0];
            o[1] = e[1];
            o[2] = e[2];
            o[3] = core ? 0 : e[3];
        }
    }
    size_t unpacked = static_cast<size_t>(image);
    // A block that unpacks to fewer bytes than announced is refused too.
    if (!UnpackLzoBlock(bytes + sizesAt + 8, packedSize, dib + head, &unpacked) || unpacked != image) {
        std::free(dib);
        return nullptr;
    }
    if (blockSize) *blockSize = total;
    return dib;
}

int CQzimageQzi::ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel)
{
    return QueryDibFileInfo(UseName(fileName).c_str(), width, height, bitsPerPixel);
}

bool CQzimageQzi::ReadFromBytes(const uint8_t* bytes, size_t count)
{
    size_t size = 0;
    uint8_t* dib = ParseQziBytes(bytes, count, &size);
    // A failed parse drops the previous image too and zeroes the size fields.
    if (!dib) {
        FreeImage();
        m_width = m_height = m_bitsPerPixel = m_bytesPerRow = 0;
        return false;
    }
    AdoptDib(dib, size);
    m_colourType = m_bitsPerPixel <= 8 ? kColourGrey : kColourTrue;
    if (m_bitsPerPixel <= 8) {
        if (std::unique_ptr<CPalette> palette = MakeDibPalette(m_dib, 0)) {
            m_palette = std::move(palette);
            m_colourType = kColourPalette;
        }
    }
    return true;
}

int CQzimageQzi::Read(const CString& fileName)
{
    std::unique_ptr<uint8_t[]> bytes;
    size_t count = 0;
    if (!ReadWholeFile(UseName(fileName).c_str(), &bytes, &count)) return 0;
    return ReadFromBytes(bytes.get(), count) ? 1 : 0;
}

int CQzimageQzi::Write(const CString& fileName)
{
    if (!m_dib) return 0;
    // The DIB's own table is what gets stored, so the palette's colours are copied into it first.
    CopyPaletteToDib(m_dib, m_palette.get(), 0);
    std::vector<uint8_t> bytes;
    if (!BuildQziBytes(m_dib, &bytes)) return 0;
    std::FILE* f = std::fopen(UseName(fileName).c_str(), "wb");
    if (!f) return 0;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands before the && so that the file is closed even after a short write, and a
    // failure to flush counts as a failed write.
    ok = std::fclose(f) == 0 && ok;
    return ok ? 1 : 0;
}

int CQzimageQzi::GetDescription(char* text1, char* text2)
{
    if (text1) std::sprintf(text1, "Brevant Image format, %ld bit.", static_cast<long>(m_bitsPerPixel));
    if (text2) text2[0] = '\0';
    return 1;
}

bool CQzimageQzi::Recognise(const uint8_t* head, size_t size)
{
    // The headers are those of a bitmap file; whether the rows are packed is
    // settled by reading.
    return size >= 18 && head[0] == 'B' && head[1] == 'M' && Le32(head + 14) == 40;
}

}  // namespace qzimage
