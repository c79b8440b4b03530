/*
 * Holds the texture of one terrain object and moves its levels from byte buffers into OpenGL.
 * LoadTextureFromMemory checks a buffer and copies it into the kept or the staging slot;
 * LoadFromOpenGl then picks a held level, CreateTextureFromOpenGl uploads that slot in place of
 * the old texture, and Bind makes it current for drawing. Level -1 marks an empty slot or no
 * texture. The model index, the levels and the failure stamps are atomic because loader threads
 * use them; the methods that touch OpenGL need its context current.
 */
#include "TextureDrape.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Clock.h"
#include "GlExtensions.h"
#include "Trace.h"

namespace {

constexpr GLuint kNoTexture = static_cast<GLuint>(-1);

void Trace(const char* method) { TraceError(0, "TextureDrape", method, 0); }

void SetTextureParameters()
{
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

}  // namespace

int GetMaxTextureSize()
{
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size > 0 ? size : 2048;
}

void CTextureDrape::Slot::Clear()
{
    pixelCount = width = height = 0;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(bytes);
    level = -1;
    pixelKind = pixelFormat = components = 0;
}

CTextureDrape::CTextureDrape()
{
    for (auto& stamp : m_stamps) stamp.store(kRetryValue);
}

CTextureDrape::~CTextureDrape()
{
    m_modelIndex.exchange(-1);
    DeleteTexture(nullptr);
}

void CTextureDrape::DeleteTexture(bool* deleted)
{
    if (m_textureName != kNoTexture) {
        glDeleteTextures(1, &m_textureName);
        if (deleted) *deleted = true;
    }
    m_textureName = kNoTexture;
    m_levelInOpenGl = -1;
    m_widthInOpenGl = m_heightInOpenGl = m_pixelCountInOpenGl = 0;
}

CTextureDrape::Slot* CTextureDrape::SlotOf(int level)
{
    // Empty slots carry level -1, so without this test a search for -1 would return one of them as
    // a match.
    if (level < 0) return nullptr;
    if (m_kept.level == level) return &m_kept;
    if (m_staging.level == level) return &m_staging;
    return nullptr;
}

// Drops the texture, both slots and the stamps but keeps the model index and the level count.
BOOL CTextureDrape::Reset()
{
    bool deleted = false;
    DeleteTexture(&deleted);
    m_pixelKind = m_pixelFormat = m_components = 0;
    m_kept.Clear();
    m_staging.Clear();
    m_timeOfUse = 0;
    // The table is cleared rather than freed: loader threads may write a
    // stamp at any time.
    for (auto& stamp : m_stamps) stamp.store(kRetryValue);
    m_mayUpload = 1;
    return deleted ? TRUE : FALSE;
}

BOOL CTextureDrape::HasLevel(int level, int modelIndex) const
{
    const int own = m_modelIndex.load();
    if (own >= 0 && own != modelIndex) return FALSE;
    if (level < 0) return FALSE;
    return level == m_levelInOpenGl || level == m_kept.level || level == m_staging.level;
}

void CTextureDrape::SetLevelStamp(int level, uint32_t tick)
{
    if (level >= 0 && level < kMaxDrapeLevels) m_stamps[level].store(tick);
}

uint32_t CTextureDrape::GetLevelStamp(int level) const
{
    return level >= 0 && level < kMaxDrapeLevels ? m_stamps[level].load() : kRetryValue;
}

int CTextureDrape::ChooseLevel(unsigned int n, double d, double f) const
{
    // The threshold grows fourfold per level: 5000 passes 1024 and 4096 but not 16384, so it gives
    // level 2, if the level count allows it.
    const double r = static_cast<double>(n) / d * f;
    int level = 0;
    double threshold = 1024.0;
    while (r > threshold && level < m_levelCount - 1) {
        threshold *= 4.0;
        ++level;
    }
    // A level whose download failed a moment ago gives way to the nearest
    // coarser level without a recent failure. The initial value marks "no
    // failure recorded".
    const uint32_t now = GetTickCount();
    auto failedRecently = [&](int k) {
        const uint32_t stamp = k < kMaxDrapeLevels ? m_stamps[k].load() : kRetryValue;
        // Unsigned subtraction survives the wrap of the tick counter: a stamp 1000 before the wrap
        // and a now of 1000 after it differ by 2000, still a recent failure.
        return stamp != kRetryValue && static_cast<uint32_t>(now - stamp) < kRetryValue;
    };
    if (level >= 0 && failedRecently(level)) {
        int k = level - 1;
        while (k >= 0 && failedRecently(k)) --k;
        // When the coarser levels have failed too, level 0 is returned anyway, so the caller still
        // gets a level to ask for.
        level = k < 0 ? 0 : k;
    }
    return level;
}

// A refused buffer costs the drape its texture, slots and stamps, so what was shown before is gone
// as well.
BOOL CTextureDrape::Refuse(const char* method)
{
    Trace(method);
    Reset();
    return FALSE;
}

BOOL CTextureDrape::LoadTextureFromMemory(int modelIndex, int level, const CByteArray& buffer, BOOL keep)
{
    m_levelCount = kMaxDrapeLevels;
    m_modelIndex.exchange(modelIndex);
    const char* method = "LoadTextureFromMemory";
    // The level is checked against six, not against the count of an earlier buffer. A level
    // already held in a slot is refused; one held only in OpenGL is not.
    if (level < 0 || level >= m_levelCount || SlotOf(level)) return Refuse(method);
    const uint8_t* p = buffer.GetData();
    const size_t length = static_cast<size_t>(buffer.GetSize());
    const size_t header = level == 0 ? 24 : 16;
    if (length < header) return Refuse(method);
    size_t at = 0;
    int levelCount = m_levelCount;
    if (level == 0) {
        levelCount = ReadInt32(p);
        at = 8;  // the written pixel kind is not trusted
        // The stamp table has six entries: counts outside 1..6 are refused.
        if (levelCount < 1 || levelCount > kMaxDrapeLevels) return Refuse(method);
    }
    const int format = ReadInt32(p + at);
    const int components = ReadInt32(p + at + 4);
    const int width = ReadInt32(p + at + 8);
    const int height = ReadInt32(p + at + 12);
    const int kind = PixelKindOfFormat(format);
    if (!kind) return Refuse(method);
    const int maxSide = GetMaxTextureSize();
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide) return Refuse(method);
    // The driver reads as many bytes per pixel as the format says: the
    // components must say the same, or the upload would read past the data.
    if (kind == kPixelKindRaw && components != BytesPerPixelOfFormat(format)) return Refuse(method);
    const int64_t size = TextureDataSize(kind, components, width, height);
    // length is at least header here, so the subtraction cannot wrap. A 256 x 256 RGB level 0
    // needs 24 + 196608 bytes; extra bytes are accepted and ignored.
    if (size < 0 || length - header < static_cast<uint64_t>(size)) return Refuse(method);
    Slot* slot = nullptr;
    if (keep) {
        // Keeping a level requires an empty staging slot, while an earlier kept level is simply
        // replaced.
        if (m_staging.level >= 0) return Refuse(method);
        slot = &m_kept;
    } else {
        slot = &m_staging;
    }
    if (level == 0) m_levelCount = levelCount;
    slot->width = width;
    slot->height = height;
    slot->pixelCount = width * height;
    slot->bytes.assign(p + header, p + header + size);
    slot->level = level;
    slot->pixelKind = kind;
    slot->pixelFormat = format;
    slot->components = components;
    m_pixelKind = kind;
    m_pixelFormat = format;
    m_components = components;
    return TRUE;
}

