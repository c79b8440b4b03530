#include "PathResolve.h"

#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <unordered_map>

#include "Home.h"

namespace fs = std::filesystem;

namespace vortana {

std::string ToForwardSlashes(std::string path)
{
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

namespace {

bool hasDrive(const std::string& p)
{
    return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

// A network path: two separators first, at least one of them a backslash
// (a native "//x" is left to the system).
bool isShare(const std::string& p)
{
    return p.size() >= 3 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/') &&
           (p[0] == '\\' || p[1] == '\\') && p[2] != '\\' && p[2] != '/';
}

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct DriveTable {
    std::map<char, std::string> drives;
    std::map<std::string, std::string> shares;  // "server/share" in lower case -> folder
};

// Reads the drive table each time it changes on disk is more than needed: it
// is read once per process; tests that change it call MapDrivePath with a
// fresh home anyway.
DriveTable loadDriveTable()
{
    DriveTable table;
    std::ifstream in(ProfileFolder() / "drives.ini");
    std::string line;
    enum { None, Drives, Shares } section = None;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            section = strncasecmp(line.c_str(), "[Drives]", 8) == 0   ? Drives
                      : strncasecmp(line.c_str(), "[Shares]", 8) == 0 ? Shares
                                                                      : None;
            continue;
        }
        auto eq = line.find('=');
        if (section == Drives) {
            if (eq != 1 || !std::isalpha(static_cast<unsigned char>(line[0]))) continue;
            table.drives[static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])))] =
                ToForwardSlashes(line.substr(2));
        } else if (section == Shares && eq != std::string::npos) {
            // "\\server\share=/folder": the key names exactly a server and a share.
            std::string key = ToForwardSlashes(line.substr(0, eq));
            while (!key.empty() && key[0] == '/') key.erase(0, 1);
            while (!key.empty() && key.back() == '/') key.pop_back();
            const auto slash = key.find('/');
            if (slash == std::string::npos || slash == 0 || key.find('/', slash + 1) != std::string::npos) continue;
            const std::string folder = ToForwardSlashes(line.substr(eq + 1));
            if (!folder.empty()) table.shares[lower(key)] = folder;
        }
    }
    return table;
}

// root joined with rest, where rest is taken component by component: "." is
// dropped and ".." removes the component before it but never goes above root.
std::string joinUnder(std::string root, const std::string& rest)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= rest.size()) {
        size_t next = rest.find('/', at);
        if (next == std::string::npos) next = rest.size();
        const std::string part = rest.substr(at, next - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = next + 1;
    }
    if (parts.empty()) {
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        return root;
    }
    if (root.back() != '/') root += '/';
    for (size_t i = 0; i < parts.size(); ++i) root += (i ? "/" : "") + parts[i];
    // A trailing separator of the path given stays (it names a folder).
    if (!rest.empty() && rest.back() == '/') root += '/';
    return root;
}

}  // namespace

std::string MapDrivePath(const std::string& path)
{
    const bool share = isShare(path);
    std::string p = ToForwardSlashes(path);
    if (!share && !hasDrive(p)) return p;
    static std::mutex mu;
    static std::string loadedFor;
    static DriveTable table;
    std::lock_guard lock(mu);
    std::string home = HomeFolder().string();
    if (loadedFor != home) {
        table = loadDriveTable();
        loadedFor = home;
    }
    if (share) {
        // "//server/share/rest": only a share named in the table is reachable.
        const size_t server = p.find('/', 2);
        if (server == std::string::npos) return {};
        size_t end = p.find('/', server + 1);
        if (end == std::string::npos) end = p.size();
        if (end == server + 1) return {};
        const auto it = table.shares.find(lower(p.substr(2, end - 2)));
        if (it == table.shares.end()) return {};
        return joinUnder(it->second, end < p.size() ? p.substr(end + 1) : std::string());
    }
    char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    std::string root = "/";
    if (auto it = table.drives.find(drive); it != table.drives.end() && !it->second.empty()) root = it->second;
    return joinUnder(root, p.substr(2));
}

