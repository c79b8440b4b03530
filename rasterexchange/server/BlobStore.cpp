// Rows of the Blob table: adding, touching, reading (with the search for
// files moved together with the database) and the checksum verification.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "AtomicFile.h"
#include "BlobRecord.h"
#include "Blowfish.h"
#include "Connections.h"
#include "DateTime.h"
#include "FileUtils.h"
#include "PathResolve.h"
#include "PellixDatabase.h"
#include "Progress.h"

void CBlobRecord::Reset()
{
    // An id of -1 marks a record that no row has filled yet.
    IDTema = IDLayer = IDBlob = -1;
    Locazione.Empty();
    Xmin = Ymin = Xmax = Ymax = 0;
    CRC = CRCcorrente = 0;
    DataCreazione = DataModifica = DataUltimoAccesso = OleDateNow();
    Legenda = NumeroAccessi = 0;
}

// Fills the record from the current row without moving the recordset, so callers advance it
// themselves. At the end of the rows the record keeps its old values.
bool CBlobRecord::Read(CAdoRecordset& rs)
{
    if (rs.IsEOF()) return false;
    IDTema = VariantToLong(rs.GetFieldValue("IDTema"));
    IDLayer = VariantToLong(rs.GetFieldValue("IDLayer"));
    IDBlob = VariantToLong(rs.GetFieldValue("IDBlob"));
    Locazione = VariantToString(rs.GetFieldValue("Locazione"));
    Xmin = VariantToDouble(rs.GetFieldValue("Xmin"));
    Ymin = VariantToDouble(rs.GetFieldValue("Ymin"));
    Xmax = VariantToDouble(rs.GetFieldValue("Xmax"));
    Ymax = VariantToDouble(rs.GetFieldValue("Ymax"));
    CRC = VariantToDouble(rs.GetFieldValue("CRC"));
    CRCcorrente = VariantToDouble(rs.GetFieldValue("CRCcorrente"));
    DataCreazione = VariantToDouble(rs.GetFieldValue("DataCreazione"));
    DataModifica = VariantToDouble(rs.GetFieldValue("DataModifica"));
    Legenda = VariantToLong(rs.GetFieldValue("Legenda"));
    NumeroAccessi = VariantToLong(rs.GetFieldValue("NumeroAccessi"));
    DataUltimoAccesso = VariantToDouble(rs.GetFieldValue("DataUltimoAccesso"));
    return true;
}

uint32_t CRC32Update(uint32_t crc, const void* bytes, size_t length)
{
    if (!bytes) return 0;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    uLong c = crc;
    while (length > 0) {
        // zlib takes the length as a uInt, which may be narrower than size_t, so longer blocks are
        // fed in pieces of 1 GiB. The running value carries over from piece to piece, and a length
        // of 0 returns crc unchanged.
        const uInt n = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        c = crc32(c, p, n);
        p += n;
        length -= n;
    }
    return static_cast<uint32_t>(c);
}

// Starts from 0 and chains CRC32Update over the pieces. An empty file also gives 0, so that result
// alone does not tell it from a missing or unreadable one.
uint32_t FileCRC(const char* path)
{
    if (!path || !*path) return 0;
    const std::string native = vortana::ResolvePath(path).string();
    std::FILE* f = std::fopen(native.c_str(), "rb");
    if (!f) return 0;
    // Read in pieces: the result is the same as over the whole file at once.
    std::vector<unsigned char> buffer(1 << 16);
    uint32_t crc = 0;
    size_t n;
    bool ok = true;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) crc = CRC32Update(crc, buffer.data(), n);
    // fread returns 0 both at the end of the file and on an error; without this test the checksum
    // of a partly read file would be returned as if it were whole.
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    return ok ? crc : 0;
}

long DecipherFile(const CBlowfish& cipher, const char* source, const char* target)
{
    if (!source || !*source || !target || !*target) return 0;
    std::FILE* f = std::fopen(vortana::ResolvePath(source).c_str(), "rb");
    if (!f) return 0;
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError) return 0;
    // Decrypts in place and passes whole blocks only: of 21 bytes the first 16 are deciphered and
    // the last 5 stay as read.
    cipher.Decrypt(bytes.data(), bytes.size() - bytes.size() % 8);
    return vortana::WriteFileAtomic(vortana::ResolvePath(target),
                                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
               ? 1
               : 0;
}

