/*
 * Converts settings and SQL between the form used in memory and the form stored or sent. Stored
 * settings take one line each, so texts with line breaks are escaped before writing and unescaped
 * after reading, and passwords pass through encryption to hex. The quoting helpers build and
 * rewrite identifiers for different servers. No state is kept, and a null text is treated as an
 * empty one.
 */
#include "QzdbText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "DataProtection.h"
#include "Home.h"

CString QzdbEscapeLines(const char* text)
{
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\r') {
            // CR LF is consumed as one break, so "a\r\nb" gives one marker and not two. Reading
            // p[1] is within bounds because the terminating zero follows at the latest.
            if (p[1] == '\n') ++p;
            out += "#%$";
        } else if (*p == '\n') {
            out += "#%$";
        } else {
            out += *p;
        }
    }
    return CString(out);
}

CString QzdbUnescapeLines(const char* text)
{
    CString s = text ? text : "";
    // A break that was a lone LF or CR comes back as CR LF, so a reloaded text can differ from the
    // typed one in its line breaks.
    s.Replace("#%$", "\r\n");
    return s;
}

bool QzdbReadSettingsLine(FILE* file, CString& line)
{
    line.Empty();
    if (!file) return false;
    std::string s;
    // Kept as int so that EOF stays distinct from a byte 0xFF.
    int c = 0;
    // Separates an empty line, which returns true with empty text, from the end of the file, which
    // returns false.
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n') break;
        s += static_cast<char>(c);
    }
    if (!any) return false;
    // Has to precede the control character loop, which would turn the carriage return into a
    // trailing blank.
    if (!s.empty() && s.back() == '\r') s.pop_back();
    for (char& ch : s) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass as below
        // 0x20; the unsigned copy keeps them.
        const unsigned char u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7F) ch = ' ';
    }
    line = s;
    return true;
}

void QzdbSplitSettingsText(const char* text, CStringArray& lines)
{
    lines.RemoveAll();
    const std::string s = text ? text : "";
    size_t start = 0;
    // Stops once start reaches the end, so a final line feed adds no line, while "a\n\nb" yields
    // three with an empty middle one. A CR before the LF stays in the line here, unlike in
    // QzdbReadSettingsLine.
    while (start < s.size()) {
        const size_t end = s.find('\n', start);
        if (end == std::string::npos) {
            lines.Add(CString(s.substr(start)));
            break;
        }
        lines.Add(CString(s.substr(start, end - start)));
        start = end + 1;
    }
}

// Passwords in settings texts are sealed for the current user by the shared
// protection (AES-256-GCM under a per-user key); an empty password stays empty.
CString QzdbProtectText(const char* plain)
{
    if (!plain || !*plain) return CString();
    CString sealed;
    // If sealing fails the result is empty, so the plain password does not reach the settings
    // text.
    return vortana::ProtectText(plain, &sealed) ? sealed : CString();
}

bool QzdbUnprotectText(const char* hexText, CString& plain)
{
    plain.Empty();
    // An empty line also gives false; a caller that accepts empty passwords must test for that
    // line itself.
    if (!hexText || !*hexText) return false;
    return vortana::UnprotectText(hexText, &plain);
}

bool QzdbSelectionIsQuery(const char* selection)
{
    CString s = selection ? selection : "";
    s.Trim();
    // Comparing the whole first word keeps a table called Selections from being taken for a query.
    const int end = s.FindOneOf(" \t\r\n");
    const CString word = end < 0 ? s : s.Left(end);
    return word.CompareNoCase("Select") == 0;
}

CString QzdbBracketName(const char* name)
{
    CString n = name ? name : "";
    n.Replace("]", "]]");
    return "[" + n + "]";
}

CString QzdbQuoteName(const char* name)
{
    CString n = name ? name : "";
    n.Replace("\"", "\"\"");
    return "\"" + n + "\"";
}

CString QzdbBracketsToQuotes(const char* sql)
{
    const std::string s = sql ? sql : "";
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\'' || c == '"') {
            // A literal or an already quoted name passes unchanged.
            out += c;
            ++i;
            while (i < s.size()) {
                out += s[i];
                if (s[i] == c) {
                    // A doubled mark belongs to the text, as in 'O''Brien', and is copied as a
                    // pair. A literal without an end is copied up to the end of the input.
                    if (i + 1 < s.size() && s[i + 1] == c) {
                        out += s[++i];
                    } else {
                        ++i;
                        break;
                    }
                }
                ++i;
            }
        } else if (c == '[') {
            std::string name;
            size_t j = i + 1;
            bool closed = false;
            while (j < s.size()) {
                if (s[j] == ']') {
                    if (j + 1 < s.size() && s[j + 1] == ']') {
                        name += ']';
                        j += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                name += s[j++];
            }
            // With no closing bracket there is no name to rewrite: the rest is copied as it stands
            // and the scan ends.
            if (!closed) {
                out += s.substr(i);
                break;
            }
            // The name was collected with "]]" already reduced, so [a]]b "c"] comes out as "a]b
            // ""c""".
            out += QzdbQuoteName(name.c_str()).str();
            i = j + 1;
        } else {
            out += c;
            ++i;
        }
    }
    return CString(out);
}

long QzdbTextToLong(const char* text)
{
    // Conversion stops at the first character that is no digit, so "30s" gives 30; values out of
    // range are clamped to the limits of long.
    return text ? std::strtol(text, nullptr, 10) : 0;
}
