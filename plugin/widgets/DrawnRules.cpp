/*
 * Computes what owner-drawn controls need and leaves the painting to the caller: tables and
 * geometry come back as plain values, strokes and points. Stroke ends are left out, so
 * neighbouring strokes can meet without sharing a pixel. Patterns start from a built-in array and
 * are extended from a text file, whose folder is the one setting kept here, behind a mutex. Font
 * lookups go through one sorted fontconfig listing, made afresh for a single question or kept in
 * an object and indexed for many. The sort order decides which font answers, so the searches
 * simply take the first match.
 */
#include "DrawnRules.h"

#include <fontconfig/fontconfig.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <strings.h>

namespace {

// Widths and styles pair up by index, and the entry count is written out again in
// BorderStyleTable, so a new width has to be added in all three places. The simple-line arrays
// follow the same rule.
constexpr int kBorderWidths[] = {0, 1, 2, 3, 5, 8, 12, 18};
constexpr int kBorderStyles[] = {1, 1, 1, 1, 1, 1, 1, 1};
constexpr int kSimpleWidths[] = {1, 2, 3, 4, 6, 8, 12, 18, 25};
constexpr int kSimpleStyles[] = {1, 1, 1, 1, 1, 1, 1, 1, 1};

// Room for 5 styles of 8 widths, the longest run passed to Repeat. With 7 widths only the first 35
// slots are filled and the rest stay zero; a run of more than 8 would write past the arrays.
struct RepeatedTable {
    int widths[40];
    int styles[40];
};

// Every dash style (or shape) over the same run of widths.
template <int N>
RepeatedTable Repeat(const int (&widths)[N])
{
    RepeatedTable t{};
    for (int s = 0; s < 5; ++s)
        for (int i = 0; i < N; ++i) {
            // Styles are the outer run: with 8 widths, s = 2 and i = 3 fill slot 19 with the
            // fourth width and style 3.
            t.widths[s * N + i] = widths[i];
            t.styles[s * N + i] = s + 1;
        }
    return t;
}

constexpr int kLineWidths[] = {1, 2, 3, 4, 6, 8, 12, 18};
constexpr int kPointWidths[] = {1, 2, 3, 4, 6, 8, 12};

// The position in this array is the pattern's index, and patterns from the file are numbered after
// it, so inserting or removing an entry shifts every later index. The count constant must match
// the entries, since LoadPatterns copies exactly that many.
const FillPattern kPatterns[kBuiltInPatternCount] = {
    {0x00000000, 0x00000000}, {0xFFFFFFFF, 0xFFFFFFFF}, {0xFFDDFF77, 0xFFDDFF77}, {0xBBEEBBEE, 0xBBEEBBEE},
    {0xAA55AA55, 0xAA55AA55}, {0x00550055, 0x00550055}, {0x11441144, 0x11441144}, {0x00440011, 0x00440011},
    {0x40000400, 0x40000400}, {0x00000000, 0x00040000}, {0x55555555, 0x55555555}, {0x11111111, 0x11111111},
    {0x10101010, 0x10101010}, {0x00FF00FF, 0x00FF00FF}, {0x0000FF00, 0x0000FF00}, {0x00000000, 0xFF000000},
    {0x33333333, 0x33333333}, {0x30303030, 0x30303030}, {0x0000FFFF, 0x0000FFFF}, {0x0000FFFF, 0x00000000},
    {0x44221188, 0x44221188}, {0x80402010, 0x08040201}, {0x88112244, 0x88112244}, {0x01020408, 0x10204080},
    {0x663399CC, 0x663399CC}, {0xC0603018, 0x0C060381}, {0x3366CC99, 0x3366CC99}, {0x03060C18, 0x3060C081},
    {0x00182442, 0x42241800}, {0xD8C60660, 0x6C8D8118}, {0x10800420, 0x02400801}, {0x40FF0404, 0x04FF4040},
    {0x44880000, 0x22110000}, {0x22140808, 0x081422C9}, {0xA3C78B11, 0xB87C3A11}, {0x02AA5020, 0x20AA0502},
    {0x44444482, 0x01102844}, {0xFD858585, 0x85FD00FD}, {0x00550040, 0x00440040}, {0x02040E11, 0xE0408001},
    {0x0044A011, 0x0A440055}, {0x00205000, 0x00020500}, {0x08182442, 0x81601008}, {0xF14040A0, 0x1F04040A},
    {0x408001A2, 0x55FF1020}, {0x7CBBC4C7, 0xC7BB4C7C}, {0x102854AA, 0x54281000},
};

// Guards g_patternFolder, which is held only long enough to be assigned or copied.
std::mutex g_folderLock;
std::string g_patternFolder;

// The folder is the link target of /proc/self/exe up to its last slash. A program directly under
// the root gives an empty text, which PatternFilePath still turns into "/Pattern.txt". When the
// link cannot be read, the current directory stands in.
std::string ProgramFolder()
{
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    // readlink adds no terminating zero, so the string is built from the returned length.
    std::string path(buffer, static_cast<size_t>(n));
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Copies at most size - 1 bytes and terminates the result: "Arial" into a buffer of 4 becomes
// "Ari". A null or zero-sized buffer is left alone.
void CopyCut(const std::string& text, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

void AddStroke(std::vector<ShadeStroke>& out, int shade, std::initializer_list<DrawPoint> points)
{
    out.push_back({shade, std::vector<DrawPoint>(points)});
}

}  // namespace

StyleTable BorderStyleTable() { return {kBorderWidths, kBorderStyles, 8}; }
StyleTable SimpleLineStyleTable() { return {kSimpleWidths, kSimpleStyles, 9}; }
StyleTable LineStyleTable()
{
    // StyleTable holds bare pointers, so the table must outlive the call. The static is built
    // once, on first use. Its 40 entries are 5 styles of 8 widths; the point table has 5 of 7.
    static const RepeatedTable table = Repeat(kLineWidths);
    return {table.widths, table.styles, 40};
}
StyleTable PointStyleTable()
{
    static const RepeatedTable table = Repeat(kPointWidths);
    return {table.widths, table.styles, 35};
}

// A linear search, so the index follows the table's layout: width 4 with style 3 in the line table
// is found at 2 * 8 + 3 = 19.
int FindStyle(const StyleTable& table, int width, int style)
{
    for (int i = 0; i < table.count; ++i)
        if (table.widths[i] == width && table.styles[i] == style)
            return i;
    return -1;
}

// The rectangle only supplies the centre; the size comes from the width alone, so a large symbol
// can reach past a small rectangle. Widths below 1 count as 1, and a style outside 2 to 5 gives
// the upright cross.
PointSymbol PointSymbolGeometry(int width, int style, int left, int top, int right, int bottom)
{
    PointSymbol symbol;
    const int w = std::max(width, 1);
    // Half the symbol's extent. Width 3 gives 6, so a box runs from cx - 6 to cx + 5, 12 pixels in
    // all.
    const int c = 2 * w;
    const int cx = (left + right) / 2;
    const int cy = (top + bottom) / 2;
    symbol.penWidth = w;
    auto line = [&](int x0, int y0, int x1, int y1) {
        symbol.shapes.push_back({SymbolShape::Line, {{x0, y0}, {x1, y1}}});
    };
    switch (style) {
    case 2:
        symbol.shapes.push_back({SymbolShape::FilledBox, {{cx - c, cy - c}, {cx + c, cy + c}}});
        break;
    case 3:
        symbol.shapes.push_back({SymbolShape::FilledEllipse, {{cx - c, cy - c}, {cx + c, cy + c}}});
        break;
    case 4:
        symbol.shapes.push_back({SymbolShape::FilledTriangle, {{cx - c, cy + c}, {cx + c, cy + c}, {cx, cy - c}}});
        break;
    case 5:
        // The one-pixel cross is drawn asymmetrically so that it shows five
        // pixels on each diagonal.
        if (w == 1) {
            line(cx - 2, cy - 2, cx + 3, cy + 3);
            line(cx + 2, cy - 2, cx - 3, cy + 3);
        } else {
            line(cx - c, cy - c, cx + c, cy + c);
            line(cx + c, cy - c, cx - c, cy + c);
        }
        break;
    default:
        // With the end point left out, each arm covers -2 to +2 around the centre, five pixels.
        // The general formula would give -2 to +1 and look off-centre.
        if (w == 1) {
            line(cx, cy - 2, cx, cy + 3);
            line(cx - 2, cy, cx + 3, cy);
        } else if (w == 2) {
            // Covers -5 to +3, one pixel more at the start than the general formula gives for this
            // width.
            line(cx, cy - 5, cx, cy + 4);
            line(cx - 5, cy, cx + 4, cy);
        } else {
            line(cx, cy - c, cx, cy + c);
            line(cx - c, cy, cx + c, cy);
        }
        break;
    }
    return symbol;
}

const FillPattern* BuiltInPatterns() { return kPatterns; }

// Rows run from the high byte down, four to a word. Row 1 of a pattern whose first word is
// 0x44221188 is shifted right by 16 and cut to 0x22; row 5 takes the same byte of the second word.
uint8_t PatternRow(const FillPattern& pattern, int row)
{
    uint32_t word = row < 4 ? pattern.first : pattern.second;
    return static_cast<uint8_t>(word >> (8 * (3 - (row & 3))));
}

void SetPatternFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_folderLock);
    g_patternFolder = folder;
}

