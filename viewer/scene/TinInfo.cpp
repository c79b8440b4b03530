/*
 * Builds a model's terrain record in one pass: Read clears everything, takes the model values from
 * whichever form the description has, then fills the base, level-3 and level-4 pools in that
 * order. The order matters because level 3 is built out of the base pool and level 4 out of the
 * level-3 pool. All three readers go through FillPool and use the grid size and blob size that
 * Read has just stored. A failure at any step empties the whole object, so a caller sees either a
 * usable record or zeros.
 */
#include "scene/TinInfo.h"

#include <cmath>

#include "MemoryIniFile.h"
#include "Thread.h"
#include "Trace.h"

namespace {

const char kSource[] = "TinInfo";

// Square of the texture dimension times the cell size: 512 with a cell size of 0.5 gives a side of
// 256 and a result of 65536. The product is formed in double, so a large dimension cannot
// overflow.
double AreaUnit(double tinCellSize, uint32_t tinMaxTextureDimension)
{
    const double side = static_cast<double>(tinMaxTextureDimension) * tinCellSize;
    return side * side;
}

void Throttle(CThread* thread)
{
    if (thread) thread->Throttle();
}

// Fills a pool over a grid of columns x rows with one record per position
// that the reader accepts; a refused position leaves its slot for the next.
template <class T, class ReadOne>
BOOL FillPool(CThread* thread, CMyAvl<T>& pool, uint32_t columns, uint32_t rows, ReadOne readOne)
{
    // The callers test GridFits first, so the 32-bit product stays at or below 1048576 and fits an
    // int.
    if (!pool.SetSize(static_cast<int>(columns * rows))) return FALSE;
    for (uint32_t x = 0; x < columns; ++x) {
        // One pause per column, not per tile, keeps the throttling cheap on tall grids.
        Throttle(thread);
        for (uint32_t y = 0; y < rows; ++y) {
            const int slot = pool.GetFreeSlot();
            if (slot < 0) return FALSE;
            // The record is filled in place before it has a key. The reader must set m_nKey when
            // it accepts, since the slot is keyed from it straight afterwards.
            T* record = pool.GetAtSlot(slot);
            if (readOne(*record, static_cast<int>(x), static_cast<int>(y))) pool.SetKey(slot, record->m_nKey);
        }
    }
    // A partly filled pool is a success: a 10 by 10 grid with a single readable record still gives
    // TRUE.
    return pool.GetCount() > 0;
}

}  // namespace

int32_t CTinInfo::IsEvenBlobSize(double blobSize)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(blobSize > 0)) return 0;
    // The added 0.499 rounds to nearest with an exact half going down: 255.6 becomes 256 and is
    // even, 255.5 becomes 255 and is odd. Staying in double avoids converting a huge size to an
    // integer.
    return std::fmod(std::trunc(blobSize + 0.499), 2.0) == 0.0 ? 1 : 0;
}

bool CTinInfo::GridFits() const
{
    // Both limits are needed: 10000 by 10000 passes the side test but has far too many cells,
    // while 1024 by 1024 is exactly the largest count allowed. The product is taken in 64 bits so
    // that it cannot wrap. A side of zero passes here.
    return ElementsX <= kMaxGridSide && ElementsY <= kMaxGridSide &&
           static_cast<uint64_t>(ElementsX) * ElementsY <= kMaxGridCells;
}

// Only the plain values; the pools keep their records until Reset empties them.
void CTinInfo::ClearValues()
{
    ElementsX = ElementsY = 0;
    xMin = yMin = zMin = xMax = yMax = zMax = 0;
    Tolerance = 0;
    nPoints = nTriangles = 0;
    BlobSize = 0;
    m_bEvenBlobSize = 0;
    nPoints_1 = nTriangles_1 = nPoints_2 = nTriangles_2 = 0;
    nPoints_3 = nTriangles_3 = nPoints_4 = nTriangles_4 = 0;
}

void CTinInfo::Reset()
{
    ClearValues();
    m_BlobsBaseInfo.RemoveAll();
    m_BlobsTS3Info.RemoveAll();
    m_BlobsTS4Info.RemoveAll();
}

