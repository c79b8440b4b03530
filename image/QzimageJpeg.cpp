#include "StdioFile.h"
#include "QzimageJpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "ImageLimits.h"
#include "ImageTable.h"
#include "Qzimage.h"

namespace qzimage {

namespace {

// The library's errors come back here instead of ending the process; the
// operation that set the jump releases its objects and fails.
struct ErrorJump {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void ErrorExit(j_common_ptr info)
{
    auto* e = reinterpret_cast<ErrorJump*>(info->err);
    std::longjmp(e->jump, 1);
}

void SilentMessage(j_common_ptr) {}

// A file that ends before its image is complete is a failed read, not a
// picture padded with grey: the end of the file, or the end of the data
// reached inside a segment (a marker where coded data should be).
void EmitMessage(j_common_ptr info, int level)
{
    if (level == -1 && (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER)) ErrorExit(info);
}

void InstallErrors(ErrorJump& e)
{
    jpeg_std_error(&e.mgr);
    e.mgr.error_exit = ErrorExit;
    e.mgr.output_message = SilentMessage;
    e.mgr.emit_message = EmitMessage;
}

using File = vortana::StdioFile;

int ClampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// One image row (top row first) into samples for the compressor: 24-bit rows
// in red, green, blue order; 8-bit rows through the palette, the red
// component for grey output and all three for colour output.
void ConvertRow(const CQzimageFormat& image, int storedRow, bool grey, uint8_t* out)
{
    const uint8_t* row = image.GetBits() + static_cast<size_t>(storedRow) * image.GetEffWidth();
    const int width = image.GetWidth();
    const int depth = image.GetDepth();
    if (depth >= 24) {
        const int step = depth / 8;
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + static_cast<size_t>(x) * step;
            if (grey) {
                out[x] = p[2];
            } else {
                out[3 * x] = p[2];
                out[3 * x + 1] = p[1];
                out[3 * x + 2] = p[0];
            }
        }
        return;
    }
    // Up to 8 bits: the index of each pixel, then its colour. Without a
    // palette object the index itself stands for a grey level.
    vortana::PALETTEENTRY entries[256];
    int count = 0;
    if (const CPalette* palette = image.GetPalette()) {
        count = palette->GetEntryCount();
        if (count > 256) count = 256;
        palette->GetPaletteEntries(0, count, entries);
    }
    for (int x = 0; x < width; ++x) {
        int index;
        if (depth == 8) index = row[x];
        else if (depth == 4) index = (x & 1) ? (row[x / 2] & 15) : (row[x / 2] >> 4);
        else index = (row[x / 8] >> (7 - x % 8)) & 1;
        uint8_t r, g, b;
        if (index < count) {
            r = entries[index].peRed;
            g = entries[index].peGreen;
            b = entries[index].peBlue;
        } else {
            r = g = b = static_cast<uint8_t>(depth == 1 ? index * 255 : depth == 4 ? index * 17 : index);
        }
        if (grey) {
            out[x] = r;
        } else {
            out[3 * x] = r;
            out[3 * x + 1] = g;
            out[3 * x + 2] = b;
        }
    }
}

void CmykToRgb(const uint8_t* in, uint8_t* out, int width, bool inverted)
{
    for (int x = 0; x < width; ++x) {
        int c = in[4 * x], m = in[4 * x + 1], y = in[4 * x + 2], k = in[4 * x + 3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        // BGR, as the bitmap rows keep it.
        out[3 * x] = static_cast<uint8_t>((y * k + 127) / 255);
        out[3 * x + 1] = static_cast<uint8_t>((m * k + 127) / 255);
        out[3 * x + 2] = static_cast<uint8_t>((c * k + 127) / 255);
    }
}

}  // namespace

int CQzimageJpeg::ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel)
{
    File file(UseName(fileName).c_str(), "rb");
    if (!file.get()) return 0;
    jpeg_decompress_struct info;
    ErrorJump err;
    info.err = nullptr;
    InstallErrors(err);
    info.err = &err.mgr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return 0;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file.get());
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) info.out_color_space = JCS_CMYK;
    jpeg_calc_output_dimensions(&info);
    const int components = info.out_color_components == 1 ? 1 : 3;
    if (width) *width = static_cast<int>(info.image_width);
    if (height) *height = static_cast<int>(info.image_height);
    if (bitsPerPixel) *bitsPerPixel = 8 * components;
    jpeg_destroy_decompress(&info);
    return 1;
}

int CQzimageJpeg::Read(const CString& fileName) { return Decode(fileName, false, 0, 0, 0, 0); }

int CQzimageJpeg::ReadPartial(const CString& fileName, int x0, int y0, int x1, int y1)
{
    return Decode(fileName, true, x0, y0, x1, y1);
}

