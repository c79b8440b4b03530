// Selection picking: what the drawn objects register so that a hit in the
// OpenGL select buffer leads back to them. Each drawable keeps its own
// CIdentifyEntry; CIdentify maps selection names to those entries.
#pragma once

#include <unordered_map>

#include "CString.h"

using BOOL = int;

// What a theme tells about the objects it draws.
struct CIdentifyInfo {
    CString m_modelName;
    CString m_themeName;
    int m_type = 0;
};

// One pickable object: its theme's information and its key in the theme.
struct CIdentifyEntry {
    CIdentifyInfo* m_info = nullptr;
    int m_key = -1;
};

class CIdentify {
public:
    // Called right before an object draws its primitives: gives it the next
    // selection name (0 for the first object of a pass, then 1, 2, ...) and
    // loads that name. TRUE.
    BOOL RegisterObject(CIdentifyEntry* entry);
    // Starts a new pass: no names given yet.
    void ClearNames();
    // The entry registered under a selection name; nullptr when none.
    CIdentifyEntry* LookupName(unsigned int name) const;
    int GetNameCount() const { return static_cast<int>(m_names.size()); }

private:
    std::unordered_map<unsigned int, CIdentifyEntry*> m_names;
};
