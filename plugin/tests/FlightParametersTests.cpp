// Flight parameters, the parameter slider and the start view of the main
// control, seen through the calls its two viewers receive.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FlightParameters.h"
#include "Home.h"
#include "PluginSettings.h"
#include "PluginTestSupport.h"
#include "PrivateProfile.h"
#include "SorvexIEpluginCtrl.h"
#include "WindowTimers.h"

namespace fs = std::filesystem;
using namespace plugin;

namespace {
// The settings file the tests share. SetUp deletes it, and loops that create several controls
// delete it again, because a saved position or touch flag would carry over.
fs::path ProfileIni() { return vortana::ProfileFolder() / "Vortana3Dplugin.INI"; }

// Formats expected numbers for comparison with the text in the dispatch trace. Fifteen significant
// digits hide rounding in the last bits: 0.1 + 0.2 prints as 0.3.
std::string Num(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.15g", v);
    return b;
}

// A viewer that answers the attitude queries with fixed numbers.
class CAttitudeViewer : public CRecordingControl {
public:
    // Fixed answers keyed by dispatch id. The 55.5 for id 163 comes back as AirplaneSpeed in the
    // start view test.
    CAttitudeViewer() : CRecordingControl({{14, COleVariant(60L)}, {20, COleVariant(0.0)}, {163, COleVariant(55.5)}}) {}
    HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result) override
    {
        // Output i receives i + 1.5, so six outputs read 1.5, 2.5 and so on up to 6.5. Distinct
        // values reveal any two that get swapped on the way to the project file.
        if (id == 90)
            for (size_t i = 0; i < args.size(); ++i)
                if (args[i].byRef) *args[i].byRef = COleVariant(double(i + 1) + 0.5);
        if (id == 94 && args.size() == 2) {
            *args[0].byRef = COleVariant(-12.25);  // vertical
            *args[1].byRef = COleVariant(33.125);  // horizontal
        }
        // The outputs are filled before the base call, and the result is set after it, so that the
        // 1 replaces whatever the base class stored there.
        CRecordingControl::Invoke(id, flags, args, result);
        if ((id == 90 || id == 94) && result) *result = COleVariant(1L);
        return S_OK;
    }
};

class Flight : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        std::error_code ec;
        // The error_code overload reports a failure through ec instead of throwing out of SetUp.
        fs::remove(ProfileIni(), ec);
        HostedStandIns::Register();
        vortana::com::RegisterControlClass({"VORTANA3DVIEWER.Vortana3DViewerCtrl.1",
                                            "{BB87DBD7-41CE-4D0A-9E90-FD78A9750BB8}",
                                            [] { return std::unique_ptr<IDispatch>(new CAttitudeViewer); }});
        container = std::make_unique<QWidget>();
    }
    void TearDown() override { HostedStandIns::Register(); }

    // A control with its children created and the start-up calls cleared.
    std::unique_ptr<CSorvexIEpluginCtrl> Make()
    {
        auto ctrl = std::make_unique<CSorvexIEpluginCtrl>();
        // Set before the window is created, so that a timer started during creation already runs
        // on the clock the tests advance by hand.
        ctrl->SetTimers(&timers);
        EXPECT_TRUE(ctrl->CreateControlWindow(container.get(), QRect(0, 0, 800, 600)));
        // Runs what creation left in the event queue, so that those calls land in the trace before
        // it is cleared and not in the middle of a test.
        QCoreApplication::processEvents();
        ClearDispatchTrace();
        return ctrl;
    }
    // The puts of viewer `child` as "dispid(args)".
    static std::vector<std::string> Puts(int child)
    {
        // Keeps the order of the trace but drops method calls, so a "call 63()" is not seen here.
        // The trace is shared by all controls, so a test with two of them relies on Make clearing
        // it.
        std::vector<std::string> out;
        for (const auto& e : DispatchTrace())
            if (e.childId == child && e.flags == DISPATCH_PROPERTYPUT)
                out.push_back(std::to_string(e.dispid) + "(" + e.args + ")");
        return out;
    }
    // What ApplyFlightParameters must send to one viewer.
    static std::vector<std::string> Expected(const FlightRanges& rg, int s, double t, double r, double b,
                                             const double codes[4])
    {
        // The range value at slider position s, before any multiplier.
        auto L = [&](int i) { return FlightLerp(s, rg.min[i], rg.max[i]); };
        auto put = [](int id, double v) { return std::to_string(id) + "(" + Num(v) + ")"; };
        auto idx = [](int id, int mode, double v) {
            return std::to_string(id) + "(" + std::to_string(mode) + ", " + Num(v) + ")";
        };
        // The order counts, since the tests compare whole lists: three plain puts, six indexed
        // with 0, six with 1, then four quality codes, 19 in all. At position 60 with a speed
        // range of 10 to 1000, L gives 604; with t = 0.5 the list holds 163(0, 302) and 163(1,
        // 75.5).
        std::vector<std::string> e = {
            put(23, t * L(RangeQuota)),        put(24, t * L(RangePiano)),        put(25, t * L(RangePiano)),
            idx(163, 0, t * L(RangeSpeed)),    idx(164, 0, r * L(RangeVirata)),   idx(165, 0, r * L(RangeCabrata)),
            idx(166, 0, b * L(RangeInclina)),  idx(167, 0, r * L(RangeOrizz)),    idx(168, 0, r * L(RangeVert)),
            idx(163, 1, t * L(RangeSpeed) * 0.25), idx(164, 1, r * L(RangeVirata) * 1.3),
            idx(165, 1, r * L(RangeCabrata) * 1.2), idx(166, 1, b * L(RangeInclina)),
            idx(167, 1, r * L(RangeOrizz) * 1.2),   idx(168, 1, r * L(RangeVert) * 1.2)};
        for (int i = 0; i < 4; ++i) e.push_back("160(\"\", \"\", " + Num(codes[i]) + ")");
        return e;
    }

    // Controls keep a pointer to these timers and use the container as parent. Tests hold their
    // controls in locals, which go before the fixture's members do.
    CTickTimers timers;
    std::unique_ptr<QWidget> container;
};

