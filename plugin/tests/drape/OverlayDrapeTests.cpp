// Overlay themes on the terrain of the real viewer: the demo territory drawn
// by the viewer control off screen (EGL, no display), shapefiles added
// through the overlay-data panel with the real map control behind it, their
// legends chosen through the panel, ticked as the catalogue does (the theme
// shown, the viewer's raster overlay of the local vector project) and drawn
// by the viewer's map-service textures. Each picture is compared with the
// same view without the theme; the pictures are kept under the build
// folder's "test-artefacts/overlay-drape" for a look.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "DemoRender.h"
#include "DemoTerritory.h"
#include "tests/TestTerritory.h"
#include "DlgOverlayData.h"
#include "FotrixCtrl.h"
#include "HostedControls.h"
#include "PluginTestSupport.h"
#include "Qzimage.h"
#include "QzlText.h"
#include "SorvexViewerCtrl.h"
#include "scene/Model.h"
#include "scene/SuperModel.h"
#include "TempFiles.h"
#include "ThemeLegend.h"
#include "VectorShapeFixture.h"

namespace fs = std::filesystem;
using namespace demoterritory;
using fotrix_test::WriteShapefile;

namespace {

constexpr int kWidth = 480, kHeight = 360;
// Two renders of the same terrain stay within this many levels a channel
// (the drapes are filtered; nothing else changes between them).
constexpr int kTolerance = 12;

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// A picture read back from the viewer, window rows (bottom first).
struct Frame {
    std::vector<uint8_t> bgr;
    Rgb At(int x, int y) const
    {
        const uint8_t* p = &bgr[(size_t(y) * kWidth + size_t(x)) * 3];
        return {p[2], p[1], p[0]};
    }
    bool operator==(const Frame& o) const { return bgr == o.bgr; }
};

bool Close(const Rgb& a, const Rgb& b)
{
    return std::abs(a.r - b.r) <= kTolerance && std::abs(a.g - b.g) <= kTolerance && std::abs(a.b - b.b) <= kTolerance;
}
bool Red(const Rgb& c) { return c.r > 170 && c.g < 70 && c.b < 70; }

void Apply(const double m[16], const double in[4], double out[4])
{
    for (int r = 0; r < 4; ++r) out[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r] * in[3];
}

class OverlayDrape : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = vortana::PrivateTempFolder() / ("overlay-drape-" + std::to_string(getpid()));
        s_made = demoterritory::testing::PrivateCopy(s_parameters, s_folder / "DemoTerritory", &s_error);
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        fs::remove_all(s_folder, ec);
    }

    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(s_made) << s_error;
        // The real map control under its ProgID: the panel's and the
        // viewer's hidden ones share the one vector project.
        vortana::com::RegisterControlClass({CFotrixCtrl::kProgId, CFotrixCtrl::kClassId,
                                            [] { return std::unique_ptr<IDispatch>(new CFotrixCtrl); }});
        // The viewer linked into this program (the main control's module
        // answers for the self-registration entry the viewer's module would
        // otherwise bring along).
        vortana::com::RegisterControlClass({CSorvexViewerCtrl::kProgId, CSorvexViewerCtrl::kClassId,
                                            [] { return std::unique_ptr<IDispatch>(new CSorvexViewerCtrl); }});
        ASSERT_TRUE(m_fotrix.CreateControl(CFotrixCtrl::kProgId, "", 0, QRect(0, 0, 10, 10), nullptr, 5004));
        m_fotrix.VelkNewProject();
        m_dialogs.tell = [this](const CString& m) { m_told.push_back(m.str()); };
        m_dialogs.ask = [](const CString&) { return true; };
        m_panel = std::make_unique<CDlgOverlayData>(&m_fotrix);
        m_panel->SetDialogs(m_dialogs);

        m_renderer = std::make_unique<CDemoRenderer>(kWidth, kHeight);
        std::string error;
        ASSERT_TRUE(m_renderer->Open((s_folder / "DemoTerritory" / kProjectFile).string(), &error)) << error;
        // Straight down over the island's centre, as the top view of the
        // README shows it.
        const CDemoTerrain t(s_parameters);
        m_view = m_renderer->StandardViews(t).front();
        // Closer, so that the island fills most of the picture.
        m_view.z *= 0.2;
        m_artefacts = fs::path(ARTEFACT_DIR) / "overlay-drape";
        fs::create_directories(m_artefacts);
    }
    void TearDown() override
    {
        m_renderer.reset();
        m_panel.reset();
        m_fotrix.VelkNewProject();
    }

    // Models whose coarse tile holds its map-service picture.
    int OverlaidModels()
    {
        int n = 0;
        for (auto& [name, model] : m_renderer->Control()->GetScene().GetProject().m_Models) {
            CBlobSuperModelXXX* s = model->m_pSuperModelTile;
            n += s && (s->GetWMSTexture().HasTexture() || s->GetWMSTexture().HasPixels());
        }
        return n;
    }

    // Draws until ten frames in a row are the same (the textures are in)
    // and, with an overlay, until every model's picture has come.
    Frame Settled(const char* name, bool overlay)
    {
        Frame last;
        int same = 0;
        for (int round = 0; round < 1500; ++round) {
            QzimageHandle image = -1;
            EXPECT_TRUE(m_renderer->Render(m_view, image, m_window));
            Frame f;
            const unsigned char* raw = Qzimage_GetRawImage(image);
            const int stride = Qzimage_GetEffWidth(image);
            for (int y = 0; y < kHeight; ++y) f.bgr.insert(f.bgr.end(), raw + size_t(y) * stride, raw + size_t(y) * stride + kWidth * 3);
            same = f == last ? same + 1 : 0;
            const int models = static_cast<int>(m_renderer->Control()->GetScene().GetProject().m_Models.size());
            if (same >= 10 && (!overlay || OverlaidModels() == models)) {
                Qzimage_Save(image, (m_artefacts / (std::string(name) + ".png")).c_str(), -1);
                return f;
            }
            last = std::move(f);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << name << ": the view never settled";
        return last;
    }

    // World point to window pixel through the last frame's matrix.
    bool Project(double x, double y, double z, double& sx, double& sy) const
    {
        const CSceneExtents& e = m_renderer->Control()->GetScene().GetExtents();
        const double L = e.m_largestSize;
        double w[16];
        for (int k = 0; k < 16; ++k) w[k] = m_window[k];
        const double in[4] = {(x - e.m_centreX) / L, (y - e.m_centreY) / L, (z - e.m_centreZ) / L, 1.0};
        double out[4];
        Apply(w, in, out);
        if (out[3] <= 0) return false;
        sx = out[0] / out[3];
        sy = out[1] / out[3];
        return true;
    }

    // The shapefile added through the panel; answers the theme's name.
    CString Add(const fs::path& shp)
    {
        OverlayShapefileChoice c;
        c.path = shp.c_str();
        c.title = "Prova";
        c.description = "Tema di prova";
        m_dialogs.addShapefile = [c](OverlayShapefileChoice& out) {
            out = c;
            return true;
        };
        m_panel->SetDialogs(m_dialogs);
        m_panel->OnAddShapefile();
        EXPECT_FALSE(m_panel->Themes().empty());
        return m_panel->Themes().back().name;
    }
    void Legend(const CString& theme, std::function<void(CThemeLegend&)> edit)
    {
        m_dialogs.legend = [edit](CThemeLegend& l, const std::vector<CString>&) {
            edit(l);
            return true;
        };
        m_panel->SetDialogs(m_dialogs);
        ASSERT_TRUE(m_panel->EditThemeLegend(theme));
    }
    // Ticked in the catalogue: the theme shown and the viewer's overlay set
    // to the local vector project's visible themes (no server address).
    void Tick(const CString& theme, bool on)
    {
        ASSERT_TRUE(m_fotrix.QzLexecute(*qzl::ThemeShow(theme, on)));
        ASSERT_TRUE(m_renderer->Control()->RasterOverlay("", 4, on ? theme : CString(), "", "", 1, 60, ""));
    }

    void RedPolygon(const char* name);

    static inline fs::path s_folder;
    static inline bool s_made = false;
    static inline std::string s_error;
    static inline const Parameters s_parameters{1, 3000};

    plugin::CFotrix m_fotrix;
    COverlayDialogs m_dialogs;
    std::vector<std::string> m_told;
    std::unique_ptr<CDlgOverlayData> m_panel;
    std::unique_ptr<CDemoRenderer> m_renderer;
    CDemoView m_view;
    float m_window[16] = {};
    fs::path m_artefacts;
};

}  // namespace

