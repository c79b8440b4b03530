// The feature operations of the GeoDatabase writer: add, replace, delete,
// set a field and copy from another source. Every change runs on the edit's
// write connection inside its transaction; each feature write (record and
// index row together) is all or nothing.
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <future>
#include <string>
#include <string_view>

#include "FileUtils.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseSql.h"
#include "GeoDatabaseStage.h"
#include "GeoDatabaseTransaction.h"
#include "GeoDatabaseWriter.h"
#include "OrbalDataset.h"
#include "OrbalDatasetInfo.h"

using vortana::db::DialectRewrite;

namespace {

CString B(const CString& name) { return GeoDatabaseBracketName(name); }

bool Holds(const CArray<double>& values, long points) { return values.GetSize() > 0 && values.GetSize() >= points; }

// The code of a family with the Z and M sections asked for.
EnumShapeType CodeOf(EnumShapeType plain, bool z, bool m)
{
    switch (plain) {
    case SHP_POINT: return z ? (m ? SHP_POINT_ZM : SHP_POINT_Z) : (m ? SHP_POINT_M : SHP_POINT);
    case SHP_MULTIPOINT:
        return z ? (m ? SHP_MULTIPOINT_ZM : SHP_MULTIPOINT_Z) : (m ? SHP_MULTIPOINT_M : SHP_MULTIPOINT);
    case SHP_POLYLINE: return z ? (m ? SHP_POLYLINE_ZM : SHP_POLYLINE_Z) : (m ? SHP_POLYLINE_M : SHP_POLYLINE);
    case SHP_POLYGON: return z ? (m ? SHP_POLYGON_ZM : SHP_POLYGON_Z) : (m ? SHP_POLYGON_M : SHP_POLYGON);
    default: return plain;
    }
}

// The index rows of held rows start..end as array literals, one for each
// column (object id, then the four cells): the writer's own integers.
template <class Row>
void IndexRowArrays(const std::vector<Row>& rows, size_t start, size_t end, std::string (&ix)[5])
{
    for (size_t k = start; k < end; ++k) {
        const Row& r = rows[k];
        const long values[5] = {VariantToLong(r.params[0]), r.cells[0], r.cells[1], r.cells[2], r.cells[3]};
        for (int f = 0; f < 5; ++f) {
            char text[24];
            const auto t = std::to_chars(text, text + sizeof text, values[f]);
            ix[f] += k == start ? '{' : ',';
            ix[f].append(text, t.ptr);
        }
    }
    for (std::string& a : ix) a += '}';
}

// The statement's closing insert of the index rows, from the five arrays
// IndexRowArrays makes.
CString IndexRowsInsert(const CString& indexTable)
{
    return " INSERT INTO " + B(indexTable) +
           " SELECT * FROM unnest(CAST(? AS _int8), CAST(? AS _int8), CAST(? AS _int8), CAST(? AS _int8), "
           "CAST(? AS _int8))";
}

}  // namespace

EnumShapeType CGeoDatabaseWriter::CodeForWrite(const CArray<double>& Z, const CArray<double>& M) const
{
    // A creation writes the class's own code. An update knows the class's
    // family (a plain code) and its flags: it writes the class's full code
    // when the caller gives every section the class has, so that the Z and M
    // values are kept, and two-dimensional records otherwise (readers take
    // mixed codes).
    if (m_ShapeType != SHP_POINT && m_ShapeType != SHP_MULTIPOINT && m_ShapeType != SHP_POLYLINE &&
        m_ShapeType != SHP_POLYGON)
        return m_ShapeType;
    if (!m_bHasZ && !m_bHasM) return m_ShapeType;
    if ((m_bHasZ && Z.GetSize() == 0) || (m_bHasM && M.GetSize() == 0)) return m_ShapeType;
    return CodeOf(m_ShapeType, m_bHasZ != 0, m_bHasM != 0);
}

bool CGeoDatabaseWriter::WriteFeature(CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                                      CArray<double>& M)
{
    EnumShapeType code = CodeForWrite(Z, M);
    long points = 1;
    switch (m_FeatureType) {
    case FEATURE_POINT:
        if (code == SHP_MULTIPOINT || code == SHP_MULTIPOINT_Z || code == SHP_MULTIPOINT_ZM ||
            code == SHP_MULTIPOINT_M)
            points = X.GetSize();
        break;
    case FEATURE_LINE:
    case FEATURE_POLYGON:
        if (parts.GetSize() == 0) return false;
        points = 0;
        for (unsigned p : parts) points += static_cast<long>(p);
        break;
    default: return false;
    }
    // Z or M arrays too short for the points: an update writes the plain
    // code; a creation cannot write the feature.
    const bool z = GeoDatabaseBlobCodeHasZ(code), m = GeoDatabaseBlobCodeHasM(code);
    if ((z && !Holds(Z, points)) || (m && !Holds(M, points))) {
        if (code == m_ShapeType) return false;
        code = m_ShapeType;
    }
    if (!Holds(X, points) || !Holds(Y, points)) return false;
    GeoDatabaseBlobMeasures measures;
    if (!GeoDatabaseEncodeBlob(code, parts, X, Y, Z, M, m_Blob, &measures)) return false;

    const bool usesZ = GeoDatabaseBlobCodeHasZ(code), usesM = GeoDatabaseBlobCodeHasM(code);
    if (code == SHP_POINT || code == SHP_POINT_Z || code == SHP_POINT_ZM || code == SHP_POINT_M) {
        m_dFeatXmin = m_dFeatXmax = X[0];
        m_dFeatYmin = m_dFeatYmax = Y[0];
        if (usesZ) m_dFeatZmin = m_dFeatZmax = Z[0];
        if (usesM) m_dFeatMmin = m_dFeatMmax = M[0];
    } else {
        m_dFeatXmin = measures.xmin;
        m_dFeatYmin = measures.ymin;
        m_dFeatXmax = measures.xmax;
        m_dFeatYmax = measures.ymax;
        if (usesZ) {
            m_dFeatZmin = measures.zmin;
            m_dFeatZmax = measures.zmax;
        }
        if (usesM) {
            m_dFeatMmin = measures.mmin;
            m_dFeatMmax = measures.mmax;
        }
    }
    m_dXmin = std::min(m_dXmin, m_dFeatXmin);
    m_dYmin = std::min(m_dYmin, m_dFeatYmin);
    m_dXmax = std::max(m_dXmax, m_dFeatXmax);
    m_dYmax = std::max(m_dYmax, m_dFeatYmax);
    if (usesZ) {
        m_dZmin = std::min(m_dZmin, m_dFeatZmin);
        m_dZmax = std::max(m_dZmax, m_dFeatZmax);
    }
    if (usesM) {
        m_dMmin = std::min(m_dMmin, m_dFeatMmin);
        m_dMmax = std::max(m_dMmax, m_dFeatMmax);
    }
    m_MinGX = CGeoDatabaseReader::Cell(m_dFeatXmin, m_dGridOriginX, m_dGridSize);
    m_MinGY = CGeoDatabaseReader::Cell(m_dFeatYmin, m_dGridOriginY, m_dGridSize);
    m_MaxGX = CGeoDatabaseReader::Cell(m_dFeatXmax, m_dGridOriginX, m_dGridSize);
    m_MaxGY = CGeoDatabaseReader::Cell(m_dFeatYmax, m_dGridOriginY, m_dGridSize);
    m_dFeatureLength = measures.length;
    m_dFeatureArea = measures.area;
    return true;
}

