/*
 * Reads and writes bare JPEG 2000 code-streams through OpenJPEG, from a file or from bytes in
 * memory. Both read routes wrap their source in a stream, let DecodeAll produce planar integer
 * samples, and hand them to TakeDecoded, which turns them into bottom-up rows of 8-bit grey or
 * 24-bit blue, green, red. Write goes the other way: it spreads the stored pixels into planes,
 * turns the save quality into a target signal-to-noise ratio or a lossless setting, and encodes
 * into a file it opens itself. Library objects are held by owning pointers, so an early return
 * releases them.
 */
#include "QzimageJpeg2000.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qzimage {

namespace {

// Failures reach the callers through the library's return values, so its message text is dropped.
void Quiet(const char*, void*) {}

// Working memory of one decode: the samples of all components, as the
// packed 32-bit pixels of the whole image had to fit in a 32-bit process.
constexpr uint64_t kMaxDecoderBytes = uint64_t(1) << 31;

// These deleters let unique_ptr call the library's own destroy functions. A unique_ptr does not
// call its deleter for null, so a failed create needs no special care.
struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using StreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

void SilenceCodec(opj_codec_t* codec)
{
    opj_set_info_handler(codec, Quiet, nullptr);
    opj_set_warning_handler(codec, Quiet, nullptr);
    opj_set_error_handler(codec, Quiet, nullptr);
}

// A read-only stream over a caller's buffer.
struct MemorySource {
    // The bytes stay the caller's. Position runs from 0 to count, and count itself means that
    // everything has been read.
    const uint8_t* bytes;
    size_t count;
    size_t position;
};

OPJ_SIZE_T MemoryRead(void* buffer, OPJ_SIZE_T n, void* user)
{
    auto* m = static_cast<MemorySource*>(user);
    // The library takes -1, not 0, as the end of the data. Before the end a short read is fine:
    // with 10 bytes left and 64 asked for, 10 are copied and 10 returned.
    if (m->position >= m->count) return static_cast<OPJ_SIZE_T>(-1);
    const size_t take = std::min(static_cast<size_t>(n), m->count - m->position);
    std::memcpy(buffer, m->bytes + m->position, take);
    m->position += take;
    return take;
}

OPJ_OFF_T MemorySkip(OPJ_OFF_T n, void* user)
{
    auto* m = static_cast<MemorySource*>(user);
    // A backward skip stops at the start of the buffer and a forward one at its end. The result is
    // the distance really moved: from position 3, a skip of -5 returns -3.
    if (n < 0) {
        const size_t back = std::min(static_cast<size_t>(-n), m->position);
        m->position -= back;
        return -static_cast<OPJ_OFF_T>(back);
    }
    const size_t step = std::min(static_cast<size_t>(n), m->count - std::min(m->position, m->count));
    m->position += step;
    return static_cast<OPJ_OFF_T>(step);
}

OPJ_BOOL MemorySeek(OPJ_OFF_T to, void* user)
{
    auto* m = static_cast<MemorySource*>(user);
    // Seeking to count is allowed, as it only places the stream at its end; anything beyond fails
    // and leaves the position unchanged.
    if (to < 0 || static_cast<uint64_t>(to) > m->count) return OPJ_FALSE;
    m->position = static_cast<size_t>(to);
    return OPJ_TRUE;
}

// The stream keeps a pointer to the source and does not own it, hence the null release function.
// The source must outlive the returned stream.
StreamPtr MemoryStream(MemorySource* source)
{
    StreamPtr stream(opj_stream_create(1 << 16, OPJ_TRUE));
    if (!stream) return stream;
    opj_stream_set_user_data(stream.get(), source, nullptr);
    // A custom stream has no length of its own, so the library must be told how many bytes there
    // are in order to judge what remains.
    opj_stream_set_user_data_length(stream.get(), source->count);
    opj_stream_set_read_function(stream.get(), MemoryRead);
    opj_stream_set_skip_function(stream.get(), MemorySkip);
    opj_stream_set_seek_function(stream.get(), MemorySeek);
    return stream;
}

// An output stream over an open file that the caller closes (and whose
// closing result it checks).
OPJ_SIZE_T FileWrite(void* buffer, OPJ_SIZE_T n, void* user)
{
    const size_t done = std::fwrite(buffer, 1, n, static_cast<std::FILE*>(user));
    // A partial write is turned into the library's error value, so a full disk makes the encode
    // fail.
    return done == n ? done : static_cast<OPJ_SIZE_T>(-1);
}

OPJ_OFF_T FileSkip(OPJ_OFF_T n, void* user)
{
    return std::fseek(static_cast<std::FILE*>(user), n, SEEK_CUR) == 0 ? n : -1;
}

OPJ_BOOL FileSeek(OPJ_OFF_T to, void* user)
{
    return std::fseek(static_cast<std::FILE*>(user), to, SEEK_SET) == 0 ? OPJ_TRUE : OPJ_FALSE;
}

StreamPtr FileOutputStream(std::FILE* file)
{
    // The second argument makes this an output stream; the first is its buffer size, 1 MiB.
    // Closing the file is not left to the stream, so no release function is given here either.
    StreamPtr stream(opj_stream_create(1 << 20, OPJ_FALSE));
    if (!stream) return stream;
    opj_stream_set_user_data(stream.get(), file, nullptr);
    opj_stream_set_write_function(stream.get(), FileWrite);
    opj_stream_set_skip_function(stream.get(), FileSkip);
    opj_stream_set_seek_function(stream.get(), FileSeek);
    return stream;
}

CodecPtr NewDecoder()
{
    // This codec takes the raw code-stream only, not the JP2 container, which agrees with the
    // marker bytes Recognise looks for.
    CodecPtr codec(opj_create_decompress(OPJ_CODEC_J2K));
    if (!codec) return codec;
    SilenceCodec(codec.get());
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) return CodecPtr();
    // A truncated code-stream is an error, not a partial picture.
    opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);
    return codec;
}

