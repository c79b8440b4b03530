/*
 * Drives the on-screen keyboard from a real dialog and checks its placement and layout rules as
 * plain functions. Each row of kCases is a name and a function that gets a fresh Host; the fixture
 * turns touch mode on before it and removes the keyboard after it, since the whole process shares
 * one. A clicked key changes the keyboard's own edit and, through it, the target edit, so cases
 * look at both. Polls, countdown ticks and focus checks are called directly, and message boxes go
 * to a hook that records them instead of waiting for a user.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QStyle>

#include "AppProfile.h"
#include "DialogSkinned.h"
#include "DlgTouchKeyboard.h"
#include "ExtMessageBox.h"
#include "QtTestApp.h"
#include "TouchEdit.h"
#include "TouchKeyboardRules.h"
#include "TouchMode.h"

namespace {

// The window a case works in: a shown dialog with two edits, the second there to test what happens
// when the keyboard is asked for again. The edits belong to the dialog and go with it.
struct Host {
    CDialogSkinned dlg{50};
    QLineEdit* edit;
    QLineEdit* other;
    // The text and style of each message box, in the order they came up.
    std::vector<std::tuple<std::string, int>> messages;

    Host()
    {
        edit = new QLineEdit(&dlg);
        edit->setGeometry(20, 30, 150, 24);
        other = new QLineEdit(&dlg);
        other->setGeometry(20, 70, 150, 24);
        dlg.resize(300, 120);
        dlg.move(40, 50);
        dlg.show();
        // The hook answers each box with IDOK at once. It holds this, so a Host must stay where it
        // was built.
        SetExtMessageBoxHook([this](const CString& text, const CString&, int style) {
            messages.emplace_back(text.c_str(), style);
            return IDOK;
        });
    }
    // The hook points into this object and would otherwise outlive it.
    ~Host() { SetExtMessageBoxHook(nullptr); }

    // The text is set before the pop-up because the keyboard copies it when it opens. The result
    // is null when no keyboard came up, as outside touch mode.
    CDlgTouchKeyboard* open(const char* text = "")
    {
        edit->setText(QString::fromUtf8(text));
        PopUpTouchKeyboard(edit);
        return GetTouchKeyboard();
    }
};

// Gives null when the control is not a push button; the check box and the radio buttons need casts
// of their own.
QPushButton* button(CDlgTouchKeyboard* k, int id) { return qobject_cast<QPushButton*>(k->Control(id)); }

// The key that types c in the keyboard's current layout and shift.
QPushButton* keyFor(CDlgTouchKeyboard* k, char c)
{
    // The 47 character keys have the ids 1001 to 1047. The search goes by caption, so 'A' is not
    // found while the keys show small letters. The ampersand key is captioned "&&" because Qt
    // reads a single one as the mark of a shortcut letter.
    for (int id = 1001; id <= 1047; ++id) {
        QString caption = button(k, id)->text();
        if (caption == QString(QChar(c)) || (c == '&' && caption == QStringLiteral("&&"))) return button(k, id);
    }
    return nullptr;
}

void type(CDlgTouchKeyboard* k, const std::string& keys)
{
    for (char c : keys) {
        QPushButton* b = keyFor(k, c);
        // A failed ASSERT leaves this helper, not the case that called it: the remaining keys are
        // not typed and the case goes on.
        ASSERT_NE(b, nullptr) << c;
        b->click();
    }
}

// Where the keyboard's frame lies on the screen and where the edit does.
QRect frameOf(CDlgTouchKeyboard* k) { return QRect(k->pos(), k->frameGeometry().size().expandedTo(k->size())); }
QRect screenRectOf(QLineEdit* e) { return QRect(e->mapToGlobal(QPoint(0, 0)), e->size()); }

// The place the keyboard takes for an edit that asks for (x, y).
QPoint placeFor(CDlgTouchKeyboard* k, QLineEdit* e, int x, int y)
{
    // The expected place comes from the same rule function that has its own table of cases below,
    // so a case states just what the keyboard asks for and holds on a screen of any size.
    const QRect r = screenRectOf(e), free = e->screen()->availableGeometry();
    const QSize f = frameOf(k).size();
    const touchkeys::Box b = touchkeys::PlaceOnScreen(x, y, f.width(), f.height(), {r.x(), r.y(), r.width(), r.height()},
                                                      {free.x(), free.y(), free.width(), free.height()});
    return {b.x, b.y};
}

struct KeyboardCase {
    // It becomes part of the test's name, so it may hold just letters, digits and underscores and
    // must differ from the other names.
    const char* name;
    std::function<void(Host&)> run;
};

// googletest finds this overload by its name and shows the case's name in messages; otherwise it
// would print the bytes of the struct.
void PrintTo(const KeyboardCase& c, std::ostream* os) { *os << c.name; }

class TouchKeyboard : public ::testing::TestWithParam<KeyboardCase> {
protected:
    void SetUp() override
    {
        TestApp();
        TouchMode = 1;
    }
    void TearDown() override
    {
        // The test body's Host has been destroyed by now. Deleting the keyboard that is left, or
        // null, lets the next case start without one.
        delete GetTouchKeyboard();
        // The source may refer to a local variable of the case, which no longer exists.
        SetShiftKeySource(nullptr);
        TouchMode = 0;
    }
};

const KeyboardCase kCases[] = {
    {"CaseModeZeroOpensShiftedAndEnterUpperCases",
     [](Host& h) {
         auto* k = new CDlgTouchKeyboard(-1, -1, "Tastiera Touch Screen", "Show text");
         // Mode 0 is the one for capitals. It is set before the text, so SetText already turns
         // "abc" into "ABC", and before CreateAt, so the keyboard comes up with shift on.
         k->SetCaseMode(0);
         k->SetText("abc");
         EXPECT_EQ(k->GetText(), CString("ABC"));
         k->SetTargets(h.edit, nullptr);
         k->CreateAt(100, 100);
         EXPECT_TRUE(k->IsShifted());
         EXPECT_TRUE(qobject_cast<QPushButton*>(k->Control(1049))->isChecked());
         EXPECT_EQ(button(k, 1014)->text(), QStringLiteral("Q"));
         // Text put straight into the keyboard's edit has not come from the shifted keys. After
         // OnOK both the edit and the returned text are in capitals.
         k->Edit()->setText(QStringLiteral("mixed Case"));
         k->OnOK();
         EXPECT_EQ(k->GetText(), CString("MIXED CASE"));
         EXPECT_EQ(k->Edit()->text(), QStringLiteral("MIXED CASE"));
         EXPECT_FALSE(k->isVisible());
         EXPECT_EQ(k->GetTargetA(), nullptr);  // forgotten on close
     }},
    {"ClassOneShowsBlankPunctuationAndTypesNone",
     [](Host& h) {
         CDlgTouchKeyboard* k = h.open("");
         // Hidden first, because a pop-up request resets the settings just when the keyboard is
         // not showing.
         k->hide();
         k->m_nCharacterClass = 1;
         PopUpTouchKeyboard(h.edit);  // a fresh pop-up resets the class...
         EXPECT_EQ(k->m_nCharacterClass, 0);
         k->m_nCharacterClass = 1;  // ...so set it on the shown keyboard
         // Changing the field alone is not enough for the captions; this call brings the keys in
         // line with it.
         k->RefreshFromSettings();
         EXPECT_EQ(button(k, 1001)->text(), QStringLiteral(" "));  // grave accent
         EXPECT_EQ(button(k, 1012)->text(), QStringLiteral(" "));  // minus
         EXPECT_EQ(button(k, 1002)->text(), QStringLiteral("1"));
         // The keys with a blank caption can still be clicked but type nothing, not even the space
         // they show, so of these three clicks just the "1" arrives.
         button(k, 1001)->click();
         button(k, 1037)->click();  // slash
         button(k, 1002)->click();
         EXPECT_EQ(h.edit->text(), QStringLiteral("1"));
         // A pasted text loses its first punctuation character at each change.
         k->Edit()->setText(QStringLiteral("a"));
         // With everything selected, the insert replaces the "a" as a paste would. It counts as
         // one change, so the full stop goes and the comma stays.
         k->Edit()->selectAll();
         k->Edit()->insert(QStringLiteral("x.y,z"));
         EXPECT_EQ(k->Edit()->text(), QStringLiteral("xy,z"));
         EXPECT_EQ(h.edit->text(), QStringLiteral("xy,z"));
     }},
    {"MaximumLengthFiveStopsAtFive",
     [](Host& h) {
         CDlgTouchKeyboard* k = h.open("");
         k->m_nMaxLength = 5;
         // The sixth letter meets a text of five and is dropped, in the keyboard's edit as well as
         // in the target.
         type(k, "abcdef");
         EXPECT_EQ(h.edit->text(), QStringLiteral("abcde"));
         EXPECT_EQ(k->Edit()->text(), QStringLiteral("abcde"));
         button(k, 2003)->click();  // the space bar has no length check
         EXPECT_EQ(h.edit->text(), QStringLiteral("abcde "));
         // Id 2002 takes off the last character and id 2007 empties the text; both reach the
         // target edit at once.
         button(k, 2002)->click();
         EXPECT_EQ(h.edit->text(), QStringLiteral("abcde"));
         button(k, 2007)->click();
         EXPECT_EQ(h.edit->text(), QStringLiteral(""));
     }},
    {"AmpersandIsCaptionedDoubleAndTypesOne",
     [](Host& h) {
         CDlgTouchKeyboard* k = h.open("a");
         qobject_cast<QPushButton*>(k->Control(1050))->click();  // on-screen shift
         ASSERT_TRUE(k->IsShifted());
         // The click was on 1050, yet 1049 is checked too: the two shift buttons show one common
         // state.
         EXPECT_TRUE(qobject_cast<QPushButton*>(k->Control(1049))->isChecked());
         EXPECT_EQ(button(k, 1008)->text(), QStringLiteral("&&"));
         // Unlike its caption, the typed text has a single ampersand.
         button(k, 1008)->click();
         EXPECT_EQ(h.edit->text(), QStringLiteral("a&"));
     }},
    {"NoSpacesHidesTheBarAndShortensTheDialog",
     [](Host&) {
         // An ordinary keyboard at the same place serves as the measure, so the case needs no
         // fixed pixel positions.
         CDlgTouchKeyboard with(-1, -1, "Tastiera Touch Screen", "Show text");
         with.CreateAt(0, 0);
         auto* k = new CDlgTouchKeyboard(-1, -1, "Tastiera Touch Screen", "Show text");
         k->SetText("a b c");
         // Forbidding spaces also removes those already in the text, so "a b c" becomes "abc". It
         // is set before CreateAt, which lays out the controls.
         k->SetSpacesAllowed(false);
         EXPECT_EQ(k->GetText(), CString("abc"));
         k->CreateAt(0, 0);
         EXPECT_TRUE(k->Control(2003)->isHidden());
         EXPECT_FALSE(k->Control(2003)->isEnabled());
         // The height won by leaving out the space bar: from its top to the top of the control
         // below it, less 6. The dialog gets shorter by this much, and the controls under the bar
         // move up by it.
         const int up = with.Control(2006)->y() - with.Control(2003)->y() - 6;
         EXPECT_GT(up, 0);
         EXPECT_EQ(k->height(), with.height() - up);
         for (int id : {2006, 2004, 2005, 1, 2}) EXPECT_EQ(k->Control(id)->y(), with.Control(id)->y() - up) << id;
         // The character keys lie above the bar and keep their places.
         EXPECT_EQ(k->Control(1001)->y(), with.Control(1001)->y());
         // A pasted space goes at once.
         k->Edit()->setText(QString());
         k->Edit()->insert(QStringLiteral("x y"));
         EXPECT_EQ(k->Edit()->text(), QStringLiteral("xy"));
         delete k;
     }},
    {"PopUpLandsBesideTheEditOncePerProcessOnScreen",
     [](Host& h) {
         CDlgTouchKeyboard* k = h.open("testo");
         ASSERT_NE(k, nullptr);
         const QPoint at = h.edit->mapToGlobal(QPoint(0, 0));
         const QRect screen = h.edit->screen()->availableGeometry();
         // Beside the edit (right + 4, top) where the whole keyboard fits,
         // else below or above it (the placement rules' own table below);
         // on any screen size, on the screen as far as its size allows.
         EXPECT_EQ(k->pos(), placeFor(k, h.edit, at.x() + h.edit->width() + 4, at.y()));
         const QRect frame = frameOf(k);
         EXPECT_TRUE(frame.width() > screen.width() || (frame.left() >= screen.left() && frame.right() <= screen.right()));
         EXPECT_TRUE(frame.height() > screen.height() || (frame.top() >= screen.top() && frame.bottom() <= screen.bottom()));
         EXPECT_FALSE(frameOf(k).intersects(screenRectOf(h.edit)));
         EXPECT_EQ(k->windowTitle(), QStringLiteral("Tastiera Touch Screen"));
         EXPECT_EQ(k->Edit()->text(), QStringLiteral("testo"));
         EXPECT_EQ(k->Edit()->echoMode(), QLineEdit::Normal);  // the pop-up shows the text
         EXPECT_EQ(k->GetTemplateId(), 132);
         // It belongs to the edit's window, so a modal dialog does not block it.
         EXPECT_EQ(k->parentWidget(), &h.dlg);
         // A parent makes the keyboard belong to the dialog, but it stays a window of its own and
         // is not drawn inside the dialog.
         EXPECT_TRUE(k->isWindow());
         // A second edit while the keyboard is shown: the same keyboard stays put.
         const QPoint first = k->pos();
         PopUpTouchKeyboard(h.other);
         EXPECT_EQ(GetTouchKeyboard(), k);
         EXPECT_EQ(k->GetTargetA(), h.edit);
         EXPECT_EQ(k->pos(), first);
         // Hidden, it moves to the next edit with fresh settings.
         k->m_nMaxLength = 2;
         k->OnCancel();
         h.other->setText(QStringLiteral("altro"));
         PopUpTouchKeyboard(h.other);
         EXPECT_EQ(GetTouchKeyboard(), k);
         const QPoint at2 = h.other->mapToGlobal(QPoint(0, 0));
         EXPECT_EQ(k->pos(), placeFor(k, h.other, at2.x() + h.other->width() + 4, at2.y()));
         EXPECT_FALSE(frameOf(k).intersects(screenRectOf(h.other)));
         EXPECT_EQ(k->GetTargetA(), h.other);
         EXPECT_EQ(k->m_nMaxLength, 0);
         EXPECT_EQ(k->Edit()->text(), QStringLiteral("altro"));
         // The file dialog's box: left - 100, top + 90, kept on the screen.
         k->OnCancel();
         PopUpTouchKeyboard(h.edit, TouchKeyboardCaller::FileDialog);
         EXPECT_EQ(k->pos(), placeFor(k, h.edit, at.x() - 100, at.y() + 90));
         EXPECT_TRUE(screen.contains(k->pos()));
         // An edit of another window takes the keyboard along to that window
         // (the file dialog's keyboard does not close on Escape: hidden here).
         k->hide();
         CDialogSkinned other(51);
         auto* far = new QLineEdit(&other);
         far->setGeometry(10, 10, 120, 24);
         other.resize(200, 60);
         other.move(400, 20);
         other.show();
         PopUpTouchKeyboard(far);
         EXPECT_EQ(GetTouchKeyboard(), k);
         EXPECT_EQ(k->parentWidget(), &other);
         EXPECT_EQ(k->GetTargetA(), far);
         k->OnCancel();
         // Its window closing takes the keyboard with it; the next edit makes a new one.
     }},
    {"FollowFocusClearIgnoresEnterEscapeAndOtherWindows",
     [](Host& h) {
         h.edit->setText(QStringLiteral("file.txt"));
         PopUpTouchKeyboard(h.edit, TouchKeyboardCaller::FileDialog);
         CDlgTouchKeyboard* k = GetTouchKeyboard();
         ASSERT_NE(k, nullptr);
         // The file dialog's pop-up clears this flag, and with it off none of the next steps may
         // close the keyboard.
         EXPECT_EQ(k->m_nCloseFollowFocus, 0);
         for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
             QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
             QApplication::sendEvent(k, &press);
             EXPECT_TRUE(k->isVisible()) << key;
         }
         // Buttons 1 and 2 are tried too, not just the keys. With the flag set again, button 2
         // does close the keyboard, as the end of this case shows.
         button(k, 1)->click();
         button(k, 2)->click();
         EXPECT_TRUE(k->isVisible());
         EXPECT_EQ(k->GetTargetA(), h.edit);
         h.dlg.activateWindow();
         QApplication::setActiveWindow(&h.dlg);
         k->OnFollowFocusCheck();
         EXPECT_TRUE(k->isVisible());
         // With the flag set, the keyboard not yet activated since it showed
         // (the window manager has not got to it) stays; once it has been
         // the active window, another active window hides it.
         k->m_nCloseFollowFocus = 1;
         k->OnFollowFocusCheck();
         EXPECT_TRUE(k->isVisible());
         // The keyboard becomes the active window and the check that follows takes note of it.
         // Without such a check, the loss of focus later on would not count.
         QApplication::setActiveWindow(k);
         k->OnFollowFocusCheck();
         EXPECT_TRUE(k->isVisible());
         // A key typed, and the edit's own window then takes the focus (the
         // window manager does so as the typing shows the edit's suggestion
         // list): the keyboard stays, until it has been active again and
         // the focus goes elsewhere with no key typed just before.
         keyFor(k, 'a')->click();
         QApplication::setActiveWindow(&h.dlg);
         k->OnFollowFocusCheck();
         EXPECT_TRUE(k->isVisible());
         EXPECT_EQ(k->GetTargetA(), h.edit);
         // The keyboard is made active and checked once more, so that it can be hidden again. The
         // wait then runs past the grace time, with 100 ms to spare, so the key typed earlier no
         // longer excuses the change of window.
         QApplication::setActiveWindow(k);
         k->OnFollowFocusCheck();
         QTest::qWait(CDlgTouchKeyboard::kTypingFocusGraceMs + 100);
         QApplication::setActiveWindow(&h.dlg);
         k->OnFollowFocusCheck();
         EXPECT_FALSE(k->isVisible());
         EXPECT_EQ(k->GetTargetA(), nullptr);
         // After the file dialog, an ordinary edit's keyboard closes again.
         PopUpTouchKeyboard(h.other);
         // The shared keyboard was last set up for the file dialog, so the ordinary pop-up has to
         // turn the flag on again.
         EXPECT_EQ(k->m_nCloseFollowFocus, 1);
         button(k, 2)->click();
         EXPECT_FALSE(k->isVisible());
     }},
    {"LayoutRadioWritesQuertyMode",
     [](Host& h) {
         CDlgTouchKeyboard* k = h.open("");
         EXPECT_EQ(k->GetLayoutMode(), 0);
         EXPECT_EQ(button(k, 1014)->text(), QStringLiteral("q"));
         qobject_cast<QRadioButton*>(k->Control(209))->click();
         // The default of -1 tells a value that was never stored from a stored 0.
         EXPECT_EQ(AppProfileGetInt("Settings", "QuertyMode", -1), 1);
         // Key ids follow the layout table: 1014 is the key at index 13, right after the 13 keys
         // from the grave accent to the equals sign. That is q in mode 0 and a in mode 1. Index
         // 37, id 1038, starts the last letter row and gives t in mode 1.
         EXPECT_EQ(button(k, 1014)->text(), QStringLiteral("a"));
         EXPECT_EQ(button(k, 1038)->text(), QStringLiteral("t"));
         qobject_cast<QRadioButton*>(k->Control(208))->click();
         EXPECT_EQ(AppProfileGetInt("Settings", "QuertyMode", -1), 0);
         EXPECT_EQ(button(k, 1014)->text(), QStringLiteral("q"));
         // A new keyboard starts in the saved layout.
         AppProfileWriteInt("Settings", "QuertyMode", 1);
         // Deleted so that the next pop-up has to make a new keyboard instead of showing this one
         // again.
         delete k;
         k = h.open("");
         EXPECT_EQ(k->GetLayoutMode(), 1);
         EXPECT_TRUE(qobject_cast<QRadioButton*>(k->Control(209))->isChecked());
     }},
    {"PhysicalShiftFollowsTheKeyOnlyWhileSeenDown",
     [](Host& h) {
         bool down = false;
         // The source stands in for the real key: each poll reads down by reference.
         SetShiftKeySource([&] { return down; });
         CDlgTouchKeyboard* k = h.open("");
         k->OnShiftKeyPoll();
         EXPECT_FALSE(k->IsShifted());
         down = true;
         k->OnShiftKeyPoll();
         EXPECT_TRUE(k->IsShifted());
         EXPECT_EQ(button(k, 1001)->text(), QStringLiteral("~"));
         down = false;
         k->OnShiftKeyPoll();
         EXPECT_FALSE(k->IsShifted());
         // Toggled on screen, it stays while the key stays up.
         qobject_cast<QPushButton*>(k->Control(1049))->click();
         // A poll that sees the key up takes the shift off just when an earlier poll saw it down.
         // These two see it up both times, so the shift set by the button stays.
         k->OnShiftKeyPoll();
         k->OnShiftKeyPoll();
         EXPECT_TRUE(k->IsShifted());
     }},
    {"EnterChecksLengthClassAndPrefixes",
     [](Host& h) {
         CDlgTouchKeyboard* k = h.open("");
         k->m_nMinLength = 1;
         k->OnOK();  // empty text, minimum 1
         ASSERT_EQ(h.messages.size(), 1u);
         EXPECT_EQ(std::get<0>(h.messages[0]), touchkeys::FormatLengthMessage(7702, 1, 0));
         // A failed check shows its message and leaves the keyboard open for another try.
         EXPECT_TRUE(k->isVisible());

         // cls is the character class asked for and message the expected text's number, with 0 for
         // an accepted text. Class 2 refuses "abc" and takes "a.b"; class 3 refuses "abc" and
         // takes "abc1".
         struct Step {
             int cls;
             const char* text;
             int message;
         } steps[] = {{2, "abc", 7704}, {3, "abc", 7705}, {3, "abc1", 0}, {2, "a.b", 0}};
         for (const Step& s : steps) {
             h.messages.clear();
             // An accepted step has closed the keyboard. The pop-up must come before the minimum
             // and the class are set, because it resets both.
             if (!k->isVisible()) PopUpTouchKeyboard(h.edit);
             k->m_nMinLength = 0;
             k->m_nCharacterClass = s.cls;
             k->Edit()->setText(QString::fromUtf8(s.text));
             k->OnOK();
             if (s.message) {
                 ASSERT_EQ(h.messages.size(), 1u) << s.text;
                 EXPECT_EQ(std::get<0>(h.messages[0]), touchkeys::MessageText(s.message));
                 EXPECT_TRUE(k->isVisible());
             } else {
                 EXPECT_TRUE(h.messages.empty()) << s.text;
                 EXPECT_FALSE(k->isVisible());
             }
         }
         h.messages.clear();
         PopUpTouchKeyboard(h.edit);
         k->m_forbiddenPrefixes = {"", "ADMIN"};
         // Shorter than the forbidden "ADMIN" and in small letters, it is refused all the same,
         // being the beginning of it.
         k->Edit()->setText(QStringLiteral("adm"));
         k->OnOK();
         ASSERT_EQ(h.messages.size(), 1u);
         EXPECT_EQ(std::get<0>(h.messages[0]), touchkeys::MessageText(7706));
     }},
    {"CountdownEndsWithResultThree",
     [](Host&) {
         auto* k = new CDlgTouchKeyboard(-1, -1, "Tastiera Touch Screen", "Show text");
         // Set before CreateAt, which puts the starting value into the title. The first tick shows
         // 1 and the second, reaching 0, closes the keyboard.
         k->m_nCountdown = 2;
         k->CreateAt(0, 0);
         EXPECT_EQ(k->windowTitle().toStdString(), touchkeys::FormatCountdownCaption("Tastiera Touch Screen", 2));
         k->OnCountdownTick();
         EXPECT_EQ(k->windowTitle().toStdString(), touchkeys::FormatCountdownCaption("Tastiera Touch Screen", 1));
         k->OnCountdownTick();
         EXPECT_FALSE(k->isVisible());
         // The result 3 lets the caller tell a keyboard that ran out of time from one the user
         // closed.
         EXPECT_EQ(k->result(), 3);
     }},
    {"MaskedTextAndShowTextToggle",
     [](Host&) {
         auto* k = new CDlgTouchKeyboard(-1, -1, "Tastiera Touch Screen", "Show text");
         k->CreateAt(0, 0);
         // A keyboard made directly starts with its text masked, unlike the pop-up for an edit,
         // which shows it.
         EXPECT_EQ(k->Edit()->echoMode(), QLineEdit::Password);  // show-text flag 0
         EXPECT_EQ(qobject_cast<QCheckBox*>(k->Control(2005))->text(), QStringLiteral("Show text"));
         qobject_cast<QCheckBox*>(k->Control(2005))->click();
         EXPECT_EQ(k->Edit()->echoMode(), QLineEdit::Normal);
         // The mask character comes from the style, so it is an asterisk whatever the platform
         // would draw.
         EXPECT_EQ(k->Edit()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, k->Edit()), '*');
     }},
    {"FocusOnNeighbouringEditsOpensOneKeyboardForTheFirst",
     [](Host& h) {
         // Two keyboard edits next to each other in the tab order: the
         // focus moves from the first to the second and stays there.
         // Activating the dialog gives the first edit the focus.
         h.edit->setText(QStringLiteral("primo"));
         QApplication::setActiveWindow(&h.dlg);
         h.edit->setFocus();
         CDlgTouchKeyboard* k = GetTouchKeyboard();
         ASSERT_NE(k, nullptr);
         EXPECT_EQ(k->GetTargetA(), h.edit);
         EXPECT_EQ(k->Edit()->text(), QStringLiteral("primo"));
         EXPECT_NE(QApplication::focusWidget(), h.edit);
     }},
    {"OutsideTouchModeNothingOpens",
     [](Host& h) {
         TouchMode = 0;
         EXPECT_EQ(h.open("x"), nullptr);
         // A local object with a parent: it is destroyed when the case returns, before the dialog,
         // and takes itself off the dialog's list of children, so it is not deleted twice.
         CTouchEdit touch(&h.dlg);
         touch.show();
         QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
         QApplication::sendEvent(&touch, &focusIn);
         EXPECT_EQ(GetTouchKeyboard(), nullptr);
         TouchMode = 1;
     }},
    {"TouchEditOpensAndDestroysTheKeyboard",
     [](Host& h) {
         auto* touch = new CTouchEdit(&h.dlg);
         touch->setGeometry(20, 100, 100, 24);
         touch->show();
         QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
         QApplication::sendEvent(touch, &focusIn);
         ASSERT_NE(GetTouchKeyboard(), nullptr);
         EXPECT_EQ(GetTouchKeyboard()->GetTargetA(), touch);
         // The keyboard goes with its edit and GetTouchKeyboard() returns null, so no pointer to
         // the deleted edit is left in use.
         delete touch;
         EXPECT_EQ(GetTouchKeyboard(), nullptr);
     }},
};

}  // namespace

TEST_P(TouchKeyboard, Case)
{
    // Built after SetUp has made the application and turned touch mode on, and destroyed before
    // TearDown.
    Host host;
    GetParam().run(host);
}

INSTANTIATE_TEST_SUITE_P(Cases, TouchKeyboard, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<KeyboardCase>& info) { return std::string(info.param.name); });

TEST(TouchKeyboardRules, PlacementKeepsTheKeyboardOnScreenAndOffTheEdit)
{
    using touchkeys::Box;
    const Box screen{0, 0, 1280, 1024};
    // wantX and wantY are the place asked for, w and h the keyboard's size, which comes back
    // unchanged in expected.
    struct Case {
        const char* what;
        int wantX, wantY, w, h;
        Box edit, screen, expected;
    } cases[] = {
        {"fits beside the edit", 300, 100, 820, 300, {100, 100, 196, 24}, screen, {300, 100, 820, 300}},
        // The search dialog's edit: right + 4 is 891, and 891 + 820 passes 1280.
        {"too wide beside: below the edit, pushed left", 891, 400, 820, 300, {500, 400, 387, 24}, screen,
         {460, 428, 820, 300}},
        {"too low below: above the edit", 891, 900, 820, 300, {500, 900, 387, 24}, screen, {460, 596, 820, 300}},
        {"no room above or below: pushed inside", 891, 400, 820, 700, {500, 400, 387, 24}, screen,
         {460, 324, 820, 700}},
        {"left of the screen", -50, 10, 200, 100, {-300, 10, 246, 24}, screen, {0, 38, 200, 100}},
        {"screen not at the origin", 1900, 20, 820, 300, {1500, 20, 396, 24}, {1280, 0, 1024, 768},
         {1484, 48, 820, 300}},
        {"larger than the screen: top-left kept on it", 700, 500, 900, 700, {100, 500, 596, 24},
         {0, 0, 800, 600}, {0, 0, 900, 700}},
        {"wider than the screen: from its left edge, below the edit", 300, 82, 820, 296, {40, 82, 150, 24},
         {0, 0, 800, 600}, {0, 110, 820, 296}},
        {"exactly the screen's right edge", 460, 0, 820, 300, {0, 0, 456, 24}, screen, {460, 0, 820, 300}},
    };
    for (const Case& c : cases) {
        // Where the wanted place does not fit, x is pushed inside the screen: 891 + 820 passes
        // 1280, so x becomes 1280 - 820 = 460. y then goes 4 pixels below the edit, 400 + 24 + 4 =
        // 428, or above it when the bottom is too near, 900 - 4 - 300 = 596. With room for
        // neither, y is pushed inside as well, 1024 - 700 = 324. A keyboard larger than the screen
        // starts at its left or top edge, and one that ends exactly on the edge, 460 + 820 = 1280,
        // still fits.
        const Box got = touchkeys::PlaceOnScreen(c.wantX, c.wantY, c.w, c.h, c.edit, c.screen);
        EXPECT_EQ(got, c.expected) << c.what << ": got " << got.x << "," << got.y;
    }
}

TEST(TouchKeyboardRules, InADialogTheKeyboardCoversNoneOfItsFields)
{
    using touchkeys::Box;
    const Box screen{0, 0, 1280, 1024}, small{0, 0, 1024, 768};
    // Boxes that merely touch do not meet, since right() and bottom() are the first pixels
    // outside.
    auto meets = [](const Box& a, const Box& b) {
        return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
    };
    struct Case {
        const char* what;
        Box edit, dialog, screen;
        int w, h;
        Box expected;
        // False for the row where the dialog fills the screen: there the keyboard has to cover
        // part of it, and keeping off the edit is all that is asked.
        bool clearOfDialog;
    } cases[] = {
        // The add dialog of the vector panel, its path edit asking for the
        // place right of itself, 820 x 300 keyboard.
        {"right of the dialog, level with the edit", {60, 300, 250, 24}, {40, 250, 400, 180}, screen, 820, 300,
         {444, 300, 820, 300}, true},
        {"no room on the right: left of it", {920, 300, 250, 24}, {900, 250, 360, 180}, screen, 300, 200,
         {596, 300, 300, 200}, true},
        {"level with the edit pushed up to stay on screen", {620, 900, 250, 24}, {600, 850, 400, 150}, screen, 270,
         300, {1004, 724, 270, 300}, true},
        {"beside does not fit: below the dialog", {260, 200, 300, 24}, {240, 150, 560, 220}, small, 820, 300,
         {204, 374, 820, 300}, true},
        {"nor below: above the dialog", {260, 500, 300, 24}, {240, 450, 560, 220}, small, 820, 300,
         {204, 146, 820, 300}, true},
        // A dialog as large as the screen leaves no room: the edit itself
        // stays in sight (below it).
        {"no room around the dialog: below the edit", {100, 100, 300, 24}, {0, 0, 1024, 768}, small, 820, 300,
         {204, 128, 820, 300}, false},
    };
    for (const Case& c : cases) {
        // The sides are tried in the order right, left, below, above, 4 pixels from the dialog.
        // Right of the first dialog is 40 + 400 + 4 = 444, and 444 + 820 = 1264 fits into 1280. In
        // the second, 1264 + 300 does not fit, so the left side gives 900 - 4 - 300 = 596. Beside
        // the dialog y follows the edit, but 900 + 300 passes 1024 and is pushed up to 724. Below
        // or above, x is pushed inside instead, 1024 - 820 = 204.
        const Box got = touchkeys::PlaceBesideDialog(c.edit.right() + 4, c.edit.y, c.w, c.h, c.edit, c.dialog, c.screen);
        EXPECT_EQ(got, c.expected) << c.what << ": got " << got.x << "," << got.y;
        EXPECT_FALSE(meets(got, c.edit)) << c.what;
        // Compares both ways, so the last row fails too if the keyboard unexpectedly keeps clear
        // of the dialog.
        EXPECT_EQ(!meets(got, c.dialog), c.clearOfDialog) << c.what;
        EXPECT_TRUE(got.x >= c.screen.x && got.right() <= c.screen.right() && got.y >= c.screen.y &&
                    got.bottom() <= c.screen.bottom())
            << c.what;
    }
}

TEST(TouchKeyboardRules, LayoutsAndPunctuation)
{
    // Two halves of 48 bytes: 47 characters and a closing zero each, first without shift and then
    // with it. The zero is what lets both halves be read as strings below.
    char table[96];
    touchkeys::LoadLayoutTable(0, table);
    EXPECT_EQ(std::string(table), "`1234567890-=qwertyuiop[]\\asdfghjkl;'zxcvbnm,./");
    EXPECT_EQ(std::string(table + 48), "~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:\"ZXCVBNM<>?");
    touchkeys::LoadLayoutTable(1, table);
    EXPECT_EQ(std::string(table), "`1234567890-=abcdefghij[]\\klmnopqrs;'tuvwxyz,./");
    EXPECT_EQ(std::string(table + 48), "~!@#$%^&*()_+ABCDEFGHIJ{}|KLMNOPQRS:\"TUVWXYZ<>?");
    // Every non-alphanumeric key is punctuation, and nothing else is.
    int punctuation = 0;
    for (int shifted = 0; shifted < 2; ++shifted)
        for (int i = 0; i < 47; ++i) {
            const char c = touchkeys::KeyCharacter(table, i, shifted != 0);
            const bool p = std::string(touchkeys::Punctuation()).find(c) != std::string::npos;
            // An equality of two conditions, so it catches a sign missing from the list as well as
            // a letter or digit that is in it.
            EXPECT_EQ(p, !touchkeys::IsLetterOrDigit(c)) << c;
            punctuation += p;
        }
    // The two halves hold 2 * 47 = 94 characters; without 52 letters and 10 digits, 32 are left.
    EXPECT_EQ(punctuation, 32);
    // Case is ignored and the match works both ways: a text that begins a listed word is caught,
    // and so is one that begins with it.
    EXPECT_TRUE(touchkeys::MatchesAnyPrefix("Adm", {"administrator"}));
    EXPECT_TRUE(touchkeys::MatchesAnyPrefix("ADMINISTRATOR", {"admin"}));
    // An empty entry is passed over; taken literally it would begin any text and refuse them all.
    EXPECT_FALSE(touchkeys::MatchesAnyPrefix("user", {"", "admin"}));
    EXPECT_FALSE(touchkeys::MatchesAnyPrefix("", {}));
}
