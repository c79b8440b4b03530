/*
 * Turns image objects into the bytes of an image file and back, and fetches GIF and JPEG pictures
 * over HTTP. Saving goes through a temporary file for every code but the packed one; loading does
 * so for the codes from kTypeBmp to kTypeTiff and decodes the others from memory. The exported
 * functions look up the handle, call these helpers and, for a load, put the new object in the
 * caller's slot. Stream files are removed before their helper returns, while a fetched picture
 * stays on disk under the name handed back.
 */
#include "ImageStreams.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "FormatRegistry.h"
#include "ImageTable.h"
#include "QzimageJpeg2000.h"
#include "HttpGet.h"
#include "Qzimage.h"
#include "QzimageBmp.h"
#include "QzimageQzi.h"
#include "TempFiles.h"

namespace qzimage {

namespace {

void RemoveQuietly(const std::filesystem::path& p)
{
    // The error_code form of remove does not throw for a file that is missing or locked; the
    // result is dropped on purpose.
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

bool ReadFileInto(const std::filesystem::path& file, uint8_t* buffer, size_t capacity, int* size)
{
    std::error_code ec;
    const uintmax_t length = std::filesystem::file_size(file, ec);
    if (ec) return false;
    // Never past the caller's buffer: a longer file gives no stream.
    if (length > capacity || length > 0x7FFFFFFF) return false;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    // An empty file counts as read, with size 0, and buffer is not touched.
    const bool ok = length == 0 || std::fread(buffer, 1, length, f) == length;
    std::fclose(f);
    if (ok) *size = static_cast<int>(length);
    return ok;
}

}  // namespace

int StreamMaxSize(const CQzimageObject& object)
{
    if (!object.GetFormat()) return 0;
    // Widened to 64 bits before multiplying, then capped to the int range. A 100 x 100 image gives
    // 40000 + 100000 = 140000 bytes.
    const int64_t n = int64_t(object.GetWidth()) * object.GetHeight() * 4 + 100000;
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
}

int ImageToStream(CQzimageObject& object, uint8_t* buffer, size_t capacity, int* size, int code, int quality)
{
    if (size) *size = 0;
    CQzimageFormat* f = object.GetFormat();
    if (!f || !buffer || !size) return 0;
    // The packed form is built straight from the bitmap, so quality is not used and the image is
    // not converted. It needs an image with a 40-byte info header.
    if (code == kTypeQzi) {
        if (!f->HasImage() || DibHeader(f->GetDib())->biSize != 40) return 0;
        std::vector<uint8_t> bytes;
        if (!BuildQziBytes(f->GetDib(), &bytes) || bytes.size() > capacity) return 0;
        std::memcpy(buffer, bytes.data(), bytes.size());
        *size = static_cast<int>(bytes.size());
        return 1;
    }
    const std::filesystem::path temp = vortana::CreateUniqueTempFile("TMP", "TMP");
    if (temp.empty()) return 0;
    f->SetQuality(quality);
    switch (code) {
    case kTypeJpeg:
        // The order matters: a 1-bit image goes to 8 bits and then meets the next test, which
        // takes it on to 24. A quality of 0 or less becomes 100 first, so only a quality above 100
        // keeps an 8-bit image at 8 bits.
        if (f->GetQuality() <= 0) f->SetQuality(100);
        if (f->GetDepth() == 1) f->Conv1To8();
        if (f->GetDepth() == 8 && f->GetQuality() <= 100) f->Conv8To24();
        break;
    case kTypeTiff:
        if (f->GetQuality() <= 0) f->SetQuality(1);
        break;
    case kTypeGif:
        if (f->GetDepth() == 24) f->Conv24To8();
        if (f->GetDepth() == 1) f->Conv1To8();
        break;
    default:
        break;
    }
    // A failed save leaves an empty file (a stream of 0 bytes) or none, and
    // the stream says so by its size; only a save that wrote something gives
    // bytes.
    const int saved = object.Save(CString(temp.string()), code);
    int result = 0;
    if (saved && ReadFileInto(temp, buffer, capacity, size)) result = 1;
    // Removed whether or not the save worked, since the bytes wanted are already in buffer.
    RemoveQuietly(temp);
    return result;
}

std::unique_ptr<CQzimageObject> ImageFromStream(int code, const uint8_t* bytes, size_t count, bool* readOk)
{
    if (readOk) *readOk = true;
    if (code >= kTypeBmp && code <= kTypeTiff) {
        const std::filesystem::path temp = vortana::CreateUniqueTempFile("TMP", "TMP");
        std::unique_ptr<CQzimageFormat> format;
        if (!temp.empty()) {
            std::FILE* f = std::fopen(temp.c_str(), "wb");
            bool ok = f != nullptr;
            if (f) {
                ok = (count == 0 || std::fwrite(bytes, 1, count, f) == count);
                // fclose stands first in the test so that the file is closed even after a short
                // write; it also reports data that could not be flushed.
                ok = std::fclose(f) == 0 && ok;
            }
            if (ok) {
                format = MakeFormat(code, CString(temp.string()));
                if (code == kTypeJpeg && format) format->SetQuality(100);
                // A file that ends before its pixels keeps the rows its
                // format's rules keep, but the read has failed: say so.
                if (format && !format->Read(CString(temp.string())) && readOk) *readOk = false;
            }
            RemoveQuietly(temp);
        }
        // format is still null here when the temporary file could not be made or written; readOk
        // stays true then, so validity has to be asked of the object.
        auto object = std::make_unique<CQzimageObject>(code, std::move(format));
        return object;
    }
    if (code == kTypeJpeg2000) {
        // A code-stream in memory; no image when it does not decode.
        return std::make_unique<CQzimageObject>(code, DecodeJpeg2000Stream(bytes, count));
    }
    CQzimageQzi packed;
    auto bitmap = std::make_unique<CQzimageBmp>();
    // The bitmap takes over the unpacked image only after a full success; otherwise the object
    // gets an empty bitmap.
    if (bytes && packed.ReadFromBytes(bytes, count)) bitmap->TakeImageFrom(packed);
    return std::make_unique<CQzimageObject>(code, std::move(bitmap));
}

bool IsRemoteImageName(const CString& name)
{
    // https is fetched wherever http is, with the server's certificate checked.
    return (name.GetLength() >= 7 && name.Left(7).CompareNoCase("http://") == 0) ||
           (name.GetLength() >= 8 && name.Left(8).CompareNoCase("https://") == 0);
}

CString FetchRemoteImage(const CString& name)
{
    if (!IsRemoteImageName(name)) return CString();
    CByteArray body;
    CMapStringToString headers;
    CString error;
    if (!HttpGetData(name.c_str(), &body, INTERNET_FLAG_NO_CACHE_WRITE, &headers, &error)) return CString();
    CString type;
    if (!headers.Lookup("CONTENT-TYPE", type)) return CString();
    type.Trim();
    const char* extension = nullptr;
    // The whole header value is compared, so a type followed by parameters, such as "image/jpeg;
    // name=a", matches nothing and gives an empty name.
    if (type.CompareNoCase("image/gif") == 0) extension = "gif";
    else if (type.CompareNoCase("image/jpeg") == 0 || type.CompareNoCase("application/jpeg") == 0) extension = "jpg";
    if (!extension) return CString();
    const std::filesystem::path temp = vortana::CreateUniqueTempFile("TMP", extension);
    if (temp.empty()) return CString();
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        RemoveQuietly(temp);
        return CString();
    }
    const size_t n = static_cast<size_t>(body.GetSize());
    bool ok = n == 0 || std::fwrite(body.GetData(), 1, n, f) == n;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        RemoveQuietly(temp);
        return CString();
    }
    // From here the file belongs to the caller, who has to delete it when done.
    return CString(temp.string());
}

}  // namespace qzimage

