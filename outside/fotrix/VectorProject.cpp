/*
 * Keeps one list of themes (shapefiles, drawings and map services), changes it by text commands,
 * answers text requests about it and draws it into a picture. Execute and Request parse the text,
 * take m_mu and hand over to a dispatch on the keyword. A saved project is itself a list of such
 * commands, replayed on loading, which is why a theme keeps both its legend classes and the texts
 * that built them. Render copies the map-service themes under the lock, fetches their pictures
 * without it, then locks again to draw the list from last to first.
 */
#include "VectorProject.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "AtomicFile.h"
#include "ConvertCoordinates.h"
#include "DbfFile.h"
#include "FotrixCtrl.h"
#include "HttpGet.h"
#include "LegendPainter.h"
#include "Encoding.h"
#include "OrbalDataset.h"
#include "OrbalDatasetClient.h"
#include "PathResolve.h"
#include "QzlText.h"
#include "ShapeFile.h"
#include "UserNotices.h"
#include "WmsSystems.h"

namespace fotrix {

using vortana::ResolvePath;

namespace {

// Written as the first line of a project and compared whole on loading, so changing this text
// makes existing project files unreadable. The same holds for the legend header below.
constexpr const char* kProjectHeader = "VORTANA3D VECTOR PROJECT 1";
constexpr const char* kLegendHeader = "VORTANA3D LEGEND 1";

std::string Upper(std::string s)
{
    // The cast matters: toupper is undefined for the negative values that bytes above 127 have
    // where char is signed.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Theme and field names are compared this way; the attribute values of a legend are not, ClassOf
// matches those exactly.
bool SameName(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

// The shortest text that reads back as the same number, never an exponent.
std::string Num(double v)
{
    // Fixed notation of the largest double takes 309 digits, and the smallest ones need fewer than
    // 350 characters, so the buffer holds any finite value. Unlike printf, to_chars ignores the
    // locale, so the decimal sign is a point in the answers.
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return s.substr(a, b - a);
}

// A value keeps no line break: the answers are lines.
std::string OneLine(std::string s)
{
    // Each break becomes one blank, so a carriage return and line feed leave two.
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

uint32_t Rgb(long r, long g, long b)
{
    // Clamping keeps a component from spilling into its neighbour's byte: Rgb(300, -5, 16) gives
    // 0x001000FF, red in the low byte.
    auto c = [](long v) { return static_cast<uint32_t>(std::clamp(v, 0L, 255L)); };
    return c(r) | (c(g) << 8) | (c(b) << 16);
}

// Mixes each colour byte on its own, so t 0 gives `lo` and t 1 gives `hi`. Halfway from 0x000000FF
// to 0x00FF0000, both red and blue are 127.5, rounded up to 128: 0x00800080.
uint32_t Blend(uint32_t lo, uint32_t hi, double t)
{
    auto ch = [&](int shift) {
        const double a = (lo >> shift) & 0xFF, b = (hi >> shift) & 0xFF;
        return static_cast<uint32_t>(std::lround(a + (b - a) * t)) & 0xFF;
    };
    return ch(0) | (ch(8) << 8) | (ch(16) << 16);
}

// These numbers are the ones VectorFeature::kind carries, and 0 doubles as "no such kind", which
// callers test as a failure. The words must be in capitals.
int KindOfWord(const std::string& w)
{
    if (w == "POINT") return 1;
    if (w == "ARC") return 2;
    if (w == "POLYGON") return 3;
    return 0;
}


bool ReadNumber(const std::string& s, double* out)
{
    const std::string t = Trim(s);
    if (t.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // The whole text has to be a number: " 12 " reads as 12 while "12 m" fails, and so do "inf"
    // and "nan", which strtod itself accepts. On failure the caller's variable is left untouched.
    if (*end || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// The geometry of every record of a shapefile set, by record number.
class Collector : public COrbalDatasetClient {
public:
    explicit Collector(std::vector<VectorFeature>* out) : m_out(out) {}
    int Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) override { return 1; }
    int Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) override { return 1; }
    int Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) override { return 1; }
    int Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) override { return 1; }
    int Orbal_FeatureWorld(void*, int objectId, EnumFeatureType type, CArray<double>& X, CArray<double>& Y,
                           CArray<double>&, CArray<double>&, CUIntArray& partSizes, int partCount) override
    {
        // Object numbers start at 1 and index a list that must already have its full size, since
        // nothing is added here. A number outside it is passed over.
        if (objectId < 1 || static_cast<size_t>(objectId) > m_out->size()) return 1;
        VectorFeature& f = (*m_out)[static_cast<size_t>(objectId) - 1];
        f.kind = static_cast<int>(type);
        // A point needs both coordinates, so the shorter list decides.
        const int n = std::min(X.GetSize(), Y.GetSize());
        f.x.assign(X.GetData(), X.GetData() + n);
        f.y.assign(Y.GetData(), Y.GetData() + n);
        f.parts.clear();
        int used = 0;
        for (int i = 0; i < partCount && i < partSizes.GetSize(); ++i) {
            // Part sizes are cut so that they never add up to more than the points there are:
            // sizes 6 and 7 for 10 points become 6 and 4.
            const int p = static_cast<int>(std::min<unsigned>(partSizes[i], static_cast<unsigned>(n - used)));
            f.parts.push_back(p);
            used += p;
        }
        // Points that come without part sizes form a single part; otherwise Segments would visit
        // nothing.
        if (f.parts.empty() && n > 0) f.parts.push_back(n);
        return 1;
    }

private:
    std::vector<VectorFeature>* m_out;
};

// Calls visit(a, b) for each segment of a feature's parts.
template <class Visit>
void Segments(const VectorFeature& f, Visit visit)
{
    size_t start = 0;
    for (int p : f.parts) {
        // Starting one past the part's first point leaves out the jump between parts: parts of 3
        // and 2 points give the pairs (0,1), (1,2) and (3,4).
        for (size_t i = start + 1; i < start + static_cast<size_t>(p) && i < f.x.size(); ++i) visit(i - 1, i);
        start += static_cast<size_t>(p);
    }
}

double SegmentDistance(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    // The position of the nearest point along the segment. A segment of no length keeps t at 0,
    // its start, instead of dividing by zero. Clamping then holds the point between the ends: for
    // (5,3) and the segment (0,0) to (4,0), t is 1.25, cut to 1, and the distance is measured from
    // (4,0).
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

bool InsidePolygon(const VectorFeature& f, double x, double y)
{
    // One flag runs through all the parts, so a point in a hole is toggled by the outer ring and
    // again by the hole and ends up outside.
    bool inside = false;
    size_t start = 0;
    for (int p : f.parts) {
        const size_t end = std::min(f.x.size(), start + static_cast<size_t>(p));
        for (size_t i = start, j = end - 1; i < end; j = i++) {
            // The two strict tests take in one end of an edge but not the other, so a ray through
            // a shared vertex counts it once. Level edges fail the first test, which keeps the
            // division below it from a zero divisor.
            if (((f.y[i] > y) != (f.y[j] > y)) &&
                x < (f.x[j] - f.x[i]) * (y - f.y[i]) / (f.y[j] - f.y[i]) + f.x[i])
                inside = !inside;
        }
        start = end;
    }
    return inside;
}

// Geometry of a ".shp" read directly, for a set without its table (the
// facade's reader needs one). Every read is bounds-checked; a damaged record
// ends the reading.
bool ReadShpGeometry(const std::string& path, std::vector<VectorFeature>* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 100) return false;
    // Record headers and the file code are big-endian, the contents little-endian. The step
    // through uint8_t stops a negative char from filling the upper bits with ones.
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
               (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
    };
    auto le32 = [&](size_t at) {
        // Copied rather than cast, since a field may lie at an unaligned address. The bytes are
        // taken in the host's own order, so this relies on a little-endian machine.
        int32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    auto f64 = [&](size_t at) {
        double v;
        std::memcpy(&v, b.data() + at, 8);
        return v;
    };
    if (be32(0) != 9994) return false;
    size_t pos = 100;
    // Eight bytes of record header and four of shape type are the least a record can have.
    while (pos + 12 <= b.size()) {
        // Lengths are stored in 16-bit words: a plain point says 10 and takes 20 bytes.
        const size_t length = size_t(be32(pos + 4)) * 2;
        const size_t content = pos + 8;
        // Leaves the records read so far in `out` and still ends in success, which is why
        // OpenShapefile runs ShpRecordsIntact first.
        if (length < 4 || content + length > b.size()) break;
        const int type = le32(content);
        VectorFeature f;
        const size_t end = content + length;
        // The plain, Z and M variants of a shape keep X and Y at the same offsets, so one branch
        // serves all three; the Z and M values that follow are not read.
        if (type == 1 || type == 11 || type == 21) {
            if (content + 20 > end) break;
            f.kind = 1;
            f.x = {f64(content + 4)};
            f.y = {f64(content + 12)};
            f.parts = {1};
        } else if (type == 8 || type == 18 || type == 28) {
            // Type (4 bytes), bounding box (32) and point count (4) come before the first point.
            if (content + 40 > end) break;
            const int32_t n = le32(content + 36);
            if (n < 0 || content + 40 + size_t(n) * 16 > end) break;
            f.kind = 1;
            for (int32_t i = 0; i < n; ++i) {
                f.x.push_back(f64(content + 40 + size_t(i) * 16));
                f.y.push_back(f64(content + 48 + size_t(i) * 16));
            }
            f.parts = {n};
        } else if (type == 3 || type == 5 || type == 13 || type == 15 || type == 23 || type == 25) {
            if (content + 44 > end) break;
            const int32_t parts = le32(content + 36), n = le32(content + 40);
            // A negative part count is held at 0 here because the conversion to size_t would turn
            // it into a huge offset before the next line can refuse it.
            const size_t pts = content + 44 + size_t(std::max(parts, 0)) * 4;
            if (parts < 0 || n < 0 || pts > end || pts + size_t(n) * 16 > end) break;
            f.kind = (type == 3 || type == 13 || type == 23) ? 2 : 3;
            for (int32_t i = 0; i < n; ++i) {
                f.x.push_back(f64(pts + size_t(i) * 16));
                f.y.push_back(f64(pts + 8 + size_t(i) * 16));
            }
            for (int32_t p = 0; p < parts; ++p) {
                const int32_t first = le32(content + 44 + size_t(p) * 4);
                // The file stores where each part starts; its size is the distance to the next
                // start, or to the point count for the last one. Starts 0 and 5 with 9 points give
                // parts of 5 and 4. Starts that run backwards or past the points fail the whole
                // file.
                const int32_t next = p + 1 < parts ? le32(content + 48 + size_t(p) * 4) : n;
                if (first < 0 || next < first || next > n) return false;
                f.parts.push_back(next - first);
            }
        }
        out->push_back(std::move(f));  // a null record keeps its place
        pos = end;
        if (out->size() > VectorProject::kMaxFeatures) return false;
    }
    return true;
}

// Whether every record of a ".shp" is whole: its length stays inside the
// file, its shape type is null or the file's, and its part and point counts
// fit its length. A file damaged part-way is refused as a whole rather than
// shown with its records up to the damage.
bool ShpRecordsIntact(const std::string& path)
{
    // Reads no more than the head of each record and seeks to the next, so a large file is not
    // held in memory for the check.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    auto be32 = [](const unsigned char* b) {
        return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
    };
    auto le32 = [](const unsigned char* b) {
        int32_t v;
        std::memcpy(&v, b, 4);
        return v;
    };
    unsigned char header[100];
    if (!in.read(reinterpret_cast<char*>(header), 100)) return false;
    in.seekg(0, std::ios::end);
    const uint64_t size = static_cast<uint64_t>(in.tellg());
    const int32_t fileType = le32(header + 32);
    uint64_t pos = 100;
    while (pos < size) {
        // Room for the record header (8 bytes), type (4), box (32), part count (4) and point count
        // (4). The last record may be shorter than this, hence `avail` below.
        unsigned char rec[52];
        if (pos + 12 > size) return false;
        in.seekg(static_cast<std::streamoff>(pos));
        const uint64_t avail = std::min<uint64_t>(52, size - pos);
        if (!in.read(reinterpret_cast<char*>(rec), static_cast<std::streamsize>(avail))) return false;
        const uint64_t length = uint64_t(be32(rec + 4)) * 2;
        if (length < 4 || pos + 8 + length > size) return false;
        const int32_t type = le32(rec + 8);
        if (type != 0 && type != fileType) return false;
        const bool poly = type == 3 || type == 5 || type == 13 || type == 15 || type == 23 || type == 25;
        const bool multi = type == 8 || type == 18 || type == 28;
        if (poly) {
            if (length < 44 || avail < 52) return false;
            const int32_t parts = le32(rec + 44), points = le32(rec + 48);
            // The sum is done in 64 bits, so large counts cannot wrap round to a small size. One
            // part of 5 points needs 44 + 4 + 80 = 128 bytes.
            if (parts < 0 || points < 0 || 44 + 4 * uint64_t(parts) + 16 * uint64_t(points) > length) return false;
        } else if (multi) {
            if (length < 40 || avail < 48) return false;
            const int32_t points = le32(rec + 44);
            if (points < 0 || 40 + 16 * uint64_t(points) > length) return false;
        } else if (type != 0 && length < 20) {
            return false;
        }
        pos += 8 + length;
    }
    return true;
}

}  // namespace

// Finds a point inside the polygon, where a centre of gravity may fall in a hole or a bay: it cuts
// the shape at half its height and takes the middle of the widest stretch inside. Segments adds no
// closing edge, so the rings must repeat their first point at the end.
bool PolygonLabelPoint(const VectorFeature& f, double* x, double* y)
{
    if (f.x.empty()) return false;
    const auto [ylo, yhi] = std::minmax_element(f.y.begin(), f.y.end());
    const double sy = (*ylo + *yhi) / 2;
    std::vector<double> xs;
    Segments(f, [&](size_t a, size_t b) {
        const double y0 = f.y[a], y1 = f.y[b];
        if ((y0 > sy) != (y1 > sy)) xs.push_back(f.x[a] + (sy - y0) * (f.x[b] - f.x[a]) / (y1 - y0));
    });
    std::sort(xs.begin(), xs.end());
    double best = -1;
    // Sorted crossings alternate between entering and leaving, so they go in pairs. Crossings at
    // 0, 4, 6 and 20 give the stretches 0 to 4 and 6 to 20, and the label stands at 13.
    for (size_t i = 0; i + 1 < xs.size(); i += 2) {
        if (xs[i + 1] - xs[i] > best) {
            best = xs[i + 1] - xs[i];
            *x = (xs[i] + xs[i + 1]) / 2;
            *y = sy;
        }
    }
    // A shape without height has no crossing at all; its first point serves instead.
    if (best < 0) {
        *x = f.x[0];
        *y = f.y[0];
    }
    return true;
}

// Walks the line twice, first for its whole length and then up to half of it. Gaps between parts
// have no length. If the total is 0 the answer stays at the first point set here.
bool ArcMidPoint(const VectorFeature& f, double* x, double* y)
{
    if (f.x.empty()) return false;
    double total = 0;
    Segments(f, [&](size_t a, size_t b) { total += std::hypot(f.x[b] - f.x[a], f.y[b] - f.y[a]); });
    *x = f.x[0];
    *y = f.y[0];
    double half = total / 2, run = 0;
    bool done = false;
    Segments(f, [&](size_t a, size_t b) {
        // Segments cannot be stopped early, so the flag turns the remaining visits into nothing
        // and keeps a later segment from overwriting the answer.
        if (done) return;
        const double len = std::hypot(f.x[b] - f.x[a], f.y[b] - f.y[a]);
        if (run + len >= half && len > 0) {
            // The share of this segment still to go: with segments of 3 and 7 the half is 5, so
            // the point lies 2/7 along the second.
            const double t = (half - run) / len;
            *x = f.x[a] + t * (f.x[b] - f.x[a]);
            *y = f.y[a] + t * (f.y[b] - f.y[a]);
            done = true;
        }
        run += len;
    });
    return true;
}

// Gives 0 inside a polygon, otherwise the distance to the nearest vertex of a point feature or the
// nearest edge of the others. A feature without coordinates gives HUGE_VAL.
double FeatureDistance(const VectorFeature& f, double x, double y)
{
    double best = HUGE_VAL;
    if (f.kind == 3 && InsidePolygon(f, x, y)) return 0;
    if (f.kind == 1) {
        for (size_t i = 0; i < f.x.size(); ++i) best = std::min(best, std::hypot(f.x[i] - x, f.y[i] - y));
        return best;
    }
    Segments(f, [&](size_t a, size_t b) {
        best = std::min(best, SegmentDistance(x, y, f.x[a], f.y[a], f.x[b], f.y[b]));
    });
    // An arc or ring of a single point has no segment, so it is measured as that point.
    if (best == HUGE_VAL && !f.x.empty()) best = std::hypot(f.x[0] - x, f.y[0] - y);
    return best;
}

VectorProject& VectorProject::Instance()
{
    static VectorProject project;
    return project;
}

// The caller must hold m_mu. The pointer leads into m_themes, so it is good only until a theme is
// added or deleted or the list is replaced.
VectorTheme* VectorProject::Find(const std::string& name)
{
    for (VectorTheme& t : m_themes)
        if (SameName(t.name, name)) return &t;
    return nullptr;
}

int VectorProject::Position(const std::string& name) const
{
    for (size_t i = 0; i < m_themes.size(); ++i)
        if (SameName(m_themes[i].name, name)) return static_cast<int>(i);
    return -1;
}

// Parsing needs no shared state and stays outside the lock. Passing false for `replay` allows the
// commands that write files or delete themes, which are refused while a project is being read.
bool VectorProject::Execute(const std::string& command)
{
    const auto c = qzl::Parse(command);
    if (!c) return false;
    std::lock_guard<std::mutex> lock(m_mu);
    return ExecuteLocked(*c, false);
}

// The answer is empty for a text that does not parse, for an unknown request and for a value that
// is itself empty, such as PROJECT_NAME before the first save; the caller cannot tell these apart.
std::string VectorProject::Request(const std::string& request)
{
    const auto c = qzl::Parse(request);
    if (!c) return {};
    std::lock_guard<std::mutex> lock(m_mu);
    return RequestLocked(*c);
}

bool VectorProject::NewProject()
{
    std::lock_guard<std::mutex> lock(m_mu);
    // The notify, advanced and themes-flag settings are not reset: they outlive the project.
    m_themes.clear();
    m_projectPath.clear();
    m_modified = false;
    return true;
}

bool VectorProject::LoadProject(const std::string& path)
{
    // Held through the whole replay. The lines go to ExecuteLocked and not to Execute, which would
    // lock this non-recursive mutex a second time.
    std::lock_guard<std::mutex> lock(m_mu);
    return LoadFrom(path);
}

// Reads geometry and attributes into local lists and moves them into the theme at the very end, so
// a failure on the way leaves the theme as it was.
bool VectorProject::OpenShapefile(VectorTheme& t, const std::string& path)
{
    // The resolved path is used for reading, while the theme keeps `path` as it was sent, and that
    // form goes into a saved project.
    const std::string native = ResolvePath(path).string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(native, ec)) return false;
    EnumShapeType shapeType = SHP_NULL;
    if (ShapeReadHeaderType(native.c_str(), &shapeType) == FEATURE_NONE) return false;
    std::string dbf = native;
    const size_t dot = dbf.find_last_of('.');
    // The dot must come after the last slash to be an extension: "maps.v2/roads" keeps its name,
    // "maps.v2/roads.shp" loses the ".shp" before ".dbf" is added.
    if (dot != std::string::npos && dbf.find('/', dot) == std::string::npos) dbf.resize(dot);
    dbf = ResolvePath(dbf + ".dbf").string();
    const bool hasTable = std::filesystem::is_regular_file(dbf, ec);
    // Must come before either reader, because ReadShpGeometry stops silently at a damaged record
    // and would give a shortened theme.
    if (!ShpRecordsIntact(native)) return false;

    std::vector<VectorFeature> features;
    if (hasTable) {
        COrbalDataset dataset;
        if (!dataset.OpenSHAPE(native.c_str())) return false;
        const long count = dataset.GetNumFeatures();
        // Checked before the resize, so that a wrong count cannot ask for an enormous list.
        if (count < 0 || static_cast<size_t>(count) > kMaxFeatures) return false;
        // The list gets its full size now because Collector fills entries by record number and
        // adds none.
        features.resize(static_cast<size_t>(count));
        Collector collector(&features);
        dataset.SearchAll(&collector, ORX_SEARCH_GEOMETRY, nullptr);
        dataset.Close();
    } else if (!ReadShpGeometry(native, &features)) {
        return false;
    }

    // Attributes straight from the table, row n for record n + 1; no table
    // gives a theme without attributes.
    std::vector<std::string> fields;
    dbf_file table;
    // A table that is there but does not open is treated like a missing one: the theme has
    // geometry and no fields.
    if (hasTable && DBFOPEN(&table, dbf.c_str(), nullptr)) {
        for (int i = 1; i <= table.fields; ++i) fields.push_back(WindowsTextToUtf8(table.fld_des[i]->name));
        std::vector<char> buffer;
        // Row and feature share an index, so rows beyond the last shape are ignored and shapes
        // beyond the last row get empty values further down.
        for (uint32_t r = 0; r < table.records && r < features.size(); ++r) {
            if (DBFSEEK(&table, static_cast<long>(r)) != 0 || DBFNEXTR(&table) != 0) break;
            VectorFeature& f = features[r];
            f.values.resize(fields.size());
            for (int i = 1; i <= table.fields; ++i) {
                // The extra zero byte ends a text that fills the field's whole width, and
                // refilling the buffer keeps a previous value from showing through.
                buffer.assign(static_cast<size_t>(table.fld_des[i]->width) + 1, 0);
                // The value stays empty but keeps its place, so later fields still line up with
                // their names.
                if (DBFGETFLD(&table, 0, i, buffer.data()) != 0) continue;
                f.values[static_cast<size_t>(i - 1)] = OneLine(WindowsTextToUtf8(Trim(buffer.data())));
            }
        }
        DBFCLOSE(&table);
    }
    // Null records keep no place: they have nothing to draw or find.
    std::vector<VectorFeature> kept;
    kept.reserve(features.size());
    for (VectorFeature& f : features) {
        // From here on a feature's position is no longer its record number: with record 3 null,
        // record 4 becomes the third feature, and Identify reports it as 3.
        if (f.x.empty()) continue;
        // Gives each kept feature as many values as there are fields, including those whose row
        // was not read.
        f.values.resize(fields.size());
        kept.push_back(std::move(f));
    }
    t.features = std::move(kept);
    t.fields = std::move(fields);
    t.source = ThemeSource::Shapefile;
    t.path = path;
    return true;
}

bool VectorProject::ImportDrawing(VectorTheme& t, const std::string& path)
{
    // Only a regular file of a sane size: a device or a fifo never ends.
    const std::filesystem::path native = ResolvePath(path);
    std::error_code ec;
    // 512u << 20 is 512 MiB. When the size cannot be read, file_size returns the largest value of
    // its type, so that case is refused by the same comparison.
    if (!std::filesystem::is_regular_file(native, ec) || std::filesystem::file_size(native, ec) > (512u << 20))
        return false;
    std::ifstream in(native, std::ios::binary);
    if (!in) return false;
    std::string head(16, '\0');
    in.read(head.data(), 6);
    // A DWG starts with "AC10": its binary form cannot be read here.
    if (head.compare(0, 4, "AC10") == 0) return false;
    in.seekg(0);
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<VectorFeature> features;
    std::vector<std::string> fields;
    // The drawing is read into local lists first; one that does not parse leaves the theme's
    // present features alone.
    if (!ReadDxf(text.str(), &features, &fields)) return false;
    t.features = std::move(features);
    t.fields = std::move(fields);
    t.source = ThemeSource::Drawing;
    t.path = path;
    return true;
}

bool VectorProject::Convert(VectorTheme& t, long from, long to)
{
    // National codes 1 to 10; the cadastral system (7) needs a record these
    // texts cannot carry.
    if (from < 1 || from > 10 || to < 1 || to > 10 || from == 7 || to == 7) return false;
    if (from == to) return true;
    CConvertCoordinates conversion;
    // National code n is the enum value 1000 + n, so code 3 becomes 1003.
    const auto a = static_cast<CoordinateSystem>(1000 + from), b = static_cast<CoordinateSystem>(1000 + to);
    // Converted into a copy: a point that fails leaves the theme as it was,
    // never half in one system and half in the other.
    std::vector<VectorFeature> converted = t.features;
    for (VectorFeature& f : converted) {
        for (size_t i = 0; i < f.x.size(); ++i) {
            double x = f.x[i], y = f.y[i];
            if (!conversion.Convert(a, b, &x, &y) || !std::isfinite(x) || !std::isfinite(y)) return false;
            f.x[i] = x;
            f.y[i] = y;
        }
    }
    t.features = std::move(converted);
    return true;
}

// Finds the class named by three arguments starting at `first`: theme, kind and a number counted
// from 1. The pointer leads into the theme's class list and is lost when the legend is rebuilt.
LegendClass* VectorProject::ItemOf(const qzl::Command& c, size_t first)
{
    // A legend item key: |theme| KIND number.
    if (!c.Barred(first)) return nullptr;
    VectorTheme* t = Find(c.At(first));
    long number = 0;
    if (!t || !c.Long(first + 2, &number) || number < 1 || static_cast<size_t>(number) > t->classes.size())
        return nullptr;
    // A theme whose legend has no kind yet accepts any kind; afterwards the key must name the same
    // one.
    if (!t->legendKind.empty() && t->legendKind != c.At(first + 1)) return nullptr;
    return &t->classes[static_cast<size_t>(number) - 1];
}

// Makes one class per distinct value of the legend attribute. The old classes go first, so an
// attribute the theme lacks leaves an empty legend and ClassOf then finds no class.
void VectorProject::BuildUniqueClasses(VectorTheme& t, long size, uint32_t lo, uint32_t hi)
{
    // A copy, since the list is cleared next. It hands the first class's style, border and pattern
    // on to the new ones, so a single item set beforehand decides their look.
    const LegendClass model = t.classes.empty() ? LegendClass() : t.classes.front();
    t.classes.clear();
    const auto it = std::find_if(t.fields.begin(), t.fields.end(),
                                 [&](const std::string& f) { return SameName(f, t.legendAttribute); });
    if (it == t.fields.end()) return;
    const size_t field = static_cast<size_t>(it - t.fields.begin());
    // The set drops duplicates and sorts as text, which puts "10" before "9"; the colours follow
    // that order.
    std::set<std::string> values;
    for (const VectorFeature& f : t.features)
        if (field < f.values.size()) values.insert(f.values[field]);
    size_t i = 0;
    for (const std::string& v : values) {
        LegendClass c = model;
        c.size = size;
        c.value = v;
        c.description = v;
        // Three values get t 0, 0.5 and 1. A single value takes `lo`, as the division would be 0
        // by 0.
        c.colour = Blend(lo, hi, values.size() > 1 ? double(i) / double(values.size() - 1) : 0.0);
        t.classes.push_back(c);
        ++i;
    }
}

void VectorProject::BuildRampClasses(VectorTheme& t, long classes, long size, bool frequency, uint32_t lo,
                                     uint32_t hi)
{
    const LegendClass model = t.classes.empty() ? LegendClass() : t.classes.front();
    t.classes.clear();
    // Guards the divisions by `classes` below and bounds the list.
    if (classes < 1 || classes > 256) return;
    const auto it = std::find_if(t.fields.begin(), t.fields.end(),
                                 [&](const std::string& f) { return SameName(f, t.legendAttribute); });
    if (it == t.fields.end()) return;
    const size_t field = static_cast<size_t>(it - t.fields.begin());
    std::vector<double> v;
    for (const VectorFeature& f : t.features) {
        double d = 0;
        // Values that are empty or not numbers take no part in the ranges, and ClassOf later gives
        // such features no class.
        if (field < f.values.size() && ReadNumber(f.values[field], &d)) v.push_back(d);
    }
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    for (long k = 0; k < classes; ++k) {
        LegendClass c = model;
        c.size = size;
        if (frequency) {
            // Classes of equal counts.
            c.low = v[static_cast<size_t>(k) * v.size() / static_cast<size_t>(classes)];
            // Ten sorted values in three classes start at positions 0, 3 and 6 and end at 3, 6 and
            // 9, the last held inside the list. Neighbours share a bound, and ClassOf gives it to
            // the lower class.
            const size_t hiIndex = static_cast<size_t>(k + 1) * v.size() / static_cast<size_t>(classes);
            c.high = v[std::min(hiIndex, v.size() - 1)];
        } else {
            const double step = (v.back() - v.front()) / double(classes);
            c.low = v.front() + step * double(k);
            // The last class ends on the largest value itself, since a rounded sum could fall just
            // below it and leave that feature without a class. Values from 0 to 10 in four classes
            // have a step of 2.5.
            c.high = k + 1 == classes ? v.back() : v.front() + step * double(k + 1);
        }
        c.colour = Blend(lo, hi, classes > 1 ? double(k) / double(classes - 1) : 0.0);
        c.description = Num(c.low) + " - " + Num(c.high);
        t.classes.push_back(c);
    }
}

// Gives the class a feature is drawn with, or null when none fits; Render then falls back to its
// own default symbol. The pointer leads into the theme's list.
const LegendClass* VectorProject::ClassOf(const VectorTheme& t, const VectorFeature& f) const
{
    if (t.classes.empty()) return nullptr;
    // Mode 0 is one symbol for the whole theme, mode 1 matches exact values, and anything else is
    // taken as ranges.
    if (t.legendMode == 0) return &t.classes.front();
    const auto it = std::find_if(t.fields.begin(), t.fields.end(),
                                 [&](const std::string& n) { return SameName(n, t.legendAttribute); });
    if (it == t.fields.end()) return nullptr;
    const size_t field = static_cast<size_t>(it - t.fields.begin());
    if (field >= f.values.size()) return nullptr;
    const std::string& value = f.values[field];
    if (t.legendMode == 1) {
        for (const LegendClass& c : t.classes)
            if (c.value == value) return &c;
        return nullptr;
    }
    double d = 0;
    if (!ReadNumber(value, &d)) return nullptr;
    for (const LegendClass& c : t.classes)
        if (d >= c.low && d <= c.high) return &c;
    return nullptr;
}

// Applies one legend text to the theme and, on success, appends `raw` to legendTexts. That list is
// what project and legend files store, so it has to hold, in order, what rebuilds the classes from
// the last reset on.
bool VectorProject::LegendText(VectorTheme& t, const qzl::Command& c, const std::string& raw)
{
    const std::string& k = c.keyword;
    if (k == "LEGEND_RESET") {
        // |theme| KIND attribute-or-CODICE 1 1 0
        if (!KindOfWord(c.At(1))) return false;
        t.legendKind = c.At(1);
        // The bare word CODICE asks for a single symbol; the same word between bars is an
        // attribute of that name.
        t.legendMode = c.At(2) == "CODICE" && !c.Barred(2) ? 0 : 1;
        t.legendAttribute = t.legendMode ? c.At(2) : std::string();
        t.classes.clear();
        // What came before the reset no longer affects the legend, so its texts need not be saved.
        t.legendTexts.clear();
    } else if (k == "LEGEND_ADDITEM") {
        // The kind has to match the one the last LEGEND_RESET set, so the reset comes first.
        if (c.At(1) != t.legendKind) return false;
        LegendClass item;
        item.description = c.At(4);
        long a[12] = {};
        if (t.legendKind != "POLYGON") {
            // style size r g b
            for (int i = 0; i < 5; ++i)
                if (!c.Long(5 + static_cast<size_t>(i), &a[i])) return false;
            item.style = a[0];
            item.size = a[1];
            item.colour = Rgb(a[2], a[3], a[4]);
        } else {
            // 15 width r g b r g b pattern pattern ...
            for (int i = 0; i < 8; ++i)
                if (!c.Long(6 + static_cast<size_t>(i), &a[i])) return false;
            item.size = a[0];
            // For polygons the reading starts at argument 6, one past the number that stands where
            // other kinds have their style. Six colour numbers follow the width, fill first and
            // border second, and a[7] is the first pattern word.
            item.colour = Rgb(a[1], a[2], a[3]);
            item.border = Rgb(a[4], a[5], a[6]);
            // The two pattern words follow the colours; a text without the
            // second fills solid.
            long second = -1;
            if (c.Count() > 14 && !c.Long(14, &second)) return false;
            // Without argument 14 the first word is not used either: both become 0xFFFFFFFF, for
            // which PatternBit is true everywhere.
            item.pattern1 = c.Count() > 14 ? static_cast<uint32_t>(a[7]) : 0xFFFFFFFFu;
            item.pattern2 = static_cast<uint32_t>(second);
        }
        if (item.description == "Punti" || item.description == "Archi" || item.description == "Poligoni")
            item.description.clear();
        // Replaces the list rather than adding to it; this one item is also the model the value
        // and ramp legends copy.
        t.classes.assign(1, item);
    } else if (k == "THEME_UNIQUEVALUE_LEGEND" || k == "THEME_RAMPCOLOR_LEGEND") {
        if (c.At(1) != t.legendKind || !c.Barred(2)) return false;
        t.legendAttribute = c.At(2);
        long a[9] = {};
        const bool unique = k == "THEME_UNIQUEVALUE_LEGEND";
        // Unique values take a size and two colours (7 numbers); a ramp takes the class count,
        // size, frequency flag and two colours (9).
        const int n = unique ? 7 : 9;
        for (int i = 0; i < n; ++i)
            if (!c.Long(3 + static_cast<size_t>(i), &a[i])) return false;
        if (unique) {
            t.legendMode = 1;
            BuildUniqueClasses(t, a[0], Rgb(a[1], a[2], a[3]), Rgb(a[4], a[5], a[6]));
        } else {
            t.legendMode = 2;
            BuildRampClasses(t, a[0], a[1], a[2] != 0, Rgb(a[3], a[4], a[5]), Rgb(a[6], a[7], a[8]));
        }
    } else {
        return false;
    }
    // Reached only when the text took effect, so a refused text is never saved or replayed.
    t.legendTexts.push_back(raw);
    return true;
}

namespace {

// The text without its first argument (the theme), to be given back to
// another theme by AddTheme.
std::string WithoutTheme(const std::string& text)
{
    // The theme stands between the first two bars, so "LEGEND_CHANGE_COLOR |roads| ARC 1" is kept
    // as "LEGEND_CHANGE_COLOR * ARC 1".
    const size_t a = text.find('|');
    const size_t b = a == std::string::npos ? a : text.find('|', a + 1);
    if (b == std::string::npos) return text;
    std::string rest = text.substr(b + 1);
    return text.substr(0, a) + "*" + rest;
}

// The reverse of WithoutTheme. The first " *" is the one after the keyword, so a star later on,
// say in a description, stays. Keeping the name out is what lets one theme's legend file be loaded
// into another.
std::string WithTheme(const std::string& stored, const std::string& theme)
{
    const size_t star = stored.find(" *");
    if (star == std::string::npos) return stored;
    return stored.substr(0, star) + " |" + theme + "|" + stored.substr(star + 2);
}

}  // namespace

// The caller must hold m_mu. Commands without a leading theme argument are handled first; what
// remains must name an existing theme. With `replay` set, saving, deleting and legend-file
// commands are refused, so reading a project writes no files.
bool VectorProject::ExecuteLocked(const qzl::Command& c, bool replay)
{
    const std::string& k = c.keyword;
    // Commands that change nothing here but that the senders rely on.
    if (k == "WMS_TERMINATE" || k == "WMS_RESTART" || k == "APPLICATION_FLAGREDRAW") return true;
    if (k == "ENABLE_NOTIFY_WINDOW") {
        m_notify = c.At(0) == "YES";
        return c.At(0) == "YES" || c.At(0) == "NO";
    }
    if (k == "PROJECT_SETMODIFIED") {
        m_modified = c.At(0) == "ON";
        return true;
    }
    if (k == "PROJECT_SETADVANCED") {
        m_advanced = c.At(0) == "ON";
        return true;
    }
    if (k == "PROJECT_THEMESFLAG_BACKUP") {
        long v = 0;
        if (!c.Long(0, &v)) return false;
        m_themesFlag = static_cast<int>(v);
        return true;
    }
    if (k == "THEME_SHOW_ALL") {
        for (VectorTheme& t : m_themes) t.shown = c.At(0) == "ON";
        return true;
    }
    if (k == "THEME_NEW") {
        // Names must be unique regardless of case, because Find is how later commands reach the
        // theme.
        if (!c.Barred(0) || c.At(0).empty() || Find(c.At(0))) return false;
        VectorTheme t;
        t.name = c.At(0);
        if (c.Barred(2)) {
            const std::string& td = c.At(2);
            const size_t hash = td.find('#');
            // Title and description arrive as one text split at the first '#': "Roads#Main roads"
            // gives both. With no '#', `hash` is npos and the whole text becomes the title.
            t.title = td.substr(0, hash);
            t.description = hash == std::string::npos ? std::string() : td.substr(hash + 1);
        }
        m_themes.push_back(std::move(t));
        m_modified = true;
        return true;
    }
    if (k == "PROJECT_SAVE") {
        if (replay || m_projectPath.empty()) return false;
        return SaveTo(m_projectPath);
    }
    if (k == "PROJECT_SAVEAS") {
        if (replay || !c.Barred(0) || c.At(0).empty()) return false;
        // The project takes the new path only after the file has been written, so a failed save
        // leaves PROJECT_SAVE aimed at the old one.
        if (!SaveTo(c.At(0))) return false;
        m_projectPath = c.At(0);
        return true;
    }
    if (k == "LEGEND_CHANGE_COLOR" || k == "LEGEND_CHANGE_DESCRIPTION") {
        LegendClass* item = ItemOf(c, 0);
        if (!item) return false;
        if (k == "LEGEND_CHANGE_COLOR") {
            long v[5] = {};
            // All five numbers are read before any is applied, so a bad one leaves the item whole.
            for (int i = 0; i < 5; ++i)
                if (!c.Long(3 + static_cast<size_t>(i), &v[i])) return false;
            item->colour = Rgb(v[0], v[1], v[2]);
            item->size = v[3];
            item->style = v[4];
        } else {
            if (!c.Barred(3)) return false;
            item->description = c.At(3);
        }
        VectorTheme* t = Find(c.At(0));
        // The text is rebuilt from its arguments, with bars where they had them, so that a
        // description with blanks parses again as one argument.
        std::string raw = c.keyword + " |" + c.At(0) + "|";
        for (size_t i = 1; i < c.Count(); ++i)
            raw += c.Barred(i) ? " |" + c.At(i) + "|" : " " + c.At(i);
        t->legendTexts.push_back(WithoutTheme(raw));
        return true;
    }
    if (k == "SAVE_LEGEND_ITEM") {
        // BMP |path| |theme| KIND n ... or BMP |path| |theme| KIND n (key form)
        if (replay || c.At(0) != "BMP" || !c.Barred(1) || !c.Barred(2)) return false;
        VectorTheme* t = Find(c.At(2));
        long number = 0;
        if (!t || !c.Long(4, &number)) return false;
        return SaveLegendBitmap(c.At(1), *t, c.At(3), number);
    }

    if (k == "AUTOCAD_IMPORT") {
        // |drawing path| |theme|
        VectorTheme* t = c.Barred(0) && c.Barred(1) ? Find(c.At(1)) : nullptr;
        if (!t || !ImportDrawing(*t, c.At(0))) return false;
        m_modified = true;
        return true;
    }
    // Everything else names a theme first.
    if (!c.Barred(0)) return false;
    VectorTheme* t = Find(c.At(0));
    if (!t) return false;
    if (k == "THEME_SHOW") {
        if (c.At(1) != "ON" && c.At(1) != "OFF") return false;
        t->shown = c.At(1) == "ON";
        return true;
    }
    if (k == "THEME_DELETE") {
        if (replay) return false;
        // `t` points into the list and must not be used after this line.
        m_themes.erase(m_themes.begin() + Position(t->name));
        m_modified = true;
        return true;
    }
    if (k == "ORBAL_OPEN") {
        if (!c.Barred(1) || !OpenShapefile(*t, c.At(1))) return false;
        m_modified = true;
        return true;
    }
    if (k == "THEME_COORDS") {
        long from = 0, to = 0;
        if (!c.Long(1, &from) || !c.Long(2, &to)) return false;
        if (from < 1 || from > 10 || to < 1 || to > 10 || from == 7 || to == 7) return false;
        // Only notes the pair of systems; ORBAL_COORDINATE_CONVERSION below is what moves the
        // coordinates.
        t->convertFrom = from;
        t->convertTo = to;
        return true;
    }
    if (k == "ORBAL_COORDINATE_CONVERSION") {
        long from = 0, to = 0;
        if (!c.Long(1, &from) || !c.Long(2, &to)) return false;
        // The pair is noted only after every point has converted, so a saved project does not name
        // a conversion that failed.
        if (!Convert(*t, from, to)) return false;
        t->convertFrom = from;
        t->convertTo = to;
        m_modified = true;
        return true;
    }
    if (k == "WMS_CONNECT") {
        if (!c.Barred(1) || !c.Barred(2) || !c.Barred(3) || c.At(1).empty()) return false;
        t->source = ThemeSource::Wms;
        t->path = c.At(1);
        t->wmsUrl = c.At(1);
        t->wmsLayers = c.At(2);
        t->wmsStyles = c.At(3);
        t->wmsSrs = c.At(4);
        // Forgets the system found for the previous connection, so that the next Render reads the
        // new service's capabilities.
        t->wmsChosen = false;
        t->wmsAskSrs.clear();
        m_modified = true;
        return true;
    }
    if (k == "THEME_SET_DESCRIPTION") {
        if (!c.Barred(1)) return false;
        const size_t hash = c.At(1).find('#');
        t->title = c.At(1).substr(0, hash);
        t->description = hash == std::string::npos ? std::string() : c.At(1).substr(hash + 1);
        m_modified = true;
        return true;
    }
    if (k == "THEME_SAVELEGEND") {
        if (replay || !c.Barred(1)) return false;
        return SaveLegendFile(*t, c.At(1), c.At(2));
    }
    if (k == "THEME_LOADLEGEND") {
        if (replay || !c.Barred(1)) return false;
        return LoadLegendFile(*t, c.At(1), c.At(2));
    }
    if (k == "LEGEND_RESET" || k == "LEGEND_ADDITEM" || k == "THEME_UNIQUEVALUE_LEGEND" ||
        k == "THEME_RAMPCOLOR_LEGEND") {
        // The star takes the theme's place, the same form WithoutTheme gives, so WithTheme can
        // read back both.
        std::string raw = c.keyword + " *";
        for (size_t i = 1; i < c.Count(); ++i) raw += c.Barred(i) ? " |" + c.At(i) + "|" : " " + c.At(i);
        const bool ok = LegendText(*t, c, raw);
        if (ok) m_modified = true;
        return ok;
    }
    return false;
}

// Lists each feature of the kind that has coordinates, without filtering by value. The first line
// is the count, then one line per feature with x, y and the value: "1", then "10 20 A". An unknown
// attribute gives an empty text, not a count of 0.
std::string VectorProject::AttributeRange(const VectorTheme& t, int kind, const std::string& attribute) const
{
    const auto it = std::find_if(t.fields.begin(), t.fields.end(),
                                 [&](const std::string& f) { return SameName(f, attribute); });
    if (it == t.fields.end()) return {};
    const size_t field = static_cast<size_t>(it - t.fields.begin());
    std::string lines;
    size_t count = 0;
    for (const VectorFeature& f : t.features) {
        if (f.kind != kind || f.x.empty()) continue;
        // A point feature with several points is listed once, at its first.
        double x = f.x[0], y = f.y[0];
        if (kind == 2) ArcMidPoint(f, &x, &y);
        if (kind == 3) PolygonLabelPoint(f, &x, &y);
        lines += '\n';
        lines += Num(x);
        lines += ' ';
        lines += Num(y);
        lines += ' ';
        // The value comes last because it may contain blanks itself; everything after the second
        // blank belongs to it.
        lines += field < f.values.size() ? f.values[field] : std::string();
        ++count;
    }
    return std::to_string(count) + lines;
}

std::string VectorProject::Identify(double x, double y, double tolerance) const
{
    const VectorTheme* bestTheme = nullptr;
    const VectorFeature* best = nullptr;
    size_t bestIndex = 0;
    // Starting from the tolerance makes it the limit: a feature farther away never becomes the
    // best. Being inside a polygon counts as distance 0.
    double bestDistance = tolerance;
    for (const VectorTheme& t : m_themes) {
        if (!t.shown) continue;
        for (size_t i = 0; i < t.features.size(); ++i) {
            const double d = FeatureDistance(t.features[i], x, y);
            if (d <= bestDistance) {
                bestDistance = d;
                best = &t.features[i];
                bestTheme = &t;
                bestIndex = i;
            }
        }
    }
    if (!best) return {};
    std::string a = bestTheme->name + "\n" + OneLine(bestTheme->title) + "\n" + std::to_string(bestIndex + 1) + "\n" +
                    std::to_string(bestTheme->fields.size());
    for (const std::string& n : bestTheme->fields) a += "\n" + n;
    for (size_t i = 0; i < bestTheme->fields.size(); ++i)
        a += "\n" + (i < best->values.size() ? best->values[i] : std::string());
    return a;
}

std::string VectorProject::RequestLocked(const qzl::Command& c)
{
    const std::string& k = c.keyword;
    if (k == "PROJECT_NAME") return m_projectPath;
    if (k == "PROJECT_NUMTHEMES") return std::to_string(m_themes.size());
    if (k == "THEME_NAME" || k == "THEME_PROPERTIES") {
        long n = 0;
        if (!c.Long(0, &n) || n < 1 || static_cast<size_t>(n) > m_themes.size()) return {};
        const VectorTheme& t = m_themes[static_cast<size_t>(n) - 1];
        if (k == "THEME_NAME") return t.name;
        return OneLine(t.title) + "#" + OneLine(t.description) + "\n" + t.path;
    }
    if (k == "PROJECT_IDENTIFY_WORLD") {
        double x = 0, y = 0, tol = 0;
        if (!c.Double(0, &x) || !c.Double(1, &y) || !c.Double(2, &tol) || tol < 0) return {};
        return Identify(x, y, tol);
    }
    if (k == "THEME_LEGEND_ITEM") {
        LegendClass* item = ItemOf(c, 0);
        if (!item) return {};
        // The first line is red, green, blue, size and style; then come the value, the range and
        // the description.
        return std::to_string(item->colour & 0xFF) + " " + std::to_string((item->colour >> 8) & 0xFF) + " " +
               std::to_string((item->colour >> 16) & 0xFF) + " " + std::to_string(item->size) + " " +
               std::to_string(item->style) + "\n" + item->value + "\n" + Num(item->low) + " " + Num(item->high) +
               "\n" + OneLine(item->description);
    }
    if (!c.Barred(0)) return {};
    VectorTheme* t = Find(c.At(0));
    if (!t) return {};
    int kind = 0;
    if (k == "POINTS_IN_ATTRIBUTE_RANGE") kind = 1;
    else if (k == "ARCS_IN_ATTRIBUTE_RANGE") kind = 2;
    else if (k == "POLYGONS_IN_ATTRIBUTE_RANGE") kind = 3;
    if (kind) return c.Barred(1) ? AttributeRange(*t, kind, c.At(1)) : std::string();
    if (k == "THEME_NUMPOINTS" || k == "THEME_NUMARCS" || k == "THEME_NUMPOLYGONS") {
        const int want = k == "THEME_NUMPOINTS" ? 1 : k == "THEME_NUMARCS" ? 2 : 3;
        size_t n = 0;
        for (const VectorFeature& f : t->features) n += f.kind == want;
        return std::to_string(n);
    }
    if (k == "THEME_LEGEND_CLASSES") {
        // A legend of another kind answers "0", while an unknown theme has already given an empty
        // text.
        if (!t->legendKind.empty() && t->legendKind != c.At(1)) return "0";
        // The count, the kind, then three lines a class: symbol, range and
        // description (so descriptions stand on lines 5, 8, 11, ...).
        std::string a = std::to_string(t->classes.size()) + "\n" + c.At(1);
        for (const LegendClass& cl : t->classes) {
            a += "\n" + std::to_string(cl.colour & 0xFF) + " " + std::to_string((cl.colour >> 8) & 0xFF) + " " +
                 std::to_string((cl.colour >> 16) & 0xFF) + " " + std::to_string(cl.size) + " " +
                 std::to_string(cl.style);
            a += "\n" + Num(cl.low) + " " + Num(cl.high);
            a += "\n" + OneLine(cl.description);
        }
        return a;
    }
    return {};
}

// Writes the project as the commands that rebuild it, theme by theme in list order, which is also
// the drawing order. The order of the lines within a theme matters, since LoadFrom runs them one
// after another.
bool VectorProject::SaveTo(const std::string& path)
{
    std::string out = std::string(kProjectHeader) + "\n";
    auto line = [&](const qzl::Text& t) {
        // A builder that returns no text leaves out its line.
        if (t) out += t->str() + "\n";
    };
    for (const VectorTheme& t : m_themes) {
        const CString name(t.name.c_str());
        if (t.source == ThemeSource::Drawing) {
            line(qzl::ThemeNewDrawing(name));
            line(qzl::AutocadImport(CString(t.path.c_str()), name));
        } else {
            line(qzl::ThemeNew(name, CString(t.title.c_str()), CString(t.description.c_str())));
            if (t.source == ThemeSource::Shapefile) line(qzl::OrbalOpen(name, CString(t.path.c_str())));
            if (t.source == ThemeSource::Wms)
                line(qzl::WmsConnect(name, CString(t.wmsUrl.c_str()), CString(t.wmsLayers.c_str()),
                                     CString(t.wmsStyles.c_str())));
        }
        // After the data: opening the file again brings back its original coordinates, which then
        // need converting once more.
        if (t.convertFrom && t.convertTo && t.convertFrom != t.convertTo) {
            line(qzl::ThemeCoords(name, t.convertFrom, t.convertTo));
            line(qzl::OrbalCoordinateConversion(name, t.convertFrom, t.convertTo));
        }
        // These follow the data too, because the unique-value and ramp texts compute their classes
        // from the features loaded by then.
        for (const std::string& l : t.legendTexts) out += WithTheme(l, t.name) + "\n";
        line(qzl::ThemeShow(name, false));
    }
    std::error_code ec;
    const std::filesystem::path target = ResolvePath(path);
    return vortana::WriteFileAtomic(target, out);
}

bool VectorProject::LoadFrom(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(ResolvePath(path), ec)) return false;
    std::ifstream in(ResolvePath(path), std::ios::binary);
    if (!in) return false;
    std::string line;
    // Trimming accepts a header line that ends with a carriage return. A file that fails here has
    // not touched the current themes yet.
    if (!std::getline(in, line) || Trim(line) != kProjectHeader) return false;
    std::vector<VectorTheme> previous;
    // The replay needs an empty list, since THEME_NEW refuses a name already there. The old themes
    // end with this function and are not brought back if single lines fail.
    previous.swap(m_themes);
    while (std::getline(in, line)) {
        const auto c = qzl::Parse(line);
        if (c) ExecuteLocked(*c, true);  // a line that fails leaves that step out
    }
    // Themes come back hidden, as the main control expects after loading.
    for (VectorTheme& t : m_themes) t.shown = false;
    m_projectPath = path;
    // Set last, because the replayed commands mark the project as modified.
    m_modified = false;
    return true;
}

bool VectorProject::SaveLegendFile(const VectorTheme& t, const std::string& path, const std::string& kind) const
{
    if (!KindOfWord(kind) || (!t.legendKind.empty() && t.legendKind != kind)) return false;
    // The file holds the header, the kind and then the stored texts with a star in place of the
    // theme.
    std::string out = std::string(kLegendHeader) + "\n" + kind + "\n";
    for (const std::string& l : t.legendTexts) out += l + "\n";
    return vortana::WriteFileAtomic(ResolvePath(path), out);
}

// `t` must be an entry of m_themes and the caller must hold m_mu: the LEGEND_CHANGE texts are run
// through ExecuteLocked, which looks the theme up by name.
bool VectorProject::LoadLegendFile(VectorTheme& t, const std::string& path, const std::string& kind)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(ResolvePath(path), ec)) return false;
    std::ifstream in(ResolvePath(path), std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || Trim(line) != kLegendHeader) return false;
    if (!std::getline(in, line) || Trim(line) != kind || !KindOfWord(kind)) return false;
    // All or nothing: the theme's legend changes only when every text reads.
    VectorTheme copy = t;
    while (std::getline(in, line)) {
        if (Trim(line).empty()) continue;
        // The target theme's name goes where the star was, whichever theme the file was saved
        // from.
        const auto c = qzl::Parse(WithTheme(Trim(line), t.name));
        if (!c) return false;
        std::string raw = c->keyword + " *";
        for (size_t i = 1; i < c->Count(); ++i) raw += c->Barred(i) ? " |" + c->At(i) + "|" : " " + c->At(i);
        if (c->keyword == "LEGEND_CHANGE_COLOR" || c->keyword == "LEGEND_CHANGE_DESCRIPTION") {
            // Applied to the copy through the same path as a sent text.
            VectorTheme* real = &t;
            // ExecuteLocked reaches the listed theme and not `copy`, so the two change places for
            // the call. They are swapped back before the result is looked at, so a failure also
            // leaves the theme with its old legend.
            std::swap(*real, copy);
            const bool ok = ExecuteLocked(*c, true);
            std::swap(*real, copy);
            if (!ok) return false;
            continue;
        }
        // Any keyword that is not a legend text makes this fail, and the file with it.
        if (!LegendText(copy, *c, raw)) return false;
    }
    if (copy.legendKind != kind) return false;
    // A file naming a symbol or line style the legend dialogs do not offer is
    // refused as a whole, so the theme keeps a legend it can draw.
    if (kind != "POLYGON")
        for (const LegendClass& cl : copy.classes)
            if (cl.style + 1 < kFirstStyleCode || cl.style + 1 > kLastStyleCode) return false;
    t = std::move(copy);
    return true;
}

