/*
 * Works out rectangles and picture numbers for the control's children by integer arithmetic alone,
 * touching no window and keeping no state between calls. The caller passes the view region, the
 * control's size and the mode flags, and applies the results itself. Many places are chained: a
 * rectangle computed early anchors later ones, so shifting the catalogue area or the first tool
 * cell also shifts what hangs off it.
 */
#include "PanelLayout.h"

namespace plugin {

namespace {
constexpr int M = kSideMargin, G = kGap;
constexpr int kLeftColumn = 300;
}  // namespace

std::pair<Rc, Rc> SplitViewers(const Rc& view, bool doubleViewer)
{
    if (!doubleViewer) return {view, Rc{}};
    // An odd pixel goes to the right viewer: a width of 801 gives 396 on the left, the gap of 4,
    // then 401.
    const int half = view.Width() / 2;
    return {Rc{view.l, view.t, view.l + half - 4, view.b}, Rc{view.l + half, view.t, view.r, view.b}};
}

VectorPanelPlaces PlaceVectorPanel(const Rc& view, int cx, int staticHeight, bool doubleViewer, long serverType)
{
    VectorPanelPlaces v;
    const int extra = doubleViewer ? 25 : 0;
    v.catalogues = {view.r + 4, view.t + 39, cx - 10, view.b - staticHeight - 1 - extra};
    const Rc& c = v.catalogues;
    // Adding staticHeight and extra back cancels what the catalogues gave up, so the splitter ends
    // at view.b - 1 in both viewer modes. The tab strip hangs from c.b and does move up by 25.
    v.splitterColumn = {c.l, c.t - 35, c.l, c.b + staticHeight + extra};
    v.tabStrip = {c.l + 2, c.b, c.r, c.b + 22};
    std::vector<int> ids;
    // x advances only for ids in the list, so leaving out 228 closes up the row instead of leaving
    // a hole.
    if (serverType != 4) ids.push_back(228);
    for (int id : {229, 226, 227, 224, 225, 257}) ids.push_back(id);
    int x = view.r + 6;
    for (int id : ids) {
        v.buttons.push_back({id, Rc{x, c.t - 35, x + 30, c.t - 5}});
        x += 34;
    }
    v.text266 = {view.r + 6, view.b - staticHeight + 3, cx - 12, view.b - 1};
    return v;
}

int TouchSpeedPicture(double speed, bool whiteboard)
{
    const bool moving = speed > 0;
    if (whiteboard) return moving ? 5237 : 5238;
    return moving ? 375 : 5234;
}

Rc VectorButtonRect(const Rc& view, int cx, bool touch)
{
    if (touch) return {cx - 54, view.t - 45, cx - 14, view.t - 5};
    return {cx - 44, view.t - 35, cx - 14, view.t - 5};
}

TouchGrid ComputeTouchGrid(int cy, bool consoleShown)
{
    TouchGrid g;
    const int S = (kLeftColumn - 6 * G - M) / 4 + 3;
    g.settingsSize = S;
    const int step = S + 2 * G - 3;
    const int right = M - G + 302;
    // Settings rows.
    const Rc row1{M + 2 * G, cy - 2 * (S - 3) - 6, M + 2 * G + (S - 3) + 4, cy - 2 * G - (S - 3) - 3};
    const Rc row2 = Rc{row1.l, row1.t, row1.r, row1.t + S - 2 * G}.Offset(0, G + S - 6);
    const int first[4] = {308, 215, 213, 217}, firstPic[4] = {345, 346, 349, 353};
    const int second[4] = {214, 236, 211, 216}, secondPic[4] = {348, 350, 351, 352};
    for (int i = 0; i < 4; ++i) {
        Rc a = row1.Offset(i * step, 0), b = row2.Offset(i * step, 0);
        // The division by 4 can drop pixels, so the last column takes a fixed right edge instead
        // of its computed one.
        if (i == 3) a.r = b.r = right;
        g.place[first[i]] = a;
        g.place[second[i]] = b;
        g.picture[first[i]] = firstPic[i];
        g.picture[second[i]] = secondPic[i];
    }
    // Tool buttons.
    int T = (kLeftColumn - 6 * G - M) / 3;
    // Five buttons at three fifths take about the width of three, so one row can replace two. The
    // drawing tools are sized from T and shrink with it.
    if (!consoleShown) T = 3 * T / 5;
    g.toolSize = T;
    const Rc cell{M + 2 * G, 3 * G + 52, M + 2 * G + T + 3, 3 * G + 52 + T - 2 * G + 4};
    const int toolStep = T + 2 * G;
    if (consoleShown) {
        const int rowA[3] = {237, 241, 240}, rowB[3] = {239, 242, 243};
        for (int i = 0; i < 3; ++i) {
            Rc a = cell.Offset(i * toolStep, 0), b = cell.Offset(i * toolStep, G + T - 2);
            if (i == 2) a.r = b.r = right;
            g.place[rowA[i]] = a;
            g.place[rowB[i]] = b;
        }
        // 243 gets a place but no entry in picture.
        g.picture[237] = 355;
        g.picture[239] = 358;
        g.picture[241] = 359;
        g.picture[242] = 354;
        g.picture[240] = 356;
    } else {
        const int row[5] = {237, 239, 241, 242, 240}, pics[5] = {371, 373, 374, 370, 372};
        for (int i = 0; i < 5; ++i) {
            g.place[row[i]] = cell.Offset(i * toolStep, 0);
            g.picture[row[i]] = pics[i];
        }
    }
    // Drawing tools: five squares leftwards from the right edge, then the
    // line-style combo and the colour button, then the colour squares.
    const int D = 3 * T / 5 - 3;
    const int top = cell.t + 2 * T + 2 * G - 4;
    Rc square = Rc{right - D, top, right, top + D}.Offset(-8, 12);
    const int tools[5] = {248, 247, 246, 245, 244};
    for (int i = 0; i < 5; ++i) g.place[tools[i]] = square.Offset(-i * (D + 5), 0);
    // The loop must have run: it puts 244 leftmost, and the combo, the colour button and the
    // colour squares all hang from it.
    const Rc below = g.place[244].Offset(-1, D + 5);
    const Rc combo{below.l, below.t, below.l + 135, below.t + 28};
    const Rc colour{combo.l + 139, combo.t, combo.l + 139 + 137, combo.t + 28};
    g.place[281] = combo;
    g.place[280] = colour;
    // With T = 80, D is 45 and E is 33.
    const int E = 4 * D / 5 - 3;
    Rc e{colour.r - E, colour.b + 4, colour.r, colour.b + 4 + E};
    g.place[256] = e;
    for (int id : {252, 251, 250, 253}) {
        e = e.Offset(-(E + 3), 0);
        g.place[id] = e;
    }
    e = e.Offset(-(E + 2), 0);
    // Only the stored copy is trimmed; e keeps its full size so that 255 is still stepped from an
    // even grid.
    g.place[254] = {e.l + 1, e.t, e.r, e.b};
    e = e.Offset(-(E + 2), 0);
    g.place[255] = {e.l - 1, e.t, e.r, e.b};
    return g;
}

}  // namespace plugin