namespace {

// A path that names its own root: a drive letter, or a leading separator.
bool isAbsolute(const CString& path)
{
    // A colon anywhere in the path counts as a drive, and both kinds of separator are accepted
    // because stored paths may use either.
    const char* s = path.c_str();
    return std::strchr(s, ':') != nullptr || s[0] == '/' || s[0] == '\\';
}

CString joinPath(const char* folder, const char* rest)
{
    CString out = folder;
    // Adds a separator only after a non-empty folder that lacks one, so an empty folder leaves the
    // rest relative.
    if (!out.IsEmpty() && out[out.GetLength() - 1] != '/' && out[out.GetLength() - 1] != '\\') out += "/";
    out += rest;
    return out;
}

}  // namespace

// Replaces record.Locazione with a place where the file exists, trying in order the stored path,
// firstFolder, baseFolder/subFolder and, if search is set, the folder tree of the database file.
// The first hit wins. When nothing is found the stored path stays, so the caller still has to
// expect a missing file. The change is made in the record in memory; the table row is not
// rewritten here.
void CPellixDatabase::findMovedBlob(CBlobRecord& record, bool search, const char* firstFolder,
                                    const char* baseFolder, const char* subFolder)
{
    if (!FileExists(record.Locazione) && !isAbsolute(record.Locazione)) {
        if (firstFolder && *firstFolder) {
            const CString candidate = joinPath(firstFolder, record.Locazione);
            if (FileExists(candidate)) record.Locazione = candidate;
        }
        // Tested again because the step above may already have found the file, and firstFolder
        // takes precedence.
        if (!FileExists(record.Locazione) && baseFolder && *baseFolder && subFolder && *subFolder) {
            const CString candidate = joinPath(joinPath(baseFolder, subFolder), record.Locazione);
            if (FileExists(candidate)) record.Locazione = candidate;
        }
    }
    // Unlike the two folder attempts, this one also covers absolute paths, which is how a database
    // moved to another place finds its blobs. It looks for the bare file name, so the folder part
    // of the stored path plays no role in the match.
    if (search && !FileExists(record.Locazione)) {
        CString name = GetFileNameFromPath(record.Locazione);
        const CString ext = GetExtensionFromPath(record.Locazione);
        if (!ext.IsEmpty()) name += "." + ext;
        // found carries the file name into the search and the full path out of it; name itself is
        // kept for the empty test.
        CString found = name;
        if (!name.IsEmpty() && FindFileInFolderTree(GetFolderFromPath(m_path), found)) record.Locazione = found;
    }
}

// Appends a row without looking for one with the same three ids; callers that may be rewriting a
// blob have TouchBlob or TouchBlobWithCRC for a row that already exists.
bool CPellixDatabase::AddBlob(long idTema, long idLayer, long idBlob, const char* path, double xmin, double ymin,
                              double xmax, double ymax, uint32_t crc)
{
    CAdoRecordset rs;
    // Adding needs the columns, not the rows already there.
    if (!openQuery(rs, "SELECT * FROM [Blob] WHERE 1 = 0", true)) return false;
    noteWrite();
    const COleDateTime now = COleDateTime::GetCurrentTime();
    if (!rs.AddNew()) return false;
    rs.SetFieldValue("IDTema", idTema);
    rs.SetFieldValue("IDLayer", idLayer);
    rs.SetFieldValue("IDBlob", idBlob);
    rs.SetFieldValue("Locazione", path ? path : "");
    rs.SetFieldValue("Xmin", xmin);
    rs.SetFieldValue("Ymin", ymin);
    rs.SetFieldValue("Xmax", xmax);
    rs.SetFieldValue("Ymax", ymax);
    // Stored as a double, which holds every unsigned 32-bit value exactly, up to 4294967295; a
    // signed 32-bit number could not. CRCcorrente stays 0 until CalculateCurrentCRC fills it.
    rs.SetFieldValue("CRC", static_cast<double>(crc));
    rs.SetFieldValue("CRCcorrente", 0.0);
    rs.SetFieldValue("DataCreazione", now);
    rs.SetFieldValue("DataModifica", now);
    rs.SetFieldValue("DataUltimoAccesso", now);
    rs.SetFieldValue("Legenda", 0L);
    rs.SetFieldValue("NumeroAccessi", 0L);
    return rs.Update() != 0;
}