// Reads the main header and decodes no samples. The stream is advanced by this, so a full decode
// needs a fresh one.
bool HeaderSize(opj_stream_t* stream, int* width, int* height)
{
    CodecPtr codec = NewDecoder();
    if (!codec) return false;
    opj_image_t* raw = nullptr;
    if (!opj_read_header(stream, codec.get(), &raw)) return false;
    ImagePtr image(raw);
    // The picture is the area between the two corners of the reference grid, so an origin other
    // than zero has to be subtracted. Sizes above 0x7FFFFFFF are refused because they are returned
    // as int.
    const uint64_t w = image->x1 - image->x0, h = image->y1 - image->y0;
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
    if (width) *width = static_cast<int>(w);
    if (height) *height = static_cast<int>(h);
    return true;
}

ImagePtr DecodeAll(opj_stream_t* stream)
{
    CodecPtr codec = NewDecoder();
    if (!codec) return ImagePtr();
    opj_image_t* raw = nullptr;
    if (!opj_read_header(stream, codec.get(), &raw)) return ImagePtr();
    ImagePtr image(raw);
    // The decoder keeps four bytes a sample of every component: a few header
    // bytes may declare far more than any image the library holds.
    const uint64_t samples = uint64_t(image->x1 - image->x0) * uint64_t(image->y1 - image->y0);
    // Three components cost 12 bytes a pixel, so 178,956,970 pixels still pass and one more is
    // refused. The test stands before opj_decode because that is where the sample memory is
    // needed.
    if (samples == 0 || samples * image->numcomps * 4 > kMaxDecoderBytes) return ImagePtr();
    // Both calls must succeed: the second reads what follows the last tile. The samples belong to
    // the image, so they outlive the codec released on return.
    if (!opj_decode(codec.get(), stream, image.get()) || !opj_end_decompress(codec.get(), stream)) return ImagePtr();
    return image;
}

