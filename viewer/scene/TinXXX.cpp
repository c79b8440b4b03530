/*
 * Holds a model's terrain tiles in three pools (base, level 3, level 4) and draws them from the
 * pool that the current level selects. CreateStructurBase builds the tiles from a CTinInfo, finest
 * first; CopyDataFromStructBase then gives meshes to the tiles of one level and sets that level,
 * without which Draw refuses. Separately, eight registers remember which drapes and map-service
 * textures are loaded, so they can be unloaded without walking the tiles. The registers hold plain
 * pointers and share one mutex, which does not cover the pools. Most failures are thrown and
 * caught within the same method, traced, and turned into FALSE.
 */
#include "scene/TinXXX.h"

#include <exception>
#include <vector>

#include "Clock.h"
#include "SceneExtents.h"
#include "Thread.h"
#include "Trace.h"
#include "scene/Model.h"
#include "scene/SuperModel.h"
#include "scene/TinInfo.h"
#include "scene/ViewFrustum.h"

namespace {
constexpr const char* kSource = "Tin";
// Traces the method name and gives FALSE, so a caller can report and return in one statement.
BOOL Fail(const char* method)
{
    TraceError(0, kSource, method, 0);
    return FALSE;
}
// Extents are ordered xMin, yMin, zMin, xMax, yMax, zMax; z is not tested. Edges count as inside,
// so a point on a shared border belongs to both neighbours and the first one searched wins.
bool Holds(const double e[6], double x, double y)
{
    return e[0] <= x && x <= e[3] && e[1] <= y && y <= e[4];
}
}  // namespace

CTinXXX::CTinXXX() = default;

CTinXXX::~CTinXXX()
{
    try {
        // Textures are unloaded while the tiles still exist, because the registers hold plain
        // pointers that must not outlive what they point to.
        UnLoadAllWMSTextureFromRamAndOpenGl();
        UnLoadAllTextureDrapeFromRamAndOpenGl();
        {
            // The unload calls catch their own exceptions and may leave entries behind, so all
            // eight registers are emptied again before the tiles go.
            std::lock_guard<std::mutex> lock(m_registersMutex);
            for (auto* set : {&m_TextureDrapeFromRamAndOpenGl, &m_TextureDrapeBlobTS4FromOpenGl,
                              &m_TextureDrapeBlobTS3FromOpenGl, &m_TextureDrapeBlobBaseFromOpenGl,
                              &m_WMSTextureBlobFromRam, &m_WMSTextureBlobTS4FromOpenGl,
                              &m_WMSTextureBlobTS3FromOpenGl, &m_WMSTextureBlobBaseFromOpenGl})
                set->clear();
        }
        // Coarsest first: level-4 tiles point to level-3 children, and those to base children, so
        // no parent is left with pointers to removed tiles.
        m_BlobsTS4.RemoveAll();
        m_BlobsTS3.RemoveAll();
        m_BlobsBase.RemoveAll();
    } catch (const std::exception&) {
        // An exception must not leave a destructor, so it ends here as a trace.
        Fail("~CTinXXX(...)");
    }
}

void CTinXXX::ClearValues()
{
    m_pModel = nullptr;
    ElementsX = ElementsY = 0;
    xMin = yMin = zMin = xMax = yMax = zMax = 0;
    for (float& f : m_fBox) f = 0;
    Tolerance = BlobSize = 0;
    nPoints = nPoints_1 = nPoints_2 = nPoints_3 = nPoints_4 = 0;
    nTriangles = nTriangles_1 = nTriangles_2 = nTriangles_3 = nTriangles_4 = 0;
    m_bEvenBlobSize.exchange(0);
    // -1 is no level: Draw refuses until CopyDataFromStructBase sets a real one.
    m_nLevel.exchange(-1);
}

