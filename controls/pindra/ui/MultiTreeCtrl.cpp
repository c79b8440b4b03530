/*
 * Adds multiple selection by mouse, keyboard and rubber band to a Qt tree widget, and draws its
 * branch lines and expand buttons. In multiple mode a press on an icon or label goes through
 * PreSelect and is held in m_track until a release makes it a click or a long enough move makes it
 * a drag; a press elsewhere on the rows or the blank area starts a band in m_band. Most of these
 * paths change rows through SetItemState, which rests on MakeCaret and SetSelectedBit and asks
 * m_parent before a change and tells it afterwards. The caret is Qt's current item and is kept
 * apart from the selection bits. With multiple mode off, mouse and key input goes mainly to
 * QTreeWidget.
 */
#include "MultiTreeCtrl.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>

#include "QtWindowTimers.h"

namespace {

// The default delegate with its option set-up reachable, for hit tests that
// agree with what is painted.
class CTreeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    using QStyledItemDelegate::initStyleOption;
};

constexpr int kBandTimer = 1;

}  // namespace

// The timers may be null, and the control then owns a Qt-based set. Timers passed in are only
// borrowed and must outlive the control, because the destructor still calls them.
CMultiTreeCtrl::CMultiTreeCtrl(QWidget* parent, IWindowTimers* timers) : QTreeWidget(parent)
{
    if (!timers) {
        m_ownTimers = std::make_unique<CQtWindowTimers>(this);
        timers = m_ownTimers.get();
    }
    m_timers = timers;
    // IconRect and LabelRect cast the item delegate to CTreeDelegate without a check, so another
    // delegate must not be set in its place.
    setItemDelegate(new CTreeDelegate(this));
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    // Qt's own input handling selects nothing in this mode; the selection bits change only by the
    // explicit setSelected calls made here.
    setSelectionMode(QAbstractItemView::NoSelection);
    // The vertical scroll bar therefore counts rows while the horizontal one counts pixels. The
    // band code multiplies the vertical value by RowHeight for this reason, which also needs the
    // uniform row heights set below.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Expanding on a double click is left to mouseDoubleClickEvent, where the parent can claim the
    // click first.
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // As a child of the viewport, the rubber band takes its geometry in the same coordinates as
    // the mouse points and row rectangles.
    m_rubber = new QRubberBand(QRubberBand::Rectangle, viewport());
    m_rubber->hide();
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { OnCollapsed(item); });
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (m_parent) m_parent->TreeItemExpanded(item);
    });
}

CMultiTreeCtrl::~CMultiTreeCtrl()
{
    // The timer callback captures this control, so a band still running at destruction must not
    // leave it armed in timers that live on.
    m_timers->KillTimer(kBandTimer);
}

// --- visible order ----------------------------------------------------------

QTreeWidgetItem* CMultiTreeCtrl::FirstVisible() const { return topLevelItemCount() ? topLevelItem(0) : nullptr; }
// Visible here means not inside a collapsed branch: rows scrolled out of view are still walked,
// while children of a collapsed item are skipped. Every loop built on FirstVisible and NextVisible
// shares this limit.
QTreeWidgetItem* CMultiTreeCtrl::NextVisible(QTreeWidgetItem* item) const { return item ? itemBelow(item) : nullptr; }
QTreeWidgetItem* CMultiTreeCtrl::PrevVisible(QTreeWidgetItem* item) const { return item ? itemAbove(item) : nullptr; }

int CMultiTreeCtrl::RowHeight() const
{
    QTreeWidgetItem* first = FirstVisible();
    const int h = first ? visualItemRect(first).height() : 0;
    // An empty tree has no row to measure, so the font height stands in.
    return h > 0 ? h : fontMetrics().height();
}

// --- geometry -----------------------------------------------------------------

QRect CMultiTreeCtrl::IconRect(QTreeWidgetItem* item) const
{
    QStyleOptionViewItem opt;
    const_cast<CMultiTreeCtrl*>(this)->initViewItemOption(&opt);
    const QModelIndex index = indexFromItem(item);
    // The delegate fills in the item's icon, text and font, so the style computes the same layout
    // for the hit test as for painting.
    static_cast<CTreeDelegate*>(itemDelegate())->initStyleOption(&opt, index);
    opt.rect = visualItemRect(item);
    return style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, this);
}

