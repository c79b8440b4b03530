/*
 * Implements a control that holds one decoded picture and a set of server settings, and offers
 * both through dispatch ids that RegisterMembers ties to the methods. The picture comes from a
 * file, a memory buffer, a WMS request, a raster exchange connection or the vector project; for
 * server pictures the server type picks the path. An open that fails leaves no picture. m_mu
 * guards picture, settings and trace, while m_plxMu guards the raster connection and is taken
 * before m_mu, never after it. Project commands go to an engine made on first use by a replaceable
 * factory.
 */
#include "FotrixCtrl.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <strings.h>
#include <cmath>
#include <fstream>
#include <iterator>

#include "HttpGet.h"
#include "Home.h"
#include "PLXcli2.h"
#include "PrivateProfile.h"
#include "Qzimage.h"
#include "VectorProject.h"

namespace {

// Every command of every control reaches the one vector project.
class VectorProjectEngine : public IFotrixQzlEngine {
public:
    BOOL Execute(const CString& command) override
    {
        return fotrix::VectorProject::Instance().Execute(command.str()) ? TRUE : FALSE;
    }
    CString Request(const CString& request) override
    {
        return CString(fotrix::VectorProject::Instance().Request(request.str()).c_str());
    }
    BOOL NewProject() override { return fotrix::VectorProject::Instance().NewProject() ? TRUE : FALSE; }
    BOOL LoadProject(const CString& path) override
    {
        return fotrix::VectorProject::Instance().LoadProject(path.str()) ? TRUE : FALSE;
    }
    BOOL Render(const std::vector<std::string>& themes, long width, long height, double xmin, double ymin,
                double xmax, double ymax, fotrix::DecodedImage* out) override
    {
        return fotrix::VectorProject::Instance().Render(themes, width, height, xmin, ymin, xmax, ymax, out) ? TRUE
                                                                                                              : FALSE;
    }
};

// A raster theme's picture of a rectangle reaching past the theme: the
// server fills what the theme does not cover with the theme's transparent
// colour, which arrives as an opaque colour (black by default) and would
// paint the terrain there. Every pixel whose centre lies outside the theme's
// extent is made transparent, so the terrain keeps its own texture there.
void ClearOutsideExtent(fotrix::DecodedImage* picture, double xmin, double ymin, double xmax, double ymax,
                        double exmin, double eymin, double exmax, double eymax)
{
    // Transparency needs the fourth byte of a pixel, so pictures with another pixel size are left
    // as they are.
    if (!picture || picture->bytesPerPixel != 4 || picture->width <= 0 || picture->height <= 0) return;
    // Written as negated comparisons so that NaN fails them too; an empty or reversed rectangle
    // would make the cell sizes below meaningless.
    if (!(exmax > exmin) || !(eymax > eymin) || !(xmax > xmin) || !(ymax > ymin)) return;
    const int w = picture->width, h = picture->height;
    const double cx = (xmax - xmin) / w, cy = (ymax - ymin) / h;
    // Columns and rows inside the extent (pixel centres), as index ranges.
    auto index = [](double v) { return static_cast<long>(std::clamp(v, -1e9, 1e9)); };
    // Pixel i has its centre at origin + (i + 0.5) * cell. The first centre not below lo follows
    // by rounding up: with origin 0, cell 10 and lo 25 the result is 2, whose centre is 25.
    auto first = [&](double lo, double origin, double cell) { return index(std::ceil((lo - origin) / cell - 0.5)); };
    // The counterpart rounds down: with cell 10 and hi 44 it gives 3, whose centre is 35, since
    // pixel 4 has its centre at 45.
    auto last = [&](double hi, double origin, double cell) { return index(std::floor((hi - origin) / cell - 0.5)); };
    // When the extent misses the picture altogether, the first index ends up above the last one,
    // and the loop below clears all pixels.
    const long i0 = std::max(0L, first(exmin, xmin, cx)), i1 = std::min(long(w) - 1, last(exmax, xmin, cx));
    // Rows run from the top: row j's centre is ymax - (j + 0.5) cy.
    const long j0 = std::max(0L, first(ymax - eymax, 0.0, cy)), j1 = std::min(long(h) - 1, last(ymax - eymin, 0.0, cy));
    uint8_t* px = picture->pixels.data();
    for (long j = 0; j < h; ++j) {
        // Row numbers grow downwards, so the rows were measured from ymax. With ymax 100, row
        // height 10 and an extent ending at 75, the first row inside is 2, whose centre lies at
        // 75.
        const bool rowInside = j >= j0 && j <= j1;
        for (long i = 0; i < w; ++i) {
            if (rowInside && i >= i0 && i <= i1) continue;
            uint8_t* p = px + (size_t(j) * size_t(w) + size_t(i)) * 4;
            // Transparent white, as the pictures are composed over.
            p[0] = p[1] = p[2] = 255;
            p[3] = 0;
        }
    }
}

// Guards g_factory, which is read when a control first needs its engine and may be replaced from
// another thread.
std::mutex g_factoryMutex;
// Until another factory is set, controls work on the vector project.
FotrixQzlEngineFactory g_factory = [] { return MakeVectorProjectEngine(); };

// Unreserved characters pass; everything else of a query value is escaped.
std::string EscapeQueryValue(const std::string& s)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned char so that bytes above 127 give table indexes 0 to 15 in the shifts
    // below; a signed char would give negative ones.
    for (unsigned char c : s) {
        // The colon passes as well, which leaves a value such as EPSG:32632 readable. A comma
        // becomes %2C, so one inside a layer name is not read as a separator between layers, and a
        // blank becomes %20.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == ':') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The shortest plain decimal text that reads back as the same number, in
// the C locale. Never an exponent: its "+" would arrive as a blank.
std::string Number(double v)
{
    // The largest double takes 309 digits in this form and the smallest ones well under 400
    // characters, so the buffer has room to spare. 500000.0 is written as 500000 and 0.1 as 0.1.
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (res.ec != std::errc()) return "0";
    return std::string(buf, res.ptr);
}

// Turns three bytes into four characters of six bits each: "a:b" becomes "YTpi". The casts to
// uint8_t keep a byte above 127 from spreading its sign into the neighbouring bits.
std::string Base64(const std::string& in)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    // One byte left over gives two characters and two padding signs, so "a" becomes "YQ==". Two
    // bytes left over give three characters and one sign. An input whose length divides by three
    // needs neither branch.
    if (i + 1 == in.size()) {
        const uint32_t n = uint8_t(in[i]) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// The address of a by-value buffer argument: a 64-bit integer (or 0).
bool ArgToAddress(const DispArg& a, const void** out)
{
    // A caller may pass the address in a variable; then the value is read through the reference.
    const COleVariant& v = a.byRef ? *a.byRef : a.value;
    if (v.vt == VT_I8 || v.vt == VT_UI8) {
        *out = reinterpret_cast<const void*>(static_cast<uintptr_t>(v.llVal));
        return true;
    }
    // An empty argument counts as a null address and not as a wrong type, so ImageOpenFromBuffer
    // gets to run, drops the current picture and answers FALSE.
    if (v.vt == VT_EMPTY || v.vt == VT_NULL) {
        *out = nullptr;
        return true;
    }
    // Other types, 32-bit integers among them, are refused, and the caller sees a type mismatch.
    return false;
}

// BOOL is an integer type; the cast makes the result a boolean variant instead of a number.
COleVariant Bool(BOOL b) { return COleVariant(static_cast<bool>(b)); }

// The theme names of a layer list: one a line, each up to its first
// back-slash (what follows is the style).
std::vector<std::string> ThemesOfLayerLines(const std::string& text)
{
    std::vector<std::string> themes;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        // Handles both line endings: "roads\red" with CR LF followed by "wells" gives roads and
        // wells. The CR goes first, so it cannot stick to a name that has no style.
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Without a back-slash find() returns npos, and substr() then keeps the whole line.
        line = line.substr(0, line.find('\\'));
        // Blank lines and lines with nothing before the back-slash name no theme and are skipped.
        if (!line.empty()) themes.push_back(line);
    }
    return themes;
}

}  // namespace

// The engine has no data of its own, so giving one to each control costs little and they still
// share one project.
std::unique_ptr<IFotrixQzlEngine> MakeVectorProjectEngine() { return std::make_unique<VectorProjectEngine>(); }

// Affects controls that have not yet used their engine; one that has keeps what it got. With an
// empty factory such controls have no engine, and their project calls answer FALSE or an empty
// string.
void SetFotrixQzlEngineFactory(FotrixQzlEngineFactory factory)
{
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factory = std::move(factory);
}

CFotrixCtrl::CFotrixCtrl() { RegisterMembers(); }

// The limit is kept by the decoder and not by a control, so it applies to the pictures of all
// controls.
void CFotrixCtrl::SetMaxImagePixels(int64_t pixels) { fotrix::SetMaxDecodePixels(pixels); }

int64_t CFotrixCtrl::GetMaxImagePixels() { return fotrix::GetMaxDecodePixels(); }

// Gives the raster exchange connection back; nothing else would disconnect it once the control is
// gone.
CFotrixCtrl::~CFotrixCtrl() { CloseRasterExchange(); }

long CFotrixCtrl::GetImageWidth() const
{
    std::lock_guard<std::mutex> lock(m_mu);
    return m_image.width;
}

long CFotrixCtrl::GetImageHeight() const
{
    std::lock_guard<std::mutex> lock(m_mu);
    return m_image.height;
}

// Hands out the address of the pixel buffer as an integer, or 0 without a picture. The lock covers
// the reading of the address alone: the address holds until the next open or ImageClose replaces
// the buffer. ImageFlip works in place and keeps it.
int64_t CFotrixCtrl::GetImagePixels() const
{
    std::lock_guard<std::mutex> lock(m_mu);
    if (m_image.pixels.empty()) return 0;
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(m_image.pixels.data()));
}

