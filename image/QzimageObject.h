// The image object: a small holder with a type code, a file name and one
// owned format object. Every handle of the exported interface stands for one.
#pragma once

#include <memory>

#include "CString.h"
#include "Gdi.h"
#include "QzimageFormat.h"

namespace qzimage {




class CQzimageObject {
public:
    CQzimageObject() = default;  // empty: type code -1, no format object
    CQzimageObject(int code, std::unique_ptr<CQzimageFormat> format) : m_typeCode(code), m_format(std::move(format)) {}
    virtual ~CQzimageObject() = default;
    CQzimageObject(const CQzimageObject&) = delete;
    CQzimageObject& operator=(const CQzimageObject&) = delete;

    // The constructors of the library's images. Each yields an object; one
    // whose image could not be made is not valid.
    static std::unique_ptr<CQzimageObject> FromBitmap(const VortanaBitmap* bitmap);
    static std::unique_ptr<CQzimageObject> Blank(int width, int height, int bitsPerPixel);
    // 32: four bytes a pixel as they are; 24: unpadded rows blue, green, red;
    // 8: unpadded rows. Input row 0 becomes stored row 0 (the bottom row).
    static std::unique_ptr<CQzimageObject> FromBytes(int width, int height, int bitsPerPixel, const uint8_t* bytes);
    static std::unique_ptr<CQzimageObject> FromByte8(int width, int height, const uint8_t* bytes);
    static std::unique_ptr<CQzimageObject> FromShort(int width, int height, const int16_t* values);
    static std::unique_ptr<CQzimageObject> FromInt(int width, int height, const int32_t* values);
    static std::unique_ptr<CQzimageObject> FromFloat(int width, int height, const float* values);
    static std::unique_ptr<CQzimageObject> FromWindow(VortanaWindow window, int n, const int* x, const int* y,
                                                      int penWidth, VortanaColorRef penColour);

    int GetEffWidth() const { return m_format ? m_format->GetEffWidth() : 0; }
    int GetWidth() const { return m_format ? m_format->GetWidth() : 0; }
    int GetHeight() const { return m_format ? m_format->GetHeight() : 0; }
    int GetDepth() const { return m_format ? m_format->GetDepth() : 0; }
    int GetColorType() const { return m_format ? m_format->GetColorType() : 0; }
    int GetTransparentColor(uint8_t* red, uint8_t* green, uint8_t* blue) const;
    int IsInside(int x, int y) { return m_format ? m_format->IsInside(x, y) : 0; }
    int Create(int width, int height, int bitsPerPixel, int colourType);
    // The factory: replaces the format object by one for the code; 1, or 0
    // (then there is no format object).
    int CreateFormat(const CString& fileName, int code);
    int IsOnDemand() { return m_format ? m_format->IsOnDemand() : 0; }
    int Draw(VortanaDC* dc, int x, int y, int width, int height, int xSrc, int ySrc);
    int Stretch(VortanaDC* dc, int x, int y, int width, int height, int xSrc, int ySrc, int wSrc, int hSrc);
    int GetIndex(int x, int y) { return m_format ? m_format->GetIndex(x, y) : 0; }
    int GetRGB(int x, int y, uint8_t* r, uint8_t* g, uint8_t* b) { return m_format ? m_format->GetRGB(x, y, r, g, b) : 0; }
    int GetRGBA(int x, int y, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a)
    {
        return m_format ? m_format->GetRGBA(x, y, r, g, b, a) : 0;
    }
    int SetIndex(int x, int y, int index) { return m_format ? m_format->SetIndex(x, y, index) : 0; }
    int SetRGB(int x, int y, int r, int g, int b) { return m_format ? m_format->SetRGB(x, y, r, g, b) : 0; }
    int SetRGBA(int x, int y, int r, int g, int b, int a) { return m_format ? m_format->SetRGBA(x, y, r, g, b, a) : 0; }
    int SetPalette(int count, const uint8_t* red, const uint8_t* green, const uint8_t* blue)
    {
        return m_format ? m_format->SetPalette(count, red, green, blue) : 0;
    }
    int SetPalette(int count, const uint8_t* rgb) { return m_format ? m_format->SetPalette(count, rgb) : 0; }
    int SetPalette(const CPalette* palette) { return m_format ? m_format->SetPalette(palette) : 0; }
    CPalette* GetPalette() const { return m_format ? m_format->GetPalette() : nullptr; }
    int IsValid() const { return m_format && m_format->HasImage() ? 1 : 0; }
    CQzimageFormat* GetFormat() const { return m_format.get(); }
    uint8_t* GetBits() const { return m_format ? m_format->GetBits() : nullptr; }

    // A new display bitmap of the image, owned by the caller; null when the
    // image is not valid.
    VortanaBitmap* MakeBitmap();
    int CopyToClipboard(VortanaWindow window);
    // Cuts the rectangle (rows counted top-down, corners inclusive, clamped)
    // into a new in-memory bitmap image.
    int ExtractPortion(int x0, int y0, int x1, int y1);

    // Files; a code of -1 takes the code from the name's extension.
    int ReadInfo(const CString& fileName, int code, int* width, int* height, int* bitsPerPixel);
    int Read(const CString& fileName, int code);
    int ReadPartial(const CString& fileName, int code, int x0, int y0, int x1, int y1);
    int ReadPartialEx(const CString& fileName, int code, int x0, int y0, int x1, int y1, int step);
    int Save(const CString& fileName, int code);

    int GetTypeCode() const { return m_typeCode; }
    const CString& GetFileName() const { return m_fileName; }

private:
    // Settles the format object for a read; false when the factory was needed
    // and failed.
    bool ChooseFormat(const CString& fileName, int& code);

    int m_typeCode = -1;
    CString m_fileName;
    std::unique_ptr<CQzimageFormat> m_format;
};

}  // namespace qzimage
