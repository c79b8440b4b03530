// The flat exports: the connection table (one per process, one mutex held
// only while a slot is read, filled or emptied) and the calls by index.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "ClientSupport.h"
#include "ClientTexts.h"
#include "ControlRegistry.h"
#include "ImageBuilder.h"
#include "PLXcli2.h"
#include "PLXsvr2.h"
#include "PellixConnection.h"
#include "ReplyParsers.h"
#include <filesystem>
#include "Progress.h"

using namespace plxcli;

namespace {

// Turns plain C calls that carry an index into work on CPellixConnection records. PLXcli2_Connect
// makes a record, stores it in the table and picks one of three ways to reach the source; later
// calls find the record by its index and read its fields or pass the work on to it.
// PLXcli2_Disconnect ends the link and frees the record, which is valid only until then, since the
// lock covers the slot and not the record. The dialog exports at the end collect their values from
// a control and then go through the same connect and activate calls.
std::mutex g_tableMutex;
// An index is a position in this vector and a null entry is a free slot. Entries are not erased on
// disconnect, so the indexes of the other connections do not shift.
std::vector<CPellixConnection*> g_table;

// Answers null for a negative index, one past the end, or a slot already emptied; the exports turn
// that null into their own failure value. The sign is tested before the cast, as a negative long
// would become a huge size_t.
CPellixConnection* lookup(long index)
{
    std::lock_guard lock(g_tableMutex);
    if (index < 0 || static_cast<size_t>(index) >= g_table.size()) return nullptr;
    return g_table[static_cast<size_t>(index)];
}

// Reuses the first free slot before growing: with {A, null, C} the new record gets index 1, with
// {A, B} the table grows and it gets 2. The iterator is taken from insert() because growth may
// move the storage.
long addSlot(CPellixConnection* c)
{
    std::lock_guard lock(g_tableMutex);
    auto it = std::find(g_table.begin(), g_table.end(), nullptr);
    if (it == g_table.end()) it = g_table.insert(g_table.end(), nullptr);
    *it = c;
    return static_cast<long>(it - g_table.begin());
}

// Empties the slot and hands ownership to the caller, who deletes the record after the lock is
// released. A second call for the same index gets null, and deleting null does nothing.
CPellixConnection* takeSlot(long index)
{
    std::lock_guard lock(g_tableMutex);
    if (index < 0 || static_cast<size_t>(index) >= g_table.size()) return nullptr;
    CPellixConnection* c = g_table[static_cast<size_t>(index)];
    g_table[static_cast<size_t>(index)] = nullptr;
    return c;
}

// Every record left when the library unloads is freed; live links are
// ended first (by the record's destructor). The images and the server
// connections the records hold belong to the image and server libraries'
// tables, which may already be gone at that point of the process's end:
// those libraries release them themselves.
struct TableLife {
    // g_tableLife is defined after the mutex and the table in this source, so it is destroyed
    // before them and both are still usable here.
    ~TableLife()
    {
        std::vector<CPellixConnection*> all;
        {
            std::lock_guard lock(g_tableMutex);
            // Moves the records out under the lock, so that their destructors run with the mutex
            // free.
            all.swap(g_table);
        }
        for (CPellixConnection* c : all) {
            if (!c) continue;
            // -1 marks "none" in both fields, so the destructor finds no image or server
            // connection to release.
            c->m_lastImage = -1;
            c->m_serverIndex = -1;
            delete c;
        }
    }
} g_tableLife;

// A std::string must not be built from a null pointer, so null from a C caller becomes an empty
// text.
std::string text(const char* s) { return s ? s : ""; }

// Answered by the text queries for an unknown index: the caller gets a readable pointer that it
// must not free.
const char kEmpty[] = "";

// Why the last failed PLXcli2_Connect of this thread failed: its record is
// freed with the failure, so the text is kept here and read with the index
// the call answered (-1). Per thread, as two threads may connect at once.
thread_local std::string t_connectError;
// Kept apart from the text, so that a failure which left an empty message still counts as a
// failure.
thread_local bool t_connectFailed = false;

}  // namespace

