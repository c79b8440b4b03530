/*
 * Fetches zipped mesh data for terrain tiles, unpacks it in memory and passes the bytes to CMesh
 * together with the georeferences of the tile and its ancestors. One loader builds the mesh of the
 * tile itself; the other two build one mesh per child and share the templates in the unnamed
 * namespace, to which they pass lambdas for the entry name, the path and the build. These
 * templates first try a single archive holding all children, then one archive per child. The
 * tile's break flag is polled between the steps and ends a load with FALSE. The model and tile
 * pointers are set last, after the meshes have been built.
 */
#include "scene/MeshDownloadBlob.h"

#include <exception>
#include <functional>

#include "QzzipArchive.h"
#include "SceneExtents.h"
#include "Server.h"
#include "Thread.h"
#include "Trace.h"
#include "scene/BlobBase.h"
#include "scene/BlobTS3.h"
#include "scene/BlobTS4.h"
#include "scene/Model.h"
#include "scene/TileLoaderSupport.h"

namespace {

// Fails a load: traced unless the tile broke it off.
template <class Tile>
BOOL Fail(Tile* tile, const char* source, const char* method)
{
    // A null tile cannot have been broken off, so it counts as a real failure and is traced. The
    // result is always FALSE, which lets callers write the trace and the return as one statement.
    if (!tile || !tile->IsBreakDownload()) TraceError(0, source, method, 0);
    return FALSE;
}

// Builds one child's mesh from its bytes.
using BuildChild = std::function<bool(int child, const CByteArray& bytes, CMesh& mesh)>;
// The relative path of one child's own mesh archive.
using ChildPath = std::function<bool(int child, CString& path)>;
// The entry name of one child in the children's archive, upper-case.
using ChildEntry = std::function<CString(int child)>;

// Leaves exactly n empty meshes. CMesh objects from an earlier load are reused, and only the slots
// that resize added, which start as null pointers, get a new one. The build loops dereference
// every slot without a check, so this has to run before them.
void SizeMeshes(std::vector<std::unique_ptr<CMesh>>& meshes, size_t n)
{
    meshes.resize(n);
    for (auto& m : meshes) {
        if (!m) m = std::make_unique<CMesh>();
        m->Reset();
    }
}

// The children's archive: exactly one entry per child, each found under its
// upper-case name. True when every child's mesh was built.
template <class Tile>
bool FromChildrenArchive(CThread* thread, Tile* tile, CServer* server, std::vector<std::unique_ptr<CMesh>>& meshes,
                         const ChildEntry& entryName, const BuildChild& build)
{
    // Returning false makes the caller try the separate archives, unless the tile was broken off.
    // Meshes built before the failure are not kept for that second try, because FromChildArchives
    // resets each one and starts again.
    CString path;
    if (!tile->GetUrlRelatifMeshChildrents(path)) return false;
    CByteArray zip;
    if (!LoaderDownload(thread, server, path, zip)) return false;
    if (tile->IsBreakDownload()) return false;
    CMap<CString, int> names;
    CArray<CByteArray> contents;
    if (!CQzzipArchive::ExtractAll(zip, names, contents, nullptr, nullptr)) return false;
    // With 4 children, an archive of 3 or 5 names is refused here before anything is built. The
    // contents must match the names in number too, since the looked-up value is used as an index
    // into them.
    if (names.GetCount() != int(meshes.size()) || contents.GetSize() != names.GetCount()) return false;
    bool all = true;
    for (size_t i = 0; i < meshes.size(); ++i) {
        if (tile->IsBreakDownload()) return false;
        // The thread is optional; without one the loop runs unthrottled.
        if (thread) thread->Throttle();
        int index = -1;
        // The index comes from the archive's name table, so its range is checked before contents
        // is accessed with it.
        const bool found = names.Lookup(entryName(int(i)), index) && index >= 0 && index < contents.GetSize();
        if (!found || !build(int(i), contents[index], *meshes[i])) {
            // A failed build may have left part of a mesh behind, so the slot is emptied. The loop
            // goes on with the other children, but the result is already decided as false.
            meshes[i]->Reset();
            all = false;
        }
    }
    // A break that arrives during the last build is caught here, as no further turn of the loop
    // would see it.
    return all && !tile->IsBreakDownload();
}

// One archive per child, entry 0 of each.
template <class Tile>
bool FromChildArchives(CThread* thread, Tile* tile, CServer* server, std::vector<std::unique_ptr<CMesh>>& meshes,
                       const ChildPath& childPath, const BuildChild& build)
{
    // Every child gets its turn even after one has failed, yet a single failure makes the whole
    // result false. Only a break leaves the loop early.
    bool all = true;
    for (size_t i = 0; i < meshes.size(); ++i) {
        if (tile->IsBreakDownload()) return false;
        if (thread) thread->Throttle();
        // The first attempt may have filled this mesh from the children's archive; emptying it
        // keeps data of the two sources apart.
        meshes[i]->Reset();
        CString path;
        CByteArray zip, block;
        if (!childPath(int(i), path) || !LoaderDownload(thread, server, path, zip)) {
            all = false;
            continue;
        }
        // The download can take long, so the flag is polled again before time is spent on
        // unzipping and building.
        if (tile->IsBreakDownload()) return false;
        if (!CQzzipArchive::ExtractFile(zip, 0, block, nullptr) || !build(int(i), block, *meshes[i])) {
            meshes[i]->Reset();
            all = false;
        }
    }
    return all && !tile->IsBreakDownload();
}

// For x = 12, y = 7 and ".TS2" the result is "EL_12_7.TS2". The upper case is needed because the
// archive's names are looked up in that form.
CString EntryName(uint32_t x, uint32_t y, const char* extension)
{
    CString name;
    name.Format("El_%u_%u%s", x, y, extension);
    name.MakeUpper();
    return name;
}

}  // namespace

