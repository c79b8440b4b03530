/*
 * Reads and writes rasters kept as raw samples with a text header and an optional colour table
 * beside them. Reading derives the sibling names from the stem, checks the header against the file
 * length before allocating, then turns top-down RGB samples into the bottom-up BGR rows held in
 * memory; writing reverses this. The layout chosen at construction decides both the extension and
 * the sample order, and the LAYOUT line of a header is not consulted. Write fills the final names
 * directly, while WriteReplacing sends the same writer to temporary names and renames them
 * afterwards.
 */
#include "QzimageBands.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <strings.h>
#include <sys/stat.h>

#include "TempFiles.h"

namespace qzimage {

namespace {

const char* LayoutExtension(BandLayout layout)
{
    switch (layout) {
    case BandLayout::Bil: return ".bil";
    case BandLayout::Bip: return ".bip";
    case BandLayout::Bsq: return ".bsq";
    }
    return ".bil";
}

// The path without its extension (folder and name).
CString Stem(const CString& path)
{
    // Both separators count, and a dot is taken as the extension only after the last of them: in
    // "/data.v2/tile" the dot at 5 lies before the slash at 8, so the path comes back whole.
    const int slash = std::max(path.ReverseFind('/'), path.ReverseFind('\\'));
    const int dot = path.ReverseFind('.');
    return dot > slash ? path.Left(dot) : path;
}

// A failure gives length 0, which Read then refuses as too short, since it asks for at least one
// row.
uint64_t FileLength(const CString& name)
{
    std::error_code ec;
    const auto n = std::filesystem::file_size(name.c_str(), ec);
    return ec ? 0 : static_cast<uint64_t>(n);
}

// A new file gets the usual permissions, a replaced one keeps its own.
void TakePermissions(const std::filesystem::path& temp, const std::filesystem::path& target)
{
    struct stat st{};
    // An existing target passes on its mode, including the set-id and sticky bits.
    if (::stat(target.c_str(), &st) == 0) {
        ::chmod(temp.c_str(), st.st_mode & 07777);
        return;
    }
    // The mask can only be read by setting it, so the second call puts the old value back. With a
    // mask of 022 the new file gets 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temp.c_str(), 0666 & ~mask);
}

// A short count is a failure, so a file ending inside a row makes Read fail.
bool ReadExactly(std::FILE* f, uint8_t* buffer, size_t n) { return std::fread(buffer, 1, n, f) == n; }

}  // namespace

BandFileNames MakeBandFileNames(const CString& path, BandLayout layout)
{
    const CString stem = Stem(path);
    return BandFileNames{stem + LayoutExtension(layout), stem + ".hdr", stem + ".clr"};
}

void ReadIndexRow(const CQzimageFormat& image, int yFromTop, uint8_t* out)
{
    const int w = image.GetWidth();
    // Rows are stored bottom-up: in an image 100 high, y 0 is stored row 99.
    const uint8_t* row = image.GetBits() + static_cast<size_t>(image.GetHeight() - 1 - yFromTop) *
                                               static_cast<size_t>(image.GetEffWidth());
    switch (image.GetDepth()) {
    case 1:
        // The leftmost pixel is the highest bit: x = 10 takes byte 1 and shifts by 5.
        for (int x = 0; x < w; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        break;
    case 4:
        // Even x is the high half of the byte, odd x the low half: x = 5 is the low half of byte
        // 2.
        for (int x = 0; x < w; ++x) out[x] = (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
        break;
    default: std::memcpy(out, row, static_cast<size_t>(w)); break;
    }
}

// Keys may come in any order and case, and a repeated key keeps its last value. Values are stored
// unchecked, so callers must test the ranges themselves.
bool CQzimageBandFile::ReadHeader(const CString& headerName, Header* header)
{
    std::FILE* f = std::fopen(headerName.c_str(), "r");
    if (!f) return false;
    bool haveCols = false, haveRows = false, haveBands = false, haveBits = false;
    char line[200];
    while (std::fgets(line, sizeof line, f)) {
        char key[200];
        int value = 0;
        // Lines that are not a word and a whole number, such as "LAYOUT BIL", are passed over. The
        // key buffer is as long as the line, so the word fits.
        if (std::sscanf(line, "%199s %d", key, &value) != 2) continue;
        if (strcasecmp(key, "NCOLS") == 0) {
            header->cols = value;
            haveCols = true;
        } else if (strcasecmp(key, "NROWS") == 0) {
            header->rows = value;
            haveRows = true;
        } else if (strcasecmp(key, "NBANDS") == 0) {
            header->bands = value;
            haveBands = true;
        } else if (strcasecmp(key, "NBITS") == 0) {
            header->bits = value;
            haveBits = true;
        }
    }
    std::fclose(f);
    return haveCols && haveRows && haveBands && haveBits;
}

// Only the header is opened. Bit or band counts outside 1 to 64 give a depth of 0 while the call
// still succeeds.
int CQzimageBandFile::ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel)
{
    Header h;
    if (!ReadHeader(Stem(UseName(fileName)) + ".hdr", &h)) return 0;
    if (width) *width = h.cols;
    if (height) *height = h.rows;
    // Both are small in any real header; the product must not overflow.
    if (bitsPerPixel) *bitsPerPixel = (h.bits > 0 && h.bits <= 64 && h.bands > 0 && h.bands <= 64) ? h.bits * h.bands : 0;
    return 1;
}

int CQzimageBandFile::Read(const CString& fileName)
{
    const CString& name = UseName(fileName);
    const CString stem = Stem(name);

    uint8_t red[256], green[256], blue[256];
    // The grey ramp stands when there is no colour file, and a partial one changes only the
    // entries it lists.
    for (int i = 0; i < 256; ++i) red[i] = green[i] = blue[i] = static_cast<uint8_t>(i);
    if (std::FILE* c = std::fopen((stem + ".clr").c_str(), "r")) {
        char line[200];
        while (std::fgets(line, sizeof line, c)) {
            int i = 0, r = 0, g = 0, b = 0;
            if (std::sscanf(line, "%d %d %d %d", &i, &r, &g, &b) != 4 || i < 0 || i > 255) continue;
            red[i] = static_cast<uint8_t>(r);
            green[i] = static_cast<uint8_t>(g);
            blue[i] = static_cast<uint8_t>(b);
        }
        std::fclose(c);
    }

    Header h;
    if (!ReadHeader(stem + ".hdr", &h)) return 0;
    // The limits of 64 also keep the product below small enough for an int, at most 4096.
    if (h.cols <= 0 || h.rows <= 0 || h.bands <= 0 || h.bits <= 0 || h.bits > 64 || h.bands > 64) return 0;
    const int depth = h.bits * h.bands;
    // Four bands of 8 bits, for example, give 32 and are refused here.
    if (depth != 8 && depth != 24) return 0;
    const size_t w = static_cast<size_t>(h.cols);
    const size_t rows = static_cast<size_t>(h.rows);
    // Dividing the length avoids an overflowing product. For 1000 x 500 at 3 samples, 1499999
    // bytes give 499999, then 499 rows, fewer than 500, so the file is refused; surplus bytes at
    // the end are accepted.
    const size_t samples = depth / 8;
    // A file too short for the header's size cannot be read; checking first
    // keeps a lying header from allocating the image at all.
    if (FileLength(name) / samples / w < rows) return 0;

    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return 0;
    if (!Create(h.cols, h.rows, depth, depth == 8 ? kColourPalette : kColourTrue)) {
        std::fclose(f);
        return 0;
    }
    if (depth == 8) SetPalette(256, red, green, blue);

    bool ok = true;
    if (depth == 8) {
        // The file starts with the top row, which is the last stored one.
        for (size_t y = 0; ok && y < rows; ++y) ok = ReadExactly(f, Row(static_cast<int>(rows - 1 - y)), w);
    } else if (m_layout == BandLayout::Bsq) {
        // The three samples of a pixel lie a whole plane apart, so all planes are loaded at once:
        // 2000 x 1000 pixels need a 6000000 byte buffer besides the image.
        std::vector<uint8_t> planes(w * rows * 3);
        ok = ReadExactly(f, planes.data(), planes.size());
        const uint8_t* r = planes.data();
        const uint8_t* g = r + w * rows;
        const uint8_t* b = g + w * rows;
        for (size_t y = 0; ok && y < rows; ++y) {
            uint8_t* out = Row(static_cast<int>(rows - 1 - y));
            for (size_t x = 0; x < w; ++x, ++r, ++g, ++b) {
                out[3 * x] = *b;
                out[3 * x + 1] = *g;
                out[3 * x + 2] = *r;
            }
        }
    } else {
        // Both remaining layouts keep a picture row within 3 * w bytes, so one row buffer serves
        // them.
        std::vector<uint8_t> line(w * 3);
        for (size_t y = 0; ok && y < rows; ++y) {
            ok = ReadExactly(f, line.data(), line.size());
            if (!ok) break;
            uint8_t* out = Row(static_cast<int>(rows - 1 - y));
            for (size_t x = 0; x < w; ++x) {
                if (m_layout == BandLayout::Bip) {
                    out[3 * x] = line[3 * x + 2];
                    out[3 * x + 1] = line[3 * x + 1];
                    out[3 * x + 2] = line[3 * x];
                } else {
                    // A row holds all its reds, then greens, then blues: with w = 4, pixel 1 has
                    // them at 1, 5 and 9.
                    out[3 * x] = line[2 * w + x];
                    out[3 * x + 1] = line[w + x];
                    out[3 * x + 2] = line[x];
                }
            }
        }
    }
    std::fclose(f);
    // A half-filled image is dropped, not handed to the caller.
    if (!ok) FreeImage();
    return ok ? 1 : 0;
}

// Writes the top row first and without row padding, the order Read expects.
int CQzimageBandFile::WritePixels(std::FILE* f)
{
    const size_t w = static_cast<size_t>(m_width);
    const int h = m_height;
    if (m_bitsPerPixel <= 8) {
        // Images of 1 and 4 bits are widened to a byte a pixel, which is why the header gives
        // NBITS 8 for them too.
        std::vector<uint8_t> line(w);
        for (int y = 0; y < h; ++y) {
            ReadIndexRow(*this, y, line.data());
            if (std::fwrite(line.data(), 1, w, f) != w) return 0;
        }
        return 1;
    }
    std::vector<uint8_t> line(w * 3);
    if (m_layout == BandLayout::Bsq) {
        // Memory holds blue, green, red, so counting down from 2 puts the red plane first.
        for (int band = 2; band >= 0; --band) {
            for (int y = 0; y < h; ++y) {
                const uint8_t* in = Row(h - 1 - y);
                for (size_t x = 0; x < w; ++x) line[x] = in[3 * x + band];
                if (std::fwrite(line.data(), 1, w, f) != w) return 0;
            }
        }
        return 1;
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = Row(h - 1 - y);
        for (size_t x = 0; x < w; ++x) {
            if (m_layout == BandLayout::Bip) {
                line[3 * x] = in[3 * x + 2];
                line[3 * x + 1] = in[3 * x + 1];
                line[3 * x + 2] = in[3 * x];
            } else {
                line[x] = in[3 * x + 2];
                line[w + x] = in[3 * x + 1];
                line[2 * w + x] = in[3 * x];
            }
        }
        if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) return 0;
    }
    return 1;
}

// Unsupported depths are refused before a file is opened. After that the header, colours and
// samples are written in turn, and a failure leaves the earlier files behind.
int CQzimageBandFile::WriteFiles(const CString& pixels, const CString& header, const CString& colours)
{
    if (!HasImage() || m_bitsPerPixel == 16 || m_bitsPerPixel == 32) return 0;
    if (m_bitsPerPixel != 1 && m_bitsPerPixel != 4 && m_bitsPerPixel != 8 && m_bitsPerPixel != 24) return 0;

    std::FILE* hf = std::fopen(header.c_str(), "w");
    if (!hf) return 0;
    std::fprintf(hf, "BYTEORDER I\n");
    std::fprintf(hf, "LAYOUT %s\n", m_layout == BandLayout::Bil ? "BIL" : m_layout == BandLayout::Bip ? "BIP" : "BSQ");
    std::fprintf(hf, "NROWS %ld\n", static_cast<long>(m_height));
    std::fprintf(hf, "NCOLS %ld\n", static_cast<long>(m_width));
    std::fprintf(hf, "NBANDS %ld\n", m_bitsPerPixel == 24 ? 3L : 1L);
    std::fprintf(hf, "NBITS 8\n");
    if (std::fclose(hf) != 0) return 0;

    if (m_palette && m_bitsPerPixel <= 8) {
        if (std::FILE* cf = std::fopen(colours.c_str(), "w")) {
            // The index leads each line, as Read parses it. A palette of two entries gives two
            // lines, and reading leaves the other 254 grey.
            const auto& entries = m_palette->Entries();
            for (size_t i = 0; i < entries.size(); ++i)
                std::fprintf(cf, "%d  %u %u %u\n", static_cast<int>(i), entries[i].peRed, entries[i].peGreen,
                             entries[i].peBlue);
            std::fclose(cf);
        }
    }

    std::FILE* pf = std::fopen(pixels.c_str(), "wb");
    if (!pf) return 0;
    const int ok = WritePixels(pf);
    // Buffered data may reach the disk only on closing, so a failed close counts as a failed
    // write.
    return std::fclose(pf) == 0 ? ok : 0;
}

int CQzimageBandFile::Write(const CString& fileName)
{
    const BandFileNames names = MakeBandFileNames(UseName(fileName), m_layout);
    return WriteFiles(names.pixels, names.header, names.colours);
}

int CQzimageBandFile::WriteReplacing(const CString& fileName)
{
    namespace fs = std::filesystem;
    const BandFileNames names = MakeBandFileNames(UseName(fileName), m_layout);
    const fs::path targets[3] = {names.pixels.c_str(), names.header.c_str(), names.colours.c_str()};
    // An empty entry means there is nothing to clean up. Entries are therefore cleared once
    // renamed or removed, and discard can be called at any stage.
    fs::path temps[3];
    std::error_code ec;
    auto discard = [&] {
        for (const fs::path& t : temps)
            if (!t.empty()) fs::remove(t, ec);
    };
    for (int i = 0; i < 3; ++i) {
        // A sibling lies in the target's folder, so the later rename need not cross file systems.
        temps[i] = vortana::CreateTempSibling(targets[i]);
        if (temps[i].empty()) {
            discard();
            return 0;
        }
    }
    if (!WriteFiles(CString(temps[0].string()), CString(temps[1].string()), CString(temps[2].string()))) {
        discard();
        return 0;
    }
    // An image without palette has no colour file: an old one would recolour
    // the new samples on reading.
    const bool withColours = m_palette && m_bitsPerPixel <= 8;
    if (!withColours) {
        fs::remove(temps[2], ec);
        temps[2].clear();
    }
    for (const fs::path& t : temps) {
        if (!t.empty() && !vortana::FlushFileToDisk(t)) {  // on disk before any rename
            discard();
            return 0;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (temps[i].empty()) continue;
        // The mode must be copied before the rename, while the old file is still there to give it.
        TakePermissions(temps[i], targets[i]);
        fs::rename(temps[i], targets[i], ec);
        if (ec) {
            discard();
            return 0;
        }
        temps[i].clear();
    }
    // The old colours go only after the new samples and header are in place.
    if (!withColours) fs::remove(targets[2], ec);
    return 1;
}

int CQzimageBandFile::GetDescription(char* text1, char* text2)
{
    if (text1) std::sprintf(text1, "%s Format, %ld bit.", m_layout == BandLayout::Bil ? "BIL" : m_layout == BandLayout::Bip ? "BIP" : "BSQ", static_cast<long>(m_bitsPerPixel));
    if (text2) std::strcpy(text2, "No compression.");
    return 1;
}

}  // namespace qzimage
