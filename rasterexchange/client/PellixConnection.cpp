/*
 * Runs theme, extent and image requests over one of three transports: m_inProcess picks the server
 * library, m_http the "ppp.htm" queries, and neither means the socket link. One of the Connect
 * steps must run first; the theme list it brings in m_themes is what SetActiveTheme searches, and
 * extents and images need the active theme it sets. GetImageRect fits the rectangle to the
 * picture's shape and hands over to the transport's own image routine. On the socket, requests
 * wait in WaitReply while OnMessage stores the reply in the members and lowers m_pending to end
 * the wait. Failure texts go to m_error, image details to m_block.
 */
#include "PellixConnection.h"
#include "ReplyParsers.h"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "AdvanceNotifier.h"
#include "Archive.h"
#include "ClientSupport.h"
#include "ClientTexts.h"
#include "Collections.h"
#include "Encoding.h"
#include "HttpGet.h"
#include "ImageBuilder.h"
#include "PLXsvr2.h"
#include "ThemeListText.h"
#include "Qzimage.h"
#include "ThemeDisplay.h"

namespace fs = std::filesystem;

using namespace plxcli;

// The block starts zeroed, and 0 is the type an in-process image reports, so the type is set to -1
// until a picture has been taken.
CPellixConnection::CPellixConnection() { m_block.imageType = -1; }

CPellixConnection::~CPellixConnection()
{
    // The image and the server slot are released here; the base destructor, which ends the socket
    // link, runs after this body.
    FreeLastImage();
    if (m_serverIndex >= 0) PLXsvr2_Close(m_serverIndex);
    std::fill(m_password.begin(), m_password.end(), '\0');
}

void CPellixConnection::ShowText(const std::string& text) { NotifyShowText(m_index, text); }

// Handles from 0 up are real images and -1 means none, so repeated calls are harmless. A handle
// returned earlier by GetImageRect is the same one and ends here too.
void CPellixConnection::FreeLastImage()
{
    if (m_lastImage >= 0) Qzimage_Delete(m_lastImage);
    m_lastImage = -1;
}

// The message carries the address of m_block itself, not a copy, so the block must be completely
// filled before this call, and the next image overwrites what the receiver sees.
void CPellixConnection::Notify()
{
    IAdvanceWindow* window = (m_inProcess || m_http) ? m_window : m_linkWindow;
    if (window) window->SendAdvanceMessage(PLXCLI2_WM_LASTIMAGE, 0, reinterpret_cast<intptr_t>(&m_block));
}

bool CPellixConnection::IsConnected()
{
    // Without a socket, a non-empty m_server is the sign of being connected. ConnectInProcess and
    // ConnectHttp clear it when they fail but don't fill it on success, so the name has to be in
    // place beforehand.
    if (m_inProcess || m_http) return !m_server.empty();
    return HasSocket() && IsLinkAlive();
}

long CPellixConnection::FindTheme(const std::string& expression, bool ignoreCase) const
{
    // The first line of a record is its theme name. The first match wins, and -1 tells that none
    // matched.
    const std::string name = ExpressionThemeName(expression);
    for (size_t i = 0; i < m_themes.size(); ++i) {
        const std::string recordName = RecordLines(m_themes[i])[0];
        if (ignoreCase ? EqualNoCase(name, recordName) : name == recordName) return static_cast<long>(i);
    }
    return -1;
}

// --- connecting ---------------------------------------------------------------------------

