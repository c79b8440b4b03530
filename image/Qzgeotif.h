// The GeoTIFF georeference of a file: the upper-left corner, the cell size
// and the affine transform between stored columns and rows and world
// positions. The answers about the transform are for the last file read
// (one process-wide state, as the TIFF decoder's).
#pragma once

struct tiff;

namespace qzimage {

// Nonzero when the file carries a georeference; fills the upper-left corner
// of the first pixel, the cell size and (when text is given, 512 bytes at
// least) a short description.
int Qzgeotif_ReadGeoref(const char* file, double* x, double* y, double* cell, char* text);
// The same from a file already open with the GeoTIFF tags known (XTIFFOpen),
// at its current directory, which stays open and current.
int Qzgeotif_ReadGeorefOpen(struct tiff* tif, double* x, double* y, double* cell, char* text);
// Nonzero when the last file read is rotated or sheared, so that its pixels
// must be resampled onto a north-up grid.
int Qzgeotif_AffineNeeded();
// The straightened extent and cell size of the last file read.
double Qzgeotif_Affine_xmin();
double Qzgeotif_Affine_ymin();
double Qzgeotif_Affine_xmax();
double Qzgeotif_Affine_ymax();
double Qzgeotif_Affine_Cellsize();
// World position to stored column and row (pixel centres at whole values),
// in place.
void Qzgeotif_AffineInversa(double* x, double* y);
// Stored column and row (pixel centres at whole values) to world, in place.
void Qzgeotif_AffineDiretta(double* x, double* y);

}  // namespace qzimage
