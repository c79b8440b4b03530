// The feature source over one feature class of a Personal GeoDatabase (Access
// file or SQL Server database, here SQLite and PostgreSQL). It reads through
// one pooled read connection and one forward-only result (the "feature
// recordset"): every query replaces what that result held. Spatial candidates
// come from the class's integer grid table.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "DbBackend.h"
#include "GeoDatabaseConnectInfo.h"
#include "OrbalDatasetSource.h"
#include "OrxExport.h"

class CGeoDatabaseConnection;

// The chooser asked for a class when Open gets an empty name: the names and
// their descriptions in, the chosen index out (-1 for cancel).
using GeoDatabaseFeatureClassChooser = int (*)(const CStringArray& names, const CStringArray& descriptions);
QZORX_API void GeoDatabaseSetFeatureClassChooser(GeoDatabaseFeatureClassChooser chooser);
// The chooser in place (null when none): the Oracle reader asks the same one.
QZORX_API GeoDatabaseFeatureClassChooser GeoDatabaseGetFeatureClassChooser();

// Whether a text is usable as one condition of one statement: no statement
// separator and no comment outside quoted literals.
QZORX_API bool GeoDatabaseIsOneCondition(const char* text);

class QZORX_API CGeoDatabaseReader : public COrbalDatasetSource {
public:
    CGeoDatabaseReader();
    ~CGeoDatabaseReader() override;

    BOOL Open(CGeoDatabaseConnectInfo& info, CString& featureClass, const char* view = nullptr);
    int Close();
    int IsOpen() override { return m_bOpen; }
    long GetNumFeatures() override { return m_nCurrentCount; }
    EnumShapeType GetShapeType() override { return m_ShapeType; }
    EnumFeatureType GetFeatureType() override { return m_FeatureType; }
    BOOL MoveFirst();
    BOOL NextFeature();
    BOOL IsEOF();
    int ReadFeature() override;
    void SetArraySize();
    int GetObjectID();
    COleVariant GetCurrentFieldValue(const char* name);
    CString GetCurrentFieldValueAsString(const char* name);
    BOOL GetFields(CArray<_ADO_FIELD>& fields);
    BOOL Requery();
    // Whether a query or a fetch of the feature recordset failed.
    bool DatabaseError() const { return m_bDatabaseError; }

