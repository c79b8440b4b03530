/*
 * Turns path texts into file system paths and opens, looks up or removes the files they name.
 * ResolveNew is the base: it searches for the folder but keeps a new file's name as given, and the
 * writing modes, ExistsAsNamed and FolderNames build on it. FolderNames adds one cached listing
 * for matching names in another case, and Exists and Remove both go through its Find. The
 * remaining functions work on names as text or remove a shapefile set.
 */
#include "PathUtil.h"

#include <cctype>
#include <cstring>
#include <filesystem>

#include "FileUtils.h"
#include "PathResolve.h"

namespace tinpath {

std::FILE* OpenFile(const char* path, const char* mode)
{
    if (!path || !*path || !mode) return nullptr;
    // Modes without "w", appending included, take the full case-insensitive search instead.
    const bool writing = std::strchr(mode, 'w') != nullptr;
    return std::fopen((writing ? ResolveNew(path) : vortana::ResolvePath(path)).c_str(), mode);
}

std::filesystem::path ResolveNew(const char* path)
{
    if (!path || !*path) return {};
    const std::filesystem::path mapped = vortana::MapDrivePath(path);
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as an
    // existing name.
    if (mapped.empty() || std::filesystem::exists(std::filesystem::symlink_status(mapped, ec))) return mapped;
    const std::filesystem::path parent = mapped.parent_path();
    // Without a folder part, or with a trailing separator, there is nothing to split, so the whole
    // text is resolved.
    if (parent.empty() || !mapped.has_filename()) return vortana::ResolvePath(path);
    return vortana::ResolvePath(parent.string()) / mapped.filename();
}

bool ExistsAsNamed(const char* path)
{
    std::error_code ec;
    const std::filesystem::path p = ResolveNew(path);
    // Unlike the test in ResolveNew, this follows links: one with a missing target is reported as
    // not existing.
    return !p.empty() && std::filesystem::exists(p, ec);
}

namespace {

std::string lowerAscii(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "a/./b/" and "a/b" name one folder.
std::filesystem::path folderForm(std::filesystem::path p)
{
    p = p.lexically_normal();
    // A trailing separator leaves an empty file name, and "a/b/" becomes "a/b". The root has no
    // relative part and is kept.
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

// Looks at the entry itself, so a broken link is found and can be removed.
bool entryExists(const std::filesystem::path& p)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

}  // namespace

FolderNames::FolderNames(const CString& folder)
{
    if (!folder.IsEmpty()) m_folder = folderForm(vortana::ResolvePath(folder.str()));
}

std::filesystem::path FolderNames::Find(const CString& path)
{
    const std::filesystem::path named = ResolveNew(path);
    // A name present as given needs no listing.
    if (named.empty() || entryExists(named)) return named;
    if (m_folder.empty() || !named.has_filename() || folderForm(named.parent_path()) != m_folder)
        return vortana::ResolvePath(path.str());
    if (!m_listed) {
        // Set before listing, so a folder that cannot be read is not tried again at each look-up.
        m_listed = true;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            m_names[lowerAscii(name)].push_back(std::move(name));
        }
    }
    const auto at = m_names.find(lowerAscii(named.filename().string()));
    if (at == m_names.end()) return named;
    // Entries removed since the listing are passed over; a name of the same
    // letters made since then has the case given and was found above.
    for (const std::string& name : at->second) {
        const std::filesystem::path p = m_folder / name;
        if (entryExists(p)) return p;
    }
    return named;
}

bool FolderNames::Exists(const CString& path)
{
    const std::filesystem::path p = Find(path);
    return !p.empty() && entryExists(p);
}

void FolderNames::Remove(const CString& path)
{
    // The listing is not updated; Find checks that an entry still exists before returning it.
    const std::filesystem::path p = Find(path);
    std::error_code ec;
    if (!p.empty()) std::filesystem::remove(p, ec);
}

CString Join(const CString& folder, const char* name)
{
    if (folder.IsEmpty()) return CString(name);
    const char lastChar = folder[folder.GetLength() - 1];
    if (lastChar == '/' || lastChar == '\\') return folder + name;
    const int back = folder.ReverseFind('\\'), fwd = folder.ReverseFind('/');
    // The last separator decides, so "C:\a/b" is joined with "/". Without one, a drive such as
    // "C:" takes a backslash and "model" takes "/".
    const bool windowsForm = back > fwd || (back < 0 && fwd < 0 && folder.GetLength() >= 2 && folder[1] == ':');
    return folder + (windowsForm ? '\\' : '/') + name;
}

bool IsPlainFileName(const char* name)
{
    if (!name || !*name) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    // The colon is refused as well, since "C:x" would name a drive.
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') return false;
    return true;
}

void RemoveShapefile(const char* path)
{
    if (!path || !*path) return;
    std::error_code ec;
    std::filesystem::remove(vortana::ResolvePath(path), ec);
    // Each companion is resolved on its own, so its case may differ from the main file's.
    for (const char* ext : {"dbf", "shx", "ndx"})
        std::filesystem::remove(vortana::ResolvePath(ReplaceFileExtension(path, ext).str()), ec);
}

}  // namespace tinpath
