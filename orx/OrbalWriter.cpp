/*
 * Writes a feature set as four files that belong together: geometry, per-feature offsets, a
 * spatial index and an attribute database. BeginCreate opens them under the names m_Rewrite gives
 * out, each WriteFeature call adds one geometry and usually one row, and EndCreate finishes the
 * files and puts them in place. Simplified copies of lines and polygons collect in side files, one
 * per level, which EndCreate joins to the end of the geometry file. The feature number ties index
 * record and row together. A failed write sets m_bFailed, which stops later writes and makes
 * EndCreate drop the set.
 */
#include "OrbalWriter.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>

#include "AdoConnection.h"
#include "DouglasPeucker.h"
#include "FileUtils.h"
#include "OrbalSql.h"
#include "ShapeFile.h"

namespace {

// The column type of the attribute database for an ADO type and size.
CString ColumnType(const _ADO_FIELD& f)
{
    CString t;
    switch (f.lType) {
    case adSmallInt: return "SMALLINT";
    case adInteger: return "INTEGER";
    case adSingle: return "SINGLE";
    case adDouble: return "DOUBLE";
    case adCurrency: return "CURRENCY";
    case adDate: case adDBDate: case adDBTimeStamp: return "DATETIME";
    case adBoolean: return "BIT";
    case adTinyInt: case adUnsignedTinyInt: return "TINYINT";
    case adBigInt: return "BIGINT";
    case adDecimal: case adNumeric: case 139: return "DECIMAL";
    case adLongVarChar: case adLongVarWChar: return "MEMO";
    case adLongVarBinary: return "LONGBINARY";
    case adBinary: case adVarBinary:
        // A size of zero or less is taken as unknown and becomes 255, here and for text below.
        t.Format("VARBINARY(%ld)", f.lSize > 0 ? f.lSize : 255L);
        return t;
    // Types not listed above are stored as text, so an unfamiliar type still gets a column.
    default:
        t.Format("VARCHAR(%ld)", f.lSize > 0 ? f.lSize : 255L);
        return t;
    }
}

// The box is minimum x, minimum y, maximum x, maximum y. It must start inverted, minimum above
// maximum, or the starting values would stay in the result.
void GrowBox(double* box, double x, double y)
{
    box[0] = std::min(box[0], x);
    box[1] = std::min(box[1], y);
    box[2] = std::max(box[2], x);
    box[3] = std::max(box[3], y);
}

void GrowRange(double& lo, double& hi, const double* v, int n)
{
    for (int i = 0; i < n; ++i) {
        lo = std::min(lo, v[i]);
        hi = std::max(hi, v[i]);
    }
}

}  // namespace

COrbalWriter::COrbalWriter() { Reset(); }

COrbalWriter::~COrbalWriter() { Reset(); }

// Brings the writer back to its empty state from any point, including halfway through BeginCreate.
// The order matters: streams, index and connection are closed before their files are removed or
// abandoned. Exceptions are swallowed because the destructor also runs this.
void COrbalWriter::Reset()
{
    if (m_pOrx) std::fclose(m_pOrx);
    if (m_pOro) std::fclose(m_pOro);
    m_pOrx = m_pOro = nullptr;
    for (std::FILE*& f : m_pLevel) {
        if (f) std::fclose(f);
        f = nullptr;
    }
    // Level files still here belong to a set that was not completed.
    for (int i = 0; i < m_LevelPaths.GetSize(); ++i) std::remove(m_LevelPaths[i].c_str());
    m_LevelPaths.RemoveAll();
    // A negative slot means that no index is open.
    if (m_Index.slot >= 0) {
        try {
            Qzspndx_Close(m_Index);
        } catch (...) {
        }
    }
    m_Index = QzSpatialIndex{-1, 2, 4, false};
    if (Session()) {
        try {
            // The flag is set only once a transaction has begun, so a connection that failed
            // earlier is closed without a rollback.
            if (m_bAttributesOpen) Session()->RollbackTrans();
        } catch (...) {
        }
    }
    try {
        m_Connection.Close();
    } catch (...) {
    }
    m_bAttributesOpen = 0;
    m_Rewrite.Abandon();  // an unfinished set never replaces the old one
    m_Columns.RemoveAll();
    m_RowKeys.clear();
    m_RowTaken.clear();
    m_strRowInsert.Empty();
    m_Row.RemoveAll();
    m_Header = COrbalHeader();
    m_Header.indexType = 2;
    m_Info = OrbalShapeInfo();
    m_nFeatures = 0;
    m_bFailed = false;
}

