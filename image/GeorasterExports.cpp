// The flat interface of georeferenced rasters: side files, mosaics, band
// composition and the AIMA header settings.
#include <cstring>
#include <new>
#include <string>

#include "FormatRegistry.h"
#include "Georef.h"
#include "ImageTable.h"
#include "Mosaic.h"
#include "PathResolve.h"
#include "Qzimage.h"
#include "QzimageAima.h"

using namespace qzimage;

namespace {

// Bytes the caller must provide for a side file name: up to 259 characters and the closing zero.
constexpr size_t kPathBuffer = 260;

CString LocalName(const char* file)
{
    if (!file) return CString();
    return CString(vortana::ResolvePath(file).string());
}

// Common path of the three mosaic exports. A negative mask handle means no mask, while one from 0
// up that finds no image fails the call instead of running unmasked. Options come by value, so
// setting the mask here leaves the caller's copy alone.
int MosaicHandles(int target, int maskHandle, int source, MosaicGeoref dg, MosaicGeoref sg, MosaicOptions options)
{
    const ImageRef dst = LookupHandle(target);
    const ImageRef src = LookupHandle(source);
    if (!dst || !src || !dst->GetFormat() || !src->GetFormat()) return 0;
    // Declared outside the block so that the mask image is still held while Mosaic uses its format
    // through the options.
    ImageRef mask;
    if (maskHandle >= 0) {
        mask = LookupHandle(maskHandle);
        if (!mask) return 0;
        options.mask = mask->GetFormat();
    }
    return Mosaic(*dst->GetFormat(), *src->GetFormat(), dg, sg, options);
}

// Cuts the text to size - 1 bytes and ends it with a zero; with size 6, "ABCDEFG" becomes "ABCDE".
// Size must be at least 1, since 0 would wrap round in the subtraction. A null buffer is skipped,
// which lets callers leave out what they don't want.
void CopyText(char* out, size_t size, const std::string& text)
{
    if (!out) return;
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

// An 8-bit image's bytes into one channel (0 blue, 1 green, 2 red) of a
// 24-bit image of the same size.
void CopyBand(const CQzimageFormat& band, CQzimageFormat& rgb, int channel)
{
    // The loop limits come from the 24-bit image alone, so callers must have checked that the band
    // has the same size and 8 bits.
    const int w = rgb.GetWidth(), h = rgb.GetHeight();
    for (int y = 0; y < h; ++y) {
        // Both row starts are worked out anew from GetEffWidth, because a row may take more bytes
        // than its pixels do. On the output side the channel is the offset in the first pixel:
        // channel 2 at x = 4 lands on byte 2 + 4 * 3 = 14.
        const uint8_t* in = band.GetBits() + static_cast<size_t>(y) * static_cast<size_t>(band.GetEffWidth());
        uint8_t* out = rgb.GetBits() + static_cast<size_t>(y) * static_cast<size_t>(rgb.GetEffWidth()) + channel;
        for (int x = 0; x < w; ++x, out += 3) *out = in[x];
    }
}

bool IsBand(const ImageRef& image)
{
    return image && image->IsValid() && image->GetDepth() == 8;
}

}  // namespace

// Works from the name alone, without looking for the file: "maps/a.tif" gives "maps/a.tfw", and an
// ECW or AIMA name gives a marker such as "ECWxxx" instead of a path. Only a null buffer returns
// 0.
int Qzimage_FileNameGeoref(const char* image, char* sideFile)
{
    if (!sideFile) return 0;
    const CString side = GeorefSideFile(CString(image ? image : ""));
    CopyText(sideFile, kPathBuffer, side.c_str());
    return 1;
}

// Any of the three outputs may be null, as ReadGeoref puts a local in its place.
int Qzimage_ReadGeoref(const char* image, double* ulx, double* uly, double* cell)
{
    return ReadGeoref(CString(image ? image : ""), ulx, uly, cell);
}

int Qzimage_WriteGeoref(const char* image, double ulx, double uly, double cell)
{
    // Unlike reading, writing refuses a null or empty name, so no side file path is ever built
    // from one.
    if (!image || !*image) return 0;
    return WriteGeoref(CString(image), ulx, uly, cell);
}

int Qzimage_Mosaica(QzimageHandle target, QzimageHandle source, double targetUlx, double targetUly,
                    double targetCell, double sourceUlx, double sourceUly, double sourceCell, int transparent,
                    int red, int green, int blue)
{
    MosaicOptions o;
    o.transparent = transparent != 0;
    o.red = red;
    o.green = green;
    o.blue = blue;
    // The braces fill each georeference by position as upper-left x, upper-left y, cell. All three
    // are doubles, so a swapped pair would still compile.
    return MosaicHandles(target, -1, source, {targetUlx, targetUly, targetCell}, {sourceUlx, sourceUly, sourceCell}, o);
}

int Qzimage_MosaicaWithClipping(QzimageHandle target, QzimageHandle source, double targetUlx, double targetUly,
                                double targetCell, double sourceUlx, double sourceUly, double sourceCell,
                                int transparent, int red, int green, int blue, QzimageMosaicPredicate predicate)
{
    MosaicOptions o;
    o.transparent = transparent != 0;
    o.red = red;
    o.green = green;
    o.blue = blue;
    o.predicate = predicate;
    return MosaicHandles(target, -1, source, {targetUlx, targetUly, targetCell}, {sourceUlx, sourceUly, sourceCell}, o);
}

// The mask handle comes before the source, here and in MosaicHandles; all are handles, so mixing
// them up would go unnoticed by the compiler.
int Qzimage_MosaicaWithMask(QzimageHandle target, QzimageHandle mask, QzimageHandle source, double targetUlx,
                            double targetUly, double targetCell, double sourceUlx, double sourceUly,
                            double sourceCell, int transparent, int red, int green, int blue)
{
    MosaicOptions o;
    o.transparent = transparent != 0;
    o.red = red;
    o.green = green;
    o.blue = blue;
    return MosaicHandles(target, mask, source, {targetUlx, targetUly, targetCell}, {sourceUlx, sourceUly, sourceCell},
                         o);
}

// Works in two passes: the first checks all three files by their headers and georeferences, the
// second decodes them. The result reaches the handle only at the end, so a failure on the way
// leaves it with the empty image set at the start. The last argument is ignored.
int Qzimage_Read3(QzimageHandle handle, const char* file1, const char* file2, const char* file3, int)
{
    // The old image goes first, whatever follows.
    if (!ReplaceHandle(handle, std::make_shared<CQzimageObject>())) return 0;
    const char* files[3] = {file1, file2, file3};
    int width = 0, height = 0;
    double geo[3][3] = {};
    for (int k = 0; k < 3; ++k) {
        if (!files[k] || !*files[k]) return 0;
        const CString name = LocalName(files[k]);
        CQzimageObject probe;
        int w = 0, h = 0, bits = 0;
        if (!probe.ReadInfo(name, -1, &w, &h, &bits) || bits != 8) return 0;
        if (k == 0) {
            width = w;
            height = h;
        } else if (w != width || h != height) {
            return 0;
        }
        // Files without georeference take cell 1 at (0, 0) and still compose.
        ReadGeoref(CString(files[k]), &geo[k][0], &geo[k][1], &geo[k][2]);
        // The comparison is exact, with no tolerance. A first file with cell 0.5 and a second
        // without a side file, which takes cell 1, are refused.
        if (k > 0 && (geo[k][0] != geo[0][0] || geo[k][1] != geo[0][1] || geo[k][2] != geo[0][2])) return 0;
    }
    ImageRef rgb;
    try {
        // Allocated only once all three headers agree. Running out of memory becomes a 0 here, so
        // the exception does not leave the flat interface.
        rgb = CQzimageObject::Blank(width, height, 24);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!rgb || !rgb->IsValid()) return 0;
    for (int k = 0; k < 3; ++k) {
        // Lives for one turn of the loop, so the three decoded bands are not held together.
        CQzimageObject band;
        // A file that no longer reads as the header said leaves its channel
        // as it was made.
        if (!band.Read(LocalName(files[k]), -1) || !band.IsValid() || band.GetDepth() != 8 ||
            band.GetWidth() != width || band.GetHeight() != height)
            continue;
        // Files come in red, green, blue order while pixels are stored blue first: file 1 goes to
        // channel 2, file 3 to channel 0.
        CopyBand(*band.GetFormat(), *rgb->GetFormat(), 2 - k);
    }
    // Taken before the move below, after which rgb no longer holds the image.
    const int valid = rgb->IsValid();
    if (!ReplaceHandle(handle, std::move(rgb))) return 0;
    return valid;
}

// The target must already hold a valid image, though its pixels are not used. The result is built
// apart and the band references stay held to the end, so the target may itself be one of the
// bands.
int Qzimage_CreateFrom3Bands(QzimageHandle handle, QzimageHandle red, QzimageHandle green, QzimageHandle blue)
{
    const ImageRef target = LookupHandle(handle);
    const ImageRef r = LookupHandle(red), g = LookupHandle(green), b = LookupHandle(blue);
    if (!target || !target->IsValid() || !IsBand(r) || !IsBand(g) || !IsBand(b)) return 0;
    const int w = r->GetWidth(), h = r->GetHeight();
    // Comparing green and blue with red is enough to make all three sizes equal, as CopyBand
    // needs.
    if (g->GetWidth() != w || g->GetHeight() != h || b->GetWidth() != w || b->GetHeight() != h) return 0;
    ImageRef rgb;
    try {
        rgb = CQzimageObject::Blank(w, h, 24);
    } catch (const std::bad_alloc&) {
        rgb.reset();
    }
    if (!rgb || !rgb->IsValid()) {
        // Only a failed allocation empties the target; the refusals above leave it as it was.
        ReplaceHandle(handle, std::make_shared<CQzimageObject>());
        return 0;
    }
    CopyBand(*b->GetFormat(), *rgb->GetFormat(), 0);
    CopyBand(*g->GetFormat(), *rgb->GetFormat(), 1);
    CopyBand(*r->GetFormat(), *rgb->GetFormat(), 2);
    if (!ReplaceHandle(handle, std::move(rgb))) return 0;
    return 1;
}

// A null text is passed on as empty; it does not mean "keep the present value".
void QzimageAima_SetHeaderSettings(int code, const char* identifier, const char* istat, const char* belfiore)
{
    AimaHeaderSettings s;
    s.code = code;
    s.identifier = identifier ? identifier : "";
    s.istat = istat ? istat : "";
    s.belfiore = belfiore ? belfiore : "";
    SetAimaHeaderSettings(s);
}

void QzimageAima_GetHeaderSettings(int* code, char* identifier, char* istat, char* belfiore)
{
    const AimaHeaderSettings s = GetAimaHeaderSettings();
    if (code) *code = s.code;
    // The caller's buffers must hold 9, 12 and 6 bytes, that is 8, 11 and 5 characters with the
    // closing zero; longer settings are cut.
    CopyText(identifier, 9, s.identifier);
    CopyText(istat, 12, s.istat);
    CopyText(belfiore, 6, s.belfiore);
}
