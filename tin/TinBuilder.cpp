#include "TinBuilder.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BinaryIo.h"
#include "Qztin2ResourceState.h"
#include "Qztri.h"
#include "FileUtils.h"
#include "GeometryPredicates.h"
#include "MinMax.h"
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
    // The keys beside the triangles: the sort compares the same keys in the
    // same order and so leaves the same order, without looking points up.
    struct Keyed {
        double key;
        CTriangle t;
    };
    std::vector<Keyed> keyed(tris.size());
    for (size_t k = 0; k < tris.size(); ++k) keyed[k] = {tris[k].i0 < np ? pts[tris[k].i0].x : DBL_MAX, tris[k]};
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    for (size_t k = 0; k < tris.size(); ++k) tris[k] = keyed[k].t;
}

CTinBuilder::CTinBuilder() : m_Tolerance(1e-6), m_bValid(0) {}

CTinBuilder::~CTinBuilder() { RemoveAll(); }

void CTinBuilder::RemoveAll()
{
    m_xMin = m_yMin = m_zMin = DBL_MAX;
    m_xMax = m_yMax = m_zMax = -DBL_MAX;
    m_bValid = 0;
    m_Points.RemoveAll();
    m_Triangles.RemoveAll();
    m_Contours.RemoveAll();
    m_Borders.RemoveAll();
    m_LastError.Empty();
    m_Tolerance = 1e-6;
}

void CTinBuilder::SetLastError(UINT id, const char* arg)
{
    CQztin2ResourceState state;
    CString text = LoadResourceString(id);
    text.Replace("%1", arg ? arg : "");
    m_LastError = text;
}

void CTinBuilder::CalculateExtents()
{
    m_xMin = m_yMin = m_zMin = DBL_MAX;
    m_xMax = m_yMax = m_zMax = -DBL_MAX;
    for (const CPoint3D& p : m_Points) {
        if (p.x < m_xMin) m_xMin = p.x;
        if (p.y < m_yMin) m_yMin = p.y;
        if (p.z < m_zMin) m_zMin = p.z;
        if (p.x > m_xMax) m_xMax = p.x;
        if (p.y > m_yMax) m_yMax = p.y;
        if (p.z > m_zMax) m_zMax = p.z;
    }
}

int CTinBuilder::IsDegenere(UINT i0, UINT i1, UINT i2)
{
    if (i0 == 0xFFFFFFFFu && i1 == 0xFFFFFFFFu && i2 == 0xFFFFFFFFu) return 1;
    const auto& pts = m_Points.vec();
    // An index beyond the points cannot make a triangle.
    if (i0 >= pts.size() || i1 >= pts.size() || i2 >= pts.size()) return 1;
    const CPoint3D &a = pts[i0], &b = pts[i1], &c = pts[i2];
    // Flat at the fine scale only: a thin triangle is kept, since dropping
    // it leaves a gap in the surface (a breakline a little beside an
    // element side leaves such triangles between the two; dropped, the
    // element's border would run through the line's vertices, and the
    // neighbour would take them and average their heights with its own).
    using tinmath::MaxOf;
    const double scale = MaxOf(MaxOf(std::fabs(a.x), std::fabs(a.y)),
                               MaxOf(MaxOf(std::fabs(b.x), std::fabs(b.y)), MaxOf(std::fabs(c.x), std::fabs(c.y))));
    const double tol = std::min(m_Tolerance, fineTolerance(scale));
    auto coincide = [tol](const CPoint3D& p, const CPoint3D& q) {
        return std::fabs(p.x - q.x) < tol && std::fabs(p.y - q.y) < tol;
    };
    if (coincide(a, b) || coincide(b, c) || coincide(c, a)) return 1;
    // A vertex's distance from the line through the other two is twice the
    // area over that side's length: the nearest is the one facing the
    // longest side.
    const double abx = b.x - a.x, aby = b.y - a.y, acx = c.x - a.x, acy = c.y - a.y, bcx = c.x - b.x, bcy = c.y - b.y;
    const double cross = abx * acy - aby * acx;
    const double longest = MaxOf(abx * abx + aby * aby, MaxOf(acx * acx + acy * acy, bcx * bcx + bcy * bcy));
    return cross * cross < tol * tol * longest ? 1 : 0;
}

