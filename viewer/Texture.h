// The viewer's OpenGL 2D texture object: loaded from a compressed ".txc"
// file as it is, from any other image file through the raster library, from
// a built-in bitmap, a bitmap or an open raster image.
#pragma once

#include "CString.h"
#include "GlHeaders.h"
#include "Qzimage.h"

class CTexture {
public:
    CTexture();
    ~CTexture();
    CTexture(const CTexture&) = delete;
    CTexture& operator=(const CTexture&) = delete;

    // Empty: no file, no texture, sides and size 0.
    void Init();
    // type: 0 nearest, 1 linear, 2 mipmaps at the image's size, 3 mipmaps at
    // power-of-two sides (0, 1, 3 resize to powers of two). kind: 0 opaque,
    // 1 the image's transparent colour, 2 that or the given colour, 3 the
    // given colour; tolerance 0..255 around it.
    BOOL Load(const char* path, int type, int kind, int red, int green, int blue, int tolerance);
    BOOL LoadFromResource(int id, int type, int kind, int red, int green, int blue, int tolerance);
    BOOL CreateFromBitmap(const VortanaBitmap* bitmap, int type, int kind, int red, int green, int blue,
                          int tolerance);
    BOOL CreateFromImage(QzimageHandle image, int type, int kind, int red, int green, int blue, int tolerance);
    BOOL Bind(GLint environmentMode);
    BOOL Delete();

    const CString& GetFileName() const { return m_fileName; }
    GLint GetTextureName() const { return m_textureName; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetSize() const { return m_size; }

private:
    BOOL LoadCompressed(const char* path);

    CString m_fileName;
    GLint m_textureName = -1;
    int m_width = 0;
    int m_height = 0;
    int m_size = 0;
};
