// The records of an outside table attached to features by a key: the
// feature's own attribute (JoinFieldName) is looked up in the outside field
// ForeignKeyFieldName, and the record found is read or written.
#pragma once

#include <cstdio>

#include "AdoConnection.h"
#include "AdoRecordset.h"
#include "DateTime.h"
#include "QzdbApi.h"

// Carries both the settings of the outside source, as public fields, and the live connection and
// recordset. Copying is deleted, so the two raw pointers at the end cannot end up shared by two
// joins.
class QZDB_API CQzdbJoin {
public:
    CQzdbJoin();
    ~CQzdbJoin();
    CQzdbJoin(const CQzdbJoin&) = delete;
    CQzdbJoin& operator=(const CQzdbJoin&) = delete;

    // Note the order: resync before re-query.
    void Initialize(const char* joinFieldName, const char* foreignKeyFieldName, int readOnly, int resyncFlag,
                    int requeryFlag, unsigned requeryTimeout);
    void SetAttributeNames(CStringArray& names);
    const CStringArray& GetAttributeNames() const { return m_attributeNames; }
    int Setup();

    // The six openers take the outside key field just before readOnly. Nearly all arguments are
    // const char*, so the compiler does not catch two that are swapped.
    int OpenDBF(const char* path, const char* selection, const char* foreignKeyFieldName, int readOnly);
    int OpenACCESS97(const char* path, const char* selection, const char* foreignKeyFieldName, int readOnly);
    int OpenACCESS2000(const char* path, const char* selection, const char* foreignKeyFieldName, int readOnly);
    int OpenORACLE(const char* dataSource, const char* user, const char* password, const char* selection,
                   const char* foreignKeyFieldName, int readOnly);
    int OpenSQLSERVER(const char* server, const char* database, const char* user, const char* password,
                      const char* selection, const char* foreignKeyFieldName, int readOnly);
    int OpenCUSTOM(const char* connectionString, const char* selection, const char* foreignKeyFieldName,
                   int readOnly);

    // Finds the outside record whose key compares to the value; the value is
    // matched literally whatever it holds.
    int Find(COleVariant& value, const char* op);

    long GetFieldCount();
    CString GetFieldName(long index);
    long GetFieldSize(long index, unsigned* scale, unsigned* precision);
    int GetFieldIsNumeric(long index);
    // This pair fills the caller's variant and returns an int beside it; the next pair returns the
    // value itself and leaves no separate result to test.
    int GetFieldValue(long index, COleVariant& value);
    int GetFieldValue(const char* name, COleVariant& value);
    // A plain literal 0 as index is ambiguous between the long and const char* overloads and does
    // not compile; write 0L.
    COleVariant GetFieldValue(long index);
    COleVariant GetFieldValue(const char* name);
    CString GetFieldValueAsString(long index);
    CString GetFieldValueAsString(const char* name);
    int SetFieldValue(long index, COleVariant& value);
    int SetFieldValue(const char* name, COleVariant& value);
    int Update(int report);
    int ResyncIsSupported();
    int Requery();

    // The pointer is tested before HasRecordset is called, so asking is valid while no recordset
    // object exists.
    int IsOpen() const { return m_pRecordset && m_pRecordset->HasRecordset() ? 1 : 0; }
    // Looks at the setting alone: with the default ReadOnlyFlag of 1 it gives 0, and it can give 1
    // while IsOpen gives 0.
    int IsWritable() const { return !ReadOnlyFlag; }
    int IsInitialized() const { return initialized; }
    int WasModified() const { return modified; }
    void RequeryOnNextFind();
    CString GetJoinFieldName() const { return JoinFieldName; }
    CString GetForeignKeyFieldName() const { return ForeignKeyFieldName; }

    int SaveToFile(FILE* file);
    int LoadFromFile(FILE* file);

    // How many times the connection was opened (a reused connection is not).
    int ConnectionOpenCount() const { return m_connectionOpens; }

    // Plain members: assigning to them does not by itself reopen or change a recordset that is
    // already open.
    long DatabaseType = 0;
    CString FilePath;
    CString DataSource;
    CString ServerName;
    CString DatabaseName;
    CString User;
    CString Password;
    CString Selection;
    CString ConnectionString;
    CString JoinFieldName;
    CString ForeignKeyFieldName;
    int ReadOnlyFlag = 1;
    int RequeryFlag = 0;
    int ResyncFlag = 0;
    unsigned RequeryTimeout = 120;
    int initialized = 0;
    int modified = 0;

private:
    int Resync(int currentOnly);
    // The texts of the connection have no parameter here, unlike in CQzdbRecordset::openKind,
    // which takes up to four of them.
    int openKind(int kind, const char* selection, const char* foreignKey, int readOnly);
    int openFromSettings(bool afterSetup);
    void requeryWhenDue();

    CStringArray m_attributeNames;
    CAdoConnection* m_pConnection = nullptr;
    CAdoRecordsetEx* m_pRecordset = nullptr;
    int resyncSupported = 0;
    COleDateTime lastRequery;
    int m_connectionOpens = 0;
};
