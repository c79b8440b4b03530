// The shapefile feature source whose attributes come through the database
// layer: ".shp" mapped read-only as a whole, ".dbf" opened as a recordset on
// a dBase connection (so filters and queries are written as find criteria),
// and location searches through the set's ".ndx" spatial index, which the
// reader builds when it is missing or older than the ".shp".
//
// Record numbers count every record of the set, null records included: record
// n is entry n of ".shx" and row n of the table. The index keeps that number
// with each non-null record, so searches, look-ups by number, attribute rows
// and the filter always agree; a null record is never found by a search and
// a look-up by its number answers 0. A record whose ".dbf" row is marked
// deleted is no feature either: sequential reading and searches pass over
// it, and a look-up by its number answers 0 as for a null record, while the
// numbers of the records after it stay theirs.
//
// Criteria and filter texts are evaluated by the database layer on the rows
// it holds; they never reach a database as SQL. A text that cannot be read is
// written to the database error report and matches no row. Database failures
// are reported there too and give the operation's failure value.
//
// Every read of geometry stays inside the mapped file: a truncated or corrupt
// record makes ReadFeature answer 0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "AdoRecordset.h"
#include "DbaseTables.h"
#include "OrbalDatasetSource.h"
#include "QzSpatialIndex.h"
#include "ShapeSetFiles.h"

class QZORX_API CShapeReader : public COrbalDatasetSource, public QzSpatialIndexCaller {
public:
    CShapeReader();
    ~CShapeReader() override;

    // The result is that of opening the attribute table: 0 with the reader
    // open when only the table failed.
    int Open(const char* path);
    // Why the last Open refused the set when it was for a reason of the
    // set's own files (a code page no converter takes); empty otherwise.
    const CString& GetOpenError() const { return m_strOpenError; }
    int Close();
    int MoveFirst();
    // The recordset of sequential reading to its next row.
    int NextFeature();
    void SetArraySize();
    int FeatureIsInsideFilter(int recordNumber);
    // The table's recordset: its field list and criteria. Its position is
    // not the walk's (see CurrentFieldValue).
    CAdoRecordset& GetRecordsetDBF() { return m_Attributes; }
    // Number of the record whose row sequential reading is on (0 when on none):
    // a caller pairing rows with records moves the rows on (NextFeature)
    // until it reaches the record ReadFeature read.
    int GetCurrentRowNumber();
    // A field of the row sequential reading is on (MoveFirst, NextFeature),
    // found by name without regard to case; empty when there is none.
    COleVariant CurrentFieldValue(const char* name);
    // Whether the ".dbf" row of that record is marked deleted.
    bool IsRecordDeleted(int recordNumber) const { return m_Deleted.IsDeleted(recordNumber); }
    // Number of the record ReadFeature read last (0 before any).
    int GetCurrentRecordNumber() const { return m_nOrdinal; }
    // After ReadFeature answered 0: the number of the record it could not
    // read, with sequential reading moved on to the record after it (by the
    // ".shx" entries); 0 when the records had ended.
    int SkipUnreadableRecord();

    int IsOpen() override;
    long GetNumFeatures() override;
    EnumShapeType GetShapeType() override;
    EnumFeatureType GetFeatureType() override;
    int ReadFeature() override;
    int Export2Shapefile(const char* path, CMap<int, bool>* selection, CStringArray* fields) override;
    int Export2Shapefile(const char* path, const char* whereClause, CStringArray* fields) override;
    // Every record whose geometry can be read is offered to the client with
    // its attributes; the export stops at the first record that cannot be
    // read. 0 when the new set could not be written completely.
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
    // Features within the distance of the polyline are searched for, also
    // those outside the polyline's own box.
    int SelectByArc(COrbalDatasetClient* client, double* X, double* Y, int* partSizes, int partCount,
                    double distance, void* user) override;
    int SelectByQuery(COrbalDatasetClient* client, const char* whereClause, void* user) override;
    int FindNearest(double x, double y, double tolerance, double* distance) override;
    int SetFilter(const char* whereClause) override;
    int CalculateExtents(const char* whereClause, double* xmin, double* ymin, double* xmax, double* ymax) override;
    int CalculateNumFeatures(const char* whereClause, long* count) override;
    // With collectValues 0 each distinct value is given once, with the number
    // of its first row, in the order the values first occur.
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
    // The reference stays valid until the next call of the same form on this
    // thread. An invalid request (reader closed, no such field or record)
    // gives an empty value and leaves the column cache as it was.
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
    static int GetAttributeNames(const char* path, CStringArray& names);
    static int GetAttributeDistinctValues(const char* path, const char* field, CStringArray& values);
    static int GetHasZHasM(const char* path, int* hasZ, int* hasM);

