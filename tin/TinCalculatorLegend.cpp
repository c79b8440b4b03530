// The legend images of the aspect and hypsometric products: a white
// 180 x 280 canvas with colour swatches or a colour bar and their labels,
// drawn into a 24-bit top-down bitmap and saved through the image library.
// Labels are set in Liberation Sans Bold (fontconfig finds it, FreeType
// draws it) at 96 pixels per inch; without a usable font the legend keeps
// its swatches and loses only the texts.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FileUtils.h"
#include "Qzimage.h"
#include "Qztin2ResourceState.h"
#include "TinCalculator.h"

namespace {

constexpr int kLegendWidth = 180, kLegendHeight = 280;
constexpr int kPixelsPerInch = 96;

// A 24-bit top-down bitmap (rows of blue, green, red, padded to 4 bytes).
VortanaBitmap* NewCanvas(int width, int height)
{
    auto* b = static_cast<VortanaBitmap*>(std::malloc(sizeof(VortanaBitmap)));
    if (!b) return nullptr;
    b->width = width;
    b->height = height;
    b->bitsPerPixel = 24;
    b->stride = (width * 3 + 3) & ~3;
    b->bits = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(b->stride) * static_cast<size_t>(height)));
    if (!b->bits) {
        std::free(b);
        return nullptr;
    }
    return b;
}

void SetPixel(VortanaBitmap* b, int x, int y, unsigned long colour)
{
    if (x < 0 || y < 0 || x >= b->width || y >= b->height) return;
    unsigned char* p = b->bits + static_cast<size_t>(y) * static_cast<size_t>(b->stride) + static_cast<size_t>(x) * 3;
    p[0] = static_cast<unsigned char>((colour >> 16) & 0xFF);
    p[1] = static_cast<unsigned char>((colour >> 8) & 0xFF);
    p[2] = static_cast<unsigned char>(colour & 0xFF);
}

// Right and bottom exclusive.
void FillRect(VortanaBitmap* b, int left, int top, int right, int bottom, unsigned long colour)
{
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) SetPixel(b, x, y, colour);
}

// A one-pixel outline just inside the rectangle (right and bottom exclusive).
void FrameRect(VortanaBitmap* b, int left, int top, int right, int bottom, unsigned long colour)
{
    for (int x = left; x < right; ++x) {
        SetPixel(b, x, top, colour);
        SetPixel(b, x, bottom - 1, colour);
    }
    for (int y = top; y < bottom; ++y) {
        SetPixel(b, left, y, colour);
        SetPixel(b, right - 1, y, colour);
    }
}

// Black text in one bold sans-serif face at a point size; inert when no
// face could be loaded.
class TextPen {
public:
    explicit TextPen(int points)
    {
        if (FT_Init_FreeType(&m_library) != 0) {
            m_library = nullptr;
            return;
        }
        const std::string file = FindFace();
        if (file.empty() || FT_New_Face(m_library, file.c_str(), 0, &m_face) != 0) {
            m_face = nullptr;
            return;
        }
        // Character height of points at 96 pixels per inch, rounded as the
        // integer scaling of a logical font height.
        const int pixels = (points * kPixelsPerInch + 36) / 72;
        if (FT_Set_Pixel_Sizes(m_face, 0, static_cast<FT_UInt>(pixels)) != 0) {
            FT_Done_Face(m_face);
            m_face = nullptr;
        }
    }
    ~TextPen()
    {
        if (m_face) FT_Done_Face(m_face);
        if (m_library) FT_Done_FreeType(m_library);
    }
    TextPen(const TextPen&) = delete;
    TextPen& operator=(const TextPen&) = delete;

    bool Ready() const { return m_face != nullptr; }

