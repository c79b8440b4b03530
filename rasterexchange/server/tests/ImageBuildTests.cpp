// Pictures of theme expressions over real configuration databases and
// themes built from images made here: sizes and rectangles, pixels at a
// layer, outputs and the blob list, bands and overlays, palette colours,
// the pixel limit, the blob-range limit, masks, brightness, enciphered
// blobs, the stretch cache, drawing and extents.
#include <cmath>
#include <filesystem>

#include "Blowfish.h"
#include "ImageTestSupport.h"

namespace fs = std::filesystem;
using namespace plxtest;

namespace {

// 64 x 64 pixels at cell 1 from (1000, 2000): the grid of the default shape
// holds it in 4 x 4 blobs at layer 0.
fs::path orthoImage(const fs::path& root, const std::string& name, const Pattern& p = PatternColour)
{
    const fs::path path = root / "in" / (name + ".png");
    MakeRgbImage(path, 64, 64, 1000, 2064, 1.0, p);
    return path;
}

// A grey-level band: index and colour both v(x, y).
fs::path bandImage(const fs::path& root, const std::string& name, int seed)
{
    std::vector<Rgb> grey(256);
    for (int i = 0; i < 256; ++i) grey[static_cast<size_t>(i)] = {i, i, i};
    const fs::path path = root / "in" / (name + ".png");
    MakePalettedImage(path, 8, 64, 64, 1000, 2064, 1.0, grey,
                      [seed](int x, int y) { return 1 + ((seed + x * 3 + y * 2) % 200); });
    return path;
}

int band(int seed, int x, int y) { return 1 + ((seed + x * 3 + y * 2) % 200); }

long countDifferent(QzimageHandle a, QzimageHandle b)
{
    long n = 0;
    for (int y = 0; y < Qzimage_GetHeight(a); ++y)
        for (int x = 0; x < Qzimage_GetWidth(a); ++x)
            if (!(PixelAt(a, x, y) == PixelAt(b, x, y))) ++n;
    return n;
}

}  // namespace

TEST_F(ImageBuildTest, SizesAndRectangles)
{
    ASSERT_GT(MakeTheme("orto", {}, {orthoImage(root, "a")}), 0);
    EXPECT_EQ(Create("orto", 0, 10, 1000, 2000, 1064, 2064).handle, -1);
    EXPECT_EQ(Create("orto", 10, 0, 1000, 2000, 1064, 2064).handle, -1);
    // Empty and inverted rectangles are requests without pixels too.
    EXPECT_EQ(Create("orto", 10, 10, 1000, 2000, 1000, 2064).handle, -1);
    EXPECT_EQ(Create("orto", 10, 10, 1000, 2000, 1064, 1990).handle, -1);
    EXPECT_EQ(Create("orto", 10, 10, 1000, 2000, NAN, 2064).handle, -1);

    // 100 x 50 over a square: the coarser cell wins and xmax moves east.
    const Built wide = Create("orto", 100, 50, 1000, 2000, 1064, 2064);
    ASSERT_GE(wide.handle, 0);
    EXPECT_DOUBLE_EQ(wide.xmax, 1128);
    EXPECT_DOUBLE_EQ(wide.ymax, 2064);
    EXPECT_DOUBLE_EQ(wide.cell, 1.28);
    EXPECT_EQ(Qzimage_GetWidth(wide.handle), 100);
    EXPECT_EQ(Qzimage_GetHeight(wide.handle), 50);
    const Built tall = Create("orto", 50, 100, 1000, 2000, 1064, 2064);
    EXPECT_DOUBLE_EQ(tall.xmax, 1064);
    EXPECT_DOUBLE_EQ(tall.ymax, 2128);

    // Without a pixel limit, a picture larger than the image library makes
    // is refused before anything is allocated.
    EXPECT_EQ(Create("orto", 100000, 100000, 1000, 2000, 1064, 2064).handle, -3);
    EXPECT_NE(ServerLogText().find("100000 x 100000"), std::string::npos);
}

