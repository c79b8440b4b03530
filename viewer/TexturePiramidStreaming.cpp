// The pyramid's operations beyond writing, opening and converting: one
// level streamed from disk to memory and from memory to OpenGL while a mesh
// draws, the level table kept in another file, an image fused into the
// finest level, and one level rewritten from an image.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "AtomicFile.h"
#include "ConvolutionFilter.h"
#include "TempFiles.h"
#include "TextureBuffer.h"
#include "TexturePiramid.h"
#include "Trace.h"
#include "scene/ModelTinMesh.h"

namespace {

// The buffer lock is waited for in steps of 100 ms; a holder that does not
// let go within this many steps makes the caller give up rather than hang.
constexpr int kLockSteps = 50;
// Free must stay 0, the value that Reset stores directly.
constexpr int kLockFree = 0, kLockDisk = -1, kLockUpload = 1;
// Sides double from level to level: past this many levels they leave int.
constexpr int kMaxLevels = 31;

struct ScopedImage {
    QzimageHandle handle = Qzimage_New();
    ~ScopedImage()
    {
        if (handle >= 0) Qzimage_Delete(handle);
    }
};

// Tries once more than it sleeps: 50 steps make 51 attempts over about five seconds, while 0 steps
// make a single attempt with no wait, as the drawing thread needs when it has a texture to fall
// back on.
bool TakeLock(std::atomic<int>& lock, int as, int steps)
{
    for (int step = 0;; ++step) {
        // Set again in each round, because a failed exchange overwrites it with the holder's
        // value.
        int expected = kLockFree;
        if (lock.compare_exchange_strong(expected, as)) return true;
        if (step >= steps) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool WriteInt(std::FILE* file, int value)
{
    CByteArray bytes;
    AppendInt32(bytes, value);
    return std::fwrite(bytes.GetData(), 1, 4, file) == 4;
}

bool ReadInt(std::FILE* file, int32_t& value)
{
    uint8_t bytes[4];
    if (std::fread(bytes, 1, 4, file) != 4) return false;
    value = ReadInt32(bytes);
    return true;
}

int BlockBytesOf(int format)
{
    return format == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || format == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT ? 8 : 16;
}

// Copies count bytes from in (at its position) to out; false when cut short.
bool CopyBytes(std::FILE* in, std::FILE* out, int64_t count)
{
    std::vector<char> buffer(1 << 16);
    // A count of 0 succeeds without touching either file, which happens when the finest level is
    // replaced and nothing follows it. A count of 150000 goes in pieces of 65536, 65536 and 18928
    // bytes.
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(buffer.size())));
        if (std::fread(buffer.data(), 1, n, in) != n || std::fwrite(buffer.data(), 1, n, out) != n) return false;
        count -= static_cast<int64_t>(n);
    }
    return true;
}

}  // namespace

// ---- level records ----------------------------------------------------------

BOOL CRichiestaTexture::WriteTexturesInfoFromDrapeFile(std::FILE* file) const
{
    // The order is size, offset, width, height, and ReadTextureInfoFromDrapeFile must read it the
    // same way. A failure partway leaves a partial record in the caller's file.
    if (!file || !WriteInt(file, m_size) || !WriteInt(file, m_offset) || !WriteInt(file, m_width) ||
        !WriteInt(file, m_height)) {
        TraceError(0, "RichiestaTexture", "WriteTexturesInfoFromDrapeFile", 0);
        return FALSE;
    }
    return TRUE;
}

BOOL CRichiestaTexture::ReadTextureInfoFromDrapeFile(std::FILE* file, const CListTexturePiramid* pyramid)
{
    int32_t size = 0, offset = 0, width = 0, height = 0;
    // Read into locals first, so a short record leaves this level's fields as they were.
    if (!file || !pyramid || !ReadInt(file, size) || !ReadInt(file, offset) || !ReadInt(file, width) ||
        !ReadInt(file, height)) {
        TraceError(0, "RichiestaTexture", "ReadTextureInfoFromDrapeFile", 0);
        return FALSE;
    }
    // SetParameter takes the sides before the offset and size, the reverse of the order in the
    // file.
    SetParameter(pyramid, width, height, offset, size);
    return TRUE;
}