// Starts a new set, dropping any set still in progress. A FALSE return leaves the writer empty,
// and so does an exception from creating the index. The caller's field list is changed: it gains
// the counter column at the front, and repeated names are altered.
BOOL COrbalWriter::BeginCreate(const char* path, CArray<_ADO_FIELD>* fields, int shapeType, double xmin,
                               double ymin, double resolution, double width, double height, int levels)
{
    Reset();
    // Written as a negated comparison so that a NaN resolution is refused along with zero and
    // negative ones.
    if (!path || !*path || !OrbalShapeInfoOf(shapeType, &m_Info) || !(resolution > 0.0)) {
        Reset();
        return FALSE;
    }
    // Feature class 1 gets no simplified levels. Otherwise 0 to 3 are kept and anything else
    // becomes 4, so both -1 and 9 give four levels.
    if (m_Info.featureClass == 1) levels = 0;
    else if (levels < 0 || levels > 3) levels = 4;
    m_Header.featureClass = static_cast<uint32_t>(m_Info.featureClass);
    m_Header.shapeType = static_cast<uint32_t>(shapeType);
    m_Header.indexType = static_cast<uint32_t>(m_Info.indexType);
    m_Header.levels = static_cast<uint32_t>(levels);
    // The first level is the coarsest. For an extent of 4096 by 2048 the tolerances are 1, 0.5,
    // 0.333 and 0.25.
    for (int k = 1; k <= levels; ++k) m_Header.tolerance[k - 1] = std::min(width, height) / 2048.0 / k;

    const COrbalPaths paths(path);
    m_strOrx = ShapeNativePath(paths.orx).string().c_str();
    m_strOro = ShapeNativePath(paths.oro).string().c_str();
    m_strOri = ShapeNativePath(paths.ori).string().c_str();
    m_strOrb = ShapeNativePath(paths.orb).string().c_str();
    const std::filesystem::path orx(m_strOrx.c_str());
    if (!m_Rewrite.Begin(orx.parent_path(), orx.stem().string(), "orx")) {
        Reset();
        return FALSE;
    }
    // Level files of a write that was killed midway.
    for (int k = 0; k < ORBAL_MAX_LEVELS; ++k) {
        CString name;
        name.Format("%s%ld", m_strOrx.c_str(), static_cast<long>(k));
        std::remove(name.c_str());
    }
    // From here on the set's own files are opened by these names only; the plain names still
    // belong to the set being replaced.
    m_writeOrx = m_Rewrite.Member(m_strOrx.c_str()).string().c_str();
    m_writeOro = m_Rewrite.Member(m_strOro.c_str()).string().c_str();
    m_writeOri = m_Rewrite.Member(m_strOri.c_str()).string().c_str();
    m_writeOrb = m_Rewrite.Member(m_strOrb.c_str()).string().c_str();

    // Large stream buffers: a feature is a few small writes to each file.
    auto open = [](const char* path) {
        std::FILE* f = std::fopen(path, "wb");
        // The buffer has to be set before the first read or write on the stream.
        if (f) std::setvbuf(f, nullptr, _IOFBF, 1 << 18);
        return f;
    };
    m_pOrx = open(m_writeOrx.c_str());
    m_pOro = open(m_writeOro.c_str());
    m_orxAt = 0;
    bool ok = m_pOrx && m_pOro;
    for (int k = 0; k < levels && ok; ++k) {
        CString name;
        name.Format("%s%ld", m_strOrx.c_str(), static_cast<long>(k));
        m_pLevel[k] = open(name.c_str());
        m_levelAt[k] = 0;
        // A path is listed only once its file is open, so Reset removes just what was created, and
        // entry k of the list is level k, as EndCreate expects.
        if (m_pLevel[k]) m_LevelPaths.Add(name);
        else ok = false;
    }
    if (!ok) {
        Reset();
        return FALSE;
    }

    // The origin lies 0.4 percent of the extent below and left of it, and the index box is 1.008
    // times as large, which leaves the same margin on the far sides. With xmin 100 and width 1000
    // the box runs from 96 to 1104.
    m_Header.originX = xmin - 0.004 * width;
    m_Header.originY = ymin - 0.004 * height;
    m_Header.resolution = resolution;
    try {
        m_Index = Qzspndx_Create(m_writeOri.c_str(), m_Info.indexType, ORBAL_INDEX_RECORD_SIZE, m_Header.originX,
                                 m_Header.originY, m_Header.originX + 1.008 * width,
                                 m_Header.originY + 1.008 * height);
    } catch (...) {
        Reset();  // the text of the index library goes on to the caller
        throw;
    }
    unsigned char bytes[ORBAL_HEADER_SIZE];
    // This header holds the place at the start of the file, so the first geometry begins at
    // ORBAL_HEADER_SIZE. EndCreate overwrites it once the count, extent and level starts are
    // known.
    m_Header.Store(bytes);
    if (!Qzspndx_IsValid(m_Index) || !Put(m_pOrx, bytes, sizeof bytes)) {
        Reset();
        return FALSE;
    }

    // The counter column first, then names made unique: each later equal
    // name gets the next counter value appended (A, A, A -> A, A1, A12).
    CArray<_ADO_FIELD> local;
    CArray<_ADO_FIELD>& list = fields ? *fields : local;
    _ADO_FIELD counter;
    counter.strName = "OrbalCounter";
    counter.lType = adInteger;
    counter.lSize = 4;
    counter.lAttributes = 2;
    list.vec().insert(list.vec().begin(), counter);
    // The comparison includes the counter at index 0, so a caller's field named OrbalCounter
    // becomes OrbalCounter1.
    for (int i = 1; i < list.GetSize(); ++i) {
        long n = 1;
        for (int j = 0; j < i; ++j) {
            if (list[i].strName == list[j].strName) {
                CString name;
                name.Format("%s%ld", list[i].strName.c_str(), n++);
                list[i].strName = name;
            }
        }
    }

    // The attribute database: an empty file is an empty SQLite database.
    if (std::FILE* f = std::fopen(m_writeOrb.c_str(), "wb")) std::fclose(f);
    try {
        m_Connection.SetACCESS2000(m_writeOrb.c_str());
        // The thrown value only leads to the handler below, so every failure here is cleaned up in
        // one place.
        if (!m_Connection.Open(adModeReadWrite) || !Session()) throw 0;
        vortana::db::DbSession& s = *Session();
        CString create = "CREATE TABLE " + OrbalIdentifier(s, "Attributes") + " (";
        for (int i = 0; i < list.GetSize(); ++i) {
            if (i) create += ", ";
            create += OrbalIdentifier(s, list[i].strName) + " " + ColumnType(list[i]);
            // The counter is required whatever its attributes say; other columns are required
            // unless flagged as nullable.
            if (i == 0 || !(list[i].lAttributes & adColNullable)) create += " NOT NULL";
            // Kept in table order with the counter at index 0. Both WriteFeature methods rely on
            // that position.
            m_Columns.Add(list[i].strName);
        }
        create += ")";
        s.Execute(create);
        s.Execute("CREATE UNIQUE INDEX " + OrbalIdentifier(s, "OrbalCounter") + " ON " +
                  OrbalIdentifier(s, "Attributes") + " (" + OrbalIdentifier(s, "OrbalCounter") + ")");
        // One transaction for the whole set: committed by EndCreate.
        s.BeginTrans();
        // Set last, because Reset and EndCreate take it to mean that a transaction is waiting to
        // be finished.
        m_bAttributesOpen = 1;
    } catch (...) {
        Reset();
        return FALSE;
    }
    return TRUE;
}

