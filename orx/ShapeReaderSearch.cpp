// CShapeReader: searches by location through the ".ndx" index, drawing,
// identify, look-ups by record number, selections and the nearest feature.
#include <algorithm>
#include <cstring>

#include "AdoException.h"
#include "GeoPredicates.h"
#include "HitLoops.h"
#include "Qzclip.h"
#include "ShapeFile.h"
#include "ShapeReader.h"
#include "ShapeRecord.h"

using namespace vortana::geo;
namespace hits = vortana::hits;
using vortana::shp::LoadF64;
using vortana::shp::LoadI32;

namespace {

// Turns a pixel tolerance into an area in map units, the smallest box HitRect accepts. A window
// 1000 units wide on 500 pixels with a tolerance of 3 gives a side of 1000 / 500 * 3 = 6 and an
// area of 36. A non-positive width or tolerance, or a reversed window, gives 0, which switches the
// size limit off.
double MinimumHitArea(double xmin, double xmax, int width, int pixels)
{
    if (width <= 0 || pixels <= 0) return 0.0;
    const double side = (xmax - xmin) / width * pixels;
    return side > 0.0 ? side * side : 0.0;
}

}  // namespace

// Records nothing and returns 1, the value HitRect and HitPoint also return whether they keep or
// skip an entry.
int CShapeReader::Hit(void*, int)
{
    return 1;
}

// Collects one index entry. The payload is 16 bytes: the record number in the first 4 and the file
// offset in the last 8; bytes 4 to 7 are not read. A missing or shorter payload is skipped.
int CShapeReader::HitRect(double xmin, double ymin, double xmax, double ymax, void* record, int size)
{
    if (!record || size < 16) return 1;
    // Written as a negated >= so that a NaN area is skipped too. With a minimum of 0, a box of
    // zero area still passes.
    if (!((xmax - xmin) * (ymax - ymin) >= m_dMinHitArea)) return 1;
    int32_t number;
    int64_t offset;
    // memcpy reads the fields whatever the alignment of the payload.
    std::memcpy(&number, record, 4);
    std::memcpy(&offset, static_cast<const char*>(record) + 8, 8);
    m_HitOffsets.push_back(offset);
    m_HitNumbers.push_back(number);
    ++m_nHits;
    return 1;
}

// Tests a point against the window DoRangeSearch stored in m_dSearchXmin to m_dSearchYmax. The
// coordinates passed in decide only when the record can't supply its own, because its offset is
// out of range or its shape type is 0.
int CShapeReader::HitPoint(double x, double y, void* record, int size)
{
    if (!record || size < 16) return 1;
    int32_t number;
    int64_t offset;
    std::memcpy(&number, record, 4);
    std::memcpy(&offset, static_cast<const char*>(record) + 8, 8);
    // The index keeps its points rounded; the record holds them exactly.
    if (offset >= m_nFirstRecord && offset + 28 <= m_nFileSize && LoadI32(m_pView + offset + 8) != 0) {
        // The record starts with an 8-byte header and a 4-byte shape type, so x is at 12, y at 20
        // and the point ends at 28, the length checked above.
        x = LoadF64(m_pView + offset + 12);
        y = LoadF64(m_pView + offset + 20);
    }
    // Points on the window's edge count as hits; a NaN coordinate fails the comparison and is
    // dropped.
    if (!(x >= m_dSearchXmin && x <= m_dSearchXmax && y >= m_dSearchYmin && y <= m_dSearchYmax)) return 1;
    m_HitOffsets.push_back(offset);
    m_HitNumbers.push_back(number);
    ++m_nHits;
    return 1;
}

