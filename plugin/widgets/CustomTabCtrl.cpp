/*
 * Draws a strip of tabs hanging from a top line, with optional scroll buttons, and turns mouse and
 * keyboard input into selection, highlighting, dragging and label editing. Geometry, tab data and
 * button states live in layout_; the widget passes it events, repaints from what it holds, and
 * reports through Notify. A press may arm a drag, which moves turn into a real one and the release
 * carries out. While a label is edited, edit_ is set and an application-wide event filter is
 * installed, so both must be set up and taken down together.
 */
#include "CustomTabCtrl.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// Arrow glyphs first, left, right, last: seven rows of four bytes.
constexpr unsigned char kGlyphs[7][4] = {
    {0xBD, 0xFB, 0xDF, 0xBD}, {0xB9, 0xF3, 0xCF, 0x9D}, {0xB1, 0xE3, 0xC7, 0x8D}, {0xA3, 0xC7, 0xE3, 0xC5},
    {0xB1, 0xE3, 0xC7, 0x8D}, {0xB9, 0xF3, 0xCF, 0x9D}, {0xBD, 0xFB, 0xDF, 0xBD},
};

const QColor kSelectedFill(83, 83, 83);
const QColor kGreyLine(100, 100, 100);

// Red sits in the lowest byte, then green, then blue, so 0x0000FF is pure red; ToColorRef packs in
// the same order.
QColor FromColorRef(std::uint32_t c)
{
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

std::uint32_t ToColorRef(const QColor& c)
{
    return static_cast<std::uint32_t>(c.red()) | (static_cast<std::uint32_t>(c.green()) << 8) |
           (static_cast<std::uint32_t>(c.blue()) << 16);
}

QPolygon ToPolygon(const std::vector<TabPoint>& points)
{
    QPolygon polygon;
    for (const TabPoint& p : points)
        polygon << QPoint(p.x, p.y);
    return polygon;
}

// The steady clock does not jump when the system time is changed, which keeps the button repeat
// timing sound.
std::int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// A cleared bit is a pixel to draw, hence the comparison with 0; the highest bit is the leftmost
// column. Arguments out of range count as blank.
bool CCustomTabCtrl::GlyphBit(int glyph, int x, int y)
{
    if (glyph < 0 || glyph > 3 || x < 0 || x > 7 || y < 0 || y > 6)
        return false;
    return (kGlyphs[y][glyph] & (0x80 >> x)) == 0;
}

// The measuring function reads bold_ at the time it is called, so a later font change takes effect
// as soon as the layout is recalculated. Widths are taken in bold because selected and highlighted
// tabs are drawn bold and must still fit.
CCustomTabCtrl::CCustomTabCtrl(QWidget* parent, int id)
    : QWidget(parent),
      layout_([this](const std::string& text) {
          return QFontMetrics(bold_).horizontalAdvance(QString::fromStdString(text));
      },
              ToColorRef(QApplication::palette().color(QPalette::Button))),
      id_(id), clock_(&SteadyMs)
{
    QFont::insertSubstitutions(QStringLiteral("Microsoft Sans Serif"),
                               {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    font_ = QFont(QStringLiteral("Microsoft Sans Serif"));
    font_.setPixelSize(12);
    bold_ = font_;
    bold_.setBold(true);
    bk_ = palette().color(QPalette::Button);
    // Without tracking, Qt sends moves only while a mouse button is held, and the scroll buttons
    // could not show their hovered state.
    setMouseTracking(true);
    // paintEvent fills the whole widget itself, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    repeat_.setInterval(100);
    connect(&repeat_, &QTimer::timeout, this, [this] { RepeatTimerTick(); });
}

CCustomTabCtrl::~CCustomTabCtrl()
{
    if (edit_)
        qApp->removeEventFilter(this);
}

// Text is handed to layout_ as UTF-8, so lengths there are in bytes, not characters; Notify
// depends on this when it cuts a label.
int CCustomTabCtrl::InsertItem(int index, const QString& text, std::uint32_t data)
{
    const int result = layout_.InsertItem(index, text.toStdString(), data);
    update();
    return result;
}

int CCustomTabCtrl::DeleteItem(int index)
{
    const int result = layout_.DeleteItem(index);
    update();
    return result;
}

void CCustomTabCtrl::DeleteAllItems()
{
    layout_.DeleteAllItems();
    update();
}

int CCustomTabCtrl::SetCurSel(int index)
{
    const int result = layout_.SetCurSel(index);
    update();
    return result;
}

// On an error the caller's text is left untouched.
int CCustomTabCtrl::GetItemText(int index, QString& text) const
{
    std::string s;
    const int result = layout_.GetItemText(index, s);
    if (result == CTCERR_NOERROR)
        text = QString::fromStdString(s);
    return result;
}

int CCustomTabCtrl::SetItemText(int index, const QString& text)
{
    const int result = layout_.SetItemText(index, text.toStdString());
    update();
    return result;
}

int CCustomTabCtrl::HighlightItem(int index, bool on)
{
    const int result = layout_.HighlightItem(index, on);
    update();
    return result;
}

// Tooltips are not part of the painted strip, so no repaint is requested.
int CCustomTabCtrl::SetItemTooltipText(int index, const QString& text)
{
    return layout_.SetItemTooltipText(index, text.toStdString());
}

void CCustomTabCtrl::SetBkColor(QColor color)
{
    bk_ = color;
    layout_.SetBkColor(ToColorRef(color));
    update();
}

// The layout is recalculated even when redraw is false, since tab widths depend on the bold font;
// only the repaint is left to the caller.
void CCustomTabCtrl::SetControlFont(const QFont& font, bool redraw)
{
    font_ = font;
    bold_ = font;
    bold_.setBold(true);
    layout_.RecalcLayout();
    if (redraw)
        update();
}

// A cursor also works as a switch: LeftPress arms a drag only for a mode that has both its style
// bit and its cursor.
void CCustomTabCtrl::SetDragCursors(const QCursor& move, const QCursor& copy)
{
    moveCursor_ = move;
    copyCursor_ = copy;
}

bool CCustomTabCtrl::ModifyStyle(unsigned remove, unsigned add)
{
    layout_.ModifyStyle(remove, add);
    update();
    return true;
}

// The destination is a gap counted before the tab is taken out. For tab 2, gaps 2 and 3 are both
// its present place, so neither sends CTCN_ITEMMOVE.
int CCustomTabCtrl::MoveItem(int index, int destination, bool notify)
{
    const int result = layout_.MoveItem(index, destination);
    if (result >= 0 && notify && destination != index && destination != index + 1)
        Notify(CTCN_ITEMMOVE, result, {});
    update();
    return result;
}

// Unlike a move, every successful copy is reported when notify is set, even one placed right
// beside its source.
int CCustomTabCtrl::CopyItem(int index, int destination, bool notify)
{
    const int result = layout_.CopyItem(index, destination);
    if (result >= 0 && notify)
        Notify(CTCN_ITEMCOPY, result, {});
    update();
    return result;
}

// Fills a record and gives it to one receiver: handler_ when set, otherwise the direct parent if
// it implements CTabNotifySink. Negative hit codes may be passed as index; the tab's fields are
// then left as constructed. Without a receiver the result is 0, which the label editing code reads
// as consent.
int CCustomTabCtrl::Notify(int code, int index, QPoint point)
{
    CTabNotify n;
    n.window = this;
    n.id = id_;
    n.code = code;
    n.index = index;
    n.point = {point.x(), point.y()};
    if (index >= 0 && index < layout_.GetItemCount()) {
        const TabItem& tab = layout_.Tab(index);
        // The record holds 31 bytes of text; the tab keeps the whole text.
        std::size_t len = std::min<std::size_t>(tab.text.size(), sizeof n.text - 1);
        // Steps back while the first byte left out is a UTF-8 continuation byte, so that no
        // character is split. Thirty ASCII letters followed by a two-byte letter give 32 bytes:
        // len starts at 31, where the second byte lies, and drops to 30.
        while (len > 0 && len < tab.text.size() && (static_cast<unsigned char>(tab.text[len]) & 0xC0) == 0x80)
            --len;
        std::memcpy(n.text, tab.text.data(), len);
        n.text[len] = '\0';
        n.data = tab.data;
        n.rect = tab.textRect;
        n.selected = tab.selected ? 1 : 0;
        n.highlighted = tab.highlighted ? 1 : 0;
    }
    if (handler_)
        return handler_(n);
    if (auto* sink = dynamic_cast<CTabNotifySink*>(parentWidget()))
        return sink->OnTabNotify(n);
    return 0;
}

void CCustomTabCtrl::resizeEvent(QResizeEvent* event)
{
    // An empty size is not passed on, so the layout keeps its last usable client size.
    QWidget::resizeEvent(event);
    if (width() > 0 && height() > 0)
        layout_.SetClientSize(width(), height());
}

// State 0 means the button is not shown and 3 that it is held down; other states share the raised
// look.
void CCustomTabCtrl::DrawButton(QPainter& painter, int hitCode, const QRect& rect) const
{
    const int state = layout_.ButtonState(hitCode);
    if (state == 0)
        return;
    const bool pushed = state == 3;
    const QPalette& pal = palette();
    painter.fillRect(rect, pal.color(QPalette::Button));
    // A classic raised (or pushed) push-button frame.
    const QColor topLeft = pushed ? pal.color(QPalette::Dark) : pal.color(QPalette::Light);
    const QColor bottomRight = pushed ? pal.color(QPalette::Light) : pal.color(QPalette::Shadow);
    painter.setPen(topLeft);
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.setPen(bottomRight);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
    // Hit codes count downwards, so -1 to -4 become glyph columns 0 to 3.
    const int glyph = -hitCode - 1;
    // Centres the 8 by 7 glyph, moved one pixel right and down while pushed to follow the sunken
    // frame.
    const int gx = rect.left() + (rect.width() - 8) / 2 + (pushed ? 1 : 0);
    const int gy = rect.top() + (rect.height() - 7) / 2 + (pushed ? 1 : 0);
    painter.setPen(pal.color(QPalette::ButtonText));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 8; ++x)
            if (GlyphBit(glyph, x, y))
                painter.drawPoint(gx + x, gy + y);
}

// Paints from back to front: background, button strip, unselected tabs, the selected tab, the top
// line and last the drop mark. Later steps cover earlier ones, so the order matters.
void CCustomTabCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int h = height();
    const QColor text = palette().color(QPalette::ButtonText);
    painter.fillRect(rect(), bk_);

    const bool buttons = layout_.ButtonsShown();
    const int bw = buttons ? layout_.ButtonStripWidth() : 0;
    if (buttons) {
        painter.fillRect(QRect(0, 1, bw, h - 1), Qt::white);
        painter.setPen(text);
        painter.drawRect(QRect(0, 1, bw - 1, h - 2));
        // Rectangles as (left, top, right, bottom), right and bottom excluded.
        auto r = [](int l, int t, int rr, int b) { return QRect(QPoint(l, t), QPoint(rr - 1, b - 1)); };
        // In a control 20 pixels high, two buttons cover x 1 to 17 and 19 to 35. Four buttons
        // cover 1 to 17, 18 to 34, 36 to 52 and 53 to 69, which leaves a one-pixel gap between the
        // pairs.
        if (layout_.ButtonCount() == 2) {
            DrawButton(painter, CTCHT_ONPREVBUTTON, r(1, 2, h - 2, h - 1));
            DrawButton(painter, CTCHT_ONNEXTBUTTON, r(h - 1, 2, 2 * h - 4, h - 1));
        } else {
            DrawButton(painter, CTCHT_ONFIRSTBUTTON, r(1, 2, h - 2, h - 1));
            DrawButton(painter, CTCHT_ONPREVBUTTON, r(h - 2, 2, 2 * h - 5, h - 1));
            DrawButton(painter, CTCHT_ONNEXTBUTTON, r(2 * h - 4, 2, 3 * h - 7, h - 1));
            DrawButton(painter, CTCHT_ONLASTBUTTON, r(3 * h - 7, 2, 4 * h - 10, h - 1));
        }
    }

    // Shapes 1 and 2 show just one slanted edge, 3 and 4 are drawn in full with their text, and
    // other shapes are skipped. The slanted sides run inwards by half the tab's height, so a full
    // tab is wider at the top than at the bottom.
    auto drawTab = [&](const TabItem& tab) {
        const int L = tab.rect.left, T = tab.rect.top, R = tab.rect.right, B = tab.rect.bottom;
        const int d = B - T;
        if (tab.shape == 1 || tab.shape == 2) {
            painter.setPen(text);
            painter.drawLine(L, B, L + d / 2, T);
            if (!tab.selected) {
                painter.setPen(kGreyLine);
                painter.drawLine(L - 1, B, L + d / 2 - 1, T);
            }
            return;
        }
        if (tab.shape != 3 && tab.shape != 4)
            return;
        const QColor fill = (tab.selected || tab.highlighted) ? kSelectedFill : FromColorRef(tab.bkColor);
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        path.addPolygon(ToPolygon(tab.polygon));
        path.closeSubpath();
        painter.fillPath(path, fill);
        painter.setPen(text);
        painter.drawLine(L, T, L + d / 2, B);
        painter.setPen(kGreyLine);
        painter.drawLine(L + d / 2, B, R - d / 2, B);
        if (!tab.selected)
            painter.drawLine(R - d / 2 - 1, B, R - 1, T);
        painter.setPen(text);
        painter.drawLine(R - d / 2, B, R, T);
        painter.setPen(Qt::white);
        painter.setFont((tab.selected || tab.highlighted) ? bold_ : font_);
        // Starts and ends half the height in from the sides, which keeps the text between the
        // slanted edges.
        const QRect box(QPoint(L + d / 2, T + 2), QPoint(R - d / 2 - 1, B - 3));
        painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(tab.text));
    };
    const auto& tabs = layout_.Tabs();
    // The selected tab is held back and drawn last so that its edges lie over those of its
    // neighbours.
    for (const TabItem& tab : tabs)
        if (!tab.selected)
            drawTab(tab);
    const int sel = layout_.GetCurSel();
    if (sel >= 0 && sel < static_cast<int>(tabs.size()))
        drawTab(tabs[static_cast<std::size_t>(sel)]);

    // The top line, open under the selected tab.
    painter.setPen(text);
    const TabItem* selected = (sel >= 0 && sel < static_cast<int>(tabs.size())) ? &tabs[static_cast<std::size_t>(sel)]
                                                                                : nullptr;
    // The line is left open just for a tab drawn in full; otherwise it runs unbroken from the
    // button strip to the right edge.
    if (selected && (selected->shape == 3 || selected->shape == 4)) {
        painter.drawLine(bw, 1, selected->rect.left, 1);
        painter.drawLine(selected->rect.right, 1, width() - 1, 1);
    } else {
        painter.drawLine(bw, 1, width() - 1, 1);
    }

    // Drop mark while a tab is dragged.
    if (dragging_ && dropIndex_ >= 0) {
        int x;
        if (dropIndex_ < static_cast<int>(tabs.size()))
            x = tabs[static_cast<std::size_t>(dropIndex_)].textRect.left - h / 4;
        else
            x = tabs.empty() ? bw : tabs.back().textRect.right + h / 4;
        // The mark reaches three pixels to each side of x, so this keeps it inside the right edge
        // when the gap lies beyond it.
        x = std::min(x, width() - 7);
        painter.setPen(text);
        // Rows of 7, 5, 3 and 1 pixels make a small triangle pointing down.
        for (int row = 0; row < 4; ++row)
            painter.drawLine(x - 3 + row, 1 + row, x + 3 - row, 1 + row);
    }
}

