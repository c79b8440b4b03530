/*
 * Thin entries over the shared helpers that turn their outcomes into the simple results callers
 * expect: a BOOL, an int or a plain string.
 */
#include "SharedHelpers.h"

#include <algorithm>

#include "AdoRecordset.h"
#include "AdoTable.h"
#include "HttpGet.h"

BOOL TakeNextLine(CByteArray& data, CString& line)
{
    line.Empty();
    auto& bytes = data.vec();
    if (bytes.empty()) return FALSE;
    const auto end = std::find(bytes.begin(), bytes.end(), static_cast<uint8_t>('\n'));
    // Includes the line feed if there is one: "ab\ncd" yields "ab\n" and leaves "cd". Without one,
    // cut stays at the end, as stepping past it would be invalid.
    const auto cut = end == bytes.end() ? end : end + 1;
    line = CString(std::string(bytes.begin(), cut));
    bytes.erase(bytes.begin(), cut);
    return TRUE;
}

BOOL HttpGetBytes(const char* url, CByteArray* data, uint32_t flags, int /*reserved*/, CMapStringToString* headers)
{
    if (!url || !data) return FALSE;
    long status = 0;
    if (!HttpGetData(url, data, flags, headers, nullptr, &status)) return FALSE;
    // A file read has no status; anything but 200 from a server is no body.
    const bool file = std::string(url).rfind("file://", 0) == 0;
    if (file ? status != 0 : status != 200) {
        // Drops the body of an error reply so that the caller can't take it for the requested
        // content.
        data->RemoveAll();
        return FALSE;
    }
    return TRUE;
}

void ListFolderFiles(const char* folder, const char* pattern, CStringArray* list) { ListFiles(folder, pattern, list); }

void ListSubFolders(const char* folder, const char* pattern, CStringArray* list) { ListFolders(folder, pattern, list); }

CString GetCurrentFolderPath() { return GetCurrentFolder(); }

int ADO_CreateDatabase(CAdoConnection& connection)
{
    CAdoTable table;
    return table.CreateDatabase(connection) ? 1 : 0;
}

CString CAdoRecordset::GetFieldValueString(long index)
{
    // No exception leaves this method; a failed read gives the same empty string as an empty
    // field.
    try {
        COleVariant value;
        if (!GetFieldValue(index, value)) return CString();
        return VariantToString(value);
    } catch (...) {
        return CString();
    }
}