void CGeoDatabaseWriter::FeatureValues(Values kind, const CArray<COleVariant>* byOrder,
                                       const CMap<CString, COleVariant>* byName,
                                       std::vector<std::pair<int, COleVariant>>& values) const
{
    values.clear();
    values.reserve(m_Columns.size());
    auto set = [&](int column, const COleVariant& v) {
        if (column < 0) return;
        for (auto& entry : values)
            if (entry.first == column) {
                entry.second = v;
                return;
            }
        values.emplace_back(column, v);
    };
    set(m_nGeometryColumn, COleVariant::Bytes(m_Blob));
    if (kind == Values::ByOrder && byOrder) {
        int next = 0;
        for (int i = 0; i < static_cast<int>(m_Columns.size()) && next < byOrder->GetSize(); ++i) {
            if (i == m_nGeometryColumn || i == m_nObjectIdColumn || i == m_nLengthColumn || i == m_nAreaColumn) continue;
            set(i, (*byOrder)[next++]);
        }
    } else if (kind == Values::ByName && byName) {
        // The object id and the geometry belong to the writer: a value of
        // that name (a copied source's own id, say) never replaces them.
        for (const auto& [name, value] : *byName) {
            // The same names come feature after feature: each is looked up
            // among the columns once.
            auto known = m_ColumnOfName.find(name.str());
            if (known == m_ColumnOfName.end()) known = m_ColumnOfName.emplace(name.str(), ColumnIndex(name)).first;
            const int i = known->second;
            if (i < 0 || i == m_nGeometryColumn || i == m_nObjectIdColumn) continue;
            set(i, value);
        }
    }
    if (m_FeatureType == FEATURE_LINE || m_FeatureType == FEATURE_POLYGON) set(m_nLengthColumn, COleVariant(m_dFeatureLength));
    if (m_FeatureType == FEATURE_POLYGON) set(m_nAreaColumn, COleVariant(m_dFeatureArea));
}

bool CGeoDatabaseWriter::Store(const CString& sql, const std::vector<COleVariant>& params)
{
    WaitForSent();
    // The statements of an edit repeat with new values: each text is
    // rewritten for the engine once.
    CAdoConnection& c = Connection();
    if (!c.m_pConnection) return false;
    auto it = m_Rewritten.find(sql.str());
    if (it == m_Rewritten.end())
        it = m_Rewritten.emplace(sql.str(), DialectRewrite(GeoDatabaseDialect(c), sql)).first;
    try {
        c.m_pConnection->Execute(it->second, params);
        return true;
    } catch (const AdoError& e) {
        ReportAdoError(e);
        return false;
    }
}

int CGeoDatabaseWriter::AddRecord(Values kind, const CArray<COleVariant>* byOrder,
                                  const CMap<CString, COleVariant>* byName, const char* binaryField,
                                  const unsigned char* bytes, long byteCount)
{
    if (m_nObjectIdColumn < 0) return 0;
    std::vector<std::pair<int, COleVariant>> values;
    FeatureValues(kind, byOrder, byName, values);
    if (binaryField) {
        const int i = ColumnIndex(binaryField);
        if (i < 0) return 0;
        if (byteCount > 2048) AskFastCompression();
        std::vector<uint8_t> data;
        if (bytes && byteCount > 0) data.assign(bytes, bytes + byteCount);
        values.emplace_back(i, COleVariant::Bytes(std::move(data)));
    }
    std::vector<COleVariant> params{COleVariant(0L)};
    std::vector<int> order;
    params.reserve(values.size() + 1);
    order.reserve(values.size());
    for (auto& [column, value] : values) {
        if (column == m_nObjectIdColumn) continue;
        params.push_back(std::move(value));
        order.push_back(column);
    }
    // A load gives the same columns feature after feature: the statement is
    // made again only when they change.
    if (order != m_InsertColumns || m_strInsert.IsEmpty()) {
        CString columns = "[OBJECTID]", marks = "?";
        for (int column : order) {
            columns += ", " + B(m_Columns[static_cast<size_t>(column)].name);
            marks += ", ?";
        }
        m_strInsert = "INSERT INTO " + B(m_strSource) + " (" + columns + ") VALUES (" + marks + ")";
        m_InsertColumns = order;
    }
    const CString& insert = m_strInsert;
    const long cells[4] = {m_MinGX, m_MinGY, m_MaxGX, m_MaxGY};
    // A creating edit holds back on its own the rows the server is sure to
    // store; any other row waits for those held before it (a failed flush
    // gives their ids again, in order).
    const bool hold = m_bHoldAdds || (m_bCreating && SureToStore(params, order));
    if (!hold && m_bCreating && !m_bHoldAdds) SettleHeldBack();
    if (hold && CanHoldBack()) {
        const long id = m_nNextObjectId++;
        params[0] = COleVariant(id);
        m_LastAttempts.assign(1, id);
        m_Held.push_back({insert, std::move(params), {cells[0], cells[1], cells[2], cells[3]}, std::move(order)});
        m_nLastObjectId = id;
        ++m_nAdded;
        SendAhead();
        return 1;
    }
    return StoreRecord(insert, std::move(params), cells);
}

void CGeoDatabaseWriter::AskFastCompression()
{
    if (m_bFastCompression || !m_pWriteConnection) return;
    WaitForSent();
    m_bFastCompression = true;
    m_bCopyWantsFast = true;
    CAdoConnection& c = Connection();
    if (!c.m_pConnection || GeoDatabaseDialect(c) != vortana::db::SqlDialect::Postgres) return;
    // Long values are compressed as they are stored: with the server's
    // faster method where it has one. Asked so that a server without it
    // answers nothing rather than an error, which would spoil the edit's
    // transaction.
    try {
        c.m_pConnection->Execute("SELECT set_config('default_toast_compression', 'lz4', false) FROM pg_settings "
                                 "WHERE name = 'default_toast_compression' AND 'lz4' = ANY(enumvals)",
                                 {});
    } catch (const AdoError&) {
    }
}

int CGeoDatabaseWriter::StoreRecord(const CString& insert, std::vector<COleVariant> params, const long* cells)
{
    WaitForSent();
    // The record joins the rows copied so far in one transaction.
    if (m_nCopying == 1 && !LeaveCopy()) return 0;
    if (!MakeEditIdIndex()) return 0;
    CAdoConnection& c = Connection();
    const bool server = m_Info.m_Type == CGeoDatabaseConnectInfo::ConnectSQLServer;
    GeoDatabaseSavepoint feature(c, "gdb_feature");
    long id = 0;
    if (server && m_nCombined != 0 && GeoDatabaseDialect(c) == vortana::db::SqlDialect::Postgres &&
        m_strSource == m_strClass) {
        const int stored = AddCombined(insert, params, cells, id);
        if (stored >= 0) {
            if (stored == 0 || !feature.Keep()) return 0;
            m_nLastObjectId = id;
            ++m_nAdded;
            return 1;
        }
        m_nCombined = 0;  // the class lacks what the one-statement form needs
    }
    if (server) {
        // Another writer may have taken the id meanwhile: each attempt runs
        // behind a savepoint (a failed insert would otherwise spoil the whole
        // transaction) and moves on to higher ids, ever faster.
        m_LastAttempts.clear();
        id = m_nNextObjectId++;
        auto cached = m_Rewritten.find(insert.str());
        if (cached == m_Rewritten.end())
            cached = m_Rewritten.emplace(insert.str(), DialectRewrite(GeoDatabaseDialect(c), insert)).first;
        const CString& sql = cached->second;
        bool stored = false;
        AdoError last(0, CString(), CString());
        for (int attempt = 0; attempt < 1000 && !stored; ++attempt) {
            params[0] = COleVariant(id);
            m_LastAttempts.push_back(id);
            GeoDatabaseSavepoint one(c, "gdb_attempt");
            try {
                c.m_pConnection->Execute(sql, params);
                one.Keep();
                stored = true;
            } catch (const AdoError& e) {
                last = e;
                one.Undo();
                id = m_nNextObjectId;
                m_nNextObjectId += attempt < 20 ? 1 : attempt < 100 ? 10 : 100;
            }
        }
        if (!stored) {
            ReportAdoError(last);
            return 0;
        }
    } else {
        // Access numbers the records with a counter: one more than the
        // highest id ever given, kept with the class (the highest id of the
        // table when no counter was kept). The first store of the edit asks;
        // after it the edit's transaction keeps every other writer out of
        // the file.
        if (!m_bCounterKnown) {
            GeoDatabaseRows rows;
            if (!GeoDatabaseQuery(c, "SELECT MAX(OBJECTID) FROM " + B(m_strClass), {}, rows)) return 0;
            m_nNextObjectId = 1;
            if (!rows.rows.empty() && !rows.rows[0].empty() && rows.rows[0][0].vt != VT_NULL &&
                rows.rows[0][0].vt != VT_EMPTY)
                m_nNextObjectId = VariantToLong(rows.rows[0][0]) + 1;
            m_nNextObjectId = std::max(m_nNextObjectId, StoredObjectIdCounter(c));
        }
        id = m_nNextObjectId;
        params[0] = COleVariant(id);
        if (!Store(insert, params)) return 0;
        m_nNextObjectId = id + 1;
        m_bCounterKnown = true;
    }
    // The index row goes with the record: without it the record is undone.
    if (!Store("INSERT INTO " + B(m_strIndexTable) + " VALUES(?,?,?,?,?)",
               {COleVariant(id), COleVariant(cells[0]), COleVariant(cells[1]), COleVariant(cells[2]),
                COleVariant(cells[3])}))
        return 0;
    if (!feature.Keep()) return 0;
    m_nLastObjectId = id;
    ++m_nAdded;
    return 1;
}

