// The wait window and the hover tip.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>

#include <chrono>
#include <thread>

#include "AnimatedGifCtrl.h"
#include "DataTip.h"
#include "DlgWait.h"
#include "PluginTestSupport.h"
#include "WindowTimers.h"

namespace {

// Qt carries out deleteLater() when the event loop handles it. These tests run no loop, so the
// pending deletions are sent by hand, for all objects.
void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// The wait window is global, not owned by a test, so TearDown() closes it and flushes its deletion
// before the next test begins.
class WaitWindow : public ::testing::Test {
protected:
    void SetUp() override { TestApp(); }
    void TearDown() override
    {
        CloseWaitWindow();
        FlushDeletes();
    }
};

}  // namespace

TEST_F(WaitWindow, KindChoosesThePicture)
{
    // Kinds 0 and 333 have pictures of their own; other values, negative ones included, fall back
    // to 286. The neighbour 334 shows that 333 is matched exactly, not as a limit.
    const std::pair<int, int> cases[] = {{0, 285}, {333, 287}, {1, 286}, {-5, 286}, {334, 286}};
    for (const auto& [kind, picture] : cases) EXPECT_EQ(CDlgWait::PictureOfKind(kind), picture) << kind;
}

TEST_F(WaitWindow, PlacedAbovetheMiddleOfItsParentAndReplacedByTheNext)
{
    QWidget parent;
    parent.setGeometry(100, 50, 800, 600);
    parent.show();
    ShowWaitWindow(&parent, "Caricamento...", 333);
    // A QPointer turns null when its object is destroyed, which lets the test watch the first
    // window disappear after it is replaced.
    QPointer<CDlgWait> first = CurrentWaitWindow();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->GetKind(), 333);
    EXPECT_STREQ(first->GetText(), "Caricamento...");
    ASSERT_TRUE(first->Picture()->IsAnimatedGIF());
    const QSize pic = first->Picture()->GetSize();
    EXPECT_EQ(pic, QSize(279, 170));
    const QPoint centre = QRect(parent.mapToGlobal(QPoint(0, 0)), parent.size()).center();
    // The window takes the size of the picture and sits 60 pixels above the centre. With the
    // parent's area at (100, 50), the centre is (499, 349) and the window starts at (360, 204).
    EXPECT_EQ(first->geometry(),
              QRect(centre.x() - pic.width() / 2, centre.y() - pic.height() / 2 - 60, pic.width(), pic.height()));

    ShowWaitWindow(&parent, "", 0);
    EXPECT_NE(CurrentWaitWindow(), first.data());
    // The replaced window is deleted later, not at once, so the check for its destruction has to
    // come after this flush.
    FlushDeletes();
    EXPECT_FALSE(first) << "the old window is destroyed";
    ASSERT_TRUE(CurrentWaitWindow());
    EXPECT_EQ(CurrentWaitWindow()->GetKind(), 0);
}

TEST_F(WaitWindow, WithoutParentKeepsTheTemplateSize)
{
    ShowWaitWindow(nullptr, "x", 1);
    ASSERT_TRUE(CurrentWaitWindow());
    EXPECT_EQ(CurrentWaitWindow()->size(), CDlgWait::TemplateSize());
}

