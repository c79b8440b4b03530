/*
 * Fetches the texture of one tile from the server into m_Buffer, as a zipped ready-made texture or
 * as a picture that is decoded and rebuilt into a texture buffer. Three loaders serve base, TS3
 * and TS4 tiles; a success records model, tile and level next to the buffer, and a failure resets
 * all four. Base and TS3 tiles fall back from a picture to the zipped form, while TS4 tiles use
 * pictures only. Long steps are followed by a look at the tile's break flag, so that an abandoned
 * tile costs little more work. The closing function answers from drape and server cache whether a
 * base tile's texture is at hand.
 */
#include "scene/TextureDownloadBlob.h"

#include <exception>
#include <vector>

#include "Clock.h"
#include "QzzipArchive.h"
#include "Server.h"
#include "TextureBuffer.h"
#include "TextureDrape.h"
#include "Thread.h"
#include "Trace.h"
#include "scene/BlobBase.h"
#include "scene/BlobTS3.h"
#include "scene/BlobTS4.h"
#include "scene/Model.h"
#include "scene/TileLoaderSupport.h"

namespace {

// Gives the FALSE that the callers return. A tile that was broken off is an intended stop and
// leaves no trace line; a null tile is traced, which lets the catch blocks pass tile on unchecked.
template <class Tile>
BOOL Fail(Tile* tile, const char* source, const char* method)
{
    if (!tile || !tile->IsBreakDownload()) TraceError(0, source, method, 0);
    return FALSE;
}

// A missing model gives -1, so callers need no null test of their own.
int IndexOf(const CModel* model) { return model ? model->GetIndex() : -1; }

// Downloads the relative path and unzips entry 0 into out; false on a
// failure or when the tile breaks off after the download.
template <class Tile>
bool DownloadZipped(CThread* thread, Tile* tile, CServer* server, const CString& path, CByteArray& out)
{
    CByteArray zip;
    if (!LoaderDownload(thread, server, path, zip)) return false;
    // Breaking off here saves the unzipping. An entry that unpacks to zero bytes counts as a
    // failure, so a success leaves data in out.
    if (tile->IsBreakDownload()) return false;
    return CQzzipArchive::ExtractFile(zip, 0, out, nullptr) && out.GetSize() > 0;
}

// Downloads a picture and decodes it through the instance into RGB rows,
// bottom row first.
template <class Tile>
bool DownloadPicture(CThread* thread, Tile* tile, CServer* server, const CString& path, int ordinal, bool bin,
                     std::vector<uint8_t>& rgb, int& width, int& height)
{
    CByteArray bytes;
    if (!LoaderDownload(thread, server, path, bytes)) return false;
    if (tile->IsBreakDownload()) return false;
    // The decoder instance is chosen by ordinal, and each tile kind passes its own constant.
    // Without an instance the downloaded bytes cannot be used and the call fails.
    IDispatch* fotrix = LoaderFotrix(server, ordinal);
    if (!fotrix) return false;
    return DecodeLoaderPicture(fotrix, bytes, bin, rgb, width, height);
}

}  // namespace

// --- base tile ------------------------------------------------------------------

namespace {
// The same text as kTS3Source, so in the trace only the method name tells base tiles from TS3
// tiles.
constexpr const char* kBaseSource = "BlobTS3Info";
constexpr const char* kBaseMethod = "CTextureDownloadBlobBase::Download";
}  // namespace

// Model and tile are only borrowed, so they are dropped without being deleted. Level -1 means that
// nothing is loaded, as 0 is a real level.
void CTextureDownloadBlobBase::Reset()
{
    m_pModel = nullptr;
    m_pBlob = nullptr;
    m_Buffer.RemoveAll();
    m_nLoadedLevel = -1;
}

int CTextureDownloadBlobBase::GetModelIndex() const { return IndexOf(m_pModel); }

const char* CTextureDownloadBlobBase::GetActiveTextureName() const
{
    return m_pModel ? m_pModel->GetActiveTextureName() : nullptr;
}

// Called only once m_Buffer has been filled, so that a recorded level stands for usable data.
BOOL CTextureDownloadBlobBase::Loaded(CBlobBase* tile, int level)
{
    m_pModel = tile->m_pModel;
    m_pBlob = tile;
    m_nLoadedLevel = level;
    return TRUE;
}

