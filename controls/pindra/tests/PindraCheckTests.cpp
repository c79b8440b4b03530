// The check rules of every catalogue kind, the visibility lists, selecting
// and expanding everything, hover events and the dispatch members.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CapabilitiesDocs.h"
#include "ControlRegistry.h"
#include "PindraTestSupport.h"

// Runs the control against an in-memory tree, a fake window and hand-driven timers, so that
// checks, expansion, hover and timing can be tested without a screen. The fixture wires these
// together, a Build helper loads one kind of catalogue between BeginConnection and EndConnection,
// and a test then clicks by placing the cursor and sending the notification. Results are read back
// from the item's image and check, from the record's checked field and from the text of
// GetVisibleLayers. The tests at the end need no fixture and cover dispatch ids, registration and
// the strip layout.
extern "C" HRESULT DllRegisterServer();
extern "C" HRESULT DllUnregisterServer();

namespace {

class Catalogue : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.SetClientSize(400, 600);
        ctrl.AttachWindow(&window, &tree, &timers);
        ctrl.Advise(&log);
    }

    // Clicks at a point (as the tree's notification after the release).
    long ClickAt(TreePoint p)
    {
        // OnTreeClick takes no point: it asks the window where the cursor is, so the cursor has to
        // be placed first.
        window.cursor = p;
        return ctrl.OnTreeClick();
    }
    long ClickIcon(HTREEITEM item) { return ClickAt(tree.IconPoint(item)); }
    long ClickLabel(HTREEITEM item) { return ClickAt(tree.LabelPoint(item)); }

    // The WMS catalogue: A (styles a1, a2; sub-layers A1 (style s), A2),
    // then B.
    void BuildWms()
    {
        // Styles come before sub-layers under A, so Child(A, 0) and Child(A, 1) are a1 and a2, and
        // A1 and A2 follow at 2 and 3. The tests find styles by these positions because styles
        // have no record that Node could find.
        const std::string doc = CapabilitiesDoc(
            LayerXml("A", "Layer A",
                     StyleXml("a1", "Stile 1") + StyleXml("a2", "Stile 2") +
                         LayerXml("A1", "Layer A1", StyleXml("s", "Stile s")) + LayerXml("A2", "Layer A2")) +
            LayerXml("B", "Layer B"));
        ctrl.BeginConnection();
        ASSERT_TRUE(ctrl.FillFromCapabilities(Bytes(doc)));
        ctrl.EndConnection(1);
    }

    // The raster exchange catalogue: a root and three themes.
    void BuildThemes()
    {
        ctrl.BeginConnection();
        // The last argument keeps the root out of Nodes(), so that Nodes()[0] is T1 and the root
        // is not listed as a theme. Its record is still linked to the item, so a click on the root
        // finds it.
        root = AddItemNode(ctrl, nullptr, TVI_ROOT, "Server", false);
        for (const char* t : {"T1", "T2", "T3"}) AddItemNode(ctrl, root, root->item, t);
        tree.Expand(root->item, TVE_EXPAND);
        ctrl.EndConnection(2);
    }

    // The map-server catalogue: M1 with layers a(1) b(0) c(1), M2 with
    // x(0) y(1).
    void BuildMaps()
    {
        ctrl.BeginConnection();
        root = AddItemNode(ctrl, nullptr, TVI_ROOT, "Mappe", false);
        struct Map {
            const char* name;
            std::vector<std::pair<const char*, const char*>> layers;
        } maps[] = {{"M1", {{"a", "1"}, {"b", "0"}, {"c", "1"}}}, {"M2", {{"x", "0"}, {"y", "1"}}}};
        for (const auto& m : maps) {
            CatalogNode* map = AddItemNode(ctrl, root, root->item, m.name);
            for (const auto& [layer, shown] : m.layers) {
                // Pair i belongs to child i of the map, so the pair and the item are added in the
                // same step. A layer whose index has no pair is treated as off.
                map->pairs.emplace_back(layer, shown);
                tree.InsertItem(layer, map->item);
            }
            tree.Expand(map->item, TVE_EXPAND);
        }
        tree.Expand(root->item, TVE_EXPAND);
        ctrl.EndConnection(3);
    }

    // A vector project: root, base models (second active), themes with a
    // legend item each.
    void BuildProject()
    {
        ctrl.BeginConnection();
        root = AddItemNode(ctrl, nullptr, TVI_ROOT, "Visualizzazione dati", false);
        tree.SetItemImage(root->item, CPindraCtrl::ICON_GLOBE);
        models = tree.InsertItem("Modello 3D di base", root->item);
        tree.SetItemImage(models, CPindraCtrl::ICON_DATABASE);
        for (int i = 0; i < 3; ++i) {
            HTREEITEM m = tree.InsertItem(CString("Modello ") + std::to_string(i), models);
            tree.SetItemImage(m, i == 1 ? CPindraCtrl::ICON_RADIO_ON : CPindraCtrl::ICON_RADIO_OFF);
        }
        HTREEITEM folder = tree.InsertItem("Dati sovrapposti al modello", root->item);
        tree.SetItemImage(folder, CPindraCtrl::ICON_FOLDER);
        for (const char* t : {"Strade", "Fiumi"}) {
            CatalogNode* theme = AddItemNode(ctrl, root, folder, t);
            HTREEITEM legend = tree.InsertItem("Classe", theme->item);
            // The text carries the theme's name and a number; the legend popup event in
            // VectorProjectClicks is expected to report the same two, as in legend:Strade:3.
            ctrl.LegendMap()[legend] = CString("|") + t + "| ARC 3";
        }
        for (HTREEITEM h : {root->item, models, folder}) tree.Expand(h, TVE_EXPAND);
        for (CatalogNode* n : ctrl.Nodes()) tree.Expand(n->item, TVE_EXPAND);
        ctrl.EndConnection(4, false);
        // Checked after EndConnection, because the icon pair that SetItemCheck picks depends on
        // the server type given there. The project starts with Strade on and Fiumi off.
        ctrl.SetItemCheck(ctrl.Nodes()[0]->item, TRUE);
        ctrl.SetItemCheck(ctrl.Nodes()[1]->item, FALSE);
    }

    CatalogNode* Node(const char* name) const
    {
        for (CatalogNode* n : ctrl.Nodes())
            if (n->Name == name) return n;
        return nullptr;
    }
    HTREEITEM Child(HTREEITEM parent, int index) const
    {
        HTREEITEM c = tree.GetChildItem(parent);
        while (c && index-- > 0) c = tree.GetNextSiblingItem(c);
        return c;
    }

    // The control keeps pointers to the tree, the timers, the window and the log. Members are
    // destroyed in reverse order, so declaring ctrl after them makes it go first, while they still
    // exist.
    CMemoryCatalogTree tree;
    CTickTimers timers;
    CFakeWindow window;
    CEventLog log;
    CPindraCtrl ctrl;
    CatalogNode* root = nullptr;
    HTREEITEM models = nullptr;
};

}  // namespace

