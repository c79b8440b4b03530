/*
 * Checks reading and writing of JPEG 2000 code-streams, mostly through the image handles and in
 * places through the format class and the stream decoder directly. The usual path is to build a
 * synthetic picture, save it into a private folder, read it back and compare pixels: exactly at
 * quality 65536, by signal-to-noise ratio below that. Files made with OpenJPEG itself or its
 * command line tools give a second opinion, so a mistake shared by the library's own writer and
 * reader would still show. Image row 0 is the bottom of the picture while PNM files start at the
 * top, so comparisons between the two flip y.
 */
#include <gtest/gtest.h>

#include <openjpeg.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ImageTestSupport.h"
#include "Qzimage.h"
#include "QzimageJpeg2000.h"

namespace qzimage {
namespace {

using test::ReadAll;
using test::TempFolder;
using test::WriteAll;

// Asks the shell, whose "command -v" ends with 0 only if the name can be run. Tests use this to
// skip or replace the steps that need an outside tool.
bool HaveTool(const char* name)
{
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Gives the raw status of system(), so 0 means that the command ran and succeeded; its output is
// thrown away.
int RunTool(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A picture with smooth ramps and some detail: every channel differs.
int MakeColourImage(int width, int height)
{
    // The caller owns the returned handle and has to delete it.
    const int h = Qzimage_New();
    Qzimage_Create(h, width, height, 24);
    // Width and height must be at least 2, because the ramps divide by the size less one. At width
    // 97 red runs from 0 at x = 0 to 255 at x = 96. Blue wraps around: 240 at (10, 10), but 257 &
    // 0xFF = 1 at (11, 10), which gives the coder sharp edges to keep.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            Qzimage_SetRGB(h, x, y, (x * 255) / (width - 1), (y * 255) / (height - 1), ((x + y) * 7 + x * y) & 0xFF);
    return h;
}

// Reads a binary PPM (P6) or PGM (P5) written by the reference decoder.
struct Pnm {
    int width = 0, height = 0, channels = 0;
    // Rows are packed without padding and channels are interleaved, so a pixel starts at (y *
    // width + x) * channels.
    std::vector<uint8_t> samples;  // top row first
};

Pnm ReadPnm(const std::string& file)
{
    Pnm p;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maxval = 0;
    // Header numbers, with comment lines ("# ...") skipped.
    auto number = [&in]() {
        in >> std::ws;
        // Several comment lines may follow one another, so this loops until something other than
        // '#' comes up.
        while (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            in >> std::ws;
        }
        int v = 0;
        in >> v;
        return v;
    };
    in >> magic;
    p.width = number();
    p.height = number();
    maxval = number();
    // Exactly one white-space byte ends the header. Skipping with std::ws would be wrong here,
    // since the first samples may themselves have values such as 10 or 32.
    in.get();
    // The samples are read as one byte each, which holds only for a maximum value of 255.
    EXPECT_EQ(maxval, 255);
    p.channels = magic == "P6" ? 3 : 1;
    p.samples.resize(static_cast<size_t>(p.width) * p.height * p.channels);
    in.read(reinterpret_cast<char*>(p.samples.data()), static_cast<std::streamsize>(p.samples.size()));
    return p;
}

// The samples are one byte per pixel, top row first, width * height of them.
void WritePgm(const std::string& file, int width, int height, const std::vector<uint8_t>& samples)
{
    std::ofstream out(file, std::ios::binary);
    out << "P5\n" << width << " " << height << "\n255\n";
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
}

// A code-stream of n components made directly with the encoder (lossless).
std::vector<uint8_t> EncodeComponents(int components, int width, int height, const std::string& file)
{
    // Room for four components is the upper limit for callers.
    opj_image_cmptparm_t parameters[4];
    // Fields not set below stay zero, which means unsigned samples with their origin at 0, 0.
    std::memset(parameters, 0, sizeof parameters);
    for (int c = 0; c < components; ++c) {
        // A step of 1 in both directions: no component is subsampled.
        parameters[c].dx = parameters[c].dy = 1;
        parameters[c].w = static_cast<OPJ_UINT32>(width);
        parameters[c].h = static_cast<OPJ_UINT32>(height);
        parameters[c].prec = 8;
    }
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(components), parameters,
                                          components >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    // Creating the image sets only the components; the picture's extent has to be filled in
    // separately, as the encoder takes the size from it.
    image->x1 = static_cast<OPJ_UINT32>(width);
    image->y1 = static_cast<OPJ_UINT32>(height);
    // Component c climbs by c + 3 per pixel and wraps at 256, so the components differ.
    // SingleChannelReadsAsGreyWithAGreyPalette relies on the step of 3 for component 0.
    for (int c = 0; c < components; ++c)
        for (int i = 0; i < width * height; ++i) image->comps[c].data[i] = (i * (c + 3)) & 0xFF;
    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    // One quality layer with rate 0 asks for no compression target, so nothing is dropped.
    settings.tcp_numlayers = 1;
    settings.tcp_rates[0] = 0;
    settings.cp_disto_alloc = 1;
    // Three resolutions mean two halvings, which suits the small pictures used here: 16 x 9 goes
    // to 8 x 5 and then 4 x 3.
    settings.numresolution = 3;
    // This codec writes the bare code-stream without JP2 boxes, even though callers name the files
    // .jp2.
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &settings, image);
    opj_stream_t* stream = opj_stream_create_default_file_stream(file.c_str(), OPJ_FALSE);
    // The three steps must run in this order, and the first failure stops the chain. The clean-up
    // below runs either way.
    const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
    // Destroying the stream closes the file. It has to happen before ReadAll, or the last buffered
    // bytes could be absent from the result.
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    EXPECT_TRUE(ok);
    return ReadAll(file);
}

// Compares two images over all three channels. The size comes from a alone, so b must be at least
// as large. Every sample off by 1 gives a mean square error of 1 and about 48.1 dB. Equal images
// would divide by zero, so they get 99.0; at the picture sizes used here a single sample off by 1
// stays near 95 or below, so 99.0 means an exact match.
double Psnr(int a, int b)
{
    double sum = 0;
    const int w = Qzimage_GetWidth(a), h = Qzimage_GetHeight(a);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char r1, g1, b1, r2, g2, b2;
            Qzimage_GetRGB(a, x, y, &r1, &g1, &b1);
            Qzimage_GetRGB(b, x, y, &r2, &g2, &b2);
            sum += (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
        }
    const double mse = sum / (3.0 * w * h);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(Jpeg2000, QualityBecomesSlopeAndRateTarget)
{
    struct Case {
        int quality;
        long slope;
        double psnr;
    };
    // 256 slope units are worth a factor of two, about 3.01 dB. Quality 20256 is 256 above the
    // default and so expects about 43.01, and 19744 about 36.99.
    const double perUnit = 10.0 * std::log10(2.0) / 256.0;
    // From 1 to 65535 the slope is 65536 - quality, so 20000 gives 45536. Zero and negative values
    // act like 1, and 65536 or more gives slope 0. The target stays between 20 and 60 dB, except
    // for slope 0, where 0.0 means that there is no target.
    const Case cases[] = {
        {0, 65535, 20.0},       // never set
        {-7, 65535, 20.0},
        {1, 65535, 20.0},
        {1000, 64536, 20.0},
        {20000, 45536, 40.0},   // the dialog's default
        {20256, 45280, 40.0 + 256 * perUnit},
        {19744, 45792, 40.0 - 256 * perUnit},
        {30000, 35536, 60.0},   // capped
        {65535, 1, 60.0},
        {65536, 0, 0.0},        // reversible coding, nothing dropped
        {70000, 0, 0.0},
    };
    for (const Case& c : cases) {
        // The second check is fed the expected slope, not the computed one, so a fault in one
        // function does not hide or cause a failure in the other.
        EXPECT_EQ(Jpeg2000Slope(c.quality), c.slope) << c.quality;
        EXPECT_NEAR(Jpeg2000TargetPsnr(c.slope), c.psnr, 1e-9) << c.quality;
    }
}

TEST(Jpeg2000, LosslessRoundTripReadableByTheReferenceDecoder)
{
    TempFolder dir;
    // Odd sizes on purpose: a row of 97 pixels takes 291 bytes, no multiple of four, so a mistake
    // in row padding would shift the picture.
    const int h = MakeColourImage(97, 61);
    Qzimage_SetQuality(h, 65536);
    const std::string file = dir.File("x.jp2");
    // Code -1 lets the file name choose the format.
    ASSERT_EQ(Qzimage_Save(h, file.c_str(), -1), 1);
    const std::vector<uint8_t> bytes = ReadAll(file);
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_TRUE(CQzimageJpeg2000::Recognise(bytes.data(), bytes.size()));  // a raw code-stream, no boxes
    // Nothing else is left in the folder (no ".bin", no temporary file).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

    int w = 0, ht = 0, bits = 0;
    ASSERT_EQ(Qzimage_ReadInfo(file.c_str(), &w, &ht, &bits), 1);
    EXPECT_EQ(w, 97);
    EXPECT_EQ(ht, 61);
    EXPECT_EQ(bits, 24);

    const int back = Qzimage_New();
    ASSERT_EQ(Qzimage_Read(back, file.c_str(), -1), 1);
    // After reading, the image carries the code of its format, the same 15 that Save and Read
    // accept.
    EXPECT_EQ(Qzimage_GetImageType(back), 15);
    EXPECT_EQ(Qzimage_GetDepth(back), 24);
    EXPECT_EQ(Psnr(h, back), 99.0);
    // text2 starts as "x", so finding it empty afterwards proves that the call wrote to it.
    char text1[64], text2[64] = "x";
    Qzimage_GetDescription(back, text1, text2);
    EXPECT_STREQ(text1, "JPEG2000 Format, 24 bit.");
    EXPECT_STREQ(text2, "");

    // Comes after the library's own round trip, so those checks run even where the tool is absent.
    if (!HaveTool("opj_decompress")) GTEST_SKIP() << "opj_decompress (libopenjp2-tools) not installed";
    const std::string ppm = dir.File("ref.ppm");
    // From here on the file is judged by a decoder that shares none of the handle calls, against
    // the pixels of the original image.
    ASSERT_EQ(RunTool("opj_decompress -quiet -i " + file + " -o " + ppm), 0);
    const Pnm ref = ReadPnm(ppm);
    ASSERT_EQ(ref.width, 97);
    ASSERT_EQ(ref.height, 61);
    ASSERT_EQ(ref.channels, 3);
    for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 97; ++x) {
            unsigned char r, g, b;
            Qzimage_GetRGB(h, x, 60 - y, &r, &g, &b);  // the reference's first row is the top
            const uint8_t* p = &ref.samples[(static_cast<size_t>(y) * 97 + x) * 3];
            ASSERT_EQ(p[0], r);
            ASSERT_EQ(p[1], g);
            ASSERT_EQ(p[2], b);
        }
    Qzimage_Delete(h);
    Qzimage_Delete(back);
}

TEST(Jpeg2000, LossyQualityFollowsTheSlope)
{
    TempFolder dir;
    const int h = MakeColourImage(128, 128);
    struct Step {
        int quality;
        double minimumPsnr;
    };
    // The limits lie a little under the targets of 20, 40 and 60 dB that these qualities stand
    // for, which leaves room for the encoder to miss them slightly. The steps must stay in rising
    // order, because each file is compared with the size of the one before.
    const Step steps[] = {{0, 18.0}, {20000, 36.0}, {30000, 50.0}};
    uintmax_t lastSize = 0;
    for (const Step& s : steps) {
        const std::string file = dir.File("q" + std::to_string(s.quality) + ".jp2");
        Qzimage_SetQuality(h, s.quality);
        ASSERT_EQ(Qzimage_Save(h, file.c_str(), 15), 1);
        const int back = Qzimage_New();
        ASSERT_EQ(Qzimage_Read(back, file.c_str(), 15), 1);
        EXPECT_GE(Psnr(h, back), s.minimumPsnr) << s.quality;
        const uintmax_t size = std::filesystem::file_size(file);
        EXPECT_GT(size, lastSize) << s.quality;  // a higher quality costs more bytes
        lastSize = size;
        Qzimage_Delete(back);
    }
    Qzimage_Delete(h);
}

TEST(Jpeg2000, ColourTablesAreExpanded)
{
    // Grey tables (and grey levels without a table) give one component and
    // read back as 8-bit grey; other tables give three components.
    TempFolder dir;
    struct Case {
        int bits;
        bool greyTable;
        int components;
    };
    const Case cases[] = {{1, true, 1}, {1, false, 3}, {4, true, 1}, {4, false, 3}, {8, true, 1}, {8, false, 3}};
    for (const Case& c : cases) {
        const int h = Qzimage_New();
        ASSERT_EQ(Qzimage_Create(h, 23, 17, c.bits), 1);
        // 2, 16 or 256 table entries.
        const int n = 1 << c.bits;
        std::vector<unsigned char> r(n), g(n), b(n);
        // Grey levels are spread evenly over 0 to 255, in steps of 17 at 4 bits. In the colour
        // case green falls while red rises: at 1 bit entry 0 is (0, 255, 0) and entry 1 is (255,
        // 0, 253), as 765 & 0xFF is 253.
        for (int i = 0; i < n; ++i) {
            const int v = n == 1 ? 0 : i * 255 / (n - 1);
            r[i] = static_cast<unsigned char>(v);
            g[i] = static_cast<unsigned char>(c.greyTable ? v : 255 - v);
            b[i] = static_cast<unsigned char>(c.greyTable ? v : (v * 3) & 0xFF);
        }
        Qzimage_SetPalette(h, n, r.data(), g.data(), b.data());
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 23; ++x) Qzimage_SetIndex(h, x, y, (x + 2 * y) % n);
        Qzimage_SetQuality(h, 65536);
        const std::string file = dir.File("p" + std::to_string(c.bits) + (c.greyTable ? "g" : "c") + ".jp2");
        // Code -1 (from the name) leaves the image as it is before writing.
        ASSERT_EQ(Qzimage_Save(h, file.c_str(), -1), 1) << c.bits;
        EXPECT_EQ(Qzimage_GetDepth(h), c.bits);
        const int back = Qzimage_New();
        ASSERT_EQ(Qzimage_Read(back, file.c_str(), 15), 1);
        // One component comes back as 8-bit and three as 24-bit, so the depth tells how many the
        // writer chose.
        EXPECT_EQ(Qzimage_GetDepth(back), c.components == 1 ? 8 : 24) << c.bits;
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 23; ++x) {
                unsigned char r1, g1, b1, r2, g2, b2;
                Qzimage_GetRGB(h, x, y, &r1, &g1, &b1);
                Qzimage_GetRGB(back, x, y, &r2, &g2, &b2);
                // Colours are compared, not indices, because the table is gone after the round
                // trip: index 1 of a 1-bit grey image comes back as 255.
                ASSERT_EQ(r1, r2);
                ASSERT_EQ(g1, g2);
                ASSERT_EQ(b1, b2);
            }
        // Code 15 first widens 1- and 8-bit images to 24 bits, for good.
        const std::string widened = dir.File("w" + std::to_string(c.bits) + (c.greyTable ? "g" : "c") + ".jp2");
        // This changes h itself, so it follows the checks that need the original depth. A 4-bit
        // image keeps its depth.
        ASSERT_EQ(Qzimage_Save(h, widened.c_str(), 15), 1);
        EXPECT_EQ(Qzimage_GetDepth(h), c.bits == 4 ? 4 : 24);
        Qzimage_Delete(h);
        Qzimage_Delete(back);
    }
}

TEST(Jpeg2000, SingleChannelReadsAsGreyWithAGreyPalette)
{
    TempFolder dir;
    std::vector<uint8_t> samples(40 * 30);
    // 37 is odd, so the values pass through all 256 levels before they repeat and neighbouring
    // samples always differ.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>((i * 37) & 0xFF);
    std::string file = dir.File("g.jp2");
    if (HaveTool("opj_compress")) {
        // Made by the reference encoder from a grey picture.
        const std::string pgm = dir.File("g.pgm");
        WritePgm(pgm, 40, 30, samples);
        // The tool chooses between a bare code-stream and boxes by the extension. It therefore
        // writes .j2k, and the file is renamed afterwards to a name that leads the library to this
        // format.
        const std::string j2k = dir.File("g.j2k");
        ASSERT_EQ(RunTool("opj_compress -n 3 -i " + pgm + " -o " + j2k), 0);
        std::filesystem::rename(j2k, file);
    } else {
        file = dir.File("g1.jp2");
        EncodeComponents(1, 40, 30, file);
        // The replacement file holds EncodeComponents' own pattern, so the expected samples are
        // refilled to match it.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>((i * 3) & 0xFF);
    }
    int w = 0, h = 0, bits = 0;
    ASSERT_EQ(Qzimage_ReadInfo(file.c_str(), &w, &h, &bits), 1);
    EXPECT_EQ(bits, 24);  // whatever the number of components
    const int image = Qzimage_New();
    ASSERT_EQ(Qzimage_Read(image, file.c_str(), -1), 1);
    EXPECT_EQ(Qzimage_GetDepth(image), 8);
    int n = 0;
    unsigned char r[256], g[256], b[256];
    ASSERT_EQ(Qzimage_GetPalette(image, &n, r, g, b), 1);
    ASSERT_EQ(n, 256);
    // Entry i is the grey i, so an index is at the same time its grey level and can be compared
    // with the sample directly.
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(r[i] == i && g[i] == i && b[i] == i);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(Qzimage_GetIndex(image, x, 29 - y), samples[static_cast<size_t>(y) * 40 + x]);
    Qzimage_Delete(image);
}

TEST(Jpeg2000, ComponentCounts)
{
    TempFolder dir;
    struct Case {
        int components;
        int read;
        int depth;
    };
    // Two components are refused and leave the handle at depth 0. Four are read, but the result is
    // still a 24-bit image.
    const Case cases[] = {{1, 1, 8}, {2, 0, 0}, {3, 1, 24}, {4, 1, 24}};
    for (const Case& c : cases) {
        const std::string file = dir.File("c" + std::to_string(c.components) + ".jp2");
        EncodeComponents(c.components, 16, 9, file);
        const int image = Qzimage_New();
        EXPECT_EQ(Qzimage_Read(image, file.c_str(), 15), c.read) << c.components;
        EXPECT_EQ(Qzimage_GetDepth(image), c.depth) << c.components;
        Qzimage_Delete(image);
    }
}

TEST(Jpeg2000, StreamDecodingMatchesTheFile)
{
    TempFolder dir;
    const int h = MakeColourImage(50, 40);
    Qzimage_SetQuality(h, 65536);
    const std::string file = dir.File("s.jp2");
    ASSERT_EQ(Qzimage_Save(h, file.c_str(), 15), 1);
    const std::vector<uint8_t> bytes = ReadAll(file);
    // The result is owned by the pointer; failure is a null pointer, as the calls with no data and
    // with junk show further down.
    std::unique_ptr<CQzimageFormat> decoded = DecodeJpeg2000Stream(bytes.data(), bytes.size());
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(decoded->GetWidth(), 50);
    ASSERT_EQ(decoded->GetDepth(), 24);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) {
            unsigned char r1, g1, b1;
            uint8_t r2, g2, b2;
            Qzimage_GetRGB(h, x, y, &r1, &g1, &b1);
            decoded->GetRGB(x, y, &r2, &g2, &b2);
            ASSERT_TRUE(r1 == r2 && g1 == g2 && b1 == b2);
        }
    // Through the image streams of type 15, both ways.
    std::vector<unsigned char> buffer(static_cast<size_t>(Qzimage_StreamMaxSize(h)));
    int size = 0;
    // The call is not told how long the buffer is, so the buffer must first be sized with
    // Qzimage_StreamMaxSize. The true length comes back in size.
    ASSERT_EQ(Qzimage_Image2Stream(h, buffer.data(), &size, 15, 65536), 1);
    ASSERT_GT(size, 0);
    EXPECT_TRUE(CQzimageJpeg2000::Recognise(buffer.data(), static_cast<size_t>(size)));
    const int streamed = Qzimage_New();
    ASSERT_EQ(Qzimage_Stream2Image(streamed, 15, buffer.data(), size), 1);
    EXPECT_EQ(Qzimage_GetWidth(streamed), 50);
    EXPECT_EQ(Psnr(h, streamed), 99.0);
    EXPECT_EQ(Qzimage_Stream2Image(streamed, 15, buffer.data(), size / 2), 0);  // cut short
    Qzimage_Delete(streamed);
    EXPECT_EQ(DecodeJpeg2000Stream(nullptr, 0), nullptr);
    const std::vector<uint8_t> junk(300, 0x5A);
    EXPECT_EQ(DecodeJpeg2000Stream(junk.data(), junk.size()), nullptr);
    Qzimage_Delete(h);
}

