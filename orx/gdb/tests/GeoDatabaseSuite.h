// The GeoDatabase suite shared by the SQLite (Access kind) and PostgreSQL
// (SQL Server kind) runs: each run supplies the backend, the tests are the
// same (GeoDatabaseSuite.inc).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "AdoException.h"
#include "AdoTable.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseSql.h"
#include "GeoDatabaseUtility.h"

namespace gdbtest {

class Backend {
public:
    virtual ~Backend() = default;
    // A fresh, empty database for one test.
    virtual void Fresh() = 0;
    virtual void Drop() = 0;
    virtual CGeoDatabaseConnectInfo Info(long timeout = 10000) = 0;
    // The same database with only the password changed (a text the pool
    // compares).
    virtual CGeoDatabaseConnectInfo OtherPassword() = 0;
    virtual bool Access() const = 0;
};

Backend& TheBackend();

// The report switch of the library under test (each deliverable has its own).
inline void LibraryDumping(bool on)
{
    void* lib = dlopen("libQzorx.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto f = reinterpret_cast<void (*)()>(dlsym(lib, on ? "ADO_EnableDumpError" : "ADO_DisableDumpError"));
    ASSERT_NE(f, nullptr);
    f();
    dlclose(lib);
}

class GeoDatabaseSuite : public ::testing::Test {
protected:
    void SetUp() override
    {
        LibraryDumping(true);
        TheBackend().Fresh();
        info = TheBackend().Info();
    }
    void TearDown() override
    {
        GeoDatabaseCloseAllConnections();
        LibraryDumping(true);
        TheBackend().Drop();
    }

    // Runs statements (Access/SQL Server texts) on a write connection and commits.
    void Run(std::initializer_list<std::pair<CString, std::vector<COleVariant>>> statements)
    {
        CGeoDatabaseConnection* c = GeoDatabaseOpenConnection(info, 3);
        ASSERT_NE(c, nullptr);
        for (const auto& [sql, params] : statements) EXPECT_TRUE(GeoDatabaseExecute(c->m_Connection, sql, params)) << sql;
        c->m_Connection.CommitTrans();
        GeoDatabaseCloseConnection(c);
    }
    void Run(const CString& sql)
    {
        using Statement = std::pair<CString, std::vector<COleVariant>>;
        Run({Statement{sql, {}}});
    }

    GeoDatabaseRows Query(const CString& sql, std::vector<COleVariant> params = {})
    {
        GeoDatabaseRows rows;
        CGeoDatabaseConnection* c = GeoDatabaseOpenConnection(info, 1);
        EXPECT_NE(c, nullptr);
        if (c) {
            EXPECT_TRUE(GeoDatabaseQuery(c->m_Connection, sql, params, rows)) << sql;
            GeoDatabaseCloseConnection(c);
        }
        return rows;
    }
    long Count(const CString& table) { return VariantToLong(Query("SELECT Count(*) FROM [" + table + "]").rows.at(0).at(0)); }

    // A registered feature class: its table with records, its spatial-index
    // table, and its rows in the five metadata tables.
    void Register(const CString& name, long id, long srid, const CString& field, int shapeType, int records,
                  bool withIndexTable = true, long hasZ = 0, long hasM = 0)
    {
        Run("CREATE TABLE [" + name + "] ([OBJECTID] int NOT NULL, [" + field + "] image NULL, [Name] nvarchar (50) NULL)");
        if (withIndexTable) Run("CREATE TABLE [" + name + "_" + field + "_Index] ([IndexedObjectId] int NOT NULL)");
        for (int i = 0; i < records; ++i)
            Run({{"INSERT INTO [" + name + "] ([OBJECTID], [Name]) VALUES (?, ?)", {COleVariant(long(i + 1)), COleVariant("r")}}});
        Run({{"INSERT INTO [GDB_GeomColumns] VALUES (?, ?, ?, 1.5, -2, 1234567.125, 3, 0.5, -0.25, 100, ?, ?, ?)",
              {COleVariant(name.c_str()), COleVariant(field.c_str()), COleVariant(long(shapeType)), COleVariant(srid),
               COleVariant(hasZ), COleVariant(hasM)}},
             {"INSERT INTO [GDB_ObjectClasses] ([ID], [Name], [CLSID]) VALUES (?, ?, '{x}')",
              {COleVariant(id), COleVariant(name.c_str())}},
             {"INSERT INTO [GDB_FeatureClasses] VALUES (?, 1, ?, ?, NULL, NULL)",
              {COleVariant(id), COleVariant(long(shapeType)), COleVariant(field.c_str())}},
             {"INSERT INTO [GDB_FieldInfo] ([ClassID], [FieldName]) VALUES (?, 'OBJECTID')", {COleVariant(id)}},
             {"INSERT INTO [GDB_SpatialRefs] ([SRID], [SRTEXT]) VALUES (?, 'UNKNOWN')", {COleVariant(srid)}}});
    }

    CGeoDatabaseConnectInfo info;
};

}  // namespace gdbtest
