// "Vortana3D.ini" as far as the launcher reads it (section "Vortana3D"), and
// the choice of the project address from "Path" and "AlternativePath".
#pragma once

#include <optional>

#include "CString.h"
#include "FileUtils.h"  // BOOL

constexpr const char* kLauncherIniName = "Vortana3D.ini";
constexpr const char* kLauncherIniSection = "Vortana3D";

constexpr const char* kNoIniPathMessage =
    "Impossibile leggere le informazioni dal file Vortana3D.ini\nProgetto 3D non caricato!";
constexpr const char* kNoServerMessage =
    "Impossibile connettersi al server di autenticazione.\nProgetto 3D non caricato!";

struct LauncherSettings {
    CString path;
    CString alternativePath;
    CString serverUrl;
    long serverType = 4;
    CString serverUser;
    CString serverPassword;  // never logged nor shown
    long serverImageType = 3;
    long serverImageQuality = 60;
    CString serverSrs;
    CString helpUrl;  // no built-in help address: empty unless set
    CString initialQuality;
};

// Reads every key from the ini file (2047 characters at most, one trailing
// line break cut); integer keys that are no number read 0.
LauncherSettings ReadLauncherSettings(const char* iniFile);

// The seed of the pick among the "AlternativePath" addresses; by default the
// current time at each pick. Tests fix it.
void SetAlternativePathSeed(std::optional<unsigned> seed);

// The project address: the answer of "Path" (fetched over http/https or read
// from a "file://" path); when that is empty or no http(s) address, one of
// the "#"-separated "AlternativePath" pieces (empty pieces count), picked
// at random when there are several. Empty when there is none.
CString ResolveProjectAddress(const LauncherSettings& settings);

// The pick alone: the pieces of `alternatives` split at every "#", and the
// answer kept when there are none.
CString PickAlternativeAddress(const CString& answer, const CString& alternatives);
