// The demo territory generator and its views drawn through the viewer.
#include <gtest/gtest.h>

#include "DemoTerritory.h"

TEST(DemoTerritory, Placeholder) { EXPECT_TRUE(demoterritory::CheckParameters({}, nullptr)); }
