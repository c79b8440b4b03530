/* Drawing surfaces in place of the Windows graphics device interface.
 *
 * There is no display device behind the libraries: a device context is a
 * memory bitmap that drawing calls write into, and a "device-dependent"
 * bitmap is a true-colour bitmap at the display depth (32 bits). There are no
 * palette devices: selecting or realizing a palette changes nothing, and the
 * only stretch mode is nearest pixel (lines are dropped or repeated).
 *
 * The two structures are plain C so that programs written in C and the UI
 * targets can build them and hand them to the libraries' exports.
 */
#ifndef VORTANA_PLATFORM_GDI_H
#define VORTANA_PLATFORM_GDI_H

#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bitmap of the display: rows top-down, each stride bytes; 32 bits per pixel
 * stored blue, green, red, unused (24 bits: blue, green, red). Made with
 * malloc; VortanaBitmapFree releases a bitmap the libraries hand out. */
typedef struct VortanaBitmap {
    int width;
    int height;
    int bitsPerPixel;
    int stride;
    unsigned char* bits;
} VortanaBitmap;

/* Device context: the memory bitmap selected into it. */
typedef struct VortanaDC {
    VortanaBitmap* bitmap;
} VortanaDC;

/* A window of the UI toolkit (a widget pointer in the Qt programs). */
typedef void* VortanaWindow;

/* Colour as 0x00BBGGRR. */
typedef unsigned int VortanaColorRef;

#define VORTANA_DISPLAY_BITS 32

static inline VortanaBitmap* VortanaBitmapCreate(int width, int height)
{
    if (width <= 0 || height <= 0 || (long long)width * 4 > 0x7FFFFFFF) return NULL;
    VortanaBitmap* b = (VortanaBitmap*)malloc(sizeof(VortanaBitmap));
    if (!b) return NULL;
    b->width = width;
    b->height = height;
    b->bitsPerPixel = VORTANA_DISPLAY_BITS;
    b->stride = width * 4;
    b->bits = (unsigned char*)calloc((size_t)b->stride, (size_t)height);
    if (!b->bits) {
        free(b);
        return NULL;
    }
    return b;
}

static inline void VortanaBitmapFree(VortanaBitmap* b)
{
    if (!b) return;
    free(b->bits);
    free(b);
}

#ifdef __cplusplus
}  /* extern "C" */

#include <cstdint>
#include <vector>

namespace vortana {

// Device metrics. HORZRES is the width of the selected bitmap in pixels;
// HORZSIZE its physical width in whole millimetres: what the host set for
// the context, else its pixels at the process's pixel width (a Qt program
// sets it from its screen), else at 0.28 mm per pixel. A context without a
// bitmap reports 0 for both.
enum DeviceCap { HORZSIZE = 4, HORZRES = 8 };
void SetDevicePhysicalWidth(const VortanaDC* dc, double millimetres);  // 0 or less forgets it
// The width of one pixel, in millimetres, of every context without a width
// of its own; 0, less or not finite goes back to 0.28.
void SetDefaultPixelWidth(double millimetresPerPixel);
double GetDefaultPixelWidth();
int GetDeviceCaps(const VortanaDC* dc, int index);

#pragma pack(push, 1)
// The 40-byte header of a device-independent bitmap, as files store it.
struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
// The 12-byte header of the older bitmap files.
struct BITMAPCOREHEADER {
    uint32_t bcSize;
    uint16_t bcWidth;
    uint16_t bcHeight;
    uint16_t bcPlanes;
    uint16_t bcBitCount;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(BITMAPCOREHEADER) == 12);

enum : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3 };

// Raster operations of the stretch and copy calls.
enum : uint32_t { SRCCOPY = 0x00CC0020, SRCAND = 0x008800C6, SRCPAINT = 0x00EE0086 };

struct PALETTEENTRY {
    uint8_t peRed;
    uint8_t peGreen;
    uint8_t peBlue;
    uint8_t peFlags;
};

// A logical palette.
class CPalette {
public:
    CPalette() = default;
    explicit CPalette(std::vector<PALETTEENTRY> entries) : m_entries(std::move(entries)) {}
    int GetEntryCount() const { return static_cast<int>(m_entries.size()); }
    const std::vector<PALETTEENTRY>& Entries() const { return m_entries; }
    // Copies up to count entries from start; returns how many were copied.
    int GetPaletteEntries(int start, int count, PALETTEENTRY* out) const;
    // The entry of least squared distance to the colour; the lowest index wins
    // ties. 0 for an empty palette.
    int GetNearestPaletteIndex(int red, int green, int blue) const;

private:
    std::vector<PALETTEENTRY> m_entries;
};

// The system's default palette: the twenty static colours.
const CPalette& DefaultPalette();

// Nearest-pixel copy of the source rectangle of a packed DIB (header, colour
// table or masks, then the bits) into the destination rectangle of the
// context's bitmap, combined by the raster operation. Source y counts rows
// from the bottom of the picture, as the DIB stores them. Pixels outside the
// bitmap or the picture are skipped. Returns the number of source scan lines
// (the source height), 0 when nothing could be drawn.
int StretchDIBits(VortanaDC* dc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc,
                  int wSrc, int hSrc, const void* bits, const BITMAPINFOHEADER* info, uint32_t rop);

// One-to-one copy of a rectangle of a DIB (lower-left corner xSrc, ySrc).
int SetDIBitsToDevice(VortanaDC* dc, int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                      const void* bits, const BITMAPINFOHEADER* info);

// A new display bitmap holding the DIB's picture; null on failure.
VortanaBitmap* CreateDIBitmap(const BITMAPINFOHEADER* info, const void* bits);

// Writes the bitmap's rows bottom-up into bits (rows padded to 4 bytes) at 24
// or 32 bits per pixel. False for other depths or a bitmap of another size.
bool GetDIBits(const VortanaBitmap* bitmap, int bitsPerPixel, uint8_t* bits);

// Draws a polyline with a solid square pen of the given width.
void Polyline(VortanaBitmap* bitmap, const int* x, const int* y, int count, int penWidth,
              VortanaColorRef colour);

// The colour of a DIB pixel (stored row y) as 0x00RRGGBB, for bit counts 1,
// 4, 8, 16, 24 and 32 (masks for BI_BITFIELDS). Run-length encoded bits are
// not addressed here (StretchDIBits expands them first).
class DibPixelReader {
public:
    DibPixelReader(const BITMAPINFOHEADER* info, const void* bits);
    bool Ok() const { return m_ok; }
    uint32_t Pixel(int x, int y) const;

private:
    const uint8_t* m_bits;
    const uint8_t* m_table;
    uint32_t m_tableCount = 0;
    uint32_t m_masks[3] = {0x7C00, 0x03E0, 0x001F};
    int m_shift[3] = {0, 0, 0};
    int m_maxv[3] = {1, 1, 1};
    size_t m_rowBytes = 0;
    int m_bitCount = 0;
    std::vector<uint8_t> m_expanded;  // run-length bits expanded to plain rows
    bool m_ok = false;
};

// Expands run-length encoded rows (8 or 4 bits) into plain padded rows,
// bottom row first as stored. Reads stop at the end of the given bytes;
// missing pixels stay index 0.
void ExpandRle(const uint8_t* src, size_t size, int bitCount, int width, int height, std::vector<uint8_t>& out);

}  // namespace vortana
#endif /* __cplusplus */

#endif /* VORTANA_PLATFORM_GDI_H */
