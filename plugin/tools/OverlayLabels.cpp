// A labels theme in the real viewer: the main control hosted in a window with
// its real viewers, map control and catalogues opens the demo territory; a
// point shapefile is added through the overlay-data panel (opened as the
// vector panel's settings button opens it) and given labels from its name
// attribute, a polygon shapefile beside it gets a red fill through the legend
// dialog; the program's default map settings are handed over as it does
// after a load; both themes are ticked in the catalogue. The control's label pass
// (every two seconds, the position locator ordering the labels by distance)
// then shows each name as a point of interest above its feature. Checked in
// what viewer 5001 draws, against the same view before the theme was ticked:
//   - above each feature, where the pass's sizes put it, a patch of the
//     label colour holding dark text pixels, larger for a longer name;
//   - nowhere else a pixel of the label colour;
//   - the polygon's middle red on the terrain (the drape of the default
//     set-up, the local vector project);
//   - the view saved to a file as the camera button saves it shows both;
//   - side by side, ticked in the second catalogue, both show in viewer 5005
//     (which showed neither before);
//   - once the themes are unticked, no label colour anywhere and no red.
// Saves "labels-before.png", "labels-shown.png", "labels-saved-view.png",
// "labels-unticked.png", the whole control "labels-window.png" and the
// overlay panel "labels-overlay-panel.png" in OUTDIR. Run under a display (xvfb-run); exits
// non-zero when a check fails. The demo territory is made in DEMO_FOLDER
// unless it is there already from the same generator.
//
//   plugin_overlay_labels OUTDIR DEMO_FOLDER
#include <QApplication>
#include <QImage>
#include <QVBoxLayout>
#include <QWidget>
#include <QScreen>
#include <QGuiApplication>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ControlRegistry.h"
#include "CustomTabCtrl.h"
#include "DemoTerritory.h"
#include "tests/TestTerritory.h"
#include "DlgOverlayData.h"
#include "Home.h"
#include "LauncherSettings.h"
#include "PluginMessageBox.h"
#include "SorvexIEpluginCtrl.h"
#include "SorvexViewerCtrl.h"
#include "VectorShapeFixture.h"
#include "WindowedViewerCtrl.h"
#include "WindowedViewers.h"
#include "scene/Scene.h"

namespace fs = std::filesystem;

namespace {

using windowed_viewers::Pump;

// The viewers as the program's viewer module makes them: each takes its site
// in the control at once and runs its drawing-speed test then.
std::vector<CWindowedViewerCtrl*>& Viewers()
{
    static std::vector<CWindowedViewerCtrl*> made;
    return made;
}

int g_failures = 0;

// Seconds since the start, for the log.
double Elapsed()
{
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Fail(const std::string& what)
{
    std::fprintf(stderr, "plugin_overlay_labels: %s\n", what.c_str());
    ++g_failures;
}

// The label colour: a yellow the terrain's drapes never take.
constexpr uint32_t kLabelColour = 0x00FFFF;  // red 255, green 255, blue 0
// The haze of the distance and the light tone it down (172, 193, 53 on
// screen); the island's yellowish greens and sands keep more blue.
bool LabelYellow(QRgb c)
{
    return qRed(c) > 140 && qGreen(c) > 140 && qBlue(c) < 62 && std::min(qRed(c), qGreen(c)) > 2.5 * qBlue(c);
}
// The label's black text, blended into the fill by the texture's filtering.
bool Dark(QRgb c) { return qRed(c) < 150 && qGreen(c) < 150; }

struct Feature {
    double x, y;
    const char* name;
};

// What viewer 5001 shows on the screen (the X server's picture of its site:
// a grab of the OpenGL widget draws a frame of its own, which can differ).
QImage ViewerPicture(CSorvexIEpluginCtrl& ctrl)
{
    QWidget* site = ctrl.Viewer1().GetSafeHwnd();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!site || !screen) return QImage();
    const QPoint at = site->mapToGlobal(QPoint(0, 0));
    return screen->grabWindow(0, at.x(), at.y(), site->width(), site->height()).toImage().convertToFormat(
        QImage::Format_RGB32);
}

// Two grabs show the same view: fewer than one pixel in a thousand differ
// (the readouts in the top right corner change with every frame).
bool Same(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size()) return false;
    long differ = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) differ += a.pixel(x, y) != b.pixel(x, y);
    return differ * 1000 < long(a.width()) * a.height();
}