TEST_F(Catalogue, IconPairsFollowTheServerType)
{
    // Icons 2 and 1 are the check box pair, 4 and 3 the radio pair. Items with a record normally
    // get the check box and those without it the radio, as a WMS layer and its styles do. Type 2
    // uses radios for both, and type 3 turns the rule round: one map at a time, but several of its
    // layers.
    struct Case {
        long type;
        bool record;
        int checked, unchecked;
    } cases[] = {
        {0, true, 2, 1}, {0, false, 4, 3}, {1, true, 2, 1}, {1, false, 4, 3}, {2, true, 4, 3},
        {2, false, 4, 3}, {3, true, 4, 3},  {3, false, 2, 1}, {4, true, 2, 1}, {4, false, 4, 3},
    };
    for (const auto& k : cases) {
        ctrl.BeginConnection();
        HTREEITEM item = tree.InsertItem("x", TVI_ROOT);
        if (k.record) tree.SetItemData(item, ctrl.AddNode(nullptr));
        ctrl.EndConnection(k.type, false);
        ctrl.SetItemCheck(item, TRUE);
        EXPECT_EQ(tree.GetItemImage(item), k.checked) << k.type << k.record;
        EXPECT_EQ(tree.GetStateIndex(item), 2);
        EXPECT_EQ(ctrl.GetItemCheck(item), 1);
        ctrl.SetItemCheck(item, FALSE);
        EXPECT_EQ(tree.GetItemImage(item), k.unchecked) << k.type << k.record;
        EXPECT_EQ(ctrl.GetItemCheck(item), 0);
        if (k.record) {
            ctrl.SetItemCheck(item, TRUE);
            // SetItemCheck has to write the record as well as the item, because the two are stored
            // apart and the tests read either.
            EXPECT_EQ(ctrl.NodeOf(item)->checked, 1);
        }
    }
}

