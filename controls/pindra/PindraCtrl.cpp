/*
 * Publishes the control's properties and methods to dispatch callers and keeps the frame that the
 * catalogue kinds share. Tree items carry a pointer to their CatalogNode as item data and the node
 * points back at its item; m_owned owns the nodes, while m_nodes lists those that count as
 * catalogue entries. A connection runs from BeginConnection through AddNode to EndConnection, or
 * to FailConnection, which empties everything again. AttachWindow can move a finished catalogue
 * between the memory tree and a window's tree, which changes every item handle. Timers and layout
 * calls do nothing while no window is attached.
 */
#include "PindraCtrl.h"

#include <algorithm>

#include "ControlRegistry.h"

namespace {

// Shared by the read-only properties: it answers with the error and leaves the control unchanged.
HRESULT SetNotSupported(std::vector<DispArg>&, COleVariant*) { return CTL_E_SETNOTSUPPORTED; }

}  // namespace

CPindraCtrl::CPindraCtrl() { RegisterMembers(); }

CPindraCtrl::~CPindraCtrl()
{
    // The timer callbacks hold a pointer to this control, so they must be stopped before it goes.
    // The timers object must therefore outlive the control or be detached through AttachWindow.
    if (m_timers) {
        m_timers->KillTimer(TIMER_REFRESH);
        m_timers->KillTimer(TIMER_HOVER);
    }
}

// The handlers read their arguments by position, so the count given to AddMethod must cover every
// index used. They capture this, one reason the control cannot be copied.
void CPindraCtrl::RegisterMembers()
{
    AddProperty(DISPID_LASTERROR, "LastError",
                [this](auto&, COleVariant* r) { *r = COleVariant(GetLastError()); return S_OK; }, SetNotSupported);
    AddProperty(DISPID_SERVERTYPE, "ServerType",
                [this](auto&, COleVariant* r) { *r = COleVariant(GetServerType()); return S_OK; }, SetNotSupported);
    AddProperty(DISPID_VISIBLELAYERS, "VisibleLayers",
                [this](auto&, COleVariant* r) { *r = COleVariant(GetVisibleLayers()); return S_OK; },
                SetNotSupported);
    AddProperty(DISPID_UNVISIBLELAYERS, "UnvisibleLayers",
                [this](auto&, COleVariant* r) { *r = COleVariant(GetUnvisibleLayers()); return S_OK; },
                SetNotSupported);
    // An argument that is no string ends the call before ConnectToServer runs, so the present
    // catalogue stays. The comparison with 0 makes the result a bool, as BOOL is a plain int.
    AddMethod(DISPID_CONNECTTOSERVER, "ConnectToServer", 1, [this](std::vector<DispArg>& a, COleVariant* r) {
        CString url;
        if (!DispArgToString(a[0], &url)) return DISP_E_TYPEMISMATCH;
        *r = COleVariant(ConnectToServer(url) != 0);
        return S_OK;
    });
    AddMethod(DISPID_SELECTALL, "SelectAll", 0, [this](auto&, COleVariant*) { SelectAll(); return S_OK; });
    AddMethod(DISPID_SELECTNONE, "SelectNone", 0, [this](auto&, COleVariant*) { SelectNone(); return S_OK; });
    AddMethod(DISPID_EXPANDALL, "ExpandAll", 0, [this](auto&, COleVariant*) { ExpandAll(); return S_OK; });
    AddMethod(DISPID_EXPANDNONE, "ExpandNone", 0, [this](auto&, COleVariant*) { ExpandNone(); return S_OK; });
    AddMethod(DISPID_GETURL, "GetURL", 0, [this](auto&, COleVariant* r) { *r = COleVariant(GetURL()); return S_OK; });
    AddMethod(DISPID_CONNECTTOPELLIX, "ConnectToPellix", 3, [this](std::vector<DispArg>& a, COleVariant* r) {
        CString address, user, password;
        if (!DispArgToString(a[0], &address) || !DispArgToString(a[1], &user) || !DispArgToString(a[2], &password))
            return DISP_E_TYPEMISMATCH;
        *r = COleVariant(ConnectToPellix(address, user, password) != 0);
        return S_OK;
    });
    AddMethod(DISPID_CONNECTTOSERVERMAP, "ConnectToServerMap", 1, [this](std::vector<DispArg>& a, COleVariant* r) {
        CString url;
        if (!DispArgToString(a[0], &url)) return DISP_E_TYPEMISMATCH;
        *r = COleVariant(ConnectToServerMap(url) != 0);
        return S_OK;
    });
    AddMethod(DISPID_CONNECTTOVELK, "ConnectToVelk", 1, [this](std::vector<DispArg>& a, COleVariant* r) {
        CString path;
        if (!DispArgToString(a[0], &path)) return DISP_E_TYPEMISMATCH;
        *r = COleVariant(ConnectToVelk(path) != 0);
        return S_OK;
    });
    // Answers S_OK once the three arguments convert; SetThemeProperty returns nothing that could
    // report a failure.
    AddMethod(DISPID_SETTHEMEPROPERTY, "SetThemeProperty", 3, [this](std::vector<DispArg>& a, COleVariant*) {
        CString name, title, description;
        if (!DispArgToString(a[0], &name) || !DispArgToString(a[1], &title) || !DispArgToString(a[2], &description))
            return DISP_E_TYPEMISMATCH;
        SetThemeProperty(name, title, description);
        return S_OK;
    });
    AddMethod(DISPID_DOEDITCOLORANDDESCRIPTION, "DoEditColorAndDescription", 0, [this](auto&, COleVariant*) {
        DoEditColorAndDescription();
        return S_OK;
    });
}