bool CPellixConnection::ConnectInProcess(const std::string& path)
{
    long userId = 0, groupId = 0;
    char unused[1] = {0};
    const long si = PLXsvr2_Init(path.c_str(), unused, 0, 0, m_user.c_str(), m_password.c_str(), &userId, &groupId);
    // A negative slot is a failed start. The members below are set after this test, so a failure
    // leaves the transport flag and the ids as they were.
    if (si < 0) {
        m_server.clear();
        return false;
    }
    m_inProcess = true;
    m_dbPath = path;
    m_serverIndex = si;
    m_userId = userId;
    m_groupId = groupId;
    char user[256];
    CopyText(user, sizeof user, m_user);
    const long n = PLXsvr2_GetNumThemesSized(si, user, sizeof user, m_password.c_str());
    // The user name is read back from the buffer, so whatever the call left there replaces the
    // name given at login. PLXsvr2_GetImage calls later go by the ids, not by this name.
    m_user = user;
    m_themes.clear();
    std::vector<char> buffer(4096);
    for (long i = 0; i < n; ++i) {
        long length = PLXsvr2_GetThemeSized(i, buffer.data(), static_cast<long>(buffer.size()));
        if (length < 0) break;
        // The returned length doesn't count the terminator, so a length equal to the buffer size
        // is already too long. A record of 5000 characters against 4096 bytes grows the buffer to
        // 5001 and is read again; the larger buffer then serves the records that follow.
        if (static_cast<size_t>(length) >= buffer.size()) {
            buffer.resize(static_cast<size_t>(length) + 1);
            length = PLXsvr2_GetThemeSized(i, buffer.data(), static_cast<long>(buffer.size()));
        }
        m_themes.emplace_back(buffer.data());
    }
    return true;
}

std::string CPellixConnection::HttpBase() const
{
    // Callers append the request number and then comma-separated fields: 0 for the theme list, 1
    // for an image, 3 for an extent.
    return "http://" + m_server + ":" + std::to_string(m_port) + "/ppp.htm?";
}

long CPellixConnection::HttpGet(const std::string& url, std::vector<uint8_t>& body,
                                std::map<std::string, std::string>* headers, std::string* statusText, int64_t maxBody)
{
    // Only a plain host name or address may stand between the scheme and
    // the port: anything else would change what the request reaches.
    if (m_server.empty() || m_server.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_[]:") !=
                                std::string::npos || m_port <= 0 || m_port > 65535)
        return kHttpBadAddress;
    // On success the body is replaced and 0 returned. On failure body and headers stay untouched,
    // and *statusText is written just for an overlong reply or a status other than 200;
    // setHttpError relies on it being empty otherwise.
    CByteArray data;
    CMapStringToString map;
    CString error;
    long status = 0;
    HttpGetOptions options;
    options.userAgent = "QzPellixClient Reader";
    options.exactHeaderNames = true;
    options.maxBodyBytes = maxBody;
    const BOOL ok = HttpGetData(url.c_str(), &data, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE,
                                headers ? &map : nullptr, &error, &status, options);
    // The overlong case is recognised by the words "Reply longer than" in the error text, so this
    // search must keep matching the wording HttpGetData uses.
    if (!ok) {
        // A reply past the bound is no broken connection: say which it was.
        if (statusText && error.Find("Reply longer than") >= 0)
            *statusText = std::string(kText26002) + " (" + error.str() + ")";
        return kHttpFailed;
    }
    if (status != 200) {
        if (statusText) *statusText = std::string(kText26002) + " (stato HTTP " + std::to_string(status) + ")";
        return kHttpFailed;
    }
    body.swap(data.vec());
    if (headers) {
        headers->clear();
        for (const auto& [k, v] : map) {
            // The value is cut at its first colon and trimmed: "12:30" gives "12", while a value
            // with no colon is kept whole because find returns npos.
            const std::string value = v.str();
            (*headers)[k.str()] = Trim(value.substr(0, value.find(':')));
        }
    }
    return 0;
}

namespace {

void setHttpError(CPellixConnection& c, long rc, const std::string& statusText)
{
    // A refused address comes first, then the specific text HttpGet left, and the general
    // connection text is used when there is none.
    if (rc == kHttpBadAddress)
        c.m_error = kText26001;
    else if (!statusText.empty())
        c.m_error = statusText;
    else
        c.m_error = kText26002;
}

}  // namespace

bool CPellixConnection::ConnectHttp()
{
    std::string user, password;
    // Commas separate the query's fields, so a name or password that EncodeQueryField refuses ends
    // the connect before anything is sent.
    if (!EncodeQueryField(m_user, user) || !EncodeQueryField(m_password, password)) {
        m_error = kTextCommaInField;
        m_server.clear();
        return false;
    }
    const std::string url = HttpBase() + "0," + user + "," + password;
    std::vector<uint8_t> body;
    std::string status;
    const int64_t bound = plxcli::ThemeListBound();
    long rc = HttpGet(url, body, nullptr, &status, bound);
    // A successful but empty reply is asked for once more, and no further; a failed request isn't
    // repeated.
    if (rc == 0 && body.empty()) rc = HttpGet(url, body, nullptr, &status, bound);
    if (rc != 0) {
        setHttpError(*this, rc, status);
        m_server.clear();
        return false;
    }
    // Bytes that are no text lines are refused whole, never cut into themes.
    if (!IsThemeListText(body.data(), body.size())) {
        m_error = std::string(kText26002) + " (" + plxcli::kTextNoThemeList + ")";
        m_server.clear();
        return false;
    }
    m_themes = ParseThemeListBody(body);
    return true;
}

