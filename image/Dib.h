// The packed device-independent bitmap: one memory block holding the 40-byte
// info header, the colour table (or three bit-field masks) and the pixel rows,
// bottom-up, each row padded to 4 bytes, colours stored blue, green, red. Every
// image of the library lives in one of these, and the same routines read and
// write it as a Windows bitmap file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Gdi.h"

namespace qzimage {

using vortana::BITMAPINFOHEADER;
using vortana::CPalette;

// Largest pixel block the library makes or reads (the image-size field is a
// 32-bit count, and every size derived from it must stay far from overflow).
constexpr uint64_t kMaxImageBytes = 0x7FFF0000ull - 2048;

// Bytes per row at a bit count: ((bits x width + 31) / 32) x 4.
size_t DibRowBytes(int bitCount, int width);

// Colour count of a 40-byte or 12-byte header: colours used if set, else 2,
// 16 or 256 for 1, 4 or 8 bits, else 0.
uint32_t CountDibColours(const void* header);
// That count x 4 (x 3 for a 12-byte header).
uint32_t DibColourTableBytes(const void* header);

// First byte of the rows of a packed DIB.
uint8_t* DibBits(uint8_t* dib);
const uint8_t* DibBits(const uint8_t* dib);
inline BITMAPINFOHEADER* DibHeader(uint8_t* dib) { return reinterpret_cast<BITMAPINFOHEADER*>(dib); }
inline const BITMAPINFOHEADER* DibHeader(const uint8_t* dib) { return reinterpret_cast<const BITMAPINFOHEADER*>(dib); }

// A new zero-filled packed DIB with the default colour table, or null. The
// block is row size x height + 1064 bytes; *blockSize receives that.
uint8_t* NewBlankDib(int bitCount, int width, int height, size_t* blockSize = nullptr);
void FreeDib(uint8_t* dib);

// A palette of the colours-used entries of the table; null when there are none.
std::unique_ptr<CPalette> MakeDibPalette(const uint8_t* dib, uint8_t flags);
// Writes a palette (null: the system default) into the colour table; usage 1
// writes the indexes 0..N-1 instead. 1, or 0 when there is no table.
int CopyPaletteToDib(uint8_t* dib, const CPalette* palette, int usage);

// Size and bits per pixel of a bitmap file (with or without the 14-byte file
// header, 40-byte or 12-byte info header). 1, or 0.
int QueryDibFileInfo(const char* fileName, int* width, int* height, int* bitsPerPixel);

// Reads a bitmap file into a new packed DIB, or null. packed selects the
// LZO-packed rows of the system's own raster format. Files with rows stored
// top-down come back bottom-up; core and larger headers come back as the
// 40-byte header. *blockSize receives the block's size.
uint8_t* LoadDibFile(const char* fileName, int packed, size_t* blockSize = nullptr);

// Writes a packed DIB (40-byte header only) as a bitmap file. 1 or 0.
int SaveDibFile(const char* fileName, uint8_t* dib, int packed);

}  // namespace qzimage