// PostgreSQL: record and index row in one statement, which stores nothing
// when the id is taken, so an attempt needs no undo point of its own and
// costs one round trip. The ids tried are those of the general loop.
int CGeoDatabaseWriter::AddCombined(const CString& insert, std::vector<COleVariant> params, const long* cells, long& id)
{
    CAdoConnection& c = Connection();
    const CString both = "WITH [gdb_new] AS (" + insert +
                         " ON CONFLICT ([OBJECTID]) DO NOTHING RETURNING [OBJECTID]) INSERT INTO " +
                         B(m_strIndexTable) + " SELECT [OBJECTID], ?, ?, ?, ? FROM [gdb_new]";
    auto cached = m_Rewritten.find(both.str());
    if (cached == m_Rewritten.end()) cached = m_Rewritten.emplace(both.str(), DialectRewrite(GeoDatabaseDialect(c), both)).first;
    for (int k = 0; k < 4; ++k) params.emplace_back(cells[k]);
    m_LastAttempts.clear();
    id = m_nNextObjectId++;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        params[0] = COleVariant(id);
        m_LastAttempts.push_back(id);
        long stored = 0;
        try {
            stored = c.m_pConnection->Execute(cached->second, params);
        } catch (const AdoError& e) {
            // The caller's undo point takes the statement back.
            if (m_nCombined < 0) {
                m_nNextObjectId = id;
                return -1;
            }
            ReportAdoError(e);
            return 0;
        }
        m_nCombined = 1;
        if (stored > 0) return 1;
        id = m_nNextObjectId;
        m_nNextObjectId += attempt < 20 ? 1 : attempt < 100 ? 10 : 100;
    }
    return 0;
}

bool CGeoDatabaseWriter::CanHoldBack()
{
    // Rows that go in together need the class's own table with its unique
    // object ids (a taken id is then seen, not an error): the form the
    // one-statement add uses.
    return m_pWriteConnection && m_Info.m_Type == CGeoDatabaseConnectInfo::ConnectSQLServer && m_nCombined != 0 &&
           m_strSource == m_strClass && GeoDatabaseDialect(Connection()) == vortana::db::SqlDialect::Postgres;
}

namespace {

// The number of characters of a well-formed UTF-8 text; -1 when it is not
// well formed (or holds a NUL, which no text column takes).
long Utf8Characters(const unsigned char* s, size_t n)
{
    long count = 0;
    for (size_t i = 0; i < n; ++count) {
        const unsigned char c = s[i];
        size_t len = 0;
        uint32_t cp = 0;
        if (c == 0) return -1;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return -1;
        if (i + len > n) return -1;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return -1;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Over-long forms, surrogates and values beyond the last code point.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return -1;
        i += len;
    }
    return count;
}

}  // namespace

bool CGeoDatabaseWriter::SureToStore(const std::vector<COleVariant>& params, const std::vector<int>& columns) const
{
    if (params.size() != columns.size() + 1) return false;
    for (size_t k = 0; k < columns.size(); ++k) {
        const Column& col = m_Columns[static_cast<size_t>(columns[k])];
        const COleVariant& v = params[k + 1];
        int64_t i = 0;
        switch (col.type) {
        case adSmallInt:
            if (!GeoDatabaseWholeNumber(v, i) || i < INT16_MIN || i > INT16_MAX) return false;
            break;
        case adInteger:
            if (!GeoDatabaseWholeNumber(v, i) || i < INT32_MIN || i > INT32_MAX) return false;
            break;
        case adBigInt:
            if (!GeoDatabaseWholeNumber(v, i)) return false;
            break;
        case adDouble:
            if (v.vt == VT_R8) {
                if (!std::isfinite(v.dblVal)) return false;
            } else if (v.vt == VT_R4) {
                if (!std::isfinite(v.fltVal)) return false;
            } else if (!GeoDatabaseWholeNumber(v, i)) {
                return false;
            }
            break;
        case adChar: case adWChar: case adVarChar: case adLongVarChar: case adVarWChar: case adLongVarWChar: {
            if (v.vt != VT_BSTR) return false;
            const long n = Utf8Characters(reinterpret_cast<const unsigned char*>(v.strVal.c_str()),
                                          static_cast<size_t>(v.strVal.GetLength()));
            if (n < 0 || col.size <= 0 || n > col.size) return false;
            break;
        }
        case adBinary: case adVarBinary: case adLongVarBinary:
            if (v.vt != (VT_ARRAY | VT_UI1)) return false;
            break;
        default: return false;
        }
    }
    return true;
}

bool CGeoDatabaseWriter::StoreHeldRows(std::vector<HeldRow>& rows, size_t from, size_t to)
{
    size_t start = from;
    while (start < to) {
        // Rows of one statement share the columns given; the stage takes
        // any number of them (in statements of its own size). The stage is
        // only asked for (and made) when there are more than a statement
        // takes without it.
        size_t end = start + 1;
        const size_t most = to - start > 1000 && StagesWholeRows() ? to - start : 1000;
        while (end < to && end - start < most && rows[end].insert == rows[start].insert) ++end;
        // A row whose id another writer took meanwhile fails the statement:
        // that fails the flush.
        if (!InsertHeldRows(rows, start, end)) return false;
        start = end;
    }
    return true;
}

void CGeoDatabaseWriter::SendAhead()
{
    const size_t batch = !m_bHoldAdds ? kRowsSentAheadCreating
                         : m_nCopying != 0 && m_bOpen && Copying() ? kRowsCopiedAhead
                                                                   : kRowsSentAhead;
    if (m_Held.size() < batch || m_bSentFailed || !m_bOpen || !m_pWriteConnection || !Connection().m_pConnection)
        return;
    if (!WaitForSent()) return;
    // The worker below may ask for the stage: the one made ahead is joined
    // here, on the edit's thread.
    JoinStageAhead();
    CAdoConnection& c = Connection();
    // Copied rows need no undo point on the edit's connection: a failed
    // copy takes its whole transaction with it.
    const bool copy = Copying();
    if (!copy && !m_pBulk) {
        AdoQuietScope quiet;
        m_pBulk = std::make_unique<GeoDatabaseSavepoint>(c, "gdb_bulk");
        // Without the undo point a failing statement could leave part of the
        // rows behind: they wait for the flush, which writes them one at a
        // time.
        if (!m_pBulk->Active()) {
            m_bSentFailed = true;
            return;
        }
    }
    m_Sending.swap(m_Held);
    m_Held.reserve(m_Sending.size());
    // The statement runs while the caller reads and encodes the next
    // features; nothing else uses the connection until WaitForSent.
    m_SendResult = std::async(std::launch::async, [this, copy] {
        try {
            if (copy) return CopyHeldRows(m_Sending, 0, m_Sending.size());
            return StoreHeldRows(m_Sending, 0, m_Sending.size()) ? 1 : 0;
        } catch (...) {
            return 0;
        }
    });
}

bool CGeoDatabaseWriter::WaitForSent()
{
    if (m_SendResult.valid()) {
        const int stored = m_SendResult.get();
        if (stored < 0) {
            // A value the copy does not take: nothing of the batch was sent,
            // and the rows go back ahead of those held since. Copying ends.
            for (HeldRow& r : m_Held) m_Sending.push_back(std::move(r));
            m_Held.swap(m_Sending);
            m_Sending.clear();
            if (!LeaveCopy()) m_bSentFailed = true;
            return !m_bSentFailed;
        }
        for (HeldRow& r : m_Sending) m_Sent.push_back(std::move(r));
        m_Sending.clear();
        if (!stored && !m_bSentFailed) {
            m_bSentFailed = true;
            // The connection is usable again at once; the rows sent wait for
            // the flush, which fails them all.
            AdoQuietScope quiet;
            if (m_pBulk) m_pBulk->Undo();
            if (m_nCopying == 1) {
                // The copy's transaction went with its rows: those of the
                // earlier flushes go to the edit's own.
                DropCopy();
                m_nCopying = 0;
                StoreCopiedOnEdit();
            }
        }
    }
    return !m_bSentFailed;
}

