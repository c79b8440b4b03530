#include "TinBuilder.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BinaryIo.h"
#include "FileUtils.h"
#include "GeometryPredicates.h"
#include "PathResolve.h"
#include "PathUtil.h"
#include "StripJoin.h"
#include "TinIndex.h"

namespace {

enum class Layout { None, Tin, Strip };

// The text after the last dot, compared exactly: upper-case names are not
// element files.
Layout layoutOf(const char* path)
{
    const char* dot = path ? std::strrchr(path, '.') : nullptr;
    if (!dot) return Layout::None;
    const char* ext = dot + 1;
    if (std::strcmp(ext, "tin") == 0 || std::strcmp(ext, "tmp") == 0) return Layout::Tin;
    if (std::strcmp(ext, "ts1") == 0 || std::strcmp(ext, "ts2") == 0 || std::strcmp(ext, "ts3") == 0 ||
        std::strcmp(ext, "ts4") == 0)
        return Layout::Strip;
    return Layout::None;
}

bool readPoints(std::FILE* fp, int32_t count, CPoint3DArray& points)
{
    if (count <= 0) return false;
    return tinio::ReadItems(fp, points.vec(), static_cast<uint64_t>(count));
}

bool trianglesValid(const CTriangleArray& triangles, size_t pointCount)
{
    for (const CTriangle& t : triangles)
        if (t.i0 >= pointCount || t.i1 >= pointCount || t.i2 >= pointCount) return false;
    return true;
}

// Header, points and triangles of a TIN element file.
bool readTinBody(std::FILE* fp, CPoint3DArray& points, CTriangleArray& triangles, double extent[6])
{
    int32_t np = 0, nt = 0;
    if (!tinio::ReadValue(fp, np) || !tinio::ReadValue(fp, nt) || np <= 0 || nt <= 0) return false;
    if (!tinio::ReadExact(fp, extent, 6 * sizeof(double))) return false;
    if (!readPoints(fp, np, points)) return false;
    if (!tinio::ReadItems(fp, triangles.vec(), static_cast<uint64_t>(nt))) return false;
    return trianglesValid(triangles, static_cast<size_t>(np));
}

}  // namespace

int CTinBuilder::TinGetPointsAndStrips(const char* path, CPoint3DArray& points, CStrip& strip)
{
    points.RemoveAll();
    strip.UnLoad();
    std::FILE* fp = tinpath::OpenFile(path, "rb");
    if (!fp) return 0;
    int32_t np = 0;
    uint32_t records = 0;
    bool ok = tinio::ReadValue(fp, np) && readPoints(fp, np, points) && tinio::ReadValue(fp, records);
    if (ok) {
        if (records == 1) ok = strip.ReadTinBinary(fp) != 0;
        else if (records > 0x7FFFFFFFu) ok = false;
        else ok = strip.ReadTinBinary(fp, static_cast<int>(records)) != 0;
    }
    std::fclose(fp);
    return ok ? 1 : 0;
}

int CTinBuilder::TinGetPointsAndTriangles(const char* path, CPoint3DArray& points, CTriangleArray& triangles)
{
    points.RemoveAll();
    triangles.RemoveAll();
    if (!path || !FileExists(path)) return 0;
    const Layout layout = layoutOf(path);
    if (layout == Layout::Tin) {
        std::FILE* fp = tinpath::OpenFile(path, "rb");
        if (!fp) return 0;
        double extent[6];
        const bool ok = readTinBody(fp, points, triangles, extent);
        std::fclose(fp);
        return ok ? 1 : 0;
    }
    if (layout == Layout::Strip) {
        CStrip strip;
        if (!TinGetPointsAndStrips(path, points, strip)) return 0;
        if (!strip.GetTriangles(triangles)) return 0;
        if (!trianglesValid(triangles, static_cast<size_t>(points.GetSize()))) {
            triangles.RemoveAll();
            return 0;
        }
        return 1;
    }
    return 0;
}

int CTinBuilder::TinGetPoints(const char* path, CPoint3DArray& points)
{
    points.RemoveAll();
    if (!path || !FileExists(path)) return 0;
    const Layout layout = layoutOf(path);
    if (layout == Layout::Strip) {
        CStrip strip;
        return TinGetPointsAndStrips(path, points, strip);
    }
    if (layout != Layout::Tin) return 0;
    std::FILE* fp = tinpath::OpenFile(path, "rb");
    if (!fp) return 0;
    int32_t np = 0, nt = 0;
    double extent[6];
    const bool ok = tinio::ReadValue(fp, np) && tinio::ReadValue(fp, nt) && nt > 0 &&
                    tinio::ReadExact(fp, extent, sizeof extent) && readPoints(fp, np, points);
    std::fclose(fp);
    return ok ? 1 : 0;
}

void CTinBuilder::SortExternalTriangles(const CPoint3DArray& points, CTriangleArray& triangles)
{
    const auto& pts = points.vec();
    auto& tris = triangles.vec();
    const size_t np = pts.size();
    auto key = [&](const CTriangle& t) { return t.i0 < np ? pts[t.i0].x : DBL_MAX; };
    std::sort(tris.begin(), tris.end(), [&](const CTriangle& a, const CTriangle& b) { return key(a) < key(b); });
}

void CTinBuilder::RemoveAll()
{
    m_points.RemoveAll();
    m_triangles.RemoveAll();
    m_xmin = m_ymin = m_zmin = m_xmax = m_ymax = m_zmax = 0.0;
}