// Draws one legend class as a 24 x 24 icon and returns the bytes of a complete 24-bit BMP file. It
// uses the same LegendPainter calls as Render, with sizes held down to what the icon has room for.
std::string LegendBitmap(int kind, const LegendClass& c)
{
    // A BMP row must fill whole groups of four bytes. 24 x 3 = 72 does, so no padding is written;
    // another width would need it.
    constexpr int W = 24, H = 24, row = W * 3;
    std::vector<uint8_t> bgra(static_cast<size_t>(W * H * 4), 255);
    LegendPainter painter(bgra.data(), W, H);
    const long code = c.style + 1;
    if (kind == 1) {
        // The symbol as large as it is drawn, up to what the icon holds.
        painter.Point(12, 12, std::clamp(c.size, 1L, 5L), code, c.colour);
    } else if (kind == 2) {
        painter.Polyline({{2, 12}, {22, 12}}, std::clamp(c.size, 1L, 8L), code, c.colour);
    } else {
        // Cell size 1 shows two and a quarter pattern periods across the 18 filled pixels.
        painter.Fill({{{3, 3}, {21, 3}, {21, 21}, {3, 21}}}, c.colour, c.pattern1, c.pattern2, 1);
        const long border = std::clamp(c.size, 0L, 4L);
        if (border > 0)
            painter.Polyline({{3.5, 3.5}, {20.5, 3.5}, {20.5, 20.5}, {3.5, 20.5}, {3.5, 3.5}}, border, code,
                             c.border);
    }
    std::vector<uint8_t> px(static_cast<size_t>(row * H), 255);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t* s = &bgra[static_cast<size_t>((y * W + x) * 4)];
            // The painter's rows run top first and a BMP's bottom first, so row 0 goes to row 23.
            // The alpha byte is dropped.
            uint8_t* d = &px[static_cast<size_t>((H - 1 - y) * row + x * 3)];  // bottom-up rows
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    // A file header of 14 bytes and an info header of 40; the fields not set below stay 0.
    std::string bmp(54, '\0');
    auto u32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    // The size of the whole file: 54 + 72 x 24 = 1782.
    u32(2, static_cast<uint32_t>(54 + px.size()));
    u32(10, 54);
    u32(14, 40);
    u32(18, W);
    // A positive height is what marks the rows as stored bottom first.
    u32(22, H);
    bmp[26] = 1;
    bmp[28] = 24;
    u32(34, static_cast<uint32_t>(px.size()));
    bmp.append(reinterpret_cast<const char*>(px.data()), px.size());
    return bmp;
}

