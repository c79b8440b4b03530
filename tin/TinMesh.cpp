#include "TinMesh.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdio>
#include <thread>
#include <cstring>
#include <filesystem>
#include <cmath>
#include <cerrno>
#include <memory>
#include <string>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "Errors.h"
#include "InOrderThreads.h"
#include "FileUtils.h"
#include "InputChecks.h"
#include "PathResolve.h"
#include "PathUtil.h"
#include "Polygon3D.h"
#include "Qztin2ResourceState.h"

namespace {

std::atomic<unsigned>& creationThreads()
{
    static std::atomic<unsigned> threads{0};
    return threads;
}


uint64_t keyOf(unsigned column, unsigned row) { return (static_cast<uint64_t>(column) << 32) | row; }

// "EL_<c>_<r>" exactly as "El_%d_%d" writes it (upper-cased by the reader).
bool parseElementSection(const CString& name, unsigned* column, unsigned* row)
{
    int c = 0, r = 0, used = 0;
    if (std::sscanf(name, "EL_%d_%d%n", &c, &r, &used) != 2 || used != name.GetLength() || c < 0 || r < 0)
        return false;
    CString canonical;
    canonical.Format("EL_%d_%d", c, r);
    if (canonical != name) return false;
    *column = static_cast<unsigned>(c);
    *row = static_cast<unsigned>(r);
    return true;
}

}  // namespace

void CTinWrittenElements::Reset() { m_elements.clear(); }

void CTinWrittenElements::AddElement(unsigned column, unsigned row, const CTinElementInfo& info)
{
    for (Element& e : m_elements)
        if (e.column == column && e.row == row) {
            e.info = info;
            return;
        }
    m_elements.push_back({column, row, info});
}

BOOL CTinWrittenElements::GetExtent(double* xmin, double* ymin, double* xmax, double* ymax) const
{
    if (m_elements.empty()) return FALSE;
    *xmin = *ymin = DBL_MAX;
    *xmax = *ymax = -DBL_MAX;
    for (const Element& e : m_elements) {
        *xmin = std::min(*xmin, e.info.xmin);
        *ymin = std::min(*ymin, e.info.ymin);
        *xmax = std::max(*xmax, e.info.xmax);
        *ymax = std::max(*ymax, e.info.ymax);
    }
    return TRUE;
}

void SetCreationThreads(unsigned threads) { creationThreads().store(threads); }

unsigned tinthreads::CreationThreadsFor(size_t count)
{
    // The processor count is asked once: each asking reads a system file.
    static const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const unsigned wanted = creationThreads().load();
    return static_cast<unsigned>(std::min<size_t>(wanted ? wanted : hardware, std::max<size_t>(count, 1)));
}
unsigned GetCreationThreads() { return creationThreads().load(); }

CTinMesh::CTinMesh()
{
    ResetAll();
    m_tolerance = 1e-6;
}

CTinMesh::~CTinMesh() { ResetAll(); }

void CTinMesh::ResetAll()
{
    m_elementFolder.Empty();
    m_modelPath.Empty();
    m_xmin = m_ymin = m_zmin = DBL_MAX;
    m_xmax = m_ymax = m_zmax = -DBL_MAX;
    m_tolerance = 0.0;
    m_elementSize = 0.0;
    m_elementsX = m_elementsY = 0;
    for (int i = 0; i < 5; ++i) m_nPoints[i] = m_nTriangles[i] = 0;
    m_written.Reset();
    m_creator.RemoveAll();
    m_elements.clear();
    m_search.Close();
    m_state = TIN_CLOSED;
}

BOOL CTinMesh::TinOpen(CIniFile& ini, int onlyTs4, double* blobSize)
{
    const CString path = ini.GetPath();
    if (m_state == TIN_OPEN && !path.IsEmpty() && m_modelPath.CompareNoCase(path) == 0) {
        if (blobSize) ini.ReadDouble("ALL", "BlobSize", *blobSize);
        return TRUE;
    }
    ResetAll();
    auto fail = [&]() {
        ResetAll();
        if (blobSize) *blobSize = 0.0;
        return FALSE;
    };
    if (path.IsEmpty() || !FileExists(path)) return fail();

    m_modelPath = path;
    CString folder, title;
    SplitPath(path, &folder, &title, nullptr);
    m_elementFolder = folder.IsEmpty() ? title : tinpath::Join(folder, title);

    bool all = true;
    all &= ini.ReadUInt("ALL", "ElementsX", m_elementsX) != 0;
    all &= ini.ReadUInt("ALL", "ElementsY", m_elementsY) != 0;
    all &= ini.ReadDouble("ALL", "xMin", m_xmin) != 0;
    all &= ini.ReadDouble("ALL", "yMin", m_ymin) != 0;
    all &= ini.ReadDouble("ALL", "zMin", m_zmin) != 0;
    all &= ini.ReadDouble("ALL", "xMax", m_xmax) != 0;
    all &= ini.ReadDouble("ALL", "yMax", m_ymax) != 0;
    all &= ini.ReadDouble("ALL", "zMax", m_zmax) != 0;
    all &= ini.ReadDouble("ALL", "Tolerance", m_tolerance) != 0;
    all &= ini.ReadUInt("ALL", "nPoints", m_nPoints[0]) != 0;
    all &= ini.ReadUInt("ALL", "nTriangles", m_nTriangles[0]) != 0;
    if (!all) {
        CString message;
        {
            CQztin2ResourceState guard;
            message.Format(LoadResourceString(IDS_TIN_BAD_MODEL_FILE).c_str(), m_modelPath.c_str());
        }
        Errors_Add(message);
        return fail();
    }

    m_state = TIN_OPEN;
    if (blobSize) ini.ReadDouble("ALL", "BlobSize", *blobSize);
    {
        // Element squares have this fixed side, the last ones cut by the
        // bounds; a size that does not lay the grid's columns and rows over
        // the bounds is not used.
        double size = 0.0;
        m_elementSize = 0.0;
        if (ini.ReadDouble("ALL", "BlobSize", size) && std::isfinite(size) && size > 0.0) {
            auto fits = [size](double extent, unsigned count) {
                if (count == 0) return false;
                // The builder rounds the counts up only past 1e-4 of a size.
                const double slack = 1e-4 * size + 1e-9 * std::fabs(extent);
                return (count - 1) * size < extent + slack && count * size >= extent - slack;
            };
            if (fits(m_xmax - m_xmin, m_elementsX) && fits(m_ymax - m_ymin, m_elementsY)) m_elementSize = size;
        }
    }
    // Level totals form a chain: a level is read only when the previous
    // level's point count is present.
    for (int level = 1; level <= 4; ++level) {
        CString key;
        key.Format("nPoints_%d", level);
        if (!ini.ReadUInt("ALL", key, m_nPoints[level])) break;
        key.Format("nTriangles_%d", level);
        ini.ReadUInt("ALL", key, m_nTriangles[level]);
    }

    // Whether a level exists is decided by its files.
    CStringArray files;
    ListFiles(m_elementFolder, "*.tin", &files);  // appends
    if (files.IsEmpty()) m_nPoints[0] = m_nTriangles[0] = 0;
    for (int level = 1; level <= 4; ++level) {
        CString pattern;
        pattern.Format("*.ts%d", level);
        files.RemoveAll();
        ListFiles(m_elementFolder, pattern, &files);
        if (files.IsEmpty()) {
            m_nPoints[level] = m_nTriangles[level] = 0;
        } else if (m_nPoints[level] == 0 || m_nTriangles[level] == 0) {
            m_nPoints[level] = 3;
            m_nTriangles[level] = 1;
        }
    }
    if (onlyTs4)
        for (int level = 0; level < 4; ++level) m_nPoints[level] = m_nTriangles[level] = 0;

    if (m_elementsX == 0 || m_elementsY == 0) return fail();

    // The sections are visited rather than the whole grid, so a damaged
    // element count costs nothing; the result is the same map.
    CStringArray sections;
    ini.GetSectionNames(sections);
    for (const CString& name : sections) {
        unsigned c, r;
        if (!parseElementSection(name, &c, &r) || c >= m_elementsX || r >= m_elementsY) continue;
        const int ci = static_cast<int>(c), ri = static_cast<int>(r);
        CTinElementInfo e;
        int np = 0, nt = 0;
        bool present = ini.ReadElementString(ci, ri, "Path", e.Path) != 0;
        present &= ini.ReadElementDouble(ci, ri, "xMin", e.xmin) != 0;
        present &= ini.ReadElementDouble(ci, ri, "yMin", e.ymin) != 0;
        present &= ini.ReadElementDouble(ci, ri, "zMin", e.zmin) != 0;
        present &= ini.ReadElementDouble(ci, ri, "xMax", e.xmax) != 0;
        present &= ini.ReadElementDouble(ci, ri, "yMax", e.ymax) != 0;
        present &= ini.ReadElementDouble(ci, ri, "zMax", e.zmax) != 0;
        present &= ini.ReadElementInt(ci, ri, "nPoints", np) != 0;
        present &= ini.ReadElementInt(ci, ri, "nTriangles", nt) != 0;
        // Model files may come from streamed projects: an element file is
        // taken only by a plain name inside the element folder.
        if (!present || !tinpath::IsPlainFileName(e.Path)) continue;
        e.nPoints = static_cast<unsigned>(np);
        e.nTriangles = static_cast<unsigned>(nt);
        ini.ReadElementDouble(ci, ri, "xMinTextGeoref", e.xMinTextGeoref);
        ini.ReadElementDouble(ci, ri, "yMaxTextGeoref", e.yMaxTextGeoref);
        int v = 0;
        if (ini.ReadElementInt(ci, ri, "nPoints_1", v)) {
            e.nPoints_1 = static_cast<unsigned>(v);
            if (ini.ReadElementInt(ci, ri, "nTriangles_1", v)) e.nTriangles_1 = static_cast<unsigned>(v);
            if (ini.ReadElementInt(ci, ri, "nPoints_2", v)) {
                e.nPoints_2 = static_cast<unsigned>(v);
                if (ini.ReadElementInt(ci, ri, "nTriangles_2", v)) e.nTriangles_2 = static_cast<unsigned>(v);
            }
        }
        m_elements[keyOf(c, r)] = e;
    }
    if (m_elements.empty()) return fail();
    m_search.Initialize(this, 50);
    return TRUE;
}

