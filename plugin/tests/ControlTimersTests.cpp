// The timer dispatcher of the main control, seen through the calls its
// hosted controls receive and the rows of a real points-of-interest file.
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include <QImage>

#include <unistd.h>

#include "AdoConnection.h"
#include "ControlFixture.h"
#include "OverviewCtrl.h"
#include "PluginResources.h"
#include "DataFiles.h"
#include "HandOverFile.h"
#include "PluginSettings.h"
#include "PoiDatabase.h"
#include "ui/DlgPoi.h"

namespace fs = std::filesystem;
using namespace plugin;

namespace {

// Expected trace lines are built as text, so numbers must be printed in the same form the trace
// uses. %.15g drops trailing zeros (10 prints as 10, not 10.000000) and hides rounding noise in
// the last binary digits of a product.
std::string Num(double v)
{
    char b[64];
    // 64 bytes are ample: the longest %.15g result, with sign, point and a three-digit exponent,
    // is 22 characters plus the terminator.
    std::snprintf(b, sizeof b, "%.15g", v);
    return b;
}

class Timers : public ControlFixture {};

// PercentOfRange is the base of the marker sizes and opacities checked further down, so its edges
// are pinned here by themselves. The percentage is held to 0..100, and a range that is empty or
// runs backwards gives its first end.
TEST(PercentOfRange, EndsAndInterpolation)
{
    // 80 percent of 0..255 is 204, the opacity the vertex marker is expected to have below. The
    // backwards range 8..2 at 70 gives 8, where plain interpolation would give 3.8. -1 and 101 act
    // like 0 and 100.
    struct {
        int p;
        double a, b, want;
    } cases[] = {{0, 10, 20, 10},  {100, 10, 20, 20}, {50, 10, 20, 15},  {-1, 10, 20, 10},
                 {101, 10, 20, 20}, {70, 5, 5, 5},     {70, 8, 2, 8},     {80, 0, 255, 204}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(CSorvexIEpluginCtrl::PercentOfRange(c.p, c.a, c.b), c.want) << c.p << " " << c.a;
}

// Make alone must leave both timers running, without any call to OnTimer. The later tests count on
// 995 being there with its 450 ms period when they advance the clock by 450.
TEST_F(Timers, InitialUpdateStartsTheHandOverAndTouchSpeedTimers)
{
    Make();
    EXPECT_TRUE(timers.IsRunning(995));
    EXPECT_EQ(timers.Period(995), 450);
    EXPECT_TRUE(timers.IsRunning(1401));
    EXPECT_EQ(timers.Period(1401), 1000);
}

// Timers run on the fixture's own clock: nothing fires until Advance is called, so periods of many
// seconds cost no real time. OnTimer can also be called directly, which skips the schedule and
// runs the action at once.
TEST_F(Timers, OnceTimersRunOnceAndUnknownIdsDoNothing)
{
    auto& c = Make();
    // Neither id leads to a call on a hosted control, so the unfiltered trace must stay empty.
    c.OnTimer(4242);
    c.OnTimer(1096);
    EXPECT_TRUE(Lines().empty());

    struct {
        int id, period;
    } once[] = {{1000, 100}, {1001, 3000}, {1004, 7000}, {1301, 2000}, {1400, 15000}};
    for (const auto& o : once) {
        ClearDispatchTrace();
        // The callback copies the id instead of referring to the loop variable, so it stays valid
        // however long the timer remains registered.
        timers.SetTimer(o.id, o.period, [&c, id = o.id] { c.OnTimer(id); });
        // Three periods pass, enough for three runs. The timer has to end itself on the first one,
        // since nothing in the test stops it.
        timers.Advance(o.period * 3);
        EXPECT_FALSE(timers.IsRunning(o.id)) << o.id;
    }
    // 1004: the search marker goes from both viewers, once.
    ClearDispatchTrace();
    timers.SetTimer(1004, 7000, [&c] { c.OnTimer(1004); });
    timers.Advance(21000);
    // A first argument of 0 takes the calls of all hosted controls; the list in braces filters by
    // member number. Had the timer kept running, 21000 ms would give three pairs of removals
    // instead of this one.
    EXPECT_EQ(Lines(0, {131}), (std::vector<std::string>{"5001 call 131(999999)", "5005 call 131(999999)"}));
}

// The 995 timer keeps ticking, but it acts only on a tick that finds the start flag set. That tick
// uses the flag up, so each further hand-over needs SetStartPending again.
TEST_F(Timers, HandOverActsOncePerInitialisedProject)
{
    auto& c = Make();
    // These answers are what the viewer reports when the control reads its position. They have to
    // be set before the tick that captures them as the start attitude.
    ViewerAnswers::Get().airplane[0] = 11;
    ViewerAnswers::Get().airplane[2] = 33;
    ViewerAnswers::Get().camera[0] = -20;
    ViewerAnswers::Get().camera[1] = 45;
    timers.Advance(450);
    EXPECT_TRUE(Lines(0, {13, 90}).empty());  // nothing pending
    c.SetStartPending(1);
    timers.Advance(450);
    const auto velk = Lines(0, {13});
    ASSERT_EQ(velk.size(), 2u);
    // Only the id of the receiving control is compared, because the arguments of call 13 depend on
    // the project. The order matters: 5003 first, then 5006.
    EXPECT_EQ(velk[0].substr(0, 4), "5003");
    EXPECT_EQ(velk[1].substr(0, 4), "5006");
    EXPECT_DOUBLE_EQ(c.GetStartAttitude()[0], 11);
    EXPECT_DOUBLE_EQ(c.GetStartAttitude()[2], 33);
    // In the start attitude, index 6 holds camera[0]. The fly array of a stored point has
    // camera[1] at index 6 and camera[0] at 7, so the two layouts cannot be exchanged.
    EXPECT_DOUBLE_EQ(c.GetStartAttitude()[6], -20);
    EXPECT_TRUE(Lines(0, {78}).empty());  // no hand-over file
    ClearDispatchTrace();
    // Two more periods with the flag already used up: no theme is loaded a second time.
    timers.Advance(900);
    EXPECT_TRUE(Lines(0, {13, 90}).empty());

    // With the launcher's viewpoint file: the overview lets go, the viewer flies.
    const std::string handOver = ViewpointHandOverPath().c_str();
    ASSERT_FALSE(handOver.empty());
    std::ofstream(handOver) << "[FLY]\n";
    c.SetStartPending(1);
    ClearDispatchTrace();
    timers.Advance(450);
    // The order is part of the check: 5002 is given null first, and only then does 5001 get the
    // path of the file.
    EXPECT_EQ(Lines(0, {10, 78}), (std::vector<std::string>{"5002 call 10(null)",
                                                            "5001 call 78(\"" + handOver + "\", TRUE)"}));
    // The path comes from ViewpointHandOverPath and not from a folder of this test, so a file left
    // here would be found by later hand-overs and make them fly.
    fs::remove(handOver);
}

// The connection type and address choose which call 5003 receives. Type 2 with an address gives
// call 11, type 1 gives call 5, and the cases with an empty address fall back to call 13 on both
// 5003 and 5006.
TEST_F(Timers, HandOverKeepsTheCatalogueOfAMapServer)
{
    auto& c = Make();
    struct Case {
        const char* url;
        long type;
        std::vector<std::string> connects;
    } cases[] = {
        {"http://127.0.0.1:1", 2, {"5003 call 11(\"http://127.0.0.1:1\", \"dorev\", ***)"}},
        {"http://127.0.0.1:1/wms", 1, {"5003 call 5(\"http://127.0.0.1:1/wms\")"}},
        // No address, or the vector project: the project's themes.
        {"", 2, {"5003 call 13(", "5006 call 13("}},
        {"", 4, {"5003 call 13(", "5006 call 13("}},
    };
    for (const Case& k : cases) {
        // The expected line for type 2 has *** as its last argument: the text pa55word handed over
        // here must not appear in the trace.
        c.SetCatalogConnection(k.url, k.type, "", "pa55word", 3, 60, "");
        c.SetStartPending(1);
        ClearDispatchTrace();
        timers.Advance(450);
        std::vector<std::string> connects;
        for (const std::string& l : Lines(0, {5, 11, 12, 13})) {
            // Other controls may receive members with the same numbers, so lines that do not start
            // with one of the two catalogue ids are dropped.
            if (l.rfind("5003", 0) != 0 && l.rfind("5006", 0) != 0) continue;
            // Call 13 is cut after its opening bracket, since its arguments come from the project;
            // calls 5 and 11 are compared whole. A line "5003 call 13(...)" becomes "5003 call
            // 13(".
            connects.push_back(l.find("call 13(") != std::string::npos ? l.substr(0, l.find('(') + 1) : l);
        }
        EXPECT_EQ(connects, k.connects) << k.url << " " << k.type;
    }
}

TEST_F(Timers, SpeedSampleReadsTheMainViewer)
{
    auto& c = Make();
    ViewerAnswers::Get().speed = 42.5;
    c.OnTimer(1000);
    EXPECT_DOUBLE_EQ(c.GetSampledSpeed(), 42.5);
}

// The control must remember whether it has scaled the parameters: the same altitude of 10000 sends
// nothing on the first tick, the slider's values after a scaled tick, and nothing again on the
// tick after that.
TEST_F(Timers, AltitudeScalingAboveTenThousandAndSliderBelow)
{
    auto& c = Make();
    FlightRanges r;
    // Three different maxima let each put below be traced to its range: 20 feeds member 23, 2000
    // feeds 24 and 25, and 1000 feeds both entries of 163.
    r.max[RangeSpeed] = 1000;
    r.max[RangePiano] = 2000;
    r.max[RangeQuota] = 20;
    c.SetFlightRanges(r);
    c.SetProjectBase("/p");
    ClearDispatchTrace();
    c.ApplyFlightParameters();
    // The slider's own values, one line for each viewer, are kept as the reference for the return
    // from the scaled band.
    const auto slider = Lines(0, {23});
    EXPECT_EQ(slider.size(), 2u);

    // Under the band nothing is sent again: a put marks the view changed,
    // and a still view would be drawn again every tick.
    ViewerAnswers::Get().airplane[2] = 10000;
    ClearDispatchTrace();
    c.OnTimer(1200);
    for (const auto& e : DispatchTrace()) EXPECT_NE(e.flags, DISPATCH_PROPERTYPUT) << e.Text();

    // 99990 higher every increment doubles; viewer 5001 only.
    ClearDispatchTrace();
    ViewerAnswers::Get().airplane[2] = 10000 + 99990;
    c.OnTimer(1200);
    std::vector<std::string> puts;
    for (const auto& e : DispatchTrace())
        if (e.flags == DISPATCH_PROPERTYPUT) puts.push_back(e.Text());
    // The factor grows linearly from 1 at 10000. Here 99990 * 1.000100010001e-05 comes to 1, so f
    // is 2 and the puts are 16, 4000, 4000, 2000 and 500.
    const double f = 1 + 99990 * 1.000100010001e-05;
    EXPECT_NEAR(f, 2.0, 1e-9);
    EXPECT_EQ(puts, (std::vector<std::string>{"5001 put 23(" + Num(f * 20 * 0.4) + ")",
                                              "5001 put 24(" + Num(f * 2000) + ")",
                                              "5001 put 25(" + Num(f * 2000) + ")",
                                              "5001 put 163(0, " + Num(f * 1000) + ")",
                                              "5001 put 163(1, " + Num(f * 1000 * 0.25) + ")"}));

    // Back at 10000 the slider's parameters come back, on both viewers, once.
    ViewerAnswers::Get().airplane[2] = 10000;
    ClearDispatchTrace();
    c.OnTimer(1200);
    // Comparing with the saved lines proves that the unscaled values return and that both viewers
    // get them, although the scaled ones went to 5001 alone.
    EXPECT_EQ(Lines(0, {23}), slider);
    ClearDispatchTrace();
    c.OnTimer(1200);
    EXPECT_TRUE(Lines(0, {23}).empty());
}

// The region can arrive cut to 19 characters, and that one form is completed to the full name. The
// full name passes through unchanged, so the completion must not be applied twice. Without a
// result all three texts are a single space, whatever the region says.
TEST(LocationLabels, RegionFixAndBlanks)
{
    struct {
        BOOL found;
        const char* region;
        const char* shown[3];
    } cases[] = {
        {TRUE, "FRIULI-VENEZIA GIUL", {"UDINE", "UD", "FRIULI-VENEZIA GIULIA"}},
        {TRUE, "VENETO", {"UDINE", "UD", "VENETO"}},
        {TRUE, "FRIULI-VENEZIA GIULIA", {"UDINE", "UD", "FRIULI-VENEZIA GIULIA"}},
        {FALSE, "VENETO", {" ", " ", " "}},
    };
    for (const auto& t : cases) {
        CString out[3];
        CSorvexIEpluginCtrl::LocationLabelTexts(t.found, "UDINE", "UD", t.region, out);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(std::string(out[i].c_str()), t.shown[i]) << t.region;
    }
}

// A location value is shown whole where a smaller font lets it fit, and
// only past 7 points does it lose its end; the tip then holds the whole.
TEST_F(Timers, LocationValuesShrinkToFitTheirLabelBeforeTheyAreCut)
{
    auto& c = Make();
    auto* label = qobject_cast<QLabel*>(c.GetDlgItem(269));
    ASSERT_TRUE(label);
    const QSize before = label->size();
    const QString name = QStringLiteral("TRENTINO-ALTO ADIGE");
    struct {
        int width;
        bool whole;  // the text shown is the whole name
        bool smaller;  // in a font under the 9 points of the labels
    } cases[] = {{400, true, false}, {125, true, true}, {60, false, true}};
    for (const auto& t : cases) {
        label->resize(t.width, 18);
        CSorvexIEpluginCtrl::FitLocationValue(label, name, 9);
        const QFontMetrics metrics(label->font());
        // The text has to fit the label less 2 pixels, measured with the font the label ended up
        // with and not the one it started with.
        EXPECT_LE(metrics.horizontalAdvance(label->text()), t.width - 2) << t.width;
        EXPECT_EQ(label->text() == name, t.whole) << t.width << " " << label->text().toStdString();
        EXPECT_EQ(label->font().pointSizeF() < 9.0, t.smaller) << t.width;
        EXPECT_GE(label->font().pointSizeF(), 7.0) << t.width;
        // The tip is set as soon as the font shrinks, so the 125 case has one too although its
        // text is still whole.
        EXPECT_EQ(label->toolTip().isEmpty(), !t.smaller) << t.width;
    }
    label->resize(before);
    CSorvexIEpluginCtrl::FitLocationValue(label, QStringLiteral(" "), 9);
}

// No lookup has produced a result here, so the timer takes the not-found path: each label gets one
// space, not an empty text.
TEST_F(Timers, LocationLabelsShowBlanksWithoutAResult)
{
    auto& c = Make();
    c.OnTimer(1201);
    for (int id : {267, 268, 269}) {
        auto* label = qobject_cast<QLabel*>(c.GetDlgItem(id));
        ASSERT_TRUE(label) << id;
        EXPECT_EQ(label->text(), QStringLiteral(" ")) << id;
    }
}

// A stored scale is passed on only if it lies inside the accepted range; the reset command follows
// in each case. The overview then counts as initialised, and a second run of 1300 on the same
// control sends neither command.
TEST_F(Timers, OverviewScaleIsSentOnlyStrictlyInsideItsRangeAndResetAlways)
{
    struct {
        const char* scale;
        bool sent;
    } cases[] = {{"0.001", false}, {"1e20", false}, {"-1.0", false}, {"2500.5", true}};
    for (const auto& t : cases) {
        // Written after the control of the case before has gone: its end
        // stores the scale its overview had.
        auto& c = Make();
        // The order is fixed: Make first, then the profile entry, then the timer that reads it.
        // Writing before Make would let the ending control overwrite the value.
        WriteProfileString("OverviewScale", t.scale);
        c.OnTimer(1300);
        std::vector<std::string> qzl = Lines(5002, {19});
        std::vector<std::string> want;
        if (t.sent) want.push_back("5002 call 19(\"$$$OVERVIEW_DX$$$ 2500.5\")");
        want.push_back("5002 call 19(\"$$$OVERVIEW_RESET$$$\")");
        EXPECT_EQ(qzl, want) << t.scale;
        EXPECT_TRUE(c.IsOverviewInitialised());
        // 1300 also starts 1301, the timer that attaches the overview to the main viewer.
        EXPECT_TRUE(timers.IsRunning(1301));
        // Once per control.
        ClearDispatchTrace();
        c.OnTimer(1300);
        EXPECT_TRUE(Lines(5002, {19}).empty());
    }
}

// The main viewer is asked first, and the rest depends on its answer. On a refusal 5005 and the
// overview are not called, no vertex is recorded and the next id is not used up, so the retry
// below gets 1000000 again.
TEST_F(Timers, VertexMarkerFailureChangesNothing)
{
    auto& c = Make();
    // The distance between viewer and point sets the marker's size, so a simple 300 along one axis
    // keeps the expected numbers easy to follow.
    ViewerAnswers::Get().airplane[0] = 300;  // 300 from the point
    c.SetDigitisingPoint(0, 0, 0);
    c.SetEditKind(2);
    ViewerAnswers::Get().poiAdd = false;
    c.OnTimer(1005);
    EXPECT_EQ(Lines(0, {130}).size(), 1u);  // viewer 5001 only
    EXPECT_TRUE(Lines(5002).empty());
    EXPECT_TRUE(c.VertexX().empty());
    EXPECT_EQ(c.GetNextVertexId(), 1000000);

    ClearDispatchTrace();
    ViewerAnswers::Get().poiAdd = true;
    c.OnTimer(1005);
    // The size is halfway between 5 and 6.66 percent of the distance: for 300 that is between 15
    // and 19.98, so 17.49. The marker is a seventh as wide as it is high, about 2.5.
    const double s = CSorvexIEpluginCtrl::PercentOfRange(50, 0.05 * 300, 0.0666 * 300);
    const auto adds = Lines(0, {130});
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_NE(adds[0].find("5001 call 130(1000000, 0, 0, 0, " + Num(s / 7) + ", " + Num(s) + ", "), std::string::npos)
        << adds[0];
    EXPECT_NE(adds[0].find("Vortana3Dedpal.bmp\", 255, 255, 255, 204)"), std::string::npos) << adds[0];
    EXPECT_EQ(Lines(5002), (std::vector<std::string>{
                               "5002 call 19(\"$$$OVERVIEW_DIGADD$$$ 0.00000000000000000000 "
                               "0.00000000000000000000 2\")"}));
    ASSERT_EQ(c.VertexSize().size(), 1u);
    EXPECT_DOUBLE_EQ(c.VertexSize()[0], s);
    // The id moves on by one for the vertex, not by one for each viewer: both adds belong to the
    // same marker.
    EXPECT_EQ(c.GetNextVertexId(), 1000001);
}

// With no recording in progress the first tick of 1102 must end the timer; otherwise it would go
// on firing every five seconds.
TEST_F(Timers, MovieWatchStopsItselfWhenNoMovieRuns)
{
    auto& c = Make();
    timers.SetTimer(1102, 5000, [&c] { c.OnTimer(1102); });
    c.SetRecording(FALSE);
    timers.Advance(5000);
    EXPECT_FALSE(timers.IsRunning(1102));
}

// The panel has to run between a fixed opening and closing sequence: the viewers' timers go off,
// 5004 drops its map services, the panel runs, then the timers come back and 5004 is restored
// last.
TEST_F(Timers, OverlayPanelTimerRunsThePanelBetweenMapServicesOffAndBack)
{
    auto& c = Make();
    int runs = 0;
    // The runner takes the place of the modal panel, which would otherwise wait for a user. It
    // refers to the local counter, so it is taken out again at the end of the test.
    c.SetOverlayPanelRunner([&runs](CDlgOverlayData&) { ++runs; });
    ASSERT_TRUE(c.HasOverlayDataPanel());
    c.SetIgnoreNextIdentify(FALSE);
    c.OnTimer(1006);
    EXPECT_EQ(runs, 1);
    // Outside the touch interface the next identify is not swallowed.
    EXPECT_FALSE(c.IsIgnoringNextIdentify());
    const std::vector<std::string> all = Lines();
    ASSERT_GE(all.size(), 5u);
    // Both viewers are switched off even without side by side, but only the first three and last
    // two lines are fixed here; what lies between is left open.
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 3),
              (std::vector<std::string>{"5001 put 42(FALSE)", "5005 put 42(FALSE)", "5004 call 19(\"WMS_TERMINATE\")"}));
    EXPECT_EQ(all.back(), "5004 put 12(\"0\")");
    EXPECT_EQ(all[all.size() - 2], "5001 put 42(TRUE)");
    // The label refresh runs again after the panel.
    EXPECT_TRUE(timers.IsRunning(1101));
    // The touch interface parks both viewers' interaction and restores it.
    c.SetTouchInterface(TRUE);
    // Side by side makes the second viewer active, which is why 5005 now gets its timers back as
    // well. In the first run only 5001 did.
    c.SetSideBySide(TRUE);
    ClearDispatchTrace();
    c.SetIgnoreNextIdentify(FALSE);
    c.OnTimer(1006);
    EXPECT_EQ(runs, 2);
    // The touch that opened the panel comes back as an identify: ignored.
    EXPECT_TRUE(c.IsIgnoringNextIdentify());
    // The mode of 5001 is read once before both viewers are set to 6. The value read, 0, is then
    // written back to both, so a get after the put would restore the wrong mode.
    EXPECT_EQ(Lines(0, {41, 42}), (std::vector<std::string>{"5001 put 42(FALSE)", "5005 put 42(FALSE)",
                                                            "5001 get 41()", "5001 put 41(6)", "5005 put 41(6)",
                                                            "5001 put 41(0)", "5005 put 41(0)", "5001 put 42(TRUE)",
                                                            "5005 put 42(TRUE)"}));
    c.SetOverlayPanelRunner(nullptr);
}

