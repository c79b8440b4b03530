// The one entry to vector data: opens the source a description names (kept
// in a cache of recently used sources), forwards searches, attribute reads,
// edits and exports to it, and is the boundary at which database errors are
// reported: each operation that can reach a database catches the error,
// reports it with its own comment and answers a neutral value.
#pragma once

#include <functional>

#include "Collections.h"
#include "DatabaseStore.h"
#include "GeoDatabaseConnectInfo.h"
#include "OrbalDatasetCache.h"
#include "OrbalDatasetInfo.h"
#include "OrbalDatasetSource.h"
#include "OrxTypes.h"
#include "Variant.h"

// Declares a facade over one current source: a caller opens a description, works through the
// query, attribute and edit methods, and closes. The shared state is m_pSource with its
// description in m_Info, plus a connection and writers for database sources. The cache may list
// the current source as well, and then owns it. Each opening first closes what was open before.
// The dialogs only edit a description; it takes Open to act on it.
class CAdvanceNotifier;
class CAdoException;

// The open-dataset dialog. `startFromInfo` nonzero starts it from the
// description (the property form), else from the remembered values; on OK it
// writes the chosen description into `info` and answers 1, on Cancel 0.
using OrbalOpenDatasetDialogHook = std::function<int(COrbalDatasetInfo& info, int startFromInfo)>;
// One hook serves the whole process, and a later call replaces it. With an empty hook the dialog
// methods write a line to the log and answer 0.
QZORX_API void Orbal_SetOpenDatasetDialogHook(OrbalOpenDatasetDialogHook hook);

extern "C" QZORX_API void Orbal_SetShowMessageToLog(int show);

class QZORX_API COrbalDataset {
public:
    COrbalDataset();
    ~COrbalDataset();
    // The object deletes its connection, writers and uncached source through raw pointers; a copy
    // would delete them a second time.
    COrbalDataset(const COrbalDataset&) = delete;
    COrbalDataset& operator=(const COrbalDataset&) = delete;

    // --- opening and the source cache ----------------------------------------
    int GetMaxUnusedSeconds() const { return m_nMaxUnusedSeconds; }
    // Zero or less becomes 1 because RemoveUnused does nothing for such values: passing 0 on would
    // keep unused sources without a time limit. The value is applied at the next Open that misses
    // the cache, not at once.
    void SetMaxUnusedSeconds(int n) { m_nMaxUnusedSeconds = n <= 0 ? 1 : n; }
    int GetMaxConnections() const { return m_nMaxConnections; }
    // A negative count becomes 0, which turns caching off: the next Open that misses empties the
    // cache and adds nothing to it. Until then a lowered count drops no entry.
    void SetMaxConnections(int n) { m_nMaxConnections = n < 0 ? 0 : n; }
    // The live cache, not a copy. Dropping the current source's entry through it does not delete
    // the source while it is the active one; the next Close finds it absent from the cache and
    // deletes it.
    COrbalDatasetCache& GetDatasetCache() { return m_Cache; }

    // For database sources info.FeatureClass is written back, so info can differ from what was
    // passed. An answer of 0 covers a source that would not open, an unknown SourceType, a filter
    // that could not be set and a database error.
    BOOL Open(COrbalDatasetInfo& info, int forceReopen);
    // The direct openers pass the cache by: they neither search it nor add to it, so their source
    // is deleted by the next Close. They take no filter and record little in m_Info: the file
    // kinds SourceType, the database kinds FeatureClass too.
    BOOL OpenSHAPE(const char* path);
    // A shapefile set through the reader whose attributes go through the
    // database layer, which applies filters; 1 only with its attribute table.
    BOOL OpenSHAPEFiltered(const char* path);
    BOOL OpenORX(const char* path);
    BOOL OpenGeoDatabaseACCESS(const char* databasePath, CString& featureClass, int timeout);
    BOOL OpenGeoDatabaseSQLSERVER(const char* server, const char* database, const char* user,
                                  const char* password, CString& featureClass, const char* viewName, int timeout);
    BOOL OpenGeoDatabaseORACLE(const char* dataSource, const char* user, const char* password,
                               CString& featureClass, const char* viewName, int timeout);
    // Answers 1 also when nothing is open, so it can be called before every opening. A cached
    // source is let go but kept by the cache, and a later Open of an equal description gets it
    // back without opening it again.
    BOOL Close();
    BOOL IsOpen();
    // Judged by type alone: a current source of Access, SQL Server or Oracle answers 1, a file
    // source 0. Whether the source is open or the login may write is not asked.
    BOOL IsEditable();
    // On OK only info changes; nothing is opened until it is passed to Open. Cancel, or a missing
    // hook, answers 0 and leaves info untouched.
    BOOL OpenDialog(COrbalDatasetInfo& info);
    BOOL PropertyDialog(COrbalDatasetInfo& info);
    // Acts on the current source only. Without one the call does nothing and the settings are not
    // kept, so call it after opening.
    void SetCoordinateConversion(int datasetSystem, int viewerSystem, OrxConversionFunction function);
    void SetAdvanceNotifier(CAdvanceNotifier* notifier);

