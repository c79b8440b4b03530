// Check states, the click rules of each catalogue kind, selecting and
// expanding everything, and the two visibility lists.
#include "PindraCtrl.h"

namespace {

// The 0-based position of `item` among its siblings.
int SiblingIndex(const ICatalogTree& tree, HTREEITEM item)
{
    // Counts along the parent's child list, so the first child gives 0 and the third gives 2. The
    // callers use the number as an index, in a command text or into a layer's pairs.
    int i = 0;
    for (HTREEITEM c = tree.GetChildItem(tree.GetParentItem(item)); c; c = tree.GetNextSiblingItem(c), ++i)
        if (c == item) return i;
    // Reached when the parent's list does not hold the item, so a caller must test the result
    // before indexing with it.
    return -1;
}

// Lines joined with "\n"; an empty name still takes its line.
class CLines {
public:
    void Add(const CString& line)
    {
        // m_any, not the length of m_text, tells whether a line came before: an empty name
        // followed by "a" must give "\na", and a test for empty text would lose that first line.
        if (m_any) m_text += "\n";
        m_text += line;
        m_any = true;
    }
    const CString& Text() const { return m_text; }

private:
    CString m_text;
    bool m_any = false;
};

}  // namespace

// Reads m_serverType, so the type must be set before items are checked. Outside type 2 the record
// decides: with type 3 an item with a record is a radio choice, with the remaining types it is a
// check box.
int CPindraCtrl::IconFor(HTREEITEM item, BOOL value) const
{
    const bool hasRecord = NodeOf(item) != nullptr;
    bool radio;
    if (m_serverType == 2)
        radio = true;
    else if (m_serverType == 3)
        radio = hasRecord;  // maps are a radio choice, their layers check boxes
    else
        radio = !hasRecord;  // WMS styles are a radio choice
    if (radio) return value ? ICON_RADIO_ON : ICON_RADIO_OFF;
    return value ? ICON_CHECK_ON : ICON_CHECK_OFF;
}

// A check lives in three places that must change together: the tree's state index (1 off, 2 on),
// the icon and the record's flag. GetItemCheck reads the first, GetVisibleLayers mostly the last.
void CPindraCtrl::SetItemCheck(HTREEITEM item, BOOL value)
{
    if (!item) return;
    m_tree->SetStateIndex(item, value ? 2 : 1);
    m_tree->SetItemImage(item, IconFor(item, value));
    if (CatalogNode* node = NodeOf(item)) node->checked = value ? 1 : 0;
}

int CPindraCtrl::GetItemCheck(HTREEITEM item) const
{
    if (!item) return -1;
    // State index 1 reads as 0 and 2 as 1. An index of 0 reads as -1, the same answer as for a
    // null item.
    return m_tree->GetStateIndex(item) - 1;
}

void CPindraCtrl::SetCheckRecursive(HTREEITEM item, BOOL value)
{
    if (!item) return;
    CatalogNode* node = NodeOf(item);
    if (m_serverType == 4 && !node) return;
    // An item without a record is not changed here; the loop over its parent's children decides
    // about it.
    if (node) SetItemCheck(item, value);
    if (!m_tree->ItemHasChildren(item)) return;
    if (m_serverType == 3) {
        // A map's layers follow their default flags, one pair per child; a
        // child without a pair (the root has none) is left unchecked.
        size_t i = 0;
        // With the second values "1" and "0" and three children, TRUE gives on, off, off, and
        // FALSE gives off for all three. The walk goes no deeper than this level.
        for (HTREEITEM c = m_tree->GetChildItem(item); c; c = m_tree->GetNextSiblingItem(c), ++i) {
            const bool shown = node && i < node->pairs.size() && node->pairs[i].second == "1";
            SetItemCheck(c, value && shown);
        }
        return;
    }
    for (HTREEITEM c = m_tree->GetChildItem(item); c; c = m_tree->GetNextSiblingItem(c)) {
        // Switching off reaches every child, switching on only those with records: the others form
        // a radio choice, and turning them all on would show several chosen at once.
        if (!value || NodeOf(c)) SetItemCheck(c, value);
        SetCheckRecursive(c, value);
    }
}

