/*
 * Sorts the sources of a terrain model into stores that a triangulation can take piece by piece: a
 * point store for each chosen square of a grid, and shared stores for breaklines and for clip,
 * erase and replace polygons. CTinCreator owns the sources and the stores; a CData is one store,
 * kept in memory, in a spill file or in both. Distribute runs a whole creation and has to come
 * before GetData can hand out an element, while LoadDescriptor rebuilds just the shared stores of
 * a saved model. Point stores draw on one byte budget and move to disk when it runs short.
 */
#include "TinCreator.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "AdvanceSource.h"
#include "Errors.h"
#include "OrbalDatasetInfo.h"
#include "BinaryIo.h"
#include "FileUtils.h"
#include "InOrderThreads.h"
#include "IniFile.h"
#include "PathResolve.h"
#include "PathUtil.h"
#include "Qztin2ResourceState.h"
#include "TinMesh.h"

namespace {

// Orders by x and then y, which lets the sweep in CData::Clean stop at the first point too far
// along x. Height takes no part, so two points at one place compare as equal.
bool LessXY(const CPoint3D& a, const CPoint3D& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }

// Measures an open file by seeking to its end, then goes back to the start so that the caller can
// read at once. A failure gives a negative size, which callers have to test before using it.
long FileSize(std::FILE* fp)
{
    if (std::fseek(fp, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(fp);
    if (std::fseek(fp, 0, SEEK_SET) != 0) return -1;
    return size;
}

// count records of itemSize bytes from the start of path into items. No file
// is no records; a file too short for the count is a failure (items left
// empty).
template <class Array>
int ReadFixedRecords(const std::string& path, int count, int64_t itemSize, Array& items)
{
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) return count == 0;
    const long size = FileSize(fp);
    // The product is taken in 64 bits because a count times the record size can pass the range of
    // an int: 100 million records of 24 bytes are 2.4 billion bytes. A file longer than the count
    // is accepted.
    const bool ok = size >= 0 && static_cast<int64_t>(count) * itemSize <= size &&
                    tinio::ReadItems(fp, items.vec(), static_cast<uint64_t>(count));
    std::fclose(fp);
    if (!ok) items.RemoveAll();
    return ok ? 1 : 0;
}

void RemoveFile(const CString& path)
{
    // An empty path is skipped before it can be resolved to some real folder. The error code
    // overload keeps a missing file or a refused delete from throwing, and the result is ignored.
    if (path.IsEmpty()) return;
    std::error_code ec;
    std::filesystem::remove(vortana::ResolvePath(path.str()), ec);
}

// Progress through the model, when there is one.
struct Progress {
    Progress(CAdvanceSource* s, int total, unsigned text) : source(s)
    {
        if (source) source->AdvanceNotifyStartEx(total, IDS_TIN_TRIANGULATION, text, nullptr);
    }
    // Ends the stage however the scope is left, so an early return in Distribute still closes what
    // the constructor started.
    ~Progress()
    {
        if (source) source->AdvanceNotifyEnd();
    }
    void Step()
    {
        if (source) source->AdvanceNotify(1);
    }
    CAdvanceSource* source;
};

// The value sits in a function-local static, so it is set up on first use, whichever caller or
// thread comes first.
std::atomic<size_t>& creationPointBudget()
{
    static std::atomic<size_t> budget{kDefaultCreationPointBudget};
    return budget;
}

}  // namespace

// Distribute copies this value once at its start, so a change made during a creation counts from
// the next one on.
size_t GetCreationPointBudget() { return creationPointBudget().load(); }
void SetCreationPointBudget(size_t bytes) { creationPointBudget().store(bytes); }
void ResetCreationPointBudget() { creationPointBudget().store(kDefaultCreationPointBudget); }

// ================================================================ CData

const char* CData::SpillPrefix(int kind)
{
    // The prefix and the number make up the spill file's name: the points of column 2, row 3 go to
    // PTS20003.tmp, the shared breaklines to BKL0.tmp. Kind 1 holds points, 2 and 3 hold segments,
    // 4 to 6 hold polygons.
    switch (kind) {
    case 1: return "PTS";
    case 2: return "BKL";
    case 3: return "CTL";
    case 4: return "RPP";
    case 5: return "CLP";
    case 6: return "ERP";
    default: return "UNK";
    }
}

// Only works out names; no file is made until something is written. Without a model folder the
// path stays empty, and the other methods take an empty path to mean that the store lives in
// memory alone.
CData::CData(int kind, const char* modelFolder, unsigned number, int cached) : m_kind(kind), m_cached(cached)
{
    if (modelFolder && *modelFolder) {
        CString name;
        name.Format("%s%u.tmp", SpillPrefix(kind), number);
        m_path = tinpath::Join(tinpath::Join(modelFolder, "TMP"), name);
        m_folder = modelFolder;
        m_name = name.c_str();
    }
}

// Resolves the file's real place on first use and keeps it. Nothing locks that first write to
// m_native, so a store that several threads will share has to be resolved beforehand, which
// FillCache does.
const std::string& CData::native() const
{
    if (m_native.empty() && !m_path.IsEmpty())
        m_native = (vortana::ResolvePath(m_folder) / "TMP" / m_name).string();
    return m_native;
}

// Builds a clip store of one rectangle that has no file: the cache is its sole copy and is marked
// as filled. The caller takes ownership of the pointer.
CData* CData::MakeClipRectangle(double xmin, double ymin, double xmax, double ymax)
{
    CData* item = new CData(5, nullptr, 0, 1);
    item->m_polygonCache.Add(CPolygon3D(xmin, ymin, xmax, ymax, 0.0));
    item->m_nPolygons = 1;
    item->m_cacheFilled = true;
    item->m_box = CBoundingBox(xmin, ymin, xmax, ymax);
    return item;
}

// Makes a store from ready arrays, in memory when there is no folder and otherwise in a fresh
// spill file. An array that doesn't fit the kind is ignored and leaves the store empty. The caller
// owns the result; null means that the file could not be opened or written.
CData* CData::MakeFromRecords(int kind, const char* modelFolder, unsigned number, const CPoint3DArray* points,
                              const CSegment3DArray* segments, const CPolygon3DArray* polygons)
{
    std::unique_ptr<CData> item(new CData(kind, modelFolder, number, 0));
    const bool inMemory = item->m_path.IsEmpty();
    if (inMemory) item->m_cached = 1, item->m_cacheFilled = true;
    std::FILE* fp = nullptr;
    if (!inMemory) {
        std::error_code ec;
        // openForAppend adds to whatever is there, so a file left under the same name has to go
        // first, or its old records would be read back in place of the new ones.
        std::filesystem::remove(item->native(), ec);
        if (!item->openForAppend(&fp)) return nullptr;
    }
    bool ok = true;
    if (kind == 1 && points) {
        if (inMemory) item->m_pointCache = *points;
        else ok = std::fwrite(points->GetData(), sizeof(CPoint3D), points->vec().size(), fp) == points->vec().size();
        item->m_nPoints = static_cast<int>(points->GetSize());
        for (const CPoint3D& p : points->vec()) item->widenBox(CBoundingBox(p.x, p.y, p.x, p.y));
    } else if ((kind == 2 || kind == 3) && segments) {
        if (inMemory) item->m_segmentCache = *segments;
        else
            ok = std::fwrite(segments->GetData(), sizeof(CSegment3D), segments->vec().size(), fp) ==
                 segments->vec().size();
        item->m_nSegments = static_cast<int>(segments->GetSize());
    } else if (kind >= 4 && kind <= 6 && polygons) {
        if (inMemory) item->m_polygonCache = *polygons;
        else
            for (const CPolygon3D& polygon : polygons->vec()) ok = ok && polygon.Write(fp);
        item->m_nPolygons = static_cast<int>(polygons->GetSize());
    }
    // Buffered bytes may reach the disk only at the close, so a failing close counts as a failed
    // write. On failure the unique_ptr destroys the store, and its destructor deletes the file.
    if (fp && std::fclose(fp) != 0) ok = false;
    return ok ? item.release() : nullptr;
}

// A store still on the budget returns the bytes of its held points; the others delete their spill
// file. The budget's owner therefore has to outlive the store.
CData::~CData()
{
    // An item still on the budget never wrote its file.
    if (m_budget) {
        if (m_held) *m_budget += m_pointCache.vec().size() * sizeof(CPoint3D);
        return;
    }
    if (m_path.IsEmpty()) return;
    std::error_code ec;
    std::filesystem::remove(native(), ec);
}

// Loads a caching store ahead of its use by several threads, so that they find the cache filled
// and don't write to it themselves. A failed load isn't reported here: the cache stays unfilled
// and the next read tries the file again.
void CData::FillCache()
{
    // The file's name too is resolved now, not by the first of several
    // threads to read.
    if (!m_path.IsEmpty()) native();
    if (!m_cached || m_cacheFilled || m_path.IsEmpty()) return;
    if (m_kind == 1) {
        // The local array is thrown away. What matters is the copy that ReadPoints keeps in
        // m_pointCache on its way, and the same goes for segments and polygons below.
        CPoint3DArray points;
        ReadPoints(points);
    } else if (m_kind == 2 || m_kind == 3) {
        CSegment3DArray segments;
        ReadSegments(segments);
    } else {
        CPolygon3DArray polygons;
        ReadPolygons(polygons);
    }
}

// Moves the held points to the spill file and gives their bytes back to the budget. It needs
// m_budget still set, so AppendPoints drops that pointer after this call and not before.
bool CData::spillHeld()
{
    m_held = false;
    std::vector<CPoint3D> held;
    held.swap(m_pointCache.vec());
    m_cacheFilled = false;
    *m_budget += held.size() * sizeof(CPoint3D);
    std::error_code ec;
    // rewritePoints opens the file but makes no folders, and this may be the first file to go into
    // the folder.
    std::filesystem::create_directories(std::filesystem::path(native()).parent_path(), ec);
    return rewritePoints(held);
}

// Empties the store by its counts, after which the readers take no records from whatever the file
// still holds. Bytes of held points go back to the budget. Whether it was a write that failed is
// for the caller to record in m_writeFailed.
void CData::failed()
{
    m_nPoints = m_nPolygons = m_nSegments = 0;
    m_cacheFilled = false;
    if (m_held) {
        *m_budget += m_pointCache.vec().size() * sizeof(CPoint3D);
        m_pointCache.RemoveAll();
        m_held = false;
    }
}

// Opens the spill file so that new records follow those of earlier calls, making folder and file
// when needed. The pointer is null on failure, which lets callers test it before closing. A folder
// that can't be made shows up as a failed open.
bool CData::openForAppend(std::FILE** fp)
{
    *fp = nullptr;
    if (m_path.IsEmpty()) return false;
    const std::filesystem::path file(native());
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    *fp = std::fopen(file.c_str(), "ab");
    return *fp != nullptr;
}

// Grows the store's box to take in another one. An invalid box changes nothing, and the first
// valid one is taken whole, so the unset values of an invalid m_box don't enter the minimum and
// maximum.
void CData::widenBox(const CBoundingBox& box)
{
    if (!box.valid) return;
    if (!m_box.valid) {
        m_box = box;
        return;
    }
    m_box.xmin = std::min(m_box.xmin, box.xmin), m_box.ymin = std::min(m_box.ymin, box.ymin);
    m_box.xmax = std::max(m_box.xmax, box.xmax), m_box.ymax = std::max(m_box.ymax, box.ymax);
    m_box.CheckValid();
}

// Builds the list an element will hold after its next batch, without changing the store, so that
// Distribute can do the copying on its worker threads. An empty result means there was nothing to
// join, and AppendPoints then puts the points together itself.
std::vector<CPoint3D> CData::JoinHeldWith(const CPoint3DArray& points) const
{
    std::vector<CPoint3D> joined;
    const auto& held = m_pointCache.vec();
    if (m_kind != 1 || !m_held || held.empty() || points.vec().empty()) return joined;
    joined.reserve(held.size() + points.vec().size());
    joined.insert(joined.end(), held.begin(), held.end());
    joined.insert(joined.end(), points.vec().begin(), points.vec().end());
    return joined;
}

// Adds points in memory while the budget allows and in the spill file afterwards. The result tells
// whether the store now holds points, so an empty batch gives 1 only if earlier ones brought some.
// The caller's array and the joined list may be swapped away and should not be used afterwards.
int CData::AppendPoints(CPoint3DArray& points, std::vector<CPoint3D>* joined)
{
    if (m_kind != 1) return 0;
    if (points.GetSize() == 0) return m_nPoints > 0;
    std::FILE* fp = nullptr;
    const size_t bytes = points.vec().size() * sizeof(CPoint3D);
    // Memory is open only to a store whose points so far are all held, since points split between
    // memory and file would not be read back together. With 240 bytes left, ten points of 24 bytes
    // are held and leave 0; eleven need 264 and send the whole store to disk.
    if (m_budget && (m_held || m_nPoints == 0) && bytes <= *m_budget) {
        *m_budget -= bytes;
        m_held = true;
        m_nPoints += points.GetSize();
        // The first batch is taken over by a swap without copying. The joined list is used only if
        // its length is that of the held and the new points together; otherwise the new points are
        // copied onto the end.
        auto& held = m_pointCache.vec();
        if (held.empty()) held.swap(points.vec());
        else if (joined && joined->size() == held.size() + points.vec().size()) held.swap(*joined);
        else held.insert(held.end(), points.vec().begin(), points.vec().end());
        m_cacheFilled = true;
        return 1;
    }
    // Past the budget: an ordinary spilling item from here on.
    bool ok = !m_held || spillHeld();
    // With the pointer gone, later batches skip the memory branch and the destructor knows that
    // there is a file to delete.
    m_budget = nullptr;
    ok = ok && openForAppend(&fp);
    ok = ok && std::fwrite(points.GetData(), sizeof(CPoint3D), static_cast<size_t>(points.GetSize()), fp) ==
                   static_cast<size_t>(points.GetSize());
    // The close stands before ok in the expression so that it also runs after a failed write; the
    // other way round the file would stay open.
    if (fp) ok = (std::fclose(fp) == 0) && ok;
    if (!ok) {
        m_writeFailed = true;
        failed();
        return 0;
    }
    m_nPoints += points.GetSize();
    // The file now has records that the cache lacks, so the next read has to go to the file.
    m_cacheFilled = false;
    return 1;
}

// Takes the data of one source that the caller has already prepared, provided its type is this
// store's kind. The result tells whether the store holds data afterwards, not whether this source
// brought any.
int CData::Append(CDataInput& source)
{
    if (static_cast<int>(source.GetDataType()) != m_kind) return 0;
    std::FILE* fp = nullptr;
    if (m_kind == 1) {
        CPoint3DArray points;
        // Read gets a copy of the element's box, so m_box stays as it is whatever Read does with
        // its argument.
        CBoundingBox box = m_box;
        source.Read(points, box);
        return AppendPoints(points);
    }
    if (m_kind == 2 || m_kind == 3) {
        CSegment3DArray segments;
        CBoundingBox extent;
        source.Read(segments, extent);
        if (segments.GetSize() == 0) return m_nSegments > 0;
        // Segments without a valid extent empty the store, those of earlier sources included, but
        // this is not recorded as a failed write.
        if (!extent.valid) {
            failed();
            return 0;
        }
        bool ok = openForAppend(&fp);
        for (int i = 0; ok && i < segments.GetSize(); ++i) ok = tinio::WriteValue(fp, segments[i]);
        if (fp) ok = (std::fclose(fp) == 0) && ok;
        if (!ok) {
            m_writeFailed = true;
            failed();
            return 0;
        }
        m_nSegments += segments.GetSize();
        widenBox(extent);
        m_cacheFilled = false;
        return 1;
    }
    if (m_kind >= 4 && m_kind <= 6) {
        CPolygon3DArray polygons;
        CBoundingBox extent;
        source.Read(polygons, extent);
        if (polygons.GetSize() == 0) return m_nPolygons > 0;
        // Polygons go through their own Write, one after the other, and ReadPolygons calls Read as
        // many times as m_nPolygons says. Nothing else marks where one ends, so count and order
        // have to agree with the file.
        bool ok = openForAppend(&fp);
        for (int i = 0; ok && i < polygons.GetSize(); ++i) ok = polygons[i].Write(fp);
        if (fp) ok = (std::fclose(fp) == 0) && ok;
        if (!ok) {
            m_writeFailed = true;
            failed();
            return 0;
        }
        m_nPolygons += polygons.GetSize();
        widenBox(extent);
        m_cacheFilled = false;
        return 1;
    }
    return 0;
}

// Gives a copy of the points, from memory when the store has no file, holds its points or has a
// filled cache, and from the spill file otherwise. On failure the array is empty and the result 0.
int CData::ReadPoints(CPoint3DArray& points)
{
    points.RemoveAll();
    if (m_path.IsEmpty() || m_held || (m_cached && m_cacheFilled)) {
        points = m_pointCache;
        return 1;
    }
    // The record size given here has to equal sizeof(CPoint3D), which the writers use; otherwise
    // the length check would judge a good file wrongly. The same holds for 48 and CSegment3D in
    // ReadSegments.
    if (!ReadFixedRecords(native(), m_nPoints, 24, points)) return 0;
    if (m_cached) m_pointCache = points, m_cacheFilled = true;
    return 1;
}

int CData::ReadSegments(CSegment3DArray& segments)
{
    segments.RemoveAll();
    if (m_path.IsEmpty() || (m_cached && m_cacheFilled)) {
        segments = m_segmentCache;
        return 1;
    }
    if (!ReadFixedRecords(native(), m_nSegments, 48, segments)) return 0;
    if (m_cached) m_segmentCache = segments, m_cacheFilled = true;
    return 1;
}

int CData::ReadPolygons(CPolygon3DArray& polygons)
{
    polygons.RemoveAll();
    if (m_path.IsEmpty() || (m_cached && m_cacheFilled)) {
        polygons = m_polygonCache;
        return 1;
    }
    std::FILE* fp = std::fopen(native().c_str(), "rb");
    if (!fp) return m_nPolygons == 0;
    bool ok = true;
    // There is no fixed record size to check the file's length against, so a file that is too
    // short shows itself by a Read that fails.
    for (int i = 0; ok && i < m_nPolygons; ++i) {
        CPolygon3D polygon;
        ok = polygon.Read(fp);
        if (ok) polygons.Add(polygon);
    }
    std::fclose(fp);
    if (!ok) {
        // The polygons read before the failure are dropped, so that a caller doesn't take a part
        // for the whole.
        polygons.RemoveAll();
        return 0;
    }
    if (m_cached) m_polygonCache = polygons, m_cacheFilled = true;
    return 1;
}

// Replaces the file's contents. Opening it already discards the old records, so after a failure
// neither old nor new points can be relied on, and both callers then empty the store through
// failed().
bool CData::rewritePoints(const std::vector<CPoint3D>& points)
{
    std::FILE* fp = std::fopen(native().c_str(), "wb");
    if (!fp) return false;
    bool ok = std::fwrite(points.data(), sizeof(CPoint3D), points.size(), fp) == points.size();
    ok = (std::fclose(fp) == 0) && ok;
    return ok;
}

// The segments' counterpart of rewritePoints. The old records are gone once the file is open, so
// Clean reads them all into memory first.
bool CData::rewriteSegments(const std::vector<CSegment3D>& segments)
{
    std::FILE* fp = std::fopen(native().c_str(), "wb");
    if (!fp) return false;
    bool ok = std::fwrite(segments.data(), sizeof(CSegment3D), segments.size(), fp) == segments.size();
    ok = (std::fclose(fp) == 0) && ok;
    return ok;
}

// Drops points that repeat an earlier one in plan within the tolerance, and segments that are
// unusable, too short or repeated. Polygons are left as they are. Returns 0 if the store could not
// be read or rewritten, and 1 also when there was nothing to do.
int CData::Clean(double tolerance)
{
    if (m_kind == 1) {
        if (m_nPoints == 0) return 1;
        CPoint3DArray read;
        if (!ReadPoints(read)) return 0;
        std::vector<CPoint3D>& v = read.vec();
        // Sorting by x lets the inner loop below end as soon as x is more than the tolerance
        // ahead, instead of comparing each point with all later ones.
        std::sort(v.begin(), v.end(), LessXY);
        std::vector<char> removed(v.size(), 0);
        size_t dropped = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            // Only a kept point can drop others, so removal doesn't run on along a chain. With
            // tolerance 0.1 and points at x 0, 0.08 and 0.15 on one line, 0 drops 0.08, and 0.15
            // stays because 0.08 is no longer there to drop it.
            if (removed[i]) continue;
            for (size_t j = i + 1; j < v.size() && v[j].x <= v[i].x + tolerance; ++j)
                if (!removed[j] && v[j].Matching2D(v[i], tolerance)) removed[j] = 1, ++dropped;
        }
        // Without repeats the sorted copy is let go, and the store keeps its points in the order
        // they came in.
        if (dropped == 0) return 1;
        std::vector<CPoint3D> kept;
        kept.reserve(v.size() - dropped);
        for (size_t i = 0; i < v.size(); ++i)
            if (!removed[i]) kept.push_back(v[i]);
        // Only a store whose points are on disk has a file to bring up to date; held and
        // memory-only points are replaced in the cache below.
        if (!m_path.IsEmpty() && !m_held && !rewritePoints(kept)) {
            m_writeFailed = true;
            failed();
            return 0;
        }
        // Items of one creation are cleaned side by side.
        if (m_held) std::atomic_ref<size_t>(*m_budget).fetch_add(dropped * sizeof(CPoint3D));
        m_nPoints = static_cast<int>(kept.size());
        m_pointCache.vec() = std::move(kept);
        // For a held store the cache is the sole copy and has to count as filled even if the store
        // doesn't cache. An uncached store on disk reads its file again next time.
        m_cacheFilled = m_cached != 0 || m_held;
        return 1;
    }
    if (m_kind == 2 || m_kind == 3) {
        if (m_nSegments == 0) return 1;
        CSegment3DArray read;
        if (!ReadSegments(read)) return 0;
        const std::vector<CSegment3D>& v = read.vec();
        std::vector<char> removed(v.size(), 0);
        size_t dropped = 0;
        // A segment with a place or height that is no number would put that
        // into the model: it is named and left out, the rest goes in.
        size_t unusable = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            const CSegment3D& g = v[i];
            if (std::isfinite(g.start.x) && std::isfinite(g.start.y) && std::isfinite(g.start.z) &&
                std::isfinite(g.end.x) && std::isfinite(g.end.y) && std::isfinite(g.end.z))
                continue;
            removed[i] = 1, ++dropped;
            // The first 20 are named one by one and the rest only counted: 23 unusable segments
            // give 20 messages and one for the other 3. All of them are left out.
            if (++unusable > 20) continue;
            char text[256];
            std::snprintf(text, sizeof text,
                          "Breakline segment %zu from (%.3f, %.3f) to (%.3f, %.3f) has a place or height that is not a "
                          "number: left out",
                          i + 1, g.start.x, g.start.y, g.end.x, g.end.y);
            Errors_Add(text);
        }
        if (unusable > 20) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "%zu more breakline segments have a place or height that is not a number: left out",
                          unusable - 20);
            Errors_Add(text);
        }
        // A segment whose two ends match in plan is no more than a point there. Heights aren't
        // compared, so a steep segment with both ends at one place goes too.
        for (size_t i = 0; i < v.size(); ++i)
            if (!removed[i] && v[i].start.Matching2D(v[i].end, tolerance)) removed[i] = 1, ++dropped;
        // Two segments are the same edge in either direction: (0,0) to (5,0) repeats (5,0) to
        // (0,0). Heights don't count, so the one that comes first in the store stays and its
        // heights with it.
        auto repeats = [&](size_t i, size_t j) {
            const bool same = v[j].start.Matching2D(v[i].start, tolerance) && v[j].end.Matching2D(v[i].end, tolerance);
            const bool reversed = v[j].start.Matching2D(v[i].end, tolerance) && v[j].end.Matching2D(v[i].start, tolerance);
            return same || reversed;
        };
        // A repeat has an end within the tolerance of the segment's start:
        // the ends by cells of the tolerance, so each segment meets only
        // those near it rather than every later one. Which segments go does
        // not depend on the order they are met in.
        struct End {
            int64_t cx, cy;
            uint32_t segment;
            // Sorts by cell and then by segment, so the ends of one cell lie side by side and a
            // search for segment 0 lands on the first of them.
            bool operator<(const End& o) const
            {
                return cx != o.cx ? cx < o.cx : (cy != o.cy ? cy < o.cy : segment < o.segment);
            }
        };
        std::vector<End> ends;
        // Cells need a tolerance that can be divided by and segment numbers that fit 32 bits.
        // Otherwise the loop below compares each kept segment with all later ones, which is slower
        // but finds the same repeats.
        bool cells = tolerance > 0 && std::isfinite(tolerance) && v.size() < 0xFFFFFFFFu;
        auto cellOf = [&](double c, int64_t* out) {
            // Rounding down keeps cells equally wide on both sides of zero: with tolerance 0.5,
            // 1.3 falls in cell 2 and -0.2 in cell -1.
            const double q = std::floor(c / tolerance);
            // The test is written as a negation so that a value that is not a number fails it as
            // well. The limit lies well inside the 64-bit range, so neither the conversion nor the
            // step to a neighbouring cell can overflow.
            if (!(std::fabs(q) < 4.0e18)) return false;
            *out = static_cast<int64_t>(q);
            return true;
        };
        if (cells) {
            ends.reserve(2 * v.size());
            for (size_t i = 0; cells && i < v.size(); ++i)
                for (const CPoint3D* p : {&v[i].start, &v[i].end}) {
                    End e{0, 0, static_cast<uint32_t>(i)};
                    // One end out of range turns the cells off for the whole pass, since a list
                    // lacking some ends would miss their repeats.
                    if (!cellOf(p->x, &e.cx) || !cellOf(p->y, &e.cy)) cells = false;
                    ends.push_back(e);
                }
            std::sort(ends.begin(), ends.end());
        }
        std::vector<uint32_t> near;
        for (size_t i = 0; i < v.size(); ++i) {
            if (removed[i]) continue;
            if (!cells) {
                for (size_t j = i + 1; j < v.size(); ++j)
                    if (!removed[j] && repeats(i, j)) removed[j] = 1, ++dropped;
                continue;
            }
            int64_t cx = 0, cy = 0;
            // The results need no test here: the same coordinates went through cellOf when the
            // list was built, and cells would be off had one failed.
            cellOf(v[i].start.x, &cx);
            cellOf(v[i].start.y, &cy);
            near.clear();
            // Ends within the tolerance of each other can lie on two sides of a cell's edge, but
            // at most one cell apart. With tolerance 1, a start at x 1.9 is in cell 1 and a match
            // at 2.3 in cell 2, so the eight cells around are searched too.
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    auto it = std::lower_bound(ends.begin(), ends.end(), End{cx + dx, cy + dy, 0});
                    // Only later segments are collected. Earlier ones that were kept have already
                    // been compared with this one from their side.
                    for (; it != ends.end() && it->cx == cx + dx && it->cy == cy + dy; ++it)
                        if (it->segment > i) near.push_back(it->segment);
                }
            // A segment with both ends near the start is in the list twice. The test of removed[j]
            // keeps it from being counted twice in dropped.
            for (uint32_t j : near)
                if (!removed[j] && repeats(i, j)) removed[j] = 1, ++dropped;
        }
        if (dropped == 0) return 1;
        std::vector<CSegment3D> kept;
        for (size_t i = 0; i < v.size(); ++i)
            if (!removed[i]) kept.push_back(v[i]);
        if (!m_path.IsEmpty() && !rewriteSegments(kept)) {
            m_writeFailed = true;
            failed();
            return 0;
        }
        m_nSegments = static_cast<int>(kept.size());
        m_segmentCache.vec() = kept;
        m_cacheFilled = m_cached != 0;
        return 1;
    }
    return 1;
}