std::string PatternFilePath()
{
    // The folder is copied under the lock, so that reading the program's link and building the
    // path happen outside it.
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(g_folderLock);
        folder = g_patternFolder;
    }
    if (folder.empty())
        folder = ProgramFolder();
    // Trailing slashes are dropped so that "/tmp//" gives "/tmp/Pattern.txt". The size test keeps
    // a lone "/" from being emptied.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/Pattern.txt";
}

std::vector<FillPattern> LoadPatterns(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return std::vector<FillPattern>(kPatterns, kPatterns + kBuiltInPatternCount);
    // The stream overload leaves the file open, so closing it falls to this function.
    std::vector<FillPattern> patterns = LoadPatterns(file);
    std::fclose(file);
    return patterns;
}

std::vector<FillPattern> LoadPatterns(FILE* file)
{
    std::vector<FillPattern> patterns(kPatterns, kPatterns + kBuiltInPatternCount);
    if (!file)
        return patterns;
    // The scan writes into the previous line's words, so a line with one
    // number keeps the second word before it and an empty line repeats the
    // whole pair. Before any counted line that pair is (0, 0).
    unsigned int first = 0;
    unsigned int second = 0;
    char line[1024];
    // A line longer than 1023 bytes arrives in pieces, and each piece is parsed as a line of its
    // own.
    while (std::fgets(line, sizeof line, file)) {
        // sscanf returns 0 when the text does not start with a hex number, and that line is
        // skipped. A blank line returns EOF, which is not 0, and so is counted. After "0x1 0x2", a
        // line "0x5" adds (5, 2). The 0x prefix written by AppendPatternLine is accepted by %x.
        if (std::sscanf(line, "%x %x", &first, &second) != 0)
            patterns.push_back({first, second});
    }
    return patterns;
}

