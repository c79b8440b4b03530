// The surface geometry and the panel layout, computed apart from any window:
// regions per interface and size, location labels, console hit areas and
// tips, touch grids and the viewers' split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QImage>

#include "ControlSurfaceLayout.h"
#include "PanelLayout.h"
#include "PluginResources.h"

using plugin::Rc;
using plugin::SurfaceInterface;

namespace {

// The search edit 200 pixels wide: the measured search width 245.
plugin::SurfaceParams Normal(int w, int h)
{
    plugin::SurfaceParams p;
    p.width = w;
    p.height = h;
    p.searchWidth = 245;
    return p;
}

plugin::SurfaceParams Touch(int w, int h)
{
    plugin::SurfaceParams p = Normal(w, h);
    p.ui = SurfaceInterface::Touch;
    p.console = {135, 163};
    p.speed = p.camera = {150, 124};
    return p;
}

std::string Str(const Rc& r)
{
    return std::to_string(r.l) + "," + std::to_string(r.t) + "," + std::to_string(r.r) + "," + std::to_string(r.b);
}

}  // namespace

TEST(SurfaceLayout, BannerScalesBelowTheFullWidth)
{
    const struct {
        int width, banner;
    } cases[] = {{768, 49}, {767, 48}, {2000, 49}, {393, 24}, {18, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(plugin::BannerHeight(c.width), c.banner) << c.width;
        EXPECT_EQ(plugin::ComputeSurfaceRegions(Normal(c.width, 800)).view.t, 9 + c.banner) << c.width;
    }
}

TEST(SurfaceLayout, NormalWideBarLocationColumnBySpacing)
{
    // k = (w - 906) / 3 with these pictures and search width.
    const struct {
        int width, k, column, spacing;
        bool shown;
    } cases[] = {{966, 20, 30, 10, true}, {1236, 110, 240, 30, true}, {1506, 200, 300, 30, true},
                 {963, 19, 0, 19, false}, {1209, 101, 213, 30, true}};
    for (const auto& c : cases) {
        const plugin::SurfaceRegions r = plugin::ComputeSurfaceRegions(Normal(c.width, 800));
        EXPECT_FALSE(r.narrow) << c.width;
        EXPECT_EQ(r.locationShown, c.shown) << c.width;
        EXPECT_EQ(r.locationWidth, c.column) << c.width;
        EXPECT_EQ(r.spacing, c.spacing) << c.width;
        EXPECT_EQ(r.overview.r, c.width - 9);
    }
    // k = 20 in full: panels, console centred in the bar, the column and the
    // overview after it.
    const plugin::SurfaceRegions r = plugin::ComputeSurfaceRegions(Normal(966, 800));
    EXPECT_EQ(Str(r.view), "9,58,957,646");
    EXPECT_EQ(Str(r.bar), "5,650,961,791");
    EXPECT_EQ(Str(r.speed), "268,655,402,779");
    EXPECT_EQ(Str(r.console), "417,657,545,783");
    EXPECT_EQ(Str(r.camera), "540,655,674,779");
    EXPECT_EQ(Str(r.labels[plugin::kLabel270]), "686,655,716,673");
    EXPECT_EQ(Str(r.labels[plugin::kLabel267]), "686,672,716,690");
    EXPECT_EQ(Str(r.labels[plugin::kLabel271]), "686,702,716,720");
    EXPECT_EQ(Str(r.labels[plugin::kLabel269]), "686,766,716,784");
    EXPECT_EQ(Str(r.overview), "726,654,957,787");
}

TEST(SurfaceLayout, NarrowBarsAndTheVectorPanel)
{
    // 590 pixels of bar cannot hold console, search and both panels.
    plugin::SurfaceRegions r = plugin::ComputeSurfaceRegions(Normal(600, 800));
    EXPECT_TRUE(r.narrow);
    EXPECT_EQ(r.overview.l, plugin::kOutOfSight);
    // j = (595 - 126 - 5 - 245 - 276) / 3 = -19.
    EXPECT_EQ(Str(r.speed), "239,655,373,779");
    EXPECT_EQ(r.camera.Width(), 124);  // as wide as the speed panel is tall

    plugin::SurfaceParams p = Normal(1200, 800);
    p.vectorOpen = true;
    EXPECT_EQ(plugin::ComputeSurfaceRegions(p).view.r, 1200 - 9 - 220);
    p.vectorWidth = 300;
    EXPECT_EQ(plugin::ComputeSurfaceRegions(p).view.r, 1200 - 9 - 300);
    p.ui = SurfaceInterface::Touch;
    EXPECT_EQ(plugin::ComputeSurfaceRegions(p).view.r, 1200 - 9 - 300);

    p = Normal(500, 900);
    p.ui = SurfaceInterface::Editing;
    r = plugin::ComputeSurfaceRegions(p);
    EXPECT_TRUE(r.narrow);
    EXPECT_EQ(r.overview.l, plugin::kOutOfSight);
    EXPECT_EQ(r.camera.l, plugin::kOutOfSight);
}

TEST(SurfaceLayout, EditingInterfaceTallBarAndLabels)
{
    plugin::SurfaceParams p = Normal(1200, 900);
    p.ui = SurfaceInterface::Editing;
    p.button231 = {100, 700, 130, 730};
    p.button233 = {170, 700, 200, 730};
    p.button230 = {100, 740, 130, 770};
    const plugin::SurfaceRegions r = plugin::ComputeSurfaceRegions(p);
    EXPECT_EQ(Str(r.view), "9,58,1191,619");
    EXPECT_EQ(Str(r.bar), "5,623,1195,891");
    // The measuring text is as wide as its readouts need; the speed panel
    // and the console stand right of it.
    EXPECT_EQ(Str(r.labels[plugin::kLabel273]), "100,642,276,738");
    EXPECT_EQ(Str(r.speed), "280,628,414,752");
    EXPECT_EQ(Str(r.console), "290,761,418,887");
    EXPECT_EQ(Str(r.labels[plugin::kLabel270]), "15,629,150,647");
    EXPECT_EQ(Str(r.labels[plugin::kLabel267]), "15,646,150,664");
    EXPECT_EQ(Str(r.labels[plugin::kLabel269]), "15,732,150,750");
    EXPECT_FALSE(r.labelsCentred);
    EXPECT_EQ(Str(r.overview), "446,627,1191,887");
}

// The editing bar as the program lays it out (the buttons and the search
// caption and edit at their distances from the bottom, the search edit 175
// wide): at the program's own 800x616 client and larger ones, the location
// labels end above the search caption and edit, the measuring text has
// its two lines' room and meets neither the labels nor the speed panel.
TEST(SurfaceLayout, EditingBarKeepsLabelsTextAndSearchApart)
{
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{800, 616}, {1024, 768}, {1600, 1200}}) {
        plugin::SurfaceParams p;
        p.width = w;
        p.height = h;
        p.ui = SurfaceInterface::Editing;
        p.searchWidth = 175 + 45;
        p.button230 = {150, h - 240, 180, h - 210};
        p.button231 = {150, h - 206, 180, h - 176};
        p.button233 = {184, h - 206, 214, h - 176};
        p.searchTop = h - 148;
        const plugin::SurfaceRegions r = plugin::ComputeSurfaceRegions(p);
        const Rc& text = r.labels[plugin::kLabel273];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        EXPECT_FALSE(r.narrow);
        EXPECT_LE(r.labels[plugin::kLabel269].b, p.searchTop - 2);
        for (int i = plugin::kLabel270; i < plugin::kLabel273; ++i) {
            EXPECT_LE(r.labels[size_t(i)].r, text.l) << i;
            EXPECT_GE(r.labels[size_t(i)].t, r.bar.t) << i;
        }
        EXPECT_GE(text.Width(), plugin::kEditingTextWidth);
        EXPECT_GE(text.Height(), plugin::kEditingTextHeight);
        EXPECT_GE(text.t, r.bar.t);
        EXPECT_LE(text.b, p.button230.t);
        EXPECT_LE(text.r, r.speed.l);
        EXPECT_LE(text.r, r.console.l);
        EXPECT_GE(r.overview.l, r.speed.r);
        EXPECT_LE(r.overview.r, w);
    }
}

