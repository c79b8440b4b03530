/*
 * Reads a shape set through a memory-mapped file and answers spatial searches from boxes held in
 * memory. Open maps the shapes, opens the table and builds m_Index, with a box and an offset per
 * record. DoRangeSearch lists the records whose boxes meet the search box, and Found then places
 * the reader on each hit by setting m_nPosition and m_nOrdinal for the read that follows. Reading
 * in sequence and access by object id use the same two members, so a search or a lookup moves the
 * walk, and MoveFirst starts it again. Filters and criteria have no effect here.
 */
#include "ShapeReaderFast.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "DateTime.h"
#include "FileUtils.h"
#include "GeoPredicates.h"
#include "Qzclip.h"
#include "HitLoops.h"
#include "ShapeFile.h"
#include "ShapeRecord.h"
#include "ShapeSetFiles.h"

using namespace vortana::geo;
namespace hits = vortana::hits;

namespace {

// No comparison with NaN is true, so a record whose box is still kNaN meets no search box.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPlane = 1.7976931348623157e308;

using vortana::shp::LoadBigI32;
using vortana::shp::LoadF64;
using vortana::shp::LoadI32;

}  // namespace

CShapeReaderFast::CShapeReaderFast()
{
    // Close doubles as the initialiser. It tests m_pView, m_nFd and m_pTable before this body has
    // set them, so they need their starting values from the class.
    Close();
}

CShapeReaderFast::~CShapeReaderFast()
{
    Close();
}

int CShapeReaderFast::Close()
{
    // The mapping has to go while m_nFileSize still holds its length, which is zeroed further
    // down.
    if (m_pView) munmap(const_cast<unsigned char*>(m_pView), static_cast<size_t>(m_nFileSize));
    m_pView = nullptr;
    if (m_nFd >= 0) ::close(m_nFd);
    m_nFd = -1;
    if (m_pTable) DBFCLOSE(m_pTable);
    m_pTable = nullptr;
    m_Deleted.Clear();
    m_Decimals.clear();
    m_Index.clear();
    m_ShxOffsets.clear();
    ResetExtents();
    m_nPosition = m_nFileSize = m_nFirstRecord = 0;
    m_nOrdinal = 0;
    m_nRecords = 0;
    m_ShapeType = SHP_NULL;
    m_FeatureType = FEATURE_NONE;
    m_bHasZ = m_bHasM = 0;
    m_strShp.Empty();
    m_strShx.Empty();
    m_strDbf.Empty();
    m_strAtt.Empty();
    m_AttNames.RemoveAll();
    m_X.RemoveAll();
    m_Y.RemoveAll();
    m_Z.RemoveAll();
    m_M.RemoveAll();
    m_PartSizes.RemoveAll();
    m_nPoints = m_nParts = 0;
    ResetFieldValueCache();
    // Open begins with Close, so a notifier set before Open is dropped and has to be set again
    // afterwards.
    m_pNotifier = nullptr;
    m_nProgressTotal = m_nProgressPosition = 0;
    m_nHintField = -1;
    m_nFound = 0;
    return 1;
}

