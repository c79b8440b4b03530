// Keyboard navigation of the form-control base: arrows and Tab past the
// surface's first or last stop, the default button's look, and where the
// focus lands when the control itself is given it.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "FormControl.h"
#include "PluginTestSupport.h"

namespace {

class ThreeStops : public CFormControl {
public:
    ThreeStops() : CFormControl(9, true, QSize(200, 40)) {}
    bool BuildTemplate() override
    {
        first = new QLineEdit(this);
        middle = new QPushButton(QStringLiteral("OK"), this);
        last = new QLineEdit(this);
        middle->setDefault(true);
        return true;
    }
    QLineEdit* first = nullptr;
    QPushButton* middle = nullptr;
    QLineEdit* last = nullptr;
};

int g_held = 0;  // virtual-key codes held, up to two, packed
bool Held(int vk) { return (g_held & 0xFF) == vk || ((g_held >> 8) & 0xFF) == vk; }

struct Surface {
    QWidget container;
    QPushButton* before = new QPushButton(QStringLiteral("prima"), &container);
    ThreeStops form;
    QPushButton* after = nullptr;
    Surface()
    {
        form.CreateControlWindow(&container, QRect(0, 30, 300, 100));
        after = new QPushButton(QStringLiteral("dopo"), &container);
        QWidget::setTabOrder(before, form.first);
        QWidget::setTabOrder(form.first, form.middle);
        QWidget::setTabOrder(form.middle, form.last);
        QWidget::setTabOrder(form.last, after);
        container.show();
        container.activateWindow();
        QCoreApplication::processEvents();
    }
    bool Press(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(target, &e);
        return e.isAccepted();
    }
};

}  // namespace

TEST(FormFocus, ArrowsAndTabPastTheEndsReachTheContainersStops)
{
    TestApp();
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        bool fromLast;       // else from the first stop
        bool leaves;         // the focus goes to the container's stop
    } cases[] = {
        {Qt::Key_Right, Qt::NoModifier, true, true},   {Qt::Key_Down, Qt::NoModifier, true, true},
        {Qt::Key_Tab, Qt::NoModifier, true, true},     {Qt::Key_Left, Qt::NoModifier, false, true},
        {Qt::Key_Up, Qt::NoModifier, false, true},     {Qt::Key_Backtab, Qt::ShiftModifier, false, true},
        {Qt::Key_Right, Qt::ShiftModifier, false, true},
        // Not at an end: the keys stay with the surface's control.
        {Qt::Key_Left, Qt::NoModifier, true, false},   {Qt::Key_Right, Qt::NoModifier, false, false},
    };
    for (const Case& c : cases) {
        Surface s;
        ASSERT_EQ(s.form.FirstTabStop(), s.form.first);
        ASSERT_EQ(s.form.LastTabStop(), s.form.last);
        QWidget* from = c.fromLast ? static_cast<QWidget*>(s.form.last) : s.form.first;
        from->setFocus();
        QCoreApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), from);
        s.Press(from, c.key, c.mods);
        QWidget* expected = !c.leaves ? from : c.fromLast ? s.after : s.before;
        EXPECT_EQ(QApplication::focusWidget(), expected) << c.key << " from " << (c.fromLast ? "last" : "first");
        // Leaving the surface takes the default look off its button.
        EXPECT_EQ(s.form.middle->isDefault(), !c.leaves) << c.key;
    }
}

TEST(FormFocus, FocusGivenToTheControlLandsOnAStopByTheKeysHeld)
{
    TestApp();
    SetFormKeyStateProvider(&Held);
    struct Case {
        int held;
        bool last;  // else first
    } cases[] = {
        {VK_TAB | VK_SHIFT << 8, true}, {VK_TAB, false}, {VK_UP, true}, {VK_LEFT, true},
        {VK_DOWN, false}, {VK_RIGHT, false},
    };
    for (const Case& c : cases) {
        Surface s;
        s.before->setFocus();
        QCoreApplication::processEvents();
        g_held = c.held;
        s.form.setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), c.last ? static_cast<QWidget*>(s.form.last) : s.form.first)
            << std::hex << c.held;
        g_held = 0;
    }
    // Focus reasons: Shift+Tab from the container gives the last stop, Tab
    // the first.
    for (bool back : {true, false}) {
        Surface s;
        s.before->setFocus();
        QCoreApplication::processEvents();
        s.form.setFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), back ? static_cast<QWidget*>(s.form.last) : s.form.first);
    }
    // No key held: the stop that had the focus last.
    Surface s;
    s.form.middle->setFocus();
    s.before->setFocus();
    QCoreApplication::processEvents();
    s.form.setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), s.form.middle);
    SetFormKeyStateProvider(nullptr);
}