// The overview receives the viewer's dispatch object before the view takes the focus.
TEST_F(Timers, OverviewAttach)
{
    auto& c = Make();
    c.OnTimer(1301);
    EXPECT_EQ(Lines(0, {10, 63}), (std::vector<std::string>{"5002 call 10(dispatch)", "5001 call 63()"}));
}

// The view takes the focus the overview's set-up gave the search box, unless
// the user has meanwhile typed or clicked in the box: then the box keeps it
// (its completion list would close, the next keys fly the view).
TEST_F(Timers, OverviewAttachLeavesTheSearchBoxToTheUser)
{
    struct {
        const char* what;
        QEvent::Type input;  // None: no input in the box
        bool viewTakesFocus;
    } cases[] = {{"untouched", QEvent::None, true},
                 {"typed", QEvent::KeyPress, false},
                 {"clicked", QEvent::MouseButtonPress, false}};
    for (const auto& t : cases) {
        auto& c = Make();
        c.OnTimer(1300);
        QWidget* box = c.GetDlgItem(218);
        ASSERT_NE(box, nullptr);
        if (t.input == QEvent::KeyPress) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_V, Qt::NoModifier, QStringLiteral("V"));
            // sendEvent delivers at once and does not take ownership, so the event can live on the
            // stack. It also reaches the box without the window being active.
            QCoreApplication::sendEvent(box, &key);
        } else if (t.input == QEvent::MouseButtonPress) {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), box->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(box, &press);
        }
        ClearDispatchTrace();
        c.OnTimer(1301);
        std::vector<std::string> want{"5002 call 10(dispatch)"};
        if (t.viewTakesFocus) want.push_back("5001 call 63()");
        EXPECT_EQ(Lines(0, {10, 63}), want) << t.what;
        // The next project's set-up hands the focus over again.
        c.OnTimer(1300);
        ClearDispatchTrace();
        c.OnTimer(1301);
        EXPECT_EQ(Lines(0, {63}), (std::vector<std::string>{"5001 call 63()"})) << t.what;
    }
}

