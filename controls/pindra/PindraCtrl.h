// The catalogue control: one catalogue of map layers at a time (WMS layers,
// raster exchange themes, map-server maps, vector project themes) as a tree
// whose items carry check icons. The host reads what was checked through
// VisibleLayers and UnvisibleLayers and listens to six events. The control
// holds no toolkit: its window (ui/) gives it a tree, timers and layout;
// without a window it keeps the catalogue in a memory tree.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "CatalogNode.h"
#include "CatalogTree.h"
#include "Collections.h"
#include "Dispatch.h"
#include "Events.h"
#include "MemoryCatalogTree.h"
#include "PindraEvents.h"
#include "PindraImageList.h"
#include "PindraQzl.h"
#include "PindraWindow.h"
#include "WindowTimers.h"

#define PINDRA_API __attribute__((visibility("default")))

using BOOL = int;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// The answer of a set on a read-only property.
constexpr HRESULT CTL_E_SETNOTSUPPORTED = static_cast<HRESULT>(0x800A017Cu);

class PINDRA_API CPindraCtrl : public CDispatchTable {
public:
    static constexpr const char* kProgId = "PINDRA.PindraCtrl.1";
    static constexpr const char* kClassId = "{16AF8BD2-EEE3-4524-BBFE-9FEF6B0D4B72}";
    static constexpr const char* kTypeLibId = "{9E805F5C-9FF9-4887-B003-AC91A9260359}";
    static constexpr const char* kDispatchIid = "{4AE51392-15A9-4054-881E-A08CF3418D34}";
    static constexpr const char* kEventsIid = "{06A6F778-89E8-46E3-B757-8D0674B316B8}";
    static constexpr const char* kPropPageProgId = "PINDRA.PindraPropPage.1";
    static constexpr const char* kPropPageClassId = "{1B3A98D7-AEAA-42D3-BDFE-5BB5EEF630A7}";
    static constexpr const char* kMapControlProgId = "FOTRIX.FotrixCtrl.1";
    static constexpr int kTreeId = 5000;
    static constexpr int kStripId = 0xFFFF;

    enum : DISPID {
        DISPID_LASTERROR = 1,
        DISPID_SERVERTYPE = 2,
        DISPID_VISIBLELAYERS = 3,
        DISPID_UNVISIBLELAYERS = 4,
        DISPID_CONNECTTOSERVER = 5,
        DISPID_SELECTALL = 6,
        DISPID_SELECTNONE = 7,
        DISPID_EXPANDALL = 8,
        DISPID_EXPANDNONE = 9,
        DISPID_GETURL = 10,
        DISPID_CONNECTTOPELLIX = 11,
        DISPID_CONNECTTOSERVERMAP = 12,
        DISPID_CONNECTTOVELK = 13,
        DISPID_SETTHEMEPROPERTY = 14,
        DISPID_DOEDITCOLORANDDESCRIPTION = 15,
    };

    // Image list indices of the fixed icons.
    enum : int {
        ICON_NONE = 0,
        ICON_CHECK_OFF = 1,
        ICON_CHECK_ON = 2,
        ICON_RADIO_OFF = 3,
        ICON_RADIO_ON = 4,
        ICON_GLOBE = 5,
        ICON_DATABASE = 6,
        ICON_FOLDER = 7,
    };

    // The timers of the control window.
    enum : int { TIMER_REFRESH = 1, TIMER_HOVER = 2 };

    CPindraCtrl();
    ~CPindraCtrl() override;
    CPindraCtrl(const CPindraCtrl&) = delete;
    CPindraCtrl& operator=(const CPindraCtrl&) = delete;

    // --- window ---------------------------------------------------------
    // Gives the control its window, tree and timers (the window's first
    // size). The catalogue built so far moves into the new tree. Null
    // arguments return the control to its memory tree.
    void AttachWindow(IPindraWindow* window, ICatalogTree* tree, IWindowTimers* timers);
    // The rest of the children's creation: the hidden map control and the
    // 500 ms hover timer.
    void OnChildrenCreated();
    void OnTimer(int id);
    // Hover test at a point of the tree's client area.
    void HoverTest(TreePoint point);
    // Any message other than a mouse move seen before dispatch.
    void OnOtherMessage();

    // --- dispatch members ----------------------------------------------
    CString GetLastError() const { return m_lastError; }
    long GetServerType() const { return m_serverType; }
    CString GetVisibleLayers() const;
    CString GetUnvisibleLayers() const;
    BOOL ConnectToServer(const CString& ServerURL);
    void SelectAll();
    void SelectNone();
    void ExpandAll();
    void ExpandNone();
    CString GetURL() const { return m_address; }
    BOOL ConnectToPellix(const CString& ServerAddress, const CString& User, const CString& Password);
    BOOL ConnectToServerMap(const CString& ServerURL);
    BOOL ConnectToVelk(const CString& ProjectPath);
    void SetThemeProperty(const CString& ThemeName, const CString& ThemeTitle, const CString& ThemeDescription);
    void DoEditColorAndDescription();

    // --- check states ---------------------------------------------------
    void SetItemCheck(HTREEITEM item, BOOL value);
    int GetItemCheck(HTREEITEM item) const;
    void SetCheckRecursive(HTREEITEM item, BOOL value);

