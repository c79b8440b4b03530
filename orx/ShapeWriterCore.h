// What both shapefile writers share: the ".shp" and ".shx" streams with
// their headers and records, and the ".dbf" written with the dBase library.
// Calling order: BeginCreate, WriteFeature per feature, EndCreate.
//
// Every feature gets exactly one ".dbf" record (blank when it comes without
// values), so record n of the table always belongs to shape n. Once a write
// fails the writer stays failed: later features and EndCreate answer 0.
//
// The members are written under temporary names beside the set and replace
// the old ones only when EndCreate has completed and flushed all of them; a
// write that fails or is stopped leaves the old set as it was.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "AdoTypes.h"
#include "Collections.h"
#include "DbfFile.h"
#include "FileSetRewrite.h"
#include "OrxTypes.h"
#include "Variant.h"

class QZORX_API CShapeWriterCore {
public:
    CShapeWriterCore(const CShapeWriterCore&) = delete;
    CShapeWriterCore& operator=(const CShapeWriterCore&) = delete;

    int IsOpen() const { return m_pShp != nullptr; }
    EnumShapeType GetShapeType() const { return m_ShapeType; }
    EnumFeatureType GetFeatureType() const { return m_FeatureType; }
    // Records written so far.
    int GetRecordCount() const { return m_nRecords; }
    // Why the last write was refused (a value the field cannot hold); empty
    // when nothing was refused.
    const CString& GetLastError() const { return m_strError; }

protected:
    CShapeWriterCore();
    ~CShapeWriterCore();

    // Steps shared by BeginCreate: type check, paths, the temporary members
    // with both headers and the attribute table. withIndex: a ".ndx" member
    // is written (at m_ndxWrite); otherwise an old ".ndx" goes with the old
    // set. 0 with the writer closed.
    int BeginFiles(const char* path, CArray<_ADO_FIELD>& fields, EnumShapeType type, bool withIndex);
    // Writes the record of one feature; its header offset and box are left
    // in m_nRecordOffset and m_dRec*. 0 when refused or failed.
    int WriteGeometry(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                      CArray<double>& M);
    // Writes a null record (shape type 0, no box): a feature that keeps its
    // place and attributes but has no geometry. Its box is left empty.
    int WriteNullGeometry();
    // One attribute record. markAllNull: a value list of nulls only stores
    // the number 1 in the first field (so the record is not all blank).
    int WriteAttribs(CArray<COleVariant>& values, bool markAllNull);
    int WriteAttribs(CMap<CString, COleVariant>& values);
    // Final headers and the end of the table; 0 when anything failed.
    int FinishFiles();
    // Once every member is closed: when ok, the new members replace the old
    // set (0 when that fails); otherwise they are thrown away.
    int ReplaceSet(int ok);
    // Closes the files; members not yet in place are thrown away.
    void CloseFiles();
    // Marks the set as failed.
    int Fail() { m_bFailed = true; return 0; }

    CString m_strShp, m_strShx, m_strDbf, m_strNdx;
    std::filesystem::path m_ndxWrite;  // where the new ".ndx" is written
    CFileSetRewrite m_Rewrite;
    std::FILE* m_pShp = nullptr;
    std::FILE* m_pShx = nullptr;
    EnumShapeType m_ShapeType = SHP_NULL;
    EnumFeatureType m_FeatureType = FEATURE_NONE;
    int m_nIndexType = 2;
    double m_dXmin, m_dYmin, m_dXmax, m_dYmax, m_dZmin, m_dZmax, m_dMmin, m_dMmax;
    double m_dRecXmin, m_dRecYmin, m_dRecXmax, m_dRecYmax;
    int m_nRecords = 0;
    int m_bOpen = 0;
    bool m_bFailed = false;
    int64_t m_nShpWords = 0;  // after the header
    int64_t m_nShxWords = 0;
    int64_t m_nRecordOffset = 0;  // byte offset of the last record header
    dbf_file m_Table;
    dbf_file* m_pTable = nullptr;
    CMap<CString, int> m_FieldNumbers;  // stored name -> field number from 1
    CArray<int> m_Numeric;             // by field number: 1 numeric, 0 text
    CString m_strError;

private:
    void ResetExtents();
    int WriteHeader(std::FILE* f, int64_t words);
    // false (with m_strError set) when the value cannot be held by the field.
    bool PutValue(int field, const COleVariant& value);
    std::vector<unsigned char> m_Buffer;
};