// --- points of interest on a real database -----------------------------------------

class PoiTimers : public ControlFixture {
protected:
    void SetUp() override
    {
        // The base goes first because it prepares the control's surroundings; the folder and the
        // database follow and must exist before MakeWithDb hands over their paths.
        ControlFixture::SetUp();
        dir = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "poi_timers";
        // Files left by an interrupted run would bring old points and ids into the tests.
        fs::remove_all(dir);
        fs::create_directories(dir / "POI");
        // The picture the dialog answers with is in the folder, as a chosen
        // one is (a missing one makes the point show its name instead).
        QImage picture(32, 32, QImage::Format_RGB32);
        picture.fill(Qt::green);
        ASSERT_TRUE(picture.save(QString::fromStdString((dir / "POI" / "001.bmp").string()), "BMP"));
        db = (dir / "Vortana3Dpoi.dat").string();
        ASSERT_TRUE(CreatePoiDatabase(db.c_str()));
    }
    void TearDown() override
    {
        // The runner is set through a free function and so outlives the test unless it is cleared.
        // It holds this fixture's address, which ends with the test.
        SetPoiDialogRunner(nullptr);
        ControlFixture::TearDown();
        fs::remove_all(dir);
    }
    // The control is made first and told its files afterwards. Loops call this once for each case
    // and get a new control, so a reference from an earlier round must not be used again.
    CSorvexIEpluginCtrl& MakeWithDb()
    {
        auto& c = Make();
        c.SetPoiFiles(db.c_str(), (dir / "POI").string().c_str());
        return c;
    }
    // The dialog answers OK with these inputs, or cancel.
    void Answer(const char* name, const char* note, const char* url, int size, int opacity, bool picture,
                bool ok = true, bool remove = false)
    {
        // The copy covers the pointers, not the texts behind them, and the dialog runs later,
        // inside OnTimer. Pass string literals or texts that live that long.
        SetPoiDialogRunner([=, this](CDlgPoi& d) {
            // What the dialog was opened with is noted before any field is changed and before a
            // cancel returns, so a test can check it in both cases.
            lastModify = d.m_modify;
            lastName = d.m_name.c_str();
            if (!ok) return int(QDialog::Rejected);
            d.m_name = name;
            d.m_description = note;
            d.m_url = url;
            d.m_size = size;
            d.m_opacity = opacity;
            d.m_drawPicture = picture;
            d.m_picturePath = (dir / "POI" / "001.bmp").string().c_str();
            d.m_deleteRequested = remove;
            return int(QDialog::Accepted);
        });
    }
    // A failed query gives -1, so a result of 0 means the file was read and holds no such name.
    static long Count(const std::string& db, const char* name) { return CPoiDatabase::CountByName(db.c_str(), name); }

