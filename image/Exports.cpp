// The flat exported interface: handle look-up, image replacement and the
// thin layers over the image object.
#include <cstring>
#include <new>

#include "FormatRegistry.h"
#include "ImageStreams.h"
#include "ImageTable.h"
#include "PathResolve.h"
#include "Qzimage.h"

using namespace qzimage;

namespace {

// File names from callers may be Windows paths and name files in any case.
CString LocalName(const char* file)
{
    // A missing name becomes an empty string. Remote names are passed on unchanged, because
    // resolving them as local paths makes no sense.
    if (!file) return CString();
    const CString name(file);
    if (IsRemoteImageName(name)) return name;
    return CString(vortana::ResolvePath(file).string());
}

// Replaces a handle's image object by a new one made from the looked-up
// images (the old image is still there while the new one is built, so the
// target may also be a source). The result is the new image's validity.
template <class Make> int ReplaceImage(int handle, Make make, bool freeWhenInvalid = false)
{
    // Running out of memory while building is treated like a builder that returns nothing, so the
    // exception does not leave the exported function.
    ImageRef object;
    try {
        object = make();
    } catch (const std::bad_alloc&) {
        object.reset();
    }
    if (!object) {
        // No object could be made: the slot is left free.
        ReplaceHandle(handle, nullptr);
        return 0;
    }
    // Asked before the object is moved into the table, since the local pointer cannot be used
    // afterwards.
    const int valid = object->IsValid();
    // With freeWhenInvalid an invalid image is dropped and the slot is emptied. Otherwise the
    // invalid object is stored under the handle and only the result 0 tells the caller.
    if (freeWhenInvalid && !valid) object.reset();
    if (!ReplaceHandle(handle, std::move(object))) return 0;
    return valid;
}

// The format object of a handle's image, kept alive with it.
struct FormatRef {
    // This reference keeps the image, and with it the format object, in existence during a call
    // such as f->SetQuality, even if the handle is replaced meanwhile.
    ImageRef image;
    // Makes no check of its own, so test the object as a bool first, as the functions below do.
    CQzimageFormat* operator->() const { return image->GetFormat(); }
    explicit operator bool() const { return image && image->GetFormat(); }
};

// An unknown handle gives a FormatRef that tests false.
FormatRef FormatOf(int handle) { return FormatRef{LookupHandle(handle)}; }

}  // namespace

QzimageHandle Qzimage_New(void) { return NewHandle(); }

int Qzimage_Delete(QzimageHandle handle) { return DeleteHandle(handle) ? 1 : 0; }

// The handle is looked up first so that no image is built for an unknown one. This is the one
// creation call that empties the slot when the new image is invalid.
int Qzimage_Create(QzimageHandle handle, int width, int height, int bitsPerPixel)
{
    if (!LookupHandle(handle)) return 0;
    return ReplaceImage(handle, [&] { return CQzimageObject::Blank(width, height, bitsPerPixel); }, true);
}

int Qzimage_CreateFromByte32(QzimageHandle handle, int width, int height, const unsigned char* bytes)
{
    if (!LookupHandle(handle)) return 0;
    // The lambda refers to the arguments by reference. That holds because ReplaceImage runs it
    // before this function returns.
    return ReplaceImage(handle, [&] { return CQzimageObject::FromBytes(width, height, 32, bytes); });
}

int Qzimage_CreateFromByte24(QzimageHandle handle, int width, int height, const unsigned char* bytes)
{
    if (!LookupHandle(handle)) return 0;
    return ReplaceImage(handle, [&] { return CQzimageObject::FromBytes(width, height, 24, bytes); });
}

int Qzimage_CreateFromByte(QzimageHandle handle, int width, int height, const unsigned char* bytes)
{
    if (!LookupHandle(handle)) return 0;
    return ReplaceImage(handle, [&] { return CQzimageObject::FromByte8(width, height, bytes); });
}

int Qzimage_CreateFromShort(QzimageHandle handle, int width, int height, const short* values)
{
    if (!LookupHandle(handle)) return 0;
    return ReplaceImage(handle, [&] { return CQzimageObject::FromShort(width, height, values); });
}

int Qzimage_CreateFromInt(QzimageHandle handle, int width, int height, const int* values)
{
    if (!LookupHandle(handle)) return 0;
    return ReplaceImage(handle, [&] { return CQzimageObject::FromInt(width, height, values); });
}

int Qzimage_CreateFromFloat(QzimageHandle handle, int width, int height, const float* values)
{
    if (!LookupHandle(handle)) return 0;
    return ReplaceImage(handle, [&] { return CQzimageObject::FromFloat(width, height, values); });
}

