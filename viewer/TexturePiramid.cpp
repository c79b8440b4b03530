/*
 * Reads, converts, binds and writes pyramid files whose levels run from coarsest to finest, both
 * sides doubling each time. Open reads the file header and the first level header, then computes
 * where the other levels lie without reading their pixels. GetLevelImage fetches one level through
 * that table, and ConvertToFormat passes such images to the same WriteLevel that
 * WriteTexturePiramid uses. Both writers commit as their last step, so an early return means
 * failure. Bind and UnLoadFromOpenGl act on a shared index of the level in OpenGL, which stays -1
 * until a level has been uploaded.
 */
#include "TexturePiramid.h"

#include <climits>
#include <cstdint>
#include <filesystem>

#include "AtomicFile.h"
#include "ConvolutionFilter.h"
#include "TextureBuffer.h"
#include "Trace.h"

namespace {

struct ScopedImage {
    // A negative handle means that no image was created: users test for it first, and the
    // destructor skips it. Lists hold this struct through unique_ptr so that a handle keeps a
    // single owner.
    QzimageHandle handle = Qzimage_New();
    ~ScopedImage()
    {
        if (handle >= 0) Qzimage_Delete(handle);
    }
};

bool ReadInt(std::FILE* file, int32_t& value)
{
    uint8_t bytes[4];
    if (std::fread(bytes, 1, 4, file) != 4) return false;
    value = ReadInt32(bytes);
    return true;
}

bool WriteInts(std::FILE* file, int a, int b)
{
    CByteArray bytes;
    AppendInt32(bytes, a);
    AppendInt32(bytes, b);
    return std::fwrite(bytes.GetData(), 1, 8, file) == 8;
}

// The smoothing before halving, by the level's index from the coarsest.
int FilterOfLevel(int j) { return j <= 2 ? 2 : j <= 4 ? 1 : 0; }

std::string WithExtension(const CString& path, const char* extension)
{
    std::filesystem::path p(path.c_str());
    p.replace_extension(extension);
    return p.string();
}

}  // namespace

CListTexturePiramid::CListTexturePiramid() { Reset(); }

CListTexturePiramid::~CListTexturePiramid() { Reset(); }

void CListTexturePiramid::Reset()
{
    m_path = "";
    m_pixelFormat = 0;
    m_components = 0;
    m_pixelKind = 3;
    // Withdrawn before m_levels is emptied, because the streaming calls test this index before
    // they touch a level.
    m_highestLevel.store(-1);
    m_levels.clear();  // each level deletes its texture
    m_levelInOpenGl.store(-1);
    m_tableRead.store(0);
    m_bound = 0;
    // The memory buffer itself is kept for the next level read into it.
    m_levelInRam.store(-1);
    m_bufferLock.store(0);
}

const CRichiestaTexture* CListTexturePiramid::GetLevel(int i) const
{
    return i >= 0 && i < static_cast<int>(m_levels.size()) ? m_levels[static_cast<size_t>(i)].get() : nullptr;
}

