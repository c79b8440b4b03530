// The module's resource table and the extraction helpers.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>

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
