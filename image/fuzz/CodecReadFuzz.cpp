// Feeds arbitrary bytes to one codec reader: as a file of the format's
// extension (information, whole, window and step reads, then a write back in
// the same format) or, for the stream target, as a packed stream. Claims of
// huge pictures are cut short by the largest-image setting.
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "Qzimage.h"

#ifndef QZIMAGE_FUZZ_EXTENSION
#define QZIMAGE_FUZZ_EXTENSION "jpg"
#endif

// A tiny file may declare a picture of gigabytes; the reading fallback then
// writes it out whole. Files are capped here so that such inputs fail fast
// instead of timing the run out.
// (The signal is ignored from the first input on, after the fuzzer has set
// its own handlers, so that an oversized write just fails.)
static void CapFileSizes()
{
    static const bool capped = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64u << 20, 64u << 20};
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }();
    (void)capped;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CapFileSizes();
    Qzimage_SetMaxImagePixels(int64_t(1) << 26);
    const int handle = Qzimage_New();
#ifdef QZIMAGE_FUZZ_STREAM
    if (Qzimage_Stream2Image(handle, 5, data, static_cast<int>(size))) {
        unsigned char r, g, b;
        Qzimage_GetRGB(handle, 0, 0, &r, &g, &b);
    }
#else
    static const std::string file =
        "/tmp/qzimage-fuzz-" + std::to_string(::getpid()) + "." + QZIMAGE_FUZZ_EXTENSION;
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    int w = 0, h = 0, bpp = 0;
    Qzimage_ReadInfo(file.c_str(), &w, &h, &bpp);
    if (Qzimage_Read(handle, file.c_str(), -1)) {
        w = Qzimage_GetWidth(handle);
        h = Qzimage_GetHeight(handle);
        unsigned char r, g, b;
        for (int y = 0; y < h && y < 64; ++y)
            for (int x = 0; x < w && x < 64; ++x) Qzimage_GetRGB(handle, x, y, &r, &g, &b);
        if (static_cast<long long>(w) * h <= 1 << 20) Qzimage_Save(handle, (file + ".out." QZIMAGE_FUZZ_EXTENSION).c_str(), -1);
    }
    // Windows from the first column and from inside, whole steps and every
    // second pixel; the widths follow the input so that windows narrower and
    // wider than the picture are both reached.
    const int wide = 1 + (size > 0 ? data[size - 1] : 0) % 97;
    const int x0s[] = {0, 3};
    for (int x0 : x0s) {
        Qzimage_ReadPartial(handle, file.c_str(), -1, x0, 2, x0 + wide, 30);
        for (int step = 1; step <= 2; ++step)
            Qzimage_ReadPartialEx(handle, file.c_str(), -1, x0, 1, x0 + wide, 63, step);
    }
    std::remove(file.c_str());
    std::remove((file + ".out." QZIMAGE_FUZZ_EXTENSION).c_str());
#endif
    Qzimage_Delete(handle);
    return 0;
}
