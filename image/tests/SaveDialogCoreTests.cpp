/*
 * Checks the save-dialog export where no dialog answers, then the pure helpers for extensions,
 * paths and fixed-width text. The first test takes one handle from empty to filled; the second
 * needs no image.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "ImageTestSupport.h"
#include "Qzimage.h"
#include "SaveDialog.h"

namespace qzimage {
namespace {

TEST(SaveDialogCore, WithoutADialogNothingIsSaved)
{
    test::TempFolder dir;
    // Set before the save calls so that reading them back at the end shows a cancelled save left
    // them alone.
    QzimageAima_SetHeaderSettings(3, "A", "B", "C");
    const int h = Qzimage_New();
    char name[260];
    std::snprintf(name, sizeof name, "%s", dir.File("x.bmp").c_str());
    int type = 0;
    EXPECT_EQ(Qzimage_DialogSave(h, name, &type), 0);  // empty image
    EXPECT_EQ(Qzimage_DialogSave(-3, name, &type), 0);
    ASSERT_EQ(Qzimage_Create(h, 4, 4, 24), 1);
    Qzimage_SetQuality(h, 12);
    // With an image present the result is 2, distinct from the 0 for an empty image or bad handle.
    EXPECT_EQ(Qzimage_DialogSave(h, name, &type), 2);  // as if cancelled
    EXPECT_EQ(type, 0);
    EXPECT_EQ(Qzimage_GetQuality(h), 12);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    int system = 0;
    char a[32], b[32], c[32];
    QzimageAima_GetHeaderSettings(&system, a, b, c);
    EXPECT_EQ(system, 3);
    EXPECT_STREQ(a, "A");
    Qzimage_Delete(h);
}

TEST(SaveDialogCore, ExtensionsAndPaths)
{
    // Codes 9 and 10, like codes outside the table, fall back to .tif.
    const std::pair<int, const char*> table[] = {
        {0, ".bmp"}, {1, ".jpg"}, {2, ".gif"}, {3, ".png"}, {4, ".tif"}, {5, ".qzi"}, {6, ".bil"}, {7, ".bip"},
        {8, ".bsq"}, {9, ".tif"}, {10, ".tif"}, {11, ".fot"}, {12, ".map"}, {13, ".gfc"}, {14, ".gaf"},
        {15, ".jp2"}, {-1, ".tif"}, {99, ".tif"},
    };
    for (const auto& [code, extension] : table) EXPECT_STREQ(SaveExtension(code), extension) << code;
    EXPECT_EQ(std::string(RebuildSavePath(CString("/data/maps/ortho.png"), 15).c_str()), "/data/maps/ortho.jp2");
    // Without an extension to replace, the new one is appended.
    EXPECT_EQ(std::string(RebuildSavePath(CString("/data/maps/ortho"), 0).c_str()), "/data/maps/ortho.bmp");
    EXPECT_EQ(CutAndPad("ABCDEFGHIJ", 8), "ABCDEFGH");
    EXPECT_EQ(CutAndPad("12", 5), "12   ");
    EXPECT_EQ(CutAndPad("", 3), "   ");
}

}  // namespace
}  // namespace qzimage
