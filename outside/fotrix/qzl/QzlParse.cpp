/*
 * Splits a text into a keyword and arguments in one left-to-right pass, then converts arguments to
 * numbers only when a caller asks. Parse keeps whether each argument stood between bars, and the
 * number readers refuse those that did, so |12| stays text.
 */
#include "QzlParse.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qzl {

const std::string& Command::At(size_t i) const
{
    // Static, so the reference returned for a missing index outlives the call.
    static const std::string empty;
    return i < args.size() ? args[i].text : empty;
}

bool Command::Long(size_t i, long* out) const
{
    if (i >= args.size() || args[i].barred || args[i].text.empty()) return false;
    const char* s = args[i].text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it; a stale ERANGE would reject a good
    // number.
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (*end || errno == ERANGE) return false;
    *out = v;
    return true;
}

bool Command::Double(size_t i, double* out) const
{
    if (i >= args.size() || args[i].barred || args[i].text.empty()) return false;
    const char* s = args[i].text.c_str();
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    // Overflow comes back as infinity, so this check refuses 1e999 as well as the words inf and
    // nan.
    if (*end || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

std::optional<Command> Parse(const std::string& text)
{
    Command c;
    size_t i = 0;
    const size_t n = text.size();
    auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    while (i < n && blank(text[i])) ++i;
    size_t j = i;
    while (j < n && !blank(text[j])) ++j;
    if (j == i) return std::nullopt;
    c.keyword = text.substr(i, j - i);
    i = j;
    while (i < n) {
        while (i < n && blank(text[i])) ++i;
        if (i >= n) break;
        Arg a;
        // A bar opens a value only at an argument's start: a|b is one word, while |a b|c gives "a
        // b" and then "c".
        if (text[i] == '|') {
            const size_t close = text.find('|', i + 1);
            if (close == std::string::npos) return std::nullopt;
            a.text = text.substr(i + 1, close - i - 1);
            a.barred = true;
            i = close + 1;
        } else {
            j = i;
            while (j < n && !blank(text[j])) ++j;
            a.text = text.substr(i, j - i);
            i = j;
        }
        c.args.push_back(std::move(a));
    }
    return c;
}

}  // namespace qzl