// Maps a component's samples to 0..255 whatever their precision and sign.
struct SampleMap {
    int shift = 0;
    int offset = 0;
    int scaleUp = 0;  // precision below 8: v * 255 / max
    int max = 255;
    uint8_t operator()(int v) const
    {
        // The offset comes first, so that signed samples start at 0 before scaling: a signed 8-bit
        // -128 becomes 0 and 127 becomes 255.
        v += offset;
        // Low precisions are stretched so that their maximum reaches 255: with 4 bits, 7 gives 7 *
        // 255 / 15 = 119. High ones lose their low bits: with 12 bits, 4095 >> 4 = 255.
        if (scaleUp) v = v * 255 / max;
        else v >>= shift;
        // Lossy decoding may overshoot the nominal range, and without the clamp the cast would
        // wrap a bright sample to a dark one.
        return static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
};

SampleMap MapOf(const opj_image_comp_t& c)
{
    SampleMap m;
    // The limit keeps the shifts below within the range of a 32-bit int.
    const int precision = static_cast<int>(std::clamp<OPJ_UINT32>(c.prec, 1, 31));
    m.offset = c.sgnd ? (1 << (precision - 1)) : 0;
    if (precision > 8) m.shift = precision - 8;
    else if (precision < 8) {
        m.scaleUp = 1;
        m.max = (1 << precision) - 1;
    }
    return m;
}

}  // namespace

// A higher quality gives a smaller slope. Quality 1 or less gives 65535, and 65536 or more gives
// 0, the value Jpeg2000TargetPsnr takes as lossless.
long Jpeg2000Slope(int quality)
{
    long q = quality;
    if (q < 1) q = 1;
    if (q > 65536) q = 65536;
    return 65536 - q;
}

double Jpeg2000TargetPsnr(long slope)
{
    // Zero is a signal for Write to encode without loss, not a ratio in decibels.
    if (slope <= 0) return 0.0;
    // Slope 45536, which is quality 20000, stands for 40 dB, and every 256 steps of slope change
    // the result by about 3.01 dB. The clamp is reached roughly 1700 steps to either side, so
    // qualities up to 18299 all give 20 dB.
    const double psnr = 40.0 + (45536.0 - static_cast<double>(slope)) * (10.0 * std::log10(2.0) / 256.0);
    return std::clamp(psnr, 20.0, 60.0);
}

int CQzimageJpeg2000::ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel)
{
    StreamPtr stream(opj_stream_create_default_file_stream(UseName(fileName).c_str(), OPJ_TRUE));
    if (!stream) return 0;
    int w = 0, h = 0;
    if (!HeaderSize(stream.get(), &w, &h)) return 0;
    if (width) *width = w;
    if (height) *height = h;
    // The depth is reported as 24 whatever the number of components; TakeDecoded settles on 8 or
    // 24 when the pixels are read.
    if (bitsPerPixel) *bitsPerPixel = 24;
    return 1;
}

