// The vector-project catalogue with the map control stand-in and a project
// engine of the tests: the tree, the legend symbols, the commands that keep
// the map control's themes in step, legend edits and the refused values.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "ControlRegistry.h"
#include "FileUtils.h"
#include "FotrixCtrl.h"
#include "PindraTestSupport.h"
#include "SourcesTestSupport.h"

namespace {

using srctest::LegendClass;
using srctest::Project;
using srctest::Theme;

// Strade (arcs: two classes), Tema1 (skipped), Pozzi (points: one class
// without a label), Confini e limiti (polygons: one class whose symbol is
// never written), Vuoto (nothing).
Project MakeProject()
{
    Project p;
    // A theme row holds name, title, abstract, the counts of points, arcs and polygons, then the
    // legend classes. Strade has 0, 12 and 3: points are asked first and give none, arcs give 12,
    // so it counts as an arc theme and its 3 polygons are never asked for.
    Theme roads{"Strade", "Rete stradale", "Strade provinciali", 0, 12, 3, {}};
    // A class row starts with the text shown in the tree, then red, green, blue, thickness and
    // type; the last flag tells whether the symbol's bitmap gets written. Both rows here have it
    // true, so Strade brings two symbols.
    roads.classes.push_back({"Autostrade", 200, 30, 40, 3, 1, "Autostrade", true});
    roads.classes.push_back({"Statali", 20, 120, 240, 2, 0, "Statali", true});
    p.themes.push_back(roads);
    // Tema1 has a title, 5 points and a class, so its absence from the tree cannot come from being
    // empty; Vuoto, which really is empty, is listed.
    p.themes.push_back({"Tema1", "Interno", "", 5, 0, 0, {{"x", 1, 2, 3, 1, 0, "x", true}}});
    // Two fallbacks in one row: with no title the tree shows the name Pozzi, and with no class
    // text the legend item reads Punti.
    p.themes.push_back({"Pozzi", "", "Pozzi censiti", 7, 0, 0, {{"", 0, 150, 0, 1, 0, "Pozzo", true}}});
    p.themes.push_back({"Confini e limiti", "Confini", "", 0, 0, 4, {{"Comuni", 90, 90, 90, 1, 0, "C", false}}});
    p.themes.push_back({"Vuoto", "Vuoto", "", 0, 0, 0, {}});
    return p;
}

class Velk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine takes the project's address, so the project is filled first. Tests later edit
        // the same object, and the next connection reads the edited names and replies.
        project = MakeProject();
        engine = std::make_unique<srctest::EngineInstalled>(&project);
        tree.SetClientSize(400, 900);
        ctrl.AttachWindow(&window, &tree, &timers);
        ctrl.Advise(&log);
    }
    void TearDown() override { ctrl.AttachWindow(nullptr, nullptr, nullptr); }

    CatalogNode* Node(const char* name) const
    {
        for (CatalogNode* n : ctrl.Nodes())
            if (n->Name == name) return n;
        return nullptr;
    }
    std::vector<std::string> Children(HTREEITEM parent) const
    {
        std::vector<std::string> out;
        for (HTREEITEM h = tree.GetChildItem(parent); h; h = tree.GetNextSiblingItem(h))
            out.push_back(tree.GetItemText(h).str());
        return out;
    }
    HTREEITEM Child(HTREEITEM parent, int i) const
    {
        HTREEITEM h = tree.GetChildItem(parent);
        while (h && i-- > 0) h = tree.GetNextSiblingItem(h);
        return h;
    }
    // The commands sent since the trace was last cleared.
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> out;
        // The prefix with its blank is 11 characters, so substr(11) leaves the bare command;
        // requests and the word refused are passed over.
        for (const std::string& t : ctrl.QzlTrace())
            if (t.rfind("QzLexecute ", 0) == 0) out.push_back(t.substr(11));
        return out;
    }
    // Builds the expected run of one synchronisation: three opening commands, one per theme, then
    // the backup flag and the restart. With four themes that makes 3 + 4 + 2 = 9 commands, which
    // is the 9 used where a test cuts the tail off a trace. The instance, 1 or 2, shows only in
    // the backup command.
    static std::vector<std::string> SyncCommands(std::vector<std::string> shows, int instance)
    {
        std::vector<std::string> out = {"WMS_TERMINATE", "APPLICATION_FLAGREDRAW OFF", "THEME_SHOW_ALL OFF"};
        out.insert(out.end(), shows.begin(), shows.end());
        out.push_back("PROJECT_THEMESFLAG_BACKUP " + std::to_string(instance));
        out.push_back("WMS_RESTART");
        return out;
    }
    long ClickIcon(HTREEITEM item)
    {
        // The click handler has no position parameter; it is given through the fake window's
        // cursor. The cursor stays there afterwards, so a later click with no new cursor hits the
        // same spot.
        window.cursor = tree.IconPoint(item);
        return ctrl.OnTreeClick();
    }

    // Members are destroyed in reverse order: the control goes first, then the log, timers, window
    // and tree it was given, then the engine, and last the project the engine points to. Keep that
    // order when adding members.
    Project project;
    std::unique_ptr<srctest::EngineInstalled> engine;
    CMemoryCatalogTree tree;
    CFakeWindow window;
    CTickTimers timers;
    CEventLog log;
    CPindraCtrl ctrl;
};

