// GIF images (type code 2): the first image of a GIF87a or GIF89a file read
// into an 8-bit image (interlacing and the transparent entry honoured), and
// 8-bit images written as GIF87a with a 256-entry table. The LZW coder is the
// library's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "QzimageFormat.h"

namespace qzimage {

// The LZW encoder of the writer: code size 8, a 5003-slot hash of
// (pixel << 12) + prefix, and data packets of 254 bytes.
class GifLzwEncoder {
public:
    explicit GifLzwEncoder(std::FILE* out) : m_out(out) {}
    void Start();
    void Pixel(uint8_t p);
    // Emits the last prefix and the end code, flushes; false on a write error.
    bool Finish();

private:
    static constexpr int kHashSize = 5003;
    void Output(int code);
    void ClearHash();
    void FlushPacket();

    std::FILE* m_out;
    int32_t m_hash[kHashSize];
    uint16_t m_codes[kHashSize];
    int m_width = 9;
    int m_maxCode = 511;
    int m_nextFree = 258;
    bool m_clearFlag = false;
    bool m_started = false;
    int m_prefix = 0;
    uint32_t m_accumulator = 0;
    int m_bits = 0;
    uint8_t m_packet[256];
    int m_packetCount = 0;
};

class CQzimageGif : public CQzimageFileFormat {
public:
    using CQzimageFileFormat::CQzimageFileFormat;
    int ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel) override;
    int Read(const CString& fileName) override;
    int Write(const CString& fileName) override;
    int GetDescription(char* text1, char* text2) override;

    static bool Recognise(const uint8_t* head, size_t size);

    // Decodes the first image of GIF bytes held in memory (the same rules as
    // Read). 1, or 0 for a wrong signature or no image descriptor.
    int ReadFromMemory(const uint8_t* bytes, size_t size);

private:
    int Parse(std::FILE* file, const uint8_t* bytes, size_t size, bool decode, int* width, int* height);
};

// Writes the GIF87a header, the 256-entry table and the image descriptor.
bool WriteGifHeader(std::FILE* out, int width, int height, const uint8_t* rgb256);
// Writes the zero-length block and the trailer.
bool WriteGifTrailer(std::FILE* out);

}  // namespace qzimage
