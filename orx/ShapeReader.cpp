#include "ShapeReader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <filesystem>

#include "AdoException.h"
#include "DbfFile.h"
#include "FileUtils.h"
#include "PathResolve.h"
#include "ShapeFile.h"
#include "ShapeRecord.h"
#include "ShapeSetFiles.h"
#include "SqlNames.h"
#include "TempFiles.h"

namespace {

using vortana::shp::LoadBigI32;
using vortana::shp::LoadF64;
using vortana::shp::LoadI32;

void Fit(CArray<double>& a, int64_t n)
{
    a.vec().resize(static_cast<size_t>(n));
}

std::filesystem::file_time_type ModifiedTime(const CString& path, bool* ok)
{
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(ShapeNativePath(path), ec);
    *ok = !ec;
    return t;
}

}  // namespace

CShapeReader::CShapeReader()
{
    m_HitOffsets.reserve(8192);
    m_HitNumbers.reserve(8192);
    Close();
}

CShapeReader::~CShapeReader()
{
    Close();
}

int CShapeReader::Close()
{
    if (m_pShx) std::fclose(m_pShx);
    m_pShx = nullptr;
    if (m_pView) munmap(const_cast<unsigned char*>(m_pView), static_cast<size_t>(m_nFileSize));
    m_pView = nullptr;
    if (m_nFd >= 0) ::close(m_nFd);
    m_nFd = -1;
    if (m_bIndexOpen) {
        try {
            Qzspndx_Close(m_Index);
        } catch (const char*) {
            // Nothing more can be done with an index that does not close.
        }
        m_bIndexOpen = false;
    }
    if (!m_strNdxCopy.IsEmpty()) {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::path(m_strNdxCopy.str()), ec);
        m_strNdxCopy.Empty();
    }
    m_nPosition = m_nFileSize = m_nFirstRecord = m_nRecordPosition = 0;
    m_nRecords = m_nShxRecords = 0;
    m_nOrdinal = 0;
    m_nTableRows = 0;
    m_Deleted.Clear();
    m_RowNames.clear();
    m_bNoFields = false;
    m_Rows.Close();
    m_bRowsUsable = m_bRowsDirect = false;
    m_FeatureType = FEATURE_NONE;
    m_ShapeType = SHP_NULL;
    ResetExtents();
    {
        AdoQuietScope quiet;  // closing what failed to open is no news
        m_Attributes.Close();
        m_Connection.Close();
    }
    m_strTable.Empty();
    m_strShp.Empty();
    m_strShx.Empty();
    m_strDbf.Empty();
    m_strNdx.Empty();
    m_strAtt.Empty();
    m_AttNames.RemoveAll();
    m_PartSizes.RemoveAll();
    m_nParts = 0;
    m_X.RemoveAll();
    m_Y.RemoveAll();
    m_Z.RemoveAll();
    m_M.RemoveAll();
    m_nPoints = 0;
    ResetFieldValueCache();
    m_pNotifier = nullptr;
    m_nProgressTotal = m_nProgressPosition = 0;
    return 1;
}

