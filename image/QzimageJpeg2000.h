// JPEG 2000 code-streams (type code 15, extensions "jp2" and "bin"). Files
// are raw code-streams, whatever their extension: no JP2 boxes are read or
// written. Decoding and encoding run on OpenJPEG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "QzimageFormat.h"

namespace qzimage {

class CQzimageJpeg2000 : public CQzimageFileFormat {
public:
    using CQzimageFileFormat::CQzimageFileFormat;

    // Dimensions of the code-stream; bits are always reported as 24.
    int ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel) override;
    // Decodes the whole image: one component gives an 8-bit image with a grey
    // palette, three or more a 24-bit image; two components are refused, and
    // so are code-streams whose samples (4 bytes each, all components) would
    // pass 2 GiB.
    int Read(const CString& fileName) override;
    // Encodes 1-, 4-, 8- and 24-bit images; 16- and 32-bit ones are refused.
    int Write(const CString& fileName) override;
    int GetDescription(char* text1, char* text2) override;

    // The same decoding over a code-stream held in memory. 1 or 0.
    int ReadFromMemory(const uint8_t* bytes, size_t count);

    static bool Recognise(const uint8_t* head, size_t size);
};

// The slope that a save quality stands for: q clamped to 1..65536, 65536 - q.
long Jpeg2000Slope(int quality);
// The rate target a slope gives to the encoder: the peak signal-to-noise
// ratio in dB of the single quality layer, or 0 for reversible (lossless)
// coding, which only slope 0 asks for. Every 256 slope units double the
// distortion accepted (about 3 dB); slope 45536 (the dialog's default
// quality 20000) stands for 40 dB; the range is kept within 20..60 dB.
double Jpeg2000TargetPsnr(long slope);

// For the image streams of type 15: a format object holding the image
// decoded from the bytes, or null when they hold no readable code-stream.
std::unique_ptr<CQzimageFormat> DecodeJpeg2000Stream(const uint8_t* bytes, size_t count);

}  // namespace qzimage
