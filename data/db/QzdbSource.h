// Pieces shared by the table source and the join: preparing a connection for
// one of the six kinds, the name a table is opened under, and the query text
// handed to the connection.
#pragma once

#include "AdoConnection.h"
#include "AdoRecordset.h"

namespace qzdb_detail {

enum Kind { KindDbf = 0, KindAccess97 = 1, KindAccess2000 = 2, KindOracle = 3, KindSqlServer = 4, KindCustom = 5 };

struct SourceTexts {
    CString filePath, dataSource, serverName, databaseName, user, password, connectionString;
};

void PrepareConnection(CAdoConnection& connection, int kind, const SourceTexts& texts);

// The table name as it is opened and described: wrapped in brackets (Access)
// or double quotes (Oracle) when it holds a blank; dBase and SQL Server names
// as given.
CString WrappedTableName(int kind, const CString& table);

// The name handed to the recordset wrapper. SQL Server-kind names go bare:
// the backend quotes them in the form its server takes.
CString OpenedTableName(int kind, const CString& table);

// The query text handed to the connection: on an SQL Server-kind connection
// whose server is not SQL Server itself, bracketed names are rewritten as
// standard quoted names.
CString QueryForConnection(CAdoConnection& connection, int kind, const CString& query);

bool IsNumericAdoType(long type);

// Whole seconds elapsed since the given moment.
long long SecondsSince(const COleDateTime& moment);

// Requeries the recordset when requerying is on and timeout seconds have
// passed since last; last becomes now then.
void RequeryWhenDue(CAdoRecordset& recordset, int requery, unsigned timeout, COleDateTime& last);

// Empties the connection settings the kind does not use.
void ForgetUnusedSettings(long kind, CString& filePath, CString& dataSource, CString& serverName,
                          CString& databaseName, CString& user, CString& password, CString& connectionString);

// The defined size of a field, with its scale and precision; 0 when unknown.
long FieldSize(CAdoRecordset& recordset, long index, unsigned* scale, unsigned* precision);

}  // namespace qzdb_detail