// Every geometry, offset and level write goes through here. The first short write sets m_bFailed
// and later calls do nothing, so callers can chain writes and test once. It also counts the bytes
// written to the geometry and level files, and those counts serve as the offsets stored for each
// feature.
bool COrbalWriter::Put(std::FILE* f, const void* data, size_t bytes)
{
    if (m_bFailed || !f) return false;
    // The streams are this writer's own, on one thread: written without
    // taking their locks (a feature takes some thirty writes).
    if (bytes && fwrite_unlocked(data, 1, bytes, f) != bytes) {
        m_bFailed = true;
        return false;
    }
    if (f == m_pOrx) m_orxAt += static_cast<int64_t>(bytes);
    for (int k = 0; k < ORBAL_MAX_LEVELS; ++k)
        if (f == m_pLevel[k]) m_levelAt[k] += static_cast<int64_t>(bytes);
    return true;
}

// Checks and converts the whole feature before writing anything. A FALSE from that first half uses
// no feature number and leaves the set usable; a failure after the number is taken also sets
// m_bFailed, so the set cannot be completed.
BOOL COrbalWriter::WriteGeometry(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                                 CArray<double>& M)
{
    if (!m_pOrx || m_bFailed) return FALSE;
    const bool isPoint = m_Info.singlePoint, isMulti = m_Info.multiPoint;
    int n = X.GetSize();
    int parts = 0;
    if (!isPoint && !isMulti) {
        parts = partSizes.GetSize();
        int64_t sum = 0;
        for (int i = 0; i < parts; ++i) sum += partSizes[i];
        // The part sizes decide how many points are used. With 10 points and parts of 3 and 4, the
        // first 7 are stored and the rest ignored; parts that claim more points than exist are
        // refused.
        if (parts == 0 || sum > n) return FALSE;
        n = static_cast<int>(sum);
    }
    if (isPoint) n = 1;
    if (n <= 0 || Y.GetSize() < n) return FALSE;
    if (m_Info.hasZ && Z.GetSize() < n) return FALSE;
    if (m_Info.hasM && M.GetSize() < n) return FALSE;

    // Every step count first: a feature that cannot be stored takes no number.
    m_StepsX.SetSize(n);
    m_StepsY.SetSize(n);
    m_dBox[0] = m_dBox[1] = ORX_EMPTY_MIN;
    m_dBox[2] = m_dBox[3] = ORX_EMPTY_MAX;
    const double ox = m_Header.originX, oy = m_Header.originY, r = m_Header.resolution;
    for (int i = 0; i < n; ++i) {
        uint32_t qx, qy;
        if (!OrbalQuantize(X[i], ox, r, &qx) || !OrbalQuantize(Y[i], oy, r, &qy)) return FALSE;
        m_StepsX[i] = qx;
        m_StepsY[i] = qy;
        GrowBox(m_dBox, X[i], Y[i]);
    }
    // Each corner is a coordinate that was already converted in the loop above, so these results
    // need no test.
    OrbalQuantize(m_dBox[0], ox, r, &m_qBox[0]);
    OrbalQuantize(m_dBox[1], oy, r, &m_qBox[1]);
    OrbalQuantize(m_dBox[2], ox, r, &m_qBox[2]);
    OrbalQuantize(m_dBox[3], oy, r, &m_qBox[3]);

    double zr[2] = {ORX_EMPTY_MIN, ORX_EMPTY_MAX}, mr[2] = {ORX_EMPTY_MIN, ORX_EMPTY_MAX};
    if (m_Info.hasZ) GrowRange(zr[0], zr[1], Z.GetData(), n);
    if (m_Info.hasM) GrowRange(mr[0], mr[1], M.GetData(), n);

    ++m_nFeatures;
    double setBox[4] = {m_Header.xmin, m_Header.ymin, m_Header.xmax, m_Header.ymax};
    // Adding two opposite corners is enough to make the set's extent cover the feature's box.
    GrowBox(setBox, m_dBox[0], m_dBox[1]);
    GrowBox(setBox, m_dBox[2], m_dBox[3]);
    m_Header.xmin = setBox[0];
    m_Header.ymin = setBox[1];
    m_Header.xmax = setBox[2];
    m_Header.ymax = setBox[3];
    // The range is passed as two values, its low and its high. A count of 0 leaves the header's
    // range as it was for shapes without Z or M.
    GrowRange(m_Header.zmin, m_Header.zmax, zr, m_Info.hasZ ? 2 : 0);
    GrowRange(m_Header.mmin, m_Header.mmax, mr, m_Info.hasM ? 2 : 0);

    // Taken before any of this feature's bytes are written, so it points at the start of its
    // record.
    const int64_t offset = m_orxAt;
    uint32_t levelOffsets[ORBAL_MAX_LEVELS] = {0, 0, 0, 0};

    if (isPoint) {
        // A single point is stored without box or count: two 4-byte steps, then 8 bytes each for Z
        // and M where the shape has them.
        bool ok = WriteOffsets(m_qBox, offset, levelOffsets) && StoreIndex(levelOffsets, offset);
        ok = Put(m_pOrx, &m_StepsX[0], 4) && Put(m_pOrx, &m_StepsY[0], 4) && ok;
        if (m_Info.hasZ) ok = Put(m_pOrx, &Z[0], 8) && ok;
        if (m_Info.hasM) ok = Put(m_pOrx, &M[0], 8) && ok;
        return ok && !m_bFailed;
    }
    if (isMulti) {
        bool ok = WriteOffsets(m_qBox, offset, levelOffsets) && StoreIndex(levelOffsets, offset);
        const uint32_t count = static_cast<uint32_t>(n);
        // Coordinates are stored as all X steps followed by all Y steps, not in pairs. Z and M
        // follow the same way, each led by its own range.
        ok = Put(m_pOrx, m_qBox, 16) && Put(m_pOrx, &count, 4) && Put(m_pOrx, m_StepsX.GetData(), 4 * count) &&
             Put(m_pOrx, m_StepsY.GetData(), 4 * count) && ok;
        if (m_Info.hasZ) ok = Put(m_pOrx, zr, 16) && Put(m_pOrx, Z.GetData(), 8 * count) && ok;
        if (m_Info.hasM) ok = Put(m_pOrx, mr, 16) && Put(m_pOrx, M.GetData(), 8 * count) && ok;
        return ok && !m_bFailed;
    }

    const uint32_t p = static_cast<uint32_t>(parts), count = static_cast<uint32_t>(n);
    // The record is box, part count, part sizes, point count, X steps, Y steps. Parts of 3 and 4
    // points take 16 + 4 + 8 + 4 + 28 + 28 = 88 bytes, and Z adds 16 + 56.
    if (!Put(m_pOrx, m_qBox, 16) || !Put(m_pOrx, &p, 4) || !Put(m_pOrx, partSizes.GetData(), 4 * p) ||
        !Put(m_pOrx, &count, 4) || !Put(m_pOrx, m_StepsX.GetData(), 4 * count) ||
        !Put(m_pOrx, m_StepsY.GetData(), 4 * count))
        return FALSE;
    if (m_Info.hasZ && (!Put(m_pOrx, zr, 16) || !Put(m_pOrx, Z.GetData(), 8 * count))) return FALSE;
    if (m_Info.hasM && (!Put(m_pOrx, mr, 16) || !Put(m_pOrx, M.GetData(), 8 * count))) return FALSE;
    // The levels must come first, because they fill in levelOffsets, which both the index record
    // and the offsets record store.
    const bool levels = WriteLevels(partSizes, X, Y, levelOffsets);
    const bool stored = levels && StoreIndex(levelOffsets, offset);
    const bool written = stored && WriteOffsets(m_qBox, offset, levelOffsets);
    return written && !m_bFailed;
}

