/* A client written in C: loads the shared library at start-up and drives an
 * image through the exported functions, as the importing deliverables do.
 * Exits 0 when every step answers as expected. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "Qzimage.h"

static int failures = 0;

#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                               \
        }                                                             \
    } while (0)

int main(int argc, char** argv)
{
    const char* folder = argc > 1 ? argv[1] : ".";
    char file[4096];
    mkdir(folder, 0700);
    snprintf(file, sizeof file, "%s/client.bmp", folder);

    QzimageHandle h = Qzimage_New();
    CHECK(h >= 0);
    CHECK(Qzimage_GetImageType(h) == -1);
    CHECK(Qzimage_Create(h, 16, 8, 24) == 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) CHECK(Qzimage_SetRGB(h, x, y, x * 16, y * 32, 5) == 1);

    unsigned char r = 0, g = 0, b = 0;
    CHECK(Qzimage_GetRGB(h, 3, 2, &r, &g, &b) == 1);
    CHECK(r == 48 && g == 64 && b == 5);
    CHECK(Qzimage_Save(h, file, -1) == 1);

    int w = 0, ht = 0, bpp = 0;
    CHECK(Qzimage_ReadInfo(file, &w, &ht, &bpp) == 1);
    CHECK(w == 16 && ht == 8 && bpp == 24);

    QzimageHandle copy = Qzimage_New();
    CHECK(copy == h + 1);
    CHECK(Qzimage_Read(copy, file, -1) == 1);
    CHECK(Qzimage_GetEffWidth(copy) == 48);
    CHECK(memcmp(Qzimage_GetRawImage(copy), Qzimage_GetRawImage(h), 48 * 8) == 0);

    /* Drawing into a memory bitmap, twice the size. */
    VortanaBitmap* surface = VortanaBitmapCreate(32, 16);
    VortanaDC dc;
    dc.bitmap = surface;
    CHECK(Qzimage_Stretch(copy, &dc, 0, 0, 32, 16, 0, 0, -1, -1) == 1);
    {
        /* Top-left of the surface shows the top-left of the picture: x 0,
         * stored row 7. */
        const unsigned char* p = surface->bits;
        CHECK(p[2] == 0 && p[1] == 224 && p[0] == 5);
    }
    VortanaBitmapFree(surface);

    /* Colour reduction and export. */
    CHECK(Qzimage_Conv24To8(copy) == 1);
    CHECK(Qzimage_GetDepth(copy) == 8);
    {
        unsigned char* pixels = malloc(16 * 8 * 3);
        unsigned char pr[256], pg[256], pb[256];
        CHECK(Qzimage_GetImageByte(copy, pixels, 1, 24, pr, pg, pb) == 1);
        CHECK(pixels[3 * (2 * 16 + 3)] == 48);
        free(pixels);
    }
    {
        char t1[64], t2[64];
        CHECK(Qzimage_GetDescription(copy, t1, t2) == 1);
        CHECK(strcmp(t1, "Windows Bitmap, 8 bit.") == 0);
    }

    CHECK(Qzimage_Delete(copy) == 1);
    CHECK(Qzimage_Delete(h) == 1);
    CHECK(Qzimage_Delete(h) == 0);
    CHECK(Qzimage_New() == 0);
    remove(file);
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