void CTinMesh::ForEachElement(const std::function<void(unsigned, unsigned)>& f) const
{
    if (m_state != TIN_OPEN) return;
    for (const auto& entry : m_elements) f(static_cast<unsigned>(entry.first >> 32), static_cast<unsigned>(entry.first));
}

BOOL CTinMesh::TinClose()
{
    ResetAll();
    return TRUE;
}

BOOL CTinMesh::isPresent(int level) const
{
    return m_state == TIN_OPEN && m_nPoints[level] != 0 && m_nTriangles[level] != 0;
}

const CTinElementInfo* CTinMesh::info(unsigned column, unsigned row) const
{
    if (m_state != TIN_OPEN) return nullptr;
    auto it = m_elements.find(keyOf(column, row));
    return it == m_elements.end() ? nullptr : &it->second;
}

BOOL CTinMesh::TinGetBounds(double* xmin, double* ymin, double* zmin, double* xmax, double* ymax, double* zmax) const
{
    if (m_state != TIN_OPEN) return FALSE;
    *xmin = m_xmin; *ymin = m_ymin; *zmin = m_zmin;
    *xmax = m_xmax; *ymax = m_ymax; *zmax = m_zmax;
    return TRUE;
}

BOOL CTinMesh::TinGetNumberElements(unsigned* x, unsigned* y) const
{
    if (m_state != TIN_OPEN) {
        *x = *y = 0;
        return FALSE;
    }
    *x = m_elementsX;
    *y = m_elementsY;
    return TRUE;
}

BOOL CTinMesh::TinIsExists(unsigned column, unsigned row) const { return info(column, row) ? TRUE : FALSE; }

BOOL CTinMesh::TinGetExtentElement(unsigned column, unsigned row, double* xmin, double* ymin, double* zmin,
                                   double* xmax, double* ymax, double* zmax) const
{
    const CTinElementInfo* e = info(column, row);
    if (!e) {
        *xmin = *ymin = *zmin = *xmax = *ymax = *zmax = 0.0;
        return FALSE;
    }
    *xmin = e->xmin; *ymin = e->ymin; *zmin = e->zmin;
    *xmax = e->xmax; *ymax = e->ymax; *zmax = e->zmax;
    return TRUE;
}

BOOL CTinMesh::TinGetTextGeorefElement(unsigned column, unsigned row, double* x, double* y) const
{
    const CTinElementInfo* e = info(column, row);
    if (!e) {
        *x = *y = 0.0;
        return FALSE;
    }
    *x = e->xMinTextGeoref;
    *y = e->yMaxTextGeoref;
    return TRUE;
}

BOOL CTinMesh::TinGetPathFileElement(unsigned column, unsigned row, CString& path, bool absolute) const
{
    const CTinElementInfo* e = info(column, row);
    if (!e) {
        path.Empty();
        return FALSE;
    }
    path = absolute ? tinpath::Join(m_elementFolder, e->Path) : e->Path;
    return TRUE;
}

BOOL CTinMesh::TinGetPathFileElementStrip(unsigned column, unsigned row, CString& path, int level,
                                          bool absolute) const
{
    if (level > 2) {
        if (m_state != TIN_OPEN) {
            path.Empty();
            return FALSE;
        }
        CString name;
        name.Format("El_%d_%d.ts%d", static_cast<int>(column), static_cast<int>(row), level);
        path = absolute ? tinpath::Join(m_elementFolder, name) : name;
        return TRUE;
    }
    if (!TinGetPathFileElement(column, row, path, absolute)) return FALSE;
    CString ext;
    ext.Format("ts%d", level);
    path = ReplaceFileExtension(path, ext);
    return TRUE;
}

CString CTinMesh::GetPathRelativeFileElement(unsigned column, unsigned row, const char* suffix) const
{
    CString name;
    name.Format("El_%d_%d%s", static_cast<int>(column), static_cast<int>(row), suffix ? suffix : "");
    return name;
}

CString CTinMesh::GetPathAbsoluteFileElement(unsigned column, unsigned row, const char* suffix) const
{
    return tinpath::Join(m_elementFolder, GetPathRelativeFileElement(column, row, suffix));
}

BOOL CTinMesh::TinGetPointsAndTriangles(int column, int row, CPoint3DArray& points, CTriangleArray& triangles) const
{
    points.RemoveAll();
    triangles.RemoveAll();
    if (m_state != TIN_OPEN) return FALSE;
    CString path;
    if (!TinGetPathFileElement(static_cast<unsigned>(column), static_cast<unsigned>(row), path, true) ||
        path.IsEmpty() || !FileExists(path))
        return FALSE;
    return CTinBuilder::TinGetPointsAndTriangles(path, points, triangles);
}

BOOL CTinMesh::TinGetPointsAndStrips(int column, int row, CPoint3DArray& points, CStrip& strip, int level) const
{
    points.RemoveAll();
    if (m_state != TIN_OPEN) return FALSE;
    CString path;
    if (!TinGetPathFileElementStrip(static_cast<unsigned>(column), static_cast<unsigned>(row), path, level, true) ||
        path.IsEmpty())
        return FALSE;
    return CTinBuilder::TinGetPointsAndStrips(path, points, strip);
}

BOOL CTinMesh::TinGetPointsAndStripsTriangles(int column, int row, CPoint3DArray& points, CTriangleArray& triangles,
                                              int level) const
{
    CStrip strip;
    if (TinGetPointsAndStrips(column, row, points, strip, level) && strip.GetTriangles(triangles)) {
        const size_t np = static_cast<size_t>(points.GetSize());
        bool valid = true;
        for (const CTriangle& t : triangles) valid &= t.i0 < np && t.i1 < np && t.i2 < np;
        if (valid) return TRUE;
    }
    points.RemoveAll();
    triangles.RemoveAll();
    return FALSE;
}

template <class F>
BOOL CTinMesh::evaluate(MeshType level, double x, double y, F&& f)
{
    if (m_state != TIN_OPEN) return FALSE;
    CTriangle3D triangle;
    double atX = x, atY = y;
    if (!m_search.Search(level, x, y, triangle, &atX, &atY)) return FALSE;
    f(triangle, atX, atY);
    return TRUE;
}

BOOL CTinMesh::TinEvaluate(MeshType level, double x, double y, double* z)
{
    *z = 0.0;
    return evaluate(level, x, y, [&](const CTriangle3D& t, double atX, double atY) { *z = t.Evaluate(atX, atY); });
}

BOOL CTinMesh::TinEvaluateSlope(MeshType level, double x, double y, double* slope)
{
    return evaluate(level, x, y, [&](const CTriangle3D& t, double, double) { *slope = t.EvaluateSlope(x, y); });
}

BOOL CTinMesh::TinEvaluateAspect(MeshType level, double x, double y, double* aspect)
{
    return evaluate(level, x, y, [&](const CTriangle3D& t, double, double) { *aspect = t.EvaluateAspect(x, y); });
}

