// Mosaics: overlap and edges, the three colour paths, transparency, masks
// and predicates; three-band composition from files and from handles.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "GeoTestSupport.h"

using namespace qzimage::test;

namespace {

// googletest builds a new fixture for each test, so no image or file carries over between tests.
// Within a test the same handles are filled again for each case, which replaces their former size
// and depth.
class MosaicTest : public ::testing::Test {
protected:
    TempFolder dir;
    Handle dst, src;
};

// Three different channel values, so swapped channels would show up in a comparison.
constexpr Rgb kBackground{1, 2, 3};

// A failed ASSERT leaves only this helper, not the test that called it, so the caller carries on
// with whatever the handle then holds.
void FillSolid(int h, int w, int height, Rgb c)
{
    ASSERT_EQ(Qzimage_Create(h, w, height, 24), 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < w; ++x) SetPixelTop(h, x, y, c);
}

// Lists the colours row by row from the top. Paletted and grey images are read as colours too, so
// an 8-bit source can be compared with a 24-bit destination. An image without pixels gives an
// empty list.
std::vector<Rgb> Pixels(int h)
{
    std::vector<Rgb> v;
    for (int y = 0; y < Qzimage_GetHeight(h); ++y)
        for (int x = 0; x < Qzimage_GetWidth(h); ++x) v.push_back(PixelTop(h, x, y));
    return v;
}

TEST_F(MosaicTest, SameGeoreferenceCopiesPixelForPixel)
{
    // A colour source (row path) and a grey one without palette (colour path).
    for (int depth : {24, 8}) {
        SCOPED_TRACE(depth);
        FillSolid(dst, 9, 7, kBackground);
        if (depth == 24) {
            Fill24(src, 9, 7);
        } else {
            ASSERT_EQ(Qzimage_Create(src, 9, 7, 8), 1);
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 9; ++x) SetIndexTop(src, x, y, x * 20 + y);
        }
        // Argument order: destination left, top and cell size, the same three for the source, then
        // the transparency flag and the transparent colour.
        ASSERT_EQ(Qzimage_Mosaica(dst, src, 100, 200, 1.5, 100, 200, 1.5, 0, 0, 0, 0), 1);
        EXPECT_EQ(Pixels(dst), Pixels(src));
    }
}

