// Self-registration of the module and creation of the control by ProgID.
#include <gtest/gtest.h>

#include "DlgWait.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ControlRegistry.h"
#include "Home.h"
#include "PluginModule.h"
#include "PluginTestSupport.h"
#include "SorvexIEpluginCtrl.h"

namespace fs = std::filesystem;

namespace {

// Runs the module's registration entry points and checks the records they leave, then creates the
// control by ProgID and uses it through its dispatch interface. Registration results are read two
// ways, as the text of the record file to count entries and through the registry readers to
// compare fields. The fixture removes both record files before and after each test, so a test
// starts unregistered and calls DllRegisterServer itself when it needs records.
std::string ReadText(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The search resumes one character after each hit, so overlapping hits count: "aa" occurs twice in
// "aaa".
int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Module : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ec;
        // remove_all also takes a folder, which one test puts in the place of a record file; the
        // error code keeps a failed removal from throwing.
        fs::remove_all(vortana::ProfileFolder() / "ComRegistry.ini", ec);
        fs::remove_all(vortana::ProfileFolder() / "ClassesRoot.ini", ec);
    }
    void TearDown() override { SetUp(); }
};

}  // namespace

TEST_F(Module, RegisteringTwiceLeavesOneRecordWithTypeLibraryAndCategories)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    const std::string text = ReadText(vortana::com::RegistrationFilePath());
    // Two registrations and still one section per class: the second call replaces the record
    // instead of adding to it.
    EXPECT_EQ(Count(text, "[VORTANA3DPLUGIN.Vortana3DpluginCtrl.1]"), 1);
    EXPECT_EQ(Count(text, "[SORVEXIEPLUGIN.SorvexIEpluginPropPage.1]"), 1);

    vortana::com::RegistrationRecord r;
    ASSERT_TRUE(vortana::com::ReadRegistration(CSorvexIEpluginCtrl::kProgId, &r));
    EXPECT_EQ(r.classId, "{E8559042-11B8-4B1E-899A-C0529C9F9D20}");
    EXPECT_EQ(r.typeName, "Vortana3Dplugin Control");
    EXPECT_EQ(r.typeLibId, "{F5C7BED6-AD1A-438C-975E-4090DE8A1E67}");
    EXPECT_EQ(r.version, "1.0");
    EXPECT_EQ(r.miscStatus, 0x20191);
    EXPECT_EQ(fs::path(r.modulePath).filename(), "libVortana3Dplugin.so");
    EXPECT_EQ(r.categories, (std::vector<std::string>{plugin::kCatScripting, plugin::kCatInitializing}));

    vortana::com::RegistrationRecord page;
    ASSERT_TRUE(vortana::com::ReadRegistration(CSorvexIEpluginCtrl::kPropPageProgId, &page));
    EXPECT_EQ(page.classId, "{10BE1093-B79A-46C7-A693-1002E90E950A}");
    EXPECT_EQ(page.typeName, "Vortana3Dplugin Property Page");

    std::string lib;
    ASSERT_TRUE(vortana::com::GetClassesRootValue(plugin::TypeLibKey(), &lib));
    EXPECT_EQ(lib, r.modulePath);
    EXPECT_EQ(Count(text, "Controls that are safely scriptable"), 1);
    EXPECT_EQ(Count(text, "Controls safely initializable from persistent data"), 1);
}

TEST_F(Module, UnregisteringRemovesClassesButKeepsCategories)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    vortana::com::RegistrationRecord r;
    EXPECT_FALSE(vortana::com::ReadRegistration(CSorvexIEpluginCtrl::kProgId, &r));
    EXPECT_FALSE(vortana::com::ReadRegistration(CSorvexIEpluginCtrl::kPropPageProgId, &r));
    const std::string text = ReadText(vortana::com::RegistrationFilePath());
    // One occurrence left means the category's own entry survived the removal of the classes.
    EXPECT_EQ(Count(text, plugin::kCatScripting), 1);
    EXPECT_EQ(Count(text, plugin::kCatInitializing), 1);
    // Preset so that a lookup that leaves its output untouched fails the check below.
    std::string lib = "x";
    vortana::com::GetClassesRootValue(plugin::TypeLibKey(), &lib);
    EXPECT_EQ(lib, "");
}