extern "C" {

long PLXcli2_Connect(const char* user, const char* password, const char* server, long port, long http)
{
    ClearExtentCache();
    // Cleared at the start of each attempt, so after a success index -1 is again just a bad index.
    t_connectFailed = false;
    t_connectError.clear();
    auto* c = new CPellixConnection;
    // The slot is taken before connecting, so the record already knows its index while the link is
    // being set up; a failure gives the slot back below.
    const long index = addSlot(c);
    c->m_index = index;
    const std::string whole = text(server);
    // Only the part before the first '#' is tested as a file: "/data/a.plx#x" gives "/data/a.plx",
    // while m_server keeps the whole text. Without a '#', find() answers npos and substr() takes
    // everything.
    const std::string path = whole.substr(0, whole.find('#'));
    // Both separators are accepted, and the directory is cut off first so that a dot in it is not
    // taken for the extension: "/srv.d/base" has none.
    const size_t slash = path.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // A name that starts with its only dot, such as ".plx", counts as having no extension.
    const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
    c->m_http = http != 0;
    c->m_server = whole;
    c->m_port = port;
    c->m_user = text(user);
    c->m_password = text(password);
    bool ok = false;
    std::error_code ec;
    // An existing file wins over the http flag. The form with an error code reports a failed
    // lookup as false instead of throwing through a C export.
    if (!path.empty() && std::filesystem::is_regular_file(path, ec)) {
        ok = c->ConnectInProcess(path);
    } else if (c->m_http) {
        ok = c->ConnectHttp();
    } else if (strcasecmp(extension.c_str(), "plx") != 0) {
        // Reached only when the name does not end in "plx", in either case. "missing.PLX" without
        // the http flag therefore fails at once, with no socket attempt.
        ok = c->ConnectSocket();
    }
    if (!ok) {
        // The text must be copied before the delete two lines on, which destroys m_error with its
        // record.
        t_connectError = c->m_error;
        t_connectFailed = true;
        delete takeSlot(index);
        return -1;
    }
    return index;
}

// Answers 1 for a known index, whatever state its link was in, and 0 for an unknown one.
long PLXcli2_Disconnect(long index)
{
    CPellixConnection* c = lookup(index);
    if (!c) return 0;
    c->m_server.clear();
    c->m_port = 0;
    c->m_user.clear();
    // The characters are overwritten first, because clear() alone need not touch the buffer.
    std::fill(c->m_password.begin(), c->m_password.end(), '\0');
    c->m_password.clear();
    c->FreeLastImage();
    if (c->m_inProcess) {
        PLXsvr2_Close(c->m_serverIndex);
        // The server connection is closed now, so its index must not stay in the record for a
        // later step to use.
        c->m_serverIndex = -1;
    } else if (!c->m_http && c->HasSocket() && c->IsLinkAlive()) {
        // Only a socket link that exists and is still alive is ended here; HTTP connections skip
        // this branch.
        c->EndLink();
    }
    c->m_inProcess = false;
    c->m_dbPath.clear();
    // From here on the index is free, and a later PLXcli2_Connect may answer the same number for
    // another source.
    delete takeSlot(index);
    return 1;
}

long PLXcli2_IsConnected(long index)
{
    CPellixConnection* c = lookup(index);
    return c && c->IsConnected() ? 1 : 0;
}

// The field depends on the kind of connection: in-process and HTTP pictures use m_window, a socket
// link uses m_linkWindow. The choice is made from the flags at the time of the call, so the
// connection must exist first.
long PLXcli2_SendMessageToWnd(long index, IAdvanceWindow* window)
{
    CPellixConnection* c = lookup(index);
    if (!c) return 0;
    if (c->m_inProcess || c->m_http)
        c->m_window = window;
    else
        c->m_linkWindow = window;
    return 1;
}

long PLXcli2_SetPixelDimension(long index, double size)
{
    CPellixConnection* c = lookup(index);
    if (!c) return 0;
    c->m_pixelSize = size;
    return 1;
}

long PLXcli2_SetPixelDimensionDefault(long index) { return PLXcli2_SetPixelDimension(index, 0.00028); }

long PLXcli2_SetPixelDimensionFromHdc(long index, const VortanaDC* dc)
{
    const int res = vortana::GetDeviceCaps(dc, vortana::HORZRES);
    // A width of zero would otherwise be the divisor below; the size already set stays unchanged.
    if (res <= 0) return 0;
    return PLXcli2_SetPixelDimension(index, vortana::GetDeviceCaps(dc, vortana::HORZSIZE) * 0.001 / res);
}

double PLXcli2_GetPixelDimension(long index)
{
    CPellixConnection* c = lookup(index);
    return c ? c->m_pixelSize : 0;
}

long PLXcli2_SetWaitTime(long index, double seconds)
{
    CPellixConnection* c = lookup(index);
    if (!c) return 0;
    c->m_waitTime = seconds;
    return 1;
}

double PLXcli2_GetWaitTime(long index)
{
    CPellixConnection* c = lookup(index);
    return c ? c->m_waitTime : 0;
}

// The log mode belongs to the in-process server, so HTTP and socket connections answer 0, as an
// unknown index does.
long PLXcli2_SetFullLogMode(long index, long on)
{
    CPellixConnection* c = lookup(index);
    if (!c || !c->m_inProcess) return 0;
    return PLXsvr2_SetFullLogMode(c->m_serverIndex, on);
}

long PLXcli2_GetFullLogMode(long index)
{
    CPellixConnection* c = lookup(index);
    if (!c || !c->m_inProcess) return 0;
    return PLXsvr2_GetFullLogMode(c->m_serverIndex);
}

void PLXcli2_SendProgressDefault() { PLXsvr2_SendProgressDefault(); }
void PLXcli2_NoProgress() { PLXsvr2_NoProgress(); }

long PLXcli2_GetErrorSized(long index, char* buffer, size_t size)
{
    // Index -1 has no record; it reads the text kept by this thread's failed connect. With no such
    // failure the call falls through to lookup(), which rejects -1.
    if (index == -1 && t_connectFailed) {
        CopyText(buffer, size, t_connectError);
        return 0;
    }
    CPellixConnection* c = lookup(index);
    if (!c) return -1;
    CopyText(buffer, size, c->m_error);
    return 0;
}

// Passes the length of the text plus its terminator as the size, so nothing is cut and the
// caller's buffer must be that large.
long PLXcli2_GetError(long index, char* buffer)
{
    if (index == -1 && t_connectFailed) return PLXcli2_GetErrorSized(index, buffer, t_connectError.size() + 1);
    CPellixConnection* c = lookup(index);
    if (!c) return -1;
    return PLXcli2_GetErrorSized(index, buffer, c->m_error.size() + 1);
}

// 0 may mean an unknown index, a lost connection or an empty list; only the lost connection sets
// m_error here.
long PLXcli2_GetThemeNumber(long index)
{
    CPellixConnection* c = lookup(index);
    if (!c) return 0;
    if (!c->IsConnected()) {
        c->m_error = kText26105;
        return 0;
    }
    return static_cast<long>(c->m_themes.size());
}

namespace {

// 0: line 0; 1: line 1; 2: the whole record. size 0: the caller's buffer
// holds the whole text.
long themeText(long index, long theme, char* buffer, size_t size, int which)
{
    CPellixConnection* c = lookup(index);
    if (!c) return 0;
    if (!c->IsConnected()) {
        c->m_error = kText26105;
        return 0;
    }
    if (theme < 0 || static_cast<size_t>(theme) >= c->m_themes.size()) {
        c->m_error = kText26106;
        return 0;
    }
    const std::string& record = c->m_themes[static_cast<size_t>(theme)];
    std::string t = record;
    if (which < 2) {
        const auto lines = RecordLines(record);
        // A record with a single line has an empty description, which still counts as success.
        t = static_cast<size_t>(which) < lines.size() ? lines[static_cast<size_t>(which)] : std::string();
    }
    CopyText(buffer, size ? size : t.size() + 1, t);
    return 1;
}

}  // namespace

long PLXcli2_GetThemeName(long index, long theme, char* buffer) { return themeText(index, theme, buffer, 0, 0); }
long PLXcli2_GetThemeDescription(long index, long theme, char* buffer)
{
    return themeText(index, theme, buffer, 0, 1);
}
long PLXcli2_GetThemeAllInfo(long index, long theme, char* buffer) { return themeText(index, theme, buffer, 0, 2); }
long PLXcli2_GetThemeNameSized(long index, long theme, char* buffer, size_t size)
{
    // Size 0 is refused here because themeText() would read it as "the buffer holds the whole
    // text".
    return size ? themeText(index, theme, buffer, size, 0) : 0;
}
long PLXcli2_GetThemeDescriptionSized(long index, long theme, char* buffer, size_t size)
{
    return size ? themeText(index, theme, buffer, size, 1) : 0;
}
long PLXcli2_GetThemeAllInfoSized(long index, long theme, char* buffer, size_t size)
{
    return size ? themeText(index, theme, buffer, size, 2) : 0;
}

long PLXcli2_SetActiveTheme(long index, const char* expression)
{
    CPellixConnection* c = lookup(index);
    return c ? c->SetActiveTheme(expression) : 0;
}

long PLXcli2_GetActiveThemeSized(long index, char* buffer, size_t size)
{
    CPellixConnection* c = lookup(index);
    if (!c) return -1;
    std::string e;
    const long r = c->GetActiveTheme(e);
    // An empty expression leaves the buffer untouched, so the caller must look at the result
    // before reading it.
    if (!e.empty()) CopyText(buffer, size, e);
    return r;
}

long PLXcli2_GetActiveTheme(long index, char* buffer)
{
    CPellixConnection* c = lookup(index);
    if (!c) return -1;
    return PLXcli2_GetActiveThemeSized(index, buffer, c->m_activeTheme.size() + 1);
}

long PLXcli2_GetActiveThemeExtent(long index, long width, long height, double* xmin, double* ymin, double* xmax,
                                  double* ymax, long* pixelWidth, long* pixelHeight, long* bitsPerPixel)
{
    CPellixConnection* c = lookup(index);
    // The four bounds are required; the pixel sizes and the depth may be null, as
    // PLXcli2_GetImageAll passes them.
    if (!c || !xmin || !ymin || !xmax || !ymax) return 0;
    return c->GetActiveThemeExtent(width, height, xmin, ymin, xmax, ymax, pixelWidth, pixelHeight, bitsPerPixel);
}

long PLXcli2_GetImageRect(long index, long width, long height, double xmin, double ymin, double xmax, double ymax,
                          const char* file)
{
    CPellixConnection* c = lookup(index);
    // For an unknown index the failure value depends on the request: 0 when a file name is given,
    // -1 when it is null or empty.
    if (!c) return file && *file ? 0 : -1;
    return c->GetImageRect(width, height, xmin, ymin, xmax, ymax, file);
}

long PLXcli2_GetImagePos(long index, long width, long height, double x, double y, double factor, const char* file)
{
    CPellixConnection* c = lookup(index);
    if (!c) return 0;
    return c->GetImagePos(width, height, x, y, factor, file);
}

// Asks for the extent that goes with this width and height, then requests exactly that rectangle.
// Any extent result other than 1 ends the call with 0, with or without a file name.
long PLXcli2_GetImageAll(long index, long width, long height, const char* file)
{
    CPellixConnection* c = lookup(index);
    if (!c) return 0;
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    if (c->GetActiveThemeExtent(width, height, &xmin, &ymin, &xmax, &ymax, nullptr, nullptr, nullptr) != 1) return 0;
    return c->GetImageRect(width, height, xmin, ymin, xmax, ymax, file);
}

// The pointer leads into the record's own block, so it ends with PLXcli2_Disconnect; a caller that
// needs the text longer must copy it.
const char* PLXcli2_QueryLastImage_ThemeName(long index)
{
    CPellixConnection* c = lookup(index);
    return c ? c->m_block.theme : kEmpty;
}
const char* PLXcli2_QueryLastImage_User(long index)
{
    CPellixConnection* c = lookup(index);
    return c ? c->m_block.user : kEmpty;
}
const char* PLXcli2_QueryLastImage_FileName(long index)
{
    CPellixConnection* c = lookup(index);
    return c ? c->m_block.fileName : kEmpty;
}
long PLXcli2_QueryLastImage_ImageType(long index)
{
    CPellixConnection* c = lookup(index);
    return c ? c->m_block.imageType : -1;
}
long PLXcli2_QueryLastImage_Width(long index)
{
    CPellixConnection* c = lookup(index);
    return c ? c->m_block.width : 0;
}
long PLXcli2_QueryLastImage_Height(long index)
{
    CPellixConnection* c = lookup(index);
    return c ? c->m_block.height : 0;
}
double PLXcli2_QueryLastImage_Xmin(long index)
{
    CPellixConnection* c = lookup(index);
    return c ? c->m_block.xmin : 0;
}
double PLXcli2_QueryLastImage_Ymin(long index)
{
    CPellixConnection* c = lookup(index);
    return c ? c->m_block.ymin : 0;
}
double PLXcli2_QueryLastImage_Xmax(long index)
{
    CPellixConnection* c = lookup(index);
    return c ? c->m_block.xmax : 0;
}
double PLXcli2_QueryLastImage_Ymax(long index)
{
    CPellixConnection* c = lookup(index);
    return c ? c->m_block.ymax : 0;
}
double PLXcli2_QueryLastImage_Cellsize(long index)
{
    CPellixConnection* c = lookup(index);
    return c ? c->m_block.cellSize : 0;
}

}  // extern "C"

