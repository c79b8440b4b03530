// The feature source over one Oracle Spatial feature class: a table with a
// single-column primary key, one MDSYS.SDO_GEOMETRY column and a row in
// USER_SDO_GEOM_METADATA, read directly or through a view. Only the dataset
// facade's store creates it; it is internal to the library.
//
// Every window operation runs one query on the reader's one search cursor
// (the primary spatial filter over a rectangle, or no spatial condition when
// the window covers the current extent) and walks its rows; an Oracle error
// of a statement the reader runs itself leaves as a CAdoException whose
// source names the operation and the statement.
#pragma once

#include <memory>
#include <unordered_map>

#include "Connection.h"
#include "GeoDatabaseConnectInfo.h"
#include "ObjectCursor.h"
#include "OrbalDatasetSource.h"

class COracleSDOReader : public COrbalDatasetSource {
public:
    COracleSDOReader();
    ~COracleSDOReader() override;
    COracleSDOReader(const COracleSDOReader&) = delete;
    COracleSDOReader& operator=(const COracleSDOReader&) = delete;

    int Open(CGeoDatabaseConnectInfo& info, CString& featureClass, const char* viewName);
    int Close(const char* reason, const CGeoDatabaseConnectInfo* next);
    int Requery();

    int IsOpen() override { return m_conn.IsConnected(); }
    long GetNumFeatures() override { return m_nFilteredCount; }
    EnumShapeType GetShapeType() override { return m_ShapeType; }
    EnumFeatureType GetFeatureType() override { return m_FeatureType; }
    int ReadFeature() override;

    int Export2Shapefile(const char* path, CMap<int, bool>* keys, CStringArray* fieldNames) override;
    int Export2Shapefile(const char* path, const char* where, CStringArray* fieldNames) override;
    int Export2Shapefile(COrbalDatasetClient* client, void* user, const char* path, CStringArray* fieldNames) override;
    void Display(CDC* dc, COrbalDatasetClient* client, int width, int height, double xmin, double ymin, double xmax,
                 double ymax, const char* attribute, int) override;
    void RangeSearchHint(const char* attribute) override;
    void RangeSearch(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                     ORX_RangeSearchMode mode, void* user) override;
    void RangeSearch(COrbalDatasetClient* client, int width, int height, double xmin, double ymin, double xmax,
                     double ymax, void* user, int) override;
    int Identify(COrbalDatasetClient* client, double, double, double, double, double x, double y, double tolerance,
                 void* user) override;
    int Identify(COrbalDatasetClient* client, int width, int height, double xmin, double ymin, double xmax,
                 double ymax, double x, double y, double tolerance, void* user, int) override;
    int IdentifyByObjectID(COrbalDatasetClient* client, int key, ORX_RangeSearchMode mode, void* user) override;
    int IdentifyByObjectID(COrbalDatasetClient* client, int width, int height, double xmin, double ymin, double xmax,
                           double ymax, int key, void* user) override;
    int SelectByPoint(COrbalDatasetClient* client, double x, double y, double tolerance, void* user) override;
    int SelectByRect(COrbalDatasetClient* client, double xmin, double ymin, double xmax, double ymax,
                     ORX_SelectionModeEnum mode, void* user) override;
    int SelectByPolygon(COrbalDatasetClient* client, double* X, double* Y, int* partSizes, int partCount,
                        ORX_SelectionModeEnum mode, void* user) override;
    int SelectByArc(COrbalDatasetClient* client, double* X, double* Y, int* partSizes, int partCount,
                    double distance, void* user) override;
    int SelectByQuery(COrbalDatasetClient* client, const char* where, void* user) override;
    int FindNearest(double x, double y, double radius, double* distance) override;
    int SetFilter(const char* where) override;
    int CalculateExtents(const char* where, double* xmin, double* ymin, double* xmax, double* ymax) override;
    int CalculateNumFeatures(const char* where, long* count) override;
    int Find(CStringArray& fields, const char* text, int partial, int, int allRows, const char* where,
             CStringArray& results, CArray<int>& keys) override;
    long GetFieldCount() override { return static_cast<long>(m_Fields.size()); }
    int GetFieldNames(CStringArray& names) override;
    CString GetFieldName(int index) override;
    ORX_DataTypeEnum GetFieldType(const char* name) override;
    ORX_DataTypeEnum GetFieldType(int index) override;
    int GetFieldSize(const char* name, long* size, long* size2, unsigned* scale, unsigned* precision) override;
    int GetFieldSize(int index, long* size, long* size2, unsigned* scale, unsigned* precision) override;
    int ReadArrayObjectID(CArray<int>& keys) override;
    int ReadAttributes(int key, CMap<CString, COleVariant>& values) override;
    int ReadAttributes(int key, CArray<COleVariant>& values) override;
    int ReadCurrentAttributes(CMap<CString, COleVariant>& values) override;
    int ReadCurrentAttributes(CArray<COleVariant>& values) override;
    COleVariant& GetFieldValue(int key, const char* name) override;
    COleVariant& GetFieldValue(int key, int index) override;
    void GetFieldValueHint(CArray<int>& keys, CArray<int>& fieldIndexes) override;
    double GetFeatureDimension(int key) override;
    void GetFeatureDimensionHint(CArray<int>& keys) override;
    int GetFeatureExtent(int key, double* xmin, double* ymin, double* xmax, double* ymax) override;
    int GetFieldDistinctValues(const char* field, CStringArray& values, CUIntArray& counts) override;
    int GetFieldDistinctValues(int index, CStringArray& values, CUIntArray& counts) override;
    int GetFieldStringMap(const char* field, CMap<int, CString>& map) override;
    int GetFieldDoubleMap(const char* field, CMap<int, double>& map) override;
    int GetFieldIntMap(const char* field, CMap<int, int>& map) override;

