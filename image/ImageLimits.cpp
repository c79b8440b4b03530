/*
 * Holds one process-wide pixel bound and tests claimed image sizes against it.
 */
#include "ImageLimits.h"

#include <atomic>

#include "Qzimage.h"

namespace qzimage {

namespace {
std::atomic<int64_t> g_maxPixels{kDefaultMaxImagePixels};
}

int64_t MaxImagePixels() { return g_maxPixels.load(std::memory_order_relaxed); }

void SetMaxImagePixels(int64_t pixels)
{
    g_maxPixels.store(pixels > 0 ? pixels : kDefaultMaxImagePixels, std::memory_order_relaxed);
}

bool ImageSizeAllowed(int64_t width, int64_t height)
{
    if (width <= 0 || height <= 0) return false;
    const int64_t max = MaxImagePixels();
    // Dividing avoids an overflow in width * height: with the default bound of 4294967296 and
    // width 65536, height 65536 passes and 65537 fails.
    return width <= max && height <= max / width;
}

}  // namespace qzimage

void Qzimage_SetMaxImagePixels(long long pixels) { qzimage::SetMaxImagePixels(pixels); }

long long Qzimage_GetMaxImagePixels(void) { return qzimage::MaxImagePixels(); }
