// The module's resource table and the extraction helpers.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>

#include "ControlSurfaceLayout.h"
#include "Home.h"
#include "PluginMessageBox.h"
#include "PluginResources.h"
#include "PluginTestSupport.h"
#include "QzzipArchive.h"
#include "SorvexIEpluginCtrl.h"
#include "SurfaceTemplate.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Resources : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        dir = vortana::DataFolder() / "resource-tests";
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

}  // namespace

TEST_F(Resources, TableHoldsTheAnimationsAndEveryButtonPicture)
{
    std::vector<uint8_t> bytes{1, 2, 3};
    for (int n : {285, 286, 287}) {
        ASSERT_TRUE(plugin::LoadResourceBytes(n, "GIF", bytes)) << n;
        ASSERT_GT(bytes.size(), 6u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
    }
    for (const auto& c : plugin::SurfaceControls()) {
        if (c.picture) {
            EXPECT_TRUE(plugin::LoadResourceBytes(c.picture, "ICON", bytes)) << c.picture;
        }
    }
    for (int n : {368, 369, 30042, 202}) EXPECT_TRUE(plugin::LoadResourceBytes(n, "ICON", bytes)) << n;
    EXPECT_TRUE(plugin::LoadResourceBytes(1, "BITMAP", bytes));
    EXPECT_TRUE(plugin::LoadResourceBytes(5005, "CURSOR", bytes));
    // A missing resource empties the array.
    EXPECT_FALSE(plugin::LoadResourceBytes(286, "ICON", bytes));
    EXPECT_TRUE(bytes.empty());
}

// Every button of the surface shows an icon of its own: a light glyph on the
// dark plate (not a coloured placeholder mark), drawn large enough for the
// touch interface's buttons, and no two functions share one picture.
TEST_F(Resources, ButtonPicturesAreLargeDistinctLightGlyphsOnThePlate)
{
    std::map<int, QImage> pictures;
    for (const auto& c : plugin::SurfaceControls())
        if (c.picture) {
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(plugin::LoadResourceBytes(c.picture, "ICON", bytes)) << c.picture;
            QImage img;
            ASSERT_TRUE(img.loadFromData(bytes.data(), int(bytes.size()))) << c.picture;
            pictures[c.picture] = img.convertToFormat(QImage::Format_ARGB32);
        }
    ASSERT_GT(pictures.size(), 40u);
    for (const auto& [n, img] : pictures) {
        SCOPED_TRACE(n);
        EXPECT_GE(img.width(), 90);
        // The plate's corner colour stands at the picture's edge middle.
        EXPECT_EQ(QColor(img.pixel(2, img.height() / 2)), QColor(0x3A, 0x3A, 0x3A));
        long glyph = 0, all = 0;
        for (int y = img.height() / 5; y < img.height() * 4 / 5; ++y)
            for (int x = img.width() / 5; x < img.width() * 4 / 5; ++x) {
                ++all;
                const QColor c(img.pixel(x, y));
                glyph += c.lightness() > 150 || c.hsvSaturation() > 120;
            }
        EXPECT_GT(glyph, all / 40) << "a glyph is drawn";
    }
    // Pictures of different functions differ (the two pictures of the
    // full-screen button and of the panel button are different too).
    const std::pair<int, int> apart[] = {{355, 358}, {359, 354}, {382, 383}, {384, 388}, {289, 290},
                                         {295, 30047}, {293, 294}, {30048, 30049}, {300, 301}, {253, 30053}};
    for (const auto& [a, b] : apart) {
        std::vector<uint8_t> x, y;
        ASSERT_TRUE(plugin::LoadResourceBytes(a, "ICON", x));
        ASSERT_TRUE(plugin::LoadResourceBytes(b, "ICON", y));
        EXPECT_NE(x, y) << a << " and " << b;
    }
}

namespace {

QImage LoadBitmap(int number)
{
    std::vector<uint8_t> bytes;
    QImage img;
    if (plugin::LoadResourceBytes(number, "BITMAP", bytes)) img.loadFromData(bytes.data(), int(bytes.size()));
    return img.convertToFormat(QImage::Format_RGB32);
}

bool Light(const QImage& img, int x, int y) { return QColor(img.pixel(x, y)).lightness() > 180; }

// The light pixels of a rectangle of the picture (cut to the picture), row
// by row from its top-left corner, w x h of them.
std::vector<bool> LitMask(const QImage& img, const plugin::Rc& rc, int w, int h)
{
    std::vector<bool> mask(size_t(w * h), false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int px = rc.l + x, py = rc.t + y;
            if (px >= 0 && py >= 0 && px < img.width() && py < img.height()) mask[size_t(y * w + x)] = Light(img, px, py);
        }
    return mask;
}

// How far two glyphs are apart: of the pixels light in either, the share
// light in only one (0 the same glyph, 1 nothing shared). Both are taken
// from their areas' top-left corners over the size the two areas share.
double Apart(const QImage& a, const plugin::Rc& ra, const QImage& b, const plugin::Rc& rb)
{
    const int w = std::min(ra.Width(), rb.Width()), h = std::min(ra.Height(), rb.Height());
    const auto ma = LitMask(a, ra, w, h), mb = LitMask(b, rb, w, h);
    long either = 0, one = 0;
    for (size_t i = 0; i < ma.size(); ++i) {
        either += ma[i] || mb[i];
        one += ma[i] != mb[i];
    }
    return either ? double(one) / double(either) : 0.0;
}

}  // namespace

// The console and the panels beside it: the layout's own hit areas, taken
// with each picture's region at the origin, say where a press lands on the
// picture. For the console and panel pictures of both interfaces:
// - every pressed area holds a light glyph;
// - nothing light lies outside the pressed areas and the level bars, where a
//   glyph would promise a press that does nothing;
// - no plate is cut by the picture's edge (its outermost rows and columns
//   are the panel's dark grey), and the speed panel draws nothing in the part
//   the surface does not show (the touch layout hides its top 75 rows);
// - glyphs of different functions differ: start position, pause, start
//   flight, fly and move; view angle and altitude; down and up (a + has its
//   upright stroke more than a -).
TEST_F(Resources, PanelPicturesShowALightGlyphInEveryPressedAreaAndNothingElsewhere)
{
    using namespace plugin;
    enum Kind { Console, Speed, Camera };
    struct Picture {
        int number;
        bool touch;
        Kind kind;
        std::vector<ConsoleArea> pressed;
        std::vector<std::pair<ConsoleArea, ConsoleArea>> apart;
    };
    const std::vector<ConsoleArea> directions = {kForwardLeft, kForward,  kForwardRight, kRight,
                                                 kBackRight,   kBack,     kBackLeft,     kLeft};
    auto with = [&](std::vector<ConsoleArea> more) {
        std::vector<ConsoleArea> all = directions;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const std::vector<std::pair<ConsoleArea, ConsoleArea>> camera = {{kViewDown, kViewUp},
                                                                     {kAltitudeDown, kAltitudeUp},
                                                                     {kViewDown, kAltitudeDown},
                                                                     {kViewUp, kAltitudeUp},
                                                                     {kViewDown, kAltitudeUp},
                                                                     {kViewUp, kAltitudeDown}};
    const Picture pictures[] = {
        {344, true, Console, with({kStartPosition, kPause, kFlyMoveSwitch, kMoveArea}),
         {{kStartPosition, kPause}, {kStartPosition, kFlyMoveSwitch}, {kStartPosition, kMoveArea},
          {kPause, kFlyMoveSwitch}, {kPause, kMoveArea}, {kFlyMoveSwitch, kMoveArea}}},
        {218, false, Speed, {kStartPosition, kPause, kStartFlight, kSpeedDown, kSpeedUp},
         {{kStartPosition, kPause}, {kPause, kStartFlight}, {kStartPosition, kStartFlight}}},
        {249, false, Camera, {kViewDown, kViewUp, kAltitudeDown, kAltitudeUp}, camera},
        {342, true, Speed, {kSpeedDown, kSpeedUp}, {}},
        {343, true, Camera, {kViewDown, kViewUp, kAltitudeDown, kAltitudeUp}, camera},
    };
    for (const Picture& pic : pictures) {
        SCOPED_TRACE(pic.number);
        const QImage img = LoadBitmap(pic.number);
        ASSERT_FALSE(img.isNull());
        const Rc far{5000, 5000, 5200, 5200}, own{0, 0, img.width(), img.height()};
        SurfaceRegions r;
        r.console = pic.kind == Console ? own : far;
        r.speed = pic.kind == Speed ? own : far;
        r.camera = pic.kind == Camera ? own : far;
        const ConsoleHitAreas a = ComputeConsoleHitAreas(r, pic.touch);
        std::vector<Rc> bars;
        if (pic.kind == Speed) bars.assign(a.speedBars.begin(), a.speedBars.end());
        if (pic.kind == Camera) {
            bars.assign(a.altitudeBars.begin(), a.altitudeBars.end());
            bars.insert(bars.end(), a.viewBars.begin(), a.viewBars.end());
        }
        const Rc shown = pic.kind == Speed ? SpeedPanelShownPart(img.size(), pic.touch) : own;
        std::map<ConsoleArea, long> lit;
        for (ConsoleArea area : pic.pressed) {
            const Rc rc = a.area[size_t(area)];
            long n = 0, all = 0;
            for (int y = std::max(rc.t, shown.t); y < std::min(rc.b, shown.b); ++y)
                for (int x = std::max(rc.l, shown.l); x < std::min(rc.r, shown.r); ++x) {
                    ++all;
                    n += Light(img, x, y);
                }
            ASSERT_GT(all, 400) << "area " << area << " lies on the part shown";
            EXPECT_GT(n, all / 12) << "area " << area << " holds a glyph";
            lit[area] = n;
        }
        long stray = 0, hidden = 0, edge = 0;
        const QRgb background = QColor(36, 36, 36).rgb();
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                bool inside = false;
                for (ConsoleArea area : pic.pressed) inside = inside || a.area[size_t(area)].Contains(x, y);
                for (const Rc& b : bars) inside = inside || b.Contains(x, y);
                if (!inside && QColor(img.pixel(x, y)).lightness() > 100) ++stray;
                if (!shown.Contains(x, y) && img.pixel(x, y) != background) ++hidden;
                const bool border = x == 0 || y == 0 || x == img.width() - 1 || y == img.height() - 1;
                if (border && img.pixel(x, y) != background) ++edge;
            }
        EXPECT_EQ(stray, 0) << "nothing is drawn where nothing can be pressed";
        EXPECT_EQ(hidden, 0) << "nothing is drawn in the part the surface does not show";
        EXPECT_EQ(edge, 0) << "no plate is cut by the picture's edge";
        if (lit.count(kSpeedDown)) {
            EXPECT_GT(lit[kSpeedUp], lit[kSpeedDown] * 3 / 2) << "+ and - of the speed";
        }
        for (const auto& [x, y] : pic.apart)
            EXPECT_GT(Apart(img, a.area[size_t(x)], img, a.area[size_t(y)]), 0.3)
                << "areas " << x << " and " << y << " show different glyphs";
    }
}

// The pictures the touch console draws over its plates (56 x 45 each):
// - the chosen mode (377 fly, 378 move) repeats the console's own glyph of
//   that area on a plate framed in the touch frame's green;
// - the pause area shows pause while the airplane moves (375) and start
//   while it stands (5234), the console's own pause glyph for the first;
// - while the whiteboard window exists (5237 moving, 5238 standing) the same
//   two states are told apart, and both carry the same whiteboard mark in
//   their lower right corner and a grey frame, which 375 and 5234 lack.
TEST_F(Resources, TouchConsolePlatePicturesSayTheModeTheFlightAndTheWhiteboard)
{
    using namespace plugin;
    const QImage console = LoadBitmap(344);
    ASSERT_FALSE(console.isNull());
    SurfaceRegions r;
    r.console = {0, 0, console.width(), console.height()};
    r.speed = r.camera = {5000, 5000, 5200, 5200};
    const ConsoleHitAreas a = ComputeConsoleHitAreas(r, true);
    std::map<int, QImage> pic;
    for (int n : {377, 378, 375, 5234, 5237, 5238}) {
        pic[n] = LoadBitmap(n);
        ASSERT_EQ(pic[n].size(), QSize(56, 45)) << n;
    }
    const Rc whole{0, 0, 56, 45}, corner{34, 23, 51, 40};
    auto count = [](const QImage& img, const Rc& rc, auto&& is) {
        long n = 0;
        for (int y = rc.t; y < rc.b; ++y)
            for (int x = rc.l; x < rc.r; ++x) n += is(QColor(img.pixel(x, y)));
        return n;
    };
    auto green = [](const QColor& c) { return c.green() > 160 && c.red() > 130 && c.blue() < 80; };
    // The frame's top side, above the glyphs.
    const Rc frameTop{10, 1, 46, 4};
    auto grey = [](const QColor& c) { return c.hsvSaturation() < 20 && c.lightness() > 140 && c.lightness() < 200; };
    for (int n : {377, 378}) {
        SCOPED_TRACE(n);
        EXPECT_GT(count(pic[n], whole, green), 150) << "the green frame of the chosen mode";
        const Rc area = a.area[size_t(n == 377 ? kFlyMoveSwitch : kMoveArea)];
        EXPECT_LT(Apart(pic[n], whole, console, area), 0.25) << "the console's glyph of the area";
    }
    EXPECT_GT(Apart(pic[377], whole, pic[378], whole), 0.3);
    EXPECT_LT(Apart(pic[375], whole, console, a.area[kPause]), 0.25) << "the console's pause glyph";
    for (const auto& [x, y] : {std::pair{375, 5234}, std::pair{5237, 5238}, std::pair{375, 5237}, std::pair{5234, 5238}})
        EXPECT_GT(Apart(pic[x], whole, pic[y], whole), 0.3) << x << " and " << y;
    EXPECT_GT(count(pic[5237], corner, [](const QColor& c) { return c.lightness() > 180; }), 20) << "the mark";
    EXPECT_LT(Apart(pic[5237], corner, pic[5238], corner), 0.05) << "the same whiteboard mark";
    for (int n : {375, 5234}) EXPECT_GT(Apart(pic[5237], corner, pic[n], corner), 0.5) << n << " has no mark";
    for (int n : {5237, 5238}) EXPECT_GT(count(pic[n], frameTop, grey), 50) << n << ": the grey frame";
    for (int n : {375, 5234}) EXPECT_EQ(count(pic[n], frameTop, grey), 0) << n << ": no grey frame";
}

// The pictures drawn over a pressed area while it is held: each has the
// area's size (it is drawn into the area), lights the area in the pressed
// green, and keeps the glyph the area shows unpressed (within a pixel's
// worth of edge). The normal interface has one + and one - picture for the
// speed, the altitude and the view angle: over the camera panel they show
// the plain + and - while held.
TEST_F(Resources, PressedPicturesLightTheAreaAndKeepItsGlyph)
{
    using namespace plugin;
    enum Kind { Console, Speed, Camera, Pause };
    struct Pressed {
        int number;
        bool touch;
        ConsoleArea area;
        Kind kind;
        int source;  // the picture the area shows unpressed
    };
    const Pressed pressed[] = {
        {220, false, kForwardLeft, Console, 216}, {222, false, kForward, Console, 216},
        {224, false, kForwardRight, Console, 216}, {226, false, kRight, Console, 216},
        {228, false, kBackRight, Console, 216},   {230, false, kBack, Console, 216},
        {232, false, kBackLeft, Console, 216},    {234, false, kLeft, Console, 216},
        {328, true, kForwardLeft, Console, 344},  {329, true, kForward, Console, 344},
        {330, true, kForwardRight, Console, 344}, {331, true, kRight, Console, 344},
        {332, true, kBackRight, Console, 344},    {333, true, kBack, Console, 344},
        {334, true, kBackLeft, Console, 344},     {335, true, kLeft, Console, 344},
        {236, false, kStartPosition, Speed, 218}, {238, false, kPause, Speed, 218},
        {240, false, kStartFlight, Speed, 218},   {244, false, kSpeedDown, Speed, 218},
        {243, false, kSpeedUp, Speed, 218},       {244, false, kAltitudeDown, Camera, 0},
        {243, false, kViewUp, Camera, 0},         {376, true, kStartPosition, Console, 344},
        {5236, true, kPause, Pause, 375},         {5235, true, kPause, Pause, 5234},
        {336, true, kSpeedDown, Speed, 342},      {337, true, kSpeedUp, Speed, 342},
        {338, true, kViewDown, Camera, 343},      {339, true, kViewUp, Camera, 343},
        {340, true, kAltitudeDown, Camera, 343},  {341, true, kAltitudeUp, Camera, 343},
    };
    for (const Pressed& pr : pressed) {
        SCOPED_TRACE(std::to_string(pr.number) + " over area " + std::to_string(pr.area));
        const QImage img = LoadBitmap(pr.number), source = LoadBitmap(pr.source ? pr.source : 249);
        ASSERT_FALSE(img.isNull());
        ASSERT_FALSE(source.isNull());
        const Rc far{5000, 5000, 5200, 5200}, own{0, 0, source.width(), source.height()};
        SurfaceRegions r;
        r.console = pr.kind == Console || pr.kind == Pause ? own : far;
        r.speed = pr.kind == Speed ? own : far;
        r.camera = pr.kind == Camera ? own : far;
        const Rc area = ComputeConsoleHitAreas(r, pr.touch).area[size_t(pr.area)];
        EXPECT_EQ(img.size(), QSize(area.Width(), area.Height()));
        long green = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) green += QColor(img.pixel(x, y)) == QColor(0x58, 0x88, 0x64);
        EXPECT_GT(green, long(img.width()) * img.height() / 4) << "the pressed green";
        const Rc at = pr.kind == Pause ? own : area;
        if (pr.source) {
            EXPECT_LT(Apart(img, {0, 0, img.width(), img.height()}, source, at), 0.2) << "the area's own glyph";
        }
    }
}

