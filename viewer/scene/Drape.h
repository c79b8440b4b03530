// Drape themes of a model: alternative texture sets for its tiles, each in a
// folder of its own under the model's "Drapes" folder beside a ".drp" file
// that holds its level count. CListDrapesInfo lists them with their quality
// and usable level range (kept in an ini file per model); CDrape is one
// theme and the home of the builders of its textures, most of which only
// report that they are not available.
#pragma once

#include <cstdint>

#include "CString.h"
#include "Collections.h"
#include "IniFile.h"
#include "Qzimage.h"

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
using BOOL = int;

struct CDrapeInfo {
    CString m_name;
    int m_levelCount = 0;
    double m_quality = 0.0;
    uint32_t m_minUsableLevel = 0;
    uint32_t m_maxUsableLevel = 0;
    int m_maxTextureSize = 0;
};

class CListDrapesInfo {
public:
    // Lists the ".drp" files of modelFolder\Drapes; TRUE when any was found.
    BOOL ReadDrapesInfo(const char* modelFolder);
    // The settings of model n; TRUE when the list is not empty. Needs a
    // current OpenGL context for the largest texture size.
    BOOL ReadSettings(const CIniFile& ini, int model);
    BOOL WriteSettings(CIniFile& ini, int model) const;

    BOOL IsActive(const char* name) const;
    BOOL SetActive(const char* name);
    CString GetActiveName() const;
    CString GetName(int index) const;
    int GetActive() const { return m_active; }
    int GetCount() const { return m_drapes.GetSize(); }
    const CDrapeInfo* GetAt(int index) const;
    int GetLevelCount(const char* name) const;
    double GetQuality(const char* name) const;
    BOOL SetQuality(const char* name, double quality);
    uint32_t GetMinUsableLevel(const char* name) const;
    BOOL SetMinUsableLevel(const char* name, int level);
    uint32_t GetMaxUsableLevel(const char* name) const;
    BOOL SetMaxUsableLevel(const char* name, int level);
    int Add(const CDrapeInfo& info, BOOL makeActive);
    // Removing a theme's files is not available: the list stays as it was.
    int RemoveTheme(const char* modelFolder, const char* name);

private:
    int find(const char* name) const;

    CArray<CDrapeInfo> m_drapes;
    int m_active = -1;
};

// Blend of a new image into the base drape's texture (Qzimage_Fusion).
struct CDrapeBlend {
    int flag = 0;
    int red = 0, green = 0, blue = 0;
    double opacity = 1.0;
};

class CDrape {
public:
    void Reset();
    const CString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name = name ? name : ""; }
    // Non-zero: new textures are blended into this drape's texture of the
    // same tile.
    int GetBlendIntoBase() const { return m_base; }
    void SetBlendIntoBase(int value) { m_base = value; }

    // Reading a theme's textures is not available: message 214, FALSE.
    BOOL ReadTheme(const char* folder, const char* name);
    // From a raster exchange server, with the default login of the
    // settings (none configured: message 215 without connecting), or with
    // the caller's login and connection options.
    int CreateFromRasterServer(const char* folder, const char* name, const char* server, int pixelKind,
                               int compression);
    int CreateFromRasterServer(const char* folder, const char* name, const char* server, int pixelKind,
                               int compression, const char* user, const char* password, long port, long http);
    // The pyramid of tile (x, y) written from an image; the level count, 0
    // when the write fails, -1 on bad arguments or a failed blend.
    int CreateTextureFromImage(QzimageHandle image, int x, int y, const CDrape* base, const char* folder,
                               const char* name, int pixelKind, int resampleMode, const CDrapeBlend& blend,
                               int afterwards);
    BOOL CreateLevelTextureFromImage(QzimageHandle image, int x, int y, int level, const char* folder,
                                     const char* name);

    // Builders and readers that are not available: each reports itself.
    int CreateFromPellixConnection(long connection, const char* folder, const char* name);
    int ReadTexturesInfoFromDrapeFile(const char* folder, const char* name);
    int WriteTexturesInfoFromDrapeFile(const char* folder, const char* name);
    int Read(const char* folder, const char* name, int pixelKind);
    int OptimizeBorderBlob();
    int OptimizeBorderSuperBlob();
    int CreateFromRaster();
    int CreateFromColor();
    int CreateFromVelk();
    int Load();
    int UnLoad();
    int ConvertToFormat(int pixelKind);
    int RemoveTheme(const char* folder, const char* name);
    int CreateFromSuperElement();
    int CreateTextureFormSuperBlob();

private:
    int connected(long connection, const char* folder, const char* name);

    CString m_name;
    CString m_text;
    int m_base = 0;
};

// Paths of a drape under model folder F and drape name N (F\Drapes\N...).
// FALSE, with the path left empty, for a missing folder, or a name that is
// empty or could leave the Drapes folder.
BOOL GetDrapeFilePath(const char* folder, const char* name, CString& path);
BOOL GetDrapeFolder(const char* folder, const char* name, CString& path);
// ".tex" for pixel kind 3, ".txc" for 4; FALSE for any other kind.
BOOL GetDrapeTexturePath(const char* folder, const char* name, int x, int y, int pixelKind, CString& path);
BOOL GetDrapeLevelTexturePath(const char* folder, const char* name, int x, int y, int level, CString& path);
// Tile (x, y)'s pyramid from one drape's folder to another's, never over an
// existing file: mode 0 the file of kind k, 1 that and the ".txc", 2 the
// ".txc" only.
BOOL CopyDrapeTextures(const char* folder, int pixelKind, int mode, const char* source, const char* target, int x,
                       int y);
BOOL WriteDrapeFile(const char* folder, const char* name, int levelCount);

// Lines of the active theme's record on a raster exchange connection.
CString GetActiveThemeName(long connection);
CString GetActiveThemeDescription(long connection);
double GetActiveThemeCellSize(long connection);
long GetActiveThemeDepth(long connection);
uint32_t GetActiveThemeColor(long connection);

// Where the default login of the raster exchange is configured: section
// "RASTEREXCHANGE", keys "User" and "Password" of "Vortana3DViewer.ini".
// FALSE when no user is set.
BOOL GetRasterExchangeDefaultLogin(CString& user, CString& password);