BOOL CTinInfo::Read(CThread* thread, const CMemoryIniFile& description, double tinCellSize,
                    uint32_t tinMaxTextureDimension)
{
    // Values that a description may leave out, such as the blob size and the simplified counts,
    // then start at 0 and not at those of an earlier read.
    Reset();
    bool complete = true;
    if (description.IsTinInfo()) {
        // In the compact form no value can be missing, so complete stays true and only the grid
        // test and the pools can still fail. Index 0 holds the full counts, 1 to 4 the simplified
        // levels.
        const CTinInfoHeader& h = description.GetTinInfoHeader();
        ElementsX = static_cast<uint32_t>(h.ElementsX);
        ElementsY = static_cast<uint32_t>(h.ElementsY);
        xMin = h.XMin;
        yMin = h.YMin;
        zMin = h.ZMin;
        xMax = h.XMax;
        yMax = h.YMax;
        zMax = h.ZMax;
        Tolerance = h.Tolerance;
        nPoints = static_cast<uint32_t>(h.NPoints[0]);
        nTriangles = static_cast<uint32_t>(h.NTriangles[0]);
        nPoints_1 = static_cast<uint32_t>(h.NPoints[1]);
        nTriangles_1 = static_cast<uint32_t>(h.NTriangles[1]);
        nPoints_2 = static_cast<uint32_t>(h.NPoints[2]);
        nTriangles_2 = static_cast<uint32_t>(h.NTriangles[2]);
        nPoints_3 = static_cast<uint32_t>(h.NPoints[3]);
        nTriangles_3 = static_cast<uint32_t>(h.NTriangles[3]);
        nPoints_4 = static_cast<uint32_t>(h.NPoints[4]);
        nTriangles_4 = static_cast<uint32_t>(h.NTriangles[4]);
        BlobSize = h.BlobSize;
    } else {
        const char* all = "ALL";
        // The chain stops at the first value that cannot be read; those already stored are wiped
        // by the Reset below.
        complete = description.ReadUInt(all, "ElementsX", ElementsX) && description.ReadUInt(all, "ElementsY", ElementsY) &&
                   description.ReadDouble(all, "xMin", xMin) && description.ReadDouble(all, "yMin", yMin) &&
                   description.ReadDouble(all, "zMin", zMin) && description.ReadDouble(all, "xMax", xMax) &&
                   description.ReadDouble(all, "yMax", yMax) && description.ReadDouble(all, "zMax", zMax) &&
                   description.ReadDouble(all, "Tolerance", Tolerance) &&
                   description.ReadUInt(all, "nPoints", nPoints) && description.ReadUInt(all, "nTriangles", nTriangles);
        if (complete) {
            Throttle(thread);
            // The result is ignored because the blob size is optional.
            description.ReadDouble(all, "BlobSize", BlobSize);
            // The simplified levels form a chain: a level without its point
            // count ends it, a missing triangle count does not.
            uint32_t* levels[4][2] = {{&nPoints_1, &nTriangles_1},
                                      {&nPoints_2, &nTriangles_2},
                                      {&nPoints_3, &nTriangles_3},
                                      {&nPoints_4, &nTriangles_4}};
            // Same order as the table of targets above, so one index pair selects both the key and
            // its variable. If nPoints_3 is absent, nPoints_4 is not looked for even when present.
            static const char* const keys[4][2] = {{"nPoints_1", "nTriangles_1"},
                                                   {"nPoints_2", "nTriangles_2"},
                                                   {"nPoints_3", "nTriangles_3"},
                                                   {"nPoints_4", "nTriangles_4"}};
            for (int level = 0; level < 4; ++level) {
                if (!description.ReadUInt(all, keys[level][0], *levels[level][0])) break;
                description.ReadUInt(all, keys[level][1], *levels[level][1]);
            }
            Throttle(thread);
        }
    }
    // Set before the pools are filled, because the level-3 and level-4 builds take this flag.
    m_bEvenBlobSize = IsEvenBlobSize(BlobSize);

    // The pools are sized from the grid: a grid beyond what a model can
    // hold (or a negative count read as a huge one) is refused first.
    if (!complete || !GridFits() ||
        !ReadInfoFromAllBlobBase(thread, description, tinCellSize, tinMaxTextureDimension) ||
        !ReadInfoFromAllBlobTS3(thread, description, tinCellSize, tinMaxTextureDimension)) {
        TraceError(0, kSource, "Read", 0);
        Reset();
        return FALSE;
    }
    // The level-4 reader traces and clears for itself, so its answer is passed on directly.
    return ReadInfoFromAllBlobTS4(thread, description, tinCellSize, tinMaxTextureDimension);
}

BOOL CTinInfo::ReadInfoFromAllBlobBase(CThread* thread, const CMemoryIniFile& description, double tinCellSize,
                                       uint32_t tinMaxTextureDimension)
{
    const double unit = AreaUnit(tinCellSize, tinMaxTextureDimension);
    // Tested again here because this method is public and may be called without Read. It relies on
    // ElementsX, ElementsY and BlobSize being set already.
    const bool ok = GridFits() &&
                    FillPool(thread, m_BlobsBaseInfo, ElementsX, ElementsY, [&](CBlobBaseInfo& r, int x, int y) {
                        return r.Read(x, y, description, BlobSize, unit);
                    });
    if (!ok) {
        TraceError(0, kSource, "ReadInfoFromAllBlobBase", 0);
        Reset();
        return FALSE;
    }
    return TRUE;
}

// Needs the base pool filled, as each record is built from it. Ten base columns give (10 + 3) / 4
// = 3 columns here, the last covering a partial group. A failure clears the base pool too.
BOOL CTinInfo::ReadInfoFromAllBlobTS3(CThread* thread, const CMemoryIniFile& description, double tinCellSize,
                                      uint32_t tinMaxTextureDimension)
{
    const double unit = AreaUnit(tinCellSize, tinMaxTextureDimension);
    const bool ok = GridFits() &&
                    FillPool(thread, m_BlobsTS3Info, TS3GridSize(ElementsX), TS3GridSize(ElementsY),
                             [&](CBlobTS3Info& r, int x, int y) {
                                 return r.Build(thread, x, y, description, BlobSize, unit, m_bEvenBlobSize,
                                                m_BlobsBaseInfo);
                             });
    if (!ok) {
        TraceError(0, kSource, "ReadInfoFromAllBlobTS3", 0);
        Reset();
        return FALSE;
    }
    return TRUE;
}

// Needs the level-3 pool filled. Seventeen base columns give 5 at level 3 and 2 at level 4.
BOOL CTinInfo::ReadInfoFromAllBlobTS4(CThread* thread, const CMemoryIniFile& description, double tinCellSize,
                                      uint32_t tinMaxTextureDimension)
{
    const double unit = AreaUnit(tinCellSize, tinMaxTextureDimension);
    const bool ok = GridFits() &&
                    FillPool(thread, m_BlobsTS4Info, TS4GridSize(ElementsX), TS4GridSize(ElementsY),
                             [&](CBlobTS4Info& r, int x, int y) {
                                 return r.Build(thread, x, y, description, BlobSize, unit, m_bEvenBlobSize,
                                                m_BlobsTS3Info);
                             });
    if (!ok) {
        TraceError(0, kSource, "ReadInfoFromAllBlobTS4", 0);
        Reset();
        return FALSE;
    }
    return TRUE;
}
