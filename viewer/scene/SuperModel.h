// The coarse terrain of a whole project: a fixed grid of 29 x 37 square
// tiles read from one description file, each tile a 7 x 7 height grid (or a
// flat quad) with its own texture from the Drape folder beside the file.
// Where a neighbour shows its detailed model, a tile draws that side from
// the fine border samples so that the two meshes meet without cracks.
#pragma once

#include "GlBuffers.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Identify.h"
#include "Triangle.h"
#include "SceneExtents.h"
#include "TextureDrape.h"
#include "VertexHelpers.h"
#include "scene/LevelOfDetail.h"
#include "scene/SuperModelPatches.h"
#include "scene/WMSTexture.h"
#include "scene/RequestManagers.h"
#include <unordered_set>
#include "scene/ViewFrustum.h"

class CSuperModelXXX;
class CModel;
class CProject;

// The sea texture of each focus group, drawn by cells without a texture.
extern std::array<CTextureDrape, 2> g_SeaDrapes;
// True when a drape holds some level (bytes kept or staged, or in OpenGL).
bool DrapeHoldsAnyLevel(const CTextureDrape& drape);

// Draw calls of the tiles pass through here; tests record them.
using SuperModelDrawRecorder = std::function<void(GLenum mode, int count, const uint32_t* indexes)>;
void SetSuperModelDrawRecorder(SuperModelDrawRecorder recorder);


// The description's geometry as one tile needs it.
struct CSuperModelGeometry {
    double originX = 0, originY = 0, tileSize = 0, coarseSpacing = 0, fineSpacing = 0;
    int fineSamples = 0;
};

class CBlobSuperModelXXX {
public:
    CBlobSuperModelXXX(CSuperModelXXX* owner, volatile int32_t* focusGroup, int column, int row);
    ~CBlobSuperModelXXX();
    CBlobSuperModelXXX(const CBlobSuperModelXXX&) = delete;
    CBlobSuperModelXXX& operator=(const CBlobSuperModelXXX&) = delete;

    void Reset();
    // Run starts: left, bottom, right, top, inner (-1 when absent).
    void SetRuns(const int32_t runs[5]);
    bool IsFlat() const;
    BOOL CreateAllMeshAndDrapeTexture(const CSuperModelGeometry& g, const CSceneExtents& ext,
                                      const std::vector<float>& heights, const std::string& drapeFolder,
                                      CIdentifyInfo* identify, int themeIndex);
    void SetNeighbours(CBlobSuperModelXXX* north, CBlobSuperModelXXX* south, CBlobSuperModelXXX* east,
                       CBlobSuperModelXXX* west);
    BOOL CalculateVisibilityAndTextureSize(const CViewFrustum& frustum,
                                           CManagerRequestsModelsHighRes* highRes = nullptr);
    // What the call above leaves for a tile out of view (no measures, the
    // decision of a tile not seen), for a tile known to be out of view
    // without measuring it.
    void DecideOutOfView(const CViewFrustum& frustum);
    // xMin, yMin, zMin, xMax, yMax, zMax in scene units.
    const float* GetBox() const { return m_box; }
    // With this flat cell's sea texture: the sea level around the box of
    // the whole grid (scene units: x0, y0, x1, y1), out to reach beyond it,
    // so that no edge of the sea shows before the view's far end. Its inner
    // side is the grid's outline.
    void DrawSeaAround(const float grid[4], float reach);
    // managers: the tile managers handed on to the detailed model.
    BOOL Draw(CIdentify* identify, CManagerRequestsWmsTexture* wms = nullptr,
              const CRequestManagers* managers = nullptr);
    BOOL IsDetailDrawn() const { return m_nDetailState.m_nDetailState.load() == 1; }
    // Asks for the memory a draw of the tile reads (the whole tile, whose
    // fields a draw visits nearly all of), a few tiles ahead of the draw:
    // the tiles lie far apart and each would otherwise wait on memory at
    // every field of a new cache line. PrefetchNeighbours asks for what the
    // drawing pass reads of the four neighbours, once the tile itself is in.
    void PrefetchForDraw() const
    {
        const char* p = reinterpret_cast<const char*>(this);
        for (size_t at = 0; at < sizeof(*this); at += 64) __builtin_prefetch(p + at);
    }
    // What the decision of a tile in a block out of view reads: its state
    // and measures.
    void PrefetchMeasures() const
    {
        __builtin_prefetch(&m_nDetailState);
        __builtin_prefetch(reinterpret_cast<const char*>(&m_measures + 1) - 1);
    }
    void PrefetchNeighbours() const
    {
        for (const CBlobSuperModelXXX* n : m_neighbours)
            if (n) __builtin_prefetch(&n->m_nDetailState);
    }
    BOOL GetVertexAndTriangleLastDraw(std::vector<CVertexUV>& vertices, std::vector<CTriangle>& triangles) const;
    BOOL GetExtent(double& x0, double& y0, double& z0, double& x1, double& y1, double& z1) const;
    BOOL GetTextGeorefElement(double& left, double& top, double& width, double& height) const;

