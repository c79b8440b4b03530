// A level-4 terrain tile of a detailed model: a block of 4 x 4 level-3
// cells, the top level a model archive delivers. Like CBlobTS3 one level up;
// its break test asks the model.
#pragma once

#include "scene/BlobTSLevel.h"

class CBlobTS3;
class CBlobTS4Info;
class CViewFrustum;
class CManagerRequestsBlobsTS4;
class CManagerRequestsBlobsTS3;
class CManagerRequestsBlobsBase;

class CBlobTS4 : public CBlobTSLevel<CBlobTS4, CBlobTS3, CBlobTS4Info> {
public:
    CBlobTS4();
    ~CBlobTS4();

    BOOL LockChildrents();
    BOOL CopyWMSTextureFromStructBase(const CByteArray& pixels, int width, int height);
    BOOL GetUrlRelatifText(CString& path, int form) const;
    BOOL CalculateVisibilityAndTextureSize(const CViewFrustum& frustum, CManagerRequestsBlobsTS4* ts4);
    BOOL Draw(const CViewFrustum& frustum, uint32_t frameTick, CManagerRequestsBlobsTS4* ts4,
              CManagerRequestsBlobsTS3* ts3, CManagerRequestsBlobsBase* base, CManagerRequestsWmsTexture* wms,
              CIdentify* identify);

private:
    friend class CBlobTSLevel<CBlobTS4, CBlobTS3, CBlobTS4Info>;
    static constexpr const char* kSource = "BlobTS4";
    static constexpr int kLevel = 4;
    static constexpr int kThemeType = 15;
    // The tile's own drape, the super-model tile's.
    static constexpr int kDrawSources = 2;
    static constexpr bool TraceWmsOff() { return true; }
    static void PassWmsFromServer(CBlobTS3& child, BOOL value);
    void ResetLinks() {}
    bool UpperBreaks();
    bool MayTakeMesh() const { return true; }
    CTextureDrape* SourceDrape(int source, bool& mustBeUsable);
    CWMSTexture* SourceWms(int source);
    void KeepDrape(int source, CTextureDrape& drape);
    void KeepWms(int source, CWMSTexture& texture);
};
