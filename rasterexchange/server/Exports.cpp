// The flat exports: each checks its pointers and hands over to the classes.
#include "PLXsvr2.h"

#include <cstring>

#include "Connections.h"
#include "Progress.h"

namespace {

// Working copy of a caller's user name, as the identification may change it.
CString userCopy(const char* user)
{
    // A null name becomes an empty one, and only the first 1023 characters of a longer name take
    // part in the identification.
    CString copy = user ? user : "";
    if (copy.GetLength() > 1023) copy = copy.Left(1023);
    return copy;
}

// Identifies the user and, when the identification replaced the name, writes the new name back
// into the caller's buffer. A null buffer or a size of 0 only turns the write-back off; the id is
// still returned.
long identifyInto(long index, char* user, size_t userSize, const char* password, long* group)
{
    CString name = user ? user : "";
    const long id = plx::IdentifyUser(index, name, password, group);
    if (user && userSize > 0 && name != CString(user)) {
        // One byte is kept for the terminator: "Manager" into a buffer of 5 becomes "Mana".
        const size_t n = std::min(static_cast<size_t>(name.GetLength()), userSize - 1);
        std::memcpy(user, name.c_str(), n);
        user[n] = '\0';
    }
    return id;
}

// Fills the list that the two GetTheme exports read by position, so it must run before them, and
// each call replaces the earlier result. Clearing comes before the connection check, so an unknown
// index leaves an empty list.
long numThemes(long index, char* user, size_t userSize, const char* password)
{
    std::vector<CString>& list = plx::ThemeList();
    list.clear();
    CPellixDatabase* db = plx::ConnectionAt(index);
    if (!db) return 0;
    long group = 1;
    const long id = identifyInto(index, user, userSize, password, &group);
    db->ListThemes(list, id, group);
    return static_cast<long>(list.size());
}

}  // namespace

extern "C" {

// The result tells only whether the connection opened. The identification's outcome goes to userId
// and groupId, which stay untouched when opening fails.
long PLXsvr2_Init(const char* path, void*, long, long, const char* user, const char* password, long* userId,
                  long* groupId)
{
    const long index = plx::OpenConnection(path);
    if (index < 0) return -1;
    CString name = userCopy(user);
    long group = 1;
    const long id = plx::IdentifyUser(index, name, password, &group);
    if (userId) *userId = id;
    if (groupId) *groupId = group;
    return index;
}

long PLXsvr2_IdentifyUser(long index, const char* user, const char* password, long* groupId)
{
    // A name changed by the identification stays in this copy; the caller doesn't see it.
    CString name = userCopy(user);
    return plx::IdentifyUser(index, name, password, groupId);
}

long PLXsvr2_Close(long index) { return plx::CloseConnection(index); }

long PLXsvr2_GetNumThemes(long index, char* user, const char* password)
{
    // The caller promises room for the fall-back names ("Manager" needs 8).
    return numThemes(index, user, user ? std::max<size_t>(std::strlen(user) + 1, 8) : 0, password);
}

long PLXsvr2_GetNumThemesSized(long index, char* user, long userSize, const char* password)
{
    return numThemes(index, user, userSize > 0 ? static_cast<size_t>(userSize) : 0, password);
}

// Copies the whole record with its terminator, so the buffer must hold the record's length plus
// one. The connection index is ignored: the list is that of the last count call.
long PLXsvr2_GetTheme(long, long position, char* buffer)
{
    const std::vector<CString>& list = plx::ThemeList();
    if (position < 0 || static_cast<size_t>(position) >= list.size() || !buffer) return 0;
    const CString& record = list[static_cast<size_t>(position)];
    std::memcpy(buffer, record.c_str(), static_cast<size_t>(record.GetLength()) + 1);
    return 1;
}

// Returns the record's full length even when the copy is cut: 20 characters into a buffer of 10
// give 9 and a terminator, and the result is 20. A null buffer just asks for the length; -1 means
// a bad position.
long PLXsvr2_GetThemeSized(long position, char* buffer, long bufferSize)
{
    const std::vector<CString>& list = plx::ThemeList();
    if (position < 0 || static_cast<size_t>(position) >= list.size()) return -1;
    const CString& record = list[static_cast<size_t>(position)];
    if (buffer && bufferSize > 0) {
        const size_t n = std::min(static_cast<size_t>(record.GetLength()), static_cast<size_t>(bufferSize - 1));
        std::memcpy(buffer, record.c_str(), n);
        buffer[n] = '\0';
    }
    return record.GetLength();
}

long PLXsvr2_GetThemeExtentGeo(long index, const char* expression, double* minX, double* minY, double* maxX,
                               double* maxY)
{
    CPellixDatabase* db = plx::ConnectionAt(index);
    if (!db) return 0;
    return db->ExpressionGeoExtent(expression, minX, minY, maxX, maxY) ? 1 : 0;
}

long PLXsvr2_SetFullLogMode(long, long mode)
{
    // One flag serves all connections, as the index is ignored.
    plx::FullLogMode() = mode != 0;
    return mode;
}

long PLXsvr2_GetFullLogMode(long) { return plx::FullLogMode() ? 1 : 0; }

void PLXsvr2_NoProgress() { SetProgressMode(ProgressMode::None, nullptr, "", ""); }

void PLXsvr2_SendProgressDefault()
{
    SetProgressMode(ProgressMode::OwnDialog, nullptr, "Brevant - Pellix", "Elaborazione in corso");
}

long PLXsvr2_SendProgressToWnd(IAdvanceWindow* window)
{
    SetProgressMode(ProgressMode::Window, window, "Brevant - Pellix", "Elaborazione in corso");
    return 1;
}

void PLXsvr2_SendProgressToDlg(const char* caption, const char* baseText)
{
    SetProgressMode(ProgressMode::OwnDialog, nullptr, caption, baseText);
}

}  // extern "C"

void PLXsvr2_StatisticsAdd(long index, long user, long theme, long layer, CArray<int>* blobs, double seconds,
                           uint32_t bytes, const char* address)
{
    if (!plx::FullLogMode()) return;
    CAccessoRecord record;
    record.IDUtente = user;
    record.IDTema = theme;
    record.IDLayer = layer;
    if (blobs) {
        for (int i = 0; i < blobs->GetSize(); ++i) {
            // A negative number ends the list, as the -1 CreateImage puts after the last blob: 12,
            // 13, -1, 7 records 12 and 13.
            if ((*blobs)[i] < 0) break;
            record.Blobs.push_back((*blobs)[i]);
        }
    }
    record.Data = OleDateNow();
    // Dividing by 1024.0 keeps fractions: 1536 bytes are 1.5 KB.
    record.QuantitaKB = bytes / 1024.0;
    record.TempoElaborazione = seconds;
    record.IndirizzoRete = address ? address : "";
    if (CPellixDatabase* db = plx::ConnectionAt(index)) db->AddAccessRecords(record);
}
