// The detailed model of one super-model cell: its flags of loading, showing
// and release, the quality factors of its detail decisions, and its tile
// set. It is the meeting point of the drawing thread and the loading
// threads: every state word is a 32-bit atomic, and m_nActiveDownload is the
// only lock (-1 while the model's own archive loads, otherwise the number of
// tile downloads running).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "CString.h"
#include "scene/TinXXX.h"

using BOOL = int;

class CBlobSuperModelXXX;
class CViewFrustum;
class CIdentify;
class CThread;
class CSceneExtents;
class CModelInfo;
class CModelStructBase;
class CManagerRequestsBlobsTS4;
class CManagerRequestsBlobsTS3;
class CManagerRequestsBlobsBase;
class CManagerRequestsWmsTexture;

class CModel {
public:
    // Milliseconds a release mark waits before the release is due.
    static constexpr uint32_t kReleaseDelay = 5000;

    CModel() = default;
    CModel(const char* name, CBlobSuperModelXXX* tile) : m_strName(name ? name : ""), m_pSuperModelTile(tile) {}
    ~CModel() = default;
    CModel(const CModel&) = delete;
    CModel& operator=(const CModel&) = delete;

    BOOL Reset();
    void MarkForRelease();
    // now: the tick count; the caller passes it so tests can choose it.
    void UpdateReleaseMark(uint32_t now);
    BOOL IsReleaseDue(uint32_t now);
    BOOL IsBreakDownload() const;
    BOOL StartActiveDownloadModelBase();
    BOOL EndActiveDownloadModelBase(BOOL failed);
    BOOL IncrementActiveDownload();
    BOOL DecrementActiveDownload();
    BOOL CreateStructurBase(CThread* thread, const CModelInfo& info, BOOL throttle);
    BOOL CopyDataFromStructBase(CThread* thread, const CSceneExtents& scene, const CModelStructBase& structure,
                                BOOL throttle);
    BOOL Draw(const CViewFrustum& frustum, uint32_t frameTick, CManagerRequestsBlobsTS4* ts4,
              CManagerRequestsBlobsTS3* ts3, CManagerRequestsBlobsBase* base, CManagerRequestsWmsTexture* wms,
              CIdentify* identify);
    BOOL UnLoadAllTextureFromOpenGl(BOOL all);
    BOOL UnLoadAllTextureFromRamAndOpenGl();
    // The project's drape theme, through the super-model tile: null and -1
    // without a tile or without a selected theme.
    const char* GetActiveTextureName() const;
    int GetIndex() const;
    BOOL ReadFileM3D(const CByteArray& bytes);

    bool IsLoaded() const { return m_bStructureCreated.load() == 1 && m_bDataCopied.load() == 1; }
    bool IsDrawable() const { return IsLoaded() && m_bShow.load() == 1 && m_bMarkRelease.load() != 1; }
    // The model's base download runs and has taken neither structure nor data.
    bool IsBaseDownloadFresh() const
    {
        return m_nActiveDownload.load() == -1 && m_bStructureCreated.load() == 0 && m_bDataCopied.load() == 0;
    }

    CString m_strName;
    CBlobSuperModelXXX* m_pSuperModelTile = nullptr;
    double m_dTinCellSize = 0;
    uint32_t m_nTinMaxTextureDimension = 0;
    CTinXXX m_Tin;
    std::atomic<int32_t> m_bShow{0};
    std::atomic<int32_t> m_bDataCopied{0};
    std::atomic<int32_t> m_bStructureCreated{0};
    std::atomic<int32_t> m_nActiveDownload{0};
    std::atomic<int32_t> m_bMarkRelease{0};
    std::atomic<uint32_t> m_dwTimeMarkRelease{0};
    std::atomic<int32_t> m_bReleased{0};
    std::atomic<uint32_t> m_dwTimeStartDownloadBase{0};
    std::atomic<uint32_t> m_dwTimeEndDownloadBase{0};
    // Threads of the project that hold the model for a moment (the release
    // thread waits for 0).
    std::atomic<int32_t> m_nUsers{0};
    double m_dQualitySuperModel = 0, m_dQualityTS4 = 0, m_dQualityTS3 = 0, m_dQualityTexture = 0;

private:
    void ClearLoadState();
};