// --- base tile ------------------------------------------------------------------

void CMeshDownloadBlobBase::Reset()
{
    // The model and the tile are not owned, so their pointers are only dropped, while the mesh is
    // a member and is emptied in place. A type of -1 marks a loader that holds nothing.
    m_pModel = nullptr;
    m_pBlob = nullptr;
    m_Mesh.Reset();
    m_nType = -1;
}

// Each step depends on the one before: path, download, unzip, georeferences, build. Exceptions
// derived from std::exception are turned into a traced FALSE, so they do not reach the calling
// thread's code.
BOOL CMeshDownloadBlobBase::DownloadAndTransform(CThread* thread, CBlobBase* tile, int type, CServer* server,
                                                 const CSceneExtents* scene)
{
    constexpr const char* kSource = "BlobBaseInfo";
    constexpr const char* kMethod = "DownloadAndTransform";
    try {
        if (!tile || !tile->m_pModel || !server) return Fail(tile, kSource, kMethod);
        // A load runs only while the tile's flag is exactly 1; any other value is refused before
        // the server is asked.
        if (tile->IsBreakDownload() || tile->m_bDownloadMeshTS1.load() != 1) return Fail(tile, kSource, kMethod);
        CString path;
        if (!tile->GetUrlRelatifMesh(type, path)) return Fail(tile, kSource, kMethod);
        CByteArray zip, block;
        if (!LoaderDownload(thread, server, path, zip)) return Fail(tile, kSource, kMethod);
        if (tile->IsBreakDownload()) return FALSE;
        if (!CQzzipArchive::ExtractFile(zip, 0, block, nullptr)) return Fail(tile, kSource, kMethod);

        // The parent and grandparent values start at zero because a tile may have neither, and
        // zeros are then what the mesh receives. The super values have no such default, so
        // hasSuper must go along with them.
        double extent[6], own[4], parent[4] = {0, 0, 0, 0}, grand[4] = {0, 0, 0, 0}, super[4];
        tile->GetExtent(&extent[0], &extent[1], &extent[2], &extent[3], &extent[4], &extent[5]);
        tile->GetTextGeorefElement(&own[0], &own[1], &own[2], &own[3]);
        if (tile->m_pParent) tile->m_pParent->GetTextGeorefElement(&parent[0], &parent[1], &parent[2], &parent[3]);
        if (CBlobTS4* g = tile->GetGrandParent()) g->GetTextGeorefElement(&grand[0], &grand[1], &grand[2], &grand[3]);
        const bool hasSuper = SuperModelGeoref(tile->m_pModel, super);
        if (tile->IsBreakDownload()) return FALSE;
        if (!m_Mesh.CreateWithGrandGrandFather(scene, block, tile->m_pModel->m_Tin.m_bEvenBlobSize.load(), extent,
                                               own, parent, grand, hasSuper ? TRUE : FALSE, super))
            return Fail(tile, kSource, kMethod);
        // These are written only after the mesh was created, so a failure on the way here leaves
        // the type and both pointers as they were.
        m_nType = type;
        m_pModel = tile->m_pModel;
        m_pBlob = tile;
        return TRUE;
    } catch (const std::exception&) {
        return Fail(tile, kSource, kMethod);
    }
}

