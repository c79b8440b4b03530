/*
 * Attaches shared CTexture objects to texture entries and binds them for drawing. Load looks the
 * key up in the slot's cache and either adds a use or creates the texture; Release takes the use
 * back and deletes the texture with the last one. Both build the key from the name and the colour,
 * so these must not change in between. One mutex guards all slots.
 */
#include "TextureGl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>

#include "Clock.h"
#include "SorvexViewerCtrl.h"
#include "Texture.h"
#include "scene/Project.h"

namespace {

struct CacheSlot {
    // Both maps are filled and erased together under the same key, so an entry in one always has
    // its partner in the other.
    std::map<std::string, CTexture*> textures;
    std::map<std::string, int> counts;
};

std::mutex g_cacheMutex;
CacheSlot g_cache[kTextureCacheSlots];

// A slot outside the table falls on its nearest end: -1 becomes 0 and 12 becomes 9.
int clampSlot(int slot) { return std::clamp(slot, 0, kTextureCacheSlots - 1); }

bool isColorComponent(int v) { return v >= 0 && v <= 255; }

}  // namespace

CTextureGl::CTextureGl(int slot) : m_slot(clampSlot(slot)) {}

CTextureGl::CTextureGl(int slot, const char* path, float repetitionsS, float repetitionsT, int transparentR,
                       int transparentG, int transparentB, int tolerance)
    : m_slot(clampSlot(slot)), m_name(path ? path : ""), m_repetitionsS(repetitionsS),
      m_repetitionsT(repetitionsT), m_transparentR(transparentR), m_transparentG(transparentG),
      m_transparentB(transparentB), m_tolerance(tolerance)
{
}

CTextureGl::CTextureGl(int slot, const VortanaBitmap* bitmap, float repetitionsS, float repetitionsT,
                       int transparentR, int transparentG, int transparentB, int tolerance)
    : m_slot(clampSlot(slot)), m_bitmap(bitmap), m_repetitionsS(repetitionsS), m_repetitionsT(repetitionsT),
      m_transparentR(transparentR), m_transparentG(transparentG), m_transparentB(transparentB),
      m_tolerance(tolerance)
{
    // Only the pointer to the bitmap is kept, so the bitmap must live until Load has run.
    char name[64];
    std::snprintf(name, sizeof name, "%u.%ld", unsigned(reinterpret_cast<uintptr_t>(bitmap)), long(Rand15()));
    m_name = name;
}

CTextureGl::~CTextureGl() { Release(); }

void CTextureGl::GetRepetitions(float* s, float* t) const
{
    *s = m_repetitionsS > 0 ? m_repetitionsS : 0.0f;
    *t = m_repetitionsT > 0 ? m_repetitionsT : 0.0f;
}

// "Brick.jpg" without a transparent colour gives "BRICK.JPG#-1,-1,-1". The repetitions are left
// out because they belong to the object, not to the shared image.
std::string CTextureGl::CacheKey() const
{
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "#%ld,%ld,%ld", long(m_transparentR), long(m_transparentG),
                  long(m_transparentB));
    std::string key = m_name + numbers;
    for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

BOOL CTextureGl::Load()
{
    // An object that already holds a texture gets FALSE and no second use, so it never counts more
    // than once.
    if (m_texture || m_name.empty()) return FALSE;
    const std::string key = CacheKey();
    // The lock is held while the image loads too: a second thread asking for the same key waits
    // and then finds the finished texture instead of making another.
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    CacheSlot& slot = g_cache[m_slot];
    auto found = slot.textures.find(key);
    if (found != slot.textures.end()) {
        m_texture = found->second;
        ++slot.counts[key];
        return TRUE;
    }
    int kind;
    int r = 0, g = 0, b = 0, tolerance = 0;
    if (m_transparentR == -1 && m_transparentG == -1 && m_transparentB == -1) {
        kind = 1;
    } else if (isColorComponent(m_transparentR) && isColorComponent(m_transparentG) &&
               isColorComponent(m_transparentB)) {
        // The components go in as red, blue, green: files made for this
        // order rely on it.
        kind = 2;
        r = m_transparentR;
        g = m_transparentB;
        b = m_transparentG;
        tolerance = m_tolerance;
    } else {
        // Nothing enters the cache on failure, and GetRepetitions answers 1 for both directions
        // from here on.
        m_repetitionsS = m_repetitionsT = 1.0f;
        return FALSE;
    }
    auto* texture = new CTexture();
    const BOOL made = m_bitmap ? texture->CreateFromBitmap(m_bitmap, 3, kind, r, g, b, tolerance)
                               : texture->Load(m_name.c_str(), 3, kind, r, g, b, tolerance);
    if (!made) {
        delete texture;
        m_repetitionsS = m_repetitionsT = 1.0f;
        return FALSE;
    }
    slot.textures[key] = texture;
    slot.counts[key] = 1;
    m_texture = texture;
    return TRUE;
}

void CTextureGl::Release()
{
    if (m_texture && !m_name.empty()) {
        const std::string key = CacheKey();
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        CacheSlot& slot = g_cache[m_slot];
        auto count = slot.counts.find(key);
        auto texture = slot.textures.find(key);
        // A reset of the slot may have freed the texture already.
        if (count != slot.counts.end() && texture != slot.textures.end() && texture->second == m_texture) {
            if (count->second <= 1) {
                delete texture->second;
                slot.textures.erase(texture);
                slot.counts.erase(count);
            } else {
                --count->second;
            }
        }
    }
    // The name is cleared last because the key needs it. With an empty name Load returns FALSE, so
    // a released object cannot be loaded again.
    m_name.clear();
    m_texture = nullptr;
}

void CTextureGl::Draw(CIdentify* identify, double, double, float, float)
{
    // A picking pass runs without any texture, just as an entry without an image does.
    if (identify || !m_texture) {
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
        glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    glEnable(GL_TEXTURE_2D);
    m_texture->Bind(GL_MODULATE);
    // GL stores the wrap modes in the texture object, which several entries may share with
    // different repetitions, so they are set again after each bind.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, m_repetitionsS > 1.0f ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, m_repetitionsT > 1.0f ? GL_REPEAT : GL_CLAMP_TO_EDGE);
}

void CTextureGl::ResetTextureCache(int slot)
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    CacheSlot& s = g_cache[clampSlot(slot)];
    // Entries that still point at these textures must not draw any more; their later Release finds
    // no cache entry and only clears their own fields.
    for (auto& entry : s.textures) delete entry.second;
    s.textures.clear();
    s.counts.clear();
}

int CTextureGl::CacheUseCount(int slot, const std::string& key)
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    const CacheSlot& s = g_cache[clampSlot(slot)];
    auto it = s.counts.find(key);
    return it == s.counts.end() ? 0 : it->second;
}

void ResetTextureCache(int slot) { CTextureGl::ResetTextureCache(slot); }

int TextureSlotOfProject(const CProject* project)
{
    return project && project->m_pControl ? int(project->m_pControl->GetTextureSlot()) : 0;
}