// Plain TEST without the fixture, because these functions need neither a control nor a profile.
TEST(FlightArithmetic, LerpWeightAndCodes)
{
    // Position 50 in 10 to 1000 gives 10 + 0.5 * 990 = 505. Positions -1 and 101 are clamped to
    // the ends, and a minimum that is not below the maximum wins at any position, as 8 does over
    // 2.
    struct {
        int pos;
        double min, max, want;
    } lerps[] = {{0, 10, 1000, 10},  {100, 10, 1000, 1000}, {50, 10, 1000, 505}, {-1, 10, 1000, 10},
                 {101, 10, 1000, 1000}, {70, 5, 5, 5},      {70, 8, 2, 8}};
    for (const auto& l : lerps) EXPECT_DOUBLE_EQ(FlightLerp(l.pos, l.min, l.max), l.want) << l.pos;

    // The weight rises in steps and is not interpolated. The upper bound belongs to its step: 5
    // still gives 0.2 and 6 gives 0.3, 90 gives 0.9 and 91 gives 1.0.
    struct {
        long q;
        double w;
    } weights[] = {{0, 0.2},  {5, 0.2},  {6, 0.3},  {15, 0.35}, {20, 0.4}, {30, 0.45},
                   {35, 0.5}, {60, 0.6}, {70, 0.7}, {80, 0.8},  {90, 0.9}, {91, 1.0}};
    for (const auto& w : weights) EXPECT_DOUBLE_EQ(QualityWeight(w.q), w.w) << w.q;

    // One row for each class, one column for each code, all at quality 35, whose weight is 0.5.
    // The first entry is 1000 + 0.5 * 1.3 * 1.6 = 1001.04.
    const double want[4][4] = {{1001.04, 2001.04, 3001.17, 4000.91},
                               {1000.69, 2000.7475, 3000.92, 4000.69},
                               {1000.275, 2000.5, 3000.75, 4000.5},
                               {1000.05, 2000.3, 3000.5, 4000.5}};
    for (int cls = 0; cls < 4; ++cls) {
        double c[4];
        QualityCodes(cls, QualityWeight(35), c);
        // A tolerance is needed because the fraction is added to a base in the thousands, which
        // costs some of its last digits.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(c[i], want[cls][i], 1e-9) << cls << " " << i;
    }
}