// Unlike the destructor it does not unload textures itself; the registers are only emptied.
// Clearing the values first sets the level to -1, so a Draw that starts after that point returns
// before it reaches the pools. Also used to roll back a failed build or copy.
BOOL CTinXXX::Reset()
{
    try {
        ClearValues();
        // The tiles go: nothing may stay registered that points into them.
        {
            std::lock_guard<std::mutex> lock(m_registersMutex);
            for (auto* set : {&m_TextureDrapeFromRamAndOpenGl, &m_TextureDrapeBlobTS4FromOpenGl,
                              &m_TextureDrapeBlobTS3FromOpenGl, &m_TextureDrapeBlobBaseFromOpenGl,
                              &m_WMSTextureBlobFromRam, &m_WMSTextureBlobTS4FromOpenGl,
                              &m_WMSTextureBlobTS3FromOpenGl, &m_WMSTextureBlobBaseFromOpenGl})
                set->clear();
        }
        m_BlobsBase.RemoveAll();
        m_BlobsTS3.RemoveAll();
        m_BlobsTS4.RemoveAll();
        return TRUE;
    } catch (const std::exception&) {
        return Fail("Reset(...)");
    }
}

BOOL CTinXXX::CreateStructurBase(CThread* thread, CModel* model, const CTinInfo& info, BOOL throttle)
{
    try {
        // Building is allowed just once per model state: no download running (-1), no structure
        // yet and no data copied. Any other state ends in the catch below, which also resets this
        // object.
        if (!model || model->m_nActiveDownload.load() != -1 || model->m_bStructureCreated.load() != 0 ||
            model->m_bDataCopied.load() != 0)
            throw std::exception();
        ElementsX = int(info.ElementsX);
        ElementsY = int(info.ElementsY);
        xMin = info.xMin, yMin = info.yMin, zMin = info.zMin;
        xMax = info.xMax, yMax = info.yMax, zMax = info.zMax;
        Tolerance = info.Tolerance;
        nPoints = int(info.nPoints);
        nTriangles = int(info.nTriangles);
        BlobSize = info.BlobSize;
        nPoints_1 = int(info.nPoints_1), nPoints_2 = int(info.nPoints_2);
        nPoints_3 = int(info.nPoints_3), nPoints_4 = int(info.nPoints_4);
        nTriangles_1 = int(info.nTriangles_1), nTriangles_2 = int(info.nTriangles_2);
        nTriangles_3 = int(info.nTriangles_3), nTriangles_4 = int(info.nTriangles_4);
        m_bEvenBlobSize.exchange(info.m_bEvenBlobSize);

        // The pool is sized by the records that were read, not by grid cells: a 3 by 3 grid with
        // two unreadable positions gives 7 tiles.
        const int nBase = info.m_BlobsBaseInfo.GetCount();
        if (nBase > 0) {
            if (!m_BlobsBase.SetSize(nBase)) throw std::exception();
            for (int k = 0; k < nBase; ++k) {
                if (throttle && thread) thread->Throttle();
                const int s = m_BlobsBase.GetFreeSlot();
                if (s < 0) throw std::exception();
                // The tile is built in its slot first and returns its own key; the slot is keyed
                // only after that.
                const int32_t key = m_BlobsBase.GetAtSlot(s)->CreateStructurBase(model, *info.m_BlobsBaseInfo.GetAt(k));
                m_BlobsBase.SetKey(s, key);
            }
        }
        const int nTS3 = info.m_BlobsTS3Info.GetCount();
        if (nTS3 > 0) {
            if (!m_BlobsTS3.SetSize(nTS3)) throw std::exception();
            for (int k = 0; k < nTS3; ++k) {
                if (throttle && thread) thread->Throttle();
                const int s = m_BlobsTS3.GetFreeSlot();
                if (s < 0) throw std::exception();
                // Level-3 tiles are given the base pool, so the base loop has to be finished
                // first.
                const int32_t key = m_BlobsTS3.GetAtSlot(s)->CreateStructurBase(
                    thread, model, *info.m_BlobsTS3Info.GetAt(k), m_BlobsBase, throttle);
                m_BlobsTS3.SetKey(s, key);
            }
        }
        const int nTS4 = info.m_BlobsTS4Info.GetCount();
        if (nTS4 > 0) {
            if (!m_BlobsTS4.SetSize(nTS4)) throw std::exception();
            for (int k = 0; k < nTS4; ++k) {
                if (throttle && thread) thread->Throttle();
                const int s = m_BlobsTS4.GetFreeSlot();
                if (s < 0) throw std::exception();
                // Likewise given the finished level-3 pool.
                const int32_t key = m_BlobsTS4.GetAtSlot(s)->CreateStructurBase(
                    thread, model, *info.m_BlobsTS4Info.GetAt(k), m_BlobsTS3, throttle);
                m_BlobsTS4.SetKey(s, key);
            }
        }
        // Each pool must end with exactly one tile per record; a single difference discards the
        // whole structure.
        if (m_BlobsBase.GetCount() != nBase || m_BlobsTS3.GetCount() != nTS3 || m_BlobsTS4.GetCount() != nTS4)
            throw std::exception();
        // Set last, because CopyDataFromStructBase requires it: a half-built structure can never
        // receive meshes.
        m_pModel = model;
        return TRUE;
    } catch (const std::exception&) {
        Fail("CreateStructurBase(...)");
        Reset();
        return FALSE;
    }
}