namespace {

// Builds the image object's pixels from a decoded code-stream.
int TakeDecoded(CQzimageFormat& format, const opj_image_t* image)
{
    // One component makes a grey image; three or more make a colour one from the first three, the
    // rest being ignored. Two components are refused.
    if (!image || image->numcomps == 0 || image->numcomps == 2) return 0;
    const uint64_t w64 = image->x1 - image->x0, h64 = image->y1 - image->y0;
    if (w64 == 0 || h64 == 0 || w64 > 0x7FFFFFFF || h64 > 0x7FFFFFFF) return 0;
    const int width = static_cast<int>(w64), height = static_cast<int>(h64);
    const int channels = image->numcomps >= 3 ? 3 : 1;
    for (int c = 0; c < channels; ++c)
        if (!image->comps[c].data || image->comps[c].dx == 0 || image->comps[c].dy == 0) return 0;
    if (!format.Create(width, height, channels == 3 ? 24 : 8, channels == 3 ? kColourTrue : kColourGrey)) return 0;

    // Components may be subsampled: each picture pixel takes the sample of
    // the component cell it lies in.
    struct Plane {
        const OPJ_INT32* data;
        size_t w, h;
        // The sample index for each picture column, worked out once so that the pixel loop needs
        // no division.
        std::vector<size_t> column;
        SampleMap map;
    } planes[3];
    for (int c = 0; c < channels; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        Plane& p = planes[c];
        p.data = comp.data;
        p.w = comp.w;
        p.h = comp.h;
        p.map = MapOf(comp);
        p.column.resize(static_cast<size_t>(width));
        // The component's first sample lies at the origin divided by the subsampling step, rounded
        // up.
        const size_t cx0 = (image->x0 + comp.dx - 1) / comp.dx;
        for (int x = 0; x < width; ++x) {
            const size_t cx = (image->x0 + static_cast<size_t>(x)) / comp.dx;
            // With x0 = 1 and dx = 2, cx0 is 1 and picture columns 0 to 3 take samples 0, 0, 0 and
            // 1. The inner minimum stops the unsigned subtraction from wrapping when a pixel lies
            // before the first sample; the outer one keeps the last columns inside the plane.
            p.column[static_cast<size_t>(x)] = std::min(cx - std::min(cx, cx0), p.w ? p.w - 1 : 0);
        }
        if (p.w == 0 || p.h == 0) return 0;
    }
    // The same mapping for rows, giving the start of the component row that covers picture row y.
    // It relies on p.h being nonzero, which the loop above has checked.
    auto rowOf = [&](const Plane& p, const opj_image_comp_t& comp, int y) {
        const size_t cy0 = (image->y0 + comp.dy - 1) / comp.dy;
        const size_t cy = (image->y0 + static_cast<size_t>(y)) / comp.dy;
        return p.data + std::min(cy - std::min(cy, cy0), p.h - 1) * p.w;
    };
    const size_t stride = static_cast<size_t>(format.GetEffWidth());
    for (int y = 0; y < height; ++y) {
        // The first decoded row is the top of the picture: the last stored row.
        uint8_t* out = format.GetBits() + static_cast<size_t>(height - 1 - y) * stride;
        if (channels == 1) {
            const OPJ_INT32* in = rowOf(planes[0], image->comps[0], y);
            const Plane& p = planes[0];
            for (int x = 0; x < width; ++x) out[x] = p.map(in[p.column[static_cast<size_t>(x)]]);
        } else {
            const OPJ_INT32* r = rowOf(planes[0], image->comps[0], y);
            const OPJ_INT32* g = rowOf(planes[1], image->comps[1], y);
            const OPJ_INT32* b = rowOf(planes[2], image->comps[2], y);
            for (int x = 0; x < width; ++x) {
                const size_t xs = static_cast<size_t>(x);
                out[3 * xs] = planes[2].map(b[planes[2].column[xs]]);
                out[3 * xs + 1] = planes[1].map(g[planes[1].column[xs]]);
                out[3 * xs + 2] = planes[0].map(r[planes[0].column[xs]]);
            }
        }
    }
    // An 8-bit image holds palette indexes, so an identity ramp is needed for each stored value to
    // show as that grey level.
    if (channels == 1) {
        uint8_t grey[256];
        for (int i = 0; i < 256; ++i) grey[i] = static_cast<uint8_t>(i);
        format.SetPalette(256, grey, grey, grey);
    }
    return 1;
}

}  // namespace

int CQzimageJpeg2000::Read(const CString& fileName)
{
    StreamPtr stream(opj_stream_create_default_file_stream(UseName(fileName).c_str(), OPJ_TRUE));
    ImagePtr image = stream ? DecodeAll(stream.get()) : ImagePtr();
    // TakeDecoded may fail after Create has already set up an image, so the pixels and the size
    // fields are cleared together. The object then does not report a size without pixels.
    if (!image || !TakeDecoded(*this, image.get())) {
        FreeImage();
        m_width = m_height = m_bitsPerPixel = m_bytesPerRow = 0;
        return 0;
    }
    return 1;
}

