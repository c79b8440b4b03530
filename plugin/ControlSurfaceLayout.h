// The geometry of the main control's surface, apart from any window: the
// regions of each interface, the location labels, the console's hit areas
// and level bars, and the hover tips. Rectangles are left, top, right,
// bottom with the right and bottom edges outside.
#pragma once

#include <QRect>

#include <array>
#include <map>

#include "PluginApi.h"

namespace plugin {

struct Rc {
    int l = 0, t = 0, r = 0, b = 0;
    int Width() const { return r - l; }
    int Height() const { return b - t; }
    bool Contains(int x, int y) const { return x >= l && x < r && y >= t && y < b; }
    Rc Offset(int dx, int dy) const { return {l + dx, t + dy, r + dx, b + dy}; }
    Rc Inflate(int d) const { return {l - d, t - d, r + d, b + d}; }
    QRect ToQRect() const { return QRect(l, t, r - l, b - t); }
    bool operator==(const Rc& o) const { return l == o.l && t == o.t && r == o.r && b == o.b; }
};

enum class SurfaceInterface { Normal, Editing, Touch };

// Fixed layout constants.
constexpr int kTopMargin = 5, kSideMargin = 5, kGap = 4, kBottomMargin = 9, kBarHeight = 150,
              kTallBarHeight = 277;
constexpr int kOutOfSight = 10000;

// What the surface layout depends on.
struct SurfaceParams {
    int width = 0, height = 0;
    SurfaceInterface ui = SurfaceInterface::Normal;
    bool vectorOpen = false;
    int vectorWidth = 220;
    int searchWidth = 0;  // the search edit's width + 45, measured at first size
    QSize console{128, 126}, speed{134, 124}, camera{134, 124};  // picture sizes
    bool consoleExpanded = true;  // touch interface
    bool labelsHaveWindows = true;
    // Editing interface: client rectangles of buttons 231, 233 and 230.
    Rc button231, button233, button230;
    // The top of the search caption and edit below the location labels of
    // the editing bar (0: nothing below them).
    int searchTop = 0;
};

// The editing bar's measuring text: as wide as its longest readouts
// ("Editazione poligoni...", "12°: Area = 123.456,78 m2") in its font, and
// two lines tall.
constexpr int kEditingTextWidth = 176, kEditingTextHeight = 30;

// Ids of the location labels.
enum LocationLabel { kLabel270, kLabel267, kLabel271, kLabel268, kLabel272, kLabel269, kLabel273, kLabelCount };
constexpr int kLocationLabelIds[kLabelCount] = {270, 267, 271, 268, 272, 269, 273};

struct SurfaceRegions {
    int banner = 49;
    Rc view, bar, overview, console, speed, camera;
    bool narrow = false;
    bool locationShown = false;  // the six location labels
    bool label273Shown = false;
    int locationWidth = 0, spacing = 0;  // the normal wide layout's l and k
    std::array<Rc, kLabelCount> labels{};
    bool labelsPlaced = false;
    bool labelsCentred = true;
    // The touch column's short form: captions beside their values.
    bool labelsCompact = false;
};

// The smallest client height at which the touch column holds the location
// labels between its tool buttons and the console without either covering
// the other; the host's window should be at least this tall in the touch
// interface.
PLUGIN_API int TouchColumnMinimumHeight();

// The banner height for a client width.
PLUGIN_API int BannerHeight(int width);
// The surface regions of the parameters' interface and size.
PLUGIN_API SurfaceRegions ComputeSurfaceRegions(const SurfaceParams& p, bool whiteboardInUse = false);

// The console's hit areas, in the order the tips look them up.
enum ConsoleArea {
    kForwardLeft, kForward, kForwardRight, kRight, kBackRight, kBack, kBackLeft, kLeft,
    kStartPosition, kPause, kStartFlight, kSpeedDown, kSpeedUp, kAltitudeDown, kAltitudeUp,
    kViewDown, kViewUp, kFlyMoveSwitch, kMoveArea,  // kMoveArea: touch only
    kConsoleAreaCount
};

struct ConsoleHitAreas {
    std::array<Rc, kConsoleAreaCount> area{};
    std::array<Rc, 5> speedBars{}, altitudeBars{}, viewBars{};
};

PLUGIN_API ConsoleHitAreas ComputeConsoleHitAreas(const SurfaceRegions& r, bool touch);

// The part of the speed panel's picture that the surface shows, in picture
// coordinates: all but its left 5 columns, and in the touch interface also
// all but its top 75 rows (the touch layout puts the panel's top under the
// overview, above the console's frame).
PLUGIN_API Rc SpeedPanelShownPart(QSize picture, bool touch);

// The tip of the console area under a client point: empty in the touch
// interface and outside every area.
PLUGIN_API const char* ConsoleTipText(const ConsoleHitAreas& a, bool touch, bool flyMode, int x, int y);

// The smallest 2^i (i from 0 to 23) that is at least n; -1 when none.
PLUGIN_API int NextPowerOfTwo(int n);

}  // namespace plugin