TEST_F(MosaicTest, PlacementAndEdges)
{
    // Destination: 8 x 6 cells of 1 from (0, 6) down to (8, 0).
    struct Case {
        const char* name;
        // Upper left corner and cell size of the source in map units, y growing northwards. A 2 x
        // 2 source at (3, 4) therefore covers x 3 to 5 and y 4 down to 2.
        double sx, sy, scell;
        int sw, sh;
        // Worked through for that source: columns 3 * 7 / 8 = 2.6 and 5 * 7 / 8 = 4.4 round to 3
        // and 4, and rows 2 * 5 / 6 = 1.7 and 4 * 5 / 6 = 3.3 round to 2 and 3. Both ends are
        // inclusive, which is why a source that merely touches x = 0 still changes column 0.
        std::vector<std::pair<int, int>> written;  // destination pixels (x, y from top) that change
    } cases[] = {
        {"entirely east", 8.5, 6, 1, 2, 2, {}},
        {"entirely north", 0, 9, 1, 2, 2, {}},
        {"touching the west edge", -2, 6, 1, 2, 6, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}},
        // The index range scales by (W - 1) / extent, so a one-pixel source
        // at the corner reaches the next column and row in as well.
        {"one cell inside the south-east corner", 7, 1, 1, 1, 1, {{6, 4}, {7, 4}, {6, 5}, {7, 5}}},
        {"two by two in the middle", 3, 4, 1, 2, 2, {{3, 2}, {4, 2}, {3, 3}, {4, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FillSolid(dst, 8, 6, kBackground);
        FillSolid(src, c.sw, c.sh, Rgb{200, 100, 50});
        // Having no overlap is no error: the two sources that lie entirely outside must return 1
        // as well.
        ASSERT_EQ(Qzimage_Mosaica(dst, src, 0, 6, 1, c.sx, c.sy, c.scell, 0, 0, 0, 0), 1);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                // Every destination pixel is checked, so a stray write outside the expected list
                // fails just like a missing one.
                bool hit = false;
                for (auto [wx, wy] : c.written) hit |= wx == x && wy == y;
                EXPECT_EQ(PixelTop(dst, x, y), (hit ? Rgb{200, 100, 50} : kBackground)) << x << "," << y;
            }
    }
}

TEST_F(MosaicTest, CoarseSourceCoversSeveralDestinationPixels)
{
    // Source cells of 2 over destination cells of 1: each source pixel lands
    // on a two-by-two block.
    FillSolid(dst, 4, 4, kBackground);
    Fill24(src, 2, 2);
    ASSERT_EQ(Qzimage_Mosaica(dst, src, 0, 4, 1, 0, 4, 2, 0, 0, 0, 0), 1);
    // Integer division maps destination pixels 0 and 1 to source pixel 0, and 2 and 3 to source
    // pixel 1.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelTop(dst, x, y), ColourAt(x / 2, y / 2)) << x << "," << y;
}

TEST_F(MosaicTest, TransparentColourLeavesTheDestination)
{
    // With flag 0 the same colour is still passed but must have no effect, so all four pixels are
    // copied.
    for (int flag : {1, 0}) {
        SCOPED_TRACE(flag);
        FillSolid(dst, 4, 1, kBackground);
        ASSERT_EQ(Qzimage_Create(src, 4, 1, 24), 1);
        // The last pixel is one step of blue away from the transparent white and has to be copied:
        // the match is exact, without tolerance.
        const Rgb row[4] = {{255, 255, 255}, {10, 20, 30}, {255, 255, 255}, {255, 255, 254}};
        for (int x = 0; x < 4; ++x) SetPixelTop(src, x, 0, row[x]);
        // Only the low 8 bits of the colour count.
        ASSERT_EQ(Qzimage_Mosaica(dst, src, 0, 1, 1, 0, 1, 1, flag, 255 + 256, 255, 255), 1);
        EXPECT_EQ(PixelTop(dst, 0, 0), flag ? kBackground : row[0]);
        EXPECT_EQ(PixelTop(dst, 1, 0), row[1]);
        EXPECT_EQ(PixelTop(dst, 2, 0), flag ? kBackground : row[2]);
        EXPECT_EQ(PixelTop(dst, 3, 0), row[3]);
    }
}

TEST_F(MosaicTest, PalettedSourceIntoPalettedDestination)
{
    ASSERT_EQ(Qzimage_Create(dst, 4, 1, 8), 1);
    // Destination entries are black, red, green and near white. The source palette has another
    // order, so copying raw indices would give wrong colours.
    unsigned char dr[4] = {0, 255, 0, 250}, dg[4] = {0, 0, 255, 250}, db[4] = {0, 0, 0, 250};
    ASSERT_EQ(Qzimage_SetPalette(dst, 4, dr, dg, db), 1);
    for (int x = 0; x < 4; ++x) SetIndexTop(dst, x, 0, 0);
    ASSERT_EQ(Qzimage_Create(src, 4, 1, 8), 1);
    // Entry 0 near red, 1 near green, 2 the transparent white, 3 near white.
    unsigned char sr[4] = {240, 10, 255, 254}, sg[4] = {5, 230, 255, 254}, sb[4] = {0, 20, 255, 253};
    ASSERT_EQ(Qzimage_SetPalette(src, 4, sr, sg, sb), 1);
    for (int x = 0; x < 4; ++x) SetIndexTop(src, x, 0, x);
    ASSERT_EQ(Qzimage_Mosaica(dst, src, 0, 1, 1, 0, 1, 1, 1, 255, 255, 255), 1);
    EXPECT_EQ(IndexTop(dst, 0, 0), 1);
    EXPECT_EQ(IndexTop(dst, 1, 0), 2);
    // Had the white pixel been written, its nearest entry would be 3 (250, 250, 250). The 0 set at
    // the start shows that it was skipped.
    EXPECT_EQ(IndexTop(dst, 2, 0), 0);  // never written
    EXPECT_EQ(IndexTop(dst, 3, 0), 3);

    // A colour source into the paletted destination takes nearest entries.
    ASSERT_EQ(Qzimage_Create(src, 4, 1, 24), 1);
    SetPixelTop(src, 0, 0, {0, 250, 10});
    SetPixelTop(src, 1, 0, {5, 5, 5});
    SetPixelTop(src, 2, 0, {200, 30, 30});
    SetPixelTop(src, 3, 0, {240, 240, 255});
    ASSERT_EQ(Qzimage_Mosaica(dst, src, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0), 1);
    // The previous run left 1, 2, 0, 3 here, so the first three pixels must really change. For
    // pixel 2, (200, 30, 30) has a squared distance of 4825 to red and 41800 to black, hence entry
    // 1.
    EXPECT_EQ(IndexTop(dst, 0, 0), 2);
    EXPECT_EQ(IndexTop(dst, 1, 0), 0);
    EXPECT_EQ(IndexTop(dst, 2, 0), 1);
    EXPECT_EQ(IndexTop(dst, 3, 0), 3);
}

TEST_F(MosaicTest, MaskPastesOnlyWhereBlack)
{
    const int n = 15;
    Fill24(src, n, n);
    Handle mask;
    ASSERT_EQ(Qzimage_Create(mask, n, n, 24), 1);
    // Offsets are whole pixels, so a squared distance is never exactly 4.5 * 4.5 = 20.25 and
    // rounding cannot decide a pixel: offset (4, 2) with 20 is inside, (4, 3) with 25 outside.
    auto inDisc = [&](int x, int y) { return std::hypot(x - 7, y - 7) <= 4.5; };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) SetPixelTop(mask, x, y, inDisc(x, y) ? Rgb{0, 0, 0} : Rgb{255, 255, 255});
    FillSolid(dst, n, n, kBackground);
    ASSERT_EQ(Qzimage_MosaicaWithMask(dst, mask, src, 0, n, 1, 0, n, 1, 0, 0, 0, 0), 1);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            ASSERT_EQ(PixelTop(dst, x, y), inDisc(x, y) ? ColourAt(x, y) : kBackground) << x << "," << y;

    // A mask of another size is ignored: everything is pasted.
    Handle small;
    ASSERT_EQ(Qzimage_Create(small, n - 1, n, 24), 1);
    // The background is restored first; otherwise the disc pasted above would already match the
    // source.
    FillSolid(dst, n, n, kBackground);
    ASSERT_EQ(Qzimage_MosaicaWithMask(dst, small, src, 0, n, 1, 0, n, 1, 0, 0, 0, 0), 1);
    EXPECT_EQ(Pixels(dst), Pixels(src));
}

