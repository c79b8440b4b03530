// Path texts of the terrain library: model and element paths arrive in the
// Windows form or the native one and are resolved before any file call.
#pragma once

#include <cstdio>
#include <filesystem>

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
// folder + separator + name, with the separator the folder text already uses.
CString Join(const CString& folder, const char* name);
// A bare file name: not empty, no separator, no drive, not "." or "..".
bool IsPlainFileName(const char* name);
// Deletes a shapefile and its ".dbf", ".shx" and ".ndx" companions; missing
// files are ignored.
void RemoveShapefile(const char* path);

}  // namespace tinpath