QRect CMultiTreeCtrl::LabelRect(QTreeWidgetItem* item) const
{
    QStyleOptionViewItem opt;
    const_cast<CMultiTreeCtrl*>(this)->initViewItemOption(&opt);
    const QModelIndex index = indexFromItem(item);
    static_cast<CTreeDelegate*>(itemDelegate())->initStyleOption(&opt, index);
    opt.rect = visualItemRect(item);
    QRect text = style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, this);
    // The style's text rectangle can reach past the words. It is cut to the text's width plus 6
    // pixels, so a 40 pixel label takes 46, and a point further right counts as HitRight.
    const int width = opt.fontMetrics.horizontalAdvance(item->text(0)) + 6;
    text.setWidth(width);
    return text;
}

QTreeWidgetItem* CMultiTreeCtrl::HitTest(QPoint p, unsigned* flags) const
{
    unsigned dummy = 0;
    unsigned& f = flags ? *flags : dummy;
    // Set before the early returns, so the caller's flags are defined even when no item is hit.
    f = HitNowhere;
    if (!viewport()->rect().contains(p)) return nullptr;
    QTreeWidgetItem* item = itemAt(p);
    if (!item) return nullptr;
    const QRect cell = visualItemRect(item);
    const QRect icon = IconRect(item);
    const QRect label = LabelRect(item);
    // The tests run from left to right and each relies on the ones before it. With an indentation
    // of 20 and a cell starting at 40, x = 10 is HitIndent, and x = 25 is HitButton if the item
    // has children.
    if (p.x() < cell.left() - indentation())
        f = HitIndent;
    else if (p.x() < cell.left())
        f = item->childCount() > 0 ? HitButton : HitIndent;
    else if (p.x() < icon.left())
        f = HitIndent;
    else if (p.x() <= icon.right())
        f = HitIcon;
    else if (p.x() <= label.right())
        f = HitLabel;
    else
        f = HitRight;
    // The item comes back for points on its indentation or right of its label too, so callers must
    // look at the flags before treating it as clicked.
    return item;
}

// Dotted lines joining items to their parents and siblings, and square
// expand buttons with a plus or a minus.
void CMultiTreeCtrl::drawBranches(QPainter* p, const QRect& rect, const QModelIndex& index) const
{
    p->fillRect(rect, palette().base());
    QTreeWidgetItem* item = itemFromIndex(index);
    if (!item) return;
    const int indent = indentation();
    std::vector<QTreeWidgetItem*> chain;  // the item, then its ancestors
    for (QTreeWidgetItem* i = item; i; i = i->parent()) chain.push_back(i);
    // The chain runs from the item up to its root, so chain[depth - level] is the ancestor at a
    // level, with the root at level 0 and the item itself at level depth.
    const int depth = int(chain.size()) - 1;
    auto hasNext = [&](QTreeWidgetItem* i) {
        QTreeWidgetItem* parent = i->parent();
        return parent ? parent->indexOfChild(i) + 1 < parent->childCount()
                      : indexOfTopLevelItem(i) + 1 < topLevelItemCount();
    };
    QPen pen(QColor(170, 170, 170), 1, Qt::DotLine);
    p->setPen(pen);
    const int cy = rect.top() + rect.height() / 2;
    for (int level = 0; level <= depth; ++level) {
        QTreeWidgetItem* at = chain[size_t(depth - level)];
        // Centre of the level's indentation column, counted back from the right edge. With the
        // edge at 60, an indent of 20 and depth 2, levels 0, 1 and 2 give x = 10, 30 and 50.
        const int x = rect.right() + 1 - (depth + 1 - level) * indent + indent / 2;
        if (level < depth) {
            // An ancestor's line passes through this row only if a later sibling below still has
            // to be joined to it.
            if (hasNext(at)) p->drawLine(x, rect.top(), x, rect.bottom());
            continue;
        }
        const bool firstRoot = !item->parent() && indexOfTopLevelItem(item) == 0;
        // The first root has nothing above it, so its line starts at the row's middle; an item
        // without a later sibling ends its line there.
        p->drawLine(x, firstRoot ? cy : rect.top(), x, hasNext(item) ? rect.bottom() : cy);
        p->drawLine(x, cy, x + indent / 2, cy);
        if (item->childCount() > 0) {
            const QRect box(x - 4, cy - 4, 8, 8);
            p->setPen(QColor(190, 190, 190));
            // The filled box covers the dotted lines already drawn beneath it, so it must come
            // after them. The pen changes are harmless to the other levels because the item's own
            // level is the last one.
            p->setBrush(palette().base());
            p->drawRect(box);
            p->setPen(Qt::white);
            p->drawLine(box.left() + 2, cy, box.right() - 2, cy);
            // The horizontal stroke alone is a minus; this second stroke turns it into a plus
            // while the item is collapsed.
            if (!item->isExpanded()) p->drawLine(x, box.top() + 2, x, box.bottom() - 2);
        }
    }
}