TEST_F(ImageBuildTest, PixelsOutputsAndBlobList)
{
    const long id = MakeTheme("orto", {}, {orthoImage(root, "a")});
    const Built b = Create("orto", 64, 64, 1000, 2000, 1064, 2064);
    ASSERT_GE(b.handle, 0);
    Keep(b.handle, "orto_layer0.png");
    EXPECT_EQ(Qzimage_GetDepth(b.handle), 24);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(PixelAt(b.handle, x, y), PatternColour(x, y)) << x << "," << y;
    EXPECT_EQ(b.themeId, id);
    EXPECT_EQ(b.layer, 0);
    EXPECT_DOUBLE_EQ(b.cell, 1.0);
    EXPECT_EQ(b.transportType, 1);
    EXPECT_EQ(b.transportSubtype, 75);
    EXPECT_EQ(b.storageType, 3);
    EXPECT_EQ(b.storageSubtype, 95);
    // The image's east and north edges lie on blob edges: the builder and
    // the range both take the blobs beyond them, 5 x 5 in all.
    EXPECT_EQ(b.count, 25);
    std::vector<int> drawn(b.blobs.begin(), b.blobs.begin() + 25);
    std::sort(drawn.begin(), drawn.end());
    std::vector<int> grid;
    for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 5; ++column) grid.push_back(column + row * 8);
    std::sort(grid.begin(), grid.end());
    EXPECT_EQ(drawn, grid);
    EXPECT_EQ(b.blobs[25], -1);
    EXPECT_EQ(b.blobs[26], -77);

    // A list shorter than the blobs is filled and never grown.
    Built shortList = Create("orto", 64, 64, 1000, 2000, 1064, 2064, 5, 1, 3);
    EXPECT_EQ(shortList.blobs.GetSize(), 3);
    EXPECT_EQ(shortList.count, 25);
    for (int i = 0; i < 3; ++i) EXPECT_GE(shortList.blobs[i], 0);

    // A quarter of the pixels: layer 1, cell 2, 3 x 3 blobs of 32 units.
    const Built half = Create("orto", 32, 32, 1000, 2000, 1064, 2064);
    EXPECT_EQ(half.layer, 1);
    EXPECT_DOUBLE_EQ(half.cell, 2.0);
    EXPECT_EQ(half.count, 9);

    // The null outputs of the narrow form are allowed.
    double xmax = 1064, ymax = 2064;
    const long h = PLXsvr2_CreateImage(index, "orto", 5, 1, 16, 16, 1000, 2000, &xmax, &ymax, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_GE(h, 0);
    Qzimage_Delete(h);

    // A JPEG theme gives the source back up to the codec's loss.
    ThemeShape jpeg;
    jpeg.storage = 1;
    MakeTheme("orto_jpg", jpeg, {orthoImage(root, "b", [](int x, int y) {
                  return Rgb{40 + (x / 8) * 20, 60 + (y / 8) * 20, 200};
              })});
    const Built j = Create("orto_jpg", 64, 64, 1000, 2000, 1064, 2064);
    ASSERT_GE(j.handle, 0);
    double error = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const Rgb p = PixelAt(j.handle, x, y);
            error += std::abs(p.r - (40 + (x / 8) * 20)) + std::abs(p.g - (60 + (y / 8) * 20)) + std::abs(p.b - 200);
        }
    EXPECT_LT(error / (64 * 64 * 3), 4.0);
}

