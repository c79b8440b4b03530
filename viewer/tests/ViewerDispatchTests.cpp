// The automation interface of the viewer control, driven through Invoke as
// a host drives it: the table against the interface's list, the common
// rules, the second uses of members, the events, viewpoints and routes, and
// identify and points of interest. A headless host and a small real project.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Clock.h"
#include "GlExtensions.h"
#include "HeadlessViewerHost.h"
#include "KeyState.h"
#include "Qzimage.h"
#include "SceneFixture.h"
#include "SorvexViewerCtrl.h"
#include "ViewerDispatchTable.h"
#include "ViewerTestSupport.h"

namespace fs = std::filesystem;

namespace {

using Ctrl = CSorvexViewerCtrl;

// The interface as its documentation lists it: id, kind (P property, R
// read-only property, M method, I indexed property, J indexed read-only
// property), name, type or result, parameters (letters as in the table).
const char* const kInterface = R"(
1 R ProjectModelNumber L -
2 P SkyImage T -
3 P SunAzimuth D -
4 P SunElevation D -
5 P SunShow B -
6 P MoonImage T -
7 P MoonAzimuth D -
8 P MoonElevation D -
9 P MoonShow B -
10 P StarsShow B -
11 P StarsDensity D -
12 P FogDensity D -
13 P SceneLight D -
14 P ProjectViewMode L -
15 P ProjectZFactor D -
16 R MovieIsStarted B -
17 P ShowFlyParameters B -
18 P FlyMode L -
19 P FlyPause B -
20 P FlyAirplaneSpeed D -
21 P FlyKeyboardCameraRotate D -
22 P FlyKeyboardAirplaneRotate D -
23 P FlyKeyboardTraslateUpDown D -
24 P FlyKeyboardTraslateLeftRight D -
25 P FlyKeyboardTraslateForwBackw D -
26 P KeyboardEnableViewMode B -
27 P FlyKeyboardEnableFlyMode B -
28 P FlyKeyboardEnableSpeed B -
29 P FlyKeyboardEnableReset B -
30 P FlyKeyboardEnablePause B -
31 P FlyKeyboardEnableDriving B -
32 P FlyKeyboardEnableQuality B -
33 P KeyboardEnableZFactor B -
34 P KeyboardEnableSceneLight B -
35 P FlyKeyboardEnableRoute B -
36 P FlyKeyboardEnableFog B -
37 P FlyKeyboardEnableCameraRotate B -
38 P FlyKeyboardEnableAirplaneTrasl B -
39 P FlyKeyboardEnableAirplaneRotate B -
40 P FlyInteractStatus L -
41 P OrthoInteractStatus L -
42 P TimerEnabled B -
43 P FlyAirplaneElevation D -
44 P FlyCameraVAngle D -
45 P FlyCameraHAngle D -
46 R OverviewPath T -
47 R ViewPointsInfo T -
48 P CopyrightLabel T -
49 P AttitudeXPos D -
50 P AttitudeYPos D -
51 P AttitudeZPos D -
52 P AttitudeHeading D -
53 P AttitudeRoll D -
54 P AttitudePitch D -
55 P AttitudeCameraVAngle D -
56 P AttitudeCameraHAngle D -
57 P RoutePercent D -
58 P MaxZenithAngle D -
59 R ErrorsNumber L -
60 P IdentifyMode L -
61 M GetFlightAttitude B dddddddd
62 M SetFlightAttitude B DDDDDDDD
63 M SetFocus V -
64 M AttachAttitude V P
65 M AttachHeading V P
66 M AttachAltimeter V P
67 M AttachAirspeed V P
68 M ProjectLoad B TB
69 M ProjectUnload B -
70 M ProjectSaveSettings B -
71 M ProjectAddModel B TT
72 M ProjectRemoveModel B T
73 M MovieStart B TLLLTLBBLLLL
74 M MovieStop B -
75 M ViewSave B T
76 M ViewSaveEx B LLT
77 M ViewpointSave B T
78 M ViewpointLoad B TB
79 M RouteUnload B -
80 M RouteExecute B L
81 M OrthoReset B -
82 M FlyReset B -
83 M FlyResetCamera B -
84 M FlyResetAirplanePosition B -
85 M FlyResetAirplaneAngles B -
86 M FlyResetAirplaneAnglesToCamera B -
87 M FlySetAirplanePosition B DDD
88 M FlySetAirplaneAngles B DDD
89 M FlySetAirplane B DDDDDD
90 M FlyGetAirplane B dddddd
91 M FlyGetAirplanePosition B ddd
92 M FlyGetAirplaneAngles B ddd
93 M FlySetCameraAngles B DD
94 M FlyGetCameraAngles B dd
95 M FlyAnimate B DDDDDDDDB
96 M CancelQueryUnload V -
97 M RouteLoad B TTLDTLLDTLDTLDTLDTLDTT
98 M AttachOverview V P
99 M ImageSize B Tll
100 M KeyPressed V L
101 M KeyReleased V L
104 M Qzpri3 B TTTB
105 M RenderingSetWindow B -
106 M RenderingSetBitmap B LLL
107 M SaveView2Qzimage B LLLDDDDDDDD
108 M GetProjectExtents B dddddd
109 M DoIdentify T LLLLDDDDDDDD
110 M ViewSaveTiled B TLLL
111 M SetMinRequestTextureChange V LL
112 M ProjectLoadFromInternet B T
113 M TinEvaluate D DD
114 M GraphicsCreateFacades B TTTTT
115 M GraphicsCreateViaduct B TTDDDTTTTTTTTDDDDDDDDDT
116 M EventObjectSetPos B TDDDDDDDDD
117 M EventObjectGetPos B Tddddddddd
118 M EventObjectSetDefaultColor B TLLLL
119 M EventObjectGetDefaultColor B Tllll
120 M GraphicsCreateSea B TTTDD
121 M EventObjectSetTimeController B TPd
122 M GraphicsCreateWood B TTLDDTLLLL
123 M EventObjectGetExtents B Tdddddd
124 M Qzpri4 V TBB
125 M IdentifyTerrain B LLddd
126 M GetIDispatch P -
127 M BeginModelShowOverlayVectors B T
128 M AddModelShowOverlayVectors B TT
129 M EndModelShowOverlayVectors B T
130 M POIadd B LDDDDDTSSSS
131 M POIremove B L
132 M StaticLinesCreate D TTSSSSSDD
133 M StaticLinesRemove V -
134 M VisibilityRaysCreate B DDDSSSSDDSSSS
135 M VisibilityRaysRemove V -
136 M RasterOverlay B TLTTTLLT
137 M POIaddHBITMAP B LDDDDDLSSSS
138 J ProjectModelPath T L
139 J ProjectModelName T L
140 J ModelTextureName T TL
141 J ModelTextureNumber L T
142 J ModelBuildingsNumber L T
143 J ModelBuildingsName T TL
144 J ModelLightsNumber L T
145 J ModelLightsName T TL
146 J ModelLabelsNumber L T
147 J ModelLabelsName T TL
148 J ModelVRMLobjectsNumber L T
149 J ModelVRMLobjectsName T TL
150 J ModelVectorsNumber L T
151 J ModelVectorsName T TL
152 I ModelShow B T
153 I ModelShowTexture B TT
154 I ModelShowBuildings B TT
155 I ModelShowLights B TT
156 I ModelShowLabels B TT
157 I ModelShowVRMLobjects B TT
158 I ModelShowVectors B TT
159 J ModelTextureMaxLevel L TT
160 I ModelQuality D TT
161 I ModelTextureMinUsableLevel L TT
162 I ModelTextureMaxUsableLevel L TT
163 I FlySpeedIncrease D L
164 I FlyYawIncrease D L
165 I FlyPitchIncrease D L
166 I FlyRollIncrease D L
167 I FlyRollLevelling D L
168 I FlyPitchLevelling D L
169 I GraphicsShow B T
170 I EventObjectShow B T
171 J ModelOverlayVectorsNumber L T
172 J ModelOverlayVectorsName T TL
173 J ModelShowOverlayVectors B TT
174 J ErrorsString T L
-501 P BackColor L -
-552 M AboutBox V -
)";

// A default argument of a type letter; outputs point at the given variant.
DispArg ArgOf(char type, COleVariant* out)
{
    // Capital letters are inputs: L a long, S a 16-bit integer, D a double, B a flag, T a text and
    // P an object. The lower-case letters fall to the default and become outputs, so the variant
    // behind out must outlive the call.
    switch (type) {
    case 'L': return DispArg(COleVariant(0L));
    case 'S': return DispArg(COleVariant(int16_t(0)));
    case 'D': return DispArg(COleVariant(0.0));
    case 'B': return DispArg(COleVariant(false));
    case 'T': return DispArg(COleVariant(""));
    case 'P': return DispArg::Dispatch(nullptr);
    default: return DispArg::Out(out);
    }
}

// The events go into one list of names, so a test can compare their order as well as their number.
// Lengths and percents are kept outside the list because their values depend on the flight.
struct Recorder : IVortana3DViewerEvents {
    std::vector<std::string> log;
    bool veto = false;
    Ctrl* ctrl = nullptr;
    void ProjectModified() override
    {
        log.push_back("ProjectModified");
        // Method 96 is CancelQueryUnload. The veto goes through the automation interface, as a
        // host would send it, while the unload is still waiting for the event.
        if (veto) ctrl->CallMethod(96);
    }
    void MovieFinished() override { log.push_back("MovieFinished"); }
    void NeedParameterAdjust(long p) override { log.push_back("NeedParameterAdjust " + std::to_string(p)); }
    void RouteStarted(double length) override
    {
        log.push_back("RouteStarted");
        lastLength = length;
    }
    void RouteEnded() override { log.push_back("RouteEnded"); }
    void RoutePercent(double p) override
    {
        log.push_back("RoutePercent");
        lastPercent = p;
    }
    // -1 cannot be a reported fraction, so it shows that no percent has arrived yet.
    double lastLength = 0, lastPercent = -1;
};

