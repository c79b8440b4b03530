/*
 * Picks the first member theme whose limit reaches the wanted scale: with one metre per unit, 2.8
 * over 0.00028 gives 10000.
 */
#include "TemaVirtuale.h"

void CTemaVirtuale::Reset()
{
    IDTemaVirtuale = -1;
    MetriPerUnita = 1.0;
    for (int i = 0; i < 10; ++i) {
        IDTema[i] = -1;
        ScalaMax[i] = 0;
    }
    PixelSize = 0.00028;
}

long CTemaVirtuale::ThemeForScale(double groundResolution) const
{
    const double scale = groundResolution * MetriPerUnita / PixelSize;
    for (int i = 0; i < 10; ++i) {
        if (IDTema[i] == 0) break;
        if (scale <= ScalaMax[i]) return IDTema[i];
    }
    return -1;
}
