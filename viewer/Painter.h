// Text and filled shapes drawn into the platform's memory bitmaps, without a
// UI toolkit: glyphs from FreeType (faces found through fontconfig), shapes
// filled by scan lines. The pictures of the view's overlays are painted with
// it before they become textures.
//
// Coordinates are bitmap pixels, x to the right, y downwards (rows of a
// top-down bitmap). Colours are 0x00BBGGRR. Point sizes count 96 pixels per
// inch, as the screen the pictures were designed on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Gdi.h"

// Text alignment, as the drawing calls of the Windows system combine them.
enum : unsigned {
    TA_LEFT = 0, TA_RIGHT = 2, TA_CENTER = 6,
    TA_TOP = 0, TA_BOTTOM = 8, TA_BASELINE = 24,
};
enum : int { FW_NORMAL = 400, FW_SEMIBOLD = 600, FW_BOLD = 700, FW_BLACK = 900 };

// What a font is asked to be. height < 0: the character height (em) in
// pixels; height > 0: the cell height (ascender plus descender) in pixels.
// escapement: tenths of a degree, counter-clockwise on the screen.
struct CPainterFontSpec {
    std::string face = "Arial";
    int height = -13;
    int weight = FW_NORMAL;
    bool italic = false;
    int escapement = 0;
};

// The font height of a point size (the negative character height of a font
// made from a point size on a 96-dpi screen).
int PainterHeightFromPoints(double points);
// The fontconfig family that stands for a face name of the Windows system.
std::string PainterFamilyFor(const std::string& face);

struct CPainterPoint {
    int x;
    int y;
};

class CPainter {
public:
    // The painter writes into the bitmap (24 or 32 bits, top-down); it does
    // not own it.
    explicit CPainter(VortanaBitmap* target);
    ~CPainter();
    CPainter(const CPainter&) = delete;
    CPainter& operator=(const CPainter&) = delete;

    // False when no font file can be found or opened; text is then not drawn.
    bool SetFont(const CPainterFontSpec& spec);
    const CPainterFontSpec& GetFont() const { return m_font; }
    // The file the current font came from (empty when none).
    const std::string& GetFontFile() const { return m_fontFile; }
    void SetTextColor(uint32_t colour) { m_textColour = colour; }
    void SetTextAlign(unsigned align) { m_align = align; }

    // Writes the text (UTF-8; bytes that are not UTF-8 are read as
    // Windows-1252) with its reference point at (x, y); the background stays
    // (transparent mode). False when there is no font.
    bool TextOut(int x, int y, const std::string& text);
    // Advance width of the text in pixels along its baseline.
    int TextWidth(const std::string& text);

    // Fills the rectangle [left, right) x [top, bottom).
    void FillRect(int left, int top, int right, int bottom, uint32_t colour);
    // A one-pixel frame inside the rectangle [left, right) x [top, bottom).
    void FrameRect(int left, int top, int right, int bottom, uint32_t colour);
    // Fills the polygon (alternate rule) without an outline: the pixels whose
    // centres lie inside.
    void Polygon(const CPainterPoint* points, int count, uint32_t colour);

    void SetPixel(int x, int y, uint32_t colour);
    uint32_t GetPixel(int x, int y) const;

private:
    struct Face;
    void Blend(int x, int y, unsigned coverage);

    VortanaBitmap* m_bitmap;
    CPainterFontSpec m_font;
    std::string m_fontFile;
    std::unique_ptr<Face> m_face;
    uint32_t m_textColour = 0;
    unsigned m_align = TA_LEFT | TA_TOP;
};