TEST_F(WaitWindow, ProgressTruncatesWhileShownAndCloseIsSafeTwice)
{
    // With no wait window open, progress is ignored and the result is 0.
    EXPECT_EQ(SetWaitWindowProgress(42.9), 0);
    ShowWaitWindow(nullptr, "x", 0);
    EXPECT_EQ(SetWaitWindowProgress(42.9), 42);
    // The value is cut towards zero, not rounded down: -3.7 gives -3, not -4.
    EXPECT_EQ(SetWaitWindowProgress(-3.7), -3);
    // The picture plays on its own drawing thread, which starts shortly.
    for (int i = 0; i < 200 && !CurrentWaitWindow()->Picture()->IsPlaying(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above waits at most 200 times 10 ms, two seconds. Sleeping runs no event loop, so
    // playback can't depend on one.
    EXPECT_TRUE(CurrentWaitWindow()->Picture()->IsPlaying());
    CloseWaitWindow();
    CloseWaitWindow();
    EXPECT_EQ(CurrentWaitWindow(), nullptr);
    EXPECT_EQ(SetWaitWindowProgress(42.9), 0);
}

TEST_F(WaitWindow, ParentDestroyedTakesTheWindowWithIt)
{
    auto* parent = new QWidget;
    parent->show();
    ShowWaitWindow(parent, "x", 0);
    ASSERT_TRUE(CurrentWaitWindow());
    delete parent;
    // Deleting the parent destroys its child window immediately, so no flush is needed. The global
    // pointer must be empty by then, or the calls below would use a destroyed window.
    EXPECT_EQ(CurrentWaitWindow(), nullptr);
    CloseWaitWindow();
    EXPECT_EQ(SetWaitWindowProgress(1.5), 0);
}

namespace {

// Counts how often the tip asks for its text. It hands over the lines even when it answers false,
// so a hidden tip is due to the answer and not to missing text.
struct Owner : IDataTipOwner {
    int asked = 0;
    bool answer = true;
    QStringList lines{QStringLiteral("Prima riga"), QStringLiteral("Seconda riga più lunga")};
    bool GetTipText(CDataTip& tip, QPoint) override
    {
        ++asked;
        tip.SetLines(lines);
        return answer;
    }
};

class HoverTip : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        owner.setGeometry(0, 0, 400, 300);
        owner.show();
        tip = std::make_unique<CDataTip>(&model, &owner);
        tip->SetTimers(&timers);
        // The tip reads this point instead of the real mouse, so a test decides where the cursor
        // is when the delay ends.
        tip->SetCursorSource([this](QPoint* p) {
            *p = cursor;
            return true;
        });
        tip->Create(&owner);
        tip->SetEnabled(true);
    }
    void TearDown() override
    {
        // The tip has to go before the check, because the keyboard filter stays installed as long
        // as one tip lives.
        tip.reset();
        EXPECT_FALSE(CDataTip::KeyboardFilterInstalled());
    }
    void HoverAt(QPoint p)
    {
        // The cursor and the hover point move together, since the tip compares them when its delay
        // ends. A test that wants them apart changes cursor afterwards.
        cursor = p;
        tip->SetHoverPoint(p.x(), p.y());
    }
    void MoveMouse(QPoint global)
    {
        // The event goes straight to the tip with both local and global positions; the fake cursor
        // stays where it was.
        QMouseEvent move(QEvent::MouseMove, tip->mapFromGlobal(QPointF(global)), QPointF(global), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(tip.get(), &move);
    }

    QApplication* app = TestApp();  // before any widget of the fixture
    QWidget owner;
    Owner model;
    CTickTimers timers;
    QPoint cursor;
    // Declared last and so destroyed first, as it is given pointers to the model, the owner and
    // the timers.
    std::unique_ptr<CDataTip> tip;
};

}  // namespace

TEST_F(HoverTip, ShowsAfterTheDelayAndAOnePixelMoveRestartsIt)
{
    HoverAt({100, 100});
    timers.Advance(500);
    HoverAt({100, 100});  // the same point keeps the running delay
    // 500 and 300 make up the 800 ms delay. Had the repeated call at the same point restarted it,
    // nothing would have been asked yet.
    timers.Advance(300);
    EXPECT_EQ(model.asked, 1);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(CDataTip::ShownTip(), tip.get());
    tip->Hide();

    HoverAt({200, 200});
    timers.Advance(500);
    HoverAt({201, 200});
    timers.Advance(500);
    EXPECT_EQ(model.asked, 1) << "a one-pixel move restarts the whole delay";
    // The move to 201 came after 500 ms and restarted the delay, so a further 500 isn't enough;
    // these 300 complete the new 800.
    timers.Advance(300);
    EXPECT_EQ(model.asked, 2);
    EXPECT_TRUE(tip->isVisible());
}

TEST_F(HoverTip, RectangleFollowsTheTextAndTheOffset)
{
    HoverAt({100, 200});
    timers.Advance(800);
    ASSERT_TRUE(tip->isVisible());
    const QFontMetrics fm(CDataTip::TipFont());
    const int w = std::max(fm.horizontalAdvance(model.lines[0]), fm.horizontalAdvance(model.lines[1]));
    const int h = fm.height() * 2;
    // left = x - 4, right = x + w + 2 + 4, top = y - h - 2, bottom = y + 2; moved by (6, -3).
    EXPECT_EQ(tip->geometry(), QRect(100 - 4 + 6, 200 - h - 2 - 3, w + 2 + 8, h + 4));
    // The hover area reaches two pixels from the point in every direction. The corners of a QRect
    // are inclusive, so it is five pixels wide and high.
    EXPECT_EQ(tip->HoverRect(), QRect(QPoint(98, 198), QPoint(102, 202)));
}

TEST_F(HoverTip, MovingTwoPixelsKeepsTheTipAndThreeHideIt)
{
    HoverAt({100, 100});
    timers.Advance(800);
    ASSERT_TRUE(tip->isVisible());
    MoveMouse({102, 98});
    EXPECT_TRUE(tip->isVisible());
    // x = 103 lies three pixels from the hover point, just outside the area that ends at 102; the
    // earlier move to (102, 98) was still on its corner.
    MoveMouse({103, 100});
    EXPECT_FALSE(tip->isVisible());
    EXPECT_EQ(CDataTip::ShownTip(), nullptr);
}

TEST_F(HoverTip, OwnerAnsweringFalseIsAskedOnlyOnceAndNothingShows)
{
    model.answer = false;
    HoverAt({50, 50});
    // The time covers more than six delays, yet the owner is asked once: a refusal stops the timer
    // until the hover point changes.
    timers.Advance(5000);
    EXPECT_EQ(model.asked, 1);
    EXPECT_FALSE(tip->isVisible());
    HoverAt({60, 50});
    timers.Advance(800);
    EXPECT_EQ(model.asked, 2);
}

TEST_F(HoverTip, DisabledOrMovedAwayTipIsNotAsked)
{
    tip->SetEnabled(false);
    HoverAt({10, 10});
    EXPECT_FALSE(timers.IsRunning(CDataTip::kTimerId));
    tip->SetEnabled(true);
    HoverAt({20, 20});
    EXPECT_TRUE(timers.IsRunning(CDataTip::kTimerId));
    EXPECT_EQ(timers.Period(CDataTip::kTimerId), 800);
    // The cursor leaves without a new hover point being set. When the delay ends, 25 lies outside
    // the range 18 to 22, so the owner isn't asked and the timer stops.
    cursor = {25, 20};
    timers.Advance(800);
    EXPECT_EQ(model.asked, 0);
    EXPECT_FALSE(timers.IsRunning(CDataTip::kTimerId));
}

TEST_F(HoverTip, AnyKeyHidesTheShownTip)
{
    HoverAt({100, 100});
    timers.Advance(800);
    ASSERT_TRUE(tip->isVisible());
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // The key goes to the owner, not to the tip, so it is the shared keyboard filter that has to
    // notice it.
    QApplication::sendEvent(&owner, &key);
    EXPECT_FALSE(tip->isVisible());
}

TEST_F(HoverTip, ClickOnTheTipHidesItAndReachesTheOwner)
{
    struct Recorder : QObject {
        QPoint at{-1, -1};
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseButtonPress) at = static_cast<QMouseEvent*>(e)->position().toPoint();
            // Returning false lets the event continue to the owner; the filter merely notes the
            // position. A value still at (-1, -1) would mean that no press arrived.
            return false;
        }
    } recorder;
    owner.installEventFilter(&recorder);
    HoverAt({100, 100});
    timers.Advance(800);
    ASSERT_TRUE(tip->isVisible());
    const QPoint inTip(3, 4);
    // The global position is taken while the tip is still shown, since the click hides it. The
    // owner must receive the same screen point in its own coordinates.
    const QPoint global = tip->mapToGlobal(inTip);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(inTip), QPointF(global), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(tip.get(), &press);
    EXPECT_FALSE(tip->isVisible());
    EXPECT_EQ(recorder.at, owner.mapFromGlobal(global));
}

TEST_F(HoverTip, TheLastTipRemovesTheKeyboardFilterAndANewOneInstallsIt)
{
    // The fixture's tip is already alive, so the counts are compared with this starting value. For
    // the same reason the filter survives the end of the second tip.
    const int before = CDataTip::LivingCount();
    {
        CDataTip second;
        EXPECT_EQ(CDataTip::LivingCount(), before + 1);
        EXPECT_TRUE(CDataTip::KeyboardFilterInstalled());
    }
    EXPECT_TRUE(CDataTip::KeyboardFilterInstalled());
    tip.reset();
    EXPECT_EQ(CDataTip::LivingCount(), before - 1);
    EXPECT_FALSE(CDataTip::KeyboardFilterInstalled());
    // The new tip is put in the fixture's pointer, so TearDown() destroys it and checks that the
    // filter is gone again.
    tip = std::make_unique<CDataTip>();
    EXPECT_TRUE(CDataTip::KeyboardFilterInstalled());
}
