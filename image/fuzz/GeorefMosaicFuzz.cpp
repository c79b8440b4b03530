// Feeds the georeference side files and the mosaic arbitrary bytes: the
// input names the image kind (its first byte picks the extension), then
// holds the side file (world file or band header) and the image file. The
// georeference is read, written back and read again; then the image (when
// it reads and is small) is pasted into georeferenced targets of each depth
// with the georeference read, plain, transparent, clipped and masked.
//
// Input: kind byte, side file, image (FuzzFiles.h parts after the byte).
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzFiles.h"
#include "Qzimage.h"

namespace fz = vortana::fuzz;
namespace fs = std::filesystem;

namespace {

const char* const kExtensions[] = {"tif", "bmp", "gif", "jpg", "png", "qzi", "bil", "bsq", "fot", "map", "gaf", "gfc", "jp2", "ecw", "sid", "xyz"};

void CapFileSizes()
{
    static const bool capped = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64u << 20, 64u << 20};
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }();
    (void)capped;
}

int InsideLeftHalf(double x, double) { return x < 50.0; }

void WriteSeeds(const fs::path& out)
{
    // A small BMP with a world file, and a band image with its header.
    const int h = Qzimage_New();
    Qzimage_Create(h, 6, 4, 24);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) Qzimage_SetRGB(h, x, y, x * 40, y * 60, 90);
    const std::string bmp = (fz::Folder() / "seed.bmp").string();
    const std::string bil = (fz::Folder() / "seed.bil").string();
    if (!Qzimage_Save(h, bmp.c_str(), -1) || !Qzimage_Save(h, bil.c_str(), 6)) std::abort();
    if (!Qzimage_WriteGeoref(bmp.c_str(), 10.0, 90.0, 12.5) || !Qzimage_WriteGeoref(bil.c_str(), 20.0, 80.0, 5.0))
        std::abort();
    char side[260];
    Qzimage_FileNameGeoref(bmp.c_str(), side);
    fz::WriteFile(out / "bmp-world", std::string(1, '\x01') + fz::JoinParts({fz::ReadFile(side), fz::ReadFile(bmp)}));
    Qzimage_FileNameGeoref(bil.c_str(), side);
    fz::WriteFile(out / "bil-header", std::string(1, '\x06') + fz::JoinParts({fz::ReadFile(side), fz::ReadFile(bil)}));
    fz::WriteFile(out / "tif-world-only", std::string(1, '\x00') + fz::JoinParts({"2.0\n0\n0\n-2.0\n1001.0\n2999.0\n", ""}));
    Qzimage_Delete(h);
}

void Paste(int source, double ulx, double uly, double cell)
{
    for (int bits : {8, 24}) {
        const int target = Qzimage_New();
        Qzimage_Create(target, 32, 24, bits);
        if (bits == 8) Qzimage_SetGrayPalette(target);
        Qzimage_Mosaica(target, source, 0.0, 100.0, 100.0 / 32, ulx, uly, cell, 0, 0, 0, 0);
        Qzimage_Mosaica(target, source, 0.0, 100.0, 100.0 / 32, ulx, uly, cell, 1, 255, 255, 255);
        // The same with the source's own cell: the target takes its size.
        Qzimage_Mosaica(target, source, ulx, uly, cell, ulx, uly, cell, 0, 0, 0, 0);
        Qzimage_MosaicaWithClipping(target, source, 0.0, 100.0, 100.0 / 32, ulx, uly, cell, 0, 0, 0, 0,
                                    InsideLeftHalf);
        const int mask = Qzimage_New();
        Qzimage_Create(mask, 32, 24, 8);
        Qzimage_MosaicaWithMask(target, mask, source, 0.0, 100.0, 100.0 / 32, ulx, uly, cell, 0, 0, 0, 0);
        Qzimage_Delete(mask);
        Qzimage_Delete(target);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fz::WriteSeedsIfAsked(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    CapFileSizes();
    const char* extension = kExtensions[data[0] & 15];
    const auto parts = fz::SplitInput(data + 1, size - 1, 2);
    fz::ClearFolder();
    const std::string image = (fz::Folder() / "in.").string() + extension;
    char side[260] = {0};
    Qzimage_FileNameGeoref(image.c_str(), side);
    if (side[0] && std::string(side).find('/') != std::string::npos) fz::WriteFile(side, parts[0]);
    fz::WriteFile(image, parts[1]);

    double ulx = 0, uly = 0, cell = 0;
    const int found = Qzimage_ReadGeoref(image.c_str(), &ulx, &uly, &cell);
    if (found && std::isfinite(ulx) && std::isfinite(uly) && std::isfinite(cell) && cell > 0) {
        // What is written reads back (within the text form's digits).
        if (Qzimage_WriteGeoref(image.c_str(), ulx, uly, cell)) {
            double x = 0, y = 0, c = 0;
            if (!Qzimage_ReadGeoref(image.c_str(), &x, &y, &c)) std::abort();
        }
    }
    const int source = Qzimage_New();
    int w = 0, h = 0, bpp = 0;
    if (Qzimage_ReadInfo(image.c_str(), &w, &h, &bpp) && static_cast<long long>(w) * h <= 1 << 16 &&
        Qzimage_Read(source, image.c_str(), -1)) {
        Paste(source, ulx, uly, cell);
        Paste(source, 0.0, 100.0, 1.0);
    }
    Qzimage_Delete(source);
    return 0;
}