BOOL CListTexturePiramid::Open(const char* path)
{
    if (!path || !*path) {
        Reset();
        return FALSE;
    }
    Reset();
    m_path = path;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        Reset();
        return FALSE;
    }
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    int32_t count = 0, kind = 0;
    // A missing or non-positive count gives an empty pyramid, not an error: the result is TRUE,
    // the path is empty and the table is marked as read. The mark is set after Reset, which would
    // clear it.
    if (!ReadInt(file, count) || count <= 0 || !ReadInt(file, kind)) {
        Reset();
        m_tableRead.store(1);
        std::fclose(file);
        return TRUE;
    }
    int32_t format = 0, components = 0, width = 0, height = 0;
    if (!ReadInt(file, format) || !ReadInt(file, components) || !ReadInt(file, width) || !ReadInt(file, height)) {
        // Cut inside the first level header: no level can be placed.
        const CString kept = m_path;
        // Reset empties m_path, hence the copy. Here the path and kind survive, unlike in the case
        // without a count.
        Reset();
        m_path = kept;
        m_pixelKind = kind;
        m_tableRead.store(1);
        std::fclose(file);
        return TRUE;
    }
    std::fclose(file);
    const int blockBytes =
        format == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || format == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT ? 8 : 16;
    if ((kind != kPixelKindRaw && kind != kPixelKindS3TC) || width <= 0 || height <= 0) {
        Reset();
        return FALSE;
    }
    // Lay the levels out before keeping any: a table whose doubled sides or
    // offsets leave the 32-bit range is refused.
    struct Place {
        int width, height, offset, size;
    };
    std::vector<Place> places;
    int64_t w = width, h = height, offset = 24;
    for (int32_t i = 0; i < count; ++i) {
        // This also bounds the loop for a huge count: even a side of 1 reaches 2^31 at index 31
        // and is refused, so at most 31 levels pass. The doubling is done in 64 bits and cannot
        // overflow before this test sees it.
        if (w > INT_MAX || h > INT_MAX || offset > INT_MAX) {
            Reset();
            return FALSE;
        }
        const int64_t size = TextureDataSize(kind, 3, static_cast<int>(w), static_cast<int>(h), blockBytes);
        if (size < 0) {
            Reset();
            return FALSE;
        }
        places.push_back({static_cast<int>(w), static_cast<int>(h), static_cast<int>(offset), static_cast<int>(size)});
        // The 16 bytes are the next level's header. The first pixels start at 8 + 16 = 24; if that
        // level takes 512 bytes, the second starts at 24 + 512 + 16 = 552.
        offset += size + 16;
        w *= 2;
        h *= 2;
    }
    m_pixelFormat = format;
    m_components = components;
    m_pixelKind = kind;
    int highest = -1;
    for (size_t i = 0; i < places.size(); ++i) {
        // Offsets rise, so the last match is the highest level present, even if its data is cut.
        // With offsets 24, 552 and 2616 and a length of 600 the result is 1, while all three
        // levels stay in m_levels.
        if (places[i].offset < length) highest = static_cast<int>(i);
        auto level = std::make_unique<CRichiestaTexture>();
        level->SetParameter(this, places[i].width, places[i].height, places[i].offset, places[i].size);
        m_levels.push_back(std::move(level));
    }
    // Stored once m_levels is filled, since LoadDiskToRamEx and LoadFromOpenGlEx take a value of 0
    // or more as leave to index it.
    m_highestLevel.store(highest);
    m_tableRead.store(1);
    return TRUE;
}

BOOL CListTexturePiramid::GetLevelImage(QzimageHandle image, int level)
{
    if (level < 0 || level >= static_cast<int>(m_levels.size())) return FALSE;
    // Kind, format and components are held once for the whole pyramid: Open takes them from the
    // file header and the first level header.
    return m_levels[static_cast<size_t>(level)]->GetImage(image, m_pixelKind, m_pixelFormat, m_components);
}

BOOL CListTexturePiramid::ConvertToFormat(int kind)
{
    if (kind == m_pixelKind) return TRUE;
    // Block-compressed pyramids are not converted back, so what gets past this test goes from raw
    // rows to blocks.
    if (m_path.IsEmpty() || m_levels.empty() || m_pixelKind == kPixelKindS3TC ||
        (kind != kPixelKindRaw && kind != kPixelKindS3TC))
        return FALSE;
    const std::string target = WithExtension(m_path, kind == kPixelKindRaw ? ".tex" : ".txc");
    // The new file appears only when complete.
    vortana::AtomicFileWriter writer(target);
    if (!writer.IsOpen()) return FALSE;
    ScopedImage finest;
    // Fetching the largest level first ends the conversion before any byte is written if that
    // level cannot be read.
    if (finest.handle < 0 || !GetLevelImage(finest.handle, static_cast<int>(m_levels.size()) - 1)) return FALSE;
    if (!WriteInts(writer.File(), static_cast<int>(m_levels.size()), kind)) return FALSE;
    for (size_t i = 0; i < m_levels.size(); ++i) {
        ScopedImage image;
        if (image.handle < 0 || !GetLevelImage(image.handle, static_cast<int>(i))) return FALSE;
        if (!CRichiestaTexture::WriteLevel(writer.File(), image.handle, 0, kind, m_levels[i]->GetWidth(),
                                           m_levels[i]->GetHeight()))
            return FALSE;
    }
    return writer.Commit() ? TRUE : FALSE;
}

