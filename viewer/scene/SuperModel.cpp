/*
 * Loads a fixed grid of terrain cells from a binary description with its drape textures and draws
 * it, each cell as a 49-vertex mesh, a flat sea quad, or its own detailed model. Loading runs in a
 * strict order: side files, header, empty tiles, height runs, scene extents, meshes, then
 * neighbour links; CreateModels can pair land tiles with models only after that. A frame first
 * decides every tile's detail state, culling whole blocks of tiles at once, and then draws the
 * tiles in view in one pass that leaves arrays and buffers bound from tile to tile. The tiles
 * share the sea drapes, the index buffer of each context and the pass flags held by their owner.
 * Skirts below the cell edges hide gaps between neighbours drawn at different resolutions.
 */
#include "SuperModel.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "Clock.h"
#include "GlExtensions.h"
#include "GlHeaders.h"
#include "scene/Model.h"
#include "scene/Project.h"

// One sea texture per focus group, picked by SeaDrape() and shared by the flat tiles that have no
// texture of their own. The first such tile loads it, and resetting a tile leaves it loaded.
std::array<CTextureDrape, 2> g_SeaDrapes;

namespace {

// Called by DrawIndexed with the mode, count and table of each indexed draw, before pointers are
// turned into buffer offsets. Skirts and the sea ring are drawn with glDrawArrays and don't reach
// it.
SuperModelDrawRecorder g_recorder;

// The drawing tables are built for this grid.
constexpr int kGridSide = 7;
// Samples along one side: 6 coarse intervals of 150 fine steps plus the closing sample, 6 * 150 +
// 1 = 901. The three constants must change together with the tables below.
constexpr int kFineSamples = 901;
constexpr int kCoarseStep = 150;
// The 5 x 5 inner vertices come first in a land tile's array; the rim follows from index 25: south
// 25-31, north 32-38, east 39-43, west 44-48.
constexpr int kInnerCount = 25;

// Six rows of 14 indices, the direction alternating from row to row. The index repeated between
// rows (39, 39 or 45, 45) makes two triangles without area at each turn, so the 82 triangles are
// 72 real ones and 10 empty ones.
const uint32_t kFullStrip[84] = {25, 44, 26, 0,  27, 5,  28, 10, 29, 15, 30, 20, 31, 39, 39, 40, 20, 21, 15, 16, 10,
                                 11, 5,  6,  0,  1,  44, 45, 45, 46, 1,  2,  6,  7,  11, 12, 16, 17, 21, 22, 40, 41,
                                 41, 42, 22, 23, 17, 18, 12, 13, 7,  8,  2,  3,  46, 47, 47, 48, 3,  4,  8,  9,  13,
                                 14, 18, 19, 23, 24, 42, 43, 43, 38, 24, 37, 19, 36, 14, 35, 9,  34, 4,  33, 48, 32};
// The 4 x 4 cells between the inner vertices, four rows of 10 indices joined in the same way. It
// is drawn when a side needs its fine edge, and each side is then added on its own.
const uint32_t kInnerStrip[40] = {0,  1,  5,  6,  10, 11, 15, 16, 20, 21, 21, 22, 16, 17, 11, 12, 6,  7,  1,  2,
                                  2,  3,  7,  8,  12, 13, 17, 18, 22, 23, 23, 24, 18, 19, 13, 14, 8,  9,  3,  4};
// North, south, east, west.
const uint32_t kSideStrips[4][12] = {
    {32, 4, 33, 9, 34, 14, 35, 19, 36, 24, 37, 38},
    {25, 0, 26, 5, 27, 10, 28, 15, 29, 20, 30, 31},
    {31, 20, 39, 21, 40, 22, 41, 23, 42, 24, 43, 38},
    {25, 0, 44, 1, 45, 2, 46, 3, 47, 4, 48, 32},
};
const uint32_t kFlatStrip[4] = {0, 1, 2, 3};
// The inner vertices next to each side, in the order of the side's samples.
const int kEdgeInner[4][5] = {
    {4, 9, 14, 19, 24}, {0, 5, 10, 15, 20}, {20, 21, 22, 23, 24}, {0, 1, 2, 3, 4}};

// Indices into a side's fine array, where 0-4 are copies of the neighbouring inner vertices and
// 5-905 are the 901 samples. Together the fans fill the same band between inner grid and edge as
// the side's 12-index strip, but touch every sample of the edge.
struct Fans {
    uint32_t fan1[303];
    uint32_t fan2[304];
    uint32_t fan3[303];
    Fans()
    {
        int k = 0;
        fan1[k++] = 0;
        // Samples 0 to 300, the first two coarse intervals, round inner vertex 0. Vertex 1 closes
        // the fan, since it lies opposite sample 300.
        for (uint32_t i = 5; i <= 305; ++i) fan1[k++] = i;
        fan1[k++] = 1;
        k = 0;
        fan2[k++] = 2;
        fan2[k++] = 1;
        // Index 305 (sample 300) ends the first fan and starts this one, and 605 is shared with
        // the third in the same way; without the shared samples a wedge would stay open.
        for (uint32_t i = 305; i <= 605; ++i) fan2[k++] = i;
        fan2[k++] = 3;
        k = 0;
        fan3[k++] = 4;
        fan3[k++] = 3;
        for (uint32_t i = 605; i <= 905; ++i) fan3[k++] = i;
    }
};
const Fans kFans;

// Every index table above in one buffer object per context, so that a
// coarse tile's draws read nothing from client memory.
struct IndexTables {
    // The tables one after another, in the order the constructor adds them; this is what goes into
    // the index buffer.
    std::vector<uint32_t> all;
    std::vector<std::pair<const uint32_t*, size_t>> starts;  // table, offset in bytes
    IndexTables()
    {
        auto add = [&](const uint32_t* t, size_t n) {
            // The start is noted before the table is appended. The full strip starts at byte 0,
            // the inner strip at 84 * 4 = 336 and the first side strip at 124 * 4 = 496.
            starts.emplace_back(t, all.size() * sizeof(uint32_t));
            all.insert(all.end(), t, t + n);
        };
        add(kFullStrip, 84);
        add(kInnerStrip, 40);
        for (const auto& side : kSideStrips) add(side, 12);
        add(kFlatStrip, 4);
        add(kFans.fan1, 303);
        add(kFans.fan2, 304);
        add(kFans.fan3, 303);
    }
    // The byte offset of a table; false for indices of no table.
    bool OffsetOf(const uint32_t* table, size_t& offset) const
    {
        // Tables are told apart by address, not by content, so a caller must pass the table
        // itself. A copy with the same indices is not found and is drawn from client memory.
        for (const auto& [t, at] : starts)
            if (t == table) {
                offset = at;
                return true;
            }
        return false;
    }
};
const IndexTables& Tables()
{
    // Built once, on the first call; the language makes that first call exclusive among threads.
    static const IndexTables tables;
    return tables;
}

// The tables' buffer of the current context (one per context; made on the
// first tile drawn there). Never released: a few kilobytes per context.
struct SharedIndexBuffer {
    const void* context;
    // The value of CGlBuffers::Generation() when the buffer was made. An entry of another
    // generation is no longer used, even when its context pointer matches.
    unsigned generation;
    GLuint name;
};
std::vector<SharedIndexBuffer> g_indexBuffers;
std::mutex g_indexBuffersLock;  // drawing threads of several controls

GLuint IndexBufferOfContext()
{
    // Held for the whole search and creation, as several drawing threads may add or erase entries
    // at the same moment.
    std::lock_guard<std::mutex> lock(g_indexBuffersLock);
    const void* context = CGlBuffers::CurrentContext();
    const unsigned generation = CGlBuffers::Generation();
    for (auto it = g_indexBuffers.begin(); it != g_indexBuffers.end();) {
        if (it->generation != generation) {
            // The name is handed back with the context and generation it was made in, not the
            // current ones, because a buffer name means nothing outside its own context.
            CGlBuffers::Release(it->name, it->context, it->generation);
            it = g_indexBuffers.erase(it);
            continue;
        }
        if (it->context == context) return it->name;
        ++it;
    }
    const auto& all = Tables().all;
    const GLuint name = CGlBuffers::Create(GL_ELEMENT_ARRAY_BUFFER_ARB, all.data(), all.size() * sizeof(uint32_t));
    // A failed creation is not remembered, so the next call tries again. The caller gets 0 and
    // draws from client memory.
    if (name != 0) g_indexBuffers.push_back({context, generation, name});
    return name;
}

std::string Join(const std::string& folder, const std::string& name)
{
    return (std::filesystem::path(folder) / name).string();
}

std::string CellTextureName(int column, int row)
{
    // Column 12, row 7 gives "12_7.txc".
    return std::to_string(column) + "_" + std::to_string(row) + ".txc";
}

template <typename T>
bool ReadAt(const std::vector<uint8_t>& bytes, size_t& at, T& out)
{
    // The remaining size is found by subtraction, so a large offset cannot overflow the test. On
    // failure neither the offset nor the output changes.
    if (bytes.size() < at || bytes.size() - at < sizeof(T)) return false;
    std::memcpy(&out, bytes.data() + at, sizeof(T));
    at += sizeof(T);
    return true;
}

}  // namespace