// --- states ---------------------------------------------------------------------

void CMultiTreeCtrl::SetSelectedBit(QTreeWidgetItem* item, bool on)
{
    // Sets the bit without asking or telling the parent. Null items and unchanged bits are
    // ignored, so callers need not test for them.
    if (item && item->isSelected() != on) item->setSelected(on);
}

// The plain tree's caret move: the parent may refuse it; the new caret is
// selected and the old one deselected, as a single-selection tree does.
bool CMultiTreeCtrl::MakeCaret(QTreeWidgetItem* item)
{
    QTreeWidgetItem* old = currentItem();
    // Naming the present caret again does not consult the parent, but it does select the item if
    // it was unselected.
    if (old == item) {
        SetSelectedBit(item, true);
        return true;
    }
    // A true answer from TreeSelChanging is a refusal and leaves caret and selection as they were.
    // Dropping the caret with a null item is never put to the parent.
    if (item && m_parent && m_parent->TreeSelChanging(item, true)) return false;
    SetSelectedBit(old, false);
    // NoUpdate moves the current index without touching the selection, which the two
    // SetSelectedBit calls handle on their own.
    selectionModel()->setCurrentIndex(item ? indexFromItem(item) : QModelIndex(), QItemSelectionModel::NoUpdate);
    SetSelectedBit(item, true);
    if (item && m_parent) m_parent->TreeSelChanged(item, true);
    return true;
}

bool CMultiTreeCtrl::SelectItem(QTreeWidgetItem* item) { return MakeCaret(item); }

// Only the bits in mask are changed, to their values in state. A false result means a null item or
// a refusal by the parent.
bool CMultiTreeCtrl::SetItemState(QTreeWidgetItem* item, unsigned state, unsigned mask)
{
    if (!item) return false;
    // In single mode, taking the focus from the caret item also deselects it, since MakeCaret
    // clears the old caret's bit. The selected bit is then set directly, without the parent.
    if (!m_multi) {
        if (mask & TVIS_FOCUSED) {
            if (state & TVIS_FOCUSED) {
                if (!MakeCaret(item)) return false;
            } else if (currentItem() == item) {
                MakeCaret(nullptr);
            }
        }
        if (mask & TVIS_SELECTED) SetSelectedBit(item, (state & TVIS_SELECTED) != 0);
        return true;
    }
    QTreeWidgetItem* caret = currentItem();
    // Both selection bits are read now because MakeCaret below changes them, and the later
    // branches need the earlier values.
    const bool caretSelected = caret && caret->isSelected();
    const bool wasSelected = item->isSelected();
    if (mask & TVIS_FOCUSED) {
        if (state & TVIS_FOCUSED) {
            if (caret && caret != item && caretSelected) {
                // The old caret gives up the caret but stays selected.
                MakeCaret(nullptr);
                SetSelectedBit(caret, true);
            }
            if (!MakeCaret(item)) return false;
            // MakeCaret has already selected the item and notified the parent, so a second round
            // is skipped. If the item was an unselected caret, MakeCaret notified nobody and the
            // bit stays in the mask for the block below.
            if ((mask & TVIS_SELECTED) && (state & TVIS_SELECTED) && (caret != item || caretSelected)) {
                mask &= ~TVIS_SELECTED;  // becoming the caret selected it
            } else if (!(mask & TVIS_SELECTED) && !wasSelected) {
                // Example: with a selected caret B, asking only for focus on an unselected A keeps
                // B selected, makes A the caret and thereby selects it, then uses the block below
                // to deselect A again.
                mask |= TVIS_SELECTED;  // becoming the caret must not select it
                state &= ~TVIS_SELECTED;
            }
        } else if (caret == item) {
            MakeCaret(nullptr);
            // Dropping the caret cleared the item's bit, so its earlier value is put back.
            SetSelectedBit(item, wasSelected);
            if (!(mask & TVIS_SELECTED)) return true;
        }
    }
    if (mask & TVIS_SELECTED) {
        const bool on = (state & TVIS_SELECTED) != 0;
        // The parent is consulted even when the bit already has the wanted value; callers that
        // want no needless notices compare isSelected first.
        if (m_parent && m_parent->TreeSelChanging(item, on)) return false;
        SetSelectedBit(item, on);
        if (m_parent) m_parent->TreeSelChanged(item, on);
    }
    return true;
}