// Changes the edit's values as told.
class Editor : public CEventLog {
public:
    void EditColorAndDescription(const CString& theme, PINDRA_COLORREF* color, CString* description, long* thickness,
                                 long* type) override
    {
        seen.push_back(theme.str() + ":" + std::to_string(*color) + ":" + description->str() + ":" +
                       std::to_string(*thickness) + ":" + std::to_string(*type));
        // An empty optional leaves the control's value as it came, so an Editor with nothing set
        // acts like a dialog closed without changes.
        if (newColor) *color = *newColor;
        if (newDescription) *description = *newDescription;
        if (newThickness) *thickness = *newThickness;
        if (newType) *type = *newType;
    }
    std::vector<std::string> seen;
    std::optional<PINDRA_COLORREF> newColor;
    std::optional<CString> newDescription;
    std::optional<long> newThickness, newType;
};

}  // namespace

TEST_F(Velk, TreeOfBaseModelsThemesAndLegends)
{
    ASSERT_TRUE(ctrl.ConnectToVelk("1\nModello A: alta\nModello B: media\nModello C: bassa"));
    EXPECT_EQ(ctrl.GetServerType(), 4);
    EXPECT_EQ(ctrl.GetURL().str(), "");
    HTREEITEM root = tree.GetRootItem();
    EXPECT_EQ(tree.GetItemText(root).str(), "Visualizzazione dati");
    EXPECT_EQ(tree.GetItemImage(root), CPindraCtrl::ICON_GLOBE);
    EXPECT_EQ(Children(root), (std::vector<std::string>{"Modello 3D di base", "Dati sovrapposti al modello"}));
    HTREEITEM models = Child(root, 0);
    HTREEITEM folder = Child(root, 1);
    EXPECT_EQ(tree.GetItemImage(models), CPindraCtrl::ICON_DATABASE);
    EXPECT_EQ(tree.GetItemImage(folder), CPindraCtrl::ICON_FOLDER);
    EXPECT_EQ(Children(models), (std::vector<std::string>{"Modello A: alta", "Modello B: media", "Modello C: bassa"}));
    EXPECT_EQ(tree.GetItemImage(Child(models, 1)), CPindraCtrl::ICON_RADIO_ON);  // line 0 is 1: the second
    EXPECT_EQ(tree.GetItemImage(Child(models, 0)), CPindraCtrl::ICON_RADIO_OFF);
    // Tema1 has no item; the others in project order, titles shown.
    EXPECT_EQ(Children(folder), (std::vector<std::string>{"Rete stradale", "Pozzi", "Confini", "Vuoto"}));
    ASSERT_EQ(ctrl.Nodes().size(), 4u);
    CatalogNode* roads = Node("Strade");
    EXPECT_EQ(roads->Abstract.str(), "Strade provinciali");
    EXPECT_EQ(tree.GetItemImage(roads->item), CPindraCtrl::ICON_CHECK_OFF);
    EXPECT_EQ(Children(roads->item), (std::vector<std::string>{"Autostrade", "Statali"}));
    EXPECT_EQ(Children(Node("Pozzi")->item), std::vector<std::string>{"Punti"});
    EXPECT_EQ(Children(Node("Vuoto")->item), std::vector<std::string>{});
    // Legend symbols: the stand-in's bitmaps, white made transparent.
    const CPindraImageList& images = ctrl.ImageList();
    // Eight fixed icons come first, then one image per symbol written: two for Strade and one for
    // Pozzi. Comuni adds none, so the count is 11.
    EXPECT_EQ(images.GetImageCount(), 8 + 3);
    HTREEITEM motorways = Child(roads->item, 0);
    const int icon = tree.GetItemImage(motorways);
    ASSERT_GE(icon, 8);
    const std::vector<uint32_t>* px = images.Pixels(icon);
    ASSERT_TRUE(px);
    // Pixels are 0xAARRGGBB in rows of 24, so 10 * 24 + 10 is row 10, column 10, inside the drawn
    // symbol. The colour 200, 30, 40 is C8, 1E, 28 in hexadecimal, with FF as full opacity.
    EXPECT_EQ((*px)[0], 0xFF000000u);                // the black corner
    EXPECT_EQ((*px)[1], 0u);                          // white: transparent
    EXPECT_EQ((*px)[10 * 24 + 10], 0xFFC81E28u);     // the class colour 200, 30, 40
    EXPECT_EQ((*images.Pixels(tree.GetItemImage(Child(roads->item, 1))))[10 * 24 + 10], 0xFF1478F0u);
    // The map ties a tree item to the theme, kind and class number used in legend commands. Class
    // numbers count from 1, although the tree positions used by Child count from 0.
    EXPECT_EQ(ctrl.LegendMap()[motorways].str(), "|Strade| ARC 1");
    EXPECT_EQ(ctrl.LegendMap()[Child(roads->item, 1)].str(), "|Strade| ARC 2");
    EXPECT_EQ(ctrl.LegendMap()[Child(Node("Pozzi")->item, 0)].str(), "|Pozzi| POINT 1");
    // A symbol never written: no icon, no legend entry.
    HTREEITEM borders = Child(Node("Confini e limiti")->item, 0);
    EXPECT_EQ(tree.GetItemText(borders).str(), "Comuni");
    EXPECT_EQ(tree.GetItemImage(borders), 0);
    EXPECT_EQ(ctrl.LegendMap().count(borders), 0u);
    EXPECT_EQ(ctrl.LegendMap().size(), 3u);
    // No symbol is left in the temporary folder.
    const std::filesystem::path temp =
        std::filesystem::path(GetTemporaryFileNameWithExtension("LEG", "bmp").str()).parent_path();
    for (const auto& e : std::filesystem::directory_iterator(temp)) {
        const std::string file = e.path().filename().string();
        if (file.rfind("LEG", 0) == 0 && e.path().extension() == ".bmp") {
            EXPECT_EQ(std::filesystem::file_size(e.path()), 0u) << file;
        }
    }
    // The themes' requests, kinds asked only until one is found.
    const std::vector<std::string>& trace = ctrl.QzlTrace();
    auto count = [&](const std::string& t) { return std::count(trace.begin(), trace.end(), t); };
    // Points are tried before arcs, and arcs before polygons. Strade stops at its 12 arcs and
    // Pozzi at its 7 points; Vuoto has three zeros, so its legend is never asked for.
    EXPECT_EQ(count("QzLrequest THEME_NUMPOINTS |Strade|"), 1);
    EXPECT_EQ(count("QzLrequest THEME_NUMARCS |Strade|"), 1);
    EXPECT_EQ(count("QzLrequest THEME_NUMPOLYGONS |Strade|"), 0);
    EXPECT_EQ(count("QzLrequest THEME_NUMARCS |Pozzi|"), 0);
    EXPECT_EQ(count("QzLrequest THEME_NUMPOINTS |Tema1|"), 0);
    EXPECT_EQ(count("QzLrequest THEME_LEGEND_CLASSES |Confini e limiti| POLYGON"), 1);
    EXPECT_EQ(count("QzLrequest THEME_LEGEND_CLASSES |Vuoto| POLYGON"), 0);
    // What the catalogue sent is what reached the map control.
    auto* fotrix = dynamic_cast<CFotrixCtrl*>(ctrl.MapControl());
    ASSERT_TRUE(fotrix);
    EXPECT_EQ(fotrix->Trace(), trace);
}