int CShapeReader::Open(const char* path)
{
    Close();
    m_strOpenError.Empty();
    // A filter belongs to the set it was made on.
    ClearFilter();
    if (!path || !FileExists(path)) return 0;
    ResetFieldValueCache();
    auto fail = [&]() {
        Close();
        return 0;
    };
    EnumShapeType type = SHP_NULL;
    m_FeatureType = ShapeReadHeaderType(path, &type);
    m_ShapeType = type;
    if (m_FeatureType == FEATURE_NONE) return fail();
    m_strShp = ShapeSiblingPath(path, "shp");
    m_strShx = ShapeSiblingPath(path, "shx");
    m_strDbf = ShapeSiblingPath(path, "dbf");
    m_strNdx = ShapeSiblingPath(path, "ndx");
    m_strAtt = ShapeSiblingPath(path, "att");
    if (!FileExists(m_strShp) || !FileExists(m_strShx) || !FileExists(m_strDbf)) return fail();
    {
        // A set whose texts cannot be read as it declares is not read at all:
        // guessed texts would travel on as if they were right.
        TextCodePage page;
        std::string why;
        if (!CodePageOfTable(ShapeNativePath(m_strDbf).string(), &page, &why)) {
            fail();
            m_strOpenError = why;
            return 0;
        }
    }
    const long records = ShapeRecordCount(m_strShx);
    if (records < 0 || records > INT32_MAX) return fail();
    m_nRecords = m_nShxRecords = static_cast<int32_t>(records);

    m_pShx = std::fopen(ShapeNativePath(m_strShx).c_str(), "rb");
    if (!m_pShx) return fail();
    if (!vortana::shp::MapShapeFile(m_strShp, false, &m_nFd, &m_nFileSize, &m_pView)) return fail();
    // An index claiming records that the ".shp" has no room for is not trusted.
    if (!ShapeRecordCountFits(m_nRecords, m_nFileSize)) return fail();

    m_dXmin = m_dFilterXmin = LoadF64(m_pView + 36);
    m_dYmin = m_dFilterYmin = LoadF64(m_pView + 44);
    m_dXmax = m_dFilterXmax = LoadF64(m_pView + 52);
    m_dYmax = m_dFilterYmax = LoadF64(m_pView + 60);
    m_dZmin = LoadF64(m_pView + 68);
    m_dZmax = LoadF64(m_pView + 76);
    m_dMmin = LoadF64(m_pView + 84);
    m_dMmax = LoadF64(m_pView + 92);

    // The table is read under the file's own name, whatever its length or
    // the characters in it: the dBase backend names each table after its file.
    m_strTable = ShapeNativePath(m_strDbf).stem().string();
    int opened = 0;
    long liveRows = -1;
    bool rowsOpened = false;
    // A valid table may declare no field at all: its rows are counted from
    // the header and every row reads as no values.
    {
        dbf_file probe;
        const std::string native = ShapeNativePath(m_strDbf).string();
        if (DBFOPEN(&probe, native.c_str(), nullptr)) {
            m_bNoFields = probe.fields == 0;
            if (m_bNoFields) m_nTableRows = static_cast<long>(probe.records);
            // Counting the live rows here lets them be read as the records
            // are, instead of all of them on opening.
            else if (m_Deleted.Read(native, probe.header_length, probe.record_length)) liveRows = m_Deleted.LiveRecords();
            rowsOpened = !m_bNoFields && m_Rows.Open(native, probe);
            DBFCLOSE(&probe);
        }
    }
    try {
        m_Connection.SetDBF(m_strDbf);
        if (!m_Connection.Open(adModeRead)) return fail();
        opened = m_bNoFields ? 1 : m_Attributes.OpenSQL(m_Connection, "Select * from " + BracketName(m_strTable), adLockReadOnly,
                                      adOpenStatic, nullptr, adUseNone)
                     ? 1
                     : 0;
        if (opened && !m_bNoFields) {
            // Counted from the file, the rows are read as the walk reaches
            // them (a load then reads them while its server stores the rows
            // before); otherwise the recordset reads them all to count them.
            m_nTableRows = liveRows >= 0 ? liveRows : m_Attributes.GetRecordCount();
            if (m_nTableRows > 0) m_Attributes.MoveFirst();
            m_bRowsUsable = liveRows >= 0 && rowsOpened && m_Rows.Fields() == m_Attributes.GetFieldCount();
        }
    } catch (CAdoException& e) {
        e.DumpError();
        if (!m_Connection.IsOpen()) return fail();
        opened = 0;
        m_nTableRows = 0;
    }
    m_nFirstRecord = m_nPosition = SHAPE_HEADER_SIZE;

    if (IsSinglePointShapeType(type)) m_nIndexType = 1;
    else if (IsAcceptedShapeType(type)) m_nIndexType = 0;
    else {
        m_nIndexType = 2;
        return fail();
    }
    m_bHasZ = ShapeTypeHasZ(type) ? 1 : 0;
    m_bHasM = ShapeTypeHasM(type) ? 1 : 0;
    if (m_nRecords > 0 && !OpenIndex()) return fail();
    ReadAttFile();
    return opened;
}

void CShapeReader::ReadAttFile()
{
    vortana::shp::ReadAttNames(m_strAtt, m_AttNames);
}

// --- the spatial index ------------------------------------------------------------