unsigned CMultiTreeCtrl::GetItemState(QTreeWidgetItem* item, unsigned mask) const
{
    if (!item) return 0;
    unsigned state = 0;
    if ((mask & TVIS_SELECTED) && item->isSelected()) state |= TVIS_SELECTED;
    if ((mask & TVIS_FOCUSED) && currentItem() == item) state |= TVIS_FOCUSED;
    return state;
}

int CMultiTreeCtrl::GetSelectedCount() const
{
    // Counts only rows outside collapsed branches. In multiple mode OnCollapsed deselects the rows
    // that a collapse hides.
    int n = 0;
    for (QTreeWidgetItem* i = FirstVisible(); i; i = NextVisible(i))
        if (i->isSelected()) ++n;
    return n;
}

QTreeWidgetItem* CMultiTreeCtrl::GetFirstSelectedItem() const
{
    for (QTreeWidgetItem* i = FirstVisible(); i; i = NextVisible(i))
        if (i->isSelected()) return i;
    return nullptr;
}

QTreeWidgetItem* CMultiTreeCtrl::GetNextSelectedItem(QTreeWidgetItem* item) const
{
    // The search starts below the given item, which need not be selected itself. A null item ends
    // it at once.
    for (QTreeWidgetItem* i = NextVisible(item); i; i = NextVisible(i))
        if (i->isSelected()) return i;
    return nullptr;
}

bool CMultiTreeCtrl::SetMultiSelect(bool on)
{
    const bool old = m_multi;
    // Leaving multiple mode reduces the selection to the caret, and only if the caret was
    // selected. These changes bypass the parent.
    if (old && !on) {
        QTreeWidgetItem* caret = currentItem();
        const bool keep = caret && caret->isSelected();
        for (QTreeWidgetItem* i = FirstVisible(); i; i = NextVisible(i))
            if (i != caret) SetSelectedBit(i, false);
        SetSelectedBit(caret, keep);
    }
    m_multi = on;
    return old;
}

void CMultiTreeCtrl::SelectAll(bool select) { SelectAllExcept(select, nullptr); }

void CMultiTreeCtrl::SelectAllExcept(bool select, QTreeWidgetItem* except)
{
    // Rows already in the wanted state are skipped and cause no notice. A row whose change the
    // parent refuses keeps its state while the loop goes on.
    for (QTreeWidgetItem* i = FirstVisible(); i; i = NextVisible(i))
        if (i != except && i->isSelected() != select) SetItemState(i, select ? TVIS_SELECTED : 0, TVIS_SELECTED);
}

void CMultiTreeCtrl::SelectRange(QTreeWidgetItem* first, QTreeWidgetItem* second, bool others)
{
    if (!first || !second) return;
    // The two ends may come in either order. For rows A to E with first D and second B, B opens
    // the range, C is inside and D closes it; A and E are deselected if others is set. Both ends
    // must lie outside collapsed branches, or a range once opened runs to the last row.
    enum { Before, Inside, After } where = Before;
    for (QTreeWidgetItem* i = FirstVisible(); i; i = NextVisible(i)) {
        if (where == Before && (i == first || i == second)) {
            where = Inside;
            // With a single end no second one will turn up, so the range closes at once instead of
            // running on to the last row.
            const bool single = first == second;
            SetItemState(i, TVIS_SELECTED, TVIS_SELECTED);
            if (single) where = After;
            continue;
        }
        if (where == Inside) {
            SetItemState(i, TVIS_SELECTED, TVIS_SELECTED);
            if (i == first || i == second) where = After;
            continue;
        }
        if (others && i->isSelected()) SetItemState(i, 0, TVIS_SELECTED);
    }
}

