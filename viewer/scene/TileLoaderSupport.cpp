/*
 * Shared steps for loading a tile texture: LoaderDownload fetches the bytes, LoaderFotrix finds
 * the control that decodes them, DecodeLoaderPicture turns them into tightly packed RGB, and
 * BuildLoaderTextureBuffer wraps that as a texture buffer. Failures come back as false or null
 * rather than as messages. The remaining helpers read the state of a drape or model and unpack the
 * control's variant answers.
 */
#include "scene/TileLoaderSupport.h"

#include <climits>
#include <cstring>

#include "Dispatch.h"
#include "Server.h"
#include "SorvexViewerCtrl.h"
#include "TextureBuffer.h"
#include "TextureDrape.h"
#include "scene/Model.h"
#include "scene/SuperModel.h"

namespace {

enum : DISPID {
    kImageWidth = 1,
    kImageHeight = 2,
    kImagePixels = 3,
    kImageClose = 14,
    kImageOpenFromBuffer = 15,
    kImageFlip = 16,
};



// Closes the open image when the decode leaves, whichever way it leaves.
struct ImageCloser {
    IDispatch* d;
    ~ImageCloser()
    {
        // A destructor that lets an exception out ends the program, so a failing close is
        // swallowed.
        try {
            d->CallMethod(kImageClose);
        } catch (...) {
        }
    }
};

}  // namespace

bool LoaderDownload(CThread* thread, CServer* server, const CString& relativePath, CByteArray& out)
{
    out.RemoveAll();
    if (!server || relativePath.IsEmpty()) return false;
    // An answer without bytes counts as a failure, so true guarantees a non-empty buffer.
    if (!server->DownloadEx(thread, &out, relativePath.c_str()) || out.GetSize() <= 0) {
        out.RemoveAll();
        return false;
    }
    return true;
}

IDispatch* LoaderFotrix(CServer* server, int ordinal)
{
    if (!server) return nullptr;
    const auto* control = static_cast<const CSorvexViewerCtrl*>(server->GetViewerControl());
    return control ? control->GetFotrix(ordinal) : nullptr;
}

bool DecodeLoaderPicture(IDispatch* fotrix, const CByteArray& bytes, bool bin, std::vector<uint8_t>& rgb,
                         int& width, int& height)
{
    rgb.clear();
    width = height = 0;
    // The size must fit 32 bits and survive a change of sign, because the count is passed on
    // negated for pictures that are not ".bin".
    if (!fotrix || bytes.GetSize() <= 0 || bytes.GetSize() > LONG_MAX / 2 || bytes.GetSize() > INT32_MAX)
        return false;
    const long count = static_cast<long>(bytes.GetSize());
    COleVariant r;
    const auto address = static_cast<int64_t>(reinterpret_cast<uintptr_t>(bytes.GetData()));
    // The sign of the count carries the format: 5000 bytes go as 5000 for a ".bin" and as -5000
    // otherwise. The control gets a bare address, so the bytes must stay in place during the call.
    HRESULT hr = fotrix->CallMethod(kImageOpenFromBuffer,
                                    {DispArg(COleVariant::I8(address)), DispArg(COleVariant(bin ? count : -count))}, &r);
    if (!MapControlAnswerTrue(hr, r)) return false;
    // Created only after a successful open, so a failed one is not closed. It runs when the
    // function leaves, after the pixels have been copied out.
    ImageCloser closer{fotrix};
    // Cleared so that the answer to the open can't be taken for the answer to the flip.
    r = COleVariant();
    hr = fotrix->CallMethod(kImageFlip, {DispArg(COleVariant(1L))}, &r);
    if (!MapControlAnswerTrue(hr, r)) return false;
    const long w = MapControlLongProperty(fotrix, kImageWidth);
    const long h = MapControlLongProperty(fotrix, kImageHeight);
    COleVariant pixels;
    if (!SUCCEEDED(fotrix->GetProperty(kImagePixels, &pixels))) return false;
    const void* p = nullptr;
    // Only a 64-bit integer is accepted as the pixel address; another type leaves the pointer null
    // and the decode fails.
    if (pixels.vt == VT_I8 || pixels.vt == VT_UI8)
        p = reinterpret_cast<const void*>(static_cast<uintptr_t>(pixels.llVal));
    if (w <= 0 || h <= 0 || !p) return false;
    if (TextureDataSize(kPixelKindRaw, 3, int(w), int(h)) < 0 || w > INT32_MAX || h > INT32_MAX) return false;
    const size_t n = size_t(w) * size_t(h);
    rgb.resize(n * 3);
    const auto* src = static_cast<const uint8_t*>(p);
    if (bin) {
        for (size_t i = 0; i < n; ++i) {
            // These pixels have four bytes, blue first: 10, 20, 30, 255 becomes 30, 20, 10, and
            // the fourth byte is dropped.
            rgb[i * 3 + 0] = src[i * 4 + 2];
            rgb[i * 3 + 1] = src[i * 4 + 1];
            rgb[i * 3 + 2] = src[i * 4 + 0];
        }
    } else {
        // Here the source is already three bytes a pixel in the wanted order, without row padding:
        // 4 by 2 pixels are 24 bytes.
        std::memcpy(rgb.data(), src, n * 3);
    }
    width = int(w);
    height = int(h);
    return true;
}

