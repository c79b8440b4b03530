/*
 * Pops up a list of matching entries under an edit box, without taking the keyboard focus from it.
 * Show filters the entries, places the window and refreshes the scrolling; the keyboard path
 * through MoveSelection and the mouse handlers then change the selected row. Rows are counted
 * among the shown entries, with -1 for no selection, and the top row is shared by painting, hit
 * testing and the scroll bar. While the list is visible a timer watches the owner's window, and
 * HideList ends the session by clearing the selection and the scroll position.
 */
#include "ScrollListWnd.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QThread>
#include <QTimer>

#include "AutoCompleteEdit.h"
#include "DlgTouchKeyboard.h"

using autocomplete::NavKey;

namespace {
constexpr int kAnimateUpTo = 50;  // entries; longer lists jump
constexpr int kAnimateStepMs = 10;
}  // namespace

CScrollListWnd::CScrollListWnd()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, move events arrive only with a button held, and the selection could not
    // follow the hovering pointer.
    setMouseTracking(true);
    setObjectName(QString::number(kListId));
    m_font = QFont(QStringLiteral("Tahoma"));
    m_font.setPointSize(14);
    m_scroll = new QScrollBar(Qt::Vertical, this);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->hide();
    QObject::connect(m_scroll, &QScrollBar::valueChanged, this, [this](int v) {
        // Code here that scrolls sets m_firstRow before it moves the bar, so an equal value means
        // the change is already applied; only a move made on the bar itself gets through.
        if (v != m_firstRow) {
            m_firstRow = std::clamp(v, 0, std::max(ShownCount() - m_rowsPerPage, 0));
            update();
        }
    });
    m_watch = new QTimer(this);
    m_watch->setInterval(kWatchPeriodMs);
    QObject::connect(m_watch, &QTimer::timeout, this, [this] { OnWatchTimer(); });
    // The window stays on top, so it would cover other programs once this one loses activation.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s != Qt::ApplicationActive) HideList();
    });
}

CScrollListWnd::~CScrollListWnd() = default;

void CScrollListWnd::InitFor(CAutoCompleteEdit* owner)
{
    m_owner = owner;
    m_firstRow = 0;
    m_selected = -1;
    // Run again to measure the row height, which updateScrollState divides by.
    SetOwnFont(m_ownFont);
    updateScrollState();
}

void CScrollListWnd::SetOwnFont(bool on)
{
    m_ownFont = on;
    setFont(on ? m_font : QApplication::font());
    m_rowHeight = QFontMetrics(font()).boundingRect(QStringLiteral("Hg")).height() + (on ? 2 : 0);
    if (m_rowHeight < 1) m_rowHeight = 16;
}

bool CScrollListWnd::RemoveEntry(const std::string& text)
{
    const bool removed = m_entries.Remove(text);
    if (removed) {
        // A selection past the new end is dropped; one still in range keeps its row number.
        if (m_selected >= ShownCount()) m_selected = -1;
        updateScrollState();
        update();
    }
    return removed;
}

void CScrollListWnd::ResetEntries()
{
    m_entries.Clear();
    HideList();
}

QRect CScrollListWnd::rowsRect() const
{
    QRect r = rect().adjusted(kBorder, kBorder, -kBorder, -kBorder);
    if (m_scroll->isVisible()) r.setRight(m_scroll->geometry().left() - 1);
    return r;
}

// The square in the bottom right corner, one scroll bar thickness a side. placeScrollBar ends the
// bar above it, but with the bar hidden it overlaps the rows.
QRect CScrollListWnd::gripRect() const
{
    const int s = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return QRect(width() - kBorder - s, height() - kBorder - s, s, s);
}

QRect CScrollListWnd::ownerParentRect() const
{
    QWidget* box = m_owner ? m_owner->Box() : nullptr;
    return box ? box->window()->frameGeometry() : QRect();
}

// Answers -1 only when a filtering call has no box, no text or a start beyond the entries. A
// filter that matches nothing hides the list and still answers 1. With noFilter the entries are
// taken as already chosen, which is how ShowAll uses it.
int CScrollListWnd::Show(size_t start, const std::string& text, bool noFilter)
{
    const int before = ShownCount();
    QWidget* box = m_owner ? m_owner->Box() : nullptr;
    if (!noFilter) {
        if (!box || start > m_entries.Count() || text.empty()) {
            HideList();
            return -1;
        }
        m_entries.Filter(start, text, m_prefix, (m_matchFlags & autocomplete::kModeMatchAnywhere) != 0);
    }
    if (ShownCount() == 0 || !box) {
        HideList();
        return 1;
    }

    const QPoint boxTopLeft = box->mapToGlobal(QPoint(0, 0));
    const int ownerBottom = boxTopLeft.y() + box->height();
    QScreen* screen = box->screen() ? box->screen() : QGuiApplication::primaryScreen();
    const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 1 << 20, 1 << 20);
    int h = autocomplete::ListHeight(ShownCount(), m_rowHeight, kBorder, ownerBottom, screenRect.y() + screenRect.height());
    int w = box->width();
    // A size dragged by the user replaces the computed one, while the position still comes from
    // the box. HideList does not clear it, so it lasts across openings.
    if (!m_userRect.isEmpty()) {
        w = m_userRect.width();
        h = m_userRect.height();
    }
    setGeometry(boxTopLeft.x(), ownerBottom, w, h);
    // Needed besides resizeEvent: the number of entries can change while the size stays the same,
    // and a hidden window gets its resize event only when shown.
    updateScrollState();
    if (before != ShownCount()) m_selected = -1;
    if (box->isVisible()) {
        show();
        raise();
    }
    update();
    return 1;
}

