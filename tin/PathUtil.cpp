#include "PathUtil.h"

#include <cstring>
#include <filesystem>

#include "FileUtils.h"
#include "PathResolve.h"

namespace tinpath {

std::FILE* OpenFile(const char* path, const char* mode)
{
    if (!path || !*path) return nullptr;
    return std::fopen(vortana::ResolvePath(path).c_str(), mode);
}

CString Join(const CString& folder, const char* name)
{
    if (folder.IsEmpty()) return CString(name);
    const char lastChar = folder[folder.GetLength() - 1];
    if (lastChar == '/' || lastChar == '\\') return folder + name;
    const int back = folder.ReverseFind('\\'), fwd = folder.ReverseFind('/');
    const bool windowsForm = back > fwd || (back < 0 && fwd < 0 && folder.GetLength() >= 2 && folder[1] == ':');
    return folder + (windowsForm ? '\\' : '/') + name;
}

bool IsPlainFileName(const char* name)
{
    if (!name || !*name) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') return false;
    return true;
}

void RemoveShapefile(const char* path)
{
    if (!path || !*path) return;
    std::error_code ec;
    std::filesystem::remove(vortana::ResolvePath(path), ec);
    for (const char* ext : {"dbf", "shx", "ndx"})
        std::filesystem::remove(vortana::ResolvePath(ReplaceFileExtension(path, ext).str()), ec);
}

}  // namespace tinpath
