/*
 * Holds what a project stores about its sky, reads and writes it as one ini section, and keeps the
 * sky and moon pictures as files in a folder under the project's. Load starts from Reset and
 * derives that folder, on which the picture getters and setters build their paths, so it has to
 * run before them. Both picture setters go through SetImage, which has CopyImageAsTexture write a
 * temporary file, renames it into place and only then updates the name and the changed flag. The
 * numeric setters share Clamp, while Load stores numbers unclamped.
 */
#include "scene/EnvironmentSettings.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "IniFile.h"
#include "MemoryIniFile.h"
#include "PathResolve.h"
#include "Qzimage.h"
#include "TextureBuffer.h"

namespace fs = std::filesystem;

namespace {

// One raster image handle, freed on every way out.
struct ImageHandle {
    QzimageHandle h = Qzimage_New();
    ~ImageHandle()
    {
        if (h >= 0) Qzimage_Delete(h);
    }
};

BOOL Clamp(double value, double low, double high, double& field)
{
    // std::clamp would hand a NaN straight through, because each comparison with it is false, so
    // it is refused before the field is touched. Other values are stored and answer 1: an
    // elevation of 95 in the range 0 to 90 is kept as 90.
    if (std::isnan(value)) return 0;
    field = std::clamp(value, low, high);
    return 1;
}

// Without the dot and with its case kept: "a/Dusk.JPG" gives "JPG", and a name without an
// extension gives an empty string.
std::string Extension(const std::string& path)
{
    std::string ext = fs::path(vortana::ToForwardSlashes(path)).extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    return ext;
}

}  // namespace

BOOL CopyImageAsTexture(const char* source, const char* target)
{
    if (!source || !target) return 0;
    ImageHandle image;
    if (image.h < 0 || !Qzimage_Read(image.h, source, -1)) return 0;
    const int width = Qzimage_GetWidth(image.h);
    const int height = Qzimage_GetHeight(image.h);
    if (width <= 0 || height <= 0) return 0;
    if (Qzimage_GetDepth(image.h) == 1 && !Qzimage_Conv1To8(image.h)) return 0;
    // The depth is asked for again after the first conversion, so a 1-bit picture that has become
    // 8-bit goes on to 24 bits; swapping the two steps would leave it at 8.
    if (Qzimage_GetDepth(image.h) == 8 && !Qzimage_Conv8To24(image.h)) return 0;
    const int w2 = NearestPowerOfTwo(width + 1);
    const int h2 = NearestPowerOfTwo(height + 1);
    // A side past the largest texture has no power of two to go to.
    if (w2 <= 0 || h2 <= 0) return 0;
    if (w2 == width && h2 == height) return Qzimage_Save(image.h, target, -1) ? 1 : 0;
    ImageHandle resized;
    if (resized.h < 0 || !Qzimage_Resize(resized.h, w2, h2, image.h, 2)) return 0;
    return Qzimage_Save(resized.h, target, -1) ? 1 : 0;
}

void CEnvironmentSettings::Reset()
{
    m_strSkyImage.Empty();
    m_SkyChanged = 1;
    m_dSkyDisplace = 0;
    m_dSunAzimuth = 0;
    m_dSunElevation = 0;
    m_bSunShow = 0;
    m_strMoonImage.Empty();
    m_MoonChanged = 1;
    m_dMoonAzimuth = 0;
    m_dMoonElevation = 0;
    m_bMoonShow = 0;
    m_bStarsShow = 0;
    m_dStarsDensity = 0;
    m_dFogDensity = 0;
    m_dSceneLight = 1;
    m_strProjectFolder.Empty();
    m_strEnvironmentFolder.Empty();
}

BOOL CEnvironmentSettings::Load(const CMemoryIniFile& ini, const char* projectFolder)
{
    Reset();
    const char* s = "ENVIRONMENT";
    // The sky picture gates the section: without it the other keys are not read and the defaults
    // from Reset stand. The moon keys depend on the moon picture in the same way, but the stars,
    // fog and light do not.
    if (ini.ReadSection(s, "SkyImage", m_strSkyImage)) {
        ini.ReadDouble(s, "SkyDisplace", m_dSkyDisplace);
        ini.ReadDouble(s, "SunAzimut", m_dSunAzimuth);
        ini.ReadDouble(s, "SunElevation", m_dSunElevation);
        ini.ReadInt(s, "SunShow", m_bSunShow);
        if (ini.ReadSection(s, "MoonImage", m_strMoonImage)) {
            ini.ReadDouble(s, "MoonAzimut", m_dMoonAzimuth);
            ini.ReadDouble(s, "MoonElevation", m_dMoonElevation);
            ini.ReadInt(s, "MoonShow", m_bMoonShow);
        }
        ini.ReadInt(s, "StarsShow", m_bStarsShow);
        ini.ReadDouble(s, "StarsDensity", m_dStarsDensity);
        ini.ReadDouble(s, "FogDensity", m_dFogDensity);
        ini.ReadDouble(s, "SceneLight", m_dSceneLight);
    }
    m_strProjectFolder = projectFolder ? projectFolder : "";
    m_strEnvironmentFolder = m_strProjectFolder + "/Environment";
    return 1;
}

