// PNG images (type code 3). Also the class of the 32-bit images that the
// library builds in memory.
#pragma once

#include "QzimageFormat.h"

namespace qzimage {

class CQzimagePng : public CQzimageFileFormat {
public:
    using CQzimageFileFormat::CQzimageFileFormat;
    int ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel) override;
    int Read(const CString& fileName) override;
    int ReadPartial(const CString& fileName, int x0, int y0, int x1, int y1) override;
    int ReadPartialEx(const CString& fileName, int x0, int y0, int x1, int y1, int step) override;
    int Write(const CString& fileName) override;
    int GetDescription(char* text1, char* text2) override;

    static bool Recognise(const uint8_t* head, size_t size);

    // The process-wide window through which 16-bit grey samples become
    // 8-bit values: v <= low gives 0, v >= high 255, otherwise
    // (v - low) x 256 / (high - low).
    static void GetSixteenBitWindow(int* low, int* high);
    static void SetSixteenBitWindow(int low, int high);

private:
    int ReadWindow(const CString& fileName, int x0, int y0, int x1, int y1, int step, bool subsample);
};

}  // namespace qzimage
