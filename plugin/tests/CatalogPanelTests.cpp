// The catalogue panel, theme labels, interface modes, the double viewer, the
// vector panel with its splitters and full screen, against recording
// stand-ins of the hosted controls (a scripted viewer where answers matter)
// and the control's own profile.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QMenu>
#include <QToolButton>

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "BitmapHandles.h"
#include "CustomTabCtrl.h"
#include "ExtFileDialog.h"
#include "HostIni.h"
#include "Home.h"
#include "PluginMessageBox.h"
#include "PluginResources.h"
#include "PluginSettings.h"
#include "PluginTestSupport.h"
#include "PrivateProfile.h"
#include "SorvexIEpluginCtrl.h"
#include "SplitterBar.h"
#include "WindowTimers.h"

namespace fs = std::filesystem;
using plugin::ThemeLabelPoiSet;
using plugin::ThemeLabelRecord;

namespace {

// Profile file the control reads when it is constructed and rewrites as modes and panel sizes
// change. Tests that need a starting value write it here before creating the control, because a
// later write would not reach a control that already exists.
fs::path ProfileIni() { return vortana::ProfileFolder() / "Vortana3Dplugin.INI"; }

std::string ProfileValue(const char* key)
{
    return std::string(static_cast<const char*>(plugin::GetProfileString(key, "<none>")));
}

// A viewer whose answers follow the arguments: the terrain height is -200
// west of x = 0 and 10 elsewhere; POIaddHBITMAP fails for ids that are
// multiples of 7. Every call is kept.
class CScriptedViewer : public IDispatch {
public:
    // Arguments are kept as copies, so a test can inspect them after the call has returned. The
    // bitmap size has to be taken during the call, because the handle no longer resolves
    // afterwards.
    struct Call {
        DISPID id;
        std::vector<COleVariant> args;
        int bitmapWidth = 0;  // of the bitmap handle while the call lasted
        int bitmapHeight = 0;
    };
    // One list serves all instances, so calls to the first and second viewer land in the same
    // sequence. Tests clear it just before the pass they want to count.
    static std::vector<Call>& Calls()
    {
        static std::vector<Call> calls;
        return calls;
    }
    HRESULT GetIDOfName(const char*, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Advise(IDispatch*, uint32_t* cookie) override
    {
        if (cookie) *cookie = 1;
        return S_OK;
    }
    HRESULT Unadvise(uint32_t) override { return S_OK; }
    // The call is logged before it is answered, so refused calls are counted too. An id without a
    // branch below gets an empty result and S_OK.
    HRESULT Invoke(DISPID id, uint16_t, std::vector<DispArg>& args, COleVariant* result) override
    {
        Call c{id, {}};
        for (auto& a : args) c.args.push_back(a.value);
        Calls().push_back(c);
        COleVariant r;
        if (id == 14) r = COleVariant(long(60));
        if (id == 113) {
            double x = 0;
            DispArgToDouble(args[0], &x);
            r = COleVariant(x < 0 ? -200.0 : 10.0);
        }
        if (id == 137) {
            long poi = 0, handle = 0;
            DispArgToLong(args[0], &poi);
            DispArgToLong(args[6], &handle);
            // The entry is already in the list as a copy of c, so the bitmap size has to be
            // written to the stored entry; changing c here would be lost.
            if (const VortanaBitmap* b = vortana::com::BitmapFromHandle(handle)) {
                Calls().back().bitmapWidth = b->width;
                Calls().back().bitmapHeight = b->height;
            }
            r = COleVariant(poi % 7 != 0);
        }
        if (id == 131) r = COleVariant(true);
        // A caller that wants no answer passes a null result; its call is still recorded above.
        if (result) *result = r;
        return S_OK;
    }
};

// A catalogue answering its layer lists and answering TRUE to every call.
struct CatalogueAnswers {
    // Both lists are static, so a test can change the answer after the control has created its
    // catalogues. SetUp empties them, which keeps one test's layers out of the next.
    static std::string& Visible()
    {
        static std::string s;
        return s;
    }
    static std::string& Unvisible()
    {
        static std::string s;
        return s;
    }
};

// Only the two list ids have their own answer. Nothing is recorded here; tests follow the
// catalogue through the dispatch trace instead.
class CScriptedCatalogue : public IDispatch {
public:
    HRESULT GetIDOfName(const char*, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Advise(IDispatch*, uint32_t* cookie) override
    {
        if (cookie) *cookie = 1;
        return S_OK;
    }
    HRESULT Unadvise(uint32_t) override { return S_OK; }
    HRESULT Invoke(DISPID id, uint16_t, std::vector<DispArg>&, COleVariant* result) override
    {
        if (!result) return S_OK;
        if (id == 3) *result = COleVariant(CatalogueAnswers::Visible().c_str());
        else if (id == 4) *result = COleVariant(CatalogueAnswers::Unvisible().c_str());
        else *result = COleVariant(true);
        return S_OK;
    }
};

// The overlay-data panel as the catalogue panel sees it: a list of themes
// with kinds, flags and label sets, and the answers of its editors.
class CFakeOverlayPanel : public plugin::IOverlayThemePanel {
public:
    // The menu and legend tests give these numbers their meaning: kind 2 makes the legend editor
    // offer line styles and kind 1 point symbols, while kind 0 with flag 0 gets the short menu of
    // a map-service layer.
    struct Theme {
        std::string name;
        int kind = 1;
        int flag = 1;
        std::unique_ptr<ThemeLabelPoiSet> labels;
    };
    std::vector<Theme> themes;
    // Editor, folder and project calls in the order they arrive. Tests compare the whole vector,
    // so an extra call or a changed order fails them.
    std::vector<std::string> calls;
    // Returned by every editor, load and save call. Setting it to FALSE plays a cancelled or
    // failed operation, after which the control must not go on to the follow-up steps.
    BOOL answer = TRUE;