bool AppendPatternLine(const std::string& path, const FillPattern& pattern)
{
    FILE* file = std::fopen(path.c_str(), "a");
    if (!file)
        return false;
    bool ok = std::fprintf(file, "0x%x 0x%x\n", pattern.first, pattern.second) > 0;
    // Buffered text may only reach the disk on closing, so a failed fclose also means failure. It
    // comes first in the condition so that the file is closed even when the print failed.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

// A channel that would overflow keeps its value instead of stopping at 255: 204 becomes 255, but
// 205 stays 205. DarkenBy51 is therefore not its inverse: 230 stays 230 here and darkens to 179.
COLORREF LightenBy51(COLORREF c)
{
    auto up = [](int v) { return v + 51 <= 255 ? v + 51 : v; };
    return MakeRgb(up(RedOf(c)), up(GreenOf(c)), up(BlueOf(c)));
}

// The mirror rule at the low end: 51 becomes 0, while 50 stays 50.
COLORREF DarkenBy51(COLORREF c)
{
    auto down = [](int v) { return v >= 51 ? v - 51 : v; };
    return MakeRgb(down(RedOf(c)), down(GreenOf(c)), down(BlueOf(c)));
}

COLORREF BlendShadows(COLORREF shadow, COLORREF darkShadow)
{
    // From 160 to 105 the difference is -55; it is halved to -28, giving 132. Plain integer
    // division would cut it to -27 and give 133.
    auto mix = [](int s, int d) {
        int diff = d - s;
        // Halving rounds down, also for a darker dark shadow.
        return s + (diff >= 0 ? diff / 2 : -((-diff + 1) / 2));
    };
    return MakeRgb(mix(RedOf(shadow), RedOf(darkShadow)), mix(GreenOf(shadow), GreenOf(darkShadow)),
                   mix(BlueOf(shadow), BlueOf(darkShadow)));
}

// The strokes fit together only because ends are left out. The base line along b + 1 stops at c -
// 2, just short of the dark column at c - 1, so changing one coordinate usually means changing its
// neighbour too.
std::vector<ShadeStroke> HorizontalShading(int a, int b, int c, int d)
{
    std::vector<ShadeStroke> s;
    if (a == c)
        return s;
    AddStroke(s, kShadeLight1, {{a + 2, d - 4}, {c - 2, d - 4}});
    AddStroke(s, kShadeLight1, {{a + 2, b + 2}, {c - 2, b + 2}});
    AddStroke(s, kShadeLight1, {{a + 1, d - 3}});
    AddStroke(s, kShadeLight1, {{a + 1, b + 1}});
    // The last leg names a + 1 but stops at a + 2, the column where the first leg began.
    AddStroke(s, kShadeLight2, {{a + 2, d - 5}, {c - 3, d - 5}, {c - 3, b + 3}, {a + 1, b + 3}});
    AddStroke(s, kShadeLight2, {{a + 1, d - 4}});
    AddStroke(s, kShadeLight2, {{a + 1, b + 2}});
    AddStroke(s, kShadeBase, {{a, d - 1}, {a, b}, {a + 2, b}});
    AddStroke(s, kShadeBase, {{a + 1, d - 2}});
    AddStroke(s, kShadeBase, {{a + 2, d - 3}, {c - 2, d - 3}});
    AddStroke(s, kShadeBase, {{a + 2, b + 1}, {c - 1, b + 1}});
    AddStroke(s, kShadeDark1, {{a + 2, d - 2}, {c - 2, d - 2}, {c - 2, b + 1}});
    AddStroke(s, kShadeDark1, {{a + 2, b}, {c, b}});
    AddStroke(s, kShadeDark1, {{a + 1, d - 1}});
    AddStroke(s, kShadeDark2, {{a + 2, d - 1}, {c - 1, d - 1}, {c - 1, b}});
    // This column and the next lie to the right of the filled part, which ends at c - 1, so the
    // shadow needs two pixels beyond it.
    AddStroke(s, kShadeBlend, {{c, b}, {c, d}});
    AddStroke(s, kShadeShadow, {{c + 1, b}, {c + 1, d}});
    return s;
}

std::vector<ShadeStroke> VerticalShading(int a, int b, int c, int d)
{
    std::vector<ShadeStroke> s;
    // At height 4, d - 3 equals b + 1 and the inner columns have no pixels; any lower and they
    // would run the wrong way.
    if (b == d || d - b < 4)
        return s;
    AddStroke(s, kShadeBase, {{a, b + 1}, {a, b}, {c, b}});
    AddStroke(s, kShadeBase, {{a + 1, d - 2}, {a + 1, b + 1}});
    AddStroke(s, kShadeBase, {{c - 3, d - 3}, {c - 3, b + 1}});
    AddStroke(s, kShadeBase, {{c - 2, b + 1}});
    // The columns stop at b + 2. Row b + 1 is set by separate pixels, each one step lighter than
    // the column below: column a + 2 is light 1, but light 2 in that row.
    AddStroke(s, kShadeLight1, {{a + 2, d - 3}, {a + 2, b + 1}});
    AddStroke(s, kShadeLight1, {{c - 4, d - 3}, {c - 4, b + 1}});
    AddStroke(s, kShadeLight1, {{a + 1, b + 1}});
    AddStroke(s, kShadeLight1, {{c - 3, b + 1}});
    AddStroke(s, kShadeLight2, {{a + 3, d - 3}, {a + 3, b + 1}});
    AddStroke(s, kShadeLight2, {{c - 5, d - 3}, {c - 5, b + 1}});
    AddStroke(s, kShadeLight2, {{a + 2, b + 1}});
    AddStroke(s, kShadeLight2, {{c - 4, b + 1}});
    AddStroke(s, kShadeDark1, {{a, d - 1}, {a, b + 1}});
    AddStroke(s, kShadeDark1, {{a + 2, d - 2}, {c - 2, d - 2}, {c - 2, b + 1}});
    AddStroke(s, kShadeDark1, {{c - 1, b + 1}});
    AddStroke(s, kShadeDark2, {{a + 1, d - 1}, {c - 1, d - 1}, {c - 1, b + 1}});
    return s;
}

namespace {
// The shade of line k of a ten-line stripe (the fill shows at k = 5).
int StripeShade(int k)
{
    // -1 leaves the line to the fill, and callers skip it. The shades on either side mirror each
    // other. k must lie in 0 to 9.
    static const int shades[10] = {kShadeDark2, kShadeDark1, kShadeBase, kShadeLight1, kShadeLight2,
                                   -1,          kShadeLight2, kShadeLight1, kShadeBase, kShadeDark1};
    return shades[k];
}
}  // namespace

// Stripes repeat every 20 pixels, ten lines of stripe and ten of fill, each line slanting at 45
// degrees. A larger offset moves them right. Nothing is clipped: with a = 0, b = 0, d = 10 and
// offset 0, the first line runs from (-19, 0) to (-9, 10).
std::vector<ShadeStroke> HorizontalStripes(int a, int b, int c, int d, int offset)
{
    std::vector<ShadeStroke> s;
    const int h = d - b;
    const int n = (c - a) / 20 + 2;
    const int x0 = a + offset + h - 19;
    for (int i = 0; i < n; ++i) {
        const int x = x0 + 20 * i;
        for (int k = 0; k < 10; ++k)
            if (StripeShade(k) >= 0)
                AddStroke(s, StripeShade(k), {{x + k - h, b}, {x + k, d}});
    }
    return s;
}

// Lines climb to the right, and a larger offset moves them up. Their end at c + 1 is left out, so
// column c is still covered. Like the horizontal stripes they are not clipped and can start above
// b.
std::vector<ShadeStroke> VerticalStripes(int a, int b, int c, int d, int offset)
{
    std::vector<ShadeStroke> s;
    const int w = c + 1 - a;
    const int n = (d - b) / 20 + 2;
    const int y0 = b - offset + w;
    for (int i = 0; i < n; ++i) {
        const int y = y0 + 20 * i;
        for (int k = 0; k < 10; ++k)
            if (StripeShade(k) >= 0)
                AddStroke(s, StripeShade(k), {{a, y + k}, {c + 1, y + k - w}});
    }
    return s;
}

// Position 50 in 0 to 200 over 120 pixels gives 30, rounded toward zero. The result is not limited
// to the size: position 250 gives 150. Multiplying before dividing keeps the fraction, and the
// wide type gives the product room.
int ProgressExtent(long lower, long upper, long position, int size)
{
    if (upper == lower)
        return 0;
    return static_cast<int>(static_cast<long long>(position - lower) * size / (upper - lower));
}

std::string ProgressCaption(long lower, long upper, long position, const std::string& caption)
{
    // Truncated, not rounded: 2 of 3 gives 66. An empty range reads as 0 and avoids dividing by
    // zero.
    long percent = upper == lower ? 0 : static_cast<long>(static_cast<long long>(position - lower) * 100 / (upper - lower));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%ld %%", percent);
    std::string text = buffer;
    if (!caption.empty())
        text += " (" + caption + ")";
    return text;
}

int64_t LinePixelCount(DrawPoint a, DrawPoint b)
{
    // Widened before subtracting, since the distance between two int coordinates may not fit in an
    // int.
    int64_t dx = std::llabs(static_cast<int64_t>(b.x) - a.x);
    int64_t dy = std::llabs(static_cast<int64_t>(b.y) - a.y);
    return std::max(dx, dy);
}

std::vector<DrawPoint> LinePixels(DrawPoint a, DrawPoint b)
{
    // One pixel per step along the major axis; the minor axis moves when the
    // accumulated error passes half a step.
    std::vector<DrawPoint> pixels;
    const int64_t dx = static_cast<int64_t>(b.x) - a.x;
    const int64_t dy = static_cast<int64_t>(b.y) - a.y;
    // Zero when both points are equal; the loop then never runs, so the divisions by n inside it
    // are never reached.
    const int64_t n = std::max(std::llabs(dx), std::llabs(dy));
    pixels.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        // Rounded to the nearest pixel, halves away from the start.
        auto step = [&](int64_t delta) {
            // Adding n before dividing by 2n does the rounding. From (0, 0) to (4, 2), n is 4 and
            // y runs through 4/8, 8/8, 12/8 and 16/8, giving 0, 1, 1, 2. A negative delta mirrors
            // this.
            int64_t num = 2 * delta * i + (delta >= 0 ? n : -n);
            return num >= 0 ? num / (2 * n) : -((-num) / (2 * n));
        };
        pixels.push_back({static_cast<int>(a.x + step(dx)), static_cast<int>(a.y + step(dy))});
    }
    return pixels;
}

