/*
 * Drives the curve settings dialog as a user would and checks the record it hands back. Widgets
 * are looked up by object names that are numeric ids, with "1" for OK and "2" for cancel. Most
 * tests show a dialog without a modal loop, click through it and read Info(); the last one goes
 * through DialogSetup and the installed hook. App() has to run first in a test, because Qt widgets
 * need an application object.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTimer>
#include <cstdlib>
#include <functional>

#include "Qzgeom.h"
#include "QzgeomCurveDlg.h"

namespace {

// Creates the application on first use and returns the existing one afterwards. argc and argv are
// static because QApplication keeps referring to them for as long as it lives.
QApplication* App()
{
    static int argc = 1;
    static char name[] = "geometry_tests";
    static char* argv[] = {name, nullptr};
    // The offscreen platform lets the tests run without a display; the 0 passed to setenv leaves a
    // platform already chosen in the environment alone.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QApplication(argc, argv);
    }
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// The dialog under test, shown (not run modally) so visibility can be read.
struct Dialog {
    Dialog(const CQzgeomCurve2dInfo& info, int arcs = 1, int polygons = 1, int selection = 1)
        : dlg(info, arcs, polygons, selection)
    {
        // Errors are collected in a list, so a refused input can be counted by the test. The
        // lambda holds this, so a Dialog must stay where it was built.
        dlg.showError = [this](QWidget*, const QString& text) { errors << text; };
        dlg.show();
    }
    template <typename T>
    T* Get(const char* id)
    {
        T* w = dlg.findChild<T*>(QString::fromLatin1(id));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    // isHidden tells whether the widget itself was hidden, independent of the state of its
    // parents.
    bool Shown(const char* id) { return !Get<QWidget>(id)->isHidden(); }
    void Page(int p) { Get<QTabBar>("21000")->setCurrentIndex(p); }
    // click() acts like a mouse press: it toggles a checkable button, does nothing on a disabled
    // one, and still works on a hidden one.
    void Click(const char* id) { Get<QPushButton>(id)->click(); }
    void Ok() { Click("1"); }

    CQzgeomCurveDlg dlg;
    QStringList errors;
};

CQzgeomCurve2dInfo WithType(int type)
{
    CQzgeomCurve2dInfo info;
    info.m_type = type;
    return info;
}

}  // namespace

TEST(CurveDialog, OpensOnNaturalPageAndConfirmsANaturalKind)
{
    App();
    struct Case {
        int type, expected;
    };
    // Kinds 1, 2 and 3 come back as they were. Bezier (0), TCB (6) and B-spline (7) have no button
    // on the natural page, where the dialog opens, so confirming there yields kind 1.
    const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {6, 1}, {7, 1}};
    for (const auto& c : cases) {
        Dialog d(WithType(c.type));
        EXPECT_EQ(d.Get<QTabBar>("21000")->currentIndex(), 0);
        EXPECT_EQ(d.Get<QTabBar>("21000")->count(), 4);
        EXPECT_EQ(d.Get<QTabBar>("21000")->tabText(0), QString::fromUtf8("Spline naturali"));
        EXPECT_EQ(d.dlg.windowTitle(),
                  QString::fromUtf8("Impostazioni per la generazione delle curve di approssimazione..."));
        // 21020 is the check for arcs; 21026, the one for polygons, stays off, hence the 1 and 0
        // expected below.
        d.Click("21020");
        d.Ok();
        EXPECT_EQ(d.dlg.result(), QDialog::Accepted);
        EXPECT_EQ(d.dlg.Info().m_type, c.expected) << "from kind " << c.type;
        EXPECT_EQ(d.dlg.ApplyArcs(), 1);
        EXPECT_EQ(d.dlg.ApplyPolygons(), 0);
    }
}

TEST(CurveDialog, OkNeedsAnApplyCheck)
{
    App();
    Dialog d(CQzgeomCurve2dInfo{});
    QPushButton* ok = d.Get<QPushButton>("1");
    EXPECT_FALSE(ok->isEnabled());
    // The first click sets the check and enables OK, the second clears it and disables OK again.
    d.Click("21026");
    EXPECT_TRUE(ok->isEnabled());
    d.Click("21026");
    EXPECT_FALSE(ok->isEnabled());

    // Both apply checks disabled by the caller: the dialog can only be cancelled.
    Dialog locked(CQzgeomCurve2dInfo{}, 0, 0);
    EXPECT_FALSE(locked.Get<QPushButton>("21020")->isEnabled());
    EXPECT_FALSE(locked.Get<QPushButton>("21026")->isEnabled());
    // The check is disabled, so this click must change nothing and OK stays off.
    locked.Click("21020");
    EXPECT_FALSE(locked.Get<QPushButton>("1")->isEnabled());
}

TEST(CurveDialog, SelectionCheckHiddenClearsTheFlag)
{
    App();
    CQzgeomCurve2dInfo info;
    // Starts as true, so the hidden case proves that the flag is cleared and the shown case that
    // it is kept.
    info.m_selectionOnly = true;
    Dialog hidden(info, 1, 1, 0);
    EXPECT_FALSE(hidden.Shown("21003"));
    hidden.Click("21020");
    hidden.Ok();
    EXPECT_FALSE(hidden.dlg.Info().m_selectionOnly);

    Dialog shown(info, 1, 1, 1);
    EXPECT_TRUE(shown.Shown("21003"));
    EXPECT_TRUE(shown.Get<QCheckBox>("21003")->isChecked());
    shown.Click("21020");
    shown.Ok();
    EXPECT_TRUE(shown.dlg.Info().m_selectionOnly);
}

TEST(CurveDialog, DetailRange)
{
    App();
    struct Case {
        const char* text;
        bool accepted;
        double value;
    };
    // Both limits, 1 and 100, are accepted, and so are blanks around the number. Values outside,
    // other text and an empty field are refused.
    const Case cases[] = {{"1", true, 1}, {"100", true, 100}, {" 2.5 ", true, 2.5},
                          {"0.5", false, 0}, {"101", false, 0}, {"abc", false, 0}, {"", false, 0}};
    for (const auto& c : cases) {
        Dialog d(CQzgeomCurve2dInfo{});
        d.Click("21020");
        d.Get<QLineEdit>("21001")->setText(QString::fromUtf8(c.text));
        // Drops anything reported while the text was being set, so the count below covers the OK
        // click alone.
        d.errors.clear();
        d.Ok();
        if (c.accepted) {
            EXPECT_EQ(d.dlg.result(), QDialog::Accepted) << c.text;
            EXPECT_EQ(d.dlg.Info().m_detail, c.value);
            EXPECT_TRUE(d.errors.isEmpty());
        } else {
            // A refused value leaves the dialog open with one error, and the detail in the record
            // stays at 2.0.
            EXPECT_NE(d.dlg.result(), QDialog::Accepted) << c.text;
            EXPECT_TRUE(d.dlg.isVisible()) << c.text;
            EXPECT_EQ(d.errors.size(), 1) << c.text;
            EXPECT_EQ(d.dlg.Info().m_detail, 2.0);
        }
    }
}

TEST(CurveDialog, SlidersClampAndScale)
{
    App();
    CQzgeomCurve2dInfo info;
    // Sliders hold hundredths within 1 to 100: 0.001 is raised to 1, 5.0 is cut to 100 and 0.37
    // becomes 37. Confirming divides by 100 again, so the record receives 0.01, 1.0 and 0.37.
    info.m_tension = 0.001f;
    info.m_continuity = 5.0f;
    info.m_bias = 0.37f;
    Dialog d(info);
    EXPECT_EQ(d.Get<QSlider>("21019")->value(), 1);
    EXPECT_EQ(d.Get<QSlider>("21021")->value(), 100);
    EXPECT_EQ(d.Get<QSlider>("21022")->value(), 37);
    EXPECT_EQ(d.Get<QSlider>("21019")->minimum(), 1);
    EXPECT_EQ(d.Get<QSlider>("21019")->maximum(), 100);
    EXPECT_EQ(d.Get<QSlider>("21019")->tickInterval(), 10);
    // Confirming on page 3 is what sets the kind to TCB.
    d.Page(3);
    d.Click("21020");
    d.Ok();
    EXPECT_EQ(d.dlg.Info().m_type, Curve2dTCB);
    EXPECT_FLOAT_EQ(d.dlg.Info().m_tension, 0.01f);
    EXPECT_FLOAT_EQ(d.dlg.Info().m_continuity, 1.0f);
    EXPECT_FLOAT_EQ(d.dlg.Info().m_bias, 0.37f);
}

TEST(CurveDialog, PagesShowTheirControls)
{
    App();
    Dialog d(CQzgeomCurve2dInfo{});
    struct Case {
        int page;
        bool natural, attraction, order, sliders;
    };
    // Page 0 comes first and last, so controls of the other pages that were left visible on the
    // way back would be noticed.
    const Case cases[] = {{0, true, false, false, false},
                          {1, false, true, false, false},
                          {2, false, true, true, false},
                          {3, false, false, false, true},
                          {0, true, false, false, false}};
    for (const auto& c : cases) {
        d.Page(c.page);
        SCOPED_TRACE(c.page);
        for (const char* id : {"21002", "21005", "21006", "21007"}) EXPECT_EQ(d.Shown(id), c.natural) << id;
        for (const char* id : {"21008", "21009", "21010", "21011"}) EXPECT_EQ(d.Shown(id), c.attraction) << id;
        for (const char* id : {"21012", "21013", "21014", "21015"}) EXPECT_EQ(d.Shown(id), c.order) << id;
        for (const char* id : {"21016", "21019", "21023", "21018", "21022", "21025"})
            EXPECT_EQ(d.Shown(id), c.sliders) << id;
        // The detail field and the arcs check belong to all four pages.
        EXPECT_TRUE(d.Shown("21001"));
        EXPECT_TRUE(d.Shown("21020"));
    }
}

TEST(CurveDialog, RadioGroupsFollowAndSetTheRecord)
{
    App();
    CQzgeomCurve2dInfo info;
    // Neither 7 nor 5 is a valid choice; the dialog is expected to preselect the highest one,
    // order 4 and attraction 2.
    info.m_degree = 7;
    info.m_attraction = 5;
    Dialog d(info);
    EXPECT_TRUE(d.Get<QPushButton>("21015")->isChecked());  // "4"
    EXPECT_TRUE(d.Get<QPushButton>("21011")->isChecked());  // "Alta"

    struct Case {
        int page;
        const char* attraction;
        const char* order;
        int type, attractionValue, degree;
    };
    // The order buttons 21013 to 21015 stand for 2 to 4, the attraction buttons 21009 to 21011 for
    // 0 to 2. In the first row the order button is hidden on the Bezier page, yet its click is
    // still stored.
    const Case cases[] = {{1, "21010", "21013", Curve2dBezier, 1, 2},
                          {2, "21009", "21013", Curve2dBSpline, 0, 2},
                          {2, "21011", "21014", Curve2dBSpline, 2, 3},
                          {2, "21010", "21015", Curve2dBSpline, 1, 4}};
    for (const auto& c : cases) {
        Dialog e(info);
        e.Page(c.page);
        e.Click(c.attraction);
        e.Click(c.order);
        e.Click("21026");
        e.Ok();
        EXPECT_EQ(e.dlg.Info().m_type, c.type);
        EXPECT_EQ(e.dlg.Info().m_attraction, c.attractionValue);
        EXPECT_EQ(e.dlg.Info().m_degree, c.degree);
        EXPECT_EQ(e.dlg.ApplyPolygons(), 1);
    }
    Dialog closed(info);
    closed.Click("21007");
    closed.Click("21020");
    closed.Ok();
    EXPECT_EQ(closed.dlg.Info().m_type, Curve2dNaturalClosed);
}

TEST(CurveDialog, DialogSetupRunsModallyThroughTheHook)
{
    App();
    QzgeomUi_Install();

    // Finds the open dialog once it runs, edits it and presses a button.
    auto drive = [](std::function<void(CQzgeomCurveDlg*)> act) {
        // DialogSetup blocks until the dialog closes, so the actions are queued beforehand and the
        // zero timer fires inside the modal loop. act is captured by value because drive has
        // returned by then.
        QTimer::singleShot(0, [act] {
            auto* dlg = qobject_cast<CQzgeomCurveDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            act(dlg);
        });
    };

    CQzgeomCurve2dInfo info;
    info.m_type = Curve2dTCB;
    // 9 is neither 0 nor 1, so it shows whether the call wrote the check states.
    int arcs = 9, polygons = 9;
    drive([](CQzgeomCurveDlg* dlg) {
        dlg->findChild<QTabBar*>("21000")->setCurrentIndex(1);
        dlg->findChild<QPushButton*>("21011")->click();
        dlg->findChild<QLineEdit*>("21001")->setText("4");
        dlg->findChild<QPushButton*>("21026")->click();
        dlg->findChild<QPushButton*>("1")->click();
    });
    EXPECT_EQ(info.DialogSetup(1, 1, 1, &arcs, &polygons), 1);
    EXPECT_EQ(info.m_type, Curve2dBezier);
    EXPECT_EQ(info.m_attraction, 2);
    EXPECT_EQ(info.m_detail, 4.0);
    EXPECT_EQ(arcs, 0);
    EXPECT_EQ(polygons, 1);

    // Cancel changes neither the record nor the pointed values.
    drive([](CQzgeomCurveDlg* dlg) {
        dlg->findChild<QTabBar*>("21000")->setCurrentIndex(2);
        dlg->findChild<QPushButton*>("21020")->click();
        dlg->findChild<QPushButton*>("2")->click();
    });
    // The queued actions have not run yet; they start inside the next DialogSetup call, after this
    // reset.
    arcs = polygons = 9;
    EXPECT_EQ(info.DialogSetup(1, 1, 1, &arcs, &polygons), 0);
    EXPECT_EQ(info.m_type, Curve2dBezier);
    EXPECT_EQ(arcs, 9);
    EXPECT_EQ(polygons, 9);
}