// Gives each tile of one level its mesh, where keys[k] names the tile for meshes[k]. It is all or
// nothing: one tile without a mesh resets the whole object, structure included, so a retry has to
// begin with CreateStructurBase.
BOOL CTinXXX::CopyDataFromStructBase(CThread* thread, const CSceneExtents& scene, int level, const CUIntArray& keys,
                                     const CMesh* meshes, int meshCount, const void*, BOOL throttle)
{
    try {
        const int n = keys.GetSize();
        // The created flag must have become 1 since CreateStructurBase, which demands 0. The key
        // list must not be empty and must match the mesh count.
        if (!m_pModel || m_pModel->m_nActiveDownload.load() != -1 || m_pModel->m_bStructureCreated.load() != 1 ||
            m_pModel->m_bDataCopied.load() != 0 || n == 0 || !meshes || meshCount != n)
            throw std::exception();
        m_nLevel.exchange(level);
        // A scene without size would divide by zero, so the scale falls back to 1.
        const double s = scene.m_largestSize > 0 ? scene.m_largestSize : 1.0;
        // The box is moved to the scene centre and scaled by its largest size. The subtraction is
        // done in double before narrowing, since large map coordinates would lose detail as
        // floats: xMin 500000 with centre 501000 and size 4000 gives -0.25. Draw measures this
        // box.
        m_fBox[0] = float((xMin - scene.m_centreX) / s);
        m_fBox[1] = float((yMin - scene.m_centreY) / s);
        m_fBox[2] = float((zMin - scene.m_centreZ) / s);
        m_fBox[3] = float((xMax - scene.m_centreX) / s);
        m_fBox[4] = float((yMax - scene.m_centreY) / s);
        m_fBox[5] = float((zMax - scene.m_centreZ) / s);
        int copied = 0;
        auto copyAll = [&](auto& pool, auto copyOne) {
            // The keys must cover the whole level, so their number has to equal the number of
            // tiles in the pool.
            if (pool.GetCount() != n) throw std::exception();
            for (int k = 0; k < n; ++k) {
                // An unknown key or a refused mesh is not counted, which the final comparison with
                // n turns into a failure.
                if (auto* tile = pool.Lookup(int32_t(keys[k]))) copied += copyOne(*tile, meshes[k]) ? 1 : 0;
                if (throttle && thread) thread->Throttle();
            }
        };
        // Levels 1 and 2 both use the base tiles and pass the level on to tell them apart. Another
        // level throws, and the Reset in the catch takes back the level stored above.
        if (level == 3)
            copyAll(m_BlobsTS3, [&](CBlobTS3& t, const CMesh& m) { return t.CopyMeshFromStructBase(thread, m, TRUE); });
        else if (level == 4)
            copyAll(m_BlobsTS4, [&](CBlobTS4& t, const CMesh& m) { return t.CopyMeshFromStructBase(thread, m, TRUE); });
        else if (level == 1 || level == 2)
            copyAll(m_BlobsBase,
                    [&](CBlobBase& t, const CMesh& m) { return t.CopyMeshFromStructBase(thread, level, m, TRUE); });
        else
            throw std::exception();
        if (copied != n) throw std::exception();
        return TRUE;
    } catch (const std::exception&) {
        Fail("CopyDataFromStructBase(...)");
        Reset();
        return FALSE;
    }
}

// These three give null when the pool has no tile under the key. The pointer belongs to the pool
// and is valid only until Reset or destruction.
CBlobBase* CTinXXX::GetBlobBase(int32_t key) const { return m_BlobsBase.Lookup(key); }
CBlobTS3* CTinXXX::GetBlobTS3(int32_t key) const { return m_BlobsTS3.Lookup(key); }
CBlobTS4* CTinXXX::GetBlobTS4(int32_t key) const { return m_BlobsTS4.Lookup(key); }