int CShapeReaderFast::Open(const char* path)
{
    Close();
    m_strOpenError.Empty();
    if (!path || !FileExists(path)) return 0;
    ResetFieldValueCache();
    EnumShapeType type = SHP_NULL;
    m_FeatureType = ShapeReadHeaderType(path, &type);
    m_ShapeType = type;
    auto fail = [&]() {
        m_ShapeType = SHP_NULL;
        m_FeatureType = FEATURE_NONE;
        Close();
        return 0;
    };
    if (m_FeatureType == FEATURE_NONE || !IsAcceptedShapeType(type)) return fail();
    m_strShp = ShapeSiblingPath(path, "shp");
    m_strShx = ShapeSiblingPath(path, "shx");
    m_strDbf = ShapeSiblingPath(path, "dbf");
    m_strAtt = ShapeSiblingPath(path, "att");
    // These three files are required. The ".att" file is not tested here, as it only adds long
    // names.
    if (!FileExists(m_strShp) || !FileExists(m_strShx) || !FileExists(m_strDbf)) return fail();
    const long records = ShapeRecordCount(m_strShx);
    if (records < 0 || records > INT32_MAX) return fail();
    m_nRecords = static_cast<int32_t>(records);

    if (!vortana::shp::MapShapeFile(m_strShp, true, &m_nFd, &m_nFileSize, &m_pView)) return fail();
    // The index is sized by its file: one claiming more records than the
    // ".shp" can hold would have us allocate for records that do not exist.
    if (!ShapeRecordCountFits(m_nRecords, m_nFileSize)) return fail();

    // Bytes 36 to 99 of the header are eight doubles: the x and y box, then the z range, then the
    // m range. The filter box gets the same values, since SetFilter sets none of its own in this
    // class.
    m_dXmin = m_dFilterXmin = LoadF64(m_pView + 36);
    m_dYmin = m_dFilterYmin = LoadF64(m_pView + 44);
    m_dXmax = m_dFilterXmax = LoadF64(m_pView + 52);
    m_dYmax = m_dFilterYmax = LoadF64(m_pView + 60);
    m_dZmin = LoadF64(m_pView + 68);
    m_dZmax = LoadF64(m_pView + 76);
    m_dMmin = LoadF64(m_pView + 84);
    m_dMmax = LoadF64(m_pView + 92);

    // The table is opened before the index is built, because BuildRecordIndex asks m_Deleted which
    // records to leave out.
    if (!OpenTable(m_strDbf)) return fail();
    m_nFirstRecord = m_nPosition = SHAPE_HEADER_SIZE;
    DBFSEEK(m_pTable, 0);

    BuildRecordIndex();
    m_bHasZ = ShapeTypeHasZ(type) ? 1 : 0;
    m_bHasM = ShapeTypeHasM(type) ? 1 : 0;
    ReadAttFile();
    return 1;
}

void CShapeReaderFast::BuildRecordIndex()
{
    // Entries start with a kNaN box and offset -1, so a record passed over below for whatever
    // reason stays out of every search. If the ".shx" file cannot be read, the set still opens,
    // but no search finds a record.
    m_Index.assign(static_cast<size_t>(m_nRecords), IndexEntry{kNaN, kNaN, kNaN, kNaN, -1});
    m_ShxOffsets.assign(static_cast<size_t>(m_nRecords), -1);
    std::FILE* shx = std::fopen(ShapeNativePath(m_strShx).c_str(), "rb");
    if (!shx) return;
    std::vector<unsigned char> entries(static_cast<size_t>(m_nRecords) * 8);
    const bool positioned = std::fseek(shx, SHAPE_HEADER_SIZE, SEEK_SET) == 0;
    const size_t got = positioned ? std::fread(entries.data(), 1, entries.size(), shx) : 0;
    std::fclose(shx);
    const int32_t complete = static_cast<int32_t>(got / 8);
    // The ".shx" file gives offsets as big-endian counts of 16-bit words: 50 stands for byte 100,
    // just past the header. Widening to 64 bits before doubling keeps a large count from
    // overflowing.
    for (int32_t i = 0; i < complete; ++i) m_ShxOffsets[static_cast<size_t>(i)] = 2 * static_cast<int64_t>(LoadBigI32(&entries[static_cast<size_t>(i) * 8]));
    for (int32_t i = 0; i < complete; ++i) {
        const int64_t offset = m_ShxOffsets[static_cast<size_t>(i)];
        // The first impossible offset ends the index and leaves the later records out of searches.
        // m_ShxOffsets was filled by the loop before, so PositionRecord can still reach them.
        if (offset <= 0 || offset >= (int64_t(1) << 31)) break;
        if (m_Deleted.IsDeleted(i + 1)) continue;  // no search finds it
        IndexEntry& e = m_Index[static_cast<size_t>(i)];
        e.offset = offset;
        // The 12 bytes are the record header of 8 and the shape type of 4. A record cut off there
        // keeps its offset but gets no box.
        if (offset + 12 > m_nFileSize) continue;
        const unsigned char* r = m_pView + offset + 8;
        const int32_t type = LoadI32(r);
        if (IsSinglePointShapeType(type)) {
            // A point takes 8 header bytes, 4 for the type and two doubles, 28 in all, and its box
            // has no size. Other shapes begin with a box of four doubles, 44 bytes in all; type 0
            // is a null shape and has none.
            if (offset + 28 > m_nFileSize) continue;
            e.xmin = e.xmax = LoadF64(r + 4);
            e.ymin = e.ymax = LoadF64(r + 12);
        } else if (type != 0 && offset + 44 <= m_nFileSize) {
            e.xmin = LoadF64(r + 4);
            e.ymin = LoadF64(r + 12);
            e.xmax = LoadF64(r + 20);
            e.ymax = LoadF64(r + 28);
        }
    }
    m_nPosition = m_nFirstRecord;
}

