// Schema and maintenance of Personal GeoDatabases (Access files and SQL
// Server databases with the 22 "GDB_" system tables): create and remove the
// schema, list and check the registered feature classes, repair orphan
// metadata, read attribute names and distinct values. Every operation takes
// its connections from the pool and gives them back before it returns.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AdvanceNotifier.h"
#include "Collections.h"
#include "GeoDatabaseConnectInfo.h"
#include "OrxExport.h"

// Server connections opened ahead for a spatial-index rebuild.
class CSpatialIndexConnections;

class QZORX_API CGeoDatabaseUtility {
public:
    CGeoDatabaseUtility& operator=(const CGeoDatabaseUtility&) { return *this; }

    // A name holding a blank, a dot, a "]" or a "'" in brackets ("]"
    // doubled), dots splitting it into parts ("owner.table" ->
    // "[owner].[table]"); otherwise unchanged.
    static CString GeoDatabaseQuoteName(const char* name);
    // The spatial-index table of a class: "%s_%s_Index" (class, geometry
    // column), quoted as above.
    static CString GeoDatabaseIndexTableName(const char* featureClass, const char* geometryField);

    // SQL Server: the part after the last "."; other kinds: the name as given.
    static CString FeatureClassSimpleName(const CGeoDatabaseConnectInfo& info, const char* featureClass);
    static int CanConnectToDatabase(const CGeoDatabaseConnectInfo& info);
    static int ExistGeoDatabase(const CGeoDatabaseConnectInfo& info);
    static int ExistFeatureClass(const CGeoDatabaseConnectInfo& info, const char* featureClass);
    static int ListFeatureClass(const CGeoDatabaseConnectInfo& info, CStringArray& names, CStringArray& descriptions,
                                CArray<int>* counts = nullptr, CArray<int>* shapeTypes = nullptr,
                                CStringArray* shapeFields = nullptr, CArray<double>* extentLeft = nullptr,
                                CArray<double>* extentBottom = nullptr, CArray<double>* extentRight = nullptr,
                                CArray<double>* extentTop = nullptr, CArray<double>* gridOriginX = nullptr,
                                CArray<double>* gridOriginY = nullptr, CArray<double>* gridSize = nullptr,
                                CArray<int>* hasZ = nullptr, CArray<int>* hasM = nullptr);
    static int Repair(const CGeoDatabaseConnectInfo& info, CStringArray& messages);
    static int GetAttributeNames(const CGeoDatabaseConnectInfo& info, const char* featureClass, CStringArray& names);
    static int GetAttributeDistinctValues(const CGeoDatabaseConnectInfo& info, const char* featureClass,
                                          const char* field, CStringArray& values);
    static int CreateGeoDatabase(const CGeoDatabaseConnectInfo& info);
    static int RemoveGeoDatabase(const CGeoDatabaseConnectInfo& info);
    static int RemoveFeatureClass(const CGeoDatabaseConnectInfo& info, const char* featureClass);

    // The integer grid index of a class ("%s_%s_index" of the class and its
    // geometry column): whether it exists for a registered class, a rebuild
    // from the features (a cell size not above 0 derives the grid from the
    // stored extent), and its removal.
    static int ExistSpatialIndex(const CGeoDatabaseConnectInfo& info, const char* featureClass);
    // A rebuild given connections opened ahead (below) takes them when they
    // belong to the same database.
    static int CreateSpatialIndex(const CGeoDatabaseConnectInfo& info, const char* featureClass, double originX,
                                  double originY, double cellSize, CAdvanceNotifier* notifier,
                                  CSpatialIndexConnections* prepared = nullptr);
    // Starts opening, in the background, the server connections that a
    // rebuild on this database will use, so that they log in while the
    // caller checks the class: null where the database has none. Those that
    // no rebuild took close with the result; progress asks for the one that
    // counts the features.
    static std::shared_ptr<CSpatialIndexConnections> OpenSpatialIndexConnections(const CGeoDatabaseConnectInfo& info,
                                                                                 bool progress);
    static int RemoveSpatialIndex(const CGeoDatabaseConnectInfo& info, const char* featureClass);
};

// The 22 system tables in the order they are created.
QZORX_API const char* const* GeoDatabaseSystemTables();
constexpr int kGeoDatabaseSystemTableCount = 22;
// The statements that make the system tables not named in `present` (names
// as the catalogue lists them) on a PostgreSQL server, joined by ";" into one
// text (empty when none is missing).
QZORX_API std::string GeoDatabasePostgresSystemTablesText(const std::vector<CString>& present);

// Installs the open-dataset dialog's feature-class lister for Access and
// SQL Server GeoDatabases (the dialog library calls it when present).
QZORX_API void GeoDatabaseListFeatureClassesForDialog(const CGeoDatabaseConnectInfo& info, CStringArray& names,
                                                      CStringArray& descriptions, CArray<int>& counts);