TEST_F(Flight, ApplySendsKeyboardJoystickAndQualityToBothViewers)
{
    FlightRanges ranges;
    ranges.min[RangeOrizz] = 3;  // Min not below Max: always Min
    ranges.max[RangeOrizz] = 2;
    // The last three numbers are the multipliers handed to Expected. Touch alone halves the first;
    // recording sets 1, 0.05 and 3 and takes precedence when both are on, as the last case shows.
    struct Case {
        int pos;
        bool recording, touch;
        double t, r, b;
    } cases[] = {{0, false, false, 1, 1, 1},    {100, false, false, 1, 1, 1}, {37, false, false, 1, 1, 1},
                 {60, true, false, 1, 0.05, 3}, {60, false, true, 0.5, 1, 1}, {60, true, true, 1, 0.05, 3}};
    for (const auto& c : cases) {
        fs::remove(ProfileIni());
        // Written before Make, so the control finds the flag whether it reads it at creation or
        // later.
        if (c.touch) vortana::ProfileWriteString(ProfileIni().c_str(), "Settings", "InterfaceTouch", "1");
        auto ctrl = Make();
        ctrl->SetProjectBase("/data/progetto/");
        ctrl->SetFlightRanges(ranges);
        ctrl->SetQuality(35);
        ctrl->SetSpeedClassValue(0);
        ctrl->SetRecording(c.recording);
        ctrl->SetSliderMode(0);
        // Clears again so that the list holds only what ApplySliderValue sends, not anything the
        // setters above caused.
        ClearDispatchTrace();
        ctrl->ApplySliderValue(c.pos);
        // Quality 35 has weight 0.5, and the remaining factors are those of class 0, so the first
        // code is 1001.04 and the last 4000.91.
        double codes[4] = {1000 + 0.5 * 1.3 * 1.6, 2000 + 0.5 * 1.3 * 1.6, 3000 + 0.5 * 1.3 * 1.8,
                           4000 + 0.5 * 1.3 * 1.4};
        const auto want = Expected(ranges, c.pos, c.t, c.r, c.b, codes);
        EXPECT_EQ(Puts(5001), want) << c.pos << c.recording << c.touch;
        EXPECT_EQ(Puts(5005), want);
        // Viewer 5001 has every keyboard value before viewer 5005 gets one.
        const auto& trace = DispatchTrace();
        // Two viewers with 19 puts each make 38. Entries 0 to 8 are the keyboard values of 5001, 9
        // to 17 those of 5005, and the rest for 5001 starts at 18.
        ASSERT_GE(trace.size(), 38u);
        EXPECT_EQ(trace[0].childId, 5001);
        EXPECT_EQ(trace[9].childId, 5005);
        EXPECT_EQ(trace[18].childId, 5001);
        EXPECT_EQ(vortana::ProfileReadString(ProfileIni().c_str(), "Settings", "SliderSpeedPos", ""),
                  CString(std::to_string(c.pos).c_str()));
    }
    // Position 0 gives the Min values, 100 the Max values.
    fs::remove(ProfileIni());
    auto ctrl = Make();
    ctrl->SetProjectBase("http://server/p/");
    ctrl->ApplySliderValue(100);
    // Entry 3 is the first speed put, after the one for id 23 and the two for 24 and 25. With
    // neither touch nor recording its multiplier is 1, so the bare range limit is expected.
    EXPECT_EQ(Puts(5001)[3], "163(0, " + Num(ranges.max[RangeSpeed]) + ")");
    // Without this, entry 3 would still be the put made for position 100.
    ClearDispatchTrace();
    ctrl->ApplySliderValue(0);
    EXPECT_EQ(Puts(5001)[3], "163(0, " + Num(ranges.min[RangeSpeed]) + ")");
}

TEST_F(Flight, WithoutAProjectNothingIsSentButThePositionIsSaved)
{
    auto ctrl = Make();
    ctrl->ApplySliderValue(42);
    EXPECT_TRUE(Puts(5001).empty());
    EXPECT_TRUE(Puts(5005).empty());
    // The fallback -1 cannot be mistaken for a saved position, so 42 proves that the key was
    // written.
    EXPECT_EQ(GetProfileInt("SliderSpeedPos", -1), 42);
}

