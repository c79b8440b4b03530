/*
 * Keeps a catalogue tree wholly in memory and answers hit tests, visibility and scrolling by
 * arithmetic on fixed row, indent, icon and character sizes, with no window behind it. Items hang
 * under a hidden root node that callers never receive: top-level items report no parent. The
 * geometry and the scroll limits rest on one walk over the visible rows, made afresh at each
 * question, so insertions and expansions have no cached layout to update. Scroll positions, in
 * rows vertically and pixels horizontally, may go stale after such changes and are brought into
 * range when read or next moved.
 */
#include "MemoryCatalogTree.h"

#include <algorithm>

// A node owns its children, and `parent` is a plain back pointer. Because children are held by
// pointer, a node stays at its address while its siblings' vector grows. `data` belongs to the
// caller and is not freed with the node.
struct CMemoryCatalogTree::Node {
    CString text;
    void* data = nullptr;
    int image = 0;
    int state = 0;
    bool expanded = false;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
};

CMemoryCatalogTree::CMemoryCatalogTree() : m_root(std::make_unique<Node>()) { m_root->expanded = true; }
// Defined here, where Node is complete, because destroying the root's unique_ptr needs the full
// type.
CMemoryCatalogTree::~CMemoryCatalogTree() = default;

void CMemoryCatalogTree::SetClientSize(int width, int height)
{
    m_width = std::max(0, width);
    m_height = std::max(0, height);
    Clamp();
}

HTREEITEM CMemoryCatalogTree::InsertItem(const CString& text, HTREEITEM parent)
{
    Node* p = parent ? N(parent) : m_root.get();
    auto n = std::make_unique<Node>();
    n->text = text;
    n->parent = p;
    // Taken before the move, which leaves `n` empty.
    Node* raw = n.get();
    p->children.push_back(std::move(n));
    ++m_count;
    return H(raw);
}

void CMemoryCatalogTree::DeleteAllItems()
{
    // Destroys the whole tree at once; item handles held by callers are invalid from here on.
    m_root->children.clear();
    m_count = 0;
    m_vpos = m_hpos = 0;
}

CString CMemoryCatalogTree::GetItemText(HTREEITEM item) const { return item ? N(item)->text : CString(); }
void CMemoryCatalogTree::SetItemText(HTREEITEM item, const CString& text)
{
    if (item) N(item)->text = text;
}
void* CMemoryCatalogTree::GetItemData(HTREEITEM item) const { return item ? N(item)->data : nullptr; }
void CMemoryCatalogTree::SetItemData(HTREEITEM item, void* data)
{
    if (item) N(item)->data = data;
}
int CMemoryCatalogTree::GetItemImage(HTREEITEM item) const { return item ? N(item)->image : 0; }
void CMemoryCatalogTree::SetItemImage(HTREEITEM item, int image)
{
    if (item) N(item)->image = image;
}
int CMemoryCatalogTree::GetStateIndex(HTREEITEM item) const { return item ? N(item)->state : 0; }
void CMemoryCatalogTree::SetStateIndex(HTREEITEM item, int index)
{
    if (item) N(item)->state = index;
}

void CMemoryCatalogTree::Expand(HTREEITEM item, int code)
{
    // Any code other than TVE_EXPAND collapses. Descendants keep their own flags, so reopening an
    // item shows its subtree as it was.
    if (!item) return;
    // Positions are clamped when read: a tree filled with thousands of
    // expanded items must not walk itself at every expansion.
    N(item)->expanded = code == TVE_EXPAND;
}
bool CMemoryCatalogTree::IsExpanded(HTREEITEM item) const { return item && N(item)->expanded; }

