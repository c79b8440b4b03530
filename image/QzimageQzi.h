// The system's own raster format (type code 5): a Windows bitmap whose pixel
// rows are packed as one LZO1X-1 block. The same bytes held in memory are the
// stream form of an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "QzimageFormat.h"

namespace qzimage {

// Packs one block with LZO1X-1 into a new buffer. 1, or 0 (nothing made).
int PackLzoBlock(const uint8_t* source, size_t rawSize, std::vector<uint8_t>* packed);
// Unpacks one block into destination; *size holds the capacity on entry and
// the unpacked count on return. 1, or 0 when the block does not unpack
// within the capacity.
int UnpackLzoBlock(const uint8_t* packed, size_t packedSize, uint8_t* destination, size_t* size);
// Packs into a caller's buffer of capacity bytes; *packedSize receives the
// packed length. 0 when the library cannot start, memory is short or the
// result would not fit.
int PackLzoInto(const uint8_t* source, size_t size, uint8_t* destination, size_t capacity, size_t* packedSize);

// The bytes of the packed file of a packed DIB (40-byte header only),
// written into out; at most capacity bytes (0: no limit). 1, or 0.
int BuildQziBytes(uint8_t* dib, std::vector<uint8_t>* out);
// A new packed DIB from packed-format bytes (with or without the 14-byte
// file header), never reading past count; null when the bytes do not hold a
// whole image. *blockSize receives the block's size.
uint8_t* ParseQziBytes(const uint8_t* bytes, size_t count, size_t* blockSize);

class CQzimageQzi : public CQzimageFileFormat {
public:
    using CQzimageFileFormat::CQzimageFileFormat;
    int ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel) override;
    int Read(const CString& fileName) override;
    int Write(const CString& fileName) override;
    int GetDescription(char* text1, char* text2) override;

    // Takes the image of a packed-format stream held in memory; false (and
    // no image) when the stream does not hold one.
    bool ReadFromBytes(const uint8_t* bytes, size_t count);
    static bool Recognise(const uint8_t* head, size_t size);
};

}  // namespace qzimage
