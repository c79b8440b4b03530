// The feature source over a shapefile set: ".shp" mapped read-only as a
// whole, a record index (box and offset per record) built from ".shx" when
// the set opens, attributes read from ".dbf" with the dBase library. Spatial
// queries are linear scans of the record index. Filters are not supported.
// Record n goes with ".dbf" record n; a record whose row is marked deleted
// is no feature: reading, searches and look-ups by number pass over it.
//
// Every read is checked against the mapped file: a truncated or corrupt
// record makes ReadFeature answer 0, never a read outside the file.
#pragma once

#include <cstdint>
#include <vector>

#include "CodePage.h"
#include "DbfFile.h"
#include "OrbalDatasetSource.h"
#include "ShapeSetFiles.h"

class QZORX_API CShapeReaderFast : public COrbalDatasetSource {
public:
    CShapeReaderFast();
    ~CShapeReaderFast() override;

    int Open(const char* path);
    // Why the last Open refused the set when it was for a reason of the
    // set's own files (a code page no converter takes); empty otherwise.
    const CString& GetOpenError() const { return m_strOpenError; }
    int Close();
    int MoveFirst();
    // Number of the record ReadFeature read last, null records counted (the
    // ".shx" entry number, which is also the ".dbf" row); 0 before any.
    int GetCurrentRecordNumber() const { return m_nOrdinal; }
    // The position of a record among the live rows of its table, as a
    // recordset over the ".dbf" holds them (deleted rows hidden).
    // 0 for a deleted record.
    long GetLiveRowOfRecord(int recordNumber) const;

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
    int SetFilter(const char* whereClause) override;
    int CalculateExtents(const char* whereClause, double* xmin, double* ymin, double* xmax, double* ymax) override;
    int CalculateNumFeatures(const char* whereClause, long* count) override;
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
    // The reference stays valid until the next call of the same form on this thread.
    COleVariant& GetFieldValue(int objectId, const char* name) override;
    COleVariant& GetFieldValue(int objectId, int index) override;
    void GetFieldValueHint(CArray<int>& objectIds, CArray<int>& fieldIndexes) override;
    double GetFeatureDimension(int objectId) override;
    void GetFeatureDimensionHint(CArray<int>& objectIds) override;
    int GetFeatureExtent(int objectId, double* xmin, double* ymin, double* xmax, double* ymax) override;
    // Sorted ascending: numbers by value; texts ignoring case, and texts that
    // differ only in case by their bytes (so "A" before "a").
    int GetFieldDistinctValues(const char* name, CStringArray& values, CUIntArray& counts) override;
    int GetFieldDistinctValues(int index, CStringArray& values, CUIntArray& counts) override;
    int GetFieldStringMap(const char* name, CMap<int, CString>& map) override;
    int GetFieldDoubleMap(const char* name, CMap<int, double>& map) override;
    int GetFieldIntMap(const char* name, CMap<int, int>& map) override;

    static CString GetDescription(const char* path, int* count);
    static int GetHasZHasM(const char* path, int* hasZ, int* hasM);
    static int GetAttributeNames(const char* path, CStringArray& names);
    static int GetAttributeDistinctValues(const char* path, const char* field, CStringArray& values);

    // The names read from the ".att" file.
    const CStringArray& GetAttNames() const { return m_AttNames; }

private:
    struct IndexEntry {
        double xmin, ymin, xmax, ymax;  // NaN: never selected
        int64_t offset;                 // record header in ".shp"; -1 none
    };

    void BuildRecordIndex();
    void ReadAttFile();
    void DoRangeSearch(double xmin, double ymin, double xmax, double ymax);
    auto Found();  // moves to hit i of the last search and gives its number
    bool PositionRecord(int objectId);   // current position at the record of that id
    bool PositionAttributes(int objectId);
    int FindFieldIndex(const char* name) const;
    COleVariant ValueForm(int index) const;
    CString TextForm(int index) const;
    const dbf_field* Field(int index) const;
    int FieldDecimals(int index) const;
    bool OpenTable(const char* dbfPath);
    bool ReadRecord();  // the record at the current position, null records skipped

    CString m_strShp, m_strShx, m_strDbf, m_strAtt;
    CStringArray m_AttNames;
    int m_nHintField = -1;
    const unsigned char* m_pView = nullptr;
    int m_nFd = -1;
    int64_t m_nPosition = 0;
    int m_nOrdinal = 0;  // number of the record last passed at the current position
    int64_t m_nFileSize = 0;
    int64_t m_nFirstRecord = 0;
    int32_t m_nRecords = 0;
    std::vector<IndexEntry> m_Index;
    std::vector<int64_t> m_ShxOffsets;  // from ".shx" per record; -1 unreadable
    dbf_file m_Table;
    dbf_file* m_pTable = nullptr;
    TextCodePage m_Page;  // of the table's texts and field names
    CString m_strOpenError;
    vortana::shp::DeletedRecords m_Deleted;
    std::vector<int> m_Decimals;  // per field, as the table's descriptors give them
    std::vector<int64_t> m_FoundOffsets;
    CUIntArray m_FoundNumbers;
    int32_t m_nFound = 0;
};
