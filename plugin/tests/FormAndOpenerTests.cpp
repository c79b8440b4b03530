// The form-control base and opening documents with the user's program.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "FormControl.h"
#include "Home.h"
#include "OpenWithProgram.h"
#include "PluginSettings.h"
#include "PluginTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Checks the form-control base through small subclasses, and the opening of documents through a
// shell script that records its arguments. The form tests place a control window in a container
// widget and pump the event loop by hand, because the initial update is queued and runs only from
// there. The opener fixture writes the script, stores its path in the plugin's profile, and
// compares the record the script leaves with the target that was passed.
class TwoBoxes : public CFormControl {
public:
    TwoBoxes() : CFormControl(7, true, QSize(120, 40)) {}
    // The boxes are children of the form, so Qt deletes them with it. Their ids are what
    // GetDlgItem looks up, and before the window is created it finds nothing.
    bool BuildTemplate() override
    {
        first = new QLineEdit(this);
        second = new QLineEdit(this);
        SetDlgCtrlID(first, 1001);
        SetDlgCtrlID(second, 1002);
        return true;
    }
    void OnInitialUpdate() override { ++updates; }
    QLineEdit* first = nullptr;
    QLineEdit* second = nullptr;
    int updates = 0;
};

}  // namespace

TEST(FormControl, OneQueuedInitialUpdatePerWindowCreation)
{
    TestApp();
    QWidget container;
    // Declared after the container so that it is destroyed first: a QWidget deletes the children
    // it still has, and this form is on the stack.
    TwoBoxes form;
    EXPECT_EQ(form.GetDlgItem(1001), nullptr);
    ASSERT_TRUE(form.CreateControlWindow(&container, QRect(5, 5, 300, 200)));
    EXPECT_EQ(form.updates, 0);
    // A second call while the window exists must not queue another update, so the count below is 1
    // and not 2.
    form.CreateControlWindow(&container, QRect(5, 5, 300, 200));
    QCoreApplication::processEvents();
    EXPECT_EQ(form.updates, 1);
    EXPECT_EQ(form.GetDlgItem(1002), form.second);
    EXPECT_EQ(CFormControl::GetDlgCtrlID(form.first), 1001);

    // A window destroyed before its update runs gets none; a new one does.
    form.DestroyControlWindow();
    form.CreateControlWindow(&container, QRect(5, 5, 300, 200));
    form.DestroyControlWindow();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.updates, 1);
    form.CreateControlWindow(&container, QRect(5, 5, 300, 200));
    QCoreApplication::processEvents();
    EXPECT_EQ(form.updates, 2);

    EXPECT_EQ(form.OnSetExtent(QSize(500, 500)), QSize(120, 40));
    EXPECT_STREQ(form.GetCaption(), "PLXxsvr Control");
}

TEST(FormControl, ClicksDoNotActivateAndTabFollowsTheContainerChain)
{
    TestApp();
    QWidget container;
    auto* before = new QPushButton(QStringLiteral("prima"), &container);
    TwoBoxes form;
    form.CreateControlWindow(&container, QRect(0, 30, 300, 100));
    auto* after = new QPushButton(QStringLiteral("dopo"), &container);
    // The order is set link by link once the window exists, since the boxes are null until then
    // and Qt chains only widgets of one window.
    QWidget::setTabOrder(before, form.first);
    QWidget::setTabOrder(form.first, form.second);
    QWidget::setTabOrder(form.second, after);
    container.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.testAttribute(Qt::WA_ShowWithoutActivating));

    // The form sits at y = 30 in the container, so local (3, 3) is given as (3, 33).
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 33), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&form, &press);
    EXPECT_TRUE(press.isAccepted());
    EXPECT_NE(QApplication::focusWidget(), &form);

    // Tab from the last stop of the surface reaches the container's next
    // one; Shift+Tab from the first goes back to the one before.
    container.activateWindow();
    // Activation arrives as an event, and QApplication::focusWidget reports a widget only in the
    // active window.
    QCoreApplication::processEvents();
    form.second->setFocus();
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(form.second, &tab);
    EXPECT_EQ(QApplication::focusWidget(), after);
    form.first->setFocus();
    QKeyEvent backTab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    QApplication::sendEvent(form.first, &backTab);
    EXPECT_EQ(QApplication::focusWidget(), before);
}