// The fake clocks are handed over as plain function addresses, which cannot capture anything, so
// their time lives in globals. A test sets the value before it installs the source.
int64_t g_clock = 0;
int64_t FakeClock() { return g_clock; }
uint32_t g_ticks = 1000;
uint32_t FakeTicks() { return g_ticks; }

// One control over one headless host for each test, without a project until the test calls Load.
// The hooks, the trace recorder and the clock sources are global to the process and must be put
// back in TearDown.
class ViewerDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        Ctrl::SetSpeedTest([](int& fps) {
            fps = 60;
            return TRUE;
        });
        Ctrl::SetProcessorCount(4);
        Ctrl::SetAffinityHook([](uint64_t) {});
        // Each trace becomes one text such as "SorvexViewerCtrl:FlyReset(...)". The recorder
        // captures the fixture, so TearDown has to remove it.
        viewer_dispatch::SetTraceRecorder([this](const char* source, const char* method) {
            m_traces.push_back(std::string(source) + ":" + method);
        });
        m_folder = fs::temp_directory_path() / ("viewer_dispatch_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_folder);
        m_ctrl = std::make_unique<Ctrl>(&m_host);
        m_host.Attach(m_ctrl.get());
        ASSERT_EQ(m_ctrl->OnCreate(), 0);
        // The window size is given by hand, with the same 64 by 48 as the host. The exported view
        // and the viewport checks rely on these numbers.
        m_ctrl->OnSize(64, 48);
        // The recorder needs the control before it is advised, because a veto calls back into it.
        m_events.ctrl = m_ctrl.get();
        m_ctrl->Events().Advise(&m_events);
    }
    void TearDown() override
    {
        // Taken off while the control still exists; the line after it destroys the control.
        m_ctrl->Events().Unadvise(&m_events);
        m_ctrl.reset();
        viewer_dispatch::SetTraceRecorder(nullptr);
        // Only some tests install a fake clock, but both sources are cleared each time so that
        // none is carried into the next test.
        CPerformanceTimer::SetClockSource(nullptr);
        SetTickCountSource(nullptr);
        Ctrl::SetSpeedTest(nullptr);
        Ctrl::SetProcessorCount(0);
        Ctrl::SetAffinityHook(nullptr);
        std::error_code ec;
        fs::remove_all(m_folder, ec);
        CGlExtensions::Clear();
    }
    // Writes and loads the small project "disp", then clears the modified flag so that a test sees
    // only its own changes. The ASSERT here ends this helper, not the test that called it.
    void Load(const viewer_test::SceneProjectOptions& o = {})
    {
        m_projectPath = viewer_test::WriteSceneProject(m_folder, "disp", o);
        ASSERT_TRUE(m_ctrl->ProjectLoad(m_projectPath.c_str(), FALSE));
        m_ctrl->ClearModifiedFlag();
    }
    // An indexed property takes its index values through the second parameter. An error answer
    // fails the test and gives back an empty variant.
    COleVariant Get(DISPID id, std::vector<DispArg> index = {})
    {
        COleVariant r;
        EXPECT_EQ(m_ctrl->Invoke(id, DISPATCH_PROPERTYGET, index, &r), S_OK) << id;
        return r;
    }
    // The value goes after the index values, as the last argument of the put.
    void Put(DISPID id, COleVariant value, std::vector<DispArg> index = {})
    {
        index.push_back(DispArg(std::move(value)));
        EXPECT_EQ(m_ctrl->Invoke(id, DISPATCH_PROPERTYPUT, index, nullptr), S_OK) << id;
    }
    // Unlike Get and Put, this goes through the control's CallMethod, the way the event handler
    // does.
    COleVariant Call(DISPID id, std::vector<DispArg> args = {})
    {
        COleVariant r;
        EXPECT_EQ(m_ctrl->CallMethod(id, std::move(args), &r), S_OK) << id;
        return r;
    }
    // An answer of the wrong type becomes -12345, a number that is expected nowhere, so it cannot
    // pass for a real 0.
    static double Dbl(const COleVariant& v) { return v.vt == VT_R8 ? v.dblVal : -12345.0; }
    // An answer that is not a flag counts as false.
    static bool Bool(const COleVariant& v) { return v.vt == VT_BOOL && v.boolVal; }
    static long Long(const COleVariant& v) { return v.vt == VT_I4 ? v.lVal : -12345; }
    // Missing folders on the way are made first. The temporary stream is closed at the end of its
    // statement, so the file is complete when the path is returned.
    std::string WriteViewpoint(const fs::path& path, const std::string& body)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "[FLY]\n" << body;
        return path.string();
    }
    // 17 significant digits bring a double back from text unchanged, so the tests can compare
    // exactly. The angles are written in the order yaw, pitch, roll, which differs from the order
    // in which the interface lists them.
    static std::string Values(double x, double y, double z, double yaw, double pitch, double roll, double v, double h)
    {
        std::ostringstream s;
        s.precision(17);
        s << "AirplanePositionX=" << x << "\nAirplanePositionY=" << y << "\nAirplanePositionZ=" << z
          << "\nAirplaneYaw=" << yaw << "\nAirplanePitch=" << pitch << "\nAirplaneRoll=" << roll << "\nCameraV=" << v
          << "\nCameraH=" << h << "\n";
        return s.str();
    }
    CAirplane& Airplane() { return m_ctrl->GetScene().GetAirplane(); }
    // Places the airplane level at a height of 3000 over the given point.
    void FlyAt(double x, double y)
    {
        Airplane().SetPosition(x, y, 3000.0, 1);
        Airplane().SetAngles(0, 0, 0, 1);
    }

    CHeadlessViewerHost m_host{64, 48};
    std::unique_ptr<Ctrl> m_ctrl;
    fs::path m_folder;
    std::string m_projectPath;
    Recorder m_events;
    std::vector<std::string> m_traces;
};

}  // namespace

// --- the table ---------------------------------------------------------------------

TEST_F(ViewerDispatch, TableFollowsTheInterfaceList)
{
    using viewer_dispatch::MemberKind;
    // The list is read line by line and each row is held against the member table, so a change in
    // either one shows up here with the row in the trace.
    std::istringstream in(kInterface);
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        // The raw text begins with a line break, which gives one empty line.
        if (line.empty()) continue;
        std::istringstream f(line);
        long id;
        std::string kind, name, type, params;
        f >> id >> kind >> name >> type >> params;
        // The list writes "-" for no parameters because the stream cannot read an empty field.
        if (params == "-") params.clear();
        SCOPED_TRACE(line);
        const viewer_dispatch::MemberInfo* m = viewer_dispatch::FindMember(static_cast<DISPID>(id));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->name, name);
        EXPECT_EQ(std::string(1, m->type), type);
        EXPECT_EQ(m->params, params);
        const bool indexed = kind == "I" || kind == "J";
        EXPECT_EQ(m->kind, kind == "M" ? MemberKind::Method : indexed ? MemberKind::IndexedProperty
                                                                      : MemberKind::Property);
        EXPECT_EQ(m->readOnly, kind == "R" || kind == "J");
        DISPID byName = 0;
        EXPECT_EQ(m_ctrl->GetIDOfName(name.c_str(), &byName), S_OK);
        EXPECT_EQ(byName, id);
        // The position in the interface's order is the id.
        if (id > 0) {
            // Members can be found by position: id 1 is at index 0, id 174 at index 173. This
            // works only because the two ids without a member, 102 and 103, keep their places in
            // the table.
            EXPECT_EQ(viewer_dispatch::Members()[id - 1].id, id);
        }
        ++rows;
    }
    // Ids 1 to 174 without 102 and 103 make 172 rows, and the two negative ids bring them to 174.
    // The table counts 176 because it also holds the two unused places.
    EXPECT_EQ(rows, 174);
    EXPECT_EQ(viewer_dispatch::MemberCount(), 176);
    int settable = 0;
    for (int i = 0; i < viewer_dispatch::MemberCount(); ++i)
        if (viewer_dispatch::Members()[i].kind == MemberKind::IndexedProperty && !viewer_dispatch::Members()[i].readOnly)
            ++settable;
    // These are the rows marked I: 152 to 158, 160 to 168, and 169 and 170, that is 7 + 9 + 2.
    EXPECT_EQ(settable, 18);
    EXPECT_EQ(viewer_dispatch::Members()[174].id, -501);
    EXPECT_EQ(viewer_dispatch::Members()[175].id, -552);

    // The two gaps, and ids just outside the range, must be refused both as a method and as a
    // property.
    for (DISPID unused : {102, 103, 0, 175, -1}) {
        std::vector<DispArg> none;
        COleVariant r;
        EXPECT_EQ(m_ctrl->Invoke(unused, DISPATCH_METHOD, none, &r), DISP_E_MEMBERNOTFOUND) << unused;
        EXPECT_EQ(m_ctrl->Invoke(unused, DISPATCH_PROPERTYGET, none, &r), DISP_E_MEMBERNOTFOUND) << unused;
    }
    DISPID id = 0;
    EXPECT_EQ(m_ctrl->GetIDOfName("sunazimuth", &id), S_OK);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(m_ctrl->GetIDOfName("NoSuchMember", &id), DISP_E_UNKNOWNNAME);

    // Events: ids 1 to 11, the route length's parameter as spelled.
    ASSERT_EQ(viewer_dispatch::EventCount(), 11);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(viewer_dispatch::Events()[i].id, i + 1);
    EXPECT_STREQ(viewer_dispatch::Events()[4].name, "RouteStarted");
    EXPECT_STREQ(viewer_dispatch::Events()[4].paramNames, "RouteLentgh");
}

