// Texture pyramid files: one picture at several sizes, each level half the
// next, as 24-bit rows (".tex", pixel kind 3) or DXT1 blocks (".txc", pixel
// kind 4). Little-endian: level count, kind, then per level (coarsest first)
// format, components, width, height and the pixels.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "RichiestaTexture.h"

class CModelTinMesh;

// How an image is laid over a pyramid's finest level: the raster library's
// fusion (a colour left out when skipColour is set, the image's share
// 0..1), and which side is resized when the sizes differ: the image to the
// level's (resizeImage) or the level to the image's.
struct CPiramidFusion {
    int skipColour = 0;
    int red = 0, green = 0, blue = 0;
    double opacity = 1.0;
    int resizeImage = 1;
};

class CListTexturePiramid {
public:
    CListTexturePiramid();
    ~CListTexturePiramid();
    CListTexturePiramid(const CListTexturePiramid&) = delete;
    CListTexturePiramid& operator=(const CListTexturePiramid&) = delete;

    void Reset();
    // Reads the header and the first level header and lays out the levels by
    // doubling. A file with no level count opens with no levels; a truncated
    // file opens with the levels whose data begins before its end.
    BOOL Open(const char* path);
    // Writes the pyramid in the other kind beside this one (".tex"/".txc").
    BOOL ConvertToFormat(int kind);
    BOOL GetLevelImage(QzimageHandle image, int level);
    BOOL Bind(BOOL selectUnit0);
    BOOL UnLoadFromOpenGl();

    // GetLevelImage with a level past the finest read as the finest.
    BOOL GetLevelImageClamped(QzimageHandle image, int level);
    // Streaming while a mesh draws: one level held in memory (read by a
    // disk-loading thread) and one in OpenGL (uploaded by the drawing
    // thread), sharing the memory buffer under a lock (0 free, -1 the disk
    // loader, 1 the uploader). Levels past the highest present are clamped.
    BOOL LoadDiskToRamEx(int level);
    BOOL UnLoadFromRamEx();
    // Uploads the level in memory when it is nearer to the wanted level than
    // the one in OpenGL; a pyramid that gets its first texture this way is
    // entered in the mesh's register. FALSE with no level in memory.
    BOOL LoadFromOpenGlEx(int level, CModelTinMesh* mesh);
    int GetLevelInRam() const { return m_levelInRam.load(); }
    int GetLevelInOpenGl() const { return m_levelInOpenGl.load(); }
    const CByteArray& GetRamBuffer() const { return m_ramBuffer; }
    // The level table kept in another open file: count, pixel format,
    // components, then per level size, offset, width and height (int32
    // each). The reader takes path and kind from its arguments; a table that
    // does not fit the pyramid file's kind and doubling is refused.
    BOOL WriteTexturesInfoFromDrapeFile(std::FILE* file) const;
    BOOL ReadTexturesInfoFromDrapeFile(std::FILE* file, const char* pyramidPath, int kind);
    // Lays an image over the finest level and writes a new pyramid (coarsest
    // edge 32) at target; TRUE when it has as many levels as this one. No
    // file is left behind on failure.
    BOOL FuseImage(const char* targetPath, QzimageHandle image, int mode, int kind, const CPiramidFusion& blend);
    // Replaces one level of the file by an image of the level's size (the
    // file is rewritten beside itself and renamed over, never cut short).
    BOOL WriteLevelFromImage(int level, QzimageHandle image);

    const CString& GetPath() const { return m_path; }
    int GetPixelFormat() const { return m_pixelFormat; }
    int GetComponents() const { return m_components; }
    int GetPixelKind() const { return m_pixelKind; }
    int GetHighestLevel() const { return m_highestLevel.load(); }
    int GetLevelCount() const { return static_cast<int>(m_levels.size()); }
    const CRichiestaTexture* GetLevel(int i) const;
    int GetTableRead() const { return m_tableRead.load(); }

private:
    CString m_path;
    int m_pixelFormat = 0;
    int m_components = 0;
    int m_pixelKind = 3;
    std::atomic<int> m_highestLevel{-1};
    std::vector<std::unique_ptr<CRichiestaTexture>> m_levels;
    std::atomic<int> m_levelInOpenGl{-1};
    std::atomic<int> m_tableRead{0};
    int m_bound = 0;
    CByteArray m_ramBuffer;
    std::atomic<int> m_bufferLock{0};
    std::atomic<int> m_levelInRam{-1};
};

// Writes a pyramid file from a raster image whose sides are powers of two.
// coarsestEdge <= 0: one level. The level count, or 0 on failure, in which
// case no file is left behind (an existing file is kept as it was).
int WriteTexturePiramid(const char* path, QzimageHandle image, int mode, int kind, int coarsestEdge);