int CGeoDatabaseWriter::FlushAdds()
{
    m_Failed.clear();
    const bool sentStored = WaitForSent();
    // Every row since the last flush, in order: those already stored under
    // the undo point, then those still held.
    std::vector<HeldRow> rows;
    rows.swap(m_Sent);
    const size_t sent = rows.size();
    for (HeldRow& r : m_Held) rows.push_back(std::move(r));
    m_Held.clear();
    std::unique_ptr<GeoDatabaseSavepoint> bulk = std::move(m_pBulk);
    m_bSentFailed = false;
    if (rows.empty()) return 1;
    const long firstId = VariantToLong(rows.front().params[0]);
    AdoQuietScope quiet;
    auto failed = [&] {
        if (bulk) bulk->Undo();
        // Nothing of them stays: the ids are given again, in the same order,
        // by the adds that write them one at a time.
        m_nNextObjectId = firstId;
        m_nAdded -= static_cast<int>(rows.size());
        m_Failed.swap(rows);
        return 0;
    };
    if (!sentStored || !m_bOpen || !m_pWriteConnection || !Connection().m_pConnection) return failed();
    size_t stored = sent;
    if (m_nCopying == 1 || (sent == 0 && Copying())) {
        int copied = 0;
        try {
            copied = CopyHeldRows(rows, sent, rows.size());
            if (copied > 0) CopyFinish();
        } catch (const AdoError&) {
            // The copy's transaction is gone with every row it held.
            DropCopy();
            m_nCopying = 0;
            StoreCopiedOnEdit();
            return failed();
        }
        if (copied > 0) {
            for (HeldRow& r : rows) m_Copied.push_back(std::move(r));
            m_nCombined = 1;
            return 1;
        }
        // A value the copy does not take: copying ends, and every row of
        // the flush goes in on the edit's connection.
        m_nCopying = 0;
        RollbackCopy();
        if (!StoreCopiedOnEdit()) return failed();
        stored = 0;
    }
    CAdoConnection& c = Connection();
    if (!bulk) bulk = std::make_unique<GeoDatabaseSavepoint>(c, "gdb_bulk");
    // Without the undo point a failing statement could leave part of the
    // rows behind: they go in one at a time instead.
    if (!bulk->Active()) return failed();
    try {
        if (!StoreHeldRows(rows, stored, rows.size())) return failed();
    } catch (const AdoError&) {
        return failed();
    }
    if (!bulk->Keep()) return failed();
    m_nCombined = 1;
    return 1;
}

namespace {

// A quoted element of an array literal: quotes and backslashes escaped.
void ArrayText(std::string& out, const char* text, size_t n)
{
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '"' || text[i] == '\\') out += '\\';
        out += text[i];
    }
    out += '"';
}

// The server's array type a column's values go in as, in the bulk insert;
// nullptr for the columns that do not (their rows go in as bound values).
const char* ArrayType(long columnType)
{
    switch (columnType) {
    case adSmallInt: case adInteger: case adBigInt: case adTinyInt: return "_int8";
    case adDouble: return "_float8";
    case adChar: case adWChar: case adVarChar: case adLongVarChar: case adVarWChar: case adLongVarWChar: return "_text";
    case adBinary: case adVarBinary: case adLongVarBinary: return "_bytea";
    default: return nullptr;
    }
}

constexpr size_t kLongestArrayBytes = 2048;

// A value as an element of the column's array literal, when that text gives
// exactly what the bound value would store; false for the pairs that are
// not sure to (those rows go in as bound values).
bool ArrayElement(long columnType, const COleVariant& v, std::string& out)
{
    if (v.vt == VT_EMPTY || v.vt == VT_NULL) {
        out += "NULL";
        return true;
    }
    int64_t i = 0;
    char buf[64];
    switch (columnType) {
    case adSmallInt: case adInteger: case adBigInt: case adTinyInt: {
        if (!GeoDatabaseWholeNumber(v, i)) return false;
        const auto r = std::to_chars(buf, buf + sizeof buf, i);
        out.append(buf, r.ptr);
        return true;
    }
    case adDouble: {
        double d = 0;
        if (v.vt == VT_R8) d = v.dblVal;
        else if (v.vt == VT_R4) d = v.fltVal;
        else if (GeoDatabaseWholeNumber(v, i)) d = static_cast<double>(i);
        else return false;
        if (!std::isfinite(d)) return false;
        // The shortest text that reads back as the same double.
        const auto r = std::to_chars(buf, buf + sizeof buf, d);
        if (r.ec != std::errc()) return false;
        out.append(buf, r.ptr);
        return true;
    }
    case adChar: case adWChar: case adVarChar: case adLongVarChar: case adVarWChar: case adLongVarWChar:
        if (v.vt != VT_BSTR) return false;
        ArrayText(out, v.strVal.c_str(), static_cast<size_t>(v.strVal.GetLength()));
        return true;
    case adBinary: case adVarBinary: case adLongVarBinary: {
        // A long value costs the server more as hex text to scan than as a
        // bound value: rows holding one go in bound.
        if (v.vt != (VT_ARRAY | VT_UI1) || v.bytes.size() > kLongestArrayBytes) return false;
        static const char* digits = "0123456789abcdef";
        // The element's text is \x and the hex digits; the backslash is
        // escaped inside the quoted element.
        out += "\"\\\\x";
        size_t at = out.size();
        out.resize(at + 2 * v.bytes.size());
        for (uint8_t b : v.bytes) {
            out[at++] = digits[b >> 4];
            out[at++] = digits[b & 15];
        }
        out += '"';
        return true;
    }
    default: return false;
    }
}

}  // namespace