TEST_F(ViewerDispatch, WrongCallsGetErrorAnswersNotExceptions)
{
    Load();
    COleVariant r;
    std::vector<DispArg> args{DispArg(COleVariant(3L))};
    // Member 1 is a read-only property. A put on it gets an error of its own, different from the
    // one for an unknown member.
    EXPECT_EQ(m_ctrl->Invoke(1, DISPATCH_PROPERTYPUT, args, &r), viewer_dispatch::kSetNotSupported);
    std::vector<DispArg> text{DispArg(COleVariant("x"))};
    EXPECT_EQ(m_ctrl->Invoke(47, DISPATCH_PROPERTYPUT, text, &r), viewer_dispatch::kSetNotSupported);
    std::vector<DispArg> two{DispArg(COleVariant(1L)), DispArg(COleVariant(2L))};
    EXPECT_EQ(m_ctrl->Invoke(80, DISPATCH_METHOD, two, &r), DISP_E_BADPARAMCOUNT);
    std::vector<DispArg> notNumber{DispArg(COleVariant("abc"))};
    EXPECT_EQ(m_ctrl->Invoke(80, DISPATCH_METHOD, notNumber, &r), DISP_E_TYPEMISMATCH);
    // An output passed by value, a short out of range.
    std::vector<DispArg> byValue{DispArg(COleVariant(0.0)), DispArg(COleVariant(0.0))};
    // Method 94 gives back two values, so it needs two references; plain doubles have the right
    // count but leave nowhere to write.
    EXPECT_EQ(m_ctrl->Invoke(94, DISPATCH_METHOD, byValue, &r), DISP_E_TYPEMISMATCH);
    std::vector<DispArg> bigShort{DispArg(COleVariant("m")), DispArg(COleVariant("d")), DispArg(COleVariant(70000L))};
    // Six zeros complete the nine arguments of method 132, so the count is right and only 70000 is
    // wrong: a 16-bit integer ends at 32767.
    for (int k = 0; k < 6; ++k) bigShort.push_back(DispArg(COleVariant(0L)));
    EXPECT_EQ(m_ctrl->Invoke(132, DISPATCH_METHOD, bigShort, &r), DISP_E_TYPEMISMATCH);
    // Every member answers a call with default arguments without throwing.
    for (int i = 0; i < viewer_dispatch::MemberCount(); ++i) {
        const auto& m = viewer_dispatch::Members()[i];
        if (m.kind == viewer_dispatch::MemberKind::Unused) continue;
        const std::string name = m.name;
        // These change the window, the project or the attached objects.
        if (name == "ProjectUnload" || name == "ProjectLoad" || name == "RenderingSetWindow" ||
            name == "RenderingSetBitmap" || name == "ProjectLoadFromInternet" || name == "ProjectRemoveModel")
            continue;
        // ArgOf keeps addresses of these variants, so the vector gets its full size at once.
        // Growing it later would move them.
        std::vector<COleVariant> outs(24);
        std::vector<DispArg> a;
        for (size_t k = 0; m.params[k]; ++k) a.push_back(ArgOf(m.params[k], &outs[k]));
        COleVariant res;
        // Properties are only read here. For an indexed property the arguments are its index
        // values.
        const uint16_t flags = m.kind == viewer_dispatch::MemberKind::Method ? DISPATCH_METHOD : DISPATCH_PROPERTYGET;
        EXPECT_EQ(m_ctrl->Invoke(m.id, flags, a, &res), S_OK) << name;
    }
}

TEST_F(ViewerDispatch, WithoutAProjectGuardedMembersAnswerTheFailureValueAndTrace)
{
    struct Case {
        DISPID id;
        uint16_t flags;
        const char* trace;
        VARTYPE vt;
    };
    const Case cases[] = {
        {3, DISPATCH_PROPERTYGET, "GetSunAzimuth(...)", VT_R8},
        {2, DISPATCH_PROPERTYGET, "GetSkyImage(...)", VT_BSTR},
        {5, DISPATCH_PROPERTYGET, "GetSunShow(...)", VT_BOOL},
        {1, DISPATCH_PROPERTYGET, "GetProjectModelNumber(...)", VT_I4},
        {47, DISPATCH_PROPERTYGET, "GetViewPointsInfo(...)", VT_BSTR},
        {43, DISPATCH_PROPERTYGET, "GetFlyAirplaneElevation(...)", VT_R8},
        {82, DISPATCH_METHOD, "FlyReset(...)", VT_BOOL},
        {113, DISPATCH_METHOD, "TinEvaluate(...)", VT_R8},
        {108, DISPATCH_METHOD, "GetProjectExtents(...)", VT_BOOL},
        {109, DISPATCH_METHOD, "DoIdentify(...)", VT_BSTR},
    };
    for (const Case& c : cases) {
        const auto* m = viewer_dispatch::FindMember(c.id);
        // The outputs start at 7.0, so a guarded member that wrote to them before refusing would
        // be noticed.
        std::vector<COleVariant> outs(24, COleVariant(7.0));
        std::vector<DispArg> a;
        for (size_t k = 0; m->params[k]; ++k) a.push_back(ArgOf(m->params[k], &outs[k]));
        // TinEvaluate gets a real position instead of the zeros from ArgOf.
        if (c.id == 113) a = {DispArg(COleVariant(1.0)), DispArg(COleVariant(2.0))};
        m_traces.clear();
        // The result starts as the long 99, so both its type and its value have to be replaced by
        // the call, even when the call fails.
        COleVariant r = COleVariant(99L);
        ASSERT_EQ(m_ctrl->Invoke(c.id, c.flags, a, &r), S_OK) << m->name;
        EXPECT_EQ(r.vt, c.vt) << m->name;
        // One check for the different result types: whichever one was set, the low 32 bits of the
        // value are zero.
        EXPECT_EQ(r.llVal & 0xFFFFFFFF, 0) << m->name;
        if (c.vt == VT_BSTR) {
            EXPECT_TRUE(r.strVal.IsEmpty());
        }
        // The comparison is with a list of one, so a member that traced twice would fail as well.
        EXPECT_EQ(m_traces, std::vector<std::string>{std::string("SorvexViewerCtrl:") + c.trace});
        EXPECT_EQ(outs[0].dblVal, 7.0) << "outputs are left as they were";
    }
    EXPECT_EQ(Long(Get(18)), -1) << "FlyMode without a project";
    // Every member, called or read with default arguments, answers.
    for (int i = 0; i < viewer_dispatch::MemberCount(); ++i) {
        const auto& m = viewer_dispatch::Members()[i];
        // Only the two rendering members are left out this time. ProjectLoad with an empty path
        // and ProjectUnload with nothing loaded are called too, and both must answer.
        if (m.kind == viewer_dispatch::MemberKind::Unused || std::string(m.name) == "RenderingSetWindow" ||
            std::string(m.name) == "RenderingSetBitmap")
            continue;
        std::vector<COleVariant> outs(24);
        std::vector<DispArg> a;
        for (size_t k = 0; m.params[k]; ++k) a.push_back(ArgOf(m.params[k], &outs[k]));
        COleVariant res;
        const uint16_t flags = m.kind == viewer_dispatch::MemberKind::Method ? DISPATCH_METHOD : DISPATCH_PROPERTYGET;
        EXPECT_EQ(m_ctrl->Invoke(m.id, flags, a, &res), S_OK) << m.name;
    }

    // Setters change nothing: the project loaded afterwards still has its own values.
    m_traces.clear();
    // Without a project a put still answers S_OK; the trace is the only sign that nothing was
    // stored.
    Put(3, COleVariant(123.0));
    Put(15, COleVariant(9.0));
    EXPECT_EQ(m_traces, (std::vector<std::string>{"SorvexViewerCtrl:SetSunAzimuth(...)",
                                                  "SorvexViewerCtrl:SetProjectZFactor(...)"}));
    EXPECT_FALSE(m_ctrl->IsProjectModified());
    Load();
    // 1.0 is the project's own factor. The 9.0 put before the load must not have been kept
    // anywhere.
    EXPECT_EQ(Dbl(Get(15)), 1.0);

    // Members without a guard answer without a trace.
    m_ctrl->ProjectUnload();
    m_traces.clear();
    EXPECT_TRUE(Bool(Call(81)));                    // OrthoReset
    EXPECT_TRUE(Bool(Call(86)));                    // FlyResetAirplaneAnglesToCamera
    // The number of errors is not known here, so the check is only that it is answered twice alike
    // and without a trace.
    EXPECT_EQ(Long(Get(59)), Long(Get(59)));        // ErrorsNumber
    // IdentifyMode belongs to the control and not to the project, so it is stored with nothing
    // loaded.
    Put(60, COleVariant(3L));
    EXPECT_EQ(Long(Get(60)), 3);                    // IdentifyMode
    EXPECT_TRUE(m_traces.empty());
}