    fs::path dir;
    std::string db;
    bool lastModify = false;
    // Some tests clear this before an action: if it is still empty afterwards, the dialog either
    // did not open or opened without a name.
    std::string lastName;
};

// Follows one new point all the way: from the dialog to the row, to the marker in both viewers, to
// the search list and to the map of names. Apostrophes in all three texts would break a statement
// that pasted them in unescaped.
TEST_F(PoiTimers, InsertKeepsApostrophesAndPlacesAPictureMarker)
{
    auto& c = MakeWithDb();
    c.SetSearchModeValue(0);
    ViewerAnswers::Get().airplane[0] = 1000;  // d = 1000
    ViewerAnswers::Get().camera[0] = -30;
    ViewerAnswers::Get().camera[1] = 90;
    // Without a fourth argument this is a place in the terrain for a new point. The edit tests
    // pass the id of a stored point as well.
    c.SetIdentifiedPoint(0, 0, 0);
    Answer("L'Aquila", "nota d'autore", "http://x/l'a", 100, 100, true);
    c.OnTimer(1002);

    EXPECT_EQ(Count(db, "L'Aquila"), 1);
    CPoiDatabase store;
    ASSERT_TRUE(store.Open(db.c_str()));
    PoiRecord r;
    ASSERT_TRUE(store.Read(1, &r));
    EXPECT_EQ(std::string(r.name.c_str()), "L'Aquila");
    EXPECT_EQ(std::string(r.note.c_str()), "nota d'autore");
    EXPECT_EQ(std::string(r.url.c_str()), "http://x/l'a");
    EXPECT_EQ(std::string(r.imageName.c_str()), "001.bmp");
    EXPECT_DOUBLE_EQ(r.fly[0], 1000);
    // The stored flight has camera[1] at index 6 and camera[0] at 7, the reverse of the order in
    // which the viewer answers.
    EXPECT_DOUBLE_EQ(r.fly[6], 90);   // FlyCameraH
    EXPECT_DOUBLE_EQ(r.fly[7], -30);  // FlyCameraV
    store.Close();

    const std::string picture = (dir / "POI" / "001.bmp").string();
    // Size 100 stands for 0.0666 of the distance, so 66.6 at 1000. Opacity 100 becomes 255. A
    // picture marker is square, which is why the same number appears twice.
    const double s = 0.0666 * 1000;
    EXPECT_EQ(Lines(0, {130}), (std::vector<std::string>{
                                   "5001 call 130(1, 0, 0, 0, " + Num(s) + ", " + Num(s) + ", \"" + picture +
                                       "\", 255, 255, 255, 255)",
                                   "5005 call 130(1, 0, 0, 0, " + Num(s) + ", " + Num(s) + ", \"" + picture +
                                       "\", 255, 255, 255, 255)"}));
    ASSERT_FALSE(c.SearchEntries().empty());
    EXPECT_EQ(std::string(c.SearchEntries().back().first.c_str()), "L'Aquila (POI)");
    // The entry's number is the row's id plus 10000: id 1 gives 10001.
    EXPECT_EQ(c.SearchEntries().back().second, 10001);
    EXPECT_EQ(c.PoiNames().at("L'Aquila"), 1);
    // Timers off, the pause, then on again for viewer 5001 (no double viewer).
    EXPECT_EQ(Lines(0, {42}), (std::vector<std::string>{"5001 put 42(FALSE)", "5005 put 42(FALSE)",
                                                         "5001 put 42(TRUE)"}));
}