BOOL CTinMesh::TinBeginCreate(const char* path, double threshold, double tolerance)
{
    ResetAll();
    if (!path || !*path) return FALSE;
    if (FileExists(path)) std::remove(vortana::ResolvePath(path).c_str());
    m_modelPath = path;
    CString folder, title;
    SplitPath(path, &folder, &title, nullptr);
    m_elementFolder = folder.IsEmpty() ? title : tinpath::Join(folder, title);
    if (!FolderExists(m_elementFolder) && !CreateFolderTree(m_elementFolder)) {
        ResetAll();
        return FALSE;
    }
    m_threshold = threshold;
    m_tolerance = tolerance;
    m_state = TIN_CREATING;
    return TRUE;
}

BOOL CTinMesh::addSource(const CDataInput& source, bool openToo)
{
    if (m_state != TIN_CREATING && !(openToo && m_state == TIN_OPEN)) return FALSE;
    m_creator.AddSource(source);
    return TRUE;
}

BOOL CTinMesh::TinAddPointsDouble(int count, double* x, double* y, double* z)
{
    if (m_state != TIN_CREATING) return FALSE;
    return addSource(CDataInput(DATA_POINTS, count, x, y, z), false);
}

BOOL CTinMesh::TinAddPointsXYZ(const char* path, double parameter, int columnX, int columnY, int columnZ)
{
    if (m_state != TIN_CREATING) return FALSE;
    return addSource(CDataInput(DATA_POINTS, DATA_FILE_XYZ, path, parameter, columnX, columnY, columnZ), false);
}

BOOL CTinMesh::TinAddPointsGridAscii(const char* path, double parameter)
{
    if (m_state != TIN_CREATING) return FALSE;
    return addSource(CDataInput(DATA_POINTS, DATA_FILE_ASCII_GRID, path, parameter, -1, -1, -1), false);
}

BOOL CTinMesh::TinAddPointsRaster(const char* path, double cellSize, double xOrigin, double yTop, long rows,
                                  long columns, long bytesPerSample, int bigEndian, double parameter, double zScale)
{
    if (m_state != TIN_CREATING) return FALSE;
    return addSource(CDataInput(DATA_POINTS, DATA_FILE_RAW_DEM, path, cellSize, xOrigin, yTop, rows, columns,
                                bytesPerSample, bigEndian, parameter, zScale),
                     false);
}

BOOL CTinMesh::TinAddPointsOrbal(COrbalDatasetInfo& info, const char* field)
{
    if (m_state != TIN_CREATING) return FALSE;
    return addSource(CDataInput(DATA_POINTS, info, field), false);
}

BOOL CTinMesh::TinAddBreakline(COrbalDatasetInfo& info, const char* field)
{
    if (m_state != TIN_CREATING && m_state != TIN_OPEN) return FALSE;
    return addSource(CDataInput(DATA_BREAKLINES_3D, info, field), true);
}

BOOL CTinMesh::TinAddReplacePolygons(COrbalDatasetInfo& info, const char* field)
{
    if (m_state != TIN_CREATING && m_state != TIN_OPEN) return FALSE;
    return addSource(CDataInput(DATA_REPLACE_POLYGONS, info, field), true);
}

BOOL CTinMesh::TinAddClipPolygons(COrbalDatasetInfo& info)
{
    if (m_state != TIN_CREATING && m_state != TIN_OPEN) return FALSE;
    return addSource(CDataInput(DATA_CLIP_POLYGONS, info, nullptr), true);
}

BOOL CTinMesh::TinAddErasePolygons(COrbalDatasetInfo& info)
{
    if (m_state != TIN_CREATING && m_state != TIN_OPEN) return FALSE;
    return addSource(CDataInput(DATA_ERASE_POLYGONS, info, nullptr), true);
}

BOOL CTinMesh::TinGetExtentToCreate(double* xmin, double* ymin, double* xmax, double* ymax)
{
    if (m_state != TIN_CREATING) return FALSE;
    return m_creator.GetExtentToCreate(xmin, ymin, xmax, ymax);
}

