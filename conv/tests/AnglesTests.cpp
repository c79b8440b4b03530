/*
 * Checks the angle helpers, which turn decimal degrees, radians, degree-minute-second parts, a
 * packed number and text into one another. The tests run tables of cases through a helper, and
 * where a way back exists they also check the return trip. Signs, carries and values outside the
 * normal range get cases of their own. The last tests cover the normalising of typed cells, the
 * angles of the conversion report and the table that says which projection parameters are angles.
 */
#include "Angles.h"
#include "Catalogue.h"
#include "ConversionReport.h"
#include "Qzconv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace qzconv;

// The sign has to sit on each part because a zero degree part cannot hold it: -0.5 is 0, -30,
// -0.0. For -45.2575 the fraction gives 15.45 minutes and then 27 seconds, so the parts are -45,
// -15, -27.
TEST(Angles, DegreesToDmsCarriesTheSignOnEveryPart)
{
    struct Case {
        double deg;
        int d, m;
        double s;
    };
    const Case cases[] = {
        {9.5, 9, 30, 0.0},    {-0.5, 0, -30, -0.0}, {-10.5, -10, -30, 0.0},
        {45.25, 45, 15, 0.0}, {0.0, 0, 0, 0.0},     {-45.2575, -45, -15, -27.0},
    };
    for (const Case& c : cases) {
        const Dms a = DegreesToDms(c.deg);
        EXPECT_EQ(a.d, c.d) << c.deg;
        EXPECT_EQ(a.m, c.m) << c.deg;
        EXPECT_NEAR(a.s, c.s, 1e-9) << c.deg;
        if (c.deg < 0) {
            EXPECT_TRUE(a.s <= 0.0) << c.deg;
        }
    }
    // A comparison cannot tell -0.0 from 0.0, so the sign bit itself is tested.
    EXPECT_TRUE(std::signbit(DegreesToDms(-0.5).s));
}