// A point saved under an existing name is a new row that takes the old one's place. Its id is
// worked out while the old row is still there, so it becomes 2 and not 1, and the marker to remove
// is the one with id 1.
TEST_F(PoiTimers, ExistingNameReplacesRowMarkerAndMapButKeepsBothSearchEntries)
{
    auto& c = MakeWithDb();
    ViewerAnswers::Get().airplane[0] = 100;
    c.SetIdentifiedPoint(0, 0, 0);
    Answer("Duomo", " ", " ", 0, 0, false);
    c.OnTimer(1002);
    Answer("Duomo", "nuovo", " ", 0, 0, false);
    // Drops the first insert's calls, so the adds and removals counted below belong to the second
    // one alone.
    ClearDispatchTrace();
    c.OnTimer(1002);

    EXPECT_EQ(Count(db, "Duomo"), 1);
    EXPECT_EQ(c.PoiNames().at("Duomo"), 2);  // max(ID) + 1 of the first row
    EXPECT_EQ(Lines(0, {131}), (std::vector<std::string>{"5001 call 131(1)", "5005 call 131(1)"}));
    int entries = 0;
    for (const auto& [text, data] : c.SearchEntries())
        if (text == "Duomo (POI)") ++entries;
    EXPECT_EQ(entries, 2);
    // The label form: 0.1 d at size 0, the label's proportions, 251 252 253.
    const auto adds = Lines(0, {130});
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_NE(adds[0].find("5001 call 130(2, 0, 0, 0, " + Num(0.1 * 100) + ", "), std::string::npos) << adds[0];
    EXPECT_NE(adds[0].find(", 251, 252, 253, 0)"), std::string::npos) << adds[0];
}