    // The theme's label set, null for a theme without labels.
    ThemeLabelPoiSet* Add(const char* name, int kind, int flag, bool withLabels)
    {
        // The set lives on the heap behind a unique_ptr, so the returned pointer and references
        // made from it stay valid when a later Add makes the vector reallocate and move its
        // themes.
        themes.push_back({name, kind, flag, withLabels ? std::make_unique<ThemeLabelPoiSet>() : nullptr});
        return themes.back().labels.get();
    }
    // The comparison ignores case, so "COMUNI" from a catalogue list finds the theme added as
    // "Comuni". The answer is -1 for an unknown name, and callers must check for it because the
    // getters below index without a range test.
    int FindTheme(const char* theme) override
    {
        for (size_t i = 0; i < themes.size(); ++i)
            if (strcasecmp(themes[i].name.c_str(), theme) == 0) return int(i);
        return -1;
    }
    int GetThemeKind(int i) override { return themes[size_t(i)].kind; }
    int GetThemeFlag(int i) override { return themes[size_t(i)].flag; }
    ThemeLabelPoiSet* GetThemeLabels(int i) override { return themes[size_t(i)].labels.get(); }
    void SetFolderToSave(const CString& folder) override { calls.push_back("folder " + std::string(folder)); }
    BOOL EditThemeLegend(const char* t) override { return Note("legend", t); }
    BOOL EditThemeLabels(const char* t) override { return Note("labels", t); }
    BOOL EditThemeIdentify(const char* t) override { return Note("links", t); }
    // Title and description are filled in whatever the answer is, so a test can follow these two
    // texts to the catalogue call that receives them.
    BOOL EditThemeProperties(const char* t, CString* title, CString* description) override
    {
        *title = "Titolo";
        *description = "Descrizione";
        return Note("properties", t);
    }
    BOOL SaveThemeLegend(const char* t, const char* path) override { return Note("save-legend", t, path); }
    BOOL LoadThemeLegend(const char* t, const char* path) override { return Note("load-legend", t, path); }
    BOOL SaveProject(const char* folder) override { return Note("save-project", folder); }

private:
    // Builds one line from the verb and its one or two arguments, separated by blanks, such as
    // "save-legend Fiumi /tmp/x.lgn". The line is logged even when the answer is FALSE.
    BOOL Note(const char* what, const char* a, const char* b = nullptr)
    {
        calls.push_back(std::string(what) + " " + a + (b ? std::string(" ") + b : std::string()));
        return answer;
    }
};

// Gives each test a fresh profile, fake timers and a cleared trace. Tests call Make, drive the
// control's handlers directly and then read the effects from the trace, the profile, the widgets
// and the overlay panel.
class CatalogPanel : public ::testing::Test {
protected:
    // The application object comes first, since widgets cannot exist without it. The profile is
    // removed before any control is built, otherwise modes or widths left by an earlier run would
    // be loaded.
    void SetUp() override
    {
        TestApp();
        std::error_code ec;
        fs::remove(ProfileIni(), ec);
        // Registration is repeated for each test because UseScriptedViewer and
        // UseScriptedCatalogue register other factories under class names the control hosts, and
        // that would otherwise carry over into the next test.
        HostedStandIns::Register();
        CatalogueAnswers::Visible().clear();
        CatalogueAnswers::Unvisible().clear();
        // Answers every message box with 1 at once, so no test waits for a click. A test that
        // wants to read the text installs its own hook for a while.
        plugin::SetMessageBoxHook([](const CString&, const CString&, int) { return 1; });
    }
    void TearDown() override
    {
        plugin::SetMessageBoxHook(nullptr);
        std::error_code ec;
        fs::remove(ProfileIni(), ec);
    }
    // Call it before Make: the control creates its viewers while its window is being built, and a
    // class registered later would not replace them.
    static void UseScriptedViewer()
    {
        vortana::com::RegisterControlClass({"VORTANA3DVIEWER.Vortana3DViewerCtrl.1",
                                            "{BB87DBD7-41CE-4D0A-9E90-FD78A9750BB8}",
                                            [] { return std::unique_ptr<IDispatch>(new CScriptedViewer); }});
        CScriptedViewer::Calls().clear();
    }
    static void UseScriptedCatalogue()
    {
        vortana::com::RegisterControlClass({"PINDRA.PindraCtrl.1", "{16AF8BD2-EEE3-4524-BBFE-9FEF6B0D4B72}",
                                            [] { return std::unique_ptr<IDispatch>(new CScriptedCatalogue); }});
    }
    // The control in a window of the given size, initial update run.
    std::unique_ptr<CSorvexIEpluginCtrl> Make(int w = 1200, int h = 800)
    {
        // The fake timers are set before the window is created, so timers started during creation
        // go to them as well. The container is made once and reused, which lets a test build
        // several controls one after another.
        auto ctrl = std::make_unique<CSorvexIEpluginCtrl>();
        ctrl->SetTimers(&timers);
        if (!container) container = std::make_unique<QWidget>();
        container->resize(w, h);
        EXPECT_TRUE(ctrl->CreateControlWindow(container.get(), QRect(0, 0, w, h)));
        QCoreApplication::processEvents();
        // Creation itself makes dispatch calls. Clearing the trace here means a test sees only
        // what its own actions caused, and checks for an empty trace become possible.
        plugin::ClearDispatchTrace();
        return ctrl;
    }
    // Keeps the trace lines that start with prefix, in call order. A line starts with the child's
    // id: 5001 and 5005 are the first and second viewer, 5003 and 5006 their catalogues. Ending
    // the prefix with "(" stops a member number from matching a longer one.
    static std::vector<std::string> Lines(const char* prefix)
    {
        std::vector<std::string> out;
        for (const auto& l : TraceLines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // Needs the complete line, arguments included, and says nothing about order or repetition.
    // Where those matter, tests use Lines with back(), size() or a whole-vector comparison.
    static bool Has(const std::string& line)
    {
        const auto lines = TraceLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The timers and the container belong to the fixture while the control is a local of the test
    // body. The control is therefore destroyed first, and neither its timers nor its parent window
    // disappear under it.
    CTickTimers timers;
    std::unique_ptr<QWidget> container;
};

// Goes through QIcon at 16 by 16, the same way the tests read a button's icon, so that equal
// pictures compare equal pixel by pixel. A missing resource gives a null image.
QImage IconImage(int number)
{
    std::vector<uint8_t> bytes;
    if (!plugin::LoadResourceBytes(number, "ICON", bytes)) return QImage();
    QPixmap pm;
    pm.loadFromData(bytes.data(), static_cast<uint>(bytes.size()));
    return QIcon(pm).pixmap(16, 16).toImage();
}

}  // namespace

// --- interface modes -----------------------------------------------------------

TEST_F(CatalogPanel, InterfaceModesActOnceAndWriteTheirProfileValues)
{
    auto ctrl = Make();
    // Normal while normal: nothing.
    ctrl->OnInterfaceNormal();
    EXPECT_TRUE(TraceLines().empty());
    EXPECT_EQ(ProfileValue("InterfaceEditing"), "<none>");

    ctrl->OnInterfaceTouch();
    EXPECT_TRUE(ctrl->IsTouchInterface());
    EXPECT_EQ(ProfileValue("InterfaceTouch"), "1");
    EXPECT_EQ(ProfileValue("InterfaceEditing"), "<none>");  // touch writes only its own value
    EXPECT_TRUE(Has("5001 put 21(0.333333)"));
    EXPECT_TRUE(Has("5005 put 21(0.333333)"));
    // The last write counts, because one mode change may set member 41 more than once. The return
    // to normal below writes 0 first and ends with 999.
    EXPECT_EQ(Lines("5001 put 41").back(), "5001 put 41(-999)");
    ASSERT_TRUE(ctrl->GetDlgItem(249));
    EXPECT_FALSE(ctrl->GetDlgItem(249)->isHidden());

    // The second touch does nothing at all.
    plugin::ClearDispatchTrace();
    // The handler returns early when the mode is already active, so even values that would not
    // change are not sent to the viewers again.
    ctrl->OnInterfaceTouch();
    EXPECT_TRUE(TraceLines().empty());

    // Back to normal: both values 0, the viewers reset, the layout code last.
    ctrl->OnInterfaceNormal();
    EXPECT_FALSE(ctrl->IsTouchInterface());
    EXPECT_FALSE(ctrl->IsEditingInterface());
    EXPECT_EQ(ProfileValue("InterfaceEditing"), "0");
    EXPECT_EQ(ProfileValue("InterfaceTouch"), "0");
    for (const char* l : {"5001 put 21(1)", "5005 put 21(1)", "5001 put 41(0)", "5005 put 41(0)"})
        EXPECT_TRUE(Has(l)) << l;
    EXPECT_EQ(Lines("5001 put 41").back(), "5001 put 41(999)");
}

TEST_F(CatalogPanel, TouchFromEditingLeavesTheEditingValueInTheProfile)
{
    auto ctrl = Make();
    ctrl->OnInterfaceEditing();
    EXPECT_TRUE(ctrl->IsEditingInterface());
    EXPECT_EQ(ProfileValue("InterfaceEditing"), "1");
    EXPECT_EQ(ProfileValue("InterfaceTouch"), "0");
    plugin::ClearDispatchTrace();
    ctrl->OnInterfaceEditing();  // already editing
    EXPECT_TRUE(TraceLines().empty());

    ctrl->OnInterfaceTouch();
    EXPECT_FALSE(ctrl->IsEditingInterface());
    EXPECT_TRUE(ctrl->IsTouchInterface());
    // Both keys now hold "1", because touch does not reset the editing key. Loading the profile
    // must therefore let touch win, or the next control would start in two modes at once.
    EXPECT_EQ(ProfileValue("InterfaceEditing"), "1");
    EXPECT_EQ(ProfileValue("InterfaceTouch"), "1");
    // A new control starts in the touch interface, not in editing.
    auto again = std::make_unique<CSorvexIEpluginCtrl>();
    EXPECT_TRUE(again->IsTouchInterface());
    EXPECT_FALSE(again->IsEditingInterface());
}

TEST_F(CatalogPanel, DoubleViewerSplitsTheViewAndDisablesSavingMoviesAndWhiteboard)
{
    // Written before Make so that the control starts with the vector panel open; the catalogue and
    // tab strip geometry checked below belongs to that panel.
    vortana::ProfileWriteString(ProfileIni().c_str(), "Settings", "VectorOpen", "1");
    auto ctrl = Make();
    QWidget* v1 = ctrl->Viewer1().GetSafeHwnd();
    QWidget* v2 = ctrl->Viewer2().GetSafeHwnd();
    ASSERT_TRUE(v1 && v2);
    // Taken before the split as the reference for both directions: the halves are computed from
    // it, and closing the double viewer must restore exactly this rectangle.
    const QRect whole = v1->geometry();

    ctrl->OnDoubleViewer();
    EXPECT_TRUE(ctrl->IsSideBySide());
    for (int id : {214, 236, 248}) EXPECT_FALSE(ctrl->GetDlgItem(id)->isEnabled()) << id;
    // The left half gives up 4 pixels as a gap and the right one starts at the middle. A view 1000
    // wide at x = 0 gives 0 to 495 and 500 to 999. With an odd width of 1001 the right viewer gets
    // the extra pixel, since its right edge must match the whole.
    EXPECT_EQ(v1->geometry(), QRect(whole.x(), whole.y(), whole.width() / 2 - 4, whole.height()));
    EXPECT_EQ(v2->geometry().x(), whole.x() + whole.width() / 2);
    EXPECT_EQ(v2->geometry().right(), whole.right());
    EXPECT_FALSE(v2->isHidden());
    EXPECT_TRUE(Has("5005 put 42(TRUE)"));
    EXPECT_EQ(Lines("5001 put 41").back(), "5001 put 41(-999)");
    ASSERT_TRUE(ctrl->TabStrip());
    EXPECT_FALSE(ctrl->TabStrip()->isHidden());
    const QRect cat = ctrl->Catalog1().GetSafeHwnd()->geometry();
    EXPECT_EQ(ctrl->TabStrip()->geometry(), QRect(cat.x(), cat.y() + cat.height(), cat.width(), 20));
    EXPECT_EQ(ctrl->Catalog2().GetSafeHwnd()->geometry(), cat);
    // The catalogue ends 26 pixels above the description area, leaving room for the 20 pixel tab
    // strip. Once the double viewer is closed the distance is 1, so the catalogue grows by 25
    // pixels.
    EXPECT_EQ(cat.y() + cat.height(), ctrl->Surface().view.b - ctrl->GetVectorStaticHeight() - 26);

    // Leaves the second tab selected on purpose. Closing the double viewer has to go back to tab 0
    // and show the first catalogue, otherwise the panel would be left on the catalogue of a hidden
    // viewer.
    ctrl->TabStrip()->SetCurSel(1);
    plugin::ClearDispatchTrace();
    ctrl->OnDoubleViewer();
    EXPECT_FALSE(ctrl->IsSideBySide());
    for (int id : {214, 236, 248}) EXPECT_TRUE(ctrl->GetDlgItem(id)->isEnabled()) << id;
    EXPECT_EQ(v1->geometry(), whole);
    EXPECT_TRUE(v2->isHidden());
    EXPECT_TRUE(Has("5005 put 42(FALSE)"));
    EXPECT_EQ(Lines("5001 put 41").back(), "5001 put 41(999)");
    EXPECT_EQ(ctrl->TabStrip()->GetCurSel(), 0);
    EXPECT_TRUE(ctrl->TabStrip()->isHidden());
    EXPECT_FALSE(ctrl->Catalog1().GetSafeHwnd()->isHidden());
    EXPECT_TRUE(ctrl->Catalog2().GetSafeHwnd()->isHidden());
    const QRect c1 = ctrl->Catalog1().GetSafeHwnd()->geometry();
    EXPECT_EQ(c1.y() + c1.height(), ctrl->Surface().view.b - ctrl->GetVectorStaticHeight() - 1);
}

TEST_F(CatalogPanel, SplittersStoreWidthAndStaticHeight)
{
    vortana::ProfileWriteString(ProfileIni().c_str(), "Settings", "VectorOpen", "1");
    auto ctrl = Make();
    ASSERT_TRUE(ctrl->SplitterVertical() && ctrl->SplitterHorizontal());
    QWidget* text = ctrl->GetDlgItem(266);
    ASSERT_TRUE(text);
    // Measured once and used for all cases: dragging the horizontal bar moves the top of the
    // description area while its bottom edge stays. The height is the distance from the bar to
    // this edge, and a bar at or below it gives 0, not a negative height.
    const int bottom = text->y() + text->height();
    struct Case {
        int y;
        int expected;
    } cases[] = {{bottom - 120, 120}, {bottom, 0}, {bottom + 40, 0}};
    for (const Case& c : cases) {
        // The handler takes screen coordinates, so the position inside the control is converted
        // first. It is converted again for each case from the control's current place on the
        // screen.
        const int screenY = ctrl->mapToGlobal(QPoint(0, c.y)).y();
        EXPECT_EQ(ctrl->OnSplitterMoved(screenY, reinterpret_cast<intptr_t>(ctrl->SplitterHorizontal())), 0);
        EXPECT_EQ(ctrl->GetVectorStaticHeight(), c.expected) << c.y;
        EXPECT_EQ(ProfileValue("VectorStaticHeight"), std::to_string(c.expected));
        text = ctrl->GetDlgItem(266);
    }
    // The vertical bar through the notification the bar itself sends.
    const int screenX = ctrl->mapToGlobal(QPoint(ctrl->width() - 300, 0)).x();
    // The panel lies at the right edge, so its width is what remains to the right of the bar: in a
    // control 1200 wide, a bar at x = 900 gives 300.
    ctrl->OnControlNotify(kMsgSplitterMoved, screenX, reinterpret_cast<intptr_t>(ctrl->SplitterVertical()));
    EXPECT_EQ(ctrl->GetVectorWidth(), 300);
    EXPECT_EQ(ProfileValue("VectorWidth"), "300");
    // Another window's message changes nothing.
    ctrl->OnSplitterMoved(screenX - 50, reinterpret_cast<intptr_t>(ctrl.get()));
    EXPECT_EQ(ctrl->GetVectorWidth(), 300);
}

TEST_F(CatalogPanel, VectorPanelShowsOnlyTheButtonsThatFitAndHidesEverythingWhenClosed)
{
    for (long serverType : {1L, 4L}) {
        std::error_code ec;
        // Closing the panel at the end of the first round stores VectorOpen as "0". Removing the
        // file gives the second server type the same start as the first.
        fs::remove(ProfileIni(), ec);
        // A panel so narrow that the row of buttons runs past the right edge.
        vortana::ProfileWriteString(ProfileIni().c_str(), "Settings", "VectorWidth", "150");
        auto ctrl = Make();
        ctrl->SetCatalogConnection("", serverType, "", "", 1, 60, "");
        ctrl->OnVectorPanel();
        EXPECT_TRUE(ctrl->IsVectorOpen());
        EXPECT_EQ(ProfileValue("VectorOpen"), "1");
        int shown = 0, hidden = 0;
        for (int id : {228, 229, 226, 227, 224, 225, 257}) {
            QWidget* b = ctrl->GetDlgItem(id);
            ASSERT_TRUE(b);
            // A button needs more than 6 pixels between its right edge and the control's. At width
            // 1200 one ending at 1193 leaves 7 and is shown, one ending at 1194 leaves 6 and is
            // hidden. Button 228 is also hidden for server type 4, however much room there is.
            const bool fits = ctrl->width() - (b->x() + b->width()) > 6 && !(id == 228 && serverType == 4);
            EXPECT_EQ(!b->isHidden(), fits) << id << " type " << serverType;
            (fits ? shown : hidden)++;
        }
        // Makes sure that the narrow width really splits the row. If all buttons fitted or none
        // did, the loop above would pass without having tested the limit.
        EXPECT_GT(shown, 0);
        EXPECT_GT(hidden, 0);
        EXPECT_FALSE(ctrl->SplitterVertical()->isHidden());
        EXPECT_FALSE(ctrl->SplitterHorizontal()->isHidden());
        EXPECT_FALSE(ctrl->GetDlgItem(266)->isHidden());
        EXPECT_TRUE(ctrl->TabStrip()->isHidden());  // only with the double viewer
        EXPECT_FALSE(ctrl->Catalog1().GetSafeHwnd()->isHidden());

        ctrl->OnVectorPanel();
        EXPECT_EQ(ProfileValue("VectorOpen"), "0");
        for (int id : {228, 229, 226, 227, 224, 225, 257, 266}) EXPECT_TRUE(ctrl->GetDlgItem(id)->isHidden()) << id;
        EXPECT_TRUE(ctrl->SplitterVertical()->isHidden());
        EXPECT_TRUE(ctrl->SplitterHorizontal()->isHidden());
        EXPECT_TRUE(ctrl->Catalog1().GetSafeHwnd()->isHidden());
        EXPECT_TRUE(ctrl->Catalog2().GetSafeHwnd()->isHidden());
    }
}

TEST_F(CatalogPanel, FullScreenMovesTheFlightDisplayAndSwapsThePicture)
{
    auto ctrl = Make();
    auto* b = qobject_cast<QToolButton*>(ctrl->GetDlgItem(249));
    ASSERT_TRUE(b);
    ctrl->OnFullScreen();
    EXPECT_FALSE(ctrl->IsConsoleShown());
    // Comparing the whole vector proves that member 40 was written exactly once: -60 when the
    // console goes, 0 when it returns.
    EXPECT_EQ(Lines("5001 put 40"), std::vector<std::string>{"5001 put 40(-60)"});
    EXPECT_FALSE(b->isChecked());
    EXPECT_FALSE(b->isHidden());
    EXPECT_EQ(b->icon().pixmap(16, 16).toImage(), IconImage(369));
    plugin::ClearDispatchTrace();
    ctrl->OnFullScreen();
    EXPECT_TRUE(ctrl->IsConsoleShown());
    EXPECT_EQ(Lines("5001 put 40"), std::vector<std::string>{"5001 put 40(0)"});
    EXPECT_TRUE(b->isChecked());
    EXPECT_EQ(b->icon().pixmap(16, 16).toImage(), IconImage(368));
    // Without this check the picture comparisons could pass for the wrong reason: two icons that
    // failed to load would both be null images and equal each other.
    EXPECT_NE(IconImage(368), IconImage(369));
}

// --- connection and catalogue events -------------------------------------------------

TEST_F(CatalogPanel, SetCatalogConnectionConnectsByServerType)
{
    struct Case {
        const char* url;
        long type;
        std::vector<std::string> expected;  // connect calls of either catalogue
    } cases[] = {
        {"", 1, {}},
        {"http://127.0.0.1/wms", 1, {"5003 call 5(\"http://127.0.0.1/wms\")"}},
        {"http://127.0.0.1/p", 2, {"5003 call 11(\"http://127.0.0.1/p\", \"dorev\", ***)"}},
        {"http://127.0.0.1/m", 3, {"5003 call 12(\"http://127.0.0.1/m\")"}},
        {"vector", 4, {"5003 call 13(\"0\")", "5006 call 13(\"0\")"}},
        // The local vector project needs no address.
        {"", 4, {"5003 call 13(\"0\")", "5006 call 13(\"0\")"}},
        {"http://127.0.0.1/wms", 0, {}},
        {"http://127.0.0.1/wms", 5, {}},
    };
    auto ctrl = Make();
    for (const Case& c : cases) {
        plugin::ClearDispatchTrace();
        // Password and help path are given in every case so the loop below can search the whole
        // trace for them. The password may appear only as *** in connect calls, and the help path
        // not at all.
        EXPECT_TRUE(ctrl->SetCatalogConnection(c.url, c.type, "/doc/aiuto.pdf", "pa55word", 2, 75, "EPSG:32632"));
        std::vector<std::string> connects;
        for (const auto& l : TraceLines()) {
            EXPECT_EQ(l.find("pa55word"), std::string::npos) << l;
            EXPECT_EQ(l.find("aiuto"), std::string::npos) << l;
            // Only connect calls are collected, since a connection also sends settings to other
            // members. Any call to 5006 counts, so an unexpected connection of the second
            // catalogue shows up for server types 1 to 3.
            for (const char* p : {"5003 call 5(", "5003 call 11(", "5003 call 12(", "5003 call 13(", "5006 call"})
                if (l.rfind(p, 0) == 0) connects.push_back(l);
        }
        EXPECT_EQ(connects, c.expected) << c.url << " " << c.type;
        // Settings and the help document are kept whatever was connected.
        EXPECT_EQ(ctrl->GetServerType(), c.type);
        EXPECT_STREQ(ctrl->GetHelpDocument(), "/doc/aiuto.pdf");
        EXPECT_STREQ(ctrl->GetServerUser(), "dorev");
        EXPECT_TRUE(ctrl->HasServerPassword());
    }
    // Before the catalogue exists nothing is connected, and the answer is TRUE.
    CSorvexIEpluginCtrl bare;
    plugin::ClearDispatchTrace();
    EXPECT_TRUE(bare.SetCatalogConnection("http://127.0.0.1/wms", 1, "h", "p", 1, 60, ""));
    EXPECT_TRUE(TraceLines().empty());
    EXPECT_STREQ(bare.GetHelpDocument(), "h");
}

// The help button without a help address names the key and the file.
TEST_F(CatalogPanel, HelpAndServerCatalogueWithoutAnAddressNameTheSetting)
{
    auto ctrl = Make();
    std::vector<std::string> messages;
    plugin::SetMessageBoxHook([&](const CString& text, const CString&, int) {
        messages.push_back(text.c_str());
        return 1;
    });
    EXPECT_TRUE(ctrl->SetCatalogConnection("", 4, "", "", 3, 60, ""));
    ctrl->OnHelp();
    // The hook above holds a reference to the local messages vector. Putting the plain one back
    // keeps it from being used after the test ends, and keeps boxes from the calls below out of
    // the list.
    plugin::SetMessageBoxHook([](const CString&, const CString&, int) { return 1; });
    ASSERT_EQ(messages.size(), 1u);
    // The message must name the file the user can actually edit: the launcher's ini if there is
    // one, otherwise the place where Vortana3D.ini would be written.
    CString ini = plugin::LauncherIniPath();
    if (ini.IsEmpty()) ini = HostIniWritePath("Vortana3D.ini");
    EXPECT_EQ(messages[0], "Nessun manuale configurato: impostare la chiave HelpURL nella sezione [Vortana3D] del file " +
                               std::string(static_cast<const char*>(ini)) + ".");
    // A server catalogue without its address says which key it lacks; the
    // local vector project needs none.
    for (long type : {1L, 2L, 3L, 4L}) {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(ctrl->SetCatalogConnection("", type, "", "", 3, 60, ""));
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string said = "il catalogo del server (ServerType " + std::to_string(type) +
                                 ") resta vuoto: manca la chiave ServerURL nella sezione [Vortana3D] del file " +
                                 std::string(static_cast<const char*>(ini));
        // Compares two truths, so it works both ways: for types 1 to 3 the text must be there, and
        // for type 4 its presence would be the failure.
        EXPECT_EQ(err.find(said) != std::string::npos, type != 4) << err;
    }
}

TEST_F(CatalogPanel, SelectAndExpandTargetTheCatalogueOfTheTab)
{
    auto ctrl = Make();
    struct Case {
        bool doubleViewer;
        int tab;
        // With a single viewer the selected tab is ignored: the second case has tab 1 selected and
        // still expects 5003. Only the double viewer with tab 1 leads to 5006.
        const char* target;
    } cases[] = {{false, 0, "5003"}, {false, 1, "5003"}, {true, 0, "5003"}, {true, 1, "5006"}};
    for (const Case& c : cases) {
        // OnDoubleViewer toggles, so it is called only when the state differs from the case. The
        // tab is selected afterwards, because closing the double viewer sets the selection back to
        // 0.
        if (ctrl->IsSideBySide() != c.doubleViewer) ctrl->OnDoubleViewer();
        ctrl->TabStrip()->SetCurSel(c.tab);
        plugin::ClearDispatchTrace();
        ctrl->OnSelectAllThemes();
        ctrl->OnSelectNoThemes();
        ctrl->OnExpandThemes();
        ctrl->OnCollapseThemes();
        const std::string t = c.target;
        const std::vector<std::string> expected = {t + " call 6()", t + " call 7()", t + " call 8()", t + " call 9()"};
        std::vector<std::string> got;
        for (const auto& l : TraceLines())
            if (l.rfind("5003 call", 0) == 0 || l.rfind("5006 call", 0) == 0) got.push_back(l);
        EXPECT_EQ(got, expected) << c.doubleViewer << " " << c.tab;
    }
}

TEST_F(CatalogPanel, TabChangeHoverTextAndVectorSettings)
{
    auto ctrl = Make();
    ctrl->OnCatalogTabChanged(1);
    EXPECT_TRUE(ctrl->Catalog1().GetSafeHwnd()->isHidden());
    EXPECT_FALSE(ctrl->Catalog2().GetSafeHwnd()->isHidden());
    ctrl->OnCatalogTabChanged(0);
    EXPECT_FALSE(ctrl->Catalog1().GetSafeHwnd()->isHidden());
    EXPECT_TRUE(ctrl->Catalog2().GetSafeHwnd()->isHidden());

    // The hover texts arrive as catalogue events.
    std::vector<DispArg> args = {DispArg(COleVariant("roads")), DispArg(COleVariant("Strade")),
                                 DispArg(COleVariant("Rete stradale"))};
    // Event 1 carries name, title and description, and only the last two are displayed, as
    // "title:" and the description on the next line. It comes from 5006 here and event 2 from
    // 5003, so both catalogues feed the same label.
    ctrl->OnChildEvent(5006, 1, args);
    auto* text = qobject_cast<QLabel*>(ctrl->GetDlgItem(266));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("Strade:\nRete stradale"));
    std::vector<DispArg> none;
    ctrl->OnChildEvent(5003, 2, none);
    // The label is reset to a single blank, not to an empty text.
    EXPECT_EQ(text->text(), QStringLiteral(" "));

    ctrl->OnVectorSettings();
    EXPECT_TRUE(timers.IsRunning(1006));
    EXPECT_EQ(timers.Period(1006), 100);
}

TEST_F(CatalogPanel, ThemesChangedDrapesOneViewerClearsTheOtherAndDropsHiddenLabels)
{
    // Must run before Make, which creates the catalogues. The viewers stay the ordinary recording
    // ones, so the drape calls can be read from the trace.
    UseScriptedCatalogue();
    auto ctrl = Make();
    CFakeOverlayPanel panel;
    ThemeLabelPoiSet& hidden = *panel.Add("Comuni", 1, 1, true);
    hidden.shown = true;
    hidden.shownPois = {2000005, 2000006};
    panel.Add("Strade", 2, 1, true);
    ctrl->SetOverlayThemePanel(&panel);
    ctrl->SetCatalogConnection("http://127.0.0.1:1/wms", 1, "", "pa55word", 2, 75, "EPSG:32632");
    // The lists are separated by line breaks and deliberately untidy: different case, names the
    // panel does not know, an empty line and a trailing break. Unknown and empty entries must be
    // passed over without stopping the rest.
    CatalogueAnswers::Visible() = "strade\nnessuno\n";
    CatalogueAnswers::Unvisible() = "COMUNI\n\nsconosciuto";

    for (int child : {5003, 5006}) {
        // The handler empties the set, so the labels are put back for the second catalogue;
        // otherwise that round would find nothing to remove.
        hidden.shown = true;
        hidden.shownPois = {2000005, 2000006};
        plugin::ClearDispatchTrace();
        std::vector<DispArg> none;
        ctrl->OnChildEvent(child, 3, none);
        // Each catalogue drives its own viewer, 5003 with 5001 and 5006 with 5005. The hidden
        // theme's labels are removed from that viewer.
        const std::string mine = child == 5003 ? "5001" : "5005";
        const std::string other = child == 5003 ? "5005" : "5001";
        EXPECT_FALSE(hidden.shown);
        EXPECT_TRUE(hidden.shownPois.empty());
        EXPECT_TRUE(Has(mine + " call 131(2000005)"));
        EXPECT_TRUE(Has(mine + " call 131(2000006)"));
        // The visible list is handed on unchanged, including the unknown name and the trailing
        // break; the panel lookup only decides about labels.
        EXPECT_TRUE(Has(mine + " call 136(\"http://127.0.0.1:1/wms\", 1, \"strade\nnessuno\n\", \"dorev\", ***, 2, 75, "
                               "\"EPSG:32632\")"));
        EXPECT_TRUE(Has(other + " call 136(\"\", 0, \"\", \"\", ***, 0, 0, \"\")"));
        EXPECT_TRUE(panel.themes[1].labels->shown);  // the visible theme's labels are refreshed
        for (const auto& l : TraceLines()) EXPECT_EQ(l.find("pa55word"), std::string::npos) << l;
    }
}

TEST_F(CatalogPanel, RefreshButtonDrapesWhatAMapServerCatalogueTicked)
{
    UseScriptedCatalogue();
    auto ctrl = Make();
    ctrl->SetCatalogConnection("http://127.0.0.1:1", 2, "", "pa55word", 3, 60, "");
    CatalogueAnswers::Visible() = "isola";
    CatalogueAnswers::Unvisible() = "";
    plugin::ClearDispatchTrace();
    // The button takes the same path as a change in the catalogue. With a single viewer it reads
    // the first catalogue, drapes 5001 and clears the drape of 5005.
    ctrl->OnCommand(228);
    EXPECT_TRUE(Has("5001 call 136(\"http://127.0.0.1:1\", 2, \"isola\", \"dorev\", ***, 3, 60, \"\")"));
    EXPECT_TRUE(Has("5005 call 136(\"\", 0, \"\", \"\", ***, 0, 0, \"\")"));
    for (const auto& l : TraceLines()) EXPECT_EQ(l.find("pa55word"), std::string::npos) << l;
}

// --- theme labels -------------------------------------------------------------------

TEST_F(CatalogPanel, LabelPassesStopJustPastTheirBudgets)
{
    UseScriptedViewer();
    auto ctrl = Make();
    struct Case {
        int speedClass;
        // Budgets per pass fall as the speed class number rises. The factor enters the far limit
        // of the labels' range, and the other two bound the removal and adding calls of one pass.
        int factor, removals, additions;
    } cases[] = {{0, 1000, 80, 40}, {1, 500, 40, 18}, {2, 330, 20, 9}, {3, 200, 10, 5}};
    for (const Case& c : cases) {
        const auto budget = plugin::LabelBudgetForSpeedClass(c.speedClass);
        EXPECT_EQ(budget.factor, c.factor);
        ctrl->SetSpeedClassValue(c.speedClass);
        ThemeLabelPoiSet set;
        set.labelSize = 2;
        // All 300 labels can be shown, so only the budget ends the pass. Distances are squares:
        // 10000 is 100 units away, beyond the near limit of 50. The ids leave a remainder of 2
        // when divided by 7, so the scripted viewer refuses none of them.
        for (int i = 0; i < 300; ++i)
            set.labels.push_back({100.0 + i, 50.0, -100000.0, 10000.0 + i, "Etichetta", long(i) * 7 + 2});
        CScriptedViewer::Calls().clear();
        ctrl->ShowThemeLabelPois(ctrl->Viewer1(), set);
        int adds = 0;
        for (const auto& call : CScriptedViewer::Calls()) adds += call.id == 137;
        // The budget is tested after it has been passed, so one more label is added than the
        // number says: 41 for a budget of 40, and 6 for a budget of 5.
        EXPECT_EQ(adds, c.additions + 1) << c.speedClass;
        EXPECT_EQ(int(set.shownPois.size()), c.additions + 1);
        // Everything comes nearer than 50: removals stop just past the budget.
        for (auto& l : set.labels) l.distance = 100.0;
        CScriptedViewer::Calls().clear();
        const size_t shownBefore = set.shownPois.size();
        ctrl->ShowThemeLabelPois(ctrl->Viewer1(), set);
        int removes = 0;
        for (const auto& call : CScriptedViewer::Calls()) removes += call.id == 131;
        // The pass removes one more than its budget, but no more than are shown. In class 0, 41
        // are shown against a possible 81, so all 41 go. The shown count is the smaller one in the
        // other classes too, which is why the next block starts with 30.
        EXPECT_EQ(removes, std::min<int>(int(shownBefore), c.removals + 1)) << c.speedClass;
    }
    // Enough shown labels to exceed the removal budget of the low class.
    ctrl->SetSpeedClassValue(3);
    // The shown ids are entered by hand, because class 3 would add only 6 in one pass. All 30 are
    // too near; a removal budget of 10 takes 11 away and leaves 19.
    ThemeLabelPoiSet many;
    for (int i = 0; i < 30; ++i) {
        many.labels.push_back({1.0, 1.0, 0.0, 1.0, "x", 100 + i});
        many.shownPois.insert(100 + i);
    }
    CScriptedViewer::Calls().clear();
    ctrl->ShowThemeLabelPois(ctrl->Viewer1(), many);
    EXPECT_EQ(many.shownPois.size(), 30u - 11u);
}

TEST_F(CatalogPanel, LabelsInRangeOnTheTerrainAreShownAsTheViewerAnswers)
{
    UseScriptedViewer();
    auto ctrl = Make();
    ctrl->SetSpeedClassValue(0);
    ThemeLabelPoiSet set;
    set.labelSize = 3;
    // Square of the far limit for label size 3 and the class 0 factor of 1000: 4300 units, or
    // 18490000. Label distances are squares as well, so the pass can compare them without taking
    // roots.
    const double F = (3.0 * 1000 + 1300) * (3.0 * 1000 + 1300);
    struct L {
        double x, d;
        long id;
        bool shown;
    } labels[] = {
        {10, 2499.0, 1, false},   // nearer than 50
        {10, 2500.0, 2, true},    // just at 50
        {10, F - 1, 3, true},     // inside the far limit
        {10, F, 4, false},        // at the far limit: never shown
        {-10, 10000.0, 5, false}, // below the terrain threshold
        {10, 10000.0, 14, false}, // the viewer refuses it (multiple of 7)
        {10, 10000.0, 15, true},
    };
    // Each label starts with a height of -100000, and the pass replaces it with the one worked out
    // from the terrain. The check on labels[1].z further down confirms that the result is stored.
    for (const L& l : labels) set.labels.push_back({l.x, 20.0, -100000.0, l.d, "Nome", l.id});
    ctrl->ShowThemeLabelPois(ctrl->Viewer1(), set);
    for (const L& l : labels) EXPECT_EQ(set.shownPois.count(l.id) == 1, l.shown) << l.id;
    // The adding call: height, marker size and the transparent colour.
    bool seen = false;
    for (const auto& call : CScriptedViewer::Calls()) {
        if (call.id != 137) continue;
        long id = 0;
        // The conversion helpers take a DispArg, so the stored value is wrapped in a local one
        // first.
        DispArg a0(call.args[0]);
        DispArgToLong(a0, &id);
        if (id != 2) continue;
        seen = true;
        ASSERT_EQ(call.args.size(), 11u);
        double z = 0, w = 0, h = 0;
        DispArg az(call.args[3]), aw(call.args[4]), ah(call.args[5]);
        DispArgToDouble(az, &z);
        DispArgToDouble(aw, &w);
        DispArgToDouble(ah, &h);
        // Terrain height 10, plus 20 for each step of label size 3, plus 30, gives 100. The marker
        // height in the next check is 16 * 3 + 20 = 68.
        EXPECT_DOUBLE_EQ(z, 10.0 + 20 * 3 + 30);
        EXPECT_DOUBLE_EQ(h, 16 * 3 + 20);
        EXPECT_GT(w, 0.0);
        // The label picture reached the viewer through the process's handle
        // table and is gone after the call.
        EXPECT_GE(call.bitmapWidth, 16);
        // A power of two has a single bit set, so it shares none with the number below it: 64 & 63
        // is 0, while 96 & 95 is 64.
        EXPECT_EQ(call.bitmapWidth & (call.bitmapWidth - 1), 0);
        long handle = 0;
        DispArg ah6(call.args[6]);
        DispArgToLong(ah6, &handle);
        EXPECT_EQ(vortana::com::BitmapFromHandle(handle), nullptr);
        ASSERT_GT(call.bitmapHeight, 0);
        // The marker keeps the proportions of its picture: a bitmap of 128 by 32 at height 68
        // would be 272 wide.
        EXPECT_DOUBLE_EQ(w, h * call.bitmapWidth / call.bitmapHeight);
        const long expected[] = {254, 254, 254, -165};
        for (int k = 0; k < 4; ++k) {
            long v = 0;
            DispArg a(call.args[size_t(7 + k)]);
            DispArgToLong(a, &v);
            EXPECT_EQ(v, expected[k]);
        }
    }
    EXPECT_TRUE(seen);
    EXPECT_DOUBLE_EQ(set.labels[1].z, 100.0);
    // A refused label is tried again on the next pass; shown ones are not re-added.
    CScriptedViewer::Calls().clear();
    ctrl->ShowThemeLabelPois(ctrl->Viewer1(), set);
    std::vector<long> retried;
    for (const auto& call : CScriptedViewer::Calls())
        if (call.id == 137) {
            long id = 0;
            DispArg a(call.args[0]);
            DispArgToLong(a, &id);
            retried.push_back(id);
        }
    // Only 14 is tried again. Ids 2, 3 and 15 are already shown, and 1, 4 and 5 fail the distance
    // or terrain test before the viewer is asked.
    EXPECT_EQ(retried, std::vector<long>{14});
    // Removing takes every shown id away.
    CScriptedViewer::Calls().clear();
    ctrl->RemoveThemeLabelPois(ctrl->Viewer1(), set);
    EXPECT_TRUE(set.shownPois.empty());
    int removes = 0;
    for (const auto& call : CScriptedViewer::Calls()) removes += call.id == 131;
    EXPECT_EQ(removes, 3);
}

// --- activation texts and theme menus --------------------------------------------------

TEST_F(CatalogPanel, ActivationTextsChangeOnlyValidOtherModels)
{
    auto ctrl = Make();
    ctrl->SetPublishedModels({{"Alpi", "d0", "", ""}, {"Carso", "d1", "", ""}, {"Laguna", "d2", "", ""}, {"Collio", "d3", "", ""}, {"Costa", "d4", "", ""}});
    struct Case {
        const char* text;
        bool acts;
        const char* viewer;
    } cases[] = {
        {"ACTIVATE_BASE_MODEL 0", false, nullptr},  // already active
        {"ACTIVATE_BASE_MODEL 9", false, nullptr},  // out of range
        {"ACTIVATE_BASE_MODEL -1", false, nullptr},
        {"ACTIVATE_BASE_MODEL 2x", false, nullptr},  // garbled
        {"ACTIVATE_BASE_MODEL ", false, nullptr},
        {"ACTIVATE_BASE_MODEL 2", true, "5001"},
        {"ACTIVATE_BASE_MODEL 2", false, nullptr},  // now active
        {"ACTIVATE_BASE_MODEL_SECONDO 3", true, "5005"},
        {"ACTIVATE_BASE_MODEL_SECONDO 3", false, nullptr},
        {"ACTIVATE_BASE_MODEL_SECONDO abc", false, nullptr},
    };
    int menus = 0;
    // An activation text arrives through the same entry as a theme name. The counter proves that
    // none of them, garbled ones included, falls through to a theme menu.
    ctrl->SetPopupMenuRunner([&](QMenu&, int) {
        ++menus;
        return 0;
    });
    for (const Case& c : cases) {
        // The stored name is compared with its value before each case, since an earlier case may
        // have changed it; refused texts and those for the second viewer must leave it as it was.
        const std::string before = ProfileValue("StartModelName");
        plugin::ClearDispatchTrace();
        ctrl->OnCatalogThemePopup(c.text);
        const auto lines = TraceLines();
        if (!c.acts) {
            EXPECT_TRUE(lines.empty()) << c.text;
            EXPECT_EQ(ProfileValue("StartModelName"), before) << c.text;
            continue;
        }
        ASSERT_FALSE(lines.empty()) << c.text;
        const bool first = std::string(c.viewer) == "5001";
        EXPECT_EQ(Lines((std::string(c.viewer) + " put 153(").c_str()).size(), 1u) << c.text;
        // The overview follows the first viewer only; the second touches 5005 alone.
        EXPECT_EQ(Lines("5002 put 1(").size(), first ? 1u : 0u) << c.text;
        if (!first) {
            for (const auto& l : lines) EXPECT_EQ(l.rfind("5005", 0), 0u) << l;
        }
        // Only the first viewer's model is kept as the start model. Index 2 in the list above is
        // "Laguna"; activating index 3 in the second viewer leaves that name in the profile.
        EXPECT_EQ(ProfileValue("StartModelName"), first ? std::string("Laguna") : before);
    }
    EXPECT_EQ(menus, 0);
    EXPECT_EQ(ctrl->GetActiveModelIndex(0), 2);
    EXPECT_EQ(ctrl->GetActiveModelIndex(1), 3);
    EXPECT_STREQ(ctrl->GetStartModelName(), "Laguna");
}

TEST_F(CatalogPanel, ThemeMenusByThemeAndUnknownThemesDoNothing)
{
    auto ctrl = Make();
    CFakeOverlayPanel panel;
    panel.Add("Ortofoto", 0, 0, false);  // a map-service layer
    panel.Add("Fiumi", 2, 1, false);
    ctrl->SetOverlayThemePanel(&panel);
    std::vector<std::pair<int, std::vector<int>>> shown;
    int choose = 0;
    // Takes the place of the popup: it notes the menu id and the commands offered, then returns
    // the command the user would have picked. With choose at 0 nothing is picked, so the first
    // part only looks at the menus.
    ctrl->SetPopupMenuRunner([&](QMenu& m, int id) {
        std::vector<int> ids;
        for (QAction* a : m.actions()) ids.push_back(a->data().toInt());
        shown.push_back({id, ids});
        return choose;
    });
    ctrl->OnCatalogThemePopup("Ortofoto");
    ctrl->OnCatalogThemePopup("fiumi");
    ctrl->OnCatalogLegendItemPopup("Fiumi", 3);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], (std::pair<int, std::vector<int>>{3136, {32777}}));
    // The name came in as "fiumi" and still found the theme, so it gets the full menu. The
    // map-service layer offers only the properties command, 32777.
    EXPECT_EQ(shown[1], (std::pair<int, std::vector<int>>{3134, {32774, 32775, 32776, 32781, 32782, 32777}}));
    EXPECT_EQ(shown[2], (std::pair<int, std::vector<int>>{3135, {32773}}));
    EXPECT_STREQ(ctrl->GetChosenTheme(), "Fiumi");
    EXPECT_EQ(ctrl->GetChosenLegendItem(), 3);