bool VectorProject::SaveLegendBitmap(const std::string& path, const VectorTheme& t, const std::string& kind,
                                     long number) const
{
    const int k = KindOfWord(kind);
    if (!k || number < 1 || static_cast<size_t>(number) > t.classes.size()) return false;
    return vortana::WriteFileAtomic(ResolvePath(path), LegendBitmap(k, t.classes[static_cast<size_t>(number) - 1]));
}

namespace {

std::vector<std::string> SplitCommas(const std::string& text)
{
    std::vector<std::string> parts;
    size_t pos = 0;
    // The test includes the end so that "a," gives "a" and an empty part, and an empty text gives
    // one empty part. Positions count, because layers and styles are paired by them.
    while (pos <= text.size()) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos) end = text.size();
        parts.push_back(Trim(text.substr(pos, end - pos)));
        pos = end + 1;
    }
    return parts;
}

std::string WmsThemeGetMapUrl(const VectorTheme& t, long width, long height, double xmin, double ymin, double xmax,
                              double ymax)
{
    FotrixServer server;
    server.url = t.wmsUrl.c_str();
    server.type = 1;
    // Layers and styles go in pairs; a style missing at the end of its list
    // is the service's own default.
    std::vector<std::string> layers = SplitCommas(t.wmsLayers), styles = SplitCommas(t.wmsStyles);
    std::string lines;
    for (size_t i = 0; i < layers.size(); ++i) {
        // An empty layer is left out together with the style in its place, and the later pairs
        // stay matched.
        if (layers[i].empty()) continue;
        if (!lines.empty()) lines += '\n';
        lines += layers[i];
        // One line per layer, the style after a backslash: layers "roads,rivers" with styles
        // ",blue" give "roads" and "rivers\blue".
        if (i < styles.size() && !styles[i].empty()) lines += "\\" + styles[i];
    }
    server.layers = lines.c_str();
    server.imageType = 2;  // PNG keeps the service's transparency
    server.srs = t.wmsSrs.c_str();
    return CFotrixCtrl::BuildGetMapUrl(server, width, height, xmin, ymin, xmax, ymax, true);
}

