// Theme expressions: the text a caller names a picture with. An expression
// is an optional alias, items separated by "#", and an optional last-byte
// suffix ("$" three bands, "§" three bands with automatic stretch). An item
// is a theme name followed by "?KEY=VALUE" parameters.
#pragma once

#include <string>
#include <vector>

#include "ServerSupport.h"

namespace plx {

enum class ExpressionSuffix { None, ThreeBands, ThreeBandsStretch };

// The suffix of an expression and its items. The stretch suffix is the
// Western code-page byte 0xA7 as a peer sends it or the UTF-8 pair C2 A7;
// either is removed whole. Items are split at every "#" (empty ones kept).
struct SplitExpression {
    ExpressionSuffix suffix = ExpressionSuffix::None;
    std::vector<std::string> items;
};
PLXSVR2_API SplitExpression SplitThemeExpression(const std::string& text);

// The parameters of one item. Keys are trimmed and compared upper-cased,
// values trimmed; parts without "=", unknown keys and values that do not
// read (numbers in the C locale) are ignored; a later key replaces an
// earlier one except GCP, whose points add up.
struct ThemeItem {
    std::string name;  // the text before the first "?", as given
    double dx = 0, dy = 0;
    bool hasC0 = false, hasC1 = false;
    long c0 = 0, c1 = 0;  // red in the low byte
    bool hasPassword = false;
    std::string password;
    long sys = 0;  // 1001..1010, 0 for none
    std::vector<double> gcpThemeX, gcpThemeY, gcpRequestX, gcpRequestY;
    std::string mask;
    long lum = 0;

    // Control points are used only with three or more whole points.
    bool HasControlPoints() const
    {
        const size_t n = gcpThemeX.size();
        return n >= 3 && gcpThemeY.size() == n && gcpRequestX.size() == n && gcpRequestY.size() == n;
    }
};
PLXSVR2_API ThemeItem ParseThemeItem(const std::string& item);

// The theme name of an item: the text before its first "?".
PLXSVR2_API std::string ItemThemeName(const std::string& item);

// Value readers of the parameters; false when the text does not read.
PLXSVR2_API bool ReadExpressionNumber(const std::string& text, double* value);
PLXSVR2_API bool ReadExpressionInteger(const std::string& text, long* value);
// "r;g;b" (each modulo 256) or a decimal integer with red in the low byte.
PLXSVR2_API bool ReadExpressionColour(const std::string& text, long* colour);
// A SYS word in any case or a code 1001..1010; 0 for anything else.
PLXSVR2_API long ReadExpressionSystem(const std::string& text);

// The expression with the value of every PWD parameter replaced by "***",
// for logs and error texts.
PLXSVR2_API std::string MaskExpressionSecrets(const std::string& text);

}  // namespace plx
