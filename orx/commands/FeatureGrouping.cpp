/*
 * Groups features by a value and the grid cells under their bounding boxes, buffers them in memory
 * and spills them to raw files per cell that are read back one group at a time.
 * AddFeatureToGroupCells finds the cell range, checks the run's bound and passes the feature on
 * cell by cell; a full buffer total triggers a flush. One process-wide state carries all of it. A
 * run resets, sets grid and limits, adds its features, flushes once more for what is still
 * buffered, reads the groups, and resets again to delete the folders.
 */
#include "FeatureGrouping.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "FileUtils.h"
#include "Home.h"
#include "PrivateProfile.h"
#include "TempFiles.h"

const char* const kGroupCellFilesError = "Error in temporary cell files.";
const char* const kGroupGridError = "Coordinate outside the grouping grid.";

namespace {

static_assert(std::endian::native == std::endian::little, "cell files are written in host order");

// Identifies one group. The value is part of the key, so two values over the same cell stay apart.
struct GroupKey {
    std::string value;
    int32_t column, row;
    bool operator==(const GroupKey&) const = default;
};

struct GroupKeyHash {
    size_t operator()(const GroupKey& k) const
    {
        size_t h = std::hash<std::string>()(k.value);
        // The row goes through uint32_t so that a negative row does not sign-extend over the
        // column in the upper 32 bits.
        h ^= std::hash<int64_t>()((int64_t(k.column) << 32) ^ uint32_t(k.row)) + 0x9e3779b97f4a7c15ULL + (h << 6) +
             (h >> 2);
        return h;
    }
};

struct GroupingState {
    // Buffers in creation order; the index finds one by its key without a
    // walk over all of them.
    std::vector<CGroupCellBuffer> buffers;
    // Holds positions in buffers, not pointers, because the vector moves its elements when it
    // grows. Both must be cleared together.
    std::unordered_map<GroupKey, size_t, GroupKeyHash> index;
    // The two directions of one relation: writing looks up the folder of a value, reading looks up
    // the value of a folder. The value itself is stored in no file.
    CMapStringToString valueFolders, folderValues;
    CStringArray cellFiles;
    // Payload buffered since the last flush, in mebibytes; a feature counts once for each cell it
    // is added to.
    double megabytes = 0;
    double originX = std::numeric_limits<double>::max();
    double originY = std::numeric_limits<double>::max();
    double cellSize = 0;
    double flushMegabytes = 50.0;
    long flushes = 0;
    // Every group of the run, written or still buffered, and what the run
    // will leave in the temporary folder once all of it is written.
    std::unordered_set<GroupKey, GroupKeyHash> groups;
    // Bytes of all groups counted so far, kept up only while a bound is in force.
    double payloadBytes = 0;
    double groupFiles = 0;  // cell files of all groups
    double blockBytes = 4096;
    long long maxCells = 0;      // 0: no bound
    double maxBytes = 0;         // 0: no bound
};

GroupingState& State()
{
    // Made on first use, so it does not depend on the initialization order of other translation
    // units.
    static GroupingState s;
    return s;
}

int32_t CellIndex(double v, double origin)
{
    const GroupingState& s = State();
    // Rounds to the nearest cell, with halves going down: for origin 0 and cell size 10, 14 gives
    // 1.9 and cell 1, 15 gives just under 2 and still cell 1, 16 gives 2.1 and cell 2. A cell size
    // of 0, as left by a reset, yields infinity or NaN and ends in the throw below.
    const double d = (v - origin) / s.cellSize + 0.499999999999;
    // Truncation toward zero of a value that fits; anything else has no cell.
    if (!std::isfinite(d) || d <= double(std::numeric_limits<int32_t>::min()) - 1.0 ||
        d >= double(std::numeric_limits<int32_t>::max()) + 1.0)
        throw CGroupCellError(kGroupGridError);
    return static_cast<int32_t>(d);
}

template <class T>
void AppendBlock(const CString& path, const std::vector<T>& values)
{
    // Append mode creates a missing file even when there are no values, so the file exists for the
    // reader afterwards.
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) throw CGroupCellError(kGroupCellFilesError);
    const size_t written = values.empty() ? 0 : std::fwrite(values.data(), sizeof(T), values.size(), f);
    // Buffered data may reach the disk only at the close, so a full disk can show up here although
    // fwrite reported success.
    const bool closed = std::fclose(f) == 0;
    if (written != values.size() || !closed) throw CGroupCellError(kGroupCellFilesError);
}

