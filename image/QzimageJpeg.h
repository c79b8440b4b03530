// JPEG images (type code 1): baseline and progressive files read into 8-bit
// grey or 24-bit images, windows, and grey or colour writing. The save
// quality doubles as the grey switch: above 100 an 8-bit image is written
// grey at quality modulo 100.
#pragma once

#include "QzimageFormat.h"

namespace qzimage {

class CQzimageJpeg : public CQzimageFileFormat {
public:
    explicit CQzimageJpeg(const CString& fileName = CString()) : CQzimageFileFormat(fileName) { m_quality = 100; }
    int ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel) override;
    int Read(const CString& fileName) override;
    int ReadPartial(const CString& fileName, int x0, int y0, int x1, int y1) override;
    int Write(const CString& fileName) override;
    int GetDescription(char* text1, char* text2) override;

    static bool Recognise(const uint8_t* head, size_t size);

private:
    int Decode(const CString& fileName, bool window, int x0, int y0, int x1, int y1);
};

}  // namespace qzimage