bool DrapeHoldsAnyLevel(const CTextureDrape& drape)
{
    // A level counts in whichever of the three places it is held. Tiles test this to choose
    // between their own drape, the sea drape and no texture.
    return drape.GetKeptLevel() >= 0 || drape.GetStagingLevel() >= 0 || drape.GetLevelInOpenGl() >= 0;
}

void SetSuperModelDrawRecorder(SuperModelDrawRecorder recorder) { g_recorder = std::move(recorder); }

// ---------------------------------------------------------------- the tile

namespace {

// Units 1 and 0: no texture, no coordinate arrays; unit 0 left active.
void ResetTextureUnits()
{
    // Both entry points are called without a test; Draw comes here only after finding them
    // non-null.
    auto active = CGlExtensions::ActiveTextureARB();
    auto client = CGlExtensions::ClientActiveTextureARB();
    for (GLenum unit : {GLenum(GL_TEXTURE1), GLenum(GL_TEXTURE0)}) {
        active(unit);
        client(unit);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (unit == GL_TEXTURE1) glDisable(GL_TEXTURE_2D);
    }
}

}  // namespace

CBlobSuperModelXXX::CBlobSuperModelXXX(CSuperModelXXX* owner, volatile int32_t* focusGroup, int column, int row)
    : m_owner(owner), m_focusGroup(focusGroup), m_column(column), m_row(row)
{
}

CBlobSuperModelXXX::~CBlobSuperModelXXX() { Reset(); }

// Takes the tile back to having no mesh: with no vertices Draw returns FALSE, and with an empty
// box the tile is left out of the grid's outline. It also ends a failed mesh creation and runs
// from the destructor.
void CBlobSuperModelXXX::Reset()
{
    m_left = m_bottom = m_right = m_top = m_inner = -1;
    m_pModel = nullptr;
    for (auto& n : m_neighbours) n = nullptr;
    std::memset(m_extent, 0, sizeof m_extent);
    std::memset(m_box, 0, sizeof m_box);
    m_drape.Reset();
    m_nDetailState.m_nDetailState.exchange(0);
    m_nDetailState.m_nHysteresis = 0;
    // The box is now zero, so the owner must hear of it: its block boxes are built from the tile
    // boxes.
    if (m_owner) m_owner->TileBoxChanged();
    m_WMSTexture.UnLoadTextureFromRamAndOpenGl();
    m_wmsPresent.exchange(1);
    m_wmsDownloading.exchange(0);
    m_buffers.Release();
    m_vertices.clear();
    m_vertices.shrink_to_fit();
    for (auto& f : m_fine) {
        f.clear();
        f.shrink_to_fit();
    }
    // Skirts are built on their first draw from the mesh and then kept, so they have to go
    // together with the vertices. Swapping with an empty vector gives the memory back as well,
    // which clear() would not.
    for (auto& level : m_skirt)
        for (auto& side : level) std::vector<CVertexUV>().swap(side);
}

// Takes the start indices into the height array in the file's order: left, bottom, right, top,
// inner; -1 means no run. It must be called before the mesh is created, which reads the runs.
void CBlobSuperModelXXX::SetRuns(const int32_t runs[5])
{
    m_left = runs[0];
    m_bottom = runs[1];
    m_right = runs[2];
    m_top = runs[3];
    m_inner = runs[4];
}

bool CBlobSuperModelXXX::IsFlat() const
{
    // One run is enough to make a land tile; its missing runs are then read as height 0. A tile
    // that has been reset also answers true here, so callers that need a real sea cell must check
    // its box or vertices too.
    return m_left == -1 && m_bottom == -1 && m_right == -1 && m_top == -1 && m_inner == -1;
}

CTextureDrape& CBlobSuperModelXXX::SeaDrape() const
{
    // The flag is read again on each call, so a tile follows its control when that becomes or
    // stops being the active one.
    const int group = m_focusGroup && *m_focusGroup == 1 ? 1 : 0;
    return g_SeaDrapes[group];
}

BOOL CBlobSuperModelXXX::CreateAllMeshAndDrapeTexture(const CSuperModelGeometry& g, const CSceneExtents& ext,
                                                      const std::vector<float>& heights,
                                                      const std::string& drapeFolder, CIdentifyInfo* identify,
                                                      int themeIndex)
{
    const double c = g.tileSize, d = g.coarseSpacing, e = g.fineSpacing;
    const double x0 = g.originX + m_column * c, y0 = g.originY + m_row * c;
    const double x1 = x0 + c, y1 = y0 + c;
    // Both casts cut off the fraction. LoadDescription has checked the results: a tile 6 coarse
    // steps wide gives n = 7, and a coarse step holds 150 fine ones.
    const int n = static_cast<int>(c / d) + 1;
    const int step = static_cast<int>(d / e);
    double zMin = DBL_MAX, zMax = -DBL_MAX;
    // Besides making the vertex, this widens zMin and zMax, so the box also covers the fine edge
    // samples, which may rise above the coarse ones.
    auto vertex = [&](double x, double y, double z) {
        CVertexUV v;
        MakeTexturedVertex(v, x, y, z, 256, 256, x0, y0, c, c, &ext, nullptr, 1.0, 1.0);
        zMin = std::min(zMin, z);
        zMax = std::max(zMax, z);
        return v;
    };
    // A missing run reads as sea level. For others the index isn't checked here: LoadDescription
    // refuses a file with a run reaching past the heights.
    auto height = [&](int32_t run, int k) -> double { return run < 0 ? 0.0 : heights[size_t(run) + size_t(k)]; };
    const std::string own = Join(drapeFolder, CellTextureName(m_column, m_row));
    m_buffers.Release();
    if (IsFlat()) {
        // South-west, north-west, south-east, north-east: the order the four-index strip, the
        // skirt and the pick triangles count on.
        m_vertices = {vertex(x0, y0, 0), vertex(x0, y1, 0), vertex(x1, y0, 0), vertex(x1, y1, 0)};
        // The four vertices alone would give a box without height; this makes it one unit high.
        zMin = 0.0;
        zMax = 1.0;
        // A flat cell may have a texture of its own; otherwise it uses the sea drape, which is
        // loaded only while it holds no level. If neither can be had, the tile is reset and stays
        // empty.
        if (!m_drape.LoadTextureFromFile(themeIndex, own.c_str(), TRUE)) {
            CTextureDrape& sea = SeaDrape();
            if (!DrapeHoldsAnyLevel(sea) &&
                !sea.LoadTextureFromFile(themeIndex, Join(drapeFolder, "Mare.txc").c_str(), TRUE)) {
                Reset();
                return FALSE;
            }
        }
    } else {
        m_vertices.assign(size_t(n) * size_t(n), CVertexUV{});
        // a counts columns eastward and b rows northward. For a = 1, b = 2 the vertex is number 7,
        // at x0 + 2d and y0 + 3d, and takes sample 7 of the inner run.
        for (int a = 0; a < 5; ++a)
            for (int b = 0; b < 5; ++b)
                m_vertices[5 * a + b] = vertex(x0 + (a + 1) * d, y0 + (b + 1) * d, height(m_inner, 5 * a + b));
        int at = kInnerCount;
        // The south and north rows take every 150th sample and include the corners.
        for (int k = 0; k < n; ++k) m_vertices[at++] = vertex(x0 + k * d, y0, height(m_bottom, k * step));
        for (int k = 0; k < n; ++k) m_vertices[at++] = vertex(x0 + k * d, y1, height(m_top, k * step));
        // East and west leave out their ends, k = 0 and k = 6, since the corners are already in
        // the south and north rows: 25 + 7 + 7 + 5 + 5 = 49 vertices.
        for (int k = 1; k < n - 1; ++k) m_vertices[at++] = vertex(x1, y0 + k * d, height(m_right, k * step));
        for (int k = 1; k < n - 1; ++k) m_vertices[at++] = vertex(x0, y0 + k * d, height(m_left, k * step));
        // In the order of the side constants, which also index m_fine, m_neighbours and
        // kSideStrips; this is not the order SetRuns takes.
        const int32_t runs[4] = {m_top, m_bottom, m_right, m_left};
        for (int side = 0; side < 4; ++side) {
            // A side without a run keeps an empty fine array, and DrawCoarseGeometry then uses its
            // coarse strip whatever the neighbour shows.
            if (runs[side] < 0) continue;
            auto& fine = m_fine[side];
            // Five inner vertices and 901 samples make 906 entries, matching 905, the highest
            // index in the fans.
            fine.assign(size_t(g.fineSamples) + 5, CVertexUV{});
            for (int k = 0; k < 5; ++k) fine[k] = m_vertices[kEdgeInner[side][k]];
            for (int k = 0; k < g.fineSamples; ++k) {
                const double along = k * e;
                const double z = height(runs[side], k);
                double x = 0, y = 0;
                switch (side) {
                case kNorth: x = x0 + along; y = y1; break;
                case kSouth: x = x0 + along; y = y0; break;
                case kEast: x = x1; y = y0 + along; break;
                default: x = x0; y = y0 + along; break;
                }
                fine[5 + k] = vertex(x, y, z);
            }
        }
        // A detailed tile has no sea fallback.
        if (!m_drape.LoadTextureFromFile(themeIndex, own.c_str(), TRUE)) {
            Reset();
            return FALSE;
        }
    }
    // Guards the divisions below when the extents have no size.
    const double L = ext.m_largestSize > 0 ? ext.m_largestSize : 1.0;
    // m_extent keeps project coordinates, while m_box holds the same corners relative to the scene
    // centre and scaled by its largest size, which the frustum tests use. With centre 500000 and
    // size 200000, x = 600000 becomes 0.5.
    const double e6[6] = {x0, y0, zMin, x1, y1, zMax};
    std::memcpy(m_extent, e6, sizeof m_extent);
    m_box[0] = float((x0 - ext.m_centreX) / L);
    m_box[1] = float((y0 - ext.m_centreY) / L);
    m_box[2] = float((zMin - ext.m_centreZ) / L);
    m_box[3] = float((x1 - ext.m_centreX) / L);
    m_box[4] = float((y1 - ext.m_centreY) / L);
    m_box[5] = float((zMax - ext.m_centreZ) / L);
    if (m_owner) m_owner->TileBoxChanged();
    m_identify.m_info = identify;
    // The same number as the tile's key in the owner's map: column 12, row 7 gives 120007.
    m_identify.m_key = m_column * 10000 + m_row;
    return TRUE;
}