// Fills the hit lists that the searches below walk through. HitRect reads m_dMinHitArea while the
// index is searched, so callers set it beforehand. A closed reader or index leaves no hits, never
// those of the previous search.
void CShapeReader::DoRangeSearch(double xmin, double ymin, double xmax, double ymax)
{
    m_nHits = 0;
    m_HitOffsets.clear();
    m_HitNumbers.clear();
    if (!IsOpen() || !m_bIndexOpen) return;
    // Windows come in the viewer's coordinates; the index is in the set's.
    const double plane = 1.7976931348623157e308;
    // A window spanning the whole double range means everything and stays unconverted, since
    // arithmetic on the largest double could overflow.
    if (!(xmin == -plane && ymin == -plane && xmax == plane && ymax == plane))
        ConvertToDataset(&xmin, &ymin, &xmax, &ymax);
    // HitPoint compares against these members, so they must hold the converted window before the
    // index search starts.
    m_dSearchXmin = xmin;
    m_dSearchYmin = ymin;
    m_dSearchXmax = xmax;
    m_dSearchYmax = ymax;
    try {
        if (m_nIndexType == 0) Qzspndx_RangeSearchRect(m_Index, xmin, ymin, xmax, ymax, this);
        else if (m_nIndexType == 1) Qzspndx_RangeSearchPoint(m_Index, xmin, ymin, xmax, ymax, this);
    } catch (const char*) {
        // A damaged index finds what it found up to the damage.
    }
    // Visit the hits in file order, so the mapped file is read forward.
    std::sort(m_HitOffsets.begin(), m_HitOffsets.end());
    // Each list is sorted by itself, so pairing them by index relies on record numbers rising with
    // file offsets.
    std::sort(m_HitNumbers.begin(), m_HitNumbers.end());
    // Recounted from the lists, so an index below m_nHits is valid in both.
    m_nHits = static_cast<int32_t>(std::min(m_HitOffsets.size(), m_HitNumbers.size()));
}

// Puts the reader on hit i, or returns false and leaves the position alone when the filter
// excludes the record or it is marked deleted. Record numbers start at 1 and ordinals at 0, so
// record 7 gets ordinal 6.
bool CShapeReader::PrepareHit(int32_t i)
{
    const int number = m_HitNumbers[static_cast<size_t>(i)];
    if (!FeatureIsInsideFilter(number) || m_Deleted.IsDeleted(number)) return false;
    m_nPosition = m_HitOffsets[static_cast<size_t>(i)];
    m_nOrdinal = number - 1;
    return true;
}

// Wraps PrepareHit for the loops in hits: a true result means the reader stands on the hit and
// *number is set. The return type is deduced, so this body has to stay above its callers.
auto CShapeReader::Hits()
{
    return [this](size_t i, int* number) {
        if (!PrepareHit(static_cast<int32_t>(i))) return false;
        *number = m_HitNumbers[i];
        return true;
    };
}

// Moves the recordset to the attribute row of a record. Without fields only the number's range is
// checked and no recordset is touched.
bool CShapeReader::MoveToRow(int recordNumber)
{
    if (m_bNoFields) return recordNumber >= 1 && recordNumber <= m_nTableRows;
    // Rows count from 1, with 0 for no row, hence Move(row - 1) below: row 5 becomes Move(4).
    const long row = RowOfRecord(recordNumber);
    if (!m_Attributes.HasRecordset() || row == 0) return false;
    // The recordset's row is sequential reading's from here on.
    m_bRowsDirect = false;
    try {
        return m_Attributes.Move(row - 1) && !m_Attributes.IsEOF();
    } catch (CAdoException& e) {
        e.DumpError();
        return false;
    }
}