// Handles a left press for both single and double clicks. CTCN_CLICK goes out first, whatever was
// hit; then a scroll button is pressed, or a tab is selected or has its highlight toggled. Changes
// are reported afterwards, the selection before the highlights.
void CCustomTabCtrl::LeftPress(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    const int hit = layout_.HitTest(p.x(), p.y());
    Notify(CTCN_CLICK, hit, p);
    // The button codes run downwards, so CTCHT_ONFIRSTBUTTON is the upper bound here.
    if (hit <= CTCHT_ONFIRSTBUTTON && hit >= CTCHT_ONLASTBUTTON) {
        if (layout_.PressButton(hit, clock_()))
            repeat_.start();
        update();
        return;
    }
    if (hit < 0)
        return;
    const unsigned style = layout_.Style();
    const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
    // This only arms the drag; mouseMoveEvent starts it once the pointer has gone far enough from
    // pressPoint_, so a plain click moves nothing.
    if (((style & CTCS_DRAGMOVE) && moveCursor_) || ((style & CTCS_DRAGCOPY) && copyCursor_)) {
        dragTab_ = hit;
        pressPoint_ = p;
    }
    // One click can change the highlight of several tabs, so the old states are kept and compared
    // to send one notification for each tab that differs.
    std::vector<bool> before;
    for (const TabItem& t : layout_.Tabs())
        before.push_back(t.highlighted);
    const int oldSel = layout_.GetCurSel();
    if ((style & CTCS_MULTIHIGHLIGHT) && ctrl)
        layout_.HighlightItem(hit, !layout_.Tab(hit).highlighted);
    else
        layout_.SelectItem(hit);
    update();
    if (layout_.GetCurSel() != oldSel)
        Notify(CTCN_SELCHANGE, layout_.GetCurSel(), p);
    // Handlers run inside this loop and may change the number of tabs, so both sizes are checked
    // on each pass.
    for (int i = 0; i < layout_.GetItemCount() && i < static_cast<int>(before.size()); ++i)
        if (layout_.Tab(i).highlighted != before[static_cast<std::size_t>(i)])
            Notify(CTCN_HIGHLIGHTCHANGE, i, p);
}

