// The download request managers as the coarse terrain and the project call
// them: each records the proposals it gets (the measures are what a real
// manager ranks by) and does no downloading. The request managers replace
// these classes in place, with the same names and calls.
#pragma once

#include <cstdint>
#include <string>

#include "scene/ViewFrustum.h"

class CModel;
class CBlobSuperModelXXX;
class CProject;

// What one proposal carried.
struct CProposal {
    const void* object = nullptr;
    CTileMeasures measures;
};

class CManagerRequestsBase {
public:
    virtual ~CManagerRequestsBase() = default;
    void SetUserAgent(const char* agent) { m_userAgent = agent ? agent : ""; }
    const std::string& GetUserAgent() const { return m_userAgent; }
    // Per-frame step; idle, nothing to hand over.
    BOOL Processing(CProject*) { ++m_frames; return 0; }
    BOOL Reset() { m_count = 0; m_last = CProposal{}; return 1; }
    int GetProposalCount() const { return m_count; }
    const CProposal& GetLastProposal() const { return m_last; }
    int GetFrameCount() const { return m_frames; }

protected:
    BOOL Record(const void* object, int minDistance, int maxDistance, uint32_t area, uint32_t visibleArea)
    {
        ++m_count;
        m_last.object = object;
        m_last.measures = {minDistance, maxDistance, area, visibleArea};
        return 1;
    }

private:
    std::string m_userAgent;
    int m_count = 0;
    int m_frames = 0;
    CProposal m_last;
};

class CManagerRequestsModelsHighRes : public CManagerRequestsBase {
public:
    BOOL ProposeRequest(CModel* model, int minDistance, int maxDistance, uint32_t area, uint32_t visibleArea)
    {
        return Record(model, minDistance, maxDistance, area, visibleArea);
    }
};

class CManagerRequestsBlobsTS4 : public CManagerRequestsBase {
public:
    BOOL ProposeRequest(const void* tile, int a, int b, uint32_t c, uint32_t d) { return Record(tile, a, b, c, d); }
    BOOL ProposeRequestChildren(const void* tile, int a, int b, uint32_t c, uint32_t d)
    {
        ++m_children;
        return Record(tile, a, b, c, d);
    }
    int m_children = 0;
};

class CManagerRequestsBlobsTS3 : public CManagerRequestsBlobsTS4 {};

class CManagerRequestsBlobsBase : public CManagerRequestsBase {
public:
    BOOL ProposeRequest(const void* tile, int a, int b, uint32_t c, uint32_t d) { return Record(tile, a, b, c, d); }
    BOOL ProposeRequestMesh(const void* tile, int a, int b, uint32_t c, uint32_t d)
    {
        ++m_meshes;
        return Record(tile, a, b, c, d);
    }
    int m_meshes = 0;
};

class CManagerRequestsWmsTexture : public CManagerRequestsBase {
public:
    BOOL Connect(void* control) { m_connected = control != nullptr; return m_connected ? 1 : 0; }
    // The map service of a raster overlay: the address, type, layers and
    // image settings are kept (the credentials are not); connects when the
    // control and the address are given.
    BOOL Connect(void* control, const char* address, long type, const char* layers, const char*, const char*,
                 const char* imageType, long quality, const char* srs)
    {
        m_address = address ? address : "";
        m_type = type;
        m_layers = layers ? layers : "";
        m_imageType = imageType ? imageType : "";
        m_quality = quality;
        m_srs = srs ? srs : "";
        m_connected = control != nullptr && !m_address.empty();
        return m_connected ? 1 : 0;
    }
    std::string m_address, m_layers, m_imageType, m_srs;
    long m_type = 0, m_quality = 0;
    BOOL CalculateTheBestTextureRequestFromFrame(const void* tile, int a, int b, uint32_t c, uint32_t d)
    {
        return Record(tile, a, b, c, d);
    }
    bool m_connected = false;
};

// The five managers a frame hands to the terrain.
struct CRequestManagers {
    CManagerRequestsModelsHighRes* highRes = nullptr;
    CManagerRequestsBlobsTS4* ts4 = nullptr;
    CManagerRequestsBlobsTS3* ts3 = nullptr;
    CManagerRequestsBlobsBase* base = nullptr;
    CManagerRequestsWmsTexture* wms = nullptr;
};