bool CGeoDatabaseWriter::PrepareArrayRows(const std::vector<HeldRow>& rows, size_t start, size_t end,
                                          CGeoDatabaseStage* stage, HeldStatement& out)
{
    const HeldRow& first = rows[start];
    out.expected = static_cast<long>(end - start);
    // Each column's values as one bound array, unnested into rows: a value
    // to send and to parse per column instead of one per field, and arrays
    // read faster than a text of records.
    std::vector<int> columns{m_nObjectIdColumn};
    columns.insert(columns.end(), first.columns.begin(), first.columns.end());
    if (columns.size() != first.params.size()) return false;
    std::vector<const char*> types;
    for (size_t f = 0; f < columns.size(); ++f) {
        types.push_back(f == 0 ? "_int8" : ArrayType(m_Columns[static_cast<size_t>(columns[f])].type));
        if (!types.back()) return false;
    }
    // Without a stage, each binary column goes as one value holding all of
    // its values end to end, with arrays of their places and lengths: the
    // server reads an array of binary texts character by character, several
    // times slower than one text of the same digits. Each row takes its
    // piece (a null length gives null); the same values are stored.
    if (!stage && std::find_if(types.begin(), types.end(), [](const char* t) {
                      return std::string_view(t) == "_bytea";
                  }) != types.end()) {
        static const char* digits = "0123456789abcdef";
        CString names, selected, arrayParams, aliases;
        std::vector<COleVariant> joined, arrays;
        for (size_t f = 0; f < columns.size(); ++f) {
            const long type = f == 0 ? adInteger : m_Columns[static_cast<size_t>(columns[f])].type;
            const CString sep = f ? ", " : "";
            names += sep + B(m_Columns[static_cast<size_t>(columns[f])].name);
            CString c;
            c.Format("[gdb_c%d]", static_cast<int>(f));
            if (std::string_view(types[f]) != "_bytea") {
                std::string a;
                a.reserve(static_cast<size_t>(out.expected) * 16);
                a += '{';
                for (size_t k = start; k < end; ++k) {
                    if (k > start) a += ',';
                    if (!ArrayElement(type, rows[k].params[f], a)) return false;
                }
                a += '}';
                selected += sep + "[gdb_r]." + c;
                arrayParams += sep + "CAST(? AS " + types[f] + ")";
                aliases += sep + c;
                arrays.emplace_back(CString(a.c_str()));
                continue;
            }
            std::string hex = "\\x", places = "{", lengths = "{";
            size_t at = 1;
            for (size_t k = start; k < end; ++k) {
                if (k > start) {
                    places += ',';
                    lengths += ',';
                }
                const COleVariant& v = rows[k].params[f];
                if (v.vt == VT_EMPTY || v.vt == VT_NULL) {
                    places += "NULL";
                    lengths += "NULL";
                    continue;
                }
                if (v.vt != (VT_ARRAY | VT_UI1) || v.bytes.size() > kLongestArrayBytes) return false;
                char text[24];
                places.append(text, std::to_chars(text, text + sizeof text, at).ptr);
                lengths.append(text, std::to_chars(text, text + sizeof text, v.bytes.size()).ptr);
                at += v.bytes.size();
                size_t h = hex.size();
                hex.resize(h + 2 * v.bytes.size());
                for (uint8_t b : v.bytes) {
                    hex[h++] = digits[b >> 4];
                    hex[h++] = digits[b & 15];
                }
            }
            places += '}';
            lengths += '}';
            if (at > static_cast<size_t>(INT32_MAX)) return false;
            // The joined value is read once for the statement.
            CString o, l;
            o.Format("[gdb_o%d]", static_cast<int>(f));
            l.Format("[gdb_l%d]", static_cast<int>(f));
            selected += sep + "substring((SELECT CAST(? AS bytea)) FROM [gdb_r]." + o + " FOR [gdb_r]." + l + ")";
            joined.emplace_back(CString(hex.c_str()));
            arrayParams += sep + "CAST(? AS _int4), CAST(? AS _int4)";
            aliases += sep + o + ", " + l;
            arrays.emplace_back(CString(places.c_str()));
            arrays.emplace_back(CString(lengths.c_str()));
        }
        out.params = std::move(joined);
        for (COleVariant& a : arrays) out.params.push_back(std::move(a));
        std::string ix[5];
        IndexRowArrays(rows, start, end, ix);
        for (const std::string& a : ix) out.params.emplace_back(CString(a.c_str()));
        out.sql = "WITH [gdb_rows] AS (INSERT INTO " + B(m_strSource) + " (" + names + ") SELECT " + selected +
                  " FROM unnest(" + arrayParams + ") AS [gdb_r](" + aliases + "))" + IndexRowsInsert(m_strIndexTable);
        return true;
    }
    // With a stage, long binary values go ahead through it: their array
    // elements are left empty and the statement takes them from the
    // stage's batch.
    if (stage) out.batch = stage->NewBatch();
    std::vector<bool> stagedColumn(columns.size(), false);
    std::vector<std::string> arrays(columns.size());
    for (size_t f = 0; f < arrays.size(); ++f) {
        std::string& a = arrays[f];
        a.reserve(static_cast<size_t>(out.expected) * 16);
        a += '{';
        const long type = f == 0 ? adInteger : m_Columns[static_cast<size_t>(columns[f])].type;
        for (size_t k = start; k < end; ++k) {
            if (k > start) a += ',';
            const COleVariant& v = rows[k].params[f];
            if (ArrayElement(type, v, a)) continue;
            if (!stage || v.vt != (VT_ARRAY | VT_UI1) || std::string_view(types[f]) != "_bytea") return false;
            out.batch.Add(static_cast<long>(k - start + 1), static_cast<int>(f), v.bytes.data(), v.bytes.size());
            a += "NULL";
            stagedColumn[f] = true;
        }
        a += '}';
    }

    CString names, arrayParams;
    out.params.clear();
    for (size_t f = 0; f < columns.size(); ++f) {
        names += (f ? ", " : "") + B(m_Columns[static_cast<size_t>(columns[f])].name);
        arrayParams += CString(f ? ", " : "") + "CAST(? AS " + types[f] + ")";
        out.params.emplace_back(CString(arrays[f].c_str()));
    }
    // The index rows go in the same statement, as one array of numbers for
    // each of their columns.
    std::string ix[5];
    IndexRowArrays(rows, start, end, ix);
    for (const std::string& a : ix) out.params.emplace_back(CString(a.c_str()));
    // A plain insert: an id another writer took meanwhile makes it fail as a
    // whole, which is all the flush needs to know, and it costs the server
    // far less than inserting row by row around conflicts. The statement
    // counts the index rows, one for each record.
    const CString indexRows = IndexRowsInsert(m_strIndexTable);
    if (out.batch.values == 0) {
        out.sql = "WITH [gdb_rows] AS (INSERT INTO " + B(m_strSource) + " (" + names + ") SELECT * FROM unnest(" +
                  arrayParams + "))" + indexRows;
        return true;
    }
    // The batch's values leave the stage with the rows that take them; the
    // index rows go in only when every value was found, so a batch the
    // statement could not see fails the flush instead of storing empty
    // values.
    CString aliases, chosen, joins;
    for (size_t f = 0; f < columns.size(); ++f) {
        CString column;
        column.Format("[gdb_c%d]", static_cast<int>(f));
        aliases += column + ", ";
        if (f) chosen += ", ";
        if (!stagedColumn[f]) {
            chosen += "[gdb_r]." + column;
            continue;
        }
        CString from;
        from.Format("[gdb_s%d]", static_cast<int>(f));
        chosen += "COALESCE(" + from + ".[v], [gdb_r]." + column + ")";
        CString on;
        on.Format(" LEFT JOIN [gdb_staged] AS %s ON %s.[n] = [gdb_r].[gdb_n] AND %s.[f] = %d", from.c_str(),
                  from.c_str(), from.c_str(), static_cast<int>(f));
        joins += on;
    }
    out.sql = "WITH [gdb_staged] AS (DELETE FROM [" + stage->Table() +
              "] WHERE [b] = CAST(? AS int8) RETURNING [n], [f], [v]), [gdb_rows] AS (INSERT INTO " + B(m_strSource) +
              " (" + names + ") SELECT " + chosen + " FROM unnest(" + arrayParams + ") WITH ORDINALITY AS [gdb_r](" +
              aliases + "[gdb_n])" + joins + ")" + indexRows + " WHERE (SELECT count(*) FROM [gdb_staged]) = CAST(? AS int8)";
    out.params.insert(out.params.begin(), COleVariant(out.batch.number));
    out.params.emplace_back(out.batch.values);
    return true;
}

namespace {

// A value in the binary copy form of its row-table column, under the same
// rule as ArrayElement: false for the pairs the arrays would not carry.
bool RowElement(long columnType, const COleVariant& v, CGeoDatabaseStage::Batch& out)
{
    if (v.vt == VT_EMPTY || v.vt == VT_NULL) {
        out.Null();
        return true;
    }
    int64_t i = 0;
    switch (columnType) {
    case adSmallInt: case adInteger: case adBigInt: case adTinyInt:
        if (!GeoDatabaseWholeNumber(v, i)) return false;
        out.Int8(i);
        return true;
    case adDouble: {
        double d = 0;
        if (v.vt == VT_R8) d = v.dblVal;
        else if (v.vt == VT_R4) d = v.fltVal;
        else if (GeoDatabaseWholeNumber(v, i)) d = static_cast<double>(i);
        else return false;
        if (!std::isfinite(d)) return false;
        out.Float8(d);
        return true;
    }
    case adChar: case adWChar: case adVarChar: case adLongVarChar: case adVarWChar: case adLongVarWChar:
        if (v.vt != VT_BSTR) return false;
        out.Bytes(v.strVal.c_str(), static_cast<size_t>(v.strVal.GetLength()));
        return true;
    case adBinary: case adVarBinary: case adLongVarBinary:
        if (v.vt != (VT_ARRAY | VT_UI1) || v.bytes.size() > kLongestArrayBytes) return false;
        out.Bytes(v.bytes.data(), v.bytes.size());
        return true;
    default: return false;
    }
}

}  // namespace