namespace {

// The names of one folder by their lower-case form, so that a name given
// in another case is found with one look-up instead of a listing of the
// folder per call. An index stands while the folder's identity and
// modification time stay as they were when it was listed; a folder changed
// within the clock's resolution of the listing (a name added in the same
// tick leaves the time as it was) is listed again on its next use.
struct FolderIndex {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    bool settled = false;
    bool readable = false;
    uint64_t used = 0;
    std::unordered_map<std::string, std::string> names;  // lower case -> stored name (the first listed)
    std::unordered_map<std::string, int> spellings;      // lower case -> stored names of that form, when more than one
};

// As strcasecmp compares: ASCII letters only.
std::string asciiLower(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Folders kept at once; the least recently used goes first.
constexpr size_t kFolders = 64;

class FolderIndexes {
public:
    // The stored name in folder dir matching want case-insensitively, or
    // empty when none does (or the folder cannot be read).
    // isFolder, when given, tells whether dir is a folder that could be read.
    std::string find(const fs::path& dir, const std::string& want, bool* isFolder = nullptr)
    {
        struct stat st {};
        if (isFolder) *isFolder = false;
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
        std::lock_guard lock(m_mutex);
        FolderIndex& index = m_folders[dir.string()];
        index.used = ++m_clock;
        if (!index.settled || index.device != st.st_dev || index.inode != st.st_ino ||
            !sameTime(index.changed, st.st_mtim))
            list(dir, st, index);
        if (isFolder) *isFolder = index.readable;
        const auto it = index.names.find(asciiLower(want));
        std::string found = it == index.names.end() ? std::string() : it->second;
        trim();
        return found;
    }

    // For a name whose folder has a standing index: its stored spelling,
    // from the index after one stat of the folder, with no look-up of the
    // name itself. False when that cannot tell (no index kept for the
    // folder, the folder changed, or several stored names differ only in
    // case): the caller then asks the file system.
    bool known(const fs::path& dir, const std::string& want, std::string* stored)
    {
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_folders.find(dir.string());
            if (it == m_folders.end() || !it->second.settled) return false;
        }
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        std::lock_guard lock(m_mutex);
        const auto it = m_folders.find(dir.string());
        if (it == m_folders.end()) return false;
        FolderIndex& index = it->second;
        if (!index.settled || !index.readable || index.device != st.st_dev || index.inode != st.st_ino ||
            !sameTime(index.changed, st.st_mtim))
            return false;
        const std::string key = asciiLower(want);
        if (index.spellings.count(key)) return false;
        index.used = ++m_clock;
        const auto name = index.names.find(key);
        stored->clear();
        if (name != index.names.end()) *stored = name->second;
        return true;
    }

private:
    static void list(const fs::path& dir, const struct stat& st, FolderIndex& index)
    {
        timespec before{};
        clock_gettime(CLOCK_REALTIME, &before);
        index.names.clear();
        index.spellings.clear();
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::string key = asciiLower(name);
            if (!index.names.emplace(key, name).second) ++index.spellings.emplace(std::move(key), 1).first->second;
        }
        index.device = st.st_dev;
        index.inode = st.st_ino;
        index.changed = st.st_mtim;
        // A change stamped less than a tenth of a second before the listing
        // (well above the coarsest tick of a file system's clock) may be
        // followed by another with the same stamp: such an index serves
        // this call only. A failed listing is never kept.
        const double age = static_cast<double>(before.tv_sec - st.st_mtim.tv_sec) +
                           static_cast<double>(before.tv_nsec - st.st_mtim.tv_nsec) * 1e-9;
        index.settled = !ec && age > 0.1;
        index.readable = !ec;
    }

    void trim()
    {
        while (m_folders.size() > kFolders) {
            auto oldest = m_folders.begin();
            for (auto it = m_folders.begin(); it != m_folders.end(); ++it)
                if (it->second.used < oldest->second.used) oldest = it;
            m_folders.erase(oldest);
        }
    }

    std::mutex m_mutex;
    uint64_t m_clock = 0;
    std::unordered_map<std::string, FolderIndex> m_folders;
};

FolderIndexes& folderIndexes()
{
    static FolderIndexes indexes;
    return indexes;
}

}  // namespace

fs::path ResolvePath(const std::string& path)
{
    const fs::path mapped = MapDrivePath(path);
    if (mapped.empty()) return mapped;
    // Most often only the last name differs in case: its folder, when it
    // exists as given, answers from its index with no walk from the root.
    // Paths with "." or ".." or doubled separators take the walk.
    const std::string& text = mapped.native();
    const size_t slash = text.rfind('/');
    const bool plain = slash != std::string::npos && slash > 0 && slash + 1 < text.size() &&
                       text.find("//") == std::string::npos && text.find("/./") == std::string::npos &&
                       text.find("/../") == std::string::npos && text.compare(slash, std::string::npos, "/.") != 0 &&
                       text.compare(slash, std::string::npos, "/..") != 0 && text.compare(0, 2, "./") != 0 &&
                       text.compare(0, 3, "../") != 0;
    // A folder already indexed and unchanged tells at once whether the name
    // is stored as given, in another case, or not at all.
    if (plain) {
        std::string stored;
        if (folderIndexes().known(text.substr(0, slash), text.substr(slash + 1), &stored))
            return stored.empty() || stored == text.substr(slash + 1) ? mapped : fs::path(text.substr(0, slash)) / stored;
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(mapped, ec))) return mapped;

    if (plain) {
        const fs::path folder = text.substr(0, slash);
        bool isFolder = false;
        const std::string found = folderIndexes().find(folder, text.substr(slash + 1), &isFolder);
        if (isFolder) return found.empty() ? mapped : folder / found;
    }

    fs::path built = mapped.root_path();
    bool matching = true;  // once a component matches nothing, the rest is kept as given
    for (const auto& comp : mapped.relative_path()) {
        if (comp.empty()) continue;
        fs::path exact = built / comp;
        if (!matching || comp == "." || comp == ".." || fs::exists(fs::symlink_status(exact, ec))) {
            built = exact;
            continue;
        }
        const fs::path dir = built.empty() ? fs::path(".") : built;
        const std::string found = folderIndexes().find(dir, comp.string());
        if (found.empty()) {
            matching = false;
            built = exact;
        } else {
            built = built / found;
        }
    }
    return built;
}

}  // namespace vortana
