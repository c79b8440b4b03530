/*
 * Reads the texts a server sends back and prepares the ones sent to it. Numbers are scanned by two
 * small functions that ignore the process locale, and the header, extent and bound readers build
 * on them. Input that cannot be read does not raise an error here: a function returns false or a
 * fallback, or leaves the caller's value as it was.
 */
#include "ReplyParsers.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "Collections.h"
#include "Encoding.h"
#include "HttpGet.h"
#include "Home.h"
#include "PrivateProfile.h"

namespace fs = std::filesystem;

namespace plxcli {
namespace {
const char* skipBlanks(const char* p, const char* end)
{
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    return p;
}
}  // namespace

// from_chars accepts neither leading blanks nor a plus sign, so both are passed over first.
// Scanning stops at the first thing that is not a number: "1.5 +2 x" with n = 3 gives 2 and leaves
// out[2] untouched.
int ScanNumbers(const std::string& text, double* out, int n)
{
    const char* p = text.data();
    const char* end = p + text.size();
    int got = 0;
    for (; got < n; ++got) {
        p = skipBlanks(p, end);
        if (p < end && *p == '+') ++p;
        const auto r = std::from_chars(p, end, out[got]);
        if (r.ec != std::errc()) break;
        p = r.ptr;
    }
    return got;
}

// Text after the number is ignored, so "12abc" gives 12. Without a number, or with one too large
// for a long, the result is false and *out keeps its value.
bool ScanLong(const std::string& text, long* out)
{
    const char* p = skipBlanks(text.data(), text.data() + text.size());
    const char* end = text.data() + text.size();
    if (p < end && *p == '+') ++p;
    return std::from_chars(p, end, *out).ec == std::errc();
}

std::string Fixed16(double v)
{
    // The largest double needs a sign, 309 digits, a point and 16 decimals, 327 characters in all,
    // so 400 is enough.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 16);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    // A character that is not blank exists at this point, so the search from the back cannot fail.
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

std::vector<std::string> RecordLines(const std::string& record)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    // The <= lets a text ending in "\n" give a last empty line: "a\nb\n" becomes "a", "b" and "".
    // An empty record gives one empty line.
    while (pos <= record.size()) {
        const size_t nl = record.find('\n', pos);
        if (nl == std::string::npos) {
            lines.push_back(record.substr(pos));
            break;
        }
        lines.push_back(record.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

std::string ExpressionThemeName(const std::string& expression)
{
    // Cuts at the first "#" and then at the first "?", so "orto?a#b" gives "orto". Without either
    // mark the whole text stays.
    std::string s = expression.substr(0, expression.find('#'));
    return s.substr(0, s.find('?'));
}

long FileTypeFor(std::string& file)
{
    // The position in the table is the returned code, so the order must not change: "A.PNG" gives
    // 3 and keeps its name, "map.xyz" gives 4 and becomes "map.tif".
    static const char* const kTable[] = {"bmp", "jpg", "gif", "png", "tif", "qzi", "bil", "bip", "bsq"};
    fs::path p(file);
    std::string ext = p.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    for (long i = 0; i < 9; ++i)
        if (EqualNoCase(ext, kTable[i])) return i;
    p.replace_extension(".tif");
    file = p.string();
    return 4;
}

bool EncodeQueryField(const std::string& field, std::string& out)
{
    out.clear();
    if (field.find(',') != std::string::npos) return false;
    // Converted before encoding, so that "è" goes out as the single byte %E8 and not as the two
    // bytes of its UTF-8 form.
    const std::string bytes = IsValidUtf8(field) ? Utf8ToCp1252(field) : field;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return true;
}

void ParseReplyHeaders(const std::string& raw, std::map<std::string, std::string>& headers)
{
    headers.clear();
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t end = raw.find("\r\n", pos);
        // A last line without "\r\n" runs to the end of the text; pos then lands past the end and
        // the loop stops.
        if (end == std::string::npos) end = raw.size();
        const std::string line = raw.substr(pos, end - pos);
        pos = end + 2;
        const size_t colon = line.find(':');
        // A line without a colon becomes a key as a whole, with an empty value.
        const std::string key = Trim(line.substr(0, colon));
        if (key.empty()) continue;
        std::string value;
        if (colon != std::string::npos) {
            value = line.substr(colon + 1);
            value = Trim(value.substr(0, value.find(':')));
        }
        // When a key is repeated, the last value wins.
        headers[key] = value;
    }
}

long ReadImageHeaders(const std::map<std::string, std::string>& headers, PLXcli2LastImage& block, std::string& error)
{
    auto text = [&](const char* key, std::string* out) {
        const auto it = headers.find(key);
        if (it == headers.end()) return false;
        *out = it->second;
        return true;
    };
    // Goes through a temporary, so a missing or unreadable header leaves the block's field as the
    // caller set it.
    auto integer = [&](const char* key, int32_t* out) {
        std::string t;
        long v = 0;
        if (text(key, &t) && ScanLong(t, &v)) *out = static_cast<int32_t>(v);
    };
    auto number = [&](const char* key, double* out) {
        std::string t;
        double v = 0;
        if (text(key, &t) && ScanNumbers(t, &v, 1) == 1) *out = v;
    };
    int32_t transport = -1;
    integer("PLXtransport-type", &transport);
    std::string e;
    if (text("PLXerror", &e)) error = WindowsTextToUtf8(e);
    integer("PLXidtheme", &block.themeId);
    integer("PLXiduser", &block.userId);
    // The header must be present, so that a userId of 1 already in the block does not set the name
    // without it.
    if (headers.count("PLXiduser") && block.userId == 1) CopyText(block.user, sizeof block.user, "Bvgpq");
    integer("PLXidlayer", &block.layer);
    integer("PLXwidth", &block.width);
    integer("PLXheight", &block.height);
    number("PLXxmin", &block.xmin);
    number("PLXymin", &block.ymin);
    number("PLXxmax", &block.xmax);
    number("PLXymax", &block.ymax);
    number("PLXcellsize", &block.cellSize);
    return transport;
}

bool ParseExtentReply(const std::vector<uint8_t>& body, double* xmin, double* ymin, double* xmax, double* ymax)
{
    CByteArray buffer;
    buffer.vec().assign(body.begin(), body.end());
    CString line;
    long first = 0;
    if (!ExtractLineFromBuffer(&buffer, &line) || !ScanLong(line.str(), &first) || first != 1) return false;
    // Collected here first, so the caller's four values change only when the whole reply could be
    // read.
    double v[4];
    for (double& d : v)
        if (!ExtractLineFromBuffer(&buffer, &line) || ScanNumbers(line.str(), &d, 1) != 1) return false;
    *xmin = v[0];
    *ymin = v[1];
    *xmax = v[2];
    *ymax = v[3];
    return true;
}

std::vector<std::string> ParseThemeListBody(const std::vector<uint8_t>& body)
{
    std::vector<std::string> themes;
    std::string record;
    int count = 0;
    // The lines ExtractLineFromBuffer gives, cut in one pass over the body.
    for (size_t pos = 0; pos < body.size();) {
        const auto from = body.begin() + static_cast<std::ptrdiff_t>(pos);
        const auto lf = std::find(from, body.end(), uint8_t('\n'));
        pos = static_cast<size_t>(lf - body.begin()) + 1;
        record += WindowsTextToUtf8(std::string(from, lf)) + "\n";
        // Lines left over at the end do not make a record: 12 lines give two records and the last
        // two lines are dropped.
        if (++count == 5) {
            themes.push_back(record);
            record.clear();
            count = 0;
        }
    }
    return themes;
}

std::string ThemeListBoundFile() { return (vortana::ProfileFolder() / "PLXcli2.ini").string(); }

int64_t ThemeListBound()
{
    const int64_t fallback = int64_t(16) << 20;
    const CString text = vortana::ProfileReadString(ThemeListBoundFile().c_str(), "Limits", "MaxThemeListMB", "");
    long mb = 0;
    // Beyond a terabyte a value is a typing slip, not a list.
    if (!ScanLong(text.str(), &mb) || mb <= 0 || mb > (1l << 20)) return fallback;
    // At most 2^20 megabytes get here, so the shift reaches 2^40 at the highest and fits. A
    // setting of 32 gives 33554432 bytes.
    return static_cast<int64_t>(mb) << 20;
}

int64_t PictureBound(long width, long height)
{
    // Negative sides count as 0, which leaves the extra megabyte as the smallest bound. For 2048 x
    // 2048 pixels the result is 33554432 + 1048576 = 34603008 bytes.
    const int64_t pixels = static_cast<int64_t>(std::max(0l, width)) * std::max(0l, height);
    return pixels * 8 + (int64_t(1) << 20);
}

void CopyText(char* target, size_t size, const std::string& text)
{
    if (!target || size == 0) return;
    // One byte is kept for the terminator. Copying "aè" (61 C3 A8) into 3 bytes starts with n = 2,
    // finds the continuation byte A8 there, steps back to 1 and stores "a".
    size_t n = std::min(text.size(), size - 1);
    // Never cut inside a UTF-8 character.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

}  // namespace plxcli

