// Where an image keeps its georeference (upper-left corner of the outer edge
// and one square cell size) and how it is read and written: world files,
// the text header of band files, the AIMA headers inside the image, the
// GeoTIFF keys of a TIFF without world file.
#pragma once

#include "CString.h"

namespace qzimage {

// The side file of an image path (its own separators kept), or a marker text
// ("ECWxxx", "FOTxxx", "MAPxxx", "GFCxxx", "GAFxxx") for images that hold
// the georeference themselves.
CString GeorefSideFile(const CString& image);

// 1 when a georeference was found. A missing one leaves cell 1 and corner
// (0, 0) in the outputs, except for a band-file header without one of its
// keys, which leaves them as they were.
int ReadGeoref(const CString& image, double* ulx, double* uly, double* cell);
// 1 when stored. Values that the image's header cannot hold are refused
// with nothing written.
int WriteGeoref(const CString& image, double ulx, double uly, double cell);

}  // namespace qzimage
