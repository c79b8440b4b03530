/*
 * Fills a LauncherSettings from the launcher's ini section and settles which project address to
 * load. ResolveProjectAddress fetches the text behind `path` and keeps it when it begins like a
 * web address; otherwise PickAlternativeAddress chooses among the pieces of `alternativePath`. The
 * shared state is g_seed, which makes that choice repeatable when it is set.
 */
#include "LauncherSettings.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Clock.h"
#include "HttpGet.h"
#include "PrivateProfile.h"

namespace {

std::optional<unsigned> g_seed;

CString ReadIniString(const char* file, const char* key, const char* defaultValue)
{
    // The system reader filled a buffer of 2047 characters.
    std::string v = vortana::ProfileReadString(file, kLauncherIniSection, key, defaultValue, 2047).c_str();
    // One '\n' goes and no more: "a\n\n" keeps its first break, and a '\r' stays.
    if (!v.empty() && v.back() == '\n') v.pop_back();
    return CString(v.c_str());
}

long ReadIniLong(const char* file, const char* key, const char* defaultValue)
{
    // atol reads leading digits and stops, so "60abc" gives 60 and "abc" gives 0. Defaults are
    // passed as text because they take the same path.
    return std::atol(ReadIniString(file, key, defaultValue).c_str());
}

bool StartsWithNoCase(const std::string& s, const char* prefix)
{
    const std::string p = prefix;
    if (s.size() < p.size()) return false;
    // Only `s` is lowered, so `prefix` must be given in lower case. The cast matters because
    // tolower is undefined for negative char values.
    for (size_t i = 0; i < p.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != p[i]) return false;
    return true;
}

}  // namespace

LauncherSettings ReadLauncherSettings(const char* iniFile)
{
    LauncherSettings s;
    s.path = ReadIniString(iniFile, "Path", "");
    s.alternativePath = ReadIniString(iniFile, "AlternativePath", "");
    s.serverUrl = ReadIniString(iniFile, "ServerURL", "");
    // The local vector project: the overlay panel's themes drape the
    // terrain without a map server.
    s.serverType = ReadIniLong(iniFile, "ServerType", "4");
    s.serverUser = ReadIniString(iniFile, "ServerUser", "dorev");
    s.serverPassword = ReadIniString(iniFile, "ServerPassword", "dorev");
    s.serverImageType = ReadIniLong(iniFile, "ServerImageType", "3");
    s.serverImageQuality = ReadIniLong(iniFile, "ServerImageQuality", "60");
    s.serverSrs = ReadIniString(iniFile, "ServerSRS", "");
    s.helpUrl = ReadIniString(iniFile, "HelpURL", "");
    s.initialQuality = ReadIniString(iniFile, "InitialQuality", "48");
    return s;
}

void SetAlternativePathSeed(std::optional<unsigned> seed) { g_seed = seed; }

CString PickAlternativeAddress(const CString& answer, const CString& alternatives)
{
    const std::string text = alternatives.c_str();
    std::vector<std::string> pieces;
    if (!text.empty()) {
        size_t start = 0;
        // "a##b" gives "a", "" and "b", and a trailing '#' adds an empty last piece. Only an empty
        // text gives no pieces.
        for (;;) {
            const size_t hash = text.find('#', start);
            pieces.push_back(text.substr(start, hash == std::string::npos ? std::string::npos : hash - start));
            if (hash == std::string::npos) break;
            start = hash + 1;
        }
    }
    if (pieces.empty()) return answer;
    if (pieces.size() == 1) return CString(pieces[0].c_str());
    // Seeding happens at each pick, so with a fixed seed the same list gives the same piece again.
    SRand15(g_seed ? *g_seed : static_cast<unsigned>(std::time(nullptr)));
    return CString(pieces[static_cast<size_t>(Rand15()) % pieces.size()].c_str());
}

CString ResolveProjectAddress(const LauncherSettings& settings)
{
    CString answer;
    // The flags ask for a fresh answer. The return value is not used: the text alone decides
    // below.
    HttpGetText(settings.path.c_str(), &answer, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, nullptr, nullptr);
    const std::string a = answer.c_str();
    // An https answer is as good as an http one.
    if (a.empty() || !(StartsWithNoCase(a, "http://") || StartsWithNoCase(a, "https://")))
        return PickAlternativeAddress(answer, settings.alternativePath);
    return answer;
}
