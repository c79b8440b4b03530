// Codec speed beside the reference decoders and encoders, in one run:
// JPEG decode and encode against plain libjpeg loops (what djpeg and cjpeg
// do) and the tools themselves, TIFF LZW against a plain libtiff strip loop,
// GIF against giflib, the packed format against raw LZO decompression, and
// window reads of a large tiled TIFF.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <lzo/lzo1x.h>
#include <tiffio.h>

#include "QzimageGif.h"
#include "QzimageJpeg.h"
#include "QzimageQzi.h"
#include "QzimageTiff.h"

namespace {

using namespace qzimage;

// Side of the square test picture: 4096 x 4096 x 3 is 50,331,648 bytes uncompressed.
constexpr int kSide = 4096;

// Created at the first call and shared by all the benchmarks; main removes it at the end. The
// process id in the name keeps runs at the same time apart.
std::filesystem::path Folder()
{
    static const std::filesystem::path folder = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() / ("qzimage-codec-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return folder;
}

std::string FileName(const char* name) { return (Folder() / name).string(); }

// A photo-like picture, rows from the top, red, green, blue.
const std::vector<uint8_t>& Photo()
{
    // Built once, at first use, and then shared, so the different codecs work on the same pixels.
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(static_cast<size_t>(kSide) * kSide * 3);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                uint8_t* o = &p[(static_cast<size_t>(y) * kSide + x) * 3];
                // The pattern is computed and not random, so runs can be compared. It changes in
                // blocks of 16 pixels: at x = 32, y = 16 base is 14 + 13 = 27, which gives red 29,
                // green 55 and blue 28.
                const int base = ((x / 16) * 7 + (y / 16) * 13) % 97;
                o[0] = static_cast<uint8_t>((x / 16 + base) & 255);
                o[1] = static_cast<uint8_t>((y / 16 + 2 * base) & 255);
                o[2] = static_cast<uint8_t>(((x + y) / 32 + base) & 255);
            }
        return p;
    }();
    return pixels;
}

