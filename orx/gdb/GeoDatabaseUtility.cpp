/*
 * Works on the catalogue of a GeoDatabase: tests for one, lists its classes and columns, and
 * creates, repairs or removes it or a single class. Most entry points first check that the source
 * exists, then borrow a pooled connection that a guard object gives back on return. Classes are
 * found by joining GDB_ObjectClasses to GDB_GeomColumns on the table name. Statement texts carry
 * bracketed names for the dialect layer to rewrite, while table tests and drops take the name as
 * the engine stores it. Schema() is the one list of system tables behind both creation and
 * removal. FillGeoDatabase adds what is missing, and a new Access file is filled under a staging
 * name before it is renamed.
 */
#include "GeoDatabaseUtility.h"

#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "AdoTable.h"
#include "FeatureLockProtocol.h"
#include "FileUtils.h"
#include "GeoDatabaseTransaction.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseSql.h"
#include "PathResolve.h"
#include "ShapeFile.h"

using vortana::db::DialectQuoteName;
using vortana::db::DialectStoredName;
using vortana::db::SqlDialect;

namespace {

// The statements run in the order given. Creation tests for the name alone: if a table of that
// name exists, the whole entry is skipped, so statements added to an existing entry do not reach
// databases that already have the table.
struct SystemTable {
    const char* name;
    std::vector<const char*> statements;
};

// Built on the first call from the included initialisers and kept until the program ends, so
// pointers to its names may be held, as GeoDatabaseSystemTables does.
const std::vector<SystemTable>& Schema()
{
    static const std::vector<SystemTable> schema = {
#include "GeoDatabaseSchema.inc"
    };
    return schema;
}

// The columns are added to the index in this order, so their sequence is the sequence of the index
// key.
struct CatalogueIndex {
    const char* table;
    const char* name;
    std::vector<const char*> columns;
    bool unique;
};

// The extra indexes of an Access GeoDatabase.
const std::vector<CatalogueIndex>& AccessIndexes()
{
    // Uniqueness applies to the column list as a whole: with Name, Owner and DatabaseName
    // together, two owners may each have a dataset of the same name, whereas ObjectClassByName
    // allows a name just once.
    static const std::vector<CatalogueIndex> indexes = {
        {"GDB_ObjectClasses", "ObjectClassByDatasetID", {"DatasetID"}, false},
        {"GDB_ObjectClasses", "ObjectClassByModelName", {"ModelName"}, true},
        {"GDB_ObjectClasses", "ObjectClassByName", {"Name"}, true},
        {"GDB_FeatureDataset", "FeatureDatasetByName", {"Name", "Owner", "DatabaseName"}, true},
        {"GDB_FeatureClasses", "FeatureClassByGeomNetworkID", {"GeomNetworkID"}, false},
        {"GDB_FeatureClasses", "FeatureClassByGraphID", {"GraphID"}, false},
        {"GDB_Domains", "DomainByName", {"DomainName", "Owner"}, true},
        {"GDB_RelClasses", "RelationshipClassByName", {"Name", "Owner", "DatabaseName"}, true},
        {"GDB_UserMetadata", "UserMetadataByName", {"Name", "Owner", "DatabaseName", "DatasetType"}, true},
    };
    return indexes;
}

// The inner join finds a class when both tables know it; a row in one of them alone does not
// count. The single parameter is the table name.
const char* const kClassQuery =
    "SELECT [GDB_GeomColumns].*, [GDB_ObjectClasses].* FROM GDB_ObjectClasses INNER JOIN GDB_GeomColumns ON "
    "[GDB_ObjectClasses].[Name] =[GDB_GeomColumns].[TableName] WHERE  [GDB_GeomColumns].[TableName] = ?;";
// Makes the same join as kClassQuery, for RemoveFeatureClass, which reads FieldName and ID from
// its first row.
const char* const kClassQueryForEdit =
    "SELECT [GDB_GeomColumns].*, [GDB_ObjectClasses].*FROM GDB_ObjectClasses INNER JOIN GDB_GeomColumns ON "
    "[GDB_ObjectClasses].[Name] =[GDB_GeomColumns].[TableName]WHERE  [GDB_GeomColumns].[TableName] = ?;";
// The ordering by table name is what gives ListFeatureClass its order.
const char* const kAllClassesQuery =
    "SELECT [GDB_GeomColumns].*, [GDB_ObjectClasses].* FROM GDB_ObjectClasses INNER JOIN GDB_GeomColumns ON "
    "[GDB_ObjectClasses].[Name] = [GDB_GeomColumns].[TableName] ORDER BY [GDB_GeomColumns].[TableName];";

// A name in brackets, "]" doubled: the one quoting of the statement texts,
// which the rewrite turns into the engine's own.
CString Bracket(const CString& name) { return DialectQuoteName(SqlDialect::Native, name); }

// The connection's table test and drop, with the name as the engine keeps it.
BOOL ExistTable(CAdoConnection& c, const CString& name)
{
    // Expects the plain name without brackets: quoting belongs to statement texts, and this one is
    // looked up in the catalogue.
    return ADO_ExistTable(c, DialectStoredName(GeoDatabaseDialect(c), name));
}

BOOL RemoveTable(CAdoConnection& c, const CString& name)
{
    return ADO_RemoveTable(c, DialectStoredName(GeoDatabaseDialect(c), name));
}

// A statement whose result is not examined. On PostgreSQL a failing
// statement would spoil the whole transaction, so it runs behind a
// savepoint there.
void ExecuteUnchecked(CAdoConnection& c, const CString& sql, const std::vector<COleVariant>& params = {})
{
    // Covers the savepoint statements as well as the statement itself, so none of them reports an
    // error.
    AdoQuietScope quiet;
    const bool pg = GeoDatabaseDialect(c) == SqlDialect::Postgres;
    // PostgreSQL accepts a savepoint just inside a transaction block, so the caller's connection
    // is expected to have one open.
    if (pg) GeoDatabaseExecute(c, "SAVEPOINT gdb_unchecked");
    const BOOL ok = GeoDatabaseExecute(c, sql, params);
    // Rolling back returns the transaction to a usable state, and the statements after it can go
    // on. The savepoint stays set after that, and the next one of the same name hides it until the
    // transaction ends.
    if (pg) GeoDatabaseExecute(c, ok ? "RELEASE SAVEPOINT gdb_unchecked" : "ROLLBACK TO SAVEPOINT gdb_unchecked");
}

// Releases a pooled connection on every way out.
class Pooled {
public:
    // The connection may be null when it could not be opened, so the object has to be tested with
    // operator bool before it is dereferenced.
    Pooled(const CGeoDatabaseConnectInfo& info, int mode) : m_c(GeoDatabaseOpenConnection(info, mode)) {}
    ~Pooled() { GeoDatabaseCloseConnection(m_c); }
    Pooled(const Pooled&) = delete;
    Pooled& operator=(const Pooled&) = delete;
    explicit operator bool() const { return m_c != nullptr; }
    // Reaches through the pool entry without a test. The reference is good for as long as this
    // object lives.
    CAdoConnection& operator*() { return m_c->m_Connection; }

private:
    CGeoDatabaseConnection* m_c;
};

// A negative column number reads as 0, so callers can look up their columns once and use the
// results untested. The row number is not checked and must lie within rows.rows.
long LongAt(const GeoDatabaseRows& rows, size_t r, int column)
{
    return column < 0 ? 0 : VariantToLong(rows.rows[r][static_cast<size_t>(column)]);
}

double DoubleAt(const GeoDatabaseRows& rows, size_t r, int column)
{
    return column < 0 ? 0 : VariantToDouble(rows.rows[r][static_cast<size_t>(column)]);
}

// A negative column gives an empty string here, by the same rule as LongAt.
CString TextAt(const GeoDatabaseRows& rows, size_t r, int column)
{
    return column < 0 ? CString() : VariantToString(rows.rows[r][static_cast<size_t>(column)]);
}

// Yes/no columns: any non-zero value is 1 (writers store -1), null is 0.
int FlagAt(const GeoDatabaseRows& rows, size_t r, int column) { return LongAt(rows, r, column) != 0 ? 1 : 0; }

}  // namespace

