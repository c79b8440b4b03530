// The feature source over a native vector file set. Features are reached by
// number through ".oro" and by place through the ".ori" index; a window
// that covers the whole current extent is served by one sequential pass over
// ".oro" instead. Screen operations choose a thinned level by the share of
// the theme the window shows. Attributes live in the "Attributes" table of
// ".orb", read through the database layer on a read-only connection.
//
// ".orx" is mapped read-only; every read is bounded by its size: a record that does not fit,
// or counts that exceed what is left of the file, make ReadFeature answer 0.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "AdoConnection.h"
#include "OrbalDatasetSource.h"
#include "OrbalFileSet.h"
#include "QzSpatialIndex.h"

class QZORX_API COrbalReader : public COrbalDatasetSource, public QzSpatialIndexCaller {
public:
    COrbalReader();
    ~COrbalReader() override;

    int Open(const char* path);
    int Close();
    // ".orx" at its first record and the attribute rows at their first.
    int MoveFirst();
    // The next attribute row.
    int NextFeature();
    // Sequential reading goes on at the record of that number (from 1); 0
    // for a number the set has not.
    int MoveToRecord(int objectId);
    // Sizes the current-feature arrays for the parts and points read.
    void SetArraySize(int parts, int points);
    BOOL FeatureIsInsideFilter(int objectId);
    // The columns of the "Attributes" table, its counter first, as the
    // database layer describes a recordset's fields; 0 when not open.
    BOOL GetFields(CArray<_ADO_FIELD>& fields);

    int IsOpen() override;
    long GetNumFeatures() override;
    EnumShapeType GetShapeType() override;
    EnumFeatureType GetFeatureType() override;
    int ReadFeature() override;
    int Export2Shapefile(const char* path, CMap<int, bool>* selection, CStringArray* fields) override;
    int Export2Shapefile(const char* path, const char* whereClause, CStringArray* fields) override;
    int Export2Shapefile(COrbalDatasetClient* client, void* user, const char* path, CStringArray* fields) override;
    void Display(CDC* dc, COrbalDatasetClient* client, int screenWidth, int screenHeight, double xmin, double ymin,
                 double xmax, double ymax, const char* styleField, int pixelTolerance) override;
    void RangeSearchHint(const char* fieldName) override;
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
    // The condition runs as the WHERE of one read-only SELECT; a text that
    // is not one condition (";" or comment markers outside literals) fails.
    int SetFilter(const char* whereClause) override;
    int CalculateExtents(const char* whereClause, double* xmin, double* ymin, double* xmax, double* ymax) override;
    int CalculateNumFeatures(const char* whereClause, long* count) override;
    // The search text travels as a bound value, never as statement text.
    int Find(CStringArray& fieldNames, const char* text, int substring, int unused, int collectValues,
             const char* whereClause, CStringArray& values, CArray<int>& objectIds) override;
    long GetFieldCount() override;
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
    // A number without a row answers an empty value and caches nothing. The
    // reference stays valid until the next call of the same form on this thread.
    COleVariant& GetFieldValue(int objectId, const char* name) override;
    COleVariant& GetFieldValue(int objectId, int index) override;
    void GetFieldValueHint(CArray<int>& objectIds, CArray<int>& fieldIndexes) override;
    double GetFeatureDimension(int objectId) override;
    void GetFeatureDimensionHint(CArray<int>& objectIds) override;
    int GetFeatureExtent(int objectId, double* xmin, double* ymin, double* xmax, double* ymax) override;
    int GetFieldDistinctValues(const char* name, CStringArray& values, CUIntArray& counts) override;
    int GetFieldDistinctValues(int index, CStringArray& values, CUIntArray& counts) override;
    int GetFieldStringMap(const char* name, CMap<int, CString>& map) override;
    int GetFieldDoubleMap(const char* name, CMap<int, double>& map) override;
    int GetFieldIntMap(const char* name, CMap<int, int>& map) override;

    int Hit(void* record, int size) override;
    int HitRect(double xmin, double ymin, double xmax, double ymax, void* record, int size) override;
    int HitPoint(double x, double y, void* record, int size) override;

    static CString GetDescription(const char* path, int* count);
    // Both answer 1 on success.
    static int GetAttributeNames(const char* path, CStringArray& names);
    static int GetAttributeDistinctValues(const char* path, const char* field, CStringArray& values);

    // Level of the last screen operation: -1 full detail, else 0 to 3.
    int GetChosenLevel() const { return m_nLevel; }
    // Bytes of ".orx" records read since the set was opened.
    int64_t GetBytesRead() const { return m_nBytesRead; }
    // Numbers found by the last search, in reading order.
    const std::vector<int>& GetHitNumbers() const { return m_HitNumbers; }
    // The private copy through which a read-only ".ori" was opened (empty when none).
    CString GetIndexCopyPath() const { return m_strIndexCopy; }
    vortana::db::DbSession* GetSession() { return m_Connection.m_pConnection.get(); }

private:
    void ChooseLevel(double xmin, double ymin, double xmax, double ymax);
    void DoRangeSearch(double xmin, double ymin, double xmax, double ymax);
    auto Hits();  // moves to hit i of the last search within the filter and gives its number
    bool ReadAt(int64_t at, void* out, int64_t bytes);
    bool ReadRecord(bool levelForm);
    bool ReadOffsetRecord(int objectId, uint32_t* box, int64_t* offset);
    bool OpenAttributes();
    void ResetFilter();
    // The row of a number, all columns; false when there is none.
    bool FetchRow(int objectId, std::vector<COleVariant>& row);
    int FieldIndex(const char* name) const;
    // Runs a read-only query; null when it cannot run.
    std::unique_ptr<vortana::db::DbCursor> Query(const CString& sql, const std::vector<COleVariant>& params = {});
    CString Name(const CString& identifier);
    CString Table() { return Name("Attributes"); }
    CString Counter() { return Name("OrbalCounter"); }

    CString m_strOrx, m_strOro, m_strOri, m_strOrb;
    int m_nOrx = -1;
    std::FILE* m_pOro = nullptr;
    int64_t m_nOrxSize = 0;
    int64_t m_nFirstRecord = 0;
    COrbalHeader m_Header;
    OrbalShapeInfo m_Info;
    int m_nOroRecordSize = 24;
    QzSpatialIndex m_Index{-1, 2, 4, false};
    int m_nIndexType = 2;
    CAdoConnection m_Connection;
    std::vector<vortana::db::FieldInfo> m_Fields;
    std::unique_ptr<vortana::db::DbCursor> m_pRows;  // the rows in counter order
    std::vector<COleVariant> m_CurrentRow;
    bool m_bRowValid = false;
    bool m_bLastReadOk = false;
    bool m_bLevelRead = false;  // hit loops of screen operations read level records
    int64_t m_nPosition = 0;    // the current ".orx" position
    int64_t m_nBytesRead = 0;
    CString m_strIndexCopy;
    std::vector<int64_t> m_HitOffsets;
    std::vector<int> m_HitNumbers;
    int m_nLevel = -1;
    int64_t m_nLevelStart = 0;
    double m_dMinimumArea = 0;
    std::unordered_set<int> m_FilterNumbers;
    CArray<int> m_FilterList;
    long m_nFeatures = 0;       // of the set
    long m_nFilteredCount = 0;  // admitted while a filter is set
    CString m_strDisplayField;
    BOOL m_bFixedDisplay = TRUE;
    const unsigned char* m_pView = nullptr;  // ".orx" mapped read-only
};