// --- level 3 --------------------------------------------------------------------

void CMeshDownloadBlobTS3::Reset()
{
    m_pModel = nullptr;
    m_pBlob = nullptr;
    // Clearing the vector destroys the meshes, so references obtained from GetMesh end here.
    m_aMesh.clear();
}

BOOL CMeshDownloadBlobTS3::Download(CThread* thread, CBlobTS3* tile, CServer* server, const CSceneExtents* scene)
{
    constexpr const char* kSource = "BlobTS3Info";
    constexpr const char* kMethod = "Download";
    try {
        if (!tile || !tile->m_pModel || !server) return Fail(tile, kSource, kMethod);
        if (tile->IsBreakDownload() || tile->m_nDownloadMeshChildren.load() != 1) return Fail(tile, kSource, kMethod);
        double super[4], own[4], parent[4] = {0, 0, 0, 0};
        const BOOL hasSuper = SuperModelGeoref(tile->m_pModel, super) ? TRUE : FALSE;
        // Without this check a tile with no children could pass as loaded: the loop over the
        // separate archives would have nothing to fail on and return true.
        if (tile->IsBreakDownload() || tile->m_aChildren.empty()) return Fail(tile, kSource, kMethod);
        tile->GetTextGeorefElement(&own[0], &own[1], &own[2], &own[3]);
        if (tile->m_pParent) tile->m_pParent->GetTextGeorefElement(&parent[0], &parent[1], &parent[2], &parent[3]);
        SizeMeshes(m_aMesh, tile->m_aChildren.size());
        const BOOL even = tile->m_pModel->m_Tin.m_bEvenBlobSize.load();

        // The lambdas capture by reference and are used only during this call, so the local
        // georeference arrays outlive them.
        const BuildChild build = [&](int i, const CByteArray& bytes, CMesh& mesh) {
            CBlobBase* child = tile->m_aChildren[size_t(i)];
            if (!child) return false;
            double extent[6], georef[4];
            if (!child->GetExtent(&extent[0], &extent[1], &extent[2], &extent[3], &extent[4], &extent[5]) ||
                !child->GetTextGeorefElement(&georef[0], &georef[1], &georef[2], &georef[3]))
                return false;
            // The generations shift by one against the base tile's loader: the child's own
            // georeference comes first, this tile's takes the parent's place and this tile's
            // parent that of the grandparent.
            return mesh.CreateWithGrandGrandFather(scene, bytes, even, extent, georef, own, parent, hasSuper,
                                                   super) != FALSE;
        };
        const ChildEntry entry = [&](int i) {
            const CBlobBase* child = tile->m_aChildren[size_t(i)];
            return child ? EntryName(child->m_nX, child->m_nY, ".TS2") : CString();
        };
        const ChildPath childPath = [&](int i, CString& path) {
            const CBlobBase* child = tile->m_aChildren[size_t(i)];
            return child && child->GetUrlRelatifMesh(2, path);
        };
        bool ok = FromChildrenArchive(thread, tile, server, m_aMesh, entry, build);
        // The second attempt is skipped after a break, since a false result then means that the
        // load is unwanted, not that the archive is unusable.
        if (!ok && !tile->IsBreakDownload()) ok = FromChildArchives(thread, tile, server, m_aMesh, childPath, build);
        if (!ok) return Fail(tile, kSource, kMethod);
        m_pBlob = tile;
        m_pModel = tile->m_pModel;
        return TRUE;
    } catch (const std::exception&) {
        return Fail(tile, kSource, kMethod);
    }
}

