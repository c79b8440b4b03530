// Pyramid geometry: layers, blob numbers and extents, blob ranges, file
// names and folders, the display pixel size and the build-log date.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "BlobGeometry.h"
#include "ServerTestSupport.h"
#include "ThemeDisplay.h"

namespace fs = std::filesystem;
using namespace plxtest;

namespace {

CTemaRaster gridTheme()
{
    CTemaRaster t;
    t.Cellsize = 0.5;
    t.BlobWidth = 256;
    t.BlobHeight = 128;
    t.Xmin = 1000.0;
    t.Ymin = 5000.0;
    t.MaxBlobPerRiga = 10;
    t.MaxPiramidLayer = 3;
    t.IDTema = 7;
    return t;
}

class BlobGeometryTest : public ServerTest {};

}  // namespace

TEST_F(BlobGeometryTest, BlobExtentsFollowTheGrid)
{
    const CTemaRaster t = gridTheme();
    struct Case {
        long layer, id;
        double xmin, ymin, xmax, ymax;
    } cases[] = {
        {0, 0, 1000, 5000, 1128, 5064},           // blob 0: BlobWidth x Cellsize by BlobHeight x Cellsize
        {0, 10, 1000, 5064, 1128, 5128},          // blob MaxBlobPerRiga lies directly north of blob 0
        {0, 9, 1000 + 9 * 128, 5000, 1000 + 10 * 128, 5064},  // last column of row 0
        {0, 23, 1000 + 3 * 128, 5000 + 2 * 64, 1000 + 4 * 128, 5000 + 3 * 64},
        {2, 0, 1000, 5000, 1000 + 256 * 2.0, 5000 + 128 * 2.0},  // layer 2: cell 2.0
        {1, 11, 1000 + 256, 5128, 1000 + 512, 5256},
    };
    for (const Case& c : cases) {
        double x0, y0, x1, y1;
        plx::BlobExtent(t, c.layer, c.id, &x0, &y0, &x1, &y1);
        EXPECT_DOUBLE_EQ(x0, c.xmin) << c.layer << "/" << c.id;
        EXPECT_DOUBLE_EQ(y0, c.ymin) << c.layer << "/" << c.id;
        EXPECT_DOUBLE_EQ(x1, c.xmax) << c.layer << "/" << c.id;
        EXPECT_DOUBLE_EQ(y1, c.ymax) << c.layer << "/" << c.id;
    }
}

TEST_F(BlobGeometryTest, LayerForARequest)
{
    CTemaRaster t = gridTheme();
    struct Case {
        long maxLayer;
        double request;
        long layer;
        double cell;
    } cases[] = {
        {3, 1.0, 1, 1.0},                          // exactly 2 x Cellsize
        {3, std::nextafter(1.0, 0.0), 0, 0.5},     // just below
        {3, 0.1, 0, 0.5},                          // finer than Cellsize
        {3, 3.99, 2, 2.0},
        {3, 4.0, 3, 4.0},
        {3, 1e9, 3, 4.0},                          // coarse request stops at the top layer
        {0, 1e9, 0, 0.5},
        {-2, 1e9, 0, 0.5},                         // a negative top layer means layer 0
    };
    for (const Case& c : cases) {
        t.MaxPiramidLayer = c.maxLayer;
        double cell = -1;
        EXPECT_EQ(plx::PyramidLayerForRequest(t, c.request, &cell), c.layer) << c.request;
        EXPECT_DOUBLE_EQ(cell, c.cell) << c.request;
    }
}

