/*
 * Takes a single point from catalogue system 11 to 33 and prints the result, as a quick sign that
 * the library loads and converts.
 */
#include "Qzconv.h"

#include <gtest/gtest.h>

TEST(QzconvSmoke, InitAndConvert)
{
    ASSERT_EQ(Qzconv_Init(), 1);
    int c = Qzconv_Conversion_New();
    ASSERT_EQ(Qzconv_Conversion_SetInputSystemID(c, 11), 1);
    ASSERT_EQ(Qzconv_Conversion_SetOutputSystemID(c, 33), 1);
    double x = 500000, y = 5000000;
    char report[8192], error[8192];
    ASSERT_EQ(Qzconv_Conversion_Convert(c, &x, &y, report, error), 1) << error;
    printf("%.9f %.9f\n%s\n", x, y, report);
}
