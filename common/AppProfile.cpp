#include "AppProfile.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "AtomicFile.h"
#include "Home.h"

namespace {

std::string& profilePath()
{
    static std::string path;
    return path;
}

std::vector<std::string> readLines()
{
    std::vector<std::string> lines;
    std::ifstream in(AppProfilePath());
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

bool sameName(const std::string& a, const std::string& b) { return CString(a.c_str()).CompareNoCase(b.c_str()) == 0; }

bool sectionOf(const std::string& line, std::string& name)
{
    const std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    name = trim(t.substr(1, t.size() - 2));
    return true;
}

}  // namespace

void AppSetProfilePath(const std::string& path) { profilePath() = path; }

std::string AppProfilePath()
{
    if (!profilePath().empty()) return profilePath();
    return (vortana::ProfileFolder() / "Vortana3D.ini").string();
}

CString AppProfileGetString(const char* section, const char* key, const char* defaultValue)
{
    bool inSection = false;
    for (const std::string& line : readLines()) {
        std::string name;
        if (sectionOf(line, name)) {
            inSection = sameName(name, section);
            continue;
        }
        if (!inSection) continue;
        const size_t eq = line.find('=');
        if (eq != std::string::npos && sameName(trim(line.substr(0, eq)), key))
            return CString(trim(line.substr(eq + 1)).c_str());
    }
    return CString(defaultValue ? defaultValue : "");
}

long AppProfileGetInt(const char* section, const char* key, long defaultValue)
{
    const CString text = AppProfileGetString(section, key, "");
    if (text.IsEmpty()) return defaultValue;
    return std::strtol(text, nullptr, 10);
}

bool AppProfileWriteString(const char* section, const char* key, const char* value)
{
    std::vector<std::string> lines = readLines();
    const std::string entry = std::string(key) + "=" + (value ? value : "");
    bool inSection = false, written = false;
    long sectionEnd = -1;
    for (size_t i = 0; i < lines.size() && !written; ++i) {
        std::string name;
        if (sectionOf(lines[i], name)) {
            if (inSection) break;
            inSection = sameName(name, section);
            if (inSection) sectionEnd = static_cast<long>(i) + 1;
            continue;
        }
        if (!inSection) continue;
        if (!trim(lines[i]).empty()) sectionEnd = static_cast<long>(i) + 1;
        const size_t eq = lines[i].find('=');
        if (eq != std::string::npos && sameName(trim(lines[i].substr(0, eq)), key)) {
            lines[i] = entry;
            written = true;
        }
    }
    if (!written) {
        if (sectionEnd < 0) {
            lines.push_back(std::string("[") + section + "]");
            lines.push_back(entry);
        } else {
            lines.insert(lines.begin() + sectionEnd, entry);
        }
    }
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return vortana::WriteFileAtomic(AppProfilePath(), text);
}

bool AppProfileWriteInt(const char* section, const char* key, long value)
{
    return AppProfileWriteString(section, key, std::to_string(value).c_str());
}