TEST_F(Flight, LightAndFogReachBothViewersAndLoadingRestoresTheMode)
{
    auto ctrl = Make();
    // Modes 1 and 2 send the position divided by 100, to property 13 and property 12. Unlike the
    // flight values they go out even though no project base is set.
    ctrl->SetSliderMode(1);
    ctrl->ApplySliderValue(50);
    ctrl->SetSliderMode(2);
    ctrl->ApplySliderValue(30);
    EXPECT_EQ(Puts(5001), (std::vector<std::string>{"13(0.5)", "12(0.3)"}));
    EXPECT_EQ(Puts(5005), (std::vector<std::string>{"13(0.5)", "12(0.3)"}));
    // Each mode keeps its own position, and this returns the one of the current mode: 30 now,
    // while mode 1 still holds 50.
    EXPECT_EQ(ctrl->GetSliderPosition(), 30);

    // A second control takes the stored values and mode.
    auto other = Make();
    other->LoadSliderSettings();
    EXPECT_EQ(other->GetSliderMode(), 2);
    EXPECT_EQ(other->GetSliderPosition(), 30);
    other->SetSliderMode(1);
    EXPECT_EQ(other->GetSliderPosition(), 50);
    // Both stored values were sent on loading, not just the one of the stored mode. The list is
    // read after SetSliderMode(1), so it also shows that switching the mode sends nothing.
    EXPECT_EQ(Puts(5001), (std::vector<std::string>{"13(0.5)", "12(0.3)"}));  // no project: no flight values
    EXPECT_EQ(GetProfileInt("SliderMode", -1), 1);
}

TEST_F(Flight, StartViewIsWrittenOnlyToAnExistingProjectFile)
{
    auto ctrl = Make();
    const fs::path project = vortana::HomeFolder() / "progetto.qzp";
    fs::remove(project);
    ctrl->SetLocalProjectFile(project.c_str());
    ctrl->OnSetStartView();
    EXPECT_FALSE(fs::exists(project));
    // A refused write must leave the attitude in memory at zero as well.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(ctrl->GetStartAttitude()[i], 0.0);

    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // control looks at the file.
    std::ofstream(project) << "[GENERAL]\nName=Prova\n";
    ctrl->OnSetStartView();
    std::ifstream in(project);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Carriage returns and blank lines are dropped, so the comparison depends only on the
        // content and order of the lines.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    // The existing section stays and [FLY] follows it. Positions and angles are the six outputs of
    // call 90. Call 94 returns the vertical camera angle first, yet CameraH with 33.125 is written
    // before CameraV with -12.25.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[GENERAL]", "Name=Prova", "[FLY]", "AirplanePositionX=1.50000000",
                         "AirplanePositionY=2.50000000", "AirplanePositionZ=3.50000000", "AirplaneYaw=4.50000000",
                         "AirplanePitch=5.50000000", "AirplaneRoll=6.50000000", "CameraH=33.12500000",
                         "CameraV=-12.25000000", "AirplaneSpeed=55.50000000"}));
    // Six attitude values, then the vertical camera angle. Exact comparison works because these
    // fractions have exact binary forms.
    const double want[7] = {1.5, 2.5, 3.5, 4.5, 5.5, 6.5, -12.25};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(ctrl->GetStartAttitude()[i], want[i]) << i;
}

TEST_F(Flight, StartViewIsNotWrittenAfterTheProjectIsUnloaded)
{
    auto ctrl = Make();
    const fs::path project = vortana::HomeFolder() / "scaricato.qzp";
    // Carriage returns and binary streams allow a byte for byte comparison, so even a rewrite that
    // changed only the line ends would be noticed.
    const std::string text = "[FLY]\r\nAirplanePositionX=613050\r\n";
    std::ofstream(project, std::ios::binary) << text;
    ctrl->SetLocalProjectFile(project.c_str());
    // The file exists and its path was set, so only the unload can be what stops the write that
    // follows.
    ctrl->ProjectUnload();
    ctrl->OnSetStartView();
    std::ifstream in(project, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    fs::remove(project);
}

TEST_F(Flight, MouseWheelAsksBothViewersForTextures)
{
    auto ctrl = Make();
    ctrl->OnMouseWheelDelta(-120);
    std::vector<std::string> lines;
    for (const auto& e : DispatchTrace()) lines.push_back(e.Text());
    // The full trace is compared, since Puts would drop these method calls. Call 63 goes to 5001
    // alone and comes first; then both viewers get the wheel delta unchanged.
    EXPECT_EQ(lines, (std::vector<std::string>{"5001 call 63()", "5001 call 111(-120, -999)",
                                               "5005 call 111(-120, -999)"}));
}
}  // namespace