bool HasSignatureTable(const uint8_t* data, size_t size)
{
    auto be16 = [](const uint8_t* p) { return static_cast<unsigned>(p[0] << 8 | p[1]); };
    if (!data || size < 12)
        return false;
    // Font files store numbers high byte first. Version 1.0 reads as 1 then 0, so fonts starting
    // with "OTTO" and collections starting with "ttcf" answer false.
    if (be16(data) != 1 || be16(data + 2) != 0)
        return false;
    const unsigned tables = be16(data + 4);
    for (size_t i = 0; i < tables; ++i) {
        const size_t at = 12 + 16 * i;
        // Checked record by record, so a match found before the point where the data ends still
        // counts.
        if (at + 16 > size)
            return false;  // the directory runs past the end of the file
        const uint8_t* record = data + at;
        // A tag starting with a zero byte ends the search, whatever the table count says.
        if (record[0] == 0)
            return false;
        if (strncasecmp(reinterpret_cast<const char*>(record), "dsig", 4) == 0)
            return true;
    }
    return false;
}

bool HasSignatureTable(const char* path)
{
    if (!path || !*path)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Only the directory is read: its header, then the records it counts.
    std::vector<uint8_t> bytes(12);
    in.read(reinterpret_cast<char*>(bytes.data()), 12);
    size_t have = static_cast<size_t>(in.gcount());
    if (have == 12) {
        const size_t tables = static_cast<size_t>(bytes[4]) << 8 | bytes[5];
        // The count has 16 bits, so this buffer stays below about 1 MB even when the count is
        // wrong.
        bytes.resize(12 + 16 * tables);
        in.read(reinterpret_cast<char*>(bytes.data() + 12), static_cast<std::streamsize>(16 * tables));
        // Counts the bytes really read, not those asked for, so that the other overload notices a
        // short file.
        have += static_cast<size_t>(in.gcount());
    }
    return HasSignatureTable(bytes.data(), have);
}

