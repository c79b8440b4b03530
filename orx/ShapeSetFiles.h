// The files of a shapefile set as both shapefile readers open and describe
// them: the mapped ".shp", the ".att" list of names and the header facts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Collections.h"
#include "CString.h"

namespace vortana::shp {

// Opens and maps the ".shp" read-only. Each of fd, size and view is set as
// soon as it is known, so the caller's Close releases what a failure leaves.
// A private mapping is also advised for sequential reading; otherwise the
// mapping is shared.
bool MapShapeFile(const CString& shp, bool privateSequential, int* fd, int64_t* size, const unsigned char** view);

// The first word of each line of the ".att" file, as UTF-8; none when the
// file is missing.
void ReadAttNames(const CString& att, CStringArray& names);

// The header of the set as text: type, extents and whether it has Z and M;
// count gets the record count of the ".shx" that shxPath(path, "shx") names.
CString DescribeShapeSet(const char* path, int* count, CString (*shxPath)(const char*, const char*));

// Whether the set's type has Z and M; 0 when path is not a set.
int ShapeSetHasZHasM(const char* path, int* hasZ, int* hasM);

// The records of a ".dbf" marked deleted (first byte '*'), and where each
// live one stands among the rows of a reader that hides deleted records
// (the dBase tables of the database layer). Records and rows count from 1.
// Shape record n always goes with ".dbf" record n: a record whose row is
// deleted is no feature.
class DeletedRecords {
public:
    // Reads the marks of the records the file holds (never more than its
    // header counts). False, with no record deleted, when it cannot be read.
    bool Read(const std::string& native, int headerLength, int recordLength);
    void Clear();
    bool Any() const { return !m_rowOfRecord.empty(); }
    // Records the file holds, deleted ones included, and the live ones.
    int64_t Records() const { return m_records; }
    int64_t LiveRecords() const { return Any() ? static_cast<int64_t>(m_recordOfRow.size()) : m_records; }
    bool IsDeleted(int64_t record) const
    {
        return Any() && record >= 1 && record <= m_records && m_rowOfRecord[static_cast<size_t>(record - 1)] == 0;
    }
    // The live row of a record: 0 when it is deleted or past the records.
    int64_t RowOfRecord(int64_t record) const;
    // The record of a live row: 0 when there is no such row.
    int64_t RecordOfRow(int64_t row) const;

private:
    int64_t m_records = 0;
    std::vector<int32_t> m_rowOfRecord;  // by record - 1; empty when no record is deleted
    std::vector<int32_t> m_recordOfRow;  // by row - 1
};

}  // namespace vortana::shp
