// The theme-expression reader: suffixes, items, keys and their values.
#include <gtest/gtest.h>

#include "ThemeExpression.h"

using namespace plx;

// Each row gives the text, the suffix it should yield and the items left once the suffix is cut
// off. A suffix counts only at the very end, so "a$b" keeps its dollar sign. Splitting yields at
// least one item: "" and "$" both give a single empty one, and "a##b" keeps the empty item in the
// middle.
TEST(ThemeExpression, SuffixesAndItems)
{
    struct Case {
        std::string text;
        ExpressionSuffix suffix;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"rosso#verde#blu$", ExpressionSuffix::ThreeBands, {"rosso", "verde", "blu"}},
        {"rosso#verde#blu\xA7", ExpressionSuffix::ThreeBandsStretch, {"rosso", "verde", "blu"}},
        // The UTF-8 form of the character goes whole, not only its last byte.
        {"rosso#verde#blu\xC2\xA7", ExpressionSuffix::ThreeBandsStretch, {"rosso", "verde", "blu"}},
        {"a?DX=1#b$", ExpressionSuffix::ThreeBands, {"a?DX=1", "b"}},
        {"orto", ExpressionSuffix::None, {"orto"}},
        {"a##b", ExpressionSuffix::None, {"a", "", "b"}},
        {"", ExpressionSuffix::None, {""}},
        {"$", ExpressionSuffix::ThreeBands, {""}},
        {"a$b", ExpressionSuffix::None, {"a$b"}},
    };
    for (const Case& c : cases) {
        const SplitExpression s = SplitThemeExpression(c.text);
        EXPECT_EQ(s.suffix, c.suffix) << c.text;
        EXPECT_EQ(s.items, c.items) << c.text;
    }
}

TEST(ThemeExpression, KeysOfAnItem)
{
    // Key names come in mixed case and some values have blanks around them, which are trimmed. FOO
    // is an unknown key and the last part has no equals sign; neither may disturb the keys before
    // it.
    const ThemeItem a = ParseThemeItem(
        "orto 2000? dx = 10.5 ?DY=-3e1?c0=255;0;0?C1=65280?PWD= chiave segreta ?SYS=gb32?GCP=1;2;3;4?"
        "GCP=5;6;7;8;9;10;11;12?MASK= maschera ?LUM=-20?FOO=1?senza uguale");
    EXPECT_EQ(a.name, "orto 2000");
    EXPECT_DOUBLE_EQ(a.dx, 10.5);
    EXPECT_DOUBLE_EQ(a.dy, -30);
    EXPECT_TRUE(a.hasC0);
    EXPECT_EQ(a.c0, 255);
    EXPECT_TRUE(a.hasC1);
    EXPECT_EQ(a.c1, 65280);
    EXPECT_TRUE(a.hasPassword);
    EXPECT_EQ(a.password, "chiave segreta");
    EXPECT_EQ(a.sys, 1003);
    // GCP values are dealt out in groups of four: theme X, theme Y, request X, request Y. The
    // first key brings one group and the second two, so unlike the other keys a second GCP adds to
    // the first.
    EXPECT_EQ(a.gcpThemeX, (std::vector<double>{1, 5, 9}));
    EXPECT_EQ(a.gcpThemeY, (std::vector<double>{2, 6, 10}));
    EXPECT_EQ(a.gcpRequestX, (std::vector<double>{3, 7, 11}));
    EXPECT_EQ(a.gcpRequestY, (std::vector<double>{4, 8, 12}));
    EXPECT_TRUE(a.HasControlPoints());
    EXPECT_EQ(a.mask, "maschera");
    EXPECT_EQ(a.lum, -20);

    // Later keys replace earlier ones; values that do not read are ignored
    // (numbers in the C locale: a decimal comma does not read).
    const ThemeItem b = ParseThemeItem("t?DX=1?DX=2?DY=1,5?LUM=forte?C0=rosso?SYS=GB33?SYS=1011?GCP=1;2;x;4");
    EXPECT_DOUBLE_EQ(b.dx, 2);
    EXPECT_DOUBLE_EQ(b.dy, 0);
    EXPECT_EQ(b.lum, 0);
    EXPECT_FALSE(b.hasC0);
    // A system that is not recognised is stored as 0, so SYS=1011 also wipes out the GB33 read
    // before it.
    EXPECT_EQ(b.sys, 0);
    // One unreadable value drops the whole GCP key, including the numbers before it.
    EXPECT_TRUE(b.gcpThemeX.empty());
    EXPECT_FALSE(b.HasControlPoints());

    // Two points, or lists of unequal length, are no control points.
    EXPECT_FALSE(ParseThemeItem("t?GCP=1;2;3;4;5;6;7;8").HasControlPoints());
    EXPECT_FALSE(ParseThemeItem("t?GCP=1;2;3;4;5;6;7;8;9;10;11;12;13").HasControlPoints());
    EXPECT_EQ(ParseThemeItem("t?PWD=").hasPassword, false);
    EXPECT_EQ(ItemThemeName("orto?DX=1"), "orto");
    EXPECT_EQ(ItemThemeName("orto"), "orto");
}

