// The catalogue deliverable in a Qt program, as the main control and the WMS
// chooser host it: made by ProgID through its registration record, given a
// site, filled from a WMS server on loopback. The tree shows in the site and
// a click on a layer's check box checks the layer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QTreeWidget>
#include <QWidget>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ControlRegistry.h"
#include "HttpTestServer.h"
#include "WindowedControl.h"

using vortana::test::HttpReply;
using vortana::test::HttpRequest;
using vortana::test::HttpTestServer;

namespace {

constexpr const char* kProgId = "PINDRA.PindraCtrl.1";

QApplication* App()
{
    static int argc = 1;
    static char name[] = "pindra_module_window_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

void RegisterModule()
{
    const pid_t child = fork();
    if (child == 0) {
        void* module = dlopen(PINDRA_MODULE, RTLD_NOW | RTLD_LOCAL);
        auto entry = module ? reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer")) : nullptr;
        _exit(entry && entry() == S_OK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::string Capabilities()
{
    auto layer = [](const std::string& name, const std::string& title, const std::string& inner = "") {
        return "<Layer queryable=\"1\"><Name>" + name + "</Name><Title>" + title + "</Title><SRS>EPSG:4326</SRS>" +
               inner + "</Layer>";
    };
    return "<?xml version=\"1.0\"?><WMT_MS_Capabilities version=\"1.1.1\"><Service><Name>OGC:WMS</Name>"
           "<Title>Prova</Title></Service><Capability><Request/>" +
           layer("isola", "Isola",
                 "<Style><Name>chiaro</Name><Title>Chiaro</Title></Style>"
                 "<Style><Name>scuro</Name><Title>Scuro</Title></Style>" +
                     layer("strade", "Strade") + layer("fiumi", "Fiumi")) +
           "</Capability></WMT_MS_Capabilities>";
}

QTreeWidgetItem* ItemTitled(QTreeWidget* tree, const QString& title)
{
    const auto found = tree->findItems(title, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

void Click(QWidget* w, QPoint p)
{
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    QApplication::processEvents();
}

CString Visible(IDispatch* c)
{
    COleVariant r;
    EXPECT_EQ(c->GetProperty(3, &r), S_OK);
    return r.vt == VT_BSTR ? CString(static_cast<const char*>(r.strVal)) : CString();
}

// Share of the picture's pixels that are the tree's dark grey background.
double BackgroundShare(const QImage& image)
{
    long n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == QColor(83, 83, 83)) ++n;
    return double(n) / (double(image.width()) * image.height());
}

}  // namespace

TEST(PindraModuleWindow, HeadlessWithoutASiteAndTheTreeInTheSiteWithOne)
{
    App();
    RegisterModule();
    HttpTestServer server([](const HttpRequest&) {
        HttpReply r;
        r.body = Capabilities();
        r.headers.emplace_back("Content-Type", "application/vnd.ogc.wms_xml");
        return r;
    });
    const DispArg url(COleVariant((server.BaseUrl() + "/wms").c_str()));

    HRESULT hr = E_FAIL;
    std::unique_ptr<IDispatch> headless = vortana::com::CreateControl(kProgId, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(vortana::com::WindowedControlOf(headless.get()));
    // Without a site the control answers as before, from its memory tree.
    COleVariant r;
    ASSERT_EQ(headless->CallMethod(5, {url}, &r), S_OK);
    EXPECT_TRUE(r.boolVal);
    EXPECT_EQ(headless->CallMethod(6, {}, &r), S_OK);  // select all
    EXPECT_EQ(Visible(headless.get()), "isola\nstrade\nfiumi");
    headless.reset();

    QWidget top;
    top.resize(320, 260);
    auto* site = new QWidget(&top);
    site->setGeometry(0, 0, 300, 240);
    top.show();
    std::unique_ptr<IDispatch> c = vortana::com::CreateControl(kProgId, &hr);
    ASSERT_TRUE(c);
    ASSERT_TRUE(vortana::com::WindowedControlOf(c.get())->AttachWindow(site));
    // A second site is refused: the window stays where it is.
    QWidget other;
    EXPECT_FALSE(vortana::com::WindowedControlOf(c.get())->AttachWindow(&other));
    ASSERT_EQ(c->CallMethod(5, {url}, &r), S_OK);
    ASSERT_TRUE(r.boolVal);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();

    auto* tree = site->findChild<QTreeWidget*>();
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->isVisible());
    EXPECT_EQ(tree->parentWidget()->size(), site->size());
    QTreeWidgetItem* roads = ItemTitled(tree, "Strade");
    QTreeWidgetItem* dark = ItemTitled(tree, "Scuro");
    ASSERT_TRUE(roads && dark);
    EXPECT_EQ(Visible(c.get()), "");

    QWidget* vp = tree->viewport();
    auto iconAt = [&](QTreeWidgetItem* item) {
        const QRect row = tree->visualItemRect(item);
        return QPoint(row.left() + 2 + tree->iconSize().width() / 2, row.center().y());
    };
    auto iconPicture = [&](QTreeWidgetItem* item) {
        const QPoint p = iconAt(item);
        return vp->grab(QRect(p.x() - 8, p.y() - 8, 16, 16)).toImage();
    };
    const QImage before = site->grab().toImage();
    QDir().mkpath("snapshots");
    before.save("snapshots/pindra-site.png");
    // The site is the catalogue's window: mostly its grey background, with
    // the light labels of the layers on it (the host's own empty widget
    // would be the default window colour everywhere).
    EXPECT_GT(BackgroundShare(before), 0.5);
    long light = 0;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            if (before.pixelColor(x, y).lightness() > 200) ++light;
    EXPECT_GT(light, 50);

    // A click on a layer's box checks the layer; its box is drawn anew.
    const QImage roadsOff = iconPicture(roads);
    Click(vp, iconAt(roads));
    EXPECT_EQ(Visible(c.get()), "strade");
    EXPECT_NE(iconPicture(roads), roadsOff);
    // A layer with styles, then one of its styles' radio: the layer is shown
    // with that style.
    QTreeWidgetItem* island = ItemTitled(tree, "Isola");
    ASSERT_TRUE(island);
    Click(vp, iconAt(island));
    EXPECT_EQ(Visible(c.get()).Left(5), "isola");
    Click(vp, iconAt(dark));
    EXPECT_EQ(Visible(c.get()).Left(11), "isola\\scuro");
    site->grab().toImage().save("snapshots/pindra-site-checked.png");

    // The control goes before its site, as the host does it.
    c.reset();
    EXPECT_FALSE(site->findChild<QTreeWidget*>());
}

TEST(PindraModuleWindow, ASiteHiddenAtAttachmentShowsTheTreeOnceShownAndPlaced)
{
    App();
    RegisterModule();
    QWidget top;
    top.resize(320, 480);
    auto* site = new QWidget(&top);
    site->setGeometry(0, 0, 100, 100);
    site->hide();
    top.show();
    HRESULT hr = E_FAIL;
    std::unique_ptr<IDispatch> c = vortana::com::CreateControl(kProgId, &hr);
    ASSERT_TRUE(c);
    ASSERT_TRUE(vortana::com::WindowedControlOf(c.get())->AttachWindow(site));
    QApplication::processEvents();
    COleVariant r;
    for (DISPID id : {8, 9, 6, 7}) EXPECT_EQ(c->CallMethod(id, {}, &r), S_OK);
    const DispArg none(COleVariant(""));
    c->CallMethod(13, {none}, &r);
    // The host places its site and shows it later, as the panels do.
    site->setGeometry(10, 10, 215, 398);
    site->show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    auto* tree = site->findChild<QTreeWidget*>();
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->isVisible());
    EXPECT_TRUE(tree->updatesEnabled());
    const QImage shot = site->grab().toImage();
    shot.save("snapshots/pindra-site-late.png");
    EXPECT_GT(BackgroundShare(shot), 0.5);
    c.reset();
}

// A host that attaches the catalogue to a hidden panel before its own window
// was ever shown, as the main control does with its panels: the window's
// first size stays pending until Qt delivers it at the panel's first showing
// (or at a grab), while Qt holds painting for that delivery. The tree, its
// viewport and the strips made then must paint afterwards: the site grabbed
// after the showing is mostly the tree's grey.
TEST(PindraModuleWindow, ATreeMadeAtThePanelsFirstShowingPaints)
{
    App();
    RegisterModule();
    for (const bool byGrab : {false, true}) {
        SCOPED_TRACE(byGrab ? "first size from a grab" : "first size from the showing");
        QWidget top;
        top.resize(320, 480);
        auto* site = new QWidget(&top);
        site->setGeometry(10, 10, 215, 398);
        site->hide();
        HRESULT hr = E_FAIL;
        std::unique_ptr<IDispatch> c = vortana::com::CreateControl(kProgId, &hr);
        ASSERT_TRUE(c);
        ASSERT_TRUE(vortana::com::WindowedControlOf(c.get())->AttachWindow(site));
        top.show();
        QApplication::processEvents();
        if (byGrab) (void)top.grab();
        site->show();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        auto* tree = site->findChild<QTreeWidget*>();
        ASSERT_TRUE(tree);
        for (QWidget* w : site->findChildren<QWidget*>())
            EXPECT_TRUE(w->updatesEnabled()) << w->metaObject()->className() << " " << w->objectName().toStdString();
        COleVariant r;
        for (DISPID id : {8, 9}) EXPECT_EQ(c->CallMethod(id, {}, &r), S_OK);
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        const QImage shot = site->grab().toImage();
        shot.save(byGrab ? "snapshots/pindra-first-grab.png" : "snapshots/pindra-first-show.png");
        EXPECT_GT(BackgroundShare(shot), 0.5);
        c.reset();
    }
}