// Takes m_mu itself, so it must not be called with that lock held. Assigning a fresh image
// releases the pixels and resets the sizes together.
void CFotrixCtrl::ImageClose()
{
    std::lock_guard<std::mutex> lock(m_mu);
    m_image = fotrix::DecodedImage();
}

BOOL CFotrixCtrl::OpenBytes(const uint8_t* bytes, size_t count, fotrix::PixelLayout layout)
{
    fotrix::DecodedImage decoded;
    // Decodes into a local before taking the lock, so other threads can go on reading the old
    // picture during a slow decode.
    const bool ok = fotrix::DecodeImageBytes(bytes, count, layout, &decoded);
    std::lock_guard<std::mutex> lock(m_mu);
    // A failed open leaves no image: callers read sizes only after TRUE, and
    // a stale picture from an earlier open must not pass as the new one.
    m_image = ok ? std::move(decoded) : fotrix::DecodedImage();
    return ok ? TRUE : FALSE;
}

BOOL CFotrixCtrl::ImageOpenFromBuffer(const void* buffer, long size)
{
    // LONG_MIN is refused because its negation, needed below, does not fit in a long.
    if (!buffer || size == 0 || size == LONG_MIN) {
        ImageClose();
        return FALSE;
    }
    // The sign of the size selects the pixel layout and its magnitude is the byte count: 300 means
    // 300 bytes wanted as Bgra, -300 the same 300 bytes wanted as Rgb.
    const size_t count = static_cast<size_t>(size < 0 ? -size : size);
    return OpenBytes(static_cast<const uint8_t*>(buffer), count,
                     size < 0 ? fotrix::PixelLayout::Rgb : fotrix::PixelLayout::Bgra);
}