TEST_F(Catalogue, NeverSetItemsReadMinusOneAndUncheckOnTheirFirstToggle)
{
    BuildThemes();
    // -1 is a third answer beside 0 and 1: the check was never set. A null item gets it as well,
    // so callers must not treat the result as a plain boolean, where -1 would count as true.
    EXPECT_EQ(ctrl.GetItemCheck(root->item), -1);
    EXPECT_EQ(ctrl.GetItemCheck(nullptr), -1);
    // The root of a raster exchange catalogue is clickable: it counts as
    // checked, so the toggle unchecks it and its themes.
    ctrl.SelectAll();
    EXPECT_EQ(ClickIcon(root->item), 1);
    EXPECT_EQ(ctrl.GetItemCheck(root->item), 0);
    EXPECT_EQ(ctrl.GetVisibleLayers(), "");
}

TEST_F(Catalogue, WmsChecksSpreadToSubLayersButNotToStyles)
{
    BuildWms();
    CatalogNode* a = Node("A");
    ASSERT_TRUE(a && a->item);
    HTREEITEM a1Style = Child(a->item, 0);
    EXPECT_EQ(tree.GetItemImage(a1Style), CPindraCtrl::ICON_RADIO_OFF);
    EXPECT_EQ(ClickIcon(a->item), 1);
    EXPECT_EQ(Node("A1")->checked, 1);
    EXPECT_EQ(Node("A2")->checked, 1);
    EXPECT_EQ(Node("B")->checked, 0);
    EXPECT_EQ(ctrl.GetItemCheck(a1Style), 0);
    EXPECT_EQ(ctrl.GetItemCheck(Child(Node("A1")->item, 0)), 0);
    EXPECT_EQ(ctrl.GetVisibleLayers(), "A\nA1\nA2");
    // Picking a style of A1, then unchecking A clears the styles too.
    ClickIcon(Child(Node("A1")->item, 0));
    EXPECT_EQ(ctrl.GetItemCheck(Child(Node("A1")->item, 0)), 1);
    ClickIcon(a->item);
    // Spreading is one-sided: checking A left the styles alone, but unchecking A clears them.
    EXPECT_EQ(ctrl.GetItemCheck(Child(Node("A1")->item, 0)), 0);
    EXPECT_EQ(ctrl.GetVisibleLayers(), "");
}

TEST_F(Catalogue, WmsStyleClicksPickOneStylePerLayer)
{
    BuildWms();
    CatalogNode* a = Node("A");
    HTREEITEM style2 = Child(a->item, 1);
    // From here A, A1 and A2 are checked. The next click picks s in A1, and the click on a2 then
    // works among the children of A: a1, A1 and A2 end up off, a2 comes on.
    ClickIcon(a->item);
    // The style click does not check the layer and unchecks the sub-layers
    // (siblings of the styles); their own styles keep their checks.
    ClickIcon(Child(Node("A1")->item, 0));
    ClickIcon(style2);
    EXPECT_EQ(a->checked, 1);
    EXPECT_EQ(a->selectedPair, 1);
    EXPECT_EQ(Node("A1")->checked, 0);
    EXPECT_EQ(ctrl.GetItemCheck(Child(Node("A1")->item, 0)), 1);
    EXPECT_EQ(ctrl.GetItemCheck(Child(a->item, 0)), 0);
    EXPECT_EQ(ctrl.GetItemCheck(style2), 1);
    EXPECT_EQ(ctrl.GetVisibleLayers(), "A\\a2");
    // Named only while the layer is checked, and again after a re-check.
    ClickIcon(a->item);
    EXPECT_EQ(ctrl.GetVisibleLayers(), "");
    // Checking A again spreads to A1 and A2, which brings all three back. The picks made before
    // the uncheck are still known, so a2 and s are named without another style click.
    ClickIcon(a->item);
    EXPECT_EQ(ctrl.GetVisibleLayers(), "A\\a2\nA1\\s\nA2");
    // A style of a layer that has none checked: the label does nothing.
    EXPECT_EQ(ClickLabel(Node("B")->item), 0);
    EXPECT_EQ(Node("B")->checked, 0);
}