// The bare libjpeg encoding loop. It serves both as the encoder to compare with and as the writer
// of the file that the decoders read.
void EncodeJpegPlain(const std::string& file, const std::vector<uint8_t>& rgb, int quality)
{
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    // The error manager has to be in place before jpeg_create_compress, which already reports
    // errors through it. The standard one ends the process on a fatal error.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    std::FILE* f = std::fopen(file.c_str(), "wb");
    jpeg_stdio_dest(&info, f);
    info.image_width = kSide;
    info.image_height = kSide;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so the input description comes first. The quality is
    // set afterwards because jpeg_set_defaults installs its own quantisation tables.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg takes non-const rows although it does not write to them when compressing.
        // next_scanline is advanced by the write call and so drives the loop.
        JSAMPROW row = const_cast<uint8_t*>(&rgb[static_cast<size_t>(info.next_scanline) * kSide * 3]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Finishing flushes the last compressed data to the stream, so the file is closed after it.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(f);
}

// Written once by plain libjpeg at quality 90, so the three decode benchmarks read the same file.
const std::string& JpegFile()
{
    static const std::string file = [] {
        const std::string f = FileName("photo.jpg");
        EncodeJpegPlain(f, Photo(), 90);
        return f;
    }();
    return file;
}

void BM_JpegDecode_Qzimage(benchmark::State& state)
{
    // Fetched before the loop, so that making the file is not timed.
    const std::string& file = JpegFile();
    for (auto _ : state) {
        CQzimageJpeg jpeg;
        if (!jpeg.Read(CString(file.c_str()))) state.SkipWithError("read failed");
        // Keeps the compiler from dropping work whose result is not used otherwise.
        benchmark::DoNotOptimize(jpeg.GetBits());
    }
    // One item is one pixel, 16,777,216 per iteration, which makes the rates of the different
    // codecs comparable.
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_JpegDecode_PlainLibjpeg(benchmark::State& state)
{
    const std::string& file = JpegFile();
    for (auto _ : state) {
        // A fresh destination each time, as a read makes its image.
        std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(kSide) * kSide * 3]);
        // The decoder is set up and torn down inside the loop because the measured read also opens
        // its file anew each time.
        jpeg_decompress_struct info;
        jpeg_error_mgr err;
        info.err = jpeg_std_error(&err);
        jpeg_create_decompress(&info);
        std::FILE* f = std::fopen(file.c_str(), "rb");
        jpeg_stdio_src(&info, f);
        // The header must be read before decompression starts, as it supplies the size and the
        // colour settings.
        jpeg_read_header(&info, TRUE);
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = &out[static_cast<size_t>(info.output_scanline) * kSide * 3];  // as djpeg decodes
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        std::fclose(f);
        benchmark::DoNotOptimize(out.get());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// Times the whole djpeg process, its start included, with the output discarded. The tool must be
// on the path. The decoding happens in a child process, so the wall time is the figure to compare.
void BM_JpegDecode_DjpegTool(benchmark::State& state)
{
    const std::string command = "djpeg -bmp -outfile /dev/null " + JpegFile();
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("djpeg failed");
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// The image is filled before the loop, leaving the encoding and the file write to be timed. The
// quality of 90 matches the plain libjpeg and cjpeg runs.
void BM_JpegEncode_Qzimage(benchmark::State& state)
{
    CQzimageJpeg jpeg;
    jpeg.Create(kSide, kSide, 24, -1);
    const std::vector<uint8_t>& rgb = Photo();
    for (int y = 0; y < kSide; ++y) {
        // The image stores its bottom row first, so picture row 0 goes to stored row 4095.
        uint8_t* row = jpeg.GetBits() + static_cast<size_t>(kSide - 1 - y) * jpeg.GetEffWidth();
        for (int x = 0; x < kSide; ++x) {
            // Stored pixels are blue, green, red, while the picture is red, green, blue.
            row[3 * x] = rgb[(static_cast<size_t>(y) * kSide + x) * 3 + 2];
            row[3 * x + 1] = rgb[(static_cast<size_t>(y) * kSide + x) * 3 + 1];
            row[3 * x + 2] = rgb[(static_cast<size_t>(y) * kSide + x) * 3];
        }
    }
    jpeg.SetQuality(90);
    const std::string file = FileName("ours.jpg");
    for (auto _ : state)
        if (!jpeg.Write(CString(file.c_str()))) state.SkipWithError("write failed");
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_JpegEncode_PlainLibjpeg(benchmark::State& state)
{
    const std::string file = FileName("plain.jpg");
    // The same file is overwritten in each iteration, so file output is part of the time here as
    // in the run above.
    for (auto _ : state) EncodeJpegPlain(file, Photo(), 90);
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_JpegEncode_CjpegTool(benchmark::State& state)
{
    const std::string ppm = FileName("photo.ppm");
    // The benchmark library may call this function several times while it looks for an iteration
    // count; the flag keeps the large input from being written again.
    static bool written = false;
    if (!written) {
        std::FILE* f = std::fopen(ppm.c_str(), "wb");
        // A binary PPM holds red, green, blue rows from the top, which is how the picture lies in
        // memory, so it follows the header unchanged.
        std::fprintf(f, "P6\n%d %d\n255\n", kSide, kSide);
        std::fwrite(Photo().data(), 1, Photo().size(), f);
        std::fclose(f);
        written = true;
    }
    const std::string command = "cjpeg -quality 90 -outfile /dev/null " + ppm;
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("cjpeg failed");
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// The LZW strip file shared by both TIFF readers, written by libtiff itself.
const std::string& TiffLzwFile()
{
    static const std::string file = [] {
        const std::string f = FileName("photo-lzw.tif");
        TIFF* tif = TIFFOpen(f.c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // 16 rows per strip makes 4096 / 16 = 256 strips of 196,608 bytes each before compression.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        // The rows go out in order, as libtiff compresses a strip sequentially. The tags above
        // must all be set before the first row.
        for (int y = 0; y < kSide; ++y)
            TIFFWriteScanline(tif, const_cast<uint8_t*>(&Photo()[static_cast<size_t>(y) * kSide * 3]), y, 0);
        TIFFClose(tif);
        return f;
    }();
    return file;
}

void BM_TiffLzwRead_Qzimage(benchmark::State& state)
{
    const std::string& file = TiffLzwFile();
    for (auto _ : state) {
        CQzimageTiff tiff;
        if (!tiff.Read(CString(file.c_str()))) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(tiff.GetBits());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// Decodes strip by strip straight into the final buffer, with no row flipping or channel swapping.
void BM_TiffLzwRead_PlainLibtiff(benchmark::State& state)
{
    const std::string& file = TiffLzwFile();
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(kSide) * kSide * 3]);
        TIFF* tif = TIFFOpen(file.c_str(), "r");
        const tmsize_t strip = TIFFStripSize(tif);
        const uint32_t strips = TIFFNumberOfStrips(tif);
        // Strip s lands at s times the strip size. That fits the buffer exactly because 4096 is a
        // multiple of 16, so no strip is short.
        for (uint32_t s = 0; s < strips; ++s) TIFFReadEncodedStrip(tif, s, &out[static_cast<size_t>(s) * strip], strip);
        TIFFClose(tif);
        benchmark::DoNotOptimize(out.get());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// 10,000 x 10,000 grey pixels in 256 x 256 LZW tiles.
const std::string& LargeTiledFile()
{
    static const std::string file = [] {
        const std::string f = FileName("large-tiled.tif");
        constexpr int side = 10000, tile = 256;
        // The 8 in the mode asks libtiff for a BigTIFF file.
        TIFF* tif = TIFFOpen(f.c_str(), "w8");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        // A single tile buffer is refilled for each tile. Tiles at the right and bottom edges are
        // full size too, so the 10,000 pixels take 40 tiles a side, 1600 in all.
        std::vector<uint8_t> buffer(tile * tile);
        for (int ty = 0; ty < side; ty += tile)
            for (int tx = 0; tx < side; tx += tile) {
                // i % tile is the column and i / tile the row inside the tile. Adding the tile's
                // origin lets the gradient run on across tile borders.
                for (int i = 0; i < tile * tile; ++i)
                    buffer[static_cast<size_t>(i)] = static_cast<uint8_t>((tx + i % tile + (ty + i / tile) * 3) / 7);
                TIFFWriteTile(tif, buffer.data(), static_cast<uint32_t>(tx), static_cast<uint32_t>(ty), 0, 0);
            }
        TIFFClose(tif);
        return f;
    }();
    return file;
}

// A 512 x 512 window: only the few tiles under it are decoded, so the time
// stays far below a whole read whatever the file's size.
void BM_TiledTiffWindow512(benchmark::State& state)
{
    const std::string& file = LargeTiledFile();
    for (auto _ : state) {
        CQzimageTiff tiff;
        // The bounds are inclusive: 6000 to 6511 and 7000 to 7511 are 512 pixels each.
        if (!tiff.ReadPartial(CString(file.c_str()), 6000, 7000, 6511, 7511)) state.SkipWithError("window failed");
        benchmark::DoNotOptimize(tiff.GetBits());
    }
    state.SetItemsProcessed(state.iterations() * 512 * 512);
}

// libtiff decoding the same tiles (those under the window) one by one into
// a tile buffer: the floor of a window read.
void BM_TiledTiffWindow512_PlainLibtiff(benchmark::State& state)
{
    const std::string& file = LargeTiledFile();
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(file.c_str(), "r");
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)));
        // The division and multiplication round down to a tile's origin: 7000 becomes 6912 and
        // 6000 becomes 5888. The loops visit rows 6912, 7168, 7424 and columns 5888, 6144, 6400,
        // nine tiles.
        for (uint32_t y = 7000 / 256 * 256; y <= 7511; y += 256)
            for (uint32_t x = 6000 / 256 * 256; x <= 6511; x += 256)
                TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, 0), tile.data(), static_cast<tmsize_t>(tile.size()));
        benchmark::DoNotOptimize(tile.data());
        TIFFClose(tif);
    }
    state.SetItemsProcessed(state.iterations() * 512 * 512);
}

// libtiff decoding every tile of the file.
void BM_TiledTiffWhole_PlainLibtiff(benchmark::State& state)
{
    const std::string& file = LargeTiledFile();
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(file.c_str(), "r");
        const tmsize_t size = TIFFTileSize(tif);
        // The tiles are laid one after another and not arranged into picture rows, so this times
        // decoding without assembly. 1600 tiles of 65,536 bytes take 104,857,600 bytes.
        std::vector<uint8_t> out(static_cast<size_t>(size) * TIFFNumberOfTiles(tif));
        for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t)
            TIFFReadEncodedTile(tif, t, &out[static_cast<size_t>(t) * size], size);
        benchmark::DoNotOptimize(out.data());
        TIFFClose(tif);
    }
    state.SetItemsProcessed(state.iterations() * 10000LL * 10000LL);
}

