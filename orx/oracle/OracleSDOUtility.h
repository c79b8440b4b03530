// Questions asked of an Oracle Spatial schema and the statements the
// Oracle stores run on it. Every schema function has two forms: one that
// logs on with a connection description for the length of the call, and one
// on the caller's connection. The generic readers run one query and answer
// its first row or all of its rows; an Oracle error in one leaves as a
// CAdoException whose source names the function and the query.
#pragma once

#include "Collections.h"
#include "GeoDatabaseConnectInfo.h"
#include "ObjectCursor.h"
#include "OrxExport.h"
#include "OrxTypes.h"
#include "SDOIndexType.h"


class QZORX_API COracleSDOUtility {
public:
    static BOOL ExistGeoDatabase(CGeoDatabaseConnectInfo& info);

    static BOOL ExistTable(CGeoDatabaseConnectInfo& info, const char* table);
    static BOOL ExistTable(Connection* connection, const char* table);
    static BOOL ExistFeatureClass(CGeoDatabaseConnectInfo& info, const char* table);
    static BOOL ExistFeatureClass(Connection* connection, const char* table);
    static BOOL ExistSpatialIndex(CGeoDatabaseConnectInfo& info, const char* table, const char* indexName);
    static BOOL ExistSpatialIndex(Connection* connection, const char* table, const char* indexName);
    static BOOL ExistAnySpatialIndex(CGeoDatabaseConnectInfo& info, const char* table);
    static BOOL ExistAnySpatialIndex(Connection* connection, const char* table);
    static BOOL ListFeatureClass(CGeoDatabaseConnectInfo& info, CStringArray& names, CStringArray& descriptions,
                                 CArray<int>* recordCounts = nullptr, CArray<int>* shapeTypes = nullptr,
                                 CStringArray* shapeColumns = nullptr, CArray<double>* minX = nullptr,
                                 CArray<double>* minY = nullptr, CArray<double>* maxX = nullptr,
                                 CArray<double>* maxY = nullptr, CArray<int>* indexFlags = nullptr);
    static BOOL ListFeatureClass(Connection* connection, CStringArray& names, CStringArray& descriptions,
                                 CArray<int>* recordCounts = nullptr, CArray<int>* shapeTypes = nullptr,
                                 CStringArray* shapeColumns = nullptr, CArray<double>* minX = nullptr,
                                 CArray<double>* minY = nullptr, CArray<double>* maxX = nullptr,
                                 CArray<double>* maxY = nullptr, CArray<int>* indexFlags = nullptr);
    static BOOL GetAttributeNames(CGeoDatabaseConnectInfo& info, const char* table, CStringArray& names);
    static BOOL GetAttributeNames(Connection* connection, const char* table, CStringArray& names);
    static BOOL GetAttributeDistinctValues(CGeoDatabaseConnectInfo& info, const char* table, const char* column,
                                           CStringArray& values);
    static BOOL GetAttributeDistinctValues(Connection* connection, const char* table, const char* column,
                                           CStringArray& values);
    static BOOL RemoveFeatureClass(CGeoDatabaseConnectInfo& info, const char* table);
    static BOOL RemoveFeatureClass(Connection* connection, const char* table);
    static BOOL DeleteFeatures(CGeoDatabaseConnectInfo& info, const char* table, const char* whereClause);
    static BOOL DeleteFeatures(Connection* connection, const char* table, const char* whereClause);
    static BOOL CreateSpatialIndex(CGeoDatabaseConnectInfo& info, const char* table, ORX_SDOIndexType type,
                                   long level, const char* indexName);
    static BOOL CreateSpatialIndex(Connection* connection, const char* table, ORX_SDOIndexType type, long level,
                                   const char* indexName);
    static BOOL RemoveSpatialIndex(CGeoDatabaseConnectInfo& info, const char* table, const char* indexName);
    static BOOL RemoveSpatialIndex(Connection* connection, const char* table, const char* indexName);

    // Runs one statement; FALSE (never an exception) when it fails.
    static BOOL OCIExecuteCommand(void* connection, const char* sql, int commit);