void CCustomTabCtrl::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        Notify(CTCN_RCLICK, layout_.HitTest(p.x(), p.y()), p);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // During a label edit a press on the selected tab is ignored. A press elsewhere in the control
    // first asks the owner: a non-zero answer keeps the editor open and drops the press, while 0
    // closes it and the press goes on as usual.
    if (edit_) {
        const int hit = layout_.HitTest(p.x(), p.y());
        if (hit == layout_.GetCurSel())
            return;
        if (Notify(CTCN_LABELUPDATE, editIndex_, p) != 0)
            return;
        CloseEdit(true);
    }
    LeftPress(event);
}

// Returns the gap a tab would drop into: i means before tab i, and the tab count means after the
// last one. With a height of 20 and a text ending at 60, any x below 65 gives that tab's gap
// unless an earlier tab matched. Tabs of shape 0 are passed over.
int CCustomTabCtrl::DropIndex(int x) const
{
    const int h = height();
    const auto& tabs = layout_.Tabs();
    for (int i = 0; i < static_cast<int>(tabs.size()); ++i) {
        const TabItem& t = tabs[static_cast<std::size_t>(i)];
        if (t.shape == 0)
            continue;
        if (x < t.textRect.right + h / 4)
            return i;
    }
    return static_cast<int>(tabs.size());
}

