// The host program's profile: an ini file of sections and keys (names matched
// without regard to case) in the profile folder, read with a default and
// written in place keeping every other section and key.
#pragma once

#include <string>

#include "CString.h"

// The profile file in use; by default "Vortana3D.ini" in the profile folder.
__attribute__((visibility("default"))) void QzdbSetProfilePath(const std::string& path);
__attribute__((visibility("default"))) std::string QzdbProfilePath();

__attribute__((visibility("default"))) CString QzdbProfileGetString(const char* section, const char* key, const char* defaultValue);
__attribute__((visibility("default"))) long QzdbProfileGetInt(const char* section, const char* key, long defaultValue);
__attribute__((visibility("default"))) bool QzdbProfileWriteString(const char* section, const char* key, const char* value);
__attribute__((visibility("default"))) bool QzdbProfileWriteInt(const char* section, const char* key, long value);