bool CGeoDatabaseWriter::PrepareStagedRows(const std::vector<HeldRow>& rows, size_t start, size_t end,
                                           CGeoDatabaseStage& stage, HeldStatement& out)
{
    const HeldRow& first = rows[start];
    out.expected = static_cast<long>(end - start);
    std::vector<int> columns{m_nObjectIdColumn};
    columns.insert(columns.end(), first.columns.begin(), first.columns.end());
    if (columns.size() != first.params.size()) return false;
    // The row table's columns: the record's values (the id first), then the
    // four cells of its index row.
    std::vector<std::string> types;
    out.rowTypes.clear();
    for (size_t f = 0; f < columns.size(); ++f) {
        const long type = f == 0 ? adInteger : m_Columns[static_cast<size_t>(columns[f])].type;
        const char* array = ArrayType(type);
        if (!array) return false;
        types.emplace_back(array + 1);
        out.rowTypes.push_back(type);
    }
    for (int g = 0; g < 4; ++g) types.emplace_back("int8");
    const CString table = stage.RowTable(types);
    out.batch = stage.NewRowBatch(table);
    // One statement reads the batch from the row table and stores its
    // records and their index rows, in the order given (the stage's lanes
    // remove the batch later). It counts the index rows: a batch the
    // statement could not see stores nothing and fails the flush.
    CString names, chosen;
    for (size_t f = 0; f < columns.size(); ++f) {
        CString c;
        c.Format("[c%d]", static_cast<int>(f));
        names += (f ? ", " : "") + B(m_Columns[static_cast<size_t>(columns[f])].name);
        chosen += (f ? ", " : "") + c;
    }
    CString cells;
    for (size_t g = 0; g < 4; ++g) {
        CString c;
        c.Format(", [c%d]", static_cast<int>(columns.size() + g));
        cells += c;
    }
    // The batch's number goes in as text: a statement without bound values
    // costs the driver one round trip instead of four.
    CString number;
    number.Format("%ld", out.batch.number);
    out.sql = "WITH [gdb_staged] AS (SELECT * FROM [" + table + "] WHERE [b] = " + number + "), " +
              "[gdb_rows] AS (INSERT INTO " + B(m_strSource) + " (" + names + ") SELECT " + chosen +
              " FROM [gdb_staged] ORDER BY [n]) INSERT INTO " + B(m_strIndexTable) + " SELECT [c0]" + cells +
              " FROM [gdb_staged] ORDER BY [n]";
    out.params.clear();
    return true;
}

bool CGeoDatabaseWriter::EncodeStagedRows(const std::vector<HeldRow>& rows, size_t start, size_t end,
                                          HeldStatement& out)
{
    const std::vector<long>& columnTypes = out.rowTypes;
    // The record's values and the index row's four cells.
    const int valueCount = static_cast<int>(columnTypes.size()) + 4;
    CGeoDatabaseStage::Batch& batch = out.batch;
    for (size_t k = start; k < end; ++k) {
        const HeldRow& r = rows[k];
        if (r.params.size() != columnTypes.size()) return false;
        batch.BeginRow(static_cast<long>(k - start + 1), valueCount);
        for (size_t f = 0; f < columnTypes.size(); ++f)
            if (!RowElement(columnTypes[f], r.params[f], batch)) return false;
        for (long cell : r.cells) batch.Int8(cell);
        batch.EndRow();
    }
    return true;
}

bool CGeoDatabaseWriter::RunHeldStatement(const HeldStatement& statement)
{
    CAdoConnection& c = Connection();
    // Statements without bound values differ from batch to batch: not kept.
    if (statement.params.empty())
        return c.m_pConnection->Execute(DialectRewrite(GeoDatabaseDialect(c), statement.sql)) == statement.expected;
    auto cached = m_Rewritten.find(statement.sql.str());
    if (cached == m_Rewritten.end())
        cached = m_Rewritten.emplace(statement.sql.str(), DialectRewrite(GeoDatabaseDialect(c), statement.sql)).first;
    return c.m_pConnection->Execute(cached->second, statement.params) == statement.expected;
}

namespace {

// The staged values of one statement: about this many bytes, so that the
// stage sends the next statement's values while the server stores this one's.
constexpr size_t kStagedBytes = 1 << 20;

bool LongBinary(const COleVariant& v) { return v.vt == (VT_ARRAY | VT_UI1) && v.bytes.size() > kLongestArrayBytes; }

// Whole rows through the stage: this many to a statement, so that the next
// statements' rows are copied while the server stores this one's. Fewer
// rows than kFewestStagedRows go as arrays: with only a statement or two
// the copy of the first rows is not hidden behind anything, and costs
// more than the arrays save (the batches of a load that commits every
// thousand rows, say).
constexpr size_t kStagedRows = 500;
constexpr size_t kFewestStagedRows = 1000;

}  // namespace

int CGeoDatabaseWriter::InsertStagedRows(const std::vector<HeldRow>& rows, size_t start, size_t end,
                                         CGeoDatabaseStage& stage, bool wholeRows)
{
    // The rows of the next statement: up to about kStagedBytes of long
    // values, or kStagedRows whole rows.
    auto next = [&](size_t from) {
        if (wholeRows) return std::min(end, from + kStagedRows);
        size_t bytes = 0, k = from;
        while (k < end && (k == from || bytes < kStagedBytes)) {
            for (const COleVariant& v : rows[k].params)
                if (LongBinary(v)) bytes += v.bytes.size();
            ++k;
        }
        return k;
    };
    // The statements whose values are being sent, oldest first, each with
    // its send; a statement stays where it is until its send is over (the
    // send runs on another thread and holds it). Up to one a lane at once.
    // A whole-row statement's rows are encoded by its send, beside the
    // server storing the statement before; the send answers false (nothing
    // sent) when a value does not fit its column.
    struct Sending {
        std::unique_ptr<HeldStatement> statement;
        std::future<bool> sent;
        size_t from = 0;  // its first row
    };
    std::deque<Sending> queue;
    size_t at = start;
    bool bound = false;  // the rows from `at` go in as bound values
    auto fill = [&] {
        while (!bound && at < end && queue.size() < CGeoDatabaseStage::Lanes()) {
            const size_t to = next(at);
            auto statement = std::make_unique<HeldStatement>();
            if (!(wholeRows ? PrepareStagedRows(rows, at, to, stage, *statement)
                            : PrepareArrayRows(rows, at, to, &stage, *statement))) {
                bound = true;
                return;
            }
            HeldStatement* s = statement.get();
            queue.push_back({std::move(statement), std::async(std::launch::async, [&rows, &stage, s, wholeRows, at, to] {
                                 if (wholeRows && !EncodeStagedRows(rows, at, to, *s)) return false;
                                 stage.Send(s->batch);
                                 return true;
                             }),
                             at});
            at = to;
        }
    };
    try {
        fill();
    } catch (...) {
        // A row table that could not be made: the stage is not used again.
        m_pStage.reset();
        m_bStageRefused = true;
        throw;
    }
    if (queue.empty()) return -1;
    bool movedAny = false;
    while (!queue.empty()) {
        bool sent = false;
        try {
            sent = queue.front().sent.get();
        } catch (...) {
            // The other sends end before the stage goes. The rows go in one
            // at a time after the failed flush, and later batches without
            // the stage.
            queue.clear();
            m_pStage.reset();
            m_bStageRefused = true;
            throw;
        }
        if (!sent) {
            // The rows from this statement on go in the form that can carry
            // them, once the sends under way are over (what they sent is
            // never moved on: the stage's removal takes it).
            at = queue.front().from;
            bound = true;
            queue.clear();
            if (!movedAny) return -1;
            break;
        }
        std::unique_ptr<HeldStatement> current = std::move(queue.front().statement);
        queue.pop_front();
        // The next statements' values go to the stage while the server
        // stores this one's rows.
        try {
            fill();
        } catch (...) {
            queue.clear();
            m_pStage.reset();
            m_bStageRefused = true;
            throw;
        }
        const bool stored = RunHeldStatement(*current);
        if (wholeRows) stage.Moved(current->batch.table, current->batch.number);
        if (!stored) {
            // The sends under way end first: the removal takes a lane.
            queue.clear();
            stage.RemoveMoved();
            return 0;
        }
        movedAny = true;
    }
    // Nothing is being sent now: the rows read go.
    if (wholeRows) stage.RemoveMoved();
    if (!bound || at == end) return 1;
    // Rows the arrays cannot carry go in the form that can.
    if (wholeRows) {
        HeldStatement statement;
        if (PrepareArrayRows(rows, at, end, nullptr, statement)) return RunHeldStatement(statement) ? 1 : 0;
    }
    return InsertBoundRows(rows, at, end) ? 1 : 0;
}

