// The texture of the objects that follow in a graphic-object file. Loaded
// textures are shared through a process-wide cache with use counts, one slot
// per viewer of the process (the viewer's instance number picks it), keyed by
// the upper-case "name#r,g,b" of the image and its transparent colour.
#pragma once

#include <string>

#include "Gdi.h"
#include "GraphicObject.h"

class CTexture;

// One slot per viewer of the process table.
constexpr int kTextureCacheSlots = 10;

class CTextureGl : public CGraphicObject {
public:
    // No image: texturing off; never loads.
    explicit CTextureGl(int slot = 0);
    CTextureGl(int slot, const char* path, float repetitionsS, float repetitionsT, int transparentR,
               int transparentG, int transparentB, int tolerance);
    // From a bitmap; its name holds a random number, so it is never shared.
    CTextureGl(int slot, const VortanaBitmap* bitmap, float repetitionsS, float repetitionsT, int transparentR,
               int transparentG, int transparentB, int tolerance);
    ~CTextureGl() override;

    BOOL IsTexture() const override { return TRUE; }
    // Each repetition, 0 when not above 0.
    void GetRepetitions(float* s, float* t) const;
    // Attaches the shared texture (made on first use); TRUE when attached.
    BOOL Load();
    // Gives the shared texture back, empties the name.
    void Release();
    void Draw(CIdentify* identify, double angleA, double angleB, float distance, float heightLimit) override;

    // Frees every texture of the slot whatever the use counts.
    static void ResetTextureCache(int slot);
    // Use count of a cache key (tests and diagnostics); 0 when absent.
    static int CacheUseCount(int slot, const std::string& key);
    std::string CacheKey() const;
    CTexture* GetTexture() const { return m_texture; }

    int m_slot = 0;
    std::string m_name;
    const VortanaBitmap* m_bitmap = nullptr;
    float m_repetitionsS = 1.0f, m_repetitionsT = 1.0f;
    int m_transparentR = -1, m_transparentG = -1, m_transparentB = -1;
    int m_tolerance = 0;
    CTexture* m_texture = nullptr;
};

// The cache slot of a viewer's graphics.
void ResetTextureCache(int slot);
class CProject;
// The slot of the viewer that owns a project (0 without one).
int TextureSlotOfProject(const CProject* project);