TEST_F(ImageBuildTest, BandsOverlaysAndMissingThemes)
{
    ThemeShape grey;
    grey.bits = 8;
    MakeTheme("rosso", grey, {bandImage(root, "r", 0)});
    MakeTheme("verde", grey, {bandImage(root, "g", 50)});
    MakeTheme("blu", grey, {bandImage(root, "b", 100)});

    const Built rgb = Create("rosso#verde#blu$", 64, 64, 1000, 2000, 1064, 2064);
    ASSERT_GE(rgb.handle, 0);
    EXPECT_EQ(Qzimage_GetDepth(rgb.handle), 24);
    for (int y = 0; y < 64; y += 7)
        for (int x = 0; x < 64; x += 5)
            ASSERT_EQ(PixelAt(rgb.handle, x, y), (Rgb{band(0, x, y), band(50, x, y), band(100, x, y)})) << x << "," << y;
    // The outputs of the red band, the place outputs of the last.
    EXPECT_EQ(rgb.themeId, ThemeId("blu"));
    EXPECT_EQ(rgb.count, 25);

    // Two items with the suffix are overlays: the last theme drawn over the
    // first, in the first one's 8 bits.
    const Built two = Create("rosso#verde$", 64, 64, 1000, 2000, 1064, 2064);
    ASSERT_GE(two.handle, 0);
    EXPECT_EQ(Qzimage_GetDepth(two.handle), 8);
    EXPECT_EQ(PixelAt(two.handle, 3, 4).r, band(50, 3, 4));

    // The only theme missing: -5 as overlays, -2 as bands.
    EXPECT_EQ(Create("nessuno", 64, 64, 1000, 2000, 1064, 2064).handle, -5);
    EXPECT_EQ(Create("nessuno$", 64, 64, 1000, 2000, 1064, 2064).handle, -5);
    EXPECT_EQ(Create("nessuno#nessuno#nessuno$", 64, 64, 1000, 2000, 1064, 2064).handle, -2);
    EXPECT_EQ(Create("rosso#nessuno#blu$", 64, 64, 1000, 2000, 1064, 2064).handle, -2);
    // A missing overlay item is skipped.
    const Built skipped = Create("nessuno#verde", 64, 64, 1000, 2000, 1064, 2064);
    ASSERT_GE(skipped.handle, 0);
    EXPECT_EQ(PixelAt(skipped.handle, 3, 4).r, band(50, 3, 4));

    // A band without a picture ends the call with its code.
    EXPECT_EQ(Create("rosso#verde#blu$", 0, 64, 1000, 2000, 1064, 2064).handle, -1);

    // An alias stands for its stored expression.
    const long alias = MakeTheme("composito", grey, {});
    Change({"INSERT INTO TemiAlias VALUES (" + std::to_string(alias) + ", 'rosso#verde#blu$')"});
    const Built viaAlias = Create("composito", 64, 64, 1000, 2000, 1064, 2064);
    ASSERT_GE(viaAlias.handle, 0);
    EXPECT_EQ(countDifferent(viaAlias.handle, rgb.handle), 0);
}