bool CPellixConnection::ConnectSocket()
{
    // True doesn't promise a theme list: if none came within the wait, m_themes is filled by
    // OnMessage when the list is taken during a later wait.
    if (!OpenLink(m_user, m_password, m_server, m_port)) return false;
    // The server's first replies (the theme list) are taken before the
    // caller goes on; the wait ends early when one has arrived.
    PollLink(1.2);
    return true;
}

// --- themes and extents -----------------------------------------------------------------

long CPellixConnection::SetActiveTheme(const char* expression)
{
    if (!IsConnected()) {
        m_error = kText26105;
        return 0;
    }
    const std::string given = expression ? expression : "";
    // Case is ignored here, but the extent and position lookups compare it exactly, which is why
    // the record's spelling may be adopted below.
    const long i = FindTheme(given, true);
    if (i < 0) {
        m_error = kText26108;
        return 0;
    }
    std::string active = given;
    const std::string name = RecordLines(m_themes[static_cast<size_t>(i)])[0];
    // An expression as long as the record's name is taken as the bare name and gets the record's
    // spelling: "ROADS" becomes "Roads". A longer expression keeps the text as given.
    if (active.size() == name.size()) active = name;
    // The kept picture belongs to the previous theme, so it is dropped when the expression changes
    // and stays when the same theme is set again.
    if (active != m_activeTheme) FreeLastImage();
    m_activeTheme = active;
    if (m_inProcess || m_http) return 1;
    m_msg.Clear();
    m_msg.m_strings.push_back(given);
    // The message was filled just above, so it must not be cleared on sending. The result is 1 for
    // a reply, 0 for a time-out and 2 when the host ended the wait; the active theme has already
    // changed in all three cases.
    const int r = WaitReply("SetActiveTheme", QZWEB_SETACTIVETHEME, false, m_waitTime);
    if (r == 0) m_error = kText26114;
    return r;
}

long CPellixConnection::GetActiveTheme(std::string& expression)
{
    if (!IsConnected()) {
        m_error = kText26105;
        return -1;
    }
    // Both error exits leave expression untouched. The index returned at the end can still be -1,
    // if the current theme list no longer holds the theme.
    if (m_activeTheme.empty()) {
        m_error = kText26109;
        return -1;
    }
    expression = m_activeTheme;
    return FindTheme(m_activeTheme, true);
}

namespace {

// An extent as the source gave it, before any fitting to a picture's shape, so one entry serves
// requests of different sizes.
struct ExtentCacheEntry {
    long index;
    std::string expression;
    double xmin, ymin, xmax, ymax;
};

// Never destroyed, like the hooks: the cache outlives every connection.
std::mutex& g_extentMutex = *new std::mutex;
std::vector<ExtentCacheEntry>& g_extentCache = *new std::vector<ExtentCacheEntry>;

// Tells whether the expression holds a setting for which the extent in the theme record isn't
// used, so that the source must be asked. The search is case-sensitive.
bool needsSourceExtent(const std::string& e)
{
    if (e.find("SYS=") != std::string::npos || e.find("DX=") != std::string::npos ||
        e.find("GCP=") != std::string::npos)
        return true;
    // Blanks are allowed between DY and its equals sign: "DY  =5" is found after skipping two
    // blanks. A DY inside another word, as in "DYNAMIC", fails the test and the search moves on
    // one character.
    for (size_t p = e.find("DY"); p != std::string::npos; p = e.find("DY", p + 1)) {
        size_t q = p + 2;
        while (q < e.size() && (e[q] == ' ' || e[q] == '\t')) ++q;
        if (q < e.size() && e[q] == '=') return true;
    }
    return false;
}

}  // namespace

