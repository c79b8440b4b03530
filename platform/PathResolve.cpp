#include "PathResolve.h"

#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <strings.h>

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

// Reads the drive table each time it changes on disk is more than needed: it
// is read once per process; tests that change it call MapDrivePath with a
// fresh home anyway.
std::map<char, std::string> loadDriveTable()
{
    std::map<char, std::string> table;
    std::ifstream in(ProfileFolder() / "drives.ini");
    std::string line;
    bool inDrives = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            inDrives = strncasecmp(line.c_str(), "[Drives]", 8) == 0;
            continue;
        }
        auto eq = line.find('=');
        if (!inDrives || eq != 1 || !std::isalpha(static_cast<unsigned char>(line[0]))) continue;
        table[static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])))] = ToForwardSlashes(line.substr(2));
    }
    return table;
}

}  // namespace

std::string MapDrivePath(const std::string& path)
{
    std::string p = ToForwardSlashes(path);
    if (!hasDrive(p)) return p;
    static std::mutex mu;
    static std::string loadedFor;
    static std::map<char, std::string> table;
    {
        std::lock_guard lock(mu);
        std::string home = HomeFolder().string();
        if (loadedFor != home) {
            table = loadDriveTable();
            loadedFor = home;
        }
        char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
        std::string root = "/";
        if (auto it = table.find(drive); it != table.end() && !it->second.empty()) root = it->second;
        std::string rest = p.substr(2);
        while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
        if (root.back() != '/') root += '/';
        return rest.empty() ? (root.size() > 1 ? root.substr(0, root.size() - 1) : root) : root + rest;
    }
}

fs::path ResolvePath(const std::string& path)
{
    const fs::path mapped = MapDrivePath(path);
    std::error_code ec;
    if (mapped.empty() || fs::exists(fs::symlink_status(mapped, ec))) return mapped;

    fs::path built = mapped.root_path();
    bool matching = true;  // once a component matches nothing, the rest is kept as given
    for (const auto& comp : mapped.relative_path()) {
        if (comp.empty()) continue;
        fs::path exact = built / comp;
        if (!matching || comp == "." || comp == ".." || fs::exists(fs::symlink_status(exact, ec))) {
            built = exact;
            continue;
        }
        const std::string want = comp.string();
        fs::path found;
        const fs::path dir = built.empty() ? fs::path(".") : built;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (strcasecmp(it->path().filename().c_str(), want.c_str()) == 0) {
                found = built / it->path().filename();
                break;
            }
        }
        if (found.empty()) {
            matching = false;
            built = exact;
        } else {
            built = found;
        }
    }
    return built;
}

}  // namespace vortana
