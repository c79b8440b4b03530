// Tables and the catalogue of a connection: whether a table exists, the list
// of tables, dropping one, creating a database, and the definition of one
// table (its columns and indexes). Local connections work through their
// backend's catalogue; remote ones through the gateway's ExistTable,
// RemoveTable, TableList, CreateDatabase and OpenTable requests.
//
// Column types follow the connection's kind when a table is created: on an
// Access 2000 connection 129 becomes 130, 200 becomes 202 and 133 becomes 7;
// on an SQL Server connection 129 becomes 130, 200 becomes 202, and 7, 133 and
// 134 become 135 (in the caller's list); Access 97 and Oracle keep them. Each
// backend then writes the column in its own SQL type names.
#pragma once

#include <memory>

#include "AdoConnection.h"
#include "AdoTypes.h"

using CAdoFieldList = CArray<_ADO_FIELD>;

// TRUE when the connection has a table of that name (views included).
BOOL ADO_ExistTable(CAdoConnection& connection, const char* table);
// TRUE when the table was dropped.
BOOL ADO_RemoveTable(CAdoConnection& connection, const char* table);
// The tables and linked tables (no views, no system tables), one name per
// line, in one text the library keeps until the next call; null when the
// connection is not open; empty after a failure (reported only when
// reportErrors is non-zero).
const char* ADO_TableList(CAdoConnection& connection, int reportErrors);

// The type a column of this ADO type gets on a connection of that kind
// (the mapping above). kind flags as CAdoConnection holds them.
long AdoColumnTypeForKind(long type, int access2000, int sqlServer);

class CAdoTable {
public:
    CAdoTable() = default;
    ~CAdoTable();
    CAdoTable(const CAdoTable&) = delete;
    CAdoTable& operator=(const CAdoTable&) = delete;

    BOOL CreateDatabase(CAdoConnection& connection);
    BOOL Open(CAdoConnection& connection, const char* table);
    BOOL Create(CAdoConnection& connection, const char* table, CAdoFieldList& fields);
    BOOL CreateLike(CAdoConnection& connection, const char* table, CAdoTable& other);
    BOOL Close();

    long GetFieldCount();
    CString GetFieldName(long index);
    long GetFieldType(long index);
    _ADO_FIELD GetField(long index);
    _ADO_FIELD GetField(const char* name);
    BOOL ExistField(const char* name);
    BOOL AddField(_ADO_FIELD& field);
    BOOL AddFields(CAdoFieldList& fields);
    BOOL AddFields(CAdoTable& other);
    BOOL DeleteField(const char* name);

    BOOL CreateIndex(const char* name, _ADO_FIELD& field, BOOL primaryKey, BOOL unique, long indexNulls);
    BOOL CreateIndex(const char* name, CAdoFieldList& fields, BOOL primaryKey, BOOL unique, long indexNulls);
    BOOL DeleteIndex(const char* name);
    BOOL ExistIndex(const char* name);
    BOOL SetIndexNulls(const char* name, long indexNulls);
    long GetIndexCount();
    CString GetIndexName(long index);

    bool IsLocalOpen() const { return m_pConnection != nullptr && !m_strTable.IsEmpty(); }
    bool IsRemoteOpen() const { return !m_arrFields.IsEmpty(); }

    // Members in the order of the original record.
    int m_bAccess97 = 0;
    int m_bAccess2000 = 0;
    int m_bDBase = 0;
    int m_bSQLServer = 0;
    int m_bOracle = 0;
    CString m_strDBasePath;
    std::shared_ptr<vortana::db::DbSession> m_pConnection;  // held while a local table is open
    CString m_strTable;                                     // the local table's name
    CAdoFieldList m_arrFields;                              // a remote table's columns

private:
    std::vector<vortana::db::FieldInfo> columns();
    std::vector<vortana::db::CatalogIndex> indexes();
    CString quotedTable() const;
    CString columnSql(const _ADO_FIELD& f) const;
    BOOL addColumns(CAdoFieldList& fields, bool skipExisting);
    BOOL createIndex(const char* name, const std::vector<_ADO_FIELD>& fields, BOOL primaryKey, BOOL unique,
                     const char* comment);
    _ADO_FIELD fieldAt(long index);
};