namespace plxcli {
void ClearExtentCache()
{
    // Entries are keyed by the connection's slot index, not by the object, so a new connection in
    // a reused slot finds the old extents until this has been called.
    std::lock_guard lock(g_extentMutex);
    g_extentCache.clear();
}
}  // namespace plxcli

bool CPellixConnection::queryExtent(const std::string& expression, double* xmin, double* ymin, double* xmax,
                                    double* ymax)
{
    if (m_inProcess) {
        // The call works on copies, so a failure leaves the caller's four values unchanged.
        double v[4] = {*xmin, *ymin, *xmax, *ymax};
        if (!PLXsvr2_GetThemeExtent(m_serverIndex, expression.c_str(), &v[0], &v[1], &v[2], &v[3])) {
            m_error = kText26116;
            return false;
        }
        *xmin = v[0], *ymin = v[1], *xmax = v[2], *ymax = v[3];
        return true;
    }
    if (m_http) {
        std::string theme;
        if (!EncodeQueryField(expression, theme)) {
            m_error = kTextCommaInField;
            return false;
        }
        const std::string url = HttpBase() + "3," + theme;
        std::vector<uint8_t> body;
        std::map<std::string, std::string> headers;
        std::string status;
        // Four numbers: a reply of 64 KB is already no extent.
        const int64_t bound = int64_t(64) << 10;
        long rc = HttpGet(url, body, &headers, &status, bound);
        if (rc == 0 && body.empty()) rc = HttpGet(url, body, &headers, &status, bound);
        if (rc != 0) {
            setHttpError(*this, rc, status);
            return false;
        }
        if (!ParseExtentReply(body, xmin, ymin, xmax, ymax)) {
            m_error = kText26116;
            return false;
        }
        return true;
    }
    // The flag must fall before the request goes out; otherwise an earlier extent reply would pass
    // for the answer to this one.
    m_extentReplied = false;
    // The message is cleared on sending and carries no expression; the theme was sent earlier by
    // SetActiveTheme.
    const int r = WaitReply("GetThemeExtent", QZWEB_GETTHEMEEXTENT, true, m_waitTime);
    if (r != 1) {
        m_error = kText26114;
        return false;
    }
    // A wait can end with 1 and still bring no extent: the reply may report failure, or m_waitTime
    // may be zero or less, in which case WaitReply doesn't wait.
    if (!m_extentReplied) {
        m_error = kText26116;
        return false;
    }
    *xmin = m_extent[0], *ymin = m_extent[1], *xmax = m_extent[2], *ymax = m_extent[3];
    return true;
}

