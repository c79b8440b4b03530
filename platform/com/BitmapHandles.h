// Handles of bitmaps handed from one module of the process to another (a
// host passing a picture to a control's member by number). One table for
// the whole process, kept by this shared library; the owner of a bitmap
// registers it for as long as the receiver may use it.
#pragma once

#include "Dispatch.h"  // VORTANA_COM_API
#include "Gdi.h"

namespace vortana::com {

// A new handle (never 0) for the bitmap; 0 for none.
VORTANA_COM_API long RegisterBitmapHandle(const VortanaBitmap* bitmap);
VORTANA_COM_API void ReleaseBitmapHandle(long handle);
// The bitmap of a registered handle, or null.
VORTANA_COM_API const VortanaBitmap* BitmapFromHandle(long handle);

}  // namespace vortana::com
