// Type codes, the extension table and the factory of format classes. A format
// class joins the library with one row of the class table in
// FormatRegistry.cpp: its type code, how to make it and, when it can, how to
// recognise its files by their first bytes (used by the reading fallback).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "CString.h"
#include "QzimageFormat.h"

namespace qzimage {

class CQzimageBmp;

enum TypeCode {
    kTypeNone = -1,
    kTypeBmp = 0,
    kTypeJpeg = 1,
    kTypeGif = 2,
    kTypePng = 3,
    kTypeTiff = 4,
    kTypeQzi = 5,
    kTypeBil = 6,
    kTypeBip = 7,
    kTypeBsq = 8,
    kTypeMrSid = 9,
    kTypeEcw = 10,
    kTypeFot = 11,
    kTypeMap = 12,
    kTypeGfc = 13,
    kTypeGaf = 14,
    kTypeJpeg2000 = 15,
};

// The code of a file name's extension (the text after the last "." of the
// whole name; a name without "." is compared whole), or -1.
int TypeCodeFromName(const CString& fileName);

// A new format object of the code holding the file name; null for a code
// outside 0..15 or one whose class is not part of this build.
std::unique_ptr<CQzimageFormat> MakeFormat(int code, const CString& fileName);

// The reading fallback: decodes a file whatever its name says, when one of
// the format classes recognises its first bytes.
class FallbackImage {
public:
    bool Load(const CString& fileName);
    // Size and depth only, from the recognised class's header read.
    static bool LoadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel);
    int GetWidth() const;
    int GetHeight() const;
    int GetBpp() const;
    // Hands the decoded image over as a Windows bitmap in memory: the same
    // pixels a bitmap file written and read back would give, without the
    // round trip through the disk.
    bool TakeAsBitmap(CQzimageBmp& bitmap);
    void Destroy() { m_format.reset(); }

private:
    std::unique_ptr<CQzimageFormat> m_format;
};

// A local file holding an image fetched from an http:// or https:// address,
// or an empty name.
CString FetchImageUrl(const CString& name);

}  // namespace qzimage