// A red square around the island's centre: red inside it, and outside it
// the terrain's own colours, as the same view shows them without the theme
// (not black, not tinted).
TEST_F(OverlayDrape, RedPolygonIsRedInsideAndLeavesTheTerrainOutside) { RedPolygon("red-polygon"); }

// The same in the second viewer of the process, which asks the map control
// for its pictures with negated sizes.
TEST_F(OverlayDrape, SecondViewerDrapesTheSameWay)
{
    auto second = std::make_unique<CDemoRenderer>(kWidth, kHeight);
    std::string error;
    ASSERT_TRUE(second->Open((s_folder / "DemoTerritory" / kProjectFile).string(), &error)) << error;
    ASSERT_EQ(CSorvexViewerCtrl::GetViewerCount(), 2);
    ASSERT_EQ(CSorvexViewerCtrl::GetViewer(1), second->Control());
    // The first viewer stays in slot 0; the checks run on the second.
    std::swap(m_renderer, second);
    RedPolygon("red-polygon-second-viewer");
    std::swap(m_renderer, second);
}

void OverlayDrape::RedPolygon(const char* name)
{
    const CDemoTerrain t(s_parameters);
    const double cx = t.CentreX(), cy = t.CentreY(), half = 0.25 * t.Radius();
    const fs::path shp = s_folder / "quadrato.shp";
    ASSERT_TRUE(WriteShapefile(shp, SHP_POLYGON, {{"NOME", adVarWChar, 20}},
                               {{{cx - half, cx + half, cx + half, cx - half, cx - half},
                                 {cy - half, cy - half, cy + half, cy + half, cy - half},
                                 {},
                                 {"Quadrato"}}}));
    const CString theme = Add(shp);
    Legend(theme, [](CThemeLegend& l) {
        auto& p = dynamic_cast<CPolygonThemeLegend&>(l);
        p.m_singleFillColour = 255;  // red
        p.m_singleBorderColour = 255;
        p.m_singleBorderWidth = 1;
    });
    Tick(theme, true);
    const Frame with = Settled(name, true);
    Tick(theme, false);
    const Frame without = Settled((std::string(name) + "-without-theme").c_str(), false);

    // The square's corners on screen (at the terrain's height there).
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (double dx : {-half, half})
        for (double dy : {-half, half}) {
            double sx, sy;
            ASSERT_TRUE(Project(cx + dx, cy + dy, t.Height(cx + dx, cy + dy), sx, sy));
            x0 = std::min(x0, sx), x1 = std::max(x1, sx), y0 = std::min(y0, sy), y1 = std::max(y1, sy);
        }
    ASSERT_GT(x1 - x0, 40) << "the square is large on screen";
    ASSERT_GE(x0, 10);
    ASSERT_LE(x1, kWidth - 10);
    // Pixels well inside (6 pixels in from the edges) and well outside.
    const double m = 6;
    long inside = 0, insideRed = 0, outside = 0, outsideSame = 0, outsideRed = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool in = x > x0 + m && x < x1 - m && y > y0 + m && y < y1 - m;
            const bool out = x < x0 - m || x > x1 + m || y < y0 - m || y > y1 + m;
            if (in) {
                ++inside;
                insideRed += Red(with.At(x, y));
            } else if (out) {
                ++outside;
                outsideSame += Close(with.At(x, y), without.At(x, y));
                outsideRed += Red(with.At(x, y));
            }
        }
    EXPECT_GE(insideRed, inside * 99 / 100) << insideRed << " of " << inside << " inside are red";
    EXPECT_GE(outsideSame, outside * 99 / 100) << outsideSame << " of " << outside << " outside keep the terrain";
    EXPECT_EQ(outsideRed, 0);
    // The terrain without the theme is not red where the square lies.
    EXPECT_FALSE(Red(without.At(int((x0 + x1) / 2), int((y0 + y1) / 2))));
    // The view is no single colour: the comparison outside means something.
    int spread = 0;
    for (int y = 0; y < kHeight; y += 10)
        for (int x = 0; x < kWidth; x += 10) spread = std::max(spread, std::abs(without.At(x, y).g - without.At(0, 0).g));
    EXPECT_GT(spread, 30);
    EXPECT_TRUE(m_told.empty());
}

