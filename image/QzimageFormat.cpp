/*
 * Holds one image as a packed DIB and builds pixel access, drawing, palettes and replacing file
 * writes on it. Create or AdoptDib installs the block; m_bits points into m_dib, and FreeImage
 * clears both together with the palette, so a palette has to be set after the image is made. Rows
 * run bottom up, and the accessors check bounds with IsInside before Row does its unchecked
 * address arithmetic. Stretch hands large sources to StretchQuadrants, which calls Stretch again
 * for the parts. File operations answer 0 here, and WriteReplacing drives the Write that a derived
 * class supplies.
 */
#include "QzimageFormat.h"

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

#include "TempFiles.h"

namespace qzimage {

using vortana::BI_BITFIELDS;
using vortana::PALETTEENTRY;

namespace {

// Luminance weights that keep a grey (v, v, v) exactly v.
int GreyOf(int red, int green, int blue) { return (red * 77 + green * 150 + blue * 29) >> 8; }

}  // namespace

CQzimageFormat::~CQzimageFormat() { FreeImage(); }

// Width, height, depth and colour type stay as they were. Create relies on this, as it sets them
// before it calls here.
void CQzimageFormat::FreeImage()
{
    FreeDib(m_dib);
    m_dib = nullptr;
    m_dibSize = 0;
    m_bits = nullptr;
    m_palette.reset();
}

// Takes ownership of the block and reads size and depth back from its header. A null block leaves
// the object without an image. The colour type is not touched and the old palette is gone, so the
// caller sets both afterwards if it needs them.
void CQzimageFormat::AdoptDib(uint8_t* dib, size_t blockSize)
{
    FreeImage();
    if (!dib) return;
    const BITMAPINFOHEADER* bi = DibHeader(dib);
    m_dib = dib;
    m_dibSize = blockSize;
    m_bits = DibBits(dib);
    m_width = bi->biWidth;
    m_height = bi->biHeight;
    m_bitsPerPixel = bi->biBitCount;
    m_bytesPerRow = static_cast<int>(DibRowBytes(m_bitsPerPixel, m_width));
}

int CQzimageFormat::IsInside(int x, int y) { return x >= 0 && x < m_width && y >= 0 && y < m_height ? 1 : 0; }

// A negative colour type picks grey for depths up to 8 and true colour above. The old image is
// gone even when the new one cannot be allocated.
int CQzimageFormat::Create(int width, int height, int bitsPerPixel, int colourType)
{
    m_width = width;
    m_height = height;
    m_bitsPerPixel = bitsPerPixel;
    m_colourType = colourType >= 0 ? colourType : (bitsPerPixel <= 8 ? kColourGrey : kColourTrue);
    FreeImage();
    size_t size = 0;
    uint8_t* dib = NewBlankDib(bitsPerPixel, width, height, &size);
    if (!dib) {
        // No image: the size says so too.
        m_width = m_height = m_bytesPerRow = 0;
        return 0;
    }
    m_dib = dib;
    m_dibSize = size;
    m_bits = DibBits(dib);
    m_bytesPerRow = static_cast<int>(DibRowBytes(bitsPerPixel, width));
    return 1;
}

int CQzimageFormat::IsOnDemand() { return m_onDemand; }

int CQzimageFormat::Draw(VortanaDC* dc, int x, int y, int width, int height, int xSrc, int ySrc)
{
    if (!m_dib) return 0;
    // With a null target the result only tells whether there is an image to draw.
    if (!dc) return 1;
    if (width == -1) width = m_width;
    if (height == -1) height = m_height;
    vortana::SetDIBitsToDevice(dc, x, y, width, height, xSrc, ySrc, m_bits, DibHeader(m_dib));
    return 1;
}

int CQzimageFormat::Stretch(VortanaDC* dc, int x, int y, int width, int height, int xSrc, int ySrc, int wSrc,
                            int hSrc)
{
    // The defaults are settled before any split, so that a split never works
    // on the -1 placeholders.
    // Coordinates this far out address nothing and would overflow the maths.
    constexpr int kFar = 1 << 30;
    for (int v : {x, y, width, height, xSrc, ySrc, wSrc, hSrc})
        if (v > kFar || v < -kFar) return 0;
    if (width == -1) width = m_width;
    if (height == -1) height = m_height;
    // The default source runs from the given corner to the far edge: 1000 pixels wide with xSrc
    // 200 leaves 800.
    if (wSrc == -1) wSrc = m_width - xSrc;
    if (hSrc == -1) hSrc = m_height - ySrc;
    // One side over 1024 is enough to halve both. The split comes before the checks for image and
    // target, which each final part makes for itself.
    if (wSrc > 1024 || hSrc > 1024) return StretchQuadrants(dc, x, y, width, height, xSrc, ySrc, wSrc, hSrc);
    if (!m_dib || !dc) return 0;
    const BITMAPINFOHEADER* info = DibHeader(m_dib);
    // Transparency works on palette indexes, so deeper images are copied plainly.
    if (m_transparentIndex < 0 || m_bitsPerPixel > 8) {
        const int lines = vortana::StretchDIBits(dc, x, y, width, height, xSrc, ySrc, wSrc, hSrc, m_bits, info,
                                                 vortana::SRCCOPY);
        return lines == hSrc ? 1 : 0;
    }
    // Transparent drawing in two passes: a mask that clears the opaque pixels
    // of the target, then the picture with transparent pixels black.
    const CPalette* palette = m_palette.get();
    const int black = palette ? palette->GetNearestPaletteIndex(0, 0, 0) : 0;
    const int white = palette ? palette->GetNearestPaletteIndex(255, 255, 255) : 1;
    // Both passes write their mask and picture into the image itself, as the drawing call reads
    // from m_bits. The saved indexes are the only copy of the real picture until the last loop
    // puts them back, so no step in between may return early.
    std::vector<uint8_t> saved(static_cast<size_t>(m_width) * static_cast<size_t>(m_height));
    for (int yy = 0; yy < m_height; ++yy)
        for (int xx = 0; xx < m_width; ++xx) {
            const int index = GetIndex(xx, yy);
            saved[static_cast<size_t>(yy) * m_width + xx] = static_cast<uint8_t>(index);
            SetIndex(xx, yy, index == m_transparentIndex ? white : black);
        }
    // ANDing with white keeps the target under transparent pixels, and ANDing with black clears it
    // under opaque ones. This has to come before the OR pass, which can only add bits.
    vortana::StretchDIBits(dc, x, y, width, height, xSrc, ySrc, wSrc, hSrc, m_bits, info, vortana::SRCAND);
    for (int yy = 0; yy < m_height; ++yy)
        for (int xx = 0; xx < m_width; ++xx) {
            const int index = saved[static_cast<size_t>(yy) * m_width + xx];
            SetIndex(xx, yy, index == m_transparentIndex ? black : index);
        }
    vortana::StretchDIBits(dc, x, y, width, height, xSrc, ySrc, wSrc, hSrc, m_bits, info, vortana::SRCPAINT);
    for (int yy = 0; yy < m_height; ++yy)
        for (int xx = 0; xx < m_width; ++xx) SetIndex(xx, yy, saved[static_cast<size_t>(yy) * m_width + xx]);
    return 1;
}

// Large sources are drawn as four quadrants, each of which may split again.
// The top part of the destination takes the top part of the source (source
// rows count from the bottom); the parts of an odd size are one larger on the
// top and left, and the right and bottom parts cover only what remains.
int CQzimageFormat::StretchQuadrants(VortanaDC* dc, int x, int y, int width, int height, int xSrc, int ySrc,
                                     int wSrc, int hSrc)
{
    // Negative sizes are refused here, so a split never mirrors. It also keeps -1 from reaching
    // the parts, where Stretch would take it for a default.
    if (width <= 0 || height <= 0 || wSrc <= 0 || hSrc <= 0) return 0;
    const int a = (width + 1) / 2, b = (height + 1) / 2;
    // For a source of 2001 by 1501, d is 1001 and c is 751: the top parts take 751 rows starting
    // at ySrc + 750, the bottom parts the 750 rows from ySrc.
    const int c = (hSrc + 1) / 2, d = (wSrc + 1) / 2;
    struct Quadrant { int x, y, w, h, sx, sy, sw, sh; };
    const Quadrant parts[4] = {
        {x, y, a, b, xSrc, ySrc + hSrc - c, d, c},
        {x + a, y, width - a, b, xSrc + d, ySrc + hSrc - c, wSrc - d, c},
        {x, y + b, a, height - b, xSrc, ySrc, d, hSrc - c},
        {x + a, y + b, width - a, height - b, xSrc + d, ySrc, wSrc - d, hSrc - c},
    };
    int ok = 1;
    for (const Quadrant& p : parts) {
        // A destination one pixel wide gives a = 1 and leaves 0 for the right-hand parts; these
        // are skipped without counting as a failure.
        if (p.w <= 0 || p.h <= 0 || p.sw <= 0 || p.sh <= 0) continue;
        // A failed part does not stop the others, but the whole call then reports 0.
        if (!Stretch(dc, p.x, p.y, p.w, p.h, p.sx, p.sy, p.sw, p.sh)) ok = 0;
    }
    return ok;
}

// Does no bounds check; GetIndex and GetRGB make it first.
int CQzimageFormat::PaletteIndexOf(int x, int y) const
{
    const uint8_t* row = Row(y);
    switch (m_bitsPerPixel) {
    // The leftmost pixel sits in the highest bit: x = 10 reads byte 1, shifted right by 5.
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return (x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4);
    case 8: return row[x];
    default: return 0;
    }
}

int CQzimageFormat::GetIndex(int x, int y)
{
    if (!m_bits || !IsInside(x, y) || m_bitsPerPixel > 8) return -1;
    return PaletteIndexOf(x, y);
}

int CQzimageFormat::GetRGB(int x, int y, uint8_t* red, uint8_t* green, uint8_t* blue)
{
    if (!m_bits || !IsInside(x, y)) return 0;
    uint8_t r = 0, g = 0, b = 0;
    if (m_bitsPerPixel <= 8) {
        const int index = PaletteIndexOf(x, y);
        if (m_palette) {
            // An index past the end of a short palette has no colour, so the call fails and leaves
            // the outputs untouched.
            if (index >= m_palette->GetEntryCount()) return 0;
            const PALETTEENTRY& e = m_palette->Entries()[static_cast<size_t>(index)];
            r = e.peRed;
            g = e.peGreen;
            b = e.peBlue;
        } else {
            // No palette to go through: the index is the grey level.
            r = g = b = static_cast<uint8_t>(index);
        }
    } else if (m_bitsPerPixel == 16) {
        vortana::DibPixelReader reader(DibHeader(m_dib), m_bits);
        // The reader returns the colour packed as 0xRRGGBB, whatever the layout of the 16 bits.
        const uint32_t rgb = reader.Pixel(x, y);
        r = uint8_t(rgb >> 16);
        g = uint8_t(rgb >> 8);
        b = uint8_t(rgb);
    } else {
        // 24 and 32-bit pixels both start with blue, green, red, so only the pixel size differs.
        const uint8_t* p = Row(y) + static_cast<size_t>(x) * (m_bitsPerPixel / 8);
        b = p[0];
        g = p[1];
        r = p[2];
    }
    if (red) *red = r;
    if (green) *green = g;
    if (blue) *blue = b;
    return 1;
}

int CQzimageFormat::GetRGBA(int x, int y, uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* alpha)
{
    if (!m_bits || m_bitsPerPixel != 32 || !IsInside(x, y)) return 0;
    const uint8_t* p = Row(y) + static_cast<size_t>(x) * 4;
    if (blue) *blue = p[0];
    if (green) *green = p[1];
    if (red) *red = p[2];
    if (alpha) *alpha = p[3];
    return 1;
}

int CQzimageFormat::SetIndex(int x, int y, int index)
{
    if (!m_bits || !IsInside(x, y) || m_bitsPerPixel > 8) return 0;
    uint8_t* row = Row(y);
    switch (m_bitsPerPixel) {
    case 1: {
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
        // Any nonzero low byte sets the bit, so index 2 counts as 1 while 256 counts as 0.
        if (index & 0xFF) row[x / 8] |= bit;
        else row[x / 8] &= static_cast<uint8_t>(~bit);
        break;
    }
    case 4: {
        uint8_t& b = row[x / 2];
        // Two pixels share the byte, so the neighbour's half is kept. Even x uses the high half,
        // as in PaletteIndexOf.
        if (x & 1) b = static_cast<uint8_t>((b & 0xF0) | (index & 0x0F));
        else b = static_cast<uint8_t>((b & 0x0F) | ((index & 0x0F) << 4));
        break;
    }
    case 8: row[x] = static_cast<uint8_t>(index); break;
    default: return 0;
    }
    return 1;
}

int CQzimageFormat::SetRGB(int x, int y, int red, int green, int blue)
{
    if (!m_bits || !IsInside(x, y)) return 0;
    // Values wrap instead of being clamped: 256 becomes 0.
    red &= 0xFF;
    green &= 0xFF;
    blue &= 0xFF;
    if (m_bitsPerPixel <= 8) {
        // Bit 0 of the colour type decides whether the colour is looked up in the palette or
        // turned into a grey level.
        if (m_colourType & 1) {
            if (!m_palette) return 0;
            SetIndex(x, y, m_palette->GetNearestPaletteIndex(red, green, blue));
        } else {
            // Not in palette mode: the grey value of the colour is the index.
            SetIndex(x, y, GreyOf(red, green, blue));
        }
        return 1;
    }
    uint8_t* p = Row(y) + static_cast<size_t>(x) * (m_bitsPerPixel / 8);
    if (m_bitsPerPixel == 16) {
        const BITMAPINFOHEADER* bi = DibHeader(m_dib);
        // These are the 5-5-5 masks that hold for 16-bit DIBs without explicit ones. With
        // BI_BITFIELDS the three masks follow directly after the 40-byte header.
        uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
        if (bi->biCompression == BI_BITFIELDS) std::memcpy(masks, m_dib + 40, sizeof masks);
        const int channel[3] = {red, green, blue};
        uint32_t v = 0;
        for (int c = 0; c < 3; ++c) {
            uint32_t m = masks[c];
            // An empty mask has no lowest set bit, and the shift loop below would never end.
            if (!m) continue;
            int shift = 0;
            while (!(m & 1u)) {
                m >>= 1;
                ++shift;
            }
            // Scales 0..255 to the channel's range with rounding. Red 128 under mask 0x7C00 has m
            // = 31 and shift 10: (128 * 31 + 127) / 255 = 16, stored as 0x4000.
            v |= ((static_cast<uint32_t>(channel[c]) * m + 127) / 255) << shift;
        }
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        return 1;
    }
    p[0] = static_cast<uint8_t>(blue);
    p[1] = static_cast<uint8_t>(green);
    p[2] = static_cast<uint8_t>(red);
    return 1;
}

int CQzimageFormat::SetRGBA(int x, int y, int red, int green, int blue, int alpha)
{
    if (!m_bits || m_bitsPerPixel != 32 || !IsInside(x, y)) return 0;
    uint8_t* p = Row(y) + static_cast<size_t>(x) * 4;
    p[0] = static_cast<uint8_t>(blue);
    p[1] = static_cast<uint8_t>(green);
    p[2] = static_cast<uint8_t>(red);
    p[3] = static_cast<uint8_t>(alpha);
    return 1;
}

// A format class that does not override one of these operations reports it as unsupported through
// the 0.
int CQzimageFormat::ReadInfo(const CString&, int*, int*, int*) { return 0; }
int CQzimageFormat::Read(const CString&) { return 0; }
int CQzimageFormat::ReadPartial(const CString&, int, int, int, int) { return 0; }
int CQzimageFormat::ReadPartialEx(const CString&, int, int, int, int, int) { return 0; }
int CQzimageFormat::Write(const CString&) { return 0; }
int CQzimageFormat::GetDescription(char*, char*) { return 0; }
int CQzimageFormat::Export(const CString&, int) { return 0; }

int CQzimageFormat::WriteReplacing(const CString& fileName)
{
    namespace fs = std::filesystem;
    const fs::path target(fileName.c_str());
    // The temporary file lies beside the target so that the final rename need not cross file
    // systems.
    const fs::path temp = vortana::CreateTempSibling(target);
    if (temp.empty()) return 0;
    auto* named = dynamic_cast<CQzimageFileFormat*>(this);
    const int result = Write(CString(temp.string()));
    // A Write that passes its argument through UseName has just stored the temporary name in the
    // object, so the real name is put back, even after a failure.
    if (named) named->SetFileName(fileName);
    std::error_code ec;
    // The new content reaches the disk before it takes the target's name.
    if (!result || !vortana::FlushFileToDisk(temp)) {
        fs::remove(temp, ec);
        return 0;
    }
    // The new file keeps the permissions of the one it replaces.
    struct stat st{};
    // Only the permission bits are taken over, and they are set before the rename, so the target
    // name never shows the temporary file's own mode.
    if (::stat(target.c_str(), &st) == 0) {
        ::chmod(temp.c_str(), st.st_mode & 07777);
    } else {
        // The umask can only be read by setting it, so it goes to 0 and straight back. A mask of
        // 022 gives a new file mode 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(temp.c_str(), 0666 & ~mask);
    }
    // Renaming replaces an existing target in one step; if it fails, the old file is still there
    // and only the temporary one is removed.
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        return 0;
    }
    return result;
}