// The array is static, and its pointers lead into Schema(), so the caller must not free anything.
// Filling stops at the smaller of the two sizes; if the schema has fewer tables than the array has
// places, the rest stay null.
const char* const* GeoDatabaseSystemTables()
{
    static const char* names[kGeoDatabaseSystemTableCount] = {};
    if (!names[0])
        for (size_t i = 0; i < Schema().size() && i < kGeoDatabaseSystemTableCount; ++i) names[i] = Schema()[i].name;
    return names;
}

// Leaves a plain name such as "Roads" without brackets and takes null as an empty name, which also
// comes back bare.
CString CGeoDatabaseUtility::GeoDatabaseQuoteName(const char* name)
{
    CString n = name ? name : "";
    // A closing bracket or a quote would end or open something else in the
    // statement: such a name is bracketed too, "]" doubled.
    if (n.Find(' ') < 0 && n.Find('.') < 0 && n.Find(']') < 0 && n.Find('\'') < 0) return n;
    // The closing brackets are doubled before the dots are replaced, because that second step puts
    // in brackets of its own that must stay single. "a b.c]" becomes "a b.c]]", then "a b].[c]]",
    // and in the end "[a b].[c]]]".
    n.Replace("]", "]]");
    n.Replace(".", "].[");
    return "[" + n + "]";
}

// The suffix is added before the quoting, so an owner stays a part of its own: "dbo.Roads" with
// "Shape" gives "dbo.Roads_Shape_Index" and then "[dbo].[Roads_Shape_Index]". "Roads" with "Shape"
// needs no brackets.
CString CGeoDatabaseUtility::GeoDatabaseIndexTableName(const char* featureClass, const char* geometryField)
{
    CString name;
    name.Format("%s_%s_Index", featureClass ? featureClass : "", geometryField ? geometryField : "");
    return GeoDatabaseQuoteName(name);
}

// For type 1 the catalogue is searched by the part after the last dot, so "db.dbo.Roads" is looked
// up as "Roads". For the other types a dot belongs to the name, which stays whole.
CString CGeoDatabaseUtility::FeatureClassSimpleName(const CGeoDatabaseConnectInfo& info, const char* featureClass)
{
    CString name = featureClass ? featureClass : "";
    if (info.m_Type != 1) return name;
    const int dot = name.ReverseFind('.');
    return dot >= 0 ? name.Mid(dot + 1) : name;
}