BOOL CRichiestaTexture::WriteFromImage(QzimageHandle image, int kind)
{
    // The level's header occupies the 16 bytes before m_offset, so a smaller offset cannot belong
    // to a placed level. The image must match the level's sides exactly; nothing is resized here.
    if (m_path.IsEmpty() || m_offset < 16 || m_size <= 0 || Qzimage_GetWidth(image) != m_width ||
        Qzimage_GetHeight(image) != m_height)
        return FALSE;
    const std::filesystem::path path(m_path.c_str());
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return FALSE;
    std::fseek(in, 0, SEEK_END);
    const long length = std::ftell(in);
    // Added in 64 bits because offset plus size can exceed int even when each fits.
    const int64_t levelEnd = static_cast<int64_t>(m_offset) + m_size;
    BOOL ok = FALSE;
    if (length >= levelEnd && std::fseek(in, 0, SEEK_SET) == 0) {
        // Rewritten beside itself: the old file stays whole until the new one
        // is complete.
        vortana::AtomicFileWriter writer(path);
        // The writer converts narrow depths in place: never the caller's image.
        ScopedImage copy;
        QzimageHandle use = image;
        if (Qzimage_GetDepth(image) != 24 && copy.handle >= 0 && Qzimage_Copy(copy.handle, image)) use = copy.handle;
        // The new file is built from three parts: the old bytes up to this level's header, a fresh
        // header with pixels, and the old bytes after the level. With offset 552 and size 2048,
        // that is 536 bytes copied, 2064 written, and copying resumed at 2600.
        if (writer.IsOpen() && CopyBytes(in, writer.File(), m_offset - 16)) {
            const long before = std::ftell(writer.File());
            // The new record must be as long as the old one. Otherwise the finer levels after it
            // would shift, and the offsets held in the level table would no longer point at their
            // pixels.
            if (WriteLevel(writer.File(), use, 0, kind, m_width, m_height) &&
                std::ftell(writer.File()) - before == 16 + m_size && std::fseek(in, levelEnd, SEEK_SET) == 0 &&
                CopyBytes(in, writer.File(), length - levelEnd))
                ok = writer.Commit() ? TRUE : FALSE;
        }
    }
    std::fclose(in);
    return ok;
}

// ---- the pyramid -------------------------------------------------------------

BOOL CListTexturePiramid::GetLevelImageClamped(QzimageHandle image, int level)
{
    // Without levels this is -1, which GetLevelImage refuses; a negative level passes through and
    // is refused too. The limit is the table's finest level, not the highest one present in the
    // file.
    const int finest = static_cast<int>(m_levels.size()) - 1;
    return GetLevelImage(image, std::min(level, finest));
}

BOOL CListTexturePiramid::LoadDiskToRamEx(int level)
{
    const int highest = m_highestLevel.load();
    if (highest < 0 || level < 0 || highest >= static_cast<int>(m_levels.size())) {
        TraceError(0, "ListTexturePiramid", "LoadDiskToRamEx", 0);
        return FALSE;
    }
    // Clamped before the comparison below, so a request past the end of a shortened file matches
    // the level already loaded instead of reading it again.
    level = std::min(level, highest);
    if (m_levelInRam.load() == level) return TRUE;
    // Read outside the lock, into a buffer sized for the finest level.
    CByteArray read;
    read.SetSize(std::max(m_levels.back()->GetSize(), m_levels[static_cast<size_t>(level)]->GetSize()));
    if (!m_levels[static_cast<size_t>(level)]->LoadDiskToRamEx(read)) {
        TraceError(0, "ListTexturePiramid", "LoadDiskToRamEx", 0);
        return FALSE;
    }
    // The lock covers just the copy into the shared buffer, so the uploader does not wait for the
    // disk. If it cannot be had, the pixels read are dropped and the previous level stays in
    // memory.
    if (!TakeLock(m_bufferLock, kLockDisk, kLockSteps)) {
        TraceError(0, "ListTexturePiramid", "LoadDiskToRamEx", 0);
        return FALSE;
    }
    const int size = m_levels[static_cast<size_t>(level)]->GetSize();
    // The read buffer may be larger than this level, so the shared one is cut to the level's own
    // size.
    m_ramBuffer.vec().assign(read.vec().begin(), read.vec().begin() + size);
    // Set before the lock is released: whoever takes the lock next must find the index and the
    // bytes describing the same level.
    m_levelInRam.store(level);
    m_bufferLock.store(kLockFree);
    return TRUE;
}

BOOL CListTexturePiramid::UnLoadFromRamEx()
{
    if (!TakeLock(m_bufferLock, kLockDisk, kLockSteps)) {
        TraceError(0, "ListTexturePiramid", "UnLoadFromRamEx", 0);
        return FALSE;
    }
    m_ramBuffer.vec().clear();
    // Clearing alone would keep the capacity; this asks for the memory back, whereas Reset keeps
    // it for reuse.
    m_ramBuffer.vec().shrink_to_fit();
    m_levelInRam.store(-1);
    m_bufferLock.store(kLockFree);
    return TRUE;
}