// --- properties ----------------------------------------------------------------------

TEST_F(ViewerDispatch, SettingsPropertiesMarkTheProjectModifiedWhereTheRowsSay)
{
    Load();
    struct Case {
        DISPID id;
        COleVariant value;
        bool marks;
    };
    const Case cases[] = {
        {3, COleVariant(400.0), true},  {5, COleVariant(true), true},   {12, COleVariant(0.25), true},
        {15, COleVariant(2.5), true},   {17, COleVariant(true), false}, {21, COleVariant(7.0), true},
        {33, COleVariant(false), true}, {58, COleVariant(-30.0), false}, {60, COleVariant(2L), false},
    };
    for (const Case& c : cases) {
        // The flag is cleared before each put. Otherwise the first marking row would hide the
        // later rows that should leave it alone.
        m_ctrl->ClearModifiedFlag();
        Put(c.id, c.value);
        EXPECT_EQ(m_ctrl->IsProjectModified(), c.marks) << c.id;
    }
    EXPECT_EQ(Dbl(Get(3)), 360.0) << "the azimuth is clamped";
    EXPECT_EQ(Dbl(Get(12)), 0.25);
    EXPECT_EQ(Dbl(Get(15)), 2.5);
    // ShowFlyParameters is stored although its put did not mark the project modified.
    EXPECT_TRUE(Bool(Get(17)));
    EXPECT_EQ(Dbl(Get(21)), 7.0);

    // The camera-rotate switch: the put goes to both flags, the get reads the horizontal one.
    auto& fly = m_ctrl->GetScene().GetSettings().m_FlySettings;
    Put(37, COleVariant(false));
    EXPECT_EQ(fly.m_bKeyboardEnableCameraRotateV, 0);
    EXPECT_EQ(fly.m_bKeyboardEnableCameraRotateH, 0);
    // Only the horizontal flag is turned back on. The get answers TRUE while the vertical one is
    // still 0, which shows which of the two it reads.
    fly.m_bKeyboardEnableCameraRotateH = 1;
    EXPECT_TRUE(Bool(Get(37)));

    // FlyPause: the moving flag, the base's modified flag.
    Put(19, COleVariant(true));
    EXPECT_TRUE(m_ctrl->IsBaseModified());
    EXPECT_TRUE(Bool(Get(19)));
    // A speed below 0 is stored as 0, which also ends the movement, so FlyPause turns FALSE with
    // it.
    Put(20, COleVariant(-5.0));
    EXPECT_EQ(Dbl(Get(20)), 0.0) << "never below 0; the airplane stops";
    EXPECT_FALSE(Bool(Get(19)));
}

TEST_F(ViewerDispatch, MaxZenithAngleAndModelQualityEdges)
{
    Load();
    // The angle is kept between -90 and 0: -120 becomes -90 and 15 becomes 0. Not a number, which
    // fails every comparison, must end at -90 and not be stored.
    for (auto [put, got] : {std::pair{-120.0, -90.0}, {15.0, 0.0}, {-30.0, -30.0}, {std::nan(""), -90.0}}) {
        Put(58, COleVariant(put));
        EXPECT_EQ(Dbl(Get(58)), got) << put;
    }
    EXPECT_FALSE(m_ctrl->IsProjectModified());

    // With both names empty, ModelQuality is a command channel and the value selects what it does.
    const std::vector<DispArg> empty{DispArg(COleVariant("")), DispArg(COleVariant(""))};
    Airplane().SetSpeed(77.0, 1);
    // From 20000 to 50000, both ends included, the value sets the airplane's speed to the value
    // less 20000: 20000 stops it and 50000 gives 30000.
    Put(160, COleVariant(20000.0), empty);
    EXPECT_EQ(Airplane().GetSpeedValue(), 0.0);
    Put(160, COleVariant(50000.0), empty);
    EXPECT_EQ(Airplane().GetSpeedValue(), 30000.0);
    // One step outside either end. The speed must stay at 30000 after both.
    Put(160, COleVariant(50001.0), empty);
    Put(160, COleVariant(19999.0), empty);
    EXPECT_EQ(Airplane().GetSpeedValue(), 30000.0) << "outside the channel: the models' quality";
    // A model quality value reaches every model.
    Put(160, COleVariant(4003.0), empty);
    for (auto& [name, model] : m_ctrl->GetScene().GetProject().m_Models) EXPECT_EQ(model->m_dQualityTexture, 3.0);
    Put(160, COleVariant(30000.0), {DispArg(COleVariant("a")), DispArg(COleVariant(""))});
    EXPECT_EQ(Airplane().GetSpeedValue(), 30000.0) << "with a name nothing happens";
    EXPECT_EQ(Dbl(Get(160, empty)), 0.0);
    EXPECT_FALSE(m_ctrl->IsProjectModified());

    // FlySpeedIncrease: keyboard 0, joystick 1, any other mode 0.0 and nothing stored.
    auto& fly = m_ctrl->GetScene().GetSettings().m_FlySettings;
    Put(163, COleVariant(44.0), {DispArg(COleVariant(0L))});
    Put(163, COleVariant(55.0), {DispArg(COleVariant(1L))});
    EXPECT_EQ(fly.m_dKeyboardSpeedIncrease, 44.0);
    EXPECT_EQ(fly.m_dJoystickSpeedIncrease, 55.0);
    m_ctrl->ClearModifiedFlag();
    // Mode 2 is neither keyboard nor joystick. The put marks the project modified all the same,
    // while both stored values stay as they were.
    Put(163, COleVariant(66.0), {DispArg(COleVariant(2L))});
    EXPECT_TRUE(m_ctrl->IsProjectModified());
    EXPECT_EQ(Dbl(Get(163, {DispArg(COleVariant(2L))})), 0.0);
    EXPECT_EQ(fly.m_dKeyboardSpeedIncrease, 44.0);
    EXPECT_EQ(fly.m_dJoystickSpeedIncrease, 55.0);
    // The levelling member uses the same modes, and 1 is again the joystick.
    Put(168, COleVariant(2.5), {DispArg(COleVariant(1L))});
    EXPECT_EQ(fly.m_dJoystickPitchLevelling, 2.5);
}

TEST_F(ViewerDispatch, ModelRowsLookTheModelUp)
{
    Load();
    CProject& project = m_ctrl->GetScene().GetProject();
    ASSERT_GT(project.GetModelCount(), 0);
    const CString name = project.GetProjectModelName(0);
    EXPECT_EQ(Long(Get(1)), project.GetModelCount());
    EXPECT_EQ(Get(139, {DispArg(COleVariant(0L))}).strVal, name);
    // An index past the last model gives an empty text and S_OK, not an error.
    EXPECT_TRUE(Get(139, {DispArg(COleVariant(99L))}).strVal.IsEmpty());
    EXPECT_TRUE(Get(138, {DispArg(COleVariant(0L))}).strVal.IsEmpty());

    const DispArg model{COleVariant(name)}, missing{COleVariant("nomodel")}, theme{COleVariant("t")};
    // The two answers tell the cases apart: -1 when the model exists but has no such theme, 0 when
    // the model itself is missing.
    EXPECT_EQ(Long(Get(159, {model, theme})), -1);
    EXPECT_EQ(Long(Get(159, {missing, theme})), 0);
    m_traces.clear();
    // An existing model without textures answers empty and leaves no trace; only the failed model
    // lookup below is traced.
    EXPECT_TRUE(Get(140, {model, DispArg(COleVariant(0L))}).strVal.IsEmpty());
    EXPECT_TRUE(m_traces.empty());
    EXPECT_TRUE(Get(145, {missing, DispArg(COleVariant(0L))}).strVal.IsEmpty());
    EXPECT_EQ(m_traces.size(), 1u) << "a missing model is traced";

    // ModelShow: interlocked flag, both modified flags; a missing model changes nothing.
    Put(152, COleVariant(false), {model});
    EXPECT_FALSE(Bool(Get(152, {model})));
    EXPECT_TRUE(m_ctrl->IsProjectModified());
    EXPECT_TRUE(m_ctrl->IsBaseModified());
    Put(152, COleVariant(true), {model});
    EXPECT_TRUE(Bool(Get(152, {model})));
    m_ctrl->ClearModifiedFlag();
    Put(152, COleVariant(true), {missing});
    Put(154, COleVariant(true), {missing, theme});
    EXPECT_FALSE(m_ctrl->IsProjectModified());
    // With an existing model the put marks the project modified even though the theme does not
    // exist. The get still answers FALSE because there was nothing to switch on.
    Put(154, COleVariant(true), {model, theme});
    EXPECT_TRUE(m_ctrl->IsProjectModified());
    EXPECT_FALSE(Bool(Get(154, {model, theme})));
}