// ================================================================ CTinCreator

CTinCreator::CTinCreator() = default;
// Runs while the members still exist, so that the element stores can give their bytes back to
// m_pointBudgetLeft as they are destroyed.
CTinCreator::~CTinCreator() { RemoveAll(); }

// Keeps a copy of the source. m_addedSources is the length of the leading run of sources that came
// from the caller; it grows only while no derived source stands behind them, and LoadDescriptor
// cuts the list back to it.
void CTinCreator::AddSource(const CDataInput& source)
{
    if (m_sources.size() == m_addedSources) ++m_addedSources;
    m_sources.push_back(std::make_unique<CDataInput>(source));
}

// Drops the stores, and their spill files with them, but keeps the sources, so that a creation can
// start again from the same input.
void CTinCreator::deleteItems()
{
    m_clip.reset(), m_erase.reset(), m_replace.reset(), m_spare.reset();
    m_breaklines.reset(), m_breaklines2D.reset();
    m_elements.clear();
}

void CTinCreator::RemoveAll()
{
    deleteItems();
    m_sources.clear();
    m_addedSources = 0;
}

// The key joins column and row in one number: column 2, row 3 is 20003. This works only for rows
// below 10000, since row 10003 of column 1 would give the same key. The creator keeps ownership;
// null means that no element was made there.
CData* CTinCreator::GetElementItem(UINT column, UINT row) const
{
    const auto it = m_elements.find(column * 10000u + row);
    return it == m_elements.end() ? nullptr : it->second.get();
}

