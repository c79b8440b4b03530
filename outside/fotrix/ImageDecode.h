// Decoding of image files held in memory into plain pixel rows, shared by the
// map control and the overview control. Rows run top first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fotrix {

enum class PixelLayout {
    Bgra,  // 4 bytes a pixel: blue, green, red, 255 (or 0 for a transparent colour)
    Rgb,   // 3 bytes a pixel: red, green, blue
};

struct DecodedImage {
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    std::vector<uint8_t> pixels;  // width x height x bytesPerPixel, top row first
    // The colour (0x00BBGGRR) of the file's own transparent palette entry
    // (a GIF's transparent index), or -1 when the file names none. The
    // pixels keep alpha 255: a caller that draws with the file's own
    // transparency passes it to MakeColourTransparent.
    long transparentColour = -1;
};

// The raster library's type code for the bytes: PNG, JPEG, GIF and BMP by
// their signature, anything else a raw JPEG 2000 code-stream.
int ImageTypeOfBytes(const uint8_t* bytes, size_t count);

// The largest picture decoded, in pixels (default 64 Mi: 8192 x 8192). A
// code-stream whose header claims more is refused before decoding, as is one
// past the raster library's own limit. 0 or less returns to the default.
void SetMaxDecodePixels(int64_t pixels);
int64_t GetMaxDecodePixels();

// Decodes the bytes into `out`. False (and `out` left empty) for data that
// holds no complete image or an image without pixels.
bool DecodeImageBytes(const uint8_t* bytes, size_t count, PixelLayout layout, DecodedImage* out);

// The pixels of a picture already read by the raster library (its handle),
// as DecodeImageBytes gives them; the handle's palette pictures are turned
// into 24-bit ones on the way.
bool DecodeImageHandle(int handle, PixelLayout layout, DecodedImage* out);

// Decodes the bytes into Bgra pixels that keep the file's own transparency:
// a PNG's alpha channel or transparent entries, a GIF's transparent index
// (alpha 0); every other format is opaque. False as DecodeImageBytes.
bool DecodeImageBytesWithAlpha(const uint8_t* bytes, size_t count, DecodedImage* out);

// Lays the Bgra picture `src` over the Bgra picture `dst` by its alpha
// (straight, not premultiplied), stretched to dst's size when it has
// another one.
void ComposeOver(DecodedImage* dst, const DecodedImage& src);

// Sets alpha 0 on every pixel of a Bgra image whose colour is `rgb`
// (0x00BBGGRR, the order of a colour reference).
void MakeColourTransparent(DecodedImage* image, uint32_t colourRef);

}  // namespace fotrix