TEST(SurfaceLayout, TouchColumnExpandedAndFolded)
{
    plugin::SurfaceRegions r = plugin::ComputeSurfaceRegions(Touch(1000, 800));
    EXPECT_EQ(Str(r.view), "309,58,991,791");
    EXPECT_EQ(Str(r.bar), "5,450,297,650");
    EXPECT_EQ(Str(r.console), "17,471,152,633");
    EXPECT_EQ(Str(r.speed), "147,392,297,516");
    EXPECT_EQ(Str(r.camera), "147,526,297,650");
    EXPECT_EQ(Str(r.labels[plugin::kLabel270]), "17,259,297,277");
    EXPECT_EQ(Str(r.labels[plugin::kLabel268]), "17,321,297,339");
    EXPECT_EQ(r.labels[plugin::kLabel273], r.labels[plugin::kLabel272]);
    EXPECT_EQ(Str(r.labels[plugin::kLabel272]), "17,349,297,367");
    EXPECT_EQ(Str(r.labels[plugin::kLabel269]), "17,366,297,384");
    // The overview starts under the labels' frame, not over the last label.
    EXPECT_EQ(Str(r.overview), "9,394,305,448");
    EXPECT_FALSE(r.label273Shown);
    EXPECT_TRUE(plugin::ComputeSurfaceRegions(Touch(1000, 800), true).label273Shown);

    plugin::SurfaceParams p = Touch(1000, 800);
    p.consoleExpanded = false;
    r = plugin::ComputeSurfaceRegions(p);
    EXPECT_EQ(r.view.l, 9);
    EXPECT_EQ(r.bar.l, plugin::kOutOfSight);
    EXPECT_EQ(r.labels[plugin::kLabel270].t, plugin::kOutOfSight);
}