long CPellixConnection::GetActiveThemeExtent(long width, long height, double* xmin, double* ymin, double* xmax,
                                             double* ymax, long* pixelWidth, long* pixelHeight, long* bits)
{
    if (!IsConnected()) {
        m_error = kText26105;
        return 0;
    }
    if (m_activeTheme.empty()) {
        m_error = kText26109;
        return 0;
    }
    const long i = FindTheme(m_activeTheme, false);
    if (i < 0) {
        m_error = kText26110;
        return 0;
    }
    const std::vector<std::string> lines = RecordLines(m_themes[static_cast<size_t>(i)]);
    auto line = [&](size_t n) { return n < lines.size() ? lines[n] : std::string(); };
    double e[4] = {*xmin, *ymin, *xmax, *ymax};
    if (!needsSourceExtent(m_activeTheme)) {
        ScanNumbers(line(2), e, 4);
    } else {
        bool cached = false;
        {
            // The lock covers just the lookup and is released before queryExtent, which may wait
            // long for the source. Two threads can therefore query the same theme and add it
            // twice; the first entry found is used.
            std::lock_guard lock(g_extentMutex);
            for (const auto& c : g_extentCache)
                if (c.index == m_index && c.expression == m_activeTheme) {
                    e[0] = c.xmin, e[1] = c.ymin, e[2] = c.xmax, e[3] = c.ymax;
                    cached = true;
                    break;
                }
        }
        if (!cached) {
            // A failed query answers 0 and leaves nothing in the cache.
            if (!queryExtent(m_activeTheme, &e[0], &e[1], &e[2], &e[3])) return 0;
            std::lock_guard lock(g_extentMutex);
            g_extentCache.push_back({m_index, m_activeTheme, e[0], e[1], e[2], e[3]});
        }
    }
    // The extent is widened on one axis so that cells become square. For 0..200 by 0..100 in 100
    // by 100 pixels, cx is 2 and cy is 1, so d is 50 and y becomes -50..150. Without a positive
    // width and height it stays as it is.
    if (width > 0 && height > 0) {
        const double cx = (e[2] - e[0]) / width, cy = (e[3] - e[1]) / height;
        if (cx > cy) {
            const double d = (cx * height - (e[3] - e[1])) / 2;
            e[1] -= d, e[3] += d;
        } else {
            const double d = (cy * width - (e[2] - e[0])) / 2;
            e[0] -= d, e[2] += d;
        }
    }
    *xmin = e[0], *ymin = e[1], *xmax = e[2], *ymax = e[3];
    double cellBits[2] = {0, 0};
    const int got = ScanNumbers(line(3), cellBits, 2);
    // Pixel counts come from the extent after fitting, cut to whole numbers: a width of 200 at
    // cell size 0.3 gives 666. With either pointer null neither count is written, and without a
    // positive cell size both are 0.
    if (pixelWidth && pixelHeight) {
        if (got >= 1 && cellBits[0] > 0) {
            *pixelWidth = static_cast<long>((e[2] - e[0]) / cellBits[0]);
            *pixelHeight = static_cast<long>((e[3] - e[1]) / cellBits[0]);
        } else {
            *pixelWidth = 0;
            *pixelHeight = 0;
        }
    }
    if (bits) *bits = got >= 2 ? static_cast<long>(cellBits[1]) : 0;
    return 1;
}

// --- images -------------------------------------------------------------------------------

bool CPellixConnection::takePicture(const std::vector<uint8_t>& body, long transportType, bool toFile, double ulx,
                                    double uly, double cell)
{
    // The image library takes the length as an int, so anything above 0x7FFFFFFF bytes is refused
    // before the casts below.
    if (body.empty() || body.size() > 0x7FFFFFFF) return false;
    if (toFile) {
        std::string file = m_targetFile;
        const long fileType = FileTypeFor(file);
        m_block.imageType = static_cast<int32_t>(fileType);
        if (fileType == transportType) {
            if (!vortana::WriteWholeFile(file, body)) return false;
        } else {
            const QzimageHandle h = Qzimage_New();
            const bool ok = h >= 0 && Qzimage_Stream2Image(h, static_cast<int>(transportType), body.data(),
                                                           static_cast<int>(body.size())) &&
                            Qzimage_Save(h, file.c_str(), static_cast<int>(fileType));
            // The temporary image is released before the result is tested, so a failed decode or
            // save doesn't leak it.
            if (h >= 0) Qzimage_Delete(h);
            if (!ok) return false;
        }
        // A georeference that can't be written makes the whole call fail, though the picture file
        // itself is already there.
        return Qzimage_WriteGeoref(file.c_str(), ulx, uly, cell) != 0;
    }
    const QzimageHandle h = Qzimage_New();
    if (h < 0) return false;
    if (!Qzimage_Stream2Image(h, static_cast<int>(transportType), body.data(), static_cast<int>(body.size()))) {
        Qzimage_Delete(h);
        return false;
    }
    // The old image goes only after the new one has decoded, so an unreadable body leaves
    // m_lastImage as it was. From here on m_lastImage owns the handle.
    FreeLastImage();
    m_lastImage = h;
    return true;
}

void CPellixConnection::fillBlockStart(bool toFile)
{
    // Only the texts are set here; callers add ids, sizes and extent. For a picture in memory the
    // file name is emptied, so no path of an earlier request stays in the block.
    CopyText(m_block.theme, sizeof m_block.theme, m_activeTheme);
    CopyText(m_block.user, sizeof m_block.user, m_user);
    CopyText(m_block.fileName, sizeof m_block.fileName, toFile ? m_targetFile : std::string());
}