TEST_F(Resources, WriteFailsOnMissingResourceUnopenableOrShortFile)
{
    const fs::path good = dir / "a.gif";
    EXPECT_TRUE(plugin::WriteResourceToFile(285, "GIF", good.c_str()));
    std::vector<uint8_t> bytes;
    plugin::LoadResourceBytes(285, "GIF", bytes);
    EXPECT_EQ(fs::file_size(good), bytes.size());

    EXPECT_FALSE(plugin::WriteResourceToFile(9999, "GIF", (dir / "b.gif").c_str()));
    EXPECT_FALSE(fs::exists(dir / "b.gif"));
    EXPECT_FALSE(plugin::WriteResourceToFile(285, "GIF", (dir / "no" / "such" / "c.gif").c_str()));
    // A device that takes no bytes: the write comes up short.
    if (fs::exists("/dev/full")) {
        EXPECT_FALSE(plugin::WriteResourceToFile(285, "GIF", "/dev/full"));
        EXPECT_TRUE(fs::exists("/dev/full"));
    }
}

TEST_F(Resources, ExtractReturnsThePathKeepsExistingFilesAndIsEmptyOnFailure)
{
    const CString path = plugin::ExtractResourceToFile(9002, "BIN", dir.c_str(), "dati.bin");
    EXPECT_EQ(fs::path(static_cast<const char*>(path)), dir / "dati.bin");
    EXPECT_EQ(fs::file_size(dir / "dati.bin"), 4096u);

    std::ofstream(dir / "mio.bin") << "mio";
    EXPECT_EQ(fs::path(static_cast<const char*>(plugin::ExtractResourceToFile(9002, "BIN", dir.c_str(), "mio.bin"))),
              dir / "mio.bin");
    EXPECT_EQ(ReadText(dir / "mio.bin"), "mio");

    EXPECT_STREQ(plugin::ExtractResourceToFile(9999, "BIN", dir.c_str(), "x.bin"), "");
    EXPECT_STREQ(plugin::ExtractResourceToFile(9002, "BIN", (dir / "missing").c_str(), "x.bin"), "");
}

