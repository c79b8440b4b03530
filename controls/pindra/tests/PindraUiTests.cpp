// The Qt window of the catalogue: the multi-selection tree's mouse rules,
// the drawn strips, hover events and a picture of the whole control. Runs
// off screen; every timer is driven by explicit ticks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QMouseEvent>
#include <QScrollBar>

#include "CapabilitiesDocs.h"
#include "PindraArt.h"
#include "PindraTestSupport.h"
#include "PindraWnd.h"

namespace {

// Drives the real Qt widgets with synthetic mouse and key events and reads back what the tree, the
// strips and the control did. App has to run before the first widget is made, so the fixtures and
// the strip tests call it first. Send delivers through sendEvent, so the handlers have finished
// when it returns and results can be checked on the next line. TreeFixture tests the tree alone
// with CRecorder as its parent, the strips scroll a CFakeTarget, and Window joins the control to
// its full window.
QApplication* App()
{
    // QApplication refers to argc and argv for its whole life, so they are static and not locals
    // of one call.
    static int argc = 1;
    static char name[] = "pindra_tests";
    static char* argv[] = {name, nullptr};
    // One application for every test file of the program.
    static QApplication* app =
        qobject_cast<QApplication*>(QApplication::instance()) ? qobject_cast<QApplication*>(QApplication::instance())
                                                              : new QApplication(argc, argv);
    return app;
}

void Send(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button = Qt::LeftButton,
          Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // Qt keeps two things apart: button is the one that caused the event, and buttons are those
    // held after it. So a release holds none, and a move has no causing button but still the held
    // one. Passing Qt::NoButton to Move therefore makes a plain hover.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), type == QEvent::MouseMove ? Qt::NoButton : button,
                  buttons, mods);
    QApplication::sendEvent(w, &e);
}
void Press(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    Send(w, QEvent::MouseButtonPress, p, b, m);
}
void Move(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    Send(w, QEvent::MouseMove, p, b, m);
}
void Release(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    Send(w, QEvent::MouseButtonRelease, p, b, m);
}

// A parent that records the tree's notifications and may refuse selection.
class CRecorder : public IMultiTreeParent {
public:
    // True refuses the change, which is how the control answers for its own tree.
    bool TreeSelChanging(QTreeWidgetItem*, bool) override { return refuse; }
    void TreeClick(QPoint) override { ++clicks; }
    void TreeRClick(QPoint) override { ++rclicks; }
    void TreeBeginDrag(QTreeWidgetItem* item, QPoint) override { drags.push_back(item); }
    void TreeBeginRDrag(QTreeWidgetItem* item, QPoint) override { rdrags.push_back(item); }
    bool refuse = false;
    int clicks = 0, rclicks = 0;
    std::vector<QTreeWidgetItem*> drags, rdrags;
};

// A standalone tree of six root items.
class TreeFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        tree = std::make_unique<CMultiTreeCtrl>(nullptr, &ticks);
        tree->resize(220, 300);
        tree->SetNotifyParent(&rec);
        for (int i = 0; i < 6; ++i) items.push_back(new QTreeWidgetItem(tree.get(), QStringList(QString("Voce %1").arg(i))));
        tree->show();
        // The helpers below read LabelRect and visualItemRect, so the rows have to be laid out
        // before a test asks for a point.
        tree->SyncLayout();
    }
    QWidget* vp() const { return tree->viewport(); }
    QPoint Label(int i) const { return tree->LabelRect(items[i]).center(); }
    // The row's empty part, 10 pixels from the right edge and clear of the short label. A press
    // here starts a band; a press on Label starts a click or a drag.
    QPoint Empty(int i) const { return QPoint(vp()->width() - 10, tree->visualItemRect(items[i]).center().y()); }
    std::vector<int> Selected() const
    {
        std::vector<int> s;
        for (int i = 0; i < int(items.size()); ++i)
            if (items[i]->isSelected()) s.push_back(i);
        return s;
    }

    // The tree holds pointers to ticks and rec and is destroyed before them, being declared later.
    // The items belong to the tree, so the list must not delete them.
    CTickTimers ticks;
    CRecorder rec;
    std::unique_ptr<CMultiTreeCtrl> tree;
    std::vector<QTreeWidgetItem*> items;
};

}  // namespace