void CShapeReaderFast::ReadAttFile()
{
    vortana::shp::ReadAttNames(m_strAtt, m_AttNames);
}

int CShapeReaderFast::IsOpen()
{
    return m_pView ? 1 : 0;
}

long CShapeReaderFast::GetNumFeatures()
{
    return IsOpen() ? m_nRecords : 0;
}

EnumShapeType CShapeReaderFast::GetShapeType()
{
    return m_ShapeType;
}

EnumFeatureType CShapeReaderFast::GetFeatureType()
{
    return m_FeatureType;
}

int CShapeReaderFast::MoveFirst()
{
    if (!IsOpen()) return 0;
    m_nPosition = m_nFirstRecord;
    // Zero means that no record has been read yet: ReadRecord adds 1 before it uses the number.
    m_nOrdinal = 0;
    if (m_pTable && DBFSEEK(m_pTable, 0) == 0) DBFNEXTR(m_pTable);
    return 1;
}

bool CShapeReaderFast::ReadRecord()
{
    vortana::shp::RecordTarget target{m_PartSizes, m_X,         m_Y,         m_Z,         m_M,
                                      m_dFeatXmin, m_dFeatYmin, m_dFeatXmax, m_dFeatYmax, m_dFeatZmin,
                                      m_dFeatZmax, m_dFeatMmin, m_dFeatMmax, m_nParts,    m_nPoints};
    for (;;) {
        vortana::shp::RecordHead head;
        if (!vortana::shp::ReadRecordHead(m_pView, m_nFileSize, m_nPosition, &head)) return false;
        // Position and number move on before the record is judged or decoded, so one that is
        // skipped or fails is not read twice. Null shapes and deleted records still count: with
        // record 3 deleted, the numbers seen are 1, 2, 4.
        m_nPosition = head.next;
        ++m_nOrdinal;
        if (head.type == 0 || m_Deleted.IsDeleted(m_nOrdinal)) continue;
        // Arrays only grown (ReadFeature trims them); points may lie outside
        // any part; the point count is capped.
        vortana::shp::DecodeRules rules;
        rules.exactArrays = false;
        rules.pointsNeedAPart = false;
        rules.capPointCount = true;
        return vortana::shp::DecodeRecord(head, m_ShapeType, m_bHasZ != 0, m_bHasM != 0, rules, target);
    }
}

