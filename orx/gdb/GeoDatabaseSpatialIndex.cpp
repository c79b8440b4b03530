#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "AdoException.h"
#include "AdoTable.h"
#include "FileUtils.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseSql.h"
#include "GeoDatabaseUtility.h"

using vortana::db::DialectStoredName;
using vortana::db::SqlDialect;

namespace {

const char* const kClassQuery =
    "SELECT [GDB_GeomColumns].*, [GDB_ObjectClasses].* FROM GDB_ObjectClasses INNER JOIN GDB_GeomColumns ON "
    "[GDB_ObjectClasses].[Name] =[GDB_GeomColumns].[TableName] WHERE  [GDB_GeomColumns].[TableName] = ?;";

// A write entry of the pool, rolled back (unless committed), closed and
// given back on every way out.
class WriteEntry {
public:
    explicit WriteEntry(const CGeoDatabaseConnectInfo& info) : m_e(GeoDatabaseOpenConnection(info, 3)) {}
    ~WriteEntry()
    {
        if (!m_e) return;
        {
            AdoQuietScope q;
            m_e->m_Connection.Close();
        }
        GeoDatabaseCloseConnection(m_e);
    }
    WriteEntry(const WriteEntry&) = delete;
    WriteEntry& operator=(const WriteEntry&) = delete;
    explicit operator bool() const { return m_e != nullptr; }
    CAdoConnection& c() { return m_e->m_Connection; }

private:
    CGeoDatabaseConnection* m_e;
};

bool ClassRecord(CAdoConnection& c, const CGeoDatabaseConnectInfo& info, const char* featureClass,
                 GeoDatabaseRows& rows)
{
    return GeoDatabaseQuery(c, kClassQuery,
                            {COleVariant(CGeoDatabaseUtility::FeatureClassSimpleName(info, featureClass).c_str())},
                            rows) &&
           !rows.rows.empty();
}

CString IndexTableOf(const char* featureClass, const GeoDatabaseRows& rows)
{
    CString name;
    name.Format("%s_%s_index", featureClass ? featureClass : "",
                VariantToString(rows.rows[0][static_cast<size_t>(rows.Column("FieldName"))]).c_str());
    return name;
}

CString Bracket(const CString& name) { return vortana::db::DialectQuoteName(SqlDialect::Native, name); }

struct IndexRow {
    long id, minGX, minGY, maxGX, maxGY;
};

// Appends the decimal form of v.
void AppendNumber(std::string& out, long v)
{
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    out.append(digits, r.ptr);
}

bool WriteIndexRows(CAdoConnection& c, const CString& table, const std::vector<IndexRow>& index)
{
    if (index.empty()) return true;
    if (GeoDatabaseDialect(c) == SqlDialect::Postgres) {
        // PostgreSQL takes all the rows in one statement of five integer
        // arrays: the server reads an array far faster than a list of
        // thousands of row constructors, and the statement is one round
        // trip. The values are integers the rebuild computed.
        std::string sql = ("INSERT INTO " + Bracket(table) + " SELECT * FROM unnest(").str();
        sql.reserve(sql.size() + index.size() * 5 * 8 + 100);
        long IndexRow::*const columns[] = {&IndexRow::id, &IndexRow::minGX, &IndexRow::minGY, &IndexRow::maxGX,
                                           &IndexRow::maxGY};
        for (size_t k = 0; k < 5; ++k) {
            // "int ARRAY": brackets would be read as a quoted name.
            sql += k == 0 ? "CAST('{" : ",CAST('{";
            for (size_t i = 0; i < index.size(); ++i) {
                if (i) sql += ',';
                AppendNumber(sql, index[i].*columns[k]);
            }
            sql += "}' AS int ARRAY)";
        }
        sql += ")";
        return GeoDatabaseExecute(c, sql.c_str()) != FALSE;
    }
    // Many rows per statement: one round trip per batch. The values are
    // written as numbers: binding five parameters per row costs more than
    // the rows themselves.
    const size_t batch = 2000;
    for (size_t start = 0; start < index.size(); start += batch) {
        std::string sql = ("INSERT INTO " + Bracket(table) + " VALUES ").str();
        for (size_t k = start; k < index.size() && k < start + batch; ++k) {
            const IndexRow& r = index[k];
            sql += k == start ? "(" : ",(";
            for (long v : {r.id, r.minGX, r.minGY, r.maxGX}) {
                AppendNumber(sql, v);
                sql += ',';
            }
            AppendNumber(sql, r.maxGY);
            sql += ')';
        }
        if (!GeoDatabaseExecute(c, sql.c_str())) return false;
    }
    return true;
}

}  // namespace

int CGeoDatabaseUtility::ExistSpatialIndex(const CGeoDatabaseConnectInfo& info, const char* featureClass)
{
    if (!GeoDatabaseSourceExists(info)) return 0;
    CGeoDatabaseConnection* e = GeoDatabaseOpenConnection(info, 1);
    if (!e) return 0;
    GeoDatabaseRows rows;
    int exists = 0;
    if (ClassRecord(e->m_Connection, info, featureClass, rows)) {
        const CString table = IndexTableOf(featureClass, rows);
        exists = ADO_ExistTable(e->m_Connection, DialectStoredName(GeoDatabaseDialect(e->m_Connection), table)) ? 1 : 0;
    }
    GeoDatabaseCloseConnection(e);
    return exists;
}