// Removes the table row and leaves the blob's file on disk to the caller. False also when there is
// no such row.
bool CPellixDatabase::DeleteBlob(long idTema, long idLayer, long idBlob)
{
    CAdoRecordset rs;
    if (!openBlobRow(rs, idTema, idLayer, idBlob, true) || rs.IsEOF()) return false;
    noteWrite();
    return rs.Delete() != 0;
}

// Shared by the methods that work on one row. True means that the query opened, not that a row was
// found, so callers test IsEOF before using the recordset. forChange asks for a recordset that can
// be written.
bool CPellixDatabase::openBlobRow(CAdoRecordset& rs, long idTema, long idLayer, long idBlob, bool forChange)
{
    CString sql;
    sql.Format("SELECT * FROM [%s] WHERE [%s] = %ld AND [%s] = %ld AND [%s] = %ld", "Blob", "IDTema", idTema,
               "IDLayer", idLayer, "IDBlob", idBlob);
    return openQuery(rs, sql, forChange);
}

// Marks a blob as modified now and leaves its stored CRC alone, which suits a change whose
// checksum is set separately through SetBlobCRC.
bool CPellixDatabase::TouchBlob(long idTema, long idLayer, long idBlob)
{
    CAdoRecordset rs;
    if (!openBlobRow(rs, idTema, idLayer, idBlob, true) || rs.IsEOF()) return false;
    noteWrite();
    if (!rs.SetFieldValue("DataModifica", COleDateTime::GetCurrentTime())) return false;
    return rs.Update() != 0;
}

// Replaces the stored CRC without moving DataModifica.
bool CPellixDatabase::SetBlobCRC(long idTema, long idLayer, long idBlob, uint32_t crc)
{
    CAdoRecordset rs;
    if (!openBlobRow(rs, idTema, idLayer, idBlob, true) || rs.IsEOF()) return false;
    noteWrite();
    if (!rs.SetFieldValue("CRC", static_cast<double>(crc))) return false;
    return rs.Update() != 0;
}

// Sets the date and the checksum in one Update, so the row is not left with the new date beside
// the old CRC between two writes.
bool CPellixDatabase::TouchBlobWithCRC(long idTema, long idLayer, long idBlob, uint32_t crc)
{
    CAdoRecordset rs;
    if (!openBlobRow(rs, idTema, idLayer, idBlob, true) || rs.IsEOF()) return false;
    noteWrite();
    if (!rs.SetFieldValue("DataModifica", COleDateTime::GetCurrentTime())) return false;
    if (!rs.SetFieldValue("CRC", static_cast<double>(crc))) return false;
    return rs.Update() != 0;
}

// Loads a span of blob numbers, both ends included, with one query instead of one per blob. A span
// of numbers runs across whole rows of the grid, so it can bring in blobs outside the rectangle
// wanted; the map lets the caller pick by number, and a number absent from it has no row. The map
// is emptied even when the query then fails.
bool CPellixDatabase::ReadLayerBlobs(long idTema, long idLayer, long firstBlob, long lastBlob,
                                     std::unordered_map<long, CBlobRecord>& records)
{
    records.clear();
    CString sql;
    sql.Format("SELECT * FROM [%s] WHERE [%s] = %ld AND [%s] = %ld AND [%s] BETWEEN %ld AND %ld", "Blob", "IDTema",
               idTema, "IDLayer", idLayer, "IDBlob", firstBlob, lastBlob);
    CAdoRecordset rs;
    if (!openQuery(rs, sql)) return false;
    while (!rs.IsEOF()) {
        CBlobRecord record;
        record.Read(rs);
        // With no folders given, the stored path is tried first and then the tree search.
        findMovedBlob(record, true, nullptr, nullptr, nullptr);
        records[record.IDBlob] = record;
        rs.MoveNext();
    }
    return true;
}

