// Path texts of the terrain library: model and element paths arrive in the
// Windows form or the native one and are resolved before any file call.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "CString.h"

namespace tinpath {

// fopen of the resolved path (drive table, case-insensitive fall-back). A
// file opened for writing that does not exist yet gets the name exactly as
// given in its resolved folder.
std::FILE* OpenFile(const char* path, const char* mode);
// The resolved path of a file about to be made: an existing file as
// ResolvePath finds it, else the given name in the resolved folder. The
// folder is not searched for the name in another case: with thousands of
// element files in a folder, that search made each new file cost a listing.
std::filesystem::path ResolveNew(const char* path);
// Whether the file at ResolveNew(path) exists.
bool ExistsAsNamed(const char* path);
// The names of one folder, listed once, for a step that looks for or removes
// many of its files by name. A name missing as given is matched in another
// case, as vortana::ResolvePath matches it, but from that one listing, taken
// at the first such look-up: each look-up listing the folder again made every
// element file that did not exist yet (a model's first build) cost a listing
// of thousands of entries. One thread at a time.
class FolderNames {
public:
    explicit FolderNames(const CString& folder);
    // The file path names: as given when it exists, else an entry of its
    // folder listed under that name in another case that still exists, else
    // the path as given. A path outside the folder resolves as ResolvePath
    // resolves it.
    std::filesystem::path Find(const CString& path);
    // Whether Find(path) names an existing entry.
    bool Exists(const CString& path);
    // Removes the entry Find(path) names, when there is one.
    void Remove(const CString& path);

private:
    std::filesystem::path m_folder;  // resolved; empty when it could not be
    bool m_listed = false;
    // Lower-case name -> the names stored under it, in listing order.
    std::unordered_map<std::string, std::vector<std::string>> m_names;
};

// folder + separator + name, with the separator the folder text already uses.
CString Join(const CString& folder, const char* name);
// A bare file name: not empty, no separator, no drive, not "." or "..".
bool IsPlainFileName(const char* name);
// Deletes a shapefile and its ".dbf", ".shx" and ".ndx" companions; missing
// files are ignored.
void RemoveShapefile(const char* path);

}  // namespace tinpath