int Qzimage_CreateFromBitmap(QzimageHandle handle, const VortanaBitmap* bitmap)
{
    if (!LookupHandle(handle)) return 0;
    return ReplaceImage(handle, [&] { return CQzimageObject::FromBitmap(bitmap); });
}

int Qzimage_CreateFromWindow(QzimageHandle handle, VortanaWindow window)
{
    // The short form is the extended one with no coordinates, a pen width of 1 and pen colour 0.
    return Qzimage_CreateFromWindowEX(handle, window, 0, nullptr, nullptr, 1, 0);
}

int Qzimage_CreateFromWindowEX(QzimageHandle handle, VortanaWindow window, int n, const int* x, const int* y,
                               int penWidth, VortanaColorRef penColour)
{
    if (!LookupHandle(handle)) return 0;
    return ReplaceImage(handle, [&] { return CQzimageObject::FromWindow(window, n, x, y, penWidth, penColour); });
}

// Copies through a bitmap made from the source and freed once the new object has been built from
// it. The reference in src holds the source throughout, so source and target may be the same
// handle.
int Qzimage_Copy(QzimageHandle target, QzimageHandle source)
{
    const ImageRef src = LookupHandle(source);
    if (!src || !LookupHandle(target)) return 0;
    return ReplaceImage(target, [&] {
        VortanaBitmap* bitmap = src->MakeBitmap();
        auto object = CQzimageObject::FromBitmap(bitmap);
        VortanaBitmapFree(bitmap);
        return object;
    });
}

// Unlike the creation calls this changes the existing object, so the handle keeps the same image
// object.
int Qzimage_ExtractPortion(QzimageHandle handle, int x0, int y0, int x1, int y1)
{
    const ImageRef o = LookupHandle(handle);
    return o ? o->ExtractPortion(x0, y0, x1, y1) : 0;
}

int Qzimage_GetWidth(QzimageHandle handle)
{
    const ImageRef o = LookupHandle(handle);
    return o ? o->GetWidth() : 0;
}

int Qzimage_GetHeight(QzimageHandle handle)
{
    const ImageRef o = LookupHandle(handle);
    return o ? o->GetHeight() : 0;
}

int Qzimage_GetDepth(QzimageHandle handle)
{
    const ImageRef o = LookupHandle(handle);
    return o ? o->GetDepth() : 0;
}

int Qzimage_GetEffWidth(QzimageHandle handle)
{
    const ImageRef o = LookupHandle(handle);
    return o ? o->GetEffWidth() : 0;
}

// The local reference ends on return, so the pointer does not keep the image in existence. Callers
// must not use it after deleting the handle or replacing its image.
unsigned char* Qzimage_GetRawImage(QzimageHandle handle)
{
    const ImageRef o = LookupHandle(handle);
    return o ? o->GetBits() : nullptr;
}

// The other three bytes of each integer keep what the caller had there, so the integers should be
// set to 0 before the call.
int Qzimage_GetTransparentColor(QzimageHandle handle, int* red, int* green, int* blue)
{
    const ImageRef o = LookupHandle(handle);
    if (!o) return 0;
    // Only the low byte of each integer is written.
    return o->GetTransparentColor(reinterpret_cast<uint8_t*>(red), reinterpret_cast<uint8_t*>(green),
                                  reinterpret_cast<uint8_t*>(blue));
}

int Qzimage_GetIndex(QzimageHandle handle, int x, int y)
{
    const ImageRef o = LookupHandle(handle);
    // The 0 for an unknown handle looks the same as a pixel of index 0.
    return o ? o->GetIndex(x, y) : 0;
}

// The result 1 says that the handle has an image to write to, not that the position lies inside
// it. Qzimage_SetRGB answers the same way.
int Qzimage_SetIndex(QzimageHandle handle, int x, int y, int index)
{
    const ImageRef o = LookupHandle(handle);
    if (!o || !o->GetFormat()) return 0;
    o->SetIndex(x, y, index);
    return 1;
}

int Qzimage_GetRGB(QzimageHandle handle, int x, int y, unsigned char* red, unsigned char* green, unsigned char* blue)
{
    const ImageRef o = LookupHandle(handle);
    return o ? o->GetRGB(x, y, red, green, blue) : 0;
}

int Qzimage_SetRGB(QzimageHandle handle, int x, int y, int red, int green, int blue)
{
    const ImageRef o = LookupHandle(handle);
    if (!o || !o->GetFormat()) return 0;
    o->SetRGB(x, y, red, green, blue);
    return 1;
}

int Qzimage_SetPalette(QzimageHandle handle, int n, const unsigned char* red, const unsigned char* green,
                       const unsigned char* blue)
{
    const ImageRef o = LookupHandle(handle);
    return o ? o->SetPalette(n, red, green, blue) : 0;
}