int CTinBuilder::PurgeTriangles()
{
    auto& tris = m_Triangles.vec();
    // Most meshes have nothing to drop: copy only from the first that goes.
    // Large meshes look for it in pieces side by side (the test only reads).
    auto firstDegenerate = [&](size_t from, size_t to) {
        while (from < to && !IsDegenere(tris[from].i0, tris[from].i1, tris[from].i2)) ++from;
        return from;
    };
    constexpr size_t kPiece = size_t(1) << 19;
    // The processor count is asked once: each asking reads a system file.
    static const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const size_t pieces = std::min<size_t>(threads, tris.size() / kPiece + 1);
    size_t first = tris.size();
    if (pieces <= 1) {
        first = firstDegenerate(0, tris.size());
    } else {
        std::vector<std::future<size_t>> found;
        const size_t step = (tris.size() + pieces - 1) / pieces;
        for (size_t p = 1; p < pieces; ++p)
            found.push_back(std::async(std::launch::async, firstDegenerate, std::min(tris.size(), p * step),
                                       std::min(tris.size(), (p + 1) * step)));
        const size_t mine = firstDegenerate(0, std::min(tris.size(), step));
        for (size_t p = found.size(); p-- > 0;) {
            const size_t at = found[p].get();
            if (at < std::min(tris.size(), (p + 2) * step)) first = at;
        }
        if (mine < step) first = mine;
    }
    if (first == tris.size()) return 0;
    size_t out = first;
    for (size_t k = first + 1; k < tris.size(); ++k)
        if (!IsDegenere(tris[k].i0, tris[k].i1, tris[k].i2)) tris[out++] = tris[k];
    tris.resize(out);
    return 1;
}

namespace {

// The points by ascending x, and ascending y for equal x; equal points keep
// their input order. The points are spread into buckets by x (the bucket
// number never decreases with x, so buckets come out in order), then each
// bucket is sorted on its own.
std::vector<CPoint3D> sortedByXThenY(const std::vector<CPoint3D>& in)
{
    const size_t n = in.size();
    std::vector<CPoint3D> out(n);
    if (n == 0) return out;
    double xmin = in[0].x, xmax = in[0].x;
    for (const CPoint3D& p : in) {
        xmin = std::fmin(xmin, p.x);
        xmax = std::fmax(xmax, p.x);
    }
    const size_t buckets = std::max<size_t>(1, n / 4);
    const double range = xmax - xmin;
    const double scale = range > 0 && std::isfinite(range) ? static_cast<double>(buckets) / range : 0.0;
    auto bucketOf = [&](double x) {
        const double b = (x - xmin) * scale;
        return b >= static_cast<double>(buckets - 1) ? buckets - 1 : static_cast<size_t>(b);
    };
    std::vector<uint32_t> start(buckets + 1, 0);
    for (const CPoint3D& p : in) ++start[bucketOf(p.x) + 1];
    for (size_t i = 1; i <= buckets; ++i) start[i] += start[i - 1];
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (const CPoint3D& p : in) out[fill[bucketOf(p.x)]++] = p;
    auto before = [](const CPoint3D& p, const CPoint3D& q) { return p.x < q.x || (p.x == q.x && p.y < q.y); };
    for (size_t i = 0; i < buckets; ++i) {
        CPoint3D* first = out.data() + start[i];
        CPoint3D* last = out.data() + start[i + 1];
        if (last - first <= 32) {
            // Insertion sort: stable, and fast on a handful of points.
            for (CPoint3D* p = first + 1; p < last; ++p) {
                const CPoint3D v = *p;
                CPoint3D* q = p;
                while (q > first && before(v, q[-1])) {
                    *q = q[-1];
                    --q;
                }
                *q = v;
            }
        } else {
            std::stable_sort(first, last, before);
        }
    }
    return out;
}

// Renumbers the points in the order the triangles first use them (vertices
// in order 0, 1, 2) and drops the others. Triangles with an index past the
// points are left as they are for the purge to drop.
void renumberByFirstUse(std::vector<CPoint3D>& pts, std::vector<CTriangle>& tris)
{
    const size_t np = pts.size();
    std::vector<uint32_t> newId(np, UINT32_MAX);
    uint32_t count = 0;
    for (CTriangle& t : tris) {
        if (t.i0 >= np || t.i1 >= np || t.i2 >= np) continue;
        for (uint32_t* v : {&t.i0, &t.i1, &t.i2}) {
            uint32_t& id = newId[*v];
            if (id == UINT32_MAX) id = count++;
            *v = id;
        }
    }
    // The points move in one pass over the old array.
    std::vector<CPoint3D> kept(count);
    for (size_t i = 0; i < np; ++i)
        if (newId[i] != UINT32_MAX) kept[newId[i]] = pts[i];
    pts.swap(kept);
}

}  // namespace

int CTinBuilder::PurgeUnusedPoints()
{
    auto& pts = m_Points.vec();
    auto& tris = m_Triangles.vec();
    // The result is that of purging the triangles and then renumbering the
    // points by first use; renumbering first walks the points in mesh order,
    // which the degeneracy test then reads far faster. Renumbering the kept
    // triangles again gives the same numbering as renumbering them once.
    renumberByFirstUse(pts, tris);
    if (PurgeTriangles()) renumberByFirstUse(pts, tris);
    if (tris.empty()) pts.clear();
    CalculateExtents();
    return tris.empty() ? 0 : 1;
}