#include "DlgSettings.h"

namespace {
TEST_F(Flight, GeneralSettingsStoreAndApplyWhatChanged)
{
    auto ctrl = Make();
    ctrl->SetProjectBase("/data/progetto/");
    // Differs from the 35 chosen in the dialog, so the later checks can tell a new quality from
    // the old one.
    ctrl->SetQuality(60);
    ctrl->SetSliderMode(0);
    // At position 100 the speed equals its maximum, so a maximum edited in the dialog appears
    // unchanged in the speed put.
    ctrl->ApplySliderValue(100);
    ClearDispatchTrace();

    // Starting values that differ from the expected ones, so the checks fail if the runner is not
    // called at all.
    int seenSky = -1, seenQuality = -1;
    bool seenShow = false;
    double seenSpeedMax = 0;
    QString seenPreview;
    // Stands in for the user: it notes what the dialog was filled with, edits the fields and
    // returns the dialog's exit code. No window has to be opened.
    SetSettingsDialogRunner([&](CDlgSettings& dlg) {
        seenSky = dlg.m_skyType;
        seenQuality = dlg.m_quality;
        seenShow = dlg.m_showPosition;
        seenSpeedMax = dlg.m_max[0];
        seenPreview = dlg.m_skyPicture[2];
        dlg.m_skyType = 2;
        dlg.m_showPosition = false;
        dlg.m_max[0] = 1234.5678;
        dlg.m_min[2] = 0.1;
        dlg.m_quality = 35;
        return int(QDialog::Accepted);
    });
    ctrl->OnGeneralSettings();
    // The runner captures this test's locals by reference, so it must be removed before they go
    // out of scope.
    SetSettingsDialogRunner(nullptr);
    EXPECT_EQ(seenSky, 0);
    EXPECT_EQ(seenQuality, 60);
    EXPECT_TRUE(seenShow);
    EXPECT_EQ(seenSpeedMax, 1000);
    EXPECT_TRUE(seenPreview.endsWith(QStringLiteral("/Vortana3Dsky2sample.jpg"))) << seenPreview.toStdString();

    auto read = [](const char* key) {
        return std::string(vortana::ProfileReadString(ProfileIni().c_str(), "Settings", key, "<none>").c_str());
    };
    EXPECT_EQ(read("Cielo"), "2");
    EXPECT_EQ(read("ShowParametri"), "0");
    // Twenty significant digits are written, more than the 17 that bring a double back exactly.
    // That is why 0.1 is stored with its binary remainder below.
    EXPECT_EQ(read("SpeedMax"), "1234.5678000000000338");
    EXPECT_EQ(read("QuotaMin"), "0.10000000000000000555");
    // The test did not edit this value, yet it is in the file, which held nothing at the start.
    EXPECT_EQ(read("SpeedMin"), "10");
    EXPECT_EQ(read("Quality"), "35");
    EXPECT_EQ(ctrl->GetFlightRanges().max[RangeSpeed], 1234.5678);

    std::vector<std::string> lines;
    for (const auto& e : DispatchTrace()) lines.push_back(e.Text());
    ASSERT_GE(lines.size(), 6u);
    // Property 42 is switched off on both viewers before anything else is sent and comes back as
    // the last put, so the changes are framed by the pause.
    EXPECT_EQ(lines[0], "5001 put 42(FALSE)");
    EXPECT_EQ(lines[1], "5005 put 42(FALSE)");
    EXPECT_TRUE(lines[2].rfind("5001 put 2(\"", 0) == 0 && lines[2].find("/Vortana3Dsky2.jpg\")") != std::string::npos)
        << lines[2];
    EXPECT_TRUE(lines[3].rfind("5005 put 2(\"", 0) == 0) << lines[3];
    EXPECT_EQ(lines[4], "5001 put 17(FALSE)");
    // Then the flight values with the new speed maximum and quality.
    EXPECT_EQ(lines[8], "5001 put 163(0, 1234.5678)");
    // Index 8 above is the fourth flight value: five puts come first, two for 42, two for the sky
    // picture and one for 17, which goes to 5001 only.
    EXPECT_EQ(lines.back(), "5001 put 42(TRUE)");  // single viewer: 5005 stays paused
    const std::vector<std::string> puts = Puts(5005);
    // The second viewer gets the new quality code as well, although it is still paused.
    EXPECT_NE(std::find(puts.begin(), puts.end(), "160(\"\", \"\", " + Num(1000 + 0.5 * 1.3 * 1.6) + ")"), puts.end());  // class 0: 60 frames a second

    // Cancel changes nothing but turns the timers back on.
    ClearDispatchTrace();
    SetSettingsDialogRunner([](CDlgSettings& dlg) {
        dlg.m_quality = 5;
        return int(QDialog::Rejected);
    });
    // Side by side mode makes the second viewer resume too, unlike in the accepted case above. The
    // exact list below also shows that this call sends nothing itself.
    ctrl->SetSideBySide(TRUE);
    ctrl->OnGeneralSettings();
    SetSettingsDialogRunner(nullptr);
    lines.clear();
    for (const auto& e : DispatchTrace()) lines.push_back(e.Text());
    EXPECT_EQ(lines, (std::vector<std::string>{"5001 put 42(FALSE)", "5005 put 42(FALSE)", "5001 put 42(TRUE)",
                                               "5005 put 42(TRUE)"}));
    // The runner set 5 before it rejected, so 35 shows that the edited fields were discarded.
    EXPECT_EQ(read("Quality"), "35");
}
}  // namespace