TEST_F(Catalogue, RasterThemeClicksLeaveExactlyOneThemeChecked)
{
    BuildThemes();
    const auto& n = ctrl.Nodes();
    EXPECT_EQ(tree.GetItemImage(n[0]->item), CPindraCtrl::ICON_RADIO_OFF);
    EXPECT_EQ(ClickLabel(n[0]->item), 1);  // the label counts for themes
    EXPECT_EQ(ctrl.GetVisibleLayers(), "T1");
    EXPECT_EQ(ClickIcon(n[2]->item), 1);
    EXPECT_EQ(n[0]->checked, 0);
    EXPECT_EQ(n[2]->checked, 1);
    EXPECT_EQ(tree.GetItemImage(n[2]->item), CPindraCtrl::ICON_RADIO_ON);
    EXPECT_EQ(ctrl.GetVisibleLayers(), "T3");
    // A click on the same theme keeps it checked.
    ClickIcon(n[2]->item);
    EXPECT_EQ(ctrl.GetVisibleLayers(), "T3");
    // Clicks beside the label or on nothing change nothing.
    EXPECT_EQ(ClickAt({390, tree.IconPoint(n[1]->item).y}), 0);
    EXPECT_EQ(ClickAt({10, 590}), 0);
    EXPECT_EQ(ctrl.GetVisibleLayers(), "T3");
    // T1 and T2 are unchecked here, yet the list of hidden layers stays empty: in these tests it
    // is filled for vector projects alone.
    EXPECT_EQ(ctrl.GetUnvisibleLayers(), "");
}

TEST_F(Catalogue, MapServerChecksFollowTheDefaultFlags)
{
    BuildMaps();
    CatalogNode* m1 = Node("M1");
    CatalogNode* m2 = Node("M2");
    EXPECT_EQ(tree.GetItemImage(m1->item), CPindraCtrl::ICON_RADIO_OFF);
    EXPECT_EQ(tree.GetItemImage(Child(m1->item, 0)), CPindraCtrl::ICON_CHECK_OFF);
    ClickIcon(m1->item);
    // Checking the map applies its flags: a(1) on, b(0) off, c(1) on. The text is the map's name
    // followed by its checked layers.
    EXPECT_EQ(ctrl.GetVisibleLayers(), "M1\na\nc");
    // A layer click in the other map moves the choice to that map.
    ClickIcon(Child(m2->item, 0));
    EXPECT_EQ(m2->checked, 1);
    EXPECT_EQ(m1->checked, 0);
    EXPECT_EQ(ctrl.GetItemCheck(Child(m1->item, 0)), 0);
    EXPECT_EQ(ctrl.GetVisibleLayers(), "M2\nx");
    // Within the checked map a layer click only toggles the layer.
    ClickIcon(Child(m2->item, 1));
    ClickIcon(Child(m2->item, 0));
    EXPECT_EQ(ctrl.GetVisibleLayers(), "M2\ny");
    // SelectAll checks every map with its "1" layers; the text restarts at
    // each checked map, so the last one is reported.
    ctrl.SelectAll();
    EXPECT_EQ(m1->checked, 1);
    EXPECT_EQ(ctrl.GetItemCheck(Child(m1->item, 2)), 1);
    EXPECT_EQ(ctrl.GetVisibleLayers(), "M2\ny");
    ctrl.SelectNone();
    EXPECT_EQ(ctrl.GetVisibleLayers(), "");
    EXPECT_EQ(ctrl.GetUnvisibleLayers(), "");
}

TEST_F(Catalogue, MapServerRootClickChangesNothing)
{
    BuildMaps();
    ClickIcon(Node("M1")->item);
    const CString before = ctrl.GetVisibleLayers();
    EXPECT_EQ(ClickIcon(root->item), 1);
    EXPECT_EQ(ctrl.GetVisibleLayers(), before);
    EXPECT_EQ(ctrl.GetItemCheck(root->item), -1);
    // Reading pairs past the end of a map's list leaves those layers off.
    Node("M2")->pairs.pop_back();
    // With y's pair gone, M2 has one pair left for two children. Child 1 must read 0, although its
    // flag had been 1.
    ctrl.SetCheckRecursive(Node("M2")->item, TRUE);
    EXPECT_EQ(ctrl.GetItemCheck(Child(Node("M2")->item, 1)), 0);
}

