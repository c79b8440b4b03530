// A bitmap font of the 3D view: one display list per character 32 to 127,
// drawn at a raster position at a fixed pixel height, always facing the
// screen. The lists belong to the OpenGL context current at Create.
#pragma once

#include "CString.h"

using BOOL = int;

class CGlFont {
public:
    CGlFont() = default;
    CGlFont(const char* face, int height) { Create(face, height); }
    ~CGlFont() { Delete(); }
    CGlFont(const CGlFont&) = delete;
    CGlFont& operator=(const CGlFont&) = delete;

    // Bold glyphs of the face at the character height in pixels; a face that
    // is not found gives the default sans face.
    void Create(const char* face, int height);
    void Delete();
    // Formats (cut at 255 characters) and draws at the raster position.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Draws the text as it is (cut at 255 characters).
    void Print(const char* text);

    const CString& GetFaceName() const { return m_strFaceName; }
    unsigned GetListBase() const { return m_nListBase; }
    int GetHeight() const { return m_nHeight; }

    CString m_strFaceName;
    unsigned m_nListBase = 0;
    int m_nHeight = 0;
    float m_fRasterX = 0, m_fRasterY = 0, m_fRasterZ = 0;
};