bool CShapeReader::OpenIndex()
{
    bool shpOk = false, ndxOk = false;
    const auto shpTime = ModifiedTime(m_strShp, &shpOk);
    const auto ndxTime = ModifiedTime(m_strNdx, &ndxOk);
    const bool fresh = shpOk && ndxOk && !(ndxTime < shpTime);
    if (fresh) {
        const std::string native = ShapeNativePath(m_strNdx).string();
        try {
            m_Index = Qzspndx_Open(native.c_str(), m_nIndexType, 16, true);
            m_bIndexOpen = Qzspndx_IsValid(m_Index);
            if (m_bIndexOpen) return true;
        } catch (const char*) {
            m_bIndexOpen = false;
        }
        if (::access(native.c_str(), W_OK) != 0) {
            // An index we may not write: open a private copy of it.
            const auto copy = vortana::CreateUniqueTempFile("NDX", "ndx");
            std::error_code ec;
            if (copy.empty() ||
                !std::filesystem::copy_file(native, copy, std::filesystem::copy_options::overwrite_existing, ec)) {
                if (!copy.empty()) std::filesystem::remove(copy, ec);
                return false;
            }
            std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                         ec);
            m_strNdxCopy = copy.string();
            try {
                m_Index = Qzspndx_Open(copy.c_str(), m_nIndexType, 16, true);
                m_bIndexOpen = Qzspndx_IsValid(m_Index);
            } catch (const char*) {
                m_bIndexOpen = false;
            }
            return m_bIndexOpen;
        }
        // A writable index that does not open is made again.
    }
    return BuildIndex();
}

bool CShapeReader::BuildIndex()
{
    const std::string native = ShapeNativePath(m_strNdx).string();
    // The index being built is closed on every way out, a throw included (an
    // open handle keeps its file and page pool).
    QzSpatialIndex index{-1, m_nIndexType, 16, false};
    try {
        // The index holds the set's own coordinates, whatever the viewer's are.
        struct NoConversion {
            OrxConversionFunction& f;
            OrxConversionFunction saved;
            explicit NoConversion(OrxConversionFunction& g) : f(g), saved(g) { f = nullptr; }
            ~NoConversion() { f = saved; }
        } plain(m_pConversion);
        struct Building {
            bool& flag;
            explicit Building(bool& f) : flag(f) { flag = true; }
            ~Building() { flag = false; }
        } building(m_bBuildingIndex);
        index = Qzspndx_Create(native.c_str(), m_nIndexType, 16, m_dXmin, m_dYmin, m_dXmax, m_dYmax);
        if (Qzspndx_IsValid(index)) {
            bool stored = true;
            m_nPosition = m_nFirstRecord;
            m_nOrdinal = 0;
            while (stored && ReadFeature()) {
                const int32_t number = m_nOrdinal;
                std::memset(m_IndexRecord, 0, sizeof m_IndexRecord);
                std::memcpy(m_IndexRecord, &number, 4);
                std::memcpy(m_IndexRecord + 8, &m_nRecordPosition, 8);
                if (m_nIndexType == 1)
                    stored = Qzspndx_Store(index, m_dFeatXmin, m_dFeatYmin, m_IndexRecord, 16);
                else
                    stored = Qzspndx_Store(index, m_dFeatXmin, m_dFeatYmin, m_dFeatXmax, m_dFeatYmax, m_IndexRecord, 16);
            }
            const QzSpatialIndex built = index;
            index.slot = -1;
            if (!Qzspndx_Close(built)) stored = false;
            if (!stored) return false;
        } else {
            return false;
        }
        m_nPosition = m_nFirstRecord;
        m_nOrdinal = 0;
        m_Index = Qzspndx_Open(native.c_str(), m_nIndexType, 16, true);
        m_bIndexOpen = Qzspndx_IsValid(m_Index);
    } catch (const char*) {
        m_bIndexOpen = false;
        if (index.slot >= 0) {
            try {
                Qzspndx_Close(index);
            } catch (const char*) {
            }
        }
    }
    return m_bIndexOpen;
}

// --- reading ------------------------------------------------------------------------

int CShapeReader::IsOpen()
{
    return m_pView ? 1 : 0;
}

long CShapeReader::GetNumFeatures()
{
    return IsOpen() ? m_nRecords : 0;
}

EnumShapeType CShapeReader::GetShapeType()
{
    return m_ShapeType;
}