TEST_F(Catalogue, VisibleLayersOfEveryKind)
{
    EXPECT_EQ(ctrl.GetVisibleLayers(), "");  // type 0
    // One control is loaded three times in this test. Each BeginConnection has to drop the
    // previous catalogue, or the lists below would still name its layers.
    BuildWms();
    ctrl.SelectAll();
    EXPECT_EQ(ctrl.GetVisibleLayers(), "A\nA1\nA2\nB");
    EXPECT_EQ(ctrl.GetUnvisibleLayers(), "");
    BuildThemes();
    ctrl.SelectAll();
    EXPECT_EQ(ctrl.GetVisibleLayers(), "T1");  // the first checked theme
    BuildProject();
    EXPECT_EQ(ctrl.GetVisibleLayers(), "Strade");
    EXPECT_EQ(ctrl.GetUnvisibleLayers(), "Fiumi");
    ctrl.SelectAll();
    EXPECT_EQ(ctrl.GetVisibleLayers(), "Strade\nFiumi");
    EXPECT_EQ(ctrl.GetUnvisibleLayers(), "");
    ctrl.SelectNone();
    EXPECT_EQ(ctrl.GetUnvisibleLayers(), "Strade\nFiumi");
    // Four SelectAll and SelectNone calls ran in this test, but the count is 2: one event for each
    // call on the vector project, none for the others or for the SetItemCheck calls in
    // BuildProject.
    EXPECT_EQ(log.Count("themes"), 2);
}

TEST_F(Catalogue, VectorProjectClicks)
{
    BuildProject();
    CatalogNode* roads = Node("Strade");
    log.events.clear();
    EXPECT_EQ(ClickIcon(roads->item), 1);
    EXPECT_EQ(roads->checked, 0);
    EXPECT_EQ(log.Count("themes"), 1);
    EXPECT_EQ(ClickIcon(root->item), 1);  // the root has no parent: nothing
    EXPECT_EQ(log.Count("themes"), 1);
    // A base model: radio choice and the activation command.
    HTREEITEM third = Child(models, 2);
    EXPECT_EQ(ClickIcon(third), 1);
    EXPECT_EQ(tree.GetItemImage(third), CPindraCtrl::ICON_RADIO_ON);
    EXPECT_EQ(tree.GetItemImage(Child(models, 1)), CPindraCtrl::ICON_RADIO_OFF);
    // The command reaches the host through the theme popup event, hence the popup: prefix in the
    // log. The number is the model's index under its parent, 2 for the third; after
    // ConnectToVelk("pindra2") the command has a different name.
    EXPECT_EQ(log.events.back(), "popup:ACTIVATE_BASE_MODEL 2");
    EXPECT_TRUE(ctrl.ConnectToVelk("pindra2"));
    ClickIcon(Child(models, 0));
    EXPECT_EQ(log.events.back(), "popup:ACTIVATE_BASE_MODEL_SECONDO 0");
    // A legend item click checks nothing.
    HTREEITEM legend = Child(roads->item, 0);
    EXPECT_EQ(ClickIcon(legend), 1);
    EXPECT_EQ(ctrl.GetItemCheck(legend), -1);
    // Right clicks: a theme asks for its popup, a legend item for its own.
    window.cursor = tree.LabelPoint(roads->item);
    EXPECT_EQ(ctrl.OnTreeRClick(), 1);
    EXPECT_EQ(log.events.back(), "popup:Strade");
    window.cursor = tree.IconPoint(legend);
    EXPECT_EQ(ctrl.OnTreeRClick(), 1);
    EXPECT_EQ(log.events.back(), "legend:Strade:3");
    EXPECT_EQ(ctrl.RememberedLegendItem(), legend);
    window.cursor = tree.IconPoint(models);
    EXPECT_EQ(ctrl.OnTreeRClick(), 0);
    // Double clicks edit legends of vector projects only.
    window.cursor = tree.IconPoint(legend);
    EXPECT_EQ(ctrl.OnTreeDblClick(), 0);
}

TEST_F(Catalogue, RightAndDoubleClicksAreForVectorProjectsOnly)
{
    BuildWms();
    window.cursor = tree.IconPoint(Node("A")->item);
    EXPECT_EQ(ctrl.OnTreeRClick(), 0);
    EXPECT_EQ(ctrl.OnTreeDblClick(), 0);
    EXPECT_EQ(Node("A")->checked, 0);
    EXPECT_TRUE(log.events.empty());
}