TEST_F(ImageBuildTest, PaletteColoursOfOneAndEightBitThemes)
{
    // A 1-bit theme: entry 0 black (also the transparent colour), entry 1 white.
    ThemeShape mono;
    mono.bits = 1;
    mono.transparent = {0, 0, 0};
    const fs::path line = root / "in" / "mono.png";
    MakePalettedImage(line, 1, 64, 64, 1000, 2064, 1.0, {{0, 0, 0}, {255, 255, 255}},
                      [](int x, int) { return x < 32 ? 1 : 0; });
    MakeTheme("tratto", mono, {line});

    const Built plain = Create("tratto", 64, 64, 1000, 2000, 1064, 2064);
    ASSERT_GE(plain.handle, 0);
    EXPECT_EQ(Qzimage_GetDepth(plain.handle), 1);
    EXPECT_EQ(PixelAt(plain.handle, 5, 5), (Rgb{255, 255, 255}));
    EXPECT_EQ(PixelAt(plain.handle, 40, 5), (Rgb{0, 0, 0}));

    struct Case {
        const char* expression;
        Rgb entry0, entry1;
    };
    const Case cases[] = {
        {"tratto?C0=255;0;0", {255, 0, 0}, {255, 255, 255}},
        {"tratto?C1=65280", {0, 0, 0}, {0, 255, 0}},
        {"tratto?C0=0;0;255?C1=255;0;0", {0, 0, 255}, {255, 0, 0}},
        {"tratto?C0=rosso", {0, 0, 0}, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        const Built b = Create(c.expression, 64, 64, 1000, 2000, 1064, 2064);
        ASSERT_GE(b.handle, 0) << c.expression;
        int n = 0;
        unsigned char r[256], g[256], bl[256];
        ASSERT_TRUE(Qzimage_GetPalette(b.handle, &n, r, g, bl));
        ASSERT_GE(n, 2);
        EXPECT_EQ((Rgb{r[0], g[0], bl[0]}), c.entry0) << c.expression;
        EXPECT_EQ((Rgb{r[1], g[1], bl[1]}), c.entry1) << c.expression;
        EXPECT_EQ(PixelAt(b.handle, 5, 5), c.entry1) << c.expression;
        EXPECT_EQ(PixelAt(b.handle, 40, 5), c.entry0) << c.expression;
    }

    // Over an 8-bit base the colours of a later item take the top entries
    // (254 for C0, 253 for C1) and the first item's palette leaves them free.
    ThemeShape eight;
    eight.bits = 8;
    MakeTheme("carta", eight, {[&] {
                  const fs::path p = root / "in" / "carta.png";
                  MakePalettedImage(p, 8, 64, 64, 1000, 2064, 1.0, DistinctPalette(),
                                    [](int x, int y) { return 1 + (x + y) % 250; });
                  return p;
              }()});
    const Built over = Create("carta#tratto?C0=1;2;3?C1=4;5;6", 64, 64, 1000, 2000, 1064, 2064);
    ASSERT_GE(over.handle, 0);
    EXPECT_EQ(Qzimage_GetDepth(over.handle), 8);
    int n = 0;
    unsigned char r[256], g[256], bl[256];
    ASSERT_TRUE(Qzimage_GetPalette(over.handle, &n, r, g, bl));
    EXPECT_EQ(n, 255);
    EXPECT_EQ((Rgb{r[254], g[254], bl[254]}), (Rgb{1, 2, 3}));
    EXPECT_EQ((Rgb{r[253], g[253], bl[253]}), (Rgb{4, 5, 6}));
    // The line's entries took the new colours before the paste, so both of
    // its colours are drawn (entry 0 is no longer the transparent black).
    EXPECT_EQ(PixelAt(over.handle, 5, 5), (Rgb{4, 5, 6}));
    EXPECT_EQ(PixelAt(over.handle, 40, 5), (Rgb{1, 2, 3}));
    // The first theme's colours below the two entries are all kept.
    const auto distinct = DistinctPalette();
    for (int i = 0; i < 253; ++i)
        ASSERT_EQ((Rgb{r[i], g[i], bl[i]}), distinct[static_cast<size_t>(i)]) << i;
}

TEST_F(ImageBuildTest, PixelLimitOfATheme)
{
    ThemeShape limited;
    limited.maxPixels = 1;
    MakeTheme("limitato", limited, {orthoImage(root, "a")});
    EXPECT_EQ(Create("limitato", 1001, 1000, 1000, 2000, 2001, 3000).handle, -3);
    const Built ok = Create("limitato", 1000, 1000, 1000, 2000, 2000, 3000);
    ASSERT_GE(ok.handle, 0);
    EXPECT_EQ(Qzimage_GetWidth(ok.handle), 1000);
}

TEST_F(ImageBuildTest, BlobRangeOf999ReadsNothing)
{
    // One-pixel blobs, 27 to a row: a square of 37 x 37 pixels covers
    // 27 x 37 = 999 blobs, one of 36 x 36 covers 27 x 36 = 972.
    ThemeShape dots;
    dots.blob = 1;
    dots.perRow = 27;
    dots.maxLayer = 0;
    dots.xmin = 0;
    dots.ymin = 0;
    dots.transparent = {9, 9, 9};
    const fs::path dot = root / "in" / "dot.png";
    MakeRgbImage(dot, 1, 1, 0, 1, 1.0, [](int, int) { return Rgb{200, 100, 50}; });
    const long id = MakeTheme("punti", dots, {dot});
    // The pixel's edges lie on blob edges: blobs 0, 1, 27 and 28.
    ASSERT_EQ(QueryText(db, "SELECT COUNT(*) FROM Blob WHERE IDLayer = 0"), "4\n");

    const Built many = Create("punti", 37, 37, 0, 0, 36, 36);
    ASSERT_GE(many.handle, 0);
    EXPECT_EQ(many.count, 0);
    EXPECT_EQ(many.blobs[0], -1);
    EXPECT_EQ(many.themeId, id);
    EXPECT_EQ(PixelAt(many.handle, 0, 36), (Rgb{9, 9, 9}));

    const Built fewer = Create("punti", 36, 36, 0, 0, 35, 35);
    ASSERT_GE(fewer.handle, 0);
    EXPECT_EQ(fewer.count, 4);
    std::vector<int> drawn(fewer.blobs.begin(), fewer.blobs.begin() + 4);
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, (std::vector<int>{0, 1, 27, 28}));
    EXPECT_EQ(fewer.blobs[4], -1);
    EXPECT_EQ(PixelAt(fewer.handle, 0, 35), (Rgb{200, 100, 50}));
}