void CBlobSuperModelXXX::SetNeighbours(CBlobSuperModelXXX* north, CBlobSuperModelXXX* south,
                                       CBlobSuperModelXXX* east, CBlobSuperModelXXX* west)
{
    // Flat and empty tiles keep no neighbours, as their drawing never asks for them.
    if (m_vertices.size() <= 4) return;
    m_neighbours[kNorth] = north;
    m_neighbours[kSouth] = south;
    m_neighbours[kEast] = east;
    m_neighbours[kWest] = west;
}

BOOL CBlobSuperModelXXX::CalculateVisibilityAndTextureSize(const CViewFrustum& frustum,
                                                           CManagerRequestsModelsHighRes* highRes)
{
    // Only the address is kept, and Draw passes it on to the model, so the frustum must live until
    // the frame's tiles are drawn.
    m_frustum = &frustum;
    const BOOL visible = frustum.CalculateVisibilityAndDistances(m_box, &m_measures.m_nArea,
                                                                 &m_measures.m_nVisibleArea,
                                                                 &m_measures.m_nMinDistance,
                                                                 &m_measures.m_nMaxDistance);
    // A tile out of view decides on its visibility alone.
    CSuperModelInputs in;
    if (visible) {
        in.hasModel = m_pModel != nullptr;
        in.drapeHoldsAnyLevel = DrapeHoldsAnyLevel(m_drape);
        in.seaHoldsAnyLevel = DrapeHoldsAnyLevel(SeaDrape());
        in.vertexCount = static_cast<int>(m_vertices.size());
        // Multiplied as doubles, so that large textures cannot overflow an int.
        in.texelCount = double(m_drape.GetKeptWidth()) * double(m_drape.GetKeptHeight());
        in.qualitySuperModel = m_pModel ? m_pModel->m_dQualitySuperModel : 0.0;
    }
    bool proposeModel = false;
    // Updates the detail state from the measures and inputs and says whether the tile is to be
    // drawn; the owner's list for the drawing pass is filled from this answer.
    const BOOL drawn = DecideSuperModel(visible, m_measures, m_nDetailState, in, proposeModel);
    if (proposeModel && highRes && m_pModel)
        highRes->ProposeModelRequest(m_pModel, m_measures.m_nMinDistance, m_measures.m_nMaxDistance, m_measures.m_nArea,
                                m_measures.m_nVisibleArea);
    return drawn;
}

// Replaces CalculateVisibilityAndTextureSize for a tile whose whole block lies beyond a plane. The
// decision still runs, with zero measures and default inputs, so that the tile doesn't keep the
// detail state of an earlier frame.
void CBlobSuperModelXXX::DecideOutOfView(const CViewFrustum& frustum)
{
    // Only what changes is written: most tiles stay out of view frame after
    // frame, and the loaders' threads read their state.
    if (m_frustum != &frustum) m_frustum = &frustum;
    const CTileMeasures& m = m_measures;
    if (m.m_nMinDistance != 0 || m.m_nMaxDistance != 0 || m.m_nArea != 0 || m.m_nVisibleArea != 0)
        m_measures = CTileMeasures{0, 0, 0, 0};
    bool proposeModel = false;
    DecideSuperModel(FALSE, m_measures, m_nDetailState, CSuperModelInputs{}, proposeModel);
}

// True means that the tile's arrays are bound and DrawIndexed must use offsets; false means that
// nothing is bound and it must use client pointers.
bool CBlobSuperModelXXX::BindBuffers()
{
    if (!CGlBuffers::IsAvailable() || m_vertices.empty()) return false;
    std::vector<CVertexUV> staging;
    // The copy is put together only for an upload. In other frames staging stays empty and the
    // offsets from the last upload still hold.
    if (m_buffers.NeedsUpload()) {
        staging = m_vertices;
        for (int side = 0; side < 4; ++side) {
            // The coarse vertices come first, then the sides. At 20 bytes a vertex, the first side
            // of a land tile starts at 49 * 20 = 980, and if it has 906 entries the second starts
            // at 19100.
            m_fineOffset[side] = staging.size() * sizeof(CVertexUV);
            staging.insert(staging.end(), m_fine[side].begin(), m_fine[side].end());
        }
    }
    // The tile's vertices and the shared index buffer; a tile that draws
    // from client memory has both targets unbound (the tile before may
    // have left its buffers bound).
    const GLuint indexes = m_owner && m_owner->InTilePass() ? m_owner->PassIndexBuffer() : IndexBufferOfContext();
    // Either buffer missing sends the whole tile to client memory; mixing would have pointers read
    // as offsets.
    if (indexes == 0 || !m_buffers.BindVertices(staging.data(), staging.size() * sizeof(CVertexUV))) {
        CGlBuffers::UnbindAll();
        return false;
    }
    CGlBuffers::BindElements(indexes);
    return true;
}

