/*
 * Gives GeoDatabase objects integer handles and forwards the exported GEODB calls to them. A call
 * passes its handle through object(), which throws on a bad one, and then works on the store or
 * its feature recordset. Failed opens, closes and coordinate reads become texts thrown from one
 * static buffer. Texts and arrays are handed out as pointers into static storage shared by all
 * handles, so a caller must copy them before repeating the same call. The two listing functions
 * take no handle and use a connection of their own that lasts for the call.
 */
#include "Qzorxcli.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "AdoTable.h"
#include "AdoTypes.h"
#include "BuildVariant.h"
#include "GeoDatabase.h"
#include "HandleTable.h"

VORTANA_DELIVERABLE(OrxCli);

using qzorxcli::GeoDatabase;

namespace {

// Built on the first call, so a handle can be requested during static initialisation of another
// unit without meeting an unconstructed table.
vortana::HandleTable<GeoDatabase>& handles()
{
    static vortana::HandleTable<GeoDatabase> table;
    return table;
}

// The table never shrinks: its size is one past the highest slot ever taken.
int& tableSize()
{
    static int size = 0;
    return size;
}

// Holds the text of the last throw; the next raise() overwrites it, so a handler that keeps the
// message must copy it.
char g_error[1024];

// The text is copied to static storage because the handler runs after the frame that built it is
// gone, as with the local array in raiseOpenWhere. Texts over 1023 characters are cut. The thrown
// type is char*, which a handler for std::exception does not catch.
[[noreturn]] void raise(const char* text)
{
    std::snprintf(g_error, sizeof g_error, "%s", text);
    throw static_cast<char*>(g_error);
}

const char* const kBadIndex = "Indice del GeoDatabase non corretto.";
const char* const kNoObject = "GeoDatabase corrispondente all'indice non presente.";
// The only text here with a %s: it has to go through raiseOpenWhere, since raise() copies its
// argument literally and would show the placeholder.
const char* const kOpenWhere = "Errore nella apertura del GeoDatabase con la clausola where:\n %s";
const char* const kOpenCustom = "Errore nella apertura del GeoDatabase con select custom.";
const char* const kClose = "Errore nella chiusura del GeoDatabase.";
const char* const kCoordinates = "Errore nella lettura delle coordinate dal GeoDatabase.";

// Separates two errors: with a table size of 3, handles -1 and 3 are out of range, while handle 1
// after its deletion is in range but has no object. The returned shared_ptr keeps the store alive
// until the caller's expression or variable ends.
std::shared_ptr<GeoDatabase> object(int handle)
{
    if (handle < 0 || handle >= tableSize()) raise(kBadIndex);
    auto g = handles().Get(handle);
    if (!g) raise(kNoObject);
    return g;
}

// One result buffer per text operation, valid until that operation runs again.
const char* keep(CString& buffer, const CString& text)
{
    // The pointer returned belongs to the buffer and not to the store's field, so it does not
    // depend on the store living on. Asking the same function about another handle replaces the
    // text.
    buffer = text;
    return buffer.c_str();
}

// Back the pointers given out by GetCoordinates. One set serves all handles, so reading a second
// store invalidates the arrays of the first.
std::vector<double> g_x, g_y;
std::vector<unsigned> g_parts;

void raiseOpenWhere(const char* where)
{
    char text[1024];
    std::snprintf(text, sizeof text, kOpenWhere, where ? where : "");
    raise(text);
}

}  // namespace

int Qzorxcli_GEODB_New()
{
    const int h = handles().Add(std::make_shared<GeoDatabase>());
    // Grows only when a new slot was taken. With size 2 and slot 0 freed, Add can return 0 again
    // and the size stays 2.
    if (h >= tableSize()) tableSize() = h + 1;
    return h;
}

int Qzorxcli_GEODB_Delete(int handle)
{
    // Called only for its check: a bad or already deleted handle throws before Remove is reached.
    object(handle);
    handles().Remove(handle);
    return 1;
}

int Qzorxcli_GEODB_SetSource(int handle, const char* database, const char* featureTable, const char* coordTable,
                             const char* idField, const char* posField, const char* xField, const char* yField)
{
    return object(handle)->SetSource(database, featureTable, coordTable, idField, posField, xField, yField);
}

const char* Qzorxcli_GEODB_GetDatabaseType(int handle)
{
    object(handle);
    return "MDB400_EXPLICIT";
}

const char* Qzorxcli_GEODB_GetDatabaseName(int handle)
{
    static CString buffer;
    return keep(buffer, object(handle)->connection.GetDataSource());
}

const char* Qzorxcli_GEODB_GetTableNameFeature(int handle)
{
    static CString buffer;
    return keep(buffer, object(handle)->featureTable);
}
const char* Qzorxcli_GEODB_GetTableNameCoords(int handle)
{
    static CString buffer;
    return keep(buffer, object(handle)->coordTable);
}
const char* Qzorxcli_GEODB_GetFieldNameID(int handle)
{
    static CString buffer;
    return keep(buffer, object(handle)->idField);
}
const char* Qzorxcli_GEODB_GetFieldNamePOS(int handle)
{
    static CString buffer;
    return keep(buffer, object(handle)->posField);
}
const char* Qzorxcli_GEODB_GetFieldNameX(int handle)
{
    static CString buffer;
    return keep(buffer, object(handle)->xField);
}
const char* Qzorxcli_GEODB_GetFieldNameY(int handle)
{
    static CString buffer;
    return keep(buffer, object(handle)->yField);
}

int Qzorxcli_GEODB_OpenWhereClause(int handle, const char* where, const char* fields, int forceReopen, int* reopened)
{
    auto g = object(handle);
    const int r = g->OpenWhereClause(where, fields, forceReopen, false);
    // Throws before the output is written, so *reopened keeps the caller's value on failure. On
    // success it is 0 or 1, while the function itself returns 1 in both cases.
    if (r < 0) raiseOpenWhere(where);
    if (reopened) *reopened = r;
    return 1;
}

