// Geometry of a theme's blob pyramid: layers and their cells, the blob grid
// and its numbers, blob extents, blob file names and folders, and the date
// text of the build log.
#pragma once

#include <cstdint>
#include <vector>

#include "CString.h"
#include "ServerSupport.h"
#include "TemaRaster.h"

namespace plx {

// The layer whose cell is the coarsest not coarser than the request's cell
// (ground units per output pixel); the layer's cell through cell (may be
// null). Never above MaxPiramidLayer, 0 for a theme without reduced layers.
PLXSVR2_API long PyramidLayerForRequest(const CTemaRaster& theme, double requestCell, double* cell);

// Cell size of a layer: Cellsize doubled layer times.
PLXSVR2_API double LayerCell(const CTemaRaster& theme, long layer);

// Ground extent of a blob of a layer.
PLXSVR2_API void BlobExtent(const CTemaRaster& theme, long layer, long idBlob, double* xmin, double* ymin,
                            double* xmax, double* ymax);

// The columns and rows of the blobs covering a rectangle at a layer's cell.
struct BlobRange {
    long west = 0, east = -1, south = 0, north = -1;
    // Number of blobs; 0 or less for an empty range.
    long long Count() const
    {
        return static_cast<long long>(east - west + 1) * static_cast<long long>(north - south + 1);
    }
};
PLXSVR2_API BlobRange BlobRangeFor(const CTemaRaster& theme, double cell, double xmin, double ymin, double xmax,
                                   double ymax);
// The blob numbers of a range, column by column with rows inner.
PLXSVR2_API std::vector<long> BlobNumbers(const CTemaRaster& theme, const BlobRange& range);
// Image building reads a range only when it holds at least 1 and below 999 blobs.
inline bool BlobRangeReadable(const BlobRange& r) { return r.Count() >= 1 && r.Count() < 999; }

// File extension of stored blobs by TipoCompressioneMemorizzazione.
PLXSVR2_API const char* BlobExtension(long storageType);
// "<folder>/<IDTema>_<layer>_<IDBlob>.<extension>".
PLXSVR2_API CString BlobFileName(const char* folder, long idTema, long layer, long idBlob, const char* extension);

// Entries of a folder matching a pattern ("*" and "?" wildcards, "*.*"
// matching every name) that are not folders; 0 for a missing folder.
PLXSVR2_API long CountFilesInFolder(const char* folder, const char* pattern);

// The folder for the next blob: storage folder / base name + number, the
// number grown past every folder already holding the limit of files.
// Creates the storage folder and the chosen folder when missing. Empty when
// a folder cannot be created (number then holds the one that failed).
PLXSVR2_API CString ChooseBlobFolder(long& number, const char* storageFolder, const char* baseName, long limit);
// The same with the base name and limit read from the connection's
// parameters (defaults without a connection).
PLXSVR2_API CString ChooseBlobFolder(long& number, long index, const char* storageFolder);

// Local time as "Thu, 17 Dec 2026 23:40:05"; one static buffer that the
// next call overwrites.
PLXSVR2_API const char* LogDateText();

}  // namespace plx