// An image without a palette is a success with a count of 0. Each output pointer may be null by
// itself, and the arrays need room for up to 256 entries.
int Qzimage_GetPalette(QzimageHandle handle, int* n, unsigned char* red, unsigned char* green, unsigned char* blue)
{
    const ImageRef o = LookupHandle(handle);
    if (!o || !o->GetFormat()) return 0;
    const CPalette* palette = o->GetPalette();
    if (!palette) {
        if (n) *n = 0;
        return 1;
    }
    // This is the palette's full count, while the loop below copies no more than 256 entries.
    if (n) *n = palette->GetEntryCount();
    const auto& entries = palette->Entries();
    for (size_t i = 0; i < entries.size() && i < 256; ++i) {
        if (red) red[i] = entries[i].peRed;
        if (green) green[i] = entries[i].peGreen;
        if (blue) blue[i] = entries[i].peBlue;
    }
    return 1;
}

// Entry i becomes the grey (i, i, i), so one ramp serves for all three channels.
int Qzimage_SetGrayPalette(QzimageHandle handle)
{
    const ImageRef o = LookupHandle(handle);
    if (!o) return 0;
    uint8_t ramp[256];
    for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint8_t>(i);
    return o->SetPalette(256, ramp, ramp, ramp);
}

// The result 1 means that both handles exist. It is also returned when nothing was copied because
// one side has no palette or both handles name the same image.
int Qzimage_CopyPalette(QzimageHandle target, QzimageHandle source)
{
    const ImageRef t = LookupHandle(target);
    if (!t) return 0;
    const ImageRef s = LookupHandle(source);
    if (!s) return 0;
    // For an 8-bit source of this kind the target gets a grey ramp in place of the source's own
    // palette.
    if (s->IsOnDemand() && s->GetDepth() == 8) {
        uint8_t ramp[256];
        for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint8_t>(i);
        t->SetPalette(256, ramp, ramp, ramp);
    } else if (s->GetPalette() && t->GetPalette() && s != t) {
        // A separate copy is handed over, so the target's palette does not depend on the source
        // object.
        const CPalette copy(*s->GetPalette());
        t->SetPalette(&copy);
    }
    return 1;
}

int Qzimage_Draw(QzimageHandle handle, VortanaDC* dc, int x, int y, int width, int height, int xSrc, int ySrc)
{
    const ImageRef o = LookupHandle(handle);
    return o ? o->Draw(dc, x, y, width, height, xSrc, ySrc) : 0;
}

int Qzimage_Stretch(QzimageHandle handle, VortanaDC* dc, int x, int y, int width, int height, int xSrc, int ySrc,
                    int wSrc, int hSrc)
{
    const ImageRef o = LookupHandle(handle);
    return o ? o->Stretch(dc, x, y, width, height, xSrc, ySrc, wSrc, hSrc) : 0;
}

VortanaBitmap* Qzimage_Copy2HBitmap(QzimageHandle handle)
{
    const ImageRef o = LookupHandle(handle);
    return o ? o->MakeBitmap() : nullptr;
}

int Qzimage_CopyToClipboard(QzimageHandle handle, VortanaWindow window)
{
    const ImageRef o = LookupHandle(handle);
    return o ? o->CopyToClipboard(window) : 0;
}

int Qzimage_GetImageType(QzimageHandle handle)
{
    const ImageRef o = LookupHandle(handle);
    return o ? o->GetTypeCode() : 0;
}

// The value stays with the image's format object and is used by later saves; Qzimage_Save fills in
// its own value for some types when it is 0 or less.
int Qzimage_SetQuality(QzimageHandle handle, int quality)
{
    const FormatRef f = FormatOf(handle);
    if (!f) return 0;
    f->SetQuality(quality);
    return 1;
}

int Qzimage_GetQuality(QzimageHandle handle)
{
    const FormatRef f = FormatOf(handle);
    return f ? f->GetQuality() : 0;
}

int Qzimage_GetDescription(QzimageHandle handle, char* text1, char* text2)
{
    const FormatRef f = FormatOf(handle);
    return f ? f->GetDescription(text1, text2) : 0;
}

// Needs no handle: a temporary object reads the information and is gone on return.
int Qzimage_ReadInfo(const char* file, int* width, int* height, int* bitsPerPixel)
{
    CQzimageObject object;
    return object.ReadInfo(LocalName(file), -1, width, height, bitsPerPixel);
}

int Qzimage_Read(QzimageHandle handle, const char* file, int type)
{
    const ImageRef o = LookupHandle(handle);
    return o ? o->Read(LocalName(file), type) : 0;
}

