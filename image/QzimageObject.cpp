/*
 * Keeps one owned format object together with a type code and a file name, and builds it from
 * pixel arrays, display bitmaps, window captures or files. The static makers wrap a format object
 * even when it got no pixels, so failure shows as an object that is not valid. Reads settle the
 * class through ChooseFormat and CreateFormat; Read and ReadInfo then go on to a fetched copy and
 * to FallbackImage if that class refuses the file. Pixel rows are stored bottom-up, GetEffWidth
 * bytes apart, while callers of ExtractPortion count rows from the top.
 */
#include "QzimageObject.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "FileUtils.h"
#include "FormatRegistry.h"
#include "QzimageBmp.h"
#include "QzimagePng.h"
#include "UiHook.h"

namespace qzimage {

namespace {

bool FileExists(const CString& name) { return !name.IsEmpty() && ::FileExists(name.c_str()); }

// Deletes without reporting: the error_code overload keeps a failed removal from throwing, so a
// leftover fetched copy cannot change the result of a read.
void RemoveFile(const CString& name)
{
    if (name.IsEmpty()) return;
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(name.c_str()), ec);
}

// Start of stored row y. The stride is GetEffWidth because rows may be padded, and the product is
// taken in size_t so that large images do not overflow int. Needs an image and 0 <= y < height.
uint8_t* RowOf(CQzimageFormat& f, int y)
{
    return f.GetBits() + static_cast<size_t>(y) * static_cast<size_t>(f.GetEffWidth());
}

// 8-bit image from one value per pixel, unpadded rows.
template <class T, class ToByte>
std::unique_ptr<CQzimageObject> FromValues(int width, int height, const T* values, ToByte toByte)
{
    // Null values or a failed Create leave the format object without pixels, and it is still
    // wrapped and returned; callers find out through IsValid.
    auto format = std::make_unique<CQzimageBmp>();
    if (values && format->Create(width, height, 8, -1)) {
        const size_t w = static_cast<size_t>(width);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = RowOf(*format, y);
            const T* in = values + static_cast<size_t>(y) * w;
            for (size_t x = 0; x < w; ++x) row[x] = toByte(in[x]);
        }
    }
    return std::make_unique<CQzimageObject>(kTypeBmp, std::move(format));
}

// An image of a display bitmap, at most 24 bits unless said otherwise.
std::unique_ptr<CQzimageFormat> FormatFromBitmap(const VortanaBitmap* bitmap, int maxBits)
{
    auto format = std::make_unique<CQzimageBmp>();
    if (!bitmap || !bitmap->bits || (bitmap->bitsPerPixel != 24 && bitmap->bitsPerPixel != 32)) return format;
    // The smaller depth wins: a 32-bit bitmap with maxBits 24 is taken at 24, and a 24-bit one
    // with maxBits 32 stays at 24.
    const int bits = bitmap->bitsPerPixel < maxBits ? bitmap->bitsPerPixel : maxBits;
    if (format->Create(bitmap->width, bitmap->height, bits, -1)) vortana::GetDIBits(bitmap, bits, format->GetBits());
    return format;
}

}  // namespace

std::unique_ptr<CQzimageObject> CQzimageObject::FromBitmap(const VortanaBitmap* bitmap)
{
    return std::make_unique<CQzimageObject>(kTypeBmp, FormatFromBitmap(bitmap, 24));
}

std::unique_ptr<CQzimageObject> CQzimageObject::Blank(int width, int height, int bitsPerPixel)
{
    if (bitsPerPixel == 32) {
        auto format = std::make_unique<CQzimagePng>();
        format->Create(width, height, 32, kColourTrueAlpha);
        return std::make_unique<CQzimageObject>(kTypePng, std::move(format));
    }
    auto format = std::make_unique<CQzimageBmp>();
    format->Create(width, height, bitsPerPixel, -1);
    return std::make_unique<CQzimageObject>(kTypeBmp, std::move(format));
}