// A dashed red line across the island, 12 pixels wide: along its middle the
// picture turns from red to the terrain and back again several times, and
// the gaps show the terrain as the view without the theme does.
TEST_F(OverlayDrape, DashedLineShowsGapsAlongItsLength)
{
    const CDemoTerrain t(s_parameters);
    const double cx = t.CentreX(), cy = t.CentreY(), half = 0.5 * t.Radius();
    const fs::path shp = s_folder / "linea.shp";
    ASSERT_TRUE(WriteShapefile(shp, SHP_POLYLINE, {{"NOME", adVarWChar, 20}},
                               {{{cx - half, cx + half}, {cy, cy}, {}, {"Linea"}}}));
    const CString theme = Add(shp);
    Legend(theme, [](CThemeLegend& l) {
        auto& a = dynamic_cast<CArcThemeLegend&>(l);
        a.m_singleColour = 255;
        a.m_singleWidth = 12;
        a.m_singleStyle = 2;  // dash
    });
    Tick(theme, true);
    const Frame with = Settled("dashed-line", true);
    Tick(theme, false);
    const Frame without = Settled("dashed-line-without-theme", false);

    double ax, ay, bx, by;
    ASSERT_TRUE(Project(cx - half, cy, t.Height(cx - half, cy), ax, ay));
    ASSERT_TRUE(Project(cx + half, cy, t.Height(cx + half, cy), bx, by));
    ASSERT_GT(bx - ax, 100) << "the line is long on screen";
    // Along the line's middle, leaving its two ends.
    int red = 0, terrain = 0, turns = 0;
    bool wasRed = false;
    const int steps = int(bx - ax);
    for (int i = steps / 20; i < steps - steps / 20; ++i) {
        const int x = int(ax + i), y = int(std::lround(ay + (by - ay) * i / steps));
        const bool isRed = Red(with.At(x, y));
        if (isRed) ++red;
        else if (Close(with.At(x, y), without.At(x, y))) ++terrain;
        if (i > steps / 20 && isRed != wasRed) ++turns;
        wasRed = isRed;
    }
    EXPECT_GE(turns, 6) << "dashes and gaps alternate";
    EXPECT_GT(red, steps / 4) << "the dashes";
    EXPECT_GT(terrain, steps / 8) << "the gaps show the terrain";
    // Off the line the terrain is as it was.
    EXPECT_TRUE(Close(with.At(int((ax + bx) / 2), int(ay) + 40), without.At(int((ax + bx) / 2), int(ay) + 40)));
}