// A height estimate from tile extents, not from the triangles: the search goes from coarse to fine
// and keeps the z range of the finest tile that holds the point. With a range of 100 to 140, mode
// -1 gives 100, mode 0 gives 120 and mode 1 gives 140. -100000 stands for no tile found, an
// unknown mode or an exception.
double CTinXXX::TinEvaluate(double x, double y, int mode, const CModel* model) const
{
    try {
        bool found = false;
        double z0 = 0, z1 = 0;
        // The coarsest answer is taken first and is replaced below if a finer tile holds the
        // point.
        if (model && model->m_pSuperModelTile) {
            double e[6];
            model->m_pSuperModelTile->GetExtent(e[0], e[1], e[2], e[3], e[4], e[5]);
            if (Holds(e, x, y)) {
                z0 = e[2], z1 = e[5];
                found = true;
            }
        }
        // A model past its release mark may be emptied by the release thread
        // meanwhile: its tiles are not read, the super-model tile answers.
        const bool tilesStable = !model || model->IsDrawable();
        // The search enters only through level 4, so without level-4 tiles the super-model tile
        // alone can answer.
        const CBlobTS4* t4 = nullptr;
        for (int k = 0; tilesStable && k < m_BlobsTS4.GetCount() && !t4; ++k)
            if (Holds(m_BlobsTS4.GetAt(k)->m_dExtent, x, y)) t4 = m_BlobsTS4.GetAt(k);
        if (t4) {
            z0 = t4->m_dExtent[2], z1 = t4->m_dExtent[5];
            found = true;
            const CBlobTS3* t3 = nullptr;
            // Child places may be null. When no child holds the point, the parent's range stays as
            // the answer.
            for (const CBlobTS3* c : t4->m_aChildren)
                if (c && Holds(c->m_dExtent, x, y)) {
                    t3 = c;
                    break;
                }
            if (t3) {
                z0 = t3->m_dExtent[2], z1 = t3->m_dExtent[5];
                for (const CBlobBase* c : t3->m_aChildren)
                    if (c && Holds(c->m_dExtent, x, y)) {
                        z0 = c->m_dExtent[2], z1 = c->m_dExtent[5];
                        break;
                    }
            }
        }
        if (!found) return -100000.0;
        switch (mode) {
        case -1: return z0;
        case 0: return (z0 + z1) / 2;
        case 1: return z1;
        default: return -100000.0;
        }
    } catch (const std::exception&) {
        Fail("TinEvaluate(...)");
        return -100000.0;
    }
}

// Only type 5 is answered, from the super-model tile's extent alone; another type, or a model
// without that tile, gives FALSE.
BOOL CTinXXX::IsPointInside(double x, double y, int type, const CModel* model) const
{
    if (type != 5 || !model || !model->m_pSuperModelTile) return FALSE;
    double e[6];
    model->m_pSuperModelTile->GetExtent(e[0], e[1], e[2], e[3], e[4], e[5]);
    return Holds(e, x, y) ? TRUE : FALSE;
}

// Draws the tiles of the current level and is TRUE when at least one of them drew. The request
// managers are handed down to the tiles; the level-4 manager goes to level-4 tiles only.
BOOL CTinXXX::Draw(const CViewFrustum& frustum, uint32_t frameTick, CManagerRequestsBlobsTS4* ts4,
                   CManagerRequestsBlobsTS3* ts3, CManagerRequestsBlobsBase* base, CManagerRequestsWmsTexture* wms,
                   CIdentify* identify)
{
    // Read once, so the range test and the switch work on the same value even if another thread
    // changes the level.
    const int level = m_nLevel.load();
    if (level < 1 || level > 4) return Fail("Draw(...)");
    CTileMeasures m;
    // The whole model is measured before its tiles: if the box cannot be measured or covers no
    // area, no tile is visited.
    if (!frustum.MeasureTile(m_fBox, m) || m.m_nArea == 0) return Fail("Draw(...)");
    int sum = 0;
    switch (level) {
    case 4:
        for (int k = 0; k < m_BlobsTS4.GetCount(); ++k)
            sum += m_BlobsTS4.GetAt(k)->Draw(frustum, frameTick, ts4, ts3, base, wms, identify) ? 1 : 0;
        break;
    case 3:
        for (int k = 0; k < m_BlobsTS3.GetCount(); ++k)
            sum += m_BlobsTS3.GetAt(k)->Draw(frustum, frameTick, ts3, base, wms, identify) ? 1 : 0;
        break;
    case 1:
    case 2:
        for (int k = 0; k < m_BlobsBase.GetCount(); ++k)
            sum += m_BlobsBase.GetAt(k)->Draw(frustum, frameTick, ts3, base, wms, identify) ? 1 : 0;
        break;
    default:
        return Fail("Draw(...)");
    }
    return sum > 0 ? TRUE : FALSE;
}