// Tries to read just the requested part first. If that fails, the whole file is read and then cut
// to the same corners, so the result matches but the full picture is in memory for a while.
int Qzimage_ReadPartial(QzimageHandle handle, const char* file, int type, int x0, int y0, int x1, int y1)
{
    const ImageRef o = LookupHandle(handle);
    if (!o) return 0;
    const CString name = LocalName(file);
    if (o->ReadPartial(name, type, x0, y0, x1, y1)) return 1;
    if (o->Read(name, type)) return o->ExtractPortion(x0, y0, x1, y1);
    return 0;
}

// Has no second attempt with a full read; a failure goes straight back to the caller.
int Qzimage_ReadPartialEx(QzimageHandle handle, const char* file, int type, int x0, int y0, int x1, int y1, int step)
{
    const ImageRef o = LookupHandle(handle);
    return o ? o->ReadPartialEx(LocalName(file), type, x0, y0, x1, y1, step) : 0;
}

// Brings the image to a depth suited to the file type before saving. The conversions and the
// quality values are applied to the handle's own image and remain after the call, so a 24-bit
// image saved as GIF is an 8-bit image afterwards.
int Qzimage_Save(QzimageHandle handle, const char* file, int type)
{
    // The handle is looked up first and the file is replaced only by a
    // complete new one, so a failed save leaves the old file in place.
    const ImageRef o = LookupHandle(handle);
    if (!o || !file) return 0;
    CQzimageFormat* f = o->GetFormat();
    if (f) {
        switch (type) {
        case kTypeJpeg:
            // A quality of 0 or less counts as not set. It must be filled in first, because the
            // test two lines below depends on it.
            if (f->GetQuality() <= 0) f->SetQuality(70);
            if (f->GetDepth() == 1) f->Conv1To8();
            // A 1-bit image has just become 8-bit and goes on to 24 here. With a quality above 100
            // the image stays at 8 bits.
            if (f->GetDepth() == 8 && f->GetQuality() <= 100) f->Conv8To24();
            break;
        case kTypeGif:
            // The two tests exclude each other in effect: an image reduced to 8 bits no longer
            // matches the second.
            if (f->GetDepth() == 24) f->Conv24To8();
            if (f->GetDepth() == 1) f->Conv1To8();
            break;
        case kTypeTiff:
            if (f->GetQuality() <= 0) f->SetQuality(1);
            break;
        case kTypeFot:
        case kTypeGaf:
            // Either way the image ends at 8 bits; other depths are passed on as they are.
            if (f->GetDepth() == 1) f->Conv1To8();
            else if (f->GetDepth() == 24) f->Conv24To8();
            break;
        case kTypeMap:
        case kTypeGfc:
            // The order matters, as Conv8To1 accepts 8-bit images only. A 24-bit picture goes to 8
            // and then to 1 bit, where each colour other than pure black becomes white.
            if (f->GetDepth() == 24) f->Conv24To8();
            if (f->GetDepth() == 8) f->Conv8To1();
            break;
        case kTypeJpeg2000:
            // Two steps again, from 1 to 8 and from 8 to 24 bits, because Conv1To8 does not go
            // further than 8.
            if (f->GetDepth() == 1) f->Conv1To8();
            if (f->GetDepth() == 8) f->Conv8To24();
            break;
        default:
            break;
        }
    }
    return o->Save(LocalName(file), type);
}

// Like the three calls after it, this changes the handle's image in place. The result is also 1
// when the depth needs no conversion, so ask Qzimage_GetDepth for the depth reached.
int Qzimage_Conv24To8(QzimageHandle handle)
{
    const FormatRef f = FormatOf(handle);
    return f ? f->Conv24To8() : 0;
}

int Qzimage_Conv8To24(QzimageHandle handle)
{
    const FormatRef f = FormatOf(handle);
    return f ? f->Conv8To24() : 0;
}

int Qzimage_Conv8To1(QzimageHandle handle)
{
    const FormatRef f = FormatOf(handle);
    return f ? f->Conv8To1() : 0;
}

int Qzimage_Conv1To8(QzimageHandle handle)
{
    const FormatRef f = FormatOf(handle);
    return f ? f->Conv1To8() : 0;
}

// The caller provides the memory: width x height x 3 bytes for outputDepth 24, width x height for
// 8. The colour arrays are used at depth 8 only and need 256 bytes each; if one is null, none is
// filled.
int Qzimage_GetImageByte(QzimageHandle handle, unsigned char* buffer, int flag, int outputDepth, unsigned char* red,
                         unsigned char* green, unsigned char* blue)
{
    const FormatRef f = FormatOf(handle);
    return f ? f->CopyPixels(buffer, flag, outputDepth, red, green, blue) : 0;
}