TEST_F(Module, UnwritableRecordsGiveTheSelfRegistrationErrors)
{
    // A folder in place of a record file makes every write to it fail.
    struct Case {
        const char* blocked;
        HRESULT expected;
        bool classWritten;
        HRESULT unregister;  // nothing registered to remove is no failure
    } cases[] = {
        {"ClassesRoot.ini", static_cast<HRESULT>(0x80040200u), false, static_cast<HRESULT>(0x80040200u)},
        {"ComRegistry.ini", static_cast<HRESULT>(0x80040201u), false, S_OK},
    };
    // With ClassesRoot.ini blocked, registration fails without recording the class, and
    // unregistering fails with the same code. With ComRegistry.ini blocked no class was recorded
    // either, but unregistering then has nothing to remove and succeeds.
    for (const Case& c : cases) {
        // SetUp takes away the blocking folder of the previous case, so one file is blocked at a
        // time.
        SetUp();
        fs::create_directories(vortana::ProfileFolder() / c.blocked);
        EXPECT_EQ(DllRegisterServer(), c.expected) << c.blocked;
        vortana::com::RegistrationRecord r;
        EXPECT_EQ(vortana::com::ReadRegistration(CSorvexIEpluginCtrl::kProgId, &r), c.classWritten) << c.blocked;
        EXPECT_EQ(DllUnregisterServer(), c.unregister) << c.blocked;
    }
}

TEST_F(Module, CategoryDescriptionsAreCutAt127Characters)
{
    const std::string accented(200, 'a');
    std::string wide;
    for (int i = 0; i < 130; ++i) wide += "\xC3\xA0";  // "à", two bytes each
    EXPECT_EQ(plugin::CategoryDescription(accented).size(), 127u);
    // The limit counts characters, not bytes: 130 letters of two bytes are 260 bytes, and the cut
    // keeps 127 letters, which is 254 bytes and leaves no half letter at the end.
    EXPECT_EQ(plugin::CategoryDescription(wide), wide.substr(0, 254));
    EXPECT_EQ(plugin::CategoryDescription("Controls"), "Controls");
}

TEST_F(Module, ControlIsCreatedByProgIdOffScreenWithItsDispatchMembers)
{
    TestApp();
    HRESULT hr = E_FAIL;
    auto object = vortana::com::CreateControl(CSorvexIEpluginCtrl::kProgId, &hr);
    ASSERT_TRUE(object) << std::hex << hr;
    // The negative ids are COM's stock ids, which a host may use by number without asking for the
    // name.
    const std::pair<const char*, DISPID> members[] = {
        {"CaptionHeight", 1},  {"TimerEnabled", 2},         {"ProjectLoad", 3}, {"GetFlightAttitude", 4},
        {"SetFlightAttitude", 5}, {"ProjectUnload", 6},     {"SetCatalogConnection", 7},
        {"ElabBeforeClose", 8}, {"BackColor", -501},        {"ForeColor", -513}, {"AboutBox", -552}};
    for (const auto& [name, id] : members) {
        // None of the expected ids is 0, so an output left unset is noticed.
        DISPID got = 0;
        EXPECT_EQ(object->GetIDOfName(name, &got), S_OK) << name;
        EXPECT_EQ(got, id) << name;
    }
    ASSERT_EQ(object->PutProperty(1, COleVariant(long(42))), S_OK);
    COleVariant v;
    ASSERT_EQ(object->GetProperty(1, &v), S_OK);
    EXPECT_EQ(v.lVal, 0);  // the banner height reads 0 whatever was written
    CloseWaitWindow();

    auto* control = dynamic_cast<CSorvexIEpluginObject*>(object.get());
    ASSERT_TRUE(control && control->Control());
    EXPECT_FALSE(control->Control()->isVisible());
    // The stock window-handle property gives a host the control's window.
    COleVariant window;
    ASSERT_EQ(object->GetProperty(-515, &window), S_OK);
    ASSERT_EQ(window.vt, VT_I8);
    EXPECT_EQ(reinterpret_cast<QWidget*>(static_cast<intptr_t>(window.llVal)), control->Control());

    auto page = vortana::com::CreateControl(CSorvexIEpluginCtrl::kPropPageProgId, &hr);
    EXPECT_TRUE(page);
}