EnumFeatureType CShapeReader::GetFeatureType()
{
    return m_FeatureType;
}

int CShapeReader::MoveFirst()
{
    if (!IsOpen()) return 0;
    m_nPosition = m_nFirstRecord;
    m_nOrdinal = 0;
    m_bRowsDirect = false;
    if (m_nTableRows > 0 && m_bRowsUsable && m_Rows.Rewind()) {
        m_bRowsDirect = true;
        m_Rows.Next();
    } else if (m_nTableRows > 0) {
        try {
            m_Attributes.MoveFirst();
        } catch (CAdoException& e) {
            e.DumpError();
        }
    }
    return 1;
}

int CShapeReader::GetCurrentRowNumber()
{
    if (!IsOpen() || !m_Attributes.HasRecordset() || !OnCurrentRow()) return 0;
    if (m_bRowsDirect) return static_cast<int>(m_Rows.Record() + 1);
    try {
        return RecordOfRow(m_Attributes.GetAbsolutePosition());
    } catch (CAdoException& e) {
        e.DumpError();
        return 0;
    }
}

int CShapeReader::NextFeature()
{
    if (!IsOpen() || !m_Attributes.HasRecordset()) return 0;
    if (m_bRowsDirect) return m_Rows.Next() ? 1 : 0;
    try {
        return m_Attributes.MoveNext() ? 1 : 0;
    } catch (CAdoException& e) {
        e.DumpError();
        return 0;
    }
}

void CShapeReader::SetArraySize()
{
    m_PartSizes.vec().resize(static_cast<size_t>(m_nParts < 0 ? 0 : m_nParts));
    Fit(m_X, m_nPoints);
    Fit(m_Y, m_nPoints);
    if (m_bHasZ) Fit(m_Z, m_nPoints);
    if (m_bHasM) Fit(m_M, m_nPoints);
}

int CShapeReader::FeatureIsInsideFilter(int recordNumber)
{
    if (!IsOpen()) return 0;
    if (!m_bFilterActive) return 1;
    return recordNumber > 0 && recordNumber < static_cast<int>(m_FilterPass.size()) && m_FilterPass[recordNumber];
}

int CShapeReader::ReadFeature()
{
    m_nOrdinalBefore = m_nOrdinal;
    if (!IsOpen() || m_nPosition >= m_nFileSize) return 0;
    m_nPoints = m_nParts = 0;
    if (m_FeatureType < FEATURE_POINT || m_FeatureType > FEATURE_POLYGON || !ReadRecord()) {
        m_nPoints = m_nParts = 0;
        m_PartSizes.vec().clear();
        m_X.vec().clear();
        m_Y.vec().clear();
        m_Z.vec().clear();
        m_M.vec().clear();
        return 0;
    }
    SetArraySize();
    if (m_pConversion) {
        for (int i = 0; i < m_nPoints; ++i) ConvertToViewer(&m_X[i], &m_Y[i]);
        ConvertToViewer(&m_dFeatXmin, &m_dFeatYmin, &m_dFeatXmax, &m_dFeatYmax);
    }
    return 1;
}

bool CShapeReader::ReadRecord()
{
    vortana::shp::RecordTarget target{m_PartSizes, m_X,         m_Y,         m_Z,         m_M,
                                      m_dFeatXmin, m_dFeatYmin, m_dFeatXmax, m_dFeatYmax, m_dFeatZmin,
                                      m_dFeatZmax, m_dFeatMmin, m_dFeatMmax, m_nParts,    m_nPoints};
    for (;;) {
        vortana::shp::RecordHead head;
        if (!vortana::shp::ReadRecordHead(m_pView, m_nFileSize, m_nPosition, &head)) return false;
        m_nRecordPosition = m_nPosition;
        m_nPosition = head.next;
        ++m_nOrdinal;
        // A null record, or one whose row is deleted, is passed over whole:
        // the end of the file after it is no unreadable record. (The index
        // keeps the records of deleted rows all the same; its searches pass
        // over them.)
        if (head.type == 0 || (!m_bBuildingIndex && m_Deleted.IsDeleted(m_nOrdinal))) {
            m_nOrdinalBefore = m_nOrdinal;
            continue;
        }
        // Arrays sized to the record; a point set with Z or M gives a point
        // without them 0 there; points outside any part refuse the record.
        const vortana::shp::DecodeRules rules{};
        return vortana::shp::DecodeRecord(head, m_ShapeType, m_bHasZ != 0, m_bHasM != 0, rules, target);
    }
}