    // Draws text with its left edge at x and the bottom of its line box
    // (baseline plus descent) at y, over what is there.
    void Draw(VortanaBitmap* canvas, int x, int y, const std::string& text)
    {
        if (!m_face) return;
        const int descent = static_cast<int>(-(m_face->size->metrics.descender >> 6));
        const int baseline = y - descent;
        int penX = x;
        for (size_t i = 0; i < text.size();) {
            const unsigned code = NextCodePoint(text, i);
            if (FT_Load_Char(m_face, code, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot g = m_face->glyph;
            const FT_Bitmap& bm = g->bitmap;
            for (unsigned row = 0; row < bm.rows; ++row)
                for (unsigned col = 0; col < bm.width; ++col) {
                    const int px = penX + g->bitmap_left + static_cast<int>(col);
                    const int py = baseline - g->bitmap_top + static_cast<int>(row);
                    if (px < 0 || py < 0 || px >= canvas->width || py >= canvas->height) continue;
                    const unsigned a = bm.buffer[static_cast<size_t>(row) * static_cast<size_t>(std::abs(bm.pitch)) + col];
                    if (!a) continue;
                    unsigned char* p = canvas->bits + static_cast<size_t>(py) * static_cast<size_t>(canvas->stride) +
                                       static_cast<size_t>(px) * 3;
                    // Black over the background, weighted by the coverage.
                    for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(p[c] * (255 - a) / 255);
                }
            penX += static_cast<int>(g->advance.x >> 6);
        }
    }

private:
    static unsigned NextCodePoint(const std::string& s, size_t& i)
    {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        unsigned code = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
        ++i;
        while (extra-- > 0 && i < s.size()) code = (code << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
        return code;
    }

    // The bold face of the metric twin of the classic sans-serif.
    static std::string FindFace()
    {
        // A configuration of its own, released afterwards: legends are
        // rare, and nothing of the font lookup stays behind in the process.
        FcConfig* config = FcInitLoadConfigAndFonts();
        if (!config) return {};
        std::string file;
        if (FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Liberation Sans:bold"))) {
            FcConfigSubstitute(config, pattern, FcMatchPattern);
            FcDefaultSubstitute(pattern);
            FcResult result = FcResultNoMatch;
            if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
                FcChar8* path = nullptr;
                if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
                    file = reinterpret_cast<const char*>(path);
                FcPatternDestroy(match);
            }
            FcPatternDestroy(pattern);
        }
        FcConfigDestroy(config);
        return file;
    }

    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
};

// Hands the canvas to a new image and saves it; the result of taking the
// bitmap over (the save's result does not change it).
int SaveLegend(VortanaBitmap* canvas, const char* file)
{
    const QzimageHandle image = Qzimage_New();
    if (image < 0) return 0;
    const int made = Qzimage_CreateFromBitmap(image, canvas);
    if (made) Qzimage_Save(image, file, -1);
    Qzimage_Delete(image);
    return made;
}

}  // namespace

CString TinCalculatorLegendPath(const char* file)
{
    CString folder, title, extension;
    SplitPath(file ? file : "", &folder, &title, &extension);
    const CString name = title + "_legend." + extension;
    // Without a folder the legend goes beside the product in the current
    // folder, never to the root.
    if (folder.IsEmpty()) return name;
    return folder + "/" + name;
}

int CTinCalculator::CalculateAspectLegend(unsigned long* colours, const char* file)
{
    if (!colours) return 0;
    VortanaBitmap* canvas = NewCanvas(kLegendWidth, kLegendHeight);
    if (!canvas) return 0;
    FillRect(canvas, 0, 0, kLegendWidth, kLegendHeight, 0xFFFFFF);
    for (int k = 0; k < 9; ++k) {
        FillRect(canvas, 20, 10 + 30 * k, 42, 32 + 30 * k, colours[k] & 0xFFFFFF);
        FrameRect(canvas, 18, 8 + 30 * k, 44, 34 + 30 * k, 0x000000);
    }
    {
        CQztin2ResourceState resources;
        TextPen pen(8);
        for (int k = 0; k < 9; ++k) pen.Draw(canvas, 58, 29 + 30 * k, LoadResourceString(327 + k).c_str());
    }
    const int result = SaveLegend(canvas, file);
    VortanaBitmapFree(canvas);
    return result;
}

int CTinCalculator::CalculateIpsometricLegend(unsigned long* palette, double low, double high, const char* file)
{
    if (!palette) return 0;
    VortanaBitmap* canvas = NewCanvas(kLegendWidth, kLegendHeight);
    if (!canvas) return 0;
    FillRect(canvas, 0, 0, kLegendWidth, kLegendHeight, 0xFFFFFF);
    for (int i = 0; i < 256; ++i) FillRect(canvas, 10, 10 + i, 120, 11 + i, palette[255 - i] & 0xFFFFFF);
    {
        TextPen pen(9);
        const double span = high - low;
        const struct {
            int y;
            double value;
        } labels[] = {{20, high}, {81, high - 0.25 * span}, {145, high - 0.5 * span}, {209, high - 0.75 * span},
                      {270, low}};
        for (const auto& l : labels) {
            char text[64];
            std::snprintf(text, sizeof text, "%G", l.value);
            pen.Draw(canvas, 123, l.y, text);
        }
    }
    const int result = SaveLegend(canvas, file);
    VortanaBitmapFree(canvas);
    return result;
}