// Size runs from 0.025 to 0.0666 of the distance for a picture and from 0.1 to 0.3333 for a label.
// Size 50 gives 0.0458, or 18.32 at 400. Opacity 50 is 127.5 and is cut to 127, not rounded up.
TEST_F(PoiTimers, MarkerSizesAndAlphaOfBothForms)
{
    struct {
        bool picture;
        int size, opacity;
        double want;  // x d
        int alpha;
    } cases[] = {{true, 0, 0, 0.025, 0},    {true, 100, 100, 0.0666, 255}, {true, 50, 50, 0.0458, 127},
                 {false, 0, 100, 0.1, 255}, {false, 100, 0, 0.3333, 0}};
    for (const auto& t : cases) {
        auto& c = MakeWithDb();
        ViewerAnswers::Get().airplane[1] = 400;  // d = 400
        c.SetIdentifiedPoint(0, 0, 0);
        Answer("P", "", "", t.size, t.opacity, t.picture);
        c.OnTimer(1002);
        const auto adds = Lines(5001, {130});
        ASSERT_EQ(adds.size(), 1u);
        // The file is shared by all the cases and each one replaces P under a new id, so the id is
        // looked up instead of written out.
        const std::string head = "5001 call 130(" + std::to_string(c.PoiNames().at("P")) + ", 0, 0, 0, ";
        ASSERT_EQ(adds[0].substr(0, head.size()), head);
        // atof stops at the comma after the first size. The comparison is numeric because the
        // interpolated sizes need not agree in their last digits.
        EXPECT_NEAR(std::atof(adds[0].c_str() + head.size()), t.want * 400, 1e-9) << adds[0];
        const std::string tail = (t.picture ? ", 255, 255, 255, " : ", 251, 252, 253, ") + std::to_string(t.alpha) + ")";
        EXPECT_EQ(adds[0].substr(adds[0].size() - tail.size()), tail) << adds[0];
    }
}

// The mode affects the search list alone: 0 adds the name with a suffix, 2 the bare name and 1
// nothing. The row is stored in each of them.
TEST_F(PoiTimers, SearchModeDecidesTheEntry)
{
    struct {
        int mode;
        const char* entry;
    } cases[] = {{0, "A (POI)"}, {1, nullptr}, {2, "A"}};
    for (const auto& t : cases) {
        // A new file makes A a new name each time; otherwise the later cases would test the
        // replacement of an existing point.
        fs::remove(db);
        ASSERT_TRUE(CreatePoiDatabase(db.c_str()));
        auto& c = MakeWithDb();
        c.SetSearchModeValue(t.mode);
        const size_t before = c.SearchEntries().size();
        Answer("A", "", "", 50, 50, true);
        c.OnTimer(1002);
        EXPECT_EQ(Count(db, "A"), 1) << t.mode;
        if (!t.entry) {
            EXPECT_EQ(c.SearchEntries().size(), before);
        } else {
            ASSERT_EQ(c.SearchEntries().size(), before + 1);
            EXPECT_EQ(std::string(c.SearchEntries().back().first.c_str()), t.entry);
        }
    }
}

// However the action ends, the viewers' timers must come back on, or the view would stay frozen.
// After a cancel those three puts are the whole trace.
TEST_F(PoiTimers, CancelOnlyRestartsTheTimersAndAMissingDatabaseEndsQuietly)
{
    auto& c = MakeWithDb();
    Answer("X", "", "", 50, 50, true, false);
    c.OnTimer(1002);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"5001 put 42(FALSE)", "5005 put 42(FALSE)", "5001 put 42(TRUE)"}));
    EXPECT_EQ(Count(db, "X"), 0);

    fs::remove(db);
    ClearDispatchTrace();
    Answer("X", "", "", 50, 50, true);
    c.OnTimer(1002);
    EXPECT_TRUE(Lines(0, {130, 131}).empty());
    EXPECT_EQ(Lines(0, {42}).back(), "5001 put 42(TRUE)");
}

// Unlike saving under an existing name, an edit keeps the row's id. The marker is removed and
// added again as 1, and the old name leaves both the search list and the map.
TEST_F(PoiTimers, EditRewritesTheRowAndDeleteRemovesEverything)
{
    auto& c = MakeWithDb();
    c.SetSearchModeValue(0);
    ViewerAnswers::Get().airplane[0] = 200;
    c.SetIdentifiedPoint(0, 0, 0);
    Answer("Vecchio", "n", "u", 30, 40, false);
    c.OnTimer(1002);

    // Edit: a new name and picture; the stored point and flight stay.
    ViewerAnswers::Get().airplane[0] = 9999;  // not used by the edit
    c.SetIdentifiedPoint(0, 0, 0, 1);
    Answer("Nuovo d'oggi", "n2", "u2", 100, 100, true);
    ClearDispatchTrace();
    c.OnTimer(1003);
    EXPECT_TRUE(lastModify);
    EXPECT_EQ(lastName, "Vecchio");
    EXPECT_EQ(Count(db, "Vecchio"), 0);
    EXPECT_EQ(Count(db, "Nuovo d'oggi"), 1);
    CPoiDatabase store;
    ASSERT_TRUE(store.Open(db.c_str()));
    PoiRecord r;
    ASSERT_TRUE(store.Read(1, &r));
    EXPECT_DOUBLE_EQ(r.fly[0], 200);
    EXPECT_EQ(r.size, 100);
    store.Close();
    EXPECT_EQ(c.PoiNames().count("Vecchio"), 0u);
    EXPECT_EQ(c.PoiNames().at("Nuovo d'oggi"), 1);
    bool oldEntry = false, newEntry = false;
    for (const auto& [text, data] : c.SearchEntries()) {
        if (text == "Vecchio (POI)") oldEntry = true;
        if (text == "Nuovo d'oggi (POI)" && data == 10001) newEntry = true;
    }
    EXPECT_FALSE(oldEntry);
    EXPECT_TRUE(newEntry);
    // d is the stored flight's distance: 200.
    const double s = 0.0666 * 200;
    const auto adds = Lines(0, {130});
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_NE(adds[0].find("5001 call 130(1, 0, 0, 0, " + Num(s) + ", " + Num(s)), std::string::npos) << adds[0];
    EXPECT_EQ(Lines(0, {131}), (std::vector<std::string>{"5001 call 131(1)", "5005 call 131(1)"}));

    // Delete.
    Answer("Nuovo d'oggi", "", "", 0, 0, false, true, true);
    ClearDispatchTrace();
    c.OnTimer(1003);
    EXPECT_EQ(Count(db, "Nuovo d'oggi"), 0);
    EXPECT_EQ(c.PoiNames().count("Nuovo d'oggi"), 0u);
    for (const auto& [text, data] : c.SearchEntries()) EXPECT_NE(text, "Nuovo d'oggi (POI)");
    EXPECT_EQ(Lines(0, {131}), (std::vector<std::string>{"5001 call 131(1)", "5005 call 131(1)"}));
    EXPECT_TRUE(Lines(0, {130}).empty());

    // A point no longer stored: the dialog does not open.
    lastName.clear();
    c.OnTimer(1003);
    EXPECT_TRUE(lastName.empty());
}

