/*
 * Moves the view settings between the members and an ini file, folding the results of both parts
 * and of the PROJECT keys into one flag. A failure doesn't end the pass, so a Read that returns
 * FALSE may already have changed some settings.
 */
#include "scene/ProjectSettings.h"

#include <strings.h>

#include "IniFile.h"
#include "MemoryIniFile.h"

void CProjectSettings::SetDefaults()
{
    m_dZFactor = 1.0;
    m_nViewMode = FLY;
    m_bKeyboardEnableViewMode = 1;
    m_bKeyboardEnableZFactor = 1;
    m_bAutoCyclicRoute = 0;
    m_dBuildingsLightThreshold = 0.5;
}

BOOL CProjectSettings::Read(const CMemoryIniFile& ini, const char* dataFolder)
{
    BOOL ok = m_EnvironmentSettings.Load(ini, dataFolder);
    ok &= m_FlySettings.Load(ini) ? 1 : 0;
    double z = 0;
    // Reading through a local keeps the former factor when the key can't be read.
    if (ini.ReadDouble("PROJECT", "ZFactor", z)) m_dZFactor = z;
    else ok = 0;
    CString mode;
    if (!ini.ReadSection("PROJECT", "ViewMode", mode)) ok = 0;
    // Case is ignored, so "ortho" selects ORTHO; other text, such as "MAP", selects FLY. Unlike
    // ZFactor, the mode is assigned even after a failed read.
    m_nViewMode = strcasecmp(mode, "ORTHO") == 0 ? ORTHO : FLY;
    int v = 0;
    if (ini.ReadInt("PROJECT", "KeyboardEnableViewMode", v)) m_bKeyboardEnableViewMode = v;
    else ok = 0;
    if (ini.ReadInt("PROJECT", "KeyboardEnableZFactor", v)) m_bKeyboardEnableZFactor = v;
    else ok = 0;
    // Optional key: its absence gives 0 and leaves the result alone.
    if (!ini.ReadInt("PROJECT", "AutoCyclicRoute", m_bAutoCyclicRoute)) m_bAutoCyclicRoute = 0;
    if (!ini.ReadDouble("PROJECT", "BuildingsLightThreshol", m_dBuildingsLightThreshold))
        m_dBuildingsLightThreshold = 0.5;
    return ok;
}

BOOL CProjectSettings::Write(CIniFile& ini) const
{
    BOOL ok = ini.WriteDouble("PROJECT", "ZFactor", m_dZFactor) ? 1 : 0;
    // Results are reduced to 0 or 1 because &= works on bits: 1 & 2 would turn a success into 0.
    ok &= ini.WriteString("PROJECT", "ViewMode", m_nViewMode != ORTHO ? "FLY" : "ORTHO") ? 1 : 0;
    ok &= ini.WriteUInt("PROJECT", "KeyboardEnableViewMode", unsigned(m_bKeyboardEnableViewMode)) ? 1 : 0;
    ok &= ini.WriteUInt("PROJECT", "KeyboardEnableZFactor", unsigned(m_bKeyboardEnableZFactor)) ? 1 : 0;
    ok &= m_EnvironmentSettings.Save(ini) ? 1 : 0;
    ok &= m_FlySettings.Save(ini) ? 1 : 0;
    return ok;
}
