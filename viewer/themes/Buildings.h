// The buildings theme: extruded prisms (a flat roof and one wall per outline
// edge) kept in one binary ".bdg" file below the project's "Buildings"
// folder, with the pictures its faces name in "Buildings\Texture". The
// writer builds the file from a polygon vector source, the reader prepares
// each building for drawing, and the theme draws and removes them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "CString.h"
#include "Identify.h"
#include "OrbalDatasetClient.h"
#include "scene/TextureSet.h"
#include "TinElement.h"
#include "Triangle.h"
#include "VertexHelpers.h"

class COrbalDataset;
class COrbalDatasetInfo;
class CProject;
class CSceneExtents;
class CTexture;
class CTinMesh;

CString GetBuildingsThemeFile(const char* projectFolder, const char* themeName);
CString GetBuildingsTextureFolder(const char* projectFolder);
CString GetBuildingsTexturePath(const char* projectFolder, const char* textureName);

struct CBuildingsWriterParams {
    void* m_user = nullptr;
    const char* m_progressText = nullptr;
    MeshType m_level = MESH_TIN;
    const char* m_outputPath = nullptr;
    CTextureSet* m_roofTextures = nullptr;
    CTextureSet* m_wallTextures = nullptr;
    CTinMesh* m_tinMesh = nullptr;
    COrbalDatasetInfo* m_datasetInfo = nullptr;
    double m_defaultHeight = 0;
    const char* m_baseHeightField = nullptr;
    const char* m_topHeightField = nullptr;
    const char* m_buildingHeightField = nullptr;
    int m_red = 255, m_green = 255, m_blue = 255, m_alpha = 255;
    const char* m_redField = nullptr;
    const char* m_greenField = nullptr;
    const char* m_blueField = nullptr;
    const char* m_alphaField = nullptr;
    double m_roofOffset = 0;
    const char* m_idField = nullptr;
};

class CBuildingsWriter : public COrbalDatasetClient {
public:
    CBuildingsWriter();
    ~CBuildingsWriter() override;
    CBuildingsWriter(const CBuildingsWriter&) = delete;
    CBuildingsWriter& operator=(const CBuildingsWriter&) = delete;

    // Writes the whole buildings file; FALSE when the source is not one of
    // polygons, names a missing attribute or the file cannot be made.
    BOOL Create(CBuildingsWriterParams params);

    int Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) override { return TRUE; }
    int Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) override { return TRUE; }
    int Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) override { return TRUE; }
    // Writes one building; FALSE when it has no base height.
    int Orbal_FeatureWorld(void* user, int objectId, EnumFeatureType type, CArray<double>& X, CArray<double>& Y,
                           CArray<double>& M, CArray<double>& Z, CUIntArray& partSizes, int partCount) override;
    int Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) override { return TRUE; }

    int GetWrittenCount() const { return m_written; }

private:
    BOOL WriteFace(const CString& name, const std::vector<CPoint3D>& points, const std::vector<CTriangle>& triangles,
                   const std::vector<uint32_t>& parts);
    CString PickTexture(CTextureSet* set);
    double FieldValue(int objectId, const CString& field);
    void Close();

    COrbalDataset* m_dataset = nullptr;
    std::FILE* m_file = nullptr;
    CTextureSet* m_roofTextures = nullptr;
    CTextureSet* m_wallTextures = nullptr;
    CTinMesh* m_tinMesh = nullptr;
    int m_level = -1;
    double m_defaultHeight = 0;
    double m_roofOffset = 0;
    uint8_t m_colour[4] = {255, 255, 255, 255};
    CString m_baseHeightField, m_topHeightField, m_buildingHeightField;
    CString m_colourFields[4];
    CString m_idField;
    int m_written = 0;
    int m_failed = 0;
};

// One face: a roof or the walls, in scene units, drawn as T2F_V3F.
// A face record of a buildings file as its reader parsed it (opaque here).
struct FaceRecordView {
    const void* record;
};