void CCustomTabCtrl::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    const bool held = (event->buttons() & Qt::LeftButton) != 0;
    const int pressed = layout_.PressedButton();
    for (int code = CTCHT_ONFIRSTBUTTON; code >= CTCHT_ONLASTBUTTON; --code) {
        if (layout_.ButtonState(code) == 0)
            continue;
        const bool on = layout_.ButtonHitRect(code).Contains(p.x(), p.y());
        // State 1 is idle, 2 hovered and 3 pushed. The pressed button pops up when the pointer
        // slides off it and sinks again on return; the others do not light up while any press is
        // going on.
        int state = 1;
        if (pressed == code)
            state = on ? 3 : 1;
        else if (pressed != 0 || held)
            state = 1;
        else if (on)
            state = 2;
        layout_.SetButtonState(code, state);
    }
    if (dragTab_ >= 0 && held) {
        if (!dragging_ && (p - pressPoint_).manhattanLength() >= QApplication::startDragDistance())
            dragging_ = true;
        if (dragging_) {
            // Ctrl is read again on every move, so the cursor switches between move and copy
            // during the drag.
            const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
            const bool copy = ctrl && (layout_.Style() & CTCS_DRAGCOPY) && copyCursor_;
            const bool move = !ctrl && (layout_.Style() & CTCS_DRAGMOVE) && moveCursor_;
            if (copy)
                setCursor(*copyCursor_);
            else if (move)
                setCursor(*moveCursor_);
            else
                unsetCursor();
            dropIndex_ = DropIndex(p.x());
            // Qt keeps sending moves to the pressed widget outside its bounds, so dragging past
            // the right edge scrolls the strip; elsewhere the tab at the drop gap is brought into
            // view.
            if (p.x() > width())
                layout_.ScrollRight();
            else if (dropIndex_ < layout_.GetItemCount())
                layout_.EnsureVisible(dropIndex_);
        }
    }
    update();
}

void CCustomTabCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    repeat_.stop();
    layout_.ReleaseButtons();
    if (dragging_ && dragTab_ >= 0 && dropIndex_ >= 0) {
        // Ctrl at the moment of release decides between copy and move, whatever it was at the
        // press.
        const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
        if (ctrl && (layout_.Style() & CTCS_DRAGCOPY) && copyCursor_)
            CopyItem(dragTab_, dropIndex_, true);
        else if (!ctrl && (layout_.Style() & CTCS_DRAGMOVE) && moveCursor_)
            MoveItem(dragTab_, dropIndex_, true);
    }
    // The drag state is cleared even when nothing was dropped; any negative dragTab_ means that no
    // tab is armed.
    dragging_ = false;
    dragTab_ = -5;
    dropIndex_ = -1;
    unsetCursor();
    update();
}

void CCustomTabCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Qt delivers the second press of a quick pair as a double click instead of a press, so it is
    // handled here too; otherwise fast clicks on a scroll button would be lost.
    LeftPress(event);
    const QPoint p = event->position().toPoint();
    const int hit = layout_.HitTest(p.x(), p.y());
    if (hit >= 0 && hit == layout_.GetCurSel()) {
        // LeftPress may just have armed a drag, which must not go on underneath the label editor.
        dragging_ = false;
        dragTab_ = -5;
        EditLabel(hit);
    }
}