// The exported stream functions.
using namespace qzimage;

int Qzimage_StreamMaxSize(QzimageHandle handle)
{
    const ImageRef o = LookupHandle(handle);
    return o ? StreamMaxSize(*o) : 0;
}

int Qzimage_Image2Stream(QzimageHandle handle, unsigned char* buffer, int* size, int type, int quality)
{
    const ImageRef o = LookupHandle(handle);
    if (size) *size = 0;
    if (!o) return 0;
    // The caller passes no buffer length, so buffer must have at least the room that
    // Qzimage_StreamMaxSize reports for this image.
    const int capacity = StreamMaxSize(*o);
    return ImageToStream(*o, buffer, static_cast<size_t>(capacity), size, type, quality);
}

int Qzimage_Stream2Image(QzimageHandle handle, int type, const unsigned char* bytes, int count)
{
    // A bad handle is turned away before any decoding. ReplaceHandle checks again below, because
    // the handle may be freed while the stream is being decoded.
    if (!LookupHandle(handle)) return 0;
    ImageRef object;
    bool readOk = true;
    try {
        object = ImageFromStream(type, bytes, count > 0 ? static_cast<size_t>(count) : 0, &readOk);
    } catch (const std::bad_alloc&) {
        // With a null object, ReplaceHandle frees the slot, so running out of memory here also
        // ends the handle.
        object.reset();
    }
    // Asked before the move below empties object. After a failed read the new object still
    // replaces the old one, but the result is 0.
    const int valid = object && readOk ? object->IsValid() : 0;
    if (!ReplaceHandle(handle, std::move(object))) return 0;
    return valid;
}

// The library's copy of the HTTP client takes the caller's settings here.
void Qzimage_SetHttpSettings(long connectTimeoutMs, long receiveTimeoutMs, int connectRetries, long retryBackoffMs,
                             long long maxBodyBytes, long deadlineMs)
{
    HttpGetSettings s;
    s.connectTimeoutMs = connectTimeoutMs;
    s.receiveTimeoutMs = receiveTimeoutMs;
    // Negative retry counts and waits become 0; the other settings are passed on as given.
    s.connectRetries = connectRetries < 0 ? 0 : connectRetries;
    s.retryBackoffMs = retryBackoffMs < 0 ? 0 : retryBackoffMs;
    s.maxBodyBytes = maxBodyBytes;
    s.deadlineMs = deadlineMs;
    SetHttpGetSettings(s);
}

void Qzimage_ResetHttpSettings(void) { ResetHttpGetSettings(); }
