/*
 * Draws text and simple shapes straight into the memory of a bitmap the caller supplies. SetFont
 * has to succeed before text appears: it maps the face name to a family, lets fontconfig find a
 * file and opens it with FreeType, and TextWidth and TextOut then use that face. TextOut sends
 * each glyph's coverage through Blend, while rectangles and polygons go through SetPixel; both
 * drop pixels outside the bitmap. Colours hold red in the low byte, whereas pixels hold blue
 * first.
 */
#include "Painter.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "themes/FontFace.h"

namespace {

// Text arrives as UTF-8; a byte that does not start a valid sequence is a
// Windows-1252 character, as the ini and project files of the system hold.
std::vector<unsigned> DecodeText(const std::string& text)
{
    std::vector<unsigned> out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = s[i];
        // The lead byte tells how many bytes follow. 0xC0 and 0xC1 are left out because they could
        // only start an overlong form.
        const int extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
        // The mask strips the length bits of the lead byte: for E2 82 AC two bytes follow, the
        // mask is 0x0F and the code grows from 0x2 to 0x82 and then to 0x20AC.
        unsigned code = c & (0x3Fu >> extra);
        bool valid = extra > 0 && i + extra < n;
        for (int k = 1; valid && k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) valid = false;
            else code = (code << 6) | (s[i + k] & 0x3F);
        }
        if (valid) {
            out.push_back(code);
            i += extra + 1;
        } else {
            out.push_back(c < 0x80 ? c : Windows1252ToUnicode(static_cast<unsigned char>(c)));
            ++i;
        }
    }
    return out;
}

int FontconfigWeight(int weight)
{
    if (weight >= 850) return FC_WEIGHT_BLACK;
    if (weight >= 750) return FC_WEIGHT_EXTRABOLD;
    if (weight >= 650) return FC_WEIGHT_BOLD;
    if (weight >= 550) return FC_WEIGHT_DEMIBOLD;
    if (weight >= 450) return FC_WEIGHT_MEDIUM;
    return FC_WEIGHT_REGULAR;
}

struct MatchedFont {
    std::string path;
    int index = 0;
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
};

// The static mutex lets one thread at a time through this search. An empty path in the result
// means that no file was found, and SetFont tests for that.
MatchedFont MatchFont(const std::string& family, int weight, bool italic)
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    MatchedFont font;
    if (!FcInit()) return font;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return font;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FontconfigWeight(weight));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // FcFontMatch expects both substitutions to have been made on the pattern, the configuration's
    // rules first and the defaults after them.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* path = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
            font.path = reinterpret_cast<const char*>(path);
        FcPatternGetInteger(match, FC_INDEX, 0, &font.index);
        FcPatternGetInteger(match, FC_WEIGHT, 0, &font.weight);
        FcPatternGetInteger(match, FC_SLANT, 0, &font.slant);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return font;
}

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// The result is negative for a positive size, which SetFont reads as an em height rather than a
// cell height: 10 points are 13.33 pixels and give -13.
int PainterHeightFromPoints(double points)
{
    // Point sizes are in tenths in the font calls; a 96-dpi screen gives
    // 96/72 pixels a point, rounded to the nearest pixel.
    return -static_cast<int>(std::lround(points * 96.0 / 72.0));
}

std::string PainterFamilyFor(const std::string& face)
{
    const std::string f = Lower(face);
    if (f == "arial" || f == "ms sans serif" || f == "arial black") return "Liberation Sans";
    if (f == "times new roman") return "Liberation Serif";
    if (f == "courier new") return "Liberation Mono";
    return face.empty() ? std::string("sans-serif") : face;
}

