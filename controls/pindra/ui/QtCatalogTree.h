// The catalogue's tree interface over the Qt multi-selection tree: items
// carry their record, icon index and state index as item data, and the
// tree is the target of both scroll strips.
#pragma once

#include <QPixmap>
#include <QVector>
#include <QIcon>

#include <map>
#include <vector>

#include "../PindraImageList.h"

#include "../CatalogTree.h"
#include "MultiTreeCtrl.h"
#include "ScrollStrip.h"

class CQtCatalogTree : public ICatalogTree, public IScrollTarget {
public:
    CQtCatalogTree(CMultiTreeCtrl* tree, QVector<QPixmap> icons);

    CMultiTreeCtrl* Widget() const { return m_tree; }
    // The control's image list, for the icons past the fixed ones.
    void SetImageList(const CPindraImageList* images) { m_images = images; }
    static QTreeWidgetItem* Q(HTREEITEM h) { return reinterpret_cast<QTreeWidgetItem*>(h); }
    static HTREEITEM H(QTreeWidgetItem* i) { return reinterpret_cast<HTREEITEM>(i); }

    HTREEITEM InsertItem(const CString& text, HTREEITEM parent) override;
    void DeleteAllItems() override;
    void BeginFill() override;
    void EndFill() override;
    int GetCount() const override { return m_count; }
    CString GetItemText(HTREEITEM item) const override;
    void SetItemText(HTREEITEM item, const CString& text) override;
    void* GetItemData(HTREEITEM item) const override;
    void SetItemData(HTREEITEM item, void* data) override;
    int GetItemImage(HTREEITEM item) const override;
    void SetItemImage(HTREEITEM item, int image) override;
    int GetStateIndex(HTREEITEM item) const override;
    void SetStateIndex(HTREEITEM item, int index) override;
    void Expand(HTREEITEM item, int code) override;
    bool IsExpanded(HTREEITEM item) const override;
    HTREEITEM GetRootItem() const override;
    HTREEITEM GetChildItem(HTREEITEM item) const override;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const override;
    HTREEITEM GetParentItem(HTREEITEM item) const override;
    HTREEITEM GetNextVisibleItem(HTREEITEM item) const override;
    HTREEITEM HitTest(TreePoint point, unsigned* flags) const override;
    void EnsureVisible(HTREEITEM item) override;
    int GetScrollLimit(int bar) const override;
    int GetScrollPos(int bar) const override;
    void Scroll(int bar, int code, int pos = 0) override;

    int ScrollLimit(Qt::Orientation axis) const override;
    int ScrollPos(Qt::Orientation axis) const override;
    void ScrollCommand(Qt::Orientation axis, int code, int pos) override;

private:
    QIcon IconFor(int image);

    CMultiTreeCtrl* m_tree;
    const CPindraImageList* m_images = nullptr;
    std::map<int, QIcon> m_legendIcons;
    unsigned m_generation = 0;
    QVector<QIcon> m_icons;
    int m_count = 0;
    // While filling: new root items not yet in the tree, and the items to
    // expand once they are.
    bool m_filling = false;
    QList<QTreeWidgetItem*> m_pendingRoots;
    std::vector<QTreeWidgetItem*> m_pendingExpand;
};