// A red polygon filled with a striped hatch: inside it both the hatch's red
// and the terrain (as without the theme) show, in stripes.
TEST_F(OverlayDrape, HatchedPolygonShowsHatchAndTerrainInside)
{
    const CDemoTerrain t(s_parameters);
    const double cx = t.CentreX(), cy = t.CentreY(), half = 0.3 * t.Radius();
    const fs::path shp = s_folder / "tratteggio.shp";
    ASSERT_TRUE(WriteShapefile(shp, SHP_POLYGON, {{"NOME", adVarWChar, 20}},
                               {{{cx - half, cx + half, cx + half, cx - half, cx - half},
                                 {cy - half, cy - half, cy + half, cy + half, cy - half},
                                 {},
                                 {"Tratteggio"}}}));
    const CString theme = Add(shp);
    Legend(theme, [](CThemeLegend& l) {
        auto& p = dynamic_cast<CPolygonThemeLegend&>(l);
        p.m_singleFillColour = 255;
        p.m_singleBorderColour = 255;
        p.m_singleBorderWidth = 2;
        // Two rows clear, two rows set: horizontal stripes.
        p.m_singlePattern1 = p.m_singlePattern2 = 0x0000FFFFu;
    });
    Tick(theme, true);
    const Frame with = Settled("hatched-polygon", true);
    Tick(theme, false);
    const Frame without = Settled("hatched-polygon-without-theme", false);

    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (double dx : {-half, half})
        for (double dy : {-half, half}) {
            double sx, sy;
            ASSERT_TRUE(Project(cx + dx, cy + dy, t.Height(cx + dx, cy + dy), sx, sy));
            x0 = std::min(x0, sx), x1 = std::max(x1, sx), y0 = std::min(y0, sy), y1 = std::max(y1, sy);
        }
    ASSERT_GT(y1 - y0, 40);
    long inside = 0, red = 0, terrain = 0;
    for (int y = int(y0) + 6; y < int(y1) - 6; ++y)
        for (int x = int(x0) + 6; x < int(x1) - 6; ++x) {
            ++inside;
            if (Red(with.At(x, y))) ++red;
            else if (Close(with.At(x, y), without.At(x, y))) ++terrain;
        }
    EXPECT_GT(red, inside / 5) << red << " of " << inside << " show the hatch";
    EXPECT_GT(terrain, inside / 5) << terrain << " of " << inside << " show the terrain";
    // Stripes: down the middle column the picture turns between the two
    // many times.
    int turns = 0;
    bool was = false;
    const int mx = int((x0 + x1) / 2);
    for (int y = int(y0) + 6; y < int(y1) - 6; ++y) {
        const bool r = Red(with.At(mx, y));
        if (y > int(y0) + 6 && r != was) ++turns;
        was = r;
    }
    EXPECT_GE(turns, 8);
}

