// Texture buffers: the byte form in which a texture level travels from a
// loader or a texture file to a drape. 32-bit little-endian integers: for
// level 0 the level count and the pixel kind, then for every level the pixel
// format, the components, the width and the height, then the pixels
// (uncompressed rows, or DXT1 blocks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Collections.h"
#include "GlHeaders.h"

constexpr int kPixelKindRaw = 3;
constexpr int kPixelKindS3TC = 4;
constexpr int kMaxDrapeLevels = 6;

// Pixel kind of an OpenGL format code: 3 for RGB, RGBA, BGR, BGRA; 4 for the
// two DXT1 formats; 0 for anything else.
int PixelKindOfFormat(int format);
// Bytes per pixel the driver reads for an uncompressed format (3 or 4); 0
// for other formats.
int BytesPerPixelOfFormat(int format);
// Bytes of a level's pixel data; -1 when the sides are not positive or the
// size does not fit an int. Kind 3: components x width x height; kind 4:
// blocks of blockBytes (8 for DXT1, 16 otherwise).
int64_t TextureDataSize(int kind, int components, int width, int height, int blockBytes = 8);

// The power of two nearest to v (a tie goes to the lower one); -1 above 2^23.
// Callers pass a side + 1, so a power of two maps to itself.
int NearestPowerOfTwo(int v);

// Level of the pyramid for an edge: kind 3 edges 128..4096 give 0..5, kind 4
// edges 512..4096 give 0..3; -1 otherwise.
int GetTextureLevelIndex(int pixelKind, int edge);

// Buffers from 24-bit pixels (red, green, blue, rows packed). levelZero
// writes the level-0 header (count 1 and the kind) before the level header.
// FALSE with an empty output when the pixels are null or a side is not
// positive.
BOOL BuildRGBTextureBuffer(const unsigned char* pixels, int width, int height, CByteArray& out,
                           BOOL levelZero = TRUE);
// The same with the pixels compressed to DXT1 blocks (libsquish).
BOOL BuildS3TCTextureBuffer(const unsigned char* pixels, int width, int height, CByteArray& out,
                            BOOL levelZero = TRUE);

// Little-endian 32-bit integers in a byte array.
void AppendInt32(CByteArray& out, int32_t value);
int32_t ReadInt32(const uint8_t* p);
