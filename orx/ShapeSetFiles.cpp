/*
 * Maps a ".shp", reads the names of an ".att" list, answers questions from a set's header, and
 * pairs ".dbf" records with the rows left once deleted ones are hidden. The header questions first
 * check that the path exists, then let ShapeReadHeaderType decide whether it is a set.
 * DeletedRecords::Read scans the first byte of each record and fills two vectors that are inverse
 * to one another. Both stay empty when nothing is deleted, and the lookups then return the number
 * they were given.
 */
#include "ShapeSetFiles.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "Encoding.h"
#include "FileUtils.h"
#include "ShapeFile.h"

namespace vortana::shp {

bool MapShapeFile(const CString& shp, bool privateSequential, int* fd, int64_t* size, const unsigned char** view)
{
    *fd = ::open(ShapeNativePath(shp).c_str(), O_RDONLY | O_CLOEXEC);
    if (*fd < 0) return false;
    struct stat st;
    // A file shorter than the header is refused here, so the header can be read from the view
    // without a length check of its own. The descriptor stays open for the caller to close.
    if (fstat(*fd, &st) != 0 || st.st_size < SHAPE_HEADER_SIZE) return false;
    *size = st.st_size;
    void* mapped = mmap(nullptr, static_cast<size_t>(*size), PROT_READ, privateSequential ? MAP_PRIVATE : MAP_SHARED,
                        *fd, 0);
    if (mapped == MAP_FAILED) return false;
    *view = static_cast<const unsigned char*>(mapped);
    // This is only advice to the kernel; the mapping serves as well when it is refused, so the
    // result is ignored.
    if (privateSequential) madvise(mapped, static_cast<size_t>(*size), MADV_SEQUENTIAL);
    return true;
}

void ReadAttNames(const CString& att, CStringArray& names)
{
    names.RemoveAll();
    if (!FileExists(att)) return;
    std::FILE* f = std::fopen(ShapeNativePath(att).c_str(), "rb");
    if (!f) return;
    char line[256];
    while (std::fgets(line, 255, f)) {  // at most 254 characters at a time
        char word[256];
        // Leading blanks are skipped and a blank line adds no name, so a position in names need
        // not be a line number.
        if (std::sscanf(line, "%255s", word) == 1) names.Add(CString(WindowsTextToUtf8(word)));
    }
    std::fclose(f);
}

CString DescribeShapeSet(const char* path, int* count, CString (*shxPath)(const char*, const char*))
{
    if (!path || !FileExists(path)) return "";
    EnumShapeType type = SHP_NULL;
    if (ShapeReadHeaderType(path, &type) == FEATURE_NONE) return "";
    double box[4] = {0, 0, 0, 0};
    if (std::FILE* f = std::fopen(ShapeNativePath(path).c_str(), "rb")) {
        // The box starts at byte 36 as Xmin, Ymin, Xmax, Ymax. If the file cannot be opened or
        // positioned, the extents stay 0.
        if (std::fseek(f, 36, SEEK_SET) == 0)
            for (double& v : box) v = ShapeFileReadDouble(f, SHAPE_LITTLE_ENDIAN);
        std::fclose(f);
    }
    CString text;
    text.Format("ShapeType = %s\nExtents = (%.10G,%.10G) - (%.10G,%.10G)\nHasZ = %u    HasM = %u",
                GetShapeTypeName(type).c_str(), box[0], box[1], box[2], box[3], ShapeTypeHasZ(type) ? 1u : 0u,
                ShapeTypeHasM(type) ? 1u : 0u);
    // The ".shx" is looked up only when a count is asked for, so shxPath is not called for a null
    // count.
    if (count) *count = static_cast<int>(ShapeRecordCount(shxPath(path, "shx")));
    return text;
}

int ShapeSetHasZHasM(const char* path, int* hasZ, int* hasM)
{
    if (!path || !FileExists(path)) return 0;
    EnumShapeType type = SHP_NULL;
    if (ShapeReadHeaderType(path, &type) == FEATURE_NONE) return 0;
    if (hasZ) *hasZ = ShapeTypeHasZ(type) ? 1 : 0;
    if (hasM) *hasM = ShapeTypeHasM(type) ? 1 : 0;
    return 1;
}

bool DeletedRecords::Read(const std::string& native, int headerLength, int recordLength)
{
    Clear();
    if (recordLength <= 0 || headerLength <= 0) return false;
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    unsigned char count[4];
    if (::fstat(fd, &st) != 0 || ::pread(fd, count, 4, 4) != 4) return false;
    // The top byte is widened before the shift, so a count of 2^31 or more stays positive until it
    // is limited below.
    int64_t n = count[0] | (count[1] << 8) | (count[2] << 16) | (int64_t(count[3]) << 24);
    const size_t len = static_cast<size_t>(recordLength);
    const int64_t body = static_cast<int64_t>(st.st_size) - headerLength;
    const int64_t whole = body > 0 ? body / static_cast<int64_t>(len) : 0;
    // The file may hold fewer records than its header counts: 1000 bytes with a 65-byte header and
    // 20-byte records give 935 / 20 = 46. The INT32_MAX limit keeps row numbers within the int32_t
    // vectors.
    n = std::min({n, whole, int64_t{INT32_MAX}});
    // Whole blocks of records are read, their first bytes looked at.
    const size_t perBlock = std::max<size_t>(1, (size_t{1} << 20) / len);
    std::vector<char> block(perBlock * len);
    std::vector<int32_t> rowOfRecord;
    int32_t live = 0;
    for (int64_t record = 0; record < n;) {
        const size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(perBlock), n - record));
        const off_t at = static_cast<off_t>(headerLength) + static_cast<off_t>(record) * static_cast<off_t>(len);
        if (::pread(fd, block.data(), take * len, at) != static_cast<ssize_t>(take * len)) return false;
        for (size_t k = 0; k < take; ++k) {
            const bool deleted = block[k * len] == '*';
            // The vector is made only at the first deletion, so a table without any costs no
            // memory per record. For the marks live, deleted, live it becomes 1, 0, 2, and
            // m_recordOfRow below becomes 1, 3.
            if (deleted && rowOfRecord.empty()) {
                // The first deleted record: every one before it is live.
                rowOfRecord.resize(static_cast<size_t>(n));
                for (int32_t i = 0; i < live; ++i) rowOfRecord[static_cast<size_t>(i)] = i + 1;
            }
            if (!deleted) ++live;
            if (!rowOfRecord.empty()) rowOfRecord[static_cast<size_t>(record) + k] = deleted ? 0 : live;
        }
        record += static_cast<int64_t>(take);
    }
    // Members are set only after the whole scan, so a failed read leaves the cleared state, in
    // which no record counts as deleted.
    m_records = n;
    m_rowOfRecord = std::move(rowOfRecord);
    if (Any()) {
        m_recordOfRow.reserve(static_cast<size_t>(live));
        for (size_t i = 0; i < m_rowOfRecord.size(); ++i)
            if (m_rowOfRecord[i]) m_recordOfRow.push_back(static_cast<int32_t>(i + 1));
    }
    return true;
}

void DeletedRecords::Clear()
{
    m_records = 0;
    m_rowOfRecord.clear();
    m_recordOfRow.clear();
}

int64_t DeletedRecords::RowOfRecord(int64_t record) const
{
    if (record < 1 || record > m_records) return 0;
    return Any() ? m_rowOfRecord[static_cast<size_t>(record - 1)] : record;
}

int64_t DeletedRecords::RecordOfRow(int64_t row) const
{
    if (row < 1 || row > LiveRecords()) return 0;
    return Any() ? m_recordOfRow[static_cast<size_t>(row - 1)] : row;
}

}  // namespace vortana::shp