TEST_F(ViewerDispatch, OrthoViewKeepsTheAttitudeMembersOut)
{
    Load();
    Put(14, COleVariant(0L));  // ORTHO
    ASSERT_EQ(m_ctrl->GetScene().GetViewMode(), ORTHO);
    // Ids 49 to 56 are the eight attitude properties: position, heading, roll, pitch and the two
    // camera angles. In ORTHO each reads 0.
    for (DISPID id = 49; id <= 56; ++id) EXPECT_EQ(Dbl(Get(id)), 0.0) << id;
    double x0, y0, z0;
    Airplane().GetPosition(x0, y0, z0);
    // These puts answer S_OK but must change neither the airplane nor its camera. The values are
    // compared with the position read just before.
    Put(43, COleVariant(z0 + 500.0));
    Put(44, COleVariant(33.0));
    Put(45, COleVariant(44.0));
    double x, y, z, v, h;
    Airplane().GetPosition(x, y, z);
    Airplane().GetCamera().GetAngles(v, h);
    EXPECT_EQ(z, z0);
    EXPECT_NE(v, 33.0);
    EXPECT_NE(h, 44.0);

    std::vector<COleVariant> outs(8, COleVariant(5.0));
    std::vector<DispArg> get;
    for (auto& o : outs) get.push_back(DispArg::Out(&o));
    // The attitude is refused as a whole, and the outputs keep the 5.0 they were given.
    EXPECT_FALSE(Bool(Call(61, get)));
    EXPECT_EQ(outs[0].dblVal, 5.0);
    std::vector<DispArg> set;
    for (int k = 0; k < 8; ++k) set.push_back(DispArg(COleVariant(1.0)));
    EXPECT_FALSE(Bool(Call(62, set)));
    // FlySetAirplanePosition is not tied to the view mode and moves the airplane in ORTHO too.
    EXPECT_TRUE(Bool(Call(87, {DispArg(COleVariant(1.0)), DispArg(COleVariant(2.0)), DispArg(COleVariant(3.0))})));
    Airplane().GetPosition(x, y, z);
    EXPECT_EQ(x, 1.0);
    EXPECT_EQ(y, 2.0);
    EXPECT_EQ(z, 3.0);
}

TEST_F(ViewerDispatch, FlyAttitudeAndCameraOrder)
{
    Load();
    ASSERT_TRUE(Bool(Call(93, {DispArg(COleVariant(10.0)), DispArg(COleVariant(20.0))})));
    COleVariant a, b;
    ASSERT_TRUE(Bool(Call(94, {DispArg::Out(&a), DispArg::Out(&b)})));
    EXPECT_EQ(a.dblVal, 10.0);
    EXPECT_EQ(b.dblVal, 20.0);
    std::vector<COleVariant> outs(8);
    std::vector<DispArg> get;
    for (auto& o : outs) get.push_back(DispArg::Out(&o));
    ASSERT_TRUE(Bool(Call(61, get)));
    // The camera's vertical angle comes before the horizontal one in each of these members. Using
    // 10 and 20 makes a swap visible.
    EXPECT_EQ(outs[6].dblVal, 10.0) << "CameraVAngle";
    EXPECT_EQ(outs[7].dblVal, 20.0) << "CameraHAngle";
    EXPECT_EQ(Dbl(Get(55)), 10.0);
    EXPECT_EQ(Dbl(Get(56)), 20.0);

    // SetFlightAttitude: position, heading/roll/pitch order, focus, modified.
    m_host.m_focus = false;
    std::vector<DispArg> set;
    // The order is x, y, z, heading, roll, pitch, camera vertical, camera horizontal. GetAngles on
    // the airplane gives pitch before roll, so the 5 has to arrive as roll and the 10 as pitch.
    for (double v : {100.0, 200.0, 300.0, 30.0, 5.0, 10.0, -20.0, 40.0}) set.push_back(DispArg(COleVariant(v)));
    ASSERT_TRUE(Bool(Call(62, set)));
    EXPECT_TRUE(m_host.m_focus);
    EXPECT_TRUE(m_ctrl->IsProjectModified());
    double yaw, pitch, roll;
    Airplane().GetAngles(yaw, pitch, roll);
    EXPECT_EQ(yaw, 30.0);
    EXPECT_EQ(roll, 5.0);
    EXPECT_EQ(pitch, 10.0);
    EXPECT_EQ(Dbl(Get(49)), 100.0);
    // A put of one attitude value must leave the other seven alone, so the x of 100 is read again
    // afterwards.
    Put(51, COleVariant(350.0));
    EXPECT_EQ(Dbl(Get(51)), 350.0) << "one attitude value put through the eight";
    EXPECT_EQ(Dbl(Get(49)), 100.0);

    ASSERT_TRUE(Bool(Call(82)));  // FlyReset
    double v, h, x, y, z;
    Airplane().GetCamera().GetAngles(v, h);
    // Before the reset these angles added up to 20, and yaw, pitch and roll below to 45, so an
    // untouched attitude cannot pass.
    EXPECT_EQ(v + h, 0.0);
    Airplane().GetAngles(yaw, pitch, roll);
    EXPECT_EQ(yaw + pitch + roll, 0.0);
    Airplane().GetPosition(x, y, z);
    // Over the centre's ground when the extents found its height; else above
    // the highest ground, never under it.
    const CSceneExtents& e = m_ctrl->GetScene().GetExtents();
    if (e.m_topHeight > e.m_minZ) EXPECT_EQ(z, e.m_topHeight);
    else EXPECT_GT(z, e.m_maxZ);
}

// --- second uses -------------------------------------------------------------------------

TEST_F(ViewerDispatch, FreehandCommandsInStatusSeven)
{
    Load();
    CScene& scene = m_ctrl->GetScene();
    // While OrthoInteractStatus is 7, the two sun members and the default colour act on the
    // freehand lines instead.
    Put(41, COleVariant(7L));
    scene.m_FreehandLines.resize(3);
    m_ctrl->ClearModifiedFlag();
    // Reading has a side effect in this status: each get removes a line and answers 0.
    EXPECT_EQ(Dbl(Get(4)), 0.0);
    EXPECT_EQ(scene.m_FreehandLines.size(), 2u) << "SunElevation get deletes the last line";
    Put(4, COleVariant(3.5));
    EXPECT_EQ(scene.m_dFreehandWidth, 3.5);
    // A width below 0 is ignored and the earlier 3.5 stays.
    Put(4, COleVariant(-1.0));
    EXPECT_EQ(scene.m_dFreehandWidth, 3.5);
    EXPECT_FALSE(m_ctrl->IsProjectModified()) << "the width command changes nothing else";
    EXPECT_EQ(Dbl(Get(3)), 0.0);
    EXPECT_TRUE(scene.m_FreehandLines.empty()) << "SunAzimuth get deletes every line";
    // An empty theme name addresses the freehand colour. Each part keeps its low byte, so 0x1FF is
    // stored as 0xFF.
    EXPECT_TRUE(Bool(Call(118, {DispArg(COleVariant("")), DispArg(COleVariant(0x1FFL)), DispArg(COleVariant(2L)),
                                DispArg(COleVariant(3L)), DispArg(COleVariant(4L))})));
    EXPECT_EQ(scene.m_FreehandColor[0], 0xFF);
    EXPECT_EQ(scene.m_FreehandColor[3], 4);
    EXPECT_TRUE(Bool(Call(118, {DispArg(COleVariant("theme")), DispArg(COleVariant(9L)), DispArg(COleVariant(9L)),
                                DispArg(COleVariant(9L)), DispArg(COleVariant(9L))})));
    EXPECT_EQ(scene.m_FreehandColor[1], 2) << "a theme name leaves the colour";
    // The width of 3.5 must not have reached the sun's elevation as well.
    EXPECT_EQ(scene.GetSettings().m_EnvironmentSettings.m_dSunElevation == 3.5, false);

    // Outside status 7 they are the sun again.
    Put(41, COleVariant(0L));
    Put(4, COleVariant(45.0));
    EXPECT_EQ(Dbl(Get(4)), 45.0);
    EXPECT_TRUE(m_ctrl->IsProjectModified());
}

TEST_F(ViewerDispatch, KeyInjectionAndWheelChannel)
{
    Load();
    m_host.m_active = true;
    m_ctrl->SetTimerEnabled(TRUE);
    // A tick records that the host is active for the viewer's focus group, so it has to come
    // before the keys.
    m_host.Tick();
    CFlyInput& input = m_ctrl->GetFlyInput();
    // 10070 is 10000 plus 70, the code of the F key. In this form the key acts at once and fires
    // its event.
    Call(100, {DispArg(COleVariant(10070L))});
    EXPECT_EQ(m_events.log, std::vector<std::string>{"NeedParameterAdjust 0"}) << "key F on the window";
    m_events.log.clear();
    // Cleared so that the count of 70 checked next can only come from the following call.
    input.m_PressedKeys.clear();
    // Without the 10000 the same key is only noted as held down until KeyReleased takes it out
    // again.
    Call(100, {DispArg(COleVariant(70L))});
    EXPECT_TRUE(m_events.log.empty());
    EXPECT_EQ(input.m_PressedKeys.count(70), 1u);
    Call(101, {DispArg(COleVariant(70L))});
    EXPECT_EQ(input.m_PressedKeys.count(70), 0u);
    // Keys beyond 10000 are window key presses (the key table), not held keys.
    Call(100, {DispArg(COleVariant(10065L))});
    EXPECT_EQ(input.m_PressedKeys.count(65), 0u);

    m_ctrl->SetFocusGroup(1);
    input.m_PressedKeys.clear();
    // In focus group 1 both forms are dropped: no event for the F key and no held key for 65.
    Call(100, {DispArg(COleVariant(10070L))});
    Call(100, {DispArg(COleVariant(65L))});
    EXPECT_TRUE(m_events.log.empty());
    EXPECT_TRUE(input.m_PressedKeys.empty()) << "nothing in focus group 1";
    m_ctrl->SetFocusGroup(0);

    // The wheel channel: only a second value of -999 turns the first into a
    // 16-bit wheel delta, which changes the fly speed by 0.04 x delta x the
    // joystick's speed increase.
    ASSERT_EQ(m_ctrl->GetScene().GetViewMode(), FLY);
    const double inc = m_ctrl->GetScene().GetSettings().m_FlySettings.m_dJoystickSpeedIncrease;
    // With an increase of 0 the speed would not change and the checks below would prove nothing.
    ASSERT_NE(inc, 0.0);
    Airplane().SetSpeed(100.0);
    Call(111, {DispArg(COleVariant(120L)), DispArg(COleVariant(0L))});
    EXPECT_DOUBLE_EQ(Airplane().GetSpeedValue(), 100.0);
    Call(111, {DispArg(COleVariant(120L)), DispArg(COleVariant(-999L))});
    const double up = Airplane().GetSpeedValue();
    // For a delta of 120 the speed rises by 4.8 times the joystick's increase.
    EXPECT_NEAR(up - 100.0, inc * 120 * 0.04, 1e-9);
    // 65536 - 120 is 65416, which read as a signed 16-bit number is -120, so the speed falls by as
    // much as it rose.
    Call(111, {DispArg(COleVariant(65536L - 120L)), DispArg(COleVariant(-999L))});
    EXPECT_NEAR(Airplane().GetSpeedValue() - up, -inc * 120 * 0.04, 1e-9) << "a 16-bit wheel delta";
}