BOOL CListTexturePiramid::LoadFromOpenGlEx(int level, CModelTinMesh* mesh)
{
    const int highest = m_highestLevel.load();
    // A first look without the lock, enough to decide whether an upload is worthwhile; the index
    // is read again once the lock is held.
    const int inRam = m_levelInRam.load();
    if (highest < 0 || inRam < 0 || inRam >= static_cast<int>(m_levels.size())) {
        TraceError(0, "ListTexturePiramid", "LoadFromOpenGlEx", 0);
        return FALSE;
    }
    level = std::clamp(level, 0, highest);
    const int inGl = m_levelInOpenGl.load();
    // The comparison is strict, so a tie keeps the present texture and avoids a pointless upload.
    // With level 5 wanted and 3 in OpenGL, level 6 in memory is uploaded (1 < 2) but level 7 is
    // not (2 against 2).
    const bool nearer = inGl < 0 || std::abs(inRam - level) < std::abs(inGl - level);
    if (!nearer) return TRUE;
    // While the disk loader holds the buffer, a pyramid that has a texture
    // keeps it for this frame; one without waits.
    if (!TakeLock(m_bufferLock, kLockUpload, inGl >= 0 ? 0 : kLockSteps)) {
        if (inGl >= 0) return TRUE;
        TraceError(0, "ListTexturePiramid", "LoadFromOpenGlEx", 0);
        return FALSE;
    }
    // The level in memory may have changed before the lock was taken.
    const int uploading = m_levelInRam.load();
    BOOL ok = FALSE;
    // If the buffer was unloaded before the lock was taken, the index is -1: nothing is uploaded,
    // the call fails and an existing texture stays.
    if (uploading >= 0 && uploading < static_cast<int>(m_levels.size())) {
        // The old texture goes before the new one is made, so the pyramid does not hold two at
        // once.
        if (inGl >= 0 && inGl < static_cast<int>(m_levels.size())) m_levels[static_cast<size_t>(inGl)]->UnLoadFromOpenGl();
        // Cleared ahead of the upload, so that after a failure Bind finds no level rather than the
        // one just released.
        m_levelInOpenGl.store(-1);
        ok = m_levels[static_cast<size_t>(uploading)]->LoadRamToOpenGlEx(m_ramBuffer, m_pixelKind, m_pixelFormat,
                                                                         m_components);
        if (ok) m_levelInOpenGl.store(uploading);
    }
    m_bufferLock.store(kLockFree);
    if (!ok) {
        TraceError(0, "ListTexturePiramid", "LoadFromOpenGlEx", 0);
        return FALSE;
    }
    // Tests the index from before the upload, so swapping one level for another does not register
    // the pyramid again.
    if (inGl < 0 && mesh) mesh->RegisterPyramid(this);
    return TRUE;
}

BOOL CListTexturePiramid::WriteTexturesInfoFromDrapeFile(std::FILE* file) const
{
    if (!file || !WriteInt(file, static_cast<int>(m_levels.size())) || !WriteInt(file, m_pixelFormat) ||
        !WriteInt(file, m_components)) {
        TraceError(0, "ListTexturePiramid", "WriteTexturesInfoFromDrapeFile", 0);
        return FALSE;
    }
    // Levels beyond the end of the pyramid file are written too; the reader works out anew which
    // ones are present.
    for (const auto& level : m_levels)
        if (!level->WriteTexturesInfoFromDrapeFile(file)) return FALSE;
    return TRUE;
}

BOOL CListTexturePiramid::ReadTexturesInfoFromDrapeFile(std::FILE* file, const char* pyramidPath, int kind)
{
    Reset();
    if (!file || !pyramidPath || !*pyramidPath) {
        TraceError(0, "ListTexturePiramid", "ReadTexturesInfoFromDrapeFile", 0);
        return FALSE;
    }
    m_path = pyramidPath;
    m_pixelKind = kind;
    int32_t count = 0;
    // An empty table is accepted with levels absent but the path and kind kept, unlike Open, which
    // clears the path in that case.
    if (!ReadInt(file, count) || count <= 0) {
        m_tableRead.store(1);
        return TRUE;
    }
    int32_t format = 0, components = 0;
    // A refusal at any point drops the levels accepted so far along with the path and kind, so no
    // half-read table remains.
    auto refuse = [&] {
        TraceError(0, "ListTexturePiramid", "ReadTexturesInfoFromDrapeFile", 0);
        Reset();
        return FALSE;
    };
    if (count > kMaxLevels || (kind != kPixelKindRaw && kind != kPixelKindS3TC) || !ReadInt(file, format) ||
        !ReadInt(file, components))
        return refuse();
    m_pixelFormat = format;
    m_components = components;
    // Each entry must describe the level the file's layout puts there: the
    // sides double, the size follows the kind, the data follows the last.
    int64_t expectedOffset = 24;
    for (int32_t i = 0; i < count; ++i) {
        auto level = std::make_unique<CRichiestaTexture>();
        if (!level->ReadTextureInfoFromDrapeFile(file, this)) return refuse();
        const int w = level->GetWidth(), h = level->GetHeight();
        // Sides of zero or less skip the size calculation and give -1, which the next test
        // refuses.
        const int64_t size = w > 0 && h > 0 ? TextureDataSize(kind, 3, w, h, BlockBytesOf(format)) : -1;
        if (size <= 0 || size != level->GetSize() || level->GetOffset() != expectedOffset) return refuse();
        if (i > 0) {
            const CRichiestaTexture& before = *m_levels.back();
            // Compared in 64 bits so that doubling a large side cannot overflow. A level of 64 x
            // 32 must be followed by 128 x 64.
            if (static_cast<int64_t>(before.GetWidth()) * 2 != w || static_cast<int64_t>(before.GetHeight()) * 2 != h)
                return refuse();
        }
        expectedOffset += size + 16;
        // Applied after the last level as well, so the end of every accepted level fits in int.
        if (expectedOffset > INT_MAX) return refuse();
        m_levels.push_back(std::move(level));
    }
    std::error_code ec;
    const auto length = std::filesystem::file_size(std::filesystem::path(pyramidPath), ec);
    int highest = -1;
    // A pyramid file that cannot be measured is not an error here: the table is kept and the
    // highest level stays -1, which makes the streaming calls refuse to load.
    if (!ec)
        for (size_t i = 0; i < m_levels.size(); ++i)
            if (static_cast<uintmax_t>(m_levels[i]->GetOffset()) < length) highest = static_cast<int>(i);
    m_highestLevel.store(highest);
    m_tableRead.store(1);
    return TRUE;
}