void BM_TiledTiffWhole(benchmark::State& state)
{
    const std::string& file = LargeTiledFile();
    for (auto _ : state) {
        CQzimageTiff tiff;
        if (!tiff.Read(CString(file.c_str()))) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(tiff.GetBits());
    }
    state.SetItemsProcessed(state.iterations() * 10000LL * 10000LL);
}

// The GIF is produced by the library's own writer, from the picture reduced to a fixed palette.
// Both GIF decoders read this file.
const std::string& GifFile()
{
    static const std::string file = [] {
        // 256 colours from the picture's top bits.
        CQzimageGif gif;
        gif.Create(kSide, kSide, 8, -1);
        uint8_t red[256], green[256], blue[256];
        // An index holds three bits of red, three of green and two of blue. The factors spread
        // them over the byte range: 7 * 36 = 252 and 3 * 85 = 255.
        for (int i = 0; i < 256; ++i) {
            red[i] = static_cast<uint8_t>((i >> 5) * 36);
            green[i] = static_cast<uint8_t>(((i >> 2) & 7) * 36);
            blue[i] = static_cast<uint8_t>((i & 3) * 85);
        }
        gif.SetPalette(256, red, green, blue);
        const std::vector<uint8_t>& rgb = Photo();
        for (int y = 0; y < kSide; ++y) {
            uint8_t* row = gif.GetBits() + static_cast<size_t>(kSide - 1 - y) * gif.GetEffWidth();
            for (int x = 0; x < kSide; ++x) {
                const uint8_t* p = &rgb[(static_cast<size_t>(y) * kSide + x) * 3];
                // This packing must match the palette above. A pixel 200, 100, 50 gives 192 + 12 +
                // 0 = 204, and entry 204 is 216, 108, 0.
                row[x] = static_cast<uint8_t>((p[0] >> 5) << 5 | (p[1] >> 5) << 2 | (p[2] >> 6));
            }
        }
        const std::string f = FileName("photo.gif");
        gif.Write(CString(f.c_str()));
        return f;
    }();
    return file;
}

