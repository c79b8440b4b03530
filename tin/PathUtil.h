// Path texts of the terrain library: model and element paths arrive in the
// Windows form or the native one and are resolved before any file call.
#pragma once

#include <cstdio>

#include "CString.h"

namespace tinpath {

// fopen of the resolved path (drive table, case-insensitive fall-back).
std::FILE* OpenFile(const char* path, const char* mode);
// folder + separator + name, with the separator the folder text already uses.
CString Join(const CString& folder, const char* name);
// A bare file name: not empty, no separator, no drive, not "." or "..".
bool IsPlainFileName(const char* name);
// Deletes a shapefile and its ".dbf", ".shx" and ".ndx" companions; missing
// files are ignored.
void RemoveShapefile(const char* path);

}  // namespace tinpath
