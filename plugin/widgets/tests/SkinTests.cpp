/*
 * Checks which controls a skinned dialog restyles and how a skinned edit brings up the touch
 * keyboard. OnInitDialog makes one pass over the controls present at that moment, and showing the
 * dialog runs the pass if nothing has run it yet. The fixture creates the shared QApplication
 * before any widget and resets the global TouchMode, since both the mode and the keyboard live
 * outside a single test.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFocusEvent>
#include <QFontComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTreeView>

#include "DialogSkinned.h"
#include "DlgTouchKeyboard.h"
#include "QtTestApp.h"
#include "Skin.h"
#include "TouchKeyboardRules.h"
#include "TouchMode.h"

namespace {

// Where the keyboard goes for `edit` when it asks for `wanted`: that place
// when the whole keyboard fits there on the edit's screen, otherwise moved
// onto the screen by the placement rules (checked on their own elsewhere).
QPoint KeyboardPlaceFor(CDlgTouchKeyboard* k, QLineEdit* edit, QPoint wanted)
{
    const QRect r(edit->mapToGlobal(QPoint(0, 0)), edit->size()), free = edit->screen()->availableGeometry();
    // expandedTo takes the larger width and the larger height of the two, so the frame can add to
    // the widget's own size but never take from it.
    const QSize f = k->frameGeometry().size().expandedTo(k->size());
    const touchkeys::Box b = touchkeys::PlaceOnScreen(wanted.x(), wanted.y(), f.width(), f.height(),
                                                      {r.x(), r.y(), r.width(), r.height()},
                                                      {free.x(), free.y(), free.width(), free.height()});
    return {b.x, b.y};
}

}  // namespace

namespace {

// A button the dialog made for itself: it keeps its own look.
class OwnButton : public QPushButton {
public:
    using QPushButton::QPushButton;
};

class Skin : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        TouchMode = 0;
    }
    void TearDown() override
    {
        TouchMode = 0;
        // The keyboard is one object for the whole process. Deleting it lets the next test start
        // with GetTouchKeyboard() returning null; with no keyboard open this deletes null, which
        // does nothing.
        delete GetTouchKeyboard();
    }
};

// One row of the control table. The widget belongs to its Qt parent, not to the row, and what is
// the text shown when a check fails.
struct Child {
    const char* what;
    QWidget* widget;
    bool skinned;
};

}  // namespace

TEST_F(Skin, SkinsExactlyTheTableKinds)
{
    CDialogSkinned dlg(389);
    auto* group = new QGroupBox(QStringLiteral("Gruppo"), &dlg);
    auto* tristate = new QCheckBox(QStringLiteral("Tre stati"), &dlg);
    // This class is skinned when it has two states, so the third state alone is what keeps this
    // box out.
    tristate->setTristate(true);
    auto* spin = new QSpinBox(&dlg);
    auto* combo = new QComboBox(&dlg);
    // An editable combo box has a line edit inside it, which the check of inner parts at the end
    // needs.
    combo->setEditable(true);
    // The rows set skinned kinds beside close relatives that are not. OwnButton derives from
    // QPushButton and QFontComboBox from QComboBox, and both are left alone, so deriving from a
    // skinned kind is not enough. The edit inside the group box is skinned, so the pass goes
    // deeper than the dialog's direct children.
    const std::vector<Child> children = {
        {"push button", new QPushButton(QStringLiteral("Ok"), &dlg), true},
        {"check box", new QCheckBox(QStringLiteral("Si"), &dlg), true},
        {"radio", new QRadioButton(QStringLiteral("A"), &dlg), true},
        {"group box", group, true},
        {"edit inside the group", new QLineEdit(group), true},
        {"edit", new QLineEdit(&dlg), true},
        {"label", new QLabel(QStringLiteral("Testo"), &dlg), true},
        {"slider", new QSlider(&dlg), true},
        {"spin box", spin, true},
        {"progress", new QProgressBar(&dlg), true},
        {"scroll bar", new QScrollBar(&dlg), true},
        {"combo box", combo, true},
        {"tri-state check", tristate, false},
        {"button subclass", new OwnButton(QStringLiteral("Mio"), &dlg), false},
        {"font combo (a combo subclass)", new QFontComboBox(&dlg), false},
        {"double spin box", new QDoubleSpinBox(&dlg), false},
        {"list view", new QListView(&dlg), false},
        {"tree view", new QTreeView(&dlg), false},
        {"date edit", new QDateEdit(&dlg), false},
    };
    EXPECT_TRUE(dlg.OnInitDialog());
    for (const Child& c : children) EXPECT_EQ(IsSkinned(c.widget), c.skinned) << c.what;
    for (const Child& c : children) {
        if (c.skinned) {
            EXPECT_EQ(c.widget->style(), SkinStyle()) << c.what;
        }
    }

    // Inner parts of controls are theirs, not the dialog's.
    for (QLineEdit* inner : spin->findChildren<QLineEdit*>()) EXPECT_FALSE(IsSkinned(inner));
    for (QLineEdit* inner : combo->findChildren<QLineEdit*>()) EXPECT_FALSE(IsSkinned(inner));
    EXPECT_EQ(dlg.GetTemplateId(), 389);
}

TEST_F(Skin, SecondInitChangesNothing)
{
    CDialogSkinned dlg(100);
    auto* first = new QPushButton(QStringLiteral("Uno"), &dlg);
    dlg.OnInitDialog();
    ASSERT_TRUE(IsSkinned(first));
    // Added after the pass, so it stays unskinned although OnInitDialog is called again and still
    // returns true. A control created late cannot count on a second call.
    auto* later = new QPushButton(QStringLiteral("Due"), &dlg);
    EXPECT_TRUE(dlg.OnInitDialog());
    EXPECT_FALSE(IsSkinned(later));

    // Showing runs the pass only when nothing ran it before.
    CDialogSkinned shown(101);
    auto* label = new QLabel(QStringLiteral("x"), &shown);
    shown.show();
    EXPECT_TRUE(shown.IsInitialised());
    EXPECT_TRUE(IsSkinned(label));
}

TEST_F(Skin, EditOpensTheKeyboardOnlyInTouchMode)
{
    CDialogSkinned dlg(102);
    auto* edit = new QLineEdit(&dlg);
    edit->setGeometry(10, 20, 120, 24);
    auto* next = new QLineEdit(&dlg);
    next->setGeometry(10, 60, 120, 24);
    dlg.resize(300, 120);
    dlg.show();

    // The event is sent by hand, so the result does not depend on whether the platform activates
    // an off-screen window.
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(edit, &focusIn);
    EXPECT_EQ(GetTouchKeyboard(), nullptr);  // not in touch mode

    TouchMode = 1;
    edit->setText(QStringLiteral("ciao"));
    QApplication::sendEvent(edit, &focusIn);
    CDlgTouchKeyboard* keyboard = GetTouchKeyboard();
    ASSERT_NE(keyboard, nullptr);
    EXPECT_TRUE(keyboard->isVisible());
    EXPECT_EQ(keyboard->GetTargetA(), edit);
    EXPECT_EQ(keyboard->Edit()->text(), QStringLiteral("ciao"));
    const QPoint at = edit->mapToGlobal(QPoint(0, 0));
    // The place asked for is 4 pixels right of the edit and level with its top, here 120 + 4 = 124
    // from its left side.
    EXPECT_EQ(keyboard->pos(), KeyboardPlaceFor(keyboard, edit, QPoint(at.x() + edit->width() + 4, at.y())));
}

TEST_F(Skin, InstallSkinMakesTheStyleTheProgramsOwn)
{
    InstallSkin();
    EXPECT_EQ(QApplication::style(), SkinStyle());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), SkinPalette().color(QPalette::Window));
    EXPECT_LT(SkinPalette().color(QPalette::Window).lightness(), 80);  // a dark look
}
