/*
 * Reads the georeference tags of a TIFF into six affine coefficients and derives the cell size,
 * the extent and a rotation flag from them. Each read that gets as far as the tags replaces one
 * process-wide state under a mutex, and the query and transform functions answer from it. A file
 * must therefore be read before they are called, and another read changes their answers.
 */
#include "Qzgeotif.h"

#include <cmath>
#include <cstdio>
#include <cstdarg>
#include <mutex>
#include <string>

#include <geotiff/geotiffio.h>
#include <geotiff/xtiffio.h>
#include <tiffio.h>

namespace qzimage {

namespace {

// World = (a b c; d e f) x (column, row, 1), columns and rows measured from
// the outer corner of the first pixel.
struct GeoState {
    // The default is invertible (determinant -1), so the transforms also work before a read or
    // after a failed one.
    double m[6] = {1, 0, 0, 0, -1, 0};
    bool rotated = false;
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0, cell = 1;
};

std::mutex g_mutex;
GeoState g_state;

void SilentHandler(const char*, const char*, va_list) {}

}  // namespace

namespace {

// The georeference of an open file (its current directory); the process-wide
// state is the answer's.
int ReadGeorefFrom(TIFF* tif, double* x, double* y, double* cell, char* text)
{
    int result = 0;
    // The answer is built locally and stored whole at the end, so other threads do not see a
    // half-filled state.
    GeoState s;
    uint32_t width = 0, height = 0;
    if (tif) {
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        uint16_t count = 0;
        double* values = nullptr;
        double* scale = nullptr;
        double* ties = nullptr;
        uint16_t scaleCount = 0, tieCount = 0;
        // A full matrix wins over scale and tie point. It is 4 x 4 by rows, so indexes 2 and 6,
        // the height terms, are skipped; index 7 is the last used, hence at least 8 values.
        if (TIFFGetField(tif, TIFFTAG_GEOTRANSMATRIX, &count, &values) && count >= 8) {
            s.m[0] = values[0];
            s.m[1] = values[1];
            s.m[2] = values[3];
            s.m[3] = values[4];
            s.m[4] = values[5];
            s.m[5] = values[7];
            result = 1;
        } else if (TIFFGetField(tif, TIFFTAG_GEOPIXELSCALE, &scaleCount, &scale) && scaleCount >= 2 &&
                   TIFFGetField(tif, TIFFTAG_GEOTIEPOINTS, &tieCount, &ties) && tieCount >= 6) {
            s.m[0] = scale[0];
            s.m[1] = 0;
            // Moves the tie point back to column 0, row 0. With scale 10, a tie of column 2, row 3
            // to (500000, 4100000) puts the corner at (499980, 4100030).
            s.m[2] = ties[3] - ties[0] * scale[0];
            s.m[3] = 0;
            s.m[4] = -scale[1];
            s.m[5] = ties[4] + ties[1] * scale[1];
            result = 1;
        }
        int code = 0;
        if (result && text) {
            if (GTIF* gtif = GTIFNew(tif)) {
                unsigned short key = 0;
                // A projected code is preferred; the geographic one is tried only when that key is
                // absent.
                if (GTIFKeyGet(gtif, ProjectedCSTypeGeoKey, &key, 0, 1) == 1) code = key;
                else if (GTIFKeyGet(gtif, GeographicTypeGeoKey, &key, 0, 1) == 1) code = key;
                GTIFFree(gtif);
            }
        }
        if (result) {
            const double det = s.m[0] * s.m[4] - s.m[1] * s.m[3];
            // A transform that cannot be inverted counts as no georeference, which keeps the
            // division in Qzgeotif_AffineInversa away from zero.
            if (det == 0 || !std::isfinite(det)) result = 0;
        }
        if (result) {
            s.rotated = s.m[1] != 0 || s.m[3] != 0;
            // The length of one column step in world units, valid for rotated rasters too:
            // coefficients 3 and 4 give a cell of 5.
            s.cell = std::sqrt(s.m[0] * s.m[0] + s.m[3] * s.m[3]);
            // Under rotation any corner can be the extreme one, so all four are transformed; the
            // first sets the starting limits.
            const double cx[4] = {0, double(width), 0, double(width)};
            const double cy[4] = {0, 0, double(height), double(height)};
            for (int i = 0; i < 4; ++i) {
                const double wx = s.m[0] * cx[i] + s.m[1] * cy[i] + s.m[2];
                const double wy = s.m[3] * cx[i] + s.m[4] * cy[i] + s.m[5];
                if (i == 0 || wx < s.xmin) s.xmin = wx;
                if (i == 0 || wx > s.xmax) s.xmax = wx;
                if (i == 0 || wy < s.ymin) s.ymin = wy;
                if (i == 0 || wy > s.ymax) s.ymax = wy;
            }
            if (x) *x = s.m[2];
            if (y) *y = s.m[5];
            if (cell) *cell = s.cell;
            if (text)
                std::snprintf(text, 512, "Upper left %.6f %.6f, cell %.6f%s%s", s.m[2], s.m[5], s.cell,
                              code ? ", EPSG " : "", code ? std::to_string(code).c_str() : "");
        }
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // A failure stores the defaults, so values of an earlier file do not linger.
    g_state = result ? s : GeoState{};
    return result;
}

}  // namespace

int Qzgeotif_ReadGeoref(const char* file, double* x, double* y, double* cell, char* text)
{
    if (text) text[0] = '\0';
    if (!file) return 0;
    // Georeference probing must not reach the raster log of the decoder.
    TIFFErrorHandler oldError = TIFFSetErrorHandler(SilentHandler);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(SilentHandler);
    // Only tags are read: the file is not mapped ("m"), which would cost a
    // mapping of the whole file for a few hundred bytes.
    TIFF* tif = XTIFFOpen(file, "rm");
    // A file that did not open is passed on as null, so that the shared state is still reset.
    const int result = ReadGeorefFrom(tif, x, y, cell, text);
    if (tif) XTIFFClose(tif);
    // The handlers belong to the whole process, so the caller's are put back, after the close so
    // that its messages stay silent too.
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    return result;
}

int Qzgeotif_ReadGeorefOpen(TIFF* tif, double* x, double* y, double* cell, char* text)
{
    if (text) text[0] = '\0';
    // Returns before the shared state is touched: the last file's answers remain.
    if (!tif) return 0;
    TIFFErrorHandler oldError = TIFFSetErrorHandler(SilentHandler);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(SilentHandler);
    const int result = ReadGeorefFrom(tif, x, y, cell, text);
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    return result;
}

int Qzgeotif_AffineNeeded()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_state.rotated ? 1 : 0;
}

// Each getter locks on its own, so a caller who needs all the values of one file must keep other
// reads from coming between the calls.
double Qzgeotif_Affine_xmin() { std::lock_guard<std::mutex> l(g_mutex); return g_state.xmin; }
double Qzgeotif_Affine_ymin() { std::lock_guard<std::mutex> l(g_mutex); return g_state.ymin; }
double Qzgeotif_Affine_xmax() { std::lock_guard<std::mutex> l(g_mutex); return g_state.xmax; }
double Qzgeotif_Affine_ymax() { std::lock_guard<std::mutex> l(g_mutex); return g_state.ymax; }
double Qzgeotif_Affine_Cellsize() { std::lock_guard<std::mutex> l(g_mutex); return g_state.cell; }

void Qzgeotif_AffineInversa(double* x, double* y)
{
    GeoState s;
    {
        std::lock_guard<std::mutex> l(g_mutex);
        s = g_state;
    }
    const double det = s.m[0] * s.m[4] - s.m[1] * s.m[3];
    const double dx = *x - s.m[2], dy = *y - s.m[5];
    // Solves the two equations by determinants, then moves from corner to centre counting. With
    // cell 10 and corner (500000, 4100000), the point (500005, 4099995) gives 0.5 and 0.5, hence
    // column 0, row 0.
    const double col = (s.m[4] * dx - s.m[1] * dy) / det;
    const double row = (-s.m[3] * dx + s.m[0] * dy) / det;
    *x = col - 0.5;
    *y = row - 0.5;
}

void Qzgeotif_AffineDiretta(double* x, double* y)
{
    GeoState s;
    {
        std::lock_guard<std::mutex> l(g_mutex);
        s = g_state;
    }
    // The half cell is added before the transform, so that column 0, row 0 lands on the pixel's
    // centre under rotation as well.
    const double col = *x + 0.5, row = *y + 0.5;
    *x = s.m[0] * col + s.m[1] * row + s.m[2];
    *y = s.m[3] * col + s.m[4] * row + s.m[5];
}

}  // namespace qzimage
