// The program's hooks on a platform that shows no windows: the message boxes
// are not installed, so the libraries keep their own fallbacks (standard
// error, the default answer) instead of waiting on a box nobody sees.
#include <gtest/gtest.h>

#include <QScreen>

#include "Gdi.h"
#include "Hooks.h"
#include "LauncherTestSupport.h"

TEST(ProgramHooks, WithoutADisplayTheLibrariesKeepTheirFallbacks)
{
    TestApp();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    InstallProgramHooks(nullptr);
    EXPECT_FALSE(ProgramMessageHooksInstalled());
    // Twice is the same as once.
    InstallProgramHooks(nullptr);
    EXPECT_FALSE(ProgramMessageHooksInstalled());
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