BOOL CFotrixCtrl::ImageOpen(const CString& path)
{
    std::ifstream in(path.str(), std::ios::binary);
    if (!in) {
        ImageClose();
        return FALSE;
    }
    // Reads the whole file into memory, so files and buffers go through the same decoding in
    // OpenBytes.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return OpenBytes(bytes.data(), bytes.size(), fotrix::PixelLayout::Bgra);
}

BOOL CFotrixCtrl::ImageFlip(long axis)
{
    std::lock_guard<std::mutex> lock(m_mu);
    // Axis 1 turns the picture upside down and axis 0 mirrors it left to right. Another axis, or
    // no picture, changes nothing and gives FALSE.
    if (m_image.pixels.empty() || (axis != 0 && axis != 1)) return FALSE;
    const size_t bpp = static_cast<size_t>(m_image.bytesPerPixel);
    const size_t row = static_cast<size_t>(m_image.width) * bpp;
    uint8_t* p = m_image.pixels.data();
    if (axis == 1) {
        // Swaps rows from the outside in. With an odd height the two indexes meet on the middle
        // row, which stays where it is.
        for (int top = 0, bottom = m_image.height - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(p + top * row, p + (top + 1) * row, p + bottom * row);
    } else {
        for (int y = 0; y < m_image.height; ++y) {
            // Swaps whole pixels of bpp bytes, so the order of the colour bytes within a pixel
            // does not change.
            uint8_t* r = p + y * row;
            for (int l = 0, rr = m_image.width - 1; l < rr; ++l, --rr)
                std::swap_ranges(r + l * bpp, r + (l + 1) * bpp, r + rr * bpp);
        }
    }
    return TRUE;
}

BOOL CFotrixCtrl::ServerParameters(const FotrixServer& server)
{
    {
        // The block ends the lock before AddTrace runs. AddTrace takes the same mutex, which is
        // not recursive, so holding it on would block the thread for good.
        std::lock_guard<std::mutex> lock(m_mu);
        m_server = server;
    }
    // Writes the settings to the trace except the password.
    AddTrace("ServerParameters " + server.url.str() + " type " + std::to_string(server.type) + " layers " +
             server.layers.str() + " user " + server.user.str() + " image " + std::to_string(server.imageType) +
             " quality " + std::to_string(server.imageQuality) + " srs " + server.srs.str());
    return TRUE;
}

// Returns a copy, so a request works with one consistent set of settings even if a property is
// changed while it runs.
FotrixServer CFotrixCtrl::GetServer() const
{
    std::lock_guard<std::mutex> lock(m_mu);
    return m_server;
}

std::string CFotrixCtrl::BuildGetMapUrl(const FotrixServer& server, long width, long height, double xmin,
                                        double ymin, double xmax, double ymax, bool transparent)
{
    // An empty result means the request is refused; ImageOpenFromServer checks for it. That covers
    // a server type other than 1, a missing address, bad sizes, a box that is not finite and a
    // list without layers.
    if (server.type != 1 || server.url.IsEmpty()) return {};
    // The second viewer asks with negated sizes: the size is the same.
    const long w = width < 0 ? -width : width, h = height < 0 ? -height : height;
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return {};
    if (!std::isfinite(xmin) || !std::isfinite(ymin) || !std::isfinite(xmax) || !std::isfinite(ymax)) return {};

    std::string layers, styles;
    bool first = true;
    std::string text = server.layers.str();
    size_t pos = 0;
    // The position may equal the length, which gives one last empty line that is skipped below;
    // after it the position is past the end and the loop stops.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const size_t slash = line.find('\\');
        // Text before the first back-slash is the layer, text after it the style. Without one the
        // style is empty, which in WMS asks for the layer's default style.
        const std::string layer = line.substr(0, slash);
        const std::string style = slash == std::string::npos ? std::string() : line.substr(slash + 1);
        // Both lists get their comma together, so they keep the same number of entries even where
        // a style is empty: "roads\red" and "wells" give LAYERS=roads,wells and STYLES=red, with a
        // trailing comma.
        if (!first) {
            layers += ',';
            styles += ',';
        }
        first = false;
        layers += EscapeQueryValue(layer);
        styles += EscapeQueryValue(style);
    }
    if (first) return {};

    std::string srs = server.srs.str();
    // An unset reference system, given as an empty text or "0", falls back to this one.
    if (srs.empty() || srs == "0") srs = "EPSG:32632";

    std::string url = server.url.str();
    // The server address may already carry parameters. Without a question mark one is added; if it
    // ends in a question mark or ampersand nothing is needed; otherwise an ampersand separates the
    // old parameters from the new.
    if (url.find('?') == std::string::npos) url += '?';
    else if (url.back() != '?' && url.back() != '&') url += '&';
    // The commas of BBOX are separators and stay unescaped; the order is west, south, east, north.
    // Image type 2 asks for PNG, other values for JPEG.
    url += "SERVICE=WMS&VERSION=1.1.1&REQUEST=GetMap&LAYERS=" + layers + "&STYLES=" + styles +
           "&SRS=" + EscapeQueryValue(srs) + "&BBOX=" + Number(xmin) + "," + Number(ymin) + "," + Number(xmax) + "," +
           Number(ymax) + "&WIDTH=" + std::to_string(w) + "&HEIGHT=" + std::to_string(h) +
           "&FORMAT=" + (server.imageType == 2 ? "image/png" : "image/jpeg");
    if (transparent) url += "&TRANSPARENT=TRUE";
    return url;
}

