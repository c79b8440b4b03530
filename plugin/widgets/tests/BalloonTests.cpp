/*
 * Checks the speech-balloon window at two levels: first the pure rules for placing it and for
 * accepting link addresses, then the live widget built on them. The widget tests start with
 * TestApp(), set whether fading is possible, show a balloon, drive it with synthetic events or
 * direct timer calls, and read its state back. Balloons on the stack stay readable after closing,
 * while the one made by ShowBalloon deletes itself and is watched through a QPointer. The opacity
 * source, UI effect flags and URL handlers are shared by the whole process, so tests that change
 * them put them back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QDesktopServices>
#include <QKeyEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTest>
#include <QUrl>

#include "BalloonHelp.h"
#include "BalloonRules.h"
#include "QtTestApp.h"

using balloon::Pt;
using balloon::Rect;

// The work area's centre is (400, 300), and the anchor's side of it picks the quarter: 0 upper
// right, 1 upper left, 2 lower right, 3 lower left. Passing true as the last argument turns upper
// left (1) into its diagonal opposite (2).
TEST(BalloonRules, QuartersTailAndClamping)
{
    const Rect work{0, 0, 800, 600};
    EXPECT_EQ(balloon::Quarter({600, 100}, work, false), 0);
    EXPECT_EQ(balloon::Quarter({100, 100}, work, false), 1);
    EXPECT_EQ(balloon::Quarter({600, 500}, work, false), 2);
    EXPECT_EQ(balloon::Quarter({100, 500}, work, false), 3);
    EXPECT_EQ(balloon::Quarter({100, 100}, work, true), 2);

    // Lower left: tail down at one quarter of the width.
    const int w = 210, h = 100;
    // The 10 pixels of the tail's base are taken off before dividing, so c is (210 - 10) / 4 = 50.
    // With the tail down, the point is at (50, 98) in the window, which puts the window at left
    // 50, top 402 for the anchor (100, 500).
    const int c = (w - 10) / 4;
    balloon::Layout l = balloon::Place({100, 500}, w, h, work, false);
    EXPECT_FALSE(l.tailUp);
    EXPECT_EQ(l.point.x, c);
    EXPECT_EQ(l.base1.x, c + 10);
    EXPECT_EQ(l.base2.x, c);
    EXPECT_EQ(l.point.y, h - 2);
    EXPECT_EQ(l.body.bottom, h - 10);
    EXPECT_EQ(l.left + l.point.x, 100);
    EXPECT_EQ(l.top + l.point.y, 500);

    // Upper right: tail up at three quarters.
    l = balloon::Place({600, 100}, w, h, work, false);
    EXPECT_TRUE(l.tailUp);
    // 3 * 50 + 10 = 160, the mirror image of 50 in a window 210 wide. The tail now takes the top
    // 10 rows, so the body starts at 10.
    EXPECT_EQ(l.point.x, 3 * c + 10);
    EXPECT_EQ(l.point.y, 1);
    EXPECT_EQ(l.body.top, 10);

    // At the right edge the window moves left and the point follows the anchor.
    l = balloon::Place({795, 500}, w, h, work, false);
    EXPECT_EQ(l.left + w, 800);
    EXPECT_EQ(l.left + l.point.x, 795);
    // At the left edge it moves right.
    l = balloon::Place({3, 500}, w, h, work, false);
    EXPECT_EQ(l.left, 0);
    EXPECT_EQ(l.left + l.point.x, 3);
    // Above the top: 2 pixels above the work area; below the bottom: 10 below it.
    l = balloon::Place({600, -50}, w, h, work, false);
    EXPECT_EQ(l.top, -2);
    l = balloon::Place({600, 700}, w, h, work, false);
    EXPECT_EQ(l.top + h, 610);
}

TEST(BalloonRules, OnlyWebAndMailAddressesOpen)
{
    struct Case {
        const char* url;
        bool ok;
    };
    // A scheme alone is not enough: the host or mail address must be present too. Upper-case
    // schemes pass, and a line break rejects an address that starts out valid.
    const Case cases[] = {
        {"http://example.org/a?b=1", true},
        {"HTTPS://example.org", true},
        {"mailto:ufficio@example.org", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},
        {"C:\\Windows\\system32\\cmd.exe", false},
        {"cmd.exe /c del", false},
        {"http:/no-host", false},
        {"http://", false},
        {"mailto:", false},
        {"http://example.org/\nfile:///x", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(balloon::IsOpenableUrl(c.url), c.ok) << c.url;
}

namespace {

// Delivers the event synchronously, so its effect can be checked on the next line. Held buttons
// are filled in only for a press; a move reports none, so the drag test depends on the balloon
// remembering the press itself.
void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::NoButton)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::MouseButtons();
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// The available area need not start at (0, 0), for instance beside a panel, so anchors are
// computed from its left and top.
QRect workArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Turns fading off for a scope, so that closing takes effect at once. Declare it before the
// balloon: destruction runs in reverse, so the balloon is gone before the source is reset.
struct NoFade {
    NoFade() { CBalloonHelp::SetOpacitySupportedSource([] { return false; }); }
    ~NoFade() { CBalloonHelp::SetOpacitySupportedSource(nullptr); }
};

// Converts the tail's point from window to screen coordinates, to be compared with the anchor.
QPoint screenPoint(const CBalloonHelp& b)
{
    return b.geometry().topLeft() + QPoint(b.GetLayout().point.x, b.GetLayout().point.y);
}

}  // namespace

TEST(Balloon, LowerLeftAnchorPutsTheTailDownAtOneQuarter)
{
    TestApp();
    NoFade nf;
    const QRect work = workArea();
    const QPoint anchor(work.left() + work.width() / 4, work.top() + work.height() * 3 / 4);
    CBalloonHelp b;
    ASSERT_TRUE(b.Create("Identifica", "Comune: Bormio\nQuota: 1225 m", anchor, CBalloonHelp::kShowCloseButton));
    EXPECT_EQ(b.GetLayout().quarter, 3);
    EXPECT_FALSE(b.GetLayout().tailUp);
    EXPECT_EQ(b.GetLayout().point.x, (b.width() - 10) / 4);
    EXPECT_EQ(screenPoint(b), anchor);
    // The window's shape holds the tail's point and the body, not the corners.
    const QRegion mask = b.mask();
    // The point itself is on the tail's outermost edge, so the check looks one pixel inside it.
    EXPECT_TRUE(mask.contains(QPoint(b.GetLayout().point.x, b.GetLayout().point.y - 1)));
    EXPECT_TRUE(mask.contains(QPoint(b.width() / 2, b.height() / 2)));
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(b.width() - 1, 0)));
    EXPECT_FALSE(mask.contains(QPoint(b.width() - 2, b.height() - 3)));  // beside the tail
    // Qt::Tool is made of several bits that other window types share, so the type field is masked
    // out and compared whole.
    EXPECT_EQ(b.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_FALSE(b.windowFlags() & Qt::WindowStaysOnTopHint);
    CBalloonHelp top;
    ASSERT_TRUE(top.Create("T", "C", anchor, CBalloonHelp::kShowTopmost));
    EXPECT_TRUE(top.windowFlags() & Qt::WindowStaysOnTopHint);
    // Client area: 4 pixels in, 10 more on the tail's side.
    EXPECT_EQ(b.ClientRect(), b.rect().adjusted(4, 4, -4, -14));
}

TEST(Balloon, NearTheRightEdgeTheWindowShiftsLeftAndTheTailStillPoints)
{
    TestApp();
    NoFade nf;
    const QRect work = workArea();
    const QPoint anchor(work.left() + work.width() - 5, work.top() + 60);
    CBalloonHelp b;
    ASSERT_TRUE(b.Create("Titolo", "Un testo di prova per il fumetto", anchor, 0));
    EXPECT_EQ(b.GetLayout().quarter, 0);
    EXPECT_TRUE(b.GetLayout().tailUp);
    // Left plus width is the edge just past the window; QRect::right() would give one pixel less.
    EXPECT_EQ(b.geometry().left() + b.width(), work.left() + work.width());
    EXPECT_EQ(screenPoint(b), anchor);
    // Past the usual three-quarter position, because the window moved left while the point stayed
    // on the anchor.
    EXPECT_GT(b.GetLayout().point.x, 3 * ((b.width() - 10) / 4) + 10);
}

TEST(Balloon, LongContentScrollsByDraggingAndNoLongerClosesOnMouseMoves)
{
    TestApp();
    NoFade nf;
    std::string text;
    for (int i = 0; i < 60; ++i) text += "Riga numero " + std::to_string(i) + "\n";
    CBalloonHelp b;
    // Sixty lines cannot fit in 80 pixels, whatever the font, so scrolling is certain.
    b.SetMaxContentHeight(80);
    ASSERT_TRUE(b.Create("Attributi", text.c_str(), QPoint(200, 150), CBalloonHelp::kCloseOnMouseMove, nullptr, "",
                         5000));
    EXPECT_TRUE(b.IsScrolling());
    // Create drops the close-on-move option when the content scrolls, since dragging needs mouse
    // moves. The distant move below would otherwise close the balloon.
    EXPECT_FALSE(b.GetOptions() & CBalloonHelp::kCloseOnMouseMove);
    QMouseEvent far(QEvent::MouseMove, QPointF(5, 5), QPointF(700, 500), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&b, &far);
    QApplication::processEvents();
    EXPECT_FALSE(b.IsClosed());

    const QPoint inside = b.ClientRect().center();
    sendMouse(&b, QEvent::MouseButtonPress, inside, Qt::LeftButton);
    // Dragging up by 30 scrolls down by 30. The next move ends 40 below the press, which would
    // give -40 and is held at 0.
    sendMouse(&b, QEvent::MouseMove, inside - QPoint(0, 30));
    EXPECT_EQ(b.ScrollOffset(), 30);
    sendMouse(&b, QEvent::MouseMove, inside + QPoint(0, 40));  // never below 0
    EXPECT_EQ(b.ScrollOffset(), 0);
    sendMouse(&b, QEvent::MouseButtonRelease, inside + QPoint(0, 40), Qt::LeftButton);
    EXPECT_FALSE(b.IsClosed());
}

TEST(Balloon, DelayedCloseWaitsForTheTimeout)
{
    TestApp();
    NoFade nf;
    QWidget owner;
    owner.resize(300, 200);
    owner.show();
    // The flags mean that the first matching click does not close the balloon but starts its 300
    // ms time-out. That click also clears both flags, so a second one changes nothing.
    QPointer<CBalloonHelp> b = CBalloonHelp::ShowBalloon(
        "Info", "Fai clic per chiudere", QPoint(100, 100), "IDI_INFORMATION",
        CBalloonHelp::kDelayClose | CBalloonHelp::kCloseOnLButtonUp, &owner, "", 300);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->IsTimeoutRunning());  // no time-out at first
    QTest::mouseClick(&owner, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    // Lets any queued close request run before the state is read.
    QApplication::processEvents();
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->IsClosed());
    EXPECT_TRUE(b->IsTimeoutRunning());
    EXPECT_FALSE(b->GetOptions() & (CBalloonHelp::kDelayClose | CBalloonHelp::kCloseOnLButtonUp));
    QTest::mouseClick(&owner, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));  // no longer counts
    QApplication::processEvents();
    EXPECT_TRUE(b && !b->IsClosed());
    // 100 ms longer than the time-out. Deferred deletes are not handled by processEvents, so they
    // are sent explicitly before the pointer is checked.
    QTest::qWait(400);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(b);  // closed and deleted itself
}

TEST(Balloon, WithoutATitleTheContentStartsFourPixelsHigher)
{
    TestApp();
    NoFade nf;
    CBalloonHelp titled, plain;
    ASSERT_TRUE(titled.Create("Titolo", "Contenuto", QPoint(200, 200), 0));
    ASSERT_TRUE(plain.Create("", "Contenuto", QPoint(200, 200), 0));
    EXPECT_EQ(titled.ContentArea(30).top(), 30);
    EXPECT_EQ(plain.ContentArea(30).top(), 26);
    // With a null first argument DrawHeader still returns the header's size, which is empty
    // without a title or close button.
    EXPECT_EQ(plain.DrawHeader(nullptr, false), QSize(0, 0));
    // The header: close button 18 x 18 beside the title, 4 pixels apart.
    CBalloonHelp button;
    ASSERT_TRUE(button.Create("T", "C", QPoint(200, 200), CBalloonHelp::kShowCloseButton));
    const QSize h = button.DrawHeader(nullptr, false);
    EXPECT_GE(h.height(), CBalloonHelp::kCloseButtonSize);
    // The expected width is measured in the same font as the title, so a change to the title font
    // must be made here as well.
    EXPECT_EQ(h.width(), CBalloonHelp::kCloseButtonSize + 4 + QFontMetrics(QFont("Trebuchet MS", 8, QFont::Bold)).horizontalAdvance("T"));
}

TEST(Balloon, FadesOnlyWhereWindowsCanChangeOpacity)
{
    TestApp();
    // These flags apply to the whole application, so they are saved here and restored at the end.
    // UI_General is the master switch for the others.
    const bool general = QApplication::isEffectEnabled(Qt::UI_General);
    const bool animate = QApplication::isEffectEnabled(Qt::UI_AnimateTooltip);
    const bool fade = QApplication::isEffectEnabled(Qt::UI_FadeTooltip);
    QApplication::setEffectEnabled(Qt::UI_General, true);
    QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, true);
    QApplication::setEffectEnabled(Qt::UI_FadeTooltip, true);
    {
        NoFade nf;
        CBalloonHelp b;
        ASSERT_TRUE(b.Create("T", "C", QPoint(200, 200), 0));
        EXPECT_TRUE(b.GetOptions() & CBalloonHelp::kDisableFadeIn);
        EXPECT_TRUE(b.GetOptions() & CBalloonHelp::kDisableFadeOut);
        EXPECT_EQ(b.FadeAnimation(), nullptr);
        EXPECT_DOUBLE_EQ(b.windowOpacity(), 1.0);
    }
    // Must come after the block above, because NoFade's destructor resets the source.
    CBalloonHelp::SetOpacitySupportedSource([] { return true; });
    {
        CBalloonHelp b;
        ASSERT_TRUE(b.Create("T", "C", QPoint(200, 200), 0));
        ASSERT_NE(b.FadeAnimation(), nullptr);
        EXPECT_EQ(b.FadeAnimation()->duration(), CBalloonHelp::kFadeMs);
        EXPECT_EQ(b.FadeAnimation()->state(), QAbstractAnimation::Running);
        QTest::qWait(CBalloonHelp::kFadeMs + 80);
        EXPECT_DOUBLE_EQ(b.windowOpacity(), 1.0);
        b.CloseBalloon();
        // With fading, CloseBalloon only starts the animation; the balloon counts as closed once
        // that ends. The waits allow 80 ms beyond the fade's length.
        EXPECT_FALSE(b.IsClosed());  // fading out
        QTest::qWait(CBalloonHelp::kFadeMs + 80);
        EXPECT_TRUE(b.IsClosed());
        EXPECT_FALSE(b.isVisible());

        CBalloonHelp off;
        ASSERT_TRUE(off.Create("T", "C", QPoint(200, 200), CBalloonHelp::kDisableFadeIn | CBalloonHelp::kDisableFadeOut));
        EXPECT_EQ(off.FadeAnimation(), nullptr);
        // With both fades disabled by option, closing is immediate even though opacity is
        // supported.
        off.CloseBalloon();
        EXPECT_TRUE(off.IsClosed());
    }
    CBalloonHelp::SetOpacitySupportedSource(nullptr);
    QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, animate);
    QApplication::setEffectEnabled(Qt::UI_FadeTooltip, fade);
    QApplication::setEffectEnabled(Qt::UI_General, general);
}

TEST(Balloon, KeysButtonsAndTheCloseButton)
{
    TestApp();
    NoFade nf;
    QWidget owner;
    owner.resize(300, 200);
    owner.show();
    {
        CBalloonHelp b;
        ASSERT_TRUE(b.Create("T", "C", QPoint(100, 100), CBalloonHelp::kCloseOnKeyDown, &owner));
        // The key goes to the owner, not the balloon: the balloon watches its owner's input.
        QTest::keyClick(&owner, Qt::Key_A);
        QApplication::processEvents();
        EXPECT_TRUE(b.IsClosed());
    }
    {
        CBalloonHelp b;
        ASSERT_TRUE(b.Create("T", "C", QPoint(100, 100), CBalloonHelp::kCloseOnRButtonDown, &owner));
        QTest::mouseClick(&owner, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        QApplication::processEvents();
        EXPECT_FALSE(b.IsClosed());  // not the left button
        QTest::mousePress(&owner, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
        QApplication::processEvents();
        EXPECT_TRUE(b.IsClosed());
        QTest::mouseRelease(&owner, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
    }
    {
        CBalloonHelp b;
        ASSERT_TRUE(b.Create("Titolo", "Testo", QPoint(100, 100), CBalloonHelp::kShowCloseButton, &owner));
        // CloseButtonRect is relative to the client area, so the client area's corner is added to
        // get window coordinates.
        const QPoint button = b.CloseButtonRect().center() + b.ClientRect().topLeft();
        sendMouse(&b, QEvent::MouseMove, button);
        EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(&b, Qt::LeftButton, Qt::NoModifier, button);
        EXPECT_TRUE(b.IsClosed());
    }
    {
        CBalloonHelp b;
        ASSERT_TRUE(b.Create("T", "C", QPoint(100, 100), CBalloonHelp::kDelayClose, &owner, "", 5000));
        b.close();  // only starts the time-out
        EXPECT_FALSE(b.IsClosed());
        EXPECT_TRUE(b.IsTimeoutRunning());
        // Called directly instead of waiting out the 5000 ms.
        b.OnTimeout();
        EXPECT_TRUE(b.IsClosed());
    }
    {
        CBalloonHelp b;
        ASSERT_TRUE(b.Create("T", "C", QPoint(100, 100), CBalloonHelp::kCloseOnMouseMove, &owner));
        b.SetMouseMoveTolerance(3);
        const QPoint start = QCursor::pos();
        // Each axis is compared separately: (3, -3) is about 4.2 pixels away, yet stays within a
        // tolerance of 3, while (4, 0) exceeds it. Both events have the same local position, so
        // the global one decides.
        QMouseEvent near(QEvent::MouseMove, QPointF(1, 1), QPointF(start + QPoint(3, -3)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&owner, &near);
        QApplication::processEvents();
        EXPECT_FALSE(b.IsClosed());  // strictly more than the tolerance closes
        QMouseEvent moved(QEvent::MouseMove, QPointF(1, 1), QPointF(start + QPoint(4, 0)), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&owner, &moved);
        QApplication::processEvents();
        EXPECT_TRUE(b.IsClosed());
    }
}

TEST(Balloon, FollowsItsAnchorWindowWhenItMoves)
{
    TestApp();
    NoFade nf;
    QWidget owner;
    owner.setGeometry(100, 100, 300, 200);
    owner.show();
    CBalloonHelp b;
    // With an owner, the anchor is given in the owner's coordinates; without one it is a screen
    // position.
    ASSERT_TRUE(b.Create("T", "C", QPoint(50, 60), 0, &owner));
    EXPECT_EQ(screenPoint(b), owner.mapToGlobal(QPoint(50, 60)));
    owner.move(140, 130);
    QApplication::processEvents();
    // The expected position is computed again from where the owner is now, so the test does not
    // depend on the exact place it was moved to.
    EXPECT_EQ(screenPoint(b), owner.mapToGlobal(QPoint(50, 60)));
}

namespace {

// Records the addresses passed to the desktop, in order. QDesktopServices calls the handler by its
// name, so it has to be a slot, and a Q_OBJECT class in a .cpp needs the .moc include at the end.
class UrlSink : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> got;
public slots:
    void handle(const QUrl& url) { got.push_back(url); }
};

}  // namespace

TEST(Balloon, OpensOnlyWebAndMailAddressesThroughTheDesktop)
{
    TestApp();
    NoFade nf;
    UrlSink sink;
    const char* schemes[] = {"http", "https", "mailto", "file", "javascript", "ftp"};
    // Refused schemes get the handler too, so an address opened by mistake would be recorded here
    // and raise the count.
    for (const char* s : schemes) QDesktopServices::setUrlHandler(QString::fromLatin1(s), &sink, "handle");
    const char* urls[] = {"https://example.org/scheda?id=7", "file:///etc/passwd", "javascript:alert(1)",
                          "mailto:ufficio@example.org", "/usr/bin/xterm", "ftp://example.org/x", "http://example.org"};
    for (const char* u : urls) {
        CBalloonHelp b;
        ASSERT_TRUE(b.Create("T", "Apri la scheda", QPoint(200, 200), 0, nullptr, u));
        const QPoint inside = b.ClientRect().center();
        sendMouse(&b, QEvent::MouseMove, inside);
        // The hand cursor appears for any non-empty address, even one that will be refused; the
        // check comes on opening.
        EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(&b, Qt::LeftButton, Qt::NoModifier, inside);
        // The click leaves the opening to this timer. The balloon closes whether or not the
        // address was accepted.
        b.OnUrlTimer();  // the 100 ms timer, ticked here
        EXPECT_TRUE(b.IsClosed()) << u;
    }
    for (const char* s : schemes) QDesktopServices::unsetUrlHandler(QString::fromLatin1(s));
    // Entries 0, 3 and 6 of the seven addresses get through. This is an ASSERT because the lines
    // below index into the vector.
    ASSERT_EQ(sink.got.size(), 3u);
    EXPECT_EQ(sink.got[0].toString(), "https://example.org/scheda?id=7");
    EXPECT_EQ(sink.got[1].toString(), "mailto:ufficio@example.org");
    EXPECT_EQ(sink.got[2].toString(), "http://example.org");
}

#include "BalloonTests.moc"