long CPellixConnection::GetImageRect(long width, long height, double xmin, double ymin, double xmax, double ymax,
                                     const char* file)
{
    const bool toFile = file && *file;
    // An existing target is removed before any check, so a request that fails can't leave an older
    // picture looking like the result. A file that doesn't exist is no error.
    if (toFile) {
        std::error_code ec;
        fs::remove(file, ec);
    }
    // With a file the result is 1 or 0; without one it is an image handle, for which 0 is valid,
    // so failure has to be negative.
    const long failure = toFile ? 0 : -1;
    if (!IsConnected()) {
        m_error = kText26105;
        return failure;
    }
    if (m_activeTheme.empty()) {
        m_error = kText26109;
        return failure;
    }
    if (width <= 0 || height <= 0) {
        m_error = kText26111;
        return failure;
    }
    m_targetFile = toFile ? file : "";
    if (toFile) FileTypeFor(m_targetFile);
    // The rectangle is only ever enlarged, around its centre, for an ordered rectangle. For 0..100
    // by 0..100 in 100 by 50 pixels, cx is 1 and cy is 2, so d is 50 and x becomes -50..150.
    const double cx = (xmax - xmin) / width, cy = (ymax - ymin) / height;
    if (cx > cy) {
        const double d = (cx * height - (ymax - ymin)) / 2;
        ymin -= d, ymax += d;
    } else if (cy > cx) {
        const double d = (cy * width - (xmax - xmin)) / 2;
        xmin -= d, xmax += d;
    }
    // The same picture is handed out again when the fitted rectangle, size and theme all match
    // exactly and the handle still reports a depth. The comparison must follow the fitting,
    // because the stored values are fitted ones. File requests skip this.
    if (m_lastImage >= 0 && !toFile && xmin == m_lastXmin && ymin == m_lastYmin && xmax == m_lastXmax &&
        ymax == m_lastYmax && width == m_lastWidth && height == m_lastHeight && m_activeTheme == m_lastTheme &&
        Qzimage_GetDepth(m_lastImage) > 0)
        return m_lastImage;
    FreeLastImage();
    // These are stored before the fetch, which is harmless if it fails: m_lastImage is -1 by now,
    // and the test above needs a handle first.
    m_lastXmin = xmin, m_lastYmin = ymin, m_lastXmax = xmax, m_lastYmax = ymax;
    m_lastWidth = width, m_lastHeight = height;
    m_lastTheme = m_activeTheme;
    if (m_inProcess) return imageInProcess(width, height, xmin, ymin, xmax, ymax, toFile);
    if (m_http) return imageHttp(width, height, xmin, ymin, xmax, ymax, toFile);
    return imageSocket(width, height, xmin, ymin, xmax, ymax, toFile);
}