// The file is taken as level 0. One that cannot be opened or read leaves the drape as it was;
// contents that fail the checks, an empty file included, reset it.
BOOL CTextureDrape::LoadTextureFromFile(int modelIndex, const char* path, BOOL keep)
{
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(path, ec)) return FALSE;
    std::ifstream in(path, std::ios::binary);
    if (!in) return FALSE;
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length < 0 || length > INT32_MAX) return FALSE;
    in.seekg(0);
    CByteArray bytes;
    bytes.SetSize(static_cast<int>(length));
    if (length > 0 && !in.read(reinterpret_cast<char*>(bytes.GetData()), length)) return FALSE;
    return LoadTextureFromMemory(modelIndex, 0, bytes, keep);
}

// Moves the texture to the wanted level, or towards it with what the slots hold. TRUE means a new
// texture was uploaded; FALSE also covers a wanted level that is already there.
BOOL CTextureDrape::LoadFromOpenGl(int wanted)
{
    const int current = m_levelInOpenGl;
    if (m_mayUpload == 0 && current >= 0) return FALSE;
    if (wanted < 0 || wanted >= m_levelCount) {
        Trace("LoadFromOpenGl");
        glBindTexture(GL_TEXTURE_2D, 0);
        return FALSE;
    }
    if (wanted == current) return FALSE;
    const int staged = m_staging.level;
    const int kept = m_kept.level;
    if (wanted == staged || wanted == kept) return CreateTextureFromOpenGl(wanted);
    if (current < 0) {
        int level = -1;
        if (staged >= 0 && kept >= 0) {
            const int ds = std::abs(wanted - staged), dk = std::abs(wanted - kept);
            // The nearest slot wins and a tie goes to the coarser level: wanted 3 with 2 staged
            // and 4 kept gives 2.
            level = ds < dk ? staged : dk < ds ? kept : std::min(staged, kept);
        } else {
            level = staged >= 0 ? staged : kept;
        }
        if (level < 0) {
            Trace("LoadFromOpenGl");
            glBindTexture(GL_TEXTURE_2D, 0);
            return FALSE;
        }
        return CreateTextureFromOpenGl(level);
    }
    if (staged < 0 && kept < 0) return FALSE;
    int level = -1;
    for (int candidate : {staged, kept}) {
        if (candidate < 0) continue;
        // With a texture present, only levels strictly between it and the wanted one count, and
        // the closest to the wanted one wins: current 1, wanted 4, held 2 and 3 gives 3. Current
        // 1, wanted 3, held 5 changes nothing.
        if (wanted > current && candidate > current && candidate < wanted) level = std::max(level, candidate);
        if (wanted < current && candidate < current && candidate > wanted)
            level = level < 0 ? candidate : std::min(level, candidate);
    }
    if (level < 0) return FALSE;
    return CreateTextureFromOpenGl(level);
}

