// Feeds a band-file reader (BIL, BIP or BSQ by QZIMAGE_FUZZ_EXTENSION) an
// arbitrary header, sample file and colour file: information, whole and
// window reads, the georeference of the header, and a write back in the same
// layout followed by a read of what was written.
//
// Input: the ".hdr" text, the samples, the ".clr" text (FuzzFiles.h parts).
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzFiles.h"
#include "Qzimage.h"

#ifndef QZIMAGE_FUZZ_EXTENSION
#define QZIMAGE_FUZZ_EXTENSION "bil"
#endif

namespace fz = vortana::fuzz;
namespace fs = std::filesystem;

namespace {

const std::string kExtension = QZIMAGE_FUZZ_EXTENSION;

// A header may claim a picture of gigabytes, which a write back would put
// on disk: files are capped (and the signal ignored) so that such a write
// simply fails.
void CapFileSizes()
{
    static const bool capped = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64u << 20, 64u << 20};
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }();
    (void)capped;
}

void WriteSeeds(const fs::path& out)
{
    const fs::path stem = fz::Folder() / "seed";
    const int code = kExtension == "bil" ? 6 : kExtension == "bip" ? 7 : 8;
    for (int bits : {8, 24}) {
        const int h = Qzimage_New();
        Qzimage_Create(h, 5, 3, bits);
        if (bits == 8) Qzimage_SetGrayPalette(h);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                if (bits == 8) {
                    Qzimage_SetIndex(h, x, y, x * 40 + y);
                } else {
                    Qzimage_SetRGB(h, x, y, static_cast<unsigned char>(x * 50), static_cast<unsigned char>(y * 80), 7);
                }
            }
        const std::string file = stem.string() + "." + kExtension;
        if (!Qzimage_Save(h, file.c_str(), code)) std::abort();
        Qzimage_WriteGeoref(file.c_str(), 500000.5, 4600000.25, 2.5);
        Qzimage_Delete(h);
        const std::string clr = fs::exists(stem.string() + ".clr") ? fz::ReadFile(stem.string() + ".clr") : "";
        fz::WriteFile(out / ("written-" + std::to_string(bits)),
                      fz::JoinParts({fz::ReadFile(stem.string() + ".hdr"), fz::ReadFile(file), clr}));
        fs::remove(stem.string() + ".clr");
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
    CapFileSizes();
    const auto parts = fz::SplitInput(data, size, 3);
    const std::string stem = (fz::Folder() / "in").string();
    const std::string file = stem + "." + kExtension;
    fz::WriteFile(stem + ".hdr", parts[0]);
    fz::WriteFile(file, parts[1]);
    std::error_code ec;
    fs::remove(stem + ".clr", ec);
    if (!parts[2].empty()) fz::WriteFile(stem + ".clr", parts[2]);

    int w = 0, h = 0, bpp = 0;
    Qzimage_ReadInfo(file.c_str(), &w, &h, &bpp);
    double ulx = 0, uly = 0, cell = 0;
    Qzimage_ReadGeoref(file.c_str(), &ulx, &uly, &cell);
    const int handle = Qzimage_New();
    if (Qzimage_Read(handle, file.c_str(), -1)) {
        w = Qzimage_GetWidth(handle);
        h = Qzimage_GetHeight(handle);
        unsigned char r, g, b;
        for (int y = 0; y < h && y < 64; ++y)
            for (int x = 0; x < w && x < 64; ++x) Qzimage_GetRGB(handle, x, y, &r, &g, &b);
        if (static_cast<long long>(w) * h <= 1 << 20) {
            const std::string copy = (fz::Folder() / "copy").string() + "." + kExtension;
            if (Qzimage_Save(handle, copy.c_str(), -1)) {
                const int back = Qzimage_New();
                if (!Qzimage_Read(back, copy.c_str(), -1)) std::abort();  // what was written reads back
                if (Qzimage_GetWidth(back) != w || Qzimage_GetHeight(back) != h) std::abort();
                Qzimage_Delete(back);
            }
        }
    }
    Qzimage_ReadPartial(handle, file.c_str(), -1, 0, 1, 40, 30);
    Qzimage_ReadPartial(handle, file.c_str(), -1, 3, 2, 40, 30);
    Qzimage_ReadPartialEx(handle, file.c_str(), -1, 0, 1, 63, 63, 2);
    Qzimage_ReadPartialEx(handle, file.c_str(), -1, 0, 0, 63, 63, 1);
    Qzimage_Delete(handle);
    return 0;
}
