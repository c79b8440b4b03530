/*
 * Finds the code page declared beside a table and converts text between that page and UTF-8.
 * CodePageOfTable reads the name from the side file and hands it to TextCodePage::Named, which
 * normalises the spelling and asks iconv, one byte at a time, whether the page fits a 256-entry
 * table. The outcome is kept in a process-wide map under a mutex, so a page is examined once.
 * ToUtf8 and FromUtf8 then follow the kind that was found: plain validation, table lookup, or a
 * fresh iconv converter for each call.
 */
#include "CodePage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iconv.h>
#include <map>
#include <mutex>
#include <system_error>
#include <filesystem>

#include "Encoding.h"

namespace {

// One converter for the length of a conversion (iconv_t is not to be shared
// between threads).
class Converter {
public:
    // The target comes first, as in iconv_open itself; swapping the two converts the wrong way
    // round.
    Converter(const std::string& to, const std::string& from) : m_cd(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter()
    {
        // A failed iconv_open yields -1 rather than a handle, and that must not be passed to
        // iconv_close.
        if (ok()) iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // The whole input converted; errno's value of the failure otherwise.
    int run(std::string_view in, std::string* out)
    {
        out->clear();
        char* src = const_cast<char*>(in.data());
        size_t left = in.size();
        char buffer[1024];
        while (true) {
            char* dst = buffer;
            size_t room = sizeof buffer;
            // iconv moves src and left past what it consumed, so the next round resumes there.
            // With nothing left it gets null pointers, which asks for the closing sequence instead
            // of a conversion.
            const size_t r = iconv(m_cd, left ? &src : nullptr, left ? &left : nullptr, &dst, &room);
            // Output is kept before the result is checked, because a call that fails with E2BIG
            // has still filled the buffer.
            out->append(buffer, static_cast<size_t>(dst - buffer));
            if (r != static_cast<size_t>(-1)) {
                if (left == 0) {
                    // The closing shift sequence of a stateful page.
                    dst = buffer;
                    room = sizeof buffer;
                    if (iconv(m_cd, nullptr, nullptr, &dst, &room) == static_cast<size_t>(-1)) return errno;
                    out->append(buffer, static_cast<size_t>(dst - buffer));
                    return 0;
                }
                continue;
            }
            // E2BIG only means the buffer is full: 3000 bytes of ASCII going to UTF-8 take rounds
            // of 1024, 1024 and 952. Other errors end the run, with the part converted so far left
            // in *out.
            if (errno != E2BIG) return errno;
        }
    }

private:
    iconv_t m_cd;
};

std::string upper(std::string_view s)
{
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Empty text does not count as digits, so a bare "ANSI" is not turned into "CP" with no number.
bool allDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The converter name of what a ".cpg" says. Those files carry a bare number
// for Windows and DOS pages ("1252", "437"), the ISO-8859 parts run together
// ("88591", "885915") or with a dash ("8859-1"), "ANSI 1252" and "65001" for
// UTF-8; the rest are converter names already ("UTF-8", "ISO-8859-7",
// "Windows-1250", "KOI8-R").
std::string converterName(std::string_view declared)
{
    std::string u = upper(declared);
    if (u == "UTF8" || u == "UTF-8" || u == "65001") return "UTF-8";
    if (u.rfind("ANSI", 0) == 0) {
        std::string rest = u.substr(4);
        rest.erase(0, rest.find_first_not_of(" _-"));
        if (allDigits(rest)) return "CP" + rest;
    }
    // Must come before the all-digits test below, which would make "CP885915" of "885915"; here
    // the part is "15" and the result "ISO-8859-15".
    if (u.rfind("8859", 0) == 0) {
        std::string part = u.substr(4);
        if (!part.empty() && (part[0] == '-' || part[0] == '_')) part.erase(0, 1);
        if (allDigits(part)) return "ISO-8859-" + part;
    }
    if (allDigits(u)) return "CP" + u;
    return u;
}

// Needs at least four bytes in s. Each goes through uint8_t first so that a negative char does not
// spread its sign over the higher bits; AC 20 00 00 gives 0x20AC.
char32_t littleEndian32(const std::string& s)
{
    return static_cast<char32_t>(static_cast<uint8_t>(s[0])) | (static_cast<char32_t>(static_cast<uint8_t>(s[1])) << 8) |
           (static_cast<char32_t>(static_cast<uint8_t>(s[2])) << 16) |
           (static_cast<char32_t>(static_cast<uint8_t>(s[3])) << 24);
}

// Decodes the UTF-8 text into characters; false when it is no UTF-8.
bool characters(std::string_view s, std::u32string* out)
{
    // The loop below reads continuation bytes without a bounds check and relies on this test. C3
    // A9, for example, gives 3 from the first byte, then (3 << 6) | 0x29 = 0xE9.
    if (!IsValidUtf8(s)) return false;
    out->clear();
    for (size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<uint8_t>(s[i]);
        size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : 4;
        char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
        out->push_back(cp);
        i += len;
    }
    return true;
}

}  // namespace

bool TextCodePage::Named(std::string_view declared, TextCodePage* out)
{
    const std::string name = converterName(declared);
    if (name.empty()) return false;
    if (name == "UTF-8") {
        *out = TextCodePage();
        out->m_kind = Kind::Utf8;
        out->m_name = name;
        return true;
    }
    // The byte tables are made once per page and shared: readers of the same
    // set open again and again.
    static std::mutex mutex;
    static std::map<std::string, std::pair<Kind, std::shared_ptr<const Table>>> made;
    // Held while a new page is examined as well, so two threads asking for the same page do not
    // both build its table.
    std::lock_guard<std::mutex> lock(mutex);
    auto found = made.find(name);
    if (found == made.end()) {
        Converter probe("UTF-32LE", name);
        // An unknown name leaves both the map and *out untouched.
        if (!probe.ok()) return false;
        // A page whose every byte is a character alone is read through a
        // table; one where some byte only begins a character goes through the
        // converter each time.
        auto table = std::make_shared<Table>();
        Kind kind = Kind::SingleByte;
        for (int b = 0; b < 256 && kind == Kind::SingleByte; ++b) {
            // A new converter for each byte keeps shift state left by one byte from affecting the
            // next.
            Converter one("UTF-32LE", name);
            const char byte = static_cast<char>(b);
            std::string wide;
            const int failure = one.run(std::string_view(&byte, 1), &wide);
            // Four bytes of UTF-32LE are exactly one character; the explicit byte order keeps a
            // byte order mark out of the output.
            if (failure == 0 && wide.size() == 4) table->chars[static_cast<size_t>(b)] = littleEndian32(wide);
            else if (failure == EILSEQ) table->chars[static_cast<size_t>(b)] = static_cast<char32_t>(b);
            else kind = Kind::Converter;  // a lead byte, or a stateful page
        }
        found = made.emplace(name, std::make_pair(kind, kind == Kind::SingleByte ? table : nullptr)).first;
    }
    *out = TextCodePage();
    out->m_kind = found->second.first;
    // Copies share the one const table, which is not changed after it enters the map, so it can be
    // read without the lock.
    out->m_table = found->second.second;
    out->m_name = name;
    return true;
}

std::string TextCodePage::ToUtf8(std::string_view bytes) const
{
    switch (m_kind) {
    case Kind::Undeclared:
        return WindowsTextToUtf8(bytes);
    case Kind::Utf8:
        // One broken sequence switches the whole text to Windows-1252, not just the bad bytes.
        return IsValidUtf8(bytes) ? std::string(bytes) : Cp1252ToUtf8(bytes);
    case Kind::SingleByte: {
        std::string out;
        out.reserve(bytes.size());
        for (char c : bytes) AppendUtf8(out, m_table->chars[static_cast<uint8_t>(c)]);
        return out;
    }
    case Kind::Converter: {
        Converter c("UTF-8", m_name);
        std::string out;
        if (c.ok() && c.run(bytes, &out) == 0) return out;
        return Cp1252ToUtf8(bytes);
    }
    }
    return std::string(bytes);
}

// Use *bytes only when this returns true; after a failure it may hold part of the text. An
// undeclared page checks itself by converting the result back and comparing, which exposes a
// character Windows-1252 could not hold.
bool TextCodePage::FromUtf8(std::string_view utf8, std::string* bytes) const
{
    switch (m_kind) {
    case Kind::Undeclared:
        *bytes = Utf8ToCp1252(utf8);
        // Bytes that are no UTF-8 came in as they were and go out so.
        return !IsValidUtf8(utf8) || Cp1252ToUtf8(*bytes) == utf8;
    case Kind::Utf8:
        *bytes = std::string(utf8);
        return IsValidUtf8(utf8);
    case Kind::SingleByte: {
        std::u32string chars;
        if (!characters(utf8, &chars)) return false;
        bytes->clear();
        bytes->reserve(chars.size());
        for (char32_t cp : chars) {
            // Shortcut for ASCII, taken only if the page keeps that character at its usual place;
            // otherwise the search below decides.
            if (cp < 0x80 && m_table->chars[cp] == cp) {
                *bytes += static_cast<char>(cp);
                continue;
            }
            // The position in the table is the byte to write. If two bytes stand for the same
            // character, the lower one is written.
            const auto at = std::find(m_table->chars.begin(), m_table->chars.end(), cp);
            if (at == m_table->chars.end()) return false;
            *bytes += static_cast<char>(at - m_table->chars.begin());
        }
        return true;
    }
    case Kind::Converter: {
        Converter c(m_name, "UTF-8");
        return c.ok() && c.run(utf8, bytes) == 0;
    }
    }
    return false;
}

bool CodePageOfTable(const std::string& dbfPath, TextCodePage* out, std::string* error)
{
    *out = TextCodePage();
    namespace fs = std::filesystem;
    const fs::path dbf(dbfPath);
    fs::path cpg;
    // The spellings matter on case-sensitive file systems; the first that exists wins.
    for (const char* ext : {".cpg", ".CPG", ".Cpg"}) {
        fs::path candidate = dbf;
        candidate.replace_extension(ext);
        std::error_code ec;
        // The error_code overload does not throw, so a path that cannot be examined counts as
        // absent.
        if (fs::is_regular_file(candidate, ec)) {
            cpg = candidate;
            break;
        }
    }
    if (cpg.empty()) return true;
    std::ifstream in(cpg, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed open sets failbit, which makes both tests false.
    if (!in.good() && !in.eof()) {
        if (error) *error = "The code page file " + cpg.string() + " cannot be read.";
        return false;
    }
    // A UTF-8 byte order mark would otherwise become part of the page name.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    // Only the first line counts, trimmed of blanks and tabs: " 1252 " followed by a line break
    // gives "1252". A blank first line is treated like a missing file.
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    if (text.empty()) return true;
    if (!TextCodePage::Named(text, out)) {
        if (error)
            *error = "The code page file " + cpg.string() + " names the code page \"" + text +
                     "\", which this system cannot convert.";
        return false;
    }
    return true;
}
