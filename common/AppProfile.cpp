/*
 * Reads and writes the program's ini file by passing each call, with the path in force at that
 * moment, to the vortana profile functions. Numbers travel as decimal text through the string
 * functions. The path override is one static string without a lock, so set it before other threads
 * use the profile.
 */
#include "AppProfile.h"

#include <cstdlib>
#include <string>

#include "Home.h"
#include "PrivateProfile.h"

namespace {

std::string& profilePath()
{
    static std::string path;
    return path;
}

}  // namespace

void AppSetProfilePath(const std::string& path) { profilePath() = path; }

std::string AppProfilePath()
{
    // An empty override selects the default file.
    if (!profilePath().empty()) return profilePath();
    return (vortana::ProfileFolder() / "Vortana3D.ini").string();
}

CString AppProfileGetString(const char* section, const char* key, const char* defaultValue)
{
    return vortana::ProfileReadString(AppProfilePath().c_str(), section, key, defaultValue);
}

long AppProfileGetInt(const char* section, const char* key, long defaultValue)
{
    const CString text = AppProfileGetString(section, key, "");
    // Empty text gives the default, while "12abc" gives 12 and "abc" gives 0.
    if (text.IsEmpty()) return defaultValue;
    return std::strtol(text, nullptr, 10);
}

bool AppProfileWriteString(const char* section, const char* key, const char* value)
{
    return vortana::ProfileWriteString(AppProfilePath().c_str(), section, key, value ? value : "");
}

bool AppProfileWriteInt(const char* section, const char* key, long value)
{
    return AppProfileWriteString(section, key, std::to_string(value).c_str());
}

bool AppProfileDeleteKey(const char* section, const char* key)
{
    return vortana::ProfileDeleteKey(AppProfilePath().c_str(), section, key);
}