int CShapeReaderFast::ReadFeature()
{
    if (!IsOpen() || m_nPosition >= m_nFileSize) return 0;
    m_nPoints = m_nParts = 0;
    if (m_FeatureType < FEATURE_POINT || m_FeatureType > FEATURE_POLYGON) return 0;
    // When no record can be read the arrays are emptied, so that the last feature does not pass
    // for a new one.
    if (!ReadRecord()) {
        m_nPoints = m_nParts = 0;
        m_PartSizes.vec().clear();
        m_X.vec().clear();
        m_Y.vec().clear();
        m_Z.vec().clear();
        m_M.vec().clear();
        return 0;
    }
    // The arrays hold exactly the current feature.
    m_PartSizes.vec().resize(static_cast<size_t>(m_nParts));
    m_X.vec().resize(static_cast<size_t>(m_nPoints));
    m_Y.vec().resize(static_cast<size_t>(m_nPoints));
    if (m_bHasZ) m_Z.vec().resize(static_cast<size_t>(m_nPoints));
    if (m_bHasM) m_M.vec().resize(static_cast<size_t>(m_nPoints));
    if (m_pConversion) {
        for (int i = 0; i < m_nPoints; ++i) ConvertToViewer(&m_X[i], &m_Y[i]);
        ConvertToViewer(&m_dFeatXmin, &m_dFeatYmin, &m_dFeatXmax, &m_dFeatYmax);
    }
    return 1;
}

// --- searches ------------------------------------------------------------------------

void CShapeReaderFast::DoRangeSearch(double xmin, double ymin, double xmax, double ymax)
{
    m_nFound = 0;
    // The result arrays are sized for the case that every record matches, so the loop needs no
    // check of its own; only the first m_nFound elements are valid afterwards.
    m_FoundOffsets.resize(static_cast<size_t>(m_nRecords));
    m_FoundNumbers.vec().resize(static_cast<size_t>(m_nRecords));
    int64_t* offsets = m_FoundOffsets.data();
    unsigned* numbers = m_FoundNumbers.GetData();
    int32_t found = 0;
    const IndexEntry* e = m_Index.data();
    for (int32_t i = 0; i < m_nRecords; ++i) {
        // Boxes that only touch count as meeting: a record box ending at x 10 is found by a search
        // box starting at x 10.
        if (e[i].xmin <= xmax && e[i].xmax >= xmin && e[i].ymin <= ymax && e[i].ymax >= ymin && e[i].offset > 0) {
            offsets[found] = e[i].offset;
            numbers[found] = static_cast<unsigned>(i + 1);
            ++found;
        }
    }
    m_nFound = found;
}

// Gives the hits helpers a function that turns the i-th hit into its record number and places the
// reader on it. m_nOrdinal is set one lower, since ReadRecord adds 1: hit number 7 sets 6 and is
// read as 7. The return type is deduced, so this definition has to stand above its callers.
auto CShapeReaderFast::Found()
{
    return [this](size_t i, int* number) {
        m_nPosition = m_FoundOffsets[i];
        m_nOrdinal = static_cast<int>(m_FoundNumbers[static_cast<int>(i)]) - 1;
        *number = static_cast<int>(m_FoundNumbers[static_cast<int>(i)]);
        return true;
    };
}

void CShapeReaderFast::RangeSearch(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                                   ORX_RangeSearchMode mode, void* user)
{
    if (!IsOpen() || !client || m_nRecords <= 0) return;
    // The largest doubles on all four sides ask for everything. They go to the index unconverted,
    // as converting such values could overflow and give a box that matches nothing.
    const bool wholePlane = xmin == -kPlane && ymin == -kPlane && xmax == kPlane && ymax == kPlane;
    if (!wholePlane) ConvertToDataset(&xmin, &ymin, &xmax, &ymax);
    DoRangeSearch(xmin, ymin, xmax, ymax);
    MoveFirst();
    hits::WhileEach(m_nFound, Found(), [&](int n) { return ReadFeature_World(client, user, n, mode); });
}