BOOL CEnvironmentSettings::Save(CIniFile& ini) const
{
    const char* s = "ENVIRONMENT";
    if (m_strSkyImage.IsEmpty()) return 1;
    CString v;
    auto number = [&](const char* key, double value) {
        // Six decimals are kept, so 0.1234567 comes back as 0.123457 on the next Load.
        v.Format("%lf", value);
        ini.WriteString(s, key, v);
    };
    auto flag = [&](const char* key, int value) {
        v.Format("%u", unsigned(value));
        ini.WriteString(s, key, v);
    };
    ini.WriteString(s, "SkyImage", m_strSkyImage);
    number("SkyDisplace", m_dSkyDisplace);
    number("SunAzimut", m_dSunAzimuth);
    number("SunElevation", m_dSunElevation);
    flag("SunShow", m_bSunShow);
    if (!m_strMoonImage.IsEmpty()) {
        ini.WriteString(s, "MoonImage", m_strMoonImage);
        number("MoonAzimut", m_dMoonAzimuth);
        number("MoonElevation", m_dMoonElevation);
        flag("MoonShow", m_bMoonShow);
    }
    flag("StarsShow", m_bStarsShow);
    number("StarsDensity", m_dStarsDensity);
    number("FogDensity", m_dFogDensity);
    number("SceneLight", m_dSceneLight);
    return 1;
}

CString CEnvironmentSettings::GetSkyImage() const
{
    return m_strSkyImage.IsEmpty() ? CString() : CString(m_strEnvironmentFolder + "/" + m_strSkyImage);
}

CString CEnvironmentSettings::GetMoonImage() const
{
    return m_strMoonImage.IsEmpty() ? CString() : CString(m_strEnvironmentFolder + "/" + m_strMoonImage);
}

BOOL CEnvironmentSettings::SetSkyImage(const char* path)
{
    return SetImage(path, "Sky", m_strSkyImage, m_SkyChanged);
}

BOOL CEnvironmentSettings::SetMoonImage(const char* path)
{
    return SetImage(path, "Moon", m_strMoonImage, m_MoonChanged);
}

// Answers 1 with the picture in place, also when it was there already, and 0 otherwise. The name
// and the flag change together, on success or when the picture is cleared, so a failure in between
// leaves both as they were.
BOOL CEnvironmentSettings::SetImage(const char* path, const char* stem, CString& name, int& changed)
{
    std::error_code ec;
    const fs::path folder = vortana::ResolvePath(m_strEnvironmentFolder.c_str());
    const fs::path current = name.IsEmpty() ? fs::path() : folder / name.c_str();
    const fs::path source = (path && *path) ? vortana::ResolvePath(path) : fs::path();
    if (source.empty() || !fs::is_regular_file(source, ec)) {
        if (!current.empty()) fs::remove(current, ec);
        name.Empty();
        changed = 1;
        return 0;
    }
    // The current picture named as its own source: nothing to copy.
    if (!current.empty() && fs::equivalent(source, current, ec)) return 1;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) return 0;
    CString newName;
    newName.Format("%s.%s", stem, Extension(source.string()).c_str());
    // The copy goes to a temporary sibling first, so that a failed copy
    // leaves the current picture in place; the extension picks the format.
    std::string tmp = (folder / ("." + std::string(stem) + ".XXXXXX")).string() + "." + Extension(source.string());
    // mkstemps wants the six X directly before the suffix, and the suffix length counted with its
    // dot: 4 for ".png".
    const int suffix = int(Extension(source.string()).size()) + 1;
    const int fd = mkstemps(tmp.data(), suffix);
    if (fd < 0) return 0;
    close(fd);
    if (!CopyImageAsTexture(source.c_str(), tmp.c_str())) {
        fs::remove(tmp, ec);
        return 0;
    }
    const fs::path target = folder / newName.c_str();
    // Both names lie in one folder, so the rename replaces an older picture of the same name in
    // one step.
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return 0;
    }
    // With a new extension the old file, say Sky.jpg next to the new Sky.png, would stay behind.
    // With the same name it has just been replaced, and removing it would delete the new picture.
    if (!current.empty() && current != target) fs::remove(current, ec);
    name = newName;
    changed = 1;
    return 1;
}

BOOL CEnvironmentSettings::SetSunAzimuth(double d) { return Clamp(d, 0, 360, m_dSunAzimuth); }
BOOL CEnvironmentSettings::SetSunElevation(double d) { return Clamp(d, 0, 90, m_dSunElevation); }
BOOL CEnvironmentSettings::SetMoonAzimuth(double d) { return Clamp(d, 0, 360, m_dMoonAzimuth); }
BOOL CEnvironmentSettings::SetMoonElevation(double d) { return Clamp(d, 0, 90, m_dMoonElevation); }
BOOL CEnvironmentSettings::SetStarsDensity(double d) { return Clamp(d, 0, 1, m_dStarsDensity); }
BOOL CEnvironmentSettings::SetFogDensity(double d) { return Clamp(d, 0, 1, m_dFogDensity); }
BOOL CEnvironmentSettings::SetSceneLight(double d) { return Clamp(d, 0, 1, m_dSceneLight); }
