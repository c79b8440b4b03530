// The resampling engine: fills every pixel of a destination image from a
// source image through a mapping from destination pixel to source position.
#pragma once

#include "Qzimage.h"
#include "QzimageObject.h"

namespace qzimage {

// Where a destination pixel comes from. fn gets ctx and the destination pixel
// and writes the source position. A mapping of the library's own (pure: no
// state, nothing of the caller's) may run on several threads at once; a
// caller's mapping always runs on the calling thread, pixel by pixel in order.
struct PixelMapping {
    void (*fn)(const void* ctx, double x, double y, double* sx, double* sy) = nullptr;
    const void* ctx = nullptr;
    bool pure = false;
    // The source column depends on the destination column alone and the
    // source row on the destination row alone (fn(x, y) gives the sx of
    // fn(x, 0) and the sy of fn(0, y)): the sampling positions and weights
    // are then worked out once per column and once per row.
    bool separable = false;
};

// The cubic B-spline weight at offset t.
double BSplineWeight(double t);

// Modes 0 nearest, 1 bilinear, 2 cubic B-spline; with the key flag set, 3 to
// 5 are the same with the key colour protected from its neighbours. A mode
// outside these writes nothing. Pixels that map outside the source, or that
// the acceptance test refuses, get the background. Always 1.
int ResampleImage(CQzimageObject* dst, CQzimageObject* src, int mode, int keyFlag, int keyRed, int keyGreen,
                  int keyBlue, const PixelMapping& mapping, AcceptPixelFn accept, ProgressFn progress,
                  int backRed, int backGreen, int backBlue);

// A new blank image of the source's bits per pixel (and palette below 24
// bits) for the result of a resize or transform; null when it cannot be made.
std::unique_ptr<CQzimageObject> NewImageLike(CQzimageObject* src, int width, int height);

}  // namespace qzimage