// The whole file as elements; false when it does not exist. A size that is
// not a whole number of elements, or a short read, is an error.
template <class T>
bool ReadWhole(const CString& path, CArray<T>& out)
{
    out.RemoveAll();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // A remainder means a partly written element, for example 20 bytes in a file of 8-byte
    // doubles.
    if (st.st_size % static_cast<off_t>(sizeof(T)) != 0) throw CGroupCellError(kGroupCellFilesError);
    const size_t n = static_cast<size_t>(st.st_size) / sizeof(T);
    out.SetSize(static_cast<int>(n));
    // An existing empty file counts as read, unlike a missing one.
    if (n == 0) return true;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw CGroupCellError(kGroupCellFilesError);
    const size_t got = std::fread(out.GetData(), sizeof(T), n, f);
    std::fclose(f);
    if (got != n) throw CGroupCellError(kGroupCellFilesError);
    return true;
}

CString CellPath(const CString& folder, int32_t column, int32_t row, const char* ext)
{
    CString path;
    // Column 3, row -2 and "D" give "<folder>/X3Y-2.D". ReadGroupCellFiles takes this form apart
    // again at the last slash and the last dot.
    path.Format("%s/X%ldY%ld.%s", folder.c_str(), static_cast<long>(column), static_cast<long>(row), ext);
    return path;
}

// --- the folders of a run interrupted by a signal --------------------------------------------
// A run ended by SIGINT, SIGTERM or SIGHUP removes its folders before the
// signal takes its usual course. The handler uses system calls only; the
// list it walks is changed with those signals blocked, so it never sees it
// half-changed.

const int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Change this only while a SignalsHeld is alive, since OnSignal walks it.
std::vector<std::string> g_folders;  // the value folders that exist now
struct sigaction g_previous[3];
bool g_handling = false;

// Blocks the cleaned signals for its lifetime. One that arrives meanwhile stays pending and is
// delivered once the old mask is back; restoring the saved mask, not unblocking outright, keeps
// signals blocked that the caller had blocked.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kCleanedSignals) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &m_old);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }

private:
    sigset_t m_old;
};

