// The project as far as the coarse terrain reads and fills it: the drape
// themes, the super-model, the extents and the detailed models by name. The
// scene's project completes this class.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SceneExtents.h"
#include "scene/Model.h"
#include "scene/SuperModel.h"

class CProject {
public:
    explicit CProject(volatile int32_t* focusGroup = nullptr) : m_SuperModel(focusGroup) {}

    // The selected theme's name; null when none is selected.
    const char* GetActiveDrapeThemeName() const
    {
        const int i = m_nDrapeThemeIndex.load();
        return i >= 0 && i < int(m_DrapeThemeNames.size()) ? m_DrapeThemeNames[size_t(i)].c_str() : nullptr;
    }

    std::vector<std::string> m_DrapeThemeNames;
    std::atomic<int32_t> m_nDrapeThemeIndex{-1};
    CSuperModelXXX m_SuperModel;
    double m_Extent[6] = {0, 0, 0, 0, 0, 0};
    CSceneExtents* m_pSceneExtents = nullptr;
    // Owned models by name; emptied by a new CreateModels without deleting.
    std::map<std::string, CModel*> m_Models;
    // Models a later CreateModels dropped from the map: kept until the
    // scene disposes of them, since the release thread may still hold them.
    std::vector<std::unique_ptr<CModel>> m_ModelStore;
};