// The predicate is passed as a plain function pointer and cannot carry state, so its calls are
// recorded in this global. It outlives a test and must be cleared before use.
std::vector<std::pair<double, double>> g_calls;

// Accepts the centres 0.5, 1.5 and 2.5, that is columns 0 to 2 of the six.
int WestHalf(double x, double y)
{
    g_calls.emplace_back(x, y);
    return x < 3;
}

TEST_F(MosaicTest, PredicateSeesEachCentreOnce)
{
    FillSolid(dst, 6, 2, kBackground);
    Fill24(src, 6, 2);
    g_calls.clear();
    ASSERT_EQ(Qzimage_MosaicaWithClipping(dst, src, 0, 2, 1, 0, 2, 1, 0, 0, 0, 0, &WestHalf), 1);
    // One call for each of the 6 x 2 pixels. This is an ASSERT because the loop below indexes up
    // to 11.
    ASSERT_EQ(g_calls.size(), 12u);
    // Sorting removes any dependence on the order of the calls. Pairs then run by x and next by y,
    // so the centre (2.5, 1.5) stands at 2 * 2 + 1 = 5.
    std::sort(g_calls.begin(), g_calls.end());
    for (int x = 0; x < 6; ++x)
        for (int y = 0; y < 2; ++y) EXPECT_EQ(g_calls[size_t(2 * x + y)], std::make_pair(x + 0.5, y + 0.5));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(PixelTop(dst, x, y), x < 3 ? ColourAt(x, y) : kBackground);

    // A null predicate writes everywhere.
    ASSERT_EQ(Qzimage_MosaicaWithClipping(dst, src, 0, 2, 1, 0, 2, 1, 0, 0, 0, 0, nullptr), 1);
    // The destination was not refilled, so this run had to overwrite columns 3 to 5, which the
    // predicate had kept back.
    EXPECT_EQ(Pixels(dst), Pixels(src));
}

