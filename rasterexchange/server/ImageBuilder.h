// Pictures of theme expressions: blobs of the right pyramid layer pasted
// into one georeferenced image, moved, reprojected between the national
// systems or through control points, masked, overlaid, combined from three
// bands and stretched.
//
// The affine model of the image library and the stretch cache are
// process-wide: builds of one process never overlap. The calls below take
// one process-wide lock for their whole build, so a careless second thread
// waits instead of tearing the model; the exchange server serialises its
// requests anyway.
#pragma once

#include <string>
#include <vector>

#include "Collections.h"
#include "Gdi.h"
#include "ServerSupport.h"

// The picture of an expression over (xmin, ymin, xmax, ymax) at width x
// height pixels: an image handle of the image library owned by the caller
// (free it with Qzimage_Delete), or
//   -1 width or height below 1, or an empty or inverted rectangle;
//   -2 the theme is missing (three bands), a virtual theme's member is
//      missing, or the three bands cannot be combined;
//   -3 the picture would exceed the theme's MaxPixelsToSend, or is larger
//      than the image library can make;
//   -4 neither the user nor the group may see the theme;
//   -5 no item names an existing theme (overlays).
// xmax or ymax grow so that pixels are square. The user and group ids are
// trusted as given: callers inside the project pass the ids that
// PLXsvr2_Init or PLXsvr2_IdentifyUser answered; the network server passes
// those its peer's protocol carries. blobs (may be null) receives the IDBlob
// of every blob drawn for the first item, then -1 when an element is left;
// it is never grown. blobCount and the four compression outputs may be null.
// Takes the class library's integer array, so it keeps C++ linkage.
PLXSVR2_API long PLXsvr2_CreateImage(long index, const char* expression, long user, long group, long width,
                                     long height, double xmin, double ymin, double* xmax, double* ymax, double* cell,
                                     long* themeId, long* layer, CArray<int>* blobs, long* blobCount,
                                     long* transportType, long* transportSubtype, long* storageType,
                                     long* storageSubtype);

// Builds the picture as PLXsvr2_CreateImage and draws it at (x, y, width,
// height) into the device context; 1, or 0 when the build answered a
// negative code. The argument after cell is not used.
PLXSVR2_API long PLXsvr2_ShowTheme(long index, const char* expression, long user, long group, VortanaDC* dc, long x,
                                   long y, long width, long height, double xmin, double ymin, double* xmax,
                                   double* ymax, double* cell, long ignored, long* themeId, long* layer,
                                   CArray<int>* blobs);

extern "C" {
// The extent of one item of an expression in the caller's coordinates: the
// theme's (or its virtual members' union), moved by DX and DY and
// reprojected by SYS or the control points. 1, or 0 when the theme is
// missing. The text is not looked up as an alias.
PLXSVR2_API long PLXsvr2_GetThemeExtent(long index, const char* item, double* xmin, double* ymin, double* xmax,
                                        double* ymax);
}

namespace plx {
// How many stretch overviews this process has built: a second build of the
// same "§" expression reads the cache and builds none.
PLXSVR2_API long StretchOverviewBuilds();
// Deciphers the bytes of a blob file in place with the key (Blowfish, whole
// blocks; the last 0 to 7 bytes as they are) and decodes them as an image
// of the type code into the handle; the bytes are zeroed afterwards.
PLXSVR2_API bool DecodeEncipheredBlob(int handle, int type, std::vector<unsigned char>& bytes, const std::string& key);
}  // namespace plx