    // Every command of an unknown theme's menu does nothing.
    for (int command : {32774, 32775, 32776, 32777, 32781, 32782}) {
        choose = command;
        plugin::ClearDispatchTrace();
        bool dialog = false;
        // The assignment in the return statement does two jobs: it records that a dialog was
        // opened and accepts it, so a command that wrongly went on would also leave further
        // traces.
        ctrl->SetFileDialogRunner([&](CExtFileDialog&) { return dialog = true; });
        ctrl->OnCatalogThemePopup("Sconosciuto");
        EXPECT_TRUE(TraceLines().empty()) << command;
        EXPECT_FALSE(dialog) << command;
        EXPECT_TRUE(panel.calls.empty()) << command;
        EXPECT_STREQ(ctrl->GetChosenTheme(), "");
    }

    // Known theme: the properties reach catalogue 5003 and the panel's folder.
    choose = 32777;
    ctrl->OnCatalogThemePopup("Fiumi");
    EXPECT_TRUE(Has("5003 call 14(\"Fiumi\", \"Titolo\", \"Descrizione\")"));
    const std::string folder = std::string(static_cast<const char*>(ctrl->GetDataFolder())) + "\\Vector";
    // The folder is passed on after the editor has answered. The separator is a backslash here
    // too, so the expected text is put together by hand and not with a path class.
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"properties Fiumi", "folder " + folder}));
    EXPECT_STREQ(ctrl->GetChosenTheme(), "");
    // The labels command stops and restarts timer 1101.
    panel.calls.clear();
    choose = 32775;
    ctrl->OnCatalogThemePopup("Fiumi");
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"labels Fiumi", "folder " + folder}));
    EXPECT_TRUE(timers.IsRunning(1101));
    EXPECT_EQ(timers.Period(1101), 2000);
    // The legend item command asks catalogue 5003 to edit.
    plugin::ClearDispatchTrace();
    choose = 32773;
    ctrl->OnCatalogLegendItemPopup("Fiumi", 0);
    EXPECT_TRUE(Has("5003 call 15()"));
}

