/*
 * Splits paths, lists folders and reads the library's text files line by line. Paths are resolved
 * just before they reach the file system, while the names ElencaFile returns keep the caller's
 * spelling of the folder. LeggiRiga and LeggiIntero both read through ReadLine and advance the
 * same file, so they have to be called in the order of the file's lines.
 */
#include "Percorsi.h"

#include <fnmatch.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Home.h"
#include "PathResolve.h"

namespace fs = std::filesystem;

void CartellaDati(CString& folder) { folder = CString(vortana::DataFolder().string().c_str()); }

void DividiPercorso(const CString& path, CString& folder, CString& name, CString& extension)
{
    // Copied first, so an output may be the same object as path.
    const std::string p = path.c_str();
    // The extension belongs to the file name: a dot in a folder ("v1.2/roads")
    // is not one.
    size_t dot = p.find_last_of('.');
    const size_t lastSep = p.find_last_of("/\\");
    if (dot != std::string::npos && lastSep != std::string::npos && lastSep > dot) dot = std::string::npos;
    std::string stem = p;
    extension = CString();
    if (dot != std::string::npos && dot > 0) {
        extension = CString(p.substr(dot + 1).c_str());
        stem = p.substr(0, dot);
    }
    const size_t sep = stem.find_last_of("/\\");
    // A separator in first place is not cut off: "/strade.shp" gives an empty folder and the name
    // "/strade".
    if (sep == std::string::npos || sep == 0) {
        folder = CString();
        name = CString(stem.c_str());
    } else {
        folder = CString(stem.substr(0, sep).c_str());
        name = CString(stem.substr(sep + 1).c_str());
    }
}

void ElencaFile(const CString& folder, const char* pattern, CStringArray& files)
{
    files.RemoveAll();
    if (!pattern) return;
    const fs::path dir = vortana::ResolvePath(folder.c_str());
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that is missing or cannot be read gives an empty list, not an error.
    if (ec) return;
    std::string glob = pattern;
    // On Windows "*.*" also matches names without a dot; fnmatch would insist on one.
    if (glob == "*.*") glob = "*";
    std::vector<std::string> names;
    for (const auto& entry : it) {
        std::error_code typeError;
        // When the type cannot be found out, is_directory answers false and the entry stays in.
        if (entry.is_directory(typeError)) continue;
        const std::string name = entry.path().filename().string();
        if (fnmatch(glob.c_str(), name.c_str(), FNM_CASEFOLD) == 0) names.push_back(name);
    }
    // Windows listed a folder in its own order; sorted names give every
    // machine the same one.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Names that differ only in case compare equal here, so the byte order decides between
        // them.
        const int c = strcasecmp(a.c_str(), b.c_str());
        return c != 0 ? c < 0 : a < b;
    });
    std::string base = folder.c_str();
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    for (const std::string& name : names) files.Add(CString((base + "/" + name).c_str()));
}

int ReadApriFile(const char* path, FILE*& file)
{
    file = nullptr;
    if (!path || !*path) return -2;
    file = std::fopen(vortana::ResolvePath(path).c_str(), "r");
    return file ? -1 : -2;
}

namespace {

// One line of at most limit characters, without its line break (LF, or the
// CR LF of Windows-made files); false at the end of the file.
bool ReadLine(FILE* file, char* buffer, int limit, size_t& length)
{
    // buffer needs limit + 1 bytes for the ending zero. The rest of a longer line is returned by
    // the next call.
    if (!file || !std::fgets(buffer, limit + 1, file)) return false;
    length = std::strlen(buffer);
    // LF goes first, since the CR stands before it.
    if (length > 0 && buffer[length - 1] == '\n') buffer[--length] = '\0';
    if (length > 0 && buffer[length - 1] == '\r') buffer[--length] = '\0';
    return true;
}

}  // namespace

int LeggiRiga(FILE* file, char* text, int size)
{
    char line[1024];
    size_t length = 0;
    if (!ReadLine(file, line, 1022, length)) return -2;
    // The line has been consumed by now, so a call without a buffer skips one line.
    if (!text || size <= 0) return -1;
    const size_t keep = std::min(length, static_cast<size_t>(size - 1));
    for (size_t i = 0; i < keep; ++i) {
        // isprint is undefined for negative values, which accented letters would give where char
        // is signed.
        const unsigned char c = static_cast<unsigned char>(line[i]);
        // Accented letters (Windows-1252 or UTF-8 bytes) stay whole.
        text[i] = (c >= 0x80 || std::isprint(c)) ? static_cast<char>(c) : ' ';
    }
    text[keep] = '\0';
    return -1;
}

int LeggiIntero(FILE* file)
{
    char line[256];
    size_t length = 0;
    if (!ReadLine(file, line, 199, length)) return 0;
    // Leading blanks and whatever follows the digits are ignored: " 12 archi" gives 12.
    return static_cast<int>(std::strtol(line, nullptr, 10));
}