// With type 3, TRUE does not switch on every layer: each map's layers fall back to their default
// flags.
void CPindraCtrl::SetAllChecks(BOOL value)
{
    for (CatalogNode* n : m_nodes) {
        if (n->item)
            SetCheckRecursive(n->item, value);
        else
            n->checked = value ? 1 : 0;  // a layer without an item still counts
    }
}

void CPindraCtrl::SelectAll()
{
    if (m_serverType == 4) {
        for (CatalogNode* n : m_nodes) SetItemCheck(n->item, TRUE);
        // The map control follows the checks before the event goes out, so a listener already
        // finds it in the new state.
        SyncProjectThemes();
        m_events.Fire([](IPindraEvents* s) { s->VelkThemesChanged(); });
    } else {
        SetAllChecks(TRUE);
    }
    if (m_window) m_window->FocusTree();
}

void CPindraCtrl::SelectNone()
{
    if (m_serverType == 4) {
        // Set item by item, not with SetCheckRecursive: clearing that way also reaches children
        // without records and would replace their images with a radio icon.
        for (CatalogNode* n : m_nodes) SetItemCheck(n->item, FALSE);
        SyncProjectThemes();
        m_events.Fire([](IPindraEvents* s) { s->VelkThemesChanged(); });
    } else {
        SetAllChecks(FALSE);
    }
    if (m_window) m_window->FocusTree();
}

namespace {
void ExpandBranch(ICatalogTree& tree, HTREEITEM item, int code)
{
    // Depth-first with an explicit stack: catalogues may be deep.
    std::vector<HTREEITEM> stack{item};
    while (!stack.empty()) {
        HTREEITEM h = stack.back();
        stack.pop_back();
        if (!tree.ItemHasChildren(h)) continue;
        tree.Expand(h, code);
        // Children are queued after a collapse too, so nested branches close as well and do not
        // spring open when their parent is expanded again. The order in which siblings are taken
        // does not matter.
        for (HTREEITEM c = tree.GetChildItem(h); c; c = tree.GetNextSiblingItem(c)) stack.push_back(c);
    }
}
}  // namespace

void CPindraCtrl::ExpandAll()
{
    // Hidden while the branches open, and shown again only after the scrolling, so the steps
    // between are not drawn.
    if (m_window) m_window->ShowTree(false);
    for (HTREEITEM h = m_tree->GetRootItem(); h; h = m_tree->GetNextSiblingItem(h)) ExpandBranch(*m_tree, h, TVE_EXPAND);
    if (HTREEITEM first = m_tree->GetRootItem()) m_tree->EnsureVisible(first);
    m_tree->Scroll(SB_HORZ, SB_PAGELEFT);
    m_tree->Scroll(SB_VERT, SB_PAGEUP);
    if (m_window) m_window->ShowTree(true);
    StartTimer(TIMER_REFRESH, 50);
    Layout(true);
    if (m_window) m_window->FocusTree();
}

void CPindraCtrl::ExpandNone()
{
    if (m_window) m_window->ShowTree(false);
    for (HTREEITEM h = m_tree->GetRootItem(); h; h = m_tree->GetNextSiblingItem(h))
        ExpandBranch(*m_tree, h, TVE_COLLAPSE);
    m_tree->Scroll(SB_HORZ, SB_PAGELEFT);
    m_tree->Scroll(SB_VERT, SB_PAGEUP);
    if (m_window) m_window->ShowTree(true);
    StartTimer(TIMER_REFRESH, 50);
    Layout(true);
    if (m_window) m_window->FocusTree();
}

