// What the catalogue control needs of its tree: items with a text, a data
// pointer, an icon and a state index; expansion; walks in child, sibling and
// visible order; hit tests with the part of the item that was hit; scrolling
// in lines (vertical) and pixels (horizontal). The Qt tree and the memory
// tree of the tests implement it.
#pragma once

#include <cstdint>

#include "CString.h"

using HTREEITEM = struct TreeItemOpaque*;
#define TVI_ROOT static_cast<HTREEITEM>(nullptr)

// Hit-test parts.
enum : unsigned {
    TVHT_NOWHERE = 0x0001,
    TVHT_ONITEMICON = 0x0002,
    TVHT_ONITEMLABEL = 0x0004,
    TVHT_ONITEMINDENT = 0x0008,
    TVHT_ONITEMBUTTON = 0x0010,
    TVHT_ONITEMRIGHT = 0x0020,
    TVHT_ONITEMSTATEICON = 0x0040,
    TVHT_ONITEM = TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON,
};

enum : int { TVE_COLLAPSE = 1, TVE_EXPAND = 2 };
enum : int { SB_HORZ = 0, SB_VERT = 1 };
enum : int {
    SB_LINEUP = 0, SB_LINELEFT = 0,
    SB_LINEDOWN = 1, SB_LINERIGHT = 1,
    SB_PAGEUP = 2, SB_PAGELEFT = 2,
    SB_PAGEDOWN = 3, SB_PAGERIGHT = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
};

struct TreePoint {
    int x = 0;
    int y = 0;
};

class ICatalogTree {
public:
    virtual ~ICatalogTree() = default;

    // A new item as the last child of `parent` (TVI_ROOT: last root item).
    virtual HTREEITEM InsertItem(const CString& text, HTREEITEM parent) = 0;
    virtual void DeleteAllItems() = 0;
    // A fill of many items: between the two calls only insertions, texts,
    // data, icons, states and expansions are asked for; a tree may hold the
    // new items back and show them all at the end.
    virtual void BeginFill() {}
    virtual void EndFill() {}
    virtual int GetCount() const = 0;

    virtual CString GetItemText(HTREEITEM item) const = 0;
    virtual void SetItemText(HTREEITEM item, const CString& text) = 0;
    virtual void* GetItemData(HTREEITEM item) const = 0;
    virtual void SetItemData(HTREEITEM item, void* data) = 0;
    // Index into the control's image list.
    virtual int GetItemImage(HTREEITEM item) const = 0;
    virtual void SetItemImage(HTREEITEM item, int image) = 0;
    // The state image index: storage only (0 when never set).
    virtual int GetStateIndex(HTREEITEM item) const = 0;
    virtual void SetStateIndex(HTREEITEM item, int index) = 0;

    virtual void Expand(HTREEITEM item, int code) = 0;
    virtual bool IsExpanded(HTREEITEM item) const = 0;

    virtual HTREEITEM GetRootItem() const = 0;
    virtual HTREEITEM GetChildItem(HTREEITEM item) const = 0;
    virtual HTREEITEM GetNextSiblingItem(HTREEITEM item) const = 0;
    virtual HTREEITEM GetParentItem(HTREEITEM item) const = 0;
    virtual HTREEITEM GetNextVisibleItem(HTREEITEM item) const = 0;
    bool ItemHasChildren(HTREEITEM item) const { return GetChildItem(item) != nullptr; }

    // The item at a point of the tree's client area and the part hit.
    virtual HTREEITEM HitTest(TreePoint point, unsigned* flags) const = 0;
    virtual void EnsureVisible(HTREEITEM item) = 0;

    // Scroll limit (range maximum less the page, never below 0) and
    // position on one axis; scroll commands as the scroll messages give them.
    virtual int GetScrollLimit(int bar) const = 0;
    virtual int GetScrollPos(int bar) const = 0;
    virtual void Scroll(int bar, int code, int pos = 0) = 0;
};