void CMultiTreeCtrl::ExpandBranch(QTreeWidgetItem* item)
{
    if (!item || item->childCount() == 0) return;
    item->setExpanded(true);
    for (int i = 0; i < item->childCount(); ++i) ExpandBranch(item->child(i));
}

void CMultiTreeCtrl::CollapseBranch(QTreeWidgetItem* item)
{
    if (!item || item->childCount() == 0) return;
    // Children collapse before their parent, so each OnCollapsed deals with its own level and the
    // outer one finds no expanded children left to descend into.
    for (int i = 0; i < item->childCount(); ++i) CollapseBranch(item->child(i));
    item->setExpanded(false);
}

void CMultiTreeCtrl::OnCollapsed(QTreeWidgetItem* item)
{
    if (!m_multi) return;
    bool caretInside = false;
    std::vector<QTreeWidgetItem*> stack;
    // The hidden rows can no longer be reached through NextVisible, so the walk goes by children.
    // It enters only expanded ones, as rows under a collapsed item were not showing before either.
    for (int i = 0; i < item->childCount(); ++i) stack.push_back(item->child(i));
    while (!stack.empty()) {
        QTreeWidgetItem* d = stack.back();
        stack.pop_back();
        if (d == currentItem()) caretInside = true;
        if (d->isSelected()) SetItemState(d, 0, TVIS_SELECTED);
        if (d->isExpanded())
            for (int i = 0; i < d->childCount(); ++i) stack.push_back(d->child(i));
    }
    // A caret hidden by the collapse is given up unless the collapsed item is itself selected.
    if (caretInside && !item->isSelected()) MakeCaret(nullptr);
}

// --- mouse -------------------------------------------------------------------------

bool CMultiTreeCtrl::Beyond(QPoint a, QPoint b) const
{
    const int d = QApplication::startDragDistance();
    // Each axis is tested alone and must exceed the distance: with a distance of 10, a move of
    // (10, 10) is still a click and (11, 0) is a drag.
    return std::abs(a.x() - b.x()) > d || std::abs(a.y() - b.y()) > d;
}

void CMultiTreeCtrl::Notify(bool right, QPoint point)
{
    if (!m_parent) return;
    if (right)
        m_parent->TreeRClick(point);
    else
        m_parent->TreeClick(point);
}

void CMultiTreeCtrl::PreSelect(QTreeWidgetItem* item, Button button, Qt::KeyboardModifiers mods)
{
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    // A right press with Ctrl or Shift leaves the selection alone; without Shift it only moves the
    // anchor for a later range.
    if (button == Button::Right && (ctrl || shift)) {
        if (!shift) m_anchor = item;
        return;
    }
    if (button == Button::Left && shift) {
        if (!m_anchor) m_anchor = currentItem();
        // The range starts at the anchor, else at the caret, else at the item itself. With Ctrl
        // held as well, rows outside the range keep their selection.
        SelectRange(m_anchor ? m_anchor : item, item, !ctrl);
        SetItemState(item, TVIS_FOCUSED, TVIS_FOCUSED);
        return;
    }
    // Left without Shift, or right without modifiers.
    if (!ctrl && !item->isSelected()) {
        SelectAllExcept(false, item);
        SetItemState(item, TVIS_FOCUSED | TVIS_SELECTED, TVIS_FOCUSED | TVIS_SELECTED);
    }
    m_anchor = nullptr;
}