bool CGeoDatabaseWriter::StagesWholeRows() { return Stage() != nullptr; }

bool CGeoDatabaseWriter::InsertHeldRows(const std::vector<HeldRow>& rows, size_t start, size_t end)
{
    bool longValues = false;
    for (size_t k = start; k < end && !longValues; ++k)
        for (const COleVariant& v : rows[k].params) longValues = longValues || LongBinary(v);
    // Many short rows go whole through the stage; a few are not worth the
    // stage's round trips.
    if (longValues || end - start >= kFewestStagedRows)
        if (CGeoDatabaseStage* stage = Stage()) {
            const int stored = InsertStagedRows(rows, start, end, *stage, !longValues);
            if (stored >= 0) return stored == 1;
        }
    // Statements of at most 1000 rows otherwise.
    for (size_t s = start; s < end; s += 1000) {
        const size_t e = std::min(end, s + 1000);
        HeldStatement statement;
        if (!(PrepareArrayRows(rows, s, e, nullptr, statement) ? RunHeldStatement(statement)
                                                                 : InsertBoundRows(rows, s, e)))
            return false;
    }
    return true;
}

bool CGeoDatabaseWriter::InsertBoundRows(const std::vector<HeldRow>& rows, size_t start, size_t end)
{
    // Bound values, many rows to a statement; the values of one statement
    // stay well below the protocol's limit of 65,535.
    const HeldRow& first = rows[start];
    const size_t width = first.params.size();
    const size_t most = std::max<size_t>(1, 30000 / std::max<size_t>(1, width));
    if (end - start > most) {
        for (size_t s = start; s < end; s += most)
            if (!InsertBoundRows(rows, s, std::min(end, s + most))) return false;
        return true;
    }
    const int values = first.insert.Find(" VALUES (");
    if (values < 0) return false;
    const CString row = first.insert.Mid(values + 8);
    std::string text = first.insert.str();
    HeldStatement statement;
    statement.expected = static_cast<long>(end - start);
    statement.params.reserve((end - start) * width + 5);
    for (size_t k = start; k < end; ++k) {
        if (k > start) text += ", " + row.str();
        for (const auto& v : rows[k].params) statement.params.push_back(v);
    }
    // The index rows go in the same statement, as in the array form and for
    // the same reasons: one round trip less, and an id another writer took
    // meanwhile fails the statement as a whole.
    std::string ix[5];
    IndexRowArrays(rows, start, end, ix);
    for (const std::string& a : ix) statement.params.emplace_back(CString(a.c_str()));
    statement.sql = "WITH [gdb_rows] AS (" + CString(text.c_str()) + ")" + IndexRowsInsert(m_strIndexTable);
    return RunHeldStatement(statement);
}

CGeoDatabaseStage* CGeoDatabaseWriter::Stage()
{
    JoinStageAhead();
    if (m_pStage && !(m_StageInfo == m_Info)) m_pStage.reset();
    if (!m_pStage && !m_bStageRefused && m_pWriteConnection && Connection().m_pConnection) {
        m_pStage = CGeoDatabaseStage::Open(Connection().m_pConnection);
        m_bStageRefused = !m_pStage;
        m_StageInfo = m_Info;
    }
    return m_pStage.get();
}

int CGeoDatabaseWriter::AddHeldBackAgain(size_t i)
{
    if (!m_bOpen || i >= m_Failed.size()) return 0;
    HeldRow& r = m_Failed[i];
    return StoreRecord(r.insert, r.params, r.cells);
}

void CGeoDatabaseWriter::SettleHeldBack()
{
    if (HeldBackAdds() == 0 || FlushAdds()) return;
    std::vector<HeldRow> rows;
    rows.swap(m_Failed);
    for (HeldRow& r : rows) StoreRecord(r.insert, std::move(r.params), r.cells);
}

int CGeoDatabaseWriter::AddFeature(CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                                   CArray<double>& M, CArray<COleVariant>& attributes)
{
    if (!m_bOpen || !WriteFeature(parts, X, Y, Z, M)) return 0;
    if (m_nBoxes >= 0) ++m_nBoxes;
    return AddRecord(Values::ByOrder, &attributes, nullptr, nullptr, nullptr, 0);
}

int CGeoDatabaseWriter::AddFeature(CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                                   CArray<double>& M, CMap<CString, COleVariant>& attributes)
{
    if (!m_bOpen || !WriteFeature(parts, X, Y, Z, M)) return 0;
    if (m_nBoxes >= 0) ++m_nBoxes;
    return AddRecord(Values::ByName, nullptr, &attributes, nullptr, nullptr, 0);
}

int CGeoDatabaseWriter::AddFeatureEx(CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                                     CArray<double>& M, CMap<CString, COleVariant>& attributes,
                                     const char* binaryField, unsigned char* bytes, long byteCount)
{
    if (!m_bOpen || !WriteFeature(parts, X, Y, Z, M)) return 0;
    if (m_nBoxes >= 0) ++m_nBoxes;
    return AddRecord(Values::ByName, nullptr, &attributes, binaryField ? binaryField : "", bytes, byteCount);
}

bool CGeoDatabaseWriter::MayChange(long objectId) const
{
    if (!m_bOpen || m_bAppendOnly) return false;
    if (m_bSelectionActive) {
        bool selected = false;
        if (!m_Selection.Lookup(static_cast<int>(objectId), selected) || !selected) return false;
    }
    return true;
}

CString CGeoDatabaseWriter::RecordCondition() const
{
    return m_bFilter && !m_strFilter.IsEmpty() ? " WHERE ( OBJECTID = ? ) AND ( " + m_strFilter + " )"
                                               : CString(" WHERE OBJECTID = ?");
}

int CGeoDatabaseWriter::ReplaceRecord(long objectId, Values kind, const CArray<COleVariant>* byOrder,
                                      const CMap<CString, COleVariant>* byName)
{
    m_nBoxes = -1;
    SettleBeforeChange();
    CAdoConnection& c = Connection();
    GeoDatabaseSavepoint feature(c, "gdb_feature");
    GeoDatabaseRows rows;
    if (!GeoDatabaseQuery(c, "SELECT OBJECTID FROM " + B(m_strSource) + RecordCondition(), {COleVariant(objectId)}, rows) ||
        rows.rows.empty())
        return 0;
    std::vector<std::pair<int, COleVariant>> values;
    FeatureValues(kind, byOrder, byName, values);
    CString sets;
    std::vector<COleVariant> params;
    for (const auto& [column, value] : values) {
        if (column == m_nObjectIdColumn) continue;
        if (!sets.IsEmpty()) sets += ", ";
        sets += B(m_Columns[static_cast<size_t>(column)].name) + " = ?";
        params.push_back(value);
    }
    params.emplace_back(objectId);
    if (!sets.IsEmpty() && !Store("UPDATE " + B(m_strSource) + " SET " + sets + " WHERE OBJECTID = ?", params)) return 0;
    const CString index = B(m_strIndexTable);
    if (!GeoDatabaseQuery(c, "SELECT * FROM " + index + " WHERE IndexedObjectID = ?", {COleVariant(objectId)}, rows))
        return 0;
    if (!rows.rows.empty() &&
        !Store("UPDATE " + index +
                   " SET IndexedObjectId = ?, MinGX = ?, MinGY = ?, MaxGX = ?, MaxGY = ? WHERE IndexedObjectId = ?",
               {COleVariant(objectId), COleVariant(m_MinGX), COleVariant(m_MinGY), COleVariant(m_MaxGX),
                COleVariant(m_MaxGY), COleVariant(objectId)}))
        return 0;
    return feature.Keep() ? 1 : 0;
}

int CGeoDatabaseWriter::ReplaceFeature(long objectId, CUIntArray& parts, CArray<double>& X, CArray<double>& Y,
                                       CArray<double>& Z, CArray<double>& M, CArray<COleVariant>& attributes)
{
    m_nBoxes = -1;
    if (!MayChange(objectId) || !WriteFeature(parts, X, Y, Z, M)) return 0;
    return ReplaceRecord(objectId, Values::ByOrder, &attributes, nullptr);
}