bool COrbalWriter::WriteOffsets(const uint32_t* box, int64_t offset, const uint32_t* levelOffsets)
{
    // Each record of one set has the same length, 24 bytes plus 4 per level. With four levels that
    // is 40 bytes, so feature number 3 starts at byte 80.
    return Put(m_pOro, box, 16) && Put(m_pOro, &offset, 8) && Put(m_pOro, levelOffsets, 4 * m_Header.levels);
}

bool COrbalWriter::StoreIndex(const uint32_t* levelOffsets, int64_t offset)
{
    if (m_bFailed) return false;
    // The number takes bytes 0 to 3, the geometry offset 8 to 15 and the level offsets 16 to 31.
    // Bytes 4 to 7 stay zero, as do the offsets of levels not in use.
    unsigned char record[ORBAL_INDEX_RECORD_SIZE] = {};
    const uint32_t number = static_cast<uint32_t>(m_nFeatures);
    std::memcpy(record, &number, 4);
    std::memcpy(record + 8, &offset, 8);
    std::memcpy(record + 16, levelOffsets, 16);
    bool ok = false;
    try {
        // Index type 1 stores a single position, the others a box. Both use the original
        // coordinates, not the quantized steps.
        if (m_Info.indexType == 1)
            ok = Qzspndx_Store(m_Index, m_dBox[0], m_dBox[1], record, ORBAL_INDEX_RECORD_SIZE);
        else
            ok = Qzspndx_Store(m_Index, m_dBox[0], m_dBox[1], m_dBox[2], m_dBox[3], record,
                               ORBAL_INDEX_RECORD_SIZE);
    } catch (...) {
        ok = false;  // an index that cannot grow fails the set like any other write
    }
    if (!ok) m_bFailed = true;
    return ok;
}

