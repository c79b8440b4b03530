/*
 * Tests the extended message box: which buttons each style shows, what result each one gives, the
 * default icon and title, the skin, and the pixel layout. Most tests build a CExtMessageBox from
 * text, title and style and read its child widgets back; where a result matters, the box is opened
 * without blocking and then clicked or sent a key. The layout arithmetic is checked twice, on real
 * widgets with measured fonts and on MessageBoxLayout with fixed numbers. A process-wide hook can
 * answer in place of a box, so it must be cleared after each test.
 */
#include <gtest/gtest.h>

#include <gnu/libc-version.h>

#include <cstring>
#include <tuple>
#include <vector>

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "ExtMessageBox.h"
#include "FileVersionInfo.h"
#include "QtTestApp.h"
#include "Skin.h"

namespace {

class MessageBox : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is built.
    void SetUp() override { TestApp(); }
    // The hook outlives the test body, and one test's hook holds a reference to a local vector.
    // Clearing it here keeps later tests from calling into a dead object.
    void TearDown() override { SetExtMessageBoxHook(nullptr); }
};

}  // namespace

// Style values outside the six known button sets, such as 0x06 and 0x0F, fall back to a lone Ok
// button, even with icon bits added.
TEST_F(MessageBox, EveryButtonSetHasItsTextsAndResults)
{
    struct Case {
        int style;
        std::vector<std::pair<const char*, int>> buttons;  // shown ones, in order
    } cases[] = {
        {MB_OK, {{"Ok", IDOK}}},
        {MB_OKCANCEL, {{"Ok", IDOK}, {"Annulla", IDCANCEL}}},
        {MB_ABORTRETRYIGNORE, {{"Abort", IDABORT}, {"Riprova", IDRETRY}, {"Ignora", IDIGNORE}}},
        {MB_YESNOCANCEL, {{"Si", IDYES}, {"No", IDNO}, {"Annulla", IDCANCEL}}},
        {MB_YESNO, {{"Si", IDYES}, {"No", IDNO}}},
        {MB_RETRYCANCEL, {{"Riprova", IDRETRY}, {"Annulla", IDCANCEL}}},
        {0x06, {{"Ok", IDOK}}},
        {0x0F | MB_ICONERROR, {{"Ok", IDOK}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        // A click ends the box, so each button gets a fresh one.
        for (size_t clicked = 0; clicked < c.buttons.size(); ++clicked) {
            CExtMessageBox box(nullptr, "Testo", "Titolo", c.style);
            ASSERT_EQ(box.GetButtonCount(), static_cast<int>(c.buttons.size()));
            // All three buttons exist whatever the style; the unused ones are hidden and disabled.
            // isHidden() is asked because isVisible() would be false for every child until the box
            // is shown.
            for (int i = 0; i < 3; ++i) {
                QPushButton* b = box.Button(i);
                EXPECT_EQ(b->objectName(), QString::number(6001 + i));
                if (i < static_cast<int>(c.buttons.size())) {
                    EXPECT_EQ(b->text(), QString::fromUtf8(c.buttons[static_cast<size_t>(i)].first));
                    EXPECT_FALSE(b->isHidden());
                    EXPECT_TRUE(b->isEnabled());
                } else {
                    EXPECT_TRUE(b->isHidden());
                    EXPECT_FALSE(b->isEnabled());
                }
            }
            // open() returns at once, where exec() would block before the click could be made.
            box.open();
            box.Button(static_cast<int>(clicked))->click();
            EXPECT_FALSE(box.isVisible());
            EXPECT_EQ(box.result(), c.buttons[clicked].second);
        }
    }
}

// A Yes/No box has neither an Ok nor a Cancel button, yet the keys still give IDOK and IDCANCEL.
TEST_F(MessageBox, EnterAndEscapeEndWithOkAndCancel)
{
    for (auto [key, expected] : {std::pair{Qt::Key_Return, IDOK}, std::pair{Qt::Key_Escape, IDCANCEL}}) {
        CExtMessageBox box(nullptr, "Testo", "Titolo", MB_YESNO);
        box.open();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&box, &press);
        EXPECT_FALSE(box.isVisible());
        EXPECT_EQ(box.result(), expected);
    }
}

TEST_F(MessageBox, DefaultIconAndIconsByStyle)
{
    struct Case {
        int style;
        // The style GetStyle() reports. Four button sets gain the warning icon when none is asked
        // for; the two with a retry button stay without. MB_OK is 0, so its row holds the icon bit
        // alone.
        int effective;
        bool icon;
    } cases[] = {
        {MB_YESNO, MB_YESNO | MB_ICONWARNING, true},
        {MB_OK, MB_ICONWARNING, true},
        {MB_OKCANCEL, MB_OKCANCEL | MB_ICONWARNING, true},
        {MB_YESNOCANCEL, MB_YESNOCANCEL | MB_ICONWARNING, true},
        {MB_ABORTRETRYIGNORE, MB_ABORTRETRYIGNORE, false},
        {MB_RETRYCANCEL, MB_RETRYCANCEL, false},
        {MB_YESNO | MB_ICONQUESTION, MB_YESNO | MB_ICONQUESTION, true},
        {MB_OK | MB_ICONINFORMATION, MB_ICONINFORMATION, true},
        {MB_ABORTRETRYIGNORE | MB_ICONERROR, MB_ABORTRETRYIGNORE | MB_ICONERROR, true},
    };
    for (const Case& c : cases) {
        CExtMessageBox box(nullptr, "Testo", "Titolo", c.style);
        EXPECT_EQ(box.GetStyle(), c.effective) << c.style;
        EXPECT_EQ(!box.IconButton()->isHidden(), c.icon) << c.style;
        if (c.icon) {
            EXPECT_EQ(box.IconButton()->iconSize(), QSize(32, 32));
            EXPECT_FALSE(box.IconButton()->icon().isNull());
            EXPECT_EQ(box.IconButton()->geometry(), QRect(7, 7, 39, 39));
            // The text starts where the icon ends, 7 + 39 = 46, and 7 lower than it does without
            // an icon.
            EXPECT_EQ(box.TextLabel()->pos(), QPoint(46, 14));
        } else {
            EXPECT_EQ(box.TextLabel()->pos(), QPoint(7, 7));
        }
    }
    EXPECT_EQ(MessageBoxIconResource(MB_ICONWARNING), 3131);
    EXPECT_EQ(MessageBoxIconResource(MB_ICONINFORMATION), 3130);
    EXPECT_EQ(MessageBoxIconResource(MB_ICONQUESTION), 3129);
    EXPECT_EQ(MessageBoxIconResource(MB_ICONERROR), 3132);
}

TEST_F(MessageBox, TextBoxTakesTheWidestLineAndEveryLine)
{
    const char* text = "Prima riga\nLa riga di mezzo, la pi\xC3\xB9 lunga di tutte\nTerza\n";
    CExtMessageBox box(nullptr, text, "Titolo", MB_ABORTRETRYIGNORE);  // no icon
    const QFontMetrics fm(box.TextLabel()->font());
    const QRect r = box.TextLabel()->geometry();
    EXPECT_EQ(r.width(), fm.horizontalAdvance(QString::fromUtf8("La riga di mezzo, la pi\xC3\xB9 lunga di tutte")));
    EXPECT_EQ(r.height(), 3 * fm.height());  // the final "\n" adds no line
    EXPECT_EQ(r.topLeft(), QPoint(7, 7));

    // Width from the text (three buttons fit under it or set the width).
    const int w = box.Button(0)->width();
    // QRect::right() is the last pixel inside, hence the + 1 before the margin of 7.
    const int fromText = r.right() + 1 + 7;
    // On a tie or more, the buttons set the width, at one button and gap beyond their number. With
    // w = 80 the row needs 3 * 87 + 7 = 268, and the box becomes 4 * 87 = 348.
    const int expected = 3 * (w + 7) + 7 >= fromText ? (w + 7) * 4 : fromText;
    EXPECT_EQ(box.width(), expected);
    EXPECT_EQ(box.height(), r.bottom() + 1 + box.Button(0)->height() + 14);

    // Buttons on one line, 7 above the bottom, centred with 7 between them.
    const int y = box.height() - box.Button(0)->height() - 7;
    // Box and button are halved separately, each rounding down. With widths 300 and 75 the middle
    // button starts at 150 - 37 = 113, while (300 - 75) / 2 would give 112.
    const int c = box.width() / 2;
    EXPECT_EQ(box.Button(0)->pos(), QPoint(c - w / 2 - w - 7, y));
    EXPECT_EQ(box.Button(1)->pos(), QPoint(c - w / 2, y));
    EXPECT_EQ(box.Button(2)->pos(), QPoint(c + w / 2 + 7, y));
}

TEST_F(MessageBox, OneButtonWiderThanTheTextGivesTwoButtonWidthsPlus14)
{
    CExtMessageBox box(nullptr, "Ok?", "Titolo", MB_OK | MB_ICONINFORMATION);
    const int w = box.Button(0)->width();
    ASSERT_GT(w, 0);
    // The same rule as for three buttons: (count + 1) * (w + 7), here 2 * (w + 7).
    EXPECT_EQ(box.width(), 2 * w + 14);
    EXPECT_EQ(box.Button(0)->x(), box.width() / 2 - w / 2);
    // The icon is taller than the one line of text: it sets the height.
    EXPECT_EQ(box.height(), 7 + 39 + box.Button(0)->height() + 14);

    // Two buttons: left of centre by w + 3 and right of it by 3.
    CExtMessageBox two(nullptr, "Ok?", "Titolo", MB_YESNO);
    const int c = two.width() / 2;
    EXPECT_EQ(two.Button(0)->x(), c - w - 3);
    EXPECT_EQ(two.Button(1)->x(), c + 3);
    EXPECT_EQ(two.width(), 3 * (w + 7));
}

TEST_F(MessageBox, LayoutRulesByThemselves)
{
    MessageBoxMeasures m;
    m.widestLine = 300;
    m.lineCount = 2;
    m.lineHeight = 15;
    m.hasIcon = false;
    m.buttonWidth = 80;
    m.buttonHeight = 23;
    m.buttonCount = 2;
    // The text ends at 7 + 300 and a margin of 7 makes 314; the two buttons need only 2 * 87 + 7 =
    // 181, so the text decides. The first button starts at 157 - 80 - 3 = 74.
    MessageBoxGeometry g = MessageBoxLayout(m);
    EXPECT_EQ(g.text, (MbRect{7, 7, 300, 30}));
    EXPECT_EQ(g.width, 314);
    EXPECT_EQ(g.height, 37 + 23 + 14);
    EXPECT_EQ(g.buttons[0], (MbRect{157 - 83, 74 - 30, 80, 23}));

    // Just as wide as the buttons need: the buttons' width wins.
    m.widestLine = 3 * 87 + 7 - 14;
    m.buttonCount = 3;
    g = MessageBoxLayout(m);
    EXPECT_EQ(g.width, 87 * 4);

    // Empty text still counts as one line, and a blank line in the middle counts too.
    EXPECT_EQ(MessageBoxLines("").size(), 1u);
    EXPECT_EQ(MessageBoxLines("a\n").size(), 1u);
    EXPECT_EQ(MessageBoxLines("a\n\nb").size(), 3u);
}

TEST_F(MessageBox, TitleFromTheVersionRecordElseTheApplicationName)
{
    // This program carries a record: its product name is the title.
    CExtMessageBox box(nullptr, "Testo", nullptr, MB_OK);
    EXPECT_EQ(box.GetTitle(), CString("Vortana 3D"));
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Vortana 3D"));

    // A caption wins; a module without a record gives the application's name.
    CExtMessageBox captioned(nullptr, "Testo", "Proprio questo", MB_OK);
    EXPECT_EQ(captioned.windowTitle(), QStringLiteral("Proprio questo"));
    // The address of a C library function leads to that library's file, a module that is loaded
    // but has no version record.
    const std::string libc = vortana::ModuleFilePath(reinterpret_cast<const void*>(&gnu_get_libc_version));
    EXPECT_EQ(DefaultMessageBoxTitle(libc.c_str()), CString("widgets-test-app"));
    EXPECT_EQ(DefaultMessageBoxTitle(WIDGETS_TEST_LIBRARY), CString("Vortana 3D"));
}

TEST_F(MessageBox, HookObservesAndAnswersWithoutShowing)
{
    std::vector<std::tuple<std::string, std::string, int>> seen;
    SetExtMessageBoxHook([&](const CString& text, const CString& caption, int style) {
        // The strings are copied, as the references need not outlive the call.
        seen.emplace_back(text.c_str(), caption.c_str(), style);
        return IDNO;
    });
    EXPECT_EQ(ShowExtMessageBox("Salvare?", MB_YESNO), IDNO);
    // IDNO comes back although an Ok box has no such button: the hook's answer is passed on
    // unchecked.
    EXPECT_EQ(ShowExtMessageBox(nullptr, "Errore", "Attenzione", MB_OK | MB_ICONERROR), IDNO);
    ASSERT_EQ(seen.size(), 2u);
    // The hook gets the default title already filled in, but the style as passed, without the
    // default warning icon.
    EXPECT_EQ(seen[0], std::make_tuple(std::string("Salvare?"), std::string("Vortana 3D"), int(MB_YESNO)));
    EXPECT_EQ(seen[1], std::make_tuple(std::string("Errore"), std::string("Attenzione"), int(MB_OK | MB_ICONERROR)));
    // Counts hidden windows too, so no box was left behind, shown or not. This relies on the other
    // tests keeping their boxes on the stack.
    EXPECT_EQ(QApplication::topLevelWidgets().count(), 0);
}

TEST_F(MessageBox, ControlsCarryTheSkin)
{
    CExtMessageBox box(nullptr, "Testo", "Titolo", MB_OKCANCEL);
    EXPECT_TRUE(IsSkinned(box.Button(0)));
    EXPECT_TRUE(IsSkinned(box.TextLabel()));
    EXPECT_EQ(box.GetTemplateId(), 6000);
}
