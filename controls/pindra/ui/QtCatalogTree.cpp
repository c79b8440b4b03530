/*
 * Puts the handle-based tree interface of the catalogue on top of the Qt tree widget. A handle is
 * the item's own pointer, cast by Q and H, so it is valid just as long as the item lives. Between
 * BeginFill and EndFill new roots and expansions collect in two pending lists, and EndFill hands
 * them to the widget in one go. Scrolling works on the widget's own scroll bars, and the methods
 * taking an orientation, which the strips call, forward to those taking a bar code.
 */
#include "QtCatalogTree.h"

#include <QScrollBar>

namespace {
// Each value has its own user role in column 0, so setting one leaves the text, the icon and the
// other values alone.
constexpr int kDataRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kStateRole = Qt::UserRole + 2;
}  // namespace

CQtCatalogTree::CQtCatalogTree(CMultiTreeCtrl* tree, QVector<QPixmap> icons) : m_tree(tree)
{
    for (const QPixmap& pm : icons) m_icons.push_back(QIcon(pm));
    // The list must hold at least one icon: IconFor and InsertItem read m_icons[0] without
    // checking.
    if (m_icons.isEmpty()) m_icons.push_back(QIcon());
}

QIcon CQtCatalogTree::IconFor(int image)
{
    // An index at or above kFixed goes to the control's image list even if the constructor was
    // given that many icons.
    if (image >= 0 && image < m_icons.size() && image < CPindraImageList::kFixed) return m_icons[image];
    // A legend symbol of the control's list, made into an icon once.
    const std::vector<uint32_t>* pixels = m_images ? m_images->Pixels(image) : nullptr;
    if (!pixels) return m_icons[0];  // an index past the list shows the empty picture
    // The cache is keyed by index alone, so when the list's generation number differs all icons
    // made under the earlier number are dropped.
    if (m_generation != m_images->Generation()) {
        m_legendIcons.clear();
        m_generation = m_images->Generation();
    }
    auto found = m_legendIcons.find(image);
    if (found != m_legendIcons.end()) return found->second;
    // The pixels are taken as 32-bit ARGB values, stored row by row: the one at x 3, y 2 is
    // element 2 * kSize + 3.
    QImage picture(CPindraImageList::kSize, CPindraImageList::kSize, QImage::Format_ARGB32);
    for (int y = 0; y < CPindraImageList::kSize; ++y)
        for (int x = 0; x < CPindraImageList::kSize; ++x)
            picture.setPixel(x, y, (*pixels)[size_t(y) * CPindraImageList::kSize + size_t(x)]);
    QIcon icon(QPixmap::fromImage(picture));
    m_legendIcons.emplace(image, icon);
    return icon;
}

void CQtCatalogTree::BeginFill()
{
    m_filling = true;
}

void CQtCatalogTree::EndFill()
{
    if (!m_filling) return;
    m_filling = false;
    // The roots go in before the expansions, because setExpanded does nothing on an item that
    // belongs to no tree widget.
    m_tree->addTopLevelItems(m_pendingRoots);
    m_pendingRoots.clear();
    // Blocked so that these expansions are not announced; the earlier blocking state is put back,
    // in case the caller had blocked the signals itself.
    const bool blocked = m_tree->blockSignals(true);
    for (QTreeWidgetItem* i : m_pendingExpand) i->setExpanded(true);
    m_tree->blockSignals(blocked);
    m_pendingExpand.clear();
}

HTREEITEM CQtCatalogTree::InsertItem(const CString& text, HTREEITEM parent)
{
    auto* item = new QTreeWidgetItem(QStringList(QString::fromUtf8(text.c_str())));
    // A child is hung on its parent at once even during a fill; if its root is still pending, the
    // whole branch grows outside the widget.
    if (parent)
        Q(parent)->addChild(item);
    else if (m_filling)
        m_pendingRoots.push_back(item);
    else
        m_tree->addTopLevelItem(item);
    ++m_count;
    // Matches GetItemImage, which gives 0 for an item whose image was never set.
    item->setIcon(0, m_icons[0]);
    return H(item);
}

// Pending roots are not yet owned by the widget, so clear() would miss them; deleting a root
// deletes its children too. The expansion list has to be emptied as well, since it points at items
// that are gone. A fill in progress stays open.
void CQtCatalogTree::DeleteAllItems()
{
    qDeleteAll(m_pendingRoots);
    m_pendingRoots.clear();
    m_pendingExpand.clear();
    m_tree->clear();
    m_count = 0;
}

CString CQtCatalogTree::GetItemText(HTREEITEM item) const
{
    return item ? CString(Q(item)->text(0).toUtf8().toStdString()) : CString();
}

void CQtCatalogTree::SetItemText(HTREEITEM item, const CString& text)
{
    if (item) Q(item)->setText(0, QString::fromUtf8(text.c_str()));
}

// The pointer is kept as a plain integer, so deleting the item does not free the record. An item
// without data gives null.
void* CQtCatalogTree::GetItemData(HTREEITEM item) const
{
    return item ? reinterpret_cast<void*>(Q(item)->data(0, kDataRole).value<quintptr>()) : nullptr;
}

void CQtCatalogTree::SetItemData(HTREEITEM item, void* data)
{
    if (item) Q(item)->setData(0, kDataRole, QVariant::fromValue(reinterpret_cast<quintptr>(data)));
}

