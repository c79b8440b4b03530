/* A client written in C of the processing exports: sample arrays, a terrain
 * kernel, a resize through a mapping of its own with progress, the affine
 * model and a fusion, all through the shared library. Exits 0 when every step
 * answers as expected. */
#include <stdio.h>
#include <stdlib.h>

#include "Qzimage.h"

static int failures = 0;
static int lastProgress = -1;
static int progressCalls = 0;

#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                               \
        }                                                             \
    } while (0)

static void HalfScale(double x, double y, double* sx, double* sy)
{
    *sx = x * 2;
    *sy = y * 2;
}

static int AcceptAll(int x, int y) { return x >= 0 && y >= 0; }

static void Progress(int percent)
{
    CHECK(percent >= lastProgress);
    lastProgress = percent;
    ++progressCalls;
}

int main(void)
{
    /* Arrays and statistics. */
    float* dem = Qzimage_CreateArrayFloat(4, 5);
    unsigned char* out = Qzimage_CreateArrayByte(4, 5);
    CHECK(dem && out);
    for (int i = 0; i < 20; ++i) dem[i] = (float)(i % 5);
    double mn = 0, mean = 0, mx = 0, dev = 0;
    Qzimage_StatisticsExFloat(dem, 4, 5, 1, &mn, &mean, &mx, &dev);
    CHECK(mn == 0 && mx == 4 && mean == 2);
    /* Slope of a plane rising one unit a column: 45 degrees, truncated. */
    Qzimage_SlopeFloat(out, dem, 4, 5, 1.0);
    CHECK(out[0] == 0);
    CHECK(out[6] == 44 || out[6] == 45);
    Qzimage_DeleteArrayFloat(dem);
    Qzimage_DeleteArrayByte(out);

    /* A caller's mapping with acceptance and progress. */
    QzimageHandle src = Qzimage_New(), dst = Qzimage_New();
    CHECK(Qzimage_Create(src, 8, 8, 24) == 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) Qzimage_SetRGB(src, x, y, x * 30, y * 30, 9);
    CHECK(Qzimage_Create(dst, 4, 4, 24) == 1);
    CHECK(Qzimage_Modify(dst, src, 0, HalfScale, AcceptAll, Progress, 0, 0, 0) == 1);
    CHECK(progressCalls == 5 && lastProgress == 100);
    unsigned char r = 0, g = 0, b = 0;
    CHECK(Qzimage_GetRGB(dst, 3, 1, &r, &g, &b) == 1);
    CHECK(r == 180 && g == 60 && b == 9);
    CHECK(Qzimage_Resize(dst, 16, 16, src, 1) == 1);
    CHECK(Qzimage_GetWidth(dst) == 16);

    /* The affine model. */
    CHECK(Qzimage_AffineReset() == 1);
    CHECK(Qzimage_AffineAddControlPoint(0, 0, 5, 5) == 1);
    CHECK(Qzimage_AffineAddControlPoint(1, 0, 6, 5) == 1);
    CHECK(Qzimage_AffineAddControlPoint(0, 1, 5, 6) == 1);
    CHECK(Qzimage_AffineCalculate() == 1);
    double px = 2, py = 3;
    CHECK(Qzimage_AffineApplicaDiretta(&px, &py) == 1);
    CHECK(px > 6.999999 && px < 7.000001 && py > 7.999999 && py < 8.000001);
    CHECK(Qzimage_AffineReset() == 1);

    /* Fusion of black into white at one half. */
    CHECK(Qzimage_Create(src, 2, 2, 24) == 1);
    CHECK(Qzimage_Create(dst, 2, 2, 24) == 1);
    CHECK(Qzimage_Fill(dst, 255, 255, 255) == 1);
    CHECK(Qzimage_Fusion(dst, src, 0, 0, 0, 0, 0.5) == 1);
    CHECK(Qzimage_GetRGB(dst, 1, 1, &r, &g, &b) == 1);
    CHECK(r == 127 && g == 127 && b == 127);

    Qzimage_Delete(src);
    Qzimage_Delete(dst);
    if (failures) fprintf(stderr, "%d failures\n", failures);
    return failures ? 1 : 0;
}