// Success means that a connection could be opened; no table is read, so the database need not hold
// a GeoDatabase. ExistGeoDatabase makes that further test.
int CGeoDatabaseUtility::CanConnectToDatabase(const CGeoDatabaseConnectInfo& info)
{
    if (!GeoDatabaseSourceExists(info)) return 0;
    Pooled c(info, 1);
    return c ? 1 : 0;
}

int CGeoDatabaseUtility::ExistGeoDatabase(const CGeoDatabaseConnectInfo& info)
{
    if (!GeoDatabaseSourceExists(info)) return 0;
    Pooled c(info, 1);
    if (!c) return 0;
    // The tables from one look at the catalogue (each look lists every
    // table of the database); asked one by one when the list cannot be had.
    CAdoConnection& a = *c;
    std::vector<CString> present;
    bool listed = false;
    // The list is asked for on an open local connection; a remote one, or one without
    // m_pConnection, leaves listed false and goes through the single tests below.
    if (a.IsOpen() && !a.m_bRemote && a.m_pConnection) {
        AdoQuietScope quiet;
        try {
            for (const vortana::db::CatalogTable& t : a.m_pConnection->Tables()) present.push_back(t.name);
            listed = true;
        } catch (const AdoError&) {
            // An exception may come after some names were collected. With listed false the partial
            // list is not used, so a table missing from it is not mistaken for an absent one.
            listed = false;
        }
    }
    // The five tables must all be there: the first one missing ends the test with 0.
    for (const char* t : {"GDB_GeomColumns", "GDB_ObjectClasses", "GDB_FeatureDataset", "GDB_FeatureClasses",
                          "GDB_Release"}) {
        if (!listed) {
            if (!ExistTable(a, t)) return 0;
            continue;
        }
        // The engine may keep a name in another form than the one written here, so the stored form
        // is compared, and without regard to case.
        const CString stored = DialectStoredName(GeoDatabaseDialect(a), t);
        if (std::none_of(present.begin(), present.end(),
                         [&](const CString& p) { return p.CompareNoCase(stored) == 0; }))
            return 0;
    }
    return 1;
}

// Answers from the catalogue alone: a class whose own table has gone still counts as existing
// here, whereas ListFeatureClass leaves it out.
int CGeoDatabaseUtility::ExistFeatureClass(const CGeoDatabaseConnectInfo& info, const char* featureClass)
{
    if (!GeoDatabaseSourceExists(info)) return 0;
    Pooled c(info, 1);
    if (!c) return 0;
    GeoDatabaseRows rows;
    if (!GeoDatabaseQuery(*c, kClassQuery, {COleVariant(FeatureClassSimpleName(info, featureClass).c_str())}, rows))
        return 0;
    return rows.rows.empty() ? 0 : 1;
}

