/*
 * Reads and edits ini text by loading the whole file into a list of lines, working on that list
 * and, for changes, writing it all back through an AtomicFileWriter. Reading, setting and deleting
 * share the same line tests, so they agree on what counts as a header or a key. Each scan asks
 * SectionOf before KeyOf, since a header containing "=" would otherwise pass for a key. No state
 * is kept between calls, so every call reads the file again.
 */
#include "PrivateProfile.h"

#include <cctype>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "Encoding.h"

namespace vortana {
namespace {

// The lines of the file; Missing or Unreadable with no lines.
ExistingFile ReadLines(const char* file, std::vector<std::string>* lines)
{
    std::string raw;
    const ExistingFile found = ReadExistingFile(file, &raw);
    if (found != ExistingFile::Read)
        return found;
    std::string text = WindowsTextToUtf8(raw);
    size_t at = 0;
    // A final line feed leaves at equal to the size and ends the loop, so "a\nb\n" gives two lines
    // and no empty third one.
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        // Dropped here because the writers add "\r\n" to every line; a kept one would double up at
        // each rewrite.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines->push_back(line);
        at = end + 1;
    }
    return found;
}

std::string Trimmed(const std::string& s)
{
    size_t b = 0, e = s.size();
    // The cast matters: isspace is undefined for negative values, which bytes of non-ASCII text
    // have where char is signed.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

bool SameName(const std::string& a, const char* b)
{
    return CString(a.c_str()).CompareNoCase(b) == 0;
}

// The section name of a "[name]" line, or false.
bool SectionOf(const std::string& line, std::string* name)
{
    std::string t = Trimmed(line);
    if (t.size() < 2 || t.front() != '[')
        return false;
    // Text after the bracket is ignored, so "[ Main ] x" gives "Main".
    size_t close = t.find(']');
    if (close == std::string::npos)
        return false;
    *name = Trimmed(t.substr(1, close - 1));
    return true;
}

// The key and value of a "key=value" line, or false (comments, blanks).
bool KeyOf(const std::string& line, std::string* key, std::string* value)
{
    std::string t = Trimmed(line);
    if (t.empty() || t.front() == ';')
        return false;
    // Splits at the first "=", so "a=b=c" gives the key "a" and the value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    *key = Trimmed(line.substr(0, eq));
    // Callers that only look for the key pass null.
    if (value)
        *value = Trimmed(line.substr(eq + 1));
    return true;
}

}  // namespace

CString ProfileReadString(const char* file, const char* section, const char* key, const char* defaultValue,
                          int bufferSize)
{
    std::string result = defaultValue ? defaultValue : "";
    std::vector<std::string> lines;
    if (file && section && key && ReadLines(file, &lines) == ExistingFile::Read) {
        bool inSection = false;
        for (const std::string& line : lines) {
            std::string name, k, v;
            if (SectionOf(line, &name)) {
                inSection = SameName(name, section);
                continue;
            }
            if (inSection && KeyOf(line, &k, &v) && SameName(k, key)) {
                // Runs after the trimming in KeyOf, so blanks inside the quotes survive. The size
                // test keeps a lone quote, which is both front and back, from being taken as a
                // pair.
                if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                    v = v.substr(1, v.size() - 2);
                result = v;
                break;
            }
        }
    }
    // The cut applies to the default too. A size of 10 leaves 9 characters; zero or a negative
    // size gives an empty result.
    size_t room = bufferSize > 0 ? static_cast<size_t>(bufferSize - 1) : 0;
    if (result.size() > room)
        result.resize(room);
    return CString(result);
}

namespace {

// Sets one key in the lines of a file, as ProfileWriteString describes.
void SetKey(std::vector<std::string>& lines, const char* section, const char* key, const char* value)
{
    std::string entry = std::string(key) + "=" + (value ? value : "");
    int sectionAt = -1, insertAt = -1, keyAt = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string name, k;
        if (SectionOf(lines[i], &name)) {
            // Only the first section of that name is edited, which is also the first one a read
            // searches.
            if (sectionAt >= 0)
                break;
            if (SameName(name, section)) {
                sectionAt = static_cast<int>(i);
                insertAt = sectionAt + 1;
            }
            continue;
        }
        if (sectionAt < 0)
            continue;
        // Moves past filled lines only, so a new key lands before the blank lines that end the
        // section. With "[A]", "x=1", "" and "[B]", insertAt stops at 2, right after "x=1".
        if (!Trimmed(lines[i]).empty())
            insertAt = static_cast<int>(i) + 1;
        if (KeyOf(lines[i], &k, nullptr) && SameName(k, key)) {
            keyAt = static_cast<int>(i);
            break;
        }
    }
    if (keyAt >= 0) {
        // The whole line is replaced, so the file takes the caller's spelling of the key and loses
        // any spacing around "=".
        lines[static_cast<size_t>(keyAt)] = entry;
    } else if (sectionAt >= 0) {
        lines.insert(lines.begin() + insertAt, entry);
    } else {
        // Keeps one blank line between the existing text and the new section.
        if (!lines.empty() && !Trimmed(lines.back()).empty())
            lines.push_back("");
        lines.push_back(std::string("[") + section + "]");
        lines.push_back(entry);
    }
}

}  // namespace

bool ProfileWriteString(const char* file, const char* section, const char* key, const char* value)
{
    if (!key)
        return false;
    // A null value stores "key=" with nothing after it; it does not remove the key.
    return ProfileWriteStrings(file, section, {{key, value ? value : ""}});
}

bool ProfileWriteStrings(const char* file, const char* section,
                         const std::vector<std::pair<std::string, std::string>>& entries)
{
    if (!file || !section)
        return false;
    std::vector<std::string> lines;
    // A file that is there but cannot be read is left alone: rewriting it
    // would keep only these keys.
    if (ReadLines(file, &lines) == ExistingFile::Unreadable)
        return false;
    // Each call works on the lines the previous one left, so when a key is repeated in entries the
    // last value stays.
    for (const auto& [key, value] : entries)
        SetKey(lines, section, key.c_str(), value.c_str());
    std::string text;
    // Every line ends in CRLF afterwards, even in a file that used bare line feeds, and the text
    // goes out as the UTF-8 that ReadLines made.
    for (const std::string& line : lines)
        text += line + "\r\n";
    AtomicFileWriter out{std::filesystem::path(file)};
    // The order matters: Commit is reached only when the writer opened and took the whole text.
    return out.IsOpen() && out.Write(text.data(), text.size()) && out.Commit();
}

bool ProfileDeleteKey(const char* file, const char* section, const char* key)
{
    if (!file || !section || !key)
        return false;
    std::vector<std::string> lines;
    switch (ReadLines(file, &lines)) {
    case ExistingFile::Missing:
        return true;
    case ExistingFile::Unreadable:
        return false;
    case ExistingFile::Read:
        break;
    }
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string name, k;
        if (SectionOf(lines[i], &name)) {
            inSection = SameName(name, section);
            continue;
        }
        if (inSection && KeyOf(lines[i], &k, nullptr) && SameName(k, key)) {
            // Erasing shifts the later indexes, but the loop is left right after the rewrite, so
            // none is used again.
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            std::string text;
            for (const std::string& line : lines)
                text += line + "\r\n";
            AtomicFileWriter out{std::filesystem::path(file)};
            return out.IsOpen() && out.Write(text.data(), text.size()) && out.Commit();
        }
    }
    // No line matched, so the file is not rewritten at all.
    return true;
}

}  // namespace vortana
