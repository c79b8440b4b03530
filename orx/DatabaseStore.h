// What the dataset facade and the dataset description need of the
// database-backed vector stores (GeoDatabases in Access files or on SQL
// Server, Oracle Spatial). The stores live in their own part of the library
// and install themselves with Orbal_SetDatabaseStore; until one is installed
// every database source kind fails cleanly (open 0, no names, no editing).
#pragma once

#include "Collections.h"
#include "GeoDatabaseConnectInfo.h"
#include "OrbalDatasetSource.h"
#include "OrxTypes.h"
#include "Variant.h"

class COrbalDatasetInfo;

// The editor of one feature class for the duration of an update. Every
// operation answers nonzero on success; one that did not begin answers 0 from
// every operation; destroying it rolls back what it had not committed.
class QZORX_API COrbalDatasetEditor {
public:
    virtual ~COrbalDatasetEditor() = default;
    // For kind 4 the connection is the reader's own; the description is then
    // only read for its feature class.
    virtual int BeginUpdate(CGeoDatabaseConnectInfo* connection, COrbalDatasetSource* reader,
                            const char* featureClass, const char* viewName, const char* whereClause,
                            CMap<int, bool>* selection, int lockFeatures, int editingTimeout) = 0;
    virtual int EndUpdate(_ORX_EndMode endMode, _ORX_ExtentUpdateMode extentMode) = 0;
    virtual int AddFeature(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                           CArray<double>& M, CArray<COleVariant>& attributes) = 0;
    virtual int AddFeature(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                           CArray<double>& M, CMap<CString, COleVariant>& attributes) = 0;
    virtual int AddFeaturesFromOrbalDataset(COrbalDatasetInfo& info, CArray<int>* ids) = 0;
    virtual int DeleteFeatures(const char* whereClause, CArray<int>* ids) = 0;
    virtual int DeleteFeature(long objectId) = 0;
    virtual int ReplaceFeature(long objectId, CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y,
                               CArray<double>& Z, CArray<double>& M, CArray<COleVariant>& attributes) = 0;
    virtual int ReplaceFeature(long objectId, CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y,
                               CArray<double>& Z, CArray<double>& M, CMap<CString, COleVariant>& attributes) = 0;
    virtual int ReplaceFeaturesFromOrbalDataset(COrbalDatasetInfo& info, const char* whereClause,
                                                CArray<int>* deletedIds, CArray<int>* addedIds) = 0;
    virtual int SetFieldValue(long objectId, const char* fieldName, COleVariant& value) = 0;
    virtual long GetLastAddedObjectID() = 0;
    virtual void SetAdvanceNotifier(CAdvanceNotifier*) {}
};

// The stores' entry points. `kind` is the description's source type: 2
// Access GeoDatabase, 3 SQL Server GeoDatabase, 4 Oracle Spatial.
class QZORX_API COrbalDatabaseStore {
public:
    virtual ~COrbalDatabaseStore() = default;
    // A new, closed reader of the kind, or null when the kind is not served.
    virtual COrbalDatasetSource* CreateReader(int kind) = 0;
    // Opens the feature class (or the view); the feature class is in and out.
    virtual int OpenReader(int kind, COrbalDatasetSource* reader, CGeoDatabaseConnectInfo& connection,
                           CString& featureClass, const char* viewName) = 0;
    // Re-runs the reader's query after a committed update.
    virtual int Requery(int kind, COrbalDatasetSource* reader) = 0;
    // The feature-class name a reader of the kind quotes in error comments.
    virtual CString GetFeatureClassName(int kind, COrbalDatasetSource* reader) = 0;
    // A new editor of the kind, or null.
    virtual COrbalDatasetEditor* CreateEditor(int kind) = 0;
    virtual int GetAttributeNames(int kind, CGeoDatabaseConnectInfo& connection, const char* featureClass,
                                  CStringArray& names) = 0;
    virtual int GetAttributeDistinctValues(int kind, CGeoDatabaseConnectInfo& connection,
                                           const char* featureClass, const char* attribute,
                                           CStringArray& values) = 0;
};

// Installs the stores (null removes them); the caller keeps ownership.
QZORX_API void Orbal_SetDatabaseStore(COrbalDatabaseStore* store);
QZORX_API COrbalDatabaseStore* Orbal_GetDatabaseStore();