BOOL CListTexturePiramid::FuseImage(const char* targetPath, QzimageHandle image, int mode, int kind,
                                    const CPiramidFusion& blend)
{
    if (!targetPath || !*targetPath || m_levels.empty() || Qzimage_GetWidth(image) <= 0) return FALSE;
    ScopedImage level, fitted;
    if (level.handle < 0 || fitted.handle < 0 || !GetLevelImage(level.handle, static_cast<int>(m_levels.size()) - 1))
        return FALSE;
    const int lw = Qzimage_GetWidth(level.handle), lh = Qzimage_GetHeight(level.handle);
    const int iw = Qzimage_GetWidth(image), ih = Qzimage_GetHeight(image);
    // The fusion result is taken from base, which is the decoded level or its resized copy, not
    // the caller's image.
    QzimageHandle base = level.handle, over = image;
    if (lw != iw || lh != ih) {
        if (blend.resizeImage) {
            if (!Qzimage_ResizeEx(fitted.handle, lw, lh, image, mode, -1, -1, -1)) return FALSE;
            over = fitted.handle;
        } else {
            // The base now has the image's size, so the result may have another number of levels
            // and be refused below.
            if (!ResizeImageFiltered(fitted.handle, iw, ih, level.handle, mode, 0, -1, -1, -1)) return FALSE;
            base = fitted.handle;
        }
    }
    if (!Qzimage_Fusion(base, over, blend.skipColour, blend.red, blend.green, blend.blue, blend.opacity)) return FALSE;
    // Written beside the target first: a pyramid of another level count is
    // not left behind.
    const std::filesystem::path target(targetPath);
    // A file in the target's own directory lets the final rename stay within one file system,
    // where it can replace the target in one step.
    const std::filesystem::path temp = vortana::CreateTempSibling(target);
    if (temp.empty()) return FALSE;
    std::error_code ec;
    const int levels = WriteTexturePiramid(temp.c_str(), base, mode, kind, 32);
    // Covers a failed write, which returns 0, as well as a different count. With the edge at 32, a
    // 256 x 256 base gives 4 levels and a 512 x 512 base gives 5, so the latter cannot stand in
    // for a pyramid of 4.
    if (levels != static_cast<int>(m_levels.size())) {
        std::filesystem::remove(temp, ec);
        return FALSE;
    }
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return FALSE;
    }
    return TRUE;
}

BOOL CListTexturePiramid::WriteLevelFromImage(int level, QzimageHandle image)
{
    if (level < 0 || level >= static_cast<int>(m_levels.size())) return FALSE;
    // The level is written in the pyramid's own kind, since one kind in the file header applies to
    // all levels.
    if (!m_levels[static_cast<size_t>(level)]->WriteFromImage(image, m_pixelKind)) return FALSE;
    // A copy of the old pixels in memory is stale now.
    if (m_levelInRam.load() == level && TakeLock(m_bufferLock, kLockDisk, kLockSteps)) {
        // With the index at -1, the next LoadDiskToRamEx for this level reads the file again
        // instead of returning early. A texture already in OpenGL is left as it is.
        m_levelInRam.store(-1);
        m_bufferLock.store(kLockFree);
    }
    return TRUE;
}