// Draws the hits of a window, asking the client for a style before each one. The style comes from
// the record number alone or, when styleField names a valid field, from that field's value.
void CShapeReader::Display(CDC* dc, COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                           double ymin, double xmax, double ymax, const char* styleField, int pixelTolerance)
{
    if (!IsOpen()) return;
    StartClipping(screenWidth, screenHeight, xmin, ymin, xmax, ymax);
    m_bFixedStyle = 1;
    long field = -1;
    if (styleField && *styleField && m_Attributes.HasRecordset() && m_Attributes.IsFieldNameValid(styleField, &field)) {
        m_bFixedStyle = 0;
        m_strStyleField = styleField;
    }
    m_dMinHitArea = MinimumHitArea(xmin, xmax, screenWidth, pixelTolerance);
    DoRangeSearch(xmin, ymin, xmax, ymax);
    const double filterArea = (m_dFilterXmax - m_dFilterXmin) * (m_dFilterYmax - m_dFilterYmin);
    const double r = filterArea > 0.0 ? ((xmax - xmin) * (ymax - ymin)) / filterArea : 0.0;
    // The larger the window is against the filter extent, the higher the pixel threshold handed to
    // SetViewState. A window of 6000 square units over a filter of 10000 gives r = 0.6 and so 3;
    // an empty filter extent gives 0.
    const int minPixels = r > 0.7 ? 4 : r > 0.5 ? 3 : r > 0.3 ? 2 : r > 0.0 ? 1 : 0;
    SetViewState(screenWidth, screenHeight, xmin, ymin, xmax, ymax, minPixels);
    MoveFirst();
    for (int32_t i = 0; i < m_nHits; ++i) {
        if (!PrepareHit(i)) continue;
        const int number = m_HitNumbers[static_cast<size_t>(i)];
        if (client) {
            int go;
            if (m_bFixedStyle) {
                go = client->Orbal_SetDisplayFixed(dc, number, m_FeatureType);
            } else {
                // Declared inside the loop, so a record without a row, or whose field can't be
                // read, passes an empty value and not the previous record's.
                COleVariant value;
                if (MoveToRow(number)) {
                    try {
                        m_Attributes.GetFieldValue(field, value);
                    } catch (CAdoException& e) {
                        e.DumpError();
                    }
                }
                go = client->Orbal_SetDisplayAttribute(dc, number, m_FeatureType, value);
            }
            // A zero from the client ends the whole drawing; break, not return, so that Qzclip_End
            // still runs.
            if (!go) break;
            // Puts the position back on this hit before drawing, in case the attribute move or the
            // client call changed it.
            m_nPosition = m_HitOffsets[static_cast<size_t>(i)];
        }
        DrawFeature(dc);
    }
    Qzclip_End();
}

void CShapeReader::RangeSearchHint(const char*) {}

// Reports the hits in screen form: clipping surrounds the loop, and boxes below the pixel
// tolerance are already dropped during the index search.
void CShapeReader::RangeSearch(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                               double ymin, double xmax, double ymax, void* user, int pixelTolerance)
{
    if (!IsOpen() || !client) return;
    StartClipping(screenWidth, screenHeight, xmin, ymin, xmax, ymax);
    m_dMinHitArea = MinimumHitArea(xmin, xmax, screenWidth, pixelTolerance);
    DoRangeSearch(xmin, ymin, xmax, ymax);
    SetViewState(screenWidth, screenHeight, xmin, ymin, xmax, ymax, 0);
    MoveFirst();
    hits::WhileEach(m_nHits, Hits(), [&](int n) { return ReadFeature_Video(client, user, n); });
    Qzclip_End();
}

// Needs no screen, so it sets no clipping and resets the minimum area to 0; otherwise a limit left
// by an earlier Display would still hide small features.
void CShapeReader::RangeSearch(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                               ORX_RangeSearchMode mode, void* user)
{
    if (!IsOpen() || !client || m_nRecords <= 0) return;
    m_dMinHitArea = 0.0;
    DoRangeSearch(xmin, ymin, xmax, ymax);
    MoveFirst();
    hits::WhileEach(m_nHits, Hits(), [&](int n) { return ReadFeature_World(client, user, n, mode); });
}