// Simplifies every part in place and closes the gaps, so that on return the arrays hold just the
// kept points and partSizes their new counts. The caller must pass copies, since the originals are
// overwritten.
void COrbalWriter::SimplifyParts(bool polygon, double tolerance, CUIntArray& partSizes, CArray<double>& X,
                                 CArray<double>& Y)
{
    double* x = X.GetData();
    double* y = Y.GetData();
    int start = 0;  // first point of the part being read
    int kept = 0;   // points kept so far
    // Twice the tolerance, squared, so that edge lengths can be compared without a square root.
    const double limit = 4.0 * tolerance * tolerance;
    for (int p = 0; p < partSizes.GetSize(); ++p) {
        const int n = static_cast<int>(partSizes[p]);
        // The part moves to follow what was kept of the earlier parts.
        if (kept != start) {
            // If a first part of 5 points keeps 3, the second moves from index 5 to index 3.
            // Source and target can overlap, hence memmove.
            std::memmove(x + kept, x + start, sizeof(double) * static_cast<size_t>(n));
            std::memmove(y + kept, y + start, sizeof(double) * static_cast<size_t>(n));
        }
        double* px = x + kept;
        double* py = y + kept;
        int c = n;
        if (n > 2) {
            // A last point equal to the first is left out of the simplification and of the result:
            // a closed ring of 5 points is handled as 4.
            const int m = (px[n - 1] == px[0] && py[n - 1] == py[0]) ? n - 1 : n;
            // Polygons get a finer first pass, at 0.3 of the tolerance, because the loop below
            // thins them further.
            c = vortana::SemplificaDouglasPeucker(px, py, m, polygon ? 0.3 * tolerance : tolerance);
            if (polygon && c > 4) {
                bool removed = true;
                while (c >= 3 && removed) {
                    removed = false;
                    for (int j = 1; j + 1 < c;) {
                        // Positive when the path turns left at point j, with y pointing up; on a
                        // clockwise ring that is a dent. Such a point goes if an edge beside it is
                        // at most twice the tolerance long. With tolerance 1 and neighbours (0,0)
                        // and (5,0), the point (1,-1) gives a turn of 5 and a squared edge of 2
                        // against a limit of 4, so it is removed, while (1,1) gives -5 and stays.
                        const double turn = (px[j] - px[j - 1]) * (py[j + 1] - py[j - 1]) -
                                            (py[j] - py[j - 1]) * (px[j + 1] - px[j - 1]);
                        const double before = (px[j] - px[j - 1]) * (px[j] - px[j - 1]) +
                                              (py[j] - py[j - 1]) * (py[j] - py[j - 1]);
                        const double after = (px[j + 1] - px[j]) * (px[j + 1] - px[j]) +
                                             (py[j + 1] - py[j]) * (py[j + 1] - py[j]);
                        if (turn > 0.0 && (before <= limit || after <= limit)) {
                            // The index stays where it is, so the point that moves up is tested
                            // next against its new neighbour. Since a removal also changes the
                            // corner before it, passes repeat until one removes nothing. The first
                            // and last points are never candidates.
                            std::memmove(px + j, px + j + 1, sizeof(double) * static_cast<size_t>(c - j - 1));
                            std::memmove(py + j, py + j + 1, sizeof(double) * static_cast<size_t>(c - j - 1));
                            --c;
                            removed = true;
                        } else {
                            ++j;
                        }
                    }
                }
            }
        }
        partSizes[p] = static_cast<unsigned>(c);
        // The read position advances by the old size and the write position by the new one.
        start += n;
        kept += c;
    }
    X.SetSize(kept);
    Y.SetSize(kept);
}