BOOL CFotrixCtrl::ImageOpenFromServer(long width, long height, double xmin, double ymin, double xmax, double ymax)
{
    const FotrixServer server = GetServer();
    // Type 4 draws from the vector project and type 2 asks a raster exchange server. The remaining
    // types go on to BuildGetMapUrl, which accepts type 1 alone.
    if (server.type == 4) {
        // The vector project's own themes, named by the layer lines.
        const std::vector<std::string> themes = ThemesOfLayerLines(server.layers.str());
        AddTrace("ImageOpenFromServer vector " + std::to_string(themes.size()) + " themes");
        IFotrixQzlEngine* e = Engine();
        fotrix::DecodedImage image;
        // Draws into a local image without holding m_mu, so the control can still be read
        // meanwhile; the result is moved in under the lock afterwards.
        const BOOL ok = e ? e->Render(themes, width, height, xmin, ymin, xmax, ymax, &image) : FALSE;
        std::lock_guard<std::mutex> lock(m_mu);
        m_image = ok ? std::move(image) : fotrix::DecodedImage();
        return ok;
    }
    if (server.type == 2) return OpenFromRasterExchange(server, width, height, xmin, ymin, xmax, ymax);
    const std::string url = BuildGetMapUrl(server, width, height, xmin, ymin, xmax, ymax);
    if (url.empty()) {
        AddTrace("ImageOpenFromServer refused: server type " + std::to_string(server.type));
        ImageClose();
        return FALSE;
    }
    AddTrace("GetMap " + url);
    HttpGetOptions options;
    // Asks for a fresh copy from the server instead of a cached one.
    uint32_t flags = INTERNET_FLAG_RELOAD;
    // Credentials travel as HTTP authentication, never in the address, and
    // only to the configured server: with them, redirects are not followed.
    if (!server.user.IsEmpty() || !server.password.IsEmpty()) {
        options.headerLines.push_back("Authorization: Basic " + Base64(server.user.str() + ":" + server.password.str()));
        flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
    }
    CByteArray body;
    CString error;
    long status = 0;
    const BOOL reached = HttpGetData(url.c_str(), &body, flags, nullptr, &error, &status, options);
    // A reply needs status 200 and a body to go further. Whether the body is a picture is left to
    // the decoder, so an error text sent with status 200 ends there, also with no picture.
    if (!reached || status != 200 || body.GetSize() == 0) {
        AddTrace("GetMap failed: status " + std::to_string(status));
        ImageClose();
        return FALSE;
    }
    return OpenBytes(body.GetData(), static_cast<size_t>(body.GetSize()), fotrix::PixelLayout::Bgra);
}