TEST_F(TreeFixture, ClickArrivesOnReleaseAndADragSendsBeginDragInstead)
{
    ASSERT_EQ(tree->HitTest(Label(2), nullptr), items[2]);
    Press(vp(), Label(2));
    EXPECT_EQ(rec.clicks, 0);
    Release(vp(), Label(2));
    EXPECT_EQ(rec.clicks, 1);
    EXPECT_EQ(Selected(), std::vector<int>{2});
    EXPECT_EQ(tree->currentItem(), items[2]);
    // Within the drag distance it is still a click.
    const int d = QApplication::startDragDistance();
    // With a drag distance d, a move of exactly d is still a click and d + 1 starts a drag. Both
    // sides of the limit are tried, so the tree's comparison has to be strict.
    Press(vp(), Label(3));
    Move(vp(), Label(3) + QPoint(d, 0));
    Release(vp(), Label(3) + QPoint(d, 0));
    EXPECT_EQ(rec.clicks, 2);
    EXPECT_TRUE(rec.drags.empty());
    // Beyond it: begin drag, the item selected as caret, and no click.
    Press(vp(), Label(4));
    Move(vp(), Label(4) + QPoint(0, d + 1));
    Release(vp(), Label(4) + QPoint(0, d + 1));
    EXPECT_EQ(rec.clicks, 2);
    ASSERT_EQ(rec.drags.size(), 1u);
    EXPECT_EQ(rec.drags[0], items[4]);
    EXPECT_EQ(tree->currentItem(), items[4]);
    Press(vp(), Label(1), Qt::RightButton);
    Move(vp(), Label(1) + QPoint(d + 1, 0), Qt::RightButton);
    Release(vp(), Label(1), Qt::RightButton);
    EXPECT_EQ(rec.rdrags.size(), 1u);
    EXPECT_EQ(rec.rclicks, 0);
    tree->SetDisableDragDrop(true);
    Press(vp(), Label(0));
    Move(vp(), Label(0) + QPoint(d + 1, 0));
    Release(vp(), Label(0));
    EXPECT_EQ(rec.drags.size(), 1u);
}