int CQzimageFormat::SetPalette(int count, const uint8_t* red, const uint8_t* green, const uint8_t* blue)
{
    if (count <= 0 || count > 256 || !red) return 0;
    // A missing green table repeats red and a missing blue table repeats green, so a single table
    // gives a grey palette.
    if (!green) green = red;
    if (!blue) blue = green;
    std::vector<PALETTEENTRY> entries(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) entries[static_cast<size_t>(i)] = PALETTEENTRY{red[i], green[i], blue[i], 0};
    CPalette palette(std::move(entries));
    return SetPalette(&palette);
}

int CQzimageFormat::SetPalette(int count, const uint8_t* rgb)
{
    if (count <= 0 || count > 256 || !rgb) return 0;
    std::vector<PALETTEENTRY> entries(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) entries[static_cast<size_t>(i)] = PALETTEENTRY{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0};
    CPalette palette(std::move(entries));
    return SetPalette(&palette);
}

int CQzimageFormat::SetPalette(const CPalette* palette)
{
    if (!palette) {
        m_palette.reset();
        return 0;
    }
    // The object keeps its own copy. It is complete before the old palette is released, so passing
    // the object's current palette works too.
    m_palette = std::make_unique<CPalette>(*palette);
    // Sets bit 0, which makes SetRGB search the palette from now on.
    m_colourType |= 3;
    // Without an image the result is 0 although the palette has been stored; a later Create would
    // drop it again.
    if (!m_dib) return 0;
    if (m_bitsPerPixel > 8) return 1;  // no colour table: only the logical palette is kept
    return CopyPaletteToDib(m_dib, m_palette.get(), 0);
}

void CQzimageFormat::TakeImageFrom(CQzimageFormat& other)
{
    // Without this check FreeImage would release the very pixels that are to be taken over.
    if (&other == this) return;
    FreeImage();
    m_dib = other.m_dib;
    m_dibSize = other.m_dibSize;
    m_transparentIndex = other.m_transparentIndex;
    m_palette = other.m_palette ? std::make_unique<CPalette>(*other.m_palette) : nullptr;
    m_bits = other.m_bits;
    m_width = other.m_width;
    m_height = other.m_height;
    m_bitsPerPixel = other.m_bitsPerPixel;
    m_colourType = other.m_colourType;
    m_bytesPerRow = other.m_bytesPerRow;
    m_quality = other.m_quality;
    // Ownership of the block has moved, so the other object must forget it or both destructors
    // would free it. Its width, height and depth stay set.
    other.m_dib = nullptr;
    other.m_dibSize = 0;
    other.m_bits = nullptr;
    other.m_palette.reset();
}

}  // namespace qzimage
