#include <gtest/gtest.h>

#include "GeometryPredicates.h"

TEST(Placeholder, Builds) { EXPECT_EQ(MathSquare(3.0), 9.0); }
