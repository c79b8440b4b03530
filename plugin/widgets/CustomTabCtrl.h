// The owner-drawn tab strip: trapezoid tabs hanging from the top edge, scroll
// buttons when they do not fit, tips, highlights, label editing in place and
// moving or copying tabs by dragging. The geometry and the rules live in
// CTabStripLayout; this widget paints them and turns mouse input into them.
#pragma once

#include <QCursor>
#include <QFont>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "TabStripLayout.h"

#include <QLineEdit>

// The record a notification carries to the parent.
struct CTabNotify {
    const void* window = nullptr;
    int id = 0;
    int code = 0;
    int index = 0;  // tab index or hit code
    char text[32] = {};  // zero-terminated, cut to 31 bytes
    std::uint32_t data = 0;
    TabRect rect;  // the tab's text rectangle
    TabPoint point;
    int selected = 0;
    int highlighted = 0;
};

// A parent that wants the notifications implements this; a non-zero answer
// to code 7 keeps the label edit open.
class CTabNotifySink {
public:
    virtual ~CTabNotifySink() = default;
    virtual int OnTabNotify(const CTabNotify& notify) = 0;
};

class CCustomTabCtrl : public QWidget {
public:
    explicit CCustomTabCtrl(QWidget* parent = nullptr, int id = 1000);
    ~CCustomTabCtrl() override;

    // Operations (result codes as in TabStripLayout.h).
    int InsertItem(int index, const QString& text, std::uint32_t data = 0);
    int DeleteItem(int index);
    void DeleteAllItems();
    int SetCurSel(int index);
    int GetCurSel() const { return layout_.GetCurSel(); }
    int GetItemCount() const { return layout_.GetItemCount(); }
    int GetItemText(int index, QString& text) const;
    int SetItemText(int index, const QString& text);
    int GetItemData(int index, std::uint32_t& data) const { return layout_.GetItemData(index, data); }
    int SetItemData(int index, std::uint32_t data) { return layout_.SetItemData(index, data); }
    int GetItemRect(int index, TabRect& rect) const { return layout_.GetItemRect(index, rect); }
    int IsItemHighlighted(int index) const { return layout_.IsItemHighlighted(index); }
    int HighlightItem(int index, bool on);
    int SetItemTooltipText(int index, const QString& text);
    void SetBkColor(QColor color);
    void SetControlFont(const QFont& font, bool redraw = true);
    void SetDragCursors(const QCursor& move, const QCursor& copy);
    bool ModifyStyle(unsigned remove, unsigned add);
    unsigned GetStyle() const { return layout_.Style(); }
    int HitTest(int x, int y) const { return layout_.HitTest(x, y); }
    int MoveItem(int index, int destination, bool notify = true);
    int CopyItem(int index, int destination, bool notify = true);
    int EditLabel(int index);
    QLineEdit* LabelEdit() const { return edit_; }

    const CTabStripLayout& Layout() const { return layout_; }

    // The clock of the button repeat, in milliseconds (tests set their own).
    void SetClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }
    // One tick of the repeat timer (QTimer calls it every 100 ms).
    void RepeatTimerTick();
    bool RepeatTimerActive() const { return repeat_.isActive(); }

    // Notifications go to the parent's sink, or to this handler when set.
    void SetNotifyHandler(std::function<int(const CTabNotify&)> handler) { handler_ = std::move(handler); }

    // The arrow glyphs: 4 glyphs of 8 x 7, 0 bits form the glyph.
    static bool GlyphBit(int glyph, int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int Notify(int code, int index, QPoint point);
    void LeftPress(QMouseEvent* event);
    void CloseEdit(bool keep);
    int DropIndex(int x) const;
    void DrawButton(QPainter& painter, int hitCode, const QRect& rect) const;

    CTabStripLayout layout_;
    int id_;
    QFont font_;
    QFont bold_;
    QColor bk_;
    QTimer repeat_;
    std::function<std::int64_t()> clock_;
    std::function<int(const CTabNotify&)> handler_;
    std::optional<QCursor> moveCursor_;
    std::optional<QCursor> copyCursor_;
    int dragTab_ = -5;
    int dropIndex_ = -1;
    bool dragging_ = false;
    QPoint pressPoint_;
    QPointer<QLineEdit> edit_;
    int editIndex_ = -1;
    QString editOld_;
};