void CTinBuilder::computeExtent()
{
    if (m_points.IsEmpty()) {
        m_xmin = m_ymin = m_zmin = m_xmax = m_ymax = m_zmax = 0.0;
        return;
    }
    m_xmin = m_ymin = m_zmin = DBL_MAX;
    m_xmax = m_ymax = m_zmax = -DBL_MAX;
    for (const CPoint3D& p : m_points) {
        m_xmin = std::min(m_xmin, p.x);
        m_ymin = std::min(m_ymin, p.y);
        m_zmin = std::min(m_zmin, p.z);
        m_xmax = std::max(m_xmax, p.x);
        m_ymax = std::max(m_ymax, p.y);
        m_zmax = std::max(m_zmax, p.z);
    }
}

void CTinBuilder::SetMesh(const CPoint3DArray& points, const CTriangleArray& triangles, double tolerance)
{
    m_points = points;
    m_triangles = triangles;
    m_tolerance = tolerance;
    computeExtent();
}

void CTinBuilder::purgeUnusedPoints()
{
    // Points are renumbered in the order the triangles first use them.
    const size_t np = static_cast<size_t>(m_points.GetSize());
    std::vector<uint32_t> newId(np, UINT32_MAX);
    CPoint3DArray kept;
    CTriangleArray tris;
    for (CTriangle t : m_triangles) {
        if (t.i0 >= np || t.i1 >= np || t.i2 >= np) continue;
        for (uint32_t* v : {&t.i0, &t.i1, &t.i2}) {
            if (newId[*v] == UINT32_MAX) {
                newId[*v] = static_cast<uint32_t>(kept.GetSize());
                kept.Add(m_points[static_cast<int>(*v)]);
            }
            *v = newId[*v];
        }
        tris.Add(t);
    }
    m_points = kept;
    m_triangles = tris;
    computeExtent();
}

int CTinBuilder::writeTinFile(const char* path, int withIndex)
{
    purgeUnusedPoints();
    if (m_points.IsEmpty() || m_triangles.IsEmpty()) return 0;
    std::FILE* fp = tinpath::OpenFile(path, "wb");
    if (!fp) return 0;
    auto& pts = m_points.vec();
    for (CTriangle& t : m_triangles) {
        if (!IsCounterClockwise(pts[t.i0].x, pts[t.i0].y, pts[t.i1].x, pts[t.i1].y, pts[t.i2].x, pts[t.i2].y))
            std::swap(t.i1, t.i2);
    }
    CTinIndex index;
    if (withIndex) index.CreateIndex(m_xmin, m_ymin, m_xmax, m_ymax, m_tolerance, &m_points, &m_triangles);
    const int32_t np = static_cast<int32_t>(m_points.GetSize());
    const int32_t nt = static_cast<int32_t>(m_triangles.GetSize());
    const double extent[6] = {m_xmin, m_ymin, m_zmin, m_xmax, m_ymax, m_zmax};
    bool ok = tinio::WriteValue(fp, np) && tinio::WriteValue(fp, nt) &&
              std::fwrite(extent, sizeof extent, 1, fp) == 1 &&
              std::fwrite(pts.data(), sizeof(CPoint3D), pts.size(), fp) == pts.size() &&
              std::fwrite(m_triangles.GetData(), sizeof(CTriangle), m_triangles.vec().size(), fp) ==
                  m_triangles.vec().size();
    // Readers treat a missing or short index block as absent.
    if (ok && withIndex) index.WriteToBinaryFile(fp);
    if (std::fclose(fp) != 0) ok = false;
    return ok ? 1 : 0;
}

int CTinBuilder::Load(const char* path)
{
    RemoveAll();
    if (!path || !FileExists(path)) return 0;
    const Layout layout = layoutOf(path);
    if (layout == Layout::Tin) {
        std::FILE* fp = tinpath::OpenFile(path, "rb");
        if (!fp) return 0;
        double extent[6];
        const bool ok = readTinBody(fp, m_points, m_triangles, extent);
        std::fclose(fp);
        if (!ok) {
            RemoveAll();
            return 0;
        }
        m_xmin = extent[0]; m_ymin = extent[1]; m_zmin = extent[2];
        m_xmax = extent[3]; m_ymax = extent[4]; m_zmax = extent[5];
        return 1;
    }
    if (layout == Layout::Strip) {
        const int ok = TinGetPointsAndTriangles(path, m_points, m_triangles);
        if (!ok) RemoveAll();
        return ok;
    }
    return 0;
}

int CTinBuilder::Save(const char* path)
{
    if (m_points.IsEmpty() || m_triangles.IsEmpty() || !path) return 0;
    const Layout layout = layoutOf(path);
    if (layout == Layout::None) return 0;
    if (FileExists(path)) {
        std::remove(vortana::ResolvePath(path).c_str());
        if (FileExists(path)) return 0;
    }
    if (layout == Layout::Strip) return WriteSimplifyTinFile(path);
    const char* ext = std::strrchr(path, '.') + 1;
    return writeTinFile(path, std::strcmp(ext, "tin") == 0 ? 1 : 0);
}

int CTinBuilder::WriteSimplifyTinFile(const char* path)
{
    if (!path) return 0;
    purgeUnusedPoints();
    CStrip strip;
    if (!TrianglesToStrip(m_points, m_triangles, strip)) return 0;
    std::FILE* fp = tinpath::OpenFile(path, "wb");
    if (!fp) return 0;
    const int32_t np = static_cast<int32_t>(m_points.GetSize());
    const uint32_t records = 1;
    const auto& pts = m_points.vec();
    bool ok = tinio::WriteValue(fp, np) && std::fwrite(pts.data(), sizeof(CPoint3D), pts.size(), fp) == pts.size() &&
              tinio::WriteValue(fp, records) && strip.WriteTinBinary(fp);
    if (std::fclose(fp) != 0) ok = false;
    return ok ? 1 : 0;
}
