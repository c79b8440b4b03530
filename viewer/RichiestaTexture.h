// One level of a texture pyramid file: where its pixels lie in the file, its
// sides, and the OpenGL texture made from it.
#pragma once

#include <cstdio>

#include "Collections.h"
#include "CString.h"
#include "GlHeaders.h"
#include "Qzimage.h"

class CListTexturePiramid;

class CRichiestaTexture {
public:
    CRichiestaTexture() = default;
    ~CRichiestaTexture();
    CRichiestaTexture(const CRichiestaTexture&) = delete;
    CRichiestaTexture& operator=(const CRichiestaTexture&) = delete;

    // Takes the pyramid's path and the level's place; drops the texture.
    void SetParameter(const CListTexturePiramid* pyramid, int width, int height, int offset, int size);
    // Reads the level's bytes; TRUE when all of them were read.
    BOOL LoadDiskToRamEx(CByteArray& buffer) const;
    // Makes the level's texture from its bytes (kind 3 rows, kind 4 blocks).
    BOOL LoadRamToOpenGlEx(const CByteArray& pixels, int kind, int format, int components);
    BOOL Bind(BOOL selectUnit0);
    // TRUE when a texture was deleted.
    BOOL UnLoadFromOpenGl();
    // Replaces the image by a 24-bit image of the level (S3TC decoded by
    // the driver).
    BOOL GetImage(QzimageHandle image, int kind, int format, int components);
    // Appends a level header and the pixels of an image of the level's size:
    // kind 3 rows as they are, kind 4 compressed to DXT1 by the driver.
    // Every write is checked.
    static BOOL WriteLevel(std::FILE* file, QzimageHandle image, int mode, int kind, int width, int height);
    // The level's entry of a level table kept in another file: size,
    // offset, width, height (int32 each).
    BOOL WriteTexturesInfoFromDrapeFile(std::FILE* file) const;
    // Reads one entry and takes the pyramid's path; FALSE when cut short.
    BOOL ReadTextureInfoFromDrapeFile(std::FILE* file, const CListTexturePiramid* pyramid);
    // Rewrites this level of its pyramid file from an image of the level's
    // size in the pyramid's kind.
    BOOL WriteFromImage(QzimageHandle image, int kind);

    const CString& GetPath() const { return m_path; }
    int GetOffset() const { return m_offset; }
    int GetSize() const { return m_size; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    GLuint GetTextureName() const { return m_textureName; }

private:
    CString m_path;
    int m_offset = -1;
    int m_size = 0;
    GLuint m_textureName = static_cast<GLuint>(-1);
    int m_width = 0;
    int m_height = 0;
};