// Each level is simplified from the full geometry, not from the level before, so errors do not add
// up. The offset of each copy goes into levelOffsets for the caller to store.
bool COrbalWriter::WriteLevels(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, uint32_t* levelOffsets)
{
    bool ok = true;
    for (int k = 0; k < static_cast<int>(m_Header.levels); ++k) {
        // Copies of the feature's parts in the writer's own arrays, which
        // keep their storage from feature to feature.
        CUIntArray& sizes = m_LevelSizes;
        CArray<double>& x = m_LevelX;
        CArray<double>& y = m_LevelY;
        sizes.vec() = partSizes.vec();
        x.vec() = X.vec();
        y.vec() = Y.vec();
        SimplifyParts(m_Info.featureClass == 3, m_Header.tolerance[k], sizes, x, y);
        const int64_t at = m_pLevel[k] ? m_levelAt[k] : -1;
        // Level offsets are stored in 32 bits, so a level file that has grown past 4294967295
        // bytes fails the set instead of storing a wrapped offset.
        if (at < 0 || static_cast<uint64_t>(at) > std::numeric_limits<uint32_t>::max()) {
            m_bFailed = true;
            ok = false;
            continue;
        }
        // The offset counts from the start of this level's own data. Once the levels are joined
        // on, a copy at 88 in a level whose levelStart is 10000 is found at 10088.
        levelOffsets[k] = static_cast<uint32_t>(at);
        const uint32_t p = static_cast<uint32_t>(sizes.GetSize());
        const uint32_t n = static_cast<uint32_t>(x.GetSize());
        CUIntArray& qx = m_LevelQX;
        CUIntArray& qy = m_LevelQY;
        qx.SetSize(static_cast<int>(n));
        qy.SetSize(static_cast<int>(n));
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t a = 0, b = 0;
            OrbalQuantize(x[static_cast<int>(i)], m_Header.originX, m_Header.resolution, &a);
            OrbalQuantize(y[static_cast<int>(i)], m_Header.originY, m_Header.resolution, &b);
            qx[static_cast<int>(i)] = a;
            qy[static_cast<int>(i)] = b;
        }
        // Laid out like the full record but without Z and M. The box is that of the full feature,
        // not of the simplified points.
        ok = Put(m_pLevel[k], m_qBox, 16) && Put(m_pLevel[k], &p, 4) && Put(m_pLevel[k], sizes.GetData(), 4 * p) &&
             Put(m_pLevel[k], &n, 4) && Put(m_pLevel[k], qx.GetData(), 4 * n) &&
             Put(m_pLevel[k], qy.GetData(), 4 * n) && ok;
    }
    return ok;
}