TEST_F(ImageBuildTest, MaskLuminanceAndPermissions)
{
    const long id = MakeTheme("orto", {}, {orthoImage(root, "a")});
    // The mask: black (selects) on the west half, white on the east half.
    const long maskId = MakeTheme("maschera", {}, {orthoImage(root, "m", [](int x, int) {
                                      return x < 32 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
                                  })});
    // Group 2 sees the theme, but the mask only through user 9.
    Change({"INSERT INTO PermessiGruppi VALUES (2, " + std::to_string(id) + ", 1)"});

    const Built masked = Create("orto?MASK=maschera", 64, 64, 1000, 2000, 1064, 2064);
    ASSERT_GE(masked.handle, 0);
    Keep(masked.handle, "orto_masked.png");
    EXPECT_EQ(PixelAt(masked.handle, 10, 10), PatternColour(10, 10));
    EXPECT_EQ(PixelAt(masked.handle, 50, 10), (Rgb{0, 0, 0}));

    // A mask the user may not see is not applied.
    const Built unseen = Create("orto?MASK=maschera", 64, 64, 1000, 2000, 1064, 2064, 8, 2);
    ASSERT_GE(unseen.handle, 0);
    EXPECT_EQ(PixelAt(unseen.handle, 50, 10), PatternColour(50, 10));
    Change({"INSERT INTO PermessiUtenti VALUES (8, " + std::to_string(maskId) + ", 1)"});
    const Built seen = Create("orto?MASK=maschera", 64, 64, 1000, 2000, 1064, 2064, 8, 2);
    EXPECT_EQ(PixelAt(seen.handle, 50, 10), (Rgb{0, 0, 0}));
    // A missing mask theme leaves the paste unmasked.
    EXPECT_EQ(PixelAt(Create("orto?MASK=nessuna", 64, 64, 1000, 2000, 1064, 2064).handle, 50, 10),
              PatternColour(50, 10));

    // Neither user nor group: -4.
    EXPECT_EQ(Create("orto", 64, 64, 1000, 2000, 1064, 2064, 9, 3).handle, -4);

    // Brightness: every pixel but those of the transparent colour.
    MakeTheme("buchi", {}, {orthoImage(root, "h", [](int x, int y) {
                  return x < 8 ? Rgb{0, 0, 0} : Rgb{100 + (y & 7), 80, 60};
              })});
    const Built plain = Create("buchi", 64, 64, 1000, 2000, 1064, 2064);
    const Built bright = Create("buchi?LUM=40", 64, 64, 1000, 2000, 1064, 2064);
    const Built dark = Create("buchi?LUM=-300", 64, 64, 1000, 2000, 1064, 2064);
    ASSERT_GE(bright.handle, 0);
    EXPECT_EQ(PixelAt(bright.handle, 3, 3), (Rgb{0, 0, 0}));
    const Rgb p = PixelAt(plain.handle, 30, 3), q = PixelAt(bright.handle, 30, 3);
    EXPECT_GT(q.r + q.g + q.b, p.r + p.g + p.b + 60);
    // Offsets outside -255..255 change nothing.
    EXPECT_EQ(countDifferent(plain.handle, dark.handle), 0);
}

