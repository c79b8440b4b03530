/*
 * Works out the home folder from the environment on each call and creates it, along with the
 * subfolder asked for. Creation errors are dropped, so a returned path need not exist.
 */
#include "Home.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vortana {

fs::path HomeFolder()
{
    fs::path home;
    if (const char* env = std::getenv("VORTANA3D_HOME"); env && *env) {
        home = env;
    } else {
        const char* h = std::getenv("HOME");
        // An unset or empty HOME falls back to the password database, then to the current folder.
        if (!h || !*h) {
            if (const passwd* pw = getpwuid(getuid())) h = pw->pw_dir;
        }
        home = fs::path(h && *h ? h : ".") / ".vortana3d";
    }
    std::error_code ec;
    fs::create_directories(home, ec);
    return home;
}

namespace {
fs::path sub(const char* name)
{
    fs::path p = HomeFolder() / name;
    std::error_code ec;
    fs::create_directories(p, ec);
    return p;
}
}  // namespace

fs::path LogsFolder() { return sub("logs"); }
fs::path ProfileFolder() { return sub("profile"); }
fs::path DataFolder() { return sub("data"); }
fs::path CacheFolder() { return sub("cache"); }

fs::path LogFilePath(const std::string& windowsName)
{
    // The colon counts as a separator too, so "c:ADOerror.log" also yields "ADOerror.log".
    auto cut = windowsName.find_last_of("\\/:");
    return LogsFolder() / (cut == std::string::npos ? windowsName : windowsName.substr(cut + 1));
}

}  // namespace vortana