// Gives the slot that holds the shared store of a kind, so that the caller can fill it when it is
// empty. Whatever isn't listed ends in the erase slot, so callers have to pass a kind from 2 to 6.
std::unique_ptr<CData>& CTinCreator::sharedItem(int kind)
{
    switch (kind) {
    case 2: return m_breaklines;
    case 3: return m_breaklines2D;
    case 4: return m_replace;
    case 5: return m_clip;
    default: return m_erase;
    }
}

// Handles one source of the list: splits a point source into files when asked to, or adds
// breaklines and polygons to the shared store of their kind. It may append to m_sources, so
// callers loop by index and look at the size afresh each time. Only a source that was split into
// files gives false.
bool CTinCreator::spillShared(size_t index, CIniFile& ini, bool pointsToo, int* pointSources,
                              std::vector<CString>* splitFiles, bool* writeFailed)
{
    // The reference is to the object that the unique_ptr owns, so it stays good when a push_back
    // below moves the list itself.
    CDataInput& source = *m_sources[index];
    const int type = static_cast<int>(source.GetDataType());
    if (type == DATA_POINTS) {
        if (!pointsToo) return true;
        CStringArray files;
        const int split = source.SubdivideByFiles(ini, files);
        if (source.SplitFailed()) *writeFailed = true;
        if (!split) return true;
        // A split that names no files means that the source is used as it stands and counts as one
        // point source.
        if (files.GetSize() == 0) {
            ++*pointSources;
            return true;
        }
        // Not erased here: the caller replaces the entry after this returns.
        for (int i = 0; i < files.GetSize(); ++i) {
            m_sources.push_back(std::make_unique<CDataInput>(files[i].c_str()));
            splitFiles->push_back(files[i]);
            ++*pointSources;
        }
        return false;  // the caller drops the split source
    }
    if (type < DATA_BREAKLINES_3D || type > DATA_ERASE_POLYGONS) return true;
    // Preparing and ending happen on a copy, so the entry in the list stays as it was and can
    // serve below to derive another source.
    CDataInput copy(source);
    if (!copy.BeginCreate(nullptr, 1)) {
        // A source that cannot be prepared still may spill nothing; go on.
    }
    const int is3D = copy.IsData3D();
    if (type == DATA_REPLACE_POLYGONS && !is3D) {
        // BeginCreate has been called on the copy, so this way out has to end it just as the
        // normal one does.
        copy.EndCreate();
        return true;  // 2D replace polygons are ignored
    }
    std::unique_ptr<CData>& item = sharedItem(type);
    // The first source of a kind makes the store and later ones add to it. It caches, because the
    // same shared data goes out with each element.
    if (!item) item = std::make_unique<CData>(type, m_modelFolder.c_str(), 0u, 1);
    item->Append(copy);
    if (item->WriteFailed()) *writeFailed = true;
    copy.EndCreate();
    // The outlines of polygons also go in as breaklines: in 3D for replace polygons and those with
    // heights, otherwise in 2D. The caller's loop reaches the new entry later, and since its type
    // is a breakline it derives nothing further.
    if (type >= DATA_REPLACE_POLYGONS)
        m_sources.push_back(std::make_unique<CDataInput>(
            source, (type == DATA_REPLACE_POLYGONS || is3D) ? DATA_BREAKLINES_3D : DATA_BREAKLINES_2D));
    return true;
}