// Judges by the name alone and does not open the file. The compressed forms need their own entries
// because only the end of the path is compared.
bool IsBitmapFontFile(const std::string& path)
{
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* ext : {".fon", ".pcf", ".pcf.gz", ".bdf", ".bdf.gz"}) {
        size_t n = std::strlen(ext);
        if (lower.size() >= n && lower.compare(lower.size() - n, n, ext) == 0)
            return true;
    }
    return false;
}

namespace {
struct FontEntry {
    std::string valueName;
    std::string file;
    int slant;
    int weightDistance;
};

// The installed fonts as a font key would list them: regular faces first
// within a family, then by file, so that the answer does not depend on
// fontconfig's own order.
std::atomic<int> g_listings{0};

// The count goes up before fontconfig is started, so a listing that fails and returns nothing is
// counted too.
std::vector<FontEntry> ListInstalledFonts()
{
    ++g_listings;
    std::vector<FontEntry> entries;
    if (!FcInit())
        return entries;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_FONTFORMAT, FC_WEIGHT, FC_SLANT, nullptr);
    FcFontSet* set = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
    for (int i = 0; set && i < set->nfont; ++i) {
        FcChar8* family = nullptr;
        FcChar8* file = nullptr;
        FcChar8* format = nullptr;
        // Only the first family name is used. These strings belong to the font set, so they are
        // copied into the entry before the set is destroyed.
        if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch ||
            FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
            continue;
        std::string kind;
        if (FcPatternGetString(set->fonts[i], FC_FONTFORMAT, 0, &format) == FcResultMatch) {
            std::string f = reinterpret_cast<const char*>(format);
            if (f == "TrueType")
                kind = " (TrueType)";
            else if (f == "CFF")
                kind = " (OpenType)";
            else if (f == "PCF" || f == "BDF")
                kind = " (Bitmap)";
        }
        // Fonts of any other format, or of none reported, are left out of the listing.
        if (kind.empty())
            continue;
        // These values stand when a font reports no weight or slant: 80 is fontconfig's regular
        // weight and 0 its upright slant.
        int weight = 80;
        int slant = 0;
        FcPatternGetInteger(set->fonts[i], FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(set->fonts[i], FC_SLANT, 0, &slant);
        entries.push_back({reinterpret_cast<const char*>(family) + kind, reinterpret_cast<const char*>(file), slant,
                           std::abs(weight - 80)});
    }
    if (set)
        FcFontSetDestroy(set);
    if (objects)
        FcObjectSetDestroy(objects);
    if (pattern)
        FcPatternDestroy(pattern);
    // Slant is compared before weight, so within a family an upright bold face comes ahead of a
    // regular italic one.
    std::sort(entries.begin(), entries.end(), [](const FontEntry& l, const FontEntry& r) {
        if (l.valueName != r.valueName)
            return l.valueName < r.valueName;
        if (l.slant != r.slant)
            return l.slant < r.slant;
        if (l.weightDistance != r.weightDistance)
            return l.weightDistance < r.weightDistance;
        return l.file < r.file;
    });
    return entries;
}
}  // namespace

