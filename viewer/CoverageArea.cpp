/*
 * Answers whether a point or grid cell belongs to a set of covered cells. Each cell is stored as
 * one number, column + 1000 * row, and loading and both lookups must use that same formula. The
 * shared area is filled once, on first use, from a configured list file or else from the built-in
 * list, and is handed out const after that.
 */
#include "CoverageArea.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "Home.h"
#include "PathResolve.h"
#include "PrivateProfile.h"

// Generated at build time from CoverageCells.txt.
extern const std::string_view kBuiltInCoverageCells;

namespace {

std::atomic<int> g_buildCount{0};

// Parses one integer after optional blanks; the text must hold nothing but
// blanks after the last one.
bool TakeInt(std::string_view& s, long long& out)
{
    size_t k = 0;
    while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
    s.remove_prefix(k);
    const char* first = s.data();
    const char* last = s.data() + s.size();
    // from_chars accepts a minus sign but not a plus, so the plus is stepped over here.
    if (first != last && *first == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, last, out);
    if (ec != std::errc() || ptr == first) return false;
    s.remove_prefix(static_cast<size_t>(ptr - s.data()));
    return true;
}

bool OnlyBlanks(std::string_view s)
{
    // The carriage return is allowed because LoadFromText splits at line feeds only.
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r') return false;
    return true;
}

}  // namespace

bool CCoverageArea::CellKey(double x, double y, uint32_t& key)
{
    const double c = std::trunc((x - kOriginX) / kCellSide);
    const double r = std::trunc((y - kOriginY) / kCellSide);
    // Outside these ranges a key would alias a cell elsewhere on the grid
    // (a column of -900 is column 100 of the row below).
    if (!(c >= 0.0 && c <= kMaxColumn && r >= 0.0 && r <= kMaxRow)) return false;
    // Column 12 of row 34 becomes 34012.
    key = static_cast<uint32_t>(c) + 1000u * static_cast<uint32_t>(r);
    return true;
}

// Adds to the cells already held. Lines that are not exactly two integers within range are
// skipped, and a cell listed twice counts twice in the result.
int CCoverageArea::LoadFromText(std::string_view text)
{
    int taken = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        long long column = 0, row = 0;
        if (!TakeInt(line, column) || !TakeInt(line, row) || !OnlyBlanks(line)) continue;
        if (column < 0 || column > kMaxColumn || row < 0 || row > kMaxRow) continue;
        m_cells.insert(static_cast<uint32_t>(column) + 1000u * static_cast<uint32_t>(row));
        ++taken;
    }
    return taken;
}

// True means that the file was read, even if no line in it gave a cell. On false no cell has been
// added.
bool CCoverageArea::LoadFromFile(const char* path)
{
    if (!path || !*path) return false;
    std::ifstream in(vortana::ResolvePath(path), std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return false;
    LoadFromText(text.str());
    return true;
}

bool CCoverageArea::Contains(double x, double y) const
{
    uint32_t key = 0;
    return CellKey(x, y, key) && m_cells.count(key) != 0;
}

bool CCoverageArea::ContainsCell(int column, int row) const
{
    if (column < 0 || column > kMaxColumn || row < 0 || row > kMaxRow) return false;
    return m_cells.count(static_cast<uint32_t>(column) + 1000u * static_cast<uint32_t>(row)) != 0;
}

std::string_view CCoverageArea::BuiltInCellList() { return kBuiltInCoverageCells; }

const CCoverageArea& CCoverageArea::Shared()
{
    static CCoverageArea area;
    static std::once_flag built;
    // Threads arriving during the build wait here, so none sees a half-filled set.
    std::call_once(built, [] {
        area.m_cells.reserve(9741);
        const std::string settings = (vortana::ProfileFolder() / "Vortana3DViewer.ini").string();
        const CString list = vortana::ProfileReadString(settings.c_str(), "COVERAGE", "CellList", "");
        // A readable file replaces the built-in list rather than adding to it.
        if (list.IsEmpty() || !area.LoadFromFile(list)) area.LoadFromText(kBuiltInCoverageCells);
        g_buildCount.fetch_add(1);
    });
    return area;
}

// 0 until the first call of Shared has built the area, then 1.
int CCoverageArea::SharedBuildCount() { return g_buildCount.load(); }

BOOL IsInCoverageArea(double x, double y) { return CCoverageArea::Shared().Contains(x, y) ? TRUE : FALSE; }