HTREEITEM CMemoryCatalogTree::GetRootItem() const
{
    return m_root->children.empty() ? nullptr : H(m_root->children.front().get());
}
HTREEITEM CMemoryCatalogTree::GetChildItem(HTREEITEM item) const
{
    // No item means the hidden root, so the answer is then the first top-level item.
    const Node* n = item ? N(item) : m_root.get();
    return n->children.empty() ? nullptr : H(n->children.front().get());
}
HTREEITEM CMemoryCatalogTree::GetNextSiblingItem(HTREEITEM item) const
{
    if (!item) return nullptr;
    const Node* n = N(item);
    // Top-level items have the hidden root as parent, so this list exists for them too. The search
    // is linear in the number of siblings.
    const auto& sib = n->parent->children;
    for (size_t i = 0; i + 1 < sib.size(); ++i)
        if (sib[i].get() == n) return H(sib[i + 1].get());
    return nullptr;
}
HTREEITEM CMemoryCatalogTree::GetParentItem(HTREEITEM item) const
{
    if (!item) return nullptr;
    Node* p = N(item)->parent;
    return p == m_root.get() ? nullptr : H(p);
}
HTREEITEM CMemoryCatalogTree::GetNextVisibleItem(HTREEITEM item) const
{
    if (!item) return nullptr;
    Node* n = N(item);
    // Goes down first, then sideways, then up. With A open over B and C, followed by D, the walk
    // gives A, B, C, D: C has no next sibling, so the climb to A finds D. Reaching the hidden root
    // ends it.
    if (n->expanded && !n->children.empty()) return H(n->children.front().get());
    while (n != m_root.get()) {
        if (HTREEITEM next = GetNextSiblingItem(H(n))) return next;
        n = n->parent;
    }
    return nullptr;
}

std::vector<CMemoryCatalogTree::Node*> CMemoryCatalogTree::VisibleRows() const
{
    std::vector<Node*> rows;
    // An item's index in this list is its row number before scrolling; items under a collapsed
    // parent are absent.
    for (HTREEITEM h = GetRootItem(); h; h = GetNextVisibleItem(h)) rows.push_back(N(h));
    return rows;
}

int CMemoryCatalogTree::Depth(const Node* n) const
{
    int d = 0;
    for (const Node* p = n->parent; p && p != m_root.get(); p = p->parent) ++d;
    return d;
}

int CMemoryCatalogTree::ContentWidth() const
{
    int w = 0;
    // The same sum as the right edge of the label in HitTest; the two must change together, or the
    // horizontal limit no longer fits the labels.
    for (Node* n : VisibleRows())
        w = std::max(w, (Depth(n) + 1) * kIndent + kIconSize + 4 + n->text.GetLength() * kCharWidth);
    return w;
}

bool CMemoryCatalogTree::ItemGeometry(HTREEITEM item, int* top, int* iconLeft, int* labelLeft) const
{
    const auto rows = VisibleRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (H(rows[i]) != item) continue;
        // Rows scrolled off the top give false with the outputs untouched, as do items under a
        // collapsed parent. Rows below the bottom edge still give true, with a top beyond the
        // client height.
        const int row = static_cast<int>(i) - GetScrollPos(SB_VERT);
        if (row < 0) return false;
        *top = row * kRowHeight;
        *iconLeft = (Depth(rows[i]) + 1) * kIndent - GetScrollPos(SB_HORZ);
        *labelLeft = *iconLeft + kIconSize;
        return true;
    }
    return false;
}

TreePoint CMemoryCatalogTree::IconPoint(HTREEITEM item) const
{
    int top = 0, icon = 0, label = 0;
    // A point at -1 lies outside the client area, so HitTest answers TVHT_NOWHERE for it.
    if (!ItemGeometry(item, &top, &icon, &label)) return {-1, -1};
    return {icon + kIconSize / 2, top + kRowHeight / 2};
}

TreePoint CMemoryCatalogTree::LabelPoint(HTREEITEM item) const
{
    int top = 0, icon = 0, label = 0;
    if (!ItemGeometry(item, &top, &icon, &label)) return {-1, -1};
    // Three pixels in still hits the label of an item with empty text, whose label is four pixels
    // wide.
    return {label + 3, top + kRowHeight / 2};
}

