// Pasting one georeferenced image into another, and three single-band
// images composed into one colour image.
#pragma once

#include "QzimageFormat.h"

namespace qzimage {

struct MosaicGeoref {
    double ulx = 0, uly = 0, cell = 0;
};

struct MosaicOptions {
    bool transparent = false;
    int red = 0, green = 0, blue = 0;
    int (*predicate)(double x, double y) = nullptr;
    CQzimageFormat* mask = nullptr;  // ignored unless of the destination's size
};

// Each destination pixel whose centre falls on the source takes the source
// pixel under it. 1, also when the images do not overlap; 0 when an image
// is missing or a cell size is not a positive number.
int Mosaic(CQzimageFormat& dst, CQzimageFormat& src, const MosaicGeoref& dstGeo, const MosaicGeoref& srcGeo,
           const MosaicOptions& options);

}  // namespace qzimage