bool IsDots(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The folder's files, then the folder (the cell folders hold files only).
// Files removed while the folder is listed may hide others from that
// listing: it is listed again until a pass finds nothing to remove.
void RemoveFolderNow(const char* folder)
{
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // Static, to keep 16 KiB off the stack a handler runs on. Calls cannot overlap through
        // nested handlers, because each of the three signals is blocked while one is handled.
        alignas(8) static char buffer[16384];
        for (bool removed = true; removed;) {
            removed = false;
            if (::lseek(fd, 0, SEEK_SET) != 0) break;
            long n;
            // The raw system call stands in for opendir and readdir, which may allocate memory and
            // so must not run in a signal handler.
            while ((n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
                for (long at = 0; at < n;) {
                    unsigned short length;
                    // In a linux_dirent64 record the length is at byte 16, after two 8-byte
                    // fields, and the name at byte 19, after the 2-byte length and the 1-byte
                    // type.
                    std::memcpy(&length, buffer + at + 16, sizeof length);
                    const char* name = buffer + at + 19;
                    // Only a successful removal asks for another pass; a file that cannot be
                    // deleted therefore does not make the loop endless.
                    if (!IsDots(name) && ::unlinkat(fd, name, 0) == 0) removed = true;
                    at += length;
                }
            }
        }
        ::close(fd);
    }
    ::rmdir(folder);
}

void OnSignal(int sig)
{
    for (const std::string& folder : g_folders) RemoveFolderNow(folder.c_str());
    // The earlier handling must be back before the raise, or the signal would come straight back
    // to this handler.
    for (size_t i = 0; i < 3; ++i)
        if (kCleanedSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
    ::raise(sig);  // delivered on return, to the handling there was before
}

void WatchSignals()
{
    // Installing twice would save OnSignal as its own predecessor, and the raise in it would then
    // never reach the earlier handling.
    if (g_handling) return;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // Blocks all three signals during the handler, so a second one cannot start another walk over
    // the folders.
    for (int sig : kCleanedSignals) sigaddset(&sa.sa_mask, sig);
    for (size_t i = 0; i < 3; ++i) ::sigaction(kCleanedSignals[i], &sa, &g_previous[i]);
    g_handling = true;
}

void UnwatchSignals()
{
    if (!g_handling) return;
    for (size_t i = 0; i < 3; ++i) ::sigaction(kCleanedSignals[i], &g_previous[i], nullptr);
    g_handling = false;
}

// A new private folder for one grouping value: made atomically, owner only.
CString MakeValueFolder()
{
    const std::filesystem::path base = vortana::PrivateTempFolder();
    if (base.empty()) throw CGroupCellError(kGroupCellFilesError);
    std::string pattern = (base / "FCGXXXXXX").string();
    // Held until the return, so no signal falls between making the folder and listing it, which
    // would leave the folder behind.
    SignalsHeld held;
    // Growing the list can fail, so it happens while there is no folder yet that could be lost.
    g_folders.reserve(g_folders.size() + 1);
    // Replaces the six X in pattern with the name actually made, which is what gets listed and
    // returned.
    if (!::mkdtemp(pattern.data())) throw CGroupCellError(kGroupCellFilesError);
    g_folders.push_back(pattern);
    WatchSignals();
    return CString(pattern.c_str());
}

std::string Megabytes(double bytes)
{
    char text[64];
    // Rounds up, so 1048577 bytes read as "2 MB" and a small excess is not shown as nothing.
    std::snprintf(text, sizeof text, "%.0f MB", std::ceil(bytes / 1048576.0));
    return text;
}

}  // namespace

int CGroupCellBuffer::AppendToCellFiles(CMapStringToString& valueFolders, CMapStringToString& folderValues,
                                        CStringArray& cellFiles)
{
    CString folder;
    // A folder is made at the value's first flush and reused by its later cells and flushes.
    if (!valueFolders.Lookup(value, folder)) {
        folder = MakeValueFolder();
        valueFolders.SetAt(value, folder);
        folderValues.SetAt(folder, value);
    }
    const CString d = CellPath(folder, column, row, "D");
    // The folder and names are our own, exact as made: a plain status query
    // (the general helper's case-folding search would walk the folder).
    struct stat st {};
    // Must come before the append, which creates the file. Later flushes find it there, so each
    // group is listed once.
    if (::stat(d.c_str(), &st) != 0) cellFiles.Add(d);
    AppendBlock(d, parts.vec());
    AppendBlock(CellPath(folder, column, row, "X"), X.vec());
    AppendBlock(CellPath(folder, column, row, "Y"), Y.vec());
    // Without Z or M no file is made, and the reader takes the missing file as "none". If only
    // some features of a group carry Z, the counts disagree and reading the group throws.
    if (!Z.IsEmpty()) AppendBlock(CellPath(folder, column, row, "Z"), Z.vec());
    if (!M.IsEmpty()) AppendBlock(CellPath(folder, column, row, "M"), M.vec());
    return 1;
}

// Clears grid, limits and counters too, so they have to be set again for the next run. The flush
// threshold is kept.
void ResetFeatureGrouping()
{
    GroupingState& s = State();
    s.originX = s.originY = std::numeric_limits<double>::max();
    s.cellSize = 0;
    {
        // Deleting the folders, emptying the list and restoring the old handling form one step for
        // the signals; one that arrives during it takes its earlier course afterwards.
        SignalsHeld held;
        for (const auto& entry : s.valueFolders)
            if (FolderExists(entry.second)) DeleteFolder(entry.second);
        g_folders.clear();
        UnwatchSignals();
    }
    s.valueFolders.RemoveAll();
    s.folderValues.RemoveAll();
    s.cellFiles.RemoveAll();
    s.buffers.clear();
    s.buffers.shrink_to_fit();
    s.index.clear();
    s.megabytes = 0;
    s.flushes = 0;
    s.groups.clear();
    s.payloadBytes = 0;
    s.groupFiles = 0;
    s.maxCells = 0;
    s.maxBytes = 0;
}

void SetGroupGrid(double originX, double originY, double cellSize)
{
    GroupingState& s = State();
    s.originX = originX;
    s.originY = originY;
    s.cellSize = cellSize;
}

void SetGroupFlushMegabytes(double megabytes)
{
    State().flushMegabytes = megabytes;
}

double GroupFlushMegabytes()
{
    return State().flushMegabytes;
}

long long GroupCellLimit()
{
    constexpr long long kDefault = 1000000;
    const std::string ini = (vortana::ProfileFolder() / "qzorx.ini").string();
    const CString text = vortana::ProfileReadString(ini.c_str(), "Grouping", "MaxCellsPerFeature", "");
    // Text that does not start with a number gives 0 and so the default; "250000 cells" gives
    // 250000.
    const long long value = std::atoll(text.c_str());
    return value > 0 ? value : kDefault;
}

namespace {

double ProfileNumber(const char* key)
{
    // A missing key reads as 0, which the caller takes as "keep the default".
    const std::string ini = (vortana::ProfileFolder() / "qzorx.ini").string();
    const CString text = vortana::ProfileReadString(ini.c_str(), "Grouping", key, "");
    return std::atof(text.c_str());
}

}  // namespace

GroupRunLimits GroupRunLimitsSetting()
{
    GroupRunLimits limits;
    const double cells = ProfileNumber("MaxCellsPerRun");
    const double megabytes = ProfileNumber("MaxTemporaryMegabytes");
    if (cells > 0) limits.cells = static_cast<long long>(cells);
    if (megabytes > 0) limits.megabytes = megabytes;
    return limits;
}

// Call it before the first feature: groups and bytes are counted only while a bound is in force,
// so earlier features would be left out of the totals.
void SetGroupRunLimits(const GroupRunLimits& limits)
{
    GroupingState& s = State();
    s.maxCells = limits.cells;
    s.maxBytes = limits.megabytes * 1048576.0;
    // A cell file takes at least one block of the folder's file system,
    // however few bytes it holds.
    s.blockBytes = 4096;
    const std::filesystem::path base = vortana::PrivateTempFolder();
    struct statvfs fs {};
    if (!base.empty() && ::statvfs(base.c_str(), &fs) == 0) {
        if (fs.f_bsize > 0) s.blockBytes = static_cast<double>(fs.f_bsize);
        // Never more than the folder has room for, less a margin for the
        // rest of the system.
        const double room = static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize) * 0.9;
        // With a limit of 1024 MiB and 500 MiB available, the bound becomes 450 MiB. A limit of 0
        // or less is replaced by the room as well.
        if (s.maxBytes <= 0 || room < s.maxBytes) s.maxBytes = room;
    }
}

