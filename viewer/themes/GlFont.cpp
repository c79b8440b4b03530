/*
 * Draws text with one display list per character from 32 to 127, each holding a glyph bitmap
 * rendered by FreeType. Create compiles the lists, Print turns bytes into list numbers and calls
 * them, and Delete frees them. All three need the OpenGL context that owns the lists, and until
 * Create succeeds Print does nothing.
 */
#include "themes/GlFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "GlHeaders.h"
#include "themes/FontFace.h"

namespace {

constexpr int kFirst = 32;
constexpr int kCount = 96;

// One glyph as a glBitmap: rows bottom to top, one bit a pixel, packed to
// the byte.
void CompileGlyph(FT_Face face, unsigned code, bool embolden)
{
    if (!face || FT_Load_Char(face, code, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) != 0) {
        // An empty bitmap with no advance keeps the list valid, so a character that cannot be
        // loaded leaves no gap.
        glBitmap(0, 0, 0, 0, 0, 0, nullptr);
        return;
    }
    FT_GlyphSlot slot = face->glyph;
    if (embolden) FT_GlyphSlot_Embolden(slot);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) {
        glBitmap(0, 0, 0, 0, GLfloat(slot->advance.x) / 64.0f, 0, nullptr);
        return;
    }
    const FT_Bitmap& b = slot->bitmap;
    const int rowBytes = (int(b.width) + 7) / 8;
    // The extra byte keeps the address of the first element valid for a glyph without pixels, such
    // as a space.
    std::vector<GLubyte> bits(size_t(rowBytes) * b.rows + 1, 0);
    for (unsigned r = 0; r < b.rows; ++r) {
        const unsigned char* src = b.buffer + ptrdiff_t(r) * b.pitch;
        if (b.pitch < 0) src = b.buffer + ptrdiff_t(b.rows - 1 - r) * -b.pitch;
        // FreeType's first row is the top one and glBitmap's is the bottom one: of 10 rows, row 0
        // goes to row 9.
        std::memcpy(&bits[size_t(b.rows - 1 - r) * rowBytes], src, size_t(rowBytes));
    }
    // The origin lifts or lowers the glyph onto the baseline: 12 rows with a top of 9 leave 3
    // below it. Advances are in 64ths of a pixel, so 640 moves on by 10.
    glBitmap(GLsizei(b.width), GLsizei(b.rows), GLfloat(-slot->bitmap_left),
             GLfloat(int(b.rows) - slot->bitmap_top), GLfloat(slot->advance.x) / 64.0f, 0, bits.data());
}

}  // namespace

void CGlFont::Create(const char* face, int height)
{
    Delete();
    const GLuint base = glGenLists(kCount);
    if (base == 0) return;
    const CFontFile file = FindFontFile(face, true);
    FT_Library library = nullptr;
    FT_Face ftFace = nullptr;
    if (FT_Init_FreeType(&library) == 0 && !file.path.empty() &&
        FT_New_Face(library, file.path.c_str(), file.index, &ftFace) == 0)
        FT_Set_Pixel_Sizes(ftFace, 0, FT_UInt(height > 0 ? height : 1));
    // glBitmap reads its data under these settings while the list is compiled, so they must match
    // the packed rows; the caller's settings come back afterwards.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    for (int k = 0; k < kCount; ++k) {
        glNewList(base + GLuint(k), GL_COMPILE);
        CompileGlyph(ftFace, unsigned(kFirst + k), ftFace && !file.bold);
        glEndList();
    }
    glPopClientAttrib();
    // The lists keep their own copies of the bitmaps, so the face can be closed.
    if (ftFace) FT_Done_Face(ftFace);
    if (library) FT_Done_FreeType(library);
    m_nListBase = base;
    m_strFaceName = face ? face : "";
    m_nHeight = height;
}

void CGlFont::Delete()
{
    if (m_nListBase) glDeleteLists(m_nListBase, kCount);
    m_nListBase = 0;
    m_nHeight = 0;
    m_fRasterX = m_fRasterY = m_fRasterZ = 0;
}

// Output is cut to 255 characters. Text that may contain a percent sign belongs in Print.
void CGlFont::Printf(const char* format, ...)
{
    if (!format) return;
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Print(text);
}

void CGlFont::Print(const char* text)
{
    if (!text || !m_nListBase) return;
    // Only 32..127 have lists; other bytes are skipped rather than calling
    // whatever list lies at their number.
    GLuint lists[255];
    GLsizei n = 0;
    for (const char* p = text; *p && p - text < 255; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= kFirst && c < kFirst + kCount) lists[n++] = m_nListBase + (c - kFirst);
    }
    // With only this shift in the matrix, the raster position is relative to the eye, one unit in
    // front of it. The current colour is taken over by glRasterPos3f, so it must be set before.
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(0, 0, -1);
    glRasterPos3f(m_fRasterX, m_fRasterY, m_fRasterZ);
    glPushAttrib(GL_LIST_BIT);
    // The numbers in lists are absolute ('A' is base + 33), so the list base must be 0; the
    // attribute stack gives the caller's base back.
    glListBase(0);
    glCallLists(n, GL_UNSIGNED_INT, lists);
    glPopAttrib();
    glPopMatrix();
}
