// Texture pyramid files: one picture at several sizes, each level half the
// next, as 24-bit rows (".tex", pixel kind 3) or DXT1 blocks (".txc", pixel
// kind 4). Little-endian: level count, kind, then per level (coarsest first)
// format, components, width, height and the pixels.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "RichiestaTexture.h"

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
};

// Writes a pyramid file from a raster image whose sides are powers of two.
// coarsestEdge <= 0: one level. The level count, or 0 on failure, in which
// case no file is left behind (an existing file is kept as it was).
int WriteTexturePiramid(const char* path, QzimageHandle image, int mode, int kind, int coarsestEdge);