// The conditions run in order, so nothing is downloaded when the tile has no path for this level.
// A failure also discards what an earlier download left in the buffer.
BOOL CTextureDownloadBlobBase::LoadZipped(CThread* thread, CBlobBase* tile, int level, CServer* server)
{
    CString path;
    if (!tile->GetUrlRelatifText(level, path, TEXTURE_FORM_DRI) ||
        !DownloadZipped(thread, tile, server, path, m_Buffer)) {
        Reset();
        return Fail(tile, kBaseSource, kBaseMethod);
    }
    return Loaded(tile, level);
}

// Path, download with decoding, and buffer building form one chain in which the first failure
// stops the rest. The flag bin selects both the path asked for and the way the bytes are decoded.
BOOL CTextureDownloadBlobBase::LoadPicture(CThread* thread, CBlobBase* tile, int level, CServer* server, bool bin)
{
    CString path;
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    // Level 0 carries the drape's level-0 header; its level count is the
    // drape's default so finer levels can follow it.
    if (!tile->GetUrlRelatifText(level, path, bin ? TEXTURE_FORM_BIN : TEXTURE_FORM_JPG) ||
        !DownloadPicture(thread, tile, server, path, kFotrixOrdinalBase, bin, rgb, w, h) ||
        !BuildLoaderTextureBuffer(rgb, w, h, level == 0 ? kMaxDrapeLevels : 0, m_Buffer)) {
        Reset();
        return Fail(tile, kBaseSource, kBaseMethod);
    }
    return Loaded(tile, level);
}

// What happens depends on whether the drape already holds the level the tile wants. If not, the
// requested form is fetched, with the zipped form as second try for pictures. If it does, only a
// change of kind or a small last level leads to a download; any other case resets and returns
// FALSE. That FALSE therefore does not have to mean a network error.
BOOL CTextureDownloadBlobBase::Download(CThread* thread, CBlobBase* tile, int level, CServer* server, int form)
{
    try {
        // Tested before anything else because the code below dereferences tile and model. A
        // cleared download flag means that the texture is not requested.
        if (!tile || !tile->m_pModel || !server || tile->m_bDownloadTexture.load() == 0) {
            Reset();
            return Fail(tile, kBaseSource, kBaseMethod);
        }
        CTextureDrape& drape = tile->m_TextureDrape;
        // The wanted level is atomic and read once, so the test for holding it and the later
        // comparison with the level count use the same value. It is separate from the level
        // argument, which selects what is downloaded.
        const int wanted = tile->m_Decision.m_nTextureLevel.load();
        const int index = IndexOf(tile->m_pModel);
        const bool holds = drape.HasLevel(wanted, index) != FALSE;
        if (!holds && !tile->IsBreakDownload()) {
            BOOL ok = FALSE;
            switch (form) {
            case TEXTURE_FORM_DRI: ok = LoadZipped(thread, tile, level, server); break;
            case TEXTURE_FORM_JPG:
                ok = LoadPicture(thread, tile, level, server, false);
                // The failed picture has already reset this object, so the second try starts
                // clean. After a break there is no second try.
                if (!ok && !tile->IsBreakDownload()) ok = LoadZipped(thread, tile, level, server);
                break;
            case TEXTURE_FORM_BIN:
                ok = LoadPicture(thread, tile, level, server, true);
                if (!ok && !tile->IsBreakDownload()) ok = LoadZipped(thread, tile, level, server);
                break;
            default: Reset(); return Fail(tile, kBaseSource, kBaseMethod);
            }
            // A failed level waits before it is asked again (the drape's
            // level choice reads the stamp); level 0 is never held back.
            if (!ok && !tile->IsBreakDownload() && level > 0 && level < kMaxDrapeLevels)
                drape.SetLevelStamp(level, GetTickCount());
            return ok;
        }
        if (holds && !tile->IsBreakDownload() && (form == TEXTURE_FORM_DRI || form == TEXTURE_FORM_JPG)) {
            // The drape holds the level in the other kind than the one requested. For JPG, levels
            // above 2 are fetched as pictures, so level 3 comes as JPG and level 2 as the zipped
            // form; a DRI request takes the zipped form at each level.
            if (DrapeHoldsOtherKind(drape, form)) {
                if (form == TEXTURE_FORM_JPG && level > 2) return LoadPicture(thread, tile, level, server, false);
                return LoadZipped(thread, tile, level, server);
            }
            // True for the last level only: with four levels, wanted = 3 gives 3 + 1 == 4. If the
            // drape is also small in OpenGL, the zipped texture replaces the picture.
            if (form == TEXTURE_FORM_JPG && wanted + 1 == drape.GetLevelCount() && DrapeSmallInOpenGl(drape))
                return LoadZipped(thread, tile, level, server);
        }
        Reset();
        // An exception from any step above ends as an ordinary failure, with no half-filled buffer
        // left behind.
        return Fail(tile, kBaseSource, kBaseMethod);
    } catch (const std::exception&) {
        Reset();
        return Fail(tile, kBaseSource, kBaseMethod);
    }
}