// On false, record is left as it was. True means that the row was read; the file it names may
// still be missing after the search.
bool CPellixDatabase::ReadBlob(long idTema, long idLayer, long idBlob, CBlobRecord& record, bool search,
                               const char* firstFolder, const char* baseFolder, const char* subFolder)
{
    CAdoRecordset rs;
    if (!openBlobRow(rs, idTema, idLayer, idBlob, false) || rs.IsEOF()) return false;
    record.Read(rs);
    findMovedBlob(record, search, firstFolder, baseFolder, subFolder);
    return true;
}

// Rows arrive in the database's order, not the order asked for, so blobs is rewritten to keep
// blobs[i] matching records[i]. Asking for 7, 3, 9 when the rows 3 and 7 come back leaves blobs as
// 3, 7, 9 and the third record untouched. A freshly built record still has IDBlob -1 there, which
// tells the caller that no row filled it.
bool CPellixDatabase::ReadBlobs(long idTema, long idLayer, long count, long* blobs, CBlobRecord* records,
                                bool search, const char* firstFolder, const char* baseFolder, const char* subFolder)
{
    if (count <= 0 || !blobs || !records) return false;
    CString list;
    list.Format("%ld ", blobs[0]);
    for (long i = 1; i < count; ++i) {
        CString item;
        item.Format(", %ld", blobs[i]);
        list += item;
    }
    CString sql;
    sql.Format("SELECT * FROM [%s] WHERE [%s] = %ld AND [%s] = %ld AND [%s] IN ( %s )", "Blob", "IDTema", idTema,
               "IDLayer", idLayer, "IDBlob", list.c_str());
    CAdoRecordset rs;
    if (!openQuery(rs, sql)) return false;
    // Bounded by count as well as by the rows, because both arrays hold count entries and a query
    // could return more rows than ids.
    for (long i = 0; i < count && !rs.IsEOF(); ++i) {
        records[i].Read(rs);
        blobs[i] = records[i].IDBlob;
        findMovedBlob(records[i], search, firstFolder, baseFolder, subFolder);
        rs.MoveNext();
    }
    return true;
}

// Recomputes the checksum of each blob file of a theme into CRCcorrente and leaves CRC as it was,
// so that the two can be compared afterwards. False for an unknown theme or when the user cancels.
bool CPellixDatabase::CalculateCurrentCRC(const char* themeName)
{
    CTemaRaster theme;
    if (!ThemeByName(themeName, theme)) return false;
    CString sql;
    sql.Format("SELECT * FROM [%s] WHERE [%s] = %ld", "Blob", "IDTema", theme.IDTema);
    CAdoRecordset rs;
    if (!openQuery(rs, sql, true)) return true;
    const long n = rs.GetRecordCount();
    if (n > 0) rs.MoveFirst();
    SetProgressMode(ProgressMode::OwnDialog, nullptr, "Brevant - Pellix", "Calcolo CRC corrente per il blob");
    ProgressStart("Brevant - Pellix", "Calcolo CRC corrente per il blob", 0, n > 0 ? n : 0, 0, true);
    noteWrite();
    long k = 0;
    while (!rs.IsEOF()) {
        ++k;
        const CString path = VariantToString(rs.GetFieldValue("Locazione"));
        // The path is used as stored, without the search of findMovedBlob. A file that cannot be
        // read gets 0.
        rs.SetFieldValue("CRCcorrente", static_cast<double>(FileCRC(path)));
        rs.Update();
        CString label = GetFileNameFromPath(path);
        label += "." + GetExtensionFromPath(path);
        // A false result means that the user cancelled. The row was updated before this call, so
        // the rows handled so far, this one included, keep their new values.
        if (!ProgressStep(k, 1, label)) {
            plx::MessageBox("Attenzione!\n\nOperazione di calcolo del CRC annullata dall'utente...\n",
                            "Brevant - Pellix", PLX_MB_ICONINFORMATION, 1);
            rs.Close();
            ProgressEnd();
            return false;
        }
        rs.MoveNext();
    }
    ProgressEnd();
    return true;
}

long PLXsvr2_CalculateCRC(long index, const char* themeName)
{
    CPellixDatabase* db = plx::ConnectionAt(index);
    if (!db) return 0;
    // 0 covers an unusable index, an unknown theme and a cancelled run alike.
    return db->CalculateCurrentCRC(themeName ? themeName : "") ? 1 : 0;
}
