// The GeoDatabase client: a handle interface over a vector store of two
// tables in an Access-form database (one record per feature, one record per
// vertex), the import of a shapefile into such a store, and two listing
// utilities. Failures of handles, opens, closes and coordinate reads are
// thrown as char* texts that the caller must catch.
#pragma once

#include "AdvanceNotifier.h"
#include "Variant.h"

// Keeps a function exported even when the library is built with hidden symbols by default. The
// functions have C++ linkage, which the overloads by index and by name depend on.
#define QZORXCLI_API __attribute__((visibility("default")))

QZORXCLI_API int Qzorxcli_GEODB_New();
QZORXCLI_API int Qzorxcli_GEODB_Delete(int handle);
// Returns 0 when the database cannot be used; only a bad handle throws. Null may be passed for the
// names after featureTable: for "roads" the coordinates then come from roads_coord.
QZORXCLI_API int Qzorxcli_GEODB_SetSource(int handle, const char* database, const char* featureTable,
                                          const char* coordTable, const char* idField, const char* posField,
                                          const char* xField, const char* yField);
QZORXCLI_API const char* Qzorxcli_GEODB_GetDatabaseType(int handle);
QZORXCLI_API const char* Qzorxcli_GEODB_GetDatabaseName(int handle);
QZORXCLI_API const char* Qzorxcli_GEODB_GetTableNameFeature(int handle);
QZORXCLI_API const char* Qzorxcli_GEODB_GetTableNameCoords(int handle);
QZORXCLI_API const char* Qzorxcli_GEODB_GetFieldNameID(int handle);
QZORXCLI_API const char* Qzorxcli_GEODB_GetFieldNamePOS(int handle);
QZORXCLI_API const char* Qzorxcli_GEODB_GetFieldNameX(int handle);
QZORXCLI_API const char* Qzorxcli_GEODB_GetFieldNameY(int handle);
// A clause equal to the last one keeps the recordsets unless forceReopen is set or the source
// changed. A different field list alone does not cause a new open.
QZORXCLI_API int Qzorxcli_GEODB_OpenWhereClause(int handle, const char* where, const char* fields, int forceReopen,
                                                int* reopened);
QZORXCLI_API int Qzorxcli_GEODB_ReOpenWhereClause(int handle, const char* where, const char* fields);
QZORXCLI_API int Qzorxcli_GEODB_OpenCustomSQLselect(int handle, const char* featureSelect, const char* coordSelect,
                                                    int forceReopen, int* reopened);
QZORXCLI_API int Qzorxcli_GEODB_ReOpenCustomSQLselect(int handle, const char* featureSelect, const char* coordSelect);
QZORXCLI_API int Qzorxcli_GEODB_IsOpen(int handle);
QZORXCLI_API int Qzorxcli_GEODB_Close(int handle);
QZORXCLI_API int Qzorxcli_GEODB_MoveFirst(int handle);
QZORXCLI_API int Qzorxcli_GEODB_MoveLast(int handle);
// Returns 0 when the step leaves the last record, after which IsEOF is 1; a loop can run on this
// result.
QZORXCLI_API int Qzorxcli_GEODB_MoveNext(int handle);
QZORXCLI_API int Qzorxcli_GEODB_MovePrevious(int handle);
QZORXCLI_API int Qzorxcli_GEODB_IsEOF(int handle);
QZORXCLI_API int Qzorxcli_GEODB_IsBOF(int handle);
QZORXCLI_API long Qzorxcli_GEODB_GetFieldCount(int handle);
QZORXCLI_API const char* Qzorxcli_GEODB_GetFieldName(int handle, long index);
// Pass the index as a long: a literal 0 converts equally well to long and to a null const char*,
// so the call would be ambiguous, while 0L is not.
QZORXCLI_API long Qzorxcli_GEODB_GetFieldType(int handle, long index);
QZORXCLI_API long Qzorxcli_GEODB_GetFieldType(int handle, const char* name);
QZORXCLI_API int Qzorxcli_GEODB_GetFieldSize(int handle, long index, long* definedSize, long* actualSize);
QZORXCLI_API int Qzorxcli_GEODB_GetFieldSize(int handle, const char* name, long* definedSize, long* actualSize);
QZORXCLI_API long Qzorxcli_GEODB_GetRecordCount(int handle);
QZORXCLI_API VARIANT Qzorxcli_GEODB_GetFieldValue(int handle, long index);
QZORXCLI_API VARIANT Qzorxcli_GEODB_GetFieldValue(int handle, const char* name);
// x and y hold the points of all parts one after another, and partCounts says how many belong to
// each. Five points with counts 3 and 2 mean that the second part starts at index 3.
QZORXCLI_API int Qzorxcli_GEODB_GetCoordinates(int handle, double** x, double** y, unsigned** partCounts,
                                               int* pointCount, int* partCount);
QZORXCLI_API int Qzorxcli_GEODB_FindID(int handle, VARIANT id);
// Works without a handle and reports failure by returning 0. A null coordTable becomes the feature
// table's name plus "_coord". A result of 1 does not prove that every shape was added: the import
// stops at a shape without an attribute row and commits what it has written so far.
QZORXCLI_API int Qzorxcli_GEODB_AddShapefileToDatabase(const char* shapefile, const char* database,
                                                       const char* featureTable, const char* coordTable,
                                                       const char* idField, const char* posField, const char* xField,
                                                       const char* yField, IAdvanceWindow* progressWindow);
// This list and the next are valid until the same function is called again; null means the
// database did not open.
QZORXCLI_API const char* Qzorxcli_UTIL_TableList(const char* database);
QZORXCLI_API const char* Qzorxcli_UTIL_FieldList(const char* database, const char* table);