// --- window ---------------------------------------------------------------

HTREEITEM CPindraCtrl::CopyBranch(ICatalogTree& from, HTREEITEM item, ICatalogTree& to, HTREEITEM parent,
                                  std::map<HTREEITEM, HTREEITEM>& moved)
{
    // The parent is inserted before its children because they need its new handle. The records are
    // not copied: both items point at the same one until the old tree is emptied.
    HTREEITEM copy = to.InsertItem(from.GetItemText(item), parent);
    to.SetItemData(copy, from.GetItemData(item));
    to.SetItemImage(copy, from.GetItemImage(item));
    to.SetStateIndex(copy, from.GetStateIndex(item));
    moved[item] = copy;
    for (HTREEITEM c = from.GetChildItem(item); c; c = from.GetNextSiblingItem(c)) CopyBranch(from, c, to, copy, moved);
    // Comes after the children are in place, since an item without children has nothing to expand.
    if (from.IsExpanded(item)) to.Expand(copy, TVE_EXPAND);
    return copy;
}

void CPindraCtrl::AttachWindow(IPindraWindow* window, ICatalogTree* tree, IWindowTimers* timers)
{
    // Timers that are being replaced, also by null, would go on calling this control. The same
    // object passed again keeps its timers running.
    if (m_timers && m_timers != timers) {
        m_timers->KillTimer(TIMER_REFRESH);
        m_timers->KillTimer(TIMER_HOVER);
    }
    ICatalogTree* next = tree ? tree : &m_memoryTree;
    // Attaching the tree already in use must skip the move, because emptying the target would wipe
    // the catalogue.
    if (next != m_tree) {
        // The catalogue built so far moves over: items keep their texts,
        // records, icons, checks and expansion; records point at the copies.
        std::map<HTREEITEM, HTREEITEM> moved;
        next->DeleteAllItems();
        for (HTREEITEM h = m_tree->GetRootItem(); h; h = m_tree->GetNextSiblingItem(h))
            CopyBranch(*m_tree, h, *next, TVI_ROOT, moved);
        // Goes through m_owned, not m_nodes, so the records of roots get their new handles too. A
        // record whose item was not copied ends with a null item.
        for (auto& n : m_owned)
            if (n->item) n->item = moved.count(n->item) ? moved[n->item] : nullptr;
        // The map is keyed by item handle, so it has to be built anew; entries for items that did
        // not move are dropped.
        std::map<HTREEITEM, CString> legend;
        for (auto& [item, text] : m_legendMap)
            if (moved.count(item)) legend[moved[item]] = text;
        m_legendMap = std::move(legend);
        m_rememberedLegend = m_rememberedLegend && moved.count(m_rememberedLegend) ? moved[m_rememberedLegend] : nullptr;
        m_tree->DeleteAllItems();
        m_tree = next;
    }
    // A window is kept only together with its tree, so a non-null m_window means that m_tree
    // belongs to the window side.
    m_window = tree ? window : nullptr;
    m_timers = timers;
}

void CPindraCtrl::OnChildrenCreated()
{
    // The hidden map control of vector projects; without its component the
    // other catalogues work all the same.
    Qzl();
    StartTimer(TIMER_HOVER, 500);
}

CQzlLink& CPindraCtrl::Qzl()
{
    // Made with the window's children; a control without a window makes it
    // when it first needs it.
    if (!m_mapControl && !m_mapControlTried) {
        // Set before the attempt, so a component that cannot be created is tried once and not
        // again on each call.
        m_mapControlTried = true;
        m_mapControl = vortana::com::CreateControl(kMapControlProgId);
    }
    // Repeated on every call and given null when there is no component, so the link matches
    // m_mapControl.
    m_qzl.SetControl(m_mapControl.get());
    return m_qzl;
}

void CPindraCtrl::StartTimer(int id, int periodMs)
{
    if (!m_timers) return;
    m_timers->SetTimer(id, periodMs, [this, id] { OnTimer(id); });
}

void CPindraCtrl::OnTimer(int id)
{
    // The refresh runs once per start: its timer is stopped before the tree is redrawn. The hover
    // timer keeps running.
    if (id == TIMER_REFRESH) {
        if (m_timers) m_timers->KillTimer(TIMER_REFRESH);
        if (m_window) m_window->RefreshTree();
    } else if (id == TIMER_HOVER) {
        if (m_window) HoverTest(m_window->CursorInTree());
    }
}