// --- dialogs ------------------------------------------------------------------------------

namespace {

// Process-wide: the pair set by PLXcli2_DialogSetCenter goes to each dialog control made
// afterwards.
VortanaWindow g_centerWindow = nullptr;
long g_centerValue = 0;

// Text outputs of the dialog exports: the caller's buffers hold 260 bytes.
constexpr size_t kDialogText = 260;

std::string asText(const COleVariant& v) { return v.vt == VT_BSTR ? v.strVal.str() : std::string(); }
long asLong(const COleVariant& v)
{
    switch (v.vt) {
    case VT_I4: return v.lVal;
    case VT_I2: return v.iVal;
    // Brings true to 1, since COM stores a true VARIANT_BOOL as -1.
    case VT_BOOL: return v.boolVal ? 1 : 0;
    // The cast drops the fraction: 2.9 gives 2.
    case VT_R8: return static_cast<long>(v.dblVal);
    default: return 0;
    }
}
// Whole-number variants go through asLong(), so a VT_I4 of 5 gives 5.0.
double asDouble(const COleVariant& v) { return v.vt == VT_R8 ? v.dblVal : static_cast<double>(asLong(v)); }

// Answers null when the control cannot be created. The ids used here and below are 1 port, 2
// password, 3 user, 4 server, 5 wait time, 6 http, 7 theme, 8 and 9 the centre pair, 11 connection
// index; 12 runs the connect dialog and 13 the theme dialog.
std::unique_ptr<IDispatch> makeDialog()
{
    auto d = vortana::com::CreateControl(kDialogsProgId);
    if (!d) return d;
    d->PutProperty(8, COleVariant(static_cast<long>(reinterpret_cast<intptr_t>(g_centerWindow))));
    d->PutProperty(9, COleVariant(g_centerValue));
    return d;
}

// The result code is not passed on; a variant left without a value turns into an empty text or 0
// in the converters above.
COleVariant get(IDispatch& d, DISPID id)
{
    COleVariant v;
    d.GetProperty(id, &v);
    return v;
}

// True only when the call succeeded and returned a boolean true, so callers cannot tell a
// cancelled dialog from a failed call and answer -2 for both.
bool call(IDispatch& d, DISPID id)
{
    COleVariant r;
    return SUCCEEDED(d.CallMethod(id, {}, &r)) && r.vt == VT_BOOL && r.boolVal;
}

}  // namespace

