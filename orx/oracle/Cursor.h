// One SQL statement on a Connection: prepare, bind, define, execute, fetch.
// Every OCI status goes through Check, so a failure leaves as a
// CCursorGeneralException (Oracle error) or a CCursorDataException (any
// other status: no row, no further row, a truncated value).
#pragma once

#include "CString.h"
#include "Connection.h"
#include "CursorExceptions.h"
#include "OrxExport.h"

class QZORX_API Cursor {
public:
    explicit Cursor(Connection* connection) : m_connection(connection) {}

    void Open();
    void Close();
    void Prepare(const char* sql);
    void Prepare(const CString& sql) { Prepare(static_cast<const char*>(sql)); }
    void BindByPos(int position, void* value, int size, short* indicator, int type);
    void BindByName(const char* placeholder, void* value, int size, short* indicator, int type);
    void DefineByPos(int position, void* buffer, int size, short* indicator, int type);
    void Execute(int iterations);
    void Execute(int iterations, int prefetchRows);
    void Fetch(int rows);
    // Ends the transaction with the SQL statement "COMMIT" on a fresh
    // statement handle.
    void Commit();
    void Check(int status);

protected:
    const OciApi& Api() const;

    Connection* m_connection;
    OCIStmt* m_statement = nullptr;
};
