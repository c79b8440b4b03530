/*
 * Maps a file name's extension to a type code, a type code to a new format object, and a file's
 * first bytes to a decoded image. The first step searches the extension table; the other two walk
 * one class table, by code or by recogniser. The fallback keeps the object that decoded the file,
 * and its size getters and bitmap export work on that object until the next load.
 */
#include "FormatRegistry.h"

#include <cstdio>
#include <cstring>

#include "QzimageBmp.h"
#include "QzimagePng.h"
// Codec classes and remote images.
#include "ImageStreams.h"
#include "QzimageGif.h"
#include "QzimageJpeg.h"
#include "QzimageQzi.h"
#include "QzimageTiff.h"

#include "QzimageAima.h"
#include "QzimageBands.h"

#include "QzimageJpeg2000.h"
#include "QzimageMrSid.h"
#include "QzimageEcw.h"

namespace qzimage {

namespace {

struct ExtensionRow {
    const char* extension;
    int code;
};

// Only these spellings count ("jpeg" and "tiff" give -1).
constexpr ExtensionRow kExtensions[] = {
    {"BIL", kTypeBil}, {"BIN", kTypeJpeg2000}, {"BIP", kTypeBip}, {"BMP", kTypeBmp}, {"BSQ", kTypeBsq},
    {"ECW", kTypeEcw}, {"FOT", kTypeFot},      {"GAF", kTypeGaf}, {"GFC", kTypeGfc}, {"GIF", kTypeGif},
    {"JP2", kTypeJpeg2000}, {"JPG", kTypeJpeg}, {"MAP", kTypeMap}, {"PNG", kTypePng}, {"SID", kTypeMrSid},
    {"TIF", kTypeTiff}, {"QZI", kTypeQzi},
};

struct FormatClass {
    int code;
    std::unique_ptr<CQzimageFormat> (*make)(const CString& fileName);
    bool (*recognise)(const uint8_t* head, size_t size);  // null: never taken by the fallback
};

// Gives each class a plain function of one signature, so its address can sit in the class table. A
// class listed there needs a constructor taking the file name.
template <class T> std::unique_ptr<CQzimageFormat> Make(const CString& fileName)
{
    return std::make_unique<T>(fileName);
}

// The format classes of this build, one row each.
const FormatClass kClasses[] = {
    {kTypeBmp, &Make<CQzimageBmp>, &CQzimageBmp::Recognise},
    {kTypePng, &Make<CQzimagePng>, &CQzimagePng::Recognise},
    // Codec classes.
    {kTypeJpeg, &Make<CQzimageJpeg>, &CQzimageJpeg::Recognise},
    {kTypeGif, &Make<CQzimageGif>, &CQzimageGif::Recognise},
    {kTypeTiff, &Make<CQzimageTiff>, &CQzimageTiff::Recognise},
    {kTypeQzi, &Make<CQzimageQzi>, &CQzimageQzi::Recognise},
    // Georeferenced rasters: raw band files and the AIMA formats.
    {kTypeBil, &Make<CQzimageBil>, nullptr},
    {kTypeBip, &Make<CQzimageBip>, nullptr},
    {kTypeBsq, &Make<CQzimageBsq>, nullptr},
    {kTypeFot, &Make<CQzimageFot>, nullptr},
    {kTypeMap, &Make<CQzimageMap>, nullptr},
    {kTypeGfc, &Make<CQzimageGfc>, nullptr},
    {kTypeGaf, &Make<CQzimageGaf>, nullptr},
    // JPEG 2000 and the formats served from their files.
    {kTypeJpeg2000, &Make<CQzimageJpeg2000>, &CQzimageJpeg2000::Recognise},
    {kTypeMrSid, &Make<CQzimageMrSid>, nullptr},
    {kTypeEcw, &Make<CQzimageEcw>, nullptr},
};

// Upper limit of what a recogniser gets to see; a shorter file passes its real byte count.
constexpr size_t kHeadBytes = 64;

}  // namespace

int TypeCodeFromName(const CString& fileName)
{
    const int dot = fileName.ReverseFind('.');
    // "photo.jpg" has its dot at 5, so Mid(6) gives "jpg", which matches JPG without regard to
    // case and returns 1. A name ending in a dot leaves nothing and gets kTypeNone.
    const CString extension = dot < 0 ? fileName : fileName.Mid(dot + 1);
    if (extension.IsEmpty()) return kTypeNone;
    for (const ExtensionRow& row : kExtensions)
        if (extension.CompareNoCase(row.extension) == 0) return row.code;
    return kTypeNone;
}

// Searches by the code field because row order is not code order: PNG is the second row but has
// code 3.
std::unique_ptr<CQzimageFormat> MakeFormat(int code, const CString& fileName)
{
    for (const FormatClass& c : kClasses)
        if (c.code == code) return c.make(fileName);
    return nullptr;
}

bool FallbackImage::Load(const CString& fileName)
{
    // Dropped before the file is opened, so a failed load leaves no earlier image behind.
    m_format.reset();
    uint8_t head[kHeadBytes] = {};
    std::FILE* f = std::fopen(fileName.c_str(), "rb");
    if (!f) return false;
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    for (const FormatClass& c : kClasses) {
        // Rows are tried in table order. A class that recognises the bytes but then fails to read
        // them does not end the search; later rows still get their turn.
        if (!c.recognise || !c.recognise(head, n)) continue;
        std::unique_ptr<CQzimageFormat> format = c.make(fileName);
        if (format && format->Read(fileName) && format->HasImage()) {
            m_format = std::move(format);
            return true;
        }
    }
    return false;
}

int FallbackImage::GetWidth() const { return m_format ? m_format->GetWidth() : 0; }
int FallbackImage::GetHeight() const { return m_format ? m_format->GetHeight() : 0; }
int FallbackImage::GetBpp() const { return m_format ? m_format->GetDepth() : 0; }

bool FallbackImage::SaveAsBitmap(const CString& fileName)
{
    if (!m_format || !m_format->HasImage()) return false;
    CQzimageBmp bitmap;
    bitmap.TakeImageFrom(*m_format);
    const bool ok = bitmap.Write(fileName) != 0;
    // The image goes back whether or not the write succeeded, which is why the result is held in
    // ok first.
    m_format->TakeImageFrom(bitmap);
    return ok;
}

CString FetchImageUrl(const CString& name)
{
    return FetchRemoteImage(name);
}

}  // namespace qzimage
