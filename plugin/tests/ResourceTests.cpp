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

// The panels beside the console: the layout's own hit areas, taken with
// each panel at the origin, say where a press lands on the picture. Each
// pressed area holds a light glyph (- and + told apart, the three speed
// panel buttons all different), and nothing light lies outside the pressed
// areas and level bars, where a glyph would promise a press that does nothing.
TEST_F(Resources, PanelPicturesShowALightGlyphInEveryPressedAreaAndNothingElsewhere)
{
    using namespace plugin;
    struct Panel {
        int number;
        bool touch, speed;
    };
    for (const Panel& panel : {Panel{218, false, true}, Panel{249, false, false}, Panel{342, true, true},
                               Panel{343, true, false}}) {
        SCOPED_TRACE(panel.number);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(LoadResourceBytes(panel.number, "BITMAP", bytes));
        QImage img;
        ASSERT_TRUE(img.loadFromData(bytes.data(), int(bytes.size())));
        SurfaceRegions r;
        r.console = {5000, 5000, 5200, 5200};
        r.speed = r.camera = {0, 0, img.width(), img.height()};
        const ConsoleHitAreas a = ComputeConsoleHitAreas(r, panel.touch);
        std::vector<ConsoleArea> pressed;
        if (panel.speed && !panel.touch) pressed = {kStartPosition, kPause, kStartFlight, kSpeedDown, kSpeedUp};
        if (panel.speed && panel.touch) pressed = {kStartFlight, kSpeedDown, kSpeedUp};
        if (!panel.speed) pressed = {kViewDown, kViewUp, kAltitudeDown, kAltitudeUp};
        std::vector<Rc> bars(a.speedBars.begin(), a.speedBars.end());
        if (!panel.speed) {
            bars.assign(a.altitudeBars.begin(), a.altitudeBars.end());
            bars.insert(bars.end(), a.viewBars.begin(), a.viewBars.end());
        }
        auto light = [&](int x, int y) { return QColor(img.pixel(x, y)).lightness() > 180; };
        std::map<ConsoleArea, long> lit;
        for (ConsoleArea area : pressed) {
            const Rc rc = a.area[size_t(area)];
            long n = 0, all = 0;
            for (int y = std::max(rc.t, 0); y < std::min(rc.b, img.height()); ++y)
                for (int x = std::max(rc.l, 0); x < std::min(rc.r, img.width()); ++x) {
                    ++all;
                    n += light(x, y);
                }
            ASSERT_GT(all, 400) << "area " << area << " lies on the picture";
            EXPECT_GT(n, all / 12) << "area " << area << " holds a glyph";
            lit[area] = n;
        }
        long stray = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                bool inside = false;
                for (ConsoleArea area : pressed) inside = inside || a.area[size_t(area)].Contains(x, y);
                for (const Rc& b : bars) inside = inside || b.Contains(x, y);
                if (!inside && QColor(img.pixel(x, y)).lightness() > 100) ++stray;
            }
        EXPECT_EQ(stray, 0) << "nothing is drawn where nothing can be pressed";
        // A + has its upright stroke more than a -.
        const std::pair<ConsoleArea, ConsoleArea> pairs[] = {
            {kSpeedDown, kSpeedUp}, {kViewDown, kViewUp}, {kAltitudeDown, kAltitudeUp}};
        for (const auto& [down, up] : pairs)
            if (lit.count(down)) {
                EXPECT_GT(lit[up], lit[down] * 3 / 2);
            }
        if (lit.count(kStartPosition)) {
            EXPECT_NE(lit[kStartPosition], lit[kPause]);
            EXPECT_NE(lit[kPause], lit[kStartFlight]);
            EXPECT_NE(lit[kStartPosition], lit[kStartFlight]);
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