// Recognises three forms in this order: an HTTP address, an existing file, and host:port. The
// output is reset first, so after a refusal it holds default values. Putting the file test before
// the port test lets an existing path that contains a colon count as a file.
bool CFotrixCtrl::ParseRasterExchangeAddress(const std::string& address, RasterExchangeAddress* out)
{
    *out = RasterExchangeAddress();
    if (address.empty()) return false;
    if (strncasecmp(address.c_str(), "http://", 7) == 0) {
        std::string rest = address.substr(7);
        // Cuts off path, query and fragment, since the client is given a host and a port.
        rest = rest.substr(0, rest.find_first_of("/?#"));
        std::string host = rest;
        long port = 80;
        const size_t colon = rest.rfind(':');
        if (colon != std::string::npos && rest.find(']') == std::string::npos) {
            host = rest.substr(0, colon);
            const std::string digits = rest.substr(colon + 1);
            port = 0;
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), port);
            // The number must use up all the text after the colon: "80a" stops at the a, and an
            // empty text has no digits, so both are refused.
            if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return false;
        }
        if (host.empty() || port <= 0 || port > 65535) return false;
        out->server = host;
        out->port = port;
        out->http = 1;
        return true;
    }
    // The client speaks plain HTTP only: a secure address is not taken for
    // a file or a socket.
    if (address.find("://") != std::string::npos) return false;
    // With an error code the file test reports trouble by answering false instead of throwing.
    std::error_code ec;
    // The part before the # has to be a file, but the whole address, # and all, is handed on as
    // the server name.
    if (std::filesystem::is_regular_file(address.substr(0, address.find('#')), ec)) {
        out->server = address;
        return true;
    }
    // Splits at the last colon: "host:7000" gives server host and port 7000. A colon at the very
    // start leaves no host and is refused.
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string digits = address.substr(colon + 1);
    long port = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || port <= 0 || port > 65535)
        return false;
    out->server = address.substr(0, colon);
    out->port = port;
    return true;
}

// An index below zero means there is no connection, so a second call does nothing. The key is
// cleared along with it, because it describes the connection that has just ended.
void CFotrixCtrl::CloseRasterExchange()
{
    std::lock_guard<std::mutex> lock(m_plxMu);
    if (m_plxIndex >= 0) PLXcli2_Disconnect(m_plxIndex);
    m_plxIndex = -1;
    m_plxKey.clear();
}