// What the touch column draws and places, top to bottom: the tool buttons,
// the location labels in their rounded frame, the overview, the console's
// rounded frame around the console, speed and camera panels, and the
// settings buttons. Frames are taken with their 4-pixel pens.
TEST(SurfaceLayout, TouchColumnNeverOverlapsAtAnyHeight)
{
    auto meets = [](const Rc& a, const Rc& b) { return a.l < b.r && b.l < a.r && a.t < b.b && b.t < a.b; };
    auto onScreen = [](const Rc& a, int h) { return a.t < h && a.b > 0 && a.Height() > 0; };
    EXPECT_EQ(plugin::TouchColumnMinimumHeight(), 740);
    for (int h : {600, 616, 673, 674, 700, 739, 740, 741, 800, 1024, 1400}) {
        SCOPED_TRACE(h);
        const plugin::SurfaceRegions r = plugin::ComputeSurfaceRegions(Touch(1000, h));
        const Rc consoleFrame{r.console.l - 7, r.console.t - 15, r.camera.r + 8, r.camera.b + 5};
        const Rc labelFrame{r.console.l - 7, r.labels[plugin::kLabel270].t - 10, r.camera.r + 8,
                            r.labels[plugin::kLabel269].b + 8};
        const bool labelsShow = onScreen(r.labels[plugin::kLabel270], h);
        // Full form from 740, three rows of caption and value from 674.
        EXPECT_EQ(labelsShow, h >= 674);
        EXPECT_EQ(r.labelsCompact, labelsShow && h < 740);
        if (r.labelsCompact) {
            for (int i = 0; i < 6; ++i)
                for (int j = i + 1; j < 6; ++j)
                    EXPECT_FALSE(meets(r.labels[size_t(i)], r.labels[size_t(j)])) << i << " " << j;
        }
        const plugin::TouchGrid g = plugin::ComputeTouchGrid(h, true);
        std::vector<Rc> buttons;  // the tool buttons and the two settings rows
        for (int id : {237, 241, 240, 239, 242, 243, 308, 215, 213, 217, 214, 236, 211, 216})
            buttons.push_back(g.place.at(id));
        for (const Rc& b : buttons) EXPECT_FALSE(meets(b, consoleFrame)) << Str(b);
        if (labelsShow) {
            EXPECT_FALSE(meets(labelFrame, consoleFrame)) << Str(labelFrame) << " " << Str(consoleFrame);
            for (int i = 0; i < plugin::kLabelCount; ++i) {
                EXPECT_FALSE(meets(r.labels[size_t(i)], consoleFrame)) << i;
                EXPECT_FALSE(meets(r.labels[size_t(i)], r.overview)) << i;
            }
            for (const Rc& b : buttons) EXPECT_FALSE(meets(b, labelFrame)) << Str(b);
        }
        if (onScreen(r.overview, h)) {
            EXPECT_FALSE(meets(r.overview, labelFrame));
            EXPECT_FALSE(meets(r.overview, consoleFrame));
            for (const Rc& b : buttons) EXPECT_FALSE(meets(b, r.overview)) << Str(b);
        }
    }
}