TEST_F(TreeFixture, CtrlAndShiftClicksBuildSelections)
{
    Press(vp(), Label(1));
    Release(vp(), Label(1));
    Press(vp(), Label(3), Qt::LeftButton, Qt::ControlModifier);
    Release(vp(), Label(3), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(Selected(), (std::vector<int>{1, 3}));
    Press(vp(), Label(3), Qt::LeftButton, Qt::ControlModifier);
    Release(vp(), Label(3), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(Selected(), (std::vector<int>{1}));
    // The second Ctrl click deselected item 3 but left the caret on it, so the Shift range runs
    // from 3 to 4. Item 1 falls outside it and is dropped.
    Press(vp(), Label(4), Qt::LeftButton, Qt::ShiftModifier);
    Release(vp(), Label(4), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (std::vector<int>{3, 4}));  // from the caret (3) as anchor
    EXPECT_EQ(tree->GetSelectedCount(), 2);
    EXPECT_EQ(tree->GetFirstSelectedItem(), items[3]);
    EXPECT_EQ(tree->GetNextSelectedItem(items[3]), items[4]);
    EXPECT_EQ(tree->GetItemState(items[4], TVIS_FOCUSED | TVIS_SELECTED), TVIS_FOCUSED | TVIS_SELECTED);
    EXPECT_EQ(tree->GetItemState(items[3], TVIS_FOCUSED | TVIS_SELECTED), TVIS_SELECTED);
    // The ends may be given in either order: from 5 to 2 selects the same rows as from 2 to 5.
    tree->SelectRange(items[5], items[2], true);
    EXPECT_EQ(Selected(), (std::vector<int>{2, 3, 4, 5}));
    // Leaving multi-selection keeps the caret item alone, here 4; the other three are deselected.
    EXPECT_TRUE(tree->SetMultiSelect(false));
    EXPECT_EQ(Selected(), (std::vector<int>{4}));
}

TEST_F(TreeFixture, BandSelectsWhatItMeetsWithCtrlAndShiftRules)
{
    // Without modifiers the band replaces the selection.
    tree->SetItemState(items[0], TVIS_SELECTED, TVIS_SELECTED);
    Press(vp(), Empty(2));
    EXPECT_TRUE(tree->BandActive());
    Move(vp(), Empty(4));
    EXPECT_TRUE(tree->BandDrawn());
    EXPECT_EQ(Selected(), (std::vector<int>{2, 3, 4}));
    Move(vp(), Empty(3));
    EXPECT_EQ(Selected(), (std::vector<int>{2, 3}));
    Release(vp(), Empty(3));
    EXPECT_EQ(rec.clicks, 1);
    EXPECT_EQ(Selected(), (std::vector<int>{2, 3}));

    // Ctrl: items selected before and met by the band are deselected.
    Press(vp(), Empty(3), Qt::LeftButton, Qt::ControlModifier);
    // 2 and 3 were selected when the band began. It meets 3, 4 and 5: 3 flips to off, 4 and 5 flip
    // to on, and 2 is not met. Pulling back to row 4 gives 5 its old state again, so the result
    // depends on the band's present extent and not on its path.
    Move(vp(), Empty(5), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(Selected(), (std::vector<int>{2, 4, 5}));
    Move(vp(), Empty(4), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(Selected(), (std::vector<int>{2, 4}));
    Release(vp(), Empty(4), Qt::LeftButton, Qt::ControlModifier);

    // Shift: they are forgotten and stay selected while met.
    Press(vp(), Empty(1), Qt::LeftButton, Qt::ShiftModifier);
    // Here 2 and 4 were selected. The band adds 1 and meets 2, which stays on; when it leaves 2,
    // the old selection of that item is not restored, while 4, never met, keeps its own.
    Move(vp(), Empty(2), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (std::vector<int>{1, 2, 4}));
    Move(vp(), Empty(1) - QPoint(0, 1), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (std::vector<int>{1, 4}));  // 2 was forgotten
    Release(vp(), Empty(1), Qt::LeftButton, Qt::ShiftModifier);

    // A press and release without a band clears the selection.
    Press(vp(), Empty(5));
    Release(vp(), Empty(5));
    EXPECT_TRUE(Selected().empty());
    // One click per release, four so far: a band does not swallow the click as a drag does.
    EXPECT_EQ(rec.clicks, 4);
    EXPECT_FALSE(ticks.IsRunning(1));
}

TEST_F(TreeFixture, RefusingParentKeepsEverythingUnselectedYetGetsTheClicks)
{
    rec.refuse = true;
    Press(vp(), Label(1));
    Release(vp(), Label(1));
    Press(vp(), Label(2), Qt::LeftButton, Qt::ControlModifier);
    Release(vp(), Label(2), Qt::LeftButton, Qt::ControlModifier);
    Press(vp(), Empty(0));
    Move(vp(), Empty(5));
    Release(vp(), Empty(5));
    Press(vp(), Label(3), Qt::RightButton);
    Release(vp(), Label(3), Qt::RightButton);
    EXPECT_TRUE(Selected().empty());
    EXPECT_EQ(tree->currentItem(), nullptr);
    // Three left releases, the band's among them, give three clicks although each selection was
    // refused. The control depends on this: it refuses selection and does its checking in the
    // click.
    EXPECT_EQ(rec.clicks, 3);
    EXPECT_EQ(rec.rclicks, 1);
    EXPECT_FALSE(tree->SetItemState(items[0], TVIS_FOCUSED, TVIS_FOCUSED));
}

TEST_F(TreeFixture, ArrowKeysMoveTheCaretAndShiftExtendsFromTheAnchor)
{
    auto key = [&](int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QKeyEvent e(QEvent::KeyPress, k, m);
        QApplication::sendEvent(tree.get(), &e);
    };
    Press(vp(), Label(1));
    Release(vp(), Label(1));
    key(Qt::Key_Down);
    EXPECT_EQ(tree->currentItem(), items[2]);
    EXPECT_EQ(Selected(), std::vector<int>{2});
    // The first Shift key takes the caret, item 2, as anchor. Two steps down select 2 to 4, and
    // one step up shortens the range to 2 and 3 because it is rebuilt from the anchor.
    key(Qt::Key_Down, Qt::ShiftModifier);
    key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(tree->currentItem(), items[4]);
    EXPECT_EQ(Selected(), (std::vector<int>{2, 3, 4}));
    key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (std::vector<int>{2, 3}));
    // Ctrl moves the caret alone; a plain key starts again.
    key(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(tree->currentItem(), items[2]);
    EXPECT_EQ(Selected(), (std::vector<int>{2, 3}));
    key(Qt::Key_Up);
    EXPECT_EQ(Selected(), std::vector<int>{1});
    // The plain key dropped the anchor, so an old range cannot be extended by a later Shift step.
    EXPECT_EQ(tree->Anchor(), nullptr);
}

TEST_F(TreeFixture, CollapsingDeselectsDescendants)
{
    auto* child = new QTreeWidgetItem(items[0], QStringList("Figlio"));
    auto* grandchild = new QTreeWidgetItem(child, QStringList("Nipote"));
    tree->ExpandBranch(items[0]);
    EXPECT_TRUE(child->isExpanded());
    // The caret goes two levels down, to an item that is about to be hidden. Collapsing must clear
    // it as well as the selection, or keys would act from an invisible row.
    tree->SetItemState(grandchild, TVIS_FOCUSED | TVIS_SELECTED, TVIS_FOCUSED | TVIS_SELECTED);
    tree->SetItemState(child, TVIS_SELECTED, TVIS_SELECTED);
    items[0]->setExpanded(false);
    EXPECT_FALSE(child->isSelected());
    EXPECT_FALSE(grandchild->isSelected());
    EXPECT_EQ(tree->currentItem(), nullptr);
}

namespace {

class CFakeTarget : public IScrollTarget {
public:
    int ScrollLimit(Qt::Orientation) const override { return limit; }
    int ScrollPos(Qt::Orientation) const override { return pos; }
    void ScrollCommand(Qt::Orientation, int code, int p) override
    {
        commands.push_back(code);
        // Moves the way a scroll bar would, kept between 0 and limit: one per line, ten per page.
        // Thumb commands are recorded with their position and leave pos alone.
        if (code == SB_LINEDOWN) pos = std::min(limit, pos + 1);
        if (code == SB_LINEUP) pos = std::max(0, pos - 1);
        if (code == SB_PAGEDOWN) pos = std::min(limit, pos + 10);
        if (code == SB_THUMBTRACK || code == SB_THUMBPOSITION) positions.push_back(p);
    }
    int Count(int code) const { return int(std::count(commands.begin(), commands.end(), code)); }
    int limit = 0, pos = 0;
    std::vector<int> commands, positions;
};

}  // namespace

TEST(ScrollStrips, ThumbFollowsTheTarget)
{
    App();
    // A strip keeps 25 pixels at each end, and the thumb is 43 long. Between the ends its place is
    // 25 + int((length - 95) / limit * pos): 305 / 10 * 5 = 152.5 gives 177. At pos = limit the
    // thumb goes flush to the far end instead, at length - 68, so 400 gives 332. For 90 that would
    // be 22, which is raised to 25, and a limit of 0 gives 25 too.
    struct Case {
        int length, limit, pos, thumb;
    } cases[] = {
        {400, 10, 0, 25},  {400, 10, 5, 177}, {400, 10, 10, 332}, {400, 3, 1, 126},
        {100, 5, 0, 25},   {100, 5, 5, 32},   {90, 5, 5, 25},     {400, 0, 0, 25},
    };
    CTickTimers ticks;
    CFakeTarget target;
    for (bool horz : {false, true}) {
        std::unique_ptr<CScrollStrip> strip;
        if (horz)
            strip = std::make_unique<CHorzScrollStrip>(nullptr, &ticks);
        else
            strip = std::make_unique<CVertScrollStrip>(nullptr, &ticks);
        strip->SetTarget(&target);
        for (const auto& k : cases) {
            strip->resize(horz ? k.length : 20, horz ? 20 : k.length);
            target.limit = k.limit;
            target.pos = k.pos;
            strip->TakeThumbFromTarget();
            EXPECT_EQ(strip->ThumbPosition(), k.thumb) << k.length << " " << k.limit << " " << k.pos;
        }
        // The thumb is drawn only when the target can scroll.
        strip->resize(horz ? 200 : 20, horz ? 20 : 200);
        // At the start the thumb lies at 25, so 25 + 21 is a point inside it when it is drawn and
        // plain track when it is not. Bitmaps 137 and 144 are the horizontal and the vertical
        // thumb.
        auto thumbPixel = [&] {
            const QImage img = strip->Picture();
            return horz ? img.pixelColor(25 + 21, 10) : img.pixelColor(10, 25 + 21);
        };
        target.limit = 0;
        strip->TakeThumbFromTarget();
        const QColor without = thumbPixel();
        target.limit = 5;
        target.pos = 0;
        strip->TakeThumbFromTarget();
        EXPECT_NE(thumbPixel(), without);
        EXPECT_EQ(thumbPixel(), PindraBitmap(horz ? 137 : 144).toImage().pixelColor(horz ? 21 : 10, horz ? 10 : 21));
    }
}

TEST(ScrollStrips, HeldArrowRepeatsEvery50msAfterA50msDelay)
{
    App();
    CTickTimers ticks;
    CFakeTarget target;
    target.limit = 100;
    target.pos = 50;
    CVertScrollStrip strip(nullptr, &ticks);
    strip.resize(20, 300);
    strip.SetTarget(&target);
    const QPoint down(10, 290), up(10, 5), track(10, 200);
    Press(&strip, down);
    // The first repeat comes at 100 ms: 50 for the delay and 50 for the first period, so 99 is
    // still silent. The next 100 ms bring those at 150 and 200.
    ticks.Advance(99);
    EXPECT_EQ(target.Count(SB_LINEDOWN), 0);
    ticks.Advance(1);
    EXPECT_EQ(target.Count(SB_LINEDOWN), 1);
    ticks.Advance(100);
    EXPECT_EQ(target.Count(SB_LINEDOWN), 3);
    // Three steps took the position from 50 to 53. With 300 - 95 = 205 pixels for 100 steps, a
    // step is 2.05 pixels, and 53 of them are 108.65, cut to 108; the thumb stands at 133.
    EXPECT_EQ(strip.ThumbPosition(), 25 + int((300 - 95) / 100.0 * 53));
    Release(&strip, down);
    // The release scrolls once more itself, so a short click without any timer tick still moves
    // one line.
    EXPECT_EQ(target.Count(SB_LINEDOWN), 4);
    ticks.Advance(500);
    EXPECT_EQ(target.Count(SB_LINEDOWN), 4);
    // The vertical strip scrolls on a release over an arrow only when that
    // arrow was pressed; the horizontal one wherever the press was.
    Press(&strip, down);
    Release(&strip, up);
    EXPECT_EQ(target.Count(SB_LINEUP), 0);
    CHorzScrollStrip horz(nullptr, &ticks);
    horz.resize(300, 20);
    horz.SetTarget(&target);
    Press(&horz, QPoint(290, 10));
    Release(&horz, QPoint(5, 10));
    EXPECT_EQ(target.Count(SB_LINEUP), 1);
    (void)track;
}

TEST(ScrollStrips, PageClickFlashesTheTrackBlackFirst)
{
    App();
    CTickTimers ticks;
    CFakeTarget target;
    target.limit = 100;
    CVertScrollStrip strip(nullptr, &ticks);
    strip.resize(20, 300);
    strip.SetTarget(&target);
    strip.TakeThumbFromTarget();
    Press(&strip, QPoint(10, 200));
    Release(&strip, QPoint(10, 200));
    EXPECT_TRUE(strip.PageForwardFlash());
    EXPECT_FALSE(strip.PageBackFlash());
    // The thumb covers 25 to 67, so y = 150 lies in the track past it and turns black, while y =
    // 40 lies on the thumb and does not.
    EXPECT_EQ(strip.Picture().pixelColor(10, 150), QColor(Qt::black));
    EXPECT_NE(strip.Picture().pixelColor(10, 40), QColor(Qt::black));  // the thumb
    // The page command waits for the flash to end at 50 ms; the release sends nothing by itself.
    EXPECT_EQ(target.Count(SB_PAGEDOWN), 0);
    ticks.Advance(49);
    EXPECT_TRUE(strip.PageForwardFlash());
    ticks.Advance(1);
    EXPECT_FALSE(strip.PageForwardFlash());
    EXPECT_NE(strip.Picture().pixelColor(10, 150), QColor(Qt::black));
    EXPECT_EQ(target.Count(SB_PAGEDOWN), 1);
    EXPECT_EQ(strip.ThumbPosition(), 25 + int(2.05 * 10));
    ticks.Advance(500);
    EXPECT_EQ(target.Count(SB_PAGEDOWN), 1);
    // Dragging the thumb tracks the target and ends with its position.
    const int thumb = strip.ThumbPosition();
    Press(&strip, QPoint(10, thumb + 5));
    // The thumb is 43 long and its middle, 21 pixels in, goes to the pointer wherever it was
    // gripped: the press was 5 pixels in, yet y = 87 gives 87 - 21 = 66. The move and the release
    // each send the position once.
    Move(&strip, QPoint(10, 21 + 25 + 41));
    EXPECT_EQ(strip.ThumbPosition(), 25 + 41);
    Release(&strip, QPoint(10, 21 + 25 + 41));
    ASSERT_EQ(target.positions.size(), 2u);
    EXPECT_EQ(target.positions[0], 20);  // trunc(41 / 2.05)
    EXPECT_EQ(target.positions[1], 20);
}

namespace {

class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ctrl.Advise(&log);
        wnd = std::make_unique<CPindraWnd>(&ctrl, &ticks);
        wnd->resize(260, 220);
        wnd->show();
        ctrl.BeginConnection();
        const std::string doc = CapabilitiesDoc(
            LayerXml("italia", "Italia", "<Abstract>Confini nazionali</Abstract>" + StyleXml("default", "Predefinito") +
                                             StyleXml("contorno", "Solo contorno") +
                                             LayerXml("regioni", "Regioni amministrative e loro capoluoghi",
                                                      LayerXml("province", "Province")) +
                                             LayerXml("comuni", "Comuni")) +
            LayerXml("strade", "Rete stradale", StyleXml("s", "Sottile")) + LayerXml("fiumi", "Fiumi") +
            LayerXml("laghi", "Laghi") + LayerXml("dem", "Modello del terreno"));
        ASSERT_TRUE(ctrl.FillFromCapabilities(Bytes(doc)));
        ctrl.EndConnection(1);
        wnd->Tree()->SyncLayout();
    }
    QTreeWidgetItem* Item(const char* name) const
    {
        for (CatalogNode* n : ctrl.Nodes())
            if (n->Name == name) return CQtCatalogTree::Q(n->item);
        return nullptr;
    }
    CatalogNode* Node(const char* name) const
    {
        for (CatalogNode* n : ctrl.Nodes())
            if (n->Name == name) return n;
        return nullptr;
    }
    QWidget* vp() const { return wnd->Tree()->viewport(); }
    QPoint Icon(QTreeWidgetItem* i) const { return wnd->Tree()->IconRect(i).center(); }

    // The window is declared last and so destroyed first. It gives the catalogue back to the
    // control on the way out, so ctrl, the log and the timers must still exist then.
    CTickTimers ticks;
    CEventLog log;
    CPindraCtrl ctrl;
    std::unique_ptr<CPindraWnd> wnd;
};

}  // namespace

TEST_F(Window, IconClicksCheckOnReleaseAndNothingIsEverSelected)
{
    QTreeWidgetItem* italia = Item("italia");
    ASSERT_TRUE(italia);
    // Neither the focus nor the keys give the tree a caret.
    QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(wnd->Tree(), &focus);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::ShiftModifier);
    QApplication::sendEvent(wnd->Tree(), &down);
    EXPECT_EQ(wnd->Tree()->currentItem(), nullptr);
    Press(vp(), Icon(italia));
    EXPECT_EQ(Node("italia")->checked, 0);
    Release(vp(), Icon(italia));
    EXPECT_EQ(Node("italia")->checked, 1);
    EXPECT_EQ(Node("province")->checked, 1);
    EXPECT_EQ(wnd->Tree()->GetSelectedCount(), 0);
    EXPECT_EQ(wnd->Tree()->currentItem(), nullptr);
    // The label does nothing for WMS layers.
    Press(vp(), wnd->Tree()->LabelRect(italia).center());
    Release(vp(), wnd->Tree()->LabelRect(italia).center());
    EXPECT_EQ(Node("italia")->checked, 1);
    // A band that ends on an icon: nothing selected, the click arrives.
    QTreeWidgetItem* comuni = Item("comuni");
    // comuni was checked along with italia. The band starts 3 pixels from the right edge of its
    // row and ends on its icon, and since the click is judged by where the release happens, the
    // icon is toggled off.
    Press(vp(), QPoint(vp()->width() - 3, wnd->Tree()->visualItemRect(comuni).center().y()));
    Move(vp(), Icon(comuni));
    Release(vp(), Icon(comuni));
    EXPECT_EQ(wnd->Tree()->GetSelectedCount(), 0);
    EXPECT_EQ(Node("comuni")->checked, 0);  // toggled by the band's click
    // A style: one radio per layer.
    QTreeWidgetItem* outline = italia->child(1);
    Press(vp(), Icon(outline));
    Release(vp(), Icon(outline));
    // The style click unchecked the sub-layers beside it, not their own.
    EXPECT_EQ(ctrl.GetVisibleLayers(), "italia\\contorno\nprovince");
    EXPECT_EQ(CQtCatalogTree(wnd->Tree(), {}).GetItemImage(CQtCatalogTree::H(outline)), CPindraCtrl::ICON_RADIO_ON);
}

TEST_F(Window, HoverAndOtherMessagesFireTheCursorEvents)
{
    QTreeWidgetItem* italia = Item("italia");
    Move(vp(), wnd->Tree()->LabelRect(italia).center(), Qt::NoButton);
    Move(vp(), Icon(italia->child(0)), Qt::NoButton);
    EXPECT_EQ(log.events, (std::vector<std::string>{"layer:italia|Italia|Confini nazionali",
                                                    "layer:italia|Italia|Confini nazionali"}));
    log.events.clear();
    // The timer asks for the real cursor, not for the last mouse event, so the cursor itself is
    // moved away. 1000 ms hold the ticks at 500 and 1000, hence two entries.
    QCursor::setPos(wnd->mapToGlobal(QPoint(-400, -400)));
    ticks.Advance(1000);
    EXPECT_EQ(log.Count("nothing"), 2);
    EXPECT_EQ(log.events.size(), 2u);
    log.events.clear();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QApplication::sendEvent(wnd->Tree(), &key);
    EXPECT_EQ(log.events, std::vector<std::string>{"nothing"});
}

TEST_F(Window, LayoutShowsStripsOnlyWhenTheTreeScrolls)
{
    ASSERT_TRUE(wnd->VertStrip() && wnd->HorzStrip());
    EXPECT_TRUE(wnd->VertStrip()->isVisible());
    EXPECT_EQ(wnd->VertStrip()->geometry(), QRect(240, 0, 20, wnd->Tree()->height()));
    EXPECT_EQ(wnd->Tree()->width(), 240);
    EXPECT_EQ(wnd->Tree()->font().family(), "Trebuchet MS");
    EXPECT_DOUBLE_EQ(wnd->Tree()->font().pointSizeF(), 8.5);
    // Everything collapsed fits: no strips, the tree takes the window.
    ctrl.ExpandNone();
    EXPECT_FALSE(wnd->VertStrip()->isVisible());
    EXPECT_EQ(wnd->Tree()->geometry(), QRect(0, 0, 260, 220));
    ctrl.ExpandAll();
    EXPECT_TRUE(wnd->VertStrip()->isVisible());
    // The strip scrolls the tree.
    const int before = wnd->Tree()->verticalScrollBar()->value();
    // 5 pixels above the strip's end is the arrow; without a tick in between, the one line
    // scrolled comes from the release alone.
    Press(wnd->VertStrip(), QPoint(10, wnd->VertStrip()->height() - 5));
    Release(wnd->VertStrip(), QPoint(10, wnd->VertStrip()->height() - 5));
    EXPECT_EQ(wnd->Tree()->verticalScrollBar()->value(), before + 1);
    ticks.Advance(100);
    EXPECT_FALSE(ticks.IsRunning(CPindraCtrl::TIMER_REFRESH));
}

TEST_F(Window, TicksKeepTheTreeWhereTheUserScrolledIt)
{
    ctrl.SelectNone();
    ctrl.ExpandAll();
    QScrollBar* bar = wnd->Tree()->verticalScrollBar();
    // Each place from the bottom up while the last row shows, its box
    // clicked there twice: ticked, then not, and the tree stays put each
    // time.
    ASSERT_GT(bar->maximum(), 1);
    int tried = 0;
    // Stops at 1, because at 0 a tree that jumped back to the top would look as if it had stayed.
    for (int place = bar->maximum(); place >= 1; --place) {
        bar->setValue(place);
        wnd->RecalcLayout(false);
        ASSERT_EQ(bar->value(), place);
        QTreeWidgetItem* dem = Item("dem");
        ASSERT_TRUE(dem);
        const QPoint box = Icon(dem);
        if (!vp()->rect().contains(box)) break;
        ++tried;
        for (const char* expected : {"dem", ""}) {
            Press(vp(), box);
            Release(vp(), box);
            EXPECT_EQ(bar->value(), place);
            EXPECT_EQ(ctrl.GetVisibleLayers(), expected) << place;
            EXPECT_EQ(Icon(dem), box);
        }
    }
    // Without this, a loop that broke off at once would pass having tested nothing.
    EXPECT_GE(tried, 2);
}

TEST_F(Window, PictureOfTheControl)
{
    ctrl.SelectNone();
    QTreeWidgetItem* italia = Item("italia");
    Press(vp(), Icon(italia));
    Release(vp(), Icon(italia));
    Press(vp(), Icon(italia->child(1)));
    Release(vp(), Icon(italia->child(1)));
    // Scroll right a little so that both strips show their thumbs.
    wnd->Tree()->horizontalScrollBar()->setValue(10);
    wnd->RecalcLayout(true);
    const QImage image = wnd->grab().toImage();
    QDir().mkpath(PINDRA_SNAPSHOT_DIR);
    ASSERT_TRUE(image.save(QString(PINDRA_SNAPSHOT_DIR) + "/pindra-wms.png"));
    // The corner square and the tree's background.
    const bool both = wnd->VertStrip()->isVisible() && wnd->HorzStrip()->isVisible();
    EXPECT_TRUE(both);
    const QImage corner = PindraBitmap(202).toImage();
    // The strips end where the tree does, so the last 20 by 20 pixels belong to neither and show
    // bitmap 202.
    EXPECT_EQ(image.pixelColor(image.width() - 20, image.height() - 20), corner.pixelColor(0, 0));
    // The horizontal strip's track just before its right arrow.
    EXPECT_EQ(image.pixelColor(wnd->Tree()->width() - 30, image.height() - 2),
              PindraBitmap(139).toImage().pixelColor(0, 18));
    const QImage icons = PindraBitmap(201).toImage();
    icons.scaled(icons.size() * 3).save(QString(PINDRA_SNAPSHOT_DIR) + "/pindra-icons.png");
    // 192 by 24 holds eight icons of 24 by 24, the number the image list must have.
    EXPECT_EQ(icons.size(), QSize(192, 24));
    EXPECT_EQ(icons.pixelColor(1, 1), QColor(255, 0, 255));
    EXPECT_EQ(PindraImageList().size(), 8);
    for (int id : {137, 138, 139, 140, 142, 143, 144, 145, 202}) EXPECT_FALSE(PindraBitmap(id).isNull()) << id;
    EXPECT_EQ(PindraBitmap(137).size(), QSize(43, 20));
    EXPECT_EQ(PindraBitmap(144).size(), QSize(20, 43));
    EXPECT_EQ(PindraBitmap(140).size(), QSize(26, 20));
    EXPECT_EQ(PindraBitmap(145).size(), QSize(20, 26));
    EXPECT_EQ(CPindraPropPage().windowTitle(), "General");
}

TEST_F(Window, ClosingTheWindowKeepsTheCatalogue)
{
    QTreeWidgetItem* italia = Item("italia");
    Press(vp(), Icon(italia));
    Release(vp(), Icon(italia));
    const CString before = ctrl.GetVisibleLayers();
    const int items = ctrl.Tree().GetCount();
    EXPECT_EQ(items, 11);
    // Destroying the window moves the items back into the control's own tree. italia and other Qt
    // item pointers are dead from here on; Node gives the new handles through the records.
    wnd.reset();
    EXPECT_EQ(ctrl.GetVisibleLayers(), before);
    EXPECT_EQ(ctrl.Tree().GetCount(), items);
    EXPECT_EQ(ctrl.GetItemCheck(Node("italia")->item), 1);
    ticks.Advance(2000);  // no timer of the window is left
    ctrl.SelectNone();
    EXPECT_EQ(ctrl.GetVisibleLayers(), "");
}
