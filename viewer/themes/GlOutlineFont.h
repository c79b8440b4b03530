// An outline font of the 3D view: for each character code 0 to 255 one
// display list of filled, extruded glyph polygons and one of glyph outlines,
// drawn in model space in em units, each list advancing the origin by the
// glyph's cell increment. Codes 128 to 255 are Windows-1252 characters.
#pragma once

#include "CString.h"

using BOOL = int;

struct GLYPHMETRICSFLOAT {
    float gmfBlackBoxX = 0;
    float gmfBlackBoxY = 0;
    float gmfptGlyphOriginX = 0;
    float gmfptGlyphOriginY = 0;
    float gmfCellIncX = 0;
    float gmfCellIncY = 0;
};

class CGlOutlineFont {
public:
    CGlOutlineFont() = default;
    CGlOutlineFont(const char* face, int size, float depth) { Create(face, size, depth); }
    ~CGlOutlineFont() { Delete(); }
    CGlOutlineFont(const CGlOutlineFont&) = delete;
    CGlOutlineFont& operator=(const CGlOutlineFont&) = delete;

    void Create(const char* face, int size, float depth);
    void Delete();
    // Formats (cut at 255 characters) and draws with the lists of the mode
    // from the current model-view origin.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Print(const char* text);
    // Sums of the cell increments of the characters, in em units.
    void GetTextExtent(const char* text, float& width, float& height) const;

    CString m_strFaceName;
    int m_nMode = 0;  // 0 filled glyphs, 1 outlines
    int m_nSize = 0;
    float m_fDepth = 0;
    unsigned m_nFilledBase = 0;
    unsigned m_nOutlineBase = 0;
    GLYPHMETRICSFLOAT m_Metrics[256];
};
