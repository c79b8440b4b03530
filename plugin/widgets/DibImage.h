// A device-independent bitmap: the information header, the colour table,
// the bottom-up pixel rows and a palette, read and written as ".bmp" files.
// Needs no toolkit, so the viewer and the updater link it as it is; drawing
// is done by the Qt adapter in DibDraw.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FileUtils.h"

class QImage;

struct DibInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

// One colour-table entry, in file order.
struct DibRgbQuad {
    uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
    bool operator==(const DibRgbQuad&) const = default;
};

// One palette entry.
struct DibPaletteEntry {
    uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
    bool operator==(const DibPaletteEntry&) const = default;
};

class CDibImage {
public:
    CDibImage() = default;
    virtual ~CDibImage() = default;

    // Bytes of one stored row: the bits rounded up to a multiple of 32.
    static uint32_t BytesPerRow(int32_t width, int bitCount);
    // 2, 16 or 256 for 1, 4 and 8 bits per pixel, 0 otherwise.
    static int ColorCountFor(int bitCount);
    // The half-tone palette of n entries (n outside 1..256 gives 256): the
    // 16 fixed colours, the 6x6x6 cube with red changing fastest, 24 greys.
    static std::vector<DibPaletteEntry> HalftonePalette(int n);

    void Free();
    bool IsEmpty() const { return m_bits.empty(); }

    // The drawing service of the original platform does not exist here: the
    // flag is kept for callers that ask, drawing always takes the plain path.
    BOOL SetDrawDib(BOOL on);
    BOOL IsDrawDib() const { return m_drawDib; }

    // Copies the header, the colour table (of the count the bit depth
    // implies) and bytesPerRow x |height| pixel bytes; refuses compressed or
    // absurd headers and fewer bytes than that. A negative height (rows
    // top-down) is stored bottom-up. On failure the object is empty.
    BOOL SetBitmap(const DibInfoHeader& header, const DibRgbQuad* table, const uint8_t* bits, size_t bitsSize);

    // Hands the picture to the caller, who then owns it; this object is
    // left empty.
    CDibImage Detach();

    // A new 32-bit picture (no colour table, rows bottom-up) from painted
    // pixels given top row first as 0xRRGGBB each: the stored pixel value is
    // (r << 16) | (g << 8) | b. FALSE for a size of 0 or too few pixels.
    BOOL CaptureRgb(int width, int height, const uint32_t* topDownRgb, size_t count);

    // Pictures painted with QPainter into a work image, then captured as
    // above. These three are defined with the Qt adapter (DibDraw.cpp):
    // only programs that link it call them.
    // A ramp from `start` to `end` (colours 0x00BBGGRR), bands along x for
    // direction 0, along y for 1, over a work image filled with `fill`.
    BOOL CreateColorRamp(uint32_t fill, uint32_t start, uint32_t end, int width, int height, int direction);
    // The picture drawn into the whole width x height.
    BOOL CreateFromPicture(const QImage& picture, int width, int height);
    // The current picture redrawn at its own size as a 32-bit picture;
    // nothing when empty.
    BOOL Recapture();

    BOOL LoadBmp(const std::string& path);
    BOOL LoadBmpBytes(const uint8_t* data, size_t size);
    BOOL SaveBmp(const std::string& path) const;
    std::vector<uint8_t> SaveBmpBytes() const;

    void BuildPalette();
    BOOL SetPaletteEntries(int count, const DibPaletteEntry* entries);
    // Takes the entries of another palette (1 to 256 of them).
    BOOL SetPaletteFrom(const std::vector<DibPaletteEntry>& palette);
    BOOL SetColorTable(int count, const DibRgbQuad* entries);

    int GetWidth() const { return m_header.biWidth; }
    int GetHeight() const { return m_header.biHeight; }
    int GetBitCount() const { return m_header.biBitCount; }
    int GetColorCount() const { return m_colorCount; }
    uint32_t GetBytesPerRow() const { return BytesPerRow(m_header.biWidth, m_header.biBitCount); }
    const DibInfoHeader& Header() const { return m_header; }
    const std::vector<DibRgbQuad>& ColorTable() const { return m_table; }
    const std::vector<DibPaletteEntry>& Palette() const { return m_palette; }
    // Rows bottom-up, GetBytesPerRow() each.
    const std::vector<uint8_t>& Bits() const { return m_bits; }
    std::vector<uint8_t>& Bits() { return m_bits; }

private:
    DibInfoHeader m_header;
    std::vector<DibRgbQuad> m_table;
    std::vector<uint8_t> m_bits;
    int m_colorCount = 0;
    std::vector<DibPaletteEntry> m_palette;
    BOOL m_drawDib = 0;
};