HTREEITEM CMemoryCatalogTree::HitTest(TreePoint p, unsigned* flags) const
{
    unsigned dummy = 0;
    unsigned& f = flags ? *flags : dummy;
    f = TVHT_NOWHERE;
    if (p.x < 0 || p.y < 0 || p.x >= m_width || p.y >= m_height) return nullptr;
    const auto rows = VisibleRows();
    const size_t row = static_cast<size_t>(p.y / kRowHeight + GetScrollPos(SB_VERT));
    if (row >= rows.size()) return nullptr;
    Node* n = rows[row];
    // From here x counts from the left of the content, not of the window, so the zone edges need
    // no scroll correction.
    const int x = p.x + GetScrollPos(SB_HORZ);
    const int iconLeft = (Depth(n) + 1) * kIndent;
    const int labelLeft = iconLeft + kIconSize;
    const int labelRight = labelLeft + 4 + n->text.GetLength() * kCharWidth;
    // At depth 2 the icon starts at 3 indents: x below 2 indents is indent, and from 2 to 3 is the
    // button, or indent again for an item without children.
    if (x < iconLeft - kIndent)
        f = TVHT_ONITEMINDENT;
    else if (x < iconLeft)
        f = n->children.empty() ? TVHT_ONITEMINDENT : TVHT_ONITEMBUTTON;
    else if (x < labelLeft)
        f = TVHT_ONITEMICON;
    else if (x < labelRight)
        f = TVHT_ONITEMLABEL;
    else
        f = TVHT_ONITEMRIGHT;
    return H(n);
}

void CMemoryCatalogTree::EnsureVisible(HTREEITEM item)
{
    if (!item) return;
    // Opens the ancestors only, not the item itself. The clamp follows because opening them
    // changes the row count.
    for (Node* p = N(item)->parent; p && p != m_root.get(); p = p->parent) p->expanded = true;
    Clamp();
    const auto rows = VisibleRows();
    const int page = std::max(1, m_height / kRowHeight);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] != N(item)) continue;
        const int r = static_cast<int>(i);
        if (r < m_vpos) m_vpos = r;
        // Scrolls just far enough to make the item the last whole row: with a page of 5 and row 7,
        // the position becomes 3, showing rows 3 to 7.
        if (r >= m_vpos + page) m_vpos = r - page + 1;
    }
    Clamp();
}

int CMemoryCatalogTree::GetScrollLimit(int bar) const
{
    if (bar == SB_VERT) {
        // Only whole rows count: 12 rows with room for 5 give a limit of 7.
        const int page = m_height / kRowHeight;
        return std::max(0, static_cast<int>(VisibleRows().size()) - page);
    }
    return std::max(0, ContentWidth() - m_width);
}

int CMemoryCatalogTree::GetScrollPos(int bar) const
{
    // Clamps the answer without storing it, and walks the visible rows each time to find the
    // limit.
    return std::clamp(bar == SB_VERT ? m_vpos : m_hpos, 0, GetScrollLimit(bar));
}

void CMemoryCatalogTree::Scroll(int bar, int code, int pos)
{
    // Steps must start from the position callers see: with 20 stored and a limit of 7, a line up
    // must give 6, not 19 cut back to 7.
    Clamp();
    int& v = bar == SB_VERT ? m_vpos : m_hpos;
    const int line = bar == SB_VERT ? 1 : kIndent;
    const int page = bar == SB_VERT ? std::max(1, m_height / kRowHeight) : std::max(1, m_width);
    // The horizontal codes have the same values as the vertical ones, so one switch serves both
    // axes. `pos` counts only for the thumb codes, and an unknown code moves nothing.
    switch (code) {
    case SB_LINEUP: v -= line; break;
    case SB_LINEDOWN: v += line; break;
    case SB_PAGEUP: v -= page; break;
    case SB_PAGEDOWN: v += page; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: v = pos; break;
    default: break;
    }
    Clamp();
}

void CMemoryCatalogTree::Clamp()
{
    // The limit is never below 0, which std::clamp needs for its bounds to be in order.
    m_vpos = std::clamp(m_vpos, 0, GetScrollLimit(SB_VERT));
    m_hpos = std::clamp(m_hpos, 0, GetScrollLimit(SB_HORZ));
}