TEST(FormControl, DesignViewDrawsTheTemplateFrameAndCaptionOnlyWithoutWindow)
{
    TestApp();
    struct Case {
        bool fixed;
        bool withWindow;
        bool boundsDrawn;
        bool frameDrawn;
    } cases[] = {{false, false, true, true}, {true, false, false, true}, {false, true, false, false}};
    for (const Case& c : cases) {
        QWidget container;  // outlives the form placed in it
        struct Form : CFormControl {
            explicit Form(bool fixed) : CFormControl(9, fixed, QSize(120, 60)) {}
        } form(c.fixed);
        if (c.withWindow) form.CreateControlWindow(&container, QRect(0, 0, 10, 10));
        QImage img(300, 200, QImage::Format_RGB32);
        img.fill(Qt::white);
        {
            QPainter p(&img);
            form.OnDraw(p, QRect(0, 0, 300, 200));
        }
        // Pixel (299, 199) is the far corner of the 300 x 200 bounds and lies well outside the 120
        // x 60 template, so black here is the outline of the bounds and not the template's frame.
        EXPECT_EQ(img.pixel(299, 199) == qRgb(0, 0, 0), c.boundsDrawn) << c.fixed << c.withWindow;
        // The sunken frame's shadow runs along the top of the template rectangle.
        EXPECT_EQ(img.pixel(60, 0) != qRgb(255, 255, 255), c.frameDrawn) << c.fixed << c.withWindow;
        EXPECT_EQ(img.pixel(1, 30) != qRgb(255, 255, 255), c.frameDrawn) << "and down its left side";
        // The scan covers x 10 to 109 and y 10 to 29, inside the frame lines; one non-white pixel
        // is enough, so the font does not matter.
        bool text = false;
        for (int y = 10; y < 30 && !text; ++y)
            for (int x = 10; x < 110 && !text; ++x) text = img.pixel(x, y) != qRgb(255, 255, 255);
        EXPECT_EQ(text, c.frameDrawn) << "caption at (10, 10)";
    }
}

namespace {

class Opener : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        dir = vortana::DataFolder() / "opener-tests";
        fs::remove_all(dir);
        fs::create_directories(dir);
        // A recording opener: the count of its arguments, then each one.
        script = dir / "opener.sh";
        out = dir / "args.txt";
        const std::string o = out.string();
        // Writing to a .tmp file and renaming it means a waiting test does not see half a record.
        // One argument "a b" is recorded as 1, then a b, each on its own line.
        std::ofstream(script) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '" << o
                              << ".tmp' && mv '" << o << ".tmp' '" << o << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        plugin::WriteProfileString("Opener", script.c_str());
    }
    void TearDown() override
    {
        // The setting outlasts the fixture object, so it is reset before the script it names is
        // removed.
        plugin::WriteProfileString("Opener", "");
        fs::remove_all(dir);
    }
    std::string WaitForArgs() { return WaitForOpenerRecord(out); }
    fs::path dir, script, out;
};

}  // namespace

TEST_F(Opener, PathWithBlanksAndSemicolonIsOneUnchangedArgument)
{
    // A shell would split this name at its blanks and end the command at the semicolon. A recorded
    // count of 1 followed by the full path shows that it arrived as a single argument.
    const fs::path doc = dir / "guida utente; rm -rf x.pdf";
    std::ofstream(doc) << "%PDF";
    ASSERT_TRUE(plugin::OpenWithRegisteredProgram(doc.c_str(), 1));
    EXPECT_EQ(WaitForArgs(), "1\n" + doc.string() + "\n");
}

TEST_F(Opener, OnlyExistingFilesAndWebAddressesAreOpened)
{
    const struct {
        std::string target;
        bool opened;
    } cases[] = {
        {"https://example.org/aiuto.htm", true},
        {"HTTP://example.org/", true},
        {(dir / "missing.pdf").string(), false},
        {dir.string(), false},
        {"ftp://example.org/x", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Without this, the wait below could return the record of the previous case.
        fs::remove(out);
        EXPECT_EQ(plugin::OpenWithRegisteredProgram(c.target.c_str()), c.opened) << c.target;
        if (c.opened) {
            EXPECT_EQ(WaitForArgs(), "1\n" + c.target + "\n");
        }
    }
}
