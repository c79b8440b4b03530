// The root of the format classes. A format object keeps the pixels of one
// image as a packed DIB and knows how to read and write one file format; the
// classes share the pixel access, the palette handling and the drawing here,
// and each overrides its file operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "CString.h"
#include "Dib.h"
#include "Gdi.h"

namespace qzimage {



// Colour types (PNG numbering): bit 0 set means colours are written as
// palette indexes.
enum ColourType { kColourGrey = 0, kColourTrue = 2, kColourPalette = 3, kColourTrueAlpha = 6 };

class CQzimageFormat {
public:
    CQzimageFormat() = default;
    virtual ~CQzimageFormat();
    CQzimageFormat(const CQzimageFormat&) = delete;
    CQzimageFormat& operator=(const CQzimageFormat&) = delete;

    virtual int IsInside(int x, int y);
    virtual int Create(int width, int height, int bitsPerPixel, int colourType);
    virtual int IsOnDemand();
    virtual int Draw(VortanaDC* dc, int x, int y, int width, int height, int xSrc, int ySrc);
    virtual int Stretch(VortanaDC* dc, int x, int y, int width, int height, int xSrc, int ySrc, int wSrc, int hSrc);
    virtual int GetIndex(int x, int y);
    virtual int GetRGB(int x, int y, uint8_t* red, uint8_t* green, uint8_t* blue);
    virtual int GetRGBA(int x, int y, uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* alpha);
    virtual int SetIndex(int x, int y, int index);
    virtual int SetRGB(int x, int y, int red, int green, int blue);
    virtual int SetRGBA(int x, int y, int red, int green, int blue, int alpha);
    virtual int ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel);
    virtual int Read(const CString& fileName);
    virtual int ReadPartial(const CString& fileName, int x0, int y0, int x1, int y1);
    virtual int ReadPartialEx(const CString& fileName, int x0, int y0, int x1, int y1, int step);
    virtual int Write(const CString& fileName);
    virtual int GetDescription(char* text1, char* text2);

    // Writes the file through Write into a uniquely named sibling that
    // replaces the target only once it is complete: a failed write never
    // loses the file that was there. Formats that write side files beside
    // their main file override this.
    virtual int WriteReplacing(const CString& fileName);

    // Images served from their open file (MrSID, ECW) are saved by exporting
    // to a few codes; 0 for every other class.
    virtual int Export(const CString& fileName, int code);

    // Palettes: each form drops the old palette, sets colour type 3 and copies
    // the palette into the DIB colour table.
    int SetPalette(int count, const uint8_t* red, const uint8_t* green, const uint8_t* blue);
    int SetPalette(int count, const uint8_t* rgbTriples);
    int SetPalette(const CPalette* palette);
    CPalette* GetPalette() const { return m_palette.get(); }

    // Takes over the other object's pixels, palette and settings, leaving it
    // without image (used when an image changes format class on saving).
    void TakeImageFrom(CQzimageFormat& other);

    // Depth conversions in place and pixel export.
    int Conv24To8();
    int Conv8To24();
    int Conv8To1();
    int Conv1To8();
    int CopyPixels(uint8_t* buffer, int flag, int outputDepth, uint8_t* red, uint8_t* green, uint8_t* blue);

    uint8_t* GetBits() const { return m_bits; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetDepth() const { return m_bitsPerPixel; }
    int GetColorType() const { return m_colourType; }
    int GetEffWidth() const { return m_bytesPerRow; }
    uint8_t* GetDib() const { return m_dib; }
    int GetTransparentIndex() const { return m_transparentIndex; }
    void SetTransparentIndex(int index) { m_transparentIndex = index; }
    int GetQuality() const { return m_quality; }
    void SetQuality(int quality) { m_quality = quality; }
    bool HasImage() const { return m_dib != nullptr && m_bits != nullptr; }

protected:
    // Adopts a packed DIB read from a file (or built elsewhere) as the image.
    void AdoptDib(uint8_t* dib, size_t blockSize);
    void FreeImage();
    uint8_t* Row(int y) const { return m_bits + static_cast<size_t>(y) * static_cast<size_t>(m_bytesPerRow); }

    uint8_t* m_bits = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_bitsPerPixel = 0;
    int m_colourType = 0;
    int m_bytesPerRow = 0;
    uint8_t* m_dib = nullptr;
    size_t m_dibSize = 0;
    int m_transparentIndex = -1;
    std::unique_ptr<CPalette> m_palette;
    int m_quality = 0;
    int m_onDemand = 0;

private:
    int StretchQuadrants(VortanaDC* dc, int x, int y, int width, int height, int xSrc, int ySrc, int wSrc, int hSrc);
    int PaletteIndexOf(int x, int y) const;
};

// Adds the name of the file that the object last read or is to write.
class CQzimageFileFormat : public CQzimageFormat {
public:
    explicit CQzimageFileFormat(const CString& fileName = CString()) : m_fileName(fileName) {}
    const CString& GetFileName() const { return m_fileName; }
    void SetFileName(const CString& fileName) { m_fileName = fileName; }

protected:
    // An empty argument means the name the object already holds; otherwise
    // the argument replaces it.
    const CString& UseName(const CString& fileName)
    {
        if (!fileName.IsEmpty()) m_fileName = fileName;
        return m_fileName;
    }

    CString m_fileName;
};

}  // namespace qzimage