bool FetchWmsPicture(const std::string& url, DecodedImage* out)
{
    CByteArray body;
    CString error;
    long status = 0;
    if (!HttpGetData(url.c_str(), &body, INTERNET_FLAG_RELOAD, nullptr, &error, &status, HttpGetOptions()) ||
        status != 200 || body.GetSize() == 0)
        return false;
    // A service exception (an XML text) decodes as no picture.
    return DecodeImageBytesWithAlpha(body.GetData(), static_cast<size_t>(body.GetSize()), out) && out->width > 0 &&
           out->height > 0 && out->bytesPerPixel == 4;
}

// The territory's system as the connection gave it (the map control's
// default when it gave none).
std::string OwnWmsSystem(const VectorTheme& t)
{
    // The text "0" counts as no system given.
    return t.wmsSrs.empty() || t.wmsSrs == "0" ? std::string("EPSG:32632") : Upper(t.wmsSrs);
}

// The system to ask the theme's service in, from its capabilities. When
// the service is not reached, `reached` is false and the own system is
// asked for now; a document that does not read (or does not name the
// layers) leaves the own system too, as a service without capabilities
// was always asked. Empty when the document lists no system that fits;
// `listed` then holds the ones it does list.
std::string ChooseWmsSystem(const VectorTheme& t, bool* reached, std::vector<std::string>* listed)
{
    const std::string own = OwnWmsSystem(t);
    std::string address = t.wmsUrl;
    // The query has to follow a '?' or '&': "map" gets a '?', "map?file=a" an '&', and an address
    // already ending in either is used as it is.
    if (address.find('?') == std::string::npos) address += '?';
    else if (!address.empty() && address.back() != '?' && address.back() != '&') address += '&';
    address += "SERVICE=WMS&REQUEST=GetCapabilities&VERSION=1.1.1";
    CByteArray body;
    CString error;
    long status = 0;
    HttpGetOptions options;
    // Bounds the document to 64 MiB.
    options.maxBodyBytes = int64_t(64) << 20;
    *reached = HttpGetData(address.c_str(), &body, INTERNET_FLAG_RELOAD, nullptr, &error, &status, options) &&
               status == 200;
    if (!*reached) return own;
    const std::string text(reinterpret_cast<const char*>(body.GetData()), static_cast<size_t>(body.GetSize()));
    if (!wmssystems::ListedSystems(text, wmssystems::LayerNames(t.wmsLayers), listed)) return own;
    return wmssystems::Choose(own, *listed);
}