    // --- the feature source interface ----------------------------------------
    int Export2Shapefile(const char* path, CMap<int, bool>* selection, CStringArray* fields) override;
    int Export2Shapefile(const char* path, const char* whereClause, CStringArray* fields) override;
    int Export2Shapefile(COrbalDatasetClient* client, void* user, const char* path, CStringArray* fields) override;
    void Display(CDC* dc, COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin, double ymin,
                 double xmax, double ymax, const char* styleField, int pixelTolerance) override;
    void RangeSearchHint(const char*) override {}
    void RangeSearch(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                     ORX_RangeSearchMode mode, void* user) override;
    void RangeSearch(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin, double ymin,
                     double xmax, double ymax, void* user, int pixelTolerance) override;
    int Identify(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax, double x, double y,
                 double tolerance, void* user) override;
    int Identify(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin, double ymin,
                 double xmax, double ymax, double x, double y, double tolerance, void* user,
                 int pixelTolerance) override;
    int IdentifyByObjectID(COrbalDatasetClient* client, int objectId, ORX_RangeSearchMode mode, void* user) override;
    int IdentifyByObjectID(COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin, double ymin,
                           double xmax, double ymax, int objectId, void* user) override;
    int SelectByPoint(COrbalDatasetClient* client, double x, double y, double tolerance, void* user) override;
    int SelectByRect(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                     ORX_SelectionModeEnum mode, void* user) override;
    int SelectByPolygon(COrbalDatasetClient* client, double* X, double* Y, int* partSizes, int partCount,
                        ORX_SelectionModeEnum mode, void* user) override;
    int SelectByArc(COrbalDatasetClient* client, double* X, double* Y, int* partSizes, int partCount,
                    double distance, void* user) override;
    int SelectByQuery(COrbalDatasetClient* client, const char* whereClause, void* user) override;
    int FindNearest(double x, double y, double tolerance, double* distance) override;
    int SetFilter(const char* whereClause) override;
    int CalculateExtents(const char* whereClause, double* xmin, double* ymin, double* xmax, double* ymax) override;
    int CalculateNumFeatures(const char* whereClause, long* count) override;
    int Find(CStringArray& fieldNames, const char* text, int substring, int unused, int collectValues,
             const char* whereClause, CStringArray& values, CArray<int>& objectIds) override;
    long GetFieldCount() override { return static_cast<long>(m_FieldNames.GetSize()); }
    int GetFieldNames(CStringArray& names) override;
    CString GetFieldName(int index) override;
    ORX_DataTypeEnum GetFieldType(const char* name) override;
    ORX_DataTypeEnum GetFieldType(int index) override;
    int GetFieldSize(const char* name, long* size, long* definedSize, unsigned* precision, unsigned* scale) override;
    int GetFieldSize(int index, long* size, long* definedSize, unsigned* precision, unsigned* scale) override;
    int ReadArrayObjectID(CArray<int>& ids) override;
    int ReadAttributes(int objectId, CMap<CString, COleVariant>& values) override;
    int ReadAttributes(int objectId, CArray<COleVariant>& values) override;
    int ReadCurrentAttributes(CMap<CString, COleVariant>& values) override;
    int ReadCurrentAttributes(CArray<COleVariant>& values) override;
    COleVariant& GetFieldValue(int objectId, const char* name) override;
    COleVariant& GetFieldValue(int objectId, int index) override;
    void GetFieldValueHint(CArray<int>& objectIds, CArray<int>& fieldIndexes) override;
    long GetBinaryFieldSize(int objectId, const char* name) override;
    long GetBinaryFieldSize(int objectId, int index) override;
    int GetBinaryFieldValue(int objectId, const char* name, unsigned char* buffer, long size) override;
    int GetBinaryFieldValue(int objectId, int index, unsigned char* buffer, long size) override;
    double GetFeatureDimension(int objectId) override;
    void GetFeatureDimensionHint(CArray<int>& objectIds) override;
    int GetFeatureExtent(int objectId, double* xmin, double* ymin, double* xmax, double* ymax) override;
    int GetFieldDistinctValues(const char* name, CStringArray& values, CUIntArray& counts) override;
    int GetFieldDistinctValues(int index, CStringArray& values, CUIntArray& counts) override;
    int GetFieldStringMap(const char* name, CMap<int, CString>& map) override;
    int GetFieldDoubleMap(const char* name, CMap<int, double>& map) override;
    int GetFieldIntMap(const char* name, CMap<int, int>& map) override;

    // --- what the tests and the index builder look at -------------------------
    const CString& FeatureClassName() const { return m_strClass; }
    const CString& SourceName() const { return m_strSource; }
    const CString& GeometryFieldName() const { return m_strGeometryField; }
    double GridOriginX() const { return m_dGridOriginX; }
    double GridOriginY() const { return m_dGridOriginY; }
    double GridSize() const { return m_dGridSize; }
    bool IsPointTable() const { return m_bPointTable; }
    bool FastFilter() const { return m_bFastFilter; }
    long TotalCount() const { return m_nTotalCount; }
    // Whether Open counts a feature class's features (the default). A
    // caller that counts them otherwise (the index builder, beside its
    // reading) opens without: the count is then 0.
    void SetCountOnOpen(bool on) { m_bCountOnOpen = on; }
    // The statements this reader has run (counted for the tests of the
    // prefetch hints) and the last one, as written before the rewrite.
    long StatementCount() const { return m_nStatements; }
    const CString& LastStatement() const { return m_strLastStatement; }

