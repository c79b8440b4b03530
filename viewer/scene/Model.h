// The detailed model of one super-model cell: its flags of loading, showing
// and release, the quality factors of its detail decisions, and its tile set
// (empty until the detailed terrain fills it).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "CString.h"

using BOOL = int;

class CBlobSuperModelXXX;
class CViewFrustum;
class CIdentify;

// The tile set of a model; empty until the detailed terrain exists.
class CTinXXX {
public:
    BOOL Reset() { return 1; }
    // Height at a world point; -100000 where the set has no tile.
    double TinEvaluate(double, double) const { return -100000.0; }
    BOOL IsPointInside(double, double) const { return 0; }
    BOOL WMSDisconnect() { return 1; }
    void* GetBlobBase(uint32_t) const { return nullptr; }
    void* GetBlobTS3(uint32_t) const { return nullptr; }
    void* GetBlobTS4(uint32_t) const { return nullptr; }
    BOOL UnLoadAllTextureFromOpenGl(BOOL) { return 0; }
    BOOL UnLoadAllTextureFromRamAndOpenGl() { return 1; }
};

class CModel {
public:
    // Milliseconds a release mark waits before the release is due.
    static constexpr uint32_t kReleaseDelay = 5000;

    CModel() = default;
    CModel(const char* name, CBlobSuperModelXXX* tile) : m_strName(name), m_pSuperModelTile(tile) {}
    CModel(const CModel&) = delete;
    CModel& operator=(const CModel&) = delete;

    BOOL Reset();
    void MarkForRelease();
    // now: the tick count; the caller passes it so tests can choose it.
    void UpdateReleaseMark(uint32_t now);
    BOOL IsReleaseDue(uint32_t now);
    BOOL UnLoadAllTextureFromOpenGl(BOOL all) { return m_Tin.UnLoadAllTextureFromOpenGl(all); }
    BOOL UnLoadAllTextureFromRamAndOpenGl() { return m_Tin.UnLoadAllTextureFromRamAndOpenGl(); }
    // Nothing to draw until the detailed terrain exists.
    BOOL Draw(const CViewFrustum&, uint32_t, CIdentify*) { return 0; }
    bool IsLoaded() const { return m_bStructureCreated.load() == 1 && m_bDataCopied.load() == 1; }
    bool IsDrawable() const { return IsLoaded() && m_bShow.load() == 1 && m_bMarkRelease.load() != 1; }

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
    std::atomic<int32_t> m_nUsers{0};
    double m_dQualitySuperModel = 0, m_dQualityTS4 = 0, m_dQualityTS3 = 0, m_dQualityTexture = 0;
};
