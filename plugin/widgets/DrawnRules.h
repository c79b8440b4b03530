// What the owner-drawn controls compute without Qt: the style and pattern
// tables, the pattern file, the point-symbol and bar-shading geometry, the
// colour shades, a line stepper that gives a segment's pixels without its end
// point, and the font-file helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using COLORREF = uint32_t;
constexpr COLORREF MakeRgb(int r, int g, int b)
{
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int RedOf(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GreenOf(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int BlueOf(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

struct DrawPoint {
    int x = 0;
    int y = 0;
    bool operator==(const DrawPoint&) const = default;
};

// --- style tables ---------------------------------------------------------
// Line styles 1 solid, 2 dash, 3 dot, 4 dash-dot, 5 dash-dot-dot; point
// styles 1 upright cross, 2 square, 3 circle, 4 triangle, 5 diagonal cross.
struct StyleTable {
    const int* widths;
    const int* styles;
    int count;
};
StyleTable BorderStyleTable();      // 8 solid widths, the first 0 (no border)
StyleTable LineStyleTable();        // 8 widths x 5 dash styles
StyleTable SimpleLineStyleTable();  // 9 solid widths
StyleTable PointStyleTable();       // 7 sizes x 5 shapes

// Index of the first entry with both values, or -1.
int FindStyle(const StyleTable& table, int width, int style);

// Owner-draw actions and item states, as the drawing routines take them.
enum : int { kDrawEntire = 1, kDrawSelect = 2, kDrawFocus = 4 };
enum : int { kItemSelected = 1, kItemFocus = 0x10 };

// One stroke of a point symbol. Lines leave out their end point; boxes
// cover left..right-1 and top..bottom-1.
struct SymbolShape {
    enum Kind { Line, FilledBox, FilledEllipse, FilledTriangle } kind;
    std::vector<DrawPoint> points;  // line: 2; box/ellipse: 2 corners; triangle: 3
};
struct PointSymbol {
    int penWidth = 1;
    std::vector<SymbolShape> shapes;
};
// The symbol of (width, style) centred on the item rectangle
// [left, right) x [top, bottom).
PointSymbol PointSymbolGeometry(int width, int style, int left, int top, int right, int bottom);

// --- fill patterns ------------------------------------------------------
struct FillPattern {
    uint32_t first = 0;
    uint32_t second = 0;
    bool operator==(const FillPattern&) const = default;
};
constexpr int kBuiltInPatternCount = 47;
const FillPattern* BuiltInPatterns();
// Row r (0..7) of the 8 x 8 pattern; bit 7 is the leftmost pixel.
uint8_t PatternRow(const FillPattern& pattern, int row);

// The folder of "Pattern.txt": the running program's folder unless a test
// set another one (an empty text returns to the program's folder).
void SetPatternFolder(const std::string& folder);
std::string PatternFilePath();
// The built-in patterns followed by those of the file (none when the file is
// missing, unreadable or has no usable line).
std::vector<FillPattern> LoadPatterns(const std::string& path);
// The same from an open text stream (not closed here).
std::vector<FillPattern> LoadPatterns(FILE* file);
// Appends "0x%x 0x%x" and a line end; false when the file cannot be opened.
bool AppendPatternLine(const std::string& path, const FillPattern& pattern);

// --- shades of the progress bar -----------------------------------------
COLORREF LightenBy51(COLORREF c);  // each channel +51 when it stays <= 255
COLORREF DarkenBy51(COLORREF c);   // each channel -51 when it is >= 51
COLORREF BlendShadows(COLORREF shadow, COLORREF darkShadow);

enum ProgressShade : int { kShadeBase, kShadeLight1, kShadeLight2, kShadeLight3, kShadeDark1, kShadeDark2,
                           kShadeBlend, kShadeShadow, kShadeCount };
// A polyline drawn with one shade, each segment without its end point, or a
// single pixel (one point).
struct ShadeStroke {
    int shade;
    std::vector<DrawPoint> points;
};
// The bevel of a filled part [a, c) x [b, d); empty when it has no width
// (horizontal) or no height (vertical). A vertical part under 4 pixels high
// gives nothing here: it is a base-filled box outlined in dark 1.
std::vector<ShadeStroke> HorizontalShading(int a, int b, int c, int d);
std::vector<ShadeStroke> VerticalShading(int a, int b, int c, int d);
// The diagonal stripes of an indeterminate part, offset 0..19.
std::vector<ShadeStroke> HorizontalStripes(int a, int b, int c, int d, int offset);
std::vector<ShadeStroke> VerticalStripes(int a, int b, int c, int d, int offset);
// The filled width (or height) for a position within the range; 0 when the
// range is empty.
int ProgressExtent(long lower, long upper, long position, int size);
// "%ld %%" of the percentage, and " (" caption ")" when there is one.
std::string ProgressCaption(long lower, long upper, long position, const std::string& caption);

// --- lines ----------------------------------------------------------------
// The pixels from a towards b, without b (none when a == b).
std::vector<DrawPoint> LinePixels(DrawPoint a, DrawPoint b);
// The number of those pixels: max(|dx|, |dy|).
int64_t LinePixelCount(DrawPoint a, DrawPoint b);

// --- fonts ----------------------------------------------------------------
// True when the file is a TrueType font (version 1.0) whose table directory
// lists a table tagged "dsig" in any case. Every read is checked against the
// file's size: a short file or a table count past its end answers false.
bool HasSignatureTable(const char* path);
// The same over the file's first bytes.
bool HasSignatureTable(const uint8_t* data, size_t size);
// The first installed font whose value name ("family (TrueType)" or
// "family (OpenType)"; bitmap fonts "family (Bitmap)") begins with the face
// name, ignoring case: its value name and file path, each cut to size - 1
// characters. Both buffers are emptied first; false for an empty face or a
// null buffer.
bool FindFontFile(const char* face, char* name, size_t nameSize, char* file, size_t fileSize);
// One listing of the installed fonts, sorted as FindFontFile sees them, for
// answering many faces at once (a picker's fill lists the fonts once, not
// once a face).
class CInstalledFontList {
public:
    CInstalledFontList();
    ~CInstalledFontList();
    CInstalledFontList(const CInstalledFontList&) = delete;
    CInstalledFontList& operator=(const CInstalledFontList&) = delete;
    // FindFontFile's answer from this listing.
    bool Find(const char* face, char* name, size_t nameSize, char* file, size_t fileSize) const;
    size_t Size() const;
    // How many listings of the installed fonts this process has made.
    static int ListingsMade();

private:
    struct Entries;
    Entries* m_entries;
};
// Bitmap font files (PCF, BDF, ".fon") carry no TrueType mark.
bool IsBitmapFontFile(const std::string& path);
// The system's name and release; code 0, since none of the codes of the
// version table applies. False when the system does not report them.
bool GetSystemVersionName(char* buffer, size_t size, int* code);
