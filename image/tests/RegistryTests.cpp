// The extension table, the factory, and how reads choose and replace format
// objects.
#include <gtest/gtest.h>

#include "BmpBuilder.h"
#include "FormatRegistry.h"
#include "Qzimage.h"
#include "QzimageObject.h"

namespace qzimage {
namespace {

TEST(Registry, ExtensionTable)
{
    struct Case { const char* name; int code; } cases[] = {
        {"a.bil", 6}, {"a.BIN", 15}, {"a.bip", 7}, {"a.Bmp", 0}, {"a.bsq", 8}, {"a.ecw", 10},
        {"a.fot", 11}, {"a.gaf", 14}, {"a.gfc", 13}, {"a.gif", 2}, {"a.jp2", 15}, {"a.JPG", 1},
        {"a.map", 12}, {"a.png", 3}, {"a.sid", 9}, {"a.tif", 4}, {"a.qzi", 5},
        {"a.jpeg", -1}, {"a.tiff", -1}, {"a.", -1}, {"BMP", 0}, {"x.tar.gif", 2}, {"", -1},
        {"/data/photo", -1}, {"C:\\maps\\sheet.TIF", 4},
    };
    for (const Case& c : cases) EXPECT_EQ(TypeCodeFromName(c.name), c.code) << c.name;
}

TEST(Registry, FactoryMakesTheClassesOfThisBuild)
{
    CQzimageObject object;
    EXPECT_EQ(object.CreateFormat("x.bmp", 0), 1);
    EXPECT_NE(object.GetFormat(), nullptr);
    EXPECT_EQ(object.CreateFormat("x.png", 3), 1);
    EXPECT_EQ(object.CreateFormat("x", 16), 0);
    EXPECT_EQ(object.GetFormat(), nullptr);
    EXPECT_EQ(object.CreateFormat("x", -1), 0);
    // The factory leaves the type code to its callers.
    EXPECT_EQ(object.GetTypeCode(), -1);
}

TEST(Registry, ReadsReuseOrReplaceTheFormatObject)
{
    test::TempFolder dir;
    test::WriteAll(dir.File("a.bmp"), test::MakeBmp(test::Picture(8)));
    test::WriteAll(dir.File("b.bmp"), test::MakeBmp(test::Picture(24)));
    CQzimageObject object;
    ASSERT_EQ(object.Read(dir.File("a.bmp").c_str(), -1), 1);
    CQzimageFormat* first = object.GetFormat();
    ASSERT_EQ(object.Read(dir.File("b.bmp").c_str(), 0), 1);
    EXPECT_EQ(object.GetFormat(), first);  // same code: reused
    EXPECT_EQ(object.GetDepth(), 24);
    EXPECT_EQ(object.GetFileName(), CString(dir.File("b.bmp")));

    // An unknown extension and bytes nobody reads: no image kept.
    test::WriteAll(dir.File("c.xyz"), std::vector<uint8_t>(64, 1));
    EXPECT_EQ(object.Read(dir.File("c.xyz").c_str(), -1), 0);
    EXPECT_EQ(object.GetFormat(), nullptr);
    EXPECT_EQ(object.GetTypeCode(), -1);

    // A partial read of a bitmap file reads the whole file and cuts.
    const int h = Qzimage_New();
    ASSERT_EQ(Qzimage_ReadPartial(h, dir.File("a.bmp").c_str(), -1, 1, 0, 3, 1), 1);
    EXPECT_EQ(Qzimage_GetWidth(h), 3);
    EXPECT_EQ(Qzimage_GetHeight(h), 2);
    EXPECT_EQ(Qzimage_ReadPartialEx(h, dir.File("a.bmp").c_str(), -1, 0, 0, 1, 1, 2), 0);
    // Remote names are not fetched in this build.
    EXPECT_EQ(Qzimage_Read(h, "http://127.0.0.1:9/x.jpg", -1), 0);
    int w = 0, hh = 0, bpp = 0;
    EXPECT_EQ(Qzimage_ReadInfo("http://127.0.0.1:9/x.jpg", &w, &hh, &bpp), 0);
    Qzimage_Delete(h);
}

}  // namespace
}  // namespace qzimage