TEST_F(Module, ColoursFollowTheStockProperties)
{
    TestApp();
    CSorvexIEpluginCtrl c;
    EXPECT_EQ(c.GetBackgroundColor(), 0x000000u);
    EXPECT_EQ(c.GetTextColor(), 0xFFFFFFu);
    COleVariant back(long(0x123456));
    ASSERT_EQ(c.Dispatch().PutProperty(-501, back), S_OK);
    // With its top bit set, an OLE_COLOR names a system colour by index instead of holding an RGB
    // value, so the text colour read below is a looked-up one.
    ASSERT_EQ(c.Dispatch().PutProperty(-513, COleVariant(long(0x80000005))), S_OK);
    EXPECT_EQ(c.GetBackgroundColor(), 0x123456u);
    EXPECT_EQ(c.GetTextColor(), 0x000000u);
    COleVariant v;
    c.Dispatch().GetProperty(-501, &v);
    EXPECT_EQ(v.lVal, 0x123456);
}

TEST_F(Module, AboutCommandStopsBothViewersThenFiresShowAbout)
{
    TestApp();
    HostedStandIns::Register();
    struct Sink : IVortana3DpluginEvents {
        int shown = 0;
        size_t traceAtEvent = 0;
        void ShowAbout() override
        {
            ++shown;
            traceAtEvent = plugin::DispatchTrace().size();
        }
    } sink;
    // Declared after the sink, so the control is destroyed first and the sink it was given
    // outlives it.
    CSorvexIEpluginCtrl c;
    c.CreateChildControls();
    // The trace is emptied after the children are made, so that calls from their creation do not
    // show up among the two expected lines.
    plugin::ClearDispatchTrace();
    c.Advise(&sink);
    c.OnAbout();
    EXPECT_EQ(sink.shown, 1);
    EXPECT_EQ(TraceLines(), (std::vector<std::string>{"5001 put 42(FALSE)", "5005 put 42(FALSE)"}));
    // The sink noted the length of the trace when the event came: 2 means both viewers had been
    // stopped by then.
    EXPECT_EQ(sink.traceAtEvent, 2u);
}

TEST_F(Module, ObjectOutlivingItsWindowAnswersFailure)
{
    TestApp();
    auto object = vortana::com::CreateControl(CSorvexIEpluginCtrl::kProgId);
    ASSERT_TRUE(object);
    auto* plugin = dynamic_cast<CSorvexIEpluginObject*>(object.get());
    ASSERT_TRUE(plugin);
    // On the heap, so the test can delete it, and its child control with it, while the COM object
    // lives on.
    auto* container = new QWidget;
    ASSERT_TRUE(plugin->Control()->CreateControlWindow(container, QRect(0, 0, 200, 100)));
    delete container;  // takes the control's window with it
    EXPECT_EQ(plugin->Control(), nullptr);
    COleVariant v;
    EXPECT_EQ(object->GetProperty(1, &v), E_FAIL);
    DISPID id = 0;
    // AboutBox is a known name, as the creation test shows, so this failure comes from the missing
    // control and not from the lookup.
    EXPECT_EQ(object->GetIDOfName("AboutBox", &id), E_FAIL);
    object.reset();  // nothing left to delete twice
}