void CScrollListWnd::ShowAll()
{
    if (m_entries.ShowAll() > 0) Show(0, std::string(), true);
}

void CScrollListWnd::HideList()
{
    hide();
    m_watch->stop();
    m_selected = -1;
    m_firstRow = 0;
}

std::string CScrollListWnd::MoveSelection(NavKey key, bool animate)
{
    const int count = ShownCount();
    if (count == 0) return std::string();
    m_selected = autocomplete::MoveSelection(m_selected, count, m_rowsPerPage, key);
    EnsureVisible(m_selected, animate && count <= kAnimateUpTo);
    update();
    return SelectedText();
}

// Falls back to the first shown entry when no valid row is selected, whereas SelectedData answers
// -1 in that case.
std::string CScrollListWnd::SelectedText() const
{
    if (ShownCount() == 0) return std::string();
    return m_entries.ShownText(static_cast<size_t>(m_selected >= 0 && m_selected < ShownCount() ? m_selected : 0));
}

int CScrollListWnd::SelectedData() const
{
    if (m_selected < 0 || m_selected >= ShownCount()) return -1;
    return m_entries.ShownData(static_cast<size_t>(m_selected));
}

// Moves the top row one step at a time towards the target. Unanimated, the loop just counts there
// and the bar is set once after it; animated, each step is painted at once and followed by a
// pause. At 10 ms a row, the limit of 50 entries keeps this to about half a second.
void CScrollListWnd::EnsureVisible(int row, bool animate)
{
    if (row < 0) return;
    const int target = autocomplete::ScrollIntoView(m_firstRow, row, ShownCount(), m_rowsPerPage);
    while (m_firstRow != target) {
        m_firstRow += target > m_firstRow ? 1 : -1;
        if (!animate) continue;
        m_scroll->setValue(m_firstRow);
        repaint();
        QThread::msleep(kAnimateStepMs);
        // User input is held back, so a key or a click cannot start another move inside this loop.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    m_firstRow = target;
    m_scroll->setValue(m_firstRow);
    update();
}

// Only whole rows count towards a page. A client height of 100 with rows of 22 gives 4; with 10
// entries the top row may then be at most 6, so a top row of 8 is pulled back to 6. Call it after
// any change of size, row height or number of entries.
void CScrollListWnd::updateScrollState()
{
    const int clientHeight = height() - 2 * kBorder;
    m_rowsPerPage = m_rowHeight > 0 ? std::max(clientHeight / m_rowHeight, 0) : 0;
    const int count = ShownCount();
    if (m_firstRow + m_rowsPerPage > count) m_firstRow = std::max(count - m_rowsPerPage, 0);
    // Signals are blocked because setRange can change the value by itself and would run the
    // valueChanged handler halfway through the update.
    m_scroll->blockSignals(true);
    m_scroll->setRange(0, std::max(count - std::max(m_rowsPerPage, 1), 0));
    m_scroll->setPageStep(std::max(m_rowsPerPage, 1));
    m_scroll->setSingleStep(1);
    m_scroll->setValue(m_firstRow);
    m_scroll->blockSignals(false);
    m_scroll->setVisible(count > m_rowsPerPage);
    placeScrollBar();
}

void CScrollListWnd::placeScrollBar()
{
    const int s = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_scroll->setGeometry(width() - kBorder - s, kBorder, s, std::max(height() - 2 * kBorder - s, 0));
}

// Turns a window y into a row, or -1 above the rows or below the last entry. With top row 3 and
// rows of 20, a point 45 pixels below the border gives 3 + 2 = 5.
int CScrollListWnd::rowAt(int y) const
{
    if (y < kBorder || m_rowHeight <= 0) return -1;
    const int row = m_firstRow + (y - kBorder) / m_rowHeight;
    return row < ShownCount() ? row : -1;
}

void CScrollListWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette pal = palette();
    const QRect rows = rowsRect();
    p.fillRect(rows, pal.color(QPalette::Base));
    p.setFont(font());
    const QFontMetrics fm(font());
    // Runs until the bottom edge, so a last row that fits only in part is drawn too, though
    // m_rowsPerPage leaves it out.
    for (int row = m_firstRow, y = rows.top(); row < ShownCount() && y < rows.bottom(); ++row, y += m_rowHeight) {
        const QRect line(rows.left(), y, rows.width(), m_rowHeight);
        QColor ink = pal.color(QPalette::Text);
        if (row == m_selected) {
            p.fillRect(line, pal.color(QPalette::Highlight));
            ink = pal.color(QPalette::HighlightedText);
        }
        p.setPen(ink);
        const QRect textRect = line.adjusted(2, 0, 0, 0);
        const QString text = fm.elidedText(QString::fromStdString(ShownText(row)), Qt::ElideRight, textRect.width());
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
    }
    // The grip: diagonal lines in three colours in the corner square.
    const QRect g = gripRect();
    if (m_scroll->isVisible()) p.fillRect(g, pal.color(QPalette::Button));
    const QColor colours[3] = {pal.color(QPalette::Base), pal.color(QPalette::Button), pal.color(QPalette::Dark)};
    for (int k = 0; k < kGripLines; ++k) {
        const int d = g.width() * k / kGripLines;
        p.setPen(colours[k % 3]);
        p.drawLine(g.left() + d, g.bottom(), g.right(), g.top() + d);
    }
    p.setPen(pal.color(QPalette::WindowText));
    p.setBrush(Qt::NoBrush);
    // One pixel less each way, since a rectangle drawn with a thin pen reaches one pixel beyond
    // its width and height.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CScrollListWnd::resizeEvent(QResizeEvent*)
{
    updateScrollState();
}

void CScrollListWnd::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    if (m_sizing) {
        // Measured in screen coordinates from the press, so each move works from the starting size
        // and rounding does not add up.
        const QPoint delta = e->globalPosition().toPoint() - m_sizingStart;
        QWidget* box = m_owner ? m_owner->Box() : nullptr;
        const int s = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        const int minW = box ? box->width() : 4 * s;
        const int fixedH = 2 * kBorder + 3 * s;
        // A short list may shrink to its own rows, a longer one to three scroll bar thicknesses.
        // With a thickness of 16, two rows of 20 need 40 and win over 48, borders aside.
        const int minH = std::min(ShownCount() * m_rowHeight + 2 * kBorder, fixedH);
        resize(std::max(m_sizingFrom.width() + delta.x(), minW), std::max(m_sizingFrom.height() + delta.y(), minH));
        m_userRect = geometry();
        return;
    }
    setCursor(gripRect().contains(pos) ? Qt::SizeFDiagCursor : Qt::ArrowCursor);
    if (!rowsRect().contains(pos)) return;
    const int row = rowAt(pos.y());
    if (row >= 0 && row != m_selected) {
        m_selected = row;
        update();
    }
}