struct CPainter::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    bool embolden = false;
    bool oblique = false;
    ~Face()
    {
        // The face goes before the library it belongs to, since closing the library first would
        // already free the face.
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

CPainter::CPainter(VortanaBitmap* target) : m_bitmap(target) {}
CPainter::~CPainter() = default;

// The old face is dropped before anything is tried, so after a false result the painter has no
// face: TextWidth gives 0 and TextOut draws nothing until a later call succeeds.
bool CPainter::SetFont(const CPainterFontSpec& spec)
{
    m_font = spec;
    m_face.reset();
    m_fontFile.clear();
    int weight = spec.weight;
    std::string family = PainterFamilyFor(spec.face);
    // The black face is the heaviest sans-serif face fontconfig has.
    if (Lower(spec.face) == "arial black") {
        family = "sans-serif";
        weight = std::max(weight, static_cast<int>(FW_BLACK));
    }
    MatchedFont match = MatchFont(family, weight, spec.italic);
    if (match.path.empty()) match = MatchFont("sans-serif", weight, spec.italic);
    if (match.path.empty()) return false;
    auto face = std::make_unique<Face>();
    if (FT_Init_FreeType(&face->library) != 0) return false;
    if (FT_New_Face(face->library, match.path.c_str(), match.index, &face->face) != 0) return false;
    const int pixels = spec.height == 0 ? 16 : std::abs(spec.height);
    // FreeType's descender is normally negative, so the difference is the full cell. With 2048
    // units, ascender 1854 and descender -434, a cell of 20 pixels gives an em of 20 * 2048 /
    // 2288, about 17.9 pixels.
    if (spec.height > 0 && face->face->units_per_EM > 0 && face->face->ascender - face->face->descender > 0) {
        // A cell height: the em is that part of it the face's design gives.
        const double em = static_cast<double>(pixels) * face->face->units_per_EM /
                          (face->face->ascender - face->face->descender);
        FT_Set_Char_Size(face->face, 0, static_cast<FT_F26Dot6>(std::lround(em * 64.0)), 72, 72);
    } else {
        FT_Set_Pixel_Sizes(face->face, 0, static_cast<FT_UInt>(pixels));
    }
    // Bold and slant are imitated only when they were asked for and the matched font lacks them;
    // otherwise the effect would be applied twice.
    face->embolden = weight >= FW_SEMIBOLD && match.weight < FC_WEIGHT_DEMIBOLD;
    face->oblique = spec.italic && match.slant == FC_SLANT_ROMAN;
    m_fontFile = match.path;
    m_face = std::move(face);
    return true;
}

int CPainter::TextWidth(const std::string& text)
{
    if (!m_face) return 0;
    FT_Face face = m_face->face;
    FT_Set_Transform(face, nullptr, nullptr);
    long width = 0;
    for (unsigned code : DecodeText(text)) {
        if (FT_Load_Char(face, code, FT_LOAD_DEFAULT) != 0) continue;
        if (m_face->embolden) FT_GlyphSlot_Embolden(face->glyph);
        width += face->glyph->advance.x;
    }
    // Advances are in 64ths of a pixel, and adding 32 rounds to the nearest: 672, or 10.5 pixels,
    // becomes 11.
    return static_cast<int>((width + 32) >> 6);
}

bool CPainter::TextOut(int x, int y, const std::string& text)
{
    if (!m_face || !m_bitmap) return false;
    FT_Face face = m_face->face;
    // The escapement counts tenths of a degree, so 900 is a quarter turn.
    const double angle = m_font.escapement / 10.0 * M_PI / 180.0;
    const double c = std::cos(angle), s = std::sin(angle);
    // Glyph space is y-up: a counter-clockwise turn there is one on the screen.
    const double shear = m_face->oblique ? 0.2 : 0.0;
    // Turn times slant in 16.16 fixed point, the slant acting first. Without a turn an oblique
    // face has xx and yy 65536, xy 13107 and yx 0.
    FT_Matrix matrix;
    matrix.xx = static_cast<FT_Fixed>(std::lround(c * 65536.0));
    matrix.xy = static_cast<FT_Fixed>(std::lround((c * shear - s) * 65536.0));
    matrix.yx = static_cast<FT_Fixed>(std::lround(s * 65536.0));
    matrix.yy = static_cast<FT_Fixed>(std::lround((s * shear + c) * 65536.0));

    // Start of the pen relative to the reference point, before the turn.
    double ax = 0, ay = 0;
    const unsigned horizontal = m_align & 6;
    if (horizontal == TA_CENTER) ax = -TextWidth(text) / 2.0;
    else if (horizontal == TA_RIGHT) ax = -TextWidth(text);
    // For baseline alignment ay stays 0. Up is positive here, so top alignment moves the pen down
    // by the ascender.
    const unsigned vertical = m_align & 24;
    if (vertical == TA_TOP) ay = -face->size->metrics.ascender / 64.0;
    else if (vertical == TA_BOTTOM) ay = -face->size->metrics.descender / 64.0;
    FT_Vector pen;
    pen.x = static_cast<FT_Pos>(std::lround((ax * c - ay * s) * 64.0));
    pen.y = static_cast<FT_Pos>(std::lround((ax * s + ay * c) * 64.0));

    for (unsigned code : DecodeText(text)) {
        // Set anew for each glyph because the pen has moved. Bitmaps embedded in the font are
        // refused because the transform acts on outlines only.
        FT_Set_Transform(face, &matrix, &pen);
        if (FT_Load_Char(face, code, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) continue;
        FT_GlyphSlot slot = face->glyph;
        if (m_face->embolden) FT_GlyphSlot_Embolden(slot);
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0) {
            const FT_Bitmap& bm = slot->bitmap;
            for (unsigned row = 0; row < bm.rows; ++row) {
                const unsigned char* src = bm.buffer + static_cast<long>(row) * bm.pitch;
                for (unsigned col = 0; col < bm.width; ++col)
                    if (src[col]) Blend(x + slot->bitmap_left + static_cast<int>(col),
                                        y - slot->bitmap_top + static_cast<int>(row), src[col]);
            }
        }
        // FreeType has already turned the advance by the matrix, so the pen follows the turned
        // baseline.
        pen.x += slot->advance.x;
        pen.y += slot->advance.y;
    }
    FT_Set_Transform(face, nullptr, nullptr);
    return true;
}

// Unlike SetPixel this does not test m_bitmap for null; TextOut does so before it gets here.
void CPainter::Blend(int x, int y, unsigned coverage)
{
    if (x < 0 || y < 0 || x >= m_bitmap->width || y >= m_bitmap->height) return;
    const int bytes = m_bitmap->bitsPerPixel / 8;
    unsigned char* p = m_bitmap->bits + static_cast<size_t>(y) * m_bitmap->stride + static_cast<size_t>(x) * bytes;
    const unsigned colour[3] = {(m_textColour >> 16) & 0xFF, (m_textColour >> 8) & 0xFF, m_textColour & 0xFF};
    // A weighted mean, with 127 added for rounding: 200 under colour 0 at coverage 128 gives
    // (25400 + 127) / 255 = 100.
    for (int k = 0; k < 3; ++k) p[k] = static_cast<unsigned char>((p[k] * (255 - coverage) + colour[k] * coverage + 127) / 255);
}

void CPainter::SetPixel(int x, int y, uint32_t colour)
{
    if (!m_bitmap || x < 0 || y < 0 || x >= m_bitmap->width || y >= m_bitmap->height) return;
    const int bytes = m_bitmap->bitsPerPixel / 8;
    unsigned char* p = m_bitmap->bits + static_cast<size_t>(y) * m_bitmap->stride + static_cast<size_t>(x) * bytes;
    p[0] = (colour >> 16) & 0xFF;
    p[1] = (colour >> 8) & 0xFF;
    p[2] = colour & 0xFF;
}

// The value for a point outside cannot be mistaken for a colour, since a pixel read here is at
// most 0x00FFFFFF.
uint32_t CPainter::GetPixel(int x, int y) const
{
    if (!m_bitmap || x < 0 || y < 0 || x >= m_bitmap->width || y >= m_bitmap->height) return 0xFFFFFFFFu;
    const int bytes = m_bitmap->bitsPerPixel / 8;
    const unsigned char* p =
        m_bitmap->bits + static_cast<size_t>(y) * m_bitmap->stride + static_cast<size_t>(x) * bytes;
    return static_cast<uint32_t>(p[2]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[0]) << 16);
}