BOOL BuildLoaderTextureBuffer(const std::vector<uint8_t>& rgb, int width, int height, int levelZeroCount,
                              CByteArray& out)
{
    // A negative size from TextureDataSize turns into a huge unsigned number, so refused
    // dimensions fail here too.
    if (rgb.size() != size_t(TextureDataSize(kPixelKindRaw, 3, width, height))) {
        out.RemoveAll();
        return FALSE;
    }
    if (!BuildRGBTextureBuffer(rgb.data(), width, height, out, levelZeroCount > 0 ? TRUE : FALSE)) return FALSE;
    if (levelZeroCount > 0) {
        CByteArray count;
        AppendInt32(count, levelZeroCount);
        // The count replaces the first four bytes in place; the buffer doesn't grow.
        std::memcpy(out.GetData(), count.GetData(), 4);
    }
    return TRUE;
}

bool SuperModelGeoref(const CModel* model, double georef[4])
{
    georef[0] = georef[1] = georef[2] = georef[3] = 0;
    if (!model || !model->m_pSuperModelTile) return false;
    model->m_pSuperModelTile->GetTextGeorefElement(georef[0], georef[1], georef[2], georef[3]);
    return true;
}

bool DrapeHoldsOtherKind(const CTextureDrape& drape, int form)
{
    if (!DrapeHoldsAnyLevel(drape)) return false;
    const int kind = drape.GetPixelKind();
    // Raw pixels go with forms 1 and 2, S3TC with form 0; the crossed pairs answer true. An empty
    // drape conflicts with no form.
    return (kind == kPixelKindRaw && form == 0) || (kind == kPixelKindS3TC && (form == 1 || form == 2));
}

bool DrapeSmallInOpenGl(const CTextureDrape& drape)
{
    // Multiplied in 64 bits so that large sides can't overflow. The limit is exclusive: 1024 by
    // 512 is small, 1024 by 1024 is not.
    return int64_t(drape.GetWidthInOpenGl()) * int64_t(drape.GetHeightInOpenGl()) < 1024 * 1024;
}

bool MapControlAnswerTrue(HRESULT hr, const COleVariant& r)
{
    if (!SUCCEEDED(hr)) return false;
    // VARIANT_TRUE is -1, so the test is for non-zero, not for 1.
    if (r.vt == VT_BOOL) return r.boolVal != 0;
    long v = 0;
    return DispArgToLong(DispArg(r), &v) && v != 0;
}

long MapControlLongProperty(IDispatch* d, DISPID id)
{
    COleVariant r;
    long v = 0;
    // A failed read gives 0, which DecodeLoaderPicture rejects as a width or height.
    if (!SUCCEEDED(d->GetProperty(id, &r)) || !DispArgToLong(DispArg(r), &v)) return 0;
    return v;
}