// FALSE means either that the object was registered before or that the insertion threw; only the
// second is traced. The register does not own the object.
BOOL CTinXXX::Add(std::unordered_set<void*>& set, void* object, const char* method)
{
    try {
        std::lock_guard<std::mutex> lock(m_registersMutex);
        return set.insert(object).second ? TRUE : FALSE;
    } catch (const std::exception&) {
        return Fail(method);
    }
}

// The registers store void pointers and the unload methods cast them back without a check, so
// these typed methods are what keeps drapes and map-service textures in separate registers.
BOOL CTinXXX::AddNewTextureDrapeFromRamAndOpenGl(CTextureDrape* d)
{
    return Add(m_TextureDrapeFromRamAndOpenGl, d, "AddNewTextureDrapeFromRamAndOpenGl(...)");
}
BOOL CTinXXX::AddNewTextureDrapeBlobTS4FromOpenGl(CTextureDrape* d)
{
    return Add(m_TextureDrapeBlobTS4FromOpenGl, d, "AddNewTextureDrapeBlobTS4FromOpenGl(...)");
}
BOOL CTinXXX::AddNewTextureDrapeBlobTS3FromOpenGl(CTextureDrape* d)
{
    return Add(m_TextureDrapeBlobTS3FromOpenGl, d, "AddNewTextureDrapeBlobTS3FromOpenGl(...)");
}
BOOL CTinXXX::AddNewTextureDrapeBlobBaseFromOpenGl(CTextureDrape* d)
{
    return Add(m_TextureDrapeBlobBaseFromOpenGl, d, "AddNewTextureDrapeBlobBaseFromOpenGl(...)");
}
BOOL CTinXXX::AddNewWMSTextureBlobFromRam(CWMSTexture* t)
{
    return Add(m_WMSTextureBlobFromRam, t, "AddNewWMSTextureBlobFromRam(...)");
}
BOOL CTinXXX::AddNewWMSTextureBlobTS4FromOpenGl(CWMSTexture* t)
{
    return Add(m_WMSTextureBlobTS4FromOpenGl, t, "AddNewWMSTextureBlobTS4FromOpenGl(...)");
}
BOOL CTinXXX::AddNewWMSTextureBlobTS3FromOpenGl(CWMSTexture* t)
{
    return Add(m_WMSTextureBlobTS3FromOpenGl, t, "AddNewWMSTextureBlobTS3FromOpenGl(...)");
}
BOOL CTinXXX::AddNewWMSTextureBlobBaseFromOpenGl(CWMSTexture* t)
{
    return Add(m_WMSTextureBlobBaseFromOpenGl, t, "AddNewWMSTextureBlobBaseFromOpenGl(...)");
}