// --- level 4 --------------------------------------------------------------------

void CMeshDownloadBlobTS4::Reset()
{
    // As in the level-3 loader, the pointers are only dropped, while the meshes are owned and
    // destroyed.
    m_pModel = nullptr;
    m_pBlob = nullptr;
    m_aMesh.clear();
}

BOOL CMeshDownloadBlobTS4::Download(CThread* thread, CBlobTS4* tile, CServer* server, const CSceneExtents* scene)
{
    constexpr const char* kSource = "BlobTS4Info";
    constexpr const char* kMethod = "Download";
    try {
        if (!tile || !tile->m_pModel || !server) return Fail(tile, kSource, kMethod);
        if (tile->IsBreakDownload() || tile->m_nDownloadMeshChildren.load() != 1) return Fail(tile, kSource, kMethod);
        // No parent georeference is gathered here, unlike at level 3: the children's meshes take
        // only this tile's values and those of the super model.
        double super[4], own[4];
        const BOOL hasSuper = SuperModelGeoref(tile->m_pModel, super) ? TRUE : FALSE;
        if (tile->IsBreakDownload() || tile->m_aChildren.empty()) return Fail(tile, kSource, kMethod);
        tile->GetTextGeorefElement(&own[0], &own[1], &own[2], &own[3]);
        SizeMeshes(m_aMesh, tile->m_aChildren.size());
        const BOOL even = tile->m_pModel->m_Tin.m_bEvenBlobSize.load();

        const BuildChild build = [&](int i, const CByteArray& bytes, CMesh& mesh) {
            CBlobTS3* child = tile->m_aChildren[size_t(i)];
            if (!child) return false;
            double extent[6], georef[4];
            if (!child->GetExtent(&extent[0], &extent[1], &extent[2], &extent[3], &extent[4], &extent[5]) ||
                !child->GetTextGeorefElement(&georef[0], &georef[1], &georef[2], &georef[3]))
                return false;
            // This tile's georeference is the nearest ancestor's for each child; the super values
            // count only together with hasSuper.
            return mesh.CreateWithGrandFather(scene, bytes, even, extent, georef, own, hasSuper, super) != FALSE;
        };
        const ChildEntry entry = [&](int i) {
            const CBlobTS3* child = tile->m_aChildren[size_t(i)];
            return child ? EntryName(child->m_nX, child->m_nY, ".TS3") : CString();
        };
        const ChildPath childPath = [&](int i, CString& path) {
            const CBlobTS3* child = tile->m_aChildren[size_t(i)];
            return child && child->GetUrlRelatifMesh(path);
        };
        bool ok = FromChildrenArchive(thread, tile, server, m_aMesh, entry, build);
        if (!ok && !tile->IsBreakDownload()) ok = FromChildArchives(thread, tile, server, m_aMesh, childPath, build);
        if (!ok) return Fail(tile, kSource, kMethod);
        // Reached only when every child has its mesh, so a tile pointer set here goes with a
        // complete set.
        m_pBlob = tile;
        m_pModel = tile->m_pModel;
        return TRUE;
    } catch (const std::exception&) {
        return Fail(tile, kSource, kMethod);
    }
}
