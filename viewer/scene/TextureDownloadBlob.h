// The texture loaders of the terrain tiles: each fetches one level of a
// tile's texture in one of the three texture forms (0 the zipped drape
// buffer ".dri.zip", 1 a JPEG, 2 a ".bin" JPEG 2000 code-stream), decodes
// pictures through its own hidden map-control instance and keeps the level
// as a texture buffer until the request manager hands it to the tile and
// resets the loader. A failed load resets the loader.
#pragma once

#include <cstdint>

#include "Collections.h"

using BOOL = int;

class CModel;
class CBlobBase;
class CBlobTS3;
class CBlobTS4;
class CServer;
class CThread;

class CTextureDownloadBlobBase {
public:
    CTextureDownloadBlobBase() = default;
    ~CTextureDownloadBlobBase() { Reset(); }
    CTextureDownloadBlobBase(const CTextureDownloadBlobBase&) = delete;
    CTextureDownloadBlobBase& operator=(const CTextureDownloadBlobBase&) = delete;

    void Reset();
    // Loads the level (the managers pass the tile's texture level) in the
    // form, with the zipped buffer as the fall-back of the picture forms.
    BOOL Download(CThread* thread, CBlobBase* tile, int level, CServer* server, int form);
    // The model's drape-theme index, -1 without a model.
    int GetModelIndex() const;
    const char* GetActiveTextureName() const;

    CModel* m_pModel = nullptr;
    CBlobBase* m_pBlob = nullptr;
    CByteArray m_Buffer;
    int32_t m_nLoadedLevel = -1;

private:
    BOOL LoadZipped(CThread* thread, CBlobBase* tile, int level, CServer* server);
    BOOL LoadPicture(CThread* thread, CBlobBase* tile, int level, CServer* server, bool bin);
    BOOL Loaded(CBlobBase* tile, int level);
};

class CTextureDownloadBlobTS3 {
public:
    CTextureDownloadBlobTS3() = default;
    ~CTextureDownloadBlobTS3() { Reset(); }
    CTextureDownloadBlobTS3(const CTextureDownloadBlobTS3&) = delete;
    CTextureDownloadBlobTS3& operator=(const CTextureDownloadBlobTS3&) = delete;

    void Reset();
    // The level argument is not used: a level-3 tile has one level.
    BOOL Download(CThread* thread, CBlobTS3* tile, int level, CServer* server, int form);
    int GetModelIndex() const;
    const char* GetActiveTextureName() const;

    CModel* m_pModel = nullptr;
    CBlobTS3* m_pBlob = nullptr;
    CByteArray m_Buffer;
    int32_t m_nLoadedLevel = -1;

private:
    BOOL DownloadTXC(CThread* thread, CBlobTS3* tile, CServer* server);
    BOOL DownloadJPG(CThread* thread, CBlobTS3* tile, CServer* server, bool bin);
};

class CTextureDownloadBlobTS4 {
public:
    CTextureDownloadBlobTS4() = default;
    ~CTextureDownloadBlobTS4() { Reset(); }
    CTextureDownloadBlobTS4(const CTextureDownloadBlobTS4&) = delete;
    CTextureDownloadBlobTS4& operator=(const CTextureDownloadBlobTS4&) = delete;

    void Reset();
    // Forms 0 and 1 load the JPEG, form 2 the ".bin"; there is no fall-back.
    BOOL Download(CThread* thread, CBlobTS4* tile, int level, CServer* server, int form);
    int GetModelIndex() const;
    const char* GetActiveTextureName() const;

    CModel* m_pModel = nullptr;
    CBlobTS4* m_pBlob = nullptr;
    CByteArray m_Buffer;
    int32_t m_nLoadedLevel = -1;
};

// Whether a base-tile texture request can be served from the disk cache of
// the requesting thread's downloader: 0 not cached, 1 cached, 2 nothing to
// fetch (the drape already holds the level in a kind the form accepts).
int IsTextureBlobBaseCached(CThread* queue, CBlobBase* tile, int level, CServer* server, int form);
