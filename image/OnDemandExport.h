// The band-interleaved-by-pixel export of the on-demand formats: the raw
// rows (8 bits a sample) and a text header beside them, name.hdr.
#pragma once

#include <cstdint>
#include <functional>

#include "CString.h"

namespace qzimage {

struct BandFileHeader {
    long rows = 0;
    long columns = 0;
    long bands = 3;
    bool georeferenced = false;
    double ulx = 0, uly = 0, xdim = 0, ydim = 0;
};

// The header file that goes with a raw file: its folder, its name and ".hdr".
CString BandHeaderName(const CString& fileName);

// Writes rows x columns x bands bytes, row after row as nextRow gives them
// (row counts from the top; false stops the export), then the header. Both
// files are written beside their targets and replace them only when all
// rows were written: 1, or 0 with the old files kept.
int WriteBipFile(const CString& fileName, const BandFileHeader& header,
                 const std::function<bool(int row, uint8_t* line)>& nextRow);

}  // namespace qzimage
