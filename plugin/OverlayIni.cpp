/*
 * Writes and reads one section of an ini file. Set collects lines for Save, while Load fills a
 * separate map that GetInt and GetText look into, so a value just set cannot be read back before
 * it is saved and loaded. Section names and keys are compared in upper case.
 */
#include "OverlayIni.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "AtomicFile.h"
#include "Encoding.h"
#include "PathResolve.h"

namespace {

std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    // Text of nothing but white space ends with a equal to b and gives an empty string.
    return s.substr(a, b - a);
}

}  // namespace

bool COverlayIni::Save(const std::string& path, const char* section) const
{
    std::string text = std::string("[") + section + "]\n";
    for (const auto& [k, v] : m_out) text += k + "=" + v + "\n";
    return vortana::WriteFileAtomic(vortana::ResolvePath(path), text);
}

bool COverlayIni::Load(const std::string& path, const char* section)
{
    // Cleared before opening, so a failed load leaves no values of an earlier file.
    m_in.clear();
    std::ifstream in(vortana::ResolvePath(path), std::ios::binary);
    if (!in) return false;
    std::string line;
    bool inSection = false;
    const std::string wanted = Upper(section);
    while (std::getline(in, line)) {
        // Binary reading keeps the carriage return of Windows line ends; trimming removes it.
        line = Trim(line);
        if (line.empty() || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            inSection = Upper(Trim(line.substr(1, line.size() - 2))) == wanted;
            continue;
        }
        const size_t eq = line.find('=');
        if (!inSection || eq == std::string::npos) continue;
        const std::string key = Upper(Trim(line.substr(0, eq)));
        // The first of several equal keys wins.
        if (!m_in.count(key)) m_in[key] = WindowsTextToUtf8(Trim(line.substr(eq + 1)));
    }
    return true;
}

int COverlayIni::GetInt(const char* key, int defaultValue) const
{
    const auto it = m_in.find(Upper(key));
    if (it == m_in.end()) return defaultValue;
    // Read as the profile functions do: a signed number that wraps to 32 bits.
    const long long v = std::strtoll(it->second.c_str(), nullptr, 10);
    // Text without a leading number reads 0, not the default: "12abc" gives 12 and "abc" gives 0.
    return static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

CString COverlayIni::GetText(const char* key) const
{
    const auto it = m_in.find(Upper(key));
    return it == m_in.end() ? CString() : CString(it->second.c_str());
}
