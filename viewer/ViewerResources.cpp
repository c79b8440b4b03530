#include "ViewerResources.h"

#include <algorithm>
#include <cmath>

#include "ViewerOverlays.h"

namespace {

// A blue sky with soft clouds. Every term is periodic over the 256-pixel
// side, so copies laid side by side meet without a seam.
VortanaBitmap* DrawSky()
{
    constexpr int kSide = 256;
    VortanaBitmap* bitmap = VortanaBitmapCreate(kSide, kSide);
    if (!bitmap) return nullptr;
    const double k = 2.0 * M_PI / kSide;
    for (int y = 0; y < kSide; ++y) {
        unsigned char* row = bitmap->bits + static_cast<size_t>(y) * bitmap->stride;
        for (int x = 0; x < kSide; ++x) {
            double cloud = 0.45 * std::sin(k * x) * std::cos(k * y) + 0.30 * std::sin(k * (2 * x + 3 * y) + 1.3) +
                           0.20 * std::cos(k * (5 * x - 2 * y) + 0.7) + 0.10 * std::sin(k * (7 * x + 9 * y));
            cloud = std::clamp((cloud + 0.15) * 1.4, 0.0, 1.0);
            const double blueSky[3] = {235, 170, 95};  // blue, green, red
            for (int c = 0; c < 3; ++c)
                row[x * 4 + c] = static_cast<unsigned char>(blueSky[c] + (250.0 - blueSky[c]) * cloud);
            row[x * 4 + 3] = 0;
        }
    }
    return bitmap;
}

}  // namespace

VortanaBitmap* LoadViewerBitmap(int id)
{
    switch (id) {
    case IDB_SKY:
        return DrawSky();
    case IDB_CROSSHAIR:
        return PaintCrosshairBitmap();
    default:
        return nullptr;
    }
}