#include <QAbstractButton>
#include <QSlider>

namespace {
TEST_F(Flight, ModeCommandsSwitchTheButtonAndReopenTheSlider)
{
    auto ctrl = Make();
    auto* button = qobject_cast<QAbstractButton*>(ctrl->GetDlgItem(213));
    auto* slider = qobject_cast<QSlider*>(ctrl->GetDlgItem(209));
    ASSERT_TRUE(button && slider);
    // Gives modes 0 and 1 different positions, 20 and 80. Mode 2 is left untouched and is expected
    // at 0.
    ctrl->SetSliderMode(0);
    ctrl->ApplySliderValue(20);
    ctrl->SetSliderMode(1);
    ctrl->ApplySliderValue(80);
    // Command numbers do not follow the modes: 32770 selects mode 1, 32769 mode 2 and 32768 mode
    // 0.
    struct {
        int command, mode, position;
        const char* tip;
    } cases[] = {{32770, 1, 80, "Imposta l'intensita di luce"},
                 {32769, 2, 0, "Imposta l'intensità della nebbia"},
                 {32768, 0, 20, "Imposta la velocità di movimento"}};
    for (const auto& c : cases) {
        // From the second case on the slider is already open. The command must leave it open with
        // the new mode's position, and must not toggle it shut as the button does.
        ctrl->OnSliderModeCommand(c.command);
        EXPECT_EQ(ctrl->GetSliderMode(), c.mode);
        EXPECT_EQ(button->toolTip().toStdString(), c.tip);
        EXPECT_EQ(GetProfileInt("SliderMode", -1), c.mode);
        EXPECT_FALSE(slider->isHidden());
        EXPECT_EQ(slider->value(), c.position);
        EXPECT_TRUE(button->isChecked());
        EXPECT_TRUE(timers.IsRunning(1001));
    }
    // The button toggles it off again; nothing was applied by showing it.
    ClearDispatchTrace();
    ctrl->OnParameterSlider();
    EXPECT_TRUE(slider->isHidden());
    EXPECT_FALSE(button->isChecked());
    EXPECT_FALSE(timers.IsRunning(1001));
    EXPECT_TRUE(DispatchTrace().empty());
}

TEST_F(Flight, SliderHidesAfterThreeSecondsAndMovesInTouch)
{
    for (bool touch : {false, true}) {
        fs::remove(ProfileIni());
        if (touch) vortana::ProfileWriteString(ProfileIni().c_str(), "Settings", "InterfaceTouch", "1");
        auto ctrl = Make();
        auto* slider = qobject_cast<QSlider*>(ctrl->GetDlgItem(209));
        ASSERT_TRUE(slider);
        // The range has to cover 45, because QSlider clamps setValue to its limits.
        slider->setRange(0, 100);
        slider->move(100, 200);
        for (int id : {236, 216, 211}) ctrl->GetDlgItem(id)->show();
        ctrl->OnParameterSlider();
        // In touch mode the slider moves by (60, 30) from where it stood, and control 216 gives
        // way to it.
        EXPECT_EQ(slider->pos(), touch ? QPoint(160, 230) : QPoint(100, 200));
        EXPECT_EQ(ctrl->GetDlgItem(216)->isHidden(), touch);

        // A move restarts the 3-second wait and applies the value.
        timers.Advance(2000);
        ctrl->SetSliderMode(2);
        slider->setValue(45);
        // Clearing after setValue leaves only what OnSliderNotify sends. That method takes the 45
        // from the slider.
        ClearDispatchTrace();
        ctrl->OnSliderNotify();
        EXPECT_EQ(ctrl->GetSliderPosition(), 45);
        std::vector<std::string> lines;
        for (const auto& e : DispatchTrace()) lines.push_back(e.Text());
        EXPECT_EQ(lines, (std::vector<std::string>{"5001 put 12(0.45)", "5005 put 12(0.45)", "5001 call 63()"}));
        // By now 4999 ms have passed since opening but only 2999 since the move, so a wait that
        // was not restarted would already have hidden the slider. One more millisecond completes
        // the three seconds.
        timers.Advance(2999);
        EXPECT_FALSE(slider->isHidden());
        timers.Advance(1);
        EXPECT_TRUE(slider->isHidden());
        EXPECT_EQ(slider->pos(), QPoint(100, 200));
        EXPECT_FALSE(ctrl->GetDlgItem(216)->isHidden());
        EXPECT_FALSE(timers.IsRunning(1001));
        // Hiding a hidden slider moves nothing.
        ctrl->HideParameterSlider();
        // Taking the touch offset off a second time would put the slider at (40, 170).
        EXPECT_EQ(slider->pos(), QPoint(100, 200));
    }
}
}  // namespace