std::unique_ptr<CQzimageObject> CQzimageObject::FromBytes(int width, int height, int bitsPerPixel, const uint8_t* bytes)
{
    if (bitsPerPixel == 32) {
        auto format = std::make_unique<CQzimagePng>();
        // The single memcpy relies on stored 32-bit rows having no padding: 5 pixels take 20
        // bytes, already a multiple of four.
        if (bytes && format->Create(width, height, 32, kColourTrueAlpha))
            std::memcpy(format->GetBits(), bytes, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        return std::make_unique<CQzimageObject>(kTypePng, std::move(format));
    }
    if (bitsPerPixel == 8) return FromByte8(width, height, bytes);
    // Other depths give an object with no format object at all; a later Create can still supply
    // one.
    if (bitsPerPixel != 24) return std::make_unique<CQzimageObject>(kTypeBmp, nullptr);
    auto format = std::make_unique<CQzimageBmp>();
    if (bytes && format->Create(width, height, 24, -1)) {
        const size_t rowIn = static_cast<size_t>(width) * 3;
        for (int y = 0; y < height; ++y) std::memcpy(RowOf(*format, y), bytes + static_cast<size_t>(y) * rowIn, rowIn);
    }
    return std::make_unique<CQzimageObject>(kTypeBmp, std::move(format));
}

std::unique_ptr<CQzimageObject> CQzimageObject::FromByte8(int width, int height, const uint8_t* bytes)
{
    return FromValues(width, height, bytes, [](uint8_t v) { return v; });
}

std::unique_ptr<CQzimageObject> CQzimageObject::FromShort(int width, int height, const int16_t* values)
{
    // Keeps the low byte and does not clamp: 300 becomes 44 and -1 becomes 255.
    return FromValues(width, height, values, [](int16_t v) { return static_cast<uint8_t>(v & 0xFF); });
}

std::unique_ptr<CQzimageObject> CQzimageObject::FromInt(int width, int height, const int32_t* values)
{
    return FromValues(width, height, values, [](int32_t v) { return static_cast<uint8_t>(v & 0xFF); });
}

std::unique_ptr<CQzimageObject> CQzimageObject::FromFloat(int width, int height, const float* values)
{
    return FromValues(width, height, values, [](float v) {
        // Truncated toward zero; values with no integer (NaN, beyond 64 bits)
        // give 0 rather than an undefined conversion.
        const double t = std::trunc(static_cast<double>(v));
        // The bound lies just under 2 to the power 63, so the cast below fits in int64_t. 300.7
        // becomes 300 and then 44; -1.5 becomes -1 and then 255.
        if (!std::isfinite(t) || std::fabs(t) >= 9.2e18) return static_cast<uint8_t>(0);
        return static_cast<uint8_t>(static_cast<int64_t>(t) & 0xFF);
    });
}

std::unique_ptr<CQzimageObject> CQzimageObject::FromWindow(VortanaWindow window, int n, const int* x, const int* y,
                                                           int penWidth, VortanaColorRef penColour)
{
    const QzimageUiHook hook = CurrentUiHook();
    // The capture belongs to this function, which has to free it once the pixels are copied.
    VortanaBitmap* capture = hook.captureWindow ? hook.captureWindow(hook.context, window) : nullptr;
    if (!capture) return std::make_unique<CQzimageObject>(kTypeBmp, std::make_unique<CQzimageBmp>());
    // The lines go into the capture, not the window, so they must be drawn before the pixels are
    // taken from it.
    if (n > 0 && x && y) vortana::Polyline(capture, x, y, n, penWidth, penColour);
    // The capture keeps the depth of the display bitmap.
    auto object = std::make_unique<CQzimageObject>(kTypeBmp, FormatFromBitmap(capture, 32));
    VortanaBitmapFree(capture);
    return object;
}

int CQzimageObject::GetTransparentColor(uint8_t* red, uint8_t* green, uint8_t* blue) const
{
    // Cleared first, so that a return of 0 leaves black in the outputs the caller passed.
    if (red) *red = 0;
    if (green) *green = 0;
    if (blue) *blue = 0;
    if (!m_format) return 0;
    const int index = m_format->GetTransparentIndex();
    const CPalette* palette = m_format->GetPalette();
    if (index < 0 || !palette || index >= palette->GetEntryCount()) return 0;
    const auto& e = palette->Entries()[static_cast<size_t>(index)];
    if (red) *red = e.peRed;
    if (green) *green = e.peGreen;
    if (blue) *blue = e.peBlue;
    return 1;
}

int CQzimageObject::Create(int width, int height, int bitsPerPixel, int colourType)
{
    // An existing format object is reused whatever depth is asked for; type code and file name are
    // set only when a new one has to be made.
    if (!m_format) {
        const int code = bitsPerPixel == 32 ? kTypePng : kTypeBmp;
        if (!CreateFormat(CString(), code)) return 0;
        m_typeCode = code;
        m_fileName.Empty();
    }
    return m_format->Create(width, height, bitsPerPixel, colourType);
}

int CQzimageObject::CreateFormat(const CString& fileName, int code)
{
    // The old format object and its pixels go before the new one is tried, so a caller that still
    // needs them must move them out first, as Save does. Setting the type code and file name is
    // left to the caller.
    m_format.reset();
    if (code < 0 || code > 15) return 0;
    try {
        m_format = MakeFormat(code, fileName);
    } catch (const std::bad_alloc&) {
        m_format.reset();
    }
    return m_format ? 1 : 0;
}

int CQzimageObject::Draw(VortanaDC* dc, int x, int y, int width, int height, int xSrc, int ySrc)
{
    return m_format ? m_format->Draw(dc, x, y, width, height, xSrc, ySrc) : 0;
}

int CQzimageObject::Stretch(VortanaDC* dc, int x, int y, int width, int height, int xSrc, int ySrc, int wSrc, int hSrc)
{
    return m_format ? m_format->Stretch(dc, x, y, width, height, xSrc, ySrc, wSrc, hSrc) : 0;
}

VortanaBitmap* CQzimageObject::MakeBitmap()
{
    if (!IsValid()) return nullptr;
    VortanaBitmap* bitmap = vortana::CreateDIBitmap(DibHeader(m_format->GetDib()), m_format->GetBits());
    if (!bitmap) ShowMessage("Not enough memory resources are available to create the bitmap.", "Error");
    return bitmap;
}

int CQzimageObject::CopyToClipboard(VortanaWindow window)
{
    const QzimageUiHook hook = CurrentUiHook();
    if (!hook.setClipboardBitmap || !IsValid()) return 0;
    VortanaBitmap* bitmap = MakeBitmap();
    if (!bitmap) return 0;
    // After success the bitmap is no longer freed here, as the hook has taken it over. After a
    // failure it still belongs to this function.
    if (!hook.setClipboardBitmap(hook.context, window, bitmap)) {
        VortanaBitmapFree(bitmap);
        return 0;
    }
    return 1;
}

int CQzimageObject::ExtractPortion(int x0, int y0, int x1, int y1)
{
    if (!m_format || !m_format->HasImage()) return 0;
    CQzimageFormat& src = *m_format;
    const int w = src.GetWidth(), h = src.GetHeight();
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    // Corners outside the image move to its edge. Reversed corners are not swapped but shrink to
    // one line: x0 50 with x1 20 takes column 20 only, and y0 beyond y1 takes row y1 only.
    x0 = clamp(x0, w - 1);
    x1 = clamp(x1, w - 1);
    y0 = clamp(y0, h - 1);
    y1 = clamp(y1, h - 1);
    if (x1 < x0) x0 = x1;
    const int rows = y1 - (y0 < y1 ? y0 : y1) + 1;
    const int cols = x1 - x0 + 1;
    auto out = std::make_unique<CQzimageBmp>();
    if (!out->Create(cols, rows, src.GetDepth(), -1)) return 0;
    if (src.GetPalette()) out->SetPalette(src.GetPalette());
    const bool alpha = src.GetDepth() == 32;
    for (int i = 0; i < rows; ++i) {
        // Turns a row counted from the top into a stored row. With 100 rows, y0 10 and y1 19, i =
        // 0 reads stored row 80 (row 19 from the top) and i = 9 reads stored row 89 (row 10).
        const int sy = h - 1 - y1 + i;
        for (int x = 0; x < cols; ++x) {
            uint8_t r = 0, g = 0, b = 0, a = 0;
            if (alpha) {
                // Four channels, so the alpha survives the cut.
                src.GetRGBA(x0 + x, sy, &r, &g, &b, &a);
                out->SetRGBA(x, i, r, g, b, a);
            } else {
                src.GetRGB(x0 + x, sy, &r, &g, &b);
                out->SetRGB(x, i, r, g, b);
            }
        }
    }
    // Replaced only now, because src refers to the object m_format owns and an earlier return must
    // leave the old image in place. The cut no longer matches a file, so the name is cleared.
    m_format = std::move(out);
    m_typeCode = kTypeBmp;
    m_fileName.Empty();
    return 1;
}

bool CQzimageObject::ChooseFormat(const CString& fileName, int& code)
{
    const int oldCode = m_typeCode;
    m_fileName = fileName;
    // code is an output too: -1 is replaced by the code found from the name, so callers that need
    // the original request save it beforehand.
    if (code == -1) code = TypeCodeFromName(fileName);
    m_typeCode = code;
    // A format object of the same code is reused; for another code it is replaced, and the image
    // it held goes with it, even when the caller wants only ReadInfo.
    if (!m_format || code != oldCode) return CreateFormat(m_fileName, code) != 0;
    return true;
}

int CQzimageObject::ReadInfo(const CString& fileName, int code, int* width, int* height, int* bitsPerPixel)
{
    const int oldCode = m_typeCode;
    const int asked = code;
    ChooseFormat(fileName, code);
    if (m_format) {
        const int result = m_format->ReadInfo(CString(fileName), width, height, bitsPerPixel);
        if (result) return result;
    }
    CString current = fileName;
    // The fetched copy is a temporary file of this call. Both ways out below delete it, the last
    // one only after the fallback has read it.
    const CString fetched = FetchImageUrl(fileName);
    if (!fetched.IsEmpty() && FileExists(fetched)) {
        current = fetched;
        int fetchedCode = asked == -1 ? TypeCodeFromName(fetched) : asked;
        m_typeCode = fetchedCode;
        if (!m_format || fetchedCode != oldCode) CreateFormat(fetched, fetchedCode);
        if (m_format && m_format->ReadInfo(fetched, width, height, bitsPerPixel)) {
            RemoveFile(fetched);
            return 1;
        }
    }
    // Only the header of a recognised file is read: a tiny file may declare a
    // picture of gigabytes.
    const int result = FileExists(current) && FallbackImage::LoadInfo(current, width, height, bitsPerPixel) ? 1 : 0;
    if (!fetched.IsEmpty()) RemoveFile(fetched);
    return result;
}

int CQzimageObject::Read(const CString& fileName, int code)
{
    const int oldCode = m_typeCode;
    const int asked = code;
    ChooseFormat(fileName, code);
    if (m_format) {
        const int result = m_format->Read(fileName);
        if (result) return result;
    }
    CString current = fileName;
    const CString fetched = FetchImageUrl(fileName);
    if (!fetched.IsEmpty() && FileExists(fetched)) {
        current = fetched;
        int fetchedCode = asked == -1 ? TypeCodeFromName(fetched) : asked;
        m_typeCode = fetchedCode;
        if (!m_format || fetchedCode != oldCode) CreateFormat(fetched, fetchedCode);
        if (m_format && m_format->Read(fetched)) {
            RemoveFile(fetched);
            return 1;
        }
    }
    // Whatever the name says, a file that one of the classes recognises is
    // decoded and held as a Windows bitmap.
    int result = 0;
    if (FileExists(current)) {
        FallbackImage codec;
        if (codec.Load(current)) {
            // Decoded into a separate object, so m_format is replaced only once the transfer has
            // succeeded.
            auto bitmap = std::make_unique<CQzimageBmp>(current);
            if (codec.TakeAsBitmap(*bitmap)) {
                m_format = std::move(bitmap);
                result = 1;
            }
        }
        codec.Destroy();
    }
    if (!fetched.IsEmpty()) RemoveFile(fetched);
    return result;
}

int CQzimageObject::ReadPartial(const CString& fileName, int code, int x0, int y0, int x1, int y1)
{
    // Partial reads go straight to the class chosen by the code, with no fetch and no fallback;
    // ReadPartialEx does the same.
    if (!ChooseFormat(fileName, code) || !m_format) return 0;
    const int result = m_format->ReadPartial(m_fileName, x0, y0, x1, y1);
    if (m_typeCode == kTypeEcw) m_typeCode = kTypeBmp;  // the rectangle is held in memory
    return result;
}

int CQzimageObject::ReadPartialEx(const CString& fileName, int code, int x0, int y0, int x1, int y1, int step)
{
    if (!ChooseFormat(fileName, code) || !m_format) return 0;
    return m_format->ReadPartialEx(m_fileName, x0, y0, x1, y1, step);
}

int CQzimageObject::Save(const CString& fileName, int code)
{
    if (!m_format) return 0;
    const int oldCode = m_typeCode;
    const CString oldName = m_fileName;
    m_fileName = fileName;
    if (code == -1) code = TypeCodeFromName(fileName);
    m_typeCode = code;
    // The format object goes on serving pixels from its original file, so type code and name
    // return to that file; code only tells Export what to write.
    if (oldCode == kTypeMrSid || oldCode == kTypeEcw) {
        // Images served from their file are exported, not written.
        m_typeCode = oldCode;
        m_fileName = oldName;
        return m_format->Export(fileName, code);
    }
    if (oldCode != code) {
        // A change of type moves the image into a new format object. The old one is taken out
        // first because CreateFormat would destroy it, and it has to live until TakeImageFrom is
        // done. The object keeps the new class after the save.
        std::unique_ptr<CQzimageFormat> old = std::move(m_format);
        if (!CreateFormat(fileName, code)) {
            m_format = std::move(old);
            return 0;
        }
        m_format->TakeImageFrom(*old);
    }
    return m_format->WriteReplacing(m_fileName);
}

}  // namespace qzimage