BOOL CTextureDrape::CreateTextureFromOpenGl(int level)
{
    const bool inRange = level >= 0 && level < m_levelCount;
    if (!inRange) Trace("CreateTextureFromOpenGl");
    BOOL result = FALSE;
    Slot* slot = !inRange || level == m_levelInOpenGl ? nullptr : SlotOf(level);
    if (slot) {
        // The old texture goes first, so a failed upload leaves the drape with none.
        DeleteTexture(nullptr);
        glEnable(GL_TEXTURE_2D);
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        SetTextureParameters();
        while (glGetError() != GL_NO_ERROR) {
        }
        bool uploaded = false;
        if (slot->pixelKind == kPixelKindRaw) {
            GLint alignment = 4;
            glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glTexImage2D(GL_TEXTURE_2D, 0, slot->components, slot->width, slot->height, 0,
                         static_cast<GLenum>(slot->pixelFormat), GL_UNSIGNED_BYTE, slot->bytes.data());
            glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
            uploaded = true;
        } else if (auto compressed = CGlExtensions::CompressedTexImage2DARB()) {
            compressed(GL_TEXTURE_2D, 0, static_cast<GLenum>(slot->pixelFormat), slot->width, slot->height, 0,
                       static_cast<GLsizei>(slot->bytes.size()), slot->bytes.data());
            uploaded = true;
        }
        if (uploaded && glGetError() == GL_NO_ERROR) {
            m_textureName = name;
            m_levelInOpenGl = level;
            m_widthInOpenGl = slot->width;
            m_heightInOpenGl = slot->height;
            m_pixelCountInOpenGl = slot->pixelCount;
            result = TRUE;
        } else {
            if (uploaded) Trace("CreateTextureFromOpenGl");
            glDeleteTextures(1, &name);
        }
    }
    // Runs on failure too, so a staged level gets one attempt and must then be loaded again. It
    // has to follow the upload, since slot may point to this very slot.
    m_staging.Clear();
    if (result) m_timeOfUse = GetTickCount();
    glBindTexture(GL_TEXTURE_2D, 0);
    glEnable(GL_TEXTURE_2D);
    return result;
}

BOOL CTextureDrape::Bind(BOOL selectUnit0)
{
    if (m_levelInOpenGl < 0 || m_textureName == kNoTexture) {
        Trace("Bind");
        glBindTexture(GL_TEXTURE_2D, 0);
        return FALSE;
    }
    glEnable(GL_TEXTURE_2D);
    if (selectUnit0) {
        // Binding and environment mode belong to the active unit, so the unit is chosen before
        // either is asked or set.
        if (auto active = CGlExtensions::ActiveTextureARB()) active(GL_TEXTURE0_ARB);
    }
    // Bound already (the tile before drew with it): binding it again would
    // only have the driver take up its texture state anew.
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    if (GLuint(bound) != m_textureName) glBindTexture(GL_TEXTURE_2D, m_textureName);
    // Wrapping and filters belong to the texture object, set when it was
    // made; only the unit's mode is ours to set again (another drawer may
    // have changed it).
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    m_timeOfUse = GetTickCount();
    return TRUE;
}

BOOL CTextureDrape::UnLoadFromOpenGlIfIdle(uint32_t now, uint32_t wait)
{
    // An idle time equal to wait still keeps the texture. The slots are untouched, so a kept level
    // can be uploaded again without a new download.
    if (static_cast<uint32_t>(now - m_timeOfUse) <= wait) return FALSE;
    bool deleted = false;
    DeleteTexture(&deleted);
    m_timeOfUse = 0;
    return deleted ? TRUE : FALSE;
}

BOOL CTextureDrape::IsUsable(int level, uint32_t /*frameStartTick*/)
{
    // The result does not depend on the level; the effect is the flag, which makes LoadFromOpenGl
    // leave a texture that already matches alone. It holds until the next call or Reset.
    m_mayUpload = level == m_levelInOpenGl ? 0 : 1;
    return TRUE;
}

BOOL CTextureDrape::SetLevelCount(int n)
{
    Reset();
    // The count is stored even when it is not positive; LoadFromOpenGl then refuses any level
    // until LoadTextureFromMemory or another call here sets a new count.
    m_levelCount = n;
    return n > 0 ? TRUE : FALSE;
}