// Right and bottom are exclusive. Clipping comes before the loops, so an oversized rectangle costs
// no more than the bitmap's own pixels.
void CPainter::FillRect(int left, int top, int right, int bottom, uint32_t colour)
{
    if (!m_bitmap) return;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, m_bitmap->width);
    bottom = std::min(bottom, m_bitmap->height);
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) SetPixel(x, y, colour);
}

void CPainter::FrameRect(int left, int top, int right, int bottom, uint32_t colour)
{
    if (right <= left || bottom <= top) return;
    for (int x = left; x < right; ++x) {
        SetPixel(x, top, colour);
        SetPixel(x, bottom - 1, colour);
    }
    for (int y = top; y < bottom; ++y) {
        SetPixel(left, y, colour);
        SetPixel(right - 1, y, colour);
    }
}

// Fills by the even-odd rule: each row collects its crossings with the outline, sorts them and
// paints between the first and second, the third and fourth and so on.
void CPainter::Polygon(const CPainterPoint* points, int count, uint32_t colour)
{
    if (!m_bitmap || !points || count < 3) return;
    int minY = points[0].y, maxY = points[0].y;
    for (int i = 1; i < count; ++i) {
        minY = std::min(minY, points[i].y);
        maxY = std::max(maxY, points[i].y);
    }
    minY = std::max(minY, 0);
    maxY = std::min(maxY, m_bitmap->height);
    std::vector<double> crossings;
    for (int y = minY; y < maxY; ++y) {
        // Vertices have whole coordinates, so a row's centre never meets one and the closed
        // outline is crossed an even number of times.
        const double yc = y + 0.5;
        crossings.clear();
        for (int i = 0; i < count; ++i) {
            const CPainterPoint& a = points[i];
            const CPainterPoint& b = points[(i + 1) % count];
            // A level edge is never crossed by a row's centre and would make the division below
            // one by zero.
            if (a.y == b.y) continue;
            const double y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
            if (yc < y0 || yc >= y1) continue;
            crossings.push_back(a.x + (yc - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y));
        }
        std::sort(crossings.begin(), crossings.end());
        for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
            // A pixel is filled when its centre lies from the left crossing up to, but not
            // including, the right one: 2.3 and 5.5 give from 2 and to 5, so pixels 2, 3 and 4.
            const int from = static_cast<int>(std::ceil(crossings[k] - 0.5));
            const int to = static_cast<int>(std::ceil(crossings[k + 1] - 0.5));
            for (int x = std::max(from, 0); x < std::min(to, m_bitmap->width); ++x) SetPixel(x, y, colour);
        }
    }
}