long CPindraCtrl::OnTreeClick()
{
    Layout(true);
    if (!m_window) return 0;
    unsigned flags = 0;
    HTREEITEM item = m_tree->HitTest(m_window->CursorInTree(), &flags);
    if (!item) return 0;
    const bool onIcon = (flags & TVHT_ONITEMICON) != 0;
    const bool onLabel = (flags & TVHT_ONITEMLABEL) != 0;
    // With type 2 a click on the label counts as well; for the other types only the icon changes a
    // check, and a click elsewhere answers 0.
    if (!(onIcon || (m_serverType == 2 && onLabel))) return 0;

    CatalogNode* node = NodeOf(item);
    if (m_serverType == 2) {
        SetAllChecks(FALSE);
        // The check is read after everything was cleared, so a theme from the array reads 0 and is
        // switched on. Clicking the chosen theme therefore keeps it chosen.
        SetCheckRecursive(item, !GetItemCheck(item));
    } else if (m_serverType == 3 && node) {
        // The root has no pairs to read: a click on it changes nothing.
        if (NodeInArray(node)) {
            SetAllChecks(FALSE);
            // Clicking a map that is already on also puts its layers back to their default flags.
            SetCheckRecursive(item, TRUE);
        }
    } else if (m_serverType == 3) {
        // Holds the state before the toggle: 0 means this click switches the layer on, which is
        // the only case that may change the map.
        const int c = GetItemCheck(item);
        SetItemCheck(item, !c);
        HTREEITEM mapItem = m_tree->GetParentItem(item);
        CatalogNode* map = NodeOf(mapItem);
        if (c == 0 && map && GetItemCheck(mapItem) == 0) {
            // Not recursive on purpose: SetCheckRecursive would set the layers to their default
            // flags and undo the click just made.
            SetItemCheck(mapItem, TRUE);
            for (CatalogNode* other : m_nodes)
                if (other != map) SetCheckRecursive(other->item, FALSE);
        }
    } else if (node && m_serverType == 4) {
        // The root record has no parent, so a click on its icon changes nothing and fires no
        // event.
        if (node->parent) {
            SetItemCheck(item, !GetItemCheck(item));
            SyncProjectThemes();
            m_events.Fire([](IPindraEvents* s) { s->VelkThemesChanged(); });
        }
    } else if (node) {
        SetCheckRecursive(item, !GetItemCheck(item));
    } else {
        HTREEITEM parent = m_tree->GetParentItem(item);
        // The parent's icon marks this group. Only images change here, not state indices, so
        // GetItemCheck does not tell which child is chosen.
        if (parent && m_tree->GetItemImage(parent) == ICON_DATABASE) {
            for (HTREEITEM c = m_tree->GetChildItem(parent); c; c = m_tree->GetNextSiblingItem(c))
                m_tree->SetItemImage(c, c == item ? ICON_RADIO_ON : ICON_RADIO_OFF);
            // The command travels through the event that otherwise carries a theme name. A click
            // on the third child sends "ACTIVATE_BASE_MODEL 2" from the first instance.
            CString command;
            command.Format(m_firstInstance ? "ACTIVATE_BASE_MODEL %ld" : "ACTIVATE_BASE_MODEL_SECONDO %ld",
                           static_cast<long>(SiblingIndex(*m_tree, item)));
            m_events.Fire([&](IPindraEvents* s) { s->VelkThemePopup(command); });
        } else if (m_serverType != 4 && parent) {
            // A style: one radio choice per layer.
            for (HTREEITEM c = m_tree->GetChildItem(parent); c; c = m_tree->GetNextSiblingItem(c))
                SetItemCheck(c, FALSE);
            SetItemCheck(item, TRUE);
            if (CatalogNode* layer = NodeOf(parent)) {
                // The position among the siblings doubles as the index into pairs, so style items
                // must stand in the order of the pairs. A position past the end leaves the earlier
                // choice in place.
                const int pos = SiblingIndex(*m_tree, item);
                if (pos >= 0 && static_cast<size_t>(pos) < layer->pairs.size()) layer->selectedPair = pos;
            }
        }
    }
    return 1;
}