    // The cell bounds of a window as the candidate query uses them (the
    // lower y bound one row below the row of ymin).
    static void WindowCells(double ox, double oy, double size, double xmin, double ymin, double xmax, double ymax,
                            long& gx1, long& gy1, long& gx2, long& gy2);
    // A coordinate's cell, truncated toward zero.
    static long Cell(double value, double origin, double size);

    // The candidate query of a window (ascending or descending OBJECTID).
    // A failure leaves no query open, so callers just return.
    BOOL FilterFeature(double xmin, double ymin, double xmax, double ymax, int ascending);

private:
    // Opens a query in the feature recordset and reads its first record.
    BOOL OpenQuery(const CString& sql, const std::vector<COleVariant>& params = {});
    void CloseQuery();
    // A whole small result at once (metadata, counts), on the reader's connection.
    bool QueryAll(const CString& sql, const std::vector<COleVariant>& params, std::vector<std::vector<COleVariant>>& rows,
                  std::vector<vortana::db::FieldInfo>* fields = nullptr);
    int CurrentColumn(const char* name) const;
    int ListFeatureClass(CStringArray& names, CStringArray& descriptions);
    BOOL AttributesFindFeature(int objectId);
    CString Quote(const CString& name) const;
    CString IndexTable() const;
    // The filter as a condition: " WHERE ( f )" or empty.
    bool FilterUsable() const;
    void CaptureFields(const std::vector<vortana::db::FieldInfo>& fields);
    int FieldIndex(const char* name, bool exactCase) const;
    static bool IsSystemColumn(const char* name);
    // Whether the feature recordset stands on the record of that id.
    bool OnRecord(int objectId);
    // That record, from the feature recordset or by a look-up.
    bool FindRecord(int objectId);
    // Length or area of the current record.
    double CurrentDimension();
    template <class Map, class Convert>
    int FieldMap(const char* name, Map& map, Convert convert);
    // The frame of the three exports: next() moves to the following record
    // (false at the end) and says whether it is written.
    int ExportRecords(const char* path, CStringArray* fields, long total,
                      const std::function<bool(int& written)>& next);
    template <class Visit>
    void WalkCandidates(Visit visit);

    CGeoDatabaseConnectInfo m_Info;
    CString m_strClass;
    CString m_strSource;
    CString m_strGeometryField;
    int m_nGeometryColumn = -1;
    int m_nObjectIdColumn = -1;
    long m_nTotalCount = 0;
    long m_nCurrentCount = 0;
    double m_dGridOriginX = 0, m_dGridOriginY = 0, m_dGridSize = 1;
    bool m_bGridColumns = false;
    bool m_bPointTable = false;
    bool m_bCountOnOpen = true;
    int m_nXColumn = -1, m_nYColumn = -1;
    bool m_bFastFilter = false;
    int m_bOpen = 0;
    CGeoDatabaseConnection* m_pConnection = nullptr;

    CArray<_ADO_FIELD> m_Fields;
    CStringArray m_FieldNames;
    std::vector<ORX_DataTypeEnum> m_FieldTypes;
    struct SizeValues {
        long defined = 0, actual = 0;
        unsigned scale = 0, precision = 0;
    };
    std::vector<SizeValues> m_FieldSizes;

    // The feature recordset.
    std::unique_ptr<vortana::db::DbCursor> m_pCursor;
    std::vector<vortana::db::FieldInfo> m_CursorFields;
    std::vector<COleVariant> m_Row;
    bool m_bRowValid = false;
    CString m_strQuery;
    std::vector<COleVariant> m_QueryParams;

    // Prefetch caches.
    CMap<long long, COleVariant> m_ValueCache;
    CMap<int, double> m_DimensionCache;
    COleVariant m_SharedValue;

    bool m_bDatabaseError = false;
    long m_nStatements = 0;
    CString m_strLastStatement;
};
