// The program's hooks on a platform that shows no windows: the message boxes
// are not installed, so the libraries keep their own fallbacks (standard
// error, the default answer) instead of waiting on a box nobody sees.
#include <gtest/gtest.h>

#include <QScreen>

#include "Gdi.h"
#include "Hooks.h"
#include "LauncherTestSupport.h"
#include "Qzimage.h"

TEST(ProgramHooks, WithoutADisplayTheLibrariesKeepTheirFallbacks)
{
    TestApp();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    InstallProgramHooks(nullptr);
    EXPECT_FALSE(ProgramMessageHooksInstalled());
    // Twice is the same as once.
    InstallProgramHooks(nullptr);
    EXPECT_FALSE(ProgramMessageHooksInstalled());
    // The raster library's save-as dialog is not put up for nobody: the call
    // answers at once as cancelled (2) and writes nothing.
    const QzimageHandle image = Qzimage_New();
    ASSERT_GE(image, 0);
    ASSERT_TRUE(Qzimage_Create(image, 8, 8, 24));
    char name[1024] = "never-written.bmp";
    int type = 0;
    EXPECT_EQ(Qzimage_DialogSave(image, name, &type), 2);
    EXPECT_STREQ(name, "never-written.bmp");
    Qzimage_Delete(image);
    vortana::SetDefaultPixelWidth(0);
}

// The raster library's pixel width comes from the main screen's physical
// size: a 1000-pixel context is as many millimetres wide as 1000 of the
// screen's pixels. Put back to the standard afterwards.
TEST(ProgramHooks, ThePixelWidthIsTheScreens)
{
    TestApp();
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const double expected = screen->physicalSize().width() / (screen->size().width() * screen->devicePixelRatio());
    ASSERT_GT(expected, 0);
    InstallProgramHooks(nullptr);
    EXPECT_NEAR(vortana::GetDefaultPixelWidth(), expected, 1e-9);
    VortanaBitmap* bm = VortanaBitmapCreate(1000, 2);
    VortanaDC dc{bm};
    EXPECT_EQ(vortana::GetDeviceCaps(&dc, vortana::HORZSIZE), std::lround(1000 * expected));
    VortanaBitmapFree(bm);
    vortana::SetDefaultPixelWidth(0);
}
