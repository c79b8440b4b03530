// The balloon's geometry and the addresses it may open, without a window:
// the quarter of the work area the anchor lies in, the tail triangle and
// the window's place kept inside the work area.
#pragma once

#include <string>

namespace balloon {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
};
struct Pt {
    int x = 0, y = 0;
};

// 0 upper right, 1 upper left, 2 lower right, 3 lower left of the work
// area's centre; forced layout always gives 2.
int Quarter(Pt anchor, const Rect& work, bool forced);

struct Layout {
    int quarter = 0;
    bool tailUp = false;
    Pt base1, base2, point;  // tail triangle in window coordinates
    Rect body;               // the rounded rectangle, window coordinates
    int left = 0, top = 0;   // window position on the screen
};

// Places a window of width w and height h for the anchor (screen
// coordinates) inside the work area; the tail's point shifts back by the
// horizontal correction so that it still points at the anchor.
Layout Place(Pt anchor, int w, int h, const Rect& work, bool forced);

// Only web and mail addresses are opened from a balloon: its text can come
// from a feature's attributes, and anything else (local files, scripts,
// programs) would run with the user's rights.
bool IsOpenableUrl(const std::string& url);

}  // namespace balloon
