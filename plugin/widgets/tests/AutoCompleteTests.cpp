/*
 * Checks completion at two levels: first the window-free rules for word limits, selection, height,
 * filtering and order, then the edit and its drop-down list in real Qt windows. The window tests
 * mostly go through Box, which builds a dialog with a line edit, binds the completion object and
 * adds 43 entries. Simulated keys and mouse events then drive the edit, and the tests read back
 * the list's rows, the edit's text and the messages the dialog recorded. The dialog has to be
 * active and the edit focused before keys are sent. Settings shared by the whole program, such as
 * TouchMode, are put back before a test ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include "AutoCompleteEdit.h"
#include "AutoCompleteRules.h"
#include "ControlNotify.h"
#include "DlgTouchKeyboard.h"
#include "QtTestApp.h"
#include "ScrollListWnd.h"
#include "TouchAutoCompleteEdit.h"
#include "TouchMode.h"

using namespace autocomplete;

// ---- rules without a window ----

TEST(CompletionRules, WordStartAndEnd)
{
    // p is a caret index and may lie past the text; sep is an extra separator, 0 for none. keyProc
    // selects the second way of counting, in which the start is the separator itself and not the
    // character after it.
    struct Case {
        const char16_t* text;
        int p;
        char16_t sep;
        bool keyProc;
        int start;
    };
    const Case cases[] = {
        {u"", 0, 0, false, 0},
        {u"alpha beta", 8, 0, false, 6},
        {u"alpha beta", 10, 0, false, 6},   // at the end: from the last character
        {u"alpha beta", 99, 0, false, 6},
        {u"alpha beta", 3, 0, false, 0},
        {u"alpha beta", 5, 0, false, 6},    // on the blank itself
        {u"x", 1, 0, false, 0},
        {u"a,bc", 3, u',', false, 2},       // typing: just after the separator
        {u"a,bc", 3, u',', true, 1},        // key procedure: the separator's index
    };
    // The failure message prints the text's length, because a char16_t string can't be written to
    // the stream directly.
    for (const Case& c : cases)
        EXPECT_EQ(WordStart(c.text, c.p, c.sep, u" ", c.keyProc), c.start)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)).size() << " p=" << c.p;
    // The end is exclusive: the index of the next separator or, failing that, the text's length.
    // In "alpha beta gamma" the blank after "beta" is at 10, which is also the length of "alpha
    // beta". A caret already on a separator stays there.
    EXPECT_EQ(WordEnd(u"alpha beta gamma", 7, u" "), 10);
    EXPECT_EQ(WordEnd(u"alpha beta", 7, u" "), 10);
    EXPECT_EQ(WordEnd(u"alpha beta", 5, u" "), 5);
    EXPECT_EQ(WordEnd(u"path\\to\\x", 5, u"\\"), 7);
}

TEST(CompletionRules, ModeSixteenKeepsTheWholeTextFilter)
{
    // 16 alone gains the lowest bit and becomes 17; the modes that already have that bit come back
    // unchanged.
    EXPECT_EQ(NormaliseMode(16), 17);
    EXPECT_EQ(NormaliseMode(17), 17);
    EXPECT_EQ(NormaliseMode(33), 33);
    EXPECT_EQ(NormaliseMode(1), 1);
}

TEST(CompletionRules, SelectionMovesWrapAround)
{
    // A selected value of -1 means no row. Up and Down wrap round, while the page keys stop at the
    // ends: from row 2 a page of 4 up gives 0, and from row 5 a page down gives 9. An empty list
    // answers -1.
    struct Case {
        int selected, count, page;
        NavKey key;
        int expected;
    };
    const Case cases[] = {
        {0, 10, 4, NavKey::Up, 9},        {9, 10, 4, NavKey::Down, 0},     {-1, 10, 4, NavKey::Down, 0},
        {-1, 10, 4, NavKey::Up, 9},       {2, 10, 4, NavKey::PageUp, 0},   {5, 10, 4, NavKey::PageUp, 1},
        {5, 10, 4, NavKey::PageDown, 9},  {2, 10, 4, NavKey::PageDown, 6}, {5, 10, 4, NavKey::Home, 0},
        {5, 10, 4, NavKey::End, 9},       {3, 10, 4, NavKey::Down, 4},     {0, 0, 4, NavKey::Down, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MoveSelection(c.selected, c.count, c.page, c.key), c.expected)
            << c.selected << " of " << c.count << " key " << static_cast<int>(c.key);
    // The arguments are first visible row, selected row, row count and rows per page. A row below
    // the page becomes its last line, so row 9 with four lines gives 9 - 4 + 1 = 6. A row above
    // becomes the first line, and a row already in view moves nothing.
    EXPECT_EQ(ScrollIntoView(0, 9, 10, 4), 6);
    EXPECT_EQ(ScrollIntoView(6, 0, 10, 4), 0);
    EXPECT_EQ(ScrollIntoView(2, 3, 10, 4), 2);
    EXPECT_EQ(ScrollIntoView(0, 35, 40, 30), 6);
}

TEST(CompletionRules, HeightShrinksInStepsOfThreeNearTheScreenBottom)
{
    // Forty rows are cut to thirty: 30 * 16 plus two border pixels is 482, which ends at 582 and
    // fits above 600.
    EXPECT_EQ(ListHeight(40, 16, 1, 100, 600), 30 * 16 + 2);
    EXPECT_EQ(ListHeight(5, 16, 1, 100, 600), 5 * 16 + 2);
    // From 400 only 200 pixels are left, so 482 has to lose 282, which is 94 steps of three. The
    // three checks allow only that height: it fits, one step more would not, and the difference
    // divides by three.
    const int h = ListHeight(40, 16, 1, 400, 600);
    EXPECT_LE(400 + h, 600);
    EXPECT_GT(400 + h + 3, 600);
    EXPECT_EQ((30 * 16 + 2 - h) % 3, 0);
    // A box at the very bottom still keeps one row.
    EXPECT_GE(ListHeight(40, 16, 1, 600, 600), 16 + 2);
}

TEST(CompletionRules, FilterAtStartOrAnywhereSortedWithoutCase)
{
    // The second value of each entry is its item data. It differs from the entry's index, so a
    // filter that returned an index by mistake would fail.
    Entries e;
    const std::vector<std::pair<std::string, int>> places = {
        {"Monte Rosa", 1}, {"monterosso", 2}, {"Lago di Monte", 3}, {"Cervino", 4}, {"MONTALE", 5}, {"Città Alta", 6},
    };
    for (const auto& [t, d] : places) e.Add(t, d);

    // A count mismatch stops the test here, before rows that may not exist are read. "Lago di
    // Monte" is left out because it only contains the text.
    ASSERT_EQ(e.Filter(0, "mont", 0, false), 3u);
    EXPECT_EQ(e.ShownText(0), "MONTALE");
    EXPECT_EQ(e.ShownText(1), "Monte Rosa");
    EXPECT_EQ(e.ShownText(2), "monterosso");
    EXPECT_EQ(e.ShownData(2), 2);

    ASSERT_EQ(e.Filter(0, "MONTE", 0, true), 3u);
    EXPECT_EQ(e.ShownText(0), "Lago di Monte");

    // Accented letters match their capitals.
    ASSERT_EQ(e.Filter(0, "CITT\xC3\x80", 0, false), 1u);
    // The two escaped bytes are the UTF-8 form of a capital A with grave accent, so folding has to
    // work on characters and not on single bytes.
    EXPECT_EQ(e.ShownData(0), 6);

    EXPECT_EQ(e.Filter(0, "zzz", 0, true), 0u);
    EXPECT_EQ(e.Filter(3, "mont", 0, false), 1u);  // from entry 3 on

    // A prefix character stands before every entry.
    ASSERT_EQ(e.Filter(0, "#cer", '#', false), 1u);
    EXPECT_EQ(e.ShownData(0), 4);
    // With a prefix character set, text typed without it matches nothing.
    EXPECT_EQ(e.Filter(0, "cer", '#', false), 0u);

    EXPECT_TRUE(e.Remove("monte ROSA"));
    EXPECT_FALSE(e.Remove("nothing"));
    EXPECT_EQ(e.Count(), 5u);
    EXPECT_EQ(e.ShowAll(), 5u);
    EXPECT_EQ(e.ShownText(0), "Cervino");
}

TEST(CompletionRules, EqualTextsKeepTheirOrderAndChangesShowAtOnce)
{
    // Texts equal without regard to case keep the order they were added in,
    // among themselves and after entries added, removed or cleared between
    // two filters.
    Entries e;
    // The spellings differ only in case. Exact copies would be merged when shown, so they couldn't
    // prove that the order is kept.
    e.Add("Borgo", 1);
    e.Add("BORGO", 2);
    e.Add("Abetone", 3);
    e.Add("borgo", 4);
    ASSERT_EQ(e.Filter(0, "bor", 0, false), 3u);
    EXPECT_EQ(e.ShownData(0), 1);
    EXPECT_EQ(e.ShownData(1), 2);
    EXPECT_EQ(e.ShownData(2), 4);
    e.Add("Borgaro", 5);
    e.Add("bORGO", 6);
    ASSERT_EQ(e.Filter(0, "orG", 0, true), 5u);
    // "Borgaro" sorts first although it was added late; the four spellings of "Borgo" follow in
    // the order they were added.
    const int wanted[] = {5, 1, 2, 4, 6};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(e.ShownData(i), wanted[i]) << i;
    ASSERT_EQ(e.Filter(2, "bor", 0, false), 3u);  // from entry 2 on
    // Starting at entry 2 skips data 1 and 2, which leaves Borgaro (5), borgo (4) and bORGO (6).
    EXPECT_EQ(e.ShownData(0), 5);
    EXPECT_EQ(e.ShownData(1), 4);
    EXPECT_TRUE(e.Remove("borgaro"));
    ASSERT_EQ(e.ShowAll(), 5u);
    EXPECT_EQ(e.ShownData(0), 3);
    EXPECT_EQ(e.ShownData(4), 6);
    e.Clear();
    // Nothing from an earlier filter may survive a clear; the entry added next must be found on
    // its own.
    EXPECT_EQ(e.Filter(0, "b", 0, false), 0u);
    e.Add("Bard", 7);
    ASSERT_EQ(e.Filter(0, "b", 0, false), 1u);
    EXPECT_EQ(e.ShownData(0), 7);
}

TEST(CompletionRules, NumbersInTextsCompareAsNumbers)
{
    // a, b and the sign of their order.
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"VIA 3", "VIA 14", -1},
        {"VIA 14", "VIA 3", 1},
        {"VIA 9", "VIA 10", -1},
        {"VIA 100", "VIA 99", 1},
        {"VIA 3", "VIA 3", 0},
        {"VIA 03", "VIA 3", 1},      // the same number: more leading zeros after
        {"VIA 03 A", "VIA 3 B", -1},  // the zeros decide only after the whole text
        {"VIA 007", "VIA 8", -1},
        {"VIA 3A", "VIA 3B", -1},
        {"VIA 3", "VIA 3A", -1},
        {"VIA 20 EST", "VIA 3 OVEST", 1},
        {"PIAZZA 2 GIUGNO", "PIAZZA DANTE", -1},  // digits before letters
        {"LOTTO 2-10", "LOTTO 2-9", 1},
        {"12345678901234567890123", "12345678901234567890124", -1},  // no overflow
        {"", "A", -1},
        {"B", "A10", 1},
    };
    for (const auto& c : cases) {
        // The result must be exactly -1, 0 or 1, not just the right sign. Each pair is also
        // compared the other way round, as a sort breaks when the two answers disagree.
        EXPECT_EQ(NaturalCompare(c.a, c.b), c.order) << c.a << " | " << c.b;
        EXPECT_EQ(NaturalCompare(c.b, c.a), -c.order) << c.b << " | " << c.a;
    }
}

TEST(CompletionRules, AGeneratedStreetListShowsInNumberOrderAndEachTextOnce)
{
    // Streets "Via del Borgo 1" to "Via del Borgo 150", added in a shuffled
    // order and every fifth twice (with another item data), among other
    // names, one of which repeats too.
    Entries e;
    // A Fisher-Yates shuffle from a fixed seed, so a failure repeats in every run. The seed is
    // shifted by 8 because the low bits of such a generator follow a short pattern.
    std::vector<int> numbers(150);
    for (int i = 0; i < 150; ++i) numbers[size_t(i)] = i + 1;
    unsigned seed = 12345;
    for (size_t i = numbers.size() - 1; i > 0; --i) {
        seed = seed * 1103515245u + 12345u;
        std::swap(numbers[i], numbers[(seed >> 8) % (i + 1)]);
    }
    e.Add("Castello", 9000);
    for (int n : numbers) e.Add("Via del Borgo " + std::to_string(n), n);
    // Thirty exact copies, added after the originals with data above 1000, so the data shows which
    // copy was kept.
    for (int n : numbers)
        if (n % 5 == 0) e.Add("Via del Borgo " + std::to_string(n), 1000 + n);
    e.Add("Castello", 9001);
    e.Add("via del borgo 7", 7777);  // another spelling: an entry of its own

    // 150 streets plus the lower-case twin; the thirty copies don't count.
    ASSERT_EQ(e.Filter(0, "via del b", 0, false), 151u);
    // 1, 2, ..., 7 and its lower-case twin, 8, ..., 150, each once, with the
    // data of its first adding.
    int expected = 1;
    // expected is the next street number due. The twin doesn't advance it, so when the twin
    // appears right after street 7 the value is already 8. After street 150 it ends at 151.
    for (size_t row = 0; row < e.ShownCount(); ++row) {
        if (e.ShownText(row) == "via del borgo 7") {
            EXPECT_EQ(expected, 8) << "the lower-case twin stands beside its number";
            EXPECT_EQ(e.ShownData(row), 7777);
            continue;
        }
        ASSERT_EQ(e.ShownText(row), "Via del Borgo " + std::to_string(expected)) << "row " << row;
        EXPECT_EQ(e.ShownData(row), expected) << "row " << row;
        ++expected;
    }
    EXPECT_EQ(expected, 151);

    ASSERT_EQ(e.Filter(0, "castello", 0, true), 1u);
    EXPECT_EQ(e.ShownData(0), 9000);
    // Every entry: the 150 streets, the twin and one "Castello".
    EXPECT_EQ(e.ShowAll(), 152u);
    EXPECT_EQ(e.ShownText(0), "Castello");
    // Removing one copy leaves the other to show.
    EXPECT_TRUE(e.Remove("Castello"));
    ASSERT_EQ(e.Filter(0, "cast", 0, false), 1u);
    // Remove took the first copy, so the second now shows with its own data.
    EXPECT_EQ(e.ShownData(0), 9001);
}

// ---- the edit and its list ----

namespace {

// Mouse events straight to a window: moves without buttons do not travel
// through the off-screen platform.
void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::NoButton)
{
    // Only a press reports a held button. Moves and releases arrive without one, so a drag in
    // these tests depends on the window remembering the press.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::MouseButtons();
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A dialog that stands in for the parent and keeps each message it gets, in order. Deriving from
// QDialog lets Escape close it as it would a real dialog.
struct Notifications : public QDialog, public IControlNotify {
    std::vector<std::tuple<unsigned, intptr_t, intptr_t>> got;
    void OnControlNotify(unsigned message, intptr_t wParam, intptr_t lParam) override
    {
        got.emplace_back(message, wParam, lParam);
    }
    // A negative wParam, the default, counts the message whatever its wParam.
    int count(unsigned message, intptr_t wParam = -1) const
    {
        int n = 0;
        for (const auto& [m, w, l] : got)
            if (m == message && (wParam < 0 || w == wParam)) ++n;
        return n;
    }
};

// Creates the application from a constructor. As the first member of Box it runs before the dialog
// member, and no widget may be built before there is a QApplication.
struct AppFirst {
    AppFirst() { TestApp(); }
};

// Member order matters. The completion object comes after the dialog, so it is destroyed first,
// while the edit it is bound to, a child of the dialog, still exists.
struct Box {
    AppFirst app;
    Notifications dlg;
    QLineEdit* edit;
    CAutoCompleteEdit ac;

    explicit Box(int mode = 1, QPoint at = QPoint(50, 40))
    {
        TestApp();
        edit = new QLineEdit(&dlg);
        // The object name serves as the control number and comes back as lParam in the
        // notifications.
        edit->setObjectName(QStringLiteral("1021"));
        edit->setGeometry(10, 10, 220, 24);
        dlg.resize(260, 60);
        dlg.move(at);
        dlg.show();
        ac.Bind(edit);
        ac.SetMode(mode);
        // "Paese 100" to "Paese 139" with data 1000 to 1039. With the three below the box holds 43
        // entries, a total the tests rely on.
        for (int i = 0; i < 40; ++i) ac.AddString("Paese " + std::to_string(100 + i), 1000 + i);
        ac.AddString("Pieve", 7);
        ac.AddString("Castello", 8);
        ac.AddString("Rocca del castello", 9);
        dlg.activateWindow();
        // Focus and key handling need an active window, so the edit gets its focus only after this
        // wait.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
        edit->setFocus();
    }
    CScrollListWnd* list() const { return ac.List(); }
};

}  // namespace

TEST(CompletionEdit, NoMatchHidesFortyMatchesShowThirtyRowsAndAScrollBar)
{
    Box b;
    ASSERT_EQ(b.ac.GetKind(), 1);
    QTest::keyClicks(b.edit, "Paese");
    ASSERT_TRUE(b.list()->isVisible());
    EXPECT_EQ(b.list()->ShownCount(), 40);
    EXPECT_EQ(b.list()->height(), 30 * b.list()->RowHeight() + 2 * CScrollListWnd::kBorder);
    EXPECT_EQ(b.list()->RowsPerPage(), 30);
    EXPECT_TRUE(b.list()->ScrollBar()->isVisible());
    // At the box's bottom edge and as wide as the box.
    const QPoint boxBottomLeft = b.edit->mapToGlobal(QPoint(0, b.edit->height()));
    EXPECT_EQ(b.list()->geometry().topLeft(), boxBottomLeft);
    EXPECT_EQ(b.list()->width(), b.edit->width());

    // A frameless top-level tool window above the others that takes no focus.
    const Qt::WindowFlags flags = b.list()->windowFlags();
    // The window type shares bits with other types, so the flags are masked and compared as a
    // whole and not tested bit by bit.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(b.list()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(b.edit->hasFocus());

    // The edit now holds "Paesex", which no entry starts with.
    QTest::keyClicks(b.edit, "x");
    EXPECT_FALSE(b.list()->isVisible());

    b.edit->clear();
    QTest::keyClicks(b.edit, "piev");
    ASSERT_TRUE(b.list()->isVisible());
    EXPECT_EQ(b.list()->ShownCount(), 1);
    EXPECT_FALSE(b.list()->ScrollBar()->isVisible());
}

TEST(CompletionEdit, ShrinksInStepsOfThreeNearTheScreenBottom)
{
    TestApp();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // y plus height, because QRect::bottom() gives one pixel less.
    const int screenBottom = screen.y() + screen.height();
    Box far;
    QTest::keyClicks(far.edit, "Paese");
    // The unshortened height, taken from a box with enough room below it, is the measure for the
    // second box.
    const int full = far.list()->height();

    Box near(1, QPoint(50, screenBottom - 200));
    QTest::keyClicks(near.edit, "Paese");
    ASSERT_TRUE(near.list()->isVisible());
    const int h = near.list()->height();
    const int top = near.list()->geometry().top();
    EXPECT_LT(h, full);
    EXPECT_EQ((full - h) % 3, 0);
    EXPECT_LE(top + h, screenBottom);
    // Three more pixels would pass the screen's edge, so the list took away no more steps than it
    // had to.
    EXPECT_GT(top + h + 3, screenBottom);
    EXPECT_TRUE(near.list()->ScrollBar()->isVisible());
}

TEST(CompletionEdit, UpOnTheFirstRowSelectsTheLastAndDownOnTheLastTheFirst)
{
    Box b;
    QTest::keyClicks(b.edit, "Paese 10");  // ten entries
    ASSERT_EQ(b.list()->ShownCount(), 10);
    // No row is selected after typing, so the first Down goes to row 0 and writes its text into
    // the edit.
    QTest::keyClick(b.edit, Qt::Key_Down);
    EXPECT_EQ(b.list()->SelectedRow(), 0);
    EXPECT_EQ(b.edit->text(), "Paese 100");
    EXPECT_EQ(b.ac.GetSelectedData(), 1000);
    QTest::keyClick(b.edit, Qt::Key_Up);
    EXPECT_EQ(b.list()->SelectedRow(), 9);
    EXPECT_EQ(b.edit->text(), "Paese 109");
    QTest::keyClick(b.edit, Qt::Key_Down);
    EXPECT_EQ(b.list()->SelectedRow(), 0);
    QTest::keyClick(b.edit, Qt::Key_End);
    EXPECT_EQ(b.list()->SelectedRow(), 9);
    // The keys replace the text without filtering the list again.
    EXPECT_EQ(b.list()->ShownCount(), 10);
    EXPECT_TRUE(b.list()->isVisible());

    // With forty rows the last one scrolls into view on the last line.
    b.edit->clear();
    QTest::keyClicks(b.edit, "Paese");
    QTest::keyClick(b.edit, Qt::Key_Down);
    QTest::keyClick(b.edit, Qt::Key_Up);
    EXPECT_EQ(b.list()->SelectedRow(), 39);
    // Row 39 becomes the last visible line: with thirty rows a page, the first visible row is 10.
    EXPECT_EQ(b.list()->FirstRow(), 40 - b.list()->RowsPerPage());
}

TEST(CompletionEdit, MatchAtStartAgainstMatchAnywhere)
{
    // The two boxes differ only in mode. In mode 1 "Rocca del castello" is left out because the
    // word isn't at its start; mode 33 finds it.
    Box start(1);
    QTest::keyClicks(start.edit, "CASTELLO");
    EXPECT_EQ(start.list()->ShownCount(), 1);

    Box anywhere(33);
    QTest::keyClicks(anywhere.edit, "castello");
    ASSERT_EQ(anywhere.list()->ShownCount(), 2);
    EXPECT_EQ(anywhere.list()->ShownText(0), "Castello");
    EXPECT_EQ(anywhere.list()->ShownText(1), "Rocca del castello");
}

TEST(CompletionEdit, TypingChoosingAndEnterNotifyTheParent)
{
    Box b;
    EXPECT_TRUE(b.ac.KeyTimerActive());  // the box has the focus
    QTest::keyClicks(b.edit, "Pi");
    // One message for each typed character.
    EXPECT_EQ(b.dlg.count(kMsgAutoComplete, kAutoCompleteChanged), 2);
    EXPECT_EQ(std::get<2>(b.dlg.got.back()), 1021);  // the box's control number
    QTest::keyClick(b.edit, Qt::Key_Down);
    EXPECT_EQ(b.dlg.count(kMsgAutoComplete, kAutoCompleteChosen), 1);
    // Putting the entry into the box is no typing.
    EXPECT_EQ(b.dlg.count(kMsgAutoComplete, kAutoCompleteChanged), 2);
    EXPECT_EQ(b.edit->text(), "Pieve");
    EXPECT_EQ(b.ac.GetSelectedData(), 7);

    QTest::keyClick(b.edit, Qt::Key_Return);
    EXPECT_EQ(b.dlg.count(kMsgAutoCompleteEnterEscape, kAutoCompleteEnter), 1);
    EXPECT_FALSE(b.list()->isVisible());

    // Escape with the list open only closes it: what the arrows put in the
    // box goes again, nothing is chosen and nothing is sent; the box does not
    // see the key (a dialog around it stays open).
    b.edit->clear();
    QTest::keyClicks(b.edit, "Pi");
    ASSERT_TRUE(b.list()->isVisible());
    QTest::keyClick(b.edit, Qt::Key_Down);
    ASSERT_EQ(b.edit->text(), "Pieve");
    ASSERT_EQ(b.ac.GetSelectedData(), 7);
    QTest::keyClick(b.edit, Qt::Key_Escape);
    EXPECT_FALSE(b.list()->isVisible());
    // The edit goes back to what was typed, and the item data returns to -1 with it.
    EXPECT_EQ(b.edit->text(), "Pi");
    EXPECT_EQ(b.ac.GetSelectedData(), -1);
    EXPECT_EQ(b.dlg.count(kMsgAutoCompleteEnterEscape), 1);
    EXPECT_TRUE(b.dlg.isVisible());

    // An Enter the box did not see is caught by the 50 ms timer.
    CAutoCompleteEdit::SetKeyPressedSource([](int key) { return key == Qt::Key_Return; });
    // Calls the timer's handler directly instead of waiting for a tick; the source set above
    // claims that Return is down.
    b.ac.OnKeyTimer();
    // The key source is static and shared by all the edits, so it has to be taken out again at
    // once.
    CAutoCompleteEdit::SetKeyPressedSource(nullptr);
    EXPECT_EQ(b.dlg.count(kMsgAutoCompleteEnterEscape, kAutoCompleteEnter), 2);

    // With the list closed Escape is sent, and goes on to the dialog,
    // which it closes.
    QTest::keyClick(b.edit, Qt::Key_Escape);
    EXPECT_EQ(b.dlg.count(kMsgAutoCompleteEnterEscape, kAutoCompleteEscape), 1);
    // Two Enters and one Escape. The Escape that only closed the list added nothing.
    EXPECT_EQ(b.dlg.count(kMsgAutoCompleteEnterEscape), 3);
    EXPECT_FALSE(b.dlg.isVisible());
}

TEST(CompletionEdit, ClickingARowChoosesItAndHidesTheList)
{
    Box b(33);
    QTest::keyClicks(b.edit, "castello");
    ASSERT_TRUE(b.list()->isVisible());
    // One and a half rows below the border is the middle of the second row.
    const int rowY = CScrollListWnd::kBorder + b.list()->RowHeight() * 3 / 2;  // the second row
    sendMouse(b.list(), QEvent::MouseMove, QPoint(20, rowY));
    EXPECT_EQ(b.list()->SelectedRow(), 1);
    sendMouse(b.list(), QEvent::MouseButtonPress, QPoint(20, rowY), Qt::LeftButton);
    EXPECT_EQ(b.edit->text(), "Rocca del castello");
    EXPECT_EQ(b.ac.GetSelectedData(), 9);
    EXPECT_EQ(b.dlg.count(kMsgAutoComplete, kAutoCompleteChosen), 1);
    EXPECT_FALSE(b.list()->isVisible());
    // The entry is taken as Enter takes it, once the press is over.
    EXPECT_EQ(b.dlg.count(kMsgAutoCompleteEnterEscape), 0);
    // The message is held back until the event loop runs, so it is absent just after the press and
    // present here.
    QCoreApplication::processEvents();
    EXPECT_EQ(b.dlg.count(kMsgAutoCompleteEnterEscape, kAutoCompleteClicked), 1);
    EXPECT_EQ(b.dlg.count(kMsgAutoCompleteEnterEscape), 1);

    // The right button only hides.
    b.edit->clear();
    QTest::keyClicks(b.edit, "castello");
    ASSERT_TRUE(b.list()->isVisible());
    sendMouse(b.list(), QEvent::MouseButtonPress, QPoint(20, rowY), Qt::RightButton);
    EXPECT_FALSE(b.list()->isVisible());
    EXPECT_EQ(b.edit->text(), "castello");
}

TEST(CompletionEdit, MovingTheDialogHidesTheListWithinOneTick)
{
    Box b;
    QTest::keyClicks(b.edit, "Paese");
    ASSERT_TRUE(b.list()->isVisible());
    EXPECT_TRUE(b.list()->WatchTimerActive());
    // A tick with the dialog still in place must leave the list open; only a changed position
    // hides it.
    b.list()->OnWatchTimer();
    EXPECT_TRUE(b.list()->isVisible());  // nothing moved yet
    b.dlg.move(b.dlg.pos() + QPoint(30, 0));
    // One watch period plus 60 ms of slack for a slow machine.
    QTest::qWait(CScrollListWnd::kWatchPeriodMs + 60);
    EXPECT_FALSE(b.list()->isVisible());
    EXPECT_FALSE(b.list()->WatchTimerActive());
    EXPECT_EQ(b.list()->SelectedRow(), -1);
}

TEST(CompletionEdit, PathModeAndShowAllOnNavigation)
{
    Box path(4 | 1);
    path.ac.AddString("C:\\dati\\", 1);
    path.ac.AddString("C:\\dati\\griglie\\", 2);
    QTest::keyClicks(path.edit, "C:");
    EXPECT_FALSE(path.list()->isVisible());  // two characters are not enough
    // The text is now C:\d, long enough to search, and both paths start with it.
    QTest::keyClicks(path.edit, "\\d");
    ASSERT_TRUE(path.list()->isVisible());
    QTest::keyClick(path.edit, Qt::Key_Down);
    EXPECT_EQ(path.edit->text(), "C:\\dati");  // the final backslash goes
    // The last backslash was cut from the chosen path, so typing one here continues to the next
    // folder without doubling it.
    QTest::keyClicks(path.edit, "\\g");
    EXPECT_TRUE(path.list()->isVisible());
    // Typing inside the text, not at its end, hides the list.
    path.edit->setCursorPosition(3);
    QTest::keyClicks(path.edit, "x");
    EXPECT_FALSE(path.list()->isVisible());

    Box all(16);
    EXPECT_EQ(all.ac.GetMode(), 17);
    EXPECT_FALSE(all.list()->isVisible());
    QTest::keyClick(all.edit, Qt::Key_Down);
    ASSERT_TRUE(all.list()->isVisible());
    // The edit is empty, so all 43 entries of the box show.
    EXPECT_EQ(all.list()->ShownCount(), 43);
    EXPECT_EQ(all.edit->text(), "");  // only shown: nothing chosen yet
}

TEST(CompletionEdit, WordModeReplacesTheWordAtTheCaret)
{
    Box b(2);
    b.ac.SetSeparators(" ");
    b.edit->setText("vicino a ");
    // The caret has to be at the end, because the word to complete is the one it stands in.
    b.edit->end(false);
    QTest::keyClicks(b.edit, "Cas");
    ASSERT_TRUE(b.list()->isVisible());
    // Only "Cas" is matched, not the whole "vicino a Cas", which no entry starts with.
    EXPECT_EQ(b.list()->ShownCount(), 1);
    QTest::keyClick(b.edit, Qt::Key_Down);
    EXPECT_EQ(b.edit->text(), "vicino a Castello");
    EXPECT_EQ(b.edit->selectedText(), "Castello");
}

TEST(CompletionEdit, ComboBoxesAndOtherControls)
{
    TestApp();
    Notifications dlg;
    auto* combo = new QComboBox(&dlg);
    // A combo box has a line edit only when it is editable, and the keys below go to that line
    // edit.
    combo->setEditable(true);
    combo->setObjectName(QStringLiteral("1030"));
    combo->setGeometry(10, 10, 200, 24);
    dlg.show();
    dlg.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
    CAutoCompleteEdit ac;
    ac.Bind(combo);
    ac.SetMode(1);
    EXPECT_EQ(ac.GetKind(), 2);
    ac.AddString("Bormio", 1);
    // The combo's own items are separate from the completion entries: "uno" takes index 0 although
    // "Bormio" was added before.
    EXPECT_EQ(ac.ComboAddString("uno"), 0);
    EXPECT_EQ(ac.ComboGetLBText(0), "uno");
    // Adding the first item to an empty combo box makes it current and puts its text in the edit,
    // so that text is cleared before typing.
    combo->setEditText(QString());
    combo->lineEdit()->setFocus();
    QTest::keyClicks(combo->lineEdit(), "bor");
    ASSERT_TRUE(ac.List()->isVisible());
    QTest::keyClick(combo->lineEdit(), Qt::Key_Down);
    EXPECT_EQ(combo->currentText(), "Bormio");
    EXPECT_EQ(dlg.count(kMsgAutoComplete, kAutoCompleteChosen), 1);
    EXPECT_EQ(std::get<2>(dlg.got.back()), 1030);

    // A control that is neither: nothing works, nothing breaks.
    QWidget plain(&dlg);
    CAutoCompleteEdit none;
    none.Bind(&plain);
    none.SetMode(1);
    EXPECT_EQ(none.GetKind(), -1);
    none.AddString("x", 1);
    // False means the key wasn't used and can go on to the control.
    EXPECT_FALSE(none.HandleKey(Qt::Key_Down, false));
    EXPECT_EQ(none.ComboGetCurSel(), -1);
}

TEST(CompletionEdit, TouchVersionTypesThroughTheKeyboardAsSecondTarget)
{
    TestApp();
    // A program-wide switch, set before the touch edit is made and put back to 0 at the end so
    // that later tests run in normal mode.
    TouchMode = 1;
    {
        // The block ends the life of the edit and its keyboard, so the check after it can see that
        // the keyboard is gone.
        Notifications dlg;
        auto* edit = new QLineEdit(&dlg);
        edit->setGeometry(10, 10, 200, 24);
        auto* next = new QLineEdit(&dlg);
        next->setGeometry(10, 40, 200, 24);
        dlg.show();
        dlg.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
        CTouchAutoCompleteEdit ac;
        ac.Bind(edit);
        ac.SetMode(1);
        ac.AddString("Bormio", 1);
        edit->setText("Bor");
        QFocusEvent focus(QEvent::FocusIn, Qt::MouseFocusReason);
        // The focus event is sent by hand with a mouse reason, as if the user had tapped the edit,
        // and it opens the keyboard.
        QApplication::sendEvent(edit, &focus);
        CDlgTouchKeyboard* keyboard = GetTouchKeyboard();
        ASSERT_NE(keyboard, nullptr);
        EXPECT_EQ(keyboard->GetTargetB(), edit);
        EXPECT_EQ(keyboard->GetTargetA(), nullptr);
        EXPECT_EQ(keyboard->m_nCloseFollowFocus, 1);
        // The text was set again, so the list shows its matches.
        EXPECT_TRUE(ac.List()->isVisible());
    }
    EXPECT_EQ(GetTouchKeyboard(), nullptr);  // destroyed with the edit
    TouchMode = 0;
}

TEST(CompletionEdit, TheGripKeepsTheUsersSizeAndTheOwnFontMakesTallerRows)
{
    Box b;
    QTest::keyClicks(b.edit, "Paese");
    CScrollListWnd* list = b.list();
    ASSERT_TRUE(list->isVisible());
    EXPECT_TRUE(list->UserRect().isEmpty());
    const int side = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The grip is the square in the bottom right corner with the side of a scroll bar's width;
    // this is its centre.
    const QPoint grip(list->width() - 1 - side / 2, list->height() - 1 - side / 2);
    sendMouse(list, QEvent::MouseButtonPress, grip, Qt::LeftButton);
    sendMouse(list, QEvent::MouseMove, grip + QPoint(60, -100));
    sendMouse(list, QEvent::MouseButtonRelease, grip + QPoint(60, -100), Qt::LeftButton);
    EXPECT_TRUE(list->isVisible());  // the grip is no row
    const QSize user = list->UserRect().size();
    // The drag of 60 pixels to the right is added to a width that started equal to the edit's.
    EXPECT_EQ(user.width(), b.edit->width() + 60);
    EXPECT_LT(user.height(), 30 * list->RowHeight());
    // The next filter keeps the user's size.
    QTest::keyClicks(b.edit, " 1");
    ASSERT_TRUE(list->isVisible());
    // All forty entries still match "Paese 1", so the automatic height would again be thirty rows;
    // the dragged size wins.
    EXPECT_EQ(list->size(), user);
    // Narrower than the box is not allowed.
    sendMouse(list, QEvent::MouseButtonPress, QPoint(list->width() - 1 - side / 2, list->height() - 1 - side / 2),
              Qt::LeftButton);
    sendMouse(list, QEvent::MouseMove, QPoint(0, list->height() - 1 - side / 2));
    sendMouse(list, QEvent::MouseButtonRelease, QPoint(0, 0), Qt::LeftButton);
    // Dragging the grip to the left edge would leave almost no width, so the list stops at the
    // edit's width.
    EXPECT_EQ(list->width(), b.edit->width());

    const int plain = list->RowHeight();
    list->SetOwnFont(true);
    EXPECT_EQ(list->OwnFont().family(), "Tahoma");
    EXPECT_EQ(list->OwnFont().pointSize(), 14);
    // The row height comes from the bounds of "Hg", a tall letter and one that hangs below the
    // line, plus two pixels.
    EXPECT_EQ(list->RowHeight(), QFontMetrics(list->OwnFont()).boundingRect("Hg").height() + 2);
    EXPECT_NE(list->RowHeight(), plain);
}

TEST(CompletionEdit, RemovingAndResettingEntries)
{
    Box b;
    b.ac.RemoveString("pieve");
    QTest::keyClicks(b.edit, "Pi");
    // "Pieve" was the only entry starting with "Pi", and Remove found it in spite of the different
    // case.
    EXPECT_FALSE(b.list()->isVisible());
    b.edit->clear();
    QTest::keyClicks(b.edit, "Cast");
    ASSERT_TRUE(b.list()->isVisible());
    b.ac.RemoveString("CASTELLO");  // also from the shown entries
    // The row disappears from the open list at once, without another keystroke.
    EXPECT_EQ(b.list()->ShownCount(), 0);
    b.ac.ResetContent();
    EXPECT_FALSE(b.list()->isVisible());
    EXPECT_EQ(b.list()->EntryCount(), 0u);
    // The list's scroll bar moves the rows, never past the last full page.
    b.ac.ResetContent();
    for (int i = 0; i < 40; ++i) b.ac.AddString("Voce " + std::to_string(100 + i), i);
    b.edit->clear();
    QTest::keyClicks(b.edit, "voce");
    b.list()->ScrollBar()->setValue(5);
    EXPECT_EQ(b.list()->FirstRow(), 5);
    // Far beyond the end on purpose: with forty rows and thirty to a page, the first row stops at
    // 10.
    b.list()->ScrollBar()->setValue(1000);
    EXPECT_EQ(b.list()->FirstRow(), 40 - b.list()->RowsPerPage());
}