long long GroupCellCount(const CArray<double>& X, const CArray<double>& Y)
{
    int32_t c0, c1, r0, r1;
    if (!GetGroupCellRange(X, Y, c0, c1, r0, r1)) return 0;
    // Columns 0 to 2 and rows 5 to 6 give 3 * 2 = 6. The subtraction is done in 64 bits because
    // the distance between two 32-bit indices may not fit in 32.
    return (int64_t(c1) - c0 + 1) * (int64_t(r1) - r0 + 1);
}

int32_t GroupCellColumn(double x)
{
    return CellIndex(x, State().originX);
}

int32_t GroupCellRow(double y)
{
    return CellIndex(y, State().originY);
}

bool GetGroupCellRange(const CArray<double>& X, const CArray<double>& Y, int32_t& column0, int32_t& column1,
                       int32_t& row0, int32_t& row1)
{
    // Unequal arrays are compared over their common length only.
    const int n = std::min(X.GetSize(), Y.GetSize());
    if (n == 0) return false;
    double xmin = X[0], xmax = X[0], ymin = Y[0], ymax = Y[0];
    for (int i = 1; i < n; ++i) {
        xmin = std::min(xmin, X[i]);
        xmax = std::max(xmax, X[i]);
        ymin = std::min(ymin, Y[i]);
        ymax = std::max(ymax, Y[i]);
    }
    // Only the extremes are converted, and a coordinate outside the grid throws here, before the
    // feature has touched the state. The cells cover the whole box, including those no vertex lies
    // in.
    column0 = GroupCellColumn(xmin);
    column1 = GroupCellColumn(xmax);
    row0 = GroupCellRow(ymin);
    row1 = GroupCellRow(ymax);
    return true;
}

