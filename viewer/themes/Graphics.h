// A graphics theme: one graphic-object file of the project shown in the
// scene ("Graphics" for themes, "Events\Graphics" for event objects), with
// its height offset file, the identify record of its objects and the event
// operations (placement position, angles and size, and the time controller
// that moves it). Beside it, the header index of a folder tree of
// graphic-object files.
#pragma once

#include <map>
#include <string>

#include "CString.h"
#include "Collections.h"
#include "GraphicObjectList.h"
#include "Identify.h"

class CProject;
class CSceneExtents;

class CGraphics : public CGraphicObjectList {
public:
    static constexpr int kThemeGraphics = 8;
    static constexpr int kThemeEvents = 9;

    CGraphics(const char* name, int type);

    // FALSE unless the type is 8 or 9 and the file reads.
    BOOL Load(CProject* project, const CSceneExtents* ext);
    // The same below a given project folder (project may be null).
    BOOL LoadFromFolder(const char* projectFolder, CProject* project, const CSceneExtents* ext);
    // State 0: FALSE; otherwise prepares when needed and draws, TRUE.
    BOOL Draw(float cameraX, float cameraY, float cameraZ, double angleA, double angleB, double light,
              CIdentify* identify);
    // FALSE without a placement (a file without INSERT).
    BOOL SetPos(double x, double y, double z, double angleX, double angleY, double angleZ, double sizeX,
                double sizeY, double sizeZ);
    BOOL GetPos(double* x, double* y, double* z, double* angleX, double* angleY, double* angleZ, double* sizeX,
                double* sizeY, double* sizeZ) const;
    // Asks the controller (properties 25 and 22, method 40) where the theme
    // is now; TRUE when it moved.
    BOOL UpdateFromTimeController();

    // The theme's file below a project folder; empty for another type.
    CString GetFilePath(const char* projectFolder) const;
    const CString& GetName() const { return m_name; }
    int GetType() const { return m_type; }
    CObjectPlacement* GetPlacement() const { return m_pPlacement; }

    CString m_name;
    CObjectPlacement* m_pPlacement = nullptr;
    int m_type;
    CIdentifyInfo m_identifyInfo;
};

// One file of a graphics header index.
struct CGraphicsHeaderEntry {
    int m_position = 0;
    int m_show = 1;
    CString m_text;
    double m_extents[6] = {0, 0, 0, 0, 0, 0};  // x, y, z minima then maxima
    CStringArray m_textures;
};

// Writes <folder>\<THEME>\<THEME>Header.ini listing the "*.Gra" files of the
// theme folder and its direct sub-folders (no "TEXTURE" folder); TRUE when
// one was listed.
BOOL MakeGraphicsHeader(const char* folder, const char* themeName);
// Extents (world units, INSERT not applied) and textures of a file, read
// without building objects; FALSE when the file cannot be read.
BOOL ScanGraphicsFile(const char* path, double* xMin, double* yMin, double* zMin, double* xMax, double* yMax,
                      double* zMax, CStringArray& textures);
// Reads the header index, building it when missing and again when a file of
// the tree is newer or not listed; entries keyed by the upper-cased file
// title. TRUE when the header was read.
BOOL ReadGraphicsHeader(const char* themeName, const char* folder, std::map<std::string, CGraphicsHeaderEntry>& entries);
// The header's path: "<folder>\<THEME>\<THEME>Header.ini".
CString GraphicsHeaderPath(const char* folder, const char* themeName);
