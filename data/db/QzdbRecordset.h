// One table or SQL selection of an outside database (a dBase file, an Access
// 97 or 2000 database, an Oracle data source, an SQL Server database, or any
// connection string), with its settings kept as text, automatic re-query
// after a set time and resynchronisation of the current record.
#pragma once

#include <cstdio>

#include "AdoConnection.h"
#include "AdoRecordset.h"
#include "DateTime.h"
#include "QzdbApi.h"

// Holds the settings of one table or query as public members, next to raw pointers to the
// connection and the recordset wrapper that carry the open data. Settings come from a set-up call,
// one of the Open calls or a saved text, and the field and record calls work on the wrapper's
// current record. Status is reported as int 1 or 0. DatabaseType decides which of the text
// settings count, so code that changes it must keep the texts in step.
class QZDB_API CQzdbRecordset {
public:
    CQzdbRecordset();
    ~CQzdbRecordset();
    // A copy would share the same raw connection and recordset pointers, so copying is ruled out
    // at compile time.
    CQzdbRecordset(const CQzdbRecordset&) = delete;
    CQzdbRecordset& operator=(const CQzdbRecordset&) = delete;

    int Setup();
    int SetupDBF(const char* path);
    int SetupMDB(const char* path);

    int OpenDBF(const char* path, const char* selection, int readOnly);
    int OpenACCESS97(const char* path, const char* selection, int readOnly);
    int OpenACCESS2000(const char* path, const char* selection, int readOnly);
    int OpenORACLE(const char* dataSource, const char* user, const char* password, const char* selection,
                   int readOnly);
    int OpenSQLSERVER(const char* server, const char* database, const char* user, const char* password,
                      const char* selection, int readOnly);
    int OpenCUSTOM(const char* connectionString, const char* selection, int readOnly);

    int SaveToFile(FILE* file);
    int LoadFromFile(FILE* file);
    int SaveToString(CString& text);
    int LoadFromString(const char* text);

    CString GetDescription() const { return description; }
    int IsInitialized() const { return initialized; }
    int WasModified() const { return modified; }
    // Reflects the requested mode: ReadOnlyFlag starts at 1, so a new object answers 0.
    int IsWritable() const { return !ReadOnlyFlag; }
    // Dereferences m_pRecordset directly, so the pointer has to be valid even while nothing is
    // open.
    int IsOpen() const { return m_pRecordset->HasRecordset() ? 1 : 0; }
    void RequeryOnNextFind();

    long GetRecordCount();
    long GetFieldCount();
    CString GetFieldName(long index);
    long GetFieldSize(long index, unsigned* scale, unsigned* precision);
    int GetFieldIsNumeric(long index);
    int GetFieldIsNullable(long index);
    int GetFieldIsUpdatable(long index);
    int GetFieldIsKeyColumn(long index);
    int PrimaryKeyIsPresent(int report);
    int GetFieldValue(long index, COleVariant& value);
    // A literal index 0 must be written 0L in calls to these overloads: plain 0 converts equally
    // well to long and to const char*, which makes the call ambiguous.
    int GetFieldValue(const char* name, COleVariant& value);
    COleVariant GetFieldValue(long index);
    COleVariant GetFieldValue(const char* name);
    CString GetFieldValueAsString(long index);
    CString GetFieldValueAsString(const char* name);
    int SetFieldValue(long index, COleVariant& value);
    int SetFieldValue(const char* name, COleVariant& value);
    int Update(int report);
    int Move(long n);
    int MoveFirst();
    int MoveNext();
    int IsEOF();
    int Sort(const char* criteria);
    int ResyncIsSupported();
    int Resync(int currentOnly);
    int Requery();
    int BeginTrans();
    int CommitTrans();
    int RollbackTrans();

    // The recordset wrapper, for hosts that need more than the forwards above.
    CAdoRecordset& Recordset() { return *m_pRecordset; }

    // Settings, in the order of the original record.
    long DatabaseType = 0;
    // Used by kinds 0 to 2; ForgetUnusedSettings empties it for Oracle, SQL Server and custom
    // sources.
    CString FilePath;
    CString DataSource;
    CString ServerName;
    CString DatabaseName;
    // User and Password belong to kinds 3 and 4. A custom source has to carry its credentials
    // inside ConnectionString.
    CString User;
    CString Password;
    CString Selection;
    CString ConnectionString;
    int ReadOnlyFlag = 1;
    int RequeryFlag = 0;
    int ResyncFlag = 0;
    // In seconds, the unit RequeryWhenDue compares with: at 120, a check after 119 seconds leaves
    // the data alone and one after 120 requeries.
    unsigned RequeryTimeout = 120;
    int initialized = 0;
    int modified = 0;

private:
    // Four text slots are enough because SQL Server, the widest case, needs server, database, user
    // and password; Oracle needs three and the others one.
    int openKind(int kind, const char* a, const char* b, const char* c, const char* d, const char* selection,
                 int readOnly);
    int openFromSettings(bool afterSetup);
    bool loadValues(const CStringArray& values);
    CString settingsText() const;

    CAdoConnection* m_pConnection;
    CAdoRecordset* m_pRecordset;
    int resyncSupported = 0;
    COleDateTime lastRequery;
    CString description;
};
