// What a project says about its sky (section ENVIRONMENT of the project
// file): the sky and moon pictures kept in the project's "Environment"
// folder, where the sun and the moon stand, the stars, the fog density and
// the scene light.
#pragma once

#include <string>

#include "CString.h"

using BOOL = int;

class CMemoryIniFile;
class CIniFile;

// Reads any picture the raster library reads and writes it to target with
// power-of-two sides (1-bit pictures widened to 8 bits, 8-bit ones to 24).
// FALSE when the source cannot be read, a side is not positive or too large
// for a texture, or the target cannot be written.
BOOL CopyImageAsTexture(const char* source, const char* target);

class CEnvironmentSettings {
public:
    CEnvironmentSettings() { Reset(); }

    void Reset();
    // From the project file held in memory; values stand as read. TRUE.
    BOOL Load(const CMemoryIniFile& ini, const char* projectFolder);
    // Writes nothing of the section when there is no sky picture. TRUE.
    BOOL Save(CIniFile& ini) const;

    // Environment folder + "/" + name, empty when there is no picture.
    CString GetSkyImage() const;
    CString GetMoonImage() const;
    // Copies the picture into the environment folder as "Sky.<ext>"
    // ("Moon.<ext>"). An empty path or a missing file deletes the current
    // picture and answers FALSE; a failed copy keeps the current picture.
    BOOL SetSkyImage(const char* path);
    BOOL SetMoonImage(const char* path);

    // Clamp into the range and answer TRUE; a NaN changes nothing: FALSE.
    BOOL SetSunAzimuth(double degrees);
    BOOL SetSunElevation(double degrees);
    BOOL SetMoonAzimuth(double degrees);
    BOOL SetMoonElevation(double degrees);
    BOOL SetStarsDensity(double density);
    BOOL SetFogDensity(double density);
    BOOL SetSceneLight(double light);

    CString m_strSkyImage;
    int m_SkyChanged;
    double m_dSkyDisplace;
    double m_dSunAzimuth;
    double m_dSunElevation;
    int m_bSunShow;
    CString m_strMoonImage;
    int m_MoonChanged;
    double m_dMoonAzimuth;
    double m_dMoonElevation;
    int m_bMoonShow;
    int m_bStarsShow;
    double m_dStarsDensity;
    double m_dFogDensity;
    double m_dSceneLight;
    CString m_strProjectFolder;
    CString m_strEnvironmentFolder;

private:
    BOOL SetImage(const char* path, const char* stem, CString& name, int& changed);
};