int Qzorxcli_GEODB_ReOpenWhereClause(int handle, const char* where, const char* fields)
{
    // Passes reopenOnly as true and never forces. Whether the store was really opened again is not
    // reported to the caller.
    if (object(handle)->OpenWhereClause(where, fields, 0, true) < 0) raiseOpenWhere(where);
    return 1;
}

int Qzorxcli_GEODB_OpenCustomSQLselect(int handle, const char* featureSelect, const char* coordSelect,
                                       int forceReopen, int* reopened)
{
    const int r = object(handle)->OpenCustom(featureSelect, coordSelect, forceReopen, false);
    if (r < 0) raise(kOpenCustom);
    if (reopened) *reopened = r;
    return 1;
}

int Qzorxcli_GEODB_ReOpenCustomSQLselect(int handle, const char* featureSelect, const char* coordSelect)
{
    if (object(handle)->OpenCustom(featureSelect, coordSelect, 0, true) < 0) raise(kOpenCustom);
    return 1;
}

int Qzorxcli_GEODB_IsOpen(int handle) { return object(handle)->IsOpen(); }

int Qzorxcli_GEODB_Close(int handle)
{
    // The store signals a failed close with 0, unlike the opens, which use a negative value.
    if (!object(handle)->Close()) raise(kClose);
    return 1;
}

int Qzorxcli_GEODB_MoveFirst(int handle) { return object(handle)->MoveFirst(); }
int Qzorxcli_GEODB_MoveLast(int handle) { return object(handle)->MoveLast(); }
int Qzorxcli_GEODB_MoveNext(int handle) { return object(handle)->MoveNext(); }
int Qzorxcli_GEODB_MovePrevious(int handle) { return object(handle)->MovePrevious(); }
int Qzorxcli_GEODB_IsEOF(int handle) { return object(handle)->features.IsEOF(); }
int Qzorxcli_GEODB_IsBOF(int handle) { return object(handle)->features.IsBOF(); }
long Qzorxcli_GEODB_GetFieldCount(int handle) { return object(handle)->features.GetFieldCount(); }

const char* Qzorxcli_GEODB_GetFieldName(int handle, long index)
{
    static CString buffer;
    return keep(buffer, object(handle)->features.GetFieldName(index));
}

long Qzorxcli_GEODB_GetFieldType(int handle, long index) { return object(handle)->features.GetFieldType(index); }
long Qzorxcli_GEODB_GetFieldType(int handle, const char* name) { return object(handle)->features.GetFieldType(name); }

int Qzorxcli_GEODB_GetFieldSize(int handle, long index, long* definedSize, long* actualSize)
{
    return object(handle)->features.GetFieldSize(index, definedSize, actualSize);
}
int Qzorxcli_GEODB_GetFieldSize(int handle, const char* name, long* definedSize, long* actualSize)
{
    return object(handle)->features.GetFieldSize(name, definedSize, actualSize);
}

long Qzorxcli_GEODB_GetRecordCount(int handle) { return object(handle)->features.GetRecordCount(); }

VARIANT Qzorxcli_GEODB_GetFieldValue(int handle, long index) { return object(handle)->features.GetFieldValue(index); }
VARIANT Qzorxcli_GEODB_GetFieldValue(int handle, const char* name)
{
    return object(handle)->features.GetFieldValue(name);
}

int Qzorxcli_GEODB_GetCoordinates(int handle, double** x, double** y, unsigned** partCounts, int* pointCount,
                                  int* partCount)
{
    auto g = object(handle);
    // A read that finds no point throws here, so the pointers below are set only after a
    // successful read. Each output may be null when the caller has no use for it.
    if (!g->GetCoordinates(g_x, g_y, g_parts)) raise(kCoordinates);
    if (x) *x = g_x.data();
    if (y) *y = g_y.data();
    if (partCounts) *partCounts = g_parts.data();
    if (pointCount) *pointCount = static_cast<int>(g_x.size());
    if (partCount) *partCount = static_cast<int>(g_parts.size());
    return 1;
}

int Qzorxcli_GEODB_FindID(int handle, VARIANT id) { return object(handle)->FindID(id); }

const char* Qzorxcli_UTIL_TableList(const char* database)
{
    static CString buffer;
    CAdoConnection c;
    c.SetACCESS2000(database);
    // Null means that the database could not be opened; an opened database without a list gives an
    // empty text instead.
    if (!c.Open(adModeRead)) return nullptr;
    const char* list = ADO_TableList(c, 1);
    CString text = list ? list : "";
    // One name a line, line feeds only.
    text.Remove('\r');
    while (!text.IsEmpty() && text.Right(1) == "\n") text = text.Left(text.GetLength() - 1);
    return keep(buffer, text);
}

const char* Qzorxcli_UTIL_FieldList(const char* database, const char* table)
{
    static CString buffer;
    CAdoConnection c;
    c.SetACCESS2000(database);
    if (!c.Open(adModeRead)) return nullptr;
    CString text;
    AdoQuietScope quiet;
    CAdoTable t;
    // A null or unknown table, or one that fails to open, skips the loop and yields an empty text,
    // which callers can tell from the null of a failed connection.
    if (table && ADO_ExistTable(c, table) && t.Open(c, table)) {
        for (long i = 0; i < t.GetFieldCount(); ++i) {
            // The separator goes before every name but the first, so the list has no trailing line
            // feed: ID and POS give "ID\nPOS".
            if (i) text += "\n";
            text += t.GetFieldName(i);
        }
        t.Close();
    }
    return keep(buffer, text);
}
