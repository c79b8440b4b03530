// The container of a vector lines theme: per terrain element up to three
// graphic-object lists, one for each level of detail, drawn and measured
// like any list. The project holds one and the viewer control another for
// its static lines. Load reads a drape theme as the terrain library writes
// it: the ".vtm" file beside a folder of the same name that holds, per
// terrain element, the level files ".vec", ".ve1" and ".ve2".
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
// owned). An element without a tile picks its level from the camera's
// distance to its box (scene units), which Load fills from the lists.
struct CVectorsElement {
    CVectorsElement() = default;
    ~CVectorsElement();
    CVectorsElement(const CVectorsElement&) = delete;
    CVectorsElement& operator=(const CVectorsElement&) = delete;

    CGraphicObjectList* m_pLists[3] = {nullptr, nullptr, nullptr};
    std::function<int()> m_tileLevel;
    bool m_hasBox = false;
    float m_box[6] = {0, 0, 0, 0, 0, 0};

    // The level to draw for a camera at (x, y, z): the tile's when there is
    // one, else by distance; then the nearest level that has a list.
    int LevelFor(float x, float y, float z) const;
};

class CVectors {
public:
    CVectors() = default;
    ~CVectors();
    CVectors(const CVectors&) = delete;
    CVectors& operator=(const CVectors&) = delete;

    // Records the names and sets the type; then, with scene extents, reads
    // the theme's level files (the folder named like the theme file without
    // its extension) into one element each, added to what the container
    // holds (a project shows all its drape themes at once). TRUE when at
    // least one level file was read. The lists get a
    // polygon offset so that fills lying on the ground win its depth test.
    BOOL Load(const char* theme, const char* path, const CSceneExtents* ext = nullptr);
    CString GetPathFileTexturePiramid() const { return CString(); }
    void Clear();
    // FALSE when there is no element, else Clear and TRUE.
    BOOL Remove();

    // Takes the element.
    void AddElement(CVectorsElement* element);
    int GetCount() const { return int(m_elements.size()); }

    // For every element, the list of the level it draws at (its tile's, or
    // by distance without a tile) with the list's draw arguments; TRUE when
    // at least one list drew.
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
