#include "FeatureGrouping.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "FileUtils.h"
#include "Home.h"
#include "PrivateProfile.h"
#include "TempFiles.h"

const char* const kGroupCellFilesError = "Error in temporary cell files.";
const char* const kGroupGridError = "Coordinate outside the grouping grid.";

namespace {

static_assert(std::endian::native == std::endian::little, "cell files are written in host order");

struct GroupKey {
    std::string value;
    int32_t column, row;
    bool operator==(const GroupKey&) const = default;
};

struct GroupKeyHash {
    size_t operator()(const GroupKey& k) const
    {
        size_t h = std::hash<std::string>()(k.value);
        h ^= std::hash<int64_t>()((int64_t(k.column) << 32) ^ uint32_t(k.row)) + 0x9e3779b97f4a7c15ULL + (h << 6) +
             (h >> 2);
        return h;
    }
};

struct GroupingState {
    // Buffers in creation order; the index finds one by its key without a
    // walk over all of them.
    std::vector<CGroupCellBuffer> buffers;
    std::unordered_map<GroupKey, size_t, GroupKeyHash> index;
    CMapStringToString valueFolders, folderValues;
    CStringArray cellFiles;
    double megabytes = 0;
    double originX = std::numeric_limits<double>::max();
    double originY = std::numeric_limits<double>::max();
    double cellSize = 0;
    double flushMegabytes = 50.0;
    long flushes = 0;
};

GroupingState& State()
{
    static GroupingState s;
    return s;
}

int32_t CellIndex(double v, double origin)
{
    const GroupingState& s = State();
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
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) throw CGroupCellError(kGroupCellFilesError);
    const size_t written = values.empty() ? 0 : std::fwrite(values.data(), sizeof(T), values.size(), f);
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
    if (st.st_size % static_cast<off_t>(sizeof(T)) != 0) throw CGroupCellError(kGroupCellFilesError);
    const size_t n = static_cast<size_t>(st.st_size) / sizeof(T);
    out.SetSize(static_cast<int>(n));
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
    path.Format("%s/X%ldY%ld.%s", folder.c_str(), static_cast<long>(column), static_cast<long>(row), ext);
    return path;
}

// A new private folder for one grouping value: made atomically, owner only.
CString MakeValueFolder()
{
    const std::filesystem::path base = vortana::PrivateTempFolder();
    if (base.empty()) throw CGroupCellError(kGroupCellFilesError);
    std::string pattern = (base / "FCGXXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw CGroupCellError(kGroupCellFilesError);
    return CString(pattern.c_str());
}

}  // namespace

int CGroupCellBuffer::AppendToCellFiles(CMapStringToString& valueFolders, CMapStringToString& folderValues,
                                        CStringArray& cellFiles)
{
    CString folder;
    if (!valueFolders.Lookup(value, folder)) {
        folder = MakeValueFolder();
        valueFolders.SetAt(value, folder);
        folderValues.SetAt(folder, value);
    }
    const CString d = CellPath(folder, column, row, "D");
    // The folder and names are our own, exact as made: a plain status query
    // (the general helper's case-folding search would walk the folder).
    struct stat st {};
    if (::stat(d.c_str(), &st) != 0) cellFiles.Add(d);
    AppendBlock(d, parts.vec());
    AppendBlock(CellPath(folder, column, row, "X"), X.vec());
    AppendBlock(CellPath(folder, column, row, "Y"), Y.vec());
    if (!Z.IsEmpty()) AppendBlock(CellPath(folder, column, row, "Z"), Z.vec());
    if (!M.IsEmpty()) AppendBlock(CellPath(folder, column, row, "M"), M.vec());
    return 1;
}

void ResetFeatureGrouping()
{
    GroupingState& s = State();
    s.originX = s.originY = std::numeric_limits<double>::max();
    s.cellSize = 0;
    for (const auto& entry : s.valueFolders)
        if (FolderExists(entry.second)) DeleteFolder(entry.second);
    s.valueFolders.RemoveAll();
    s.folderValues.RemoveAll();
    s.cellFiles.RemoveAll();
    s.buffers.clear();
    s.buffers.shrink_to_fit();
    s.index.clear();
    s.megabytes = 0;
    s.flushes = 0;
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
    const long long value = std::atoll(text.c_str());
    return value > 0 ? value : kDefault;
}

long long GroupCellCount(const CArray<double>& X, const CArray<double>& Y)
{
    int32_t c0, c1, r0, r1;
    if (!GetGroupCellRange(X, Y, c0, c1, r0, r1)) return 0;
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
    const int n = std::min(X.GetSize(), Y.GetSize());
    if (n == 0) return false;
    double xmin = X[0], xmax = X[0], ymin = Y[0], ymax = Y[0];
    for (int i = 1; i < n; ++i) {
        xmin = std::min(xmin, X[i]);
        xmax = std::max(xmax, X[i]);
        ymin = std::min(ymin, Y[i]);
        ymax = std::max(ymax, Y[i]);
    }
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
    for (int64_t c = c0; c <= c1; ++c)
        for (int64_t r = r0; r <= r1; ++r)
            AddFeatureToGroupCell(parts, X, Y, Z, M, static_cast<int32_t>(c), static_cast<int32_t>(r), value);
    return true;
}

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
    if (s.megabytes >= s.flushMegabytes) FlushGroupCellBuffers();
}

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
    if (slash == std::string::npos || dot == std::string::npos || dot < slash)
        throw CGroupCellError(kGroupCellFilesError);
    const CString folder = path.substr(0, slash).c_str();
    const std::string stem = path.substr(0, dot);
    State().folderValues.Lookup(folder, value);
    auto file = [&](const char* ext) { return CString((stem + "." + ext).c_str()); };
    if (!ReadWhole(file("D"), parts) || !ReadWhole(file("X"), X) || !ReadWhole(file("Y"), Y))
        throw CGroupCellError(kGroupCellFilesError);
    ReadWhole(file("Z"), Z);
    ReadWhole(file("M"), M);
    // Every part's vertices must be there in every coordinate file, or the
    // parts of the feature would be cut or shifted.
    uint64_t vertices = 0;
    for (unsigned n : parts) vertices += n;
    const auto bad = [&](const CArray<double>& a, bool optional) {
        return !(optional && a.IsEmpty()) && static_cast<uint64_t>(a.GetSize()) != vertices;
    };
    if (bad(X, false) || bad(Y, false) || bad(Z, true) || bad(M, true)) throw CGroupCellError(kGroupCellFilesError);
}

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