// --- level 3 --------------------------------------------------------------------

namespace {
constexpr const char* kTS3Source = "BlobTS3Info";
}  // namespace

void CTextureDownloadBlobTS3::Reset()
{
    m_pModel = nullptr;
    m_pBlob = nullptr;
    m_Buffer.RemoveAll();
    m_nLoadedLevel = -1;
}

int CTextureDownloadBlobTS3::GetModelIndex() const { return IndexOf(m_pModel); }

const char* CTextureDownloadBlobTS3::GetActiveTextureName() const
{
    return m_pModel ? m_pModel->GetActiveTextureName() : nullptr;
}

// Tests flag and break again although Download has done so, because as a fallback it runs after a
// picture attempt during which either may have changed.
BOOL CTextureDownloadBlobTS3::DownloadTXC(CThread* thread, CBlobTS3* tile, CServer* server)
{
    CString path;
    if (tile->m_bDownloadTexture.load() == 0 || tile->IsBreakDownload() ||
        !tile->GetUrlRelatifText(path, TEXTURE_FORM_DRI) || !DownloadZipped(thread, tile, server, path, m_Buffer)) {
        Reset();
        return Fail(tile, kTS3Source, "DownloadTXC");
    }
    m_pModel = tile->m_pModel;
    m_pBlob = tile;
    m_nLoadedLevel = 0;
    return TRUE;
}

// A TS3 tile has a single level, so the buffer is built with a level count of 1 and level 0 is
// recorded. A failure is traced here, even if the zipped form then succeeds.
BOOL CTextureDownloadBlobTS3::DownloadJPG(CThread* thread, CBlobTS3* tile, CServer* server, bool bin)
{
    CString path;
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    if (tile->m_bDownloadTexture.load() == 0 || tile->IsBreakDownload() ||
        !tile->GetUrlRelatifText(path, bin ? TEXTURE_FORM_BIN : TEXTURE_FORM_JPG) ||
        !DownloadPicture(thread, tile, server, path, kFotrixOrdinalTS3, bin, rgb, w, h) ||
        !BuildLoaderTextureBuffer(rgb, w, h, 1, m_Buffer)) {
        Reset();
        return Fail(tile, kTS3Source, "DownloadJPG");
    }
    m_pModel = tile->m_pModel;
    m_pBlob = tile;
    m_nLoadedLevel = 0;
    return TRUE;
}

// The level argument is ignored, as TS3 tiles have one level. Each helper resets and traces its
// own failure, so after a break FALSE can be returned directly.
BOOL CTextureDownloadBlobTS3::Download(CThread* thread, CBlobTS3* tile, int, CServer* server, int form)
{
    constexpr const char* kMethod = "CTextureDownloadBlobTS3::Download";
    try {
        if (!tile || !tile->m_pModel || !server || tile->m_bDownloadTexture.load() == 0 || tile->IsBreakDownload()) {
            Reset();
            return Fail(tile, kTS3Source, kMethod);
        }
        switch (form) {
        case TEXTURE_FORM_DRI: return DownloadTXC(thread, tile, server);
        case TEXTURE_FORM_JPG:
            if (DownloadJPG(thread, tile, server, false)) return TRUE;
            return tile->IsBreakDownload() ? FALSE : DownloadTXC(thread, tile, server);
        case TEXTURE_FORM_BIN:
            if (DownloadJPG(thread, tile, server, true)) return TRUE;
            return tile->IsBreakDownload() ? FALSE : DownloadTXC(thread, tile, server);
        default: Reset(); return Fail(tile, kTS3Source, kMethod);
        }
    } catch (const std::exception&) {
        Reset();
        return Fail(tile, kTS3Source, kMethod);
    }
}

