// The display pixel size of a connection, used to pick the member of a
// virtual theme by scale.
#include <cmath>

#include "Connections.h"
#include "Gdi.h"
#include "ThemeDisplay.h"

namespace {

// Only a positive, finite size is ever stored: a device reporting no width
// would otherwise leave a connection with a size that matches no scale.
bool storeSize(long index, double size)
{
    if (!(size > 0) || !std::isfinite(size)) return false;
    plx::SetDisplayPixelSize(index, size);
    return true;
}

}  // namespace

long PLXsvr2_SetThemeDisplay(long index, const char*, const VortanaDC* dc)
{
    const int mm = vortana::GetDeviceCaps(dc, vortana::HORZSIZE);
    const int pixels = vortana::GetDeviceCaps(dc, vortana::HORZRES);
    if (pixels > 0) storeSize(index, mm * 0.001 / pixels);
    return 1;
}

long PLXsvr2_SetThemeDisplayDefault(long index, const char*)
{
    plx::SetDisplayPixelSize(index, 0.00028);
    return 1;
}

long PLXsvr2_SetThemeDisplayPixelDimension(long index, const char*, double size)
{
    if (!(size > 0) || !std::isfinite(size)) return 0;
    storeSize(index, size);
    return 1;
}