    // The current description (reset when closed) and source (null when closed).
    const COrbalDatasetInfo& GetDatasetInfo() const { return m_Info; }
    // Stays owned by this object or its cache: do not delete it, or keep it past the next Close or
    // opening. After an opener that answered 0 it can be non-null, so ask IsOpen before using it.
    COrbalDatasetSource* GetSource() const { return m_pSource; }

    // --- queries and attributes ---------------------------------------------
    void Display(CDC* dc, COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                 double ymin, double xmax, double ymax, const char* styleField, int pixelTolerance);
    void RangeSearchHint(const char* fieldName);
    void RangeSearch(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin, double ymin,
                     double xmax, double ymax, void* user, int pixelTolerance);
    void RangeSearch(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                     ORX_RangeSearchMode mode, void* user);
    void SearchAll(COrbalDatasetClient* client, ORX_RangeSearchMode mode, void* user);
    int Identify(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin, double ymin,
                 double xmax, double ymax, double x, double y, double tolerance, void* user, int pixelTolerance);
    int Identify(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax, double x,
                 double y, double tolerance, void* user);
    int IdentifyByObjectID(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin,
                           double ymin, double xmax, double ymax, int objectId, void* user);
    int IdentifyByObjectID(COrbalDatasetClient* client, int objectId, ORX_RangeSearchMode mode, void* user);
    int SelectByPoint(COrbalDatasetClient* client, double x, double y, double tolerance, void* user);
    int SelectByRect(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                     ORX_SelectionModeEnum mode, void* user);
    int SelectByPolygon(COrbalDatasetClient* client, double* X, double* Y, int* partSizes, int partCount,
                        ORX_SelectionModeEnum mode, void* user);
    int SelectByArc(COrbalDatasetClient* client, double* X, double* Y, int* partSizes, int partCount,
                    double distance, void* user);
    int SelectByQuery(COrbalDatasetClient* client, const char* whereClause, void* user);
    int FindNearest(double x, double y, double tolerance, double* distance);
    int CalculateExtents(const char* whereClause, double* xmin, double* ymin, double* xmax, double* ymax);
    int CalculateNumFeatures(const char* whereClause, long* count);
    int Find(CStringArray& fieldNames, const char* text, int substring, int unused, int collectValues,
             const char* whereClause, CStringArray& values, CArray<int>& objectIds);
    long GetFieldCount();
    CString GetFieldName(int index);
    ORX_DataTypeEnum GetFieldType(int index);
    ORX_DataTypeEnum GetFieldType(const char* name);
    int GetFieldSize(int index, long* size, long* definedSize, unsigned* precision, unsigned* scale);
    int GetFieldSize(const char* name, long* size, long* definedSize, unsigned* precision, unsigned* scale);
    int ReadArrayObjectID(CArray<int>& ids);
    int ReadAttributes(int objectId, CArray<COleVariant>& values);
    int ReadAttributes(int objectId, CMap<CString, COleVariant>& values);
    int ReadCurrentAttributes(CArray<COleVariant>& values);
    int ReadCurrentAttributes(CMap<CString, COleVariant>& values);
    COleVariant& GetFieldValue(int objectId, int index);
    COleVariant& GetFieldValue(int objectId, const char* name);
    void GetFieldValueHint(CArray<int>& objectIds, CArray<int>& fieldIndexes);
    long GetBinaryFieldSize(int objectId, int index);
    long GetBinaryFieldSize(int objectId, const char* name);
    int GetBinaryFieldValue(int objectId, int index, unsigned char* buffer, long size);
    int GetBinaryFieldValue(int objectId, const char* name, unsigned char* buffer, long size);
    double GetFeatureDimension(int objectId);
    void GetFeatureDimensionHint(CArray<int>& objectIds);
    int GetFeatureExtent(int objectId, double* xmin, double* ymin, double* xmax, double* ymax);
    int GetFieldDistinctValues(int index, CStringArray& values, CUIntArray& counts);
    int GetFieldDistinctValues(const char* name, CStringArray& values, CUIntArray& counts);
    int GetFieldStringMap(const char* name, CMap<int, CString>& map);
    int GetFieldDoubleMap(const char* name, CMap<int, double>& map);
    int GetFieldIntMap(const char* name, CMap<int, int>& map);