bool AddFeatureToGroupCells(const CUIntArray& parts, const CArray<double>& X, const CArray<double>& Y,
                            const CArray<double>& Z, const CArray<double>& M, const CString& value)
{
    int32_t c0, c1, r0, r1;
    if (!GetGroupCellRange(X, Y, c0, c1, r0, r1)) return false;
    GroupingState& s = State();
    if (s.maxCells > 0 || s.maxBytes > 0) {
        // The run's bound is checked before anything of the feature is kept:
        // what the run would leave in the temporary folder with it, counted
        // in whole blocks per cell file.
        long long fresh = 0;
        GroupKey key{value.str(), 0, 0};
        // The 64-bit counters let the loop end when c1 or r1 is the largest int32_t; a 32-bit
        // counter would overflow.
        for (int64_t c = c0; c <= c1; ++c)
            for (int64_t r = r0; r <= r1; ++r) {
                key.column = static_cast<int32_t>(c);
                key.row = static_cast<int32_t>(r);
                // Groups already written count as known, since their files are only appended to.
                if (!s.groups.count(key)) ++fresh;
            }
        const double cells = (double(c1) - c0 + 1) * (double(r1) - r0 + 1);
        // The feature is copied whole into each cell. One part of 100 vertices without Z and M is
        // 4 + 1600 = 1604 bytes, over 6 cells 9624.
        const double payload =
            cells * (4.0 * parts.GetSize() + 8.0 * (double(X.GetSize()) + Y.GetSize() + Z.GetSize() + M.GetSize()));
        const double files = double(fresh) * (3 + (Z.IsEmpty() ? 0 : 1) + (M.IsEmpty() ? 0 : 1));
        const long long groups = static_cast<long long>(s.groups.size()) + fresh;
        // One extra block per file covers the rounding up of its size. The 6 cells above, if all
        // new, add 18 files, with 4096-byte blocks 73728 bytes, so 83352 in total.
        const double bytes = s.payloadBytes + payload + (s.groupFiles + files) * s.blockBytes;
        if (s.maxCells > 0 && groups > s.maxCells) {
            char text[256];
            std::snprintf(text, sizeof text, "With this feature the run would write %lld cells, more than %lld.",
                          groups, s.maxCells);
            throw CGroupBoundError(text);
        }
        if (s.maxBytes > 0 && bytes > s.maxBytes) {
            const std::string folder = vortana::PrivateTempFolder().string();
            throw CGroupBoundError("With this feature the run would write " + Megabytes(bytes) +
                                   " of temporary files in " + folder + ", more than " + Megabytes(s.maxBytes) +
                                   ".");
        }
        // Both bounds have passed, so only now is the feature entered in the run's totals.
        for (int64_t c = c0; c <= c1; ++c)
            for (int64_t r = r0; r <= r1; ++r) {
                key.column = static_cast<int32_t>(c);
                key.row = static_cast<int32_t>(r);
                s.groups.insert(key);
            }
        s.payloadBytes += payload;
        s.groupFiles += files;
    }
    for (int64_t c = c0; c <= c1; ++c)
        for (int64_t r = r0; r <= r1; ++r)
            AddFeatureToGroupCell(parts, X, Y, Z, M, static_cast<int32_t>(c), static_cast<int32_t>(r), value);
    return true;
}

