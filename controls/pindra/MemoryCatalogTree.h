// A tree held in memory with a fixed geometry: rows of kRowHeight pixels,
// kIndent pixels per level with lines at the root (the expand button in the
// level's own indent column), a kIconSize icon, then the label at
// kCharWidth pixels per character. It serves the control before a window
// gives it a real tree, and the tests of the control's rules.
#pragma once

#include <memory>
#include <vector>

#include "CatalogTree.h"

class CMemoryCatalogTree : public ICatalogTree {
public:
    static constexpr int kRowHeight = 24;
    static constexpr int kIndent = 19;
    static constexpr int kIconSize = 24;
    static constexpr int kCharWidth = 7;

    CMemoryCatalogTree();
    ~CMemoryCatalogTree() override;

    void SetClientSize(int width, int height);

    HTREEITEM InsertItem(const CString& text, HTREEITEM parent) override;
    void DeleteAllItems() override;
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

    // Geometry of an item in client coordinates (for tests): the row's top
    // and the left edges of its icon and label; false when not visible.
    bool ItemGeometry(HTREEITEM item, int* top, int* iconLeft, int* labelLeft) const;
    TreePoint IconPoint(HTREEITEM item) const;
    TreePoint LabelPoint(HTREEITEM item) const;

private:
    struct Node;
    Node* N(HTREEITEM h) const { return reinterpret_cast<Node*>(h); }
    static HTREEITEM H(Node* n) { return reinterpret_cast<HTREEITEM>(n); }
    std::vector<Node*> VisibleRows() const;
    int Depth(const Node* n) const;
    int ContentWidth() const;
    void Clamp();

    std::unique_ptr<Node> m_root;  // invisible top node
    int m_count = 0;
    int m_width = 300;
    int m_height = 240;
    int m_vpos = 0;
    int m_hpos = 0;
};
