/*
 * Resolves ini files by bare name, looking first in the profile folder and then in the folder
 * found through the /proc/self/exe link.
 */
#include "HostIni.h"

#include <filesystem>
#include <system_error>

#include "Home.h"

namespace fs = std::filesystem;

namespace {
// Only a plain file name is taken: a name with a folder part could point
// the profile lookup anywhere.
std::string BaseName(const char* fileName)
{
    std::string name = fileName ? fileName : "";
    // Both separators count, so "a\b/c.ini" gives "c.ini", and a name ending in one gives an empty
    // string.
    auto cut = name.find_last_of("\\/");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}
}  // namespace

CString HostProgramPath()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? CString() : CString(exe.string().c_str());
}

CString HostProgramFolder()
{
    CString exe = HostProgramPath();
    if (exe.IsEmpty()) return CString("./");
    std::string folder = fs::path(exe.c_str()).parent_path().string();
    // HostIniPath appends the name directly, so the slash must be there; the root folder "/"
    // already has it.
    if (folder.empty() || folder.back() != '/') folder += '/';
    return CString(folder.c_str());
}

CString HostIniWritePath(const char* fileName)
{
    return CString((vortana::ProfileFolder() / BaseName(fileName)).string().c_str());
}

CString HostIniPath(const char* fileName)
{
    std::string name = BaseName(fileName);
    std::error_code ec;
    fs::path profile = vortana::ProfileFolder() / name;
    // With the error code, a failed check counts as no profile copy instead of throwing.
    if (!name.empty() && fs::is_regular_file(profile, ec)) return CString(profile.string().c_str());
    return HostProgramFolder() + CString(name.c_str());
}