BOOL CFotrixCtrl::OpenFromRasterExchange(const FotrixServer& server, long width, long height, double xmin,
                                         double ymin, double xmax, double ymax)
{
    // The second viewer asks with negated sizes: the size is the same.
    const long w = width < 0 ? -width : width, h = height < 0 ? -height : height;
    const std::vector<std::string> themes = ThemesOfLayerLines(server.layers.str());
    RasterExchangeAddress where;
    // The box must have a positive width and height here, because the cell sizes and the widening
    // below divide by and compare them. ParseRasterExchangeAddress stands last and fills in the
    // address once the rest has passed.
    if (themes.empty() || w <= 0 || h <= 0 || w > 16384 || h > 16384 || !std::isfinite(xmin) ||
        !std::isfinite(ymin) || !std::isfinite(xmax) || !std::isfinite(ymax) || !(xmax > xmin) || !(ymax > ymin) ||
        !ParseRasterExchangeAddress(server.url.str(), &where)) {
        AddTrace("ImageOpenFromServer refused: raster exchange request without themes, box or address");
        ImageClose();
        return FALSE;
    }
    // Empty credentials stand for the installation's default login, as the
    // catalogue's own theme list request reads them.
    const std::string loginFile = (vortana::ProfileFolder() / "PLXsvr2.ini").string();
    const CString defaultWord = vortana::ProfileReadString(loginFile.c_str(), "Settings", "DefaultLoginWord", "bvgpq");
    const std::string user = server.user.IsEmpty() ? defaultWord.str() : server.user.str();
    const std::string password = server.password.IsEmpty() ? defaultWord.str() : server.password.str();

    // Held to the end of the request. The active theme belongs to the connection, so another
    // thread stepping in between choosing a theme and fetching its picture would get or cause the
    // wrong one.
    std::lock_guard<std::mutex> lock(m_plxMu);
    // Identifies the connection by server, port, protocol and login, separated by line breaks so
    // that neighbouring parts cannot run together. A change in one of them leads to a new
    // connection.
    const std::string key = where.server + '\n' + std::to_string(where.port) + '\n' + std::to_string(where.http) +
                            '\n' + user + '\n' + password;
    // The open connection is reused from request to request; it is dropped when the key differs or
    // the link has gone down.
    if (m_plxIndex >= 0 && (key != m_plxKey || !PLXcli2_IsConnected(m_plxIndex))) {
        PLXcli2_Disconnect(m_plxIndex);
        m_plxIndex = -1;
        m_plxKey.clear();
    }
    if (m_plxIndex < 0) {
        AddTrace("RasterExchange connect " + where.server + " port " + std::to_string(where.port) + " http " +
                 std::to_string(where.http) + " user " + user);
        m_plxIndex = PLXcli2_Connect(user.c_str(), password.c_str(), where.server.c_str(), where.port, where.http);
        if (m_plxIndex < 0) {
            AddTrace("RasterExchange connect failed");
            ImageClose();
            return FALSE;
        }
        m_plxKey = key;
    }
    // The rectangle the pictures cover: widened about its centre to the
    // aspect of the picture, as the client asks for it.
    double rx0 = xmin, ry0 = ymin, rx1 = xmax, ry1 = ymax;
    {
        // Compares the ground size of a pixel in both directions and widens the side with the
        // finer one. For 200 x 100 pixels and a box of 100 by 100, cx is 0.5 and cy is 1, so x
        // grows by 50 on both sides, to -50 and 150. The request still passes the original box;
        // the widened one serves to place the theme's extent in the picture.
        const double cx = (rx1 - rx0) / double(w), cy = (ry1 - ry0) / double(h);
        if (cx > cy) {
            const double grow = (cx * double(h) - (ry1 - ry0)) / 2;
            ry0 -= grow;
            ry1 += grow;
        } else {
            const double grow = (cy * double(w) - (rx1 - rx0)) / 2;
            rx0 -= grow;
            rx1 += grow;
        }
    }
    // Bottom line first: the first theme of the list ends on top.
    fotrix::DecodedImage image;
    // The first flag records that at least one theme gave a picture, the second that the
    // connection was lost on the way.
    bool any = false, broken = false;
    for (auto it = themes.rbegin(); it != themes.rend(); ++it) {
        fotrix::DecodedImage picture;
        const bool active = PLXcli2_SetActiveTheme(m_plxIndex, it->c_str()) == 1;
        // The picture is requested only if the theme could be made active; otherwise -1 leads to
        // the error branch and not to the picture of the theme chosen before.
        const long handle = active ? PLXcli2_GetImageRect(m_plxIndex, w, h, xmin, ymin, xmax, ymax, nullptr) : -1;
        if (handle < 0 || !fotrix::DecodeImageHandle(static_cast<int>(handle), fotrix::PixelLayout::Bgra, &picture)) {
            char error[1024] = "";
            PLXcli2_GetErrorSized(m_plxIndex, error, sizeof error);
            // A theme that fails is noted and passed over, so the others can still make up a
            // picture.
            AddTrace("RasterExchange " + *it + " failed: " + error);
            broken = broken || !PLXcli2_IsConnected(m_plxIndex);
            continue;
        }
        AddTrace("RasterExchange " + *it + " " + std::to_string(picture.width) + " x " +
                 std::to_string(picture.height));
        double ex0 = 0, ey0 = 0, ex1 = 0, ey1 = 0;
        // If the extent cannot be had, the picture is used as it came, with nothing cleared.
        if (PLXcli2_GetActiveThemeExtent(m_plxIndex, 0, 0, &ex0, &ey0, &ex1, &ey1, nullptr, nullptr, nullptr) == 1)
            ClearOutsideExtent(&picture, rx0, ry0, rx1, ry1, ex0, ey0, ex1, ey1);
        // A single theme of exactly the requested size needs no background, so its picture is
        // taken over without composing.
        if (!any && themes.size() == 1 && picture.width == w && picture.height == h) {
            image = std::move(picture);
        } else {
            if (!any) {
                // Transparent white under the pictures, as the vector
                // project draws its themes.
                image.width = static_cast<int>(w);
                image.height = static_cast<int>(h);
                image.bytesPerPixel = 4;
                // Sides are at most 16384, so the product is at most 1073741824 and fits even a
                // 32-bit long. All bytes become 255 first, then the loop sets each alpha byte to
                // 0.
                image.pixels.assign(static_cast<size_t>(w * h * 4), 255);
                for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 0;
            }
            // Later themes are laid over earlier ones, which is why the list is walked from its
            // end.
            fotrix::ComposeOver(&image, picture);
        }
        any = true;
    }
    if (broken) {
        // A connection that broke is opened afresh by the next request.
        PLXcli2_Disconnect(m_plxIndex);
        m_plxIndex = -1;
        m_plxKey.clear();
    }
    // m_mu is taken here while m_plxMu is still held, the same order as in the AddTrace and
    // ImageClose calls above. Taking them the other way round elsewhere could leave two threads
    // waiting for each other.
    std::lock_guard<std::mutex> imageLock(m_mu);
    // One theme that worked is enough for TRUE; with none the old picture is dropped.
    m_image = any ? std::move(image) : fotrix::DecodedImage();
    return any ? TRUE : FALSE;
}

IFotrixQzlEngine* CFotrixCtrl::Engine()
{
    // The factory is asked once. If it gives nothing, the control stays without an engine and
    // callers have to expect null. The pointer returned belongs to the control and must not be
    // deleted.
    if (!m_engineTried) {
        m_engineTried = true;
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        if (g_factory) m_engine = g_factory();
    }
    return m_engine.get();
}

BOOL CFotrixCtrl::QzLexecute(const CString& command)
{
    // Traced before the command runs, so a command that fails still appears in the trace; the
    // calls below do the same.
    AddTrace("QzLexecute " + command.str());
    IFotrixQzlEngine* e = Engine();
    return e ? e->Execute(command) : FALSE;
}