TEST_F(BlobGeometryTest, BlobRangesAreClampedToTheGrid)
{
    const CTemaRaster t = gridTheme();
    const double c = 0.5;  // blobs of 128 x 64 ground units
    struct Case {
        double xmin, ymin, xmax, ymax;
        long west, east, south, north;
    } cases[] = {
        {1010, 5010, 1100, 5050, 0, 0, 0, 0},
        {0, 0, 1010, 5010, 0, 0, 0, 0},                   // west and south of the origin
        {1130, 5070, 1300, 5200, 1, 2, 1, 3},
        {1900, 5000, 99999, 5010, 7, 9, 0, 0},            // east of the last column: the last column
        {1000, 5000, 1127.8, 5000, 0, 1, 0, 0},  // 255.6 pixels round up into the next blob
        {1000, 5000, 1127.7, 5000, 0, 0, 0, 0},
        {1000, 1e300, 1000, 1e300, 0, 0, 2147483647L / 128, 2147483647L / 128},  // no overflow
    };
    for (const Case& k : cases) {
        const plx::BlobRange r = plx::BlobRangeFor(t, c, k.xmin, k.ymin, k.xmax, k.ymax);
        EXPECT_EQ(r.west, k.west) << k.xmin;
        EXPECT_EQ(r.east, k.east) << k.xmax;
        EXPECT_EQ(r.south, k.south) << k.ymin;
        EXPECT_EQ(r.north, k.north) << k.ymax;
    }
    const plx::BlobRange r = plx::BlobRangeFor(t, c, 1130, 5070, 1300, 5200);
    EXPECT_EQ(r.Count(), 6);
    EXPECT_TRUE(plx::BlobRangeReadable(r));
    EXPECT_EQ(plx::BlobNumbers(t, r), (std::vector<long>{11, 21, 31, 12, 22, 32}));
    // A range of 999 blobs or more is not read.
    const plx::BlobRange big = plx::BlobRangeFor(t, c, 1000, 5000, 99999, 5000 + 64 * 99.5);
    EXPECT_EQ(big.Count(), 10 * 100);
    EXPECT_FALSE(plx::BlobRangeReadable(big));
    CTemaRaster broken = t;
    broken.BlobWidth = 0;
    EXPECT_EQ(plx::BlobRangeFor(broken, c, 0, 0, 1, 1).Count(), 0);
}

TEST_F(BlobGeometryTest, FileNamesAndExtensions)
{
    const char* expected[] = {"bmp", "jpg", "gif", "png", "tif", "qzi", "qzi"};
    const long types[] = {0, 1, 2, 3, 4, 5, -1};
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(plx::BlobExtension(types[i]), expected[i]);
    EXPECT_EQ(std::string(plx::BlobFileName("/srv/t/blobdir3", 7, 2, 41, "png")), "/srv/t/blobdir3/7_2_41.png");
}

TEST_F(BlobGeometryTest, FoldersRollOverAtTheLimit)
{
    const fs::path storage = fs::temp_directory_path() / "plx_blobfolders" / "store";
    fs::remove_all(storage.parent_path());
    auto fill = [](const fs::path& folder, int n) {
        fs::create_directories(folder);
        for (int i = 0; i < n; ++i) std::ofstream(folder / (std::to_string(i) + (i % 2 ? ".png" : ""))) << "x";
    };
    long number = -4;
    // The storage folder is made; a negative number starts at 0.
    EXPECT_EQ(std::string(plx::ChooseBlobFolder(number, storage.c_str(), "blobdir", 3)),
              (storage / "blobdir0").string());
    EXPECT_EQ(number, 0);
    EXPECT_TRUE(fs::is_directory(storage / "blobdir0"));
    // Sub-folders do not count as files; names without a dot do.
    fill(storage / "blobdir0", 2);
    fs::create_directories(storage / "blobdir0" / "sub");
    EXPECT_EQ(plx::CountFilesInFolder((storage / "blobdir0").c_str(), "*.*"), 2);
    EXPECT_EQ(plx::CountFilesInFolder((storage / "blobdir0").c_str(), "*.png"), 1);
    EXPECT_EQ(plx::CountFilesInFolder((storage / "missing").c_str(), "*.*"), 0);
    EXPECT_EQ(std::string(plx::ChooseBlobFolder(number, storage.c_str(), "blobdir", 3)),
              (storage / "blobdir0").string());
    // Exactly the limit: passed over.
    fill(storage / "blobdir0", 3);
    fill(storage / "blobdir1", 3);
    EXPECT_EQ(std::string(plx::ChooseBlobFolder(number, storage.c_str(), "blobdir", 3)),
              (storage / "blobdir2").string());
    EXPECT_EQ(number, 2);
    // The limit and base name come from the parameters of a connection.
    const std::string db = MakeConfigDb("folders.mdb", {"INSERT INTO Parametri VALUES (2, '4')",
                                                        "INSERT INTO Parametri VALUES (3, 'tiles')"});
    const long index = plx::OpenConnection(db.c_str());
    fill(storage / "tiles0", 3);
    number = 0;
    EXPECT_EQ(std::string(plx::ChooseBlobFolder(number, index, storage.c_str())), (storage / "tiles0").string());
    fill(storage / "tiles0", 4);
    EXPECT_EQ(std::string(plx::ChooseBlobFolder(number, index, storage.c_str())), (storage / "tiles1").string());
    // A storage folder that cannot be made gives no folder.
    std::ofstream(storage.parent_path() / "plainfile") << "x";
    number = 0;
    EXPECT_TRUE(plx::ChooseBlobFolder(number, (storage.parent_path() / "plainfile" / "x").c_str(), "b", 3).IsEmpty());
    fs::remove_all(storage.parent_path());
}