    // The window query; 1 with the first row fetched.
    int FilterFeature(double xmin, double ymin, double xmax, double ymax);
    // Loads the attribute texts of one row; 0 when the key has no row.
    int AttributesFindFeature(int key);
    void SetArraySize();

    // What the writer, the locks and the tests use.
    Connection& GetConnection() { return m_conn; }
    const CString& TableName() const { return m_strTable; }
    const CString& ViewName() const { return m_strView; }
    const CString& ShapeColumn() const { return m_strShapeColumn; }
    const CString& KeyColumn() const { return m_strKeyColumn; }
    const CString& SelectList() const { return m_strSelectList; }
    const CArray<CSDODimElement>& Dimensions() const { return m_Dimensions; }

    struct Field {
        CString name;
        ORX_DataTypeEnum type = static_cast<ORX_DataTypeEnum>(0);
        long size = 0;
        int precision = 0;
        int scale = 0;
    };

private:
    void Trace(const char*) {}
    void ReadFields();
    void NormaliseText(int field, CString& text) const;
    int FieldIndex(const char* name) const;
    // A field or column name as the select list writes it.
    static CString SelectName(const CString& name);
    CString Quoted(const CString& name) const;
    // Runs a query on the search cursor: geometry, key and, with a display
    // attribute, its text. 1 with the first row fetched.
    int RunSearchQuery(const CString& sql, const char* source, bool withAttribute);
    // Walks the rows of the search cursor; step answers false to stop.
    template <class Step>
    void SearchLoop(Step step);
    void EndSearch();
    void ResetDisplay();
    int ExportRows(const char* path, CStringArray* fieldNames, long total, const CString& sql, bool perKey,
                   CMap<int, bool>* keys, COrbalDatasetClient* client, void* user);
    void Progress(long counter, long total);
    [[noreturn]] void ThrowOracle(CCursorGeneralException* e, const char* prefix, const CString& sql);
    // A caller's field-map expression: a field name (quoted) or one condition.
    bool FieldExpression(const char* field, CString& expression) const;

    Connection m_conn;
    CGeoDatabaseConnectInfo m_Info;
    CString m_strTable;
    CString m_strView;
    CString m_strShapeColumn;
    CString m_strKeyColumn;
    std::vector<Field> m_Fields;
    CString m_strSelectList;
    std::vector<CString> m_NumberFormats;
    std::vector<CString> m_AttributeTexts;
    int m_nAttributeKey = -1;
    std::unique_ptr<ObjectCursor> m_pSearchCursor;
    CArray<CSDODimElement> m_Dimensions;
    CSDOGeometry m_Geometry;
    void* m_pObject = nullptr;
    void* m_pIndicator = nullptr;
    int m_nCurrentKey = -1;
    short m_nKeyIndicator = 0;
    int m_bFixedDisplay = 1;
    CString m_strDisplayAttribute;
    std::vector<char> m_DisplayBuffer;
    short m_nDisplayIndicator = 0;
    int m_bSearchRunning = 0;
    long m_nViewCount = 0;
    long m_nFilteredCount = 0;
    std::unordered_map<long long, COleVariant> m_ValueCache;
    std::unordered_map<int, SDOExtent> m_ExtentCache;
    std::unordered_map<int, double> m_MeasureCache;
};