    // The names read from the ".att" file.
    const CStringArray& GetAttNames() const { return m_AttNames; }
    // Path of the private copy of a ".ndx" that could not be opened in place
    // (empty when none); removed by Close.
    const CString& GetNdxCopyPath() const { return m_strNdxCopy; }

private:
    bool OpenIndex();
    bool BuildIndex();
    void ReadAttFile();
    bool ReadRecord();
    // Current position at the record of that number; false for a number out
    // of range, an unreadable entry or a null record.
    bool PositionRecord(int recordNumber);
    void DoRangeSearch(double xmin, double ymin, double xmax, double ymax);
    // Prepares the visit of hit i: false when the filter leaves it out.
    bool PrepareHit(int32_t i);
    auto Hits();  // PrepareHit for the hit loops: moves to hit i and gives its number
    // The attribute recordset on the row of that record; false for a record
    // it has no row of (none, or deleted).
    bool MoveToRow(int recordNumber);
    // A record's position among the table's live rows (0 for a deleted
    // record or none) and back.
    long RowOfRecord(int recordNumber) const
    {
        if (m_Deleted.Any()) return static_cast<long>(m_Deleted.RowOfRecord(recordNumber));
        return recordNumber >= 1 && recordNumber <= m_nTableRows ? recordNumber : 0;
    }
    int RecordOfRow(long row) const { return m_Deleted.Any() ? static_cast<int>(m_Deleted.RecordOfRow(row)) : static_cast<int>(row); }
    // Whether sequential reading is on a row.
    bool OnCurrentRow();
    // A recordset of its own on the reader's table; false when it cannot be opened.
    bool OpenPrivate(CAdoRecordset& rs);
    // Calls visit(row number) for each row of rs meeting the criteria, in row
    // order, until it answers false. False when the criteria cannot be read
    // (then written to the database error report).
    template <class Visit>
    bool ForEachMatch(CAdoRecordset& rs, const CString& criteria, const char* operation, Visit visit);
    void ValuesOfCurrentRow(CAdoRecordset& rs, CArray<COleVariant>& values);
    // Puts the current row's values into a map that holds an entry for each
    // field (entries of other names go); false, the map untouched, when it
    // does not hold them all or the table repeats a name.
    bool RefillCurrentRow(CMap<CString, COleVariant>& values);
    int CollectMap(const char* name, int form, void* map);
    void ClearFilter();
    void UnionFilterExtent(int recordNumber, double* xmin, double* ymin, double* xmax, double* ymax);

    CString m_strShp, m_strShx, m_strDbf, m_strNdx, m_strAtt;
    CString m_strTable;
    CStringArray m_AttNames;
    std::FILE* m_pShx = nullptr;
    int m_nFd = -1;
    const unsigned char* m_pView = nullptr;
    int64_t m_nPosition = 0;
    int64_t m_nFileSize = 0;
    int64_t m_nFirstRecord = 0;
    int32_t m_nRecords = 0;
    int32_t m_nShxRecords = 0;  // entries of ".shx"
    int m_nIndexType = 2;
    int64_t m_nRecordPosition = 0;
    int m_nOrdinal = 0;     // number of the record last passed at the current position
    int m_nOrdinalBefore = 0;  // m_nOrdinal before the record the last ReadFeature tried
    long m_nTableRows = 0;  // rows of the attribute table
    vortana::shp::DeletedRecords m_Deleted;
    bool m_bBuildingIndex = false;  // the index takes every record, deleted rows or not
    std::vector<CString> m_RowNames;  // the table's field names, for RefillCurrentRow
    bool m_bRowNamesDistinct = false;
    std::vector<COleVariant*> m_RowSlots;
    // A table without fields has rows but no recordset: SQL has no form for
    // a result without columns.
    bool m_bNoFields = false;
    CString m_strOpenError;
    CAdoConnection m_Connection;
    CAdoRecordset m_Attributes;
    // Sequential reading takes the rows straight from the ".dbf" (the same
    // values as the recordset's) while m_bRowsDirect; a move of the
    // recordset to a row of its own hands sequential reading back to it.
    vortana::db::DbaseRowReader m_Rows;
    bool m_bRowsUsable = false;
    bool m_bRowsDirect = false;
    QzSpatialIndex m_Index{-1, 2, 4, false};
    bool m_bIndexOpen = false;
    unsigned char m_IndexRecord[16] = {};
    int m_bFixedStyle = 1;
    CString m_strStyleField;
    double m_dMinHitArea = 0.0;
    // The window of the search in progress: the point index widens its cell
    // search, so each point it offers is tested against this window itself.
    double m_dSearchXmin = 0.0, m_dSearchYmin = 0.0, m_dSearchXmax = 0.0, m_dSearchYmax = 0.0;
    std::vector<int64_t> m_HitOffsets;
    std::vector<int32_t> m_HitNumbers;
    int32_t m_nHits = 0;
    std::vector<char> m_FilterPass;  // by record number
    CArray<int> m_FilterList;
    CString m_strNdxCopy;
};