namespace {
bool FindIn(const std::vector<FontEntry>& entries, const char* face, char* name, size_t nameSize, char* file,
            size_t fileSize)
{
    // Each usable buffer is emptied before the arguments are judged, so a refusal never leaves old
    // text behind.
    if (name && nameSize)
        name[0] = '\0';
    if (file && fileSize)
        file[0] = '\0';
    if (!face || !*face || !name || !file || nameSize == 0 || fileSize == 0)
        return false;
    const size_t n = std::strlen(face);
    for (const FontEntry& entry : entries) {
        // A prefix match, so "DejaVu Sans" also fits "DejaVu Sans Mono (TrueType)". The plain
        // family wins when installed, because "(" sorts before letters.
        if (entry.valueName.size() >= n && strncasecmp(entry.valueName.c_str(), face, n) == 0) {
            CopyCut(entry.valueName, name, nameSize);
            CopyCut(entry.file, file, fileSize);
            return true;
        }
    }
    return false;
}
}  // namespace

bool FindFontFile(const char* face, char* name, size_t nameSize, char* file, size_t fileSize)
{
    // Refusals answer before any listing is made.
    if (!face || !*face || !name || !file || nameSize == 0 || fileSize == 0)
        return FindIn({}, face, name, nameSize, file, fileSize);
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    return FindIn(ListInstalledFonts(), face, name, nameSize, file, fileSize);
}

