// Raw band files with a text header beside them: BIL (type code 6), BIP (7)
// and BSQ (8). A picture is three files: the samples (name.bil/.bip/.bsq),
// the header name.hdr and, for one-band images, the colours name.clr. The
// three classes differ only in the order of the samples.
#pragma once

#include <cstdio>
#include <vector>

#include "QzimageFormat.h"

namespace qzimage {

enum class BandLayout { Bil, Bip, Bsq };

// The names of the three files of a band raster: the path's folder and name
// with the class's extension, ".hdr" and ".clr" (the given extension is
// replaced).
struct BandFileNames {
    CString pixels, header, colours;
};
BandFileNames MakeBandFileNames(const CString& path, BandLayout layout);

// One row of an image of 8 bits or fewer as one palette index a byte; y counts
// from the top of the picture.
void ReadIndexRow(const CQzimageFormat& image, int yFromTop, uint8_t* out);

class CQzimageBandFile : public CQzimageFileFormat {
public:
    CQzimageBandFile(const CString& fileName, BandLayout layout) : CQzimageFileFormat(fileName), m_layout(layout) {}
    int ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel) override;
    int Read(const CString& fileName) override;
    int Write(const CString& fileName) override;
    int GetDescription(char* text1, char* text2) override;
    // The three files go to uniquely named siblings first and replace the old
    // ones only when all of them were written.
    int WriteReplacing(const CString& fileName) override;

    BandLayout Layout() const { return m_layout; }

    // The header keys this format needs; false when a key is missing or the
    // header does not open.
    struct Header {
        int cols = 0, rows = 0, bands = 0, bits = 0;
    };
    static bool ReadHeader(const CString& headerName, Header* header);

private:
    int WriteFiles(const CString& pixels, const CString& header, const CString& colours);
    int WritePixels(std::FILE* f);

    BandLayout m_layout;
};

class CQzimageBil : public CQzimageBandFile {
public:
    explicit CQzimageBil(const CString& fileName = CString()) : CQzimageBandFile(fileName, BandLayout::Bil) {}
};
class CQzimageBip : public CQzimageBandFile {
public:
    explicit CQzimageBip(const CString& fileName = CString()) : CQzimageBandFile(fileName, BandLayout::Bip) {}
};
class CQzimageBsq : public CQzimageBandFile {
public:
    explicit CQzimageBsq(const CString& fileName = CString()) : CQzimageBandFile(fileName, BandLayout::Bsq) {}
};

}  // namespace qzimage