TEST_F(Catalogue, SelectionIsAlwaysRefused)
{
    // A nonzero answer to a selection-changing notification cancels the change. The layout count
    // of 1 covers SetUp too: attaching the window did not ask for a layout.
    EXPECT_EQ(ctrl.OnTreeSelChanging(), 1);
    EXPECT_EQ(window.layoutsHiding, 1);
}

TEST_F(Catalogue, ExpandAllAndNone)
{
    BuildWms();
    ctrl.ExpandNone();
    EXPECT_FALSE(tree.IsExpanded(Node("A")->item));
    EXPECT_FALSE(tree.IsExpanded(Node("A1")->item));
    EXPECT_EQ(tree.GetNextVisibleItem(Node("A")->item), Node("B")->item);
    EXPECT_TRUE(window.shown);
    // EndConnection had started this same timer with 100 ms; expanding restarts it with 50.
    EXPECT_EQ(timers.Period(CPindraCtrl::TIMER_REFRESH), 50);
    ctrl.ExpandAll();
    EXPECT_TRUE(tree.IsExpanded(Node("A")->item));
    EXPECT_TRUE(tree.IsExpanded(Node("A1")->item));
    EXPECT_EQ(tree.GetScrollPos(SB_VERT), 0);
    timers.Advance(50);
    EXPECT_FALSE(timers.IsRunning(CPindraCtrl::TIMER_REFRESH));
    EXPECT_GE(window.refreshes, 1);
}

TEST_F(Catalogue, EmptyTreeAndItemsWithoutRecordsDoNothing)
{
    for (long (CPindraCtrl::*m)() : {&CPindraCtrl::OnTreeClick, &CPindraCtrl::OnTreeRClick,
                                     &CPindraCtrl::OnTreeDblClick}) {
        window.cursor = {30, 10};
        EXPECT_EQ((ctrl.*m)(), 0);
    }
    ctrl.SelectAll();
    ctrl.SelectNone();
    ctrl.ExpandAll();
    ctrl.ExpandNone();
    ctrl.DoEditColorAndDescription();
    ctrl.SetCheckRecursive(nullptr, TRUE);
    ctrl.SetItemCheck(nullptr, TRUE);
    EXPECT_EQ(ctrl.GetVisibleLayers(), "");
    EXPECT_EQ(tree.GetCount(), 0);
}

TEST_F(Catalogue, HoverReportsTheRecordOfTheItemOrItsParent)
{
    BuildWms();
    ctrl.OnChildrenCreated();
    CatalogNode* a = Node("A");
    a->Abstract = "Descrizione";
    ctrl.HoverTest(tree.LabelPoint(a->item));
    // The style has no record, so its parent's is reported. The same text is logged again: a hover
    // is reported each time, without checking whether the layer changed.
    ctrl.HoverTest(tree.IconPoint(Child(a->item, 1)));  // a style: its layer
    ctrl.HoverTest({5, 590});
    const std::vector<std::string> expected{"layer:A|Layer A|Descrizione", "layer:A|Layer A|Descrizione", "nothing"};
    EXPECT_EQ(log.events, expected);
    // Every 500 ms at the cursor, wherever it is.
    log.events.clear();
    window.cursor = {-50, -50};
    timers.Advance(499);
    EXPECT_TRUE(log.events.empty());
    // 499 + 1001 makes 1500 ms, so the ticks at 500, 1000 and 1500 fall in this step and give
    // three entries.
    timers.Advance(1001);
    EXPECT_EQ(log.Count("nothing"), 3);
    window.cursor = tree.IconPoint(Node("B")->item);
    timers.Advance(500);
    EXPECT_EQ(log.events.back(), "layer:B|Layer B|");
    // The cursor is still on B, yet the answer is nothing: this call reports at once without a hit
    // test.
    ctrl.OnOtherMessage();
    EXPECT_EQ(log.events.back(), "nothing");
}

TEST_F(Catalogue, ConnectionFrameStartsTheRefreshTimer)
{
    BuildThemes();
    EXPECT_EQ(window.stripsPrepared, 1);
    EXPECT_EQ(timers.Period(CPindraCtrl::TIMER_REFRESH), 100);
    EXPECT_GE(window.layoutsHiding, 1);
    timers.Advance(100);
    EXPECT_EQ(window.refreshes, 1);
    EXPECT_FALSE(timers.IsRunning(CPindraCtrl::TIMER_REFRESH));
    EXPECT_EQ(ctrl.OnTreeItemExpanded(), 0);
    EXPECT_EQ(timers.Period(CPindraCtrl::TIMER_REFRESH), 50);
}