void CBlobSuperModelXXX::DrawIndexed(GLenum mode, int count, const uint32_t* indexes, const CVertexUV* vertices)
{
    // Reported before the pointer is replaced, so the recorder sees the table's own address.
    if (g_recorder) g_recorder(mode, count, indexes);
    bool fromClient = false;
    if (m_buffered) {
        // The same array as an offset into the bound buffer.
        size_t offset = 0;
        // The array is recognised by its address. The coarse vertices match no side and keep
        // offset 0, and empty sides are skipped because their data() may be null.
        for (int side = 0; side < 4; ++side)
            if (!m_fine[side].empty() && vertices == m_fine[side].data()) offset = m_fineOffset[side];
        vertices = reinterpret_cast<const CVertexUV*>(offset);
        size_t at = 0;
        // A known table becomes its byte offset in the shared index buffer.
        if (Tables().OffsetOf(indexes, at)) indexes = reinterpret_cast<const uint32_t*>(at);
        else fromClient = true;
    }
    // Indices of no table come from client memory, the buffer bound again after.
    GLint elements = 0;
    if (fromClient) {
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING_ARB, &elements);
        CGlBuffers::BindElements(0);
    }
    // Puts the element buffer back on either way out of the function, after the draw has read the
    // client indices.
    struct Rebind {
        GLint name;
        ~Rebind()
        {
            if (name) CGlBuffers::BindElements(GLuint(name));
        }
    } rebind{elements};
    if (!m_twoUnits) {
        // With stride 0 this format expects two texture floats followed by three position floats
        // without padding, so CVertexUV must keep exactly the layout s, t, x, y, z. The call also
        // switches both arrays on.
        glInterleavedArrays(GL_T2F_V3F, 0, vertices);
        glDrawElements(mode, count, GL_UNSIGNED_INT, indexes);
        return;
    }
    auto client = CGlExtensions::ClientActiveTextureARB();
    // Addresses by arithmetic: with the buffer bound, vertices is an offset.
    const auto base = reinterpret_cast<uintptr_t>(vertices);
    // Both units read the same coordinates, so drape and WMS picture cover the cell alike. Unit 0
    // comes last and stays the active client unit for the code that follows.
    for (GLenum unit : {GLenum(GL_TEXTURE1), GLenum(GL_TEXTURE0)}) {
        client(unit);
        glTexCoordPointer(2, GL_FLOAT, sizeof(CVertexUV), reinterpret_cast<const void*>(base + offsetof(CVertexUV, s)));
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    glVertexPointer(3, GL_FLOAT, sizeof(CVertexUV), reinterpret_cast<const void*>(base + offsetof(CVertexUV, x)));
    glEnableClientState(GL_VERTEX_ARRAY);
    glDrawElements(mode, count, GL_UNSIGNED_INT, indexes);
    for (GLenum unit : {GLenum(GL_TEXTURE1), GLenum(GL_TEXTURE0)}) {
        client(unit);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Answers FALSE when nothing was drawn. In the owner's tile pass it leaves arrays and buffers set
// for the next tile; outside one it restores what it changed.
BOOL CBlobSuperModelXXX::Draw(CIdentify* identify, CManagerRequestsWmsTexture* wms,
                              const CRequestManagers* managers)
{
    if (m_nDetailState.m_nDetailState.load() == 0 || m_vertices.empty()) return FALSE;
    // Asked before the choice of model or coarse mesh, so a tile shown in detail takes part in the
    // WMS requests too.
    if (wms)
        wms->CalculateTheBestTextureRequestFromFrame(this, m_measures.m_nMinDistance, m_measures.m_nMaxDistance,
                                                     m_measures.m_nArea, m_measures.m_nVisibleArea);
    // A tile shown in detail hands the draw to its model, in a picking pass
    // too: the model's tiles register themselves.
    const bool inPass = m_owner && m_owner->InTilePass();
    // A model that cannot be drawn yet doesn't leave a hole: the tile goes on to its coarse mesh.
    if (m_nDetailState.m_nDetailState.load() == 1 && m_pModel && m_pModel->IsDrawable() && m_frustum) {
        // The model sets its own GL state, so it must not inherit the buffers and arrays left by
        // the tile before.
        if (inPass) m_owner->RestoreTexturingOfPass();
        const CRequestManagers none{};
        const CRequestManagers& m = managers ? *managers : none;
        // The manager passed in goes before the one in the managers; without either the model gets
        // that struct's default.
        return m_pModel->Draw(*m_frustum, GetTickCount(), m.ts4, m.ts3, m.base, wms ? wms : m.wms, identify);
    }
    // In a pass the value is never used, since the function returns before restoring, so the query
    // to the driver is spared; the owner saved the real state before the pass.
    const GLboolean textureWasOn = inPass ? GL_TRUE : glIsEnabled(GL_TEXTURE_2D);
    glEnable(GL_TEXTURE_2D);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    m_buffered = BindBuffers();
    if (identify) {
        if (DrapeHoldsAnyLevel(m_drape)) {
            m_drape.LoadFromOpenGl(0);
            m_drape.Bind(FALSE);
        } else {
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        // Registered before its triangles are drawn. A picking pass uses the full strip without
        // fine edges or skirts, which are the triangles GetVertexAndTriangleLastDraw returns.
        identify->RegisterObject(&m_identify);
        if (m_vertices.size() == 4)
            DrawIndexed(GL_TRIANGLE_STRIP, 4, kFlatStrip, m_vertices.data());
        else
            DrawIndexed(GL_TRIANGLE_STRIP, 84, kFullStrip, m_vertices.data());
    } else if (m_wmsPresent.load() == 1 && (m_WMSTexture.HasPixels() || m_WMSTexture.HasTexture()) &&
               CGlExtensions::ActiveTextureARB() && CGlExtensions::ClientActiveTextureARB()) {
        // Taken only with a WMS picture at hand, the present flag set and both multitexture calls
        // available. The reset on either side keeps unit 1 from reaching the tiles drawn on one
        // unit.
        ResetTextureUnits();
        DrawCoarseWithWMSTexture();
        ResetTextureUnits();
        glEnable(GL_TEXTURE_2D);
    } else {
        DrawCoarse();
    }
    const bool buffered = m_buffered;
    // Cleared after each draw, so that a later call cannot take client pointers for offsets.
    m_buffered = false;
    if (inPass) {
        // The next tile sets the same arrays again: switching them off and
        // unbinding in between would only have the driver take up its
        // vertex state anew.
        m_owner->TileLeftArrays();
        return TRUE;
    }
    if (buffered) CGlBuffers::UnbindAll();
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    if (!textureWasOn) glDisable(GL_TEXTURE_2D);
    return TRUE;
}

void CBlobSuperModelXXX::DrawCoarse()
{
    // The tile's own drape goes first, then the shared sea; with neither the mesh is drawn without
    // a texture.
    CTextureDrape* texture = DrapeHoldsAnyLevel(m_drape) ? &m_drape
                             : DrapeHoldsAnyLevel(SeaDrape()) ? &SeaDrape()
                                                               : nullptr;
    // Only the texture this tile draws with is bound, and it stays bound
    // for the next tile: the pass unbinds once at its end. Binding
    // another name in between would have the driver see a new texture
    // state at every draw, even where neighbouring tiles share one.
    if (texture) {
        texture->LoadFromOpenGl(0);
        texture->Bind(FALSE);
    } else {
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    DrawCoarseGeometry();
}

void CBlobSuperModelXXX::DrawCoarseWithWMSTexture()
{
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    CTextureDrape* texture = DrapeHoldsAnyLevel(m_drape) ? &m_drape
                             : DrapeHoldsAnyLevel(SeaDrape()) ? &SeaDrape()
                                                               : nullptr;
    if (texture) {
        texture->LoadFromOpenGl(0);
        if (m_WMSTexture.HasPixels() || m_WMSTexture.HasTexture()) {
            // A true answer enters the texture in the owner's OpenGL set, through which the sweep
            // later finds and unloads it.
            if (m_WMSTexture.LoadTextureFromOpenGl() && m_owner)
                m_owner->AddNewWMSTextureBlobSuperModelFromOpenGl(&m_WMSTexture);
            texture->Bind(TRUE);
            m_WMSTexture.Bind();
        }
    }
    // Tells DrawIndexed and DrawSkirt to set the coordinates of both units; it must be off again
    // before any tile drawn on one unit.
    m_twoUnits = true;
    glDisableClientState(GL_VERTEX_ARRAY);
    DrawCoarseGeometry();
    m_twoUnits = false;
}

void CBlobSuperModelXXX::DrawCoarseGeometry()
{
    if (m_vertices.size() == 4) {
        DrawIndexed(GL_TRIANGLE_STRIP, 4, kFlatStrip, m_vertices.data());
        // A flat cell's side meets a land cell's seven vertices there: one
        // wall round the whole cell, in one draw.
        DrawSkirt(0, false);
        return;
    }
    bool anyDetail = false;
    // A neighbour is null at the grid's border and where a sub-area covers the cell; such a side
    // counts as coarse.
    for (auto* n : m_neighbours) anyDetail = anyDetail || (n && n->IsDetailDrawn());
    if (!anyDetail) {
        DrawIndexed(GL_TRIANGLE_STRIP, 84, kFullStrip, m_vertices.data());
        for (int side = 0; side < 4; ++side) DrawSkirt(side, false);
        return;
    }
    // The mesh is now drawn in parts, the inner cells and four bands. Each band runs from corner
    // to corner, so a side can change between coarse and fine without touching the others.
    DrawIndexed(GL_TRIANGLE_STRIP, 40, kInnerStrip, m_vertices.data());
    for (int side = 0; side < 4; ++side) {
        const CBlobSuperModelXXX* n = m_neighbours[side];
        if (n && n->IsDetailDrawn() && !m_fine[side].empty()) {
            const CVertexUV* v = m_fine[side].data();
            // The fans give 301 + 302 + 301 = 904 triangles for the side, where the coarse strip
            // has 10. That cost is paid only along a detailed neighbour, whose edge this one then
            // meets sample by sample.
            DrawIndexed(GL_TRIANGLE_FAN, 303, kFans.fan1, v);
            DrawIndexed(GL_TRIANGLE_FAN, 304, kFans.fan2, v);
            DrawIndexed(GL_TRIANGLE_FAN, 303, kFans.fan3, v);
            DrawSkirt(side, true);
        } else {
            DrawIndexed(GL_TRIANGLE_STRIP, 12, kSideStrips[side], m_vertices.data());
            // Also where the neighbour is coarse now: a neighbour whose
            // detail comes or goes during the frame draws after this tile.
            DrawSkirt(side, false);
        }
    }
}

void CBlobSuperModelXXX::DrawSeaAround(const float grid[4], float reach)
{
    CTextureDrape& texture = SeaDrape();
    // Needs a flat tile with vertices, whose height and texture coordinate serve the whole ring;
    // without a loaded sea texture there is nothing to draw.
    if (!IsFlat() || !DrapeHoldsAnyLevel(texture)) return;
    // At the sea level itself (a lower ring would leave the sky in the last
    // rows above the horizon, where the far plane cuts it first); the grid's
    // outer cells hang their walls where the two meet.
    const float z = m_vertices[0].z;
    const float ix0 = grid[0], iy0 = grid[1], ix1 = grid[2], iy1 = grid[3];
    const float ox0 = grid[0] - reach, oy0 = grid[1] - reach, ox1 = grid[2] + reach, oy1 = grid[3] + reach;
    // One strip round the ring: inner and outer corners in turn, closed.
    // The sea texture is one colour, so one texture coordinate serves.
    const float s = m_vertices[0].s, t = m_vertices[0].t;
    auto at = [&](float x, float y) {
        CVertexUV v;
        v.s = s, v.t = t, v.x = x, v.y = y, v.z = z;
        return v;
    };
    // Per side a strip from the grid's outline, through every cell corner
    // on it (no T-junction with the outer cells), to the far edge.
    const float cellX = m_box[3] - m_box[0], cellY = m_box[4] - m_box[1];
    // A step of zero would keep the loop below from ever reaching its end.
    if (!(cellX > 0) || !(cellY > 0)) return;
    std::vector<CVertexUV> strips[4];
    // Builds one side of the ring. Along y the two coordinates are swapped, so the same code
    // serves all four sides.
    auto side = [&](std::vector<CVertexUV>& strip, bool alongX, float inner, float outer, float from, float to,
                    float outerFrom, float outerTo, float step) {
        auto put = [&](float u, float w) { strip.push_back(alongX ? at(u, w) : at(w, u)); };
        // Starting at the far corner adds half of the corner square; the adjoining side adds the
        // other half, and the two meet along the diagonal.
        put(outerFrom, outer);
        put(from, inner);
        // Stops half a step early, because summed floats may land just beside the end. From 0 to 1
        // in steps of 0.25 it puts 0, 0.25, 0.5 and 0.75; the exact end is added after the loop.
        for (float u = from; u < to - 0.5f * step; u += step) {
            put(u, outer);
            put(u, inner);
        }
        put(to, outer);
        put(to, inner);
        // The closing half corner. The inner end is repeated once more and gives a triangle
        // without area.
        put(outerTo, outer);
        put(to, inner);
    };
    side(strips[0], true, iy0, oy0, ix0, ix1, ox0, ox1, cellX);
    side(strips[1], true, iy1, oy1, ix0, ix1, ox0, ox1, cellX);
    side(strips[2], false, ix0, ox0, iy0, iy1, oy0, oy1, cellY);
    side(strips[3], false, ix1, ox1, iy0, iy1, oy0, oy1, cellY);
    const GLboolean textureWasOn = glIsEnabled(GL_TEXTURE_2D);
    glEnable(GL_TEXTURE_2D);
    texture.LoadFromOpenGl(0);
    texture.Bind(FALSE);
    // The strips lie in client memory, and with a buffer bound their addresses would be read as
    // offsets.
    CGlBuffers::UnbindAll();
    for (const auto& strip : strips) {
        glInterleavedArrays(GL_T2F_V3F, 0, strip.data());
        glDrawArrays(GL_TRIANGLE_STRIP, 0, GLsizei(strip.size()));
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!textureWasOn) glDisable(GL_TEXTURE_2D);
}

// Hangs a wall from one edge of the tile, built once and kept. A flat tile has a single wall round
// the whole cell, stored under side 0 and coarse; asking for its fine wall draws nothing.
void CBlobSuperModelXXX::DrawSkirt(int side, bool fine)
{
    const bool flat = m_vertices.size() == 4;
    if ((!flat && m_vertices.size() != size_t(kGridSide) * kGridSide) || side < 0 || side > 3 || (flat && fine))
        return;
    std::vector<CVertexUV>& wall = m_skirt[fine ? 1 : 0][side];
    if (wall.empty()) {
        // Deep enough for the gap to a neighbour whose side runs over other
        // vertices: the cell's relief plus a tenth of its side.
        const float depth = (m_box[5] - m_box[2]) + 0.1f * std::max(m_box[3] - m_box[0], m_box[4] - m_box[1]);
        // Pointers into the mesh, used only until the wall is filled below, while the vertex
        // arrays stay as they are.
        std::vector<const CVertexUV*> edge;
        if (fine) {
            if (m_fine[side].size() <= 5) return;
            // The first five entries are inner vertices, not part of the edge.
            for (size_t k = 5; k < m_fine[side].size(); ++k) edge.push_back(&m_fine[side][k]);
        } else if (flat) {
            // Round the cell: south-west, south-east, north-east, north-west
            // (the corners' order in the vertex array: SW, NW, SE, NE).
            for (int k : {0, 2, 3, 1, 0}) edge.push_back(&m_vertices[size_t(k)]);
        } else {
            // The side's vertices in order along it (see the vertex layout of Create).
            const int n = kGridSide, south = kInnerCount, north = south + n, east = north + n, west = east + n - 2;
            // With n = 7 the starts are south 25, north 32, east 39 and west 44. East and west
            // have five vertices of their own, so their corners come from the south and north
            // rows: the east wall runs 31, 39-43, 38.
            auto add = [&](int i) { edge.push_back(&m_vertices[size_t(i)]); };
            switch (side) {
            case kNorth: for (int k = 0; k < n; ++k) add(north + k); break;
            case kSouth: for (int k = 0; k < n; ++k) add(south + k); break;
            case kEast:
                add(south + n - 1);
                for (int k = 0; k < n - 2; ++k) add(east + k);
                add(north + n - 1);
                break;
            default:
                add(south);
                for (int k = 0; k < n - 2; ++k) add(west + k);
                add(north);
                break;
            }
        }
        wall.reserve(edge.size() * 2);
        // Each edge point goes in twice, at the edge and lowered by the depth, which makes a strip
        // of top and bottom in turn: 14 vertices for a coarse side, 10 for a flat cell, 1802 for a
        // fine side. Both copies keep the texture coordinate, so the edge colour runs down the
        // wall.
        for (const CVertexUV* v : edge) {
            wall.push_back(*v);
            wall.push_back(*v);
            wall.back().z -= depth;
        }
    }
    // Client memory: the tile's buffers come back bound afterwards.
    GLint array = 0, elements = 0;
    // The names are read and put back below, since the tile's next DrawIndexed still counts on its
    // buffers being bound.
    if (m_buffered) {
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &array);
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING_ARB, &elements);
        CGlBuffers::UnbindAll();
    }
    if (!m_twoUnits) {
        glInterleavedArrays(GL_T2F_V3F, 0, wall.data());
    } else {
        auto client = CGlExtensions::ClientActiveTextureARB();
        for (GLenum unit : {GLenum(GL_TEXTURE1), GLenum(GL_TEXTURE0)}) {
            client(unit);
            glTexCoordPointer(2, GL_FLOAT, sizeof(CVertexUV), &wall.data()->s);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        glVertexPointer(3, GL_FLOAT, sizeof(CVertexUV), &wall.data()->x);
        glEnableClientState(GL_VERTEX_ARRAY);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, GLsizei(wall.size()));
    if (m_twoUnits) {
        auto client = CGlExtensions::ClientActiveTextureARB();
        for (GLenum unit : {GLenum(GL_TEXTURE1), GLenum(GL_TEXTURE0)}) {
            client(unit);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        glDisableClientState(GL_VERTEX_ARRAY);
    }
    if (m_buffered) {
        CGlBuffers::BindArray(GLuint(array));
        CGlBuffers::BindElements(GLuint(elements));
    }
}

// Gives the coarse mesh even when fine edges were drawn. A tile without a mesh yields empty lists
// and still TRUE.
BOOL CBlobSuperModelXXX::GetVertexAndTriangleLastDraw(std::vector<CVertexUV>& vertices,
                                                      std::vector<CTriangle>& triangles) const
{
    vertices = m_vertices;
    triangles.clear();
    if (m_vertices.size() == 4) {
        // The triangles of the strip drawn (vertices lower-left, upper-left,
        // lower-right, upper-right), so that a pick covers the whole square.
        triangles.push_back({0, 1, 2});
        triangles.push_back({2, 1, 3});
    } else if (m_vertices.size() == 49) {
        // Triangle k is the k-th of the strip, so 84 indices give 82. Those at the row turns have
        // a repeated index and no area, and every second one winds the other way.
        for (int k = 0; k < 82; ++k) triangles.push_back({kFullStrip[k], kFullStrip[k + 1], kFullStrip[k + 2]});
    }
    return TRUE;
}

BOOL CBlobSuperModelXXX::GetExtent(double& x0, double& y0, double& z0, double& x1, double& y1, double& z1) const
{
    x0 = m_extent[0];
    y0 = m_extent[1];
    z0 = m_extent[2];
    x1 = m_extent[3];
    y1 = m_extent[4];
    z1 = m_extent[5];
    return TRUE;
}

BOOL CBlobSuperModelXXX::GetTextGeorefElement(double& left, double& top, double& width, double& height) const
{
    // Cells are square, so the width also gives the height, and the upper edge is counted up from
    // the lower one.
    const double c = m_extent[3] - m_extent[0];
    left = m_extent[0];
    top = m_extent[1] + c;
    width = c;
    height = c;
    return TRUE;
}

// ----------------------------------------------------------- the super-model

CSuperModelXXX::CSuperModelXXX(volatile int32_t* focusGroup) : m_focusGroup(focusGroup) {}

CSuperModelXXX::~CSuperModelXXX() { Reset(); }

void CSuperModelXXX::Reset()
{
    m_path.clear();
    m_columns = m_rows = 0;
    m_geometry = CSuperModelGeometry{};
    std::memset(m_extent, 0, sizeof m_extent);
    m_unused0 = m_unused1 = 0;
    // Has to come before the tiles go: the WMS sets hold bare pointers to textures that are
    // members of the tiles.
    UnLoadAllWMSTextureFromRamAndOpenGl();
    m_tiles.clear();
    m_tileOrder.clear();
    m_blocks.clear();
    m_blockOfTile.clear();
    m_blockOut.clear();
    m_inView.clear();
    m_blocksValid = false;
    m_detailedCount = 0;
    m_subAreas.clear();
    m_addPatches.clear();
}

// Reads the optional text files beside the description, with its name and the extensions .Sub and
// .Add. A missing file adds nothing, and a line that doesn't parse is skipped.
void CSuperModelXXX::ReadSideFiles(const std::string& path)
{
    const std::filesystem::path base(path);
    auto sidePath = [&](const char* extension) {
        std::filesystem::path p = base;
        p.replace_extension(extension);
        return p.string();
    };
    char line[1024];
    char name[1024];
    if (FILE* f = std::fopen(sidePath(".Sub").c_str(), "rt")) {
        while (std::fgets(line, sizeof line, f)) {
            long c0, r0, c1, r1, u0, u1;
            std::string texture;
            // Four cell numbers, a texture name and two more numbers; the last two only have to be
            // there. The width 1023 leaves room in the buffer for the closing zero.
            const int n = std::sscanf(line, "%ld %ld %ld %ld %1023s %ld %ld", &c0, &r0, &c1, &r1, name, &u0, &u1);
            if (n == 7) {
                texture = name;
            } else if (std::sscanf(line, "%ld %ld %ld %ld", &c0, &r0, &c1, &r1) != 4) {
                // A line of just four numbers is accepted as an area without a texture name;
                // anything shorter is passed over.
                continue;
            }
            // A name that could leave the Drape folder is not followed.
            if (!IsPlainTextureName(texture)) continue;
            m_subAreas.push_back(std::make_unique<CSuperModelSubArea>(m_focusGroup, int32_t(c0), int32_t(r0),
                                                                      int32_t(c1), int32_t(r1), texture));
        }
        std::fclose(f);
    }
    if (FILE* f = std::fopen(sidePath(".Add").c_str(), "rt")) {
        while (std::fgets(line, sizeof line, f)) {
            double v[6];
            long u0, u1;
            // All nine fields are needed here; there is no shorter form as in the .Sub file.
            if (std::sscanf(line, "%lf %lf %lf %lf %lf %lf %1023s %ld %ld", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                            name, &u0, &u1) != 9)
                continue;
            if (!IsPlainTextureName(name)) continue;
            m_addPatches.push_back(std::make_unique<CSuperModelAddPatch>(v[0], v[1], v[2], v[3], v[4], v[5], name));
        }
        std::fclose(f);
    }
}

BOOL CSuperModelXXX::Load(CSceneExtents& sceneExtents, const char* path, int themeIndex)
{
    std::error_code ec;
    // The form with an error code makes an unreadable path a plain FALSE instead of an exception.
    // The path is stored only on success, so a set path means a loaded grid.
    if (path && std::filesystem::is_regular_file(path, ec) && LoadDescription(path, sceneExtents, themeIndex)) {
        m_path = path;
        return TRUE;
    }
    Reset();
    return FALSE;
}

BOOL CSuperModelXXX::LoadDescription(const char* path, CSceneExtents& sceneExtents, int themeIndex)
{
    Reset();
    // Comes before the tiles are made, because cells covered by a sub-area get none.
    ReadSideFiles(path);
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return FALSE;
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto fail = [&] {
        Reset();
        return FALSE;
    };
    size_t at = 0;
    CSuperModelGeometry g;
    double extent[6];
    // Field by field in file order, with no padding between them; reading whole structs would
    // depend on the compiler's alignment.
    if (!ReadAt(bytes, at, m_unused0) || !ReadAt(bytes, at, g.originX) || !ReadAt(bytes, at, g.originY) ||
        !ReadAt(bytes, at, g.fineSpacing) || !ReadAt(bytes, at, g.tileSize) || !ReadAt(bytes, at, g.coarseSpacing) ||
        !ReadAt(bytes, at, g.fineSamples) || !ReadAt(bytes, at, m_unused1))
        return fail();
    for (double& v : extent)
        if (!ReadAt(bytes, at, v)) return fail();
    // The index tables are built for a 7 x 7 grid, 901 fine samples and a
    // coarse step of 150 samples: anything else cannot be drawn.
    if (!(g.coarseSpacing > 0.0) || !(g.fineSpacing > 0.0) || !(g.tileSize > 0.0) ||
        !std::isfinite(g.originX) || !std::isfinite(g.originY) || g.tileSize / g.coarseSpacing > 1e6 ||
        g.coarseSpacing / g.fineSpacing > 1e6 || int(g.tileSize / g.coarseSpacing) + 1 != kGridSide ||
        g.fineSamples != kFineSamples || int(g.coarseSpacing / g.fineSpacing) != kCoarseStep)
        return fail();
    for (double v : extent)
        if (!std::isfinite(v)) return fail();
    m_columns = kColumns;
    m_rows = kRows;
    m_geometry = g;
    auto covered = [&](int i, int j) {
        for (const auto& area : m_subAreas)
            if (area->Covers(i, j)) return true;
        return false;
    };
    // The key is column * 10000 + row, as CellTextureName's numbers in one integer; GetBlob and
    // the neighbour search build it the same way.
    for (int i = 0; i < kColumns; ++i)
        for (int j = 0; j < kRows; ++j)
            if (!covered(i, j)) m_tiles[uint32_t(i) * 10000u + uint32_t(j)] =
                std::make_unique<CBlobSuperModelXXX>(this, m_focusGroup, i, j);
    m_tileOrder.clear();
    // The position in this list also indexes m_blockOfTile, so any change to it needs the blocks
    // rebuilt.
    for (auto& [key, tile] : m_tiles) m_tileOrder.push_back(tile.get());
    m_blocksValid = false;
    int32_t count = 0;
    if (!ReadAt(bytes, at, count) || count <= 0) return fail();
    struct Record {
        int32_t values[7];
    };
    std::vector<Record> records;
    // A record is 7 integers of 4 bytes. Dividing what is left, before any memory is asked for,
    // stops a huge count from causing a huge allocation or an overflow.
    if ((bytes.size() - at) / 28 < size_t(count)) return fail();
    records.resize(size_t(count));
    for (Record& r : records)
        for (int32_t& v : r.values)
            if (!ReadAt(bytes, at, v)) return fail();
    int32_t heightCount = 0;
    if (!ReadAt(bytes, at, heightCount) || heightCount <= 0) return fail();
    if ((bytes.size() - at) / 4 < size_t(heightCount)) return fail();
    std::vector<float> heights(static_cast<size_t>(heightCount));
    std::memcpy(heights.data(), bytes.data() + at, heights.size() * 4);
    // Values that are not finite or lie below -9990 become sea level, so -9999 is read as 0 while
    // -50 is kept.
    for (float& h : heights)
        if (!std::isfinite(h) || h < -9990.0f) h = 0.0f;
    // Every run must lie inside the heights, or the mesh would read past them.
    for (const Record& r : records) {
        // Values 0 and 1 are the cell, 2 to 6 its runs.
        for (int k = 2; k < 7; ++k) {
            const int64_t start = r.values[k];
            if (start == -1) continue;
            // Added in 64 bits, so a start near the integer limit cannot wrap. A side run starting
            // at 1000 needs samples up to 1900, an inner run up to 1024.
            const int64_t last = start + (k == 6 ? kInnerCount - 1 : kFineSamples - 1);
            if (start < 0 || last >= heightCount) return fail();
        }
    }
    for (const Record& r : records) {
        const int i = r.values[0], j = r.values[1];
        if (i < 0 || i >= kColumns || j < 0 || j >= kRows) continue;  // no tile for that key
        auto it = m_tiles.find(uint32_t(i) * 10000u + uint32_t(j));
        // The cell belongs to a sub-area, so its runs are not needed.
        if (it == m_tiles.end()) continue;
        it->second->SetRuns(r.values + 2);
    }
    sceneExtents.Reset();
    // Must be settled before any mesh is made: vertices and boxes are scaled by these extents.
    sceneExtents.SetExtents(extent[0], extent[1], extent[2], extent[3], extent[4], extent[5]);
    sceneExtents.Calculate();
    const std::filesystem::path p(path);
    const std::string drapeFolder = (p.parent_path() / "Drape").string();
    PrepareDrapeTextures(drapeFolder.c_str());
    // A sub-area or patch that cannot be made fails the whole load, unlike a single tile below.
    for (auto& area : m_subAreas)
        if (!area->Create(g.originX, g.originY, g.tileSize, sceneExtents, drapeFolder)) return fail();
    for (auto& patch : m_addPatches)
        if (!patch->Create(sceneExtents, drapeFolder)) return fail();
    m_identifyInfo.m_modelName = p.stem().string().c_str();
    m_identifyInfo.m_themeName = "SuperModel";
    m_identifyInfo.m_type = 13;
    for (auto& [key, tile] : m_tiles) {
        // The answer is not checked on purpose of the loop going on: a tile without its texture
        // has reset itself, stays in the map without vertices and draws nothing.
        tile->CreateAllMeshAndDrapeTexture(g, sceneExtents, heights, drapeFolder, &m_identifyInfo, themeIndex);
        if (tile->GetVertexCount() > 4) ++m_detailedCount;
    }
    for (auto& [key, tile] : m_tiles) {
        const int i = tile->GetColumn(), j = tile->GetRow();
        // Negative values must be caught before the key is built: column 3, row -1 would give
        // 29999, a key counted under column 2.
        auto at2 = [&](int ci, int cj) -> CBlobSuperModelXXX* {
            if (ci < 0 || cj < 0) return nullptr;
            return GetBlob(uint32_t(ci) * 10000u + uint32_t(cj));
        };
        tile->SetNeighbours(at2(i, j + 1), at2(i, j - 1), at2(i + 1, j), at2(i - 1, j));
    }
    std::memcpy(m_extent, extent, sizeof m_extent);
    // Replaces the lower y from the file in the grid's own extent only, which GetExtent returns;
    // the scene extents were set from the file's value above.
    m_extent[1] = 3930000.0;
    return TRUE;
}

void CBlobSuperModelXXX::SetPresentWMSTextureFromServer(BOOL value) { m_wmsPresent.exchange(value ? 1 : 0); }

BOOL CBlobSuperModelXXX::CopyWMSTextureFromStructBase(const uint8_t* pixels, int width, int height)
{
    // The texture then enters both of the owner's sets, for unloading from memory and from OpenGL;
    // on failure it enters neither.
    if (!m_WMSTexture.LoadTextureFromOpenGl(pixels, width, height, TRUE)) return FALSE;
    if (m_owner) {
        m_owner->AddNewWMSTextureBlobFromRam(&m_WMSTexture);
        m_owner->AddNewWMSTextureBlobSuperModelFromOpenGl(&m_WMSTexture);
    }
    return TRUE;
}

BOOL CBlobSuperModelXXX::BeginDownloadWMSTexture()
{
    int32_t expected = 0;
    // The exchange from 0 to 1 lets just one caller begin; the others get FALSE until
    // EndDownloadWMSTexture sets it back.
    if (!m_wmsDownloading.compare_exchange_strong(expected, 1)) return FALSE;
    m_wmsDownloadStart.exchange(GetTickCount());
    return TRUE;
}

BOOL CBlobSuperModelXXX::EndDownloadWMSTexture()
{
    int32_t expected = 1;
    // TRUE only for the caller that really ended a running download, so a second call does no
    // harm.
    return m_wmsDownloading.compare_exchange_strong(expected, 0) ? TRUE : FALSE;
}

BOOL CSuperModelXXX::AddNewWMSTextureBlobSuperModelFromOpenGl(CWMSTexture* texture)
{
    // The set doesn't own the texture. FALSE means null or already entered.
    return texture && m_wmsInOpenGl.insert(texture).second ? TRUE : FALSE;
}

BOOL CSuperModelXXX::AddNewWMSTextureBlobFromRam(CWMSTexture* texture)
{
    return texture && m_wmsInRam.insert(texture).second ? TRUE : FALSE;
}

// With all set it resets every texture at once and returns FALSE; otherwise it sweeps out those
// unused for 15 seconds and tells whether any went.
BOOL CSuperModelXXX::UnLoadAllWMSTextureFromOpenGl(BOOL all, uint32_t now)
{
    BOOL unloaded = FALSE;
    if (all) {
        for (CWMSTexture* t : m_wmsInOpenGl) t->Reset();
        m_wmsInOpenGl.clear();
    } else {
        // At most one sweep in 15 seconds. The unsigned difference stays right when the tick count
        // wraps: from 4294960000 to 10000 is 17296, so the sweep runs.
        if (uint32_t(now - m_lastWMSSweep) <= 15000u) return FALSE;
        for (auto it = m_wmsInOpenGl.begin(); it != m_wmsInOpenGl.end();) {
            if ((*it)->UnLoadTextureFromOpenGlIfUnused(now, 15000u)) {
                unloaded = TRUE;
                it = m_wmsInOpenGl.erase(it);
            } else {
                ++it;
            }
        }
    }
    m_lastWMSSweep = now;
    return unloaded;
}

void CSuperModelXXX::UnLoadAllWMSTextureFromRamAndOpenGl()
{
    for (CWMSTexture* t : m_wmsInRam) t->UnLoadTextureFromRamAndOpenGl();
    m_wmsInRam.clear();
    UnLoadAllWMSTextureFromOpenGl(TRUE, GetTickCount());
}

void CSuperModelXXX::WMSDisconnect()
{
    UnLoadAllWMSTextureFromRamAndOpenGl();
    for (auto& [key, tile] : m_tiles) tile->SetPresentWMSTextureFromServer(TRUE);
}

// The argument is ignored. Unlike the form without one, this keeps the loaded textures and only
// sets the present flag of the tiles.
void CSuperModelXXX::WMSDisconnect(BOOL)
{
    for (auto& [key, tile] : m_tiles) tile->SetPresentWMSTextureFromServer(TRUE);
}

// Gives each land tile a model named by its cell, such as "12_7"; flat and empty tiles get none.
// FALSE when there are no tiles or no land among them.
BOOL CSuperModelXXX::CreateModels(CProject& project)
{
    if (m_tiles.empty()) return FALSE;
    project.m_Models.clear();
    m_pProject = &project;
    for (auto& [key, tile] : m_tiles) {
        if (tile->GetVertexCount() <= 4) continue;
        const std::string name = std::to_string(tile->GetColumn()) + "_" + std::to_string(tile->GetRow());
        auto model = std::make_unique<CModel>(name.c_str(), tile.get());
        model->m_bShow.exchange(1);
        // The project's map and the tile hold bare pointers; the model itself belongs to
        // m_ModelStore, so it must stay there as long as the tile may draw it.
        project.m_Models[name] = model.get();
        tile->m_pModel = model.get();
        project.m_ModelStore.push_back(std::move(model));
    }
    return project.m_Models.empty() ? FALSE : TRUE;
}

// Joins the tiles into squares of kBlockSide cells, each with a box round its tiles, so that one
// plane test can rule out a whole block. Draw calls it again whenever the blocks are marked
// invalid.
void CSuperModelXXX::MakeBlocks()
{
    m_blocks.clear();
    m_blockOfTile.clear();
    std::map<std::pair<int, int>, uint32_t> blockAt;
    for (const CBlobSuperModelXXX* tile : m_tileOrder) {
        const std::pair<int, int> at{tile->GetColumn() / kBlockSide, tile->GetRow() / kBlockSide};
        // The index is that of the block about to be added; for a block already known, emplace
        // leaves the map alone and returns the old entry.
        auto [it, added] = blockAt.emplace(at, uint32_t(m_blocks.size()));
        const float* box = tile->GetBox();
        if (added) {
            CClipBox b;
            for (int k = 0; k < 3; ++k) {
                b.v[k] = std::min(box[k], box[k + 3]);
                b.v[k + 3] = std::max(box[k], box[k + 3]);
            }
            m_blocks.push_back(b);
        } else {
            CClipBox& b = m_blocks[it->second];
            for (int k = 0; k < 3; ++k) {
                b.v[k] = std::min({b.v[k], box[k], box[k + 3]});
                b.v[k + 3] = std::max({b.v[k + 3], box[k], box[k + 3]});
            }
        }
        // One entry per tile, in the order of m_tileOrder; Draw looks both up with the same index.
        m_blockOfTile.push_back(it->second);
    }
    m_blockOut.assign(m_blocks.size(), 0);
    m_blocksValid = true;
}

CBlobSuperModelXXX* CSuperModelXXX::GetBlob(uint32_t key) const
{
    auto it = m_tiles.find(key);
    return it == m_tiles.end() ? nullptr : it->second.get();
}

BOOL CSuperModelXXX::GetExtent(double e[6]) const
{
    std::memcpy(e, m_extent, sizeof m_extent);
    return TRUE;
}

// Serves both at the end of the pass and in the middle of it, before a tile hands over to its
// model. The next coarse tile switches on again what it needs.
void CSuperModelXXX::RestoreTexturingOfPass() const
{
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!m_textureOnBeforePass) glDisable(GL_TEXTURE_2D);
    if (m_tileArraysLeft) {
        m_tileArraysLeft = false;
        CGlBuffers::UnbindAll();
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
}

GLuint CSuperModelXXX::PassIndexBuffer()
{
    if (!m_tilePass) return IndexBufferOfContext();
    // Looked up once per pass, which spares each tile the lock and the search. This holds because
    // a pass stays in one context.
    if (!m_passIndexKnown) {
        m_passIndexBuffer = IndexBufferOfContext();
        m_passIndexKnown = true;
    }
    return m_passIndexBuffer;
}

// Works in two loops: every tile decides first, and only then are those in view drawn. A coarse
// tile asks its neighbours whether they show detail, so it must not draw before they have decided.
BOOL CSuperModelXXX::Draw(const CViewFrustum& frustum, CIdentify* identify, const CRequestManagers& managers)
{
    if (m_tiles.empty()) return FALSE;
    // Buffers of tiles dropped since the last frame go now, in their context.
    CGlBuffers::DeleteReleased();
    for (auto& patch : m_addPatches) patch->Draw();
    if (!m_blocksValid) MakeBlocks();
    const CClipPlane* planes = frustum.GetPlanes();
    // Marks the blocks lying wholly beyond one of the planes; their tiles skip the frustum test of
    // their own.
    for (size_t b = 0; b < m_blocks.size(); ++b) m_blockOut[b] = m_blocks[b].IsBeyondAPlane(planes);
    const uint32_t now = GetTickCount();
    m_inView.clear();
    // Tiles lie far apart: what the decision reads of each is asked for a
    // few tiles ahead (the measures of a tile in a block out of view, the
    // whole tile otherwise: its box, drape and arrays are all read, and
    // again by the drawing pass).
    constexpr size_t kAhead = 4;
    for (size_t i = 0; i < m_tileOrder.size(); ++i) {
        if (i + kAhead < m_tileOrder.size()) {
            const CBlobSuperModelXXX* ahead = m_tileOrder[i + kAhead];
            if (m_blockOut[m_blockOfTile[i + kAhead]]) ahead->PrefetchMeasures();
            else ahead->PrefetchForDraw();
        }
        CBlobSuperModelXXX* tile = m_tileOrder[i];
        if (m_blockOut[m_blockOfTile[i]])
            tile->DecideOutOfView(frustum);
        else if (tile->CalculateVisibilityAndTextureSize(frustum, managers.highRes))
            m_inView.push_back(tile);
        // Also for tiles out of view, so that their models' release marks go on being updated.
        if (tile->m_pModel) tile->m_pModel->UpdateReleaseMark(now);
    }
    if (!m_inView.empty()) {
        const CGlBuffers::PassScope scope;
        m_textureOnBeforePass = glIsEnabled(GL_TEXTURE_2D);
        m_tilePass = true;
        m_tileArraysLeft = false;
        // Forgotten at each pass, as this frame may be drawn in another context than the last.
        m_passIndexKnown = false;
        // A tile out of view has the detail state 0 and draws nothing.
        constexpr size_t kDrawAhead = 4;
        const size_t count = m_inView.size();
        for (size_t i = 0; i < std::min(count, kDrawAhead); ++i) m_inView[i]->PrefetchForDraw();
        for (size_t i = 0; i < count; ++i) {
            if (i + kDrawAhead < count) m_inView[i + kDrawAhead]->PrefetchForDraw();
            if (i + kDrawAhead / 2 < count) m_inView[i + kDrawAhead / 2]->PrefetchNeighbours();
            m_inView[i]->Draw(identify, managers.wms, &managers);
        }
        m_tilePass = false;
        RestoreTexturingOfPass();
    }
    if (!identify) {
        // The sea of a grid with sea cells goes on past the grid.
        const CBlobSuperModelXXX* sea = nullptr;
        float grid[4] = {0, 0, 0, 0};
        bool first = true;
        for (const auto& [key, tile] : m_tiles) {
            const float* b = tile->GetBox();
            // A tile that was reset has an empty box, which would pull the outline toward zero,
            // and no runs, so it would pass for flat in the next test.
            if (b[3] <= b[0] || b[4] <= b[1]) continue;
            if (!sea && tile->IsFlat()) sea = tile.get();
            if (first) {
                grid[0] = b[0], grid[1] = b[1], grid[2] = b[3], grid[3] = b[4];
                first = false;
            } else {
                grid[0] = std::min(grid[0], b[0]), grid[1] = std::min(grid[1], b[1]);
                grid[2] = std::max(grid[2], b[3]), grid[3] = std::max(grid[3], b[4]);
            }
        }
        // Far beyond any far plane the viewer sets (scene units: the grid is
        // about one across).
        if (sea) const_cast<CBlobSuperModelXXX*>(sea)->DrawSeaAround(grid, 1000.0f);
    }
    for (auto& area : m_subAreas) area->Draw(frustum);
    return TRUE;
}