// --- level 4 --------------------------------------------------------------------

void CTextureDownloadBlobTS4::Reset()
{
    m_pModel = nullptr;
    m_pBlob = nullptr;
    m_Buffer.RemoveAll();
    m_nLoadedLevel = -1;
}

int CTextureDownloadBlobTS4::GetModelIndex() const { return IndexOf(m_pModel); }

const char* CTextureDownloadBlobTS4::GetActiveTextureName() const
{
    return m_pModel ? m_pModel->GetActiveTextureName() : nullptr;
}

// With no zipped form here, a DRI request is served by the JPG picture like a JPG request, and
// only BIN takes the other path. There is no second try after a failure.
BOOL CTextureDownloadBlobTS4::Download(CThread* thread, CBlobTS4* tile, int, CServer* server, int form)
{
    constexpr const char* kSource = "BlobTS4Info";
    constexpr const char* kMethod = "CTextureDownloadBlobTS4::Download";
    try {
        // The range test relies on DRI and BIN being the lowest and highest form values, with JPG
        // between them.
        if (!tile || !tile->m_pModel || !server || tile->m_bDownloadTexture.load() == 0 || tile->IsBreakDownload() ||
            form < TEXTURE_FORM_DRI || form > TEXTURE_FORM_BIN) {
            Reset();
            return Fail(tile, kSource, kMethod);
        }
        const bool bin = form == TEXTURE_FORM_BIN;
        CString path;
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        if (!tile->GetUrlRelatifText(path, bin ? TEXTURE_FORM_BIN : TEXTURE_FORM_JPG) ||
            !DownloadPicture(thread, tile, server, path, kFotrixOrdinalTS4, bin, rgb, w, h) ||
            !BuildLoaderTextureBuffer(rgb, w, h, 1, m_Buffer)) {
            Reset();
            return Fail(tile, kSource, "Download");
        }
        m_pModel = tile->m_pModel;
        m_pBlob = tile;
        m_nLoadedLevel = 0;
        return TRUE;
    } catch (const std::exception&) {
        Reset();
        return Fail(tile, kSource, kMethod);
    }
}

// --- cache test -----------------------------------------------------------------

int IsTextureBlobBaseCached(CThread* queue, CBlobBase* tile, int level, CServer* server, int form)
{
    if (!tile) return 0;
    const auto cached = [&](int f) {
        CString path;
        // Without a server or a path there is nothing to look up, which counts as not cached.
        if (!server || !tile->GetUrlRelatifText(level, path, f)) return 0;
        return server->IsCached(queue, path.c_str()) ? 1 : 0;
    };
    const auto notHeld = [&]() {
        // Only JPG above level 2 looks for the picture; JPG at levels 0 to 2, and the other forms
        // at each level, look for the zipped file.
        if (form != TEXTURE_FORM_JPG) return cached(TEXTURE_FORM_DRI);
        return level > 2 ? cached(TEXTURE_FORM_JPG) : cached(TEXTURE_FORM_DRI);
    };
    const CTextureDrape& drape = tile->m_TextureDrape;
    const int wanted = tile->m_Decision.m_nTextureLevel.load();
    if (!drape.HasLevel(wanted, IndexOf(tile->m_pModel))) return notHeld();
    // A held level satisfies BIN whatever its kind, so this has to come before the test for the
    // other kind.
    if (form == TEXTURE_FORM_BIN) return 2;
    if (DrapeHoldsOtherKind(drape, form))
        return form == TEXTURE_FORM_JPG && level > 2 ? cached(TEXTURE_FORM_JPG) : cached(TEXTURE_FORM_DRI);
    if (form == TEXTURE_FORM_DRI) return 2;
    // For the last level of a small drape the zipped file is looked up first: level 3 of four
    // passes as 3 + 1 == 4. If it is not cached, the general choice decides, which at level 3 asks
    // for the JPG.
    if (form == TEXTURE_FORM_JPG && level + 1 == drape.GetLevelCount() && DrapeSmallInOpenGl(drape) &&
        cached(TEXTURE_FORM_DRI))
        return 1;
    return notHeld();
}