void CMultiTreeCtrl::mousePressEvent(QMouseEvent* e)
{
    const Button button = e->button() == Qt::LeftButton    ? Button::Left
                          : e->button() == Qt::RightButton ? Button::Right
                                                           : Button::None;
    if (m_track.active || m_band.active) return;  // one press at a time
    if (!m_multi || button == Button::None) {
        QTreeWidget::mousePressEvent(e);
        return;
    }
    const QPoint p = e->position().toPoint();
    unsigned flags = 0;
    QTreeWidgetItem* item = HitTest(p, &flags);
    // The button is dealt with entirely on the press. No tracking starts, so the release that
    // follows is dropped and the parent gets no click.
    if (item && (flags & HitButton)) {
        if (button == Button::Left) item->setExpanded(!item->isExpanded());
        return;
    }
    if (item && (flags & (HitIcon | HitLabel))) {
        PreSelect(item, button, e->modifiers());
        // The item is kept as a bare pointer until the release or the drag, so it must not be
        // deleted in between.
        m_track = Tracking{true, button, item, p, e->modifiers()};
        return;
    }
    StartBand(e);
}

void CMultiTreeCtrl::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    if (m_track.active) {
        if (!Beyond(p, m_track.press)) return;
        Tracking t = m_track;
        // Cleared before the parent is called, so events arriving during the drag find no press
        // pending and the later release is not taken for a click.
        m_track = Tracking{};
        // A Ctrl press may have left the item unselected; a dragged item is selected and made the
        // caret first.
        SetItemState(t.item, TVIS_FOCUSED | TVIS_SELECTED, TVIS_FOCUSED | TVIS_SELECTED);
        if (!m_noDrag && m_parent) {
            if (t.button == Button::Left)
                m_parent->TreeBeginDrag(t.item, t.press);
            else
                m_parent->TreeBeginRDrag(t.item, t.press);
        }
        return;
    }
    if (m_band.active) {
        UpdateBand(p);
        return;
    }
    QTreeWidget::mouseMoveEvent(e);
}

void CMultiTreeCtrl::FinishClick(QMouseEvent* e)
{
    Tracking t = m_track;
    m_track = Tracking{};
    // Shift clicks and right clicks were finished by PreSelect on the press, so only the other
    // left clicks change rows here.
    if (t.button == Button::Left && !(t.mods & Qt::ShiftModifier)) {
        if (t.mods & Qt::ControlModifier) {
            SetItemState(t.item, t.item->isSelected() ? 0 : TVIS_SELECTED, TVIS_SELECTED);
        } else {
            SelectAllExcept(false, t.item);
            SetItemState(t.item, TVIS_SELECTED, TVIS_SELECTED);
        }
        // Asking for focus alone keeps the selection bit, so an item just deselected by a Ctrl
        // click becomes the caret and stays unselected.
        SetItemState(t.item, TVIS_FOCUSED, TVIS_FOCUSED);
    }
    setFocus(Qt::MouseFocusReason);
    // Sent last, so the parent sees the final selection and caret.
    Notify(t.button == Button::Right, e->position().toPoint());
}

void CMultiTreeCtrl::mouseReleaseEvent(QMouseEvent* e)
{
    if (m_track.active) {
        FinishClick(e);
        return;
    }
    if (m_band.active) {
        EndBand(e->position().toPoint());
        return;
    }
    if (m_multi) return;  // presses of the multiple-selection rules end here
    QTreeWidget::mouseReleaseEvent(e);
}

void CMultiTreeCtrl::mouseDoubleClickEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    unsigned flags = 0;
    QTreeWidgetItem* item = HitTest(p, &flags);
    // Qt delivers the second press of a quick pair as a double click, so the button must toggle
    // here as well or every second fast click would be lost.
    if (item && (flags & HitButton)) {
        item->setExpanded(!item->isExpanded());
        return;
    }
    if (e->button() != Qt::LeftButton) return;
    const bool handled = m_parent && m_parent->TreeDblClick(p);
    if (!handled && item && (flags & (HitIcon | HitLabel)) && item->childCount() > 0)
        item->setExpanded(!item->isExpanded());
}

void CMultiTreeCtrl::wheelEvent(QWheelEvent* e)
{
    // The call is queued so that it runs after the tree has scrolled. The parent is tested again
    // because it may have changed by then, and a destroyed control cancels the call.
    if (m_parent) QTimer::singleShot(0, this, [this] { if (m_parent) m_parent->TreeWheel(); });
    QTreeWidget::wheelEvent(e);
}

// --- band selection ----------------------------------------------------------------