int CQzimageJpeg2000::ReadFromMemory(const uint8_t* bytes, size_t count)
{
    if (!bytes || count == 0) return 0;
    // Declared before the stream, so it is destroyed after it; the stream points into this object.
    MemorySource source{bytes, count, 0};
    StreamPtr stream = MemoryStream(&source);
    ImagePtr image = stream ? DecodeAll(stream.get()) : ImagePtr();
    if (!image || !TakeDecoded(*this, image.get())) {
        FreeImage();
        m_width = m_height = m_bitsPerPixel = m_bytesPerRow = 0;
        return 0;
    }
    return 1;
}

int CQzimageJpeg2000::Write(const CString& fileName)
{
    if (!m_dib || m_bitsPerPixel == 16 || m_bitsPerPixel == 32) return 0;
    // Only the plain 40-byte bitmap header is accepted.
    if (DibHeader(m_dib)->biSize != 40) return 0;
    const int width = m_width, height = m_height;
    if (width <= 0 || height <= 0) return 0;

    // The colour table is expanded: a table of greys (or an image of grey
    // levels without a table) gives one component, any other table three.
    bool grey = m_bitsPerPixel == 24 ? false : true;
    // Every table entry is tested, used by a pixel or not, so a single coloured entry leads to
    // three components.
    if (m_bitsPerPixel <= 8 && m_palette)
        for (const auto& e : m_palette->Entries())
            if (e.peRed != e.peGreen || e.peGreen != e.peBlue) grey = false;
    const int channels = grey ? 1 : 3;

    opj_image_cmptparm_t parameters[3];
    std::memset(parameters, 0, sizeof parameters);
    for (int c = 0; c < channels; ++c) {
        parameters[c].dx = parameters[c].dy = 1;
        parameters[c].w = static_cast<OPJ_UINT32>(width);
        parameters[c].h = static_cast<OPJ_UINT32>(height);
        parameters[c].prec = 8;
        parameters[c].sgnd = 0;
    }
    // Allocates one 32-bit sample per pixel and component. The grid corners are not derived from
    // the parameters and have to be set by hand below.
    ImagePtr image(opj_image_create(static_cast<OPJ_UINT32>(channels), parameters,
                                    channels == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
    if (!image) return 0;
    image->x0 = image->y0 = 0;
    image->x1 = static_cast<OPJ_UINT32>(width);
    image->y1 = static_cast<OPJ_UINT32>(height);

    const bool runLength = DibHeader(m_dib)->biCompression == vortana::BI_RLE8 ||
                           DibHeader(m_dib)->biCompression == vortana::BI_RLE4;
    std::unique_ptr<vortana::DibPixelReader> reader;
    if (runLength) {
        // The reader is given only the header and the bits, so the current palette must be copied
        // into the bitmap before it is built.
        CopyPaletteToDib(m_dib, m_palette.get(), 0);
        reader = std::make_unique<vortana::DibPixelReader>(DibHeader(m_dib), m_bits);
        if (!reader->Ok()) return 0;
    }
    const size_t stride = static_cast<size_t>(m_bytesPerRow);
    for (int y = 0; y < height; ++y) {
        // The encoder expects the top row first while the bitmap keeps it last, so the rows are
        // taken in reverse.
        const int stored = height - 1 - y;
        const size_t base = static_cast<size_t>(y) * static_cast<size_t>(width);
        // Uncompressed 24-bit rows are split directly; other formats go through a colour lookup
        // for each pixel.
        if (m_bitsPerPixel == 24 && !runLength) {
            const uint8_t* in = m_bits + static_cast<size_t>(stored) * stride;
            OPJ_INT32* r = image->comps[0].data + base;
            OPJ_INT32* g = image->comps[1].data + base;
            OPJ_INT32* b = image->comps[2].data + base;
            for (int x = 0; x < width; ++x) {
                b[x] = in[3 * x];
                g[x] = in[3 * x + 1];
                r[x] = in[3 * x + 2];
            }
            continue;
        }
        for (int x = 0; x < width; ++x) {
            uint8_t red = 0, green = 0, blue = 0;
            if (reader) {
                const uint32_t rgb = reader->Pixel(x, stored);
                red = uint8_t(rgb >> 16);
                green = uint8_t(rgb >> 8);
                blue = uint8_t(rgb);
            } else {
                GetRGB(x, stored, &red, &green, &blue);
            }
            if (channels == 1) {
                // Grey was chosen because the three colours are equal, so red alone carries the
                // level.
                image->comps[0].data[base + static_cast<size_t>(x)] = red;
            } else {
                image->comps[0].data[base + static_cast<size_t>(x)] = red;
                image->comps[1].data[base + static_cast<size_t>(x)] = green;
                image->comps[2].data[base + static_cast<size_t>(x)] = blue;
            }
        }
    }

    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    settings.tcp_numlayers = 1;
    const double psnr = Jpeg2000TargetPsnr(Jpeg2000Slope(m_quality));
    if (psnr <= 0.0) {
        settings.tcp_rates[0] = 0;  // every bit kept, reversible wavelet
        settings.cp_disto_alloc = 1;
        settings.irreversible = 0;
    } else {
        // With fixed quality switched on, the library reads this field as the wanted ratio in
        // decibels for the single layer.
        settings.tcp_distoratio[0] = static_cast<float>(psnr);
        settings.cp_fixed_quality = 1;
        settings.irreversible = 1;
    }
    // The colour transform works across three components and cannot be applied to a lone grey one.
    settings.tcp_mct = channels == 3 ? 1 : 0;
    // Small pictures cannot hold the default number of wavelet levels.
    const int smaller = std::min(width, height);
    while (settings.numresolution > 1 && (1 << (settings.numresolution - 1)) > smaller) --settings.numresolution;

    CodecPtr codec(opj_create_compress(OPJ_CODEC_J2K));
    if (!codec) return 0;
    SilenceCodec(codec.get());
    if (!opj_setup_encoder(codec.get(), &settings, image.get())) return 0;
    // Opening truncates an existing file, so it waits until the encoder has accepted the image and
    // settings; a failure before this leaves the old file as it was.
    std::FILE* out = std::fopen(UseName(fileName).c_str(), "wb");
    if (!out) return 0;
    StreamPtr stream = FileOutputStream(out);
    bool ok = stream && opj_start_compress(codec.get(), image.get(), stream.get()) &&
              opj_encode(codec.get(), stream.get()) && opj_end_compress(codec.get(), stream.get());
    // The stream still refers to the open file, so it goes first. In the next statement fclose
    // stands on the left so that the file is closed even when encoding failed.
    stream.reset();
    // Every byte must have reached the file, the last ones included.
    ok = std::fclose(out) == 0 && ok;
    return ok ? 1 : 0;
}

int CQzimageJpeg2000::GetDescription(char* text1, char* text2)
{
    // Either pointer may be null. For a two-digit depth text1 needs room for 25 bytes, terminator
    // included.
    if (text1) std::sprintf(text1, "JPEG2000 Format, %ld bit.", static_cast<long>(m_bitsPerPixel));
    if (text2) text2[0] = '\0';
    return 1;
}

bool CQzimageJpeg2000::Recognise(const uint8_t* head, size_t size)
{
    // Start of code-stream followed by the image and tile size marker.
    return size >= 4 && head[0] == 0xFF && head[1] == 0x4F && head[2] == 0xFF && head[3] == 0x51;
}

// The result is a separate object owned by the caller, or null when decoding fails. The bytes are
// needed only during the call.
std::unique_ptr<CQzimageFormat> DecodeJpeg2000Stream(const uint8_t* bytes, size_t count)
{
    auto format = std::make_unique<CQzimageJpeg2000>();
    if (!format->ReadFromMemory(bytes, count)) return nullptr;
    return format;
}

}  // namespace qzimage
