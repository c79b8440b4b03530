// Land-cover legends read from Access-form databases, and the writer of
// attribute tables into a new Access-form database.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "AdoConnection.h"
#include "AdoRecordset.h"
#include "AdoTable.h"
#include "Collections.h"
#include "QzdbApi.h"

struct QZDB_API _LCCS_LEGEND_ITEM {
    CString LC;
    long LPos = 0;
    CString LCCCode;
    CString LCCLevel;
    CString LCCOwnLabel;
    CString LCCOwnDescr;
    CString LCCLabel;
};

// The password tried when a legend database does not open without one. It is
// a setting of the library; the default is the one legend databases ship with.
QZDB_API void QzdbSetLegendPassword(const char* password);
QZDB_API CString QzdbGetLegendPassword();

class QZDB_API CQzdbLCCS {
public:
    CQzdbLCCS() = default;
    CQzdbLCCS(const CQzdbLCCS&) {}
    CQzdbLCCS& operator=(const CQzdbLCCS&) { return *this; }

    int ReadLCCSLegend(const char* database, const char* table,
                       CArray<_LCCS_LEGEND_ITEM>& items);
    int ReadDatabaseLegendList(const char* database, CStringArray& tables);
};

// True when a legend code is one the legends keep: a first digit 1 to 8, or
// one of the prefixes 0003, 0004, 0006, 0007, 0010, 0011, 0013, 0014.
QZDB_API bool QzdbLegendCodeIsKept(const char* code);

class QZDB_API CQzdbOutput2MDB {
public:
    CQzdbOutput2MDB();
    ~CQzdbOutput2MDB();
    CQzdbOutput2MDB(const CQzdbOutput2MDB&) = delete;
    CQzdbOutput2MDB& operator=(const CQzdbOutput2MDB&) = delete;

    int CreateDatabase(const char* database);
    int CreateTable(const char* database, const char* table);
    int AddIntegerField(const char* database, const char* table, const char* field);
    int AddDoubleField(const char* database, const char* table, const char* field);
    int AddStringField(const char* database, const char* table, const char* field, int width);
    int ExistTable(const char* database, const char* table);
    int RemoveTable(const char* database, const char* table);
    int OpenTable(const char* database, const char* table);
    int AddRecord(CStringArray& values);
    int CloseTable();

private:
    int addField(const char* database, const char* table, const char* field, long type, long size, long attributes);

    bool isPending(const char* database, const char* table) const;

    CAdoConnection* m_pConnection;
    CAdoRecordset* m_pRecordset;
    CAdoTable* m_pTable;
    // Tables created without columns: the file format cannot hold a table
    // without columns, so such a table is made with its first column.
    std::set<std::pair<std::string, std::string>> m_pendingTables;
};
