// The control's window with each catalogue source, drawn off screen to
// PNG files: the raster exchange themes, a map server's maps and layers,
// and a vector project with its legend symbols.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>

#include "HttpTestServer.h"
#include "PindraTestSupport.h"
#include "PindraWnd.h"
#include "SourcesTestSupport.h"

using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;
namespace fs = std::filesystem;

namespace {

// Qt allows one application object per process, so an existing one is reused. A new one is never
// deleted, and argc and argv are static because QApplication keeps referring to them.
QApplication* SourcesApp()
{
    static int argc = 1;
    static char name[] = "pindra_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app =
        qobject_cast<QApplication*>(QApplication::instance()) ? qobject_cast<QApplication*>(QApplication::instance())
                                                              : new QApplication(argc, argv);
    return app;
}

class SourcesWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application has to exist before any widget is made.
        SourcesApp();
        wnd = std::make_unique<CPindraWnd>(&ctrl, &ticks);
        wnd->resize(300, 260);
        wnd->show();
    }
    QImage Picture(const char* file)
    {
        // The tree and window are laid out before the grab, so the picture shows the current
        // nodes.
        wnd->Tree()->SyncLayout();
        wnd->RecalcLayout(true);
        const QImage image = wnd->grab().toImage();
        QDir().mkpath(PINDRA_SNAPSHOT_DIR);
        EXPECT_TRUE(image.save(QString(PINDRA_SNAPSHOT_DIR) + "/" + file));
        return image;
    }
    // Sends a press and a release straight to the tree's viewport, at the centre of the item's
    // icon. sendEvent returns after delivery, so the effects can be checked at once.
    void Click(HTREEITEM item)
    {
        QWidget* vp = wnd->Tree()->viewport();
        const QPoint p = wnd->Tree()->IconRect(CQtCatalogTree::Q(item)).center();
        QMouseEvent press(QEvent::MouseButtonPress, p, vp->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(vp, &press);
        // The release names the left button as its cause but reports no button still held, unlike
        // the press.
        QMouseEvent release(QEvent::MouseButtonRelease, p, vp->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(vp, &release);
    }

    // The window holds pointers to the timers and the control, so it is declared last and
    // destroyed first.
    CTickTimers ticks;
    CPindraCtrl ctrl;
    std::unique_ptr<CPindraWnd> wnd;
};

}  // namespace

TEST_F(SourcesWindow, RasterExchangeThemes)
{
    // Every request gets the same reply, with five lines per theme. The empty title of "catasto"
    // must keep its line, or the lines after it would shift.
    HttpTestServer server([](const HttpRequest&) {
        HttpReply r;
        r.body = "orto2020\nOrtofoto 2020\n1000 2000 9000 8000\n0.5 24\nEPSG:3003\n"
                 "dtm\nModello del terreno\n1000 2000 9000 8000\n5 16\nEPSG:3003\n"
                 "catasto\n\n1000 2000 9000 8000\n0.2 8\nEPSG:3003\n";
        return r;
    });
    ASSERT_TRUE(ctrl.ConnectToPellix(server.BaseUrl(), "mario", "segreto"));
    // Index 1 is the second theme, "dtm"; after the click it is the only visible layer.
    Click(ctrl.Nodes()[1]->item);
    EXPECT_EQ(ctrl.GetVisibleLayers().str(), "dtm");
    Picture("pindra-pellix.png");
}

TEST_F(SourcesWindow, MapServerMapsAndLayers)
{
    const fs::path root = vortana::DataFolder() / "pindra-ui-maps";
    fs::remove_all(root);
    srctest::WriteAll(root / "Maps.map", "1\nbase\nCarta di base\n2\ntematica\nCarta tematica\n");
    // Each layer takes two lines, its name and its flags. "edifici" starts with 0 and is missing
    // from the visible layers expected below, while the two that start with 1 are there.
    srctest::WriteAll(root / "base.txt", "strade\n1 1\nedifici\n0 1\nidrografia\n1\n");
    srctest::WriteAll(root / "tematica.txt", "uso_suolo\n1 1\n");
    for (const char* layer : {"strade", "edifici", "idrografia", "uso_suolo"})
        srctest::WriteAll(root / layer / (std::string(layer) + ".txt"), "2\nLAY\n0\n0\n10\n10\n");
    ASSERT_TRUE(ctrl.ConnectToServerMap(root.string()));
    Click(ctrl.Nodes()[0]->item);
    // The map's name comes first, then its layers, with "idrografia" before "strade" although the
    // file lists them the other way round.
    EXPECT_EQ(ctrl.GetVisibleLayers().str(), "base\nidrografia\nstrade");
    Picture("pindra-servermap.png");
}

TEST_F(SourcesWindow, VectorProjectWithLegendSymbols)
{
    srctest::Project project;
    // The three numbers are points, arcs and polygons, so this is a line theme with 3 arcs; the
    // themes below have 4 points and 2 polygons.
    srctest::Theme roads{"Strade", "Rete stradale", "", 0, 3, 0, {}};
    roads.classes.push_back({"Autostrade", 220, 40, 40, 3, 1, "", true});
    roads.classes.push_back({"Statali", 240, 160, 0, 2, 0, "", true});
    project.themes.push_back(roads);
    project.themes.push_back({"Pozzi", "Pozzi", "", 4, 0, 0, {{"", 0, 90, 230, 1, 0, "", true}}});
    project.themes.push_back({"Boschi", "Boschi", "", 0, 0, 2, {{"Latifoglie", 30, 160, 60, 1, 0, "", true}}});
    // Declared after the project and before the control and window, so destruction runs window,
    // control, engine, project and nothing outlives what it points to.
    srctest::EngineInstalled engine(&project);
    // A control whose window made its map control before the engine: a
    // new window, so the map control is made with the engine in place.
    wnd.reset();
    CPindraCtrl velk;
    CPindraWnd window(&velk, &ticks);
    window.resize(300, 300);
    window.show();
    ASSERT_TRUE(velk.ConnectToVelk("0\nAlta risoluzione\nBassa risoluzione"));
    velk.SelectAll();
    window.Tree()->SyncLayout();
    window.RecalcLayout(true);
    const QImage image = window.grab().toImage();
    QDir().mkpath(PINDRA_SNAPSHOT_DIR);
    ASSERT_TRUE(image.save(QString(PINDRA_SNAPSHOT_DIR) + "/pindra-velk.png"));
    // The motorway symbol's colour where its icon is drawn; its white
    // ground shows the tree's background.
    HTREEITEM motorways = window.CatalogTree()->GetChildItem(velk.Nodes()[0]->item);
    const QRect icon = window.Tree()->IconRect(CQtCatalogTree::Q(motorways));
    // The icon's rectangle is in viewport coordinates, while the image covers the whole window, so
    // the corner is mapped before pixels are read.
    const QPoint origin = window.Tree()->viewport()->mapTo(&window, icon.topLeft());
    // (12, 12) lies inside the symbol's square, which covers 4 to 19 both ways, so it has the
    // class colour.
    EXPECT_EQ(image.pixelColor(origin + QPoint(12, 12)), QColor(220, 40, 40));
    // (1, 12) lies left of the square, where the bitmap file is white, so grey here proves that
    // the white was not drawn.
    EXPECT_EQ(image.pixelColor(origin + QPoint(1, 12)), QColor(83, 83, 83));
}