// A shown map-service theme that no system fits is drawn as nothing: the
// user hears why, once per theme and service in the session (every tile
// of every viewer comes here).
void TellNoWmsSystemFits(const VectorTheme& t, const std::vector<std::string>& listed)
{
    const std::string shown = t.title.empty() ? t.name : t.title;
    const std::string text = "Il layer \"" + shown + "\" non viene mostrato.\n\n" +
                             wmssystems::NoSystemMessage(t.wmsUrl, OwnWmsSystem(t), listed);
    // The first argument is the key that makes the notice appear once. It includes address and
    // layers, so connecting the theme elsewhere can bring a new notice.
    vortana::com::NotifyUserOnce("wms-no-system\n" + Upper(t.name) + "\n" + t.wmsUrl + "\n" + t.wmsLayers, text);
}

// The theme's picture of the box (in the territory's system). Asked in
// another system, the service draws the box that system gives the area,
// and the picture is laid back onto the territory's grid: a grid of
// points converted exactly, and straight lines between them (a few metres
// at most over a tile of a few kilometres), tell where each pixel was drawn.
bool FetchWmsPictureOfBox(const VectorTheme& t, long w, long h, double xmin, double ymin, double xmax, double ymax,
                          DecodedImage* out)
{
    // Chosen with no system to ask in means that none fits, so nothing is requested. Not chosen
    // with none means the service was not reached, and the own system is tried.
    if (t.wmsChosen && t.wmsAskSrs.empty()) return false;
    const std::string own = OwnWmsSystem(t);
    const std::string ask = t.wmsAskSrs.empty() ? own : t.wmsAskSrs;
    VectorTheme asked = t;
    asked.wmsSrs = ask;
    // Same system on both sides: the service's picture already lies on the wanted grid.
    if (ask == own) {
        const std::string url = WmsThemeGetMapUrl(asked, w, h, xmin, ymin, xmax, ymax);
        return !url.empty() && FetchWmsPicture(url, out);
    }
    const auto from = static_cast<CoordinateSystem>(wmssystems::NationalSystemOf(own));
    const auto to = static_cast<CoordinateSystem>(wmssystems::NationalSystemOf(ask));
    if (from == SystemNone || to == SystemNone) return false;
    // 16 cells need 17 points a side, so 289 points are converted instead of one per pixel, 65536
    // for a tile of 256 x 256.
    constexpr int kCells = 16;
    constexpr int kSide = kCells + 1;
    std::vector<double> gx(kSide * kSide), gy(kSide * kSide);
    double bx0 = HUGE_VAL, by0 = HUGE_VAL, bx1 = -HUGE_VAL, by1 = -HUGE_VAL;
    CConvertCoordinates conversion;
    for (int j = 0; j < kSide; ++j) {
        for (int i = 0; i < kSide; ++i) {
            // Grid row 0 is the top edge, in step with the picture's rows.
            double x = xmin + (xmax - xmin) * i / kCells, y = ymax - (ymax - ymin) * j / kCells;
            if (!conversion.Convert(from, to, &x, &y) || !std::isfinite(x) || !std::isfinite(y)) return false;
            gx[j * kSide + i] = x;
            gy[j * kSide + i] = y;
            // The box to ask for is the one that encloses all the converted points, since a
            // converted rectangle is generally tilted or bent.
            bx0 = std::min(bx0, x);
            by0 = std::min(by0, y);
            bx1 = std::max(bx1, x);
            by1 = std::max(by1, y);
        }
    }
    if (!(bx1 > bx0) || !(by1 > by0)) return false;
    const std::string url = WmsThemeGetMapUrl(asked, w, h, bx0, by0, bx1, by1);
    DecodedImage drawn;
    if (url.empty() || !FetchWmsPicture(url, &drawn)) return false;
    out->width = static_cast<int>(w);
    out->height = static_cast<int>(h);
    out->bytesPerPixel = 4;
    out->pixels.assign(static_cast<size_t>(w * h * 4), 0);  // transparent where the service drew nothing
    // Scaled by the size of the picture received, which need not be the w x h asked for.
    const double toColumn = drawn.width / (bx1 - bx0), toRow = drawn.height / (by1 - by0);
    for (long py = 0; py < h; ++py) {
        // The pixel centre in grid cells: in a tile 256 high, row 100 gives 100.5 x 16 / 256 =
        // 6.28, so cell 6 and 0.28 of the way to the next line.
        const double v = (py + 0.5) * kCells / double(h);
        // Held to the last cell, so that the next line of grid points, read below, exists.
        const int j = std::min(kCells - 1, static_cast<int>(v));
        const double fv = v - j;
        for (long px = 0; px < w; ++px) {
            const double u = (px + 0.5) * kCells / double(w);
            const int i = std::min(kCells - 1, static_cast<int>(u));
            const double fu = u - i;
            const int k = j * kSide + i;
            auto at = [&](const std::vector<double>& g) {
                // Weighs the cell's four corners: along the top edge, along the bottom edge, then
                // between the two.
                return (g[k] * (1 - fu) + g[k + 1] * fu) * (1 - fv) + (g[k + kSide] * (1 - fu) + g[k + kSide + 1] * fu) * fv;
            };
            // Y grows upwards and rows downwards, so rows are counted from the box's upper edge.
            const double column = (at(gx) - bx0) * toColumn, row = (by1 - at(gy)) * toRow;
            const long c = static_cast<long>(std::floor(column)), r = static_cast<long>(std::floor(row));
            // Pixels that fall outside the received picture keep the transparent value set above;
            // the others copy the pixel they land in, without blending.
            if (c < 0 || r < 0 || c >= drawn.width || r >= drawn.height) continue;
            std::memcpy(&out->pixels[static_cast<size_t>((py * w + px) * 4)],
                        &drawn.pixels[static_cast<size_t>((r * drawn.width + c) * 4)], 4);
        }
    }
    return true;
}

}  // namespace