int CTinBuilder::Load(CPoint3DArray& points, CTriangleArray* triangles, double tolerance)
{
    RemoveAll();
    m_Tolerance = tolerance;
    const auto& in = points.vec();
    bool finite = true;
    for (const CPoint3D& p : in)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            finite = false;
            break;
        }
    if (in.size() >= 3 && finite) {
        if (triangles) {
            // Indices are checked first: a triangle that points past the
            // array keeps nothing.
            bool inRange = true;
            for (const CTriangle& t : triangles->vec())
                if (t.i0 >= in.size() || t.i1 >= in.size() || t.i2 >= in.size()) {
                    inRange = false;
                    break;
                }
            if (!triangles->IsEmpty() && inRange) {
                m_Points.vec() = in;
                m_Triangles.vec() = triangles->vec();
                PurgeUnusedPoints();
            }
        } else {
            const std::vector<CPoint3D> work = sortedByXThenY(in);
            // Of near-coincident points the first in x-then-y order stays.
            std::vector<char> dropped(work.size(), 0);
            auto& kept = m_Points.vec();
            kept.resize(work.size());
            size_t survivors = 0;
            for (size_t i = 0; i < work.size(); ++i) {
                if (dropped[i]) continue;
                const CPoint3D& p = work[i];
                for (size_t k = i + 1; k < work.size(); ++k) {
                    if (dropped[k]) continue;
                    const CPoint3D& q = work[k];
                    if (std::fabs(p.x - q.x) < m_Tolerance && std::fabs(p.y - q.y) < m_Tolerance) dropped[k] = 1;
                    else if (q.x > p.x + m_Tolerance) break;
                }
                kept[survivors++] = p;
            }
            kept.resize(survivors);
            int n = static_cast<int>(kept.size());
            const int count = Qztri_Delaunay(&n, m_Points.GetData());
            if (count > 0) {
                m_Triangles.SetSize(count);
                m_Points.SetSize(n);
                Qztri_Read(m_Points.GetData(), m_Triangles.GetData());
                PurgeUnusedPoints();
            }
        }
    }
    m_bValid = m_Triangles.IsEmpty() ? 0 : 1;
    return m_bValid;
}

namespace {

// A file written over from its start: whatever it held past the new content
// goes.
bool cutAfterWritten(std::FILE* fp)
{
    const long written = std::ftell(fp);
    struct stat st {};
    return written >= 0 && std::fflush(fp) == 0 && ::fstat(::fileno(fp), &st) == 0 &&
           (st.st_size <= written || ::ftruncate(::fileno(fp), written) == 0);
}

}  // namespace

int CTinBuilder::writeTinFile(const char* path, int withIndex, bool over)
{
    PurgeUnusedPoints();
    if (m_Points.IsEmpty() || m_Triangles.IsEmpty()) return 0;
    // A file made empty beforehand is written into as it is: opening it
    // truncated makes the file system write it out at its closing (the
    // safety it gives a file replaced by truncation), one element file at a
    // time, for a file that held nothing.
    std::FILE* fp = over ? tinpath::OpenFile(path, "r+b") : nullptr;
    const bool into = fp != nullptr;
    if (!fp) fp = tinpath::OpenFile(path, "wb");
    if (!fp) return 0;
    // Most element files fit the buffer whole: one write each.
    std::setvbuf(fp, nullptr, _IOFBF, size_t(1) << 16);
    bool ok = writeTinBody(fp, withIndex);
    if (ok && into) ok = cutAfterWritten(fp);
    if (std::fclose(fp) != 0) ok = false;
    return ok ? 1 : 0;
}

bool CTinBuilder::writeTinBody(std::FILE* fp, int withIndex)
{
    auto& pts = m_Points.vec();
    for (CTriangle& t : m_Triangles) {
        if (!IsCounterClockwise(pts[t.i0].x, pts[t.i0].y, pts[t.i1].x, pts[t.i1].y, pts[t.i2].x, pts[t.i2].y))
            std::swap(t.i1, t.i2);
    }
    CTinIndex index;
    if (withIndex) index.CreateIndex(m_xMin, m_yMin, m_xMax, m_yMax, m_Tolerance, &m_Points, &m_Triangles);
    const int32_t np = static_cast<int32_t>(m_Points.GetSize());
    const int32_t nt = static_cast<int32_t>(m_Triangles.GetSize());
    const double extent[6] = {m_xMin, m_yMin, m_zMin, m_xMax, m_yMax, m_zMax};
    bool ok = tinio::WriteValue(fp, np) && tinio::WriteValue(fp, nt) &&
              std::fwrite(extent, sizeof extent, 1, fp) == 1 &&
              std::fwrite(pts.data(), sizeof(CPoint3D), pts.size(), fp) == pts.size() &&
              std::fwrite(m_Triangles.GetData(), sizeof(CTriangle), m_Triangles.vec().size(), fp) ==
                  m_Triangles.vec().size();
    // Readers treat a missing or short index block as absent.
    if (ok && withIndex) index.WriteToBinaryFile(fp);
    return ok;
}