// The index points into the list, so the list must not change once the index is built.
struct CInstalledFontList::Entries {
    std::vector<FontEntry> list;
    // The entries, in listing order, by the lower case of their first byte:
    // a face is compared only with the names that can begin with it.
    std::vector<std::vector<const FontEntry*>> byFirst = std::vector<std::vector<const FontEntry*>>(256);
};

CInstalledFontList::CInstalledFontList() : m_entries(new Entries)
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    m_entries->list = ListInstalledFonts();
    for (const FontEntry& e : m_entries->list)
        if (!e.valueName.empty())
            m_entries->byFirst[static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(e.valueName[0])))]
                .push_back(&e);
}

CInstalledFontList::~CInstalledFontList() { delete m_entries; }

// Gives the same answer as FindIn: a name matching regardless of case must share the lower case of
// its first byte, and each group keeps the listing order.
bool CInstalledFontList::Find(const char* face, char* name, size_t nameSize, char* file, size_t fileSize) const
{
    if (!face || !*face || !name || !file || nameSize == 0 || fileSize == 0)
        return FindIn({}, face, name, nameSize, file, fileSize);
    name[0] = '\0';
    file[0] = '\0';
    const size_t n = std::strlen(face);
    for (const FontEntry* entry :
         m_entries->byFirst[static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(face[0])))]) {
        if (entry->valueName.size() >= n && strncasecmp(entry->valueName.c_str(), face, n) == 0) {
            CopyCut(entry->valueName, name, nameSize);
            CopyCut(entry->file, file, fileSize);
            return true;
        }
    }
    return false;
}

size_t CInstalledFontList::Size() const { return m_entries->list.size(); }

int CInstalledFontList::ListingsMade() { return g_listings.load(); }

// The code is set before the system is asked, so it is 0 even on failure, while the buffer is then
// left untouched. A null code or buffer is accepted.
bool GetSystemVersionName(char* buffer, size_t size, int* code)
{
    if (code)
        *code = 0;
    struct utsname info {};
    if (uname(&info) != 0)
        return false;
    CopyCut(std::string(info.sysname) + " " + info.release, buffer, size);
    return true;
}
