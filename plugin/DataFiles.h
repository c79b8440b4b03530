// The control's data files: the built-in files written into the data folder
// when missing, the points-of-interest database created when missing, and the
// place gazetteer read into memory and into the search list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "CString.h"
#include "FileUtils.h"
#include "PluginApi.h"

namespace plugin {

// Extent of a group of towns: XMIN, YMIN, XMAX, YMAX, smallest ground
// height, largest reference height.
struct PlaceExtent {
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0, zmin = 0, zmax = 0;
};

// One town of the gazetteer (texts cut to the sizes of their fields).
struct TownRecord {
    char name[80] = {};
    double x = 0, y = 0, z = 0, zmax = 0;
    int32_t inhabitants = 0;
    int32_t id = 0;
    char codcom[10] = {};
    char codistat[14] = {};
};

// The in-memory gazetteer and the POI name map.
struct Gazetteer {
    std::unordered_map<std::string, PlaceExtent> extents;  // "REGIONE X", "PROVINCIA DI Y", postal code
    std::vector<TownRecord> towns;                         // query order
    std::unordered_map<int32_t, int> townIndex;            // item id -> index in towns
    std::unordered_map<std::string, int> poiNames;         // POI name -> POI id

    // Empties every map and the list; the maps get room for 10117 entries.
    void Reset();
};

// The four texts read the gazetteer, in the order they run.
PLUGIN_API extern const char* const kGazetteerQueries[4];

// Receives each completion entry: the text and its item data (0 for an
// extent key, the town id for a town).
using CompletionSink = std::function<void(const CString& text, int itemData)>;

// Reads the gazetteer file at path (read-only) into g, which is reset
// first, and hands every listed text to sink (may be empty). A missing file,
// a missing table or a failing query leaves its part empty; the other
// queries still run. FALSE when the file did not open.
PLUGIN_API BOOL LoadGazetteer(const char* path, Gazetteer& g, const CompletionSink& sink);

// Creates the points-of-interest database at path with its empty table
// "POI" (18 columns). FALSE when a file is already there, or when the
// database or the table could not be made (nothing is left behind then).
PLUGIN_API BOOL CreatePoiDatabase(const char* path);

// The files of the data folder formed at first size ("" where a resource
// could not be written).
struct DataFilePaths {
    CString sky[4];
    CString skySample[4];
    CString recentSearches;  // "Vortana3Dric.dat"
    CString marker;          // "Vortana3Dedpal.bmp"
    CString poiFolder;       // "POI"
    CString poiDatabase;     // "Vortana3Dpoi.dat"
    CString boundaries;      // "Vortana3Dcom.dat"
    CString gazetteer;       // "Vortana3Dcap.dat"
};

// The viewer's movie recorder uses the compression options file that
// "CODEC.ini" of its codec folder names (section "CODEC", key "Name"). When
// that file is missing, writes it beside optionsFile naming optionsFile's
// stem, so that the options the movie dialog keeps there are used on a
// fresh installation; an existing file is the user's and is never changed.
// The path of "CODEC.ini", "" when it could not be written.
PLUGIN_API CString PrepareCodecSettings(const char* optionsFile);

// Writes the built-in files missing in folder (an existing file or folder is
// never overwritten) and creates the POI database when missing; the paths
// formed are returned.
PLUGIN_API DataFilePaths PrepareDataFiles(const char* folder);

}  // namespace plugin