TEST_F(Velk, ThemeCommandsOfBothInstances)
{
    ASSERT_TRUE(ctrl.ConnectToVelk("0\nM1\nM2"));
    // The build ends with every theme hidden; Tema1 was never shown.
    const std::vector<std::string> built = Commands();
    // The size is asserted first because end() - 9 on a shorter vector would point before its
    // start.
    ASSERT_GE(built.size(), 9u);
    std::vector<std::string> tail(built.end() - 9, built.end());
    EXPECT_EQ(tail, SyncCommands({"THEME_SHOW |Strade| OFF", "THEME_SHOW |Pozzi| OFF",
                                  "THEME_SHOW |Confini e limiti| OFF", "THEME_SHOW |Vuoto| OFF"},
                                 1));
    ctrl.ClearQzlTrace();
    log.events.clear();
    EXPECT_EQ(ClickIcon(Node("Pozzi")->item), 1);
    EXPECT_EQ(Commands(), SyncCommands({"THEME_SHOW |Strade| OFF", "THEME_SHOW |Pozzi| ON",
                                        "THEME_SHOW |Confini e limiti| OFF", "THEME_SHOW |Vuoto| OFF"},
                                       1));
    EXPECT_EQ(log.events, std::vector<std::string>{"themes"});
    EXPECT_EQ(ctrl.GetVisibleLayers().str(), "Pozzi");
    EXPECT_EQ(ctrl.GetUnvisibleLayers().str(), "Strade\nConfini e limiti\nVuoto");

    // The second instance: its own backup flag and base-model command.
    EXPECT_TRUE(ctrl.ConnectToVelk("PINDRA2"));
    ctrl.ClearQzlTrace();
    ctrl.SelectAll();
    EXPECT_EQ(Commands(), SyncCommands({"THEME_SHOW |Strade| ON", "THEME_SHOW |Pozzi| ON",
                                        "THEME_SHOW |Confini e limiti| ON", "THEME_SHOW |Vuoto| ON"},
                                       2));
    HTREEITEM models = Child(tree.GetRootItem(), 0);
    EXPECT_FALSE(tree.IsExpanded(models));
    tree.Expand(models, TVE_EXPAND);
    EXPECT_EQ(ClickIcon(Child(models, 1)), 1);
    EXPECT_EQ(log.events.back(), "popup:ACTIVATE_BASE_MODEL_SECONDO 1");

    // A rebuild keeps the checks of the names that are still there.
    project.themes[3].name = "Confini comunali";
    ctrl.ClearQzlTrace();
    ASSERT_TRUE(ctrl.ConnectToVelk("0\nM1\nM2\n"));
    EXPECT_EQ(Children(Child(tree.GetRootItem(), 0)), (std::vector<std::string>{"M1", "M2", ""}));
    EXPECT_EQ(Node("Strade")->checked, 1);
    EXPECT_EQ(Node("Pozzi")->checked, 1);
    EXPECT_EQ(Node("Confini comunali")->checked, 0);
    EXPECT_EQ(tree.GetItemImage(Node("Strade")->item), CPindraCtrl::ICON_CHECK_ON);
    // Without the trim the rebuild would add its three symbols to the three old ones, giving 14
    // images.
    EXPECT_EQ(ctrl.ImageList().GetImageCount(), 8 + 3);  // trimmed, then grown again
    const std::vector<std::string> rebuilt = Commands();
    ASSERT_GE(rebuilt.size(), 9u);
    std::vector<std::string> sync(rebuilt.end() - 9, rebuilt.end());
    EXPECT_EQ(sync, SyncCommands({"THEME_SHOW |Strade| ON", "THEME_SHOW |Pozzi| ON",
                                  "THEME_SHOW |Confini comunali| OFF", "THEME_SHOW |Vuoto| ON"},
                                 2));
}

