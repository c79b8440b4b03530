// The position locator: the municipality, province and region under the
// camera, looked up by a background thread in the municipal boundary file
// ("Vortana3Dcom.dat"), and the ordering of the overlay labels nearest to the
// camera first. One locator per process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CString.h"
#include "FileUtils.h"  // BOOL
#include "PluginApi.h"

namespace plugin {

// One municipal boundary polygon (closed implicitly, last vertex to first).
struct PLUGIN_API CMunicipalPolygon {
    CString region;        // up to 19 characters
    CString province;      // up to 19
    CString municipality;  // up to 29
    std::vector<double> x, y;
    int count = 0;
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;

    // Inside the extent (bounds included) and inside or on the outline.
    bool Contains(double px, double py) const;
};

// Point in polygon by a signed crossing count with half crossings: 0 inside
// (winding once), 1 outside, -1 wound twice or more, 2 on the outline (a
// vertex or an edge). Callers take 0 and 2 as inside.
PLUGIN_API int PointInPolygon(double x, double y, const double* xs, const double* ys, int count);

// Inline: the extent test rejects nearly every polygon of a scan, and a
// call per polygon would cost more than the test.
inline bool CMunicipalPolygon::Contains(double px, double py) const
{
    if (px < minX || px > maxX || py < minY || py > maxY) return false;
    const int code = PointInPolygon(px, py, x.data(), y.data(), count);
    return code == 0 || code == 2;
}

// Reads the boundary file into table (appended). The file's counts are not
// trusted: a negative or oversized count or a truncated record ends reading
// at the last whole record; polygons without vertices are skipped. Names
// keep up to their first zero byte, with every '"' turned into '\''.
// FALSE when the file could not be opened.
PLUGIN_API BOOL ReadMunicipalBoundaries(const char* path, std::vector<CMunicipalPolygon>& table);

// The index of the first polygon of table that contains the point, -1 when
// none does.
PLUGIN_API int FindMunicipality(const std::vector<CMunicipalPolygon>& table, double x, double y);

// --- labels ordered by distance ---------------------------------------------

// A label of a label set as the locator orders it.
struct PLUGIN_API LocatorLabel {
    double x = 0, y = 0;
    int cellX = 0, cellY = 0;  // x and y times 0.00002, truncated (50 km cells)
    double z = 0;
    double distance = 0;
    CString text;
    long id = 0;
};

// The cell of a coordinate (x times 0.00002, truncated).
inline int LabelCell(double v) { return static_cast<int>(v * 0.00002); }

// The sort key of one label: its distance and its place in the set.
struct LabelKey {
    double distance;
    int32_t cellX, cellY;
    double x, y;
    uint32_t index;
};

// Gives every key its distance from the camera (the squared planar distance,
// or 1e300 when the label's cell is more than 3 cells away from the camera's
// in x or in y) and sorts the keys by ascending distance (equal distances in
// no defined order).
PLUGIN_API void OrderLabelKeys(std::vector<LabelKey>& keys, double cameraX, double cameraY);

// The same over whole labels: distances set, labels in the new order.
PLUGIN_API void OrderLabels(std::vector<LocatorLabel>& labels, double cameraX, double cameraY);

// The owner of the label sets the locator orders (the overlay-data panel).
// Each call runs under the lock of that set.
class ILocatorLabelOwner {
public:
    virtual ~ILocatorLabelOwner() = default;
    virtual int GetLabelSetCount() = 0;
    // Copies the labels of set i; false (nothing copied) when the set is not
    // active or no longer exists.
    virtual bool CopyLabelSet(int i, std::vector<LocatorLabel>& out) = 0;
    // Replaces the labels of set i by the ordered copy.
    virtual void WriteLabelSet(int i, const std::vector<LocatorLabel>& ordered) = 0;
};

// Orders every active set of owner for the camera at (x, y), yielding
// before each set.
PLUGIN_API void OrderLabelSets(ILocatorLabelOwner& owner, double cameraX, double cameraY);

// --- the process-wide locator ---------------------------------------------------

// Stops a running locator, remembers the label owner (may be null), reads
// the file into the working table (empty when it cannot be opened), copies
// it into the look-up table and starts the locator: StartLocator's result.
PLUGIN_API int LoadMunicipalBoundaries(const char* path, ILocatorLabelOwner* owner);
// Replaces the label owner (may be null) with the thread stopped; a locator
// that ran runs again.
PLUGIN_API void SetLocatorLabelOwner(ILocatorLabelOwner* owner);
// Resets position (-1, -1), flags and results and starts the thread: 1 when
// it runs, -1 when it could not be started. A running locator is stopped
// first.
PLUGIN_API int StartLocator();
// Raises the stop flag and returns once the thread acknowledged it (or
// ended). Nothing when no locator runs.
PLUGIN_API void StopLocator();
PLUGIN_API bool IsLocatorRunning();
// A camera position report: a changed position raises the new-position
// flag, an unchanged one lowers it (which lets a waiting scan finish).
PLUGIN_API void SetLocatorPosition(double x, double y);
// The three names of the last finished scan into buffers of at least 32
// bytes each; TRUE when the municipality is not empty.
PLUGIN_API BOOL GetLocatorResult(char* municipality, char* province, char* region);
// Direct look-up on the window thread in the look-up table.
PLUGIN_API BOOL LookupMunicipality(double x, double y, CString* municipality, CString* province, CString* region);
// The number of polygons of the look-up table.
PLUGIN_API int GetMunicipalityCount();
// Whether the thread's processor affinity is set (the setting [THREADS]
// LoaderAffinity of "Vortana3DViewer.ini", shared with the viewer's loaders;
// off unless it is 1), and the mask it takes for a processor count.
PLUGIN_API bool LocatorAffinityEnabled();
PLUGIN_API uint64_t LocatorAffinityMask(int processors);
// The number of finished scans since the locator started (for tests and
// diagnostics).
PLUGIN_API long GetLocatorScanCount();

}  // namespace plugin
