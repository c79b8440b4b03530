// Events of the hosted controls reaching the main control's event-sink map,
// and the main control's own event reaching a host connected by dispatch.
#include <gtest/gtest.h>

#include <cstdio>

#include "PluginTestSupport.h"
#include "SorvexIEpluginCtrl.h"

namespace {

// Builds the text the cases compare: the values joined by commas, with a by-reference argument
// read through its pointer. Strings, doubles and VT_I4 integers print as themselves, other types
// as "vt" and the type number, so ("Terrain", 1.5, 2.0) becomes "Terrain,1.5,2". Each value is cut
// at 63 characters.
std::string ArgsText(const std::vector<DispArg>& args)
{
    std::string out;
    for (const DispArg& a : args) {
        const COleVariant& v = a.byRef ? *a.byRef : a.value;
        char b[64];
        if (v.vt == VT_BSTR) std::snprintf(b, sizeof b, "%s", v.strVal.c_str());
        else if (v.vt == VT_R8) std::snprintf(b, sizeof b, "%g", v.dblVal);
        else if (v.vt == VT_I4) std::snprintf(b, sizeof b, "%d", int(v.lVal));
        else std::snprintf(b, sizeof b, "vt%d", int(v.vt));
        out += (out.empty() ? "" : ",") + std::string(b);
    }
    return out;
}

CRecordingControl* StandIn(plugin::CHostedControl& c) { return dynamic_cast<CRecordingControl*>(c.GetDispatch()); }

class EventSinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        // Has to come before a test creates its children, so that the objects behind the wrappers
        // are ones StandIn can cast.
        HostedStandIns::Register();
        // The count is static and outlives the controls, so a leftover from an earlier test would
        // spoil the zero checks below.
        CRecordingControl::DanglingSinks() = 0;
    }
};

}  // namespace

TEST_F(EventSinks, EveryEntryOfTheMapIsReachedWithItsArguments)
{
    // Held by pointer so that the test can destroy the control midway and still look at the static
    // count afterwards.
    auto ctrl = std::make_unique<CSorvexIEpluginCtrl>();
    ctrl->CreateChildControls();
    std::vector<std::string> reached;
    const std::pair<int, DISPID> map[] = {{5001, 9}, {5001, 7}, {5001, 8}, {5005, 8}, {5001, 6}, {5001, 4},
                                          {5005, 7}, {5003, 1}, {5006, 1}, {5003, 2}, {5006, 2}, {5003, 3},
                                          {5006, 3}, {5003, 4}, {5006, 4}, {5003, 5}, {5006, 5}, {5003, 6},
                                          {5006, 6}};
    for (auto [child, ev] : map) {
        // A C++17 lambda cannot capture structured bindings by name, hence the init-captures. They
        // also give each handler its own copy of the pair, which it writes in front of the
        // arguments, as in "5001:4(12)".
        ASSERT_TRUE(ctrl->SetChildEventHandler(child, ev, [&reached, child = child, ev = ev](std::vector<DispArg>& a) {
            reached.push_back(std::to_string(child) + ":" + std::to_string(ev) + "(" + ArgsText(a) + ")");
        }));
    }
    // Not in the map: refused.
    EXPECT_FALSE(ctrl->SetChildEventHandler(5002, 1, [](std::vector<DispArg>&) {}));
    // Child 5005 is in the map with events 7 and 8, so the refusal depends on the pair and not on
    // the child alone.
    EXPECT_FALSE(ctrl->SetChildEventHandler(5005, 9, [](std::vector<DispArg>&) {}));

    struct Case {
        plugin::CHostedControl* from;
        DISPID event;
        std::vector<DispArg> args;
        const char* expected;  // nullptr: not sunk
    } cases[] = {
        {&ctrl->Viewer1(), 9, {COleVariant("/tmp/p.p3d"), COleVariant("http://h/p")}, "5001:9(/tmp/p.p3d,http://h/p)"},
        {&ctrl->Viewer1(), 7, {COleVariant("Terrain"), COleVariant(1.5), COleVariant(2.0), COleVariant(-3.0)},
         "5001:7(Terrain,1.5,2,-3)"},
        {&ctrl->Viewer2(), 7, {COleVariant("T2"), COleVariant(0.0), COleVariant(0.0), COleVariant(0.0)},
         "5005:7(T2,0,0,0)"},
        {&ctrl->Viewer2(), 8, {COleVariant("M"), COleVariant("Roads"), COleVariant(4L), COleVariant("k")},
         "5005:8(M,Roads,4,k)"},
        {&ctrl->Viewer1(), 6, {}, "5001:6()"},
        {&ctrl->Viewer1(), 4, {COleVariant(12L)}, "5001:4(12)"},
        {&ctrl->Viewer1(), 1, {}, nullptr},   // ProjectModified: not sunk
        {&ctrl->Viewer2(), 6, {}, nullptr},   // the second viewer's RouteEnded: not sunk
        {&ctrl->Catalog1(), 1, {COleVariant("L"), COleVariant("T"), COleVariant("A")}, "5003:1(L,T,A)"},
        {&ctrl->Catalog2(), 2, {}, "5006:2()"},
        {&ctrl->Catalog2(), 3, {}, "5006:3()"},
        {&ctrl->Catalog1(), 5, {COleVariant("Strade"), COleVariant(2L)}, "5003:5(Strade,2)"},
        {&ctrl->Catalog2(), 6, {COleVariant("Pozzi")}, "5006:6(Pozzi)"},
    };
    for (Case& c : cases) {
        CRecordingControl* standIn = StandIn(*c.from);
        ASSERT_TRUE(standIn) << c.from->GetDlgCtrlID();
        reached.clear();
        standIn->Fire(c.event, c.args);
        // Comparing the whole list also catches an event delivered twice or to another child's
        // handler. The message with front() is evaluated only when the check fails, and then the
        // list has an element.
        if (c.expected) EXPECT_EQ(reached, std::vector<std::string>{c.expected});
        else EXPECT_TRUE(reached.empty()) << reached.front();
    }

    // The overview and the map control have no sunk event: not connected.
    EXPECT_TRUE(ctrl->Viewer1().IsEventConnected());
    EXPECT_TRUE(ctrl->Catalog2().IsEventConnected());
    EXPECT_FALSE(ctrl->Overview().IsEventConnected());
    EXPECT_FALSE(ctrl->MapControl().IsEventConnected());

    // Outs of an event: what the handler writes reaches the control.
    ASSERT_TRUE(ctrl->SetChildEventHandler(5003, 4, [](std::vector<DispArg>& a) {
        // The first argument is passed by value and has no byRef, so only the other four can be
        // written through. This handler takes the place of the recording one set for the same pair
        // above.
        ASSERT_EQ(a.size(), 5u);
        *a[1].byRef = COleVariant(long(0x0000FF));
        *a[2].byRef = COleVariant("Nuova");
    }));
    COleVariant color(long(0x123456)), text("Vecchia"), thickness(2L), kind(1L);
    std::vector<DispArg> outs{DispArg(COleVariant("Strade")), DispArg::Out(&color), DispArg::Out(&text),
                              DispArg::Out(&thickness), DispArg::Out(&kind)};
    StandIn(ctrl->Catalog1())->Fire(4, outs);
    EXPECT_EQ(color.lVal, 0x0000FF);
    EXPECT_STREQ(text.strVal.c_str(), "Nuova");
    // The handler left this reference alone, so the starting value 2 must survive the round trip.
    EXPECT_EQ(thickness.lVal, 2);

    // Destroyed: every control was disconnected before it went.
    ctrl.reset();
    EXPECT_EQ(CRecordingControl::DanglingSinks(), 0);
}

