// The view settings a project file carries: section PROJECT here, with the
// fly settings (section FLY) and the environment settings (section
// ENVIRONMENT) as parts.
#pragma once

#include "scene/FlySettings.h"
#include "scene/SceneStandIns.h"

class CMemoryIniFile;
class CIniFile;

enum ViewModeValue { ORTHO = 0, FLY = 1 };

class CProjectSettings {
public:
    CProjectSettings() { SetDefaults(); }
    // Section PROJECT only; the environment and fly parts stay as they are.
    void SetDefaults();
    // FALSE when ZFactor, ViewMode, KeyboardEnableViewMode,
    // KeyboardEnableZFactor or a fly key is missing.
    BOOL Read(const CMemoryIniFile& ini, const char* dataFolder);
    BOOL Write(CIniFile& ini) const;

    CEnvironmentSettings m_EnvironmentSettings;
    CFlySettings m_FlySettings;
    double m_dZFactor;
    int m_nViewMode;
    int m_bKeyboardEnableViewMode;
    int m_bKeyboardEnableZFactor;
    int m_bAutoCyclicRoute;
    double m_dBuildingsLightThreshold;
};