TEST_F(Catalogue, CatalogueMovesIntoTheWindowsTree)
{
    CPindraCtrl headless;
    ASSERT_TRUE(headless.FillFromCapabilities(Bytes(CapabilitiesDoc(LayerXml("A", "Layer A", StyleXml("s", "S"))))));
    headless.EndConnection(1);
    headless.SelectAll();
    CMemoryCatalogTree other;
    CFakeWindow w;
    headless.AttachWindow(&w, &other, &timers);
    // Two items: A and its style. They now live in the other tree under its own handles, so
    // attaching has to rewrite item in the record; a handle taken before the call no longer
    // applies.
    ASSERT_EQ(other.GetCount(), 2);
    CatalogNode* a = headless.Nodes()[0];
    EXPECT_EQ(a->item, other.GetRootItem());
    EXPECT_EQ(other.GetItemData(a->item), a);
    EXPECT_EQ(headless.GetItemCheck(a->item), 1);
    EXPECT_TRUE(other.IsExpanded(a->item));
    EXPECT_EQ(headless.GetVisibleLayers(), "A");
    // Null pointers detach the window and bring the catalogue back into the control's own tree.
    // other and w were declared after headless and are destroyed before it, so the control must
    // not hold them past this point.
    headless.AttachWindow(nullptr, nullptr, nullptr);
    EXPECT_EQ(other.GetCount(), 0);
    EXPECT_EQ(headless.Tree().GetCount(), 2);
}