// The viewer's picture once two grabs a while apart show the same view and
// until(picture) holds (at most half a minute).
QImage Settled(CSorvexIEpluginCtrl& ctrl, const std::string& file,
               const std::function<bool(const QImage&)>& until = nullptr)
{
    QImage last;
    for (int k = 0; k < 120; ++k) {
        Pump(250);
        QImage img = ViewerPicture(ctrl);
        const bool done = Same(img, last) && windowed_viewers::DistinctColours(img) > 200 && (!until || until(img));
        last = std::move(img);
        if (done) break;
    }
    last.save(QString::fromStdString(file));
    std::printf("%.1f s: %s\n", Elapsed(), file.c_str());
    return last;
}

long CountYellow(const QImage& img, const QRect& r)
{
    long n = 0;
    const QRect c = r.intersected(img.rect());
    for (int y = c.top(); y <= c.bottom(); ++y)
        for (int x = c.left(); x <= c.right(); ++x) n += LabelYellow(img.pixel(x, y));
    return n;
}

bool Red(QRgb c) { return qRed(c) > 170 && qGreen(c) < 70 && qBlue(c) < 70; }

long CountRed(const QImage& img, const QRect& r)
{
    long n = 0;
    const QRect c = r.intersected(img.rect());
    for (int y = c.top(); y <= c.bottom(); ++y)
        for (int x = c.left(); x <= c.right(); ++x) n += Red(img.pixel(x, y));
    return n;
}