    CSuperModelXXX* GetOwner() const { return m_owner; }
    int GetColumn() const { return m_column; }
    int GetRow() const { return m_row; }
    int GetVertexCount() const { return static_cast<int>(m_vertices.size()); }
    const CTextureDrape& GetDrape() const { return m_drape; }
    const CTileMeasures& GetMeasures() const { return m_measures; }
    CSuperModelDecision& GetDecision() { return m_nDetailState; }
    const std::vector<CVertexUV>& GetFineBorder(int side) const { return m_fine[side]; }
    // Map-service hand-over (from the map-service manager's threads too).
    void SetPresentWMSTextureFromServer(BOOL value);
    BOOL CopyWMSTextureFromStructBase(const uint8_t* pixels, int width, int height);
    BOOL BeginDownloadWMSTexture();
    BOOL EndDownloadWMSTexture();
    CWMSTexture& GetWMSTexture() { return m_WMSTexture; }
    int GetPresentWMSTextureFromServer() const { return m_wmsPresent.load(); }
    BOOL IsDownloadingWMSTexture() const { return m_wmsDownloading.load() != 0; }

    // The area's detailed model, set by CreateModels; not owned.
    CModel* m_pModel = nullptr;

    enum { kNorth = 0, kSouth, kEast, kWest };

private:
    CTextureDrape& SeaDrape() const;
    void DrawCoarse();
    void DrawCoarseWithWMSTexture();
    // The geometry of the coarse tile, stitched where needed.
    void DrawCoarseGeometry();
    // A wall hung down from one side of the cell (its coarse edge, or its
    // fine run where a detailed neighbour is drawn), so that a neighbour of
    // another level meeting the side with other vertices or heights leaves
    // the wall, not the sky, in the gap (a flat cell: one wall round the
    // whole cell, whatever the side). Drawn from client memory.
    void DrawSkirt(int side, bool fine);
    void DrawIndexed(GLenum mode, int count, const uint32_t* indexes, const CVertexUV* vertices);
    // Binds the tile's vertex buffer (the coarse vertices, then the fine
    // borders), uploading it on first use; FALSE: client memory.
    bool BindBuffers();

    CSuperModelXXX* m_owner;
    // The frustum of the last measure, handed on to the detailed model.
    const CViewFrustum* m_frustum = nullptr;
    volatile int32_t* m_focusGroup;
    int m_column, m_row;
    // What every frame reads and writes of every tile, at the start of the
    // tile with the model's pointer: a frame over a thousand tiles out of
    // view touches one line of each.
    CSuperModelDecision m_nDetailState;
    CTileMeasures m_measures{0, 0, 0, 0};
    int32_t m_left = -1, m_bottom = -1, m_right = -1, m_top = -1, m_inner = -1;
    CBlobSuperModelXXX* m_neighbours[4] = {nullptr, nullptr, nullptr, nullptr};
    double m_extent[6] = {0, 0, 0, 0, 0, 0};
    float m_box[6] = {0, 0, 0, 0, 0, 0};
    CTextureDrape m_drape;
    CIdentifyEntry m_identify;
    std::vector<CVertexUV> m_vertices;
    std::vector<CVertexUV> m_fine[4];
    // The vertices above held by the driver while m_buffered is set by the
    // draw in progress; dropped whenever they change.
    CGlBufferPair m_buffers;
    bool m_buffered = false;
    size_t m_fineOffset[4] = {0, 0, 0, 0};
    // The walls of DrawSkirt as strips (edge vertex, the same lowered),
    // coarse and fine per side, made on first use.
    std::vector<CVertexUV> m_skirt[2][4];
    CWMSTexture m_WMSTexture;
    // Texture coordinates go to units 0 and 1 while the map-service texture draws.
    bool m_twoUnits = false;
    std::atomic<int32_t> m_wmsDownloading{0};
    std::atomic<uint32_t> m_wmsDownloadStart{0};
    std::atomic<int32_t> m_wmsPresent{1};
};

class CSuperModelXXX {
public:
    static constexpr int kColumns = 29;
    static constexpr int kRows = 37;

    explicit CSuperModelXXX(volatile int32_t* focusGroup);
    ~CSuperModelXXX();