// Without all, this is a periodic sweep that unloads idle drapes at most once per kSweepInterval;
// with all, every registered drape is reset at once. The mutex is held throughout and is not
// recursive, so nothing called on a drape here may register or unload through this object.
BOOL CTinXXX::UnLoadAllTextureDrapeFromOpenGl(BOOL all)
{
    try {
        const uint32_t now = GetTickCount();
        int count = 0;
        std::lock_guard<std::mutex> lock(m_registersMutex);
        if (!all) {
            // The unsigned difference stays right when the tick counter wraps: now 16 and last
            // 4294967280 give 32. Leaving here keeps the old time, so early calls do not postpone
            // the sweep.
            if (uint32_t(now - m_dwLastUnloadTextureDrape) <= kSweepInterval) return FALSE;
            for (auto* set : {&m_TextureDrapeBlobTS4FromOpenGl, &m_TextureDrapeBlobTS3FromOpenGl,
                              &m_TextureDrapeBlobBaseFromOpenGl})
                for (auto it = set->begin(); it != set->end();) {
                    if (static_cast<CTextureDrape*>(*it)->UnLoadFromOpenGlIfIdle(now, kSweepInterval)) {
                        // Only drapes that really unloaded leave the register; the others are
                        // tried again at the next sweep. erase returns the next element, which
                        // keeps the loop valid.
                        it = set->erase(it);
                        ++count;
                    } else {
                        ++it;
                    }
                }
        } else {
            for (auto* set : {&m_TextureDrapeBlobTS4FromOpenGl, &m_TextureDrapeBlobTS3FromOpenGl,
                              &m_TextureDrapeBlobBaseFromOpenGl}) {
                // The registers are emptied whatever each Reset answers; the answers only feed the
                // count.
                for (void* d : *set) count += static_cast<CTextureDrape*>(d)->Reset() ? 1 : 0;
                set->clear();
            }
        }
        // The time moves on even when nothing was idle, so the next sweep waits a full interval.
        m_dwLastUnloadTextureDrape = now;
        return count > 0 ? TRUE : FALSE;
    } catch (const std::exception&) {
        return Fail("UnLoadAllTextureDrapeFromOpenGl(...)");
    }
}

// The map-service counterpart of the drape sweep, under the same mutex but with its own last-sweep
// time, so neither sweep delays the other. The same ban on calling back into this object applies.
BOOL CTinXXX::UnLoadAllWMSTextureFromOpenGl(BOOL all)
{
    try {
        const uint32_t now = GetTickCount();
        int count = 0;
        std::lock_guard<std::mutex> lock(m_registersMutex);
        if (!all) {
            if (uint32_t(now - m_dwLastUnloadWMSTexture) <= kSweepInterval) return FALSE;
            for (auto* set : {&m_WMSTextureBlobTS4FromOpenGl, &m_WMSTextureBlobTS3FromOpenGl,
                              &m_WMSTextureBlobBaseFromOpenGl})
                for (auto it = set->begin(); it != set->end();) {
                    // A texture still in use stays registered for a later sweep.
                    if (static_cast<CWMSTexture*>(*it)->UnLoadTextureFromOpenGlIfUnused(now, kSweepInterval)) {
                        it = set->erase(it);
                        ++count;
                    } else {
                        ++it;
                    }
                }
        } else {
            for (auto* set : {&m_WMSTextureBlobTS4FromOpenGl, &m_WMSTextureBlobTS3FromOpenGl,
                              &m_WMSTextureBlobBaseFromOpenGl}) {
                for (void* t : *set) static_cast<CWMSTexture*>(t)->Reset();
                set->clear();
            }
        }
        m_dwLastUnloadWMSTexture = now;
        return count > 0 ? TRUE : FALSE;
    } catch (const std::exception&) {
        return Fail("UnLoadAllWMSTextureFromOpenGl(...)");
    }
}

BOOL CTinXXX::UnLoadAllTextureDrapeFromRamAndOpenGl()
{
    try {
        {
            // The lock sits in its own block because the OpenGL unload below takes the same mutex
            // and would otherwise deadlock.
            std::lock_guard<std::mutex> lock(m_registersMutex);
            for (void* d : m_TextureDrapeFromRamAndOpenGl) static_cast<CTextureDrape*>(d)->Reset();
            m_TextureDrapeFromRamAndOpenGl.clear();
        }
        // TRUE skips the interval test and the idle test. A drape that is in both kinds of
        // register is reset twice.
        UnLoadAllTextureDrapeFromOpenGl(TRUE);
        // Only the drape registers: emptying the map-service ones here would
        // keep the map-service unload that follows from freeing anything.
        std::lock_guard<std::mutex> lock(m_registersMutex);
        for (auto* set : {&m_TextureDrapeFromRamAndOpenGl, &m_TextureDrapeBlobTS4FromOpenGl,
                          &m_TextureDrapeBlobTS3FromOpenGl, &m_TextureDrapeBlobBaseFromOpenGl})
            set->clear();
        return TRUE;
    } catch (const std::exception&) {
        return Fail("UnLoadAllTextureDrapeFromRamAndOpenGl(...)");
    }
}

