// A pop-up balloon: a rounded rectangle with a pointed tail at an anchor
// point, holding a bold title, an optional icon and a word-wrapped text. It
// closes on a time-out, on the mouse or keyboard events its options name, or
// through its close button; ShowBalloon makes one that deletes itself.
#pragma once

#include <functional>

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "BalloonRules.h"
#include "CString.h"

class QPainterPath;
class QPropertyAnimation;
class QUrl;
class QTimer;

class CBalloonHelp : public QWidget {
public:
    enum Option : unsigned {
        kCloseOnLButtonUp = 0x1,
        kCloseOnMButtonUp = 0x2,
        kCloseOnRButtonUp = 0x4,
        kCloseOnLButtonDown = 0x8,
        kCloseOnMButtonDown = 0x10,
        kCloseOnRButtonDown = 0x20,
        kCloseOnMouseMove = 0x40,
        kCloseOnKeyDown = 0x80,
        kDelayClose = 0x100,
        kDeleteThisOnClose = 0x200,
        kShowCloseButton = 0x400,
        kShowInnerShadow = 0x800,
        kShowTopmost = 0x1000,
        kDisableXPShadow = 0x2000,  // the drop shadow belongs to the window manager here
        kDisableFadeIn = 0x4000,
        kDisableFadeOut = 0x8000,
    };
    static constexpr unsigned kCloseOnMouseBits = 0x7F;
    static constexpr int kCloseButtonSize = 18;
    static constexpr int kFadeMs = 200;
    static constexpr int kUrlDelayMs = 100;
    static constexpr int kCornerDiameter = 12;

    CBalloonHelp();
    ~CBalloonHelp() override;

    // icon: a system icon by name ("IDI_INFORMATION", "IDI_WARNING", ...)
    // or by number (32512..32516), or null.
    static CBalloonHelp* ShowBalloon(const char* title, const char* content, QPoint anchor, const char* icon,
                                     unsigned options, QWidget* owner = nullptr, const char* url = "",
                                     int timeoutMs = 0, bool forcedLayout = false, int maxContentHeight = 99999);

    // anchor in owner's coordinates (screen coordinates without an owner).
    bool Create(const char* title, const char* content, QPoint anchor, unsigned options, QWidget* owner = nullptr,
                const char* url = "", int timeoutMs = 0, const QPixmap& icon = QPixmap());

    void SetTitleFont(const QFont& font);
    void SetContentFont(const QFont& font);
    void SetIcon(const QPixmap& icon);
    void SetIconScaled(const QPixmap& icon, int width, int height);
    void SetIconFromBitmap(const QPixmap& bitmap, const QColor& maskColour);
    void SetTitle(const char* title);
    void SetContent(const char* content);
    void SetURL(const char* url);
    void SetAnchorPoint(QPoint point, QWidget* window = nullptr);
    void SetTimeout(int ms);
    void SetTextColour(const QColor& colour);
    void SetBackgroundColour(const QColor& colour);
    void SetMouseMoveTolerance(int pixels) { m_tolerance = pixels; }
    void SetMaxContentHeight(int height) { m_maxContentHeight = height; }
    void SetForcedLayout(bool on) { m_forcedLayout = on; }

    // Measures (and with a painter draws) the header and the content, in
    // client coordinates.
    QSize DrawHeader(QPainter* painter, bool draw) const;
    QSize DrawContent(QPainter* painter, int top, bool draw) const;
    // The content's area for a given top, as DrawContent lays it out.
    QRect ContentArea(int top) const;
    QRect ClientRect() const;
    QRect CloseButtonRect() const;  // client coordinates

    // The close request: with the delayed close only the time-out starts.
    void CloseBalloon();
    void OnTimeout();    // timer 1
    void OnUrlTimer();   // timer 2

    unsigned GetOptions() const { return m_options; }
    const balloon::Layout& GetLayout() const { return m_layout; }
    bool IsScrolling() const { return m_scrolling; }
    int ScrollOffset() const { return m_scrollOffset; }
    bool IsTimeoutRunning() const;
    bool IsClosed() const { return m_closed; }
    QPropertyAnimation* FadeAnimation() const { return m_fade; }

    // Whether the windows of this platform can change their opacity; the
    // fades run only where they can. Tests put their own answer in (an empty
    // function restores the default).
    static void SetOpacitySupportedSource(std::function<bool()> source);
    // Where the balloon opens an address; by default QDesktopServices.
    static void SetUrlOpener(std::function<bool(const QUrl&)> opener);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void closeEvent(QCloseEvent* event) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void positionWindow();
    QPoint anchorOnScreen() const;
    QRect workArea() const;
    // The window's shape; inset keeps the right and bottom edges inside the
    // window, where its frame is drawn.
    QPainterPath regionPath(bool inset = false) const;
    void postClose();
    void finishClose();
    void removeHooks();
    QSize contentSize() const;

    CString m_title;
    CString m_content;
    CString m_url;
    QPointer<QWidget> m_anchorWindow;
    QPoint m_anchor;
    unsigned m_options = 0;
    int m_timeoutMs = 0;
    int m_maxContentHeight = 99999;
    bool m_forcedLayout = false;
    QPixmap m_icon;
    QFont m_titleFont;
    QFont m_contentFont;
    bool m_titleFontSet = false;
    bool m_contentFontSet = false;
    QColor m_background;
    QColor m_text;
    QPoint m_cursorAtCreation;
    int m_tolerance = 3;

    bool m_scrolling = false;
    bool m_dragging = false;
    int m_scrollOffset = 0;
    int m_scrollMax = 0;
    QPoint m_lastDrag;
    bool m_buttonHot = false;
    bool m_buttonDown = false;
    bool m_hooked = false;
    bool m_grabbed = false;
    bool m_closePosted = false;
    bool m_closing = false;
    bool m_closed = false;
    bool m_created = false;

    balloon::Layout m_layout;
    QRegion m_region;
    QTimer* m_timeout;
    QTimer* m_urlTimer;
    QPropertyAnimation* m_fade = nullptr;
};