class CBuildingFace {
public:
    // Reads the face at the cursor, which must not pass end; FALSE (cursor
    // unspecified) for a record that does not fit or names points it lacks.
    BOOL Read(int roof, const uint8_t** cursor, const uint8_t* end, const char* projectFolder, CTextureSet* textures,
              const CSceneExtents* ext, CIdentifyInfo* info, int objectNumber);
    BOOL Draw(int roof, CIdentify* picking, int outline, int textured);
    // Makes the face's arrays from a record already checked (the reader's
    // own type, behind the view) with the texture it names.
    void Fill(int roof, const FaceRecordView& record, CTexture* texture, const CSceneExtents* ext,
              CIdentifyInfo* info, int objectNumber);
    // Appends the other face's triangles, sharing equal vertices.
    void Merge(const CBuildingFace& other);
    // The same as merging each of the faces in turn, in one pass.
    void MergeAll(const CBuildingFace* others, size_t count);
    BOOL GetExtent(float* min, float* max) const;

    CTexture* m_texture = nullptr;
    std::vector<CVertexUV> m_vertices;
    std::vector<CTriangle> m_triangles;
    std::vector<uint32_t> m_parts;
    CIdentifyEntry m_entry;
    std::vector<uint32_t> m_outline;
};

// A terrain tile element under a building and the value that decides
// whether a building's substitute is drawn instead of its faces.
struct CBuildingTile {
    const void* m_element = nullptr;
    int32_t m_value = 0;
};

// Lists the tile elements under a box (scene units) into tiles; the count
// listed. The terrain supplies it; without one nothing is listed and the
// array is left as it is.
using BuildingTileLookup =
    std::function<int(std::vector<CBuildingTile>& tiles, double xmin, double ymin, double xmax, double ymax)>;
void SetBuildingTileLookup(BuildingTileLookup lookup);
int FindBuildingTilesInBox(std::vector<CBuildingTile>& tiles, double xmin, double ymin, double xmax, double ymax);

// Drawn in place of a building's faces while a tile under it asks for it.
class CBuildingSubstitute {
public:
    virtual ~CBuildingSubstitute() = default;
    virtual void Draw(CIdentify* picking, int a, int b, int c, int d, int e, float limit) = 0;
};

class CBuilding {
public:
    // Reads one building record; FALSE for a record that does not fit in
    // the bytes left (nothing past end is read).
    BOOL Read(const uint8_t** cursor, const uint8_t* end, const char* projectFolder, CTextureSet* textures, int* id,
              const CSceneExtents* ext, CIdentifyInfo* info, int objectNumber);
    BOOL Draw(double lightFactor, double textureThreshold, CIdentify* picking);
    BOOL Select(int id, int value);

    std::vector<CBuildingFace> m_faces;
    uint8_t m_colour[4] = {255, 255, 255, 255};
    // Tile elements under the roof's x, y extent, listed at read time.
    std::vector<CBuildingTile> m_tiles;
    // Owned; nothing in the viewer sets one yet.
    std::unique_ptr<CBuildingSubstitute> m_substitute;
    int m_id = 0;
    int m_selected = 0;
    int m_visible = 1;
};

// alpha(a, f) = (2 - f) x a for f clamped to 0..1, clamped to 255.
int BuildingFaceAlpha(int alpha, double lightFactor);

class CBuildings {
public:
    CBuildings() = default;
    ~CBuildings() { Reset(); }
    CBuildings(const CBuildings&) = delete;
    CBuildings& operator=(const CBuildings&) = delete;

    // No operation of the viewer makes or loads a buildings theme yet.
    BOOL Create() { return FALSE; }
    BOOL Load(CProject* project, const char* themeName);
    // Reads a whole buildings file: the count, then each record. FALSE when
    // the file cannot be mapped or a record is bad (the buildings before it
    // stay).
    BOOL ReadFile(const char* projectFolder, const char* themeName, const CSceneExtents* ext);
    BOOL Draw(double lightFactor, double textureThreshold, CIdentify* picking);
    BOOL Select(int id, int value);
    void Reset();

    // Deletes the theme's textures named by its faces, then the theme file.
    static BOOL RemoveThemeFiles(const char* projectFolder, const char* themeName);

    CTextureSet m_textures;
    std::vector<CBuilding> m_buildings;
    int m_reset = 0;
    CString m_projectFolder;
    CString m_themeName;
    int m_type = 0;
    CIdentifyInfo m_identifyInfo;
};

// Texture names that are plain file names: no separator, drive, "." or "..".
BOOL IsPlainTextureName(const char* name);