// Draws the named themes, or each shown one when the list is empty, in three stages: copy the
// service themes, settle their systems and fetch their pictures, then paint. Returns false without
// touching `out` when the size or box is unusable or no theme qualifies.
bool VectorProject::Render(const std::vector<std::string>& themes, long width, long height, double xmin,
                           double ymin, double xmax, double ymax, DecodedImage* out)
{
    const long w = std::labs(width), h = std::labs(height);
    // At the limit a picture takes 16384 x 16384 x 4 = 1073741824 bytes, which a 32-bit long still
    // holds.
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
    if (!std::isfinite(xmin) || !std::isfinite(ymin) || !std::isfinite(xmax) || !std::isfinite(ymax) ||
        !(xmax > xmin) || !(ymax > ymin))
        return false;
    // The map-service themes' pictures are fetched without the lock: the
    // workers of every viewer draw through this one project at once, and a
    // slow service must not hold up the others or the commands.
    std::vector<VectorTheme> services;  // the shown ones, their records only
    {
        std::lock_guard<std::mutex> lock(m_mu);
        for (const VectorTheme& t : m_themes) {
            if (!t.shown || t.source != ThemeSource::Wms) continue;
            if (!themes.empty() &&
                std::none_of(themes.begin(), themes.end(), [&](const std::string& n) { return SameName(n, t.name); }))
                continue;
            // Copying just these fields keeps the time under the lock short; the features, which
            // may be many, are not needed for a request.
            VectorTheme record;
            record.name = t.name;
            record.title = t.title;
            record.wmsUrl = t.wmsUrl;
            record.wmsLayers = t.wmsLayers;
            record.wmsStyles = t.wmsStyles;
            record.wmsSrs = t.wmsSrs;
            record.wmsChosen = t.wmsChosen;
            record.wmsAskSrs = t.wmsAskSrs;
            services.push_back(std::move(record));
        }
    }
    for (VectorTheme& t : services) {
        if (t.wmsChosen) continue;
        // One reading of the capabilities per connection, whichever worker
        // draws first; the others wait for its answer.
        std::lock_guard<std::mutex> choosing(m_wmsChoiceMu);
        {
            std::lock_guard<std::mutex> lock(m_mu);
            const VectorTheme* current = Find(t.name);
            // Another worker may have found the answer while this one waited. It counts only if
            // address and layers are still the same, since a command may have reconnected the
            // theme.
            if (current && current->wmsChosen && current->wmsUrl == t.wmsUrl && current->wmsLayers == t.wmsLayers) {
                t.wmsChosen = true;
                t.wmsAskSrs = current->wmsAskSrs;
                continue;
            }
        }
        bool reached = false;
        std::vector<std::string> listed;
        // Runs without m_mu, as it waits for the network.
        t.wmsAskSrs = ChooseWmsSystem(t, &reached, &listed);
        if (!reached) continue;  // asked in its own system this time, read again next time
        t.wmsChosen = true;
        if (t.wmsAskSrs.empty()) TellNoWmsSystemFits(t, listed);
        std::lock_guard<std::mutex> lock(m_mu);
        // Looked up afresh because the theme may have been deleted or reconnected during the
        // download; the answer must not be stored on a different connection.
        VectorTheme* current = Find(t.name);
        if (current && current->wmsUrl == t.wmsUrl && current->wmsLayers == t.wmsLayers) {
            current->wmsChosen = true;
            current->wmsAskSrs = t.wmsAskSrs;
        }
    }
    std::map<std::string, DecodedImage> pictures;  // by upper-case theme name
    for (const VectorTheme& t : services) {
        DecodedImage picture;
        // A picture that fails leaves no entry, and the theme is passed over when painting.
        if (FetchWmsPictureOfBox(t, w, h, xmin, ymin, xmax, ymax, &picture)) pictures[Upper(t.name)] = std::move(picture);
    }

    // The list may have changed since the copies were made, so what follows reads the themes as
    // they are now and matches the pictures by name.
    std::lock_guard<std::mutex> lock(m_mu);
    DecodedImage image;
    image.width = static_cast<int>(w);
    image.height = static_cast<int>(h);
    image.bytesPerPixel = 4;
    // Transparent white: laid over the terrain by alpha it shows nothing,
    // and a consumer that multiplies instead finds a neutral white.
    image.pixels.assign(static_cast<size_t>(w * h * 4), 255);
    for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 0;
    LegendPainter painter(image.pixels.data(), w, h);
    const double sx = double(w) / (xmax - xmin), sy = double(h) / (ymax - ymin);
    // World to pixels: for a box 1000 wide and a picture 500 wide, 200 units from the left edge is
    // pixel 100. PY counts from ymax because rows run downwards.
    auto PX = [&](double x) { return (x - xmin) * sx; };
    auto PY = [&](double y) { return (ymax - y) * sy; };
    // A pattern bit covers a few pixels of a large picture, so that a hatch
    // stays a hatch on the terrain rather than a grey tint; tiles of one
    // level hold whole periods, so their hatches meet at the tile edges.
    const long cell = std::max(1L, std::max(w, h) / 128);
    // Bottom of the list first: the first theme ends on top.
    bool drawn = false;
    std::vector<Ring> rings;
    std::vector<std::pair<double, double>> line;
    for (auto it = m_themes.rbegin(); it != m_themes.rend(); ++it) {
        const VectorTheme& t = *it;
        if (!t.shown) continue;
        if (!themes.empty() &&
            std::none_of(themes.begin(), themes.end(), [&](const std::string& n) { return SameName(n, t.name); }))
            continue;
        // Set even if the theme has no features or its service gave no picture; the result is then
        // a transparent picture rather than a failure.
        drawn = true;
        if (t.source == ThemeSource::Wms) {
            // In its place among the themes: what lies above it covers it.
            const auto found = pictures.find(Upper(t.name));
            if (found != pictures.end()) ComposeOver(&image, found->second);
            continue;
        }
        for (const VectorFeature& f : t.features) {
            const LegendClass* cl = ClassOf(t, f);
            // Features without a class are drawn in plain red, size 2, solid, so they remain
            // visible.
            const uint32_t colour = cl ? cl->colour : 0x000000FFu;
            const long size = cl ? std::clamp(cl->size, 0L, 64L) : 2;
            const long code = cl ? cl->style + 1 : 1;
            if (f.kind == 1) {
                for (size_t i = 0; i < f.x.size(); ++i) {
                    const double px = PX(f.x[i]), py = PY(f.y[i]);
                    // The margin lets symbols centred outside the picture still reach in: the
                    // largest extends 128 pixels plus half its brush. Written as a negation, the
                    // test also drops coordinates that are not numbers.
                    if (!(px > -300 && py > -300 && px < w + 300 && py < h + 300)) continue;
                    painter.Point(px, py, std::max(1L, size), code, colour);
                }
                continue;
            }
            // The parts in picture pixels.
            rings.clear();
            size_t start = 0;
            for (int p : f.parts) {
                Ring r;
                // Each part becomes its own ring, cut short if the sizes claim more points than
                // there are.
                for (size_t i = start; i < start + static_cast<size_t>(p) && i < f.x.size(); ++i)
                    r.emplace_back(PX(f.x[i]), PY(f.y[i]));
                start += static_cast<size_t>(p);
                if (!r.empty()) rings.push_back(std::move(r));
            }
            if (f.kind == 3) {
                const uint32_t p1 = cl ? cl->pattern1 : 0xFFFFFFFFu, p2 = cl ? cl->pattern2 : 0xFFFFFFFFu;
                // Filled with all rings together so that holes stay open, and before the borders
                // so that they lie on top.
                painter.Fill(rings, colour, p1, p2, cell);
                // The border: the legend's width (0 draws none) and style.
                const long border = cl ? size : 1;
                for (Ring& r : rings) {
                    // The border follows the points given, so an open ring has to be closed for
                    // it; Fill joins last to first by itself.
                    if (r.front() != r.back()) r.push_back(r.front());
                    painter.Polyline(r, border, code, cl ? cl->border : 0);
                }
            } else {
                // Unlike a polygon's border, a line of size 0 is still drawn, one pixel wide.
                for (const Ring& r : rings) painter.Polyline(r, std::max(1L, size), code, colour);
            }
        }
    }
    // Nothing to draw is no picture: the caller keeps its tile as it is.
    if (!drawn) return false;
    *out = std::move(image);
    return true;
}

