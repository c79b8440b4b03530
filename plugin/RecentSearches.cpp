/*
 * Keeps the recent searches in one process-wide list, loads and saves them as numbered keys of an
 * ini section, and offers them as a sorted menu. The entries stay in order of age; sorting only
 * produces a table of indices, which later turns a chosen menu position back into an entry.
 * SortedViewpointItems must therefore run, directly or through FillViewpointsMenu, before
 * GetViewpointForMenuItem can find anything.
 */
#include "RecentSearches.h"

#include <QAction>
#include <QMenu>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "PrivateProfile.h"
#include "TempFiles.h"

namespace fs = std::filesystem;

namespace plugin {

namespace {

constexpr const char* kSection = "Settings";
constexpr int kValueBuffer = 10023;

struct RecentList {
    std::vector<CViewpoint> entries;  // oldest first
    std::vector<int> menuIndex;       // sorted menu position -> entry index
};

RecentList& R()
{
    // The list is allocated and not deleted, so no destructor runs at exit while other code might
    // still use it.
    static RecentList* r = new RecentList;  // lives for the process
    return *r;
}

// Entry 0's keys carry no number.
std::string Key(const char* base, int i) { return i == 0 ? std::string(base) : base + std::to_string(i); }

// A missing key reads as an empty text, which LoadViewpoints takes as the end of the list when the
// key is a name.
CString Read(const char* path, const char* base, int i)
{
    return vortana::ProfileReadString(path, kSection, Key(base, i).c_str(), "", kValueBuffer);
}

double ReadNumber(const char* path, const char* base, int i) { return std::atof(Read(path, base, i)); }

// Eight decimals are kept, so 12.5 is stored as 12.50000000 and finer digits are rounded away.
std::string Number(double v)
{
    CString s;
    s.Format("%.8lf", v);
    return static_cast<const char*>(s);
}

bool Exists(const char* path)
{
    // The error_code form does not throw on a file system error; it answers false, and the file
    // then counts as absent.
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

}  // namespace

void LoadViewpoints(const char* path)
{
    RecentList& r = R();
    // Both tables are emptied before the path is checked, so a missing file leaves an empty list,
    // and positions of an earlier menu answer null until the next sort.
    r.entries.clear();
    r.menuIndex.clear();
    if (!path || !*path || !Exists(path)) return;
    for (int i = 0;; ++i) {
        CViewpoint v;
        v.name = Read(path, "Nome", i);
        // The numbering must have no gaps: with Nome, Nome1 and Nome3 in the file, only the first
        // two entries are loaded.
        if (v.name.IsEmpty()) break;
        v.FlyX = ReadNumber(path, "FlyX", i);
        v.FlyY = ReadNumber(path, "FlyY", i);
        v.FlyZ = ReadNumber(path, "FlyZ", i);
        v.Yaw = ReadNumber(path, "Yaw", i);
        v.Pitch = ReadNumber(path, "Pitch", i);
        v.Roll = ReadNumber(path, "Roll", i);
        v.CameraH = ReadNumber(path, "CameraH", i);
        v.CameraV = ReadNumber(path, "CameraV", i);
        v.label = Read(path, "POIScritta", i);
        v.POIx = ReadNumber(path, "POIx", i);
        v.POIy = ReadNumber(path, "POIy", i);
        v.POIz = ReadNumber(path, "POIz", i);
        v.POIw = ReadNumber(path, "POIw", i);
        v.POIh = ReadNumber(path, "POIh", i);
        r.entries.push_back(std::move(v));
    }
}

int SaveViewpoints(const char* path)
{
    if (!path || !*path) return 0;
    const std::vector<CViewpoint>& list = R().entries;
    const fs::path target(path);
    std::error_code ec;
    // An empty list is stored as no file at all, which LoadViewpoints reads back as an empty list.
    if (list.empty()) {
        fs::remove(target, ec);
        return 0;
    }
    // The base names here must match those in LoadViewpoints exactly, since a key that differs
    // would read back as empty or 0. The second entry, for example, is written as Nome1, FlyX1 and
    // so on.
    std::vector<std::pair<std::string, std::string>> keys;
    for (int i = 0; i < int(list.size()); ++i) {
        const CViewpoint& v = list[size_t(i)];
        keys.emplace_back(Key("Nome", i), static_cast<const char*>(v.name));
        keys.emplace_back(Key("FlyX", i), Number(v.FlyX));
        keys.emplace_back(Key("FlyY", i), Number(v.FlyY));
        keys.emplace_back(Key("FlyZ", i), Number(v.FlyZ));
        keys.emplace_back(Key("Yaw", i), Number(v.Yaw));
        keys.emplace_back(Key("Pitch", i), Number(v.Pitch));
        keys.emplace_back(Key("Roll", i), Number(v.Roll));
        keys.emplace_back(Key("CameraH", i), Number(v.CameraH));
        keys.emplace_back(Key("CameraV", i), Number(v.CameraV));
        keys.emplace_back(Key("POIScritta", i), static_cast<const char*>(v.label));
        keys.emplace_back(Key("POIx", i), Number(v.POIx));
        keys.emplace_back(Key("POIy", i), Number(v.POIy));
        keys.emplace_back(Key("POIz", i), Number(v.POIz));
        keys.emplace_back(Key("POIw", i), Number(v.POIw));
        keys.emplace_back(Key("POIh", i), Number(v.POIh));
    }
    // The whole list goes to a fresh sibling first; the old file is replaced
    // only when that is complete, so a failed write never loses the list.
    const fs::path temp = vortana::CreateTempSibling(target);
    if (temp.empty()) return 0;
    // The data is flushed before the rename, so that the target's name is not given to a file
    // whose content has yet to reach the disk.
    if (!vortana::ProfileWriteStrings(temp.c_str(), kSection, keys) || !vortana::FlushFileToDisk(temp)) {
        fs::remove(temp, ec);
        return 0;
    }
    // Renaming replaces an existing target, and the temporary file being a sibling keeps the move
    // within one folder.
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        return 0;
    }
    return int(list.size());
}

void AddRecentSearch(const char* name, double flyX, double flyY, double flyZ, double yaw, double pitch, double roll,
                     double cameraH, double cameraV, const char* label, double poiX, double poiY, double poiZ,
                     double poiW, double poiH)
{
    CViewpoint v;
    v.name = name ? name : "";
    v.FlyX = flyX;
    v.FlyY = flyY;
    v.FlyZ = flyZ;
    v.Yaw = yaw;
    v.Pitch = pitch;
    v.Roll = roll;
    v.CameraH = cameraH;
    v.CameraV = cameraV;
    v.label = label ? label : "";
    v.POIx = poiX;
    v.POIy = poiY;
    v.POIz = poiZ;
    v.POIw = poiW;
    v.POIh = poiH;
    std::vector<CViewpoint>& list = R().entries;
    // A repeated search keeps its place and so its age: after "Roma", adding "ROMA" changes the
    // spelling and the viewpoint but does not make the entry the newest.
    for (CViewpoint& e : list)
        if (e.name.CompareNoCase(v.name) == 0) {
            e = std::move(v);
            return;
        }
    // New entries go to the end, so the first is the oldest. A list of 30 drops to 29 here and is
    // back at 30 after the append.
    if (int(list.size()) >= kMaxRecentSearches) list.erase(list.begin());
    list.push_back(std::move(v));
}

int GetViewpointCount() { return int(R().entries.size()); }

const std::vector<CViewpoint>& GetViewpoints() { return R().entries; }

// Sorts indices rather than entries, so the order of age survives. Entries Roma, Ancona, Milano
// give the order 1, 2, 0, and the commands 15000, 15001 and 15002 stand for Ancona, Milano and
// Roma.
std::vector<std::pair<CString, int>> SortedViewpointItems()
{
    RecentList& r = R();
    std::vector<int> order(r.entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    // Bytes compared as unsigned characters, upper case before lower case.
    auto less = [&](int a, int b) {
        return std::strcmp(static_cast<const char*>(r.entries[size_t(a)].name),
                           static_cast<const char*>(r.entries[size_t(b)].name)) < 0;
    };
    for (size_t i = 0; i < order.size(); ++i)
        for (size_t j = i + 1; j < order.size(); ++j)
            if (less(order[j], order[i])) std::swap(order[i], order[j]);
    // Remembering the order is what lets GetViewpointForMenuItem resolve a position, so it must
    // match the items returned below.
    r.menuIndex = order;
    std::vector<std::pair<CString, int>> items;
    for (size_t j = 0; j < order.size(); ++j)
        items.emplace_back(r.entries[size_t(order[j])].name, kRecentSearchFirstCommand + int(j));
    return items;
}

void FillViewpointsMenu(QMenu* popup)
{
    // This runs before the null check, so the remembered order is refreshed even without a popup.
    const std::vector<std::pair<CString, int>> items = SortedViewpointItems();
    if (!popup) return;
    for (size_t j = 0; j < items.size(); ++j) {
        auto* action = new QAction(QString::fromUtf8(static_cast<const char*>(items[j].first)), popup);
        action->setData(items[j].second);
        const QList<QAction*> existing = popup->actions();
        // The names go after the popup's first action. With actions A and B, item 0 is inserted
        // before B at position 1 and item 1 before B at position 2. When the popup is too short,
        // the null argument makes insertAction append.
        const int at = int(j) + 1;
        popup->insertAction(at < existing.size() ? existing[at] : nullptr, action);
    }
}

// Takes a position, not a command id, so 15002 has to be passed as 2. The pointer leads into the
// live list and holds only until that list is next changed or reloaded.
const CViewpoint* GetViewpointForMenuItem(int j)
{
    RecentList& r = R();
    if (j < 0 || j >= int(r.menuIndex.size())) return nullptr;
    const int index = r.menuIndex[size_t(j)];
    if (index < 0 || index >= int(r.entries.size())) return nullptr;
    return &r.entries[size_t(index)];
}

}  // namespace plugin
