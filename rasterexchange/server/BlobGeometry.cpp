/*
 * Maps ground coordinates to the numbered blobs of a theme's raster pyramid and to the folders
 * that hold them. A request's cell size first picks a layer and its cell, that cell turns the
 * requested rectangle into a range of columns and rows, and the range is flattened into blob
 * numbers, which BlobExtent can turn back into ground extents. Columns run from Xmin and rows from
 * Ymin, with number = column + row * MaxBlobPerRiga, so the functions that number and locate blobs
 * must keep the same formula. Separately, ChooseBlobFolder finds a folder with room for another
 * file by counting what is on disk.
 */
#include "BlobGeometry.h"

#include <fnmatch.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>

#include "Connections.h"

namespace plx {

namespace {

// Truncation toward zero kept inside the range of long, so a request far
// outside the grid (or not a number) cannot overflow the conversion.
long truncToLong(double v)
{
    // NaN fails both range tests below, so it must be caught first or it would reach the cast,
    // which is undefined for it.
    if (std::isnan(v)) return 0;
    constexpr double lim = 2147483647.0;
    if (v >= lim) return 2147483647L;
    if (v <= -lim) return -2147483647L;
    return static_cast<long>(v);
}

}  // namespace

double LayerCell(const CTemaRaster& theme, long layer)
{
    // The layer is held to 0..1000 before the cast to int, which keeps the power of two finite.
    // With Cellsize 0.5, layer 3 gives 0.5 * 8 = 4.
    return theme.Cellsize * std::ldexp(1.0, static_cast<int>(std::max(0L, std::min(layer, 1000L))));
}

long PyramidLayerForRequest(const CTemaRaster& theme, double requestCell, double* cell)
{
    long layer = 0;
    double c = theme.Cellsize;
    // Climbs while the next doubling still does not exceed the request. With Cellsize 1 and a
    // request of 5 the cell goes 1, 2, 4 and stops because 8 > 5, giving layer 2. A request finer
    // than Cellsize stays at layer 0, and a NaN request climbs to MaxPiramidLayer because the
    // comparison is negated.
    while (layer < theme.MaxPiramidLayer && !(2.0 * c > requestCell)) {
        c *= 2.0;
        ++layer;
    }
    if (cell) *cell = c;
    return layer;
}

void BlobExtent(const CTemaRaster& theme, long layer, long idBlob, double* xmin, double* ymin, double* xmax,
                double* ymax)
{
    const double c = LayerCell(theme, layer);
    // At least 1, so the division and remainder below never divide by zero.
    const long perRow = theme.MaxBlobPerRiga > 0 ? theme.MaxBlobPerRiga : 1;
    // Undoes the numbering of BlobNumbers: with 10 blobs per row, blob 23 is column 3, row 2. The
    // extent is that of a full blob and is not cut to the theme's own edge.
    const long column = idBlob % perRow;
    const long row = idBlob / perRow;
    const double x0 = theme.Xmin + static_cast<double>(theme.BlobWidth) * column * c;
    const double y0 = theme.Ymin + static_cast<double>(row) * theme.BlobHeight * c;
    if (xmin) *xmin = x0;
    if (ymin) *ymin = y0;
    if (xmax) *xmax = x0 + theme.BlobWidth * c;
    if (ymax) *ymax = y0 + theme.BlobHeight * c;
}

BlobRange BlobRangeFor(const CTemaRaster& theme, double cell, double xmin, double ymin, double xmax, double ymax)
{
    BlobRange r;
    // Without a positive cell and grid the default range is returned, whose Count is 0. Writing
    // the test as !(cell > 0) also catches NaN.
    if (!(cell > 0) || theme.BlobWidth <= 0 || theme.BlobHeight <= 0 || theme.MaxBlobPerRiga <= 0) return r;
    auto index = [cell](double edge, double origin, long size) {
        // Rounds to the nearest pixel edge, with an exact half going down. With origin 1000, cell
        // 2 and blobs 256 wide, an edge at 1512 is pixel 256 and so column 1, while 1511 gives
        // 255.9999999, pixel 255 and column 0.
        const long pixel = truncToLong((edge - origin) / cell + 0.4999999);
        return std::max(0L, pixel / size);
    };
    const long lastColumn = theme.MaxBlobPerRiga - 1;
    // Columns are held inside the row, since a larger one would number a blob of the next row.
    // Rows are held at 0 below but have no upper limit here, so a range can name rows beyond the
    // theme's data.
    r.west = std::min(index(xmin, theme.Xmin, theme.BlobWidth), lastColumn);
    r.east = std::min(index(xmax, theme.Xmin, theme.BlobWidth), lastColumn);
    r.south = index(ymin, theme.Ymin, theme.BlobHeight);
    r.north = index(ymax, theme.Ymin, theme.BlobHeight);
    return r;
}

std::vector<long> BlobNumbers(const CTemaRaster& theme, const BlobRange& range)
{
    std::vector<long> ids;
    if (range.Count() <= 0) return ids;
    // The cap limits the memory taken in advance, not the result: the vector still grows past it.
    ids.reserve(static_cast<size_t>(std::min(range.Count(), 1000000LL)));
    for (long column = range.west; column <= range.east; ++column)
        for (long row = range.south; row <= range.north; ++row) ids.push_back(column + row * theme.MaxBlobPerRiga);
    return ids;
}

const char* BlobExtension(long storageType)
{
    switch (storageType) {
    case 0: return "bmp";
    case 1: return "jpg";
    case 2: return "gif";
    case 3: return "png";
    case 4: return "tif";
    default: return "qzi";
    }
}

CString BlobFileName(const char* folder, long idTema, long layer, long idBlob, const char* extension)
{
    CString name;
    name.Format("%s/%ld_%ld_%ld.%s", folder ? folder : "", idTema, layer, idBlob, extension ? extension : "");
    return name;
}

long CountFilesInFolder(const char* folder, const char* pattern)
{
    if (!folder || !*folder) return 0;
    std::string pat = pattern && *pattern ? pattern : "*";
    // "*.*" stands for every name, dotted or not.
    if (pat == "*.*") pat = "*";
    // Subfolders are not entered. Names starting with a dot count too, because fnmatch without
    // flags lets "*" match a leading dot.
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return 0;
    long n = 0;
    for (const auto& entry : it) {
        std::error_code e2;
        if (entry.is_directory(e2)) continue;
        if (fnmatch(pat.c_str(), entry.path().filename().c_str(), 0) == 0) ++n;
    }
    return n;
}

CString ChooseBlobFolder(long& number, const char* storageFolder, const char* baseName, long limit)
{
    // number is both input and output: the search starts there and the caller gets back the folder
    // number reached, so passing it in again skips the folders already found full.
    if (number < 0) number = 0;
    if (limit <= 0) limit = 200;
    std::error_code ec;
    const std::filesystem::path storage = storageFolder ? storageFolder : "";
    if (!storage.empty() && !std::filesystem::is_directory(storage, ec)) {
        std::filesystem::create_directories(storage, ec);
        // The outcome is judged by whether the folder now exists, not by the error code, so a
        // folder made meanwhile by another process is accepted.
        if (!std::filesystem::is_directory(storage, ec)) return CString();
    }
    for (;;) {
        CString name;
        name.Format("%s%ld", baseName ? baseName : "", number);
        const std::filesystem::path candidate = storage / name.c_str();
        if (!std::filesystem::is_directory(candidate, ec)) {
            std::filesystem::create_directories(candidate, ec);
            if (!std::filesystem::is_directory(candidate, ec)) return CString();
        }
        // With a limit of 200, "blobdir3" holding 199 files is chosen; at 200 the loop moves on to
        // "blobdir4". The files are counted afresh on each call, so deleted ones make room again.
        if (CountFilesInFolder(candidate.c_str(), "*.*") < limit) return CString(candidate.c_str());
        if (number == std::numeric_limits<long>::max()) return CString();
        ++number;
    }
}

CString ChooseBlobFolder(long& number, long index, const char* storageFolder)
{
    CString base = "blobdir";
    long limit = 200;
    if (CPellixDatabase* db = ConnectionAt(index)) {
        base = db->BlobFolderBase();
        limit = db->FilesPerBlobFolder();
    }
    return ChooseBlobFolder(number, storageFolder, base, limit);
}

const char* LogDateText()
{
    static char buffer[64];
    // The names come from fixed tables rather than strftime, so the text stays English whatever
    // the locale.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    std::snprintf(buffer, sizeof buffer, "%s, %2.2d %s %d %2.2d:%2.2d:%2.2d", days[t.tm_wday % 7], t.tm_mday,
                  months[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buffer;
}

}  // namespace plx
