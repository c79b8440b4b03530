/*
 * Adds a spatial index to the file writing of the base class. BeginCreate makes the index under
 * its temporary name, features with points add a key to it, and EndCreate closes it before the new
 * set replaces the old. Within a feature the geometry must go first, because it leaves the record
 * number, offset and box that StoreInIndex reads; the attributes follow.
 */
#include "ShapeWriter.h"

#include <cstring>

#include "ShapeFile.h"

CShapeWriter::CShapeWriter() = default;

bool CShapeWriter::IndexOpen() const
{
    // The handle of a closed writer has no index type the library knows.
    return m_Index.slot >= 0 && (m_Index.type == 0 || m_Index.type == 1) && Qzspndx_IsValid(m_Index);
}

CShapeWriter::~CShapeWriter()
{
    Close();
}

int CShapeWriter::Close()
{
    try {
        if (IndexOpen()) Qzspndx_Close(m_Index);
    } catch (...) {
    }
    // This is the closed value that IndexOpen rejects, so a second Close leaves the index library
    // alone.
    m_Index = QzSpatialIndex{-1, 2, 4, false};
    CloseFiles();
    return 1;
}

int CShapeWriter::BeginCreate(const char* path, CArray<_ADO_FIELD>& fields, EnumShapeType type, double xmin,
                              double ymin, double xmax, double ymax)
{
    Close();
    // BeginFiles must come first: it sets m_ndxWrite and m_nIndexType, which the index is created
    // from.
    if (!BeginFiles(path, fields, type, true)) return 0;
    try {
        m_Index = Qzspndx_Create(m_ndxWrite.c_str(), m_nIndexType, 16, xmin, ymin, xmax, ymax);
    } catch (...) {
        Close();  // the text of the index library goes on to the caller
        throw;
    }
    if (!IndexOpen()) {
        Close();
        return 0;
    }
    return 1;
}

int CShapeWriter::StoreInIndex()
{
    if (m_dRecXmin > m_dRecXmax) return 1;  // a record without points has no place
    unsigned char record[16] = {};
    // WriteGeometry has already counted the record, so numbers start at 1. The first record
    // carries number 1 and offset 100, just past the header.
    const int32_t number = m_nRecords;
    std::memcpy(record, &number, 4);
    std::memcpy(record + 8, &m_nRecordOffset, 8);
    bool stored = false;
    try {
        if (m_nIndexType == 1) stored = Qzspndx_Store(m_Index, m_dRecXmin, m_dRecYmin, record, 16);
        else stored = Qzspndx_Store(m_Index, m_dRecXmin, m_dRecYmin, m_dRecXmax, m_dRecYmax, record, 16);
    } catch (...) {
        stored = false;  // an index that cannot grow fails the set like any other write
    }
    return stored ? 1 : Fail();
}

int CShapeWriter::WriteFeature(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                               CArray<double>& M, CArray<COleVariant>& values)
{
    if (!WriteGeometry(partSizes, X, Y, Z, M)) return 0;
    const int indexed = StoreInIndex();
    // If the index store failed, the set is already marked failed and WriteAttribs returns 0
    // without adding a record.
    const int written = WriteAttribs(values, true);
    return indexed && written;
}

int CShapeWriter::WriteFeature(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                               CArray<double>& M, CMap<CString, COleVariant>& values)
{
    if (!WriteGeometry(partSizes, X, Y, Z, M)) return 0;
    const int indexed = StoreInIndex();
    const int written = WriteAttribs(values);
    return indexed && written;
}

int CShapeWriter::WriteNullFeature(CMap<CString, COleVariant>& values)
{
    if (!WriteNullGeometry()) return 0;
    return WriteAttribs(values);
}

int CShapeWriter::EndCreate()
{
    int result = FinishFiles();
    try {
        // The index is closed while still a temporary member, so a failure here keeps the new set
        // from replacing the old one.
        if (IndexOpen() && !Qzspndx_Close(m_Index)) result = 0;
    } catch (...) {
        result = 0;
    }
    m_Index = QzSpatialIndex{-1, 2, 4, false};
    // ReplaceSet must run before CloseFiles, which abandons the rewrite and would throw the new
    // members away.
    result = ReplaceSet(result);
    CloseFiles();
    return result;
}