CString CFotrixCtrl::QzLrequest(const CString& request)
{
    AddTrace("QzLrequest " + request.str());
    IFotrixQzlEngine* e = Engine();
    // Without an engine the answer is an empty string, which looks the same as an empty answer
    // from the project.
    return e ? e->Request(request) : CString();
}

BOOL CFotrixCtrl::VelkNewProject()
{
    AddTrace("VelkNewProject");
    IFotrixQzlEngine* e = Engine();
    return e ? e->NewProject() : FALSE;
}

BOOL CFotrixCtrl::VelkLoadProject(const CString& path)
{
    AddTrace("VelkLoadProject " + path.str());
    IFotrixQzlEngine* e = Engine();
    return e ? e->LoadProject(path) : FALSE;
}

// Returns a copy, so the caller can go through the lines while new ones are added.
std::vector<std::string> CFotrixCtrl::Trace() const
{
    std::lock_guard<std::mutex> lock(m_mu);
    return m_trace;
}

// Locks m_mu itself, so callers must have released it.
void CFotrixCtrl::AddTrace(std::string line)
{
    std::lock_guard<std::mutex> lock(m_mu);
    // Keeps the trace bounded: when it holds 10000 lines the oldest 5000 go in one step, and the
    // new line becomes number 5001. Dropping them in bulk avoids moving the whole list for each
    // further line.
    if (m_trace.size() >= 10000) m_trace.erase(m_trace.begin(), m_trace.begin() + 5000);
    m_trace.push_back(std::move(line));
}