void CCustomTabCtrl::leaveEvent(QEvent* event)
{
    repeat_.stop();
    layout_.ReleaseButtons();
    update();
    QWidget::leaveEvent(event);
}

// The timer ticks every 100 ms, but layout_ decides from the clock whether a repeat is due and
// returns true when a repaint is needed. The timer stops itself once no button is pressed.
void CCustomTabCtrl::RepeatTimerTick()
{
    if (layout_.RepeatTick(clock_()))
        update();
    if (layout_.PressedButton() == 0)
        repeat_.stop();
}

bool CCustomTabCtrl::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && (layout_.Style() & CTCS_TOOLTIPS)) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int hit = layout_.HitTest(help->pos().x(), help->pos().y());
        const std::string tip = hit == CTCHT_NOWHERE ? std::string() : layout_.TooltipText(hit);
        // An empty tip hides one still showing from another tab.
        if (tip.empty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), QString::fromStdString(tip), this);
        return true;
    }
    return QWidget::event(event);
}

// Opens an editor over the selected tab's text. Typing goes straight into layout_, so the tab
// grows or shrinks with it, and editOld_ keeps the text that CloseEdit puts back on a cancel.
int CCustomTabCtrl::EditLabel(int index)
{
    if (!(layout_.Style() & CTCS_EDITLABELS))
        return CTCERR_NOEDITLABELSTYLE;
    if (index < 0 || index >= layout_.GetItemCount())
        return CTCERR_INDEXOUTOFRANGE;
    if (index != layout_.GetCurSel())
        return CTCERR_ITEMNOTSELECTED;
    if (edit_)
        return CTCERR_ALREADYINEDITMODE;
    const TabItem& tab = layout_.Tab(index);
    editIndex_ = index;
    editOld_ = QString::fromStdString(tab.text);
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("tabLabelEdit"));
    edit->setFont(bold_);
    edit->setFrame(false);
    // QLineEdit cuts a longer label to 30 characters. The change handler is connected after
    // setText, so the tab keeps its whole text until the user edits it.
    edit->setMaxLength(30);
    edit->setText(editOld_);
    edit->selectAll();
    const int th = QFontMetrics(bold_).height();
    const TabRect& r = tab.textRect;
    edit->setGeometry(r.left + 2, r.top + (r.bottom - r.top - th) / 2, std::max(r.right - r.left - 2, 8), th);
    connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (editIndex_ < 0)
            return;
        layout_.SetItemText(editIndex_, text.toStdString());
        layout_.EnsureVisible(editIndex_);
        update();
    });
    edit->installEventFilter(this);
    // The filter on the editor catches its keys; the one on the application also sees presses in
    // other widgets.
    qApp->installEventFilter(this);
    edit_ = edit;
    edit->show();
    edit->setFocus();
    return CTCERR_NOERROR;
}