int CQtCatalogTree::GetItemImage(HTREEITEM item) const { return item ? Q(item)->data(0, kImageRole).toInt() : 0; }

void CQtCatalogTree::SetItemImage(HTREEITEM item, int image)
{
    if (!item) return;
    // The index is stored beside the icon because GetItemImage could not work it out from the
    // icon.
    Q(item)->setData(0, kImageRole, image);
    Q(item)->setIcon(0, IconFor(image));
}

int CQtCatalogTree::GetStateIndex(HTREEITEM item) const { return item ? Q(item)->data(0, kStateRole).toInt() : 0; }

void CQtCatalogTree::SetStateIndex(HTREEITEM item, int index)
{
    if (item) Q(item)->setData(0, kStateRole, index);
}

// During a fill an expansion is only noted for EndFill. Outside that case, TVE_EXPAND opens the
// item and any other code closes it.
void CQtCatalogTree::Expand(HTREEITEM item, int code)
{
    if (!item) return;
    if (m_filling && code == TVE_EXPAND) {
        m_pendingExpand.push_back(Q(item));
        return;
    }
    // Expanding from code tells the parent nothing, as clicks would.
    const bool blocked = m_tree->blockSignals(true);
    Q(item)->setExpanded(code == TVE_EXPAND);
    m_tree->blockSignals(blocked);
}

bool CQtCatalogTree::IsExpanded(HTREEITEM item) const
{
    if (!item) return false;
    // Items waiting for EndFill count as expanded already, so callers get the same answer during a
    // fill as after it.
    if (m_filling)
        for (QTreeWidgetItem* i : m_pendingExpand)
            if (i == Q(item)) return true;
    return Q(item)->isExpanded();
}

HTREEITEM CQtCatalogTree::GetRootItem() const { return H(m_tree->FirstVisible()); }

HTREEITEM CQtCatalogTree::GetChildItem(HTREEITEM item) const
{
    if (!item) return GetRootItem();
    return Q(item)->childCount() ? H(Q(item)->child(0)) : nullptr;
}

HTREEITEM CQtCatalogTree::GetNextSiblingItem(HTREEITEM item) const
{
    if (!item) return nullptr;
    QTreeWidgetItem* i = Q(item);
    // A top-level item has no parent item, so its siblings have to be looked up in the widget
    // instead.
    if (QTreeWidgetItem* p = i->parent()) {
        const int k = p->indexOfChild(i);
        return k + 1 < p->childCount() ? H(p->child(k + 1)) : nullptr;
    }
    const int k = m_tree->indexOfTopLevelItem(i);
    return k + 1 < m_tree->topLevelItemCount() ? H(m_tree->topLevelItem(k + 1)) : nullptr;
}

HTREEITEM CQtCatalogTree::GetParentItem(HTREEITEM item) const { return item ? H(Q(item)->parent()) : nullptr; }

HTREEITEM CQtCatalogTree::GetNextVisibleItem(HTREEITEM item) const { return H(m_tree->NextVisible(Q(item))); }

HTREEITEM CQtCatalogTree::HitTest(TreePoint point, unsigned* flags) const
{
    return H(m_tree->HitTest(QPoint(point.x, point.y), flags));
}

void CQtCatalogTree::EnsureVisible(HTREEITEM item)
{
    if (item) m_tree->scrollToItem(Q(item));
}

int CQtCatalogTree::GetScrollLimit(int bar) const
{
    // Item views may put off their layout, and the bar's maximum is current only once that is
    // done.
    m_tree->SyncLayout();
    return bar == SB_VERT ? m_tree->verticalScrollBar()->maximum() : m_tree->horizontalScrollBar()->maximum();
}

int CQtCatalogTree::GetScrollPos(int bar) const
{
    return bar == SB_VERT ? m_tree->verticalScrollBar()->value() : m_tree->horizontalScrollBar()->value();
}

// `pos` matters only for the two thumb codes, and setValue holds it within the bar's range: 500 on
// a bar with maximum 300 scrolls to 300. The up and down codes serve the horizontal bar too, as
// left and right. Unlisted codes do nothing.
void CQtCatalogTree::Scroll(int bar, int code, int pos)
{
    QScrollBar* sb = bar == SB_VERT ? m_tree->verticalScrollBar() : m_tree->horizontalScrollBar();
    m_tree->SyncLayout();
    switch (code) {
    case SB_LINEUP: sb->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case SB_LINEDOWN: sb->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case SB_PAGEUP: sb->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case SB_PAGEDOWN: sb->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: sb->setValue(pos); break;
    default: break;
    }
}

int CQtCatalogTree::ScrollLimit(Qt::Orientation axis) const
{
    return GetScrollLimit(axis == Qt::Vertical ? SB_VERT : SB_HORZ);
}

int CQtCatalogTree::ScrollPos(Qt::Orientation axis) const
{
    return GetScrollPos(axis == Qt::Vertical ? SB_VERT : SB_HORZ);
}

void CQtCatalogTree::ScrollCommand(Qt::Orientation axis, int code, int pos)
{
    Scroll(axis == Qt::Vertical ? SB_VERT : SB_HORZ, code, pos);
}