TEST_F(CatalogPanel, LegendFilesUseTheirDialogsAndALoadReconnectsEverything)
{
    auto ctrl = Make();
    CFakeOverlayPanel panel;
    panel.Add("Fiumi", 2, 1, false);
    ctrl->SetOverlayThemePanel(&panel);
    const fs::path dir = fs::temp_directory_path() / ("legende_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Seen {
        QString title;
        QStringList filters;
        QFileDialog::AcceptMode mode;
        QString suffix;
        bool overwrite;
        std::string initial;
    } seen{};
    ctrl->SetFileDialogRunner([&](CExtFileDialog& d) {
        // The dialog is examined here because it exists only while the runner is called. Both the
        // save and the load fill the same record, so each has to be checked before the next one
        // runs.
        seen = {d.windowTitle(), d.nameFilters(), d.acceptMode(), d.defaultSuffix(), d.Options().confirmOverwrite,
                std::string(d.selectedFiles().isEmpty() ? "" : d.selectedFiles().front().toStdString())};
        // The runner answers with a .txt name on purpose. The control must replace the extension
        // with .lgn before it saves, loads or remembers the path, as the expected value "forced"
        // shows.
        d.SetStoredPath((dir / "fiumi.txt").c_str());
        return true;
    });
    int choose = 32781;
    ctrl->SetPopupMenuRunner([&](QMenu&, int) { return choose; });
    ctrl->OnCatalogThemePopup("Fiumi");
    EXPECT_EQ(seen.title, QStringLiteral("Salva la legenda su file..."));
    EXPECT_EQ(seen.mode, QFileDialog::AcceptSave);
    EXPECT_TRUE(seen.overwrite);
    ASSERT_FALSE(seen.filters.isEmpty());
    EXPECT_TRUE(seen.filters.front().startsWith(QStringLiteral("File formato Legenda (*.lgn)")));
    const std::string forced = (dir / "fiumi.lgn").string();
    EXPECT_EQ(panel.calls, std::vector<std::string>{"save-legend Fiumi " + forced});
    EXPECT_EQ(ProfileValue("LastSavedLegenda"), forced);

    // Loading: the same filter, the open title; a loaded legend reconnects
    // both catalogues, runs both theme handlers and saves the project.
    panel.calls.clear();
    choose = 32782;
    plugin::ClearDispatchTrace();
    ctrl->OnCatalogThemePopup("Fiumi");
    EXPECT_EQ(seen.title, QStringLiteral("Carica la legenda da file..."));
    EXPECT_EQ(seen.mode, QFileDialog::AcceptOpen);
    EXPECT_FALSE(seen.overwrite);
    EXPECT_TRUE(seen.filters.front().startsWith(QStringLiteral("File formato Legenda (*.lgn)")));
    const std::string folder = std::string(static_cast<const char*>(ctrl->GetDataFolder())) + "\\Vector";
    EXPECT_EQ(panel.calls,
              (std::vector<std::string>{"load-legend Fiumi " + forced, "save-project " + folder}));
    for (const char* l : {"5004 call 19(\"WMS_TERMINATE\")", "5003 call 13(\"0\")", "5006 call 13(\"0\")"})
        EXPECT_TRUE(Has(l)) << l;
    // Each viewer is draped once, from its own catalogue: the second
    // catalogue's hand-over does not take the first viewer's drape away.
    EXPECT_EQ(Lines("5001 call 136").size(), 1u);
    EXPECT_EQ(Lines("5005 call 136").size(), 1u);

    // A legend that does not load changes nothing else.
    panel.calls.clear();
    // The load now fails: the path is still chosen and the load attempted, but no reconnect and no
    // project save may follow.
    panel.answer = FALSE;
    plugin::ClearDispatchTrace();
    ctrl->OnCatalogThemePopup("Fiumi");
    EXPECT_EQ(panel.calls, std::vector<std::string>{"load-legend Fiumi " + forced});
    EXPECT_TRUE(Lines("5004").empty());
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST_F(CatalogPanel, LegendItemEditGoesBackThroughTheCatalogueEvent)
{
    auto ctrl = Make();
    CFakeOverlayPanel panel;
    panel.Add("Fiumi", 2, 1, false);
    panel.Add("Pozzi", 1, 1, false);
    panel.Add("Laghi", 3, 1, false);
    ctrl->SetOverlayThemePanel(&panel);
    plugin::LegendItemFields got;
    bool accept = true;
    // Plays the dialog: it keeps the fields it was offered, overwrites them and then accepts or
    // cancels. It writes even when cancelling, which shows that the control copies fields back
    // only after acceptance.
    ctrl->SetLegendItemEditor([&](plugin::LegendItemFields& f) {
        got = f;
        f.colour = 0x00FF00;
        f.description = "Nuova";
        f.width = 5;
        f.style = 4;
        return accept;
    });
    struct Case {
        const char* theme;
        bool line, point;
    } cases[] = {{"Fiumi", true, false}, {"Pozzi", false, true}, {"Laghi", false, false}, {"Altro", false, false}};
    for (const Case& c : cases) {
        // The event hands over references to these variants, so the control's answer is read from
        // the same variables after the call. They are made anew for each theme because the editor
        // changes them.
        COleVariant colour(long(0x80000005)), description("Vecchia"), width(2L), style(1L);
        std::vector<DispArg> args = {DispArg(COleVariant(c.theme)), DispArg::Out(&colour), DispArg::Out(&description),
                                     DispArg::Out(&width), DispArg::Out(&style)};
        panel.calls.clear();
        plugin::ClearDispatchTrace();
        ctrl->OnChildEvent(5003, 4, args);
        EXPECT_EQ(got.showLineStyle, c.line) << c.theme;
        EXPECT_EQ(got.showPointSymbol, c.point) << c.theme;
        EXPECT_EQ(got.style, 2);                 // the catalogue's style + 1
        EXPECT_EQ(got.colour, 0x000000u);        // the system colour translated
        EXPECT_STREQ(got.description, "Vecchia");
        long v = 0;
        DispArg a(colour);
        DispArgToLong(a, &v);
        EXPECT_EQ(v, 0x00FF00);
        DispArg s(style);
        DispArgToLong(s, &v);
        // The editor counts styles from 1 and the catalogue from 0: style 1 is offered as 2, and
        // the 4 chosen in the editor comes back as 3.
        EXPECT_EQ(v, 3);
        CString d;
        DispArg ds(description);
        DispArgToString(ds, &d);
        EXPECT_STREQ(d, "Nuova");
        // The single panel call comes for an unknown theme too; the theme only decides which extra
        // fields the editor shows.
        EXPECT_EQ(panel.calls.size(), 1u);
        EXPECT_TRUE(Has("5001 put 42(FALSE)"));
        EXPECT_TRUE(Has("5005 put 42(FALSE)"));
        // Member 42 is set to FALSE on both viewers around the editing. Afterwards only the first
        // gets TRUE again, because the second is not in use without the double viewer.
        EXPECT_EQ(Lines("5001 put 42").back(), "5001 put 42(TRUE)");
        EXPECT_EQ(Lines("5005 put 42").back(), "5005 put 42(FALSE)");  // no double viewer
    }
    // Cancel leaves the values as they were.
    accept = false;
    COleVariant colour(long(255)), description("Vecchia"), width(2L), style(1L);
    std::vector<DispArg> args = {DispArg(COleVariant("Fiumi")), DispArg::Out(&colour), DispArg::Out(&description),
                                 DispArg::Out(&width), DispArg::Out(&style)};
    panel.calls.clear();
    ctrl->OnChildEvent(5006, 4, args);
    long v = 0;
    DispArg a(colour);
    DispArgToLong(a, &v);
    EXPECT_EQ(v, 255);
    // After a cancel the panel is not told anything, not even the folder, and the colour argument
    // still holds its original 255.
    EXPECT_TRUE(panel.calls.empty());
}

TEST_F(CatalogPanel, LegendItemEventOpensTheLegendItemDialog)
{
    auto ctrl = Make();
    CFakeOverlayPanel panel;
    panel.Add("Fiumi", 2, 1, false);
    ctrl->SetOverlayThemePanel(&panel);
    bool seen = false;
    // Queued before the event is sent, because OnChildEvent does not return until the dialog
    // closes. The dialog's own event loop runs this function, which fills in the text and accepts.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_TRUE(modal);
        EXPECT_EQ(modal->windowTitle(), QStringLiteral("Modifica di una voce di legenda..."));
        auto* edit = modal->findChild<QLineEdit*>();
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->text(), QStringLiteral("Vecchia"));
        edit->setText(QStringLiteral("Fiume principale"));
        seen = true;
        static_cast<QDialog*>(modal)->accept();
    });
    COleVariant colour(255L), description("Vecchia"), width(3L), style(0L);
    std::vector<DispArg> args = {DispArg(COleVariant("Fiumi")), DispArg::Out(&colour), DispArg::Out(&description),
                                 DispArg::Out(&width), DispArg::Out(&style)};
    ctrl->OnChildEvent(5003, 4, args);
    // A failed ASSERT inside the timer function leaves only that function, so this flag is what
    // shows that the dialog really was found and filled in.
    EXPECT_TRUE(seen);
    CString d;
    DispArg ds(description);
    DispArgToString(ds, &d);
    EXPECT_STREQ(d, "Fiume principale");
    const std::string folder = std::string(static_cast<const char*>(ctrl->GetDataFolder())) + "\\Vector";
    // An accepted dialog ends with the same folder call as the menu commands, and with no other
    // call to the panel.
    EXPECT_EQ(panel.calls, std::vector<std::string>{"folder " + folder});
}
