/*
 * Turns the glyph outlines of a font into OpenGL display lists and draws text by calling them.
 * Create has FreeType decompose each glyph into a Flattener, then compiles the contours twice, as
 * tessellated polygons with depth and as line loops, and keeps the advances in m_Metrics for
 * GetTextExtent. Print picks one of the two list ranges by m_nMode and calls one list per byte.
 * Create, Delete and Print work on the current OpenGL context, which must be the one that holds
 * the lists.
 */
#include "themes/GlOutlineFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <GL/glu.h>

#include <cstdarg>
#include <cstdio>
#include <array>
#include <deque>
#include <vector>

#include "GlHeaders.h"
#include "themes/FontFace.h"

namespace {

using Point = std::array<double, 3>;
using Contour = std::vector<Point>;

// Collects the contours of a glyph outline in em units, curves flattened.
struct Flattener {
    std::vector<Contour> contours;
    double scale = 1.0;  // font units to em
    double x = 0, y = 0;

    // Stores the scaled point but keeps x and y in font units, because the curve callbacks combine
    // them with unscaled control points. MoveTo must have opened a contour first, since back()
    // needs one.
    void Add(double px, double py)
    {
        contours.back().push_back({px * scale, py * scale, 0});
        x = px;
        y = py;
    }
    static int MoveTo(const FT_Vector* to, void* user)
    {
        auto* f = static_cast<Flattener*>(user);
        f->contours.emplace_back();
        f->Add(to->x, to->y);
        return 0;
    }
    static int LineTo(const FT_Vector* to, void* user)
    {
        static_cast<Flattener*>(user)->Add(to->x, to->y);
        return 0;
    }
    // Samples the quadratic curve at eight equal steps of t; k starts at 1 because the start point
    // is already stored. From (0,0) with control (100,200) to (200,0), k = 4 gives t = 0.5 and the
    // point (100,100).
    static int ConicTo(const FT_Vector* c, const FT_Vector* to, void* user)
    {
        auto* f = static_cast<Flattener*>(user);
        const double x0 = f->x, y0 = f->y;
        constexpr int kSteps = 8;
        for (int k = 1; k <= kSteps; ++k) {
            const double t = double(k) / kSteps, u = 1 - t;
            f->Add(u * u * x0 + 2 * u * t * c->x + t * t * to->x, u * u * y0 + 2 * u * t * c->y + t * t * to->y);
        }
        return 0;
    }
    static int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
    {
        auto* f = static_cast<Flattener*>(user);
        // Copied before the loop because each Add overwrites x and y.
        const double x0 = f->x, y0 = f->y;
        constexpr int kSteps = 10;
        for (int k = 1; k <= kSteps; ++k) {
            const double t = double(k) / kSteps, u = 1 - t;
            f->Add(u * u * u * x0 + 3 * u * u * t * c1->x + 3 * u * t * t * c2->x + t * t * t * to->x,
                   u * u * u * y0 + 3 * u * u * t * c1->y + 3 * u * t * t * c2->y + t * t * t * to->y);
        }
        return 0;
    }
};

// Vertices the tessellator makes where edges cross live until the glyph's
// list is compiled.
std::deque<Point>* g_combined = nullptr;

void TessBegin(GLenum mode) { glBegin(mode); }
void TessVertex(void* data) { glVertex3dv(static_cast<const GLdouble*>(data)); }
void TessEnd() { glEnd(); }
void TessCombine(GLdouble coords[3], void*[4], GLfloat[4], void** out)
{
    // Only the position matters here, so neighbours and weights are ignored. push_back on a deque
    // leaves earlier elements in place, so pointers already given to the tessellator stay valid.
    g_combined->push_back({coords[0], coords[1], coords[2]});
    *out = g_combined->back().data();
}

void TessellateFace(GLUtesselator* tess, std::vector<Contour>& contours, double z, bool front)
{
    std::deque<Point> combined;
    g_combined = &combined;
    // The copy takes the z of this face; the caller's points stay unchanged for the other face and
    // the side walls.
    std::vector<Contour> shifted = contours;
    for (Contour& c : shifted)
        for (Point& p : c) p[2] = z;
    glNormal3d(0, 0, front ? 1 : -1);
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
    // The normal decides the winding of the triangles: counter-clockwise seen from +z for the
    // front, from -z for the back.
    gluTessNormal(tess, 0, 0, front ? 1 : -1);
    gluTessBeginPolygon(tess, nullptr);
    for (Contour& c : shifted) {
        gluTessBeginContour(tess);
        // The same pointer is the coordinates and the data later passed to TessVertex, so shifted
        // must not be resized before gluTessEndPolygon.
        for (Point& p : c) gluTessVertex(tess, p.data(), p.data());
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    g_combined = nullptr;
}

void CompileFilled(GLUtesselator* tess, std::vector<Contour>& contours, float depth)
{
    if (contours.empty()) return;
    TessellateFace(tess, contours, 0.0, true);
    if (depth == 0.0f) return;
    TessellateFace(tess, contours, -double(depth), false);
    for (const Contour& c : contours) {
        glBegin(GL_QUAD_STRIP);
        // One step more than there are points, so the strip closes: with 4 points k runs from 0 to
        // 4, k = 4 wraps to point 0, and 5 vertex pairs give 4 walls.
        for (size_t k = 0; k <= c.size(); ++k) {
            const Point& p = c[k % c.size()];
            const Point& q = c[(k + 1) % c.size()];
            glNormal3d(q[1] - p[1], p[0] - q[0], 0);
            glVertex3d(p[0], p[1], 0);
            glVertex3d(p[0], p[1], -double(depth));
        }
        glEnd();
    }
}

void CompileOutline(const std::vector<Contour>& contours)
{
    for (const Contour& c : contours) {
        glBegin(GL_LINE_LOOP);
        for (const Point& p : c) glVertex3d(p[0], p[1], 0);
        glEnd();
    }
}

}  // namespace

void CGlOutlineFont::Create(const char* face, int size, float depth)
{
    Delete();
    const GLuint filled = glGenLists(256);
    const GLuint outline = glGenLists(256);
    // Both ranges or none: on failure the font stays as Delete left it, and Print returns at the
    // zero base.
    if (!filled || !outline) {
        if (filled) glDeleteLists(filled, 256);
        if (outline) glDeleteLists(outline, 256);
        return;
    }
    const CFontFile file = FindFontFile(face, true);
    FT_Library library = nullptr;
    FT_Face ftFace = nullptr;
    if (FT_Init_FreeType(&library) != 0 || file.path.empty() ||
        FT_New_Face(library, file.path.c_str(), file.index, &ftFace) != 0)
        ftFace = nullptr;
    GLUtesselator* tess = gluNewTess();
    if (tess) {
        gluTessCallback(tess, GLU_TESS_BEGIN, reinterpret_cast<void (*)()>(&TessBegin));
        gluTessCallback(tess, GLU_TESS_VERTEX, reinterpret_cast<void (*)()>(&TessVertex));
        gluTessCallback(tess, GLU_TESS_END, reinterpret_cast<void (*)()>(&TessEnd));
        gluTessCallback(tess, GLU_TESS_COMBINE, reinterpret_cast<void (*)()>(&TessCombine));
    }
    for (int code = 0; code < 256; ++code) {
        // Both start empty and zero, so a code without a usable glyph still gets two valid lists,
        // which draw nothing and advance by 0.
        Flattener f;
        GLYPHMETRICSFLOAT m;
        const unsigned ch = Windows1252ToUnicode(static_cast<unsigned char>(code));
        const FT_UInt index = (ftFace && ch) ? FT_Get_Char_Index(ftFace, ch) : 0;
        if (index && FT_Load_Glyph(ftFace, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) == 0 &&
            ftFace->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
            // FT_LOAD_NO_SCALE leaves outline and metrics in font units; an advance of 1024 at
            // 2048 units per em becomes 0.5.
            const double em = ftFace->units_per_EM > 0 ? ftFace->units_per_EM : 2048;
            f.scale = 1.0 / em;
            FT_Outline_Funcs funcs{&Flattener::MoveTo, &Flattener::LineTo, &Flattener::ConicTo,
                                   &Flattener::CubicTo, 0, 0};
            FT_Outline_Decompose(&ftFace->glyph->outline, &funcs, &f);
            // A closing point equal to the first would make a zero-length edge.
            for (Contour& c : f.contours)
                if (c.size() > 1 && c.front() == c.back()) c.pop_back();
            std::erase_if(f.contours, [](const Contour& c) { return c.size() < 3; });
            const FT_Glyph_Metrics& gm = ftFace->glyph->metrics;
            m.gmfBlackBoxX = float(gm.width / em);
            m.gmfBlackBoxY = float(gm.height / em);
            m.gmfptGlyphOriginX = float(gm.horiBearingX / em);
            m.gmfptGlyphOriginY = float(gm.horiBearingY / em);
            m.gmfCellIncX = float(ftFace->glyph->advance.x / em);
            m.gmfCellIncY = float(ftFace->glyph->advance.y / em);
        }
        glNewList(filled + GLuint(code), GL_COMPILE);
        if (tess) CompileFilled(tess, f.contours, depth);
        // Places the next character beside this one. A space has no contours but still advances,
        // and the matrix stays moved after Print.
        glTranslatef(m.gmfCellIncX, m.gmfCellIncY, 0);
        glEndList();
        glNewList(outline + GLuint(code), GL_COMPILE);
        CompileOutline(f.contours);
        glTranslatef(m.gmfCellIncX, m.gmfCellIncY, 0);
        glEndList();
        m_Metrics[code] = m;
    }
    if (tess) gluDeleteTess(tess);
    if (ftFace) FT_Done_Face(ftFace);
    if (library) FT_Done_FreeType(library);
    m_nFilledBase = filled;
    m_nOutlineBase = outline;
    m_strFaceName = face ? face : "";
    m_fDepth = depth;
    m_nSize = size;
    m_nMode = 0;
}

void CGlOutlineFont::Delete()
{
    if (m_nFilledBase) glDeleteLists(m_nFilledBase, 256);
    if (m_nOutlineBase) glDeleteLists(m_nOutlineBase, 256);
    m_strFaceName.Empty();
    m_nMode = m_nSize = 0;
    m_fDepth = 0;
    // Zero bases make a repeated Delete, such as the one in the destructor, free nothing twice.
    m_nFilledBase = m_nOutlineBase = 0;
}

void CGlOutlineFont::Printf(const char* format, ...)
{
    if (!format) return;
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Print(text);
}

void CGlOutlineFont::Print(const char* text)
{
    const GLuint base = m_nMode == 1 ? m_nOutlineBase : m_nFilledBase;
    if (!text || !base) return;
    GLsizei n = 0;
    while (n < 255 && text[n]) ++n;
    glPushAttrib(GL_LIST_BIT);
    glListBase(base);
    // Unsigned bytes make code 233 call base + 233; as signed bytes it would fall below the base.
    glCallLists(n, GL_UNSIGNED_BYTE, text);
    glPopAttrib();
}

void CGlOutlineFont::GetTextExtent(const char* text, float& width, float& height) const
{
    width = height = 0;
    if (!text) return;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        width += m_Metrics[*p].gmfCellIncX;
        height += m_Metrics[*p].gmfCellIncY;
    }
}
