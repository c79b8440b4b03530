// Bitmaps built into the viewer in place of a resource file: each is drawn
// by code the first time it is asked for.
#pragma once

#include "Gdi.h"

enum ViewerBitmapId {
    IDB_SKY = 218,  // 256 x 256 sky that tiles seamlessly
    IDB_CROSSHAIR = 231,  // 128 x 128 red sight on black
};

// A new bitmap (32 bits, rows top-down) for a resource number, or nullptr
// when the viewer has none of that number. Free it with VortanaBitmapFree.
VortanaBitmap* LoadViewerBitmap(int id);
