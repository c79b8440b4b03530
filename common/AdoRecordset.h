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
#include <vector>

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
    // An SQL text whose '?' marks take the values of params, in order, as
    // bound parameters: texts that come from outside never become SQL. A
    // remote connection cannot bind and answers FALSE.
    BOOL OpenCommand(CAdoConnection& connection, const char* sql, const std::vector<COleVariant>& params,
                     long lockType = adLockReadOnly, long cursorType = adOpenStatic);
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
    // Field index of the current record as text (a number as its decimal
    // text); empty on any error.
    CString GetFieldValueString(long index);

    // Field descriptions (field indexes are 0-based positions).
    BOOL IsFieldNameValid(const char* name, long* index = nullptr);
    long GetFieldType(long index);
    long GetFieldType(const char* name);
    BOOL GetFieldSize(long index, long* definedSize, long* actualSize, long* numericScale = nullptr,
                      long* precision = nullptr);
    BOOL GetFieldSize(const char* name, long* definedSize, long* actualSize, long* numericScale = nullptr,
                      long* precision = nullptr);
    void GetFields(CArray<_ADO_FIELD>& fields);
    BOOL GetFieldIsNullable(long index);
    BOOL GetFieldIsNullable(const char* name);
    BOOL GetFieldIsUpdatable(long index);
    BOOL GetFieldIsUpdatable(const char* name);
    BOOL GetFieldIsKeyColumn(long index);
    BOOL GetFieldIsKeyColumn(const char* name);

    // Navigation and positions.
    BOOL MoveLast();
    BOOL MovePrevious();
    BOOL Move(long record);
    COleVariant GetBookmark();
    void SetBookmark(const COleVariant& bookmark);
    long GetAbsolutePosition();
    void SetAbsolutePosition(unsigned long position);

    // Values of the current record.
    COleVariant GetFieldValue(const char* name);
    CString GetFieldValueAsString(long index);
    CString GetFieldValueAsString(const char* name);

    // Searching, sorting, filtering.
    BOOL Find(const char* criteria, long skip = 0, long direction = 1);
    BOOL Find(COleVariant& value, const char* comparison);
    BOOL Seek(const VARIANT& key);
    BOOL PutIndex(const char* index);
    CString GetIndex();
    BOOL Sort(const char* sort);
    BOOL Filter(const char* filter);
    BOOL Requery();
    BOOL Resync(int currentOnly);
    BOOL ResyncIsSupported();
    BOOL PrimaryKeyIsPresent(int report);

    // Editing. A write is refused (FALSE, nothing reported) without a
    // recordset or on a read-only one (lock type 1).
    BOOL SetFieldValue(long index, const COleVariant& value);
    BOOL SetFieldValue(const char* name, const COleVariant& value);
    BOOL SetFieldValue(long index, const char* text);
    BOOL SetFieldValue(const char* name, const char* text);
    BOOL SetFieldValue(long index, long value);
    BOOL SetFieldValue(const char* name, long value);
    BOOL SetFieldValue(long index, int value) { return SetFieldValue(index, static_cast<long>(value)); }
    BOOL SetFieldValue(const char* name, int value) { return SetFieldValue(name, static_cast<long>(value)); }
    BOOL SetFieldValue(long index, double value);
    BOOL SetFieldValue(const char* name, double value);
    BOOL SetFieldValue(long index, const COleDateTime& date);
    BOOL SetFieldValue(const char* name, const COleDateTime& date);
    BOOL AddNew();
    BOOL Update(int report = 1);
    BOOL CancelUpdate(int report = 1);
    BOOL Delete();
    void CopyFieldValues(CAdoRecordset& target);

    // Long binary fields as whole byte blocks.
    long GetBinaryFieldSize(long index);
    long GetBinaryFieldSize(const char* name);
    BOOL GetBinaryFieldValue(long index, void* buffer, long count);
    BOOL GetBinaryFieldValue(const char* name, void* buffer, long count);
    void* BinaryFieldGetPointer(long index);
    BOOL BinaryFieldReleasePointer();
    BOOL SetBinaryFieldValue(long index, const void* data, long count);
    BOOL SetBinaryFieldValue(const char* name, const void* data, long count);

    // Saves the recordset as an ADO XML rowset (OpenFromFile reads it back);
    // the recordset is disconnected from its database afterwards.
    BOOL SaveToFile(const char* path);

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
    bool writeRefused() const { return !m_pRecordset || m_lLockType == adLockReadOnly; }
    long indexOf(const char* name) const;
    long actualSize(long index);
    CString dbaseFileOfTable() const;
    BOOL openRemoteSQL(CAdoConnection& connection, const CString& sql, bool fast);
    void openRowset(const CString& source, bool table, long cursorType, long cursorLocation, const CString& optimized,
                    const std::vector<COleVariant>& params = {});
    void applyOptimizeOrIndex(const CString& optimized, const char* index);
    void copyConnectionFlags(const CAdoConnection& connection);
};

class CAdoRecordsetEx : public CAdoRecordset {
public:
    CString m_strExtra;
};
