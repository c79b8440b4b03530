/*
 * Turns the text of a theme expression into its parts. SplitThemeExpression takes off the band
 * suffix and cuts the rest at "#"; ParseThemeItem then cuts one such item at "?" and hands each
 * value to the reader for its kind. The number and colour readers leave their target unwritten on
 * failure, so the defaults of ThemeItem stand. MaskExpressionSecrets works on the raw text
 * instead, but recognises a key by the same trimming and upper-casing as the parser.
 */
#include "ThemeExpression.h"

#include <charconv>
#include <cmath>

namespace plx {

namespace {

std::string trim(const std::string& s)
{
    const char* blanks = " \t\r\n\v\f";
    const size_t first = s.find_first_not_of(blanks);
    // Text made only of blanks has no character to keep and gives an empty string.
    if (first == std::string::npos) return std::string();
    const size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// Only a to z change, whatever the locale; other bytes pass through.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// n separators give n + 1 parts, so the result is never empty and callers may read parts[0]
// unchecked; "a#" gives "a" and "".
std::vector<std::string> splitAt(const std::string& s, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(separator, start);
        if (at == std::string::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

// The text without its blanks and one leading "+", which from_chars does
// not take.
std::string numberText(const std::string& text)
{
    std::string t = trim(text);
    // "+5" becomes "5", while "+-5" and a lone "+" stay whole and are then refused by from_chars.
    if (t.size() > 1 && t[0] == '+' && t[1] != '-') t.erase(0, 1);
    return t;
}

}  // namespace

SplitExpression SplitThemeExpression(const std::string& text)
{
    SplitExpression out;
    std::string rest = text;
    if (!rest.empty()) {
        // char may be signed, and then the byte 0xA7 would compare as a negative number.
        const unsigned char last = static_cast<unsigned char>(rest.back());
        if (last == '$') {
            out.suffix = ExpressionSuffix::ThreeBands;
            rest.pop_back();
        } else if (last == 0xA7) {
            out.suffix = ExpressionSuffix::ThreeBandsStretch;
            rest.pop_back();
            // The UTF-8 form of the character is the pair C2 A7.
            if (!rest.empty() && static_cast<unsigned char>(rest.back()) == 0xC2) rest.pop_back();
        }
    }
    out.items = splitAt(rest, '#');
    return out;
}

std::string ItemThemeName(const std::string& item)
{
    const size_t q = item.find('?');
    return q == std::string::npos ? item : item.substr(0, q);
}

bool ReadExpressionNumber(const std::string& text, double* value)
{
    const std::string t = numberText(text);
    if (t.empty()) return false;
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    // Reading must reach the end, so "1,5" is refused at its comma; the finite check refuses "inf"
    // and "nan", which from_chars accepts.
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return false;
    if (value) *value = v;
    return true;
}

bool ReadExpressionInteger(const std::string& text, long* value)
{
    const std::string t = numberText(text);
    if (t.empty()) return false;
    long v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 10);
    if (ec != std::errc() || end != t.data() + t.size()) return false;
    if (value) *value = v;
    return true;
}

bool ReadExpressionColour(const std::string& text, long* colour)
{
    const std::string t = trim(text);
    if (t.size() > 1 && t.find(';', 1) != std::string::npos) {
        const std::vector<std::string> parts = splitAt(t, ';');
        long rgb[3];
        if (parts.size() == 3 && ReadExpressionInteger(parts[0], &rgb[0]) && ReadExpressionInteger(parts[1], &rgb[1]) &&
            ReadExpressionInteger(parts[2], &rgb[2])) {
            // The remainder keeps the sign in C++, hence the added 256: -1 gives 255 and 300 gives
            // 44. "255;128;0" becomes 255 + 256 * 128 = 33023.
            auto byte = [](long v) { return ((v % 256) + 256) % 256; };
            if (colour) *colour = byte(rgb[0]) + 256 * byte(rgb[1]) + 65536 * byte(rgb[2]);
            return true;
        }
    }
    // A list that did not read as three integers also ends here and is refused at its ";". A
    // single integer is stored without a range check.
    return ReadExpressionInteger(t, colour);
}

long ReadExpressionSystem(const std::string& text)
{
    // The position gives the code: "GB32" at index 2 is 1003. The null entry keeps the later words
    // in place, so 1007 can be given only as a number.
    static const char* const words[] = {"UTM32", "UTM33", "GB32", "GB33", "WGS32", "WGS33",
                                        nullptr, "DDUTM", "DDGB", "DDWGS84"};
    const std::string t = upper(trim(text));
    for (int i = 0; i < 10; ++i)
        if (words[i] && t == words[i]) return 1001 + i;
    long code = 0;
    if (ReadExpressionInteger(t, &code) && code >= 1001 && code <= 1010) return code;
    return 0;
}

ThemeItem ParseThemeItem(const std::string& item)
{
    ThemeItem out;
    const std::vector<std::string> parts = splitAt(item, '?');
    out.name = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
        // Only the first "=" separates, so a value may itself contain "=".
        const size_t eq = parts[i].find('=');
        if (eq == std::string::npos) continue;
        const std::string key = upper(trim(parts[i].substr(0, eq)));
        const std::string value = trim(parts[i].substr(eq + 1));
        if (key == "DX") {
            ReadExpressionNumber(value, &out.dx);
        } else if (key == "DY") {
            ReadExpressionNumber(value, &out.dy);
        } else if (key == "C0") {
            if (ReadExpressionColour(value, &out.c0)) out.hasC0 = true;
        } else if (key == "C1") {
            if (ReadExpressionColour(value, &out.c1)) out.hasC1 = true;
        } else if (key == "PWD") {
            out.password = value;
            // An empty "PWD=" counts as no password and cancels an earlier one.
            out.hasPassword = !value.empty();
        } else if (key == "SYS") {
            out.sys = ReadExpressionSystem(value);
        } else if (key == "GCP") {
            // A value with a token that is not a number adds nothing: taking
            // the others would hand the numbers to the wrong lists.
            std::vector<double> numbers;
            bool ok = true;
            for (const std::string& token : splitAt(value, ';')) {
                // Empty tokens are skipped, so a trailing ";" does not shift the turn.
                if (trim(token).empty()) continue;
                double v = 0;
                if (!ReadExpressionNumber(token, &v)) {
                    ok = false;
                    break;
                }
                numbers.push_back(v);
            }
            if (!ok) continue;
            std::vector<double>* lists[4] = {&out.gcpThemeX, &out.gcpThemeY, &out.gcpRequestX, &out.gcpRequestY};
            // The turn goes on from where the earlier values left it.
            size_t turn = out.gcpThemeX.size() + out.gcpThemeY.size() + out.gcpRequestX.size() + out.gcpRequestY.size();
            // "1;2;3;4;5" puts 5 into gcpThemeX; a second value "6;7;8" starts at turn 5, thus at
            // gcpThemeY, and completes the second point.
            for (double v : numbers) lists[turn++ % 4]->push_back(v);
        } else if (key == "MASK") {
            out.mask = value;
        } else if (key == "LUM") {
            ReadExpressionInteger(value, &out.lum);
        }
    }
    return out;
}

std::string MaskExpressionSecrets(const std::string& text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        out += c;
        ++i;
        if (c != '?') continue;
        // A parameter: copy its key, then hide the value of PWD.
        const size_t end = text.find_first_of("?#", i);
        const size_t stop = end == std::string::npos ? text.size() : end;
        const std::string part = text.substr(i, stop - i);
        const size_t eq = part.find('=');
        // The same comparison as in ParseThemeItem, so "? pwd =x" is masked too. The value runs to
        // the next "?" or "#", so a suffix directly after it disappears with it: "t?PWD=x$" gives
        // "t?PWD=***".
        if (eq != std::string::npos && upper(trim(part.substr(0, eq))) == "PWD") {
            out += part.substr(0, eq + 1);
            out += "***";
        } else {
            out += part;
        }
        i = stop;
    }
    return out;
}

}  // namespace plx