// Another program holds the database: a second connection with an open
// write transaction, EXCLUSIVE (nobody may even read) or IMMEDIATE (others
// read, nobody writes). Released by the end of the scope.
class DatabaseHolder {
public:
    DatabaseHolder(const std::string& path, const char* begin)
    {
        m_c.SetACCESS2000(path.c_str());
        // The flag stays false when the file cannot be opened. Tests assert Held first, since
        // without the lock they would pass or fail for the wrong reason.
        if (m_c.Open(adModeReadWrite) && m_c.m_pConnection) {
            m_c.m_pConnection->Execute(begin);
            m_held = true;
        }
    }
    ~DatabaseHolder()
    {
        // The transaction is ended before the connection closes, so the file is free as soon as
        // the scope is left.
        if (m_held) m_c.m_pConnection->Execute("ROLLBACK");
        m_c.Close();
    }
    bool Held() const { return m_held; }

private:
    CAdoConnection m_c;
    bool m_held = false;
};

// The two locks stop the action at different points: EXCLUSIVE already refuses the read that looks
// for the name, IMMEDIATE lets it through and refuses the write. The outcome must be the same, so
// the control may change its lists and markers only after the row is stored.
TEST_F(PoiTimers, InsertIntoAHeldDatabaseShowsNothingAndLosesNothing)
{
    for (const char* begin : {"BEGIN EXCLUSIVE", "BEGIN IMMEDIATE"}) {
        SCOPED_TRACE(begin);
        fs::remove(db);
        ASSERT_TRUE(CreatePoiDatabase(db.c_str()));
        auto& c = MakeWithDb();
        c.SetSearchModeValue(0);
        ViewerAnswers::Get().airplane[0] = 100;
        c.SetIdentifiedPoint(0, 0, 0);
        Answer("Duomo", "prima", " ", 0, 0, false);
        c.OnTimer(1002);
        ASSERT_EQ(c.PoiNames().at("Duomo"), 1);
        // This is a copy, so it keeps the state before the refused action even if the control's
        // own list changes.
        const auto entries = c.SearchEntries();

        // The same name again while the file is held (each refused
        // statement waits out the connection's timeout): the action ends
        // with the viewers' timers on; the old marker, its map entry and the
        // search list stay, and no marker shows a point that was not stored.
        {
            DatabaseHolder holder(db, begin);
            ASSERT_TRUE(holder.Held());
            ClearDispatchTrace();
            Answer("Duomo", "dopo", " ", 0, 0, false);
            c.OnTimer(1002);
            EXPECT_TRUE(Lines(0, {130, 131}).empty());
            EXPECT_EQ(Lines(0, {42}).back(), "5001 put 42(TRUE)");
            EXPECT_EQ(c.SearchEntries(), entries);
            EXPECT_EQ(c.PoiNames(), (std::unordered_map<std::string, int>{{"Duomo", 1}}));
        }
        // The stored point is the first one, and the file takes points again.
        CPoiDatabase store;
        ASSERT_TRUE(store.Open(db.c_str()));
        PoiRecord r;
        ASSERT_TRUE(store.Read(1, &r));
        EXPECT_EQ(std::string(r.note.c_str()), "prima");
        // No row 2 means that the refused insert left nothing behind.
        EXPECT_FALSE(store.Read(2, &r));
        store.Close();
        EXPECT_EQ(Count(db, "Castello"), 0);
        Answer("Castello", "", " ", 0, 0, false);
        c.OnTimer(1002);
        EXPECT_EQ(Count(db, "Castello"), 1);
        // The id is 2 because it is the highest stored id plus one; the refused attempt did not
        // use up a number.
        EXPECT_EQ(c.PoiNames().at("Castello"), 2);
    }
}

// Under EXCLUSIVE the row cannot be read, so there is nothing to show and the dialog stays closed.
// Under IMMEDIATE it opens with the stored name, but neither the change nor the deletion can be
// written.
TEST_F(PoiTimers, EditAndDeleteOnAHeldDatabaseChangeNothing)
{
    struct {
        const char* begin;
        bool remove;
        bool dialogShown;  // the row could be read
    } cases[] = {{"BEGIN EXCLUSIVE", false, false}, {"BEGIN IMMEDIATE", false, true}, {"BEGIN IMMEDIATE", true, true}};
    for (const auto& t : cases) {
        SCOPED_TRACE(std::string(t.begin) + (t.remove ? " delete" : " edit"));
        fs::remove(db);
        ASSERT_TRUE(CreatePoiDatabase(db.c_str()));
        auto& c = MakeWithDb();
        c.SetSearchModeValue(0);
        ViewerAnswers::Get().airplane[0] = 200;
        c.SetIdentifiedPoint(0, 0, 0);
        Answer("Vecchio", "n", "u", 30, 40, false);
        c.OnTimer(1002);
        const auto entries = c.SearchEntries();
        {
            DatabaseHolder holder(db, t.begin);
            ASSERT_TRUE(holder.Held());
            c.SetIdentifiedPoint(0, 0, 0, 1);
            Answer("Nuovo", "n2", "u2", 100, 100, true, true, t.remove);
            // The insert above went through the dialog as well, so the recorded name is reset
            // before the action under test.
            lastName.clear();
            ClearDispatchTrace();
            c.OnTimer(1003);
            EXPECT_EQ(lastName, t.dialogShown ? "Vecchio" : "");
            EXPECT_TRUE(Lines(0, {130, 131}).empty());
            EXPECT_EQ(Lines(0, {42}).back(), "5001 put 42(TRUE)");
            EXPECT_EQ(c.SearchEntries(), entries);
            EXPECT_EQ(c.PoiNames(), (std::unordered_map<std::string, int>{{"Vecchio", 1}}));
        }
        // Counted after the holder has gone: the count opens the file itself, and under EXCLUSIVE
        // it would fail and not return 1.
        EXPECT_EQ(Count(db, "Vecchio"), 1);
        EXPECT_EQ(Count(db, "Nuovo"), 0);
    }
}

