// Overlay vectors: vector data kept as RGBA picture tiles named by column
// and row under the project's "OverlayVectors" folder, each tile a zip
// archive with one ".t32" entry (int32 width, int32 height, then the RGBA
// rows). A tile is loaded as a texture and laid with GL_DECAL on the second
// texture unit over what the first unit draws. The theme file ".olv" is a
// list of uint32 values.
#pragma once

#include <atomic>
#include <cstdint>

#include "CString.h"
#include "Collections.h"
#include "Qzimage.h"

using BOOL = int;

// The process-wide zipped-archives flag of the viewer control: 1 (its state
// from start) while tile files are zip archives.
std::atomic<int>& ZippedArchivesFlag();

class COverlayVector {
public:
    static CString GetThemeFile(const char* projectFolder, const char* themeName);
    static CString GetThemeFolder(const char* projectFolder, const char* themeName);
    // ".t32.zip" while the zipped-archives flag is set, else ".t32".
    static const char* GetTileExtension();
    static CString GetTileFile(const char* projectFolder, const char* themeName, int column, int row);
    static CString GetTileFile(const char* folder, int column, int row);

    static BOOL WriteThemeFile(const char* projectFolder, const char* themeName, CUIntArray* values);
    // FALSE when the file cannot be opened or its count is negative or more
    // than its bytes hold (checked before the array is sized).
    static BOOL ReadThemeFile(const char* projectFolder, const char* themeName, CUIntArray* values);
    // The same from bytes already read.
    static BOOL ParseThemeFile(const uint8_t* bytes, size_t size, CUIntArray* values);
    // A 32-bit image as one zipped ".t32" entry named after the zip file.
    static BOOL WriteTile(QzimageHandle image, const char* zipPath);
    // The sides and pixels of ".t32" bytes: FALSE for sides that are not
    // positive or pixels beyond the bytes.
    static BOOL ParseTile(const CByteArray& bytes, int* width, int* height, const uint8_t** pixels);
    static BOOL CreateTheme();
    // Deletes the theme file, then the theme folder's sub-folders one level
    // deep, its files and the folder. FALSE (nothing deleted) without a
    // theme file.
    static BOOL RemoveTheme(const char* projectFolder, const char* themeName);
};

// One tile texture with its request state: 0 none, 1 requested, 2 file
// present (reported as 3 while its texture is loaded). State and mark may be
// changed from a loading thread; the OpenGL work needs the drawing thread.
class COverlayVectorTile {
public:
    COverlayVectorTile() = default;
    ~COverlayVectorTile() { Release(-1); }
    COverlayVectorTile(const COverlayVectorTile&) = delete;
    COverlayVectorTile& operator=(const COverlayVectorTile&) = delete;

    // kind 1 wants the tile (path: its zip file, when present), kind 0 drops
    // it; TRUE when the state changed.
    BOOL Request(int kind, const char* path);
    int GetState() const;
    int GetMark() const { return m_mark.load(); }
    BOOL LoadTexture();
    BOOL Use(int mark);
    BOOL Release(int mark);
    // The texture on unit 1 with GL_DECAL; without one, texture 0 on the
    // current unit and FALSE.
    BOOL Bind();
    void Reset();

    int m_texture = -1;
    CString m_zipPath;
    std::atomic<int> m_state{0};
    std::atomic<int> m_mark{0};
};