TEST_F(ViewerDispatch, StaticLinesAndDatasetDescriptions)
{
    Load();
    const CString model = m_ctrl->GetScene().GetProject().GetProjectModelName(0);
    m_ctrl->SetTimerEnabled(TRUE);
    // Counting the timer's starts shows whether it was stopped and started again, which its state
    // alone would not tell.
    const int starts = m_host.m_timerStarts;
    std::vector<DispArg> args{DispArg(COleVariant(model)), DispArg(COleVariant((m_folder / "none.ors").string()))};
    for (int k = 0; k < 5; ++k) args.push_back(DispArg(COleVariant(int16_t(1))));
    args.push_back(DispArg(COleVariant(0.0)));
    args.push_back(DispArg(COleVariant(0.0)));
    // The description cannot be read, so the call gives up with -1 before it touches the timer.
    EXPECT_EQ(Dbl(Call(132, args)), -1.0);
    EXPECT_EQ(m_host.m_timerStarts, starts);
    EXPECT_TRUE(m_ctrl->GetTimerEnabled());
    EXPECT_EQ(Ctrl::ReadDatasetInfo(""), nullptr);
    EXPECT_EQ(Ctrl::ReadDatasetInfo((m_folder / "none.ors").string().c_str()), nullptr);
    // An existing description reads (missing keys take their defaults): the
    // timer is stopped around the no-op creation and started again.
    std::ofstream(m_folder / "lines.ors") << "[DATASET]\nSourceType=1\n";
    EXPECT_NE(Ctrl::ReadDatasetInfo((m_folder / "lines.ors").string().c_str()), nullptr);
    args[1] = DispArg(COleVariant((m_folder / "lines.ors").string()));
    EXPECT_EQ(Dbl(Call(132, args)), 0.0);
    EXPECT_EQ(m_host.m_timerStarts, starts + 1);
    EXPECT_TRUE(m_ctrl->GetTimerEnabled());
    // The description is still the readable one, so this -1 can only come from the unknown model.
    args[0] = DispArg(COleVariant("nomodel"));
    EXPECT_EQ(Dbl(Call(132, args)), -1.0);
    // The generators answer FALSE whatever they are given.
    EXPECT_FALSE(Bool(Call(120, {DispArg(COleVariant("x")), DispArg(COleVariant("t")), DispArg(COleVariant("p")),
                                 DispArg(COleVariant(1.0)), DispArg(COleVariant(1.0))})));
}

TEST_F(ViewerDispatch, SmallMembers)
{
    // GetIDispatch: the control's own interface, the same each time.
    COleVariant a = Call(126), b = Call(126);
    ASSERT_EQ(a.vt, VT_DISPATCH);
    // The two results are compared as raw 64-bit values, that is, as the addresses they hold.
    EXPECT_EQ(a.ullVal, b.ullVal);
    EXPECT_EQ(reinterpret_cast<IDispatch*>(a.ullVal), static_cast<IDispatch*>(m_ctrl.get()));

    // ImageSize: zeros and FALSE for an unreadable file, the size otherwise.
    COleVariant w(5L), h(5L);
    EXPECT_FALSE(Bool(Call(99, {DispArg(COleVariant((m_folder / "x.png").string())), DispArg::Out(&w),
                                DispArg::Out(&h)})));
    EXPECT_EQ(w.lVal, 0);
    viewer_test::Image image;
    // Width and height differ, so exchanged outputs would show.
    viewer_test::MakeImage(image.h, 12, 7, [](int, int) { return std::array<int, 3>{1, 2, 3}; });
    const std::string png = (m_folder / "p.png").string();
    ASSERT_TRUE(Qzimage_Save(image.h, png.c_str(), 3));
    EXPECT_TRUE(Bool(Call(99, {DispArg(COleVariant(png)), DispArg::Out(&w), DispArg::Out(&h)})));
    EXPECT_EQ(w.lVal, 12);
    EXPECT_EQ(h.lVal, 7);

    // ReadIniString: a 1023-character buffer, a missing key gives the default.
    const std::string ini = (m_folder / "r.ini").string();
    std::ofstream(ini) << "[S]\nlong=" << std::string(2000, 'a') << "\nempty=\n";
    CString value = "old";
    // The answer tells whether any text was found. An empty key gives FALSE and clears the old
    // value, while a missing key with a default gives TRUE and that default.
    EXPECT_TRUE(Ctrl::ReadIniString("S", "long", "", value, ini.c_str()));
    EXPECT_EQ(value.GetLength(), 1023);
    EXPECT_FALSE(Ctrl::ReadIniString("S", "empty", "", value, ini.c_str()));
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_TRUE(Ctrl::ReadIniString("S", "missing", "dflt", value, ini.c_str()));
    EXPECT_EQ(value, "dflt");

    // MovieStop fires MovieFinished even without a movie.
    Call(74);
    EXPECT_EQ(m_events.log, std::vector<std::string>{"MovieFinished"});
}

// The export members reach the view exporter through the invoke layer: a
// saved view is a readable image of the window's size, and an unwritable
// path is refused rather than reported as saved.
TEST_F(ViewerDispatch, ViewSaveThroughTheInterfaceWritesTheView)
{
    Load();
    const std::string bmp = (m_folder / "view.bmp").string();
    EXPECT_TRUE(Bool(Call(75, {DispArg(COleVariant(bmp))})));
    COleVariant w(0L), h(0L);
    // ImageSize reads the file back, so the check goes through a real image and not just the
    // answer of the save.
    EXPECT_TRUE(Bool(Call(99, {DispArg(COleVariant(bmp)), DispArg::Out(&w), DispArg::Out(&h)})));
    EXPECT_EQ(w.lVal, 64);
    EXPECT_EQ(h.lVal, 48);
    // The folders on the way do not exist. The save must answer FALSE instead of making them.
    EXPECT_FALSE(Bool(Call(75, {DispArg(COleVariant((m_folder / "no" / "such" / "v.bmp").string()))})));
    EXPECT_FALSE(Bool(Get(16)));  // no movie running
}

// --- events, viewpoints and routes ----------------------------------------------------------

TEST_F(ViewerDispatch, UnloadVetoedFromTheModifiedEvent)
{
    Load();
    EXPECT_TRUE(Bool(Call(69)));
    EXPECT_TRUE(m_events.log.empty()) << "an unmodified project fires nothing";
    Load();
    // Any put that marks the project would do; without one the unload asks nobody, as seen above.
    Put(12, COleVariant(0.5));
    m_events.veto = true;
    EXPECT_FALSE(Bool(Call(69)));
    EXPECT_TRUE(m_ctrl->GetScene().IsLoaded());
    EXPECT_EQ(m_events.log, std::vector<std::string>{"ProjectModified"});
    m_events.veto = false;
    EXPECT_TRUE(Bool(Call(69)));
    EXPECT_FALSE(m_ctrl->GetScene().IsLoaded());
}