// World point to picture pixel (top row first) through the viewer's last
// frame.
bool Project(CSorvexViewerCtrl& viewer, int height, double x, double y, double z, double& px, double& py)
{
    CScene& scene = viewer.GetScene();
    const CSceneExtents& e = scene.GetExtents();
    const float* m = scene.GetProjection().GetWindowMatrix();
    const double L = e.m_largestSize;
    const double in[4] = {(x - e.m_centreX) / L, (y - e.m_centreY) / L, (z - e.m_centreZ) / L, 1.0};
    double out[4];
    for (int r = 0; r < 4; ++r) out[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r] * in[3];
    if (out[3] <= 0) return false;
    px = out[0] / out[3];
    py = height - 1 - out[1] / out[3];
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    Elapsed();
    QApplication app(argc, argv);
    const std::string out = argv[1];
    std::error_code ec;
    fs::create_directories(out, ec);
    CSorvexViewerCtrl::SetSpeedTest([](int& fps) {
        fps = 60;
        return TRUE;
    });
    vortana::com::RegisterControlClass({CSorvexViewerCtrl::kProgId, CSorvexViewerCtrl::kClassId, [] {
                                            auto* v = new CWindowedViewerCtrl;
                                            Viewers().push_back(v);
                                            return std::unique_ptr<IDispatch>(v);
                                        }});
    plugin::SetMessageBoxHook([](const CString& text, const CString&, int) {
        Fail(std::string("message: ") + text.c_str());
        return 1;
    });

    // The demo territory, and three named points on its island.
    // The territory the test programs share, made under its lock by
    // whichever program needs it first.
    const demoterritory::Parameters parameters;
    std::string error;
    const fs::path demo = demoterritory::testing::SharedTerritory(parameters, &error);
    if (demo.empty()) {
        Fail("the demo territory could not be made: " + error);
        return 1;
    }
    std::printf("%.1f s: territory ready\n", Elapsed());
    const demoterritory::CDemoTerrain terrain(parameters);
    const double cx = terrain.CentreX(), cy = terrain.CentreY(), r = terrain.Radius();
    const std::vector<Feature> features = {
        {cx - 0.35 * r, cy + 0.1 * r, "Alfa"},
        {cx, cy + 0.25 * r, "Monte Gamma Lungo"},
        {cx + 0.35 * r, cy + 0.1 * r, "Beta"},
    };
    const fs::path shapes = vortana::HomeFolder() / "label-points";
    fs::create_directories(shapes, ec);
    const fs::path shp = shapes / "cime.shp";
    {
        std::vector<fotrix_test::Shape> s;
        for (const Feature& f : features) s.push_back({{f.x}, {f.y}, {}, {f.name}});
        if (!fotrix_test::WriteShapefile(shp, SHP_POINT, {{"NOME", adVarWChar, 30}}, s)) {
            Fail("the shapefile could not be written");
            return 1;
        }
    }

    // A square lake nearer the camera, below the labels.
    const double lx = cx, ly = cy - 0.15 * r, half = 0.07 * r;
    const fs::path lake = shapes / "lago.shp";
    if (!fotrix_test::WriteShapefile(lake, SHP_POLYGON, {{"NOME", adVarWChar, 30}},
                                     {{{lx - half, lx + half, lx + half, lx - half, lx - half},
                                       {ly - half, ly - half, ly + half, ly + half, ly - half},
                                       {},
                                       {"Lago"}}})) {
        Fail("the shapefile could not be written");
        return 1;
    }

    QWidget window;
    window.resize(1200, 800);
    CSorvexIEpluginCtrl ctrl;
    ctrl.CreateControlWindow(&window, QRect(0, 0, 1200, 800));
    window.show();
    Pump(500);
    if (!ctrl.Viewer1().HasWindow() || Viewers().size() != 2) {
        Fail("the viewer controls were not created");
        return 1;
    }
    ctrl.Viewer1().ShowWindow(true);
    for (int k = 0; k < 100 && !Viewers()[0]->HasWindowTarget(); ++k) Pump(50);
    if (!Viewers()[0]->HasWindowTarget()) Fail("the main viewer has no OpenGL window");
    CSorvexViewerCtrl& viewer = *Viewers()[0];

    ctrl.SetCaptionHeight(30);
    if (!ctrl.ProjectLoad(demo.c_str())) {
        Fail("the demo territory did not open");
        return 1;
    }
    // The map settings the program hands over after the load, from an ini
    // that sets none of them: its defaults.
    {
        const LauncherSettings d = ReadLauncherSettings((vortana::HomeFolder() / "no-such.ini").c_str());
        ctrl.SetCatalogConnection(d.serverUrl.c_str(), d.serverType, d.helpUrl.c_str(), d.serverPassword.c_str(),
                                  d.serverImageType, d.serverImageQuality, d.serverSrs.c_str());
    }
    Pump(1500);

    // South of the island, looking north and a little down: the labels
    // stand above their points.
    {
        double x = 0, y = 0, z = 0, heading = 0, roll = 0, pitch = 0, cv = 0, ch = 0;
        ctrl.Viewer1().GetFlightAttitude(&x, &y, &z, &heading, &roll, &pitch, &cv, &ch);
        std::printf("start attitude: %.0f %.0f %.0f heading %.1f roll %.1f pitch %.1f camera %.1f %.1f\n", x, y, z,
                    heading, roll, pitch, cv, ch);
        ctrl.Viewer1().SetFlightAttitude(cx, cy - 0.8 * r, 0.25 * r + terrain.MaximumHeight(), 0, 0, 0, 345, 0);
    }

    // The theme and its labels through the panel, as its buttons do: the
    // add-shapefile and labels dialogs answer as a user would.
    COverlayDialogs dialogs;
    const fs::path* adding = &shp;
    dialogs.addShapefile = [&](OverlayShapefileChoice& c) {
        c.path = adding->c_str();
        c.title = adding == &shp ? "Cime" : "Laghi";
        c.description = "Prova";
        return true;
    };
    // The points blue (a new theme's colour is drawn by chance and could be
    // the labels' yellow), the lake red.
    dialogs.legend = [](CThemeLegend& l, const std::vector<CString>&) {
        if (auto* points = dynamic_cast<CPointThemeLegend*>(&l)) {
            points->m_singleColour = 0xFF0000;
            return true;
        }
        auto* p = dynamic_cast<CPolygonThemeLegend*>(&l);
        if (!p) return false;
        p->m_singleFillColour = 255;
        p->m_singleBorderColour = 255;
        return true;
    };
    dialogs.labels = [&](const std::vector<CString>& attributes, OverlayLabelChoice& c) {
        bool listed = false;
        for (const CString& a : attributes) listed = listed || a == "NOME";
        if (!listed) Fail("the labels dialog was not offered the attribute NOME");
        c.on = true;
        c.attribute = "NOME";
        c.colour = kLabelColour;
        c.dimension = 10;
        return true;
    };
    dialogs.ask = [](const CString&) { return true; };
    dialogs.tell = [](const CString& m) { Fail(std::string("the panel said: ") + m.c_str()); };
    bool ran = false, lakeAdded = false;
    CString theme;
    ctrl.SetOverlayPanelRunner([&](CDlgOverlayData& panel) {
        ran = true;
        panel.SetDialogs(dialogs);
        panel.OnAddShapefile();
        if (panel.Themes().empty()) return;
        const int index = int(panel.Themes().size()) - 1;
        theme = panel.Themes()[size_t(index)].name;
        panel.SelectTheme(index);
        panel.OnLegend();
        panel.OnLabels();
        // The lake, red through the legend dialog.
        adding = &lake;
        panel.OnAddShapefile();
        if (int(panel.Themes().size()) != index + 2) return;
        panel.SelectTheme(index + 1);
        panel.OnLegend();
        lakeAdded = true;
        // The panel as the user sees it with the two themes, for a look.
        panel.show();
        Pump(400);
        panel.grab().save(QString::fromStdString(out + "/labels-overlay-panel.png"));
        panel.hide();
    });
    ctrl.OnVectorSettings();
    for (int k = 0; k < 40 && !ran; ++k) Pump(100);
    if (!ran || theme.IsEmpty() || !lakeAdded) {
        Fail("the overlay panel did not run or did not add both themes");
        return 1;
    }
    // The vector panel open (it narrows the viewer), the view before the
    // theme is ticked.
    if (!ctrl.IsVectorOpen()) ctrl.OnVectorPanel();
    Pump(500);
    const QImage before = Settled(ctrl, out + "/labels-before.png");

    // Where each label will stand: above its point by the pass's rule (20
    // times the dimension plus 30 over the terrain), 16 times the dimension
    // plus 20 high, as wide as its picture's proportions make it (the
    // control's own label picture of the name), centred on the point.
    const int dimension = 10;
    std::vector<QRect> boxes;
    for (const Feature& f : features) {
        const double z = viewer.TinEvaluate(f.x, f.y);
        const double base = z + 20.0 * dimension + 30.0, top = base + 16.0 * dimension + 20.0;
        double bx, by, tx, ty;
        if (!Project(viewer, before.height(), f.x, f.y, base, bx, by) ||
            !Project(viewer, before.height(), f.x, f.y, top, tx, ty)) {
            Fail(std::string("the label of ") + f.name + " is behind the camera");
            return 1;
        }
        const QImage picture = ctrl.MakeLabelBitmap(f.name, kLabelColour, nullptr, nullptr);
        const double h = std::abs(by - ty), w = h * picture.width() / std::max(1, picture.height());
        // A few pixels around for the filtering and the rounding.
        const QRect box(int(bx - w / 2 - 3), int(std::min(by, ty) - 3), int(w + 6), int(h + 6));
        boxes.push_back(box);
        std::printf("label %s expected in (%d..%d, %d..%d)\n", f.name, box.left(), box.right(), box.top(),
                    box.bottom());
    }

    // The lake's corners on screen, at the terrain's height.
    QRect lakeBox;
    {
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        for (double dx : {-half, half})
            for (double dy : {-half, half}) {
                double px, py;
                if (!Project(viewer, before.height(), lx + dx, ly + dy, viewer.TinEvaluate(lx + dx, ly + dy), px, py)) {
                    Fail("the lake is behind the camera");
                    return 1;
                }
                x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
            }
        lakeBox = QRect(QPoint(int(x0), int(y0)), QPoint(int(x1), int(y1)));
        std::printf("lake expected in (%d..%d, %d..%d)\n", lakeBox.left(), lakeBox.right(), lakeBox.top(),
                    lakeBox.bottom());
        if (lakeBox.width() < 30 || !before.rect().contains(lakeBox)) Fail("the lake is not well in view");
    }

    // Ticked in the vector panel's catalogue. The label pass runs every two
    // seconds; the locator orders the labels by distance in between.
    ctrl.OnSelectAllThemes();
    std::printf("visible layers: \"%s\"\n", ctrl.Catalog1().GetVisibleLayers().c_str());
    const QImage shown = Settled(ctrl, out + "/labels-shown.png", [&](const QImage& img) {
        if (img.size() != before.size()) return false;
        for (const QRect& box : boxes)
            if (CountYellow(img, box) * 5 < long(box.width()) * box.height()) return false;
        return CountRed(img, lakeBox) > 0;
    });

    // The lake drapes the terrain red (its middle, leaving the filtered
    // edges), with the program's default map settings; it was not red before.
    {
        const QRect middle = lakeBox.adjusted(lakeBox.width() / 5, lakeBox.height() / 5, -lakeBox.width() / 5,
                                              -lakeBox.height() / 5);
        const long area = long(middle.width()) * middle.height();
        const long red = CountRed(shown, middle), redBefore = CountRed(before, lakeBox);
        std::printf("lake: %ld of %ld pixels of its middle red; %ld red before\n", red, area, redBefore);
        if (red * 10 < area * 9) Fail("the lake does not drape the terrain red");
        if (redBefore > 0) Fail("red where the lake lies before it was ticked");
    }

    long yellowInLabels = 0;
    std::vector<long> yellows;
    for (size_t i = 0; i < features.size(); ++i) {
        const Feature& f = features[i];
        const QRect box = boxes[i].intersected(shown.rect());
        const long yellow = CountYellow(shown, box);
        yellowInLabels += yellow;
        yellows.push_back(yellow);
        // Text: dark pixels in the label's middle (its border, also dark,
        // runs along the edge).
        long text = 0;
        const QRect middle = box.adjusted(box.width() / 6, box.height() / 4, -box.width() / 6, -box.height() / 4);
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x) text += Dark(shown.pixel(x, y));
        const long area = long(box.width()) * box.height();
        std::printf("label %s: %ld of %ld pixels the label colour, %ld of %ld in the middle text; before: %ld yellow\n",
                    f.name, yellow, area, text, long(middle.width()) * middle.height(), CountYellow(before, box));
        // The fill shows around the text: a good part of the box.
        if (yellow * 5 < area) Fail(std::string("too little label colour above ") + f.name);
        if (text * 12 < long(middle.width()) * middle.height()) Fail(std::string("no text in the label of ") + f.name);
        if (CountYellow(before, box) > 0) Fail(std::string("label colour before the theme was ticked at ") + f.name);
    }
    // The long name's label is the largest.
    if (yellows.size() == 3 && !(yellows[1] > 2 * yellows[0] && yellows[1] > 2 * yellows[2]))
        Fail("the longest name does not have the largest label");
    // Nothing of the label colour away from the features.
    long yellowElsewhere = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            bool inBox = false;
            for (const QRect& b : boxes) inBox = inBox || b.contains(x, y);
            if (!inBox) yellowElsewhere += LabelYellow(shown.pixel(x, y));
        }
    std::printf("label colour: %ld pixels above the features, %ld elsewhere\n", yellowInLabels, yellowElsewhere);
    if (yellowElsewhere > 0) Fail("label colour where the theme has no feature");

    // The whole control with its vector panel, for a look.
    window.grab().save(QString::fromStdString(out + "/labels-window.png"));

    // The view saved as the camera button saves it: the same drape and
    // labels in the file.
    {
        const std::string file = out + "/labels-saved-view.bmp";
        std::error_code removeError;
        fs::remove(file, removeError);
        const QImage saved = ctrl.Viewer1().ViewSave(file.c_str()) ? QImage(QString::fromStdString(file)) : QImage();
        saved.save(QString::fromStdString(out + "/labels-saved-view.png"));
        if (saved.isNull() || saved.size() != shown.size()) {
            Fail("the view was not saved at the viewer's size");
        } else {
            const QRect middle = lakeBox.adjusted(lakeBox.width() / 5, lakeBox.height() / 5, -lakeBox.width() / 5,
                                                  -lakeBox.height() / 5);
            const long red = CountRed(saved, middle), area = long(middle.width()) * middle.height();
            long yellow = 0;
            for (const QRect& box : boxes) yellow += CountYellow(saved, box);
            std::printf("saved view: %ld of %ld of the lake's middle red, %ld label pixels\n", red, area, yellow);
            if (red * 10 < area * 9) Fail("the saved view lacks the lake's drape");
            if (yellow * 10 < yellowInLabels * 9) Fail("the saved view lacks the labels");
        }
        fs::remove(file, removeError);
    }

    // Unticked: the labels leave the viewer.
    ctrl.OnSelectNoThemes();
    const QImage unticked = Settled(ctrl, out + "/labels-unticked.png",
                                    [&](const QImage& img) {
                                        return CountYellow(img, img.rect()) == 0 && CountRed(img, lakeBox) == 0;
                                    });
    const long left = CountYellow(unticked, unticked.rect());
    std::printf("after unticking: %ld pixels of the label colour, %ld red on the lake\n", left,
                CountRed(unticked, lakeBox));
    if (left > 0) Fail("labels stay after the theme was unticked");
    if (CountRed(unticked, lakeBox) > 0) Fail("the lake stays after its theme was unticked");

    // The second viewer: side by side, the theme ticked in its catalogue (the
    // strip's second tab); its labels come with the same pass, in viewer 5005.
    {
        ctrl.OnDoubleViewer();
        for (int k = 0; k < 100 && !(Viewers()[1]->HasWindowTarget() && Viewers()[1]->GetScene().IsLoaded()); ++k)
            Pump(50);
        if (!Viewers()[1]->HasWindowTarget()) Fail("the second viewer has no OpenGL window");
        ctrl.Viewer2().SetFlightAttitude(cx, cy - 0.8 * r, 0.25 * r + terrain.MaximumHeight(), 0, 0, 0, 345, 0);
        auto secondPicture = [&] {
            QWidget* site = ctrl.Viewer2().GetSafeHwnd();
            QScreen* screen = QGuiApplication::primaryScreen();
            const QPoint at = site->mapToGlobal(QPoint(0, 0));
            return screen->grabWindow(0, at.x(), at.y(), site->width(), site->height()).toImage().convertToFormat(
                QImage::Format_RGB32);
        };
        if (CCustomTabCtrl* tabs = ctrl.TabStrip()) {
            tabs->SetCurSel(1);
            ctrl.OnCatalogTabChanged(1);
        }
        Pump(1500);
        const QImage unlabelled = secondPicture();
        if (windowed_viewers::DistinctColours(unlabelled) < 200) Fail("no terrain in the second viewer");
        if (CountYellow(unlabelled, unlabelled.rect()) > 0 || CountRed(unlabelled, unlabelled.rect()) > 0)
            Fail("labels or the lake in the second viewer before its catalogue ticked them");
        ctrl.OnSelectAllThemes();
        std::printf("visible in the second catalogue: \"%s\"\n", ctrl.Catalog2().GetVisibleLayers().c_str());
        QImage second;
        for (int k = 0; k < 60; ++k) {
            Pump(250);
            second = secondPicture();
            if (CountYellow(second, second.rect()) > 500 && CountRed(second, second.rect()) > 500) break;
        }
        second.save(QString::fromStdString(out + "/labels-second-viewer.png"));
        const long yellow = CountYellow(second, second.rect()), red = CountRed(second, second.rect());
        std::printf("second viewer: %ld label pixels, %ld red\n", yellow, red);
        if (yellow < 500) Fail("no labels in the second viewer");
        if (red < 500) Fail("no lake in the second viewer");
        ctrl.OnSelectNoThemes();
        Pump(300);
    }

    ctrl.ProjectUnload();
    ctrl.OnDestroy();
    ctrl.Viewer1().DestroyWindow();
    ctrl.Viewer2().DestroyWindow();
    Viewers().clear();
    plugin::SetMessageBoxHook(nullptr);
    std::printf("%d failures\n", g_failures);
    return g_failures ? 1 : 0;
}
