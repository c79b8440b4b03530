// The lights theme: textured squares over the terrain drawn with additive
// blending, steady, blinking or lit one after another. A theme is one text
// file ".lht" below the project's "Lights" folder with its pictures in
// "Lights\Texture". The writer makes the file from a point vector source.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "CString.h"
#include "Identify.h"
#include "OrbalDatasetClient.h"
#include "TinElement.h"
#include "scene/TextureSet.h"

class COrbalDataset;
class COrbalDatasetInfo;
class CProject;
class CSceneExtents;
class CTexture;
class CTinMesh;

CString GetLightsThemeFile(const char* projectFolder, const char* themeName);
CString GetLightsTextureFolder(const char* projectFolder);
CString GetLightsTexturePath(const char* projectFolder, const char* textureName);

struct CLightsWriterParams {
    int m_callerValue = 0;
    const char* m_progressText = nullptr;
    MeshType m_level = MESH_TIN;
    const char* m_outputPath = nullptr;
    CTextureSet* m_textures = nullptr;
    CTinMesh* m_tinMesh = nullptr;
    COrbalDatasetInfo* m_datasetInfo = nullptr;
    const char* m_baseHeightField = nullptr;
    const char* m_heightOffsetField = nullptr;
    int m_headerFlag = 0;
    int m_onFrames = 0, m_offFrames = 0;
    int m_red = 255, m_green = 255, m_blue = 255, m_alpha = 255;
    double m_width = 1, m_height = 1;
    const char* m_onFramesField = nullptr;
    const char* m_offFramesField = nullptr;
    const char* m_redField = nullptr;
    const char* m_greenField = nullptr;
    const char* m_blueField = nullptr;
    const char* m_alphaField = nullptr;
    const char* m_widthField = nullptr;
    const char* m_heightField = nullptr;
    const char* m_idField = nullptr;
};

class CLightsWriter : public COrbalDatasetClient {
public:
    CLightsWriter() = default;
    ~CLightsWriter() override;
    CLightsWriter(const CLightsWriter&) = delete;
    CLightsWriter& operator=(const CLightsWriter&) = delete;

    // Writes the whole lights file; FALSE when the source is not one of
    // points, names a missing attribute, the file cannot be made or the on
    // and off settings fit no lighting mode (the file then stays empty).
    BOOL Create(CLightsWriterParams params);

    int Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) override { return TRUE; }
    int Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) override { return TRUE; }
    int Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) override { return TRUE; }
    // user: the texture set to pick from. Writes the feature's first point.
    int Orbal_FeatureWorld(void* user, int objectId, EnumFeatureType type, CArray<double>& X, CArray<double>& Y,
                           CArray<double>& M, CArray<double>& Z, CUIntArray& partSizes, int partCount) override;
    int Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) override { return TRUE; }

    // The lighting mode of the defaults and attribute names; -1 when they
    // fit none.
    static int LightingMode(int onFrames, int offFrames, int onNamed, int offNamed);

private:
    double Value(int objectId, const CString& field, double fallback);
    void Close();

    COrbalDataset* m_dataset = nullptr;
    std::FILE* m_file = nullptr;
    CTinMesh* m_tinMesh = nullptr;
    int m_level = -1;
    CString m_baseHeightField, m_heightOffsetField;
    int m_onFrames = 0, m_offFrames = 0;
    uint8_t m_colour[4] = {255, 255, 255, 255};
    double m_width = 1, m_height = 1;
    CString m_onField, m_offField, m_colourFields[4], m_widthField, m_heightField, m_idField;
};

// The terrain tiles under a square (scene units); the count found. The
// scene supplies it; without one no tile is found and no light is set.
using LightTileLookup = std::function<int(double xmin, double ymin, double xmax, double ymax)>;
void SetLightTileLookup(LightTileLookup lookup);

class CLight {
public:
    // FALSE without a texture or when no tile lies under the light.
    BOOL Set(CTexture* texture, int onFrames, int offFrames, int colour, int alpha, double width, double height,
             double x, double y, double z, const CSceneExtents* ext, CIdentifyInfo* info, int objectNumber);
    // Steps the light one frame and draws it when lit; the step's result.
    BOOL Draw(int mode, CIdentify* picking, int facing);
    // The step alone (used by Draw).
    BOOL Step(int mode);
    BOOL Select(int id, int value);

    int m_onFrames = 0, m_offFrames = 0;
    uint8_t m_colour[4] = {255, 255, 255, 255};
    float m_width = 0, m_height = 0, m_x = 0, m_y = 0, m_z = 0;
    CTexture* m_texture = nullptr;
    int m_tiles = 0;
    int m_lit = 1;
    int m_counter = 0;
    CIdentifyEntry m_entry;
    int m_id = 0;
    int m_selected = 0;
    int m_visible = 1;
};

class CLights {
public:
    CLights() = default;
    ~CLights() { Reset(); }
    CLights(const CLights&) = delete;
    CLights& operator=(const CLights&) = delete;

    BOOL Create() { return FALSE; }
    BOOL Load(CProject* project, const char* themeName);
    // Reads a lights file: the header, then one light per line; lines that
    // do not parse or set are skipped. FALSE when the file cannot be read.
    BOOL ReadFile(const char* projectFolder, const char* themeName, const CSceneExtents* ext);
    BOOL Draw(CIdentify* picking);
    BOOL Select(int id, int value);
    void Reset();

    // Deletes the textures named on the theme's lines, then the theme file.
    static BOOL RemoveThemeFiles(const char* projectFolder, const char* themeName);

    std::vector<std::unique_ptr<CLight>> m_lights;
    CTextureSet m_textures;
    int m_mode = 0;
    int m_current = -1;
    int m_facing = 0;
    CString m_projectFolder;
    CString m_themeName;
    int m_type = 0;
    CIdentifyInfo m_identifyInfo;
};
