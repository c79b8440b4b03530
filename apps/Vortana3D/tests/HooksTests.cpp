// The program's hooks on a platform that shows no windows: the message boxes
// are not installed, so the libraries keep their own fallbacks (standard
// error, the default answer) instead of waiting on a box nobody sees.
#include <gtest/gtest.h>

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
}
