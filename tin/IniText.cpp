/*
 * Parses ini text into maps keyed by upper-cased names and, on a separate path, changes one key of
 * an ini file on disk. The parser walks the text once, filling whichever section the last header
 * opened. The writer does not use those maps: it reads the whole file, splits it into lines,
 * replaces or adds one line and hands the result to an atomic writer. Maps parsed earlier
 * therefore do not show a later write.
 */
#include "IniText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "AtomicFile.h"
#include "Encoding.h"
#include "PathResolve.h"

namespace tinini {

namespace {

constexpr size_t kChunk = 1022;  // characters per read, as a 1023-byte buffer allows

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string upper(std::string_view s)
{
    std::string out(s);
    // The cast matters: toupper is undefined for negative values, which letters above 127 would
    // give where char is signed.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

void ParseIniText(std::string_view text, SectionMap& sections)
{
    // Stays valid while more sections are added, since unordered_map does not move its elements
    // when it rehashes.
    KeyMap* current = nullptr;
    size_t at = 0;
    while (at < text.size()) {
        // One chunk: up to the newline (included) or kChunk characters.
        size_t end = at;
        // A line of 1500 characters gives chunks of 1022 and 478. With exactly 1022, the newline
        // is left for a chunk of its own, which trims to nothing and is skipped.
        const size_t limit = std::min(text.size(), at + kChunk);
        while (end < limit && text[end] != '\n') ++end;
        if (end < limit) ++end;  // take the newline
        std::string_view chunk = text.substr(at, end - at);
        at = end;
        if (!chunk.empty() && chunk.back() == '\n') chunk.remove_suffix(1);
        chunk = trim(chunk);
        if (chunk.empty()) continue;
        if (chunk.size() >= 2 && chunk.front() == '[' && chunk.back() == ']') {
            current = &sections[upper(chunk.substr(1, chunk.size() - 2))];
            continue;
        }
        if (!current) continue;
        // The first "=" splits, so "a=b=c" stores "b=c" under "A".
        const size_t eq = chunk.find('=');
        if (eq == std::string_view::npos) continue;
        (*current)[upper(chunk.substr(0, eq))] = std::string(trim(chunk.substr(eq + 1)));
    }
}

bool WriteIniKey(const char* path, const char* section, const char* key, const char* value)
{
    if (!path || !*path || !section || !key || !value) return false;
    const auto target = vortana::ResolvePath(path);
    std::string content;
    // A file that is there but cannot be read is left alone: rewriting it
    // would keep only this key.
    if (vortana::ReadExistingFile(target, &content) == vortana::ExistingFile::Unreadable) return false;
    // One CRLF anywhere makes the whole file CRLF when it is rebuilt; a new or empty file gets
    // CRLF too.
    const std::string eol = content.find("\r\n") != std::string::npos || content.empty() ? "\r\n" : "\n";

    // Lines without their endings; the endings are rebuilt with eol.
    std::vector<std::string> lines;
    // A newline at the very end adds no empty line: for "a\n" the next start equals the size and
    // the loop ends.
    for (size_t at = 0; at < content.size();) {
        size_t nl = content.find('\n', at);
        if (nl == std::string::npos) nl = content.size();
        std::string line = content.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = nl + 1;
    }

    const std::string newLine = std::string(key) + "=" + value;
    auto isHeader = [](std::string_view t) { t = trim(t); return t.size() >= 2 && t.front() == '[' && t.back() == ']'; };
    // The line count stands for "section not found".
    size_t sectionAt = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view t = trim(lines[i]);
        if (isHeader(t) && equalNoCase(trim(t.substr(1, t.size() - 2)), trim(section))) {
            sectionAt = i;
            break;
        }
    }
    if (sectionAt == lines.size()) {
        lines.push_back(std::string("[") + section + "]");
        lines.push_back(newLine);
    } else {
        // A new key goes below the last line with text, so blank lines before the next header stay
        // there. With the header at 0, keys at 1 and 2 and a blank at 3, it is inserted at 3.
        size_t lastKey = sectionAt;
        bool replaced = false;
        for (size_t i = sectionAt + 1; i < lines.size() && !isHeader(lines[i]); ++i) {
            std::string_view t = trim(lines[i]);
            if (t.empty()) continue;
            lastKey = i;
            const size_t eq = t.find('=');
            if (eq != std::string_view::npos && equalNoCase(trim(t.substr(0, eq)), trim(key))) {
                lines[i] = newLine;
                replaced = true;
                break;
            }
        }
        if (!replaced) lines.insert(lines.begin() + static_cast<long>(lastKey) + 1, newLine);
    }

    std::string out;
    for (const auto& line : lines) out += line + eol;
    vortana::AtomicFileWriter writer(target);
    // Returning before Commit leaves the new content unpublished.
    if (!writer.IsOpen() || !writer.Write(out.data(), out.size())) return false;
    return writer.Commit();
}

}  // namespace tinini