extern "C" {

VortanaWindow PLXcli2_DialogSetCenter(VortanaWindow window, long value)
{
    g_centerWindow = window;
    g_centerValue = value;
    return window;
}

// Reads the values a new control starts with and runs neither dialog. Null outputs are skipped,
// and if no control can be made the outputs keep their contents.
void PLXcli2_DialogInitValues(char* user, char* password, char* server, long* port, long* http, double* wait,
                              char* theme)
{
    auto d = makeDialog();
    if (!d) return;
    CopyText(user, user ? kDialogText : 0, asText(get(*d, 3)));
    CopyText(password, password ? kDialogText : 0, asText(get(*d, 2)));
    CopyText(server, server ? kDialogText : 0, asText(get(*d, 4)));
    if (port) *port = asLong(get(*d, 1));
    if (http) *http = asLong(get(*d, 6));
    if (wait) *wait = asDouble(get(*d, 5));
    CopyText(theme, theme ? kDialogText : 0, asText(get(*d, 7)));
}

long PLXcli2_DialogConnect(long index, char* user, char* password, char* server, long* port, long* http,
                           double* wait)
{
    // The old connection is closed before the dialog runs, so it is gone even if the user then
    // cancels.
    if (index >= 0) PLXcli2_Disconnect(index);
    auto d = makeDialog();
    if (!d) return -2;
    if (!call(*d, 12)) return -2;
    // All values are read before the control is released, so that it no longer exists while the
    // connection is being made.
    const std::string u = asText(get(*d, 3)), p = asText(get(*d, 2)), s = asText(get(*d, 4));
    const long portValue = asLong(get(*d, 1)), httpValue = asLong(get(*d, 6));
    const double waitValue = asDouble(get(*d, 5));
    d.reset();
    CopyText(user, user ? kDialogText : 0, u);
    CopyText(password, password ? kDialogText : 0, p);
    CopyText(server, server ? kDialogText : 0, s);
    if (port) *port = portValue;
    if (http) *http = httpValue;
    if (wait) *wait = waitValue;
    const long created = PLXcli2_Connect(u.c_str(), p.c_str(), s.c_str(), portValue, httpValue);
    // The outputs are already filled at this point, and the reason can be read with
    // PLXcli2_GetError(-1, ...) on this thread.
    if (created < 0) return -1;
    // Set only now, because the record is created inside PLXcli2_Connect, which therefore does not
    // use the dialog's wait time.
    PLXcli2_SetWaitTime(created, waitValue);
    return created;
}

long PLXcli2_DialogTheme(long index, char* theme)
{
    CPellixConnection* c = lookup(index);
    if (!c) return 0;
    if (!c->IsConnected()) {
        c->m_error = kText26105;
        return 0;
    }
    auto d = makeDialog();
    if (!d) return -2;
    // Hands the open connection and its settings to the control before the dialog runs; a null
    // theme becomes an empty starting choice.
    d->PutProperty(11, COleVariant(index));
    d->PutProperty(3, COleVariant(c->m_user));
    d->PutProperty(2, COleVariant(c->m_password));
    d->PutProperty(4, COleVariant(c->m_server));
    d->PutProperty(1, COleVariant(c->m_port));
    d->PutProperty(6, COleVariant(c->m_http));
    d->PutProperty(5, COleVariant(c->m_waitTime));
    d->PutProperty(7, COleVariant(text(theme)));
    if (!call(*d, 13)) return -2;
    const std::string chosen = asText(get(*d, 7));
    d.reset();
    CopyText(theme, theme ? std::max(chosen.size() + 1, kDialogText) : 0, chosen);
    // The chosen name is activated through the normal export. If that fails, the caller's theme
    // buffer already holds the name, and the specific error is replaced by the general one.
    if (PLXcli2_SetActiveTheme(index, chosen.c_str()) == 1) return 1;
    c->m_error = kText26122;
    return 0;
}

}  // extern "C"
