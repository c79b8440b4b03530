// Pixel helpers of the viewer over the platform's memory bitmaps: the
// transparent copy that movie frames use for their overlay picture, and the
// module's smaller helpers (tiling, plain copies, colour runs, rotation,
// bitmap files). There are no palette devices, so palettes change nothing.
#pragma once

#include <cstdint>
#include <string>

#include "Gdi.h"

// A new top-down bitmap of 24 or 32 bits, filled black; null for sizes of 0
// or less, a bit count other than 24 or 32, or no memory. Rows of 24-bit
// bitmaps are padded to 4 bytes.
VortanaBitmap* CreateDibSection(int width, int height, int bitsPerPixel);
// The colour of a pixel as 0x00BBGGRR; 0 outside the bitmap.
uint32_t BitmapPixel(const VortanaBitmap* bitmap, int x, int y);
void SetBitmapPixel(VortanaBitmap* bitmap, int x, int y, uint32_t colour);

// Copies the source rectangle (xSrc, ySrc, width, height) to (x, y) of the
// destination, leaving out the source pixels of the transparent colour: those
// leave the destination as it was. Source pixels outside the source bitmap
// count as black, as the mask method's fresh work bitmap holds.
void DrawTransparentBitmap(VortanaDC* dest, int x, int y, int width, int height, const VortanaBitmap* source,
                           int xSrc, int ySrc, uint32_t transparent);
// The same, repeated over the rectangle at the given steps.
void TileTransparentBitmap(VortanaDC* dest, int left, int top, int right, int bottom, int stepX, int stepY,
                           int width, int height, const VortanaBitmap* source, int xSrc, int ySrc,
                           uint32_t transparent);
// Copies the bitmap side by side over a rectangle of the given size, rows
// from y = 0 down, each row starting at x = 1 - bitmap width.
void TileBitmap(const VortanaBitmap* bitmap, VortanaDC* dest, int width, int height);
// Copies the whole bitmap to (x, y).
void DrawBitmap(VortanaDC* dest, int x, int y, const VortanaBitmap* bitmap);
// Draws every run of equal colour that differs from the skipped colour at
// (x + run start, y + row). False without a bitmap.
bool PaintBitmapAsRegions(VortanaDC* dest, const VortanaBitmap* bitmap, uint32_t skip, int x, int y);
// Reads a ".bmp" file (it must start with "BM") into a new bitmap; null when
// it cannot be read.
VortanaBitmap* LoadBitmapFile(const std::string& path);
// A new bitmap just large enough for the rotated corners, turned by the angle
// (radians, counter-clockwise on the screen), with the background colour
// where no source pixel falls. Null without a source.
VortanaBitmap* GetRotatedBitmap(const VortanaBitmap* bitmap, double radians, uint32_t background);