TEST(Jpeg2000, TruncatedAndCorruptCodeStreamsGiveZero)
{
    TempFolder dir;
    const int h = MakeColourImage(64, 64);
    Qzimage_SetQuality(h, 65536);
    const std::string file = dir.File("full.jp2");
    ASSERT_EQ(Qzimage_Save(h, file.c_str(), 15), 1);
    const std::vector<uint8_t> bytes = ReadAll(file);
    // Cuts inside the main header answer 0 everywhere; later cuts keep a
    // readable header (ReadInfo reads only that) but Read and stream
    // decoding still answer 0.
    const size_t cuts[] = {0, 2, 10, 40, bytes.size() / 3, bytes.size() / 2, bytes.size() - 2};
    for (size_t cut : cuts) {
        const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        const std::string name = dir.File("cut" + std::to_string(cut) + ".jp2");
        WriteAll(name, part);
        const int image = Qzimage_New();
        EXPECT_EQ(Qzimage_Read(image, name.c_str(), 15), 0) << cut;
        EXPECT_EQ(DecodeJpeg2000Stream(part.data(), part.size()), nullptr) << cut;
        int w = 0, ht = 0, bits = 0;
        CQzimageJpeg2000 format;
        // Cuts 0, 2 and 10 leave too little of the header for the size to be known.
        if (cut < 40) {
            EXPECT_EQ(format.ReadInfo(CString(name.c_str()), &w, &ht, &bits), 0) << cut;
        }
        Qzimage_Delete(image);
    }
    // Bytes overwritten in the main header: 0, never a crash.
    for (size_t at : {4u, 8u, 12u, 20u, 38u, 40u}) {
        std::vector<uint8_t> bad = bytes;
        // Four bytes of 0xFF go over one header field at a time; at 8, for example, they replace
        // the picture width.
        for (size_t i = at; i < at + 4 && i < bad.size(); ++i) bad[i] = 0xFF;
        const std::string name = dir.File("bad" + std::to_string(at) + ".jp2");
        WriteAll(name, bad);
        CQzimageJpeg2000 format;
        const int read = format.Read(CString(name.c_str()));
        // Either outcome is allowed, but not a mixture: success must come with a picture, and
        // failure must leave no image behind.
        if (read) {
            // Some header bytes only change what is decoded, never its safety.
            EXPECT_GT(format.GetWidth(), 0);
        } else {
            EXPECT_FALSE(format.HasImage());
        }
    }
    // A valid code-stream of a few hundred bytes may declare a picture far
    // larger than the library holds (empty packets give a flat image): the
    // header alone refuses it before any decoding.
    {
        const std::string big = dir.File("flat.jp2");
        EncodeComponents(3, 16, 9, big);
        std::vector<uint8_t> bytes16 = ReadAll(big);
        // Image and tile sizes of the size marker: 40000 x 20000.
        auto put32be = [&bytes16](size_t at, uint32_t v) {
            // Code-stream numbers are stored high byte first: 40000 is 0x9C40 and is written as 00
            // 00 9C 40.
            for (int i = 0; i < 4; ++i) bytes16[at + i] = uint8_t(v >> (24 - 8 * i));
        };
        put32be(8, 40000);   // Xsiz
        put32be(12, 20000);  // Ysiz
        // The tile grows with the picture, so the file still describes the single tile that was
        // encoded. Left at 16 x 9, the tiles would number in the millions.
        put32be(24, 40000);  // XTsiz
        put32be(28, 20000);  // YTsiz
        WriteAll(big, bytes16);
        int w = 0, ht = 0, bits = 0;
        ASSERT_EQ(Qzimage_ReadInfo(big.c_str(), &w, &ht, &bits), 1);  // the header is sound
        EXPECT_EQ(w, 40000);
        const int image = Qzimage_New();
        // Three channels of 40000 x 20000 would take 2,400,000,000 bytes.
        EXPECT_EQ(Qzimage_Read(image, big.c_str(), 15), 0);
        Qzimage_Delete(image);
    }
    Qzimage_Delete(h);
}

