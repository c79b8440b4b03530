// Building themes: a new empty theme, then georeferenced images cut into
// the blobs of every pyramid layer.
#pragma once

#include "ServerSupport.h"

extern "C" {
// 1 when the theme row was added (a name in use or holding a blank is
// refused), 0 otherwise or for an index without a connection.
PLXSVR2_API long PLXsvr2_NewTheme(long index, const char* name, const char* description, const char* location,
                                  double cellsize, long bitsPerPixel, long blobWidth, long blobHeight, double xmin,
                                  double ymin, long maxBlobPerRow, long transparentR, long transparentG,
                                  long transparentB, long maxPyramidLayer, long transportType, long transportSubtype,
                                  long storageType, long storageSubtype, long maxPixelsToSend, long scale,
                                  const char* contact, const char* note);
// 1 when the image was cut into the theme to the end, else 0.
PLXSVR2_API long PLXsvr2_AddImageToTheme(long index, const char* theme, const char* image, long transparent,
                                         long red, long green, long blue);
PLXSVR2_API void PLXsvr2_MultiImage_Init(long index, const char* theme, long transparent, long red, long green,
                                         long blue);
PLXSVR2_API void PLXsvr2_MultiImage_Add(const char* image);
// 1 when every listed image was added (also for none); the images after the
// first failure are not tried.
PLXSVR2_API long PLXsvr2_MultiImage_Go();
}

namespace plx {
// The text file the builder appends its entries to.
PLXSVR2_API CString BuildLogPath();
// The body of the adding exports.
PLXSVR2_API long AddImage(long index, const char* theme, const char* image, bool transparent, int red, int green,
                          int blue);
}  // namespace plx
