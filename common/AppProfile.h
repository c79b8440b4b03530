// The host program's profile: an ini file of sections and keys (names matched
// without regard to case) in the profile folder, read with a default and
// written in place keeping every other section and key.
#pragma once

#include <string>

#include "CString.h"

// The profile file in use; by default "Vortana3D.ini" in the profile folder.
void AppSetProfilePath(const std::string& path);
std::string AppProfilePath();

CString AppProfileGetString(const char* section, const char* key, const char* defaultValue);
long AppProfileGetInt(const char* section, const char* key, long defaultValue);
bool AppProfileWriteString(const char* section, const char* key, const char* value);
bool AppProfileWriteInt(const char* section, const char* key, long value);
// Removes the key; true also when it was not there.
bool AppProfileDeleteKey(const char* section, const char* key);