TEST_F(ImageBuildTest, EncipheredBlobsDecodeInMemory)
{
    MakeTheme("chiaro", {}, {orthoImage(root, "a")});
    MakeTheme("cifrato", {}, {orthoImage(root, "a")});
    const std::string key = "chiave di prova";
    const CBlowfish cipher(reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
    std::istringstream paths(QueryText(db, "SELECT Locazione FROM Blob WHERE IDTema = " +
                                               std::to_string(ThemeId("cifrato"))));
    std::string path;
    int files = 0;
    while (std::getline(paths, path)) {
        std::string bytes = ReadFile(path);
        ASSERT_FALSE(bytes.empty());
        cipher.Encrypt(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size() - bytes.size() % 8);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        ++files;
    }
    ASSERT_GT(files, 10);

    auto temporaryNames = [] {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(fs::temp_directory_path(),
                                                              fs::directory_options::skip_permission_denied))
            if (e.path().filename().string().rfind("DCY", 0) == 0) names.push_back(e.path().string());
        return names;
    };
    const auto before = temporaryNames();

    const Built clear = Create("chiaro", 64, 64, 1000, 2000, 1064, 2064);
    const Built deciphered = Create("cifrato?PWD=" + key, 64, 64, 1000, 2000, 1064, 2064);
    ASSERT_GE(deciphered.handle, 0);
    EXPECT_EQ(countDifferent(clear.handle, deciphered.handle), 0);
    EXPECT_EQ(deciphered.count, 25);
    // Without the key, or with another, no blob reads: the empty picture.
    for (const std::string& e : {std::string("cifrato"), std::string("cifrato?PWD=altra")}) {
        const Built blank = Create(e, 64, 64, 1000, 2000, 1064, 2064);
        ASSERT_GE(blank.handle, 0) << e;
        EXPECT_EQ(blank.count, 25) << e;
        EXPECT_EQ(PixelAt(blank.handle, 10, 10), (Rgb{0, 0, 0})) << e;
    }
    // No clear copy was written to the temporary folder.
    EXPECT_EQ(temporaryNames(), before);
    // The key never reaches the server log.
    EXPECT_EQ(ServerLogText().find(key), std::string::npos);
    EXPECT_EQ(Create("cifrato?PWD=" + key, 100000, 100000, 1000, 2000, 1064, 2064).handle, -3);
    const std::string log = ServerLogText();
    EXPECT_EQ(log.find(key), std::string::npos);
    EXPECT_NE(log.find("cifrato?PWD=***"), std::string::npos);
}