namespace {

void removeFile(const CString& path)
{
    std::error_code ec;
    std::filesystem::remove(vortana::ResolvePath(path.str()), ec);
}

// A level file. The file an earlier build of the model left under that name
// (a plain file of one name) is written into as it is: removed and made
// again, each new file passes over the slots of those just removed, which the
// file system keeps from reuse for a while. Any other entry of that name, in
// any case, goes first and the file is made anew, as Save makes it.
int saveLevel(CTinBuilder& builder, tinpath::FolderNames& names, const CString& path)
{
    const std::filesystem::path exact = tinpath::ResolveNew(path);
    struct stat st {};
    if (!exact.empty() && ::lstat(exact.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
        return builder.SaveOver(path);
    names.Remove(path);
    return builder.Save(path);
}

// A chain end in a border list: the start or end point of one segment.
struct ChainEnd {
    CSegment3DArray* list;
    size_t segment;
    bool atEnd;
    CPoint3D& point() const
    {
        CSegment3D& s = list->vec()[segment];
        return atEnd ? s.end : s.start;
    }
};

// One border list: its segments split into the two sides' groups, each
// merged into a chain; byX exchanges the roles of x and y. firstOfSecond is
// where the second element's segments start in the list (npos: unknown).
void mergeBorder(CSegment3DArray& list, bool horizontal, double t, std::vector<ChainEnd>& ends,
                 size_t firstOfSecond)
{
    auto across = [&](const CPoint3D& p) { return horizontal ? p.y : p.x; };
    auto along = [&](const CPoint3D& p) { return horizontal ? p.x : p.y; };
    struct Owned {
        CPoint3D p;
        int owner;
    };
    std::vector<Owned> groups[2];
    std::vector<CSegment3D> groupSegments[2];
    double founder[2] = {0, 0};
    for (size_t i = 0; i < list.vec().size(); ++i) {
        const CSegment3D& s = list.vec()[i];
        int g = -1;
        for (int k = 0; k < 2 && g < 0; ++k) {
            if (groups[k].empty()) {
                founder[k] = across(s.start);
                g = k;
            } else if (std::fabs(across(s.start) - founder[k]) <= t) {
                g = k;
            }
        }
        if (g < 0) continue;
        const int owner = firstOfSecond != static_cast<size_t>(-1) && i >= firstOfSecond ? 1 : 0;
        groups[g].push_back({s.start, owner});
        groups[g].push_back({s.end, owner});
        groupSegments[g].push_back(s);
    }
    std::vector<CSegment3D> merged;
    std::vector<std::pair<size_t, size_t>> chains;  // first and last segment of each chain
    for (int g = 0; g < 2; ++g) {
        std::vector<Owned>& pts = groups[g];
        if (pts.empty()) continue;
        const size_t first = merged.size();
        if (horizontal && pts.size() == 2) {
            merged.push_back(groupSegments[g][0]);
        } else {
            std::sort(pts.begin(), pts.end(), [&](const Owned& a, const Owned& b) {
                return along(a.p) != along(b.p) ? along(a.p) < along(b.p) : across(a.p) < across(b.p);
            });
            // A point both elements put at the very same place (a grid
            // point, a corner, where a breakline crosses the side) is kept
            // as it is, even closer than the tolerance to another such
            // point: merging it would move the line or the corner. The
            // points each element made on its own merge within the
            // tolerance, into a kept point when one is that near.
            // One place: within the finest tolerance the insertion works at
            // (each element computes a crossing on its own mesh).
            auto same = [t](const CPoint3D& a, const CPoint3D& b) {
                const double eps = std::min(t, 1e-6) + 1e-9 * std::max({1.0, std::fabs(a.x), std::fabs(a.y)});
                return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps;
            };
            std::vector<char> kept(pts.size(), 0);
            for (size_t i = 0; i < pts.size(); ++i)
                for (size_t j = i + 1; j < pts.size() && along(pts[j].p) - along(pts[i].p) <= 2e-6 * (1.0 + std::fabs(along(pts[i].p))); ++j)
                    if (pts[i].owner != pts[j].owner && same(pts[i].p, pts[j].p)) kept[i] = kept[j] = 1;
            // A point the other element has at exactly its place (a corner,
            // a grid point) is one with those alone: a breakline crossing
            // the side a hair from a corner stays beside it rather than
            // taking the corner's place, or giving it the line's height.
            auto window = [&](size_t i, size_t j) {
                return along(pts[j].p) - along(pts[i].p) <= 2e-6 * (1.0 + std::fabs(along(pts[i].p)));
            };
            auto exactly = [](const CPoint3D& a, const CPoint3D& b) { return a.x == b.x && a.y == b.y; };
            std::vector<char> paired(pts.size(), 0);
            for (size_t i = 0; i < pts.size(); ++i)
                for (size_t j = i + 1; j < pts.size() && window(i, j); ++j)
                    if (pts[i].owner != pts[j].owner && exactly(pts[i].p, pts[j].p)) paired[i] = paired[j] = 1;
            std::vector<CPoint3D> fixed;
            for (size_t i = 0; i < pts.size(); ++i) {
                if (kept[i] != 1) continue;
                double sum = 0;
                size_t n = 0;
                for (size_t j = i; j < pts.size() && window(i, j); ++j) {
                    if (kept[j] != 1) continue;
                    const bool joins = paired[i] || paired[j] ? exactly(pts[j].p, pts[i].p) : same(pts[j].p, pts[i].p);
                    if (joins) sum += pts[j].p.z, ++n, kept[j] = 2;
                }
                fixed.emplace_back(pts[i].p.x, pts[i].p.y, sum / static_cast<double>(n));
            }
            std::sort(fixed.begin(), fixed.end(), [&](const CPoint3D& a, const CPoint3D& b) { return along(a) < along(b); });
            auto nearFixed = [&](const CPoint3D& p) {
                auto it = std::lower_bound(fixed.begin(), fixed.end(), along(p) - t,
                                           [&](const CPoint3D& f, double a) { return along(f) < a; });
                return it != fixed.end() && along(*it) <= along(p) + t;
            };
            std::vector<CPoint3D> runs;
            size_t nextFixed = 0;
            for (size_t i = 0; i < pts.size();) {
                if (kept[i] == 2 || nearFixed(pts[i].p)) {
                    ++i;
                    continue;
                }
                const double limit = along(pts[i].p) + t;
                size_t j = i;
                double sum = 0;
                size_t n = 0;
                while (j < pts.size() && along(pts[j].p) <= limit) {
                    if (kept[j] != 2 && !nearFixed(pts[j].p)) sum += pts[j].p.z, ++n;
                    ++j;
                }
                while (nextFixed < fixed.size() && along(fixed[nextFixed]) < along(pts[i].p))
                    runs.push_back(fixed[nextFixed++]);
                runs.emplace_back(pts[i].p.x, pts[i].p.y, sum / static_cast<double>(n));
                i = j;
            }
            while (nextFixed < fixed.size()) runs.push_back(fixed[nextFixed++]);
            for (size_t k = 0; k + 1 < runs.size(); ++k) merged.emplace_back(runs[k], runs[k + 1]);
        }
        if (merged.size() > first) chains.emplace_back(first, merged.size() - 1);
    }
    list.vec().assign(merged.begin(), merged.end());
    for (const auto& [first, last] : chains) {
        ends.push_back(ChainEnd{&list, first, false});
        ends.push_back(ChainEnd{&list, last, true});
    }
}

// The merged sides an element of the grid shares with its neighbours: its
// left and right sides from the vertical lists ((EX - 1) per row), its bottom
// and top ones from the horizontal lists (EX per row).
CSegment3DArray SharedSidesOf(const std::vector<CSegment3DArray>& vertical,
                              const std::vector<CSegment3DArray>& horizontal, UINT c, UINT r, UINT ex, UINT ey)
{
    CSegment3DArray shared;
    auto append = [&](const CSegment3DArray& from) {
        shared.vec().insert(shared.vec().end(), from.vec().begin(), from.vec().end());
    };
    const size_t row = static_cast<size_t>(r);
    if (c > 0) append(vertical[c - 1 + row * (ex - 1)]);
    if (c + 1 < ex) append(vertical[c + row * (ex - 1)]);
    if (r > 0) append(horizontal[c + (row - 1) * ex]);
    if (r + 1 < ey) append(horizontal[c + row * ex]);
    return shared;
}

}  // namespace

int CTinMesh::MergeElementBorders(std::vector<CSegment3DArray>& vertical, std::vector<CSegment3DArray>& horizontal,
                                  double tolerance, const std::vector<size_t>* verticalSplit,
                                  const std::vector<size_t>* horizontalSplit)
{
    std::vector<ChainEnd> ends;
    constexpr size_t unknown = static_cast<size_t>(-1);
    // Each list merges on its own, so the lists are spread over the
    // creation threads; their chain ends are gathered here in list order
    // (the vertical lists, then the horizontal ones), as one thread has them.
    const size_t lists = vertical.size() + horizontal.size();
    std::vector<std::vector<ChainEnd>> endsOf(lists);
    constexpr size_t kGrain = 64;
    tinthreads::InOrderInRuns(
        lists, kGrain, tinthreads::CreationThreadsFor(lists / kGrain + 1), 64,
        [&](size_t i) {
            if (i < vertical.size()) {
                mergeBorder(vertical[i], false, tolerance, endsOf[i], verticalSplit ? (*verticalSplit)[i] : unknown);
            } else {
                const size_t h = i - vertical.size();
                mergeBorder(horizontal[h], true, tolerance, endsOf[i], horizontalSplit ? (*horizontalSplit)[h] : unknown);
            }
        },
        [&](size_t i) {
            ends.insert(ends.end(), endsOf[i].begin(), endsOf[i].end());
            std::vector<ChainEnd>().swap(endsOf[i]);
        });
    // Chain ends meeting at a grid corner or a shared side's end take one
    // height, so every element touching there gets the same vertex.
    // Each end looks only at those within the tolerance of it: the ends are
    // filed by cells of the tolerance's size, so an end's partners lie in
    // the cells around its own (two on each side, so that the rounding of
    // the cell numbers can miss none; ends of one grid column share their x,
    // and a look along x alone met hundreds of them). Where the cells cannot
    // be numbered (no tolerance, coordinates too far out for it), by x alone.
    struct Filed {
        long long cx, cy;
        size_t end;
    };
    std::vector<Filed> filed;
    bool gridded = tolerance > 0 && std::isfinite(tolerance);
    for (size_t i = 0; gridded && i < ends.size(); ++i) {
        const double fx = std::floor(ends[i].point().x / tolerance), fy = std::floor(ends[i].point().y / tolerance);
        gridded = std::fabs(fx) < 1e15 && std::fabs(fy) < 1e15;
        if (gridded) filed.push_back(Filed{static_cast<long long>(fx), static_cast<long long>(fy), i});
    }
    auto filedBefore = [](const Filed& a, const Filed& b) {
        return a.cx != b.cx ? a.cx < b.cx : a.cy != b.cy ? a.cy < b.cy : a.end < b.end;
    };
    std::vector<size_t> byX;
    if (gridded) {
        std::sort(filed.begin(), filed.end(), filedBefore);
    } else {
        filed.clear();
        byX.resize(ends.size());
        for (size_t i = 0; i < byX.size(); ++i) byX[i] = i;
        std::sort(byX.begin(), byX.end(), [&](size_t a, size_t b) { return ends[a].point().x < ends[b].point().x; });
    }
    // Calls f(k) for every end k that may lie within the tolerance of p.
    auto forNear = [&](const CPoint3D& p, auto&& f) {
        if (gridded) {
            const long long cx = static_cast<long long>(std::floor(p.x / tolerance));
            const long long cy = static_cast<long long>(std::floor(p.y / tolerance));
            for (long long x = cx - 2; x <= cx + 2; ++x) {
                auto it = std::lower_bound(filed.begin(), filed.end(), Filed{x, cy - 2, 0}, filedBefore);
                for (; it != filed.end() && it->cx == x && it->cy <= cy + 2; ++it) f(it->end);
            }
        } else {
            auto it = std::lower_bound(byX.begin(), byX.end(), p.x - tolerance,
                                       [&](size_t a, double x) { return ends[a].point().x < x; });
            for (; it != byX.end() && ends[*it].point().x <= p.x + tolerance; ++it) f(*it);
        }
    };
    // One place to the last few bits (a corner each element works out for
    // itself from the model's origin), and no wider than the finest
    // tolerance the insertion works at, so a breakline crossing a side a
    // hair from a corner is another place.
    auto onePlace = [tolerance](const CPoint3D& a, const CPoint3D& b) {
        const double scale = std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(b.x), std::fabs(b.y)});
        const double eps = std::min(tolerance, CTinBuilder::fineTolerance(scale));
        return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps;
    };
    // The ends another end has at their place (a corner every element
    // holds, a grid point): they take the height of that place alone. An
    // end a hair beside them, however near, is a breakline's crossing
    // that keeps its own height; merged with the corner, it would give
    // the corner the line's height and the line the corner's.
    std::vector<char> exactPlace(ends.size(), 0);
    for (size_t i = 0; i < ends.size(); ++i) {
        const CPoint3D p = ends[i].point();
        forNear(p, [&](size_t k) {
            if (k != i && onePlace(ends[k].point(), p)) exactPlace[i] = 1;
        });
    }
    std::vector<char> used(ends.size(), 0);
    std::vector<size_t> near;
    for (size_t i = 0; i < ends.size(); ++i) {
        if (used[i]) continue;
        const CPoint3D anchor = ends[i].point();
        std::vector<size_t> set{i};
        near.clear();
        forNear(anchor, [&](size_t k) {
            if (k > i && !used[k] && ends[k].point().Matching2D(anchor, tolerance)) near.push_back(k);
        });
        std::sort(near.begin(), near.end());
        set.insert(set.end(), near.begin(), near.end());
        if (set.size() < 2) continue;
        // Ends at one and the same place (a corner every element holds, a
        // crossing both lists computed) take their own height: an end beside
        // them, closer than the tolerance, is a breakline's crossing and
        // keeps its own. Ends that another has at their place join those
        // alone.
        auto same = [tolerance](const CPoint3D& a, const CPoint3D& b) {
            const double eps = std::min(tolerance, 1e-6) + 1e-9 * std::max({1.0, std::fabs(a.x), std::fabs(a.y)});
            return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps;
        };
        bool exact = false;
        for (size_t a = 0; a < set.size() && !exact; ++a)
            for (size_t b = a + 1; b < set.size() && !exact; ++b) exact = same(ends[set[a]].point(), ends[set[b]].point());
        if (exact) {
            std::vector<size_t> alike;
            for (size_t k : set) {
                const CPoint3D& p = ends[k].point();
                if (exactPlace[i] ? onePlace(p, anchor) : !exactPlace[k] && same(p, anchor))
                    alike.push_back(k);
            }
            set.swap(alike);
            if (set.size() < 2) {
                used[i] = 1;
                continue;
            }
        }
        double sum = 0;
        for (size_t k : set) sum += ends[k].point().z, used[k] = 1;
        const double mean = sum / static_cast<double>(set.size());
        for (size_t k : set) ends[k].point().z = mean;
    }
    return 1;
}

