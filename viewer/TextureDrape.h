// The orthophoto texture of one terrain object: a pyramid of up to six
// levels, of which at most two are held as bytes (a kept slot that stays
// after upload, a staging slot freed by the next upload attempt) and at most
// one lives in OpenGL.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Collections.h"
#include "CString.h"
#include "GlHeaders.h"
#include "TextureBuffer.h"

class CTextureDrape {
public:
    // Milliseconds a failed level download keeps a level from being chosen,
    // and the value the stamp table starts with.
    static constexpr uint32_t kRetryValue = 5000;

    CTextureDrape();
    ~CTextureDrape();
    CTextureDrape(const CTextureDrape&) = delete;
    CTextureDrape& operator=(const CTextureDrape&) = delete;

    // TRUE when an OpenGL texture was deleted.
    BOOL Reset();
    BOOL HasLevel(int level, int modelIndex) const;
    int ChooseLevel(unsigned int n, double d, double f) const;
    BOOL LoadTextureFromMemory(int modelIndex, int level, const CByteArray& buffer, BOOL keep);
    BOOL LoadTextureFromFile(int modelIndex, const char* path, BOOL keep);
    BOOL LoadFromOpenGl(int wantedLevel);
    BOOL CreateTextureFromOpenGl(int level);
    BOOL Bind(BOOL selectUnit0);
    BOOL UnLoadFromOpenGlIfIdle(uint32_t now, uint32_t wait);
    BOOL IsUsable(int level, uint32_t frameStartTick);
    BOOL SetLevelCount(int n);

    // A loader thread records the tick of a failed download of a level.
    void SetLevelStamp(int level, uint32_t tick);
    uint32_t GetLevelStamp(int level) const;

    int GetModelIndex() const { return m_modelIndex.load(); }
    int GetLevelCount() const { return m_levelCount; }
    int GetPixelKind() const { return m_pixelKind; }
    int GetPixelFormat() const { return m_pixelFormat; }
    GLuint GetTextureName() const { return m_textureName; }
    int GetLevelInOpenGl() const { return m_levelInOpenGl; }
    int GetWidthInOpenGl() const { return m_widthInOpenGl; }
    int GetHeightInOpenGl() const { return m_heightInOpenGl; }
    uint32_t GetTimeOfUse() const { return m_timeOfUse; }
    // A child tile that draws with this drape keeps it from the idle sweep.
    void SetTimeOfUse(uint32_t tick) { m_timeOfUse = tick; }
    int GetKeptLevel() const { return m_kept.level; }
    int GetKeptWidth() const { return m_kept.width; }
    int GetKeptHeight() const { return m_kept.height; }
    int GetStagingLevel() const { return m_staging.level; }
    int GetMayUpload() const { return m_mayUpload; }

private:
    // A level's bytes with the pixel kind, format and components they were
    // handed over with: each slot uploads with its own.
    struct Slot {
        int pixelCount = 0;
        int width = 0;
        int height = 0;
        std::vector<uint8_t> bytes;
        // Read without a lock by the loaders' HasLevel.
        std::atomic<int> level{-1};
        int pixelKind = 0;
        int pixelFormat = 0;
        int components = 0;
        void Clear();
    };

    BOOL Refuse(const char* method);
    void DeleteTexture(bool* deleted);
    Slot* SlotOf(int level);

    std::atomic<int> m_modelIndex{-1};
    int m_levelCount = kMaxDrapeLevels;
    int m_pixelKind = 0;
    int m_pixelFormat = 0;
    int m_components = 0;
    GLuint m_textureName = static_cast<GLuint>(-1);
    std::atomic<int> m_levelInOpenGl{-1};
    int m_widthInOpenGl = 0;
    int m_heightInOpenGl = 0;
    int m_pixelCountInOpenGl = 0;
    Slot m_kept;
    Slot m_staging;
    uint32_t m_timeOfUse = 0;
    std::atomic<uint32_t> m_stamps[kMaxDrapeLevels];
    int m_mayUpload = 1;
};

// The largest texture side of the current context (a conservative 2048 when
// no context answers).
int GetMaxTextureSize();