TEST_F(ImageBuildTest, StretchTablesAreBuiltOncePerExpression)
{
    ThemeShape grey;
    grey.bits = 8;
    // Narrow bands (values 1..21 of 255) that a stretch widens.
    std::vector<Rgb> ramp(256);
    for (int i = 0; i < 256; ++i) ramp[static_cast<size_t>(i)] = {i, i, i};
    for (const char* name : {"r", "g", "b"}) {
        const fs::path p = root / "in" / (std::string(name) + ".png");
        const int seed = name[0];
        MakePalettedImage(p, 8, 64, 64, 1000, 2064, 1.0, ramp, [seed](int x, int y) { return 100 + (seed + x + y) % 21; });
        MakeTheme(std::string("banda_") + name, grey, {p});
    }
    const std::string utf8 = "banda_r#banda_g#banda_b\xC2\xA7";
    const long before = plx::StretchOverviewBuilds();
    const Built first = Create(utf8, 64, 64, 1000, 2000, 1064, 2064);
    ASSERT_GE(first.handle, 0);
    EXPECT_EQ(plx::StretchOverviewBuilds(), before + 1);
    const Built second = Create(utf8, 64, 64, 1000, 2000, 1064, 2064);
    EXPECT_EQ(plx::StretchOverviewBuilds(), before + 1);
    EXPECT_EQ(countDifferent(first.handle, second.handle), 0);

    // The stretch spreads the narrow values; "$" leaves them.
    const Built raw = Create("banda_r#banda_g#banda_b$", 64, 64, 1000, 2000, 1064, 2064);
    int lowRaw = 255, highRaw = 0, low = 255, high = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            lowRaw = std::min(lowRaw, PixelAt(raw.handle, x, y).r);
            highRaw = std::max(highRaw, PixelAt(raw.handle, x, y).r);
            low = std::min(low, PixelAt(first.handle, x, y).r);
            high = std::max(high, PixelAt(first.handle, x, y).r);
        }
    EXPECT_EQ(highRaw - lowRaw, 20);
    EXPECT_GT(high - low, 100);

    // The cache key is the caller's text as given: the single-byte form is
    // another entry.
    Create("banda_r#banda_g#banda_b\xA7", 64, 64, 1000, 2000, 1064, 2064);
    EXPECT_EQ(plx::StretchOverviewBuilds(), before + 2);
    Create("banda_r#banda_g#banda_b\xA7", 64, 64, 1000, 2000, 1064, 2064);
    EXPECT_EQ(plx::StretchOverviewBuilds(), before + 2);
}

TEST_F(ImageBuildTest, OverlayWithADeniedMiddleItem)
{
    const long a = MakeTheme("primo", {}, {orthoImage(root, "a")});
    MakeTheme("secondo", {}, {orthoImage(root, "b", [](int, int) { return Rgb{1, 2, 3}; })});
    const long c = MakeTheme("terzo", {}, {orthoImage(root, "c", [](int x, int) {
                                 return x < 20 ? Rgb{0, 0, 0} : Rgb{7, 8, 9};
                             })});
    // Group 2 sees the first and the third theme only.
    Change({"INSERT INTO PermessiGruppi VALUES (2, " + std::to_string(a) + ", 1)",
            "INSERT INTO PermessiGruppi VALUES (2, " + std::to_string(c) + ", 1)"});

    // All visible: the third over the first.
    const Built all = Create("primo#secondo#terzo", 64, 64, 1000, 2000, 1064, 2064);
    EXPECT_EQ(PixelAt(all.handle, 5, 5), (Rgb{1, 2, 3}));
    EXPECT_EQ(PixelAt(all.handle, 30, 5), (Rgb{7, 8, 9}));

    // The denied middle replaces the picture so far; the last item is drawn
    // without a base, so the first theme is gone under its transparent part.
    const Built denied = Create("primo#secondo#terzo", 64, 64, 1000, 2000, 1064, 2064, 8, 2);
    ASSERT_GE(denied.handle, 0);
    EXPECT_EQ(PixelAt(denied.handle, 5, 5), (Rgb{0, 0, 0}));
    EXPECT_EQ(PixelAt(denied.handle, 30, 5), (Rgb{7, 8, 9}));
    EXPECT_EQ(denied.themeId, c);
    // Denied last: the call answers -4.
    EXPECT_EQ(Create("primo#secondo", 64, 64, 1000, 2000, 1064, 2064, 8, 2).handle, -4);
}

