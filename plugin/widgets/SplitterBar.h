// A thin bar the user drags to resize neighbouring panels. While dragging a
// solid block of the bar's size follows the pointer; on release the bar
// moves there, clamped to its limits, and tells the window holding it the
// release position (message 2024). It can also lay out two panes itself.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

constexpr unsigned kMsgSplitterMoved = 2024;  // wParam: unclamped screen coordinate, lParam: the bar
constexpr int kCursorSplitHorizontalBar = 6006;  // arrows up and down
constexpr int kCursorSplitVerticalBar = 6007;    // arrows left and right

// The frame and border widths the bar is sized and laid out with.
struct SplitterMetrics {
    int frame;
    int border;
};
SplitterMetrics GetSplitterMetrics();

class CSplitterBar : public QWidget {
public:
    explicit CSplitterBar(QWidget* parent = nullptr);

    // horizontal: the bar moves up and down.
    bool Create(QWidget* parent, const QRect& rect, int id, bool horizontal);
    void SetPanes(QWidget* first, QWidget* second);
    void PlaceBelow(QWidget* pane);
    void PlaceLeftOf(QWidget* pane, int extraAbove, int extraBelow);
    void RecalcLayout();

    bool IsHorizontal() const { return m_horizontal; }
    bool IsDragging() const { return m_dragging; }
    int LowerLimit() const { return m_lower; }
    int UpperLimit() const { return m_upper; }
    int CursorId() const { return m_horizontal ? kCursorSplitHorizontalBar : kCursorSplitVerticalBar; }
    // The tracking block shown while dragging (parent coordinates), or null.
    QWidget* Tracker() const { return m_tracker; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void TakeLimitsFromParent();
    void DrawTracker(const QPoint& screen);

    bool m_horizontal = true;
    bool m_dragging = false;
    QRect m_dragStart;  // screen coordinates
    QRect m_track;
    QRect m_previousTrack;
    QPointer<QWidget> m_first;
    QPointer<QWidget> m_second;
    int m_lower = 0;
    int m_upper = 0;
    QWidget* m_tracker = nullptr;
};