void CScrollListWnd::mousePressEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    if (e->button() == Qt::RightButton || !rect().contains(pos)) {
        HideList();
        return;
    }
    if (e->button() != Qt::LeftButton) return;
    // Tested before the rows, because the grip lies over them when the scroll bar is hidden.
    if (gripRect().contains(pos)) {
        m_sizing = true;
        m_sizingStart = e->globalPosition().toPoint();
        m_sizingFrom = size();
        m_userRect = geometry();
        return;
    }
    if (!rowsRect().contains(pos)) return;
    const int row = rowAt(pos.y());
    if (row < 0) return;
    m_selected = row;
    EnsureVisible(row, ShownCount() <= kAnimateUpTo);
    // The owner is told before HideList, which resets the selection; afterwards SelectedText would
    // answer with the first entry and SelectedData with -1.
    if (m_owner) m_owner->OnListChosen();
    HideList();
    if (CDlgTouchKeyboard* keyboard = GetTouchKeyboard()) keyboard->hide();
}

void CScrollListWnd::mouseReleaseEvent(QMouseEvent*)
{
    m_sizing = false;
}

void CScrollListWnd::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        HideList();
        return;
    }
    QWidget::keyPressEvent(e);
}

// Remembers where the owner's window stands. The list is a separate window at fixed screen
// coordinates and does not follow when that one moves, so OnWatchTimer hides it as soon as the
// frame differs.
void CScrollListWnd::showEvent(QShowEvent*)
{
    m_ownerParentRect = ownerParentRect();
    m_watch->start();
}

void CScrollListWnd::hideEvent(QHideEvent*)
{
    // Also covers a hide that does not come through HideList.
    m_watch->stop();
}

void CScrollListWnd::OnWatchTimer()
{
    if (isVisible() && ownerParentRect() != m_ownerParentRect) HideList();
}

bool CScrollListWnd::WatchTimerActive() const { return m_watch->isActive(); }