// The packed number is degrees times 1000000 plus minutes times 1000 plus seconds, with one sign
// for the whole: -45.2575 is -45 15 27 and packs to -45015027.
TEST(Angles, PackedFormKeepsTheSignAndRoundTrips)
{
    struct Case {
        double deg, packed;
    };
    const Case cases[] = {
        {45.5, 45030000.0}, {-10.5, -10030000.0}, {9.0, 9000000.0}, {-0.5, -30000.0}, {15.0 + 1.0 / 3600, 15000001.0},
        {-45.2575, -45015027.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(DegreesToPacked(c.deg), c.packed, 1e-6) << c.deg;
        EXPECT_NEAR(PackedToDegrees(c.packed), c.deg, 1e-12) << c.packed;
    }
    EXPECT_DOUBLE_EQ(DmsToPacked(-10, -30, 0.0), -10030000.0);
}

TEST(Angles, ValuesBeyondAnyAngleStayDefined)
{
    // Parameters come from files: degrees far past the int range are held at
    // its ends, not converted with undefined results.
    EXPECT_EQ(DegreesToDms(1e300).d, 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so the lowest int has no
    // plain literal.
    EXPECT_EQ(DegreesToDms(-1e300).d, -2147483647 - 1);
    EXPECT_EQ(DegreesToDms(std::nan("")).d, 0);
    EXPECT_TRUE(std::isfinite(PackedToDegrees(1e200)));
    // The degrees are the packed value divided by a million, about 1e194 here; a result held at
    // the int range would fail.
    EXPECT_GT(PackedToDegrees(1e200), 1e190);
    EXPECT_DOUBLE_EQ(PackedToDegrees(-45015027.0), DmsToDegrees(-45, -15, -27.0));
}

TEST(Angles, DmsDegreesAndRadians)
{
    EXPECT_DOUBLE_EQ(DmsToDegrees(10, 30, 0), 10.5);
    EXPECT_DOUBLE_EQ(DmsToDegrees(-10, -30, 0), -10.5);
    EXPECT_DOUBLE_EQ(Qzconv_gps2dd(45, 30, 0), 45.5);
    EXPECT_DOUBLE_EQ(Qzconv_gps2dd(-45, -30, 0), -45.5);
    EXPECT_NEAR(DegreesToRadians(180.0), 3.141592653589793, 1e-15);
    EXPECT_NEAR(RadiansToDegrees(3.141592653589793), 180.0, 1e-12);
    EXPECT_NEAR(DmsToRadians(90, 0, 0), 3.141592653589793 / 2, 1e-15);
    // The trip through radians leaves rounding noise, yet the minutes must come back as -30 and
    // not as -29 with almost 60 seconds. The seconds are left unchecked.
    const Dms r = RadiansToDms(DegreesToRadians(-10.5));
    EXPECT_EQ(r.d, -10);
    EXPECT_EQ(r.m, -30);
}

// Minutes and seconds are padded to two digits, degrees are not, and decimals appear only when the
// seconds have them. The sign stands before the degrees even when they are 0, so -0.5 is written
// "-0:30:00" and reads back as negative.
TEST(Angles, FormatDmsAndReadBack)
{
    struct Case {
        double deg;
        const char* text;
    };
    const Case cases[] = {
        {9.5, "9:30:00"},   {-10.5, "-10:30:00"}, {-0.5, "-0:30:00"}, {0.0, "0:00:00"},
{9.0 + 30.0 / 60 + 5.25 / 3600, "9:30:05.25"},
        {-7.0 - 5.0 / 60 - 30.0 / 3600, "-7:05:30"},
    };
    for (const Case& c : cases) {
        const std::string text = FormatDms(DegreesToDms(c.deg));
        EXPECT_EQ(text, c.text) << c.deg;
        EXPECT_NEAR(ParseDmsText(text), c.deg, 1e-9) << text;
    }
    EXPECT_EQ(FormatDms(45, 12, 5.25), "45:12:05.25");
    // Here only the seconds are negative, and the sign still moves to the front of the text.
    EXPECT_EQ(FormatDms(0, 0, -5.5), "-0:00:05.5");
    EXPECT_EQ(FormatDms(3, 7, 12.125), "3:07:12.125");
    // Seconds that round to 60 carry into the minutes and degrees.
    EXPECT_EQ(FormatDms(DegreesToDms(15.0 - 1e-15)), "15:00:00");
    EXPECT_EQ(FormatDms(14, 59, 59.99999999999999), "15:00:00");
    EXPECT_EQ(FormatDms(-14, -59, -59.99999999999999), "-15:00:00");
    EXPECT_EQ(FormatDms(3, 7, 59.9999999999999), "3:08:00");
    // Blanks around the text are ignored, absent minutes and seconds count as 0, and an empty text
    // reads as 0.
    EXPECT_DOUBLE_EQ(ParseDmsText("  -10:30:00 "), -10.5);
    EXPECT_DOUBLE_EQ(ParseDmsText("12"), 12.0);
    EXPECT_DOUBLE_EQ(ParseDmsText(""), 0.0);
}

// The index is zero-based. Angle cells accept commas, blanks or colons between the parts, and text
// without a number becomes "0:00:00". Index 0 of projections 1 and 2 is a zone cell: 60 and -33
// stay, while 61 and 0 come back empty. A cell that is neither, such as index 6 of projection 9,
// passes unchanged.
TEST(Angles, ParseDmsCellNormalisesAngleAndZoneCells)
{
    struct Case {
        const char* in;
        int projection, index;
        const char* out;
    };
    const Case cases[] = {
        {"12,30", 9, 4, "12:30:00"},  {"abc", 9, 4, "0:00:00"}, {"7", 9, 4, "7:00:00"},
        {"-0 30", 9, 4, "-0:30:00"},  {"45:30:15.5", 4, 2, "45:30:15.5"}, {"-10 30 0", 9, 5, "-10:30:00"},
        {"61", 1, 0, ""},             {"-33", 1, 0, "-33"},     {"0", 2, 0, ""},
        {"60", 2, 0, "60"},           {"500000", 9, 6, "500000"},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDmsCell(c.in, c.projection, c.index), c.out) << c.in;
    // Projection 0 has no angle parameters; the last argument forces the angle reading.
    EXPECT_EQ(ParseDmsCell("12,30", 0, 0, true), "12:30:00");
}

TEST(Angles, ReportAngleText)
{
    const double d2r = 3.141592653589793 / 180.0;
    EXPECT_EQ(ConversionReport::AngleText(9.5 * d2r), "9:30:00");
    EXPECT_EQ(ConversionReport::AngleText(-45.25 * d2r), "-45:15:00");
    EXPECT_EQ(ConversionReport::AngleText(-0.5 * d2r), "-0:30:00");
    EXPECT_EQ(ConversionReport::AngleText(0.0), "0:00:00");
    // Seconds just short of a minute stay below 60, with seven decimals at most.
    const std::string t = ConversionReport::AngleText((10.0 + 59.0 / 60 + 59.999999999 / 3600) * d2r);
    const std::string seconds = t.substr(t.rfind(':') + 1);
    EXPECT_LT(std::stod(seconds), 60.0) << t;
    // With no point in the text, find gives npos and the unsigned arithmetic wraps round to the
    // plain length, so whole seconds pass as well.
    EXPECT_LE(seconds.size() - seconds.find('.') - 1, 7u) << t;
    // An angle from a damaged file that is no number still gives a text.
    EXPECT_NE(ConversionReport::AngleText(std::nan("")).find("nan"), std::string::npos);
    EXPECT_NE(ConversionReport::AngleText(HUGE_VAL).find("inf"), std::string::npos);
}

TEST(Angles, AngleParameterTable)
{
    struct Case {
        int projection;
        std::vector<int> pars;  // 1-based
    };
    const Case cases[] = {
        {0, {}}, {1, {}}, {2, {}}, {3, {3, 4, 5, 6}}, {4, {3, 4, 5, 6}}, {8, {3, 4, 5, 6}}, {9, {5, 6}}, {17, {5, 6}},
        {16, {5}}, {22, {5}}, {29, {5}}, {20, {4, 5, 6, 9, 10, 11, 12}}, {30, {5, 6, 9}}, {23, {}}, {24, {}}, {26, {}},
        {31, {}}, {-1, {}},
    };
    // The indexes are zero-based while the table counts from 1, hence i + 1: Par[4] is listed as
    // 5. The range reaches one past each end of the 13 parameters, where the answer must be false.
    for (const Case& c : cases)
        for (int i = -1; i <= 13; ++i) {
            const bool expected = std::find(c.pars.begin(), c.pars.end(), i + 1) != c.pars.end();
            EXPECT_EQ(IsAngleParameter(c.projection, i), expected) << c.projection << " index " << i;
        }
}