TEST(PindraDispatch, EveryMemberIsReachableAndPropertiesAreReadOnly)
{
    CPindraCtrl c;
    // The ids are what compiled hosts store, so a renumbered member breaks them even if its name
    // still resolves. 1 to 4 are the properties, 5 to 15 the methods.
    struct Member {
        const char* name;
        DISPID id;
    } members[] = {
        {"LastError", 1},  {"ServerType", 2}, {"VisibleLayers", 3},   {"UnvisibleLayers", 4},
        {"ConnectToServer", 5}, {"SelectAll", 6}, {"SelectNone", 7},  {"ExpandAll", 8},
        {"ExpandNone", 9}, {"GetURL", 10},    {"ConnectToPellix", 11}, {"ConnectToServerMap", 12},
        {"ConnectToVelk", 13}, {"SetThemeProperty", 14}, {"DoEditColorAndDescription", 15},
    };
    for (const auto& m : members) {
        DISPID id = 0;
        ASSERT_EQ(c.GetIDOfName(m.name, &id), S_OK) << m.name;
        EXPECT_EQ(id, m.id);
    }
    for (DISPID id = 1; id <= 4; ++id) {
        COleVariant r;
        EXPECT_EQ(c.GetProperty(id, &r), S_OK);
        EXPECT_EQ(c.PutProperty(id, COleVariant("x")), CTL_E_SETNOTSUPPORTED);
    }
    COleVariant r;
    EXPECT_EQ(c.GetProperty(2, &r), S_OK);
    EXPECT_EQ(r.lVal, 0);
    for (DISPID id : {6, 7, 8, 9, 15}) EXPECT_EQ(c.CallMethod(id, {}, &r), S_OK) << id;
    EXPECT_EQ(c.CallMethod(10, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BSTR);
    EXPECT_EQ(c.CallMethod(13, {DispArg(COleVariant("PINDRA2"))}, &r), S_OK);
    EXPECT_TRUE(r.boolVal);
    EXPECT_FALSE(c.IsFirstInstance());
    EXPECT_EQ(c.CallMethod(13, {DispArg(COleVariant("Pindra1"))}, &r), S_OK);
    EXPECT_TRUE(c.IsFirstInstance());
    EXPECT_EQ(c.CallMethod(14, {DispArg(COleVariant("a")), DispArg(COleVariant("b")), DispArg(COleVariant("c"))}, &r),
              S_OK);
    // Two results are kept apart here: S_OK says the call was dispatched, and the returned FALSE
    // says the connection failed.
    EXPECT_EQ(c.CallMethod(11, {DispArg(COleVariant("a")), DispArg(COleVariant("b")), DispArg(COleVariant("c"))}, &r),
              S_OK);
    EXPECT_FALSE(r.boolVal);
    EXPECT_EQ(c.CallMethod(12, {DispArg(COleVariant(""))}, &r), S_OK);
    EXPECT_FALSE(r.boolVal);
    // Wrong calls answer errors.
    EXPECT_EQ(c.CallMethod(5, {}, &r), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(c.CallMethod(5, {DispArg(COleVariant(3.5))}, &r), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(c.CallMethod(11, {DispArg(COleVariant("a")), DispArg(COleVariant(1L)), DispArg(COleVariant("c"))}, &r),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(c.CallMethod(16, {}, &r), DISP_E_MEMBERNOTFOUND);
}

TEST(PindraRegistration, RecordsAreWrittenAndRemoved)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    vortana::com::RegistrationRecord r;
    ASSERT_TRUE(vortana::com::ReadRegistration(CPindraCtrl::kProgId, &r));
    EXPECT_EQ(r.classId, CPindraCtrl::kClassId);
    EXPECT_EQ(r.typeName, "Pindra Control");
    EXPECT_EQ(r.typeLibId, CPindraCtrl::kTypeLibId);
    EXPECT_EQ(r.version, "1.0");
    EXPECT_EQ(r.miscStatus, 0x20191);
    // The control is linked into the test program, so the module path is the running executable.
    EXPECT_EQ(r.modulePath, std::filesystem::read_symlink("/proc/self/exe").string());
    ASSERT_TRUE(vortana::com::ReadRegistration(CPindraCtrl::kPropPageProgId, &r));
    EXPECT_EQ(r.classId, CPindraCtrl::kPropPageClassId);
    std::ifstream in(vortana::com::RegistrationFilePath());
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::string section = std::string("[") + CPindraCtrl::kProgId + "]";
    // First and last occurrence at the same position means that registering twice left one
    // section. ReadRegistration above has already shown that it is not missing, in which case both
    // searches would also agree.
    EXPECT_EQ(text.find(section), text.rfind(section));
    // Both ids create the control in this process.
    HRESULT hr = E_FAIL;
    auto byProgId = vortana::com::CreateControl(CPindraCtrl::kProgId, &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_NE(dynamic_cast<CPindraCtrl*>(byProgId.get()), nullptr);
    auto byClassId = vortana::com::CreateControlByClassId("{16af8bd2-eee3-4524-bbfe-9fef6b0d4b72}", &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_NE(dynamic_cast<CPindraCtrl*>(byClassId.get()), nullptr);
    EXPECT_EQ(vortana::com::CreateControlByClassId("{00000000-0000-0000-0000-00000000ABCD}", &hr), nullptr);
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);

    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(vortana::com::ReadRegistration(CPindraCtrl::kProgId, &r));
    EXPECT_FALSE(vortana::com::ReadRegistration(CPindraCtrl::kPropPageProgId, &r));
    EXPECT_EQ(DllUnregisterServer(), S_OK);
}

TEST(PindraLayoutRule, StripsAppearWithAScrollLimit)
{
    // The limits 4 and 30 bring up a strip, while 0 and 101 do not; with no items, the limits are
    // ignored. Each direction is decided on its own, as the last three rows show.
    struct Case {
        int items, vlimit, hlimit;
        bool v, h;
    } cases[] = {
        {0, 5, 5, false, false}, {3, 0, 0, false, false}, {3, 101, 101, false, false},
        {3, 4, 0, true, false},  {3, 0, 30, false, true}, {3, 4, 30, true, true},
    };
    for (const auto& k : cases) {
        const PindraLayout l = ComputePindraLayout(300, 200, k.items, k.vlimit, k.hlimit);
        EXPECT_EQ(l.vertical, k.v);
        EXPECT_EQ(l.horizontal, k.h);
        // A strip is 20 pixels thick and is taken from the tree: 300 - 20 = 280 and 200 - 20 =
        // 180. The vertical strip starts at the tree's right edge and the horizontal one at its
        // lower edge, both as long as the tree, so with two strips a 20 by 20 corner stays free.
        EXPECT_EQ(l.treeWidth, k.v ? 280 : 300);
        EXPECT_EQ(l.treeHeight, k.h ? 180 : 200);
        EXPECT_EQ(l.vx, l.treeWidth);
        EXPECT_EQ(l.vw, k.v ? 20 : 0);
        EXPECT_EQ(l.vh, l.treeHeight);
        EXPECT_EQ(l.hy, l.treeHeight);
        EXPECT_EQ(l.hw, l.treeWidth);
        EXPECT_EQ(l.hh, k.h ? 20 : 0);
    }
}