// Here a single child window goes while its owner and the wrapper object live on, so the
// connection has to end with the window and not with the wrapper's destructor.
TEST_F(EventSinks, AWrapperDisconnectsWhenItsWindowIsDestroyed)
{
    CSorvexIEpluginCtrl ctrl;
    ctrl.CreateChildControls();
    ASSERT_TRUE(ctrl.Viewer2().IsEventConnected());
    ctrl.Viewer2().DestroyWindow();
    EXPECT_FALSE(ctrl.Viewer2().IsEventConnected());
    EXPECT_EQ(CRecordingControl::DanglingSinks(), 0);
    // A call through the wrapper afterwards does nothing.
    EXPECT_EQ(ctrl.Viewer2().GetProjectViewMode(), 0);
}

TEST_F(EventSinks, ShowAboutReachesAHostConnectedByDispatch)
{
    auto object = vortana::com::CreateControl(CSorvexIEpluginCtrl::kProgId);
    ASSERT_TRUE(object);
    // Borrowed from object, so it is valid only until object is reset at the end of the test.
    auto* plugin = dynamic_cast<CSorvexIEpluginObject*>(object.get());
    ASSERT_TRUE(plugin);
    struct Host : IDispatch {
        std::vector<DISPID> ids;
        // Refusing names means the event can arrive only by its number.
        HRESULT GetIDOfName(const char*, DISPID*) override { return DISP_E_UNKNOWNNAME; }
        HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& a, COleVariant*) override
        {
            // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
            EXPECT_EQ(flags, DISPATCH_METHOD);
            EXPECT_TRUE(a.empty());
            ids.push_back(id);
            return S_OK;
        }
    } host;
    uint32_t cookie = 0;
    ASSERT_EQ(object->Advise(&host, &cookie), S_OK);
    plugin->Control()->OnAbout();
    EXPECT_EQ(host.ids, std::vector<DISPID>{1});
    EXPECT_EQ(object->Unadvise(cookie), S_OK);
    // The cookie was used up by the first Unadvise. The second must report that, and the next
    // OnAbout must leave the host's list at one entry.
    EXPECT_EQ(object->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    plugin->Control()->OnAbout();
    EXPECT_EQ(host.ids.size(), 1u);

    // Connected when the object goes: nothing is called afterwards.
    ASSERT_EQ(object->Advise(&host, &cookie), S_OK);
    // The sink is still connected at this point, so a call made during the teardown would show up
    // as a second id.
    object.reset();
    EXPECT_EQ(host.ids.size(), 1u);
}
