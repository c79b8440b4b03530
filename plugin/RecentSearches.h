// The recent-search list: the places the user searched for, with the
// viewpoint each was shown from and the marker left there, at most 30,
// oldest first, kept for the whole process and stored in "Vortana3Dric.dat"
// (an ini text, section "Settings").
#pragma once

#include <vector>

#include "CString.h"
#include "FileUtils.h"  // BOOL
#include "PluginApi.h"

class QMenu;

namespace plugin {

struct PLUGIN_API CViewpoint {
    CString name;
    double FlyX = 0, FlyY = 0, FlyZ = 0;
    double Yaw = 0, Pitch = 0, Roll = 0;
    double CameraH = 0, CameraV = 0;
    CString label;
    double POIx = 0, POIy = 0, POIz = 0, POIw = 0, POIh = 0;
};

// A place inside a town chosen in the place-name search: the search flies
// there instead of the town's centre.
struct RefinedLocation {
    double x = 0, y = 0, z = 0;
    CString subName;
};

constexpr int kMaxRecentSearches = 30;
constexpr int kRecentSearchFirstCommand = 15000;

// Empties the list and reads entries 0, 1, 2, ... of the file, stopping at
// the first whose name is missing or empty (numbers that do not read are 0).
PLUGIN_API void LoadViewpoints(const char* path);
// Writes every entry in list order (entry 0's keys without a number). The
// new file replaces the old one only once it is complete: a failed write
// leaves the old file whole and answers 0. Otherwise the number of entries.
PLUGIN_API int SaveViewpoints(const char* path);
// Updates the entry of the same name (compared ignoring case) in place, name
// included; otherwise drops the oldest entry when the list is full and
// appends the new one.
PLUGIN_API void AddRecentSearch(const char* name, double flyX, double flyY, double flyZ, double yaw, double pitch,
                                double roll, double cameraH, double cameraV, const char* label, double poiX,
                                double poiY, double poiZ, double poiW, double poiH);
PLUGIN_API int GetViewpointCount();
PLUGIN_API const std::vector<CViewpoint>& GetViewpoints();
// Inserts the names sorted by unsigned bytes, item j with command id
// 15000 + j (its action's data) at position j + 1 of the popup.
PLUGIN_API void FillViewpointsMenu(QMenu* popup);
// The same order as (name, command id) pairs, without a menu.
PLUGIN_API std::vector<std::pair<CString, int>> SortedViewpointItems();
// The entry behind sorted position j of the last filled menu; null when j is
// outside it or its entry is gone.
PLUGIN_API const CViewpoint* GetViewpointForMenuItem(int j);

}  // namespace plugin