void CFotrixCtrl::RegisterMembers()
{
    // The three picture properties have null in place of a setter and can therefore only be read.
    AddProperty(DISPID_IMAGEWIDTH, "ImageWidth", [this](auto&, COleVariant* r) {
        *r = COleVariant(GetImageWidth());
        return S_OK;
    }, nullptr);
    AddProperty(DISPID_IMAGEHEIGHT, "ImageHeight", [this](auto&, COleVariant* r) {
        *r = COleVariant(GetImageHeight());
        return S_OK;
    }, nullptr);
    // Passed as a 64-bit integer, the form in which ArgToAddress takes an address back for
    // ImageOpenFromBuffer.
    AddProperty(DISPID_IMAGEPIXELS, "ImagePixels", [this](auto&, COleVariant* r) {
        *r = COleVariant::I8(GetImagePixels());
        return S_OK;
    }, nullptr);
    AddProperty(DISPID_DISPLAYIMAGE, "DisplayImage",
        [this](auto&, COleVariant* r) {
            std::lock_guard<std::mutex> lock(m_mu);
            *r = COleVariant(m_displayImage);
            return S_OK;
        },
        [this](std::vector<DispArg>& a, COleVariant*) {
            bool b = false;
            // The argument is converted before the lock and the assignment, so a value of the
            // wrong type leaves the flag unchanged.
            if (!DispArgToBool(a[0], &b)) return DISP_E_TYPEMISMATCH;
            std::lock_guard<std::mutex> lock(m_mu);
            m_displayImage = b;
            return S_OK;
        });

    // Properties 5 to 12: the server settings one by one.
    struct TextSetting { DISPID id; const char* name; CString FotrixServer::*member; };
    const TextSetting texts[] = {
        {DISPID_SERVERURL, "ServerURL", &FotrixServer::url},
        {DISPID_SERVERLAYERS, "ServerLayers", &FotrixServer::layers},
        {DISPID_SERVERUSER, "ServerUser", &FotrixServer::user},
        {DISPID_SERVERPASSWORD, "ServerPassword", &FotrixServer::password},
        {DISPID_SERVERSRS, "ServerSRS", &FotrixServer::srs},
    };
    for (const TextSetting& t : texts) {
        // Copied because the lambdas outlive this function, while the table they are built from is
        // local to it.
        auto member = t.member;
        const bool secret = t.id == DISPID_SERVERPASSWORD;
        AddProperty(t.id, t.name,
            [this, member, secret](auto&, COleVariant* r) {
                std::lock_guard<std::mutex> lock(m_mu);
                // The password can be set but never read back.
                *r = COleVariant(secret ? CString() : m_server.*member);
                return S_OK;
            },
            [this, member](std::vector<DispArg>& a, COleVariant*) {
                CString s;
                if (!DispArgToString(a[0], &s)) return DISP_E_TYPEMISMATCH;
                std::lock_guard<std::mutex> lock(m_mu);
                m_server.*member = s;
                return S_OK;
            });
    }
    struct LongSetting { DISPID id; const char* name; long FotrixServer::*member; };
    const LongSetting longs[] = {
        {DISPID_SERVERTYPE, "ServerType", &FotrixServer::type},
        {DISPID_SERVERIMAGETYPE, "ServerImageType", &FotrixServer::imageType},
        {DISPID_SERVERIMAGEQUALITY, "ServerImageQuality", &FotrixServer::imageQuality},
    };
    for (const LongSetting& l : longs) {
        auto member = l.member;
        AddProperty(l.id, l.name,
            [this, member](auto&, COleVariant* r) {
                std::lock_guard<std::mutex> lock(m_mu);
                *r = COleVariant(m_server.*member);
                return S_OK;
            },
            [this, member](std::vector<DispArg>& a, COleVariant*) {
                long v = 0;
                if (!DispArgToLong(a[0], &v)) return DISP_E_TYPEMISMATCH;
                std::lock_guard<std::mutex> lock(m_mu);
                // Stored without a range check; a value that does not suit shows up when a picture
                // is requested, where an unknown server type is refused.
                m_server.*member = v;
                return S_OK;
            });
    }

    // The number after the name is the count of arguments, which the handler relies on when it
    // indexes a. The result tells success or failure of the open, while the return code speaks of
    // the call itself.
    AddMethod(DISPID_IMAGEOPEN, "ImageOpen", 1, [this](std::vector<DispArg>& a, COleVariant* r) {
        CString path;
        if (!DispArgToString(a[0], &path)) return DISP_E_TYPEMISMATCH;
        *r = Bool(ImageOpen(path));
        return S_OK;
    });
    // Sets no result, as there is nothing that could fail.
    AddMethod(DISPID_IMAGECLOSE, "ImageClose", 0, [this](auto&, COleVariant*) {
        ImageClose();
        return S_OK;
    });
    AddMethod(DISPID_IMAGEOPENFROMBUFFER, "ImageOpenFromBuffer", 2, [this](std::vector<DispArg>& a, COleVariant* r) {
        const void* buffer = nullptr;
        long size = 0;
        if (!ArgToAddress(a[0], &buffer) || !DispArgToLong(a[1], &size)) return DISP_E_TYPEMISMATCH;
        *r = Bool(ImageOpenFromBuffer(buffer, size));
        return S_OK;
    });
    AddMethod(DISPID_IMAGEFLIP, "ImageFlip", 1, [this](std::vector<DispArg>& a, COleVariant* r) {
        long axis = 0;
        if (!DispArgToLong(a[0], &axis)) return DISP_E_TYPEMISMATCH;
        *r = Bool(ImageFlip(axis));
        return S_OK;
    });
    AddMethod(DISPID_IMAGEOPENFROMSERVER, "ImageOpenFromServer", 6, [this](std::vector<DispArg>& a, COleVariant* r) {
        long w = 0, h = 0;
        double box[4] = {0, 0, 0, 0};
        if (!DispArgToLong(a[0], &w) || !DispArgToLong(a[1], &h)) return DISP_E_TYPEMISMATCH;
        // The box arrives as xmin, ymin, xmax, ymax, right after the two sizes.
        for (int i = 0; i < 4; ++i)
            if (!DispArgToDouble(a[2 + i], &box[i])) return DISP_E_TYPEMISMATCH;
        *r = Bool(ImageOpenFromServer(w, h, box[0], box[1], box[2], box[3]));
        return S_OK;
    });
    AddMethod(DISPID_SERVERPARAMETERS, "ServerParameters", 8, [this](std::vector<DispArg>& a, COleVariant* r) {
        // All eight arguments are converted into a local first, so one of the wrong type leaves
        // the old settings whole.
        FotrixServer s;
        if (!DispArgToString(a[0], &s.url) || !DispArgToLong(a[1], &s.type) || !DispArgToString(a[2], &s.layers) ||
            !DispArgToString(a[3], &s.user) || !DispArgToString(a[4], &s.password) ||
            !DispArgToLong(a[5], &s.imageType) || !DispArgToLong(a[6], &s.imageQuality) ||
            !DispArgToString(a[7], &s.srs))
            return DISP_E_TYPEMISMATCH;
        *r = Bool(ServerParameters(s));
        return S_OK;
    });
    AddMethod(DISPID_QZLEXECUTE, "QzLexecute", 1, [this](std::vector<DispArg>& a, COleVariant* r) {
        CString cmd;
        if (!DispArgToString(a[0], &cmd)) return DISP_E_TYPEMISMATCH;
        *r = Bool(QzLexecute(cmd));
        return S_OK;
    });
    AddMethod(DISPID_QZLREQUEST, "QzLrequest", 1, [this](std::vector<DispArg>& a, COleVariant* r) {
        CString req;
        if (!DispArgToString(a[0], &req)) return DISP_E_TYPEMISMATCH;
        *r = COleVariant(QzLrequest(req));
        return S_OK;
    });
    AddMethod(DISPID_VELKNEWPROJECT, "VelkNewProject", 0, [this](auto&, COleVariant* r) {
        *r = Bool(VelkNewProject());
        return S_OK;
    });
    AddMethod(DISPID_VELKLOADPROJECT, "VelkLoadProject", 1, [this](std::vector<DispArg>& a, COleVariant* r) {
        CString path;
        if (!DispArgToString(a[0], &path)) return DISP_E_TYPEMISMATCH;
        *r = Bool(VelkLoadProject(path));
        return S_OK;
    });
    // Does nothing but is registered, so a caller that invokes it gets success and not an unknown
    // member.
    AddMethod(DISPID_ABOUTBOX, "AboutBox", 0, [](auto&, COleVariant*) { return S_OK; });
}
