/*
 * Reads and writes PNG files through libpng, converting between its top-down rows and the stored
 * image, whose rows run bottom-up with blue first. A read probes the header and checks its size,
 * lets PrepareWindow set the 16-bit grey range, then decodes with a fresh Reader and passes the
 * rows to ConvertPixels. libpng reports errors by a long jump, so the helpers arm setjmp and turn
 * an error into false. The grey range in g_low and g_high is shared by the whole process. Write
 * takes the opposite way through WriteAll.
 */
#include "StdioFile.h"
#include "QzimagePng.h"

#include "ImageLimits.h"

#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <png.h>

namespace qzimage {

namespace {

// Bounds that Through maps to 0 and 255, applied to 16-bit grey samples only. There is one pair
// for the process, so reading such a file replaces the bounds left by the one before.
std::atomic<int> g_low{0};
std::atomic<int> g_high{255};

void SilentWarning(png_structp, png_const_charp) {}
// libpng requires that an error handler does not return. The jump goes to the setjmp armed last on
// this png, and the function that armed it must still be running, so the helpers each arm their
// own.
void ErrorJump(png_structp png, png_const_charp) { png_longjmp(png, 1); }

using File = vortana::StdioFile;

// A read of one file with the library's objects; released on destruction.
struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Reader()
    {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// What the header says before any transform.
struct Header {
    // Filled by ReadHeader and not changed by the transforms. Depth and palette are chosen from
    // these file values, while the layout of decoded rows is asked from the library again.
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
    int channels = 0;
    int pixelDepth() const { return bitDepth * channels; }
    // Palette files have the colour bit set too, so they do not count as grey.
    bool grey() const { return (colourType & PNG_COLOR_MASK_COLOR) == 0; }
    bool palette() const { return colourType == PNG_COLOR_TYPE_PALETTE; }
};

// Out-of-line so that setjmp does not share a frame with caller locals.
bool ReadHeader(Reader& r, std::FILE* fp, Header& h)
{
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorJump, SilentWarning);
    if (!r.png) return false;
    r.info = png_create_info_struct(r.png);
    if (!r.info) return false;
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_init_io(r.png, fp);
    png_read_info(r.png, r.info);
    h.width = png_get_image_width(r.png, r.info);
    h.height = png_get_image_height(r.png, r.info);
    h.bitDepth = png_get_bit_depth(r.png, r.info);
    h.colourType = png_get_color_type(r.png, r.info);
    h.interlace = png_get_interlace_type(r.png, r.info);
    h.channels = png_get_channels(r.png, r.info);
    // The upper limit keeps both sides inside int, to which the callers cast them.
    return h.width > 0 && h.height > 0 && h.width < 0x7FFFFFF && h.height < 0x7FFFFFF;
}

// Alpha is composited here over the light background (black for grey
// files, entry 0 for palette files) on the stored values, without gamma; 16-bit
// colour samples lose their low byte; samples below 8 bits become one byte
// each. 16-bit grey stays 16-bit for the window.
bool RequestTransforms(Reader& r, const Header& h, bool interlaceHandling)
{
    if (setjmp(png_jmpbuf(r.png))) return false;
    // In palette files the transparency stays apart, because CompositedPalette blends it into the
    // colours. In others it becomes an alpha channel, which ConvertPixels blends pixel by pixel.
    if (!h.palette() && png_get_valid(r.png, r.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(r.png);
    if (h.bitDepth == 16 && !h.grey()) png_set_strip_16(r.png);
    if (h.bitDepth < 8) png_set_packing(r.png);
    if (interlaceHandling) png_set_interlace_handling(r.png);
    // Has to follow the requests above: only after it do the row bytes, channels and bit depth
    // reported by the library describe transformed rows.
    png_read_update_info(r.png, r.info);
    return true;
}

// The palette of a palette file with its transparent entries composited over
// entry 0's colour.
int CompositedPalette(Reader& r, uint8_t* red, uint8_t* green, uint8_t* blue)
{
    png_colorp plte = nullptr;
    int count = 0;
    if (!png_get_PLTE(r.png, r.info, &plte, &count) || count <= 0) return 0;
    if (count > 256) count = 256;
    png_bytep alpha = nullptr;
    int alphas = 0;
    png_color_16p unused = nullptr;
    if (!png_get_tRNS(r.png, r.info, &alpha, &alphas, &unused)) alphas = 0;
    const png_color bg = plte[0];
    for (int i = 0; i < count; ++i) {
        // The file may list fewer alphas than colours; the remaining entries are opaque. Adding
        // 127 rounds the division: red 100 at alpha 51 over red 200 gives (5100 + 40800 + 127) /
        // 255 = 180.
        const int a = i < alphas && alpha ? alpha[i] : 255;
        red[i] = static_cast<uint8_t>((plte[i].red * a + bg.red * (255 - a) + 127) / 255);
        green[i] = static_cast<uint8_t>((plte[i].green * a + bg.green * (255 - a) + 127) / 255);
        blue[i] = static_cast<uint8_t>((plte[i].blue * a + bg.blue * (255 - a) + 127) / 255);
    }
    return count;
}

// Reads the next count rows in file order. The locals are plain values, so an error jump skips no
// destructor; the buffers belong to the caller and keep what was decoded before the error.
bool ReadRows(Reader& r, png_bytep* rows, int count)
{
    if (setjmp(png_jmpbuf(r.png))) return false;
    for (int i = 0; i < count; ++i) png_read_row(r.png, rows[i], nullptr);
    return true;
}

bool ReadImage(Reader& r, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_read_image(r.png, rows);
    return true;
}

uint8_t Through(int v, int low, int high)
{
    // These tests also guard the division: if low is equal to or above high, one of them catches
    // every v. With bounds 1000 and 3000, 2000 gives 1000 * 256 / 2000 = 128 and 2999 gives 255.
    if (v <= low) return 0;
    if (v >= high) return 255;
    return static_cast<uint8_t>(static_cast<int64_t>(v - low) * 256 / (high - low));
}

// One transformed row of the library into pixels of the image depth (8: one
// byte; 24: blue, green, red).
struct RowShape {
    int channels = 1;  // after transforms
    int bitDepth = 8;  // after transforms: 8 or 16 (grey only)
};

constexpr int kBackground[3] = {245, 249, 253};

// Takes count pixels from firstPixel on, step source pixels apart, and packs them side by side at
// dst. The caller must keep firstPixel + (count - 1) * step inside the row.
void ConvertPixels(const uint8_t* src, const RowShape& s, int firstPixel, int count, int step, int imageDepth,
                   uint8_t* dst)
{
    const int low = g_low.load(), high = g_high.load();
    const int bytesPerSample = s.bitDepth == 16 ? 2 : 1;
    const int pixelBytes = s.channels * bytesPerSample;
    // An even channel count means that the last channel is alpha: 2 is grey with alpha, 4 is
    // colour with alpha.
    const bool alpha = s.channels == 2 || s.channels == 4;
    const int colourChannels = alpha ? s.channels - 1 : s.channels;
    for (int i = 0; i < count; ++i) {
        const uint8_t* p = src + static_cast<size_t>(firstPixel + i * step) * pixelBytes;
        // PNG stores the high byte of a 16-bit sample first.
        auto raw = [&](int c) -> int { return bytesPerSample == 2 ? (p[2 * c] << 8) | p[2 * c + 1] : p[c]; };
        const int a = alpha ? raw(colourChannels) : 0;
        const int full = bytesPerSample == 2 ? 65535 : 255;
        auto sample = [&](int c) -> uint8_t {
            int v = raw(c);
            if (alpha) {
                // Grey files compose on black, colour files on the light colour.
                const int bg = colourChannels == 1 ? 0 : kBackground[c] * (full / 255);
                // Weighted mean, rounded: 100 at alpha 128 over 245 gives (12800 + 31115 + 127) /
                // 255 = 172. The products need 64 bits because 65535 * 65535 does not fit in int.
                v = static_cast<int>((int64_t(v) * a + int64_t(bg) * (full - a) + full / 2) / full);
            }
            if (bytesPerSample == 2) return Through(v, low, high);
            return static_cast<uint8_t>(v);
        };
        if (imageDepth == 8) {
            dst[i] = sample(0);
        } else if (colourChannels >= 3) {
            dst[3 * i] = sample(2);
            dst[3 * i + 1] = sample(1);
            dst[3 * i + 2] = sample(0);
        } else {
            dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = sample(0);
        }
    }
}

// Mean and deviation of the 16-bit grey samples of a file; false when the
// file cannot be read through.
bool SixteenBitStatistics(const char* fileName, double* mean, double* deviation)
{
    // Expects 16-bit grey samples, as the loop below reads two bytes for each. This is a full
    // decode of its own, separate from the one in Read or ReadWindow.
    File file(fileName, "rb");
    if (!file.get()) return false;
    Reader r;
    Header h;
    if (!ReadHeader(r, file.get(), h) || !RequestTransforms(r, h, true)) return false;
    const size_t rowBytes = png_get_rowbytes(r.png, r.info);
    const int channels = png_get_channels(r.png, r.info);
    const size_t n = size_t(h.width) * h.height;
    // Multiplied in 64 bits and checked before the buffer is sized, because both factors follow
    // from what the header claims.
    if (uint64_t(rowBytes) * h.height > kMaxImageBytes) return false;
    std::vector<uint8_t> pixels;
    try {
        pixels.resize(rowBytes * h.height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::vector<png_bytep> rows(h.height);
    for (png_uint_32 y = 0; y < h.height; ++y) rows[y] = pixels.data() + rowBytes * y;
    if (!ReadImage(r, rows.data())) return false;
    double sum = 0, squares = 0;
    for (png_uint_32 y = 0; y < h.height; ++y) {
        const uint8_t* p = rows[y];
        for (png_uint_32 x = 0; x < h.width; ++x) {
            double v = (p[2 * channels * x] << 8) | p[2 * channels * x + 1];
            // Blended on black with the same rounding as in ConvertPixels, so the bounds fit the
            // values they are applied to: 40000 at alpha 32768 counts as 20000.
            if (channels == 2) {
                const double a = (p[4 * x + 2] << 8) | p[4 * x + 3];
                v = std::floor((v * a + 32767) / 65535);
            }
            sum += v;
            squares += v * v;
        }
    }
    *mean = sum / double(n);
    // Variance with divisor n - 1, and 0 for a single pixel. Rounding can push the difference
    // slightly below zero, so the root is taken of positive values only.
    const double var = n > 1 ? (squares - double(n) * *mean * *mean) / double(n - 1) : 0.0;
    *deviation = var > 0 ? std::sqrt(var) : 0.0;
    return true;
}

void GreyRamp(uint8_t* ramp)
{
    for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint8_t>(i);
}

}  // namespace

void CQzimagePng::GetSixteenBitWindow(int* low, int* high)
{
    if (low) *low = g_low.load();
    if (high) *high = g_high.load();
}

void CQzimagePng::SetSixteenBitWindow(int low, int high)
{
    g_low.store(low);
    g_high.store(high);
}

int CQzimagePng::ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel)
{
    File file(UseName(fileName).c_str(), "rb");
    if (!file.get()) return 0;
    Reader r;
    Header h;
    if (!ReadHeader(r, file.get(), h)) return 0;
    if (width) *width = static_cast<int>(h.width);
    if (height) *height = static_cast<int>(h.height);
    // The depth in the file, not the one Read would hold: 16-bit RGB reports 48 but is read at 24,
    // and a 1-bit file reports 1 but is read at 8.
    if (bitsPerPixel) *bitsPerPixel = h.pixelDepth();
    return 1;
}

namespace {

// Sets the 16-bit window from a file's statistics when the file holds 16-bit
// grey samples.
void PrepareWindow(const char* fileName, const Header& h)
{
    if (!(h.grey() && h.bitDepth == 16)) return;
    double mean = 0, deviation = 0;
    if (SixteenBitStatistics(fileName, &mean, &deviation)) {
        // Two deviations either side of the mean, kept within 16 bits. Mean 20000 and deviation
        // 3000 give 14000 to 26000, so a sample of 23000 becomes 9000 * 256 / 12000 = 192.
        const double lo = mean - 2 * deviation, hi = mean + 2 * deviation;
        g_low.store(lo < 0 ? 0 : static_cast<int>(lo));
        g_high.store(hi > 65535 ? 65535 : static_cast<int>(hi));
    } else {
        // When the file cannot be decoded to its end, the initial bounds return, so those of an
        // earlier file do not carry over.
        g_low.store(0);
        g_high.store(255);
    }
}

// Alpha needs no room in the result because ConvertPixels blends it away: RGBA becomes 24 and grey
// with alpha 8. Smaller palette and grey depths are widened to 8.
int ImageDepthOf(const Header& h)
{
    if (h.bitDepth == 16) return h.grey() ? 8 : 24;
    const int depth = h.pixelDepth();
    if (h.palette() || h.grey()) return 8;
    return depth >= 24 ? 24 : 8;
}

}  // namespace

int CQzimagePng::Read(const CString& fileName)
{
    const CString name = UseName(fileName);
    Header probe;
    {
        // The probe has its own scope, so its file and library objects are released before the
        // file is opened again. A libpng reader only moves forward, so decoding starts with a new
        // one.
        File file(name.c_str(), "rb");
        if (!file.get()) return 0;
        Reader r;
        if (!ReadHeader(r, file.get(), probe)) return 0;
    }
    // A header may claim any size: beyond the largest image the read fails
    // before any pixel memory is taken.
    if (!ImageSizeAllowed(probe.width, probe.height)) return 0;
    // Comes after the size check because it may decode the whole file, and before ConvertPixels,
    // which loads the bounds set here.
    PrepareWindow(name.c_str(), probe);
    File file(name.c_str(), "rb");
    if (!file.get()) return 0;
    auto r = std::make_unique<Reader>();
    Header h;
    if (!ReadHeader(*r, file.get(), h) || !RequestTransforms(*r, h, true)) return 0;
    const int width = static_cast<int>(h.width), height = static_cast<int>(h.height);
    const int depth = ImageDepthOf(h);
    if (!Create(width, height, depth, -1)) return 0;

    uint8_t ramp[256];
    GreyRamp(ramp);
    uint8_t red[256], green[256], blue[256];
    // Filled with greys first, because 256 entries are handed over below while the file may define
    // fewer.
    GreyRamp(red);
    GreyRamp(green);
    GreyRamp(blue);
    if (h.palette() && CompositedPalette(*r, red, green, blue) > 0) {
        // This one colour in entry 0 gives way to the light background that ConvertPixels puts
        // under alpha.
        if (h.pixelDepth() <= 8 && red[0] == 200 && green[0] == 200 && blue[0] == 255) {
            red[0] = 245;
            green[0] = 249;
            blue[0] = 253;
        }
        SetPalette(256, red, green, blue);
    } else if (h.grey() && h.bitDepth < 8) {
        // Samples of fewer than 8 bits keep their values; the palette spreads
        // them over the grey scale.
        uint8_t grey[256] = {};
        // A 2-bit file has 4 levels, and entries 0 to 3 become 0, 85, 170 and 255.
        const int levels = 1 << h.bitDepth;
        for (int i = 0; i < levels; ++i) grey[i] = static_cast<uint8_t>(i * 255 / (levels - 1));
        SetPalette(256, grey, grey, grey);
    } else if (h.grey()) {
        SetPalette(256, ramp, ramp, ramp);
    }

    RowShape shape;
    shape.channels = png_get_channels(r->png, r->info);
    shape.bitDepth = png_get_bit_depth(r->png, r->info) == 16 ? 16 : 8;
    const size_t rowBytes = png_get_rowbytes(r->png, r->info);
    // Interlaced files need the full picture in memory, since each pass fills in pixels spread
    // over it; others manage with one row.
    if (h.interlace != PNG_INTERLACE_NONE && uint64_t(rowBytes) * h.height > kMaxImageBytes) return 0;
    // Zeroed by the system page by page as rows are reached: a file whose
    // data ends early costs only the rows it filled.
    const size_t bufferBytes = h.interlace != PNG_INTERLACE_NONE ? rowBytes * h.height : rowBytes;
    std::unique_ptr<uint8_t, void (*)(void*)> pixels(static_cast<uint8_t*>(std::calloc(bufferBytes, 1)), std::free);
    if (!pixels) return 0;
    if (h.interlace != PNG_INTERLACE_NONE) {
        std::vector<png_bytep> rows(h.height);
        for (int y = 0; y < height; ++y) rows[y] = pixels.get() + rowBytes * y;
        if (!ReadImage(*r, rows.data())) return 0;
        // The file starts at the top and storage at the bottom: with height 100, file row 0 goes
        // to Row(99). Nothing is converted unless the whole picture was decoded.
        for (int y = 0; y < height; ++y) ConvertPixels(rows[y], shape, 0, width, 1, depth, Row(height - 1 - y));
    } else {
        png_bytep row = pixels.get();
        for (int y = 0; y < height; ++y) {
            if (!ReadRows(*r, &row, 1)) return 0;  // rows decoded so far stay
            ConvertPixels(row, shape, 0, width, 1, depth, Row(height - 1 - y));
        }
    }
    return 1;
}

int CQzimagePng::ReadPartial(const CString& fileName, int x0, int y0, int x1, int y1)
{
    return ReadWindow(fileName, x0, y0, x1, y1, 1, false);
}

int CQzimagePng::ReadPartialEx(const CString& fileName, int x0, int y0, int x1, int y1, int step)
{
    return ReadWindow(fileName, x0, y0, x1, y1, step, true);
}

// A plain window (ReadPartial) or every step-th row and column of it. Rows are read without interlace handling.
int CQzimagePng::ReadWindow(const CString& fileName, int x0, int y0, int x1, int y1, int step, bool subsample)
{
    const CString name = UseName(fileName);
    Header probe;
    {
        File file(name.c_str(), "rb");
        if (!file.get()) return 0;
        Reader r;
        if (!ReadHeader(r, file.get(), probe)) return 0;
    }
    // A header may claim any size: beyond the largest image the read fails
    // before any pixel memory is taken.
    if (!ImageSizeAllowed(probe.width, probe.height)) return 0;
    // The bounds come from the whole file, so a cut-out gets the same grey mapping as the full
    // picture.
    PrepareWindow(name.c_str(), probe);
    File file(name.c_str(), "rb");
    if (!file.get()) return 0;
    auto r = std::make_unique<Reader>();
    Header h;
    if (!ReadHeader(*r, file.get(), h) || !RequestTransforms(*r, h, false)) return 0;
    const int width = static_cast<int>(h.width), height = static_cast<int>(h.height);
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    x0 = clamp(x0, width - 1);
    x1 = clamp(x1, width - 1);
    y0 = clamp(y0, height - 1);
    y1 = clamp(y1, height - 1);
    if (x1 < x0) x0 = x1;
    if (y1 < y0) y0 = y1;
    const int w = x1 - x0 + 1, hgt = y1 - y0 + 1;
    const int depth = ImageDepthOf(h);
    int outW = w, outH = hgt;
    const int every = subsample ? step : 1;
    if (subsample) {
        const int smaller = w < hgt ? w : hgt;
        // A step smaller than both sides keeps outW and outH at 1 or more.
        if (step < 1 || step >= smaller || (step > 1 && h.pixelDepth() < 8)) return 0;
        // The remainder is dropped: 100 columns at step 3 give 33, the last taken at x0 + 96,
        // which keeps ConvertPixels inside the row.
        outW = w / step;
        outH = hgt / step;
    }
    if (!Create(outW, outH, depth, h.colourType)) return 0;
    uint8_t red[256], green[256], blue[256];
    int count = 0;
    if (h.palette() && (count = CompositedPalette(*r, red, green, blue)) > 0) {
        SetPalette(count, red, green, blue);
    } else if (h.grey()) {
        uint8_t ramp[256];
        GreyRamp(ramp);
        SetPalette(256, ramp, ramp, ramp);
    }
    RowShape shape;
    shape.channels = png_get_channels(r->png, r->info);
    shape.bitDepth = png_get_bit_depth(r->png, r->info) == 16 ? 16 : 8;
    std::vector<uint8_t> row(png_get_rowbytes(r->png, r->info));
    png_bytep p = row.data();
    int outRow = 0;
    // PNG rows can only be decoded in order, so those above y0 are read and dropped, and reading
    // stops after y1.
    for (int i = 0; i <= y1; ++i) {
        if (!ReadRows(*r, &p, 1)) return 0;
        if (i < y0) continue;
        if (!subsample) {
            ConvertPixels(p, shape, x0, outW, 1, depth, Row(outH - 1 - (i - y0)));
        } else if (i % every == 0) {
            // Sampled rows beyond the image height land on its last row.
            const int target = outRow < outH ? outRow : outH - 1;
            // Rows are picked by their number in the file, columns from x0 on. For rows 0 to 99 at
            // step 3, 34 rows match but outH is 33, so row 99 replaces row 96 in the last place.
            ConvertPixels(p, shape, x0, outW, every, depth, Row(outH - 1 - target));
            ++outRow;
        }
    }
    return 1;
}

namespace {

struct Writer {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Writer()
    {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

bool WriteAll(Writer& w, std::FILE* fp, const CQzimageFormat& image)
{
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_init_io(w.png, fp);
    const int depth = image.GetDepth();
    const int width = image.GetWidth(), height = image.GetHeight();
    int type;
    int bitDepth = depth;
    const CPalette* palette = image.GetPalette();
    if (depth == 32) {
        type = PNG_COLOR_TYPE_RGB_ALPHA;
        bitDepth = 8;
    } else if (depth == 24) {
        type = PNG_COLOR_TYPE_RGB;
        bitDepth = 8;
    } else if ((image.GetColorType() & 1) && palette) {
        // Bit 0 of the colour type marks palette use, as in libpng's own constants. Without it, or
        // without a palette, the stored values go out as grey samples.
        type = PNG_COLOR_TYPE_PALETTE;
    } else {
        type = PNG_COLOR_TYPE_GRAY;
    }
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth, type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        // The table holds as many entries as the depth can index.
        png_color colours[256] = {};
        vortana::PALETTEENTRY entries[256] = {};
        const int n = 1 << bitDepth;
        palette->GetPaletteEntries(0, n, entries);
        for (int i = 0; i < n; ++i) colours[i] = png_color{entries[i].peRed, entries[i].peGreen, entries[i].peBlue};
        png_set_PLTE(w.png, w.info, colours, n);
    }
    png_write_info(w.png, w.info);
    // Pixel bytes without row padding, rounded up: 10 pixels at 1 bit take 2 bytes, 5 pixels at 24
    // bits take 15.
    const size_t bytes = (static_cast<size_t>(depth) * width + 7) / 8;
    std::vector<uint8_t> row(bytes);
    // PNG wants the top row first, and that row is stored last.
    for (int y = height - 1; y >= 0; --y) {
        const uint8_t* src = image.GetBits() + static_cast<size_t>(y) * image.GetEffWidth();
        std::memcpy(row.data(), src, bytes);
        if (depth == 24 || depth == 32) {
            const int step = depth / 8;
            // Red and blue change places in the copied row, so the image itself stays as it was.
            for (int x = 0; x < width; ++x) std::swap(row[size_t(x) * step], row[size_t(x) * step + 2]);
        }
        png_write_row(w.png, row.data());
    }
    png_write_end(w.png, nullptr);
    return true;
}

}  // namespace

int CQzimagePng::Write(const CString& fileName)
{
    if (!HasImage()) return 0;
    if (m_bitsPerPixel != 1 && m_bitsPerPixel != 4 && m_bitsPerPixel != 8 && m_bitsPerPixel != 24 &&
        m_bitsPerPixel != 32)
        return 0;
    // Opening for writing empties an existing file, so a missing image or a depth that WriteAll
    // does not handle is turned away before this point.
    File file(UseName(fileName).c_str(), "wb");
    if (!file.get()) return 0;
    Writer w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorJump, SilentWarning);
    if (!w.png) return 0;
    w.info = png_create_info_struct(w.png);
    if (!w.info) return 0;
    if (!WriteAll(w, file.get(), *this)) return 0;
    // Buffered data may fail to reach the disk as late as the close, so its result decides about
    // success.
    return file.Close() ? 1 : 0;
}

int CQzimagePng::GetDescription(char* text1, char* text2)
{
    if (text1) std::sprintf(text1, "PNG Format, %ld bit.", static_cast<long>(m_bitsPerPixel));
    if (text2) text2[0] = '\0';
    return 1;
}

bool CQzimagePng::Recognise(const uint8_t* head, size_t size)
{
    // The length is tested first because the comparison reads 8 bytes of head; shorter input
    // cannot hold the signature.
    return size >= 8 && png_sig_cmp(head, 0, 8) == 0;
}

}  // namespace qzimage