// Runs a creation in the numbered steps below. On success it returns 1, with the grid in those
// output pointers that aren't null. On failure it returns 0, zeroes the outputs and removes the
// stores and the files made by splitting. elementsChosen is called once the elements stand and
// before their points are read.
int CTinCreator::Distribute(CAdvanceSource* progress, CIniFile& ini, double tolerance, double cellSize,
                            int cellsPerElement, int cellsAcross, double* cellSizeOut, double* xMin, double* yMin,
                            double* xMax, double* yMax, UINT* elementsX, UINT* elementsY, double* blobSize,
                            const std::function<void(UINT, UINT)>& elementsChosen)
{
    auto deliver = [&](double cell, double x0, double y0, double x1, double y1, UINT ex, UINT ey, double s) {
        if (cellSizeOut) *cellSizeOut = cell;
        if (xMin) *xMin = x0;
        if (yMin) *yMin = y0;
        if (xMax) *xMax = x1;
        if (yMax) *yMax = y1;
        if (elementsX) *elementsX = ex;
        if (elementsY) *elementsY = ey;
        if (blobSize) *blobSize = s;
    };
    std::vector<CString> splitFiles;
    // The one way out after a failure. Returning its 0 directly lets each step leave with nothing
    // half built.
    auto fail = [&]() {
        for (const CString& f : splitFiles) RemoveFile(f);
        deleteItems();
        deliver(0, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    };

    // 1-2. Fresh items; without clip sources, the union of the point extents.
    deleteItems();
    m_modelFolder = ini.GetFolder();
    // Set after deleteItems, because stores that go there add their held bytes to this same count.
    // Set before, it would end up above the budget.
    m_pointBudgetLeft = GetCreationPointBudget();
    const bool hasClipSource = std::any_of(m_sources.begin(), m_sources.end(),
                                           [](const auto& s) { return s->GetDataType() == DATA_CLIP_POLYGONS; });
    if (!hasClipSource) {
        Progress p(progress, static_cast<int>(m_sources.size()), IDS_TIN_MODEL_SIZE);
        CBoundingBox all;
        for (auto& s : m_sources) {
            if (s->GetDataType() == DATA_POINTS) {
                CBoundingBox b;
                if (s->ReadExtent(b)) {
                    if (!all.valid)
                        all = b;
                    else
                        all = CBoundingBox(std::min(all.xmin, b.xmin), std::min(all.ymin, b.ymin),
                                           std::max(all.xmax, b.xmax), std::max(all.ymax, b.ymax));
                }
            }
            p.Step();
        }
        // Without a valid point extent m_clip stays null, and the check in step 4 ends the
        // creation.
        if (all.valid) m_clip.reset(CData::MakeClipRectangle(all.xmin, all.ymin, all.xmax, all.ymax));
    }

    // 3. Spill the shared data, split the point files.
    int pointSources = 0;
    bool writeFailed = false;
    // The index moves on only when the entry stays. After an erase the next source has slid into
    // the same place, and entries appended on the way are reached as well.
    for (size_t i = 0; i < m_sources.size();) {
        if (spillShared(i, ini, true, &pointSources, &splitFiles, &writeFailed))
            ++i;
        else {
            // The leading run of the caller's sources has become one shorter, and the count has to
            // follow or it would take in a derived source.
            if (i < m_addedSources) --m_addedSources;
            m_sources.erase(m_sources.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (writeFailed) return fail();

    // 4-5. The grid over the clip box.
    if (!m_clip || !m_clip->GetBox().valid || pointSources == 0) return fail();
    const CBoundingBox clipBox = m_clip->GetBox();
    const double W = std::fabs(clipBox.xmax - clipBox.xmin), H = std::fabs(clipBox.ymax - clipBox.ymin);
    // A number of cells across divides the longer side and takes the place of the given cell size.
    // A box of 1000 by 600 with 200 cells across gives cells of 5, and with 20 cells per element s
    // is 100.
    const double cell = cellsAcross > 0 ? std::max(W, H) / cellsAcross : cellSize;
    const double s = cellsPerElement * cell;
    // Written as a negation so that a size that is not a number fails too. A clip box without
    // width and height gives 0 and ends here when cellsAcross is used.
    if (!(s > 0) || !std::isfinite(s)) return fail();
    // Rounds up, but forgives an excess below 0.0001 of an element, so that rounding noise doesn't
    // add an empty column. A width of 1000 with s 100 gives 10 columns, 1010 gives 11, and
    // 1000.005 still gives 10.
    const double ex = std::trunc(W / s + 0.9999), ey = std::trunc(H / s + 0.9999);
    // Element keys are column * 10000 + row: rows must stay below 10000 and
    // the key within 32 bits.
    if (ey >= 10000.0 || ex * 10000.0 + ey > 4294967295.0) return fail();
    // The limits were tested on the doubles, so these conversions can't overflow.
    const UINT EX = static_cast<UINT>(ex), EY = static_cast<UINT>(ey);
    const double x0 = clipBox.xmin, y0 = clipBox.ymin;

    // 6. The polygons that choose the elements.
    CPolygon3DArray clips, erases;
    m_clip->ReadPolygons(clips);
    if (m_erase) m_erase->ReadPolygons(erases);
    // Each erase polygon is asked on its own, so an element that two of them cover only between
    // them is kept.
    auto erased = [&](double a, double b, double c, double d) {
        for (int i = 0; i < erases.GetSize(); ++i)
            if (erases[i].IsRectInside(a, b, c, d)) return true;
        return false;
    };
    // Makes the empty point store of one grid square, to be held in memory as long as the common
    // budget lasts. It doesn't cache, so that once on disk its points don't stay in memory as
    // well.
    auto addElement = [&](UINT c, UINT r) {
        auto item = std::make_unique<CData>(1, m_modelFolder.c_str(), c * 10000u + r, 0);
        item->HoldPointsWithin(&m_pointBudgetLeft);
        item->SetBox(CBoundingBox(x0 + c * s, y0 + r * s, x0 + (c + 1) * s, y0 + (r + 1) * s));
        m_elements[c * 10000u + r] = std::move(item);
    };

    if (clips.GetSize() > 0) {
        // 8. Choose the elements.
        if (hasClipSource && EX >= 2 && EY >= 2) {
            Progress p(progress, static_cast<int>(EX * EY + (EX + 1) * (EY + 1)), IDS_TIN_PREPARING_DATA);
            // Flags are laid out column by column with EY + 1 to a column: with 6 rows, column 2,
            // row 3 is at 2 * 7 + 3 = 17. Both loops have to use the same step.
            std::vector<char> chosen(static_cast<size_t>(EX + 1) * (EY + 1), 0);
            for (UINT c = 0; c <= EX; ++c)
                for (UINT r = 0; r <= EY; ++r) {
                    const double a = x0 + c * s, b = y0 + r * s, cc = a + s, d = b + s;
                    bool meets = false;
                    for (int i = 0; !meets && i < clips.GetSize(); ++i) meets = clips[i].IntersectsRect(a, b, cc, d);
                    chosen[static_cast<size_t>(c) * (EY + 1) + r] = meets && !erased(a, b, cc, d);
                    p.Step();
                }
            for (UINT c = 0; c < EX; ++c)
                for (UINT r = 0; r < EY; ++r) {
                    if (chosen[static_cast<size_t>(c) * (EY + 1) + r]) addElement(c, r);
                    p.Step();
                }
        } else {
            Progress p(progress, static_cast<int>(EX * EY), IDS_TIN_PREPARING_DATA);
            for (UINT c = 0; c < EX; ++c)
                for (UINT r = 0; r < EY; ++r) {
                    if (!erased(x0 + c * s, y0 + r * s, x0 + (c + 1) * s, y0 + (r + 1) * s)) addElement(c, r);
                    p.Step();
                }
        }

        if (elementsChosen) elementsChosen(EX, EY);

        // 9. Points to their elements.
        if (!m_elements.empty()) {
            Progress p(progress, static_cast<int>(m_elements.size()) * pointSources, IDS_TIN_PREPARING_DATA);
            // A plain list gives the elements fixed indices, which the thread jobs and the
            // progress count below rely on.
            std::vector<CData*> items;
            items.reserve(m_elements.size());
            for (auto& [key, item] : m_elements) items.push_back(item.get());
            // Sources whose points are held in memory go in batches: the
            // pieces of a split file each reach nearly every element, and a
            // pass over the elements for each piece handed every element to
            // the threads and back once per piece. A batch is loaded whole
            // (up to some millions of points, so a big file's pieces still
            // come a few at a time) and each element picks from all of its
            // sources in their order in one job. A dataset is read on this
            // thread alone, a batch of its own.
            constexpr size_t kBatchPoints = size_t(4) << 20;
            size_t i = 0;
            while (i < m_sources.size()) {
                std::vector<CDataInput*> batch;
                bool inMemory = true;
                size_t loaded = 0;
                for (; i < m_sources.size(); ++i) {
                    CDataInput& source = *m_sources[i];
                    if (source.GetDataType() != DATA_POINTS) continue;
                    const int kind = source.GetSourceKind();
                    const bool held = kind != SOURCE_DATASET_INFO && kind != SOURCE_DATASET_OPEN;
                    // A break leaves i on this source, so that it opens the next batch. The load
                    // is tested before a source is added and not after: two sources of 3 million
                    // points share a batch, and the third waits for the next one.
                    if (!batch.empty() && (!held || !inMemory || loaded >= kBatchPoints)) break;
                    CBoundingBox box = clipBox;
                    // A source that can't be prepared is passed over and does not fail the
                    // creation. As it doesn't enter the batch, EndCreate isn't called for it
                    // either.
                    if (!source.BeginCreate(hasClipSource ? &box : nullptr, 1)) continue;
                    batch.push_back(&source);
                    inMemory = held;
                    loaded += static_cast<size_t>(source.GetPoints().GetSize());
                }
                if (batch.empty()) break;
                // Only the elements some source of the batch reaches go to
                // the threads (a piece of a file sorted by place reaches a
                // strip of them); the others take nothing from it.
                std::vector<size_t> reached;
                // The indices come out in rising order, and the progress count in take needs them
                // so.
                for (size_t k = 0; k < items.size(); ++k)
                    for (CDataInput* source : batch)
                        if (source->IsIntersects(items[k]->GetBox())) {
                            reached.push_back(k);
                            break;
                        }
                const unsigned threads = inMemory ? tinthreads::CreationThreadsFor(reached.size()) : 1;
                std::vector<CPoint3DArray> picked(reached.size());
                // With threads, the points an element already holds and its
                // new ones are put together on them too (an element's held
                // points change only when its own pick is taken), and the
                // old buffers are given back there as well: growing and
                // freeing ten thousand small lists on this thread made this
                // thread the one the others waited for.
                std::vector<std::vector<CPoint3D>> joined(threads > 1 ? reached.size() : 0);
                // Runs on the worker threads. It reads the sources and stores, and writes only to
                // slot j of picked and joined, so jobs don't get in each other's way.
                auto pick = [&](size_t j) {
                    const CBoundingBox around = items[reached[j]]->GetBox();
                    CPoint3DArray one;
                    for (CDataInput* source : batch) {
                        if (!source->IsIntersects(around)) continue;
                        CBoundingBox box = around;
                        source->Read(one, box);
                        auto& all = picked[j].vec();
                        if (all.empty()) all.swap(one.vec());
                        else all.insert(all.end(), one.vec().begin(), one.vec().end());
                    }
                    if (!joined.empty()) joined[j] = items[reached[j]]->JoinHeldWith(picked[j]);
                };
                size_t stepped = 0;
                const size_t sources = batch.size();
                // This is where the stores change. AppendPoints alters the common budget and take
                // sets writeFailed, both without a lock, so takes must run one at a time.
                auto take = [&](size_t j) {
                    const size_t k = reached[j];
                    items[k]->AppendPoints(picked[j], joined.empty() ? nullptr : &joined[j]);
                    if (items[k]->WriteFailed()) writeFailed = true;
                    if (joined.empty()) picked[j] = CPoint3DArray();
                    // Also counts the elements passed over since the last take. If elements 3 and
                    // 7 are reached from two sources, the first take makes 8 steps for elements 0
                    // to 3 and the second 8 more for 4 to 7; the loop after the jobs adds the
                    // rest.
                    for (; stepped <= k; ++stepped)
                        for (size_t n = 0; n < sources; ++n) p.Step();
                };
                tinthreads::InOrderInRuns(reached.size(), 32, threads, static_cast<size_t>(threads) * 4, pick, take);
                if (!joined.empty())
                    tinthreads::InOrderInRuns(
                        reached.size(), 256, threads, static_cast<size_t>(threads) * 4,
                        [&](size_t j) {
                            picked[j] = CPoint3DArray();
                            std::vector<CPoint3D>().swap(joined[j]);
                        },
                        [](size_t) {});
                for (; stepped < items.size(); ++stepped)
                    for (size_t n = 0; n < sources; ++n) p.Step();
                // Comes before the test for a failed write, so that the sources of the batch are
                // ended on that way out too.
                for (CDataInput* source : batch) source->EndCreate();
                if (writeFailed) return fail();
            }
        }
    }

    // 10. Clean.
    {
        Progress p(progress, static_cast<int>(EX * EY) * pointSources, IDS_TIN_SELECTING_DATA);
        if (m_breaklines && !m_breaklines->Clean(tolerance)) writeFailed = true;
        if (m_breaklines2D && !m_breaklines2D->Clean(tolerance)) writeFailed = true;
        // Each element's points on their own, on several threads.
        std::vector<CData*> items;
        items.reserve(m_elements.size());
        for (auto& [key, item] : m_elements) items.push_back(item.get());
        // A char for each element, not a vector of bool: that packs several flags into one byte,
        // and threads setting neighbouring flags would disturb each other.
        std::vector<char> cleaned(items.size(), 0);
        tinthreads::InOrderInRuns(
            items.size(), 32, tinthreads::CreationThreadsFor(items.size()), 64,
            [&](size_t k) { cleaned[k] = items[k]->GetPointCount() == 0 || items[k]->Clean(tolerance); },
            [&](size_t k) {
                if (!cleaned[k]) writeFailed = true;
                p.Step();
            });
    }
    // A grid from which no element was chosen counts as a failure, just like one whose data could
    // not be written.
    if (writeFailed || m_elements.empty()) return fail();

    // 11. Done: the split files have served.
    for (const CString& f : splitFiles) RemoveFile(f);
    // The far corner given out is that of the clip box. The grid itself may reach further: a width
    // of 1010 with s 100 has its last column end at 1100.
    deliver(cell, x0, y0, clipBox.xmax, clipBox.ymax, EX, EY, s);
    return 1;
}

// Lists the stores needed for one element (mode 0) or the shared ones alone (mode 1). Missing
// shared stores are left out, so a place in the list doesn't tell the kind. The pointers stay the
// creator's and are good until its stores are deleted or replaced.
int CTinCreator::GetData(int mode, CArray<CData*>& items, UINT column, UINT row) const
{
    items.RemoveAll();
    auto add = [&](CData* item) {
        if (item) items.Add(item);
    };
    if (mode == 0) {
        CData* element = GetElementItem(column, row);
        if (!m_clip || !element) return 0;
        add(m_clip.get()), add(element), add(m_breaklines2D.get()), add(m_breaklines.get());
        add(m_replace.get()), add(m_spare.get()), add(m_erase.get());
        return 1;
    }
    if (mode == 1) {
        add(m_clip.get()), add(m_breaklines2D.get()), add(m_breaklines.get());
        add(m_replace.get()), add(m_spare.get()), add(m_erase.get());
        return items.GetSize() > 0;
    }
    return 0;
}

// Tells what area the sources cover without building a store. The first clip source decides if
// there is one; otherwise the extents of the point sources are joined. Without a valid extent the
// result is 0 and the outputs are set to zero.
int CTinCreator::GetExtentToCreate(double* xMin, double* yMin, double* xMax, double* yMax)
{
    CBoundingBox all;
    bool clipSource = false;
    for (auto& s : m_sources) {
        if (s->GetDataType() == DATA_CLIP_POLYGONS) {
            clipSource = true;
            s->ReadExtent(all);
            break;
        }
    }
    if (!clipSource) {
        for (auto& s : m_sources) {
            if (s->GetDataType() != DATA_POINTS) continue;
            CBoundingBox b;
            if (!s->ReadExtent(b)) continue;
            all = all.valid ? CBoundingBox(std::min(all.xmin, b.xmin), std::min(all.ymin, b.ymin),
                                           std::max(all.xmax, b.xmax), std::max(all.ymax, b.ymax))
                            : b;
        }
    }
    if (!all.valid) all = CBoundingBox();
    if (xMin) *xMin = all.valid ? all.xmin : 0.0;
    if (yMin) *yMin = all.valid ? all.ymin : 0.0;
    if (xMax) *xMax = all.valid ? all.xmax : 0.0;
    if (yMax) *yMax = all.valid ? all.ymax : 0.0;
    return all.valid;
}

// The descriptor lies in the model's folder and bears the model's title, so it is found from the
// ini file alone.
CString CTinCreator::DescriptorPath(const CIniFile& ini)
{
    return tinpath::Join(ini.GetFolder(), (ini.GetTitle() + ".imd").c_str());
}

// Rebuilds the shared stores of a saved model from the shapefiles named in its descriptor; the
// four flags pick which kinds are wanted. The result tells whether there is a shared store
// afterwards. A missing file or a failed write removes everything, the caller's sources included.
int CTinCreator::LoadDescriptor(CTinMesh& mesh, CIniFile& ini, double tolerance, int breaklines, int clip, int erase,
                                int replace)
{
    const CString path = DescriptorPath(ini);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(vortana::ResolvePath(path.str()), ec)) {
        RemoveAll();
        DataInput_AddLoadError(path);
        return 0;
    }
    CIniFile descriptor;
    descriptor.Open(path);
    m_modelFolder = ini.GetFolder();
    int superModel = 0, number = 0;
    descriptor.ReadInt("GENERAL", "SUPERMODEL", superModel);
    descriptor.ReadInt("TIN", "NUMBER", number);

    double bx0 = 0, by0 = 0, bz0 = 0, bx1 = 0, by1 = 0, bz1 = 0;
    const bool open = mesh.TinGetBounds(&bx0, &by0, &bz0, &bx1, &by1, &bz1);
    // For a super model the clip area is the rectangle of the mesh, so without the mesh's bounds
    // there is nothing to build on.
    if (superModel == 1 && !open) {
        RemoveAll();
        DataInput_AddLoadError("SUPERMODEL");
        return 0;
    }

    // The sections first: a bad FileName ends the reading before anything
    // is rebuilt.
    struct Section {
        int type;
        CString file;
    };
    std::vector<Section> sections;
    bool hadClipSection = false;
    for (int i = 1; i <= number; ++i) {
        CString name;
        name.Format("TIN_%d", i);
        int type = 0;
        if (!descriptor.ReadInt(name, "Type", type)) continue;
        const bool wanted = (type == 1 && breaklines) || (type == 2 && clip && superModel != 1) ||
                            (type == 3 && erase) || (type == 4 && replace);
        CString file;
        descriptor.ReadString(name, "FileName", file);
        // The file is checked even for a section that wasn't asked for, so one missing shapefile
        // stops the load whatever the flags say.
        if (type >= 1 && type <= 4) {
            if (file.IsEmpty() || !std::filesystem::is_regular_file(vortana::ResolvePath(file.str()), ec)) {
                RemoveAll();
                DataInput_AddLoadError(file);
                return 0;
            }
        }
        // Noted before unwanted sections are skipped: a clip section that was not asked for still
        // keeps the mesh's rectangle from taking its place below.
        if (type == 2) hadClipSection = true;
        if (!wanted) continue;
        sections.push_back({type, vortana::ResolvePath(file.str()).string().c_str()});
    }
    // A descriptor without sections changes nothing, and the answer rests on the stores that are
    // already there.
    if (superModel != 1 && number <= 0) return m_clip || m_erase || m_replace || m_breaklines || m_breaklines2D;

    // Each wanted section becomes a dataset source on its shapefile, after
    // the sources the caller added (an element rebuild hands its own data
    // in that way); sources of an earlier load and derived ones go.
    m_sources.resize(m_addedSources);
    for (const Section& sec : sections) {
        COrbalDatasetInfo info;
        info.Reset();
        info.SourceType = 0;
        info.Path = sec.file;
        // Indexed by the section's type, from 1 for breaklines to 4 for replace polygons. Entry 0
        // just fills the first place, as no section of type 0 gets into the list.
        static const DataType types[] = {DATA_FROM_DATASET, DATA_BREAKLINES_3D, DATA_CLIP_POLYGONS,
                                         DATA_ERASE_POLYGONS, DATA_REPLACE_POLYGONS};
        m_sources.push_back(std::make_unique<CDataInput>(types[sec.type], info, nullptr));
    }

    // spillShared asks for these two, but with pointsToo false it leaves point sources alone and
    // touches neither.
    int unused = 0;
    std::vector<CString> noFiles;
    bool writeFailed = false;
    auto cleanAll = [&]() {
        for (CData* item : {m_clip.get(), m_erase.get(), m_replace.get(), m_breaklines.get(), m_breaklines2D.get()})
            if (item && !item->Clean(tolerance)) writeFailed = true;
    };
    if (superModel == 1) {
        m_erase.reset(), m_replace.reset(), m_breaklines.reset(), m_breaklines2D.reset(), m_spare.reset();
        m_elements.clear();
        m_clip.reset(CData::MakeClipRectangle(bx0, by0, bx1, by1));
        for (size_t i = 0; i < m_sources.size(); ++i) {
            const DataType t = m_sources[i]->GetDataType();
            // Clip sources are passed over so that nothing is added to the mesh's rectangle, which
            // was set just above as the whole clip area.
            if (t == DATA_POINTS || t == DATA_CLIP_POLYGONS) continue;
            spillShared(i, ini, false, &unused, &noFiles, &writeFailed);
        }
        cleanAll();
    } else {
        deleteItems();
        // The size is read on each round, because polygon sources append derived breaklines that
        // have to be spilled as well.
        for (size_t i = 0; i < m_sources.size(); ++i) {
            spillShared(i, ini, false, &unused, &noFiles, &writeFailed);
            if (!m_clip && !hadClipSection && open) m_clip.reset(CData::MakeClipRectangle(bx0, by0, bx1, by1));
            cleanAll();
        }
    }
    // A spill that could not be written leaves no half-built data behind.
    if (writeFailed) {
        RemoveAll();
        return 0;
    }
    return m_clip || m_erase || m_replace || m_breaklines || m_breaklines2D;
}
