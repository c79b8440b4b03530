// Windows bitmap files (type code 0). Also the class of every image of fewer
// than 32 bits that the library builds in memory.
#pragma once

#include "QzimageFormat.h"

namespace qzimage {

class CQzimageBmp : public CQzimageFileFormat {
public:
    using CQzimageFileFormat::CQzimageFileFormat;
    int ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel) override;
    int Read(const CString& fileName) override;
    int Write(const CString& fileName) override;
    int GetDescription(char* text1, char* text2) override;

    // Whether the first bytes of a file look like a bitmap file.
    static bool Recognise(const uint8_t* head, size_t size);
};

}  // namespace qzimage
