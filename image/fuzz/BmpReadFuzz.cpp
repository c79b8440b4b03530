// Feeds arbitrary bytes to the bitmap reader through a file, then touches
// every pixel, draws the image and writes it back.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "Qzimage.h"

// Each input overwrites one file per process and is read into a fresh handle; both are released
// whether or not the read succeeds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built once per process; the process id keeps parallel fuzzing processes off each other's
    // file.
    static const std::string file = "/tmp/qzimage-fuzz-" + std::to_string(::getpid()) + ".bmp";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    int w = 0, h = 0, bpp = 0;
    Qzimage_ReadInfo(file.c_str(), &w, &h, &bpp);
    const int handle = Qzimage_New();
    if (Qzimage_Read(handle, file.c_str(), -1)) {
        w = Qzimage_GetWidth(handle);
        h = Qzimage_GetHeight(handle);
        // The product is widened first so that large sides cannot overflow int; 1024 x 1024 still
        // passes, 1025 x 1024 is skipped.
        if (static_cast<long long>(w) * h <= 1 << 20) {
            unsigned char r, g, b;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) Qzimage_GetRGB(handle, x, y, &r, &g, &b);
            VortanaBitmap* target = VortanaBitmapCreate(64, 64);
            VortanaDC dc{target};
            Qzimage_Stretch(handle, &dc, 0, 0, 64, 64, 0, 0, -1, -1);
            VortanaBitmapFree(target);
            // Overwrites the input file, which is no longer needed by now.
            Qzimage_Save(handle, file.c_str(), 0);
            Qzimage_Conv24To8(handle);
        }
    }
    Qzimage_Delete(handle);
    std::remove(file.c_str());
    return 0;
}