TEST_F(MosaicTest, BadHandlesAndCellsChangeNothing)
{
    FillSolid(dst, 3, 3, kBackground);
    Fill24(src, 3, 3);
    Handle empty;
    struct Case {
        const char* name;
        int d, s;
        // Left edge of the destination; the last case puts a NaN here while both cell sizes stay
        // valid.
        double dcell, scell, ulx;
    } cases[] = {
        {"bad destination", 9999, src, 1, 1, 0},
        {"bad source", dst, 9999, 1, 1, 0},
        {"empty source", dst, empty, 1, 1, 0},
        {"zero destination cell", dst, src, 0, 1, 0},
        {"negative source cell", dst, src, 1, -1, 0},
        {"not a number", dst, src, 1, 1, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Qzimage_Mosaica(c.d, c.s, c.ulx, 3, c.dcell, 0, 3, c.scell, 0, 0, 0, 0), 0);
        EXPECT_EQ(PixelTop(dst, 1, 1), kBackground);
    }
    // An invalid mask handle makes the call fail, whereas a valid mask of the wrong size is merely
    // ignored.
    EXPECT_EQ(Qzimage_MosaicaWithMask(dst, 9999, src, 0, 3, 1, 0, 3, 1, 0, 0, 0, 0), 0);
}

// An 8-bit band file with its header, georeferenced when a cell is given.
void WriteBand(const std::string& file, int w, int h, int seed, double ulx = 10, double uly = 20, double cell = 1)
{
    // The header takes the band file's name with the extension replaced, so two bands in one
    // folder need different stems. With a single 8-bit band the BIL, BIP and BSQ layouts coincide,
    // and the same bytes suit all three extensions.
    WriteText(std::filesystem::path(file).replace_extension(".hdr").string(),
              "NCOLS " + std::to_string(w) + "\nNROWS " + std::to_string(h) + "\nNBANDS 1\nNBITS 8\n");
    std::vector<uint8_t> bytes;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bytes.push_back(uint8_t(seed + 10 * x + y));
    WriteAll(file, bytes);
    if (cell > 0) {
        ASSERT_EQ(Qzimage_WriteGeoref(file.c_str(), ulx, uly, cell), 1);
    }
}

TEST_F(MosaicTest, Read3ComposesThreeBandFiles)
{
    WriteBand(dir.File("r.bil"), 5, 4, 1);
    WriteBand(dir.File("g.bip"), 5, 4, 100);
    WriteBand(dir.File("b.bsq"), 5, 4, 200);
    Handle out;
    // The handle starts as a 2 x 2 image of 8 bits, so the read has to replace both size and
    // depth.
    ASSERT_EQ(Qzimage_Create(out, 2, 2, 8), 1);
    ASSERT_EQ(Qzimage_Read3(out, dir.File("r.bil").c_str(), dir.File("g.bip").c_str(), dir.File("b.bsq").c_str(), 0), 1);
    ASSERT_EQ(Qzimage_GetDepth(out), 24);
    // Each file supplies one channel in argument order: pixel (4, 3) becomes (44, 143, 243).
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(PixelTop(out, x, y), (Rgb{1 + 10 * x + y, (100 + 10 * x + y) & 0xFF, (200 + 10 * x + y) & 0xFF}));

    // Files without georeference compose too (cell 1 at (0, 0) each).
    WriteBand(dir.File("p.bil"), 2, 2, 1, 0, 0, 0);
    WriteBand(dir.File("q.bil"), 2, 2, 2, 0, 0, 0);
    WriteBand(dir.File("s.bil"), 2, 2, 3, 0, 0, 0);
    EXPECT_EQ(Qzimage_Read3(out, dir.File("p.bil").c_str(), dir.File("q.bil").c_str(), dir.File("s.bil").c_str(), 7), 1);

    Fill24(src, 5, 4);
    ASSERT_EQ(Qzimage_Save(src, dir.File("colour.bil").c_str(), -1), 1);
    // Gives the colour file the same size and georeference as the bands, which leaves the depth as
    // the only mismatch.
    ASSERT_EQ(Qzimage_WriteGeoref(dir.File("colour.bil").c_str(), 10, 20, 1), 1);
    // Shifted east by a single cell, with size and cell unchanged.
    WriteBand(dir.File("moved.bil"), 5, 4, 1, 11, 20, 1);
    WriteBand(dir.File("narrow.bil"), 4, 4, 1);
    struct Case {
        const char* name;
        std::string f1, f2, f3;
    } failures[] = {
        {"an 8-bit and a 24-bit file", dir.File("r.bil"), dir.File("colour.bil"), dir.File("b.bsq")},
        {"another georeference", dir.File("r.bil"), dir.File("moved.bil"), dir.File("b.bsq")},
        {"another size", dir.File("narrow.bil"), dir.File("g.bip"), dir.File("b.bsq")},
        {"an empty name", dir.File("r.bil"), "", dir.File("b.bsq")},
        {"a missing file", dir.File("r.bil"), dir.File("g.bip"), dir.File("none.bil")},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        // Refilled for each case, so the empty handle found below is the work of this call and not
        // of the one before.
        Fill24(out, 3, 3);
        EXPECT_EQ(Qzimage_Read3(out, c.f1.c_str(), c.f2.c_str(), c.f3.c_str(), 0), 0);
        EXPECT_EQ(Qzimage_GetWidth(out), 0);  // the handle is left empty
        EXPECT_EQ(Qzimage_GetDepth(out), 0);
    }
    EXPECT_EQ(Qzimage_Read3(9999, dir.File("r.bil").c_str(), dir.File("g.bip").c_str(), dir.File("b.bsq").c_str(), 0), 0);
}