// Fills parallel lists in which one index stands for one class. The pointer arguments may be null,
// and what is not asked for is not collected. Just names is emptied here and the others are
// appended to, so callers pass them empty to keep the indexes in step. A result of 1 with no names
// means that the database was read and has no classes.
int CGeoDatabaseUtility::ListFeatureClass(const CGeoDatabaseConnectInfo& info, CStringArray& names,
                                          CStringArray& descriptions, CArray<int>* counts, CArray<int>* shapeTypes,
                                          CStringArray* shapeFields, CArray<double>* extentLeft,
                                          CArray<double>* extentBottom, CArray<double>* extentRight,
                                          CArray<double>* extentTop, CArray<double>* gridOriginX,
                                          CArray<double>* gridOriginY, CArray<double>* gridSize, CArray<int>* hasZ,
                                          CArray<int>* hasM)
{
    names.RemoveAll();
    if (!GeoDatabaseSourceExists(info)) return 0;
    Pooled c(info, 1);
    if (!c) return 0;
    GeoDatabaseRows rows;
    if (!GeoDatabaseQuery(*c, kAllClassesQuery, {}, rows)) return 0;
    const int cTable = rows.Column("TableName"), cField = rows.Column("FieldName"), cType = rows.Column("ShapeType");
    const int cLeft = rows.Column("ExtentLeft"), cBottom = rows.Column("ExtentBottom");
    const int cRight = rows.Column("ExtentRight"), cTop = rows.Column("ExtentTop");
    const int cOx = rows.Column("IdxOriginX"), cOy = rows.Column("IdxOriginY"), cGrid = rows.Column("IdxGridSize");
    const int cZ = rows.Column("HasZ"), cM = rows.Column("HasM");
    const bool pg = GeoDatabaseDialect(*c) == SqlDialect::Postgres;
    for (size_t r = 0; r < rows.rows.size(); ++r) {
        const CString table = TextAt(rows, r, cTable);
        // Tested before anything is added, so a catalogue row without its table leaves no entry in
        // one list that the others lack.
        if (!ExistTable(*c, table)) continue;
        const int type = static_cast<int>(LongAt(rows, r, cType));
        const CString field = TextAt(rows, r, cField);
        const double left = DoubleAt(rows, r, cLeft), bottom = DoubleAt(rows, r, cBottom);
        const double right = DoubleAt(rows, r, cRight), top = DoubleAt(rows, r, cTop);
        const double ox = DoubleAt(rows, r, cOx), oy = DoubleAt(rows, r, cOy), grid = DoubleAt(rows, r, cGrid);
        const int z = FlagAt(rows, r, cZ), m = FlagAt(rows, r, cM);
        names.Add(table);
        if (shapeTypes) shapeTypes->Add(type);
        if (shapeFields) shapeFields->Add(field);
        if (extentLeft) extentLeft->Add(left);
        if (extentBottom) extentBottom->Add(bottom);
        if (extentRight) extentRight->Add(right);
        if (extentTop) extentTop->Add(top);
        if (gridOriginX) gridOriginX->Add(ox);
        if (gridOriginY) gridOriginY->Add(oy);
        if (gridSize) gridSize->Add(grid);
        if (hasZ) hasZ->Add(z);
        if (hasM) hasM->Add(m);
        // Annotation is recognised by the name of its shape field, not by the shape type.
        const CString typeName = field == "ANNO_RECT_SHAPE" ? CString("ANNOTATION") : GetFeatureTypeName(type);
        CString description;
        // Ten significant digits keep a coordinate such as 1234567.8912 readable as 1234567.891;
        // the exact numbers go out through the extent arrays. The flags are 0 or 1 by now, so the
        // unsigned cast does not change them.
        description.Format("ShapeType = %s   ShapeField = %s\nExtents = (%.10G,%.10G) - (%.10G,%.10G)\n"
                           "GridOrigin = (%.10G,%.10G)   GridSize = %.15G\nHasZ = %u    HasM = %u",
                           typeName.c_str(), field.c_str(), left, bottom, right, top, ox, oy, grid,
                           static_cast<unsigned>(z), static_cast<unsigned>(m));
        descriptions.Add(description);
        if (counts) {
            GeoDatabaseRows n;
            BOOL ok;
            {
                AdoQuietScope quiet;
                // There are three ways to count: the stored index row count on SQL Server, a count
                // that depends on the index on PostgreSQL, and a plain count for the other types.
                // The quiet scope around them ends before the result is used.
                if (info.m_Type == 1 && !pg) {
                    // The row count SQL Server keeps for the class's object-id index.
                    ok = GeoDatabaseQuery(*c,
                                          "select sysindexes.rows from sysindexes left join sysobjects on "
                                          "sysindexes.id = sysobjects.id where sysobjects.name = ? and "
                                          "sysindexes.name = 'FDO_OBJECTID'",
                                          {COleVariant(table.c_str())}, n);
                } else if (info.m_Type == 1) {
                    // PostgreSQL keeps no exact row count in its catalogue
                    // (pg_class.reltuples is an estimate, -1 before the first
                    // ANALYZE): the rows are counted when the class has its
                    // FDO_OBJECTID index (in pg_indexes), none otherwise.
                    GeoDatabaseRows has;
                    // The chain stops at its first failing step: without the index the class's
                    // rows are not counted, n stays empty and the count added below is 0. The
                    // index is searched under its stored name, formed from the table name and
                    // FDO_OBJECTID.
                    ok = GeoDatabaseQuery(*c, "SELECT Count(*) FROM pg_indexes WHERE indexname = ?",
                                          {COleVariant(DialectStoredName(SqlDialect::Postgres,
                                                                         vortana::db::DialectIndexName(
                                                                             table, "FDO_OBJECTID")))},
                                          has) &&
                         !has.rows.empty() && VariantToLong(has.rows[0][0]) > 0 &&
                         GeoDatabaseQuery(*c, "SELECT Count(*) FROM " + Bracket(table), {}, n);
                } else {
                    ok = GeoDatabaseQuery(*c, "SELECT Count(*) FROM " + Bracket(table), {}, n);
                }
            }
            // A count that failed or returned nothing is entered as 0 and not left out, which
            // keeps the counts in step with the names.
            counts->Add(ok && !n.rows.empty() && !n.rows[0].empty() ? static_cast<int>(VariantToLong(n.rows[0][0]))
                                                                     : 0);
        }
    }
    return 1;
}