// A raster exchange theme (served in process from a configuration database
// made by plx-make-theme) covering the western half of the view, a magenta
// picture: west of its edge the terrain is magenta, east of it the terrain
// keeps its own colours, as the same view shows them without the theme -
// no black where the server had nothing to send.
TEST_F(OverlayDrape, RasterExchangeThemeLeavesTheTerrainOutsideItsExtent)
{
    const CDemoTerrain t(s_parameters);
    const double cx = t.CentreX(), cy = t.CentreY(), r = t.Radius();
    // West of the island's centre line, reaching well past the view on the
    // other three sides.
    const double x0 = cx - 3 * r, y0 = cy - 3 * r, x1 = cx, y1 = cy + 3 * r;
    const fs::path plx = s_folder / "plx";
    const std::string make = std::string(PLX_MAKE_THEME) + " '" + plx.string() + "' dorev prova-plx isola " +
                             std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(x1) + " " +
                             std::to_string(y1) + " 30 E61EC8 >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const std::string config = (plx / "config.mdb").string();

    const Frame without = Settled("raster-exchange-half-without-theme", false);
    ASSERT_TRUE(m_renderer->Control()->RasterOverlay(config.c_str(), 2, "isola", "dorev", "prova-plx", 1, 60, ""));
    const Frame with = Settled("raster-exchange-half", true);

    // The theme's eastern edge on screen, along its length in view.
    double edge0 = 1e9, edge1 = -1e9;
    for (double y = cy - r; y <= cy + r; y += r / 20) {
        double sx, sy;
        if (!Project(x1, y, t.Height(x1, y), sx, sy) || sy < 0 || sy >= kHeight) continue;
        edge0 = std::min(edge0, sx);
        edge1 = std::max(edge1, sx);
    }
    ASSERT_GT(edge0, kWidth / 4) << "the edge lies in the view";
    ASSERT_LT(edge1, kWidth * 3 / 4);
    auto magenta = [](const Rgb& c) { return c.r > 170 && c.b > 150 && c.g < 90; };
    auto black = [](const Rgb& c) { return c.r < 20 && c.g < 20 && c.b < 20; };
    const double m = 6;
    long west = 0, westMagenta = 0, east = 0, eastSame = 0, eastMagenta = 0, eastBlack = 0, eastBlackBefore = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (x < edge0 - m) {
                ++west;
                westMagenta += magenta(with.At(x, y));
            } else if (x > edge1 + m) {
                ++east;
                eastSame += Close(with.At(x, y), without.At(x, y));
                eastMagenta += magenta(with.At(x, y));
                eastBlack += black(with.At(x, y));
                eastBlackBefore += black(without.At(x, y));
            }
        }
    std::printf("raster exchange theme: %ld of %ld west magenta; east %ld of %ld as without it, %ld black "
                "(%ld before)\n", westMagenta, west, eastSame, east, eastBlack, eastBlackBefore);
    EXPECT_GE(westMagenta, west * 98 / 100) << "the theme covers its half";
    EXPECT_GE(eastSame, east * 99 / 100) << "the other half keeps the terrain's colours";
    EXPECT_EQ(eastMagenta, 0);
    EXPECT_LE(eastBlack, eastBlackBefore) << "no black terrain outside the theme";
    // Without the theme the western half is the terrain, not magenta.
    long westMagentaBefore = 0;
    for (int y = 0; y < kHeight; y += 4)
        for (int x = 0; x < int(edge0 - m); x += 4) westMagentaBefore += magenta(without.At(x, y));
    EXPECT_EQ(westMagentaBefore, 0);
}

