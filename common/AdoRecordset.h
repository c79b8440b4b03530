// The record set of the shared database library over a CAdoConnection: an
// SQL text, a table opened directly, or a recordset file. A remote connection
// is served by OpenSQL alone: the gateway's reply is a recordset file, opened
// locally and without a connection from then on.
//
// Every operation that fails inside the layer first sets its trace text as the
// exception comment and then reports the failure (AdoException.h); the results
// given for failures are those of a build with reporting disabled or one that
// reports in place.
#pragma once

#include <memory>

#include "AdoConnection.h"
#include "AdoRowset.h"

class CAdoRecordset {
public:
    CAdoRecordset();
    ~CAdoRecordset();
    CAdoRecordset(const CAdoRecordset&) = delete;
    CAdoRecordset& operator=(const CAdoRecordset&) = delete;

    BOOL OpenSQL(CAdoConnection& connection, const char* sql, long lockType = adLockReadOnly,
                 long cursorType = adOpenStatic, const char* optimize = nullptr, long cursorLocation = adUseNone);
    BOOL OpenTable(CAdoConnection& connection, const char* table, long lockType = adLockReadOnly,
                   long cursorType = adOpenStatic, const char* index = nullptr, const char* optimizedField = nullptr,
                   long cursorLocation = adUseNone);
    BOOL ReOpenSQL(const char* sql, long lockType = adLockReadOnly, long cursorType = adOpenStatic,
                   const char* optimizedField = nullptr, long cursorLocation = adUseNone);
    BOOL ReOpenTable(const char* table, long lockType = adLockReadOnly, long cursorType = adOpenStatic,
                     const char* index = nullptr, const char* optimizedField = nullptr, long cursorLocation = adUseNone);
    BOOL OpenFromFile(const char* path);
    BOOL Close();

    BOOL BeginTrans();
    BOOL CommitTrans();
    BOOL RollbackTrans();

    // Reading the current record.
    long GetFieldCount();
    CString GetFieldName(long index);
    BOOL IsEOF();
    BOOL IsBOF();
    BOOL MoveFirst();
    BOOL MoveNext();
    long GetRecordCount();
    BOOL GetFieldValue(long index, COleVariant& value);
    BOOL GetFieldValue(const char* name, COleVariant& value);
    COleVariant GetFieldValue(long index);

    CString GetErrorText() const { return m_strError; }
    CString GetTableName() const { return m_strTableName; }
    long GetLockType() const { return m_lLockType; }
    CString GetOptimizedField() const { return m_strOptimizedField; }
    bool HasRecordset() const { return m_pRecordset != nullptr; }

    // The table word of an SQL text: the word after the first "from".
    static CString TableNameOfSql(const char* sql);

    // Members in the order of the original record.
    COleVariant m_varBinaryChunk;
    bool m_bChunkLocked = false;
    CString m_strError;
    std::shared_ptr<vortana::db::DbSession> m_pConnection;
    std::shared_ptr<vortana::db::AdoRowset> m_pRecordset;
    long m_lLockType = adLockUnspecified;
    CString m_strOptimizedField;
    CString m_strTableName;
    int m_bOracle = 0;
    int m_bDBase = 0;
    CString m_strDBaseFile;

protected:
    // Sets the trace comment and reports.
    void fail(const char* comment, const AdoError& error);

private:
    BOOL openRemoteSQL(CAdoConnection& connection, const CString& sql, bool fast);
    void openRowset(const CString& source, bool table, long cursorType, long cursorLocation, const CString& optimized);
    void applyOptimizeOrIndex(const CString& optimized, const char* index);
    void copyConnectionFlags(const CAdoConnection& connection);
};

class CAdoRecordsetEx : public CAdoRecordset {
public:
    CString m_strExtra;
};
