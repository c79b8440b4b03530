// The overview's QzL texts: scale, reset, close, digitised features drawn
// on the view, and coordinate conversion for the shapefile save dialog.
#include <gtest/gtest.h>

#include <cmath>

#include "OverviewCtrl.h"
#include "OverviewFixture.h"
#include "QzlText.h"
#include "RunCommand.h"

using namespace overview_test;

namespace {

TEST(OverviewQzl, ScaleIsAnsweredAsSetAndBadScalesAreRefused)
{
    COverviewCtrl c;
    EXPECT_EQ(c.QzLrequest(qzl::OverviewDxRequest()).str(), "-1");
    EXPECT_TRUE(c.QzLexecute(qzl::OverviewDx(2.5)));
    EXPECT_EQ(c.QzLrequest(qzl::OverviewDxRequest()).str(), "2.5");
    // What the host stores comes back unchanged through the start-up text.
    const double stored = std::stod(c.QzLrequest(qzl::OverviewDxRequest()).str());
    EXPECT_TRUE(c.QzLexecute(qzl::OverviewDx(stored)));
    EXPECT_EQ(c.Scale(), 2.5);
    for (const char* bad : {"$$$OVERVIEW_DX$$$ 0.0001", "$$$OVERVIEW_DX$$$ 1e21", "$$$OVERVIEW_DX$$$ x",
                            "$$$OVERVIEW_NONE$$$", "", "$$$OVERVIEW_DIGADD$$$ 1 2", "$$$OVERVIEW_DIGADD$$$ 1 2 3"})
        EXPECT_FALSE(c.QzLexecute(bad)) << bad;
    EXPECT_EQ(c.Scale(), 2.5);
    EXPECT_TRUE(c.QzLexecute(qzl::OverviewReset()));
    EXPECT_TRUE(c.QzLexecute(qzl::OverviewClose()));
    EXPECT_TRUE(c.IsClosed());
    EXPECT_EQ(c.QzLrequest("$$$OVERVIEW_UNKNOWN$$$").str(), "");
}

TEST(OverviewQzl, DigitisedFeaturesAreKeptAndDrawn)
{
    const auto dir = MakeFolder("overview-qzl-dig");
    COverviewCtrl c;
    ASSERT_TRUE(c.SetProject((dir / "ov.png").c_str()));
    // An arc across the picture's middle row (map y 5000395 is row 40).
    ASSERT_TRUE(c.QzLexecute(qzl::OverviewDigAdd(500105, 5000395, 1)));
    ASSERT_TRUE(c.QzLexecute(qzl::OverviewDigAdd(500905, 5000395, 1)));
    ASSERT_TRUE(c.QzLexecute(qzl::OverviewDigSav()));
    ASSERT_TRUE(c.QzLexecute(qzl::OverviewDigAdd(500505, 5000105, 0)));
    ASSERT_EQ(c.Digitised().size(), 1u);
    EXPECT_EQ(c.Digitised()[0].x.size(), 2u);
    EXPECT_EQ(c.Digitising().x.size(), 1u);
    const auto view = c.Compose(kPictureW, kPictureH);
    EXPECT_EQ(PixelOf(view, kPictureW, 50, 40), 0xFF0000u);  // on the arc: red
    EXPECT_EQ(PixelOf(view, kPictureW, 50, 69), 0xFF0000u);  // the point
    EXPECT_EQ(PixelOf(view, kPictureW, 50, 20), 0x0000C8u);  // the picture
    ASSERT_TRUE(c.QzLexecute(qzl::OverviewDigRes()));
    EXPECT_TRUE(c.Digitised().empty());
    EXPECT_TRUE(c.Digitising().x.empty());
    EXPECT_EQ(PixelOf(c.Compose(kPictureW, kPictureH), kPictureW, 50, 40), 0x0000C8u);
    std::filesystem::remove_all(dir);
}

TEST(OverviewQzl, ConversionsAgreeWithProj)
{
    COverviewCtrl c;
    const double x = 650000.0, y = 4850000.0;
    const char* epsg[] = {"EPSG:32633", "EPSG:23032", "EPSG:23033", "EPSG:3003", "EPSG:3004"};
    for (long code = 1; code <= 5; ++code) {
        double cx = 0, cy = 0;
        ASSERT_TRUE(qzl::ParseXY(c.QzLrequest(qzl::OverviewCc(x, y, code)).str(), &cx, &cy)) << code;
        const std::string out = vortana::test::RunCommand("echo 650000 4850000 | cs2cs -f %.3f EPSG:32632 " +
                                                          std::string(epsg[code - 1]));
        double px = 0, py = 0;
        ASSERT_EQ(std::sscanf(out.c_str(), "%lf %lf", &px, &py), 2) << out;
        const double d = std::hypot(cx - px, cy - py);
        std::printf("code %ld: %.3f m from cs2cs\n", code, d);
        // Zone changes on one datum are exact; datum changes use the
        // conversion library's mean shifts without its grids.
        EXPECT_LT(d, code == 1 ? 0.01 : 5.0) << code;
    }
    EXPECT_EQ(c.QzLrequest(qzl::OverviewCc(x, y, 0)).str(), "");
    EXPECT_EQ(c.QzLrequest(qzl::OverviewCc(x, y, 6)).str(), "");
    EXPECT_EQ(c.QzLrequest("$$$OVERVIEW_CC$$$ 1 2").str(), "");
}

}  // namespace