TEST(Jpeg2000, RefusedOrFailedWritesKeepTheOldFile)
{
    TempFolder dir;
    const std::string file = dir.File("keep.jp2");
    WriteAll(file, {'o', 'l', 'd'});
    // These two depths are refused for this format.
    for (int bits : {16, 32}) {
        const int h = Qzimage_New();
        ASSERT_EQ(Qzimage_Create(h, 8, 8, bits), 1);
        EXPECT_EQ(Qzimage_Save(h, file.c_str(), 15), 0) << bits;
        Qzimage_Delete(h);
    }
    // A refusal must not empty or replace the file that was already there.
    EXPECT_EQ(ReadAll(file), (std::vector<uint8_t>{'o', 'l', 'd'}));

    // A compressor whose output cannot be written (the file-size limit of
    // the process is smaller than the code-stream) answers 0.
    const pid_t child = fork();
    // The limit is set in a child process because it holds for the whole process, and an ordinary
    // user cannot raise a lowered hard limit again.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal kills the process. Ignored, the write beyond the limit fails with
        // an error that Save can answer.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{2000, 2000};
        setrlimit(RLIMIT_FSIZE, &limit);
        // 196608 bytes of detailed pixels coded without loss need far more than the 2000 bytes
        // allowed.
        const int h = MakeColourImage(256, 256);
        Qzimage_SetQuality(h, 65536);
        // _exit ends the child at once, without running exit handlers or flushing output buffers
        // copied from the parent. Exit code 0 means that Save answered 0 as expected.
        _exit(Qzimage_Save(h, file.c_str(), 15) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal, such as a crash in the failing write, is caught here before its
    // exit code is looked at.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll(file), (std::vector<uint8_t>{'o', 'l', 'd'}));
    // Only keep.jp2 may remain: the failed write leaves no partial or temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(Jpeg2000, BinNamesAndUnnamedFiles)
{
    TempFolder dir;
    const int h = MakeColourImage(20, 10);
    Qzimage_SetQuality(h, 65536);
    // "bin" is one of the format's extensions: the file keeps its name.
    const std::string bin = dir.File("x.bin");
    ASSERT_EQ(Qzimage_Save(h, bin.c_str(), -1), 1);
    // One entry in the folder shows that no second file was written beside x.bin.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    // A code-stream under a name of no format is recognised by its first bytes.
    const std::string other = dir.File("x.dat");
    std::filesystem::copy_file(bin, other);
    const int back = Qzimage_New();
    // Code -1 again: the name gives no format here, so the contents have to decide.
    ASSERT_EQ(Qzimage_Read(back, other.c_str(), -1), 1);
    EXPECT_EQ(Qzimage_GetWidth(back), 20);
    EXPECT_EQ(Qzimage_GetDepth(back), 24);
    Qzimage_Delete(h);
    Qzimage_Delete(back);
}

}  // namespace
}  // namespace qzimage