// Only names go into the text; values are bound to the question marks in the same order as the
// columns. Two columns give "VALUES (?, ?)". A session must exist, which the callers check.
CString COrbalWriter::InsertSql(const CArray<CString>& columns)
{
    vortana::db::DbSession& s = *Session();
    CString sql = "INSERT INTO " + OrbalIdentifier(s, "Attributes") + " (";
    CString marks;
    for (int i = 0; i < columns.GetSize(); ++i) {
        if (i) {
            sql += ", ";
            marks += ", ";
        }
        sql += OrbalIdentifier(s, columns[i]);
        marks += "?";
    }
    sql += ") VALUES (" + marks + ")";
    return sql;
}

// A database error becomes a FALSE return and leaves m_bFailed alone, so further features can
// still be written.
BOOL COrbalWriter::RunInsert(const CString& sql, const CArray<COleVariant>& values)
{
    if (!m_bAttributesOpen || !Session()) return FALSE;
    try {
        Session()->Execute(sql, values.vec());
    } catch (...) {
        return FALSE;
    }
    return TRUE;
}

BOOL COrbalWriter::InsertRow(const CArray<CString>& columns, const CArray<COleVariant>& values)
{
    if (!m_bAttributesOpen || !Session()) return FALSE;
    return RunInsert(InsertSql(columns), values);
}

// Values are matched by position to the fields given to BeginCreate, without the counter. The
// geometry goes first because it assigns the number that the row needs. An empty list writes the
// geometry and no row.
BOOL COrbalWriter::WriteFeature(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                                CArray<double>& M, CArray<COleVariant>& values)
{
    if (!WriteGeometry(partSizes, X, Y, Z, M)) return FALSE;
    if (values.GetSize() == 0) return TRUE;
    // The counter takes one column, so a table of 4 columns accepts at most 3 values. Fewer are
    // allowed; the remaining columns are left out of the statement.
    if (!m_bAttributesOpen || values.GetSize() >= m_Columns.GetSize()) return FALSE;
    CArray<CString> columns;
    CArray<COleVariant> row;
    columns.Add(m_Columns[0]);
    row.Add(COleVariant(static_cast<int32_t>(m_nFeatures)));
    for (int i = 0; i < values.GetSize(); ++i) {
        columns.Add(m_Columns[i + 1]);
        row.Add(values[i]);
    }
    return InsertRow(columns, row);
}