TEST_F(ViewerDispatch, AnimatedLoadStartsARouteEndedOnATick)
{
    g_clock = 0;
    // The clock is replaced before the project is loaded, so the flight's time runs only when the
    // loop below moves it.
    CPerformanceTimer::SetClockSource(&FakeClock);
    Load();
    m_host.m_active = true;
    m_ctrl->SetTimerEnabled(TRUE);
    // No route has been loaded or flown yet, so there are no points to play, no event, and a
    // percent of 0.
    EXPECT_FALSE(Bool(Call(80, {DispArg(COleVariant(0L))})));
    EXPECT_TRUE(m_events.log.empty()) << "RouteExecute without points";
    EXPECT_EQ(Dbl(Get(57)), 0.0);

    // To the default view (no such file), from high above one corner.
    FlyAt(m_ctrl->GetScene().GetExtents().m_minX, m_ctrl->GetScene().GetExtents().m_minY);
    // 55 is the speed that has to return when the route is over.
    Airplane().SetSpeed(55.0, 1);
    ASSERT_TRUE(Bool(Call(78, {DispArg(COleVariant((m_folder / "none.v3d").string())), DispArg(COleVariant(true))})));
    ASSERT_EQ(m_events.log, std::vector<std::string>{"RouteStarted"});
    EXPECT_GT(m_events.lastLength, 1.0);
    EXPECT_TRUE(m_ctrl->IsZenithLimitSuspended());
    EXPECT_TRUE(Airplane().IsExecutingRoute());
    // The percent is a fraction that stops at 1.0, so 1.5 is stored as 1.0.
    Put(57, COleVariant(1.5));
    EXPECT_EQ(Dbl(Get(57)), 1.0);
    // The limit of 50 ticks makes a route that does not end fail the checks below instead of
    // hanging the test.
    for (int k = 0; k < 50 && m_ctrl->IsRouteStarted(); ++k) {
        g_clock += 200000000;
        m_host.Tick();
    }
    // A start, at least one percent and the end. The loop that follows allows nothing but percents
    // between the first and the last.
    ASSERT_GE(m_events.log.size(), 3u);
    EXPECT_EQ(m_events.log.front(), "RouteStarted");
    EXPECT_EQ(m_events.log.back(), "RouteEnded");
    for (size_t k = 1; k + 1 < m_events.log.size(); ++k) EXPECT_EQ(m_events.log[k], "RoutePercent");
    EXPECT_EQ(m_events.lastPercent, 1.0);
    EXPECT_EQ(Airplane().GetSpeedValue(), 55.0) << "the speed before the route comes back";

    // Played again: AutoCyclicRoute makes it cyclic.
    m_ctrl->GetScene().GetSettings().m_bAutoCyclicRoute = 1;
    m_events.log.clear();
    ASSERT_TRUE(Bool(Call(80, {DispArg(COleVariant(0L))})));
    EXPECT_EQ(Airplane().GetRepetitionMode(), 1);
    EXPECT_EQ(m_events.log, std::vector<std::string>{"RouteStarted"});
    // Unloaded: stopped, ended on the next tick.
    EXPECT_TRUE(Bool(Call(79)));
    EXPECT_FALSE(Bool(Call(79))) << "no points left";
    m_host.Tick();
    EXPECT_EQ(m_events.log.back(), "RouteEnded");
}

TEST_F(ViewerDispatch, ViewpointFiles)
{
    Load();
    CScene& scene = m_ctrl->GetScene();
    const CViewpoint def = scene.GetDefaultViewpoint();
    // A missing file without animation: the default view, TRUE.
    FlyAt(def.x + 5000, def.y);
    ASSERT_TRUE(Bool(Call(78, {DispArg(COleVariant((m_folder / "none.v3d").string())), DispArg(COleVariant(false))})));
    double x, y, z;
    Airplane().GetPosition(x, y, z);
    EXPECT_EQ(x, def.x);
    EXPECT_EQ(z, def.z);
    EXPECT_TRUE(m_ctrl->IsZenithLimitSuspended());
    EXPECT_FALSE(Airplane().IsMoving());

    // Saved and loaded back.
    FlyAt(def.x + 1234.5, def.y - 10);
    const std::string saved = (m_folder / "here.v3d").string();
    ASSERT_TRUE(Bool(Call(77, {DispArg(COleVariant(saved))})));
    FlyAt(def.x, def.y);
    // The position is compared exactly, so the saved file has to keep the full precision of the
    // doubles.
    ASSERT_TRUE(Bool(Call(78, {DispArg(COleVariant(saved)), DispArg(COleVariant(false))})));
    Airplane().GetPosition(x, y, z);
    EXPECT_EQ(x, def.x + 1234.5);
    // The default view suspended the zenith limit; loading an existing viewpoint brings it back.
    EXPECT_FALSE(m_ctrl->IsZenithLimitSuspended());
    EXPECT_FALSE(Bool(Call(77, {DispArg(COleVariant(""))})));

    // Animated to where the airplane is: nothing starts.
    m_events.log.clear();
    // There is no distance to fly, so the animated load answers FALSE and RouteStarted is not
    // fired.
    EXPECT_FALSE(Bool(Call(78, {DispArg(COleVariant(saved)), DispArg(COleVariant(true))})));
    EXPECT_TRUE(m_events.log.empty());
    // A viewpoint with a value missing or malformed numbers: FALSE both ways, no route.
    const std::string partial = WriteViewpoint(m_folder / "partial.v3d", "AirplanePositionX=1\nAirplanePositionY=2\n");
    EXPECT_FALSE(Bool(Call(78, {DispArg(COleVariant(partial)), DispArg(COleVariant(true))})));
    EXPECT_FALSE(Bool(Call(78, {DispArg(COleVariant(partial)), DispArg(COleVariant(false))})));
    EXPECT_TRUE(m_events.log.empty());
    // A refused viewpoint must not leave points behind that RouteExecute could play later.
    EXPECT_EQ(Airplane().GetPointCount(), 0);
    const std::string garbage = WriteViewpoint(m_folder / "garbage.v3d", "AirplanePositionX=\x01\x02zz\n");
    EXPECT_FALSE(Bool(Call(78, {DispArg(COleVariant(garbage)), DispArg(COleVariant(true))})));

    // A route file (any case of the extension): read and answered FALSE.
    std::ofstream(m_folder / "trip.R3D") << "[ROUTE]\nOrsDatasetPath=C:\\gone\\line.ors\nSpeedValue=12x\n";
    m_traces.clear();
    m_events.log.clear();
    EXPECT_FALSE(Bool(Call(78, {DispArg(COleVariant((m_folder / "trip.R3D").string())), DispArg(COleVariant(true))})));
    // The trace shows that the upper-case extension led to the route reader and not to the
    // viewpoint reader.
    EXPECT_EQ(m_traces, std::vector<std::string>{"SorvexViewerCtrl:RouteLoad(...)"});
    EXPECT_TRUE(m_events.log.empty());
}

TEST_F(ViewerDispatch, FlightTimes)
{
    // The time grows in steps with the distance, and a limit belongs to the longer step: 9999
    // still takes 3.0 but 10000 takes 3.25, 24999 takes 3.25 but 25000 takes 3.5. Beyond 100000 it
    // stays at 4.0.
    for (auto [d, t] : {std::pair{1.5, 3.0}, {9999.0, 3.0}, {10000.0, 3.25}, {24999.0, 3.25}, {25000.0, 3.5},
                        {50000.0, 3.75}, {99999.0, 3.75}, {100000.0, 4.0}, {1e9, 4.0}})
        EXPECT_EQ(Ctrl::AnimationFlightTime(d), t) << d;
}

TEST_F(ViewerDispatch, ViewPointsInfoListsTheProjectAndItsViewpointFiles)
{
    Load();
    const fs::path views = m_folder / "disp" / "ViewPoints";
    // One viewpoint lies directly in the folder, one in a subfolder and one lacks values. The
    // first two are listed; the broken one is left out and not counted.
    WriteViewpoint(views / "North.v3d", Values(1.5, 2.25, 300, 10, 20, 30, -40, 50));
    WriteViewpoint(views / "sub" / "Deep.v3d", Values(0.1, 1e21, 7, 1, 2, 3, 4, 5));
    WriteViewpoint(views / "Broken.v3d", "AirplanePositionX=1\n");
    const CSceneExtents& e = m_ctrl->GetScene().GetExtents();
    // Builds a record as the member should write it: the name, a line break, then the numbers with
    // single spaces between them and none at the end. With 20 digits a value such as 0.1 shows its
    // exact binary value.
    auto record = [](const char* name, std::initializer_list<double> v) {
        std::string s = std::string(name) + "\n";
        char b[64];
        bool first = true;
        for (double x : v) {
            std::snprintf(b, sizeof b, first ? "%.20G" : " %.20G", x);
            s += b;
            first = false;
        }
        return s;
    };
    // The project file has no airplane position: the centre of the extents.
    const std::string expected = "3\n" +
                                 record("Initial", {(e.m_minX + e.m_maxX) / 2, (e.m_minY + e.m_maxY) / 2,
                                                    (e.m_minZ + e.m_maxZ) / 2, 0, 0, 0, 0, 0}) +
                                 "\n" + record("North", {1.5, 2.25, 300, 10, 30, 20, -40, 50}) + "\n" +
                                 record("Deep", {0.1, 1e21, 7, 1, 3, 2, 4, 5});
    // The records give roll before pitch. North is written with pitch 20 and roll 30 and must come
    // out as 10 30 20 after its position.
    EXPECT_EQ(std::string(Get(47).strVal.c_str()), expected);

    // A project file that no longer opens leaves out the project's record:
    // every record then starts on a new line.
    fs::remove(m_projectPath);
    EXPECT_EQ(std::string(Get(47).strVal.c_str()), "2\n\n" + record("North", {1.5, 2.25, 300, 10, 30, 20, -40, 50}) +
                                                       "\n" + record("Deep", {0.1, 1e21, 7, 1, 3, 2, 4, 5}));
}

// --- identify and points of interest --------------------------------------------------------

