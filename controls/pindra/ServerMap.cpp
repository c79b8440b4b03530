/*
 * Reads a map server's text descriptions, from a folder or over HTTP, into layers with extents and
 * visibility flags. CServerMap::Load fetches a map file, drops references that IsSafeReference
 * refuses and hands the others to LoadLayer, which tries a text description first and an archive
 * second. LoadSingle makes a whole map of one layer address. Both clear the map before anything
 * else and set its address last, so after a failed load the map is empty and IsValid answers
 * false.
 */
#include "ServerMap.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "CatalogueLimits.h"
#include "HttpGet.h"
#include "PathResolve.h"

namespace servermap {

namespace {

constexpr uint32_t kFetchFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;

bool StartsNoCase(const CString& s, const char* prefix)
{
    const size_t n = std::char_traits<char>::length(prefix);
    return s.str().size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

// The text with percent escapes decoded (for the reference check only).
std::string Unescaped(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A "%" without two hex digits after it is kept as it stands: "%2e" becomes ".", "%zz"
        // stays "%zz".
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

// A line feed at the end yields one more, empty line: "a\nb\n" gives "a", "b" and "". Carriage
// returns stay on the lines. An empty text gives no lines at all.
std::vector<std::string> SplitLines(const CString& text)
{
    std::vector<std::string> lines;
    if (text.IsEmpty()) return lines;
    size_t pos = 0;
    const std::string& s = text.str();
    for (;;) {
        const size_t e = s.find('\n', pos);
        lines.push_back(s.substr(pos, e == std::string::npos ? std::string::npos : e - pos));
        if (e == std::string::npos) break;
        pos = e + 1;
    }
    return lines;
}

// Removes one byte at most, enough for the carriage return SplitLines leaves on a line that ended
// in CR LF.
std::string WithoutTrailingControl(std::string s)
{
    // Bytes of a multi-byte character are no control characters.
    if (!s.empty() && (static_cast<unsigned char>(s.back()) < 0x20 || s.back() == 0x7F)) s.pop_back();
    return s;
}

bool IsFileAddress(const CString& address) { return StartsNoCase(address, "file://"); }

bool IsHttpAddress(const CString& address)
{
    // What the HTTP helper takes: http or https with a host.
    for (const char* scheme : {"http://", "https://"}) {
        if (!StartsNoCase(address, scheme)) continue;
        const std::string rest = address.str().substr(std::char_traits<char>::length(scheme));
        return !rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#';
    }
    return false;
}

CString LayerName(const CString& address)
{
    if (IsFileAddress(address)) {
        std::string path = address.str().substr(7);
        for (char& c : path)
            if (c == '\\') c = '/';
        const size_t slash = path.rfind('/');
        std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
        const size_t dot = file.rfind('.');
        if (dot != std::string::npos) file.erase(dot);
        return file;
    }
    std::string path = address.str();
    // The query and fragment go first, or a slash inside them, as in "?f=a/b", would be taken for
    // the last separator.
    const size_t end = path.find_first_of("?#", path.find("://") + 3);
    if (end != std::string::npos) path.erase(end);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Accepts only relative references without a scheme, a drive letter or a ".." segment. The tests
// run on the decoded text, so "%2e%2e/x" is refused like "../x". A name that merely contains dots,
// such as "a..b", passes, because a whole segment has to equal "..".
bool IsSafeReference(const CString& reference)
{
    const std::string r = Unescaped(reference.str());
    if (r.empty()) return false;
    if (r[0] == '/' || r[0] == '\\') return false;
    // A scheme ("http:", "file:") or a drive letter ("C:") before any separator.
    const size_t colon = r.find(':');
    // Without a separator find_first_of gives npos, which is above any position, so "C:" is
    // refused as well; "a/b:c" passes.
    if (colon != std::string::npos && colon < r.find_first_of("/\\")) return false;
    size_t pos = 0;
    for (;;) {
        const size_t e = r.find_first_of("/\\", pos);
        const std::string segment = r.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        if (segment == "..") return false;
        if (e == std::string::npos) break;
        pos = e + 1;
    }
    return true;
}

// Test the result before using the text: it may have been filled even when the answer is false.
bool FetchText(const CString& address, CString* text)
{
    long status = 0;
    CString error;
    HttpGetOptions options;
    options.maxBodyBytes = ReadCatalogueLimits().mapFileBytes;
    if (!HttpGetText(address, text, kFetchFlags, nullptr, &error, &status, options)) return false;
    // An error page is no description: only a local file or a 200 reply counts.
    return IsFileAddress(address) || status == 200;
}

bool Probe(const CString& address)
{
    if (IsFileAddress(address)) {
        std::error_code ec;
        // The error_code overload makes a missing file answer false instead of throwing.
        return std::filesystem::is_regular_file(vortana::ResolvePath(address.str().substr(7)), ec);
    }
    if (!IsHttpAddress(address)) return false;
    CByteArray bytes;
    CString error;
    long status = 0;
    // Only whether the server has it: an archive of any size answers after
    // its first bytes.
    HttpGetOptions options;
    options.maxBodyBytes = ReadCatalogueLimits().probeBytes;
    options.keepPrefix = true;
    return HttpGetData(address, &bytes, kFetchFlags, nullptr, &error, &status, options) && status == 200;
}

}  // namespace servermap

BOOL CServerMapLayer::Load(const CString& layerAddress)
{
    if (!servermap::IsFileAddress(layerAddress) && !servermap::IsHttpAddress(layerAddress)) return FALSE;
    const CString layerName = servermap::LayerName(layerAddress);
    CString url;
    url.Format("%s/%s.txt", layerAddress.c_str(), layerName.c_str());
    hasColor = 0;
    color = 0xFFFFFF;
    CString text;
    if (!servermap::FetchText(url, &text)) return FALSE;
    const std::vector<std::string> lines = servermap::SplitLines(text);
    if (lines.size() < 6) return FALSE;
    // The number parsers stop at the first character that does not fit, so a carriage return at
    // the end does no harm; a line without a number reads as 0.
    kind = static_cast<int>(std::strtol(lines[0].c_str(), nullptr, 10));
    code = lines[1].substr(0, 3);
    xmin = std::strtod(lines[2].c_str(), nullptr);
    ymin = std::strtod(lines[3].c_str(), nullptr);
    xmax = std::strtod(lines[4].c_str(), nullptr);
    ymax = std::strtod(lines[5].c_str(), nullptr);
    long r = 0, g = 0, b = 0;
    if (lines.size() > 6 && std::sscanf(lines[6].c_str(), "%ld %ld %ld", &r, &g, &b) == 3) {
        // Red sits in the low byte: "255 128 0" gives 0x0080FF. The masks keep a value above 255
        // from spilling into the next channel. Unless all three numbers are read, the layer stays
        // white with hasColor 0.
        color = PINDRA_RGB(r & 0xFF) | (PINDRA_RGB(g & 0xFF) << 8) | (PINDRA_RGB(b & 0xFF) << 16);
        hasColor = 1;
    }
    address = layerAddress;
    name = layerName;
    return TRUE;
}

// Sets only the address and name. No extents are read from the archive, so Grow later sees those
// the object already had.
BOOL CServerMapArchive::Load(const CString& layerAddress)
{
    if (!servermap::IsFileAddress(layerAddress) && !servermap::IsHttpAddress(layerAddress)) return FALSE;
    const CString layerName = servermap::LayerName(layerAddress);
    CString url;
    url.Format("%s/%s.zip", layerAddress.c_str(), layerName.c_str());
    // Only whether the archive is there matters: it is never kept.
    if (!servermap::Probe(url)) return FALSE;
    address = layerAddress;
    name = layerName;
    return TRUE;
}

void CServerMap::Clear()
{
    // The extents start inside out, so the first layer passed to Grow replaces all four limits.
    xmin = ymin = 1e300;
    xmax = ymax = -1e300;
    m_layers.clear();
    address.Empty();
}

// A new object is made for the second try, so nothing of the failed description carries over. Null
// means neither form could be loaded.
std::unique_ptr<CServerMapLayer> CServerMap::LoadLayer(const CString& layerAddress)
{
    auto layer = std::make_unique<CServerMapLayer>();
    if (layer->Load(layerAddress)) return layer;
    layer = std::make_unique<CServerMapArchive>();
    if (layer->Load(layerAddress)) return layer;
    return nullptr;
}

void CServerMap::Grow(const CServerMapLayer& layer)
{
    xmin = std::min(xmin, layer.xmin);
    ymin = std::min(ymin, layer.ymin);
    xmax = std::max(xmax, layer.xmax);
    ymax = std::max(ymax, layer.ymax);
}

// Fails only when the address or the map file itself cannot be used. Layers that do not load are
// left out, so TRUE may come with no layers.
BOOL CServerMap::Load(const CString& mapAddress)
{
    Clear();
    if (!servermap::IsFileAddress(mapAddress) && !servermap::IsHttpAddress(mapAddress)) return FALSE;
    CString text;
    if (!servermap::FetchText(mapAddress, &text)) return FALSE;
    const int slash = mapAddress.ReverseFind('/');
    const CString base = slash >= 0 ? mapAddress.Left(slash) : mapAddress;
    const std::vector<std::string> lines = servermap::SplitLines(text);
    // Lines come in pairs, a reference and its flags. A skipped reference still uses up both, so
    // later pairs stay in step; a last line without a partner is ignored.
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        const std::string reference = servermap::WithoutTrailingControl(lines[i]);
        const std::string& flags = lines[i + 1];
        if (reference.empty()) continue;
        // A reference may only lead below the map's own place.
        if (!servermap::IsSafeReference(reference)) continue;
        std::unique_ptr<CServerMapLayer> layer = LoadLayer(base + "/" + reference);
        if (!layer) continue;
        unsigned a = 0, b = 0;
        // "1 0" sets visible to 1 and secondFlag to 0; a lone "1" sets both to 1, and a line
        // without a number sets both to 0.
        if (std::sscanf(flags.c_str(), "%u %u", &a, &b) == 2) {
            layer->visible = a;
            layer->secondFlag = b;
        } else {
            const unsigned v = static_cast<unsigned>(std::strtol(flags.c_str(), nullptr, 10));
            layer->visible = layer->secondFlag = v;
        }
        // Grow has to run before the move, which leaves layer null.
        Grow(*layer);
        m_layers.push_back(std::move(layer));
    }
    address = mapAddress;
    return TRUE;
}

// Takes the extents straight from the layer and switches it on, as there is no flags line to read.
BOOL CServerMap::LoadSingle(const CString& layerAddress)
{
    Clear();
    std::unique_ptr<CServerMapLayer> layer = LoadLayer(layerAddress);
    if (!layer) return FALSE;
    xmin = layer->xmin;
    ymin = layer->ymin;
    xmax = layer->xmax;
    ymax = layer->ymax;
    layer->visible = layer->secondFlag = 1;
    m_layers.push_back(std::move(layer));
    address = layerAddress;
    return TRUE;
}

void CServerMap::SetVisible(unsigned value)
{
    for (auto& l : m_layers) l->visible = value;
}

void CServerMap::SetVisible(int index, unsigned value)
{
    if (index >= 0 && index < GetLayerCount()) m_layers[size_t(index)]->visible = value;
}

// Case is ignored and each layer of that name is changed, whereas GetVisible reads the first
// match.
void CServerMap::SetVisible(const CString& layerName, unsigned value)
{
    for (auto& l : m_layers)
        if (l->name.CompareNoCase(layerName) == 0) l->visible = value;
}

unsigned CServerMap::GetVisible(const CString& layerName) const
{
    for (const auto& l : m_layers)
        if (l->name.CompareNoCase(layerName) == 0) return l->visible;
    // An unknown name gives the same 0 as a hidden layer.
    return 0;
}

unsigned CServerMap::GetVisible(int index, CString* layerName) const
{
    if (index < 0 || index >= GetLayerCount()) {
        // A bad index empties the name too, so no earlier name is left in the caller's variable.
        if (layerName) layerName->Empty();
        return 0;
    }
    if (layerName) *layerName = m_layers[size_t(index)]->name;
    return m_layers[size_t(index)]->visible;
}

// The map keeps ownership; the pointer ends with the next Load, LoadSingle or Clear.
const CServerMapLayer* CServerMap::Layer(int index) const
{
    return index >= 0 && index < GetLayerCount() ? m_layers[size_t(index)].get() : nullptr;
}

// A map that loaded without layers has an address but still the inside-out extents of Clear, so it
// is not valid. Equal limits, as for a single point, are.
bool CServerMap::IsValid() const { return !address.IsEmpty() && xmax >= xmin && ymax >= ymin; }