// Removes catalogue records that no longer belong to a class. The valid classes are gathered
// first, and each system table is then compared with them; every removal adds a line to messages.
int CGeoDatabaseUtility::Repair(const CGeoDatabaseConnectInfo& info, CStringArray& messages)
{
    if (!GeoDatabaseSourceExists(info)) return 0;
    CGeoDatabaseConnection* entry = GeoDatabaseOpenConnection(info, 3);
    if (!entry) return 0;
    CAdoConnection& c = entry->m_Connection;
    // Gives the pool entry back on every return after this point.
    struct Release {
        CGeoDatabaseConnection* e;
        ~Release() { GeoDatabaseCloseConnection(e); }
    } release{entry};

    std::vector<CString> validNames;
    std::set<long> validIds, validSrids;
    GeoDatabaseRows all;
    if (GeoDatabaseQuery(c, kAllClassesQuery, {}, all)) {
        const int cTable = all.Column("TableName"), cId = all.Column("ID"), cSrid = all.Column("SRID");
        for (size_t r = 0; r < all.rows.size(); ++r) {
            const CString table = TextAt(all, r, cTable);
            // A class is valid when it is in the join and its table exists. One whose table has
            // gone stays out of the three collections, so its records count as orphans in the
            // passes below.
            if (!ExistTable(c, table)) continue;
            validNames.push_back(table);
            validIds.insert(LongAt(all, r, cId));
            validSrids.insert(LongAt(all, r, cSrid));
        }
    }
    // Compares without regard to case, so "ROADS" in one table and "Roads" in another are the same
    // class.
    auto validName = [&](const CString& n) {
        for (const CString& v : validNames)
            if (strcasecmp(v, n) == 0) return true;
        return false;
    };
    // Reads a table in full and notes the orphaned keys before it deletes the first one, so no
    // deletion happens while the rows are being looked through. With valid keys 3 and 5 and rows
    // 3, 5 and 9, just 9 is deleted. The message must hold exactly one %ld, for the key.
    auto byKey = [&](const char* query, const char* column, const std::set<long>& valid, const char* del,
                     const char* message) {
        GeoDatabaseRows rows;
        std::vector<long> orphans;
        if (GeoDatabaseQuery(c, query, {}, rows)) {
            const int col = rows.Column(column);
            for (size_t r = 0; r < rows.rows.size(); ++r) {
                const long key = LongAt(rows, r, col);
                if (!valid.count(key)) orphans.push_back(key);
            }
        }
        for (long key : orphans) {
            ExecuteUnchecked(c, del, {COleVariant(key)});
            CString m;
            m.Format(message, key);
            messages.Add(m);
        }
    };
    // The order of these passes does not affect the outcome: they compare with the sets gathered
    // above, not with tables that an earlier pass has changed.
    byKey("SELECT * FROM [GDB_FeatureClasses]", "ObjectClassID", validIds,
          "DELETE FROM [GDB_FeatureClasses] WHERE ObjectClassID = ?",
          "Removed record with ObjectClassID = %ld from table [GDB_FeatureClasses]");
    {
        // The same procedure as byKey, written out because this table is keyed by a name and not
        // by a number.
        GeoDatabaseRows rows;
        std::vector<CString> orphans;
        if (GeoDatabaseQuery(c, "SELECT * FROM [GDB_GeomColumns]", {}, rows)) {
            const int col = rows.Column("TableName");
            for (size_t r = 0; r < rows.rows.size(); ++r) {
                const CString name = TextAt(rows, r, col);
                if (!validName(name)) orphans.push_back(name);
            }
        }
        for (const CString& name : orphans) {
            ExecuteUnchecked(c, "DELETE FROM [GDB_GeomColumns] WHERE TableName = ?", {COleVariant(name.c_str())});
            CString m;
            m.Format("Removed record with TableName = '%s' from table [GDB_GeomColumns]", name.c_str());
            messages.Add(m);
        }
    }
    byKey("SELECT * FROM [GDB_ObjectClasses]", "ID", validIds, "DELETE FROM [GDB_ObjectClasses] WHERE ID = ?",
          "Removed record with ID = %ld from table [GDB_ObjectClasses]");
    // A class has many field records; Distinct yields its id once, so they go in one deletion with
    // one message.
    byKey("SELECT Distinct(ClassID) FROM [GDB_FieldInfo]", "ClassID", validIds,
          "DELETE FROM [GDB_FieldInfo] WHERE ClassID = ?",
          "Removed records with ClassID = %ld from table [GDB_FieldInfo]");
    // Compared with the SRIDs in use by valid classes: a spatial reference that no such class
    // refers to is removed, even if its record is sound.
    byKey("SELECT * FROM [GDB_SpatialRefs]", "SRID", validSrids, "DELETE FROM [GDB_SpatialRefs] WHERE SRID = ?",
          "Removed record with SRID = %ld from table [GDB_SpatialRefs]");
    // The commit has to come before the close. The guard still returns the pool entry afterwards.
    c.CommitTrans();
    c.Close();
    return 1;
}

// Opens the table itself and lists its fields in the table's order, so the names are those the
// engine keeps and no catalogue table is needed. Exceptions do not leave this method: they end in
// 0.
int CGeoDatabaseUtility::GetAttributeNames(const CGeoDatabaseConnectInfo& info, const char* featureClass,
                                           CStringArray& names)
{
    names.RemoveAll();
    try {
        if (!GeoDatabaseSourceExists(info)) return 0;
        Pooled c(info, 1);
        if (!c) return 0;
        CAdoTable table;
        if (!table.Open(*c, DialectStoredName(GeoDatabaseDialect(*c), featureClass ? featureClass : ""))) return 0;
        const long n = table.GetFieldCount();
        for (long i = 0; i < n; ++i) names.Add(table.GetFieldName(i));
        table.Close();
        return 1;
    } catch (...) {
        return 0;
    }
}

// Lists the different values of one column, sorted by the database and turned into text. Field and
// class names are bracketed before they enter the statement, because names cannot be passed as
// parameters.
int CGeoDatabaseUtility::GetAttributeDistinctValues(const CGeoDatabaseConnectInfo& info, const char* featureClass,
                                                    const char* field, CStringArray& values)
{
    values.RemoveAll();
    try {
        if (!GeoDatabaseSourceExists(info)) return 0;
        Pooled c(info, 1);
        if (!c) return 0;
        const CString f = Bracket(field ? field : "");
        GeoDatabaseRows rows;
        if (GeoDatabaseQuery(*c, "SELECT DISTINCT " + f + " from " + Bracket(featureClass ? featureClass : "") +
                                     " ORDER BY " + f,
                             {}, rows)) {
            for (const auto& row : rows.rows) values.Add(row.empty() ? CString() : VariantToString(row[0]));
        }
        return 1;
    } catch (...) {
        // Drops the values added before the exception, so a result of 0 does not come with half a
        // list.
        values.RemoveAll();
        return 0;
    }
}

