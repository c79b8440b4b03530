// A level-3 terrain tile of a detailed model: a block of 4 x 4 base cells
// with its own mesh, a one-level texture drape and a map-service texture.
// When the view comes close it downloads the meshes of its base children at
// once and lets them draw in its place. Same threading rules as CBlobBase.
#pragma once

#include "scene/BlobTSLevel.h"

class CBlobBase;
class CBlobTS4;
class CBlobTS3Info;
class CViewFrustum;
class CManagerRequestsBlobsTS3;
class CManagerRequestsBlobsBase;

class CBlobTS3 : public CBlobTSLevel<CBlobTS3, CBlobBase, CBlobTS3Info> {
public:
    CBlobTS3();
    ~CBlobTS3();

    BOOL BeginDownloadMeshChildrents();
    BOOL CopyWMSTextureFromStructBase(const CByteArray& pixels, int width, int height);
    BOOL GetUrlRelatifText(CString& path, int form) const;
    BOOL CalculateVisibilityAndTextureSize(const CViewFrustum& frustum, CManagerRequestsBlobsTS3* ts3,
                                           CManagerRequestsWmsTexture* wms);
    BOOL Draw(const CViewFrustum& frustum, uint32_t frameTick, CManagerRequestsBlobsTS3* ts3,
              CManagerRequestsBlobsBase* base, CManagerRequestsWmsTexture* wms, CIdentify* identify);

    CBlobTS4* m_pParent = nullptr;

private:
    friend class CBlobTSLevel<CBlobTS3, CBlobBase, CBlobTS3Info>;
    static constexpr const char* kSource = "BlobTS3";
    static constexpr int kLevel = 3;
    static constexpr int kThemeType = 14;
    // The tile's own drape, its level-4 parent's, the super-model tile's.
    static constexpr int kDrawSources = 3;
    static constexpr bool TraceWmsOff() { return false; }
    static void PassWmsFromServer(CBlobBase& child, BOOL value);
    void ResetLinks() { m_pParent = nullptr; }
    bool UpperBreaks();
    bool MayTakeMesh() const;
    CTextureDrape* SourceDrape(int source, bool& mustBeUsable);
    CWMSTexture* SourceWms(int source);
    void KeepDrape(int source, CTextureDrape& drape);
    void KeepWms(int source, CWMSTexture& texture);
};