namespace {
TEST_F(Flight, RangesReadAsAtofAndWrittenExactly)
{
    // SetUp removed the file, so all values come from the built-in texts, which must agree with a
    // default-constructed FlightRanges.
    FlightRanges defaults = ReadFlightRanges();  // no profile: the starting texts
    const FlightRanges plain;
    for (int i = 0; i < kFlightRangeCount; ++i) {
        EXPECT_EQ(defaults.min[i], plain.min[i]) << FlightRangeKey(i);
        EXPECT_EQ(defaults.max[i], plain.max[i]) << FlightRangeKey(i);
    }
    // Text without a number reads as 0 and does not fall back to the default. In the next value
    // the leading blank is skipped and reading stops at the x, which gives 12.5.
    vortana::ProfileWriteString(ProfileIni().c_str(), "Settings", "SpeedMin", "abc");
    vortana::ProfileWriteString(ProfileIni().c_str(), "Settings", "SpeedMax", " 12.5xyz");
    FlightRanges garbled = ReadFlightRanges();
    EXPECT_EQ(garbled.min[RangeSpeed], 0.0);
    EXPECT_EQ(garbled.max[RangeSpeed], 12.5);

    FlightRanges odd;
    // The sum is 0.30000000000000004, which would come back as 0.3 if too few digits were written.
    // The 1e-300 below would turn into 0 in a format with fixed decimals.
    odd.min[RangeInclina] = 0.1 + 0.2;  // not a short decimal
    odd.max[RangeVert] = 1e-300;
    // Writes the whole set, so the garbled speed texts from above are replaced too; the loop would
    // report them otherwise.
    ASSERT_TRUE(WriteFlightRanges(odd));
    const FlightRanges back = ReadFlightRanges();
    for (int i = 0; i < kFlightRangeCount; ++i) {
        // EXPECT_EQ and not EXPECT_DOUBLE_EQ, which would let a difference in the last bits pass.
        EXPECT_EQ(back.min[i], odd.min[i]) << FlightRangeKey(i);
        EXPECT_EQ(back.max[i], odd.max[i]) << FlightRangeKey(i);
    }
}
}  // namespace
