/*
 * Works out where a balloon window goes and how its tail is drawn, and decides which addresses may
 * be opened, keeping no state between calls. Place asks Quarter which side of the work area the
 * anchor is on, builds the tail in window coordinates, then pushes the window back inside the area
 * and adjusts the tail's point for the sideways push.
 */
#include "BalloonRules.h"

#include <algorithm>
#include <cctype>

namespace balloon {

int Quarter(Pt anchor, const Rect& work, bool forced)
{
    if (forced) return 2;
    const int cx = (work.left + work.right) / 2;
    const int cy = (work.top + work.bottom) / 2;
    const bool left = anchor.x < cx;
    const bool upper = anchor.y < cy;
    if (upper) return left ? 1 : 0;
    return left ? 3 : 2;
}

Layout Place(Pt anchor, int w, int h, const Rect& work, bool forced)
{
    Layout l;
    l.quarter = Quarter(anchor, work, forced);
    l.tailUp = l.quarter < 2;
    // With w = 210, c is 50: quarters 0 and 2 put the base at 150 and 160 with the point under
    // 160, quarters 1 and 3 at 60 and 50 with the point at 50.
    const int c = (w - 10) / 4;
    int b1, b2, px;
    if (l.quarter == 0 || l.quarter == 2) {
        b1 = 3 * c;
        b2 = 3 * c + 10;
        px = 3 * c + 10;
    } else {
        b1 = c + 10;
        b2 = c;
        px = c;
    }
    // The inner max keeps the upper bound from falling below 4 when w is under 8, because
    // std::clamp needs ordered bounds.
    auto clampX = [w](int x) { return std::clamp(x, 4, std::max(4, w - 4)); };
    b1 = clampX(b1);
    b2 = clampX(b2);
    px = clampX(px);
    int baseY, pointY;
    if (l.tailUp) {
        baseY = 11;
        pointY = 1;
        l.body = {0, 10, w, h};
    } else {
        baseY = h - 12;
        pointY = h - 2;
        l.body = {0, 0, w, h - 10};
    }

    int left = anchor.x - px;
    int top = anchor.y - pointY;
    int dx = 0;
    if (left < work.left)
        dx = work.left - left;
    else if (left + w > work.right)
        dx = work.right - (left + w);
    left += dx;
    if (top + 10 < work.top)
        top = work.top - 2;
    else if (top + h - 10 >= work.bottom)
        top = work.bottom + 10 - h;

    l.base1 = {b1, baseY};
    l.base2 = {b2, baseY};
    l.point = {px - dx, pointY};
    l.left = left;
    l.top = top;
    return l;
}

bool IsOpenableUrl(const std::string& url)
{
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
        scheme += static_cast<char>(std::tolower(c));
    }
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7F) return false;
    if (scheme == "mailto") return url.size() > colon + 1;
    if (scheme != "http" && scheme != "https") return false;
    // A web address names a host.
    if (url.compare(colon, 3, "://") != 0) return false;
    const size_t hostStart = colon + 3;
    const size_t hostEnd = url.find_first_of("/?#", hostStart);
    return (hostEnd == std::string::npos ? url.size() : hostEnd) > hostStart;
}

}  // namespace balloon