void CShapeReaderFast::RangeSearch(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                                   double ymin, double xmax, double ymax, void* user, int)
{
    if (!IsOpen() || !client || m_nRecords <= 0) return;
    // The clipping and the view state take the box as the caller gave it, so they are set before
    // ConvertToDataset overwrites the four values.
    StartClipping(screenWidth, screenHeight, xmin, ymin, xmax, ymax);
    SetViewState(screenWidth, screenHeight, xmin, ymin, xmax, ymax, 0);
    ConvertToDataset(&xmin, &ymin, &xmax, &ymax);
    DoRangeSearch(xmin, ymin, xmax, ymax);
    MoveFirst();
    hits::WhileEach(m_nFound, Found(), [&](int n) { return ReadFeature_Video(client, user, n); });
    Qzclip_End();
}

int CShapeReaderFast::Identify(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                               double ymin, double xmax, double ymax, double x, double y, double tolerance,
                               void* user, int)
{
    if (!IsOpen() || !client) return 0;
    StartClipping(screenWidth, screenHeight, xmin, ymin, xmax, ymax);
    SetViewState(screenWidth, screenHeight, xmin, ymin, xmax, ymax, 0);
    // Two points are in use: qx and qy in dataset coordinates pick candidates from the index,
    // while x and y as given go to the exact test.
    double qx = x, qy = y;
    ConvertToDataset(&qx, &qy);
    DoRangeSearch(qx - tolerance, qy - tolerance, qx + tolerance, qy + tolerance);
    MoveFirst();
    const int result = hits::First(m_nFound, Found(),
                                   [&](int n) { return IdentifyFeature_Video(client, user, x, y, tolerance, n); });
    Qzclip_End();
    return result;
}

int CShapeReaderFast::Identify(COrbalDatasetClient* client, double, double, double, double, double x, double y,
                               double tolerance, void* user)
{
    if (!IsOpen() || !client) return 0;
    double qx = x, qy = y;
    ConvertToDataset(&qx, &qy);
    DoRangeSearch(qx - tolerance, qy - tolerance, qx + tolerance, qy + tolerance);
    return hits::First(m_nFound, Found(),
                       [&](int n) { return IdentifyFeature_World(client, user, x, y, tolerance, n); });
}

int CShapeReaderFast::SelectByPoint(COrbalDatasetClient* client, double x, double y, double tolerance, void* user)
{
    if (!IsOpen() || !client) return 0;
    double qx = x, qy = y;
    ConvertToDataset(&qx, &qy);
    DoRangeSearch(qx - tolerance, qy - tolerance, qx + tolerance, qy + tolerance);
    return hits::First(m_nFound, Found(),
                       [&](int n) { return TestFeatureSelectByPoint(client, user, x, y, tolerance, n); });
}

int CShapeReaderFast::SelectByRect(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                                   ORX_SelectionModeEnum mode, void* user)
{
    if (!IsOpen() || !client) return 0;
    ConvertToDataset(&xmin, &ymin, &xmax, &ymax);
    DoRangeSearch(xmin, ymin, xmax, ymax);
    // RectRing presents the rectangle as a polygon of one part, so the test that serves
    // SelectByPolygon serves here as well.
    hits::RectRing ring(xmin, ymin, xmax, ymax);
    return hits::Any(m_nFound, Found(), [&](int n) {
        return TestFeatureSelectByPolygon(client, user, ring.x, ring.y, ring.sizes, 1, xmin, ymin, xmax, ymax, mode, n);
    });
}

int CShapeReaderFast::SelectByPolygon(COrbalDatasetClient* client, double* X, double* Y, int* partSizes,
                                      int partCount, ORX_SelectionModeEnum mode, void* user)
{
    if (!IsOpen() || !client || !X || !Y || !partSizes) return 0;
    double xmin, ymin, xmax, ymax;
    CalculatePartsExtent(X, Y, partSizes, partCount, &xmin, &ymin, &xmax, &ymax);
    DoRangeSearch(xmin, ymin, xmax, ymax);
    return hits::Any(m_nFound, Found(), [&](int n) {
        return TestFeatureSelectByPolygon(client, user, X, Y, partSizes, partCount, xmin, ymin, xmax, ymax, mode, n);
    });
}