    void Reset();
    BOOL Load(CSceneExtents& sceneExtents, const char* path, int themeIndex = 0);
    BOOL LoadDescription(const char* path, CSceneExtents& sceneExtents, int themeIndex = 0);
    BOOL Draw(const CViewFrustum& frustum, CIdentify* identify, const CRequestManagers& managers = {});
    // Makes every JPEG of the Drape folder have its ".txc" beside it, cell
    // textures first taking their neighbours' facing edges. FALSE on the
    // first failure, with the reason in the process error list.
    BOOL PrepareDrapeTextures(const char* folder);
    // One model per detailed tile, named "column_row", shown. The map's keys
    // are emptied first; models it held are not deleted here (loader threads
    // may still hold them): the project keeps them until it disposes of them.
    BOOL CreateModels(CProject& project);
    CBlobSuperModelXXX* GetBlob(uint32_t key) const;
    BOOL GetExtent(double e[6]) const;
    int GetTileCount() const { return static_cast<int>(m_tiles.size()); }
    int GetDetailedTileCount() const { return m_detailedCount; }
    const std::string& GetPath() const { return m_path; }
    const CIdentifyInfo& GetIdentifyInfo() const { return m_identifyInfo; }
    const CSuperModelGeometry& GetGeometry() const { return m_geometry; }
    // The project whose models CreateModels made (its drape theme names the
    // models' textures); null before.
    CProject* GetProject() const { return m_pProject; }
    void SetProject(CProject* project) { m_pProject = project; }
    // Map-service textures that own an OpenGL texture, and those that hold
    // pixels; not owned. FALSE when the texture is already registered.
    BOOL AddNewWMSTextureBlobSuperModelFromOpenGl(CWMSTexture* texture);
    BOOL AddNewWMSTextureBlobFromRam(CWMSTexture* texture);
    // all: every texture out of OpenGL; else, at most every 15 s, those
    // unused for 15 s. now: the tick count.
    BOOL UnLoadAllWMSTextureFromOpenGl(BOOL all, uint32_t now);
    void UnLoadAllWMSTextureFromRamAndOpenGl();
    void WMSDisconnect();
    void WMSDisconnect(BOOL);
    size_t GetWMSInOpenGlCount() const { return m_wmsInOpenGl.size(); }
    size_t GetWMSInRamCount() const { return m_wmsInRam.size(); }
    const std::vector<std::unique_ptr<CSuperModelSubArea>>& GetSubAreas() const { return m_subAreas; }
    const std::vector<std::unique_ptr<CSuperModelAddPatch>>& GetAddPatches() const { return m_addPatches; }

    // While Draw runs its tiles: the coarse tiles leave texturing on and
    // their texture bound for the next one, and their vertex and
    // coordinate arrays on with their buffers bound; this puts back what
    // the pass found (texturing as it was, no texture bound, the two arrays
    // off and client memory bound) where anything else draws: before a
    // detailed model and at the end of the pass.
    bool InTilePass() const { return m_tilePass; }
    void RestoreTexturingOfPass() const;
    // A tile of the pass left its arrays on (and maybe its buffers bound).
    void TileLeftArrays() { m_tileArraysLeft = true; }
    // The shared index buffer of the pass's context (0: none), looked up
    // once per pass.
    GLuint PassIndexBuffer();
    // A tile's box changed: the blocks are made again before the next frame.
    void TileBoxChanged() { m_blocksValid = false; }

private:
    // Groups the tiles into blocks of kBlockSide x kBlockSide neighbours.
    void MakeBlocks();
    static constexpr int kBlockSide = 4;
    bool m_tilePass = false;
    mutable bool m_tileArraysLeft = false;
    bool m_passIndexKnown = false;
    GLuint m_passIndexBuffer = 0;
    GLboolean m_textureOnBeforePass = GL_FALSE;
    volatile int32_t* m_focusGroup;
    CProject* m_pProject = nullptr;
    std::string m_path;
    int m_columns = 0, m_rows = 0;
    CSuperModelGeometry m_geometry;
    double m_extent[6] = {0, 0, 0, 0, 0, 0};
    int32_t m_unused0 = 0, m_unused1 = 0;
    // Ordered by key: column-major, as the tiles are visited.
    std::map<uint32_t, std::unique_ptr<CBlobSuperModelXXX>> m_tiles;
    // The same tiles in the same order, for the frame's walks over all of
    // them (a thousand map nodes are a thousand scattered reads).
    std::vector<CBlobSuperModelXXX*> m_tileOrder;
    // Blocks of neighbouring tiles, each with the box around its tiles'
    // boxes: a frame measures the tiles of a block only when the block is
    // not wholly beyond a plane of the frustum (most of a thousand tiles
    // are out of view in one test per block). By m_tileOrder position, the
    // block of each tile; m_blockOut: the frame's verdict per block.
    std::vector<CClipBox> m_blocks;
    std::vector<uint32_t> m_blockOfTile;
    std::vector<uint8_t> m_blockOut;
    bool m_blocksValid = false;
    // The frame's tiles in view, in the order of m_tileOrder: those the
    // drawing pass visits (the others draw nothing).
    std::vector<CBlobSuperModelXXX*> m_inView;
    int m_detailedCount = 0;
    CIdentifyInfo m_identifyInfo;
    std::vector<std::unique_ptr<CSuperModelSubArea>> m_subAreas;
    std::vector<std::unique_ptr<CSuperModelAddPatch>> m_addPatches;

    std::unordered_set<CWMSTexture*> m_wmsInOpenGl;
    std::unordered_set<CWMSTexture*> m_wmsInRam;
    uint32_t m_lastWMSSweep = 0;

    void ReadSideFiles(const std::string& path);
};