int CQzimageJpeg::Decode(const CString& fileName, bool window, int x0, int y0, int x1, int y1)
{
    File file(UseName(fileName).c_str(), "rb");
    if (!file.get()) return 0;
    jpeg_decompress_struct info;
    ErrorJump err;
    InstallErrors(err);
    info.err = &err.mgr;
    std::vector<uint8_t> samples;
    if (setjmp(err.jump)) {
        // Whatever rows were decoded before the error stay in the image.
        jpeg_destroy_decompress(&info);
        return 0;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file.get());
    jpeg_read_header(&info, TRUE);
    // Sizes no image of the library can hold are refused before the decoder
    // sets up its buffers for them.
    if (uint64_t(info.image_width) * info.image_height * 3 > kMaxImageBytes ||
        !ImageSizeAllowed(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return 0;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    // Four-component files are converted to red, green, blue here; Adobe
    // files store the inks inverted.
    // Colour comes out blue, green, red as the bitmap rows keep it.
    if (cmyk) info.out_color_space = JCS_CMYK;
    else if (info.num_components != 1) info.out_color_space = JCS_EXT_BGR;
    const bool inverted = cmyk && info.saw_Adobe_marker;
    jpeg_start_decompress(&info);
    const int width = static_cast<int>(info.output_width);
    const int height = static_cast<int>(info.output_height);
    const int inComponents = info.output_components;
    const bool grey = inComponents == 1;
    const int components = grey ? 1 : 3;

    int wx0 = 0, wy0 = 0, wx1 = width - 1, wy1 = height - 1;
    if (window) {
        wx0 = ClampInt(x0, 0, width - 1);
        wx1 = ClampInt(x1, 0, width - 1);
        wy0 = ClampInt(y0, 0, height - 1);
        wy1 = ClampInt(y1, 0, height - 1);
        if (wx1 < wx0) wx0 = wx1;
        if (wy1 < wy0) wy0 = wy1;
    }
    const int outWidth = wx1 - wx0 + 1;
    const int outHeight = wy1 - wy0 + 1;
    if (!Create(outWidth, outHeight, 8 * components, -1)) {
        jpeg_destroy_decompress(&info);
        return 0;
    }
    if (grey) {
        m_quality = 170;
        uint8_t ramp[256];
        for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint8_t>(i);
        SetPalette(256, ramp, ramp, ramp);
    } else {
        m_quality = 100;
    }
    samples.resize(static_cast<size_t>(width) * inComponents);
    std::vector<uint8_t> converted(cmyk ? static_cast<size_t>(width) * components : 0);
    int line = 0;
    while (info.output_scanline < info.output_height) {
        const bool wanted = line >= wy0 && line <= wy1;
        // Whole rows of the window are decoded straight into the image.
        const bool direct = wanted && !cmyk && wx0 == 0 && outWidth == width;
        JSAMPROW rows[1] = {direct ? Row(outHeight - 1 - (line - wy0)) : samples.data()};
        jpeg_read_scanlines(&info, rows, 1);
        if (wanted && !direct) {
            const uint8_t* src = samples.data();
            if (cmyk) {
                CmykToRgb(samples.data(), converted.data(), width, inverted);
                src = converted.data();
            }
            uint8_t* dst = Row(outHeight - 1 - (line - wy0));
            std::memcpy(dst, src + static_cast<size_t>(wx0) * components, static_cast<size_t>(outWidth) * components);
        }
        ++line;
        // A whole read goes to the end; a window may stop after its last row.
        if (window && line > wy1) break;
    }
    if (window && info.output_scanline < info.output_height) jpeg_abort_decompress(&info);
    else jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return 1;
}

namespace {

// Grey output and quality from the save quality, as the writer's table fixes
// them.
void WriterSettings(int saveQuality, int depth, bool* grey, int* quality)
{
    *grey = false;
    if (saveQuality <= 0) {
        *quality = 0;
    } else if (saveQuality <= 100) {
        *quality = saveQuality;
    } else if (depth <= 8) {
        *grey = true;
        *quality = saveQuality % 100;
    } else {
        *quality = 100;
    }
}

}  // namespace

int CQzimageJpeg::Write(const CString& fileName)
{
    if (!HasImage()) return 0;
    bool greyOut;
    int qualityOut;
    WriterSettings(m_quality, m_bitsPerPixel, &greyOut, &qualityOut);
    const volatile bool grey = greyOut;
    const volatile int quality = qualityOut;
    File file(UseName(fileName).c_str(), "wb");
    if (!file.get()) return 0;
    jpeg_compress_struct info;
    ErrorJump err;
    InstallErrors(err);
    info.err = &err.mgr;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        return 0;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file.get());
    info.image_width = static_cast<JDIMENSION>(m_width);
    info.image_height = static_cast<JDIMENSION>(m_height);
    // 24-bit rows go to the compressor as they are stored.
    const bool straight = !grey && m_bitsPerPixel == 24;
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : straight ? JCS_EXT_BGR : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> samples(static_cast<size_t>(m_width) * (grey ? 1 : 3));
    JSAMPROW rows[1] = {samples.data()};
    for (int y = m_height - 1; y >= 0; --y) {
        if (straight) {
            rows[0] = Row(y);
        } else {
            ConvertRow(*this, y, grey, samples.data());
        }
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return file.Close() ? 1 : 0;
}

int CQzimageJpeg::GetDescription(char* text1, char* text2)
{
    if (text1)
        std::sprintf(text1, m_bitsPerPixel == 8 ? "Jpeg Grayscale, %ld bit." : "Jpeg RGB, %ld bit.",
                     static_cast<long>(m_bitsPerPixel));
    if (text2) std::sprintf(text2, "Compression %ld.", static_cast<long>(m_quality));
    return 1;
}

bool CQzimageJpeg::Recognise(const uint8_t* head, size_t size)
{
    return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// The strip writer: one JPEG file from successive images of one width.
struct JpegStripWriter {
    jpeg_compress_struct info;
    ErrorJump err;
    std::FILE* file = nullptr;
    int width = 0;
    bool grey = false;
    bool failed = false;
    std::vector<uint8_t> samples;
};

namespace {

// Appends every row of the image; false when the library raised an error.
bool AppendRows(JpegStripWriter& w, const CQzimageFormat& image)
{
    if (setjmp(w.err.jump)) {
        w.failed = true;
        return false;
    }
    JSAMPROW rows[1] = {w.samples.data()};
    for (int y = image.GetHeight() - 1; y >= 0; --y) {
        ConvertRow(image, y, w.grey, w.samples.data());
        jpeg_write_scanlines(&w.info, rows, 1);
    }
    return true;
}

}  // namespace

}  // namespace qzimage

using namespace qzimage;

void* Qzimage_JPEGOpen(const char* file, int qualityArgument, int width, int height, QzimageHandle handle)
{
    volatile int quality = qualityArgument;
    const ImageRef o = LookupHandle(handle);
    if (!o || !file || !o->IsValid() || o->GetWidth() != width || width <= 0 || height <= 0) return nullptr;
    const CQzimageFormat& image = *o->GetFormat();
    if (quality < 2) quality = 1;
    if (quality >= 100) quality = 99;
    auto* w = new (std::nothrow) JpegStripWriter();
    if (!w) return nullptr;
    w->file = std::fopen(file, "wb");
    if (!w->file) {
        delete w;
        return nullptr;
    }
    w->width = width;
    w->grey = image.GetDepth() == 8;
    InstallErrors(w->err);
    w->info.err = &w->err.mgr;
    if (setjmp(w->err.jump)) {
        jpeg_destroy_compress(&w->info);
        std::fclose(w->file);
        delete w;
        return nullptr;
    }
    jpeg_create_compress(&w->info);
    jpeg_stdio_dest(&w->info, w->file);
    w->info.image_width = static_cast<JDIMENSION>(width);
    w->info.image_height = static_cast<JDIMENSION>(height);
    w->info.input_components = w->grey ? 1 : 3;
    w->info.in_color_space = w->grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&w->info);
    jpeg_set_quality(&w->info, quality, TRUE);
    jpeg_start_compress(&w->info, TRUE);
    w->samples.resize(static_cast<size_t>(width) * (w->grey ? 1 : 3));
    if (!AppendRows(*w, image)) {
        jpeg_destroy_compress(&w->info);
        std::fclose(w->file);
        delete w;
        return nullptr;
    }
    return w;
}

int Qzimage_JPEGAppend(void* writer, QzimageHandle handle)
{
    auto* w = static_cast<JpegStripWriter*>(writer);
    const ImageRef o = LookupHandle(handle);
    if (!w || w->failed || !o || !o->IsValid() || o->GetWidth() != w->width) return 0;
    // More rows than the file declares would be an error of the library.
    if (w->info.next_scanline + static_cast<JDIMENSION>(o->GetHeight()) > w->info.image_height) return 0;
    return AppendRows(*w, *o->GetFormat()) ? 1 : 0;
}

void Qzimage_JPEGClose(void* writer, int finish)
{
    auto* w = static_cast<JpegStripWriter*>(writer);
    if (!w) return;
    if (finish && !w->failed) {
        if (!setjmp(w->err.jump)) jpeg_finish_compress(&w->info);
    }
    jpeg_destroy_compress(&w->info);
    std::fclose(w->file);
    delete w;
}