TEST_F(BlobGeometryTest, DisplayPixelSize)
{
    const std::string db = MakeConfigDb("display.mdb");
    const long index = plx::OpenConnection(db.c_str());
    CPellixDatabase* c = plx::ConnectionAt(index);
    ASSERT_NE(c, nullptr);
    EXPECT_DOUBLE_EQ(c->PixelSize(), 0.00028);
    EXPECT_EQ(PLXsvr2_SetThemeDisplayPixelDimension(index, "t?x", 0.5), 1);
    EXPECT_DOUBLE_EQ(c->PixelSize(), 0.5);
    for (double bad : {0.0, -1.0, std::nan(""), static_cast<double>(INFINITY)}) {
        EXPECT_EQ(PLXsvr2_SetThemeDisplayPixelDimension(index, "t", bad), 0);
        EXPECT_DOUBLE_EQ(c->PixelSize(), 0.5);
    }
    // A memory context without a physical size: 0.28 mm a pixel.
    VortanaBitmap* bm = VortanaBitmapCreate(1000, 10);
    VortanaDC dc{bm};
    EXPECT_EQ(PLXsvr2_SetThemeDisplay(index, "t", &dc), 1);
    EXPECT_NEAR(c->PixelSize(), 0.00028, 1e-12);
    vortana::SetDevicePhysicalWidth(&dc, 500.0);
    EXPECT_EQ(PLXsvr2_SetThemeDisplay(index, "t", &dc), 1);
    EXPECT_NEAR(c->PixelSize(), 0.0005, 1e-12);
    vortana::SetDevicePhysicalWidth(&dc, 0);
    // No width: the previous size stays, the answer is still 1.
    VortanaDC empty{nullptr};
    EXPECT_EQ(PLXsvr2_SetThemeDisplay(index, "t", &empty), 1);
    EXPECT_EQ(PLXsvr2_SetThemeDisplay(index, "t", nullptr), 1);
    EXPECT_NEAR(c->PixelSize(), 0.0005, 1e-12);
    EXPECT_EQ(PLXsvr2_SetThemeDisplayDefault(index, "t"), 1);
    EXPECT_DOUBLE_EQ(c->PixelSize(), 0.00028);
    // Outside the table: ignored, same answers.
    EXPECT_EQ(PLXsvr2_SetThemeDisplayDefault(99, "t"), 1);
    EXPECT_EQ(PLXsvr2_SetThemeDisplayPixelDimension(-1, "t", 2.0), 1);
    VortanaBitmapFree(bm);
}

TEST_F(BlobGeometryTest, LogDateText)
{
    const std::string a = plx::LogDateText();
    EXPECT_TRUE(std::regex_match(a, std::regex(R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d)")))
        << a;
    const char* p1 = plx::LogDateText();
    const char* p2 = plx::LogDateText();
    EXPECT_EQ(p1, p2);  // one buffer
}