// Values are matched by column name, and names without a column are ignored. The statement is kept
// and reused while the names stay the same from feature to feature. Unlike the array form, an
// empty map still adds a row, holding just the counter.
BOOL COrbalWriter::WriteFeature(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                                CArray<double>& M, CMap<CString, COleVariant>& values)
{
    if (!WriteGeometry(partSizes, X, Y, Z, M)) return FALSE;
    if (!m_bAttributesOpen || !Session()) return FALSE;
    const auto& entries = values.map();
    // The names are compared one by one in the map's order, because m_RowTaken refers to entries
    // by their position in it.
    bool same = !m_strRowInsert.IsEmpty() && m_RowKeys.size() == entries.size();
    if (same) {
        size_t k = 0;
        for (const auto& entry : entries)
            if (!(entry.first == m_RowKeys[k++])) {
                same = false;
                break;
            }
    }
    if (!same) {
        // Each name goes to the column it names regardless of case, the
        // first of the names of one column only; the counter is the writer's.
        CArray<CString> columns;
        columns.Add(m_Columns[0]);
        m_RowKeys.clear();
        m_RowTaken.clear();
        for (const auto& entry : entries) {
            const CString& name = entry.first;
            m_RowKeys.push_back(name);
            bool taken = false;
            if (name.CompareNoCase("OrbalCounter") != 0) {
                for (int i = 1; i < m_Columns.GetSize(); ++i) {
                    if (m_Columns[i].CompareNoCase(name) == 0) {
                        bool already = false;
                        for (int j = 1; j < columns.GetSize(); ++j) already = already || columns[j] == m_Columns[i];
                        if (!already) {
                            columns.Add(m_Columns[i]);
                            taken = true;
                        }
                        break;
                    }
                }
            }
            // One mark per entry, taken or not, keeps this list in step with the map.
            m_RowTaken.push_back(taken ? 1 : 0);
        }
        m_strRowInsert = InsertSql(columns);
    }
    // The row's values are put in place of the last row's (their texts keep
    // their storage).
    size_t count = 1;
    for (char taken : m_RowTaken) count += taken ? 1 : 0;
    std::vector<COleVariant>& row = m_Row.vec();
    row.resize(count);
    row[0] = COleVariant(static_cast<int32_t>(m_nFeatures));
    size_t at = 1, k = 0;
    for (const auto& entry : entries)
        if (m_RowTaken[k++]) row[at++] = entry.second;
    return RunInsert(m_strRowInsert, m_Row);
}

// Completes the set or discards it; either way the writer ends up empty and can begin another.
// After an error the remaining steps still run, so that everything is closed, but the result is
// FALSE. Without an open set it returns at once.
BOOL COrbalWriter::EndCreate()
{
    if (!m_bAttributesOpen) return FALSE;
    bool ok = !m_bFailed;
    for (int k = 0; k < static_cast<int>(m_Header.levels); ++k) {
        // Closing writes out the buffered data, which must be in the file before it is measured
        // and appended.
        if (m_pLevel[k] && std::fclose(m_pLevel[k]) != 0) ok = false;
        m_pLevel[k] = nullptr;
        if (std::fflush(m_pOrx) != 0) ok = false;
        const long at = std::ftell(m_pOrx);
        // Each level starts where the file ends at that moment, after the geometry and the levels
        // already joined. An empty level file is not appended but still gets its start recorded.
        m_Header.levelStart[k] = at;
        if (at < 0 || (GetFileLength(m_LevelPaths[k].c_str()) > 0 && !AppendFileToFile(m_pOrx, m_LevelPaths[k].c_str())))
            ok = false;
    }
    m_Header.featureCount = static_cast<uint32_t>(m_nFeatures);
    unsigned char bytes[ORBAL_HEADER_SIZE];
    m_Header.Store(bytes);
    // Overwrites the header from BeginCreate, which has the same size, so the geometry behind it
    // is untouched.
    if (std::fseek(m_pOrx, 0, SEEK_SET) != 0 || std::fwrite(bytes, 1, sizeof bytes, m_pOrx) != sizeof bytes) ok = false;
    // A close can report a write error that buffering had hidden until now, so its result counts.
    if (std::fclose(m_pOrx) != 0) ok = false;
    m_pOrx = nullptr;
    if (std::fclose(m_pOro) != 0) ok = false;
    m_pOro = nullptr;
    bool closed = false;
    try {
        closed = Qzspndx_Close(m_Index);
    } catch (...) {
    }
    // Cleared even when closing failed, so that Reset does not close the index a second time.
    m_Index = QzSpatialIndex{-1, 2, 4, false};
    if (!closed) ok = false;
    try {
        if (ok) Session()->CommitTrans();
        else Session()->RollbackTrans();
        // Reached only if the commit or rollback did not throw; otherwise the flag stays set and
        // Reset tries a rollback.
        m_bAttributesOpen = 0;
        // The database is closed before the files are put in place, so its last writes are part of
        // what m_Rewrite moves.
        if (!m_Connection.Close()) ok = false;
    } catch (...) {
        ok = false;
    }
    // Only a complete set replaces the old one.
    if (ok && !m_Rewrite.Commit()) ok = false;
    Reset();  // also removes the level files and whatever was not put in place
    return ok ? TRUE : FALSE;
}