TEST(SurfaceLayout, ShortTouchColumnPutsCaptionsBesideValuesAboveTheConsole)
{
    const plugin::SurfaceRegions r = plugin::ComputeSurfaceRegions(Touch(1000, 700));
    EXPECT_EQ(Str(r.console), "17,371,152,533");
    EXPECT_EQ(Str(r.labels[plugin::kLabel270]), "17,282,107,300");
    EXPECT_EQ(Str(r.labels[plugin::kLabel267]), "113,282,297,300");
    EXPECT_EQ(Str(r.labels[plugin::kLabel271]), "17,304,107,322");
    EXPECT_EQ(Str(r.labels[plugin::kLabel268]), "113,304,297,322");
    EXPECT_EQ(Str(r.labels[plugin::kLabel272]), "17,326,107,344");
    EXPECT_EQ(Str(r.labels[plugin::kLabel269]), "113,326,297,344");
    EXPECT_EQ(Str(r.labels[plugin::kLabel273]), "17,326,297,344");
    // No room in the column: the overview takes the 3D view's bottom right
    // corner at the normal bar's size, inside the view.
    EXPECT_EQ(Str(r.overview), "827,550,983,683");
    EXPECT_TRUE(r.view.l <= r.overview.l && r.overview.r <= r.view.r && r.view.t <= r.overview.t &&
                r.overview.b <= r.view.b);
    // The program's own touch window, 800 x 740, has an overview as well.
    const plugin::SurfaceRegions own = plugin::ComputeSurfaceRegions(Touch(800, 740));
    EXPECT_GE(own.overview.Height(), 133);
    EXPECT_TRUE(own.overview.l >= 309 && own.overview.r <= 800 && own.overview.b <= 740) << Str(own.overview);
}