BOOL CListTexturePiramid::Bind(BOOL selectUnit0)
{
    const int level = m_levelInOpenGl.load();
    if (level < 0 || level >= static_cast<int>(m_levels.size())) {
        TraceError(0, "ListTexturePiramid", "Bind", 0);
        m_bound = 0;
        // Unbinding keeps the previously bound texture from being drawn in place of the missing
        // one.
        glBindTexture(GL_TEXTURE_2D, 0);
        return FALSE;
    }
    m_bound = 1;
    return m_levels[static_cast<size_t>(level)]->Bind(selectUnit0);
}

BOOL CListTexturePiramid::UnLoadFromOpenGl()
{
    m_bound = 0;
    const int level = m_levelInOpenGl.load();
    if (level < 0 || level >= static_cast<int>(m_levels.size())) {
        TraceError(0, "ListTexturePiramid", "UnLoadFromOpenGl", 0);
        return FALSE;
    }
    m_levels[static_cast<size_t>(level)]->UnLoadFromOpenGl();
    m_levelInOpenGl.store(-1);
    return TRUE;
}

int WriteTexturePiramid(const char* path, QzimageHandle image, int mode, int kind, int coarsestEdge)
{
    if (!path || !*path) return 0;
    const int width = Qzimage_GetWidth(image);
    const int height = Qzimage_GetHeight(image);
    if (width <= 0 || height <= 0 || NearestPowerOfTwo(width + 1) != width ||
        NearestPowerOfTwo(height + 1) != height)
        return 0;
    if (kind != kPixelKindRaw && kind != kPixelKindS3TC) return 0;

    int count = 1, finestW = width, finestH = height;
    if (coarsestEdge >= 1) {
        if (width > coarsestEdge && height > coarsestEdge) {
            // Halving stops as soon as either side reaches the edge. For 256 x 128 and an edge of
            // 32 it passes 256 x 128 and 128 x 64 and stops at 64 x 32, giving 3 levels.
            for (int w = width, h = height; w > coarsestEdge && h > coarsestEdge; w /= 2, h /= 2) ++count;
        } else {
            // A picture with a side already at or below the edge gets one level, with short sides
            // raised to the edge: 16 x 64 with an edge of 32 is stored as 32 x 64.
            finestW = std::max(width, coarsestEdge);
            finestH = std::max(height, coarsestEdge);
        }
    }

    vortana::AtomicFileWriter writer(path);
    if (!writer.IsOpen()) return 0;
    if (!WriteInts(writer.File(), count, kind)) return 0;

    // Level images from the finest down; index 0 is the coarsest.
    std::vector<std::unique_ptr<ScopedImage>> owned;
    std::vector<QzimageHandle> levels(static_cast<size_t>(count), -1);
    QzimageHandle finer = image;
    int w = finestW, h = finestH;
    for (int j = count - 1; j >= 0; --j) {
        // When the finest size equals the picture's own, the caller's image serves as that level
        // without a copy; it is not owned here and must not be deleted.
        if (Qzimage_GetWidth(finer) == w && Qzimage_GetHeight(finer) == h) {
            levels[static_cast<size_t>(j)] = finer;
        } else {
            // The levels list holds bare handles, so the owners must live until the writing loop
            // has finished.
            owned.push_back(std::make_unique<ScopedImage>());
            const QzimageHandle next = owned.back()->handle;
            if (next < 0 || !ResizeImageFiltered(next, w, h, finer, mode, FilterOfLevel(j), -1, -1, -1) ||
                Qzimage_GetWidth(next) != w || Qzimage_GetHeight(next) != h)
                return 0;
            levels[static_cast<size_t>(j)] = next;
        }
        // Each level is made from the one just above it in size, so the smoothing adds up towards
        // the coarsest.
        finer = levels[static_cast<size_t>(j)];
        w /= 2;
        h /= 2;
    }
    // The file wants the coarsest level first, but each image depends on a finer one; this is why
    // building and writing are separate loops.
    for (int j = 0; j < count; ++j) {
        const QzimageHandle level = levels[static_cast<size_t>(j)];
        // The writer converts narrow depths in place: never on the caller's
        // image.
        QzimageHandle use = level;
        ScopedImage copy;
        if (level == image && Qzimage_GetDepth(image) != 24) {
            if (copy.handle < 0 || !Qzimage_Copy(copy.handle, image)) return 0;
            use = copy.handle;
        }
        if (!CRichiestaTexture::WriteLevel(writer.File(), use, mode, kind, Qzimage_GetWidth(level),
                                           Qzimage_GetHeight(level)))
            return 0;
    }
    return writer.Commit() ? count : 0;
}