// Five red points of 12 pixels, one at the island's centre and four around
// it: each shows as a red spot on the terrain where the point lies (a
// window of 9 x 9 pixels about its place on screen has red in it), and
// halfway between two points the terrain is as without the theme.
TEST_F(OverlayDrape, PointsShowOnTheTerrainWhereTheyLie)
{
    const CDemoTerrain t(s_parameters);
    const double cx = t.CentreX(), cy = t.CentreY(), d = 0.4 * t.Radius();
    const std::vector<std::pair<double, double>> points = {{cx, cy}, {cx - d, cy}, {cx + d, cy}, {cx, cy - d}, {cx, cy + d}};
    std::vector<fotrix_test::Shape> shapes;
    for (const auto& [x, y] : points) shapes.push_back({{x}, {y}, {}, {"P"}});
    const fs::path shp = s_folder / "punti.shp";
    ASSERT_TRUE(WriteShapefile(shp, SHP_POINT, {{"NOME", adVarWChar, 10}}, shapes));
    const Frame without = Settled("points-without-theme", false);
    const CString theme = Add(shp);
    Legend(theme, [](CThemeLegend& l) {
        auto& p = dynamic_cast<CPointThemeLegend&>(l);
        p.m_singleColour = 255;
        p.m_singleSize = 12;
    });
    Tick(theme, true);
    const Frame with = Settled("points", true);

    for (const auto& [x, y] : points) {
        double sx, sy;
        ASSERT_TRUE(Project(x, y, t.Height(x, y), sx, sy));
        int red = 0, redBefore = 0;
        for (int j = -4; j <= 4; ++j)
            for (int i = -4; i <= 4; ++i) {
                const int px = int(sx) + i, py = int(sy) + j;
                if (px < 0 || py < 0 || px >= kWidth || py >= kHeight) continue;
                red += Red(with.At(px, py));
                redBefore += Red(without.At(px, py));
            }
        // A spot of at least 3 x 3 pixels, where the terrain has no red.
        EXPECT_GE(red, 9) << "the point at " << x << " " << y << " (screen " << sx << " " << sy << ")";
        EXPECT_EQ(redBefore, 0);
    }
    // Between the centre and the eastern point.
    double mx, my;
    ASSERT_TRUE(Project(cx + d / 2, cy, t.Height(cx + d / 2, cy), mx, my));
    EXPECT_TRUE(Close(with.At(int(mx), int(my)), without.At(int(mx), int(my))));
    EXPECT_FALSE(Red(without.At(int(mx), int(my))));
}