// --- drawing exchange files ---------------------------------------------------------

bool ReadDxf(const std::string& text, std::vector<VectorFeature>* features, std::vector<std::string>* fields)
{
    // Group code and value lines in pairs.
    std::vector<std::pair<int, std::string>> pairs;
    std::istringstream in(text);
    std::string code, value;
    // A last code line without its value is ignored.
    while (std::getline(in, code) && std::getline(in, value)) {
        const std::string c = Trim(code);
        int n = 0;
        auto r = std::from_chars(c.data(), c.data() + c.size(), n);
        // A code that is not a whole number means the lines are out of step or this is no such
        // text, so the file is refused.
        if (r.ec != std::errc() || r.ptr != c.data() + c.size()) return false;
        pairs.emplace_back(n, Trim(value));
        // Bounds the memory a very long file can take.
        if (pairs.size() > 50000000) return false;
    }
    if (pairs.empty()) return false;
    fields->assign({"LAYER", "ENTITY"});
    features->clear();
    bool inEntities = false, sawSection = false;
    size_t i = 0;
    auto number = [](const std::string& s) {
        double d = 0;
        // A coordinate that cannot be read counts as 0, so the X and Y lists stay paired.
        return ReadNumber(s, &d) ? d : 0.0;
    };
    while (i < pairs.size()) {
        const auto& [c, v] = pairs[i];
        if (c == 0 && v == "SECTION") {
            sawSection = true;
            // The section's name stands in the pair right after, under code 2. Entities in other
            // sections, such as block definitions, are not collected.
            inEntities = i + 1 < pairs.size() && pairs[i + 1].first == 2 && pairs[i + 1].second == "ENTITIES";
            ++i;
            continue;
        }
        if (c == 0 && v == "ENDSEC") {
            inEntities = false;
            ++i;
            continue;
        }
        if (!inEntities || c != 0) {
            ++i;
            continue;
        }
        // An entity: its pairs up to the next code 0.
        const std::string type = v;
        size_t j = i + 1;
        while (j < pairs.size() && pairs[j].first != 0) ++j;
        VectorFeature f;
        // Used when the entity names no layer.
        std::string layer = "0";
        std::vector<double> xs, ys;
        double x1 = 0, y1 = 0;
        bool has1 = false;
        int flags = 0;
        for (size_t k = i + 1; k < j; ++k) {
            const int gc = pairs[k].first;
            const std::string& gv = pairs[k].second;
            if (gc == 8) layer = gv;
            else if (gc == 10) xs.push_back(number(gv));
            else if (gc == 20) ys.push_back(number(gv));
            else if (gc == 11) { x1 = number(gv); has1 = true; }
            else if (gc == 21) y1 = number(gv);
            else if (gc == 70) flags = static_cast<int>(number(gv));
        }
        // Moves on before the entity is judged, so the `continue` for unsupported types below
        // cannot loop on the same one.
        i = j;
        if (type == "POLYLINE") {
            // Old-style polylines: VERTEX entities up to SEQEND.
            xs.clear();
            ys.clear();
            while (i < pairs.size() && pairs[i].first == 0 && pairs[i].second == "VERTEX") {
                size_t e = i + 1;
                while (e < pairs.size() && pairs[e].first != 0) ++e;
                double vx = 0, vy = 0;
                for (size_t k = i + 1; k < e; ++k) {
                    if (pairs[k].first == 10) vx = number(pairs[k].second);
                    if (pairs[k].first == 20) vy = number(pairs[k].second);
                }
                xs.push_back(vx);
                ys.push_back(vy);
                i = e;
            }
            // Also steps over the end marker's own pairs. If it is missing, the outer loop carries
            // on with whatever entity comes next.
            if (i < pairs.size() && pairs[i].first == 0 && pairs[i].second == "SEQEND") {
                ++i;
                while (i < pairs.size() && pairs[i].first != 0) ++i;
            }
        }
        const size_t n = std::min(xs.size(), ys.size());
        if (type == "POINT" && n >= 1) {
            f.kind = 1;
            f.x = {xs[0]};
            f.y = {ys[0]};
        } else if (type == "LINE" && n >= 1 && has1) {
            // A line without its end point (code 11) is left out.
            f.kind = 2;
            f.x = {xs[0], x1};
            f.y = {ys[0], y1};
        } else if ((type == "LWPOLYLINE" || type == "POLYLINE") && n >= 2) {
            f.x.assign(xs.begin(), xs.begin() + static_cast<long>(n));
            f.y.assign(ys.begin(), ys.begin() + static_cast<long>(n));
            const bool closed = (flags & 1) != 0;
            // Bit 1 of the flags marks a closed line. With at least three points it becomes a
            // polygon whose first point is repeated, as PolygonLabelPoint needs: a triangle ends
            // up with 4 points. A closed line of two points stays an arc.
            if (closed && n >= 3) {
                f.kind = 3;
                if (f.x.front() != f.x.back() || f.y.front() != f.y.back()) {
                    f.x.push_back(f.x.front());
                    f.y.push_back(f.y.front());
                }
            } else {
                f.kind = 2;
            }
        } else {
            continue;
        }
        f.parts = {static_cast<int>(f.x.size())};
        // In the order of the field names set at the top.
        f.values = {layer, type};
        features->push_back(std::move(f));
    }
    // Pairs without a single section are no drawing. A drawing with sections but no usable entity
    // succeeds with an empty list.
    return sawSection;
}

}  // namespace fotrix