int CShapeReader::Identify(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                           double ymin, double xmax, double ymax, double x, double y, double tolerance, void* user,
                           int pixelTolerance)
{
    if (!IsOpen() || !client) return 0;
    StartClipping(screenWidth, screenHeight, xmin, ymin, xmax, ymax);
    m_dMinHitArea = MinimumHitArea(xmin, xmax, screenWidth, pixelTolerance);
    // The index is searched around the point, not over the window: x = 50 with a tolerance of 2
    // searches 48 to 52. The window serves only clipping, pixel size and view state.
    DoRangeSearch(x - tolerance, y - tolerance, x + tolerance, y + tolerance);
    SetViewState(screenWidth, screenHeight, xmin, ymin, xmax, ymax, 0);
    MoveFirst();
    // The result is held so that clipping can be closed before returning.
    const int result =
        hits::First(m_nHits, Hits(), [&](int n) { return IdentifyFeature_Video(client, user, x, y, tolerance, n); });
    Qzclip_End();
    return result;
}

int CShapeReader::Identify(COrbalDatasetClient* client, double, double, double, double, double x, double y,
                           double tolerance, void* user)
{
    if (!IsOpen() || !client) return 0;
    m_dMinHitArea = 0.0;
    DoRangeSearch(x - tolerance, y - tolerance, x + tolerance, y + tolerance);
    MoveFirst();
    return hits::First(m_nHits, Hits(), [&](int n) { return IdentifyFeature_World(client, user, x, y, tolerance, n); });
}

// Goes straight to the record by number, without the spatial index. The record is positioned
// before clipping starts, so the early returns have nothing to close.
int CShapeReader::IdentifyByObjectID(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                                     double ymin, double xmax, double ymax, int objectId, void* user)
{
    if (!IsOpen() || !client || !FeatureIsInsideFilter(objectId)) return 0;
    if (!PositionRecord(objectId)) return 0;
    StartClipping(screenWidth, screenHeight, xmin, ymin, xmax, ymax);
    const int result = ReadFeature_Video(client, user, objectId);
    Qzclip_End();
    return result;
}

int CShapeReader::IdentifyByObjectID(COrbalDatasetClient* client, int objectId, ORX_RangeSearchMode mode, void* user)
{
    if (!IsOpen() || !client || !FeatureIsInsideFilter(objectId)) return 0;
    if (!PositionRecord(objectId) || !ReadFeature()) return 0;
    if (mode == ORX_SEARCH_GEOMETRY)
        return client->Orbal_FeatureWorld(user, objectId, m_FeatureType, m_X, m_Y, m_M, m_Z, m_PartSizes, m_nParts);
    if (mode == ORX_SEARCH_EXTENT)
        return client->Orbal_FeatureExtent(user, objectId, m_FeatureType, m_dFeatXmin, m_dFeatYmin, m_dFeatXmax,
                                           m_dFeatYmax);
    // In the remaining modes, 1 reports that the record was found and read, without calling the
    // client.
    return 1;
}

// Copies the extent from the mapped record without decoding its vertices. The outputs are written
// only on success, and a null output pointer is skipped.
int CShapeReader::GetFeatureExtent(int objectId, double* xmin, double* ymin, double* xmax, double* ymax)
{
    if (!IsOpen() || !FeatureIsInsideFilter(objectId) || !PositionRecord(objectId)) return 0;
    const int64_t at = m_nPosition + 12;
    double box[4];
    // A point has no stored box, so its x and y serve as both corners. The other accepted types
    // begin with four doubles: xmin, ymin, xmax, ymax.
    if (IsSinglePointShapeType(m_ShapeType)) {
        if (at + 16 > m_nFileSize) return 0;
        std::memcpy(&box[0], m_pView + at, 8);
        std::memcpy(&box[1], m_pView + at + 8, 8);
        box[2] = box[0];
        box[3] = box[1];
    } else if (IsAcceptedShapeType(m_ShapeType)) {
        if (at + 32 > m_nFileSize) return 0;
        std::memcpy(box, m_pView + at, 32);
    } else {
        return 0;
    }
    ConvertToViewer(&box[0], &box[1], &box[2], &box[3]);
    if (xmin) *xmin = box[0];
    if (ymin) *ymin = box[1];
    if (xmax) *xmax = box[2];
    if (ymax) *ymax = box[3];
    return 1;
}