TEST_F(Velk, LegendEdits)
{
    Editor editor;
    ctrl.Advise(&editor);
    ASSERT_TRUE(ctrl.ConnectToVelk("0\nM"));
    HTREEITEM motorways = Child(Node("Strade")->item, 0);
    const int before = tree.GetItemImage(motorways);

    // Returned unchanged: no command, no event.
    ctrl.ClearQzlTrace();
    editor.events.clear();
    window.cursor = tree.IconPoint(motorways);
    // The result 1 means that the item was a legend and the edit was offered; it does not mean
    // that something changed.
    EXPECT_EQ(ctrl.OnTreeDblClick(), 1);
    // The colour is a COLORREF, red in the lowest byte: 200 + 30 * 256 + 40 * 65536 = 2629320.
    // Thickness 3 and type 1 come from the class row.
    EXPECT_EQ(editor.seen, std::vector<std::string>{"Strade:" + std::to_string(200 | 30 << 8 | 40 << 16) +
                                                    ":Autostrade:3:1"});
    EXPECT_TRUE(Commands().empty());
    EXPECT_TRUE(editor.events.empty());

    // A colour changed: the two legend commands, a new symbol and text,
    // the themes in step, the event.
    editor.newColor = 0x00FF8000;  // RGB(0, 128, 255)
    editor.newDescription = CString("Autostrade A1");
    ctrl.ClearQzlTrace();
    EXPECT_EQ(ctrl.OnTreeDblClick(), 1);
    std::vector<std::string> commands = Commands();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0], "LEGEND_CHANGE_COLOR |Strade| ARC 1 0 128 255 3 1");
    EXPECT_EQ(commands[1], "LEGEND_CHANGE_DESCRIPTION |Strade| ARC 1 |Autostrade A1|");
    // The temporary file's name differs between runs, so only the text before it and the text
    // after it are checked.
    EXPECT_EQ(commands[2].rfind("SAVE_LEGEND_ITEM BMP |", 0), 0u);
    EXPECT_NE(commands[2].find("| |Strade| ARC 1 24 24 255 255 255 -10"), std::string::npos) << commands[2];
    EXPECT_EQ(std::vector<std::string>(commands.begin() + 3, commands.end()),
              SyncCommands({"THEME_SHOW |Strade| OFF", "THEME_SHOW |Pozzi| OFF",
                            "THEME_SHOW |Confini e limiti| OFF", "THEME_SHOW |Vuoto| OFF"},
                           1));
    EXPECT_EQ(editor.Count("themes"), 1);
    EXPECT_EQ(tree.GetItemText(motorways).str(), "Autostrade A1");
    const int after = tree.GetItemImage(motorways);
    EXPECT_GT(after, before);
    EXPECT_EQ((*ctrl.ImageList().Pixels(after))[10 * 24 + 10], 0xFF0080FFu);
    EXPECT_EQ(project.themes[0].classes[0].description, "Autostrade A1");

    // Only the thickness: still a change. A system colour is resolved.
    editor.newColor = 0x80000005;  // the window colour: white
    editor.newDescription.reset();
    editor.newThickness = 7;
    ctrl.ClearQzlTrace();
    EXPECT_EQ(ctrl.OnTreeDblClick(), 1);
    EXPECT_EQ(Commands()[0], "LEGEND_CHANGE_COLOR |Strade| ARC 1 255 255 255 7 1");

    // Through the popup: the remembered item, then forgotten.
    window.cursor = tree.IconPoint(Child(Node("Strade")->item, 1));
    EXPECT_EQ(ctrl.OnTreeRClick(), 1);
    EXPECT_EQ(editor.events.back(), "legend:Strade:2");
    editor.seen.clear();
    ctrl.DoEditColorAndDescription();
    ctrl.DoEditColorAndDescription();
    ASSERT_EQ(editor.seen.size(), 1u);
    EXPECT_EQ(editor.seen[0].rfind("Strade:", 0), 0u);

    // A name with blanks arrives whole; an item without a symbol is no
    // legend; a reply without five numbers ends the edit.
    HTREEITEM comuni = Child(Node("Confini e limiti")->item, 0);
    window.cursor = tree.IconPoint(comuni);
    EXPECT_EQ(ctrl.OnTreeDblClick(), 0);
    // An entry added by hand turns the same item into a legend, which shows that the map decides
    // it. The engine does know this class, so the edit is offered.
    ctrl.LegendMap()[comuni] = "|Confini e limiti| POLYGON 1";
    editor.seen.clear();
    editor.newColor.reset();
    editor.newThickness.reset();
    EXPECT_EQ(ctrl.OnTreeDblClick(), 1);
    ASSERT_EQ(editor.seen.size(), 1u);
    EXPECT_EQ(editor.seen[0].rfind("Confini e limiti:", 0), 0u);
    ctrl.LegendMap()[comuni] = "|Nessuno| POLYGON 1";
    EXPECT_EQ(ctrl.OnTreeDblClick(), 0);
    // The control belongs to the fixture and outlives this local listener, so it has to let go of
    // it before the test returns.
    ctrl.Unadvise(&editor);
}

