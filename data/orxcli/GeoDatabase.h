// One GeoDatabase store behind a handle: the connection, the feature and
// coordinate recordsets kept on the same feature, and the store's names.
#pragma once

#include <vector>

#include "AdoConnection.h"
#include "AdoRecordset.h"

namespace qzorxcli {

class GeoDatabase {
public:
    GeoDatabase();
    ~GeoDatabase();
    GeoDatabase(const GeoDatabase&) = delete;
    GeoDatabase& operator=(const GeoDatabase&) = delete;

    int SetSource(const char* database, const char* featureTable, const char* coordTable, const char* idField,
                  const char* posField, const char* xField, const char* yField);
    // -1: failed; 0: kept as it was; 1: (re)opened.
    int OpenWhereClause(const char* where, const char* fields, int forceReopen, bool reopenOnly);
    int OpenCustom(const char* featureSelect, const char* coordSelect, int forceReopen, bool reopenOnly);
    int IsOpen();
    int Close();
    int MoveFirst();
    int MoveLast();
    int MoveNext();
    int MovePrevious();
    // False when no point was read.
    bool GetCoordinates(std::vector<double>& x, std::vector<double>& y, std::vector<unsigned>& parts);
    int FindID(const COleVariant& id);

    // The SELECT texts of an open by clause (identifiers bracketed).
    CString FeatureSelectFor(const CString& where, const CString& fields) const;
    CString CoordSelectFor(const CString& where) const;
    // True when the store's tables and fields are in the catalogue and every
    // name of the field list is a column of the feature table.
    bool NamesAreInCatalogue(const CString& fields);

    CAdoConnection connection;
    CAdoRecordset features;
    CAdoRecordset coords;
    CString featureTable, coordTable;
    CString idField = "ID", posField = "POS", xField = "X", yField = "Y";
    CString whereClause;
    CString featureSelect, coordSelect;
    int changed = 1;

private:
    int openBoth(const CString& featureSql, const CString& coordSql, bool reopen);
    COleVariant featureId();
    COleVariant coordId();
    bool sameId(const COleVariant& a, const COleVariant& b);
    void coordsToFirstVertexOf(const COleVariant& id);
};

// True when the clause can stand only as the condition of one SELECT: no
// statement separator or comment outside literals, and quotes, brackets and
// parentheses balanced.
bool ClauseIsOneCondition(const char* clause);

}  // namespace qzorxcli