// Returns 0.0 for a record that can't be reached, which a caller can't tell from a measured 0.
double CShapeReader::GetFeatureDimension(int objectId)
{
    if (!IsOpen() || !FeatureIsInsideFilter(objectId) || !PositionRecord(objectId)) return 0.0;
    return ReadFeature_GetDimension();
}

void CShapeReader::GetFeatureDimensionHint(CArray<int>&) {}

int CShapeReader::SelectByPoint(COrbalDatasetClient* client, double x, double y, double tolerance, void* user)
{
    if (!IsOpen() || !client) return 0;
    m_dMinHitArea = 0.0;
    DoRangeSearch(x - tolerance, y - tolerance, x + tolerance, y + tolerance);
    MoveFirst();
    return hits::First(m_nHits, Hits(),
                       [&](int n) { return TestFeatureSelectByPoint(client, user, x, y, tolerance, n); });
}

int CShapeReader::SelectByRect(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                               ORX_SelectionModeEnum mode, void* user)
{
    if (!IsOpen() || !client) return 0;
    m_dMinHitArea = 0.0;
    // The bounds go by value, so their conversion inside the search leaves the ring and the test
    // below in the caller's coordinates.
    DoRangeSearch(xmin, ymin, xmax, ymax);
    hits::RectRing ring(xmin, ymin, xmax, ymax);
    MoveFirst();
    return hits::Any(m_nHits, Hits(), [&](int n) {
        return TestFeatureSelectByPolygon(client, user, ring.x, ring.y, ring.sizes, 1, xmin, ymin, xmax, ymax, mode, n);
    });
}

int CShapeReader::SelectByPolygon(COrbalDatasetClient* client, double* X, double* Y, int* partSizes, int partCount,
                                  ORX_SelectionModeEnum mode, void* user)
{
    if (!IsOpen() || !client || !X || !Y || !partSizes) return 0;
    double xmin, ymin, xmax, ymax;
    // The extent of all parts gives a coarse index search; the polygon itself is tested afterwards
    // on each hit.
    CalculatePartsExtent(X, Y, partSizes, partCount, &xmin, &ymin, &xmax, &ymax);
    m_dMinHitArea = 0.0;
    DoRangeSearch(xmin, ymin, xmax, ymax);
    MoveFirst();
    return hits::Any(m_nHits, Hits(), [&](int n) {
        return TestFeatureSelectByPolygon(client, user, X, Y, partSizes, partCount, xmin, ymin, xmax, ymax, mode, n);
    });
}

int CShapeReader::SelectByArc(COrbalDatasetClient* client, double* X, double* Y, int* partSizes, int partCount,
                              double distance, void* user)
{
    if (!IsOpen() || !client || !X || !Y || !partSizes) return 0;
    double xmin, ymin, xmax, ymax;
    CalculatePartsExtent(X, Y, partSizes, partCount, &xmin, &ymin, &xmax, &ymax);
    const double d = distance > 0.0 ? distance : 0.0;
    m_dMinHitArea = 0.0;
    // A feature within distance of the line may lie outside the line's extent, so the window grows
    // on every side: 10 to 30 with a distance of 5 becomes 5 to 35. A negative distance doesn't
    // shrink it.
    DoRangeSearch(xmin - d, ymin - d, xmax + d, ymax + d);
    MoveFirst();
    return hits::Any(m_nHits, Hits(), [&](int n) {
        return TestFeatureSelectByArc(client, user, X, Y, partSizes, partCount, xmin, ymin, xmax, ymax, distance, n);
    });
}

// Considers only hits of the tolerance box around the point, and returns -1 when the reader is
// closed.
int CShapeReader::FindNearest(double x, double y, double tolerance, double* distance)
{
    if (!IsOpen()) return -1;
    m_dMinHitArea = 0.0;
    DoRangeSearch(x - tolerance, y - tolerance, x + tolerance, y + tolerance);
    MoveFirst();
    // The distance callback takes no record number, as it works on the feature PrepareHit has just
    // positioned.
    return hits::Nearest(m_nHits, Hits(), [&] { return CalculateFeatureDistance(x, y); }, 1e300, distance);
}