TEST_F(Velk, PropertiesRefusalsAndSilentControls)
{
    ASSERT_TRUE(ctrl.ConnectToVelk("0\nM"));
    // POZZI finds Pozzi, so case is ignored here. Node still finds the theme as Pozzi: the title
    // and abstract change, not the name.
    ctrl.SetThemeProperty("POZZI", "Pozzi d'acqua", "Censimento 2020");
    EXPECT_EQ(tree.GetItemText(Node("Pozzi")->item).str(), "Pozzi d'acqua");
    EXPECT_EQ(Node("Pozzi")->Abstract.str(), "Censimento 2020");
    ctrl.ClearQzlTrace();
    ctrl.SetThemeProperty("Nessuno", "x", "y");
    EXPECT_TRUE(ctrl.QzlTrace().empty());

    // A value holding "|" or "#" is never sent.
    Editor editor;
    ctrl.Advise(&editor);
    // Bars enclose names and texts in commands, as in |Strade| ARC 1, so one inside a value would
    // end it early.
    editor.newDescription = CString("A | B");
    window.cursor = tree.IconPoint(Child(Node("Strade")->item, 0));
    ctrl.ClearQzlTrace();
    EXPECT_EQ(ctrl.OnTreeDblClick(), 1);
    const std::vector<std::string>& t = ctrl.QzlTrace();
    // The trace keeps the word refused in place of the command, so the loop below can check that
    // the text appears nowhere.
    EXPECT_EQ(std::count(t.begin(), t.end(), "refused"), 1);
    for (const std::string& line : t) EXPECT_EQ(line.find("A | B"), std::string::npos) << line;
    ctrl.Unadvise(&editor);
    project.themes[0].name = "Strade|ARC";
    project.themes[2].name = "Pozzi#2";
    ctrl.ClearQzlTrace();
    ASSERT_TRUE(ctrl.ConnectToVelk("0\nM"));
    for (const std::string& line : ctrl.QzlTrace()) {
        EXPECT_EQ(line.find("Strade|ARC"), std::string::npos) << line;
        EXPECT_EQ(line.find("Pozzi#2"), std::string::npos) << line;
    }
    // The theme still has a node and an item, but its requests were refused, so no legend children
    // could be filled in.
    EXPECT_TRUE(tree.GetChildItem(Node("Strade|ARC")->item) == nullptr);

    // A reply that is not a number, or no engine at all: the fixed items.
    project.numThemesReply = "molti";
    ASSERT_TRUE(ctrl.ConnectToVelk("0\nM"));
    EXPECT_EQ(ctrl.Nodes().size(), 0u);
    EXPECT_EQ(Children(tree.GetRootItem()), std::vector<std::string>{"Modello 3D di base"});
    engine.reset();
    // A new control with no window attached works on its own tree. Two items remain, the root and
    // the base-model branch, and the server type is still set to 4.
    CPindraCtrl silent;
    ASSERT_TRUE(silent.ConnectToVelk(""));
    EXPECT_EQ(silent.Tree().GetCount(), 2);
    EXPECT_EQ(silent.GetServerType(), 4);
}

