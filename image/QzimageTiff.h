// TIFF images (type code 4): the decoder that turns the supported TIFF
// layouts into bitmap rows, GeoTIFF straightening, the writer, the band
// writer and the row reader of 16-bit four-sample scenes. Errors and
// warnings go to the raster log.
#pragma once

#include <string>

#include "QzimageFormat.h"

namespace qzimage {

// 10002 when the file does not open as a TIFF, else 10000 for one sample a
// pixel and 10001 for more.
int TiffKind(const char* fileName);

class CQzimageTiff : public CQzimageFileFormat {
public:
    using CQzimageFileFormat::CQzimageFileFormat;
    int ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel) override;
    int Read(const CString& fileName) override;
    int ReadPartial(const CString& fileName, int x0, int y0, int x1, int y1) override;
    int ReadPartialEx(const CString& fileName, int x0, int y0, int x1, int y1, int step) override;
    int Write(const CString& fileName) override;
    int GetDescription(char* text1, char* text2) override;

    const std::string& GeorefText() const { return m_georef; }
    static bool Recognise(const uint8_t* head, size_t size);
    static const char* CompressionText(int code);

private:
    std::string m_georef;
};

}  // namespace qzimage