// NextId gives 1 both for an empty table and for a failed query, so a 1 does not prove that the
// file is readable. CountByName does tell the two apart, with -1 for a failure.
TEST(PoiDatabase, NextIdIsMaxPlusOneAndOneWhenTheQueryFails)
{
    const fs::path dir = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "poi_ids";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string db = (dir / "Vortana3Dpoi.dat").string();
    ASSERT_TRUE(CreatePoiDatabase(db.c_str()));
    CPoiDatabase s;
    ASSERT_TRUE(s.Open(db.c_str()));
    EXPECT_EQ(s.NextId(), 1);
    PoiRecord r;
    r.id = 41;
    r.name = "a";
    ASSERT_TRUE(s.Insert(r));
    // The gap below 41 is not filled: ids follow the highest one, not the number of rows.
    EXPECT_EQ(s.NextId(), 42);
    s.Close();
    // A file that is no POI database.
    const std::string other = (dir / "other.dat").string();
    { std::FILE* f = std::fopen(other.c_str(), "wb"); ASSERT_TRUE(f); std::fputs("not a database", f); std::fclose(f); }
    CPoiDatabase bad;
    // Opening may succeed although the content is wrong, because the error can show up as late as
    // the first query. Both outcomes are accepted, and NextId is checked only where there is a
    // connection.
    if (bad.Open(other.c_str())) {
        EXPECT_EQ(bad.NextId(), 1);
    }
    EXPECT_EQ(CPoiDatabase::CountByName(other.c_str(), "a"), -1);
    EXPECT_EQ(CPoiDatabase::CountByName((dir / "missing.dat").string().c_str(), "a"), -1);
    fs::remove_all(dir);
}

// --- the overview's picture --------------------------------------------------------

// With the overview control itself in place of the recording one: its
// project answers only what loaded.
class OverviewPicture : public ControlFixture {
protected:
    void SetUp() override
    {
        ControlFixture::SetUp();
        // This must come after the base set-up, so that the real overview takes over from the
        // recording one before Make creates the controls.
        vortana::com::RegisterControlClass({COverviewCtrl::kProgId, COverviewCtrl::kClassId,
                                            [] { return std::unique_ptr<IDispatch>(new COverviewCtrl); }});
        // The process id keeps the folders of test runs going on at the same time apart.
        dir = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") /
              ("overview_picture_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "pub" / "Alpha");
        fs::create_directories(dir / "data");
    }
    void TearDown() override
    {
        ControlFixture::TearDown();
        fs::remove_all(dir);
    }
    fs::path dir;
};

// The control first puts the address of the model's description and then reads the project back.
// If the overview did not take it, the built-in picture is put as a second step.
TEST_F(OverviewPicture, WithoutTheModelsDescriptionTheBuiltInPictureIsPut)
{
    const CString builtIn = ExtractResourceToFile(260, "OVERVIEW", (dir / "data").c_str(), "Vortana3Doverview.jpg");
    // The world file has the picture's base name and lies in the same folder, which is how a
    // picture finds its georeference.
    const CString world = ExtractResourceToFile(259, "OVERVIEW", (dir / "data").c_str(), "Vortana3Doverview.jgw");
    const CString airplane = ExtractResourceToFile(258, "OVERVIEW", (dir / "data").c_str(), "Vortana3Dairplane.gif");
    ASSERT_FALSE(builtIn.IsEmpty() || world.IsEmpty() || airplane.IsEmpty());
    // The address is made up of the project base, the model's name and a fixed file name, and has
    // to match what the control builds from SetProjectBase and the published model.
    const std::string description = "file://" + (dir / "pub" / "Alpha" / "Italia.txt").string();

    // The round without a description has to come first: the files written in the second round
    // stay in the folder until TearDown.
    for (bool withDescription : {false, true}) {
        SCOPED_TRACE(withDescription);
        if (withDescription) {
            // The model's own picture: a small map with its world file,
            // named by the description beside the model.
            QImage map(40, 30, QImage::Format_RGB32);
            map.fill(qRgb(30, 90, 200));
            ASSERT_TRUE(map.save(QString::fromStdString((dir / "pub" / "Alpha" / "Alpha.png").string()), "PNG"));
            // The six lines are pixel width, two rotations, negative pixel height and the centre
            // of the top left pixel. With 100 units a pixel, the 40 by 30 picture covers 500000 to
            // 504000 across and 5000000 to 5003000 upwards. The temporary stream closes the file
            // at the end of the statement.
            std::ofstream(dir / "pub" / "Alpha" / "Alpha.pgw") << "100\r\n0\r\n0\r\n-100\r\n500050\r\n5002950\r\n";
            std::ofstream(dir / "pub" / "Alpha" / "Italia.txt") << "Alpha.png\r\n";
        }
        auto& c = Make();
        c.SetProjectBase((dir / "pub").c_str());
        CSorvexIEpluginCtrl::PublishedModel model;
        model.Name = "Alpha";
        c.SetPublishedModels({model});
        c.SetOverviewPictures(builtIn, airplane);
        ClearDispatchTrace();
        c.OnTimer(1300);
        // Asked of the overview itself, so it shows what was really loaded, not just what was
        // sent.
        const std::string project = c.Overview().GetProject().c_str();
        std::vector<std::string> puts = {"5002 put 1(\"" + description + "\")"};
        if (withDescription) {
            EXPECT_EQ(project, description);
        } else {
            EXPECT_EQ(project, std::string(builtIn.c_str()));
            puts.push_back("5002 put 1(\"" + std::string(builtIn.c_str()) + "\")");
        }
        std::vector<std::string> gotPuts;
        // Reading the project uses the same member number, so the gets are left out and only the
        // puts are compared.
        for (const auto& l : Lines(5002, {1}))
            if (l.rfind("5002 put 1(", 0) == 0) gotPuts.push_back(l);
        EXPECT_EQ(gotPuts, puts);
        EXPECT_TRUE(c.IsOverviewInitialised());
    }
}

}  // namespace
