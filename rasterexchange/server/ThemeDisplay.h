// Display pixel size of a connection. The theme text is not used (the size
// applies to every theme of the connection); an index without a connection
// changes nothing.
#pragma once

#include "Gdi.h"
#include "ServerSupport.h"

extern "C" {
// Size from the device's physical width and width in pixels; always 1 (a
// device without a width keeps the previous size).
PLXSVR2_API long PLXsvr2_SetThemeDisplay(long index, const char* theme, const VortanaDC* dc);
// Back to 0.00028 m; always 1.
PLXSVR2_API long PLXsvr2_SetThemeDisplayDefault(long index, const char* theme);
// 1 when the size is above 0 and stored, else 0 and nothing changes.
PLXSVR2_API long PLXsvr2_SetThemeDisplayPixelDimension(long index, const char* theme, double size);
}