long CPellixConnection::imageInProcess(long width, long height, double xmin, double ymin, double xmax, double ymax,
                                       bool toFile)
{
    CArray<int> blobs;
    blobs.SetSize(20);
    for (int i = 0; i < 20; ++i) blobs[i] = 0;
    const double start = Seconds();
    PLXsvr2_SetThemeDisplayPixelDimension(m_serverIndex, m_activeTheme.c_str(), m_pixelSize);
    // The upper corner goes in as requested and comes back as the server settled it; the block and
    // the world file use the returned values.
    double outXmax = xmax, outYmax = ymax, cell = 0;
    long themeId = 0, layer = 0;
    const long h = PLXsvr2_CreateImage(m_serverIndex, m_activeTheme.c_str(), m_userId, m_groupId, width, height, xmin,
                                       ymin, &outXmax, &outYmax, &cell, &themeId, &layer, &blobs, nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    if (h < 0) {
        static const char* const kTexts[] = {kText26115, kText26116, kText26117, kText26118, kText26119};
        // Codes -1 to -5 pick a text by position: -3 gives index 2, kText26117. Lower codes fall
        // back to kText26116. Without a file the caller gets the code itself.
        m_error = h >= -5 ? kTexts[-h - 1] : kText26116;
        return toFile ? 0 : h;
    }
    fillBlockStart(toFile);
    m_block.themeId = static_cast<int32_t>(themeId);
    m_block.userId = static_cast<int32_t>(m_userId);
    m_block.layer = static_cast<int32_t>(layer);
    m_block.imageType = 0;
    m_block.width = static_cast<int32_t>(width);
    m_block.height = static_cast<int32_t>(height);
    m_block.xmin = xmin, m_block.ymin = ymin, m_block.xmax = outXmax, m_block.ymax = outYmax;
    m_block.cellSize = cell;
    // A picture kept in memory returns here, so neither the window message nor the statistics
    // entry below is made for it.
    if (!toFile) {
        m_lastImage = static_cast<int>(h);
        return h;
    }
    std::string target = m_targetFile;
    const long fileType = FileTypeFor(target);
    const bool saved = Qzimage_Save(static_cast<int>(h), target.c_str(), static_cast<int>(fileType)) != 0;
    // The image is needed just for the save and is released whether or not that worked, before the
    // result is looked at.
    Qzimage_Delete(static_cast<int>(h));
    if (!saved || !Qzimage_WriteGeoref(target.c_str(), xmin, outYmax, cell)) return 0;
    Notify();
    std::error_code ec;
    const auto bytes = fs::file_size(target, ec);
    // The time runs from before the image was created until after the save and the notification. A
    // file size that can't be read is counted as 0 bytes.
    PLXsvr2_StatisticsAdd(m_serverIndex, m_userId, themeId, layer, &blobs, Seconds() - start,
                          ec ? 0u : static_cast<uint32_t>(bytes), "LOCAL");
    return 1;
}

long CPellixConnection::imageHttp(long width, long height, double xmin, double ymin, double xmax, double ymax,
                                  bool toFile)
{
    const long failure = toFile ? 0 : -1;
    std::string theme, user, password;
    if (!EncodeQueryField(m_activeTheme, theme) || !EncodeQueryField(m_user, user) ||
        !EncodeQueryField(m_password, password)) {
        m_error = kTextCommaInField;
        return failure;
    }
    // The server tells the fields apart by position, so their order is part of the protocol:
    // theme, size, rectangle, user, password, pixel size.
    const std::string url = HttpBase() + "1," + theme + "," + std::to_string(width) + "," +
                            std::to_string(height) + "," + Fixed16(xmin) + "," + Fixed16(ymin) + "," +
                            Fixed16(xmax) + "," + Fixed16(ymax) + "," + user + "," + password + "," +
                            Fixed16(m_pixelSize);
    std::vector<uint8_t> body;
    std::map<std::string, std::string> headers;
    std::string status;
    const int64_t bound = plxcli::PictureBound(width, height);
    long rc = HttpGet(url, body, &headers, &status, bound);
    if (rc == 0 && body.empty()) rc = HttpGet(url, body, &headers, &status, bound);
    if (rc != 0) {
        setHttpError(*this, rc, status);
        return failure;
    }
    fillBlockStart(toFile);
    std::string error;
    // The headers fill m_block and give the type of the bytes in the body, which takePicture needs
    // to decode them.
    const long transport = ReadImageHeaders(headers, m_block, error);
    // An error reply is taken as such whatever else it carries.
    if (transport == 999) {
        m_error = error;
        return failure;
    }
    if (m_block.width <= 0 || m_block.height <= 0 || body.empty()) return failure;
    // Set before takePicture, because for a file that call replaces it with the target's own type;
    // for a picture in memory the 4 stays.
    m_block.imageType = 4;
    if (!takePicture(body, transport, toFile, m_block.xmin, m_block.ymax, m_block.cellSize)) return failure;
    Notify();
    return toFile ? 1 : m_lastImage;
}

long CPellixConnection::imageSocket(long width, long height, double xmin, double ymin, double xmax, double ymax,
                                    bool toFile)
{
    m_msg.Clear();
    m_msg.m_int1 = static_cast<uint32_t>(width);
    m_msg.m_int2 = static_cast<uint32_t>(height);
    m_msg.m_d[0] = xmin, m_msg.m_d[1] = ymin, m_msg.m_d[2] = xmax, m_msg.m_d[3] = ymax;
    m_msg.m_d[4] = m_pixelSize;
    // Cleared before sending, so that a picture delivered for an earlier request isn't counted for
    // this one.
    m_imageDelivered = false;
    const int r = WaitReply("GetImageRect", QZWEB_GETIMAGERECT, false, m_waitTime);
    if (r == 0) m_error = kText26114;
    // With a wait time of zero or less, 1 comes back right after the send and the picture is taken
    // later, so delivery can't be tested then.
    if (toFile) {
        // A reply that carried an error or no picture wrote nothing.
        if (r == 1 && m_waitTime > 0 && !m_imageDelivered) return 0;
        return r;
    }
    // After an error reply this still gives -1, because GetImageRect freed the last image before
    // the request.
    return r == 1 ? m_lastImage : -1;
}

long CPellixConnection::GetImagePos(long width, long height, double x, double y, double factor, const char* file)
{
    if (!IsConnected()) {
        m_error = kText26105;
        return 0;
    }
    // Written as a negated comparison so that a NaN factor is refused along with zero and negative
    // ones.
    if (!(factor > 0)) {
        m_error = kText26112;
        return 0;
    }
    if (m_activeTheme.empty()) {
        m_error = kText26109;
        return 0;
    }
    if (width <= 0 || height <= 0) {
        m_error = kText26111;
        return 0;
    }
    const long i = FindTheme(m_activeTheme, false);
    if (i < 0) {
        m_error = kText26110;
        return 0;
    }
    const std::vector<std::string> lines = RecordLines(m_themes[static_cast<size_t>(i)]);
    double c = 0;
    if (lines.size() < 4 || ScanNumbers(lines[3], &c, 1) != 1 || !(c > 0)) {
        m_error = kText26113;
        return 0;
    }
    // Half the ground size on each axis: cell size 2, width 100 and factor 4 give 25, so x runs
    // from x-25 to x+25. A factor above 1 enlarges, showing less ground in the same pixels.
    const double hx = c * width / factor / 2, hy = c * height / factor / 2;
    return GetImageRect(width, height, x - hx, y - hy, x + hx, y + hy, file);
}

// --- socket replies -----------------------------------------------------------------------

void CPellixConnection::OnMessage()
{
    switch (m_msg.m_code) {
    case QZWEB_THEMELIST:
        m_themes = m_msg.m_strings;
        break;
    case QZWEB_GETIMAGERECT: {
        if (m_msg.m_flag == 999) {
            m_error = m_msg.m_text2;
            break;
        }
        // The reply doesn't say where the picture goes; m_targetFile, as the last GetImageRect
        // left it, decides.
        const bool toFile = !m_targetFile.empty();
        bool delivered = false;
        fillBlockStart(toFile);
        m_block.imageType = 4;
        if (!m_msg.m_data.empty())
            delivered = takePicture(m_msg.m_data, static_cast<long>(m_msg.m_flag), toFile, m_msg.m_d[0],
                                    m_msg.m_d[3], m_msg.m_d[4]);
        // The strings are user, theme and layer ids in that order. One that doesn't parse leaves
        // the block's earlier value.
        if (m_msg.m_strings.size() >= 3) {
            long v = 0;
            if (ScanLong(m_msg.m_strings[0], &v)) m_block.userId = static_cast<int32_t>(v);
            if (ScanLong(m_msg.m_strings[1], &v)) m_block.themeId = static_cast<int32_t>(v);
            if (ScanLong(m_msg.m_strings[2], &v)) m_block.layer = static_cast<int32_t>(v);
        }
        m_block.width = static_cast<int32_t>(m_msg.m_int1);
        m_block.height = static_cast<int32_t>(m_msg.m_int2);
        m_block.xmin = m_msg.m_d[0], m_block.ymin = m_msg.m_d[1];
        m_block.xmax = m_msg.m_d[2], m_block.ymax = m_msg.m_d[3];
        m_block.cellSize = m_msg.m_d[4];
        m_imageDelivered = delivered;
        // Comes after the block is filled, since the window gets a pointer to it, and is sent even
        // when no picture was delivered.
        Notify();
        break;
    }
    case QZWEB_GETTHEMEEXTENT:
        if (m_msg.m_text2 == "1") {
            for (int i = 0; i < 4; ++i) m_extent[i] = m_msg.m_d[i];
            m_block.xmin = m_msg.m_d[0], m_block.ymin = m_msg.m_d[1];
            m_block.xmax = m_msg.m_d[2], m_block.ymax = m_msg.m_d[3];
            m_extentReplied = true;
        }
        break;
    default:
        break;
    }
    // This must be reached for error replies and unknown codes too: WaitReply and PollLink watch
    // m_pending, and a case that returned early would leave them waiting until their time is up.
    --m_pending;
}