// Ends the edit; keep leaves the typed text, which layout_ already has, and otherwise the old text
// is restored.
void CCustomTabCtrl::CloseEdit(bool keep)
{
    if (!edit_)
        return;
    qApp->removeEventFilter(this);
    if (!keep)
        layout_.SetItemText(editIndex_, editOld_.toStdString());
    QLineEdit* edit = edit_;
    // Cleared before the editor is hidden, so events caused by hiding it find no edit in progress
    // in eventFilter.
    edit_ = nullptr;
    editIndex_ = -1;
    edit->hide();
    // The call may come from inside the editor's own key event, so the object must outlive it and
    // is deleted later.
    edit->deleteLater();
    update();
}

// Escape cancels without asking the owner. Enter asks through CTCN_LABELUPDATE, and the key is
// swallowed whether or not the owner agrees.
bool CCustomTabCtrl::eventFilter(QObject* watched, QEvent* event)
{
    if (!edit_)
        return QWidget::eventFilter(watched, event);
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            CloseEdit(false);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (Notify(CTCN_LABELUPDATE, editIndex_, {}) == 0)
                CloseEdit(true);
            return true;
        }
    }
    // A press outside this control ends the edit (when the owner agrees).
    if (event->type() == QEvent::MouseButtonPress && watched != edit_ && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // Presses on this control are left to mousePressEvent, which asks the owner itself. For
        // presses outside, consent closes the editor and lets the press reach its target, while a
        // refusal swallows the press and keeps the editor open.
        if (widget != this && !isAncestorOf(widget) && widget->window() != nullptr) {
            if (Notify(CTCN_LABELUPDATE, editIndex_, {}) == 0)
                CloseEdit(true);
            else
                return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
