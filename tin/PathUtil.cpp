#include "PathUtil.h"

#include <cstring>
#include <filesystem>

#include "FileUtils.h"
#include "PathResolve.h"

namespace tinpath {

std::FILE* OpenFile(const char* path, const char* mode)
{
    if (!path || !*path || !mode) return nullptr;
    const bool writing = std::strchr(mode, 'w') != nullptr;
    return std::fopen((writing ? ResolveNew(path) : vortana::ResolvePath(path)).c_str(), mode);
}

std::filesystem::path ResolveNew(const char* path)
{
    if (!path || !*path) return {};
    const std::filesystem::path mapped = vortana::MapDrivePath(path);
    std::error_code ec;
    if (mapped.empty() || std::filesystem::exists(std::filesystem::symlink_status(mapped, ec))) return mapped;
    const std::filesystem::path parent = mapped.parent_path();
    if (parent.empty() || !mapped.has_filename()) return vortana::ResolvePath(path);
    return vortana::ResolvePath(parent.string()) / mapped.filename();
}

bool ExistsAsNamed(const char* path)
{
    std::error_code ec;
    const std::filesystem::path p = ResolveNew(path);
    return !p.empty() && std::filesystem::exists(p, ec);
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