TEST(ThemeExpression, ValueReaders)
{
    struct Colour {
        const char* text;
        bool reads;
        long value;
    };
    // Three parts make red + green * 256 + blue * 65536, each cut to its low byte: "256;257;-1"
    // becomes 0, 1 and 255, hence 256 + 255 * 65536. A single number is taken as it stands, even
    // -1.
    const Colour colours[] = {
        {"255;0;0", true, 255},      {"0;255;0", true, 65280},   {"65280", true, 65280},
        {" 1 ; 2 ; 3 ", true, 1 + 512 + 3 * 65536},             {"256;257;-1", true, 256 + 255 * 65536},
        {";1;2", false, 0},          {"1;2", false, 0},          {"verde", false, 0},
        {"+7", true, 7},             {"-1", true, -1},
    };
    for (const Colour& c : colours) {
        long v = 0;
        EXPECT_EQ(ReadExpressionColour(c.text, &v), c.reads) << c.text;
        if (c.reads) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    struct Sys {
        const char* text;
        long code;
    };
    // Names match in any case and the codes may be written as digits. 0 is the answer for whatever
    // is not recognised, such as 1000 and 1011 on either side of the range.
    const Sys systems[] = {{"UTM32", 1001}, {"utm33", 1002}, {"gb32", 1003}, {"Gb33", 1004}, {"wgs32", 1005},
                           {"WGS33", 1006}, {"1007", 1007},  {"ddutm", 1008}, {"DDGB", 1009}, {"ddWgs84", 1010},
                           {"1001", 1001},  {"1011", 0},     {"1000", 0},     {"UTM34", 0},   {"", 0}};
    for (const Sys& s : systems) EXPECT_EQ(ReadExpressionSystem(s.text), s.code) << s.text;
    double d = 0;
    EXPECT_TRUE(ReadExpressionNumber(" -12.25 ", &d));
    EXPECT_DOUBLE_EQ(d, -12.25);
    // The whole text has to be a number, so a trailing unit fails. "inf" and "nan" are refused
    // too, although strtod would take them.
    EXPECT_FALSE(ReadExpressionNumber("12.25m", &d));
    EXPECT_FALSE(ReadExpressionNumber("inf", &d));
    EXPECT_FALSE(ReadExpressionNumber("nan", &d));
    EXPECT_FALSE(ReadExpressionNumber("", &d));
}

TEST(ThemeExpression, PasswordsAreMaskedForLogs)
{
    // Only the value is replaced, up to the next question mark, hash or suffix; the key keeps its
    // own case and blanks.
    EXPECT_EQ(MaskExpressionSecrets("a?PWD=segreto?DX=1#b? pwd = x y?C0=1$"), "a?PWD=***?DX=1#b? pwd =***?C0=1$");
    EXPECT_EQ(MaskExpressionSecrets("a?DX=1"), "a?DX=1");
    EXPECT_EQ(MaskExpressionSecrets("a?PWDX=1"), "a?PWDX=1");
}