// Takes the names already present and touches no connection. The result is empty when no table is
// missing, which the caller must test before executing it.
std::string GeoDatabasePostgresSystemTablesText(const std::vector<CString>& present)
{
    std::string all;
    for (const SystemTable& t : Schema()) {
        const CString stored = DialectStoredName(SqlDialect::Postgres, t.name);
        // Skips the table with its whole group of statements, comparing stored names without
        // regard to case.
        if (std::any_of(present.begin(), present.end(), [&](const CString& p) { return p.CompareNoCase(stored) == 0; }))
            continue;
        for (const char* sql : t.statements) {
            // The separator goes between statements and not after the last: A and B become "A;", a
            // line break and "B".
            if (!all.empty()) all += ";\n";
            all += vortana::db::DialectRewrite(SqlDialect::Postgres, sql).str();
        }
    }
    return all;
}

namespace {

// The system tables and catalogue indexes that are missing. With
// oneTransaction (a new Access file) every statement runs in one
// transaction: one commit, so one sync, instead of one for each of some
// two hundred statements.
int FillGeoDatabase(const CGeoDatabaseConnectInfo& info, bool makeFile, bool oneTransaction)
{
    // A connection of its own, not a pooled one, which the guard below closes.
    CAdoConnection c;
    if (!GeoDatabaseSetupConnection(info, c)) return 0;
    // The file has to exist before the connection can be opened on it, so it is made between the
    // set-up and Open.
    if (makeFile) {
        CAdoTable creator;
        if (!creator.CreateDatabase(c)) return 0;
    }
    if (!c.Open(3)) return 0;
    // Ends the work on every way out, rolling back first if a transaction is still marked open.
    // Since it runs before this function returns, the caller may delete or rename the file
    // straight afterwards.
    struct Close {
        CAdoConnection& c;
        bool open = false;
        ~Close()
        {
            AdoQuietScope q;
            if (open) c.RollbackTrans();
            c.Close();
        }
    } closer{c};
    if (oneTransaction) {
        if (!c.BeginTrans()) return 0;
        // Set after BeginTrans has succeeded, so the guard does not roll back a transaction that
        // was not begun.
        closer.open = true;
    }

    if (GeoDatabaseDialect(c) == SqlDialect::Postgres) {
        // Text columns compare without regard to case, as on SQL Server.
        AdoQuietScope quiet;
        // Comes before the tables because a column type has to exist when a table using it is
        // created. With IF NOT EXISTS the statement may be repeated on a database that has the
        // extension.
        GeoDatabaseExecute(c, "CREATE EXTENSION IF NOT EXISTS citext");
    }
    // The tables there already, from one look at the catalogue (each look
    // lists every table of the database); asked one by one when the list
    // cannot be had.
    std::vector<CString> present;
    bool listed = false;
    if (c.IsOpen() && !c.m_bRemote && c.m_pConnection) {
        try {
            for (const vortana::db::CatalogTable& t : c.m_pConnection->Tables()) present.push_back(t.name);
            listed = true;
        } catch (const AdoError&) {
            listed = false;
        }
    }
    // Tells whether a system table is there, from the list when it was read, otherwise by asking
    // the connection. Both ways compare the stored form of the name.
    auto exists = [&](const char* name) {
        if (!listed) return ExistTable(c, name) != 0;
        const CString stored = DialectStoredName(GeoDatabaseDialect(c), name);
        return std::any_of(present.begin(), present.end(),
                           [&](const CString& p) { return p.CompareNoCase(stored) == 0; });
    };
    if (GeoDatabaseDialect(c) == SqlDialect::Postgres && c.m_pConnection) {
        // The server takes the missing tables' statements as one text: one
        // round trip instead of one for each of some sixty statements, and
        // the text runs as one transaction, so that a failure leaves none of
        // them.
        std::string all;
        if (listed) {
            all = GeoDatabasePostgresSystemTablesText(present);
        } else {
            // Builds the same kind of text as GeoDatabasePostgresSystemTablesText, but asks for
            // each table separately, since there is no list to hand over.
            for (const SystemTable& t : Schema()) {
                if (exists(t.name)) continue;
                for (const char* sql : t.statements) {
                    if (!all.empty()) all += ";\n";
                    all += vortana::db::DialectRewrite(SqlDialect::Postgres, sql).str();
                }
            }
        }
        if (!all.empty()) {
            try {
                // Sent without parameters: PostgreSQL does not accept several statements in one
                // text that has bound values.
                c.m_pConnection->Execute(all.c_str(), {});
            } catch (const AdoError& e) {
                // Execute on m_pConnection reports a failure by throwing, so it is turned here
                // into the reported error and the 0 that the other branch gives.
                ReportAdoError(e);
                return 0;
            }
        }
    } else {
        // The other engines take the statements one by one. The first failure ends the work, and
        // the guard then rolls back if this is the single transaction of a new file.
        for (const SystemTable& t : Schema()) {
            if (exists(t.name)) continue;
            for (const char* sql : t.statements)
                if (!GeoDatabaseExecute(c, sql)) return 0;
        }
    }
    if (info.m_Type == 0) {
        // The catalogue indexes; one that exists already is left alone (asking
        // for it again would fail).
        for (const CatalogueIndex& ix : AccessIndexes()) {
            CAdoTable table;
            // A catalogue table that cannot be opened loses its index but does not stop the
            // creation.
            if (!table.Open(c, ix.table)) continue;
            const CString name = vortana::db::DialectIndexName(ix.table, ix.name);
            if (table.ExistIndex(name)) continue;
            CAdoFieldList fields;
            // The fields are taken from the opened table in the order of the definition, which
            // becomes the order of the index key.
            for (const char* col : ix.columns) fields.Add(table.GetField(col));
            table.CreateIndex(name, fields, FALSE, ix.unique ? TRUE : FALSE, 2);
        }
    }
    if (oneTransaction) {
        // Cleared before the commit, so the guard does not follow it with a rollback, whether the
        // commit succeeds or fails.
        closer.open = false;
        if (!c.CommitTrans()) return 0;
    }
    return 1;
}

// Forces a file or directory to disk and tells whether that worked. A read-only descriptor is
// enough for fsync on Linux, which is what lets the same function serve directories: they cannot
// be opened for writing.
bool SyncPath(const std::filesystem::path& p, int flags)
{
    const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The empty suffix stands for the file itself and the others for the files SQLite keeps beside it,
// such as "x.mdb-wal". With the error_code form a missing file raises nothing, so this may be
// called whether or not they exist.
void RemoveWithSideFiles(const std::filesystem::path& p)
{
    std::error_code ec;
    for (const char* side : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(p.string() + side, ec);
}

// A new Access GeoDatabase is made whole under a hidden name beside the
// one asked for, then put in place by a rename that never replaces a
// file: a creation killed half way leaves no half GeoDatabase under the
// name (only the hidden file), and one made meanwhile by another process
// is never overwritten.
int CreateAccessGeoDatabase(const CGeoDatabaseConnectInfo& info)
{
    const std::filesystem::path target = vortana::ResolvePath(info.m_MDBPath.str());
    // A path that ends in a slash names no file, and there would be nothing to rename to.
    if (target.filename().empty()) return 0;
    // The process id keeps processes apart and this counter keeps calls within one process apart;
    // it is atomic so that two threads get different numbers.
    static std::atomic<unsigned> serial{0};
    // For /data/town.mdb in process 4711 the first name is /data/.town.mdb.new-4711-0. It has to
    // be in the target's own directory, because a rename cannot cross file systems.
    const std::filesystem::path staging =
        target.parent_path() / ("." + target.filename().string() + ".new-" + std::to_string(::getpid()) + "-" +
                                std::to_string(serial++));
    // Process ids are reused, so a file from an earlier killed creation could already have this
    // name.
    RemoveWithSideFiles(staging);
    // A copy is redirected to the staging file; the caller's description keeps the real path.
    CGeoDatabaseConnectInfo building(info);
    building.m_MDBPath = CString(staging.string().c_str());
    if (!FillGeoDatabase(building, true, true)) {
        RemoveWithSideFiles(staging);
        return 0;
    }
    // The file's content reaches the disk before its name does.
    if (!SyncPath(staging, O_RDONLY) ||
        ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        // Saved at once: the removal below makes system calls that may overwrite errno. If the
        // target has appeared meanwhile, the rename fails with EEXIST and the message says that
        // the file exists.
        const int why = errno;
        RemoveWithSideFiles(staging);
        ReportAdoError(AdoError(AdoE_Fail, "CGeoDatabaseUtility::CreateGeoDatabase",
                                CString("The database cannot be created: ") + CString(std::strerror(why))));
        return 0;
    }
    // The rename is an entry in the directory, so the directory is synced too for the new name to
    // last through a power failure. A relative name such as "town.mdb" has an empty parent, for
    // which "." is used. The result is not examined, as the file is already in place.
    SyncPath(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path(), O_RDONLY | O_DIRECTORY);
    return 1;
}

}  // namespace

int CGeoDatabaseUtility::CreateGeoDatabase(const CGeoDatabaseConnectInfo& info)
{
    if (info.m_Type == -1) return 0;
    // An Access file that is there already, and a server database, go to FillGeoDatabase instead,
    // which adds what is missing. Calling this on a complete GeoDatabase therefore leaves its
    // tables as they are.
    if (info.m_Type == 0 && !GeoDatabaseSourceExists(info)) return CreateAccessGeoDatabase(info);
    return FillGeoDatabase(info, false, false);
}

int CGeoDatabaseUtility::RemoveGeoDatabase(const CGeoDatabaseConnectInfo& info)
{
    if (info.m_Type == -1) return 0;
    CStringArray names, descriptions, fields;
    // Has to come before the drops, since it reads the catalogue that they remove. Names and shape
    // fields come back in step, and the loop below relies on that to form the index table names.
    ListFeatureClass(info, names, descriptions, nullptr, nullptr, &fields);
    CGeoDatabaseConnection* entry = GeoDatabaseOpenConnection(info, 3);
    if (!entry) return 0;
    CAdoConnection& c = entry->m_Connection;
    struct Release {
        CGeoDatabaseConnection* e;
        ~Release() { GeoDatabaseCloseConnection(e); }
    } release{entry};
    for (int i = 0; i < names.GetSize(); ++i) {
        // The drops are unchecked, so a table that is missing or refuses to go does not keep the
        // rest from being removed.
        ExecuteUnchecked(c, "DROP TABLE " + Bracket(names[i]));
        CString index;
        index.Format("%s_%s_Index", names[i].c_str(), fields[i].c_str());
        ExecuteUnchecked(c, "DROP TABLE " + Bracket(index));
    }
    // The system tables go after the class tables, in the order of the schema.
    for (const SystemTable& t : Schema()) ExecuteUnchecked(c, CString("DROP TABLE ") + t.name);
    // The writer's id counters (absent from databases it never wrote).
    ExecuteUnchecked(c, "DROP TABLE [GDB_ObjectIdCounters]");
    c.CommitTrans();
    c.Close();
    return 1;
}

// Removes a class with its index table, its lock objects and its catalogue records. The catalogue
// is read first, because the shape field names the index table and the id selects the records to
// delete.
int CGeoDatabaseUtility::RemoveFeatureClass(const CGeoDatabaseConnectInfo& info, const char* featureClass)
{
    if (!GeoDatabaseSourceExists(info)) return 0;
    CGeoDatabaseConnection* entry = GeoDatabaseOpenConnection(info, 3);
    if (!entry) return 0;
    CAdoConnection& c = entry->m_Connection;
    struct Release {
        CGeoDatabaseConnection* e;
        ~Release()
        {
            {
                AdoQuietScope q;
                // Several returns below neither commit nor roll back, so the connection itself is
                // closed before its entry goes back to the pool. The inner block ends the quiet
                // scope before that hand-over.
                e->m_Connection.Close();
            }
            GeoDatabaseCloseConnection(e);
        }
    } release{entry};

    const CString name = featureClass ? featureClass : "";
    GeoDatabaseRows rows;
    // A class that the catalogue does not know ends here with 0, before anything has been dropped.
    if (!GeoDatabaseQuery(c, kClassQueryForEdit, {COleVariant(FeatureClassSimpleName(info, name).c_str())}, rows) ||
        rows.rows.empty())
        return 0;
    const CString field = TextAt(rows, 0, rows.Column("FieldName"));
    const long id = LongAt(rows, 0, rows.Column("ID"));
    CString indexTable;
    indexTable.Format("%s_%s_index", name.c_str(), field.c_str());
    // The view of locked features that an edit with locks leaves beside the
    // class: a server refuses to drop a table a view still reads.
    ExecuteUnchecked(c, "DROP VIEW " + GeoDatabaseBracketName(FeatureLockViewName(name)));
    // From here on failures count: if the index table or the class table cannot be removed, the
    // catalogue records are left alone and the result is 0.
    if (!RemoveTable(c, indexTable)) return 0;
    if (!RemoveTable(c, name)) return 0;
    {
        // The lock table may well be missing.
        AdoQuietScope quiet;
        const bool pg = GeoDatabaseDialect(c) == SqlDialect::Postgres;
        // The savepoint is written out here because ExecuteUnchecked takes a statement text, while
        // this removal is a call. Without it a failed drop on PostgreSQL would make the deletes
        // below fail as well.
        if (pg) GeoDatabaseExecute(c, "SAVEPOINT gdb_unchecked");
        const BOOL ok = RemoveTable(c, name + "_lock");
        if (pg) GeoDatabaseExecute(c, ok ? "RELEASE SAVEPOINT gdb_unchecked" : "ROLLBACK TO SAVEPOINT gdb_unchecked");
    }
    // The deletes run in turn and stop at the first failure, which leads to the rollback below, so
    // the four catalogue tables do not end up disagreeing about the class. The first goes by name,
    // the others by the id read above.
    const bool done = GeoDatabaseExecute(c, "DELETE FROM [GDB_GeomColumns] WHERE TableName = ?",
                                         {COleVariant(name.c_str())}) &&
                      GeoDatabaseExecute(c, "DELETE FROM [GDB_ObjectClasses] WHERE ID = ?", {COleVariant(id)}) &&
                      GeoDatabaseExecute(c, "DELETE FROM [GDB_FieldInfo] WHERE ClassID = ?", {COleVariant(id)}) &&
                      GeoDatabaseExecute(c, "DELETE FROM [GDB_FeatureClasses] WHERE ObjectClassID = ?",
                                         {COleVariant(id)});
    if (done) {
        // Runs unchecked because the counter table may be absent, and before the commit so that it
        // belongs to the same transaction as the deletes.
        ExecuteUnchecked(c, "DELETE FROM [GDB_ObjectIdCounters] WHERE TableName = ?", {COleVariant(name.c_str())});
        c.CommitTrans();
        return 1;
    }
    c.RollbackTrans();
    return 0;
}

// Offers the listing to a dialog without letting exceptions out. Types other than 0 and 1 give
// three empty lists.
void GeoDatabaseListFeatureClassesForDialog(const CGeoDatabaseConnectInfo& info, CStringArray& names,
                                            CStringArray& descriptions, CArray<int>& counts)
{
    names.RemoveAll();
    descriptions.RemoveAll();
    counts.RemoveAll();
    if (info.m_Type != 0 && info.m_Type != 1) return;
    try {
        // The result is not examined: when the database cannot be opened or read, the lists stay
        // as empty as they were made above.
        CGeoDatabaseUtility::ListFeatureClass(info, names, descriptions, &counts);
    } catch (...) {
        // An exception may come between two additions for the same class; emptying the three lists
        // keeps their lengths equal.
        names.RemoveAll();
        descriptions.RemoveAll();
        counts.RemoveAll();
    }
}