TEST_F(ViewerDispatch, DoIdentifyAnswerForms)
{
    Load();
    int answer = 2;
    // The hook stands in for the picking in the scene and fills in one fixed object. It holds
    // answer by reference, so each identify below can get another result code.
    m_ctrl->SetIdentifyHook([&](int, int, CString& model, CString& theme, int& type, int& key, double&, double&,
                                double&, CString& text) {
        model = "M";
        theme = "Houses";
        type = 3;
        key = 42;
        text = "k-7";
        return answer;
    });
    auto identify = [&] {
        std::vector<DispArg> a{DispArg(COleVariant(32L)), DispArg(COleVariant(24L)), DispArg(COleVariant(5L)),
                               DispArg(COleVariant(6L))};
        for (double v : {1000.0, 2000.0, 3000.0, 0.0, 0.0, 0.0, -45.0, 0.0}) a.push_back(DispArg(COleVariant(v)));
        return std::string(Call(109, a).strVal.c_str());
    };
    // Code 2 puts the numeric key into the last line, code 3 the text key, and code 1 empties the
    // whole answer even though the hook has filled in an object.
    EXPECT_EQ(identify(), "M\nHouses\n3\n42");
    answer = 3;
    EXPECT_EQ(identify(), "M\nHouses\n3\nk-7");
    answer = 1;
    EXPECT_EQ(identify(), "") << "bare terrain";
    int v[4];
    m_ctrl->GetScene().GetViewport(v);
    EXPECT_EQ(v[2], 64);
    EXPECT_EQ(v[3], 48);
    double x, y, z;
    Airplane().GetPosition(x, y, z);
    EXPECT_EQ(x, 1000.0) << "the attitude stays applied in FLY";

    // ORTHO: the current camera, the viewport restored.
    Put(14, COleVariant(0L));
    answer = 2;
    std::vector<DispArg> a{DispArg(COleVariant(10L)), DispArg(COleVariant(10L)), DispArg(COleVariant(5L)),
                           DispArg(COleVariant(6L))};
    // In ORTHO the eight attitude values are not used. The airplane must still be at 1000
    // afterwards, not at 77.
    for (int k = 0; k < 8; ++k) a.push_back(DispArg(COleVariant(77.0)));
    EXPECT_EQ(std::string(Call(109, a).strVal.c_str()), "M\nHouses\n3\n42");
    Airplane().GetPosition(x, y, z);
    EXPECT_EQ(x, 1000.0);
    m_ctrl->GetScene().GetViewport(v);
    EXPECT_EQ(v[2], 64);
    EXPECT_EQ(v[3], 48);
}

TEST_F(ViewerDispatch, IdentifyTerrainOnTheSkyAndOnTheGround)
{
    Load();
    // The outputs start at 9, so the zeros for a pick in the sky must have been written by the
    // call.
    COleVariant x(9.0), y(9.0), z(9.0);
    auto pick = [&](long px, long py) {
        return Bool(Call(125, {DispArg(COleVariant(px)), DispArg(COleVariant(py)), DispArg::Out(&x), DispArg::Out(&y),
                               DispArg::Out(&z)}));
    };
    // Looking straight up from the ground: sky in every pixel.
    const CViewpoint def = m_ctrl->GetScene().GetDefaultViewpoint();
    std::vector<DispArg> up;
    for (double v : {def.x, def.y, 200.0, 0.0, 0.0, 0.0, 89.0, 0.0}) up.push_back(DispArg(COleVariant(v)));
    ASSERT_TRUE(Bool(Call(62, up)));
    const int invalidations = m_host.m_invalidations;
    EXPECT_FALSE(pick(32, 4));
    EXPECT_EQ(x.dblVal, 0.0);
    EXPECT_EQ(y.dblVal, 0.0);
    EXPECT_EQ(z.dblVal, 0.0);
    EXPECT_GT(m_host.m_invalidations, invalidations) << "the timer is off: the view is drawn again";

    // Looking down on the middle of the territory after a frame: the ground.
    CScene& scene = m_ctrl->GetScene();
    Airplane().SetPosition(scene.GetExtents().m_centreX, scene.GetExtents().m_centreY, 1500, 1);
    Airplane().SetAngles(0, 0, 0, 1);
    Airplane().GetCamera().SetAngles(310, 0, 1);
    Airplane().SetSpeed(0, 1);
    // The pick that follows needs a drawn frame of this view.
    m_ctrl->PaintView();
    int viewport[4];
    scene.GetViewport(viewport);
    ASSERT_TRUE(pick(32, 24));
    // The tolerance is wide because the airplane hangs 1500 up and looks at a slant; the check
    // only rules out a point somewhere else.
    EXPECT_NEAR(x.dblVal, scene.GetExtents().m_centreX, 2000.0);
    EXPECT_NEAR(y.dblVal, scene.GetExtents().m_centreY, 2000.0);
    int after[4];
    scene.GetViewport(after);
    EXPECT_EQ(after[2], viewport[2]) << "the current view is used unchanged";
}

TEST_F(ViewerDispatch, PointsOfInterest)
{
    Load();
    viewer_test::Image image;
    viewer_test::MakeImage(image.h, 8, 8, [](int, int) { return std::array<int, 3>{255, 0, 255}; });
    const std::string png = (m_folder / "poi.png").string();
    ASSERT_TRUE(Qzimage_Save(image.h, png.c_str(), 3));
    // Builds the eleven arguments of POIadd: the id, five doubles, the picture's path and four
    // 16-bit numbers, of which the last is 255.
    auto add = [&](long id, const std::string& path) {
        std::vector<DispArg> a{DispArg(COleVariant(id))};
        for (double v : {1.0, 2.0, 3.0, 10.0, 20.0}) a.push_back(DispArg(COleVariant(v)));
        a.push_back(DispArg(COleVariant(path)));
        for (int k = 0; k < 4; ++k) a.push_back(DispArg(COleVariant(int16_t(k == 3 ? 255 : 0))));
        return Bool(Call(130, a));
    };
    // The same id may be added several times; one remove then takes all of them.
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(add(999999, png));
    EXPECT_FALSE(add(999999, (m_folder / "missing.png").string()));
    EXPECT_TRUE(Bool(Call(131, {DispArg(COleVariant(999999L))})));
    EXPECT_FALSE(Bool(Call(131, {DispArg(COleVariant(999999L))}))) << "all three went at once";

    // During the press that led to an identify.
    g_ticks = 1000;
    SetTickCountSource(&FakeTicks);
    m_ctrl->SetIdentifyHook([](int, int, CString&, CString&, int&, int&, double&, double&, double&, CString&) {
        return 0;
    });
    m_host.m_active = true;
    m_ctrl->SetTimerEnabled(TRUE);
    // The tick records the host as active before the button goes down.
    m_host.Tick();
    m_ctrl->OnLButtonDown(0, CMousePoint{20, 20});
    // The press must have lasted a while before the cursor's object is identified, so the fake
    // tick count moves on by 700.
    g_ticks += 700;
    m_ctrl->IdentifyUnderCursor();
    ASSERT_TRUE(m_ctrl->IsIdentifyDone());
    // A point added then waits for the press to end, even when its picture
    // is taken away right after the call (a label file the caller removes).
    CProject& project = m_ctrl->GetScene().GetProject();
    const std::string label = (m_folder / "label.png").string();
    std::filesystem::copy_file(png, label);
    m_traces.clear();
    // The answer is TRUE at once although the point is only waiting. The picture must have been
    // read during the call, because the file is deleted on the next line.
    EXPECT_TRUE(add(999999, label));
    std::filesystem::remove(label);
    EXPECT_TRUE(m_traces.empty());
    // This asks the project directly, past the control, and so sees only what is really in the
    // scene.
    EXPECT_FALSE(project.POIremove(999999)) << "not in the scene before the release";
    m_ctrl->OnLButtonUp(0, CMousePoint{20, 20});
    EXPECT_TRUE(project.POIremove(999999)) << "added when the press ended";
    EXPECT_TRUE(add(999999, png));
    // One removed while it waits does not come back at the release.
    m_ctrl->OnLButtonDown(0, CMousePoint{20, 20});
    g_ticks += 700;
    m_ctrl->IdentifyUnderCursor();
    ASSERT_TRUE(m_ctrl->IsIdentifyDone());
    EXPECT_TRUE(add(424242, png));
    // The control also looks among the waiting points, so the remove answers TRUE although the
    // scene does not have the point yet.
    EXPECT_TRUE(Bool(Call(131, {DispArg(COleVariant(424242L))})));
    // The press ends where the viewer does not see it: a modal dialog took
    // the release.
    m_ctrl->OnPressesLost(MK_LBUTTON, CMousePoint{20, 20});
    EXPECT_FALSE(m_ctrl->IsIdentifyDone());
    EXPECT_FALSE(project.POIremove(424242));

    // Unknown bitmap handles are refused.
    std::vector<DispArg> a{DispArg(COleVariant(5L))};
    for (double v : {1.0, 2.0, 3.0, 10.0, 20.0}) a.push_back(DispArg(COleVariant(v)));
    // POIaddHBITMAP takes a number for a bitmap where POIadd takes the path. The other arguments
    // are the same.
    a.push_back(DispArg(COleVariant(12345L)));
    for (int k = 0; k < 4; ++k) a.push_back(DispArg(COleVariant(int16_t(0))));
    EXPECT_FALSE(Bool(Call(137, a)));
}

TEST_F(ViewerDispatch, PickPrecisionFromTheModelsCellSizes)
{
    Load();
    CProject& project = m_ctrl->GetScene().GetProject();
    auto setAll = [&](double size) {
        for (auto& [name, model] : project.m_Models) model->m_dTinCellSize = size;
    };
    // Without a usable cell size in any model the answer is the largest double.
    setAll(0.0);
    EXPECT_EQ(m_ctrl->PickPrecision(), 1.7976931348623157e308);
    setAll(12.5);
    EXPECT_EQ(m_ctrl->PickPrecision(), 12.5);
    // A size this close to zero is not used as it is; the precision becomes 1.0.
    setAll(1e-12);
    EXPECT_EQ(m_ctrl->PickPrecision(), 1.0);
}