int CTinBuilder::SaveElementFile(const char* onDisk, bool kept)
{
    if (!onDisk || !*onDisk) return 0;
    PurgeUnusedPoints();
    if (m_Points.IsEmpty() || m_Triangles.IsEmpty()) return 0;
    char* bytes = nullptr;
    size_t size = 0;
    std::FILE* memory = ::open_memstream(&bytes, &size);
    if (!memory) return 0;
    bool ok = writeTinBody(memory, 1);
    if (std::fclose(memory) != 0) ok = false;
    struct Held {
        char* p;
        ~Held() { std::free(p); }
    } held{bytes};
    if (!ok) return 0;
    // Written into as it is, never opened truncated: see writeTinFile.
    const int fd = ::open(onDisk, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    for (size_t done = 0; ok && done < size;) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else ok = false;
    }
    // A file of an earlier build may be longer than the new content.
    if (ok && kept && ::ftruncate(fd, static_cast<off_t>(size)) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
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
        const bool ok = readTinBody(fp, m_Points, m_Triangles, extent);
        std::fclose(fp);
        if (!ok) {
            RemoveAll();
            return 0;
        }
        m_xMin = extent[0]; m_yMin = extent[1]; m_zMin = extent[2];
        m_xMax = extent[3]; m_yMax = extent[4]; m_zMax = extent[5];
        m_bValid = 1;
        return 1;
    }
    if (layout == Layout::Strip) {
        const int ok = TinGetPointsAndTriangles(path, m_Points, m_Triangles);
        if (!ok) RemoveAll();
        m_bValid = ok && !m_Triangles.IsEmpty() ? 1 : 0;
        return m_bValid;
    }
    return 0;
}

int CTinBuilder::Save(const char* path)
{
    if (m_Points.IsEmpty() || m_Triangles.IsEmpty() || !path) return 0;
    const Layout layout = layoutOf(path);
    if (layout == Layout::None) return 0;
    if (tinpath::ExistsAsNamed(path)) {
        std::remove(tinpath::ResolveNew(path).c_str());
        if (tinpath::ExistsAsNamed(path)) return 0;
    }
    if (layout == Layout::Strip) return WriteSimplifyTinFile(path);
    const char* ext = std::strrchr(path, '.') + 1;
    return writeTinFile(path, std::strcmp(ext, "tin") == 0 ? 1 : 0);
}

int CTinBuilder::SaveOver(const char* path)
{
    if (m_Points.IsEmpty() || m_Triangles.IsEmpty() || !path) return 0;
    const char* dot = std::strrchr(path, '.');
    if (dot && layoutOf(path) == Layout::Strip) return writeStripFile(path, true);
    if (!dot || layoutOf(path) != Layout::Tin || std::strcmp(dot + 1, "tin") != 0) return 0;
    return writeTinFile(path, 1, true);
}

int CTinBuilder::WriteSimplifyTinFile(const char* path) { return writeStripFile(path, false); }

int CTinBuilder::writeStripFile(const char* path, bool over)
{
    if (!path) return 0;
    PurgeUnusedPoints();
    CStrip strip;
    if (!TrianglesToStrip(m_Points, m_Triangles, strip)) return 0;
    // Opened truncated, a file that held a level would be written out by
    // the file system at its closing; removed and made again, it would cost
    // a new file's making: a file there is written into as it is.
    std::FILE* fp = over ? tinpath::OpenFile(path, "r+b") : nullptr;
    const bool into = fp != nullptr;
    if (!fp) fp = tinpath::OpenFile(path, "wb");
    if (!fp) return 0;
    const int32_t np = static_cast<int32_t>(m_Points.GetSize());
    const uint32_t records = 1;
    const auto& pts = m_Points.vec();
    bool ok = tinio::WriteValue(fp, np) && std::fwrite(pts.data(), sizeof(CPoint3D), pts.size(), fp) == pts.size() &&
              tinio::WriteValue(fp, records) && strip.WriteTinBinary(fp);
    if (ok && into) ok = cutAfterWritten(fp);
    if (std::fclose(fp) != 0) ok = false;
    return ok ? 1 : 0;
}