long CPindraCtrl::OnTreeDblClick()
{
    if (m_serverType != 4) return 0;
    Layout(true);
    if (!m_window) return 0;
    unsigned flags = 0;
    HTREEITEM item = m_tree->HitTest(m_window->CursorInTree(), &flags);
    if (!item || !(flags & (TVHT_ONITEMICON | TVHT_ONITEMLABEL))) return 0;
    return EditLegendItem(item) ? 1 : 0;
}

long CPindraCtrl::OnTreeRClick()
{
    if (m_serverType != 4) return 0;
    Layout(true);
    if (!m_window) return 0;
    unsigned flags = 0;
    HTREEITEM item = m_tree->HitTest(m_window->CursorInTree(), &flags);
    if (!item || !(flags & (TVHT_ONITEMICON | TVHT_ONITEMLABEL))) return 0;
    CatalogNode* node = NodeOf(item);
    if (node && node->parent) {
        // A copy, because a listener may empty the catalogue during the event, which frees the
        // record.
        const CString name = node->Name;
        m_events.Fire([&](IPindraEvents* s) { s->VelkThemePopup(name); });
        return 1;
    }
    auto legend = m_legendMap.find(item);
    if (legend == m_legendMap.end()) return 0;
    CatalogNode* theme = NodeOf(m_tree->GetParentItem(item));
    if (theme) {
        // Set before the event, so that a listener can already find the item through
        // RememberedLegendItem.
        m_rememberedLegend = item;
        const CString& descriptor = legend->second;
        // The index is the number after the last blank: "main road 12" gives 12. Without a blank
        // the whole text is read, and a text that is no number gives 0.
        const int blank = descriptor.ReverseFind(' ');
        const long index = std::strtol(descriptor.Mid(blank + 1).c_str(), nullptr, 10);
        const CString name = theme->Name;
        m_events.Fire([&](IPindraEvents* s) { s->VelkLegendItemPopup(name, index); });
    }
    return 1;
}

CString CPindraCtrl::GetVisibleLayers() const
{
    CString text;
    CLines lines;
    switch (m_serverType) {
    case 1:
        for (const CatalogNode* n : m_nodes) {
            if (n->checked != 1) continue;
            // A layer named "roads" whose selected pair starts with "dark" gives the line
            // "roads\dark"; a selectedPair outside the pairs leaves the bare name.
            CString line = n->Name;
            if (n->selectedPair >= 0 && static_cast<size_t>(n->selectedPair) < n->pairs.size())
                line += "\\" + n->pairs[static_cast<size_t>(n->selectedPair)].first;
            lines.Add(line);
        }
        return lines.Text();
    case 2:
        for (const CatalogNode* n : m_nodes)
            if (n->checked == 1) return n->Name;
        break;
    case 3:
        for (const CatalogNode* n : m_nodes) {
            if (n->checked != 1) continue;
            text = n->Name;  // each checked map starts the text again
            if (!n->item) continue;
            // Layers have no record of their own, so their checks come from the tree. A map "city"
            // with two layers on gives three lines, the map's name first.
            for (HTREEITEM c = m_tree->GetChildItem(n->item); c; c = m_tree->GetNextSiblingItem(c))
                if (GetItemCheck(c) == 1) text += "\n" + m_tree->GetItemText(c);
        }
        break;
    case 4:
        for (const CatalogNode* n : m_nodes)
            if (n->checked == 1) lines.Add(n->Name);
        return lines.Text();
    default: break;
    }
    return text;
}

CString CPindraCtrl::GetUnvisibleLayers() const
{
    // Only type 4 fills the list; for the other types the answer is an empty text.
    CLines lines;
    if (m_serverType == 4)
        for (const CatalogNode* n : m_nodes)
            if (n->checked != 1) lines.Add(n->Name);
    return lines.Text();
}
