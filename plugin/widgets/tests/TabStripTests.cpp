/*
 * Tests a tab strip on two levels: the layout class alone, with a made-up text measurer and no
 * window, and the widget that passes mouse, key and timer events on to such a layout and reports
 * to a notify handler. The tests supply the time themselves, so none of them waits for a real
 * timer. Many calls return one int for both outcomes, an index or 0 on success and a CTCERR_ code
 * on failure, so a result has to be checked before it is used as an index.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CustomTabCtrl.h"
#include "QtTestApp.h"
#include "TabStripLayout.h"

namespace {

// Six pixels a character, so that sizes are known.
CTabStripLayout MakeLayout()
{
    // The width comes from the byte count, so "ab" measures 12 and "cde" 18 on any machine. The
    // colour is the background that a newly inserted tab starts with.
    return CTabStripLayout([](const std::string& s) { return static_cast<int>(s.size()) * 6; }, 0xF0F0F0);
}

TEST(TabStripLayout, TabSizesOverlapAndAutoHiddenButtons)
{
    CTabStripLayout tabs = MakeLayout();
    tabs.ModifyStyle(0, CTCS_AUTOHIDEBUTTONS);
    tabs.SetClientSize(100, 20);
    ASSERT_EQ(tabs.InsertItem(0, "ab"), 0);
    ASSERT_EQ(tabs.InsertItem(1, "cde"), 1);
    EXPECT_FALSE(tabs.ButtonsShown());
    const TabItem& first = tabs.Tab(0);
    EXPECT_EQ(first.rect.left, 0);
    // A tab is as wide as the strip is high, plus its text, plus 4: 20 + 12 + 4 = 36. The text
    // begins half the height in, at 10, and ends at 26, which leaves 10 pixels for the slant on
    // the right. The next tab starts at that same 26.
    EXPECT_EQ(first.rect.right, 20 + 12 + 4);
    EXPECT_EQ(first.rect.top, 1);
    EXPECT_EQ(first.rect.bottom, 19);
    EXPECT_EQ(first.textRect.left, 10);
    EXPECT_EQ(first.textRect.right, 10 + 12 + 4);
    EXPECT_EQ(tabs.Tab(1).rect.left, 36 - 10);  // overlap h/2
    EXPECT_EQ(first.shape, 4);
    EXPECT_EQ(tabs.Tab(1).shape, 3);  // the last tab is whole

    // Narrower than the tabs: two buttons and the tabs start at 2h - 3.
    tabs.SetClientSize(60, 20);
    // Tab 1 ends at 26 + 20 + 18 + 4 = 68. That fits into 100 pixels but not into 60, so the
    // buttons appear without a further call.
    EXPECT_TRUE(tabs.ButtonsShown());
    EXPECT_EQ(tabs.ButtonStripWidth(), 2 * 20 - 3);
    EXPECT_EQ(tabs.Tab(0).rect.left, 37);
    EXPECT_EQ(tabs.ButtonState(CTCHT_ONPREVBUTTON), 1);
    // The strip of two buttons has no first button, and its state reads 0.
    EXPECT_EQ(tabs.ButtonState(CTCHT_ONFIRSTBUTTON), 0);

    tabs.ModifyStyle(0, CTCS_FOURBUTTONS);
    // This comes to 17 * 4 + 3 = 71 pixels, so the hit test at x = 70 below still falls on the
    // last button.
    EXPECT_EQ(tabs.ButtonStripWidth(), (20 - 3) * 4 + 3);
    EXPECT_EQ(tabs.ButtonState(CTCHT_ONLASTBUTTON), 1);
    EXPECT_EQ(tabs.HitTest(4 * 20 - 10, 5), CTCHT_ONLASTBUTTON);
    EXPECT_EQ(tabs.HitTest(1, 5), CTCHT_ONFIRSTBUTTON);
}

TEST(TabStripLayout, ShapesAreHitTestedByTheirPolygon)
{
    CTabStripLayout tabs = MakeLayout();
    tabs.SetClientSize(300, 20);
    tabs.ModifyStyle(0, CTCS_AUTOHIDEBUTTONS);
    tabs.InsertItem(0, "ab");
    tabs.InsertItem(1, "cde");
    // Tab 0: (0,1)-(36,19), a trapezoid hanging from the top.
    EXPECT_EQ(tabs.HitTest(18, 10), 0);
    // The point lies inside the tab's bounding rectangle, so a plain rectangle test would give 0
    // here. The trapezoid is narrower near the bottom, and its polygon leaves the point out.
    EXPECT_EQ(tabs.HitTest(1, 17), CTCHT_NOWHERE);  // outside the left slant
    EXPECT_EQ(tabs.HitTest(18, 0), CTCHT_NOWHERE);  // above the tab
    // Tab 1 spans 26 to 68: x = 50 is in it and x = 250 is past the last tab.
    EXPECT_EQ(tabs.HitTest(50, 10), 1);
    EXPECT_EQ(tabs.HitTest(250, 10), CTCHT_NOWHERE);

    const std::vector<TabPoint> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_TRUE(PolygonContains(square, 5, 5));
    // A point on the right edge counts as outside.
    EXPECT_FALSE(PolygonContains(square, 10, 5));
    // A self-crossing outline counts its overlap once with the winding rule.
    const std::vector<TabPoint> twice = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // The outline runs round the square twice, so the winding number at the centre is 2, which is
    // not zero. An even-odd rule would call the same point outside.
    EXPECT_TRUE(PolygonContains(twice, 5, 5));
}

TEST(TabStripLayout, ResultCodes)
{
    CTabStripLayout tabs = MakeLayout();
    tabs.SetClientSize(300, 20);
    // An insert may go at most right behind the last tab, so an empty strip takes index 0 and
    // nothing higher.
    EXPECT_EQ(tabs.InsertItem(1, "x"), CTCERR_INDEXOUTOFRANGE);
    // The limit for inserted text is 29 characters: 30 are refused and 29 pass.
    EXPECT_EQ(tabs.InsertItem(0, std::string(30, 'a')), CTCERR_TEXTTOOLONG);
    EXPECT_EQ(tabs.InsertItem(0, std::string(29, 'a')), 0);
    // 29 letters that take two bytes each are 29 characters.
    std::string accented;
    for (int i = 0; i < 29; ++i)
        accented += "\xC3\xA8";
    // The text is 58 bytes long and still accepted, so the limit counts UTF-8 characters, not
    // bytes. One more letter makes 30 and is refused.
    EXPECT_EQ(tabs.InsertItem(1, accented), 1);
    EXPECT_EQ(tabs.InsertItem(2, accented + "e"), CTCERR_TEXTTOOLONG);
    EXPECT_EQ(tabs.SetCurSel(5), CTCERR_INDEXOUTOFRANGE);
    EXPECT_EQ(tabs.HighlightItem(0, true), CTCERR_NOMULTIHIGHLIGHTSTYLE);
    EXPECT_EQ(tabs.SetItemTooltipText(0, "tip"), CTCERR_NOTOOLTIPSSTYLE);
    tabs.ModifyStyle(0, CTCS_TOOLTIPS);
    EXPECT_EQ(tabs.SetItemTooltipText(-5, "tip"), CTCERR_INDEXOUTOFRANGE);
    // A tooltip can be given to a button by its hit code as well as to a tab by its index. The -5
    // above is neither.
    EXPECT_EQ(tabs.SetItemTooltipText(CTCHT_ONNEXTBUTTON, "Avanti"), 0);
    EXPECT_EQ(tabs.TooltipText(CTCHT_ONNEXTBUTTON), "Avanti");
    // The refused insert added nothing, so the strip holds tabs 0 and 1, and index 2 is past the
    // end.
    EXPECT_EQ(tabs.DeleteItem(2), CTCERR_INDEXOUTOFRANGE);
    // The text set later is not checked; the tab keeps all of it.
    EXPECT_EQ(tabs.SetItemText(0, std::string(40, 'b')), 0);
    std::string text;
    tabs.GetItemText(0, text);
    EXPECT_EQ(text.size(), 40u);
}

TEST(TabStripLayout, SelectionAfterDeletesAndInserts)
{
    CTabStripLayout tabs = MakeLayout();
    tabs.SetClientSize(400, 20);
    for (const char* t : {"A", "B", "C"})
        tabs.InsertItem(tabs.GetItemCount(), t);
    tabs.SetCurSel(2);
    tabs.DeleteItem(2);  // the selected last tab: the one before
    EXPECT_EQ(tabs.GetCurSel(), 1);
    tabs.InsertItem(0, "Z");  // before the selection: it moves up
    EXPECT_EQ(tabs.GetCurSel(), 2);
    tabs.SetCurSel(1);
    // The strip is Z, A, B with A selected. Removing A moves B to index 1, so the selected index
    // stays the same while the tab behind it changes.
    tabs.DeleteItem(1);  // the selected middle tab: the next one
    EXPECT_EQ(tabs.GetCurSel(), 1);
    std::string text;
    tabs.GetItemText(1, text);
    EXPECT_EQ(text, "B");
    tabs.DeleteItem(0);  // before the selection: it moves down
    EXPECT_EQ(tabs.GetCurSel(), 0);
    tabs.DeleteItem(0);
    // -1 means that no tab is selected, as in an empty strip.
    EXPECT_EQ(tabs.GetCurSel(), -1);

    // SetBkColor reaches the tabs that exist; new tabs take the button face.
    tabs.SetBkColor(0x242424);
    // The colour was set while the strip was empty, so it reached no tab and was not kept for
    // later: N starts with the colour given to the constructor.
    tabs.InsertItem(0, "N");
    EXPECT_EQ(tabs.Tab(0).bkColor, 0xF0F0F0u);
    tabs.SetBkColor(0x112233);
    EXPECT_EQ(tabs.Tab(0).bkColor, 0x112233u);
}

TEST(TabStripLayout, MoveAndCopy)
{
    CTabStripLayout tabs = MakeLayout();
    tabs.SetClientSize(400, 20);
    for (const char* t : {"A", "B", "C"})
        tabs.InsertItem(tabs.GetItemCount(), t);
    // The second argument is a gap counted before the tab is taken out, not the final index. Gap 1
    // or 2 leaves tab 1 where it is, so both calls return 1. Moving tab 0 to gap 2 puts A in front
    // of C, giving B, A, C, and returns its new index 1.
    EXPECT_EQ(tabs.MoveItem(1, 1), 1);
    EXPECT_EQ(tabs.MoveItem(1, 2), 1);
    EXPECT_EQ(tabs.MoveItem(0, 2), 1);
    std::string text;
    tabs.GetItemText(1, text);
    EXPECT_EQ(text, "A");
    // The moved tab ends up selected.
    EXPECT_EQ(tabs.GetCurSel(), 1);
    // Three tabs have the gaps 0 to 3, so 4 is refused.
    EXPECT_EQ(tabs.MoveItem(0, 4), CTCERR_INDEXOUTOFRANGE);

    tabs.DeleteAllItems();
    tabs.InsertItem(0, "Tema", 77);
    // The copy goes to the index given, gets a free name, takes over the item data and becomes the
    // selected tab. The second copy finds "Tema (2)" in use and becomes "Tema (3)".
    tabs.CopyItem(0, 1);
    tabs.CopyItem(0, 2);
    tabs.GetItemText(1, text);
    EXPECT_EQ(text, "Tema (2)");
    tabs.GetItemText(2, text);
    EXPECT_EQ(text, "Tema (3)");
    std::uint32_t data = 0;
    tabs.GetItemData(2, data);
    EXPECT_EQ(data, 77u);
    EXPECT_EQ(tabs.GetCurSel(), 2);
}

TEST(TabStripLayout, CopyNames)
{
    // A number in brackets at the end is taken as a counter, and the copy gets the first free
    // number from 2 upwards. "Foto(12)" therefore becomes "Foto(2)", with no space added. "x (07)"
    // and "Tema (1)" do not count as numbered: they are kept whole and get " (2)" behind them.
    struct Case {
        const char* source;
        std::vector<std::string> existing;
        const char* copy;
    } cases[] = {
        {"Tema", {"Tema"}, "Tema (2)"},
        {"Tema", {"Tema", "Tema (2)"}, "Tema (3)"},
        {"Tema (2)", {"Tema", "Tema (2)"}, "Tema (3)"},
        {"Foto(12)", {"Foto(12)"}, "Foto(2)"},
        {"x (07)", {"x (07)"}, "x (07) (2)"},
        {"Tema (1)", {"Tema (1)"}, "Tema (1) (2)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TabCopyName(c.source, c.existing), c.copy) << c.source;
}

TEST(TabStripLayout, HeldButtonRepeatsEveryQuarterSecond)
{
    CTabStripLayout tabs = MakeLayout();
    tabs.SetClientSize(100, 20);
    for (int i = 0; i < 10; ++i)
        tabs.InsertItem(i, "Scheda " + std::to_string(i));
    ASSERT_TRUE(tabs.ButtonsShown());
    ASSERT_TRUE(tabs.PressButton(CTCHT_ONNEXTBUTTON, 1000));
    EXPECT_EQ(tabs.FirstVisible(), 1);  // at once
    std::vector<int> stepsAt;
    // A tick makes a step once 250 ms have passed since the last one. After the press at 1000, the
    // tick at 1200 comes too early and the one at 1300 steps. Counting starts anew from there,
    // which gives 1600 and 1900, and three steps from tab 1 lead to tab 4.
    for (int t = 1100; t <= 1900; t += 100)
        if (tabs.RepeatTick(t))
            stepsAt.push_back(t);
    EXPECT_EQ(stepsAt, (std::vector<int>{1300, 1600, 1900}));
    EXPECT_EQ(tabs.FirstVisible(), 4);
    tabs.ReleaseButtons();
    // After the release a tick does nothing, however late it comes.
    EXPECT_FALSE(tabs.RepeatTick(5000));
    tabs.PressButton(CTCHT_ONPREVBUTTON, 6000);
    EXPECT_EQ(tabs.FirstVisible(), 3);
    // The tabs before the first visible one: a sliver, then hidden.
    EXPECT_EQ(tabs.Tab(2).shape, 2);
    EXPECT_EQ(tabs.Tab(1).shape, 0);
}

// ------------------------------------------------------------ the widget

class TabCtrl : public ::testing::Test {
protected:
    // Qt needs the application object before the first widget is made. Later calls return the same
    // object.
    void SetUp() override { TestApp(); }

    // Sends one mouse event, given in the widget's own coordinates, and returns after it has been
    // handled. In a release the button is already up, so it is named as the cause but is missing
    // from the set of buttons held.
    static void Press(QWidget& w, QPoint p, Qt::MouseButton button = Qt::LeftButton,
                      QEvent::Type type = QEvent::MouseButtonPress)
    {
        QMouseEvent e(type, QPointF(p), QPointF(w.mapToGlobal(p)), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &e);
    }
    // Picks the middle of the text rather than of the tab: neighbouring tabs overlap at their
    // slants, and the text area lies clear of them.
    static QPoint Inside(const CCustomTabCtrl& tabs, int index)
    {
        const TabRect r = tabs.Layout().Tab(index).textRect;
        return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
};

TEST_F(TabCtrl, MainControlSetUpNotifiesSelectionChange)
{
    CCustomTabCtrl tabs(nullptr, 1000);
    tabs.resize(400, 20);
    std::vector<CTabNotify> seen;
    tabs.SetNotifyHandler([&](const CTabNotify& n) {
        // The record is copied, so its text can still be checked after the handler has returned.
        seen.push_back(n);
        return 0;
    });
    tabs.DeleteAllItems();
    tabs.ModifyStyle(0, CTCS_TOOLTIPS | CTCS_AUTOHIDEBUTTONS);
    tabs.InsertItem(0, "Viewer sinistra");
    tabs.InsertItem(1, "Viewer destra");
    EXPECT_EQ(tabs.SetItemTooltipText(0, "Visualizzatore di sinistra"), 0);
    EXPECT_EQ(tabs.SetItemTooltipText(1, "Visualizzatore di destra"), 0);
    tabs.SetCurSel(0);
    tabs.SetBkColor(QColor(36, 36, 36));
    tabs.show();
    EXPECT_FALSE(tabs.Layout().ButtonsShown());
    EXPECT_EQ(tabs.Layout().Tab(0).rect.left, 0);

    Press(tabs, Inside(tabs, 1));
    // The handler was in place before the inserts and SetCurSel(0), yet just the two records from
    // the press are here. Selecting a tab from code therefore sends no notification, and an owner
    // must not wait for one.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].code, CTCN_CLICK);
    EXPECT_EQ(seen[0].index, 1);
    EXPECT_EQ(seen[1].code, CTCN_SELCHANGE);
    EXPECT_EQ(seen[1].index, 1);
    EXPECT_STREQ(seen[1].text, "Viewer destra");
    // The id is the one given to the constructor, which lets one handler serve several strips.
    EXPECT_EQ(seen[1].id, 1000);
    EXPECT_EQ(seen[1].selected, 1);
    Press(tabs, Inside(tabs, 1), Qt::LeftButton, QEvent::MouseButtonRelease);

    // The selected tab again: a click, no selection change.
    seen.clear();
    Press(tabs, Inside(tabs, 1));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, CTCN_CLICK);
    Press(tabs, Inside(tabs, 1), Qt::LeftButton, QEvent::MouseButtonRelease);

    // Nowhere: the hit code and the point only.
    seen.clear();
    Press(tabs, QPoint(390, 10), Qt::RightButton);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, CTCN_RCLICK);
    EXPECT_EQ(seen[0].index, CTCHT_NOWHERE);
    EXPECT_EQ(seen[0].text[0], '\0');
    EXPECT_EQ(seen[0].point.x, 390);
}

TEST_F(TabCtrl, NarrowedStripShowsButtonsAndRepeatsWithItsClock)
{
    CCustomTabCtrl tabs;
    tabs.ModifyStyle(0, CTCS_AUTOHIDEBUTTONS);
    tabs.resize(600, 20);
    for (int i = 0; i < 8; ++i)
        tabs.InsertItem(i, QString("Scheda %1").arg(i));
    tabs.show();
    tabs.resize(120, 20);
    ASSERT_TRUE(tabs.Layout().ButtonsShown());
    EXPECT_EQ(tabs.Layout().Tab(0).rect.left, 2 * 20 - 3);

    std::int64_t now = 0;
    // The clock reads now by reference, so time moves when the test changes the variable and at no
    // other moment.
    tabs.SetClock([&] { return now; });
    const TabRect next = tabs.Layout().ButtonHitRect(CTCHT_ONNEXTBUTTON);
    Press(tabs, QPoint((next.left + next.right) / 2, 10));
    EXPECT_EQ(tabs.Layout().FirstVisible(), 1);
    EXPECT_TRUE(tabs.RepeatTimerActive());
    // The ticks come at 100, 200 and 300. The first two are too soon for a repeat, so three ticks
    // make one step, from tab 1 to tab 2.
    for (int tick = 0; tick < 3; ++tick) {
        now += 100;
        tabs.RepeatTimerTick();
    }
    EXPECT_EQ(tabs.Layout().FirstVisible(), 2);
    Press(tabs, QPoint((next.left + next.right) / 2, 10), Qt::LeftButton, QEvent::MouseButtonRelease);
    EXPECT_FALSE(tabs.RepeatTimerActive());
    // A full second passes, so a button still held would step here. The release has ended the
    // repeat.
    now += 1000;
    tabs.RepeatTimerTick();
    EXPECT_EQ(tabs.Layout().FirstVisible(), 2);
}

TEST_F(TabCtrl, RecordTextIsCutButTheTabKeepsIt)
{
    CCustomTabCtrl tabs;
    tabs.resize(2000, 20);
    tabs.InsertItem(0, "Tema");
    const QString longText = QString(40, QChar('x'));
    EXPECT_EQ(tabs.SetItemText(0, longText), 0);
    std::vector<CTabNotify> seen;
    tabs.SetNotifyHandler([&](const CTabNotify& n) {
        seen.push_back(n);
        return 0;
    });
    tabs.show();
    Press(tabs, Inside(tabs, 0));
    ASSERT_FALSE(seen.empty());
    // The text in a notification is cut to 31 characters while GetItemText returns all 40, so a
    // handler that needs the full text has to ask the control.
    EXPECT_EQ(std::strlen(seen[0].text), 31u);
    QString kept;
    tabs.GetItemText(0, kept);
    EXPECT_EQ(kept, longText);
}

TEST_F(TabCtrl, DragCopyNamesAndLabelEditing)
{
    CCustomTabCtrl tabs;
    tabs.resize(500, 20);
    tabs.InsertItem(0, "Tema");
    // Label editing needs the style, then the tab has to be the selected one, and no edit may be
    // open already. Each of these has its own result code.
    EXPECT_EQ(tabs.EditLabel(0), CTCERR_NOEDITLABELSTYLE);
    tabs.ModifyStyle(0, CTCS_EDITLABELS);
    tabs.InsertItem(1, "Altro");
    tabs.SetCurSel(0);
    EXPECT_EQ(tabs.EditLabel(1), CTCERR_ITEMNOTSELECTED);
    tabs.show();
    ASSERT_EQ(tabs.EditLabel(0), 0);
    EXPECT_EQ(tabs.EditLabel(0), CTCERR_ALREADYINEDITMODE);
    QLineEdit* edit = tabs.LabelEdit();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->maxLength(), 30);
    EXPECT_TRUE(edit->font().bold());
    edit->setText("Strade");
    QString text;
    tabs.GetItemText(0, text);
    EXPECT_EQ(text, "Strade");  // copied at once
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &escape);
    // Escape closes the edit and puts back the text from before it opened. LabelEdit() is asked
    // again from here on, as the old pointer belongs to a closed edit.
    EXPECT_EQ(tabs.LabelEdit(), nullptr);
    tabs.GetItemText(0, text);
    EXPECT_EQ(text, "Tema");

    // Enter asks the owner: a non-zero answer keeps the edit open.
    int answer = 1;
    int asked = 0;
    tabs.SetNotifyHandler([&](const CTabNotify& n) {
        if (n.code == CTCN_LABELUPDATE)
            ++asked;
        return n.code == CTCN_LABELUPDATE ? answer : 0;
    });
    ASSERT_EQ(tabs.EditLabel(0), 0);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(tabs.LabelEdit(), &enter);
    EXPECT_NE(tabs.LabelEdit(), nullptr);
    answer = 0;
    QCoreApplication::sendEvent(tabs.LabelEdit(), &enter);
    EXPECT_EQ(tabs.LabelEdit(), nullptr);
    // Each Enter asked once, and the refused one kept the same edit open.
    EXPECT_EQ(asked, 2);

    EXPECT_EQ(tabs.CopyItem(0, 1), 1);
    EXPECT_EQ(tabs.CopyItem(0, 2), 2);
    tabs.GetItemText(1, text);
    EXPECT_EQ(text, "Tema (2)");
    tabs.GetItemText(2, text);
    EXPECT_EQ(text, "Tema (3)");
}

TEST_F(TabCtrl, ArrowGlyphsFromTheirBytes)
{
    // Row 3 of the left arrow is 0xC7: its zero bits are columns 2 to 4.
    std::string row;
    // Column 0 is the highest bit, so the byte reads from left to right as 1100 0111.
    for (int x = 0; x < 8; ++x)
        row += CCustomTabCtrl::GlyphBit(1, x, 3) ? '#' : '.';
    EXPECT_EQ(row, "..###...");
    // Row 0 of the right arrow is 0xDF: column 2 only.
    row.clear();
    for (int x = 0; x < 8; ++x)
        row += CCustomTabCtrl::GlyphBit(2, x, 0) ? '#' : '.';
    EXPECT_EQ(row, "..#.....");
}

}  // namespace

namespace {

TEST_F(TabCtrl, DraggingMovesOrCopiesWithCtrl)
{
    CCustomTabCtrl tabs;
    tabs.resize(500, 20);
    tabs.ModifyStyle(0, CTCS_DRAGMOVE | CTCS_DRAGCOPY);
    tabs.SetDragCursors(QCursor(Qt::SizeAllCursor), QCursor(Qt::DragCopyCursor));
    for (const char* t : {"A", "B", "C"})
        tabs.InsertItem(tabs.GetItemCount(), t);
    std::vector<int> codes;
    tabs.SetNotifyHandler([&](const CTabNotify& n) {
        codes.push_back(n.code);
        return 0;
    });
    tabs.show();
    // Unlike Press, this passes the keyboard modifiers on; they decide between a move and a copy.
    auto send = [&](QEvent::Type type, QPoint p, Qt::KeyboardModifiers mods) {
        QMouseEvent e(type, QPointF(p), QPointF(tabs.mapToGlobal(p)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton), mods);
        QCoreApplication::sendEvent(&tabs, &e);
    };
    const TabRect last = tabs.Layout().Tab(2).textRect;
    // The point is 10 pixels past the last tab's text, at the right end of that tab, so a drop
    // here puts the dragged tab behind C.
    const QPoint end(last.right + 10, 10);
    send(QEvent::MouseButtonPress, Inside(tabs, 0), Qt::NoModifier);
    send(QEvent::MouseMove, end, Qt::NoModifier);
    send(QEvent::MouseButtonRelease, end, Qt::NoModifier);
    QString text;
    tabs.GetItemText(2, text);
    EXPECT_EQ(text, "A");
    EXPECT_EQ(tabs.GetCurSel(), 2);
    EXPECT_NE(std::find(codes.begin(), codes.end(), CTCN_ITEMMOVE), codes.end());

    codes.clear();
    // The strip is now B, C, A, so this press takes hold of B. With Ctrl down during the move and
    // the release, B stays in place and its copy is added at index 3.
    send(QEvent::MouseButtonPress, Inside(tabs, 0), Qt::NoModifier);
    send(QEvent::MouseMove, end, Qt::ControlModifier);
    send(QEvent::MouseButtonRelease, end, Qt::ControlModifier);
    ASSERT_EQ(tabs.GetItemCount(), 4);
    tabs.GetItemText(3, text);
    EXPECT_EQ(text, "B (2)");
    EXPECT_NE(std::find(codes.begin(), codes.end(), CTCN_ITEMCOPY), codes.end());
}

}  // namespace