TEST_F(MosaicTest, CreateFrom3BandsComposesHandles)
{
    Handle r, g, b, target;
    // Indices reach at most 100 + 3 * 5 + 7 * 4 = 143 and stay within a byte. No palette is set;
    // the index itself becomes the channel value.
    auto band = [](int h, int w, int height, int seed) {
        ASSERT_EQ(Qzimage_Create(h, w, height, 8), 1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < w; ++x) SetIndexTop(h, x, y, seed + 3 * x + 7 * y);
    };
    band(r, 6, 5, 0);
    band(g, 6, 5, 50);
    band(b, 6, 5, 100);
    // The target must already hold an image, since an empty one is refused further down, but its
    // size and depth do not matter.
    ASSERT_EQ(Qzimage_Create(target, 1, 1, 8), 1);
    ASSERT_EQ(Qzimage_CreateFrom3Bands(target, r, g, b), 1);
    ASSERT_EQ(Qzimage_GetDepth(target), 24);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(PixelTop(target, x, y), (Rgb{3 * x + 7 * y, 50 + 3 * x + 7 * y, 100 + 3 * x + 7 * y}));

    // The target may be one of the bands.
    ASSERT_EQ(Qzimage_CreateFrom3Bands(r, r, g, b), 1);
    // The red band has to be read before its handle is replaced. Pixel (2, 3) should be (27, 77,
    // 127) in both images.
    EXPECT_EQ(PixelTop(r, 2, 3), PixelTop(target, 2, 3));

    // Failed checks leave the target as it was.
    band(r, 6, 5, 0);
    // Composing into r had turned it into a 24-bit image, so it was rebuilt as a band just above.
    // Otherwise the cases below would fail because of r and not for the reason they name.
    Handle narrow, colour, empty;
    band(narrow, 5, 5, 0);
    Fill24(colour, 6, 5);
    struct Case {
        const char* name;
        int t, r, g, b;
    } failures[] = {
        {"blue one pixel narrower", target, r, g, narrow},
        {"a colour band", target, r, colour, b},
        {"an empty band", target, r, g, empty},
        {"an empty target", empty, r, g, b},
        {"a bad handle", target, r, 9999, b},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        // Unlike Read3, which empties its handle on failure, this call must leave the target's
        // pixels untouched.
        const std::vector<Rgb> before = Pixels(target);
        EXPECT_EQ(Qzimage_CreateFrom3Bands(c.t, c.r, c.g, c.b), 0);
        EXPECT_EQ(Pixels(target), before);
    }
    // Covers the case with the empty target, where the comparison in the loop looks at another
    // handle.
    EXPECT_EQ(Qzimage_GetWidth(empty), 0);
}

}  // namespace