int CShapeReader::SkipUnreadableRecord()
{
    if (!IsOpen()) return 0;
    // The record's content could not be decoded: reading is past it already.
    if (m_nOrdinal > m_nOrdinalBefore) return m_nOrdinal;
    // Its head could not be read: the index says where the next one starts,
    // and whether there was a record at all.
    const int bad = m_nOrdinalBefore + 1;
    if (!m_pShx || bad > m_nShxRecords) return 0;
    m_nOrdinal = bad;
    m_nPosition = m_nFileSize;
    if (bad < m_nShxRecords && std::fseek(m_pShx, 100 + 8 * static_cast<long>(bad), SEEK_SET) == 0) {
        unsigned char entry[4];
        if (std::fread(entry, 1, 4, m_pShx) == 4) {
            const int64_t offset = 2 * static_cast<int64_t>(LoadBigI32(entry));
            if (offset >= m_nFirstRecord && offset < m_nFileSize) m_nPosition = offset;
        }
    }
    return bad;
}

bool CShapeReader::PositionRecord(int recordNumber)
{
    if (!IsOpen() || !m_pShx || recordNumber < 1 || recordNumber > m_nShxRecords) return false;
    if (std::fseek(m_pShx, 92 + 8 * static_cast<long>(recordNumber), SEEK_SET) != 0) return false;
    unsigned char entry[4];
    if (std::fread(entry, 1, 4, m_pShx) != 4) return false;
    const int64_t offset = 2 * static_cast<int64_t>(LoadBigI32(entry));
    if (offset < m_nFirstRecord || offset + 12 > m_nFileSize) return false;
    if (LoadI32(m_pView + offset + 8) == 0) return false;  // a null record has no feature
    if (m_Deleted.IsDeleted(recordNumber)) return false;
    m_nPosition = offset;
    m_nOrdinal = recordNumber - 1;
    return true;
}

// --- static helpers -------------------------------------------------------------------

CString CShapeReader::GetDescription(const char* path, int* count)
{
    return vortana::shp::DescribeShapeSet(path, count, ReplaceFileExtension);
}

int CShapeReader::GetAttributeNames(const char* path, CStringArray& names)
{
    names.RemoveAll();
    if (!path || !FileExists(path)) return 0;
    const CString dbf = ReplaceFileExtension(path, "dbf");
    if (!FileExists(dbf)) return 0;
    return DBF_GetFieldNames(ShapeNativePath(dbf).c_str(), &names);
}

int CShapeReader::GetAttributeDistinctValues(const char* path, const char* field, CStringArray& values)
{
    values.RemoveAll();
    if (!path || !FileExists(path)) return 0;
    const CString dbf = ReplaceFileExtension(path, "dbf");
    if (!FileExists(dbf)) return 0;
    const CString title = ShapeNativePath(dbf).stem().string();
    try {
        CAdoConnection connection;
        connection.SetDBF(dbf);
        if (connection.Open(adModeRead)) {
            CAdoRecordset rs;
            long index = -1;
            if (rs.OpenTable(connection, title, adLockReadOnly, adOpenStatic) &&
                rs.IsFieldNameValid(field ? field : "", &index)) {
                const CString name = rs.GetFieldName(index);
                rs.Close();
                CString sql;
                sql.Format("SELECT DISTINCT %s FROM %s ORDER BY %s", BracketName(name).c_str(),
                           BracketName(title).c_str(), BracketName(name).c_str());
                if (rs.OpenSQL(connection, sql, adLockReadOnly, adOpenStatic)) {
                    while (!rs.IsEOF()) {
                        values.Add(VariantToString(rs.GetFieldValue(0L)));
                        rs.MoveNext();
                    }
                }
            }
            rs.Close();
            connection.Close();
        }
    } catch (CAdoException& e) {
        e.DumpError();
    }
    return 1;
}

int CShapeReader::GetHasZHasM(const char* path, int* hasZ, int* hasM)
{
    return vortana::shp::ShapeSetHasZHasM(path, hasZ, hasM);
}