TEST_F(ImageBuildTest, ShowThemeDrawsIntoTheDeviceContext)
{
    MakeTheme("orto", {}, {orthoImage(root, "a")});
    VortanaBitmap* bitmap = VortanaBitmapCreate(80, 80);
    VortanaDC dc{bitmap};
    double xmax = 1064, ymax = 2064, cell = 0;
    long themeId = 0, layer = -1;
    CArray<int> blobs;
    blobs.SetSize(4);
    EXPECT_EQ(PLXsvr2_ShowTheme(index, "orto", 5, 1, &dc, 8, 4, 64, 64, 1000, 2000, &xmax, &ymax, &cell, 0, &themeId,
                                &layer, &blobs),
              1);
    EXPECT_EQ(themeId, ThemeId("orto"));
    EXPECT_EQ(layer, 0);
    for (int y = 0; y < 64; y += 9)
        for (int x = 0; x < 64; x += 7) {
            const unsigned char* p = bitmap->bits + (y + 4) * bitmap->stride + (x + 8) * 4;
            ASSERT_EQ((Rgb{p[2], p[1], p[0]}), PatternColour(x, y)) << x << "," << y;
        }
    // Nothing is drawn for a negative build.
    EXPECT_EQ(PLXsvr2_ShowTheme(index, "nessuno", 5, 1, &dc, 0, 0, 64, 64, 1000, 2000, &xmax, &ymax, &cell, 0,
                                &themeId, &layer, &blobs),
              0);
    VortanaBitmapFree(bitmap);
}

TEST_F(ImageBuildTest, ExtentsOfItems)
{
    const long id = MakeTheme("orto", {}, {orthoImage(root, "a")});
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_EQ(PLXsvr2_GetThemeExtent(index, "orto", &x0, &y0, &x1, &y1), 1);
    EXPECT_EQ((std::vector<double>{x0, y0, x1, y1}), (std::vector<double>{1000, 2000, 1064, 2064}));
    ASSERT_EQ(PLXsvr2_GetThemeExtent(index, "orto?DX=10?DY=-5", &x0, &y0, &x1, &y1), 1);
    EXPECT_EQ((std::vector<double>{x0, y0, x1, y1}), (std::vector<double>{1010, 1995, 1074, 2059}));
    // Control points map the corners forward (theme to request: x 2, +100).
    ASSERT_EQ(PLXsvr2_GetThemeExtent(index, "orto?GCP=0;0;100;0;1;0;102;0;0;1;100;2", &x0, &y0, &x1, &y1), 1);
    EXPECT_NEAR(x0, 2100, 1e-6);
    EXPECT_NEAR(x1, 2228, 1e-6);
    EXPECT_NEAR(y0, 4000, 1e-6);
    EXPECT_NEAR(y1, 4128, 1e-6);
    // Singular points (on one line) are ignored.
    ASSERT_EQ(PLXsvr2_GetThemeExtent(index, "orto?GCP=0;0;0;0;1;1;1;1;2;2;2;2", &x0, &y0, &x1, &y1), 1);
    EXPECT_EQ(x0, 1000);
    EXPECT_EQ(PLXsvr2_GetThemeExtent(index, "nessuno", &x0, &y0, &x1, &y1), 0);
    EXPECT_EQ(PLXsvr2_GetThemeExtent(77, "orto", &x0, &y0, &x1, &y1), 0);

    // No alias look-up: the alias row's own extent.
    const long alias = MakeTheme("nome_alias", {}, {});
    Change({"INSERT INTO TemiAlias VALUES (" + std::to_string(alias) + ", 'orto')",
            "UPDATE TemiRaster SET MinX = 1, MinY = 2, MaxX = 3, MaxY = 4 WHERE IDTema = " + std::to_string(alias)});
    ASSERT_EQ(PLXsvr2_GetThemeExtent(index, "nome_alias", &x0, &y0, &x1, &y1), 1);
    EXPECT_EQ((std::vector<double>{x0, y0, x1, y1}), (std::vector<double>{1, 2, 3, 4}));
    const Built viaAlias = Create("nome_alias", 64, 64, 1000, 2000, 1064, 2064);
    EXPECT_EQ(viaAlias.themeId, id);
}
