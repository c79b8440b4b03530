#include "ControlSurfaceLayout.h"

#include <algorithm>

namespace plugin {

namespace {

Rc AtSize(int l, int t, QSize s) { return {l, t, l + s.width(), t + s.height()}; }
const Rc kHidden{kOutOfSight, kOutOfSight, kOutOfSight + 400, kOutOfSight + 400};

// Places the location labels down a column: each label takes the current
// rectangle, which then moves down by its step.
void Column(SurfaceRegions& r, Rc at, const int (&order)[6], const int (&steps)[6])
{
    for (int i = 0; i < 6; ++i) {
        r.labels[size_t(order[i])] = at;
        at = at.Offset(0, steps[i]);
    }
    r.labelsPlaced = true;
}

void NormalBar(const SurfaceParams& p, SurfaceRegions& r)
{
    const int w = p.width;
    const int cw = p.console.width(), ch = p.console.height();
    const int sw = p.speed.width(), sh = p.speed.height();
    const int search = p.searchWidth;
    const Rc& bar = r.bar;
    const int centre = (bar.t + bar.b) / 2;
    if (bar.Width() < cw + search + 2 * (sw + 4)) {
        r.narrow = true;
        const int j = (bar.r - ch - bar.l - search - 2 * (sw + 4)) / 3;
        r.speed = AtSize(bar.l + search + 8 + j, bar.t + 5, p.speed);
        r.console = {r.speed.r + j + 5, centre - ch / 2, r.speed.r + j + 5 + cw, centre + ch / 2};
        // The camera panel is as wide as the speed panel is tall.
        r.camera = {r.console.r - 12, r.speed.t, r.console.r - 12 + sh, r.speed.b};
        r.overview = kHidden;
        return;
    }
    const int free = bar.r - 2 * sw - 16 - cw - search - bar.l;
    const int i = std::min(free, search);
    int k = (bar.r - search - i - 2 * sw - 12 - ch - bar.l) / 3;
    int l = 0;
    r.locationShown = k >= 20;
    if (r.locationShown) {
        if (k < 101) {
            l = 3 * k - 30;
            k = 10;
        } else {
            l = 3 * k - 90;
            k = 30;
        }
        l = std::min(l, 300);
    }
    r.locationWidth = l;
    r.spacing = k;
    r.speed = AtSize(bar.l + search + 8 + k, bar.t + 5, p.speed);
    r.console = {r.speed.r + k + 5, centre - ch / 2, r.speed.r + k + 5 + cw, centre + ch / 2};
    r.camera = {r.console.r - 5, r.speed.t, r.console.r - 5 + sw, r.speed.b};
    int v = r.camera.r + k;
    if (r.locationShown) {
        const Rc start{v + 2, bar.t + 5, v + 2 + l, bar.t + 23};
        Column(r, start, {kLabel270, kLabel267, kLabel271, kLabel268, kLabel272, kLabel269}, {17, 30, 17, 30, 17, 26});
        v = start.r + k;
    }
    r.overview = {v, bar.t + 4, w - 9, bar.b - 4};
}

void EditingBar(const SurfaceParams& p, SurfaceRegions& r)
{
    const int w = p.width;
    const int cw = p.console.width(), ch = p.console.height();
    const int sw = p.speed.width();
    const int search = p.searchWidth;
    const Rc& bar = r.bar;
    const int centre = (bar.t + bar.b) / 2;
    auto console = [&] {
        r.console = {r.speed.l + 10, centre + 67 - ch / 2, r.speed.l + 10 + cw, centre + 67 + ch / 2};
    };
    if (bar.Width() < cw + 16 + sw + search + 10) {
        r.narrow = true;
        const int j = (bar.r - ch - 8 - sw - bar.l - (search + 10)) / 3;
        r.speed = AtSize(bar.l + 8 + j + search + 23, bar.t + 5, p.speed);
        console();
        r.overview = kHidden;
        return;
    }
    const int speedLeft = bar.l + search + 29;
    r.speed = AtSize(speedLeft, bar.t + 5, p.speed);
    if (p.labelsHaveWindows) {
        // The measuring text sits above the editing buttons, two lines of
        // its font tall and as wide as its readouts; where the search
        // column leaves it less room, the speed panel and the console move
        // right of it rather than cut it.
        const int top = std::max(bar.t + 3, std::min(3 * p.button231.t - 2 * p.button231.b + 2,
                                                      p.button230.t - 2 - kEditingTextHeight));
        const int right = std::max(p.button233.r + 30, p.button231.l + kEditingTextWidth);
        r.labels[kLabel273] = {p.button231.l, top, right, p.button230.t - 2};
        if (r.speed.l < right + 4) r.speed = AtSize(right + 4, bar.t + 5, p.speed);
        // The location labels: a column left of the editing buttons, ending
        // above the search caption and edit (the gaps between the pairs
        // shrink to make room, never below a label's own step).
        const int labelsRight = speedLeft - 39 - 3 * p.button230.Width();
        const int labelsTop = bar.t + 6;
        int gap = 26;
        if (p.searchTop > 0) gap = std::clamp((p.searchTop - 3 - labelsTop - 3 * 17 - 18) / 2, 17, 26);
        Column(r, {bar.l + 10, labelsTop, labelsRight, labelsTop + 18},
               {kLabel270, kLabel267, kLabel271, kLabel268, kLabel272, kLabel269}, {17, gap, 17, gap, 17, 26});
        r.labelsCentred = false;
        r.locationShown = true;
    }
    console();
    r.overview = {r.speed.r + 32, bar.t + 4, w - 9, bar.b - 4};
    if (r.overview.Width() < 40) r.overview = kHidden;
}

// The touch column's location labels, from the top of the first one: the
// four rows of municipality and province, then the region's caption (with the
// measuring text 273 in the same place) and its value.
void TouchLabels(SurfaceRegions& r, Rc at)
{
    r.labels[kLabel270] = at;
    at = at.Offset(0, 17);
    r.labels[kLabel267] = at;
    at = at.Offset(0, 28);
    r.labels[kLabel271] = at;
    at = at.Offset(0, 17);
    r.labels[kLabel268] = at;
    at = at.Offset(0, 28);
    r.labels[kLabel273] = at;
    r.labels[kLabel272] = at;
    at = at.Offset(0, 17);
    r.labels[kLabel269] = at;
    r.labelsPlaced = true;
}

// The first label's top in the column and the last one's bottom.
constexpr int kTouchLabelsTop = 259, kTouchLabelsBottom = kTouchLabelsTop + 17 + 28 + 17 + 28 + 17 + 18;
// The labels' rounded frame reaches 8 pixels above the first and 6 below the
// last, plus half its 4-pixel pen; the console's frame starts 13 pixels above
// the console, whose top is 329 pixels above the client's bottom.
constexpr int kTouchLabelFrameAbove = 8 + 2, kTouchLabelFrameBelow = 6 + 2;
constexpr int kTouchLabelFrameBottom = kTouchLabelsBottom + kTouchLabelFrameBelow;
constexpr int kTouchConsoleFrameFromBottom = 329 + 13 + 2;
// The bottom of the second row of tool buttons (the touch grid with the
// console shown).
constexpr int kTouchToolsBottom = 242;
// The overview's size in the 3D view's corner, the normal bar's; below
// kTouchOverviewLeast rows the column's strip is of no use.
constexpr int kTouchOverviewWidth = 156, kTouchOverviewHeight = 133, kTouchOverviewLeast = 40;
// The short form: three rows of caption and value side by side.
constexpr int kCompactRowStep = 22, kCompactRows = 3, kLabelHeight = 18, kCompactCaptionWidth = 90,
              kCompactValueLeft = 17 + kCompactCaptionWidth + 6;
constexpr int kCompactHeight = (kCompactRows - 1) * kCompactRowStep + kLabelHeight;

void CompactTouchLabels(SurfaceRegions& r, int top)
{
    const int captions[kCompactRows] = {kLabel270, kLabel271, kLabel272};
    const int values[kCompactRows] = {kLabel267, kLabel268, kLabel269};
    for (int i = 0; i < kCompactRows; ++i) {
        const int y = top + i * kCompactRowStep;
        r.labels[size_t(captions[i])] = {17, y, 17 + kCompactCaptionWidth, y + kLabelHeight};
        r.labels[size_t(values[i])] = {kCompactValueLeft, y, 297, y + kLabelHeight};
    }
    // The measuring text takes the whole of the region's row.
    r.labels[kLabel273] = {17, r.labels[kLabel272].t, 297, r.labels[kLabel272].b};
    r.labelsPlaced = true;
    r.labelsCompact = true;
}

void TouchColumn(const SurfaceParams& p, SurfaceRegions& r, bool whiteboardInUse)
{
    const int ch = p.console.height(), cw = p.console.width();
    if (p.consoleExpanded) {
        r.bar = {5, p.height - 350, 297, p.height - 150};
    } else {
        r.bar = {kOutOfSight, kOutOfSight, kOutOfSight + 1000, kOutOfSight + 1000};
        r.view.l = 9;
    }
    const int centre = (r.bar.t + r.bar.b) / 2;
    r.console = {r.bar.l + 12, centre - ch / 2 + 2, r.bar.l + 12 + cw, centre + ch / 2 + 2};
    r.speed = AtSize(r.console.r - 5, r.bar.t - 58, p.speed);
    r.camera = AtSize(r.console.r - 5, r.speed.b + 10, p.camera);
    // The labels sit under the tool buttons at a fixed height while the
    // console, anchored to the bottom, leaves room for them. A shorter client
    // has them in three rows of caption and value right above the console's
    // frame; shorter still, there is no room between the tool buttons and
    // the console, and they go out of sight rather than cover the console and
    // its speed row.
    const bool labelsFit = p.consoleExpanded && p.height >= TouchColumnMinimumHeight();
    const int compactTop = p.height - kTouchConsoleFrameFromBottom - kGap - kTouchLabelFrameBelow - kCompactHeight;
    if (labelsFit)
        TouchLabels(r, {17, kTouchLabelsTop, 297, kTouchLabelsTop + kLabelHeight});
    else if (p.consoleExpanded && compactTop - kTouchLabelFrameAbove >= kTouchToolsBottom + kGap)
        CompactTouchLabels(r, compactTop);
    else
        TouchLabels(r, {17, kOutOfSight, 297, kOutOfSight + kLabelHeight});
    r.locationShown = true;
    r.label273Shown = whiteboardInUse;
    // The overview takes what is left between the labels' frame and the
    // console's bar; out of sight when nothing is left.
    r.overview = {9, kTouchLabelFrameBottom + 2, 305, r.bar.t - 2};
    if (!labelsFit || r.overview.Height() < kTouchOverviewLeast) {
        // No room left in the column (the program's own 740-pixel window
        // has none): the overview, at the normal bar's size, takes the 3D
        // view's bottom right corner instead of going out of sight.
        const Rc corner{r.view.r - 8 - kTouchOverviewWidth, r.view.b - 8 - kTouchOverviewHeight, r.view.r - 8,
                        r.view.b - 8};
        const bool roomy = r.view.Width() >= 2 * kTouchOverviewWidth && r.view.Height() >= 2 * kTouchOverviewHeight;
        r.overview = roomy ? corner : kHidden;
    }
}

}  // namespace

int TouchColumnMinimumHeight()
{
    return kTouchLabelFrameBottom + kGap + kTouchConsoleFrameFromBottom;
}

int BannerHeight(int width)
{
    if (width - 18 < 750) return int(49.0 * (width - 18) / 750.0);
    return 49;
}

SurfaceRegions ComputeSurfaceRegions(const SurfaceParams& p, bool whiteboardInUse)
{
    SurfaceRegions r;
    const int w = p.width, h = p.height;
    r.banner = BannerHeight(w);
    const int vector = p.vectorOpen ? p.vectorWidth : 0;
    switch (p.ui) {
    case SurfaceInterface::Normal:
        r.view = {9, 9 + r.banner, w - 9 - vector, h - 154};
        r.bar = {5, h - 150, w - 5, h - 9};
        r.overview = r.bar;
        NormalBar(p, r);
        break;
    case SurfaceInterface::Editing:
        r.view = {9, 9 + r.banner, w - 9 - vector, h - 281};
        r.bar = {5, h - kTallBarHeight, w - 5, h - 9};
        r.overview = r.bar;
        r.camera = {kOutOfSight, kOutOfSight, kOutOfSight + 200, kOutOfSight + 200};
        EditingBar(p, r);
        break;
    case SurfaceInterface::Touch:
        r.view = {309, 9 + r.banner, w - 9 - vector, h - 9};
        TouchColumn(p, r, whiteboardInUse);
        break;
    }
    return r;
}

ConsoleHitAreas ComputeConsoleHitAreas(const SurfaceRegions& r, bool touch)
{
    ConsoleHitAreas a;
    const Rc directions[8] = {{25, 25, 49, 47}, {49, 19, 81, 48}, {81, 23, 104, 48},  {81, 48, 112, 78},
                              {81, 78, 104, 101}, {49, 77, 81, 106}, {25, 78, 49, 102}, {18, 47, 49, 78}};
    const int cx = r.console.l, cy = r.console.t;
    const int sx = r.speed.l, sy = r.speed.t;
    const int kx = r.camera.l, ky = r.camera.t;
    for (int i = 0; i < 8; ++i) {
        Rc d = directions[i];
        if (touch) d = d.Offset(i >= kForwardRight && i <= kBackRight ? 1 : 0, 17);
        a.area[size_t(i)] = d.Offset(cx, cy);
    }
    const Rc bars[5] = {{48, 101, 56, 105}, {60, 98, 68, 105}, {72, 94, 80, 105}, {84, 89, 92, 105}, {96, 81, 104, 105}};
    const Rc touchBars[5] = {{48, 99, 56, 103}, {60, 96, 68, 103}, {72, 92, 80, 103}, {84, 87, 92, 103},
                             {96, 79, 104, 103}};
    const int up = touch ? 63 : 65;
    if (touch) {
        a.area[kFlyMoveSwitch] = Rc{3, 118, 59, 163}.Offset(cx, cy);
        a.area[kMoveArea] = Rc{72, 118, 128, 163}.Offset(cx, cy);
        a.area[kStartPosition] = Rc{3, 0, 59, 45}.Offset(cx, cy);
        a.area[kPause] = Rc{72, 0, 128, 45}.Offset(cx, cy);
        a.area[kSpeedDown] = Rc{7, 80, 37, 110}.Offset(sx, sy);
        a.area[kSpeedUp] = Rc{118, 80, 148, 110}.Offset(sx, sy);
        a.area[kAltitudeDown] = Rc{7, 77, 37, 107}.Offset(kx, ky);
        a.area[kAltitudeUp] = Rc{118, 77, 148, 107}.Offset(kx, ky);
    } else {
        a.area[kFlyMoveSwitch] = Rc{48, 48, 81, 78}.Offset(cx, cy);
        a.area[kStartPosition] = Rc{14, 20, 55, 60}.Offset(sx, sy);
        a.area[kPause] = Rc{56, 19, 94, 59}.Offset(sx, sy);
        a.area[kSpeedDown] = Rc{17, 82, 43, 107}.Offset(sx, sy);
        a.area[kSpeedUp] = Rc{110, 82, 136, 107}.Offset(sx, sy);
        a.area[kAltitudeDown] = Rc{17, 82, 43, 107}.Offset(kx, ky);
        a.area[kAltitudeUp] = Rc{110, 82, 136, 107}.Offset(kx, ky);
    }
    a.area[kStartFlight] = Rc{95, 18, 134, 59}.Offset(sx, sy);
    a.area[kViewDown] = a.area[kAltitudeDown].Offset(0, -up);
    a.area[kViewUp] = a.area[kAltitudeUp].Offset(0, -up);
    for (int i = 0; i < 5; ++i) {
        a.speedBars[size_t(i)] = bars[i].Offset(sx, sy).Inflate(1);
        const Rc alt = (touch ? touchBars[i] : bars[i]).Offset(kx, ky);
        a.altitudeBars[size_t(i)] = alt.Inflate(1);
        a.viewBars[size_t(i)] = alt.Offset(0, -up).Inflate(1);
    }
    return a;
}

Rc SpeedPanelShownPart(QSize picture, bool touch)
{
    return {5, touch ? 75 : 0, picture.width(), picture.height()};
}

const char* ConsoleTipText(const ConsoleHitAreas& a, bool touch, bool flyMode, int x, int y)
{
    if (touch) return "";
    static const char* const move[8] = {
        "Muovi in avanti e verso sinistra", "Muovi in avanti", "Muovi in avanti e verso destra", "Muovi verso destra",
        "Muovi indietro e verso destra", "Muovi indietro", "Muovi indietro e verso sinistra", "Muovi verso sinistra"};
    static const char* const fly[8] = {"Vola verso l'alto e verso sinistra", "Vola verso l'alto",
                                       "Vola verso l'alto e verso destra", "Vola verso destra",
                                       "Vola verso il basso e verso destra", "Vola verso il basso",
                                       "Vola verso il basso e verso sinistra", "Vola verso sinistra"};
    static const char* const common[10] = {"Posizione iniziale",
                                           "Metti in pausa il sorvolo",
                                           "Avvia volo",
                                           "Diminuisci velocità di volo",
                                           "Aumenta velocità di volo",
                                           "Diminuisci quota di volo",
                                           "Aumenta quota di volo",
                                           "Dimunuisci l'angolo di visione verso terra",
                                           "Aumenta l'angolo di visione verso il cielo",
                                           "Seleziona Vola o Muovi"};
    for (int i = 0; i <= kFlyMoveSwitch; ++i) {
        if (!a.area[size_t(i)].Contains(x, y)) continue;
        if (i < 8) return flyMode ? fly[i] : move[i];
        return common[i - 8];
    }
    return "";
}

int NextPowerOfTwo(int n)
{
    for (int i = 0; i <= 23; ++i)
        if ((1 << i) >= n) return 1 << i;
    return -1;
}

}  // namespace plugin
