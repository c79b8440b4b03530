#include "TinMesh.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "AtomicFile.h"
#include "Errors.h"
#include "FileUtils.h"
#include "PathResolve.h"
#include "PathUtil.h"
#include "Qztin2ResourceState.h"

namespace {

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
    if (!m_search.Search(level, x, y, triangle)) return FALSE;
    f(triangle);
    return TRUE;
}

BOOL CTinMesh::TinEvaluate(MeshType level, double x, double y, double* z)
{
    *z = 0.0;
    return evaluate(level, x, y, [&](const CTriangle3D& t) { *z = t.Evaluate(x, y); });
}

BOOL CTinMesh::TinEvaluateSlope(MeshType level, double x, double y, double* slope)
{
    return evaluate(level, x, y, [&](const CTriangle3D& t) { *slope = t.EvaluateSlope(x, y); });
}

BOOL CTinMesh::TinEvaluateAspect(MeshType level, double x, double y, double* aspect)
{
    return evaluate(level, x, y, [&](const CTriangle3D& t) { *aspect = t.EvaluateAspect(x, y); });
}

BOOL CTinMesh::TinBeginCreate(const char* path, double elementSize, double tolerance)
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
    m_elementSize = elementSize;
    m_tolerance = tolerance;
    m_state = TIN_CREATING;
    return TRUE;
}

BOOL CTinMesh::TinAddElement(unsigned column, unsigned row, CTinBuilder& builder)
{
    if (m_state != TIN_CREATING) return FALSE;
    CTinElementInfo e;
    e.Path = GetPathRelativeFileElement(column, row, ".tin");
    if (!builder.Save(tinpath::Join(m_elementFolder, e.Path))) return FALSE;
    builder.GetExtent(&e.xmin, &e.ymin, &e.zmin, &e.xmax, &e.ymax, &e.zmax);
    e.nPoints = builder.GetNumPoints();
    e.nTriangles = builder.GetNumTriangles();
    m_written.AddElement(column, row, e);
    return TRUE;
}

BOOL CTinMesh::TinGetExtentToCreate(double* xmin, double* ymin, double* xmax, double* ymax)
{
    if (m_state != TIN_CREATING) return FALSE;
    return m_creator.GetExtentToCreate(xmin, ymin, xmax, ymax);
}

BOOL CTinMesh::TinEndCreate()
{
    if (m_state != TIN_CREATING) return FALSE;
    std::vector<CTinWrittenElements::Element> elements = m_written.GetElements();
    double xmin, ymin, xmax, ymax;
    if (elements.empty() || !m_written.GetExtent(&xmin, &ymin, &xmax, &ymax)) {
        ResetAll();
        return FALSE;
    }
    std::sort(elements.begin(), elements.end(), [](const auto& a, const auto& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    unsigned ex = 0, ey = 0, np = 0, nt = 0;
    double zmin = DBL_MAX, zmax = -DBL_MAX;
    // The grid starts at the data's south-west corner.
    CString text, line;
    for (auto& el : elements) {
        CTinElementInfo& e = el.info;
        ex = std::max(ex, el.column + 1);
        ey = std::max(ey, el.row + 1);
        np += e.nPoints;
        nt += e.nTriangles;
        zmin = std::min(zmin, e.zmin);
        zmax = std::max(zmax, e.zmax);
        e.xMinTextGeoref = xmin + el.column * m_elementSize;
        e.yMaxTextGeoref = ymin + (el.row + 1) * m_elementSize;
        line.Format("[El_%d_%d]\r\nPath=%s\r\nxMin=%lf\r\nyMin=%lf\r\nzMin=%lf\r\nxMax=%lf\r\nyMax=%lf\r\nzMax=%lf\r\n"
                    "nPoints=%d\r\nnTriangles=%d\r\nxMinTextGeoref=%lf\r\nyMaxTextGeoref=%lf\r\n",
                    static_cast<int>(el.column), static_cast<int>(el.row), e.Path.c_str(), e.xmin, e.ymin, e.zmin,
                    e.xmax, e.ymax, e.zmax, static_cast<int>(e.nPoints), static_cast<int>(e.nTriangles),
                    e.xMinTextGeoref, e.yMaxTextGeoref);
        text += line;
    }
    line.Format("[ALL]\r\nElementsX=%u\r\nElementsY=%u\r\nxMin=%lf\r\nyMin=%lf\r\nzMin=%lf\r\nxMax=%lf\r\nyMax=%lf\r\n"
                "zMax=%lf\r\nTolerance=%lf\r\nnPoints=%u\r\nnTriangles=%u\r\nBlobSize=%lf\r\n",
                ex, ey, xmin, ymin, zmin, xmax, ymax, zmax, m_tolerance, np, nt, m_elementSize);
    text += line;
    vortana::AtomicFileWriter writer(vortana::ResolvePath(m_modelPath.str()));
    const bool ok = writer.IsOpen() && writer.Write(text.c_str(), static_cast<size_t>(text.GetLength())) && writer.Commit();
    ResetAll();
    return ok ? TRUE : FALSE;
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
