/*
 * Reads the four-file native set and answers searches on it. Open checks the header, maps the
 * ".orx" file, then opens the index and the attribute table; Close undoes this. A search sets
 * m_nLevel and m_dMinimumArea, lets DoRangeSearch fill the parallel lists m_HitOffsets and
 * m_HitNumbers, and visits them in feature order, placing m_nPosition before ReadFeature decodes
 * the record there. The lists, the position and the current-feature arrays are shared by all
 * operations, so a client must not start another search on the same reader from inside a callback.
 */
#include "OrbalReader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "FileUtils.h"
#include "GeoPredicates.h"
#include "HitLoops.h"
#include "Qzclip.h"
#include "ShapeFile.h"

using namespace vortana::geo;
namespace hits = vortana::hits;

namespace {

// Copies the bytes because p may point anywhere in a byte buffer; reading through a cast pointer
// would need proper alignment.
uint32_t U32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A file marked read-only for everyone, or one this process may not write.
bool IsReadOnlyFile(const char* path)
{
    struct stat st {};
    if (::stat(path, &st) != 0) return false;
    // The access call alone is not enough: a superuser passes it even when no write bit is set, so
    // for such a user a file of mode 0444 is recognised by the second test.
    return ::access(path, W_OK) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// Close serves as the common reset, so the handles it tests must already hold their unopened
// values when this body starts.
COrbalReader::COrbalReader() { Close(); }

COrbalReader::~COrbalReader() { Close(); }

// May be called repeatedly, since each handle is tested and then put back to its unopened value.
// The order matters: the mapping is released while m_nOrxSize still holds its length, and the
// index is closed before its private copy is deleted.
int COrbalReader::Close()
{
    if (m_Index.slot >= 0) {
        // An error from the index is swallowed so that the mapping and the files below are still
        // released, and because the destructor calls Close and must not throw.
        try {
            Qzspndx_Close(m_Index);
        } catch (...) {
        }
    }
    m_Index = QzSpatialIndex{-1, 2, 4, false};
    m_nIndexType = 2;
    if (m_pView) ::munmap(const_cast<unsigned char*>(m_pView), static_cast<size_t>(m_nOrxSize));
    m_pView = nullptr;
    if (m_nOrx >= 0) ::close(m_nOrx);
    m_nOrx = -1;
    if (m_pOro) std::fclose(m_pOro);
    m_pOro = nullptr;
    if (!m_strIndexCopy.IsEmpty()) std::remove(m_strIndexCopy.c_str());
    m_strIndexCopy.Empty();
    ResetExtents();
    m_nFeatures = m_nFilteredCount = 0;
    m_ShapeType = SHP_NULL;
    m_FeatureType = FEATURE_NONE;
    m_bHasZ = m_bHasM = 0;
    m_Header = COrbalHeader();
    m_Info = OrbalShapeInfo();
    m_pRows.reset();
    m_CurrentRow.clear();
    m_bRowValid = false;
    m_Fields.clear();
    m_Connection.Close();
    m_strOrx.Empty();
    m_strOro.Empty();
    m_strOri.Empty();
    m_strOrb.Empty();
    m_PartSizes.RemoveAll();
    m_X.RemoveAll();
    m_Y.RemoveAll();
    m_Z.RemoveAll();
    m_M.RemoveAll();
    m_nPoints = m_nParts = 0;
    ResetFieldValueCache();
    m_bFilterActive = 0;
    m_strFilter.Empty();
    m_FilterNumbers.clear();
    m_FilterList.RemoveAll();
    m_nProgressTotal = m_nProgressPosition = 0;
    m_HitOffsets.clear();
    m_HitNumbers.clear();
    m_nLevel = -1;
    m_nLevelStart = 0;
    m_dMinimumArea = 0;
    m_bLevelRead = false;
    m_nPosition = m_nOrxSize = m_nFirstRecord = 0;
    m_nBytesRead = 0;
    m_strDisplayField.Empty();
    m_bFixedDisplay = TRUE;
    return 1;
}

// An earlier set is closed first, even when the new path turns out to be unusable. A failure
// before the attribute step ends in Close, so no half-opened set remains.
int COrbalReader::Open(const char* path)
{
    Close();
    if (!path || !FileExists(path)) return 0;
    const COrbalPaths paths(path);
    m_strOrx = ShapeNativePath(paths.orx).string().c_str();
    m_strOro = ShapeNativePath(paths.oro).string().c_str();
    m_strOri = ShapeNativePath(paths.ori).string().c_str();
    m_strOrb = ShapeNativePath(paths.orb).string().c_str();
    for (const CString* p : {&m_strOrx, &m_strOro, &m_strOri, &m_strOrb}) {
        if (!FileExists(p->c_str())) {
            Close();
            return 0;
        }
    }
    m_pOro = std::fopen(m_strOro.c_str(), "rb");
    m_nOrx = ::open(m_strOrx.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    unsigned char bytes[ORBAL_HEADER_SIZE];
    // The order of the tests matters: the header fields are looked at only after all 400 bytes
    // were read and the magic matched. More than 4 levels would overrun levelStart and the index
    // record, whose level offsets fill bytes 16 to 31. Writing the last test as a negated
    // comparison also refuses a resolution that is not a number.
    if (!m_pOro || m_nOrx < 0 || ::fstat(m_nOrx, &st) != 0 || st.st_size < ORBAL_HEADER_SIZE ||
        ::pread(m_nOrx, bytes, sizeof bytes, 0) != ORBAL_HEADER_SIZE || !m_Header.Load(bytes) ||
        !OrbalShapeInfoOf(static_cast<int>(m_Header.shapeType), &m_Info) ||
        m_Header.indexRecordSize != ORBAL_INDEX_RECORD_SIZE || m_Header.levels > ORBAL_MAX_LEVELS ||
        m_Header.firstRecord < ORBAL_HEADER_SIZE || !(m_Header.resolution > 0.0)) {
        Close();
        return 0;
    }
    m_nOrxSize = st.st_size;
    // Records are read from a read-only mapping of the whole file.
    void* view = ::mmap(nullptr, static_cast<size_t>(m_nOrxSize), PROT_READ, MAP_SHARED, m_nOrx, 0);
    if (view == MAP_FAILED) {
        Close();
        return 0;
    }
    m_pView = static_cast<const unsigned char*>(view);
    // HitPoint takes no notice of levels and thinned records have the form of lines and polygons,
    // so a point or multipoint set that claims levels is refused.
    if (m_Info.featureClass == 1 && m_Header.levels != 0) {
        Close();
        return 0;
    }

    // The index: a read-only file goes through a private copy of our own.
    m_nIndexType = m_Info.indexType;
    CString indexPath = m_strOri;
    if (IsReadOnlyFile(m_strOri.c_str())) {
        CString copy;
        std::error_code ec;
        if (!GetTemporaryFileName("ORI", &copy) ||
            !std::filesystem::copy_file(m_strOri.c_str(), copy.c_str(),
                                        std::filesystem::copy_options::overwrite_existing, ec)) {
            if (!copy.IsEmpty()) std::remove(copy.c_str());
            Close();
            return 0;
        }
        ::chmod(copy.c_str(), S_IRUSR | S_IWUSR);
        // Remembered only after the copy has succeeded. Close deletes whatever is named here, so
        // this must never hold the path of the set's own index.
        m_strIndexCopy = copy;
        indexPath = copy;
    }
    try {
        m_Index = Qzspndx_Open(indexPath.c_str(), m_nIndexType, ORBAL_INDEX_RECORD_SIZE, true);
    } catch (...) {
        m_Index = QzSpatialIndex{-1, 2, 4, false};
    }
    // An index that throws while being tested counts as invalid, just like one that could not be
    // opened.
    bool valid = false;
    try {
        valid = m_Index.slot >= 0 && Qzspndx_IsValid(m_Index);
    } catch (...) {
    }
    if (!valid) {
        Close();
        return 0;
    }

    m_nFeatures = static_cast<long>(m_Header.featureCount);
    m_FeatureType = static_cast<EnumFeatureType>(m_Header.featureClass);
    m_ShapeType = static_cast<EnumShapeType>(m_Header.shapeType);
    m_bHasZ = m_Info.hasZ ? 1 : 0;
    m_bHasM = m_Info.hasM ? 1 : 0;
    // The filter extent starts equal to the full extent, because ChooseLevel and DoRangeSearch
    // compare windows with the filter extent even when no filter is active.
    m_dXmin = m_dFilterXmin = m_Header.xmin;
    m_dYmin = m_dFilterYmin = m_Header.ymin;
    m_dXmax = m_dFilterXmax = m_Header.xmax;
    m_dYmax = m_dFilterYmax = m_Header.ymax;
    m_dZmin = m_Header.zmin;
    m_dZmax = m_Header.zmax;
    m_dMmin = m_Header.mmin;
    m_dMmax = m_Header.mmax;
    m_nOroRecordSize = OrbalOffsetRecordSize(static_cast<int>(m_Header.levels));
    m_nFirstRecord = m_Header.firstRecord;
    m_nPosition = m_nFirstRecord;

    // Only a table that does not open leaves the set open with FALSE.
    return OpenAttributes() ? 1 : 0;
}

// Looks at the ".orx" descriptor and not at the result of Open. After an Open that failed only on
// the attribute table this is still true, and geometry can be read.
int COrbalReader::IsOpen() { return m_nOrx >= 0; }

long COrbalReader::GetNumFeatures()
{
    if (!IsOpen()) return 0;
    return m_bFilterActive ? m_nFilteredCount : m_nFeatures;
}

EnumShapeType COrbalReader::GetShapeType() { return IsOpen() ? m_ShapeType : SHP_NULL; }

EnumFeatureType COrbalReader::GetFeatureType() { return IsOpen() ? m_FeatureType : FEATURE_NONE; }

int COrbalReader::MoveFirst()
{
    if (!IsOpen()) return 0;
    m_nPosition = m_nFirstRecord;
    // The rows are read again from the first when they are next asked for.
    m_pRows.reset();
    m_bRowValid = false;
    return 1;
}

// Without a filter any number passes, even one the set does not contain; the range check is left
// to ReadOffsetRecord.
BOOL COrbalReader::FeatureIsInsideFilter(int objectId)
{
    if (!IsOpen()) return FALSE;
    if (!m_bFilterActive) return TRUE;
    return m_FilterNumbers.count(objectId) ? TRUE : FALSE;
}

// Keeps the arrays and the two counts in step. Resizing does not clear what was there, so values
// of the previous feature remain until the caller overwrites them. Z and M are touched only for
// shapes that have them.
void COrbalReader::SetArraySize(int parts, int points)
{
    m_PartSizes.vec().resize(static_cast<size_t>(parts));
    m_X.vec().resize(static_cast<size_t>(points));
    m_Y.vec().resize(static_cast<size_t>(points));
    if (m_bHasZ) m_Z.vec().resize(static_cast<size_t>(points));
    if (m_bHasM) m_M.vec().resize(static_cast<size_t>(points));
    m_nParts = parts;
    m_nPoints = points;
}

// --- reading records ---------------------------------------------------------------------

bool COrbalReader::ReadAt(int64_t at, void* out, int64_t bytes)
{
    // Features without points ask for 0 bytes and may pass a null pointer from an empty array, so
    // this is answered before anything else.
    if (bytes == 0) return true;
    // Compares bytes with the room left after at instead of adding the two, so a huge offset from
    // a damaged file cannot overflow the sum.
    if (!m_pView || at < 0 || bytes < 0 || at > m_nOrxSize || bytes > m_nOrxSize - at) return false;
    std::memcpy(out, m_pView + at, static_cast<size_t>(bytes));
    m_nBytesRead += bytes;
    return true;
}

// Decodes the record at m_nPosition into the current-feature members. A single point is two step
// counts, then Z and M if present. Other records hold a box, the counts, all X, all Y, and then
// for Z and for M a range followed by the values. A line with one part and 3 points takes 16 + 4 +
// 4 + 4 + 24 = 52 bytes before any Z or M. The position is advanced only on success.
bool COrbalReader::ReadRecord(bool levelForm)
{
    const double ox = m_Header.originX, oy = m_Header.originY, r = m_Header.resolution;
    int64_t at = m_nPosition;
    auto read = [&](void* out, int64_t bytes) {
        if (!ReadAt(at, out, bytes)) return false;
        at += bytes;
        return true;
    };
    if (m_Info.singlePoint && !levelForm) {
        uint32_t q[2];
        if (!read(q, 8)) return false;
        SetArraySize(1, 1);
        m_PartSizes[0] = 1;
        m_X[0] = OrbalDequantize(q[0], ox, r);
        m_Y[0] = OrbalDequantize(q[1], oy, r);
        if (m_Info.hasZ) {
            if (!read(&m_Z[0], 8)) return false;
            m_dFeatZmin = m_dFeatZmax = m_Z[0];
        }
        if (m_Info.hasM) {
            if (!read(&m_M[0], 8)) return false;
            m_dFeatMmin = m_dFeatMmax = m_M[0];
        }
        m_dFeatXmin = m_dFeatXmax = m_X[0];
        m_dFeatYmin = m_dFeatYmax = m_Y[0];
        m_nPosition = at;
        return true;
    }
    uint32_t box[4];
    if (!read(box, 16)) return false;
    int64_t parts = 1, n = 0;
    uint32_t count;
    if (m_Info.multiPoint && !levelForm) {
        if (!read(&count, 4)) return false;
        n = count;
        // The count comes straight from the file, so it is held against the bytes that remain
        // before any array is sized by it.
        if (n * 8 > m_nOrxSize - at) return false;
        SetArraySize(1, static_cast<int>(n));
        m_PartSizes[0] = static_cast<unsigned>(n);
    } else {
        if (!read(&count, 4)) return false;
        parts = count;
        if (parts * 4 + 4 > m_nOrxSize - at) return false;
        std::vector<uint32_t> sizes(static_cast<size_t>(parts));
        if (!read(sizes.data(), parts * 4) || !read(&count, 4)) return false;
        n = count;
        // Summed in 64 bits so that large part sizes cannot wrap round to a matching total. Later
        // code walks the points by part sizes, so a mismatch with the point count would lead it
        // past the arrays.
        int64_t sum = 0;
        for (uint32_t s : sizes) sum += s;
        if (sum != n || n * 8 > m_nOrxSize - at) return false;
        SetArraySize(static_cast<int>(parts), static_cast<int>(n));
        std::copy(sizes.begin(), sizes.end(), m_PartSizes.GetData());
    }
    std::vector<uint32_t> steps(static_cast<size_t>(2 * n));
    if (!read(steps.data(), 8 * n)) return false;
    for (int64_t i = 0; i < n; ++i) {
        // All X steps come first and all Y steps follow, so Y of point i sits at n + i: with 3
        // points, the Y of point 0 is entry 3.
        m_X[static_cast<int>(i)] = OrbalDequantize(steps[static_cast<size_t>(i)], ox, r);
        m_Y[static_cast<int>(i)] = OrbalDequantize(steps[static_cast<size_t>(n + i)], oy, r);
    }
    m_dFeatXmin = OrbalDequantize(box[0], ox, r);
    m_dFeatYmin = OrbalDequantize(box[1], oy, r);
    m_dFeatXmax = OrbalDequantize(box[2], ox, r);
    m_dFeatYmax = OrbalDequantize(box[3], oy, r);
    if (levelForm) {
        // Thinned records carry no Z and no M.
        if (m_bHasZ) std::fill(m_Z.GetData(), m_Z.GetData() + n, 0.0);
        if (m_bHasM) std::fill(m_M.GetData(), m_M.GetData() + n, 0.0);
    } else {
        double range[2];
        if (m_Info.hasZ) {
            if (!read(range, 16) || !read(m_Z.GetData(), 8 * n)) return false;
            m_dFeatZmin = range[0];
            m_dFeatZmax = range[1];
        }
        if (m_Info.hasM) {
            if (!read(range, 16) || !read(m_M.GetData(), 8 * n)) return false;
            m_dFeatMmin = range[0];
            m_dFeatMmax = range[1];
        }
    }
    m_nPosition = at;
    return true;
}

int COrbalReader::ReadFeature()
{
    if (!IsOpen()) return 0;
    // A chosen level alone is not enough. m_nLevel keeps its value after a screen search, so
    // thinned decoding also needs m_bLevelRead, which is raised only while such a pass runs.
    const bool levelForm = m_bLevelRead && m_nLevel >= 0;
    // Feature records end where the first level block starts.
    const int64_t recordsEnd = m_Header.levels > 0 ? m_Header.levelStart[0] : m_nOrxSize;
    // The end test applies to full records only, since thinned records lie at or beyond the first
    // level block. It stops a sequential read from decoding a level block as if it were a feature.
    m_bLastReadOk = (levelForm || m_nPosition < recordsEnd) && ReadRecord(levelForm);
    if (!m_bLastReadOk) {
        SetArraySize(0, 0);
        return 0;
    }
    if (m_pConversion) {
        // Points and box are converted together; later steps compare the box with viewer
        // coordinates, so converting only one of them would give wrong hits.
        for (int i = 0; i < m_nPoints; ++i) ConvertToViewer(&m_X[i], &m_Y[i]);
        ConvertToViewer(&m_dFeatXmin, &m_dFeatYmin, &m_dFeatXmax, &m_dFeatYmax);
    }
    return 1;
}

// Places the reader so that the next ReadFeature returns this feature in full detail. It checks
// the range of the number but not the filter.
int COrbalReader::MoveToRecord(int objectId)
{
    uint32_t box[4];
    int64_t offset;
    if (!ReadOffsetRecord(objectId, box, &offset)) return 0;
    m_nLevel = -1;
    m_nPosition = offset;
    return 1;
}

bool COrbalReader::ReadOffsetRecord(int objectId, uint32_t* box, int64_t* offset)
{
    if (!IsOpen() || objectId < 1 || objectId > m_nFeatures) return false;
    unsigned char record[24];
    // Object ids start at 1 and the records have a fixed size. With one level a record takes 24 +
    // 4 = 28 bytes, so feature 3 starts at byte 56. Only the first 24 bytes, box and offset, are
    // read; the level offsets are left out.
    const int64_t at = static_cast<int64_t>(objectId - 1) * m_nOroRecordSize;
    if (::fseeko(m_pOro, at, SEEK_SET) != 0 || std::fread(record, 1, 24, m_pOro) != 24) return false;
    std::memcpy(box, record, 16);
    std::memcpy(offset, record + 16, 8);
    return true;
}

// --- searches --------------------------------------------------------------------------------

void COrbalReader::ChooseLevel(double xmin, double ymin, double xmax, double ymax)
{
    // -1 means full detail. It also remains when the window is too small a part of the extent for
    // the levels the set has.
    m_nLevel = -1;
    m_nLevelStart = 0;
    const int levels = static_cast<int>(m_Header.levels);
    if (levels == 0) return;
    const double a = (xmax - xmin) * (ymax - ymin);
    const double e = (m_dFilterXmax - m_dFilterXmin) * (m_dFilterYmax - m_dFilterYmin);
    // Compares the window's area a with the extent's area e; a wider view gets a lower level
    // number. With e = 100 and four levels, a = 60 picks level 0, a = 30 level 1, a = 10 level 2
    // and a = 1 level 3, while a = 0.5 stays at full detail. With only one level, a = 30 also
    // stays at full detail.
    if (a >= 0.5 * e) m_nLevel = 0;
    else if (levels > 1 && a >= 0.25 * e) m_nLevel = 1;
    else if (levels > 2 && a >= 0.05 * e) m_nLevel = 2;
    else if (levels > 3 && a >= 0.0075 * e) m_nLevel = 3;
    if (m_nLevel >= 0) m_nLevelStart = m_Header.levelStart[m_nLevel];
}

int COrbalReader::Hit(void*, int) { return 1; }

// Index callback for a feature box, called in the same way by the ".oro" pass. The record holds
// the feature number at byte 0, the full record's offset at byte 8 and the level offsets from byte
// 16.
int COrbalReader::HitRect(double xmin, double ymin, double xmax, double ymax, void* record, int size)
{
    if (!record || size < ORBAL_INDEX_RECORD_SIZE) return 1;
    // With a limit of 0 a box of zero area still passes, which the exact searches rely on to find
    // vertical and horizontal lines.
    if ((xmax - xmin) * (ymax - ymin) < m_dMinimumArea) return 1;
    const auto* b = static_cast<const unsigned char*>(record);
    int64_t offset;
    std::memcpy(&offset, b + 8, 8);
    // Level offsets are relative to the start of their block, which lets 32 bits suffice in a
    // larger file. For level 2 the value is taken from byte 16 + 8 = 24.
    if (m_nLevel >= 0) offset = m_nLevelStart + U32(b + 16 + 4 * m_nLevel);
    m_HitOffsets.push_back(offset);
    m_HitNumbers.push_back(static_cast<int>(U32(b)));
    return 1;
}

// Stores the full record's offset without looking at a level, because Open accepts no levels for
// point sets.
int COrbalReader::HitPoint(double, double, void* record, int size)
{
    if (!record || size < ORBAL_INDEX_RECORD_SIZE) return 1;
    const auto* b = static_cast<const unsigned char*>(record);
    int64_t offset;
    std::memcpy(&offset, b + 8, 8);
    m_HitOffsets.push_back(offset);
    m_HitNumbers.push_back(static_cast<int>(U32(b)));
    return 1;
}

// Collects candidates only: the exact geometry tests and the filter come later, when the hits are
// visited. m_nLevel and m_dMinimumArea must be set before the call, since HitRect uses both.
void COrbalReader::DoRangeSearch(double xmin, double ymin, double xmax, double ymax)
{
    m_HitOffsets.clear();
    m_HitNumbers.clear();
    const bool coversAll = xmin <= m_dFilterXmin && ymin <= m_dFilterYmin && xmax >= m_dFilterXmax &&
                           ymax >= m_dFilterYmax;
    // Done after the comparison above, because the filter extent is in viewer coordinates while
    // the index stores dataset coordinates.
    ConvertToDataset(&xmin, &ymin, &xmax, &ymax);
    if (!coversAll) {
        try {
            if (m_nIndexType == 0) Qzspndx_RangeSearchRect(m_Index, xmin, ymin, xmax, ymax, this);
            else Qzspndx_RangeSearchPoint(m_Index, xmin, ymin, xmax, ymax, this);
        } catch (...) {
            // Hits gathered before the error are dropped, so a failing index gives an empty result
            // and not a partial one.
            m_HitOffsets.clear();
            m_HitNumbers.clear();
        }
        // The two lists are sorted separately, yet entry i of both must belong to the same
        // feature. That works only because offsets grow with feature numbers: hits 7 at 900 and 3
        // at 400 become offsets 400, 900 and numbers 3, 7. A file written in another order would
        // break the pairing.
        std::sort(m_HitOffsets.begin(), m_HitOffsets.end());
        std::sort(m_HitNumbers.begin(), m_HitNumbers.end());
        return;
    }
    // The whole theme: one pass over ".oro", in feature order.
    if (::fseeko(m_pOro, 0, SEEK_SET) != 0) return;
    const double ox = m_Header.originX, oy = m_Header.originY, r = m_Header.resolution;
    std::vector<unsigned char> chunk(static_cast<size_t>(m_nOroRecordSize) * 4096);
    unsigned char record[ORBAL_INDEX_RECORD_SIZE];
    int number = 0;
    size_t got;
    // Only whole records are counted by fread, so a file that ends early just ends the pass, and
    // records beyond the header's feature count are ignored.
    while (number < m_nFeatures && (got = std::fread(chunk.data(), static_cast<size_t>(m_nOroRecordSize),
                                                      4096, m_pOro)) > 0) {
        for (size_t i = 0; i < got && number < m_nFeatures; ++i) {
            const unsigned char* o = chunk.data() + i * static_cast<size_t>(m_nOroRecordSize);
            const uint32_t n = static_cast<uint32_t>(++number);
            // Builds a record laid out like those of the index, so both callbacks work unchanged.
            // Clearing it gives zero to the offsets of levels the set does not have.
            std::memset(record, 0, sizeof record);
            std::memcpy(record, &n, 4);
            std::memcpy(record + 8, o + 16, 8);
            std::memcpy(record + 16, o + 24, 4 * m_Header.levels);
            const double bx0 = OrbalDequantize(U32(o), ox, r), by0 = OrbalDequantize(U32(o + 4), oy, r);
            // For a single point the lower corner of the box is the point itself.
            if (m_nIndexType == 1) {
                HitPoint(bx0, by0, record, ORBAL_INDEX_RECORD_SIZE);
            } else {
                HitRect(bx0, by0, OrbalDequantize(U32(o + 8), ox, r), OrbalDequantize(U32(o + 12), oy, r), record,
                        ORBAL_INDEX_RECORD_SIZE);
            }
        }
    }
}

// Gives the loops in HitLoops.h a step that skips features outside the filter and places the
// reader on the others, so the work done per hit can call ReadFeature at once. Its return type is
// deduced, so this definition must stay above the searches that use it.
auto COrbalReader::Hits()
{
    return [this](size_t i, int* number) {
        if (!FeatureIsInsideFilter(m_HitNumbers[i])) return false;
        m_nPosition = m_HitOffsets[i];
        *number = m_HitNumbers[i];
        return true;
    };
}

void COrbalReader::RangeSearch(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                               ORX_RangeSearchMode mode, void* user)
{
    if (!IsOpen() || !client) return;
    // Full detail and no size limit, so that small features are delivered too and with their
    // stored geometry.
    m_nLevel = -1;
    m_dMinimumArea = 0;
    DoRangeSearch(xmin, ymin, xmax, ymax);
    MoveFirst();
    hits::WhileEach(m_HitNumbers.size(), Hits(), [&](int n) { return ReadFeature_World(client, user, n, mode); });
}

void COrbalReader::RangeSearch(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                               double ymin, double xmax, double ymax, void* user, int pixelTolerance)
{
    if (!IsOpen() || !client) return;
    StartClipping(screenWidth, screenHeight, xmin, ymin, xmax, ymax);
    ChooseLevel(xmin, ymin, xmax, ymax);
    // World width of pixelTolerance pixels. A window 1000 wide on 500 pixels with tolerance 3
    // gives 1000 / 500 * 3 = 6, so features whose box area is below 36 are skipped. A screen width
    // of 0 switches the limit off.
    const double g = screenWidth > 0 ? (xmax - xmin) / screenWidth * pixelTolerance : 0.0;
    m_dMinimumArea = g * g;
    DoRangeSearch(xmin, ymin, xmax, ymax);
    SetViewState(screenWidth, screenHeight, xmin, ymin, xmax, ymax, 0);
    MoveFirst();
    // The hit offsets may point into a level block, so the flag must be up while they are read and
    // down again afterwards; otherwise later reads of full records would use the thinned layout.
    m_bLevelRead = true;
    hits::WhileEach(m_HitNumbers.size(), Hits(), [&](int n) { return ReadFeature_Video(client, user, n); });
    m_bLevelRead = false;
    Qzclip_End();
}

void COrbalReader::Display(CDC* dc, COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                           double ymin, double xmax, double ymax, const char* styleField, int pixelTolerance)
{
    if (!IsOpen()) return;
    StartClipping(screenWidth, screenHeight, xmin, ymin, xmax, ymax);
    m_bFixedDisplay = TRUE;
    // A null or empty name, or one for which FieldIndex answers a negative number, leaves the
    // fixed style in force instead of failing the drawing.
    const int styleIndex = styleField && *styleField ? FieldIndex(styleField) : -1;
    if (styleIndex >= 0) {
        m_bFixedDisplay = FALSE;
        m_strDisplayField = styleField;
    }
    ChooseLevel(xmin, ymin, xmax, ymax);
    const double g = screenWidth > 0 ? (xmax - xmin) / screenWidth * pixelTolerance : 0.0;
    m_dMinimumArea = g * g;
    DoRangeSearch(xmin, ymin, xmax, ymax);
    const double a = (xmax - xmin) * (ymax - ymin);
    const double e = (m_dFilterXmax - m_dFilterXmin) * (m_dFilterYmax - m_dFilterYmin);
    // The more of the extent is in view, the larger the minimum pixel size: a window covering 60
    // percent of it gives 3, one covering 20 percent gives 1, and an empty window 0.
    const int minPixels = a > 0.7 * e ? 4 : a > 0.5 * e ? 3 : a > 0.3 * e ? 2 : a > 0 ? 1 : 0;
    SetViewState(screenWidth, screenHeight, xmin, ymin, xmax, ymax, minPixels);
    MoveFirst();
    m_bLevelRead = true;
    std::vector<COleVariant> row;
    for (size_t i = 0; i < m_HitNumbers.size(); ++i) {
        const int number = m_HitNumbers[i];
        if (!FeatureIsInsideFilter(number)) continue;
        // Without a client the features are drawn without asking. With one, it is told about each
        // feature before drawing, and an answer of 0 ends the whole pass, not just this feature.
        if (client) {
            int go;
            if (m_bFixedDisplay) {
                go = client->Orbal_SetDisplayFixed(dc, number, m_FeatureType);
            } else {
                COleVariant value;
                // If the row cannot be fetched or is too short, the client still gets the call,
                // with an empty value.
                if (FetchRow(number, row) && styleIndex < static_cast<int>(row.size()))
                    value = row[static_cast<size_t>(styleIndex)];
                go = client->Orbal_SetDisplayAttribute(dc, number, m_FeatureType, value);
            }
            if (!go) break;
        }
        // Set after the client call and the row fetch, so nothing they do can move the reader away
        // before DrawFeature reads.
        m_nPosition = m_HitOffsets[i];
        DrawFeature(dc);
    }
    m_bLevelRead = false;
    Qzclip_End();
}

void COrbalReader::RangeSearchHint(const char*) {}

int COrbalReader::Identify(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                           double ymin, double xmax, double ymax, double x, double y, double tolerance, void* user,
                           int pixelTolerance)
{
    if (!IsOpen() || !client) return 0;
    StartClipping(screenWidth, screenHeight, xmin, ymin, xmax, ymax);
    m_nLevel = -1;
    const double g = screenWidth > 0 ? (xmax - xmin) / screenWidth * pixelTolerance : 0.0;
    m_dMinimumArea = g * g;
    // The search covers only the surroundings of the point; the window serves for the clip, the
    // view state and the size limit.
    DoRangeSearch(x - tolerance, y - tolerance, x + tolerance, y + tolerance);
    SetViewState(screenWidth, screenHeight, xmin, ymin, xmax, ymax, 0);
    MoveFirst();
    const int result = hits::First(m_HitNumbers.size(), Hits(),
                                   [&](int n) { return IdentifyFeature_Video(client, user, x, y, tolerance, n); });
    Qzclip_End();
    return result;
}

int COrbalReader::Identify(COrbalDatasetClient* client, double, double, double, double, double x, double y,
                           double tolerance, void* user)
{
    if (!IsOpen() || !client) return 0;
    m_nLevel = -1;
    m_dMinimumArea = 0;
    DoRangeSearch(x - tolerance, y - tolerance, x + tolerance, y + tolerance);
    MoveFirst();
    return hits::First(m_HitNumbers.size(), Hits(),
                       [&](int n) { return IdentifyFeature_World(client, user, x, y, tolerance, n); });
}

int COrbalReader::SelectByPoint(COrbalDatasetClient* client, double x, double y, double tolerance, void* user)
{
    if (!IsOpen() || !client) return 0;
    m_nLevel = -1;
    m_dMinimumArea = 0;
    DoRangeSearch(x - tolerance, y - tolerance, x + tolerance, y + tolerance);
    MoveFirst();
    return hits::First(m_HitNumbers.size(), Hits(),
                       [&](int n) { return TestFeatureSelectByPoint(client, user, x, y, tolerance, n); });
}

int COrbalReader::SelectByRect(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                               ORX_SelectionModeEnum mode, void* user)
{
    if (!IsOpen() || !client) return 0;
    m_nLevel = -1;
    m_dMinimumArea = 0;
    DoRangeSearch(xmin, ymin, xmax, ymax);
    // Turns the rectangle into a ring with one part so that it goes through the same test as a
    // polygon.
    hits::RectRing ring(xmin, ymin, xmax, ymax);
    MoveFirst();
    return hits::Any(m_HitNumbers.size(), Hits(), [&](int n) {
        return TestFeatureSelectByPolygon(client, user, ring.x, ring.y, ring.sizes, 1, xmin, ymin, xmax, ymax, mode, n);
    });
}

int COrbalReader::SelectByPolygon(COrbalDatasetClient* client, double* X, double* Y, int* partSizes, int partCount,
                                  ORX_SelectionModeEnum mode, void* user)
{
    if (!IsOpen() || !client || !X || !Y || !partSizes) return 0;
    double xmin, ymin, xmax, ymax;
    // The box is computed once and used twice, as the search window and as an argument for each
    // feature test.
    CalculatePartsExtent(X, Y, partSizes, partCount, &xmin, &ymin, &xmax, &ymax);
    m_nLevel = -1;
    m_dMinimumArea = 0;
    DoRangeSearch(xmin, ymin, xmax, ymax);
    MoveFirst();
    return hits::Any(m_HitNumbers.size(), Hits(), [&](int n) {
        return TestFeatureSelectByPolygon(client, user, X, Y, partSizes, partCount, xmin, ymin, xmax, ymax, mode, n);
    });
}

int COrbalReader::SelectByArc(COrbalDatasetClient* client, double* X, double* Y, int* partSizes, int partCount,
                              double distance, void* user)
{
    if (!IsOpen() || !client || !X || !Y || !partSizes) return 0;
    double xmin, ymin, xmax, ymax;
    CalculatePartsExtent(X, Y, partSizes, partCount, &xmin, &ymin, &xmax, &ymax);
    m_nLevel = -1;
    m_dMinimumArea = 0;
    // Features within the distance may lie outside the figure's own box.
    const double d = distance > 0.0 ? distance : 0.0;
    // A figure spanning 0 to 10 with distance 5 is searched from -5 to 15. A negative distance
    // counts as 0 here so that it cannot shrink the window, but the test below receives it
    // unchanged.
    DoRangeSearch(xmin - d, ymin - d, xmax + d, ymax + d);
    MoveFirst();
    return hits::Any(m_HitNumbers.size(), Hits(), [&](int n) {
        return TestFeatureSelectByArc(client, user, X, Y, partSizes, partCount, xmin, ymin, xmax, ymax, distance, n);
    });
}

int COrbalReader::FindNearest(double x, double y, double tolerance, double* distance)
{
    if (!IsOpen()) return -1;
    m_nLevel = -1;
    m_dMinimumArea = 0;
    DoRangeSearch(x - tolerance, y - tolerance, x + tolerance, y + tolerance);
    MoveFirst();
    // The distance callback takes no feature number: it measures whatever record Hits() has just
    // placed the reader on.
    return hits::Nearest(
        m_HitNumbers.size(), Hits(), [&] { return CalculateFeatureDistance(x, y); }, kGeoNoDistance, distance);
}

int COrbalReader::IdentifyByObjectID(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                                     double ymin, double xmax, double ymax, int objectId, void* user)
{
    // All refusals come before StartClipping, so the clip is started only when Qzclip_End will
    // also be reached.
    if (!IsOpen() || !client || !FeatureIsInsideFilter(objectId)) return 0;
    uint32_t box[4];
    int64_t offset;
    if (!ReadOffsetRecord(objectId, box, &offset)) return 0;
    m_nLevel = -1;
    m_nPosition = offset;
    StartClipping(screenWidth, screenHeight, xmin, ymin, xmax, ymax);
    const int result = ReadFeature_Video(client, user, objectId);
    Qzclip_End();
    return result;
}

int COrbalReader::IdentifyByObjectID(COrbalDatasetClient* client, int objectId, ORX_RangeSearchMode mode, void* user)
{
    if (!IsOpen() || !client || !FeatureIsInsideFilter(objectId)) return 0;
    uint32_t box[4];
    int64_t offset;
    if (!ReadOffsetRecord(objectId, box, &offset)) return 0;
    m_nLevel = -1;
    m_nPosition = offset;
    // Reads first in every mode, so an unreadable record gives 0 whatever was asked for. With a
    // mode other than geometry or extent the client is not called, and 1 says only that the
    // feature exists and can be read.
    if (!ReadFeature()) return 0;
    if (mode == ORX_SEARCH_GEOMETRY)
        return client->Orbal_FeatureWorld(user, objectId, m_FeatureType, m_X, m_Y, m_M, m_Z, m_PartSizes, m_nParts);
    if (mode == ORX_SEARCH_EXTENT)
        return client->Orbal_FeatureExtent(user, objectId, m_FeatureType, m_dFeatXmin, m_dFeatYmin, m_dFeatXmax,
                                           m_dFeatYmax);
    return 1;
}

// Answers from the ".oro" record alone, so neither the current feature nor the position changes.
// Any output pointer may be null.
int COrbalReader::GetFeatureExtent(int objectId, double* xmin, double* ymin, double* xmax, double* ymax)
{
    if (!FeatureIsInsideFilter(objectId)) return 0;
    uint32_t box[4];
    int64_t offset;
    if (!ReadOffsetRecord(objectId, box, &offset)) return 0;
    const double ox = m_Header.originX, oy = m_Header.originY, r = m_Header.resolution;
    if (xmin) *xmin = OrbalDequantize(box[0], ox, r);
    if (ymin) *ymin = OrbalDequantize(box[1], oy, r);
    if (xmax) *xmax = OrbalDequantize(box[2], ox, r);
    if (ymax) *ymax = OrbalDequantize(box[3], oy, r);
    return 1;
}

// An unknown or filtered-out id gives 0.0, the same as a feature without any dimension. On success
// the asked feature becomes the current one.
double COrbalReader::GetFeatureDimension(int objectId)
{
    if (!FeatureIsInsideFilter(objectId)) return 0.0;
    uint32_t box[4];
    int64_t offset;
    if (!ReadOffsetRecord(objectId, box, &offset)) return 0.0;
    m_nLevel = -1;
    m_nPosition = offset;
    return ReadFeature_GetDimension();
}

void COrbalReader::GetFeatureDimensionHint(CArray<int>&) {}

void COrbalReader::GetFieldValueHint(CArray<int>&, CArray<int>&) {}

int COrbalReader::Export2Shapefile(const char*, CMap<int, bool>*, CStringArray*) { return 0; }

int COrbalReader::Export2Shapefile(const char*, const char*, CStringArray*) { return 0; }

// Describes a set without opening it, from the ".orx" header alone. Unlike Open it does not switch
// to the sibling names, so path has to name the ".orx" file itself.
CString COrbalReader::GetDescription(const char* path, int* count)
{
    if (!path || !FileExists(path)) return "";
    std::FILE* f = std::fopen(ShapeNativePath(path).c_str(), "rb");
    if (!f) return "";
    unsigned char bytes[ORBAL_HEADER_SIZE];
    const bool whole = std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes;
    std::fclose(f);
    COrbalHeader h;
    OrbalShapeInfo info;
    if (!whole || !h.Load(bytes) || !OrbalShapeInfoOf(static_cast<int>(h.shapeType), &info)) return "";
    CString text;
    text.Format("ShapeType = %s\nExtents = (%.10G,%.10G) - (%.10G,%.10G)\nHasZ = %u    HasM = %u",
                GetShapeTypeName(static_cast<EnumShapeType>(h.shapeType)).c_str(), h.xmin, h.ymin, h.xmax, h.ymax,
                info.hasZ ? 1u : 0u, info.hasM ? 1u : 0u);
    // Written only on success, so a caller should give it a value beforehand or test for an empty
    // text.
    if (count) *count = static_cast<int>(h.featureCount);
    return text;
}