TEST_F(Resources, ZipResourceUnpacksIntoItsFolder)
{
    std::ofstream(dir / "placeholder") << "x";
    fs::create_directories(dir / "Vector");
    std::ofstream(dir / "Vector" / "uno.txt") << "vecchio";
    const CString folder = plugin::ExtractZipResource(9001, "ZIP", dir.c_str(), "Vector");
    EXPECT_EQ(fs::path(static_cast<const char*>(folder)), dir / "Vector");
    EXPECT_EQ(ReadText(dir / "Vector" / "uno.txt"), "primo");
    EXPECT_EQ(ReadText(dir / "Vector" / "sotto" / "due.txt"), "secondo");

    EXPECT_STREQ(plugin::ExtractZipResource(9003, "ZIP", dir.c_str(), "Bad"), "");
    EXPECT_STREQ(plugin::ExtractZipResource(9999, "ZIP", dir.c_str(), "None"), "");
    EXPECT_FALSE(fs::exists(dir / "None"));
    // The folder cannot be made where a file stands.
    EXPECT_STREQ(plugin::ExtractZipResource(9001, "ZIP", dir.c_str(), "placeholder"), "");
}

TEST_F(Resources, ZipLibraryMessagesGoThroughTheMessageBox)
{
    CSorvexIEpluginCtrl load;  // the module is loaded and its hooks set
    std::vector<std::string> seen;
    std::vector<std::string> titles;
    plugin::SetMessageBoxHook([&](const CString& text, const CString& caption, int) {
        seen.emplace_back(static_cast<const char*>(text));
        titles.emplace_back(static_cast<const char*>(caption));
        return 1;
    });
    // The archive's folder does not exist: writing it fails.
    CQzzipArchive zip;
    CByteArray data;
    data.Add(1);
    if (zip.NewArchive((dir / "no" / "such" / "a.zip").c_str()) && zip.AddFileEx(data, "a.txt")) {
        EXPECT_FALSE(zip.Close());
    }
    plugin::SetMessageBoxHook(nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].empty());
    // The control's boxes carry the product's name, whatever the program.
    EXPECT_EQ(titles[0], "Vortana 3D");
}