// Textures held in memory go first, then those registered for OpenGL only. As with the drapes, the
// first lock must be released before the second call takes it.
BOOL CTinXXX::UnLoadAllWMSTextureFromRamAndOpenGl()
{
    try {
        {
            std::lock_guard<std::mutex> lock(m_registersMutex);
            for (void* t : m_WMSTextureBlobFromRam) static_cast<CWMSTexture*>(t)->UnLoadTextureFromRamAndOpenGl();
            m_WMSTextureBlobFromRam.clear();
        }
        UnLoadAllWMSTextureFromOpenGl(TRUE);
        return TRUE;
    } catch (const std::exception&) {
        return Fail("UnLoadAllWMSTextureFromRamAndOpenGl(...)");
    }
}

// Drops every registered map-service texture, then sets the level-4 tiles' server flag back to
// TRUE. The unload comes first, and the answer is TRUE whatever it returned.
BOOL CTinXXX::WMSDisconnect()
{
    UnLoadAllWMSTextureFromRamAndOpenGl();
    for (int k = 0; k < m_BlobsTS4.GetCount(); ++k) m_BlobsTS4.GetAt(k)->SetPresentWMSTextureFromServer(TRUE);
    return TRUE;
}

// Only level-4 tiles are told directly; without them the call does nothing and still gives TRUE.
BOOL CTinXXX::SetPresentWMSTextureFromServer(BOOL value)
{
    for (int k = 0; k < m_BlobsTS4.GetCount(); ++k) m_BlobsTS4.GetAt(k)->SetPresentWMSTextureFromServer(value);
    return TRUE;
}

// Looks at the four drape registers only, not at map-service textures. The answer is a snapshot:
// another thread may add or unload a drape as soon as the lock is released.
BOOL CTinXXX::IsAnyTextureDrapeLoaded() const
{
    std::lock_guard<std::mutex> lock(m_registersMutex);
    return !m_TextureDrapeFromRamAndOpenGl.empty() || !m_TextureDrapeBlobTS4FromOpenGl.empty() ||
                   !m_TextureDrapeBlobTS3FromOpenGl.empty() || !m_TextureDrapeBlobBaseFromOpenGl.empty()
               ? TRUE
               : FALSE;
}

BOOL CTinXXX::LoadTinTS1() { return Fail("LoadTinTS1(...)"); }
BOOL CTinXXX::LoadTinTS2() { return Fail("LoadTinTS2(...)"); }
BOOL CTinXXX::LoadTinTS3() { return Fail("LoadTinTS3(...)"); }

size_t CTinXXX::GetRegisterSize(Register r) const
{
    std::lock_guard<std::mutex> lock(m_registersMutex);
    // Indexed by the enum value, so the order must match Register and the same table in
    // IsRegistered. A new register has to be added to both, and r must be below kRegisterCount.
    const std::unordered_set<void*>* sets[kRegisterCount] = {
        &m_TextureDrapeFromRamAndOpenGl, &m_TextureDrapeBlobTS4FromOpenGl, &m_TextureDrapeBlobTS3FromOpenGl,
        &m_TextureDrapeBlobBaseFromOpenGl, &m_WMSTextureBlobFromRam, &m_WMSTextureBlobTS4FromOpenGl,
        &m_WMSTextureBlobTS3FromOpenGl, &m_WMSTextureBlobBaseFromOpenGl};
    return sets[r]->size();
}

bool CTinXXX::IsRegistered(Register r, const void* object) const
{
    std::lock_guard<std::mutex> lock(m_registersMutex);
    const std::unordered_set<void*>* sets[kRegisterCount] = {
        &m_TextureDrapeFromRamAndOpenGl, &m_TextureDrapeBlobTS4FromOpenGl, &m_TextureDrapeBlobTS3FromOpenGl,
        &m_TextureDrapeBlobBaseFromOpenGl, &m_WMSTextureBlobFromRam, &m_WMSTextureBlobTS4FromOpenGl,
        &m_WMSTextureBlobTS3FromOpenGl, &m_WMSTextureBlobBaseFromOpenGl};
    // The cast is needed only because the set stores non-const pointers; the object is compared by
    // address and never read.
    return sets[r]->count(const_cast<void*>(object)) != 0;
}