void CMultiTreeCtrl::StartBand(QMouseEvent* e)
{
    setFocus(Qt::MouseFocusReason);
    m_band = Band{};
    m_band.active = true;
    m_band.button = e->button() == Qt::RightButton ? Button::Right : Button::Left;
    m_band.mods = e->modifiers();
    // With Ctrl or Shift the rows selected before the band are remembered, so UpdateBand can
    // restore or invert them. Without these keys the set stays empty.
    if (m_band.mods & (Qt::ControlModifier | Qt::ShiftModifier))
        for (QTreeWidgetItem* i = FirstVisible(); i; i = NextVisible(i))
            if (i->isSelected()) m_band.remembered.insert(i);
    const QPoint p = e->position().toPoint();
    // The press is stored relative to the content so that it stays on its row while scrolling. At
    // y = 30 with the bar at 5 and rows of 20 it is 130; once the bar is at 7 it maps back to -10,
    // above the view.
    m_band.pressContent = QPoint(p.x() + horizontalScrollBar()->value(), p.y() + verticalScrollBar()->value() * RowHeight());
    // The timer keeps the band scrolling while the cursor rests outside the view and sends no
    // moves.
    m_timers->SetTimer(kBandTimer, 75, [this] { OnBandTimer(); });
}

void CMultiTreeCtrl::OnBandTimer()
{
    if (!m_band.active) return;
    const QPoint cursor = viewport()->mapFromGlobal(QCursor::pos());
    // Inside the viewport mouseMoveEvent already does the updating.
    if (!viewport()->rect().contains(cursor)) UpdateBand(cursor);
}

void CMultiTreeCtrl::UpdateBand(QPoint cursor)
{
    const int row = RowHeight();
    auto pressNow = [&] {
        return QPoint(m_band.pressContent.x() - horizontalScrollBar()->value(),
                      m_band.pressContent.y() - verticalScrollBar()->value() * row);
    };
    const bool modifiers = m_band.mods & (Qt::ControlModifier | Qt::ShiftModifier);
    if (!m_band.started) {
        // Until the cursor has moved far enough this may still be a click, so nothing is selected
        // or drawn.
        if (!Beyond(cursor, pressNow())) return;
        m_band.started = true;
        if (!modifiers) SelectAll(false);
    }
    m_rubber->hide();
    const QRect client = viewport()->rect();
    if (cursor.y() < client.top()) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    if (cursor.y() > client.bottom()) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    if (cursor.x() < client.left()) horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    if (cursor.x() > client.right()) horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // Computed after the scrolling above, so that the press corner takes the new scroll position
    // into account.
    const QRect band = QRect(pressNow(), cursor).normalized();
    const bool ctrl = m_band.mods & Qt::ControlModifier;
    const bool shift = m_band.mods & Qt::ShiftModifier;
    for (QTreeWidgetItem* i = FirstVisible(); i; i = NextVisible(i)) {
        const QRect r = visualItemRect(i);
        // The row is widened to the whole view, so a band beside a short label still catches it.
        const QRect full(0, r.top(), std::max(client.width(), r.right() + 1), r.height());
        const bool remembered = m_band.remembered.count(i) != 0;
        if (full.intersects(band)) {
            // Rows under the band become selected, but remembered ones differ: Ctrl deselects
            // them, while Shift keeps them selected and forgets them, so they are deselected like
            // ordinary rows once the band moves off.
            if (!i->isSelected() && !remembered) {
                SetItemState(i, TVIS_SELECTED, TVIS_SELECTED);
            } else if (remembered && ctrl) {
                if (i->isSelected()) SetItemState(i, 0, TVIS_SELECTED);
            } else if (remembered && shift) {
                m_band.remembered.erase(i);
            }
        } else if (remembered) {
            // Outside the band a remembered row gets its earlier selection back and other rows
            // lose theirs, so shrinking the band undoes what growing it did.
            if (!i->isSelected()) SetItemState(i, TVIS_SELECTED, TVIS_SELECTED);
        } else if (i->isSelected()) {
            SetItemState(i, 0, TVIS_SELECTED);
        }
    }
    m_rubber->setGeometry(band);
    m_rubber->show();
    m_band.drawn = true;
}

