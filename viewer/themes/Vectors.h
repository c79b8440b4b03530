// The container of a vector lines theme: per terrain element up to three
// graphic-object lists, one for each level of detail, drawn and measured
// like any list. The project holds one and the viewer control another for
// its static lines. The theme file ".vtm" is not read: Load only records
// the names, so in practice the container stays empty.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "CString.h"

using BOOL = int;

class CGraphicObjectList;
class CIdentify;
class CSceneExtents;

// One terrain element's lists (owned, each possibly none) and the level its
// terrain tile draws at now (-1 when it draws at none; the tile is not
// owned).
struct CVectorsElement {
    CVectorsElement() = default;
    ~CVectorsElement();
    CVectorsElement(const CVectorsElement&) = delete;
    CVectorsElement& operator=(const CVectorsElement&) = delete;

    CGraphicObjectList* m_pLists[3] = {nullptr, nullptr, nullptr};
    std::function<int()> m_tileLevel;
};

class CVectors {
public:
    CVectors() = default;
    ~CVectors();
    CVectors(const CVectors&) = delete;
    CVectors& operator=(const CVectors&) = delete;

    // Records the names, sets the type and answers FALSE: nothing is read.
    BOOL Load(const char* theme, const char* path);
    CString GetPathFileTexturePiramid() const { return CString(); }
    void Clear();
    // FALSE when there is no element, else Clear and TRUE.
    BOOL Remove();

    // Takes the element.
    void AddElement(CVectorsElement* element);
    int GetCount() const { return int(m_elements.size()); }

    // For every element whose tile draws at level 0, 1 or 2, that level's
    // list with the list's draw arguments; TRUE when at least one list drew.
    static BOOL DrawElements(CVectors* vectors, float cameraX, float cameraY, float cameraZ, double angleA,
                             double angleB, double light, float parameter, CIdentify* identify);
    // The sum over the elements of the length of each one's first present
    // list (level 0, else 1, else 2).
    static double GetTotalLength(CVectors* vectors, const CSceneExtents* ext);
    // Deletes the theme file, the files of the theme folder and the folder.
    // FALSE when the folder or the name is empty.
    static BOOL RemoveThemeFiles(const char* projectFolder, const char* themeName);
    static CString GetThemeFile(const char* projectFolder, const char* themeName);
    static CString GetThemeFolder(const char* projectFolder, const char* themeName);

    std::vector<std::unique_ptr<CVectorsElement>> m_elements;
    CString m_name;
    CString m_path;
    int m_type = 0;
};