void BM_GifDecode_Qzimage(benchmark::State& state)
{
    const std::string& file = GifFile();
    for (auto _ : state) {
        CQzimageGif gif;
        if (!gif.Read(CString(file.c_str()))) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(gif.GetBits());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_GifDecode_Giflib(benchmark::State& state)
{
    const std::string& file = GifFile();
    for (auto _ : state) {
        int error = 0;
        GifFileType* gif = DGifOpenFileName(file.c_str(), &error);
        // DGifSlurp decodes the whole file into memory owned by the GifFileType, which
        // DGifCloseFile releases.
        if (!gif || DGifSlurp(gif) != GIF_OK) state.SkipWithError("giflib failed");
        benchmark::DoNotOptimize(gif);
        DGifCloseFile(gif, &error);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

const std::string& QziFile()
{
    static const std::string file = [] {
        CQzimageQzi qzi;
        qzi.Create(kSide, kSide, 24, -1);
        const std::vector<uint8_t>& rgb = Photo();
        // The rows are copied as they are, neither flipped nor swapped to blue first. Both readers
        // of this file are timed on the same bytes, so the look of the picture does not matter.
        for (int y = 0; y < kSide; ++y)
            std::memcpy(qzi.GetBits() + static_cast<size_t>(y) * qzi.GetEffWidth(), &rgb[static_cast<size_t>(y) * kSide * 3],
                        static_cast<size_t>(kSide) * 3);
        const std::string f = FileName("photo.qzi");
        qzi.Write(CString(f.c_str()));
        return f;
    }();
    return file;
}

void BM_QziRead_Qzimage(benchmark::State& state)
{
    const std::string& file = QziFile();
    for (auto _ : state) {
        CQzimageQzi qzi;
        if (!qzi.Read(CString(file.c_str()))) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(qzi.GetBits());
    }
    // Counted in bytes of unpacked pixels, the same measure as the raw LZO run.
    state.SetBytesProcessed(state.iterations() * kSide * kSide * 3);
}

// The same file read whole and its block unpacked straight into a buffer.
void BM_QziRead_RawLzo(benchmark::State& state)
{
    const std::string& file = QziFile();
    // LZO requires this call before any other of its functions.
    lzo_init();
    for (auto _ : state) {
        // A fresh destination each time, as a read makes its image.
        std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(kSide) * kSide * 3]);
        std::FILE* f = std::fopen(file.c_str(), "rb");
        // The size is found by seeking to the end, and the position has to be set back before
        // reading.
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(size)]);
        if (std::fread(bytes.get(), 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) state.SkipWithError("short read");
        std::fclose(f);
        // On entry n is the room in the output buffer, which the safe decoder will not exceed; on
        // return it is the number of bytes produced.
        lzo_uint n = static_cast<lzo_uint>(kSide) * kSide * 3;
        // The compressed block is taken to begin at byte 62 and to run to the end of the file, so
        // this line depends on the layout CQzimageQzi writes. Decompression needs no work memory,
        // hence the null.
        lzo1x_decompress_safe(bytes.get() + 62, static_cast<lzo_uint>(size) - 62, out.get(), &n, nullptr);
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(state.iterations() * kSide * kSide * 3);
}

// Benchmarks run in the order registered here, which puts each codec next to its reference in the
// report.
BENCHMARK(BM_JpegDecode_Qzimage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecode_PlainLibjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecode_DjpegTool)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncode_Qzimage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncode_PlainLibjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncode_CjpegTool)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLzwRead_Qzimage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLzwRead_PlainLibtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiledTiffWindow512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiledTiffWindow512_PlainLibtiff)->Unit(benchmark::kMillisecond);
// The whole reads of the large file are fixed at three iterations, which bounds their running
// time.
BENCHMARK(BM_TiledTiffWhole)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TiledTiffWhole_PlainLibtiff)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GifDecode_Qzimage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifDecode_Giflib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QziRead_Qzimage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QziRead_RawLzo)->Unit(benchmark::kMillisecond);

}  // namespace

// A main of its own, so that the temporary folder can be deleted once the runs are over.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ec;
    // The overload with an error code does not throw, so a failed clean-up does not spoil a
    // finished run.
    std::filesystem::remove_all(Folder(), ec);
    return 0;
}