void CPindraCtrl::Layout(bool hide)
{
    if (m_window) m_window->RecalcLayout(hide);
}

CatalogNode* CPindraCtrl::NodeOf(HTREEITEM item) const
{
    // The cast relies on item data holding a CatalogNode or null; anything else stored there would
    // break every caller.
    return item ? static_cast<CatalogNode*>(m_tree->GetItemData(item)) : nullptr;
}

void CPindraCtrl::HoverTest(TreePoint point)
{
    unsigned flags = 0;
    HTREEITEM item = m_tree->HitTest(point, &flags);
    const CatalogNode* node = NodeOf(item);
    // An item without a record, such as a map's layer, reports its parent's record. Only one level
    // up is tried.
    if (item && !node) node = NodeOf(m_tree->GetParentItem(item));
    if (node) {
        const CString name = node->Name, title = node->Title, abstract = node->Abstract;
        m_events.Fire([&](IPindraEvents* s) { s->CursorOnLayer(name, title, abstract); });
    } else {
        // The last result is not remembered, so each hover tick fires an event even while the
        // cursor rests.
        m_events.Fire([](IPindraEvents* s) { s->CursorOnNothing(); });
    }
}

void CPindraCtrl::OnOtherMessage()
{
    m_events.Fire([](IPindraEvents* s) { s->CursorOnNothing(); });
}

long CPindraCtrl::OnTreeSelChanging()
{
    Layout(true);
    return 1;
}

long CPindraCtrl::OnTreeItemExpanded()
{
    StartTimer(TIMER_REFRESH, 50);
    Layout(true);
    return 0;
}

// --- connection frame -------------------------------------------------------

void CPindraCtrl::ClearCatalogue()
{
    // The items and m_nodes hold plain pointers to the records, so both are emptied before m_owned
    // frees them. The server type is left alone.
    m_tree->DeleteAllItems();
    m_legendMap.clear();
    m_rememberedLegend = nullptr;
    m_nodes.clear();
    m_owned.clear();
}

void CPindraCtrl::BeginConnection()
{
    m_lastError.Empty();
    m_address.Empty();
    ClearCatalogue();
}

CatalogNode* CPindraCtrl::AddNode(CatalogNode* parent, bool inArray)
{
    // Each record is allocated on its own, so its address stays valid as m_owned grows; items and
    // child records depend on that.
    m_owned.push_back(std::make_unique<CatalogNode>());
    CatalogNode* node = m_owned.back().get();
    node->parent = parent;
    // The order of these calls is the order of the names in VisibleLayers and UnvisibleLayers.
    if (inArray) m_nodes.push_back(node);
    return node;
}

bool CPindraCtrl::NodeInArray(const CatalogNode* node) const
{
    return node && std::find(m_nodes.begin(), m_nodes.end(), node) != m_nodes.end();
}

void CPindraCtrl::EndConnection(long serverType, bool uncheck)
{
    // Set before the checks are cleared, because SetCheckRecursive and IconFor choose their rules
    // and icons by it.
    m_serverType = serverType;
    if (uncheck) {
        for (CatalogNode* n : m_nodes) {
            if (n->item)
                SetCheckRecursive(n->item, FALSE);
            else
                n->checked = 0;
        }
    }
    if (m_window) m_window->PrepareStrips();
    StartTimer(TIMER_REFRESH, 100);
    Layout(true);
}

BOOL CPindraCtrl::FailConnection(const CString& error)
{
    // The tree and the array are already empty; the type stays.
    ClearCatalogue();
    m_lastError = error;
    m_address.Empty();
    return FALSE;
}

// --- layout rule --------------------------------------------------------------

PindraLayout ComputePindraLayout(int width, int height, int itemCount, int vertLimit, int horzLimit)
{
    PindraLayout l;
    // With 300 by 240 pixels, 10 items, a vertical limit of 50 and a horizontal one of 101, only
    // the vertical strip shows: the tree gets 280 by 240 and the strip starts at x 280.
    l.vertical = itemCount > 0 && vertLimit != 0 && vertLimit != 101;
    l.horizontal = itemCount > 0 && horzLimit != 0 && horzLimit != 101;
    // A window narrower than the strip gives a width of 0, not a negative one.
    l.treeWidth = std::max(0, width - (l.vertical ? 20 : 0));
    l.treeHeight = std::max(0, height - (l.horizontal ? 20 : 0));
    l.vx = l.treeWidth;
    l.vy = 0;
    l.vw = l.vertical ? 20 : 0;
    // The strips end where the tree ends, so with both shown a corner of 20 by 20 pixels belongs
    // to neither.
    l.vh = l.treeHeight;
    l.hx = 0;
    l.hy = l.treeHeight;
    l.hw = l.treeWidth;
    l.hh = l.horizontal ? 20 : 0;
    return l;
}
