/*
 * Runs one GET and turns its answer into lines or files, with helpers that build and mask request
 * text. HttpGet leaves the body in the caller's byte array, which ExtractReplyLine and
 * SaveReplyAsText use up and SaveReplyAsBinary keeps. Failures travel as numbers: HttpGet returns
 * one, the save functions return 0 and pass it through a pointer, and StringTableText gives its
 * wording. CLocale creates one locale on first use, and Format switches to it for the length of a
 * call.
 */
#include "Transport.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <strings.h>

#include "HttpGet.h"

namespace qzweb {

namespace {

struct TableEntry {
    uint32_t code;
    const char* text;
};

const TableEntry kStringTable[] = {
    {29001, "Indirizzo HTTP non valido"},
    {29002, "Errore nella connessione HTTP"},
    {29003, "Impossibile aprire il file in scrittura"},
    {29004, "On"},
    {29005, "Tema"},
    {29006, "Descrizione"},
    {29007, "Attributo"},
    {29008, "Valore"},
};

// http or https with a host; anything else never reaches the network (the
// shared helper would read a "file://" address from disk).
bool isWebAddress(const char* url)
{
    if (!url || !(strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0)) return false;
    bool ok = false;
    if (CURLU* u = curl_url()) {
        if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK) {
            char* host = nullptr;
            if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host) ok = true;
            // curl hands out a copy of the host that has to be freed; after a failed lookup host
            // is still null, which curl_free accepts.
            curl_free(host);
        }
        curl_url_cleanup(u);
    }
    return ok;
}

}  // namespace

const char* StringTableText(uint32_t code)
{
    for (const auto& e : kStringTable)
        if (e.code == code) return e.text;
    return nullptr;
}

bool HeaderValue(const CMapStringToString& headers, const char* name, CString* value)
{
    if (!name) return false;
    // Keys keep the spelling the server sent, so a direct lookup would miss other spellings. The
    // first match wins, and value stays untouched when nothing matches.
    for (const auto& [key, text] : headers) {
        if (key.CompareNoCase(name) == 0) {
            if (value) *value = text;
            return true;
        }
    }
    return false;
}

CString MediaType(const CString& contentType)
{
    CString type = contentType;
    const int semicolon = type.Find(';');
    // Cutting before trimming also drops a blank in front of the semicolon: "Image/GIF ; q=1" ends
    // as "image/gif".
    if (semicolon >= 0) type = type.Left(semicolon);
    type.Trim();
    type.MakeLower();
    return type;
}

uint32_t HttpGet(const char* url, CByteArray* reply, uint32_t flags, CMapStringToString* headers, long* statusOut)
{
    // Status and reply are reset before the address check, so a refused call leaves nothing from
    // an earlier one in them.
    if (statusOut) *statusOut = 0;
    CByteArray scratch;
    if (!reply) reply = &scratch;
    reply->RemoveAll();
    if (!isWebAddress(url)) return kErrBadAddress;

    HttpGetOptions options;
    options.userAgent = "QzwebClient Reader";
    options.exactHeaderNames = true;
    if (flags & kFlagReload) options.headerLines = {"Cache-Control: no-cache", "Pragma: no-cache"};
    long status = 0;
    // Only "reload" is passed on: the client keeps no cache, so the other
    // bits have nothing to act on.
    if (!HttpGetData(url, reply, flags & kFlagReload, headers, nullptr, &status, options)) {
        reply->RemoveAll();  // a cut-off body is no answer
        return kErrConnection;
    }
    // A 404 also ends here with result 0; a caller that cares has to look at statusOut.
    if (statusOut) *statusOut = status;
    return 0;
}

int ExtractReplyLine(CByteArray* reply, CString* line)
{
    CString scratch;
    return ExtractLineFromBuffer(reply, line ? line : &scratch) ? 1 : 0;
}

namespace {

int fail(uint32_t* errorCode)
{
    if (errorCode) *errorCode = kErrFileWrite;
    return 0;
}

bool writeAll(std::FILE* f, const void* data, size_t n)
{
    return n == 0 || std::fwrite(data, 1, n, f) == n;
}

}  // namespace

int SaveReplyAsText(CByteArray* reply, const char* path, uint32_t* errorCode)
{
    if (!path || !*path) return fail(errorCode);
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return fail(errorCode);
    // Taking the lines one by one and writing each with a line feed gives the
    // body itself, plus a line feed when the last line had none.
    bool ok = true;
    if (reply && !reply->IsEmpty()) {
        const auto& v = reply->vec();
        ok = writeAll(f, v.data(), v.size());
        if (ok && v.back() != '\n') ok = std::fputc('\n', f) != EOF;
    }
    // fclose stands first in the test so that the file is closed even after a failed write, and an
    // error that shows only when buffered bytes are flushed still counts.
    ok = (std::fclose(f) == 0) && ok;
    if (reply) reply->RemoveAll();
    return ok ? 1 : fail(errorCode);
}

int SaveReplyAsBinary(const CByteArray* reply, const char* path, uint32_t* errorCode)
{
    if (!path || !*path) return fail(errorCode);
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return fail(errorCode);
    bool ok = true;
    if (reply && !reply->IsEmpty()) ok = writeAll(f, reply->GetData(), static_cast<size_t>(reply->GetSize()));
    ok = (std::fclose(f) == 0) && ok;
    return ok ? 1 : fail(errorCode);
}

std::string RequestValue(const char* value, bool isPath)
{
    std::string out;
    if (!value) return out;
    static const char hex[] = "0123456789ABCDEF";
    for (const char* p = value; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // c is unsigned, so bytes from 0x80 up pass unchanged and both table indexes stay within 0
        // to 15: '&' is 0x26 and becomes "%26".
        if (c <= 0x20 || c == 0x7F || c == '&' || c == '#' || (isPath && c == '?')) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string MaskPassword(const std::string& url)
{
    std::string out = url;
    size_t pos = 0;
    while ((pos = out.find("pwd=", pos)) != std::string::npos) {
        // "pwd=" at the end of a longer key, as in "oldpwd=x", is another key and keeps its value.
        if (pos > 0 && out[pos - 1] != '?' && out[pos - 1] != '&') {
            pos += 4;
            continue;
        }
        const size_t start = pos + 4;
        size_t end = out.find('&', start);
        if (end == std::string::npos) end = out.size();
        out.replace(start, end - start, "***");
        pos = start + 3;
    }
    return out;
}

locale_t CLocale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

std::string Format(const char* fmt, ...)
{
    // uselocale changes the calling thread only, and the previous locale must be back before
    // returning, or the caller's own number formatting would change.
    const locale_t previous = uselocale(CLocale());
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The measuring pass uses up ap, so the writing pass needs its own copy of the arguments.
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        // One extra byte holds the terminating null that vsnprintf writes; the second resize drops
        // it again.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    uselocale(previous);
    return out;
}

}  // namespace qzweb