int CGeoDatabaseWriter::ReplaceFeature(long objectId, CUIntArray& parts, CArray<double>& X, CArray<double>& Y,
                                       CArray<double>& Z, CArray<double>& M, CMap<CString, COleVariant>& attributes)
{
    m_nBoxes = -1;
    if (!MayChange(objectId) || !WriteFeature(parts, X, Y, Z, M)) return 0;
    return ReplaceRecord(objectId, Values::ByName, nullptr, &attributes);
}

int CGeoDatabaseWriter::ReplaceFeatureGeometry(long objectId, CUIntArray& parts, CArray<double>& X,
                                               CArray<double>& Y, CArray<double>& Z, CArray<double>& M)
{
    m_nBoxes = -1;
    if (!MayChange(objectId) || !WriteFeature(parts, X, Y, Z, M)) return 0;
    return ReplaceRecord(objectId, Values::None, nullptr, nullptr);
}

int CGeoDatabaseWriter::SetFieldValue(long objectId, const char* field, COleVariant& value)
{
    m_nBoxes = -1;
    if (!MayChange(objectId)) return 0;
    const int column = ColumnIndex(field ? field : "");
    if (column < 0) return 0;
    SettleBeforeChange();
    CAdoConnection& c = Connection();
    GeoDatabaseRows rows;
    if (!GeoDatabaseQuery(c, "SELECT OBJECTID FROM " + B(m_strSource) + RecordCondition(), {COleVariant(objectId)}, rows) ||
        rows.rows.empty())
        return 0;
    return Store("UPDATE " + B(m_strSource) + " SET " + B(m_Columns[static_cast<size_t>(column)].name) +
                     " = ? WHERE OBJECTID = ?",
                 {value, COleVariant(objectId)})
               ? 1
               : 0;
}

int CGeoDatabaseWriter::DeleteFeature(long objectId)
{
    m_nBoxes = -1;
    if (!MayChange(objectId)) return 0;
    SettleBeforeChange();
    CAdoConnection& c = Connection();
    // Limited to the update filter as every other change is, so that no
    // feature outside the filter (and the locks taken for it) goes.
    if (m_bFilter && !m_strFilter.IsEmpty()) {
        GeoDatabaseRows rows;
        if (!GeoDatabaseQuery(c, "SELECT OBJECTID FROM " + B(m_strSource) + RecordCondition(), {COleVariant(objectId)},
                              rows) ||
            rows.rows.empty())
            return 0;
    }
    GeoDatabaseSavepoint feature(c, "gdb_feature");
    if (!Store("DELETE FROM " + B(m_strSource) + " WHERE OBJECTID = ?", {COleVariant(objectId)})) return 0;
    if (!Store("DELETE FROM " + B(m_strIndexTable) + " WHERE IndexedObjectId = ?", {COleVariant(objectId)})) return 0;
    return feature.Keep() ? 1 : 0;
}

int CGeoDatabaseWriter::DeleteFeatures(const char* whereClause, CArray<int>* deletedIds)
{
    m_nBoxes = -1;
    if (!m_bOpen || m_bAppendOnly) return 0;
    if (whereClause && !GeoDatabaseIsOneCondition(whereClause)) return 0;
    if (deletedIds) deletedIds->RemoveAll();
    SettleBeforeChange();
    const bool filter = m_bFilter && !m_strFilter.IsEmpty();
    const bool where = whereClause && *whereClause;
    const CString source = B(m_strSource), index = B(m_strIndexTable);
    CAdoConnection& c = Connection();
    if (!filter && !where && !m_bSelectionActive) {
        GeoDatabaseSavepoint all(c, "gdb_feature");
        if (!Store("DELETE FROM " + source, {}) || !Store("DELETE FROM " + index, {})) return 0;
        return all.Keep() ? 1 : 0;
    }
    CString sql = "SELECT OBJECTID FROM " + source;
    if (filter && where)
        sql += " WHERE ( " + m_strFilter + " ) AND ( " + CString(whereClause) + " )";
    else if (filter || where)
        sql += " WHERE " + (filter ? m_strFilter : CString(whereClause));
    // Asked on the edit's own connection, so that the features added earlier
    // in the same edit are among them.
    GeoDatabaseRows rows;
    if (!GeoDatabaseQuery(c, sql, {}, rows)) return 0;
    std::vector<long> ids;
    for (const auto& row : rows.rows) {
        if (row.empty()) continue;
        const long id = VariantToLong(row[0]);
        if (m_bSelectionActive) {
            bool selected = false;
            if (!m_Selection.Lookup(static_cast<int>(id), selected) || !selected) continue;
        }
        ids.push_back(id);
    }
    if (ids.empty()) return 1;
    AdvanceNotifyStart(static_cast<long>(ids.size()));
    int result = 1;
    for (long id : ids) {
        GeoDatabaseSavepoint one(c, "gdb_feature");
        if (!Store("DELETE FROM " + source + " WHERE OBJECTID = ?", {COleVariant(id)}) ||
            !Store("DELETE FROM " + index + " WHERE IndexedObjectId = ?", {COleVariant(id)}) || !one.Keep()) {
            result = 0;
            break;
        }
        if (deletedIds) deletedIds->Add(static_cast<int>(id));
        AdvanceNotify(1);
    }
    AdvanceNotifyEnd();
    return result;
}

int CGeoDatabaseWriter::Orbal_FeatureWorld(void* user, int objectId, EnumFeatureType type, CArray<double>& X,
                                           CArray<double>& Y, CArray<double>& M, CArray<double>& Z,
                                           CUIntArray& parts, int partCount)
{
    if (type != m_FeatureType) return 1;
    auto* source = static_cast<COrbalDataset*>(user);
    CMap<CString, COleVariant> attributes;
    if (source) source->ReadAttributes(objectId, attributes);
    CUIntArray cut;
    for (int i = 0; i < partCount && i < parts.GetSize(); ++i) cut.Add(parts[i]);
    if (AddFeature(cut, X, Y, Z, M, attributes) && m_pAddedIds) m_pAddedIds->Add(static_cast<int>(m_nLastObjectId));
    AdvanceNotify(1);
    return 1;
}

int CGeoDatabaseWriter::AddFeaturesFromOrbalDataset(COrbalDatasetInfo& source, CArray<int>* addedIds)
{
    if (addedIds) addedIds->RemoveAll();
    COrbalDataset dataset;
    if (!dataset.Open(source, 0)) return 0;
    if (!source.FilterWhereClause.IsEmpty() && !dataset.SetFilter(source.FilterWhereClause)) return 0;
    AdvanceNotifyStart(dataset.GetNumFeatures());
    m_pAddedIds = addedIds;
    try {
        dataset.SearchAll(this, ORX_SEARCH_GEOMETRY, &dataset);
    } catch (...) {
    }
    m_pAddedIds = nullptr;
    AdvanceNotifyEnd();
    return 1;
}

int CGeoDatabaseWriter::ReplaceFeaturesFromOrbalDataset(COrbalDatasetInfo& source, const char* whereClause,
                                                        CArray<int>* deletedIds, CArray<int>* addedIds)
{
    m_nBoxes = -1;
    if (m_bAppendOnly) {
        // Nothing is deleted: the list says so rather than keeping a
        // previous call's ids.
        if (deletedIds) deletedIds->RemoveAll();
        return AddFeaturesFromOrbalDataset(source, addedIds);
    }
    if (DeleteFeatures(whereClause, deletedIds) != 1) return 0;
    return AddFeaturesFromOrbalDataset(source, addedIds);
}

void CGeoDatabaseWriter::AdvanceNotifyStart(long total)
{
    m_nProgressTotal = total;
    m_nProgressCount = 0;
    if (m_pNotifier) {
        m_pNotifier->m_lLastPercent = 0;
        m_pNotifier->m_lLastMacroPercent = 0;
    }
}

void CGeoDatabaseWriter::AdvanceNotify(long n)
{
    m_nProgressCount += n;
    if (!m_pNotifier || m_nProgressTotal <= 0) return;
    const long percent = static_cast<long>(m_nProgressCount * 100.0 / m_nProgressTotal);
    if (percent > m_pNotifier->m_lLastPercent) m_pNotifier->NotifyProgress(percent);
}

void CGeoDatabaseWriter::AdvanceNotifyEnd()
{
    if (m_pNotifier && m_nProgressTotal > 0 && m_pNotifier->m_lLastPercent < 100) m_pNotifier->NotifyProgress(100);
}