    // Generic readers; a position is the 1-based select-list column read.
    static int OCIReadInteger(void* connection, const char* sql, int position);
    static double OCIReadDouble(void* connection, const char* sql, int position);
    static CString OCIReadString(void* connection, const char* sql, int position);
    static BOOL OCIReadStrings(void* connection, const char* sql, int columns, CStringArray& texts);
    static BOOL OCIReadIntegerArray(void* connection, const char* sql, CArray<int>& values, int position);
    static BOOL OCIReadDoubleArray(void* connection, const char* sql, CArray<double>& values, int position);
    static BOOL OCIReadStringArray(void* connection, const char* sql, CStringArray& texts, int position);
    static BOOL OCIReadIntegerMap(void* connection, const char* sql, CMap<int, int>& map);
    static BOOL OCIReadDoubleMap(void* connection, const char* sql, CMap<int, double>& map);
    static BOOL OCIReadStringMap(void* connection, const char* sql, CMap<int, CString>& map);
    static BOOL OCIReadFieldDistinctValues(void* connection, const char* column, const char* table,
                                           const char* whereClause, CStringArray& values, CUIntArray& counts);

    // Feature-class readers.
    static BOOL OCIReadFeatureClassShapeField(void* connection, const char* table, CString& column);
    static BOOL OCIReadFeatureClassNumRecords(void* connection, const char* table, const char* whereClause,
                                              int* count);
    static BOOL OCIReadFeatureClassDimension(void* connection, const char* table,
                                             CArray<CSDODimElement>& dimensions);
    static BOOL OCIReadFeatureClassExtents(void* connection, const char* table, double* minX, double* minY,
                                           double* maxX, double* maxY);
    static BOOL OCIReadFeatureClassShapeType(void* connection, const char* table, EnumShapeType* type);
    static BOOL OCIReadFeatureClassGetAttributeNames(void* connection, const char* table, CStringArray& names,
                                                     CStringArray* dataTypes = nullptr,
                                                     CArray<int>* fieldTypes = nullptr,
                                                     CArray<int>* sizes = nullptr,
                                                     CArray<int>* precisions = nullptr,
                                                     CArray<int>* scales = nullptr);
    static BOOL OCIReadMetadata(void* connection, CStringArray& tables, CStringArray& columns, CArray<double>& minX,
                                CArray<double>& minY, CArray<double>& maxX, CArray<double>& maxY);
    static BOOL OCIReadGeometry(void* connection, const char* sql, CArray<CSDODimElement>* dimensions,
                                CSDOGeometry* geometry);
    static BOOL OCIReadExtents(void* connection, const char* sql, CArray<CSDODimElement>* dimensions, double* minX,
                               double* minY, double* maxX, double* maxY);
    static BOOL OCICalculateFeatureClassSubsetExtents(void* connection, const char* featureClass,
                                                      const char* tableOrView, const char* whereClause,
                                                      double* minX, double* minY, double* maxX, double* maxY);
    static BOOL OCIWriteFeatureClassDimension(void* connection, const char* table, double minX, double minY,
                                              double maxX, double maxY, double tolerance);
    static BOOL OCIWriteFeatureClassDimensionAsMBR(void* connection, const char* table, double tolerance,
                                                   double marginPercent);
};

// A name as it stands between double quotes in a statement: embedded double
// quotes doubled, so a name can never end the quoting early.
QZORX_API CString OracleQuotedName(const char* name);
// Whether a name may stand unquoted in a statement: a letter, then letters,
// digits, '_', '$' or '#'.
QZORX_API bool OracleIsPlainName(const char* name);
// A name read from the data dictionary as it goes into a statement: bare
// when Oracle folds it to itself (upper case, plain), else between double
// quotes.
QZORX_API CString OracleStatementName(const char* name);
// A text as it stands between single quotes in a statement.
QZORX_API CString OracleLiteralText(const char* text);
// Whether a caller's condition is one condition of one statement (no
// statement separator, no comment outside quoted texts).
QZORX_API bool OracleIsOneCondition(const char* text);