TEST(SurfaceLayout, HitAreasLevelBarsAndTips)
{
    const plugin::SurfaceRegions r = plugin::ComputeSurfaceRegions(Normal(966, 800));
    const plugin::ConsoleHitAreas a = plugin::ComputeConsoleHitAreas(r, false);
    // Console at (417, 657), speed panel at (268, 655), camera at (540, 655).
    const struct {
        int area;
        const char* rect;
        const char* move;
        const char* fly;
    } cases[] = {
        {plugin::kForward, "466,676,498,705", "Muovi in avanti", "Vola verso l'alto"},
        {plugin::kBackLeft, "442,735,466,759", "Muovi indietro e verso sinistra", "Vola verso il basso e verso sinistra"},
        {plugin::kLeft, "435,704,466,735", "Muovi verso sinistra", "Vola verso sinistra"},
        {plugin::kStartFlight, "363,673,402,714", "Avvia volo", "Avvia volo"},
        {plugin::kSpeedUp, "378,737,404,762", "Aumenta velocità di volo", "Aumenta velocità di volo"},
        {plugin::kAltitudeDown, "557,737,583,762", "Diminuisci quota di volo", "Diminuisci quota di volo"},
        {plugin::kViewDown, "557,672,583,697", "Dimunuisci l'angolo di visione verso terra",
         "Dimunuisci l'angolo di visione verso terra"},
        {plugin::kFlyMoveSwitch, "465,705,498,735", "Seleziona Vola o Muovi", "Seleziona Vola o Muovi"},
    };
    for (const auto& c : cases) {
        const Rc& area = a.area[size_t(c.area)];
        EXPECT_EQ(Str(area), c.rect) << c.move;
        EXPECT_STREQ(plugin::ConsoleTipText(a, false, false, (area.l + area.r) / 2, (area.t + area.b) / 2), c.move);
        EXPECT_STREQ(plugin::ConsoleTipText(a, false, true, (area.l + area.r) / 2, (area.t + area.b) / 2), c.fly);
        EXPECT_STREQ(plugin::ConsoleTipText(a, true, false, (area.l + area.r) / 2, (area.t + area.b) / 2), "");
    }
    // The forward area wins over the switch where they overlap (its first row).
    EXPECT_STREQ(plugin::ConsoleTipText(a, false, false, 470, 704), "Muovi in avanti");
    EXPECT_STREQ(plugin::ConsoleTipText(a, false, false, 5, 5), "");
    EXPECT_EQ(Str(a.speedBars[0]), "315,755,325,761");
    EXPECT_EQ(Str(a.altitudeBars[4]), "635,735,645,761");
    EXPECT_EQ(Str(a.viewBars[4]), "635,670,645,696");

    // Touch: directions down 17 (right-hand ones also right 1), the two
    // centre areas, the panels' own areas and bars.
    const plugin::SurfaceRegions t = plugin::ComputeSurfaceRegions(Touch(1000, 800));
    const plugin::ConsoleHitAreas b = plugin::ComputeConsoleHitAreas(t, true);
    EXPECT_EQ(Str(b.area[plugin::kForward]), "66,507,98,536");
    EXPECT_EQ(Str(b.area[plugin::kForwardRight]), "99,511,122,536");
    EXPECT_EQ(Str(b.area[plugin::kFlyMoveSwitch]), "20,589,76,634");
    EXPECT_EQ(Str(b.area[plugin::kMoveArea]), "89,589,145,634");
    EXPECT_EQ(Str(b.area[plugin::kPause]), "89,471,145,516");
    EXPECT_EQ(Str(b.area[plugin::kAltitudeUp]), "265,603,295,633");
    EXPECT_EQ(Str(b.area[plugin::kViewUp]), "265,540,295,570");
    EXPECT_EQ(Str(b.altitudeBars[0]), "194,624,204,630");
}

TEST(SurfaceLayout, NextPowerOfTwoBounds)
{
    const struct {
        int n, p;
    } cases[] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {128, 128}, {129, 256}, {1 << 23, 1 << 23},
                 {(1 << 23) + 1, -1}};
    for (const auto& c : cases) EXPECT_EQ(plugin::NextPowerOfTwo(c.n), c.p) << c.n;
}

TEST(PanelLayout, ViewersSplitWithFourPixelsBetween)
{
    auto [a, b] = plugin::SplitViewers({9, 58, 18, 500}, true);
    EXPECT_EQ(a.Width(), 0);
    EXPECT_EQ(Str(b), "13,58,18,500");
    std::tie(a, b) = plugin::SplitViewers({9, 58, 1009, 500}, true);
    EXPECT_EQ(Str(a), "9,58,505,500");
    EXPECT_EQ(Str(b), "509,58,1009,500");
    std::tie(a, b) = plugin::SplitViewers({9, 58, 1009, 500}, false);
    EXPECT_EQ(Str(a), "9,58,1009,500");
}