int CShapeReaderFast::SelectByArc(COrbalDatasetClient* client, double* X, double* Y, int* partSizes, int partCount,
                                  double distance, void* user)
{
    if (!IsOpen() || !client || !X || !Y || !partSizes) return 0;
    double xmin, ymin, xmax, ymax;
    CalculatePartsExtent(X, Y, partSizes, partCount, &xmin, &ymin, &xmax, &ymax);
    // Features within the distance lie outside the polyline's own box.
    const double d = distance > 0.0 ? distance : 0.0;
    // A box from 0 to 10 with distance 2 is searched from -2 to 12. A negative distance leaves the
    // box as it is, while the test below still gets the caller's value.
    DoRangeSearch(xmin - d, ymin - d, xmax + d, ymax + d);
    return hits::Any(m_nFound, Found(), [&](int n) {
        return TestFeatureSelectByArc(client, user, X, Y, partSizes, partCount, xmin, ymin, xmax, ymax, distance, n);
    });
}

int CShapeReaderFast::SelectByQuery(COrbalDatasetClient*, const char*, void*) { return 0; }

int CShapeReaderFast::FindNearest(double x, double y, double tolerance, double* distance)
{
    if (!IsOpen()) return -1;
    double qx = x, qy = y;
    ConvertToDataset(&qx, &qy);
    DoRangeSearch(qx - tolerance, qy - tolerance, qx + tolerance, qy + tolerance);
    MoveFirst();
    // Only records whose boxes meet the tolerance box are measured, so a feature farther off is
    // not considered even if it is the nearest of all.
    return hits::Nearest(
        m_nFound, Found(), [&] { return CalculateFeatureDistance(x, y); }, kGeoNoDistance, distance);
}

// Reports success but takes no filter. CalculateExtents and CalculateNumFeatures likewise ignore
// their clause and answer for the whole file.
int CShapeReaderFast::SetFilter(const char*) { return 1; }

int CShapeReaderFast::CalculateExtents(const char*, double* xmin, double* ymin, double* xmax, double* ymax)
{
    if (!IsOpen()) return 0;
    if (xmin) *xmin = m_dXmin;
    if (ymin) *ymin = m_dYmin;
    if (xmax) *xmax = m_dXmax;
    if (ymax) *ymax = m_dYmax;
    return 1;
}

int CShapeReaderFast::CalculateNumFeatures(const char*, long* count)
{
    if (!IsOpen()) return 0;
    if (count) *count = m_nRecords;
    return 1;
}

int CShapeReaderFast::Find(CStringArray&, const char*, int, int, int, const char*, CStringArray&, CArray<int>&)
{
    return 0;
}

int CShapeReaderFast::Export2Shapefile(const char*, CMap<int, bool>*, CStringArray*) { return 0; }
int CShapeReaderFast::Export2Shapefile(const char*, const char*, CStringArray*) { return 0; }
int CShapeReaderFast::Export2Shapefile(COrbalDatasetClient*, void*, const char*, CStringArray*) { return 0; }

void CShapeReaderFast::Display(CDC*, COrbalDatasetClient*, int, int, double, double, double, double, const char*, int)
{
}

int CShapeReaderFast::ReadArrayObjectID(CArray<int>& ids)
{
    ids.RemoveAll();
    if (!IsOpen()) return 0;
    // Element 0 is a filler that makes index and record number agree: 3 records give 0, 1, 2, 3.
    // Deleted records are listed too.
    for (int i = 0; i <= m_nRecords; ++i) ids.Add(i);
    return 1;
}

// --- by object id ------------------------------------------------------------------------