// Checks no bound itself; AddFeatureToGroupCells does that for the whole feature beforehand.
void AddFeatureToGroupCell(const CUIntArray& parts, const CArray<double>& X, const CArray<double>& Y,
                           const CArray<double>& Z, const CArray<double>& M, int32_t column, int32_t row,
                           const CString& value)
{
    GroupingState& s = State();
    GroupKey key{value.str(), column, row};
    auto it = s.index.find(key);
    if (it == s.index.end()) {
        CGroupCellBuffer b;
        b.value = value;
        b.column = column;
        b.row = row;
        s.buffers.push_back(std::move(b));
        // The buffer has just been added at the end, so its position is the size less one.
        it = s.index.emplace(std::move(key), s.buffers.size() - 1).first;
    }
    CGroupCellBuffer& b = s.buffers[it->second];
    b.parts.Append(parts);
    b.X.Append(X);
    b.Y.Append(Y);
    b.Z.Append(Z);
    b.M.Append(M);
    const double bytes =
        4.0 * parts.GetSize() + 8.0 * (double(X.GetSize()) + Y.GetSize() + Z.GetSize() + M.GetSize());
    s.megabytes += bytes / 1048576.0;
    // May empty the buffers in the middle of a feature. Its next cell then starts a new buffer,
    // and b must not be used after this line.
    if (s.megabytes >= s.flushMegabytes) FlushGroupCellBuffers();
}

// Also needed after the last feature, since whatever stays below the threshold is only in memory
// until then.
void FlushGroupCellBuffers()
{
    GroupingState& s = State();
    for (CGroupCellBuffer& b : s.buffers) b.AppendToCellFiles(s.valueFolders, s.folderValues, s.cellFiles);
    s.buffers.clear();
    s.index.clear();
    s.megabytes = 0;
    ++s.flushes;
}

void ReadGroupCellFiles(const CString& dPath, CUIntArray& parts, CArray<double>& X, CArray<double>& Y,
                        CArray<double>& Z, CArray<double>& M, CString& value)
{
    parts.RemoveAll(), X.RemoveAll(), Y.RemoveAll(), Z.RemoveAll(), M.RemoveAll();
    value.Empty();
    const std::string path = dPath.str();
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name, not to an extension.
    if (slash == std::string::npos || dot == std::string::npos || dot < slash)
        throw CGroupCellError(kGroupCellFilesError);
    const CString folder = path.substr(0, slash).c_str();
    const std::string stem = path.substr(0, dot);
    // Works only until the next reset, which empties this map.
    State().folderValues.Lookup(folder, value);
    auto file = [&](const char* ext) { return CString((stem + "." + ext).c_str()); };
    if (!ReadWhole(file("D"), parts) || !ReadWhole(file("X"), X) || !ReadWhole(file("Y"), Y))
        throw CGroupCellError(kGroupCellFilesError);
    // The result is ignored because Z and M may be missing; ReadWhole has then left the array
    // empty.
    ReadWhole(file("Z"), Z);
    ReadWhole(file("M"), M);
    // Every part's vertices must be there in every coordinate file, or the
    // parts of the feature would be cut or shifted.
    uint64_t vertices = 0;
    // Parts of 5 and 4 vertices require 9 values in X and in Y, and 9 or none in Z and M. The
    // 64-bit sum cannot wrap as a 32-bit one could.
    for (unsigned n : parts) vertices += n;
    const auto bad = [&](const CArray<double>& a, bool optional) {
        return !(optional && a.IsEmpty()) && static_cast<uint64_t>(a.GetSize()) != vertices;
    };
    if (bad(X, false) || bad(Y, false) || bad(Z, true) || bad(M, true)) throw CGroupCellError(kGroupCellFilesError);
}

// Refers to the live list: flushes add to it and a reset empties it, so copy it if it must outlast
// the run.
const CStringArray& GroupCellFiles()
{
    return State().cellFiles;
}

CStringArray GroupFolders()
{
    CStringArray out;
    for (const auto& entry : State().folderValues) out.Add(entry.first);
    return out;
}

long GroupFlushCount()
{
    return State().flushes;
}