    long GetNumFeatures();
    EnumShapeType GetShapeType();
    EnumFeatureType GetFeatureType();
    double GetXmin();
    double GetYmin();
    double GetXmax();
    double GetYmax();

    BOOL SetFilter(const char* whereClause);
    CString GetFilter() const { return m_strFilter; }
    int FindFeature(const char* text, int startFeature, int caseSensitive);
    BOOL GetFieldNames(CStringArray& names);
    BOOL FieldNameIsValid(const char* name);
    static BOOL FieldTypeIsNumeric(ORX_DataTypeEnum type);
    BOOL GetFieldIsNumeric(int index);
    BOOL GetFieldIsNumeric(const char* name);

    // --- editing and export ----------------------------------------------------
    BOOL BeginUpdate(const char* whereClause, CMap<int, bool>* selection, int lockFeatures, int editingTimeout);
    BOOL EndUpdate(_ORX_EndMode endMode, _ORX_ExtentUpdateMode extentMode);
    BOOL AddFeature(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                    CArray<double>& M, CArray<COleVariant>& attributes);
    BOOL AddFeature(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                    CArray<double>& M, CMap<CString, COleVariant>& attributes);
    BOOL AddFeaturesFromOrbalDataset(COrbalDatasetInfo& info);
    long GetLastAddedFeatureObjectID();
    BOOL DeleteFeatures(const char* whereClause);
    BOOL DeleteFeature(long objectId);
    BOOL ReplaceFeature(long objectId, CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y,
                        CArray<double>& Z, CArray<double>& M, CArray<COleVariant>& attributes);
    BOOL ReplaceFeature(long objectId, CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y,
                        CArray<double>& Z, CArray<double>& M, CMap<CString, COleVariant>& attributes);
    BOOL ReplaceFeaturesFromOrbalDataset(COrbalDatasetInfo& info, const char* whereClause);
    BOOL SetFieldValue(long objectId, const char* fieldName, COleVariant& value);
    BOOL Export2Shapefile(COrbalDatasetClient* client, void* user, const char* path, CStringArray* fields);
    BOOL Export2Shapefile(const char* path, const char* whereClause, CStringArray* fields);
    BOOL Export2Shapefile(const char* path, CMap<int, bool>* selection, CStringArray* fields);

    const CArray<int>& GetDeletedIds() const { return m_DeletedIds; }
    const CArray<int>& GetAddedIds() const { return m_AddedIds; }

private:
    // SetFilter on a set the fast shapefile reader holds: the set is read
    // again through the reader that applies filters.
    BOOL SetFilterThroughDatabaseReader(const char* whereClause);
    // Runs the call; a database error is reported with the comment and the
    // neutral value answered.
    template <class R, class Call>
    R Guard(const char* comment, R neutral, Call&& call);
    template <class Call>
    void GuardVoid(const char* comment, Call&& call);
    static void Report(CAdoException& error, const CString& comment);
    // Opens a database reader of the kind with the facade's connection.
    BOOL OpenDatabase(int kind, CString& featureClass, const char* viewName);
    void BuildConnection();
    void DeleteWriter();
    CString TableName();
    // The comment names the calling method and serves twice: with a reported database error, and
    // as the start of the log line when no dialog is set.
    BOOL RunDialog(COrbalDatasetInfo& info, int startFromInfo, const char* comment);

    CArray<int> m_DeletedIds;
    CArray<int> m_AddedIds;
    // Owned by m_Cache while the cache lists it, else by this object. Close settles which by
    // asking IsSourcePresent, so no separate flag is kept.
    COrbalDatasetSource* m_pSource = nullptr;
    COrbalDatasetInfo m_Info;
    // Owned here, made anew by each database opening or cache hit and deleted by Close; null for
    // source types 0 and 1.
    CGeoDatabaseConnectInfo* m_pConnection = nullptr;
    COrbalDatasetEditor* m_pGeoDatabaseWriter = nullptr;
    COrbalDatasetEditor* m_pOracleWriter = nullptr;
    COrbalDatasetCache m_Cache;
    // Entries are dropped when their age in whole seconds is above this: at 100 an entry aged 100
    // stays and one aged 101 goes. No timer runs; the check is made in Open.
    int m_nMaxUnusedSeconds = 100;
    int m_nMaxConnections = 10;
    CString m_strFilter;
};