bool CShapeReaderFast::PositionRecord(int objectId)
{
    // Object ids start at 1, so 0 is refused like an id above m_nRecords, a deleted record or an
    // offset outside the file. A refusal leaves the position where it was; success places the
    // reader for the next ReadFeature.
    if (!IsOpen() || objectId < 1 || objectId > m_nRecords) return false;
    const int64_t offset = m_ShxOffsets[static_cast<size_t>(objectId - 1)];
    if (offset <= 0 || offset >= m_nFileSize || m_Deleted.IsDeleted(objectId)) return false;
    m_nPosition = offset;
    m_nOrdinal = objectId - 1;
    return true;
}

int CShapeReaderFast::IdentifyByObjectID(COrbalDatasetClient* client, int screenWidth, int screenHeight,
                                         double xmin, double ymin, double xmax, double ymax, int objectId,
                                         void* user)
{
    if (!IsOpen() || !client) return 0;
    StartClipping(screenWidth, screenHeight, xmin, ymin, xmax, ymax);
    int result = 0;
    // The drawing is skipped when the record cannot be placed, but Qzclip_End still runs to match
    // StartClipping.
    if (PositionRecord(objectId)) result = ReadFeature_Video(client, user, objectId);
    Qzclip_End();
    return result;
}

int CShapeReaderFast::IdentifyByObjectID(COrbalDatasetClient* client, int objectId, ORX_RangeSearchMode mode,
                                         void* user)
{
    if (!IsOpen() || !client || !PositionRecord(objectId) || !ReadFeature()) return 0;
    // The mode decides what the client is given: the full geometry or the box alone. With any
    // other mode the client is not called, and 1 says that a feature could be read.
    if (mode == ORX_SEARCH_GEOMETRY)
        return client->Orbal_FeatureWorld(user, objectId, m_FeatureType, m_X, m_Y, m_M, m_Z, m_PartSizes, m_nParts);
    if (mode == ORX_SEARCH_EXTENT)
        return client->Orbal_FeatureExtent(user, objectId, m_FeatureType, m_dFeatXmin, m_dFeatYmin, m_dFeatXmax,
                                           m_dFeatYmax);
    return 1;
}

int CShapeReaderFast::GetFeatureExtent(int objectId, double* xmin, double* ymin, double* xmax, double* ymax)
{
    if (!PositionRecord(objectId)) return 0;
    // The box is read straight from the mapping, without decoding the points. For a record at byte
    // 100 the type is at 108 and the coordinates start at 112, in the same order as box.
    const int64_t at = m_nPosition + 12;
    const int32_t type = m_nPosition + 12 <= m_nFileSize ? LoadI32(m_pView + m_nPosition + 8) : 0;
    double box[4];
    if (IsSinglePointShapeType(type)) {
        if (at + 16 > m_nFileSize) return 0;
        box[0] = box[2] = LoadF64(m_pView + at);
        box[1] = box[3] = LoadF64(m_pView + at + 8);
    } else {
        if (type == 0 || at + 32 > m_nFileSize) return 0;
        for (int i = 0; i < 4; ++i) box[i] = LoadF64(m_pView + at + 8 * i);
    }
    if (xmin) *xmin = box[0];
    if (ymin) *ymin = box[1];
    if (xmax) *xmax = box[2];
    if (ymax) *ymax = box[3];
    return 1;
}

double CShapeReaderFast::GetFeatureDimension(int objectId)
{
    if (!PositionRecord(objectId)) return 0.0;
    return ReadFeature_GetDimension();
}

void CShapeReaderFast::GetFeatureDimensionHint(CArray<int>&) {}

// --- static helpers ------------------------------------------------------------------------

int CShapeReaderFast::GetHasZHasM(const char* path, int* hasZ, int* hasM)
{
    return vortana::shp::ShapeSetHasZHasM(path, hasZ, hasM);
}

CString CShapeReaderFast::GetDescription(const char* path, int* count)
{
    // ShapeSiblingPath is handed over as the rule for finding the files of the set, the same one
    // Open uses.
    return vortana::shp::DescribeShapeSet(path, count, ShapeSiblingPath);
}
