// Image bytes from anywhere, as a tile download or a map server hands them
// over: each open must fail cleanly or give an image whose pixel block is
// exactly width x height pixels, in both layouts, and flip within it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FotrixCtrl.h"
#include "Qzimage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool limited = [] {
        CFotrixCtrl::SetMaxImagePixels(int64_t(1) << 20);
        return true;
    }();
    (void)limited;
    if (size == 0 || size > (1u << 22)) return 0;
    CFotrixCtrl control;
    for (long sign : {1L, -1L}) {
        if (!control.ImageOpenFromBuffer(data, sign * static_cast<long>(size))) {
            if (control.GetImagePixels() != 0 || control.GetImageWidth() != 0) std::abort();
            continue;
        }
        const long w = control.GetImageWidth(), h = control.GetImageHeight();
        if (w <= 0 || h <= 0 || control.GetImagePixels() == 0) std::abort();
        const auto* p = reinterpret_cast<const volatile uint8_t*>(static_cast<uintptr_t>(control.GetImagePixels()));
        const size_t last = static_cast<size_t>(w) * static_cast<size_t>(h) * (sign > 0 ? 4 : 3) - 1;
        (void)p[last];  // the whole block is there (the sanitizer checks the read)
        control.ImageFlip(1);
        control.ImageFlip(0);
        control.ImageClose();
    }
    return 0;
}