BOOL CTinMesh::TinEndCreate(CIniFile& ini, double cellSize, unsigned cellsPerElement, double cellsAcross,
                            double* cellSizeOut)
{
    auto fail = [&]() {
        if (cellSizeOut) *cellSizeOut = 0.0;
        ResetAll();
        return FALSE;
    };
    if (m_state != TIN_CREATING) return fail();
    // The model file was deleted at the start; the key writer and the
    // caller's ini need it to exist. A failed creation leaves no model file.
    const CString modelPath = m_modelPath;
    if (!FileExists(modelPath)) {
        if (std::FILE* fp = tinpath::OpenFile(modelPath, "ab")) std::fclose(fp);
    }
    if (ini.GetPath().IsEmpty()) ini.Open(modelPath);
    auto elementFile = [&](UINT c, UINT r, const char* ext) {
        return tinpath::Join(m_elementFolder, GetPathRelativeFileElement(c, r, ext));
    };
    // The elements' files are made (empty) by a thread of their own once the
    // distribution has given the elements their points, while the others
    // triangulate: a folder takes new files one at a time, and threads that
    // make them side by side only wait on each other. The second pass then
    // writes into them. The file of that name in any case goes first, as
    // Save does.
    struct FileMaker {
        std::vector<std::pair<UINT, UINT>> cells;  // row order
        std::vector<char> made;  // 1: made empty, 2: an earlier build's file kept, 0: none
        std::thread thread;
        bool handedOver = false;  // to the elements' jobs, which remove what they do not save
        void join()
        {
            if (thread.joinable()) thread.join();
        }
        ~FileMaker() { join(); }
    } maker;
    // The element folder is found on disk once, when the elements are
    // chosen (it exists from then on): every element file is named in it
    // directly, without a look-up of its own.
    std::filesystem::path folderOnDisk;
    auto elementOnDisk = [&](UINT c, UINT r, const char* ext) {
        return folderOnDisk / GetPathRelativeFileElement(c, r, ext).str();
    };
    auto makeEmpty = [](const std::filesystem::path& p) -> char {
        if (p.empty()) return 0;
        constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
        int fd = ::open(p.c_str(), flags, 0666);
        if (fd < 0 && errno == EEXIST) {
            // The file of a model built again in place is written into as it
            // is (the second pass cuts what it held past the new content):
            // removed and made again, each new file would have to pass over
            // the slots of the files just removed, which the file system
            // keeps from reuse for a while, so the folder's files would take
            // ever longer to make. Only a plain file of one name is kept so;
            // any other goes first.
            const int old = ::open(p.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat st {};
            if (old >= 0 && ::fstat(old, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
                return ::close(old) == 0 ? 2 : 0;
            if (old >= 0) ::close(old);
            std::error_code ec;
            std::filesystem::remove(p, ec);
            fd = ::open(p.c_str(), flags, 0666);
        }
        return fd >= 0 && ::close(fd) == 0 ? 1 : 0;
    };
    auto startFiles = [&]() {
        maker.made.assign(maker.cells.size(), 0);
        folderOnDisk = vortana::ResolvePath(m_elementFolder.str());
        maker.thread = std::thread([&maker, &elementOnDisk, makeEmpty]() {
            for (size_t i = 0; i < maker.cells.size(); ++i)
                maker.made[i] = makeEmpty(elementOnDisk(maker.cells[i].first, maker.cells[i].second, ".tin"));
        });
    };
    auto failAndRemove = [&]() {
        maker.join();
        if (!maker.handedOver)
            for (size_t i = 0; i < maker.cells.size(); ++i)
                if (maker.made[i]) removeFile(elementFile(maker.cells[i].first, maker.cells[i].second, ".tin"));
        removeFile(modelPath);
        return fail();
    };
    // The descriptor that the library's later steps (levels, cuts, buildings
    // and streets) read: the file datasets added, taken now, before the
    // distribution appends derived sources.
    std::string descriptor = "[GENERAL]\r\n", descriptorSections;
    {
        int sections = 0;
        bool clip = false, points = false;
        for (int i = 0; i < m_creator.GetSourceCount(); ++i) {
            const CDataInput& source = m_creator.GetSource(i);
            const DataType type = source.GetDataType();
            if (type == DATA_POINTS && source.GetSourceKind() != SOURCE_ARRAYS) points = true;
            if (type == DATA_CLIP_POLYGONS) clip = true;
            const int code = type == DATA_BREAKLINES_3D ? 1
                             : type == DATA_CLIP_POLYGONS ? 2
                             : type == DATA_ERASE_POLYGONS ? 3
                             : type == DATA_REPLACE_POLYGONS ? 4
                                                             : 0;
            const COrbalDatasetInfo& info = source.GetDatasetInfo();
            // Only shapefiles with their own heights can be named there.
            if (code == 0 || info.SourceType != 0 || info.Path.IsEmpty() || !source.GetHeightField().IsEmpty())
                continue;
            descriptorSections += "[TIN_" + std::to_string(++sections) + "]\r\nType=" + std::to_string(code) +
                                  "\r\nFileName=" + vortana::ResolvePath(info.Path.str()).string() + "\r\n";
        }
        descriptor += clip ? "SUPERMODEL=0\r\n" : "SUPERMODEL=1\r\n";
        descriptor += "[TIN]\r\nNUMBER=" + std::to_string(sections) + "\r\n" + descriptorSections;
        if (!points) {
            // Point arrays alone are not distributed: say so rather than
            // fail without a word.
            Errors_Add("The model has no point source to build from: points given as arrays are used only "
                       "beside a point file or a point dataset");
        }
    }
    // A cell count the grid cannot use is taken as none.
    const int across = cellsAcross > 0 && cellsAcross < 2147483647.0 ? static_cast<int>(cellsAcross) : 0;
    if (cellsPerElement == 0 || cellsPerElement > 2147483647u) return failAndRemove();
    double used = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0, s = 0;
    UINT ex = 0, ey = 0;
    if (!m_creator.Distribute(this, ini, m_tolerance, cellSize, static_cast<int>(cellsPerElement), across, &used, &x0,
                              &y0, &x1, &y1, &ex, &ey, &s))
        return failAndRemove();
    if (cellSizeOut) *cellSizeOut = used;
    // What the elements cannot honour is named once here, not in every
    // element it passes through; all of it is still built.
    if (CData* lines = m_creator.GetBreaklineItem()) {
        CSegment3DArray segments;
        if (lines->ReadSegments(segments)) tincheck::ReportCrossingBreaklines(segments);
    }
    for (const auto& [item, what] : {std::pair{m_creator.GetReplaceItem(), "Replace polygon"},
                                     std::pair{m_creator.GetEraseItem(), "Erase polygon"},
                                     std::pair{m_creator.GetClipItem(), "Clip polygon"}}) {
        CPolygon3DArray polygons;
        if (item && item->ReadPolygons(polygons)) tincheck::ReportBadPolygons(polygons, what);
    }
    m_elementsX = ex;
    m_elementsY = ey;
    m_elementSize = s;
    // Every key of the step is gathered and the model file written once at
    // its end: a key written to the file each time makes the cost grow with
    // the square of the element count.
    CIniFile keys;
    keys.Open(ini.GetPath());
    if (!keys.BeginWrites()) return failAndRemove();
    std::vector<CSegment3DArray> vertical(ex > 0 ? static_cast<size_t>(ex - 1) * ey : 0);
    std::vector<CSegment3DArray> horizontal(ey > 0 ? static_cast<size_t>(ex) * (ey - 1) : 0);
    // Where the second element's side starts in each border list.
    std::vector<size_t> verticalSplit(vertical.size(), static_cast<size_t>(-1));
    std::vector<size_t> horizontalSplit(horizontal.size(), static_cast<size_t>(-1));
    auto vIndex = [&](UINT c, UINT r) { return static_cast<size_t>(c) + static_cast<size_t>(r) * (ex - 1); };
    auto hIndex = [&](UINT c, UINT r) { return static_cast<size_t>(c) + static_cast<size_t>(r) * ex; };
    const int steps = static_cast<int>(std::min<uint64_t>(2ull * ex * ey, 2147483647ull));
    AdvanceNotifyStartEx(steps, IDS_TIN_TRIANGULATION, IDS_TIN_TRIANGULATING_POINTS, nullptr);
    constexpr size_t kHeldBudget = size_t(256) << 20;
    size_t heldBytes = 0;
    // The elements are built on several threads; whatever depends on the
    // order (the budget of elements held in memory, the sides, messages,
    // progress and keys) is done on this thread in the grid's row order, so
    // the result is that of a single thread.
    struct Job {
        UINT c, r;
        std::unique_ptr<CTinBuilder> builder;  // held in memory for the second pass
        bool kept = false;
        bool fileMade = false;  // its ".tin" made empty beforehand
        bool fileKept = false;  // that file is an earlier build's, written over
    };
    std::vector<Job> jobs;
    {
        // Shared items fill their caches now: from here on several threads
        // read them and none may fill them.
        CArray<CData*> items;
        if (m_creator.GetData(1, items, 0, 0))
            for (CData* item : items.vec()) item->FillCache();
        for (UINT r = 0; r < ey; ++r)
            for (UINT c = 0; c < ex; ++c)
                if (m_creator.GetData(0, items, c, r)) {
                    jobs.push_back(Job{c, r, nullptr});
                    // An element of fewer than three points of its own
                    // mostly makes no surface: its file, if it has one after
                    // all (from breaklines), is made when it is saved. Made
                    // ahead for all, a grid of many more elements than
                    // points made and removed again a file for nearly each.
                    const CData* element = m_creator.GetElementItem(c, r);
                    if (element && element->GetPointCount() >= 3) maker.cells.emplace_back(c, r);
                }
    }
    startFiles();
    const unsigned threads = tinthreads::CreationThreadsFor(jobs.size());
    const size_t window = static_cast<size_t>(threads) * 16;
    struct Made {
        std::unique_ptr<CTinBuilder> builder;
        size_t bytes = 0;
        CSegment3DArray top, bottom, right, left;
        std::vector<std::string> messages;
    };
    std::vector<Made> made(jobs.size());
    size_t notified = 0;  // grid cells through the progress, both passes
    auto notifyBefore = [&](size_t cell) {
        for (; notified < cell; ++notified) AdvanceNotify(1);
    };
    const size_t cells = static_cast<size_t>(ex) * ey;
    tinthreads::InOrder(
        jobs.size(), threads, window,
        [&](size_t i) {
            Made& out = made[i];
            ErrorsDeferred deferred(&out.messages);
            CArray<CData*> items;
            m_creator.GetData(0, items, jobs[i].c, jobs[i].r);
            auto builder = std::make_unique<CTinBuilder>();
            const double bx = jobs[i].c * s + x0, by = jobs[i].r * s + y0;
            if (!builder->Create(items, bx, by, bx + s, by + s, m_threshold, m_tolerance)) return;
            out.bytes = builder->GetNumPoints() * sizeof(CPoint3D) + builder->GetNumTriangles() * sizeof(CTriangle) +
                        512;
            // The sides as an element held in memory gives them.
            builder->FindSegmentsExtentBorder(out.top, out.bottom, out.right, out.left);
            out.builder = std::move(builder);
        },
        [&](size_t i) {
            Made& in = made[i];
            Job& job = jobs[i];
            const UINT c = job.c, r = job.r;
            notifyBefore(static_cast<size_t>(r) * ex + c);
            for (const std::string& text : in.messages) Errors_Add(text.c_str());
            if (in.builder) {
                // Elements wait for the second pass in memory while they
                // fit the budget, else in their ".tmp" files.
                if (heldBytes + in.bytes <= kHeldBudget) {
                    heldBytes += in.bytes;
                    job.kept = true;
                    job.builder = std::move(in.builder);
                } else {
                    job.kept = in.builder->Save(elementFile(c, r, ".tmp")) != 0;
                    // Saving turns every triangle to one winding: the sides
                    // come from the mesh as saved.
                    if (job.kept) in.builder->FindSegmentsExtentBorder(in.top, in.bottom, in.right, in.left);
                }
            }
            if (job.kept) {
                auto append = [](CSegment3DArray& to, const CSegment3DArray& from) {
                    to.vec().insert(to.vec().end(), from.vec().begin(), from.vec().end());
                };
                // Where the second element's segments start on a shared
                // side: the merge keeps the places both elements hold.
                if (c > 0) {
                    verticalSplit[vIndex(c - 1, r)] = vertical[vIndex(c - 1, r)].vec().size();
                    append(vertical[vIndex(c - 1, r)], in.left);
                }
                if (c + 1 < ex) append(vertical[vIndex(c, r)], in.right);
                if (r > 0) {
                    horizontalSplit[hIndex(c, r - 1)] = horizontal[hIndex(c, r - 1)].vec().size();
                    append(horizontal[hIndex(c, r - 1)], in.bottom);
                }
                if (r + 1 < ey) append(horizontal[hIndex(c, r)], in.top);
            }
            in = Made();
            notifyBefore(static_cast<size_t>(r) * ex + c + 1);
        });
    notifyBefore(cells);
    maker.join();
    {
        // Both lists are in row order; a file made for a cell that has no
        // job goes again.
        size_t k = 0;
        for (size_t i = 0; i < maker.cells.size(); ++i) {
            const auto [c, r] = maker.cells[i];
            while (k < jobs.size() && (jobs[k].r < r || (jobs[k].r == r && jobs[k].c < c))) ++k;
            if (k < jobs.size() && jobs[k].c == c && jobs[k].r == r) {
                jobs[k].fileMade = maker.made[i] != 0;
                jobs[k].fileKept = maker.made[i] == 2;
            }
            else if (maker.made[i]) removeFile(elementFile(c, r, ".tin"));
        }
        maker.handedOver = true;
    }
    made.clear();
    m_creator.RemoveAll();
    MergeElementBorders(vertical, horizontal, m_tolerance, &verticalSplit, &horizontalSplit);
    unsigned counted = 0, np = 0, nt = 0;
    double zmin = DBL_MAX, zmax = -DBL_MAX;
    struct Saved {
        bool ok = false;
        double e[6] = {0, 0, 0, 0, 0, 0};
        unsigned np = 0, nt = 0;
        std::vector<std::string> messages;
        // The element's keys in their order, their texts made on the thread
        // that saved it.
        std::vector<std::pair<const char*, CString>> keys;
    };
    std::vector<Saved> saved(jobs.size());
    tinthreads::InOrder(
        jobs.size(), threads, window,
        [&](size_t i) {
            Job& job = jobs[i];
            const CString tin = elementFile(job.c, job.r, ".tin");
            // An element that is not saved leaves no file made for it.
            struct Unmade {
                const CString& path;
                bool armed;
                ~Unmade()
                {
                    if (armed) removeFile(path);
                }
            } unmade{tin, job.fileMade};
            if (!job.kept) {
                // No file was made ahead for it: one of an earlier build of
                // the model goes all the same.
                if (!job.fileMade) ::unlink(elementOnDisk(job.c, job.r, ".tin").c_str());
                return;
            }
            Saved& out = saved[i];
            ErrorsDeferred deferred(&out.messages);
            const UINT c = job.c, r = job.r;
            std::unique_ptr<CTinBuilder> builder = std::move(job.builder);
            if (!builder) {
                const CString tmp = elementFile(c, r, ".tmp");
                if (!tinpath::ExistsAsNamed(tmp)) return;
                builder = std::make_unique<CTinBuilder>();
                const bool loaded = builder->Load(tmp) != 0;
                removeFile(tmp);
                if (!loaded) return;
            }
            CSegment3DArray shared = SharedSidesOf(vertical, horizontal, c, r, ex, ey);
            builder->UniformBorder(shared);
            const bool written = job.fileMade
                                     ? builder->SaveElementFile(elementOnDisk(c, r, ".tin").c_str(), job.fileKept)
                                     : builder->Save(tin);
            if (!written) {
                // A partial element file would be read as damaged.
                if (FileExists(tin)) removeFile(tin);
                unmade.armed = false;
                return;
            }
            unmade.armed = false;
            builder->GetExtent(&out.e[0], &out.e[1], &out.e[2], &out.e[3], &out.e[4], &out.e[5]);
            out.np = builder->GetNumPoints();
            out.nt = builder->GetNumTriangles();
            out.ok = true;
            // As WriteElementDouble and WriteElementInt write them.
            auto number = [](const char* format, auto value) {
                CString text;
                text.Format(format, value);
                return text;
            };
            out.keys.reserve(11);
            out.keys.emplace_back("Path", GetPathRelativeFileElement(c, r, ".tin"));
            const char* names[6] = {"xMin", "yMin", "zMin", "xMax", "yMax", "zMax"};
            for (int k = 0; k < 6; ++k) out.keys.emplace_back(names[k], number("%lf", out.e[k]));
            out.keys.emplace_back("nPoints", number("%d", static_cast<int>(out.np)));
            out.keys.emplace_back("nTriangles", number("%d", static_cast<int>(out.nt)));
            out.keys.emplace_back("xMinTextGeoref", number("%lf", c * s + x0));
            out.keys.emplace_back("yMaxTextGeoref", number("%lf", (r + 1) * s + y0));
        },
        [&](size_t i) {
            Saved& in = saved[i];
            const UINT c = jobs[i].c, r = jobs[i].r;
            notifyBefore(cells + static_cast<size_t>(r) * ex + c);
            for (const std::string& text : in.messages) Errors_Add(text.c_str());
            if (in.ok) {
                const double* e = in.e;
                const int ic = static_cast<int>(c), ir = static_cast<int>(r);
                for (const auto& [key, text] : in.keys) keys.WriteElementString(ic, ir, key, text);
                zmin = std::min(zmin, e[2]);
                zmax = std::max(zmax, e[5]);
                np += in.np;
                nt += in.nt;
                ++counted;
            }
            in = Saved();
            notifyBefore(cells + static_cast<size_t>(r) * ex + c + 1);
        });
    notifyBefore(2 * cells);
    AdvanceNotifyEnd();
    if (counted == 0) {
        Errors_Add("No element of the model could be triangulated: its points make no surface (fewer than three, "
                   "or all on one line)");
        return failAndRemove();
    }
    keys.WriteUInt("ALL", "ElementsX", ex);
    keys.WriteUInt("ALL", "ElementsY", ey);
    keys.WriteDouble("ALL", "xMin", x0);
    keys.WriteDouble("ALL", "yMin", y0);
    keys.WriteDouble("ALL", "zMin", zmin);
    keys.WriteDouble("ALL", "xMax", x1);
    keys.WriteDouble("ALL", "yMax", y1);
    keys.WriteDouble("ALL", "zMax", zmax);
    keys.WriteDouble("ALL", "Tolerance", m_tolerance);
    keys.WriteUInt("ALL", "nPoints", np);
    keys.WriteUInt("ALL", "nTriangles", nt);
    keys.WriteDouble("ALL", "BlobSize", s);
    if (!keys.CommitWrites()) return failAndRemove();
    {
        // A descriptor the caller put in the folder is kept.
        const std::filesystem::path path = vortana::ResolvePath(CTinCreator::DescriptorPath(keys).str());
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            vortana::AtomicFileWriter writer(path);
            if (!writer.IsOpen() || !writer.Write(descriptor.data(), descriptor.size()) || !writer.Commit())
                DataInput_AddLoadError(path.string().c_str());
        }
    }
    m_xmin = x0, m_ymin = y0, m_zmin = zmin, m_xmax = x1, m_ymax = y1, m_zmax = zmax;
    m_nPoints[0] = np;
    m_nTriangles[0] = nt;
    return TRUE;
}

void CTinMesh::AdvanceNotifyStart(int total, unsigned titleId, unsigned textId)
{
    CQztin2ResourceState guard;
    CAdvanceSource::AdvanceNotifyStart(total, titleId, textId);
}

void CTinMesh::AdvanceNotifyStartEx(int total, unsigned titleId, unsigned textId, const char* extra)
{
    CQztin2ResourceState guard;
    CAdvanceSource::AdvanceNotifyStartEx(total, titleId, textId, extra);
}

void CTinMesh::AdvanceNotifyMacroStart(int steps, unsigned titleId)
{
    CQztin2ResourceState guard;
    CAdvanceSource::AdvanceNotifyMacroStart(steps, titleId);
}

bool CTinMesh::clipMeets(const CArray<CData*>& data, unsigned column, unsigned row) const
{
    double x0, y0, z0, x1, y1, z1;
    if (!TinGetExtentElement(column, row, &x0, &y0, &z0, &x1, &y1, &z1)) return false;
    for (CData* item : data.vec()) {
        if (!item || item->GetKind() != 5) continue;
        CPolygon3DArray polygons;
        if (!item->ReadPolygons(polygons)) continue;
        for (const CPolygon3D& p : polygons.vec())
            if (p.IntersectsRect(x0, y0, x1, y1)) return true;
    }
    return false;
}

BOOL CTinMesh::Simplify(CIniFile& ini, double threshold1, double percent1, double threshold2, double percent2)
{
    auto fail = [&]() {
        m_creator.RemoveAll();
        ResetAll();
        return FALSE;
    };
    if (m_state != TIN_OPEN) return fail();
    for (int level = 1; level <= 4; ++level) m_nPoints[level] = m_nTriangles[level] = 0;
    const UINT ex = m_elementsX, ey = m_elementsY;
    std::vector<CSegment3DArray> vertical(ex > 0 ? static_cast<size_t>(ex - 1) * ey : 0);
    std::vector<CSegment3DArray> horizontal(ey > 0 ? static_cast<size_t>(ex) * (ey - 1) : 0);
    // Where the second element's side starts in each border list.
    std::vector<size_t> verticalSplit(vertical.size(), static_cast<size_t>(-1));
    std::vector<size_t> horizontalSplit(horizontal.size(), static_cast<size_t>(-1));
    auto vIndex = [&](UINT c, UINT r) { return static_cast<size_t>(c) + static_cast<size_t>(r) * (ex - 1); };
    auto hIndex = [&](UINT c, UINT r) { return static_cast<size_t>(c) + static_cast<size_t>(r) * ex; };
    m_creator.RemoveAll();
    CArray<CData*> data;
    CIniFile keys;
    if (!m_creator.LoadDescriptor(*this, ini, m_tolerance, 1, 1, 1, 1) || !m_creator.GetData(1, data, 0, 0) ||
        !keys.Open(m_modelPath) || !keys.BeginWrites())
        return fail();
    auto elementFile = [&](UINT c, UINT r, const char* ext) {
        return tinpath::Join(m_elementFolder, GetPathRelativeFileElement(c, r, ext));
    };
    // Most level files of a first build are not there yet: each missing one
    // is looked up in one listing of the folder.
    tinpath::FolderNames names(m_elementFolder);
    const int steps = static_cast<int>(std::min<uint64_t>(2ull * ex * ey, 2147483647ull));
    AdvanceNotifyStartEx(steps, IDS_TIN_TRIANGULATION, IDS_TIN_SIMPLIFYING, nullptr);
    unsigned counted = 0;
    for (UINT r = 0; r < ey; ++r)
        for (UINT c = 0; c < ex; ++c) {
            if (!TinIsExists(c, r)) continue;
            bool kept = false;
            if (clipMeets(data, c, r)) {
                CTinBuilder builder;
                if (builder.Load(elementFile(c, r, ".tin")) && builder.Simplify(threshold1, percent1, data)) {
                    const CString tmp = elementFile(c, r, ".tmp");
                    if (!builder.Save(tmp)) {
                        names.Remove(tmp);
                        CQztin2ResourceState state;
                        CString text;
                        text.Format(LoadResourceString(IDS_TIN_SIMPLIFY_FAILED).c_str(), tmp.c_str());
                        Errors_Add(text);
                        AdvanceNotifyEnd();
                        return fail();
                    }
                    CSegment3DArray top, bottom, right, left;
                    builder.FindSegmentsExtentBorder(top, bottom, right, left);
                    auto append = [](CSegment3DArray& to, const CSegment3DArray& from) {
                        to.vec().insert(to.vec().end(), from.vec().begin(), from.vec().end());
                    };
                    if (c > 0) {
                        verticalSplit[vIndex(c - 1, r)] = vertical[vIndex(c - 1, r)].vec().size();
                        append(vertical[vIndex(c - 1, r)], left);
                    }
                    if (c + 1 < ex) append(vertical[vIndex(c, r)], right);
                    if (r > 0) {
                        horizontalSplit[hIndex(c, r - 1)] = horizontal[hIndex(c, r - 1)].vec().size();
                        append(horizontal[hIndex(c, r - 1)], bottom);
                    }
                    if (r + 1 < ey) append(horizontal[hIndex(c, r)], top);
                    kept = true;
                    ++counted;
                }
            }
            if (!kept) {
                names.Remove(elementFile(c, r, ".ts1"));
                names.Remove(elementFile(c, r, ".ts2"));
            }
            AdvanceNotify(1);
        }
    if (counted > 0) {
        MergeElementBorders(vertical, horizontal, m_tolerance, &verticalSplit, &horizontalSplit);
        for (UINT r = 0; r < ey; ++r)
            for (UINT c = 0; c < ex; ++c) {
                const CString tmp = elementFile(c, r, ".tmp");
                if (!names.Exists(tmp)) continue;
                CTinBuilder builder;
                const bool loaded = builder.Load(tmp);
                names.Remove(tmp);
                if (!loaded) continue;
                CSegment3DArray shared = SharedSidesOf(vertical, horizontal, c, r, ex, ey);
                const int ic = static_cast<int>(c), ir = static_cast<int>(r);
                builder.UniformBorder(shared);
                // The keys follow the save: it drops unused points, and the
                // counts must be those of the file.
                if (saveLevel(builder, names, elementFile(c, r, ".ts1"))) {
                    keys.WriteElementInt(ic, ir, "nPoints_1", static_cast<int>(builder.GetNumPoints()));
                    keys.WriteElementInt(ic, ir, "nTriangles_1", static_cast<int>(builder.GetNumTriangles()));
                    m_nPoints[1] += builder.GetNumPoints();
                    m_nTriangles[1] += builder.GetNumTriangles();
                } else {
                    names.Remove(elementFile(c, r, ".ts1"));
                }
                // No level 2 of the element leaves no file of an earlier one.
                bool level2 = false;
                if (percent2 < 100.0 && builder.Simplify(threshold2, percent2, data)) {
                    builder.UniformBorder(shared);
                    if (saveLevel(builder, names, elementFile(c, r, ".ts2"))) {
                        keys.WriteElementInt(ic, ir, "nPoints_2", static_cast<int>(builder.GetNumPoints()));
                        keys.WriteElementInt(ic, ir, "nTriangles_2", static_cast<int>(builder.GetNumTriangles()));
                        m_nPoints[2] += builder.GetNumPoints();
                        m_nTriangles[2] += builder.GetNumTriangles();
                        level2 = true;
                    }
                }
                if (!level2) names.Remove(elementFile(c, r, ".ts2"));
                AdvanceNotify(1);
            }
    }
    keys.WriteUInt("ALL", "nPoints_1", m_nPoints[1]);
    keys.WriteUInt("ALL", "nTriangles_1", m_nTriangles[1]);
    keys.WriteUInt("ALL", "nPoints_2", m_nPoints[2]);
    keys.WriteUInt("ALL", "nTriangles_2", m_nTriangles[2]);
    const BOOL written = keys.CommitWrites();
    AdvanceNotifyEnd();
    m_creator.RemoveAll();
    if (counted == 0 || !written) return fail();
    // Element files and keys of levels 1 and 2 changed under the open
    // model: read it again.
    const CString modelPath = m_modelPath;
    ResetAll();
    CIniFile fresh;
    if (!fresh.Open(modelPath) || !TinOpen(fresh, 0, nullptr)) return fail();
    return TRUE;
}

BOOL CTinMesh::SimplifySuper(CIniFile& ini)
{
    auto fail = [&]() {
        m_creator.RemoveAll();
        ResetAll();
        return FALSE;
    };
    CIniFile keys;
    if (m_state != TIN_OPEN || m_nPoints[2] == 0 || m_nTriangles[2] == 0 || !keys.Open(m_modelPath) ||
        !keys.BeginWrites())
        return fail();
    m_nPoints[3] = m_nTriangles[3] = m_nPoints[4] = m_nTriangles[4] = 0;
    m_creator.RemoveAll();
    if (!m_creator.LoadDescriptor(*this, ini, m_tolerance, 1, 1, 1, 1)) return fail();
    CArray<CData*> data;
    m_creator.GetData(1, data, 0, 0);
    const UINT ex = m_elementsX, ey = m_elementsY;
    const UINT cols3 = (ex + 3) / 4, rows3 = (ey + 3) / 4;
    const UINT cols4 = (cols3 + 3) / 4, rows4 = (rows3 + 3) / 4;
    tinpath::FolderNames names(m_elementFolder);
    const int steps = static_cast<int>(std::min<uint64_t>(uint64_t(cols3) * rows3 + uint64_t(cols4) * rows4, 2147483647ull));
    AdvanceNotifyStartEx(steps, IDS_TIN_TRIANGULATION, IDS_TIN_SIMPLIFYING, nullptr);
    for (int level = 3; level <= 4; ++level) {
        const UINT block = level == 3 ? 4 : 16;
        const UINT cols = level == 3 ? cols3 : cols4, rows = level == 3 ? rows3 : rows4;
        for (UINT j = 0; j < rows; ++j)
            for (UINT l = 0; l < cols; ++l) {
                CPoint3DArray points;
                for (UINT r = j * block; r < std::min<UINT>(ey, (j + 1) * block); ++r)
                    for (UINT c = l * block; c < std::min<UINT>(ex, (l + 1) * block); ++c) {
                        if (!TinIsExists(c, r) || !clipMeets(data, c, r)) continue;
                        CPoint3DArray some;
                        const CString ts2 = tinpath::Join(m_elementFolder, GetPathRelativeFileElement(c, r, ".ts2"));
                        if (CTinBuilder::TinGetPoints(ts2, some))
                            points.vec().insert(points.vec().end(), some.vec().begin(), some.vec().end());
                    }
                CTinBuilder builder;
                if (builder.Load(points, nullptr, m_tolerance) && builder.SimplifySuper(*this, data, level)) {
                    CString name;
                    name.Format("El_%d_%d.ts%d", static_cast<int>(l), static_cast<int>(j), level);
                    const CString file = tinpath::Join(m_elementFolder, name);
                    if (!saveLevel(builder, names, file)) {
                        // A part-written file would be read as damaged.
                        names.Remove(file);
                    } else {
                        CString kp, kt;
                        kp.Format("nPoints_%d", level);
                        kt.Format("nTriangles_%d", level);
                        keys.WriteElementInt(static_cast<int>(l), static_cast<int>(j), kp, static_cast<int>(builder.GetNumPoints()));
                        keys.WriteElementInt(static_cast<int>(l), static_cast<int>(j), kt, static_cast<int>(builder.GetNumTriangles()));
                        m_nPoints[level] += builder.GetNumPoints();
                        m_nTriangles[level] += builder.GetNumTriangles();
                    }
                }
                AdvanceNotify(1);
            }
    }
    AdvanceNotifyEnd();
    m_creator.RemoveAll();
    keys.WriteUInt("ALL", "nPoints_3", m_nPoints[3]);
    keys.WriteUInt("ALL", "nTriangles_3", m_nTriangles[3]);
    keys.WriteUInt("ALL", "nPoints_4", m_nPoints[4]);
    keys.WriteUInt("ALL", "nTriangles_4", m_nTriangles[4]);
    if (!keys.CommitWrites()) return fail();
    return TRUE;
}