int CGeoDatabaseUtility::CreateSpatialIndex(const CGeoDatabaseConnectInfo& info, const char* featureClass,
                                            double originX, double originY, double cellSize,
                                            CAdvanceNotifier* notifier)
{
    if (!GeoDatabaseSourceExists(info)) return 0;
    WriteEntry w(info);
    if (!w) return 0;
    CAdoConnection& c = w.c();
    GeoDatabaseRows rows;
    if (!ClassRecord(c, info, featureClass, rows)) return 0;
    if (!(cellSize > 0)) {
        const double left = VariantToDouble(rows.rows[0][static_cast<size_t>(rows.Column("ExtentLeft"))]);
        const double bottom = VariantToDouble(rows.rows[0][static_cast<size_t>(rows.Column("ExtentBottom"))]);
        const double right = VariantToDouble(rows.rows[0][static_cast<size_t>(rows.Column("ExtentRight"))]);
        const double top = VariantToDouble(rows.rows[0][static_cast<size_t>(rows.Column("ExtentTop"))]);
        const double width = right - left, height = top - bottom;
        originX = left - width;
        originY = bottom - height;
        cellSize = 0.0001 * (width > height ? width : height);
        // A class stored with an empty extent has no grid to derive: one unit.
        if (!(cellSize > 0)) cellSize = 1;
    }
    // The features are read on the pool's read connection before anything is
    // written: on a file database a writer whose cache spills (dropping a
    // large table does) locks the file against every reader.
    std::vector<IndexRow> index;
    double xmin = 1e300, ymin = 1e300, xmax = -1e300, ymax = -1e300;
    {
        CGeoDatabaseReader reader;
        CGeoDatabaseConnectInfo readInfo = info;
        CString name = featureClass ? featureClass : "";
        if (!reader.Open(readInfo, name, nullptr)) return 0;
        const long total = reader.GetNumFeatures();
        long count = 0;
        for (BOOL more = reader.MoveFirst() && !reader.IsEOF(); more; more = reader.NextFeature()) {
            if (reader.ReadFeature()) {
                const double fx1 = reader.m_dFeatXmin, fy1 = reader.m_dFeatYmin;
                const double fx2 = reader.m_dFeatXmax, fy2 = reader.m_dFeatYmax;
                index.push_back({static_cast<long>(reader.GetObjectID()),
                                 CGeoDatabaseReader::Cell(fx1, originX, cellSize),
                                 CGeoDatabaseReader::Cell(fy1, originY, cellSize),
                                 CGeoDatabaseReader::Cell(fx2, originX, cellSize),
                                 CGeoDatabaseReader::Cell(fy2, originY, cellSize)});
                xmin = std::min(xmin, fx1);
                ymin = std::min(ymin, fy1);
                xmax = std::max(xmax, fx2);
                ymax = std::max(ymax, fy2);
            }
            ++count;
            if (notifier && count % 10 == 0 && total > 0) {
                const long percent = static_cast<long>(count * 100.0 / total);
                if (percent > notifier->m_lLastPercent) notifier->NotifyProgress(percent);
            }
        }
        reader.Close();
    }
    const CString table = IndexTableOf(featureClass, rows);
    const CString stored = DialectStoredName(GeoDatabaseDialect(c), table);
    if (ADO_ExistTable(c, stored) && !GeoDatabaseExecute(c, "DROP TABLE " + Bracket(table))) return 0;
    if (!GeoDatabaseExecute(c, "CREATE TABLE " + Bracket(table) +
                                   " ([IndexedObjectId] int NOT NULL, [MinGX] int NOT NULL, [MinGY] int NOT NULL, "
                                   "[MaxGX] int NOT NULL, [MaxGY] int NOT NULL)"))
        return 0;

    if (!WriteIndexRows(c, table, index)) return 0;
    if (notifier) notifier->ConsoleMessage("\n\nRebuilding database indexes... ");
    const bool server = info.m_Type == CGeoDatabaseConnectInfo::ConnectSQLServer;
    const CString b = Bracket(table);
    for (const CString& sql :
         {CString(server ? "CREATE UNIQUE CLUSTERED INDEX [IndexedObjectId_Index] ON " : "CREATE INDEX [IndexedObjectId_Index] ON ") +
              b + "([IndexedObjectId])",
          "CREATE INDEX [MinGX_Index] ON " + b + "([MinGX])", "CREATE INDEX [MinGY_Index] ON " + b + "([MinGY])",
          "CREATE INDEX [MaxGX_Index] ON " + b + "([MaxGX])", "CREATE INDEX [MaxGY_Index] ON " + b + "([MaxGY])"})
        if (!GeoDatabaseExecute(c, sql)) return 0;
    if (!GeoDatabaseExecute(c,
                            "UPDATE [GDB_GeomColumns] SET IdxOriginX = ?, IdxOriginY = ?, IdxGridSize = ?, ExtentLeft = "
                            "?, ExtentBottom = ?, ExtentRight = ?, ExtentTop = ? WHERE TableName = ?",
                            {COleVariant(originX), COleVariant(originY), COleVariant(cellSize), COleVariant(xmin),
                             COleVariant(ymin), COleVariant(xmax), COleVariant(ymax),
                             COleVariant(featureClass ? featureClass : "")}))
        return 0;
    return c.CommitTrans() ? 1 : 0;
}

int CGeoDatabaseUtility::RemoveSpatialIndex(const CGeoDatabaseConnectInfo& info, const char* featureClass)
{
    if (!GeoDatabaseSourceExists(info)) return 0;
    WriteEntry w(info);
    if (!w) return 0;
    GeoDatabaseRows rows;
    if (!ClassRecord(w.c(), info, featureClass, rows)) return 0;
    if (!GeoDatabaseExecute(w.c(), "DROP TABLE " + Bracket(IndexTableOf(featureClass, rows)))) return 0;
    return w.c().CommitTrans() ? 1 : 0;
}