TEST(PanelLayout, VectorPanelRowAndButton)
{
    const Rc view{9, 58, 971, 646};
    plugin::VectorPanelPlaces v = plugin::PlaceVectorPanel(view, 1200, 150, false, 1);
    EXPECT_EQ(Str(v.catalogues), "975,97,1190,495");
    ASSERT_EQ(v.buttons.size(), 7u);
    EXPECT_EQ(v.buttons[0].first, 228);
    EXPECT_EQ(Str(v.buttons[0].second), "977,62,1007,92");
    EXPECT_EQ(v.buttons[6].first, 257);
    EXPECT_EQ(v.buttons[6].second.l, 977 + 6 * 34);
    EXPECT_EQ(Str(v.tabStrip), "977,495,1190,517");
    EXPECT_EQ(Str(v.text266), "977,499,1188,645");
    v = plugin::PlaceVectorPanel(view, 1200, 150, true, 4);
    EXPECT_EQ(v.catalogues.b, 470);
    ASSERT_EQ(v.buttons.size(), 6u);
    EXPECT_EQ(v.buttons[0].first, 229);
    EXPECT_EQ(v.buttons[0].second.l, 977);
    EXPECT_EQ(Str(plugin::VectorButtonRect(view, 1200, false)), "1156,23,1186,53");
    EXPECT_EQ(Str(plugin::VectorButtonRect(view, 1200, true)), "1146,13,1186,53");
}

TEST(PanelLayout, TouchGridsConsoleShownAndFullScreen)
{
    plugin::TouchGrid g = plugin::ComputeTouchGrid(800, true);
    EXPECT_EQ(g.settingsSize, 70);
    EXPECT_EQ(g.toolSize, 90);
    const struct {
        int id;
        const char* rect;
    } shown[] = {{308, "13,660,84,722"},  {215, "88,660,159,722"},   {213, "163,660,234,722"},
                 {217, "238,660,303,722"}, {214, "13,728,84,790"},    {216, "238,728,303,790"},
                 {237, "13,64,106,150"},   {241, "111,64,204,150"},   {240, "209,64,303,150"},
                 {239, "13,156,106,242"},  {243, "209,156,303,242"},  {248, "244,260,295,311"},
                 {244, "20,260,71,311"},   {281, "19,316,154,344"},   {280, "158,316,295,344"},
                 {256, "258,348,295,385"}, {253, "98,348,135,385"},   {254, "60,348,96,385"},
                 {255, "19,348,57,385"}};
    for (const auto& c : shown) EXPECT_EQ(Str(g.place.at(c.id)), c.rect) << c.id;
    EXPECT_EQ(g.picture.at(308), 345);
    EXPECT_EQ(g.picture.at(216), 352);
    EXPECT_EQ(g.picture.at(240), 356);

    g = plugin::ComputeTouchGrid(800, false);
    EXPECT_EQ(g.toolSize, 54);
    EXPECT_EQ(Str(g.place.at(240)), "261,64,318,114");
    EXPECT_EQ(g.place.count(243), 0u);
    EXPECT_EQ(g.picture.at(237), 371);
    EXPECT_EQ(g.place.at(248).Width(), 29);
}

// The touch console's speed picture: pause while the airplane moves, start
// while it stands, each in its whiteboard variant while that window exists.
TEST(SurfaceLayout, TheTouchSpeedPictureFollowsTheSpeedAndTheWhiteboard)
{
    struct Case {
        double speed;
        bool whiteboard;
        int picture;
    };
    for (const Case& c : {Case{12.5, false, 375}, Case{0.0, false, 5234}, Case{-3.0, false, 5234},
                          Case{12.5, true, 5237}, Case{0.0, true, 5238}, Case{-3.0, true, 5238}}) {
        EXPECT_EQ(plugin::TouchSpeedPicture(c.speed, c.whiteboard), c.picture) << c.speed << " " << c.whiteboard;
        // Each of them is among the control's pictures.
        std::vector<uint8_t> bytes;
        QImage picture;
        if (plugin::LoadResourceBytes(c.picture, "BITMAP", bytes)) picture.loadFromData(bytes.data(), int(bytes.size()));
        EXPECT_FALSE(picture.isNull()) << c.picture;
    }
}