void CMultiTreeCtrl::EndBand(QPoint at)
{
    m_timers->KillTimer(kBandTimer);
    Band b = m_band;
    // Reset before the parent is notified, so that a new press arriving from there is not turned
    // away as a second one.
    m_band = Band{};
    // A band never drawn was a plain click off the items, which clears the selection unless Ctrl
    // or Shift was held.
    if (b.drawn)
        m_rubber->hide();
    else if (!(b.mods & (Qt::ControlModifier | Qt::ShiftModifier)))
        SelectAll(false);
    Notify(b.button == Button::Right, at);
}

// --- keys and focus -----------------------------------------------------------------

void CMultiTreeCtrl::keyPressEvent(QKeyEvent* e)
{
    if (!m_multi) {
        QTreeWidget::keyPressEvent(e);
        return;
    }
    if (m_band.active && e->key() == Qt::Key_Escape) {
        SelectAll(false);
        // Hidden here because EndBand hides the rubber only for a drawn band, and that flag is
        // cleared next. EndBand still stops the timer and notifies the parent.
        m_rubber->hide();
        m_band.drawn = false;
        EndBand(viewport()->mapFromGlobal(QCursor::pos()));
        return;
    }
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    QTreeWidgetItem* caret = currentItem();
    switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const bool up = e->key() == Qt::Key_Up;
        // The first arrow key of a run fixes the anchor at the caret. A plain arrow drops it
        // again, so the next Shift run starts afresh.
        if (!m_anchor) m_anchor = caret;
        if (!ctrl && !shift) {
            m_anchor = nullptr;
            SelectAll(false);
        }
        // The plain tree's own move of the caret.
        if (!ctrl) {
            QTreeWidgetItem* next = caret ? (up ? PrevVisible(caret) : NextVisible(caret)) : FirstVisible();
            if (next) {
                MakeCaret(next);
                scrollToItem(next);
            }
        }
        if (ctrl || shift) {
            // Measured from the caret as it was before the move above. With anchor and caret on B,
            // Shift+Down gives C here and selects B to C, which also reselects B after MakeCaret
            // cleared it.
            QTreeWidgetItem* near = caret ? (up ? PrevVisible(caret) : NextVisible(caret)) : nullptr;
            // At the first or last row there is no neighbour, so the range or focus stays on the
            // caret's own row.
            if (!near) near = caret;
            if (shift)
                SelectRange(m_anchor, near, true);
            else if (near)
                SetItemState(near, TVIS_FOCUSED, TVIS_FOCUSED);
        }
        return;
    }
    case Qt::Key_Left:
        // The first Left collapses an expanded caret, and the next one moves to its parent. Right
        // mirrors this by expanding first and then entering the first child.
        if (caret && caret->isExpanded())
            caret->setExpanded(false);
        else if (caret && caret->parent())
            MakeCaret(caret->parent());
        return;
    case Qt::Key_Right:
        if (caret && caret->childCount() > 0 && !caret->isExpanded())
            caret->setExpanded(true);
        else if (caret && caret->childCount() > 0)
            MakeCaret(caret->child(0));
        return;
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return;  // the caret moves only under the parent's approval
    default: QTreeWidget::keyPressEvent(e);
    }
}

void CMultiTreeCtrl::focusInEvent(QFocusEvent* e)
{
    // The item view would make the first item the caret on focus, past the
    // parent's approval: the caret stays as it was.
    QTreeWidgetItem* caret = currentItem();
    QTreeWidget::focusInEvent(e);
    // Puts back the earlier caret, or none, without changing the selection or calling the parent.
    if (m_multi && currentItem() != caret)
        selectionModel()->setCurrentIndex(caret ? indexFromItem(caret) : QModelIndex(), QItemSelectionModel::NoUpdate);
    if (m_multi)
        for (QTreeWidgetItem* i = GetFirstSelectedItem(); i; i = GetNextSelectedItem(i))
            viewport()->update(LabelRect(i));
}

void CMultiTreeCtrl::focusOutEvent(QFocusEvent* e)
{
    QTreeWidget::focusOutEvent(e);
    // Selected labels are repainted on losing focus as on gaining it, so any look that depends on
    // focus stays current.
    if (m_multi)
        for (QTreeWidgetItem* i = GetFirstSelectedItem(); i; i = GetNextSelectedItem(i))
            viewport()->update(LabelRect(i));
}