// A host connected by dispatch: events arrive by id, and the legend edit's
// outs written by the host come back to the catalogue.
TEST_F(Velk, LegendEditThroughADispatchSink)
{
    struct Host : IDispatch {
        std::vector<DISPID> ids;
        std::string seen;
        HRESULT GetIDOfName(const char*, DISPID*) override { return DISP_E_UNKNOWNNAME; }
        HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& a, COleVariant*) override
        {
            EXPECT_EQ(flags, DISPATCH_METHOD);
            ids.push_back(id);
            if (id != 4) return S_OK;
            EXPECT_EQ(a.size(), 5u);
            CString theme, description;
            long color = 0, thickness = 0, kind = 0;
            DispArgToString(a[0], &theme);
            DispArgToLong(a[1], &color);
            DispArgToString(a[2], &description);
            DispArgToLong(a[3], &thickness);
            DispArgToLong(a[4], &kind);
            // The text is built before the two by-reference arguments are overwritten. Thickness
            // and kind are left as they came, so the colour command later repeats 3 and 1.
            seen = std::string(theme.c_str()) + ":" + std::to_string(color) + ":" + description.c_str() + ":" +
                   std::to_string(thickness) + ":" + std::to_string(kind);
            *a[1].byRef = COleVariant(long(0x00FF8000));
            *a[2].byRef = COleVariant("Autostrade A1");
            return S_OK;
        }
    } host;
    // The fixture's log is taken off so that the host is the only listener; otherwise
    // Events().Empty() could not hold at the end.
    ctrl.Unadvise(&log);
    uint32_t cookie = 0;
    // The reference selects the two-argument Advise of IDispatch, which hands back a cookie,
    // instead of the one-argument form used for event logs.
    IDispatch& asDispatch = ctrl;
    ASSERT_EQ(asDispatch.Advise(&host, &cookie), S_OK);
    ASSERT_TRUE(ctrl.ConnectToVelk("0\nM"));
    HTREEITEM motorways = Child(Node("Strade")->item, 0);
    host.ids.clear();
    ctrl.ClearQzlTrace();
    window.cursor = tree.IconPoint(motorways);
    EXPECT_EQ(ctrl.OnTreeDblClick(), 1);
    EXPECT_EQ(host.seen, "Strade:" + std::to_string(200 | 30 << 8 | 40 << 16) + ":Autostrade:3:1");
    std::vector<std::string> commands = Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], "LEGEND_CHANGE_COLOR |Strade| ARC 1 0 128 255 3 1");
    EXPECT_EQ(commands[1], "LEGEND_CHANGE_DESCRIPTION |Strade| ARC 1 |Autostrade A1|");
    EXPECT_EQ(host.ids, (std::vector<DISPID>{4, 3}));

    // Unadvised: the next edit reaches nobody and changes nothing.
    EXPECT_EQ(asDispatch.Unadvise(cookie), S_OK);
    EXPECT_EQ(asDispatch.Unadvise(cookie), CONNECT_E_NOCONNECTION);
    EXPECT_TRUE(ctrl.Events().Empty());
    host.ids.clear();
    EXPECT_EQ(ctrl.OnTreeDblClick(), 1);
    EXPECT_TRUE(host.ids.empty());
}