    // --- tree notifications (answers as the notification results) -------
    long OnTreeClick();
    long OnTreeDblClick();
    long OnTreeRClick();
    // Selection changing: always refused (1), so no item is ever selected.
    long OnTreeSelChanging();
    // Item expanded: the refresh timer at 50 ms and a layout.
    long OnTreeItemExpanded();

    // --- catalogue building, shared by every catalogue kind --------------
    // Connection frame, step 1: empties the last error, the address, the
    // tree and the node array.
    void BeginConnection();
    // A node in the array (or, with inArray false, a root node kept apart).
    CatalogNode* AddNode(CatalogNode* parent, bool inArray = true);
    // Connection frame, step 3: the type, every check cleared (unless
    // `uncheck` is false), strips, refresh timer, layout.
    void EndConnection(long serverType, bool uncheck = true);
    // Connection frame, step 4: FALSE with the error and no address.
    BOOL FailConnection(const CString& error);
    // Fills the tree from a WMS capabilities reply (steps 4 to 7 of the
    // WMS connection); FALSE on a reply that does not parse.
    BOOL FillFromCapabilities(const CByteArray& reply);
    // Fills the tree from a raster exchange theme list (five lines a theme)
    // under the root of the server's address; FALSE when no theme is whole.
    BOOL FillFromThemeList(const CByteArray& reply, const CString& ServerAddress);

    ICatalogTree& Tree() const { return *m_tree; }
    const std::vector<CatalogNode*>& Nodes() const { return m_nodes; }
    CatalogNode* NodeOf(HTREEITEM item) const;
    std::map<HTREEITEM, CString>& LegendMap() { return m_legendMap; }
    bool IsFirstInstance() const { return m_firstInstance; }
    IDispatch* MapControl() const { return m_mapControl.get(); }
    // The image list behind the item icons (legend symbols from index 8).
    const CPindraImageList& ImageList() const { return m_images; }
    // The QzL texts sent to the map control so far.
    const std::vector<std::string>& QzlTrace() const { return m_qzl.Trace(); }
    void ClearQzlTrace() { m_qzl.ClearTrace(); }
    HTREEITEM RememberedLegendItem() const { return m_rememberedLegend; }

    vortana::com::CEventSinks<IPindraEvents>& Events() { return m_events; }
    void Advise(IPindraEvents* sink) { m_events.Advise(sink); }
    void Unadvise(IPindraEvents* sink) { m_events.Unadvise(sink); }
    // Dispatch sinks of the event interface (the hosting control's).
    HRESULT Advise(IDispatch* sink, uint32_t* cookie) override { return m_dispatchEvents.Advise(sink, cookie); }
    HRESULT Unadvise(uint32_t cookie) override { return m_dispatchEvents.Unadvise(cookie); }

    // --- vector projects ---------------------------------------------------
    // Shows and hides the map control's themes as the checks say.
    void SyncProjectThemes();
    // Lets the host edit a legend item's colour, description, thickness and
    // type, and applies a change; TRUE when the edit ran to the end.
    BOOL EditLegendItem(HTREEITEM item);
    // A new symbol and text for a legend item after an edit.
    void RefreshLegendItem(HTREEITEM item, const CString& description);

private:
    CQzlLink& Qzl();
    void AddLegendIcon(HTREEITEM item, const std::optional<CString>& saveCommand, const CString& file);
    void RegisterMembers();
    void ClearCatalogue();
    void SetAllChecks(BOOL value);
    void Layout(bool hide);
    void StartTimer(int id, int periodMs);
    int IconFor(HTREEITEM item, BOOL value) const;
    bool NodeInArray(const CatalogNode* node) const;
    HTREEITEM CopyBranch(ICatalogTree& from, HTREEITEM item, ICatalogTree& to, HTREEITEM parent,
                         std::map<HTREEITEM, HTREEITEM>& moved);

    CMemoryCatalogTree m_memoryTree;
    ICatalogTree* m_tree = &m_memoryTree;
    IPindraWindow* m_window = nullptr;
    IWindowTimers* m_timers = nullptr;

    std::map<HTREEITEM, CString> m_legendMap;
    std::vector<CatalogNode*> m_nodes;
    std::vector<std::unique_ptr<CatalogNode>> m_owned;  // every node, roots included
    CString m_lastError;
    long m_serverType = 0;
    CString m_address;
    std::unique_ptr<IDispatch> m_mapControl;
    bool m_mapControlTried = false;
    CQzlLink m_qzl;
    CPindraImageList m_images;
    HTREEITEM m_rememberedLegend = nullptr;
    bool m_firstInstance = true;
    vortana::com::CEventSinks<IPindraEvents> m_events;
    vortana::com::CDispatchEventPoint<IPindraEvents, CPindraEventsToDispatch> m_dispatchEvents{m_events};
};

// The addresses of the raster exchange and map-server catalogues.
// The login word that empty credentials stand for (a setting shared with the
// exchange server library).
CString PellixDefaultLoginWord();
// The theme-list request, the credentials escaped.
CString PellixThemeListRequest(const CString& address, const CString& user, const CString& password);
// A map-server address as the catalogue completes it: a plain path becomes
// a "file://" address with forward slashes.
CString CompleteServerMapAddress(const CString& ServerURL);
// An OLE colour as RGB (0x00BBGGRR): system colours resolved.
PINDRA_COLORREF TranslateOleColor(PINDRA_COLORREF color);
