// Where the main control keeps its settings and files: its own profile
// "Vortana3Dplugin.INI" (section "Settings"), the launcher's "Vortana3D.ini"
// when the launcher has one, the data folder, and the catalogue login.
#pragma once

#include <string>

#include "CString.h"
#include "PluginApi.h"

namespace plugin {

// The control's profile file, in the profile folder of the home folder.
PLUGIN_API CString ProfilePath();
PLUGIN_API CString GetProfileString(const char* key, const char* defaultValue);
// The text read as atoi reads it (garbled values give what atoi gives).
PLUGIN_API int GetProfileInt(const char* key, int defaultValue);
PLUGIN_API bool WriteProfileString(const char* key, const char* value);
PLUGIN_API bool WriteProfileInt(const char* key, int value);

// The launcher's ini file: the path when the file exists, else empty.
PLUGIN_API CString LauncherIniPath();
// The profile-function read of one key: a 2047-character buffer, a trailing
// line feed cut, empty when nothing is read.
PLUGIN_API CString ReadIniString(const char* section, const char* key, const char* defaultValue, const char* iniPath);

// 0 for 56 frames a second or more, 1 for 26 to 55, 2 for 17 to 25, 3 below.
PLUGIN_API int GetSpeedClass(int framesPerSecond);
// "Altissima", "Alta", "Media", "Bassa" for speed class 0..3.
PLUGIN_API const char* SpeedClassWord(int speedClass);

// The data folder: "Vortana3Dplugin" under the home folder's data folder
// when a test file can be written there, else the same name under the
// user's private temporary folder (never a shared one).
PLUGIN_API CString ChooseDataFolder();
// Same rule with a given first candidate (tests).
PLUGIN_API CString ChooseDataFolder(const std::string& candidate);

// Catalogue login defaults: the user is a setting ("dorev" unless set); the
// password is kept sealed for this user and is empty when unset or when the
// sealed text does not open.
PLUGIN_API CString CatalogUser();
PLUGIN_API CString CatalogPassword();
PLUGIN_API bool SetCatalogPassword(const CString& password);

}  // namespace plugin
