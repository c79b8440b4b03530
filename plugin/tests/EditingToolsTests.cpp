// Digitising and measuring, the tool buttons and the whiteboard of the main
// control, against stand-ins of the viewers (terrain heights from the demo
// territory, stills and viewpoints written as real files) and of the
// overview (coordinate conversion by the project's own converter).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QToolButton>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "ControlRegistry.h"
#include "ConvertCoordinates.h"
#include "DemoTerritory.h"
#include "DlgWait.h"
#include "Home.h"
#include "PluginMessageBox.h"
#include "PluginSettings.h"
#include "PluginTestSupport.h"
#include "PrivateProfile.h"
#include "SorvexIEpluginCtrl.h"
#include "StyleCombos.h"
#include "TempFiles.h"
#include "WindowTimers.h"

namespace fs = std::filesystem;

namespace {

const demoterritory::CDemoTerrain& Terrain()
{
    static demoterritory::CDemoTerrain t{demoterritory::Parameters{}};
    return t;
}

// How the overview stand-in answers a conversion request.
enum class CcAnswer { Convert, Garbled };
// The mode lives for the whole process. SetUp puts it back to Convert, so a test that switches to
// Garbled does not affect the next one.
CcAnswer& CcMode()
{
    static CcAnswer mode = CcAnswer::Convert;
    return mode;
}

// Every still the viewer stand-in saves has a colour of its own.
int& StillCounter()
{
    // The count runs on across tests and is never reset, so a test has to compare it with a value
    // it read earlier.
    static int n = 0;
    return n;
}
// Neighbouring stills differ, but the colours repeat after twelve: n = 1 and n = 13 both give 20,
// 100, 190. That is enough to tell a new still from the one before it.
QRgb StillColour(int n) { return qRgb(20 * (n % 12), 100, 200 - 10 * (n % 12)); }

// The conversion's result code is not looked at; v starts at 0 so that an argument the conversion
// leaves untouched reads as 0.
double ArgDouble(const DispArg& a)
{
    double v = 0;
    DispArgToDouble(a, &v);
    return v;
}
std::string ArgText(const DispArg& a)
{
    CString s;
    DispArgToString(a, &s);
    return static_cast<const char*>(s);
}

// Plays each 3D viewer. The base class records the call, and then the result is replaced for three
// calls the control depends on: terrain height (113), saving a still (75) and saving a viewpoint
// (77). The initial values give 14 and 78 a fixed answer.
class CViewerStandIn : public CRecordingControl {
public:
    CViewerStandIn() : CRecordingControl({{14, COleVariant(long(60))}, {78, COleVariant(true)}}) {}
    HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result) override
    {
        // The base class goes first so that the call lands in the trace even when the answer is
        // replaced below. A caller that takes no result gets neither a file nor a new still.
        const HRESULT hr = CRecordingControl::Invoke(id, flags, args, result);
        if (!result) return hr;
        if (id == 113 && args.size() == 2) *result = COleVariant(Terrain().Height(ArgDouble(args[0]), ArgDouble(args[1])));
        // The counter goes up before the fill, so StillColour(StillCounter()) is the colour of the
        // latest still. The whiteboard test recognises the picture by its 64 pixel width.
        if (id == 75 && args.size() == 1) {
            QImage still(64, 48, QImage::Format_RGB32);
            still.fill(StillColour(++StillCounter()));
            *result = COleVariant(still.save(QString::fromStdString(ArgText(args[0])), "BMP"));
        }
        // The text is 16 bytes long; the whiteboard test compares that length with the bytes the
        // board holds.
        if (id == 77 && args.size() == 1) {
            std::ofstream(ArgText(args[0])) << "VIEWPOINT 1 2 3\n";
            *result = COleVariant(true);
        }
        return hr;
    }
};

// Codes 1 to 5 are the target systems of a conversion request. The source system, UTM 32 on WGS84,
// has no code here, and a number outside the range gives SystemNone.
CoordinateSystem SystemOfCode(long code)
{
    switch (code) {
    case 1: return SystemUtm33WGS84;
    case 2: return SystemUtm32ED50;
    case 3: return SystemUtm33ED50;
    case 4: return SystemGaussBoagaWest;
    case 5: return SystemGaussBoagaEast;
    default: return SystemNone;
    }
}

// Plays the overview map. Only the conversion request is answered with content; other calls are
// recorded and keep the base class's result.
class COverviewStandIn : public CRecordingControl {
public:
    COverviewStandIn() : CRecordingControl({}) {}
    HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result) override
    {
        const HRESULT hr = CRecordingControl::Invoke(id, flags, args, result);
        if (id == 18 && result && args.size() == 1) {
            double x = 0, y = 0;
            long code = 0;
            const std::string request = ArgText(args[0]);
            // The marker and all three numbers must be read. A text sent through the same call for
            // another purpose, such as the one that removes the digitised features, keeps the
            // recorded answer.
            if (std::sscanf(request.c_str(), "$$$OVERVIEW_CC$$$ %lf %lf %ld", &x, &y, &code) == 3) {
                if (CcMode() == CcAnswer::Garbled) {
                    *result = COleVariant("conversione non riuscita");
                } else {
                    // Coordinates arrive in UTM 32 WGS84 and are converted in place. Six decimals
                    // in the answer keep rounding far below the tolerances used in the tests.
                    CConvertCoordinates cc;
                    cc.Convert(SystemUtm32WGS84, SystemOfCode(code), &x, &y);
                    char text[128];
                    std::snprintf(text, sizeof text, "%.6f %.6f", x, y);
                    *result = COleVariant(text);
                }
            }
        }
        return hr;
    }
};

// Must run before the control window is created, because the control then finds these classes
// under their names. Each factory call makes a new object, so the viewers 5001 and 5005 do not
// share one.
void RegisterStandIns()
{
    HostedStandIns::Register();
    vortana::com::RegisterControlClass({"VORTANA3DVIEWER.Vortana3DViewerCtrl.1", "{BB87DBD7-41CE-4D0A-9E90-FD78A9750BB8}",
                                        [] { return std::unique_ptr<IDispatch>(new CViewerStandIn); }});
    vortana::com::RegisterControlClass({"VORTANA3DOVERVIEW.Vortana3DOverviewCtrl.1",
                                        "{460C9AB9-7D3C-42C4-A05F-88FD65B47E64}",
                                        [] { return std::unique_ptr<IDispatch>(new COverviewStandIn); }});
}

// SetUp and TearDown both delete this file, so settings stored by one test, such as the last
// scenario path, are not read by the next.
fs::path ProfileIni() { return vortana::ProfileFolder() / "Vortana3Dplugin.INI"; }

// Runs the command through the shell and returns what it printed, with the error stream merged in,
// so a failed expectation can show the tool's own message. The exit status is dropped; callers
// judge by the text alone. If the pipe cannot be opened the result is empty.
std::string RunCommand(const std::string& command)
{
    std::string out;
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The records of a ".shp" as written: the header's type, and per record its
// type and points (x, y and, for the types with Z, z).
struct ShpRecord {
    // x and y always have the same length; z stays empty for the 2D types.
    int type = 0;
    std::vector<double> x, y, z;
};
// A type of -1 with no records means that the file was missing or shorter than its 100 byte
// header.
struct ShpFile {
    int type = -1;
    std::vector<ShpRecord> records;
};
// Reads the bytes directly instead of through a shapefile library, so the tests see the type codes
// and coordinates exactly as stored. The parts of a shape are joined into one list of points,
// which suits the single-part shapes saved here.
ShpFile ReadShp(const fs::path& path)
{
    ShpFile f;
    std::ifstream in(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 100) return f;
    // Shape types, counts and coordinates are little-endian in the file and are copied as they
    // are, so the reader expects a little-endian machine.
    auto i32 = [&](size_t at) {
        int32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    // The record number and the record length are big-endian, unlike the rest of the record, and
    // need their bytes put together by hand.
    auto be32 = [&](size_t at) {
        const auto* u = reinterpret_cast<const unsigned char*>(b.data() + at);
        return int32_t(uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | u[3]);
    };
    auto f64 = [&](size_t at) {
        double v;
        std::memcpy(&v, b.data() + at, 8);
        return v;
    };
    f.type = i32(32);
    // The header's type decides for the whole file whether z values are read; a record's own type
    // only selects between the point layout and the multi-point layout.
    const bool hasZ = f.type == 9 || f.type == 10 || f.type == 19 || f.type == 11 || f.type == 13 || f.type == 15;
    // Twelve bytes are the smallest useful remainder: the 8 byte record header plus the 4 byte
    // shape type.
    for (size_t at = 100; at + 12 <= b.size();) {
        // The stored length counts 16-bit words and leaves out the 8 byte record header. A 2D
        // point has 20 bytes of content, stored as 10, so the next record starts 28 bytes further
        // on.
        const size_t length = size_t(be32(at + 4)) * 2;
        const size_t c = at + 8;
        ShpRecord r;
        r.type = i32(c);
        // A single point has no bounding box and no counts: x, y and z follow the 4 byte type
        // directly.
        if (r.type == 1 || r.type == 9 || r.type == 11) {
            r.x.push_back(f64(c + 4));
            r.y.push_back(f64(c + 12));
            if (hasZ) r.z.push_back(f64(c + 20));
        } else {
            // Arcs and polygons have a 32 byte bounding box after the type, which puts the two
            // counts at 36 and 40. The list of part starts, 4 bytes each, comes next and is
            // skipped to reach the coordinates.
            const int parts = i32(c + 36), points = i32(c + 40);
            const size_t xy = c + 44 + size_t(parts) * 4;
            for (int k = 0; k < points; ++k) {
                r.x.push_back(f64(xy + size_t(k) * 16));
                r.y.push_back(f64(xy + size_t(k) * 16 + 8));
            }
            // The z values follow all the x, y pairs, after 16 bytes that hold the lowest and
            // highest z.
            const size_t zs = xy + size_t(points) * 16 + 16;
            if (hasZ)
                for (int k = 0; k < points; ++k) r.z.push_back(f64(zs + size_t(k) * 8));
        }
        f.records.push_back(std::move(r));
        // Advancing by the stored length rather than by what was read also steps over optional
        // data at the end of a record.
        at = c + length;
    }
    return f;
}

// Temporary files of the whiteboard in the private folder.
int WhiteboardTempFiles()
{
    // Tests compare this count before and after an action rather than with zero, since the folder
    // may already hold such files. If the folder cannot be opened the loop does not run and the
    // count is 0.
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(vortana::PrivateTempFolder(), ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("V3D", 0) == 0 || name.rfind("BMP", 0) == 0) ++n;
    }
    return n;
}

// Gives each test a fresh control inside a container, with timers that move only when the test
// advances them, message boxes answered from a queue, and a scratch folder. The trace and the box
// list start empty, so a test sees only what it caused itself.
class EditingTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        std::error_code ec;
        // A settings file left by an earlier run would change the values the control starts with,
        // so it goes before the control is made.
        fs::remove(ProfileIni(), ec);
        RegisterStandIns();
        CcMode() = CcAnswer::Convert;
        // Each box is recorded as text and style and answered from the front of the queue. With
        // the queue empty the answer is 6 (Yes), so a test that queues nothing lets every question
        // through; 7 is No.
        plugin::SetMessageBoxHook([this](const CString& text, const CString&, int style) {
            boxes.emplace_back(static_cast<const char*>(text), style);
            if (answers.empty()) return 6;
            const int a = answers.front();
            answers.pop_front();
            return a;
        });
        // The process number in the name keeps test processes running at the same time out of each
        // other's files.
        dir = fs::temp_directory_path() / ("editing_tools_" + std::to_string(::getpid()));
        fs::remove_all(dir, ec);
        fs::create_directories(dir);
        container = std::make_unique<QWidget>();
        ctrl = std::make_unique<CSorvexIEpluginCtrl>();
        // The timers are replaced before the window is created, so that timers started during
        // creation already run on the test's clock.
        ctrl->SetTimers(&timers);
        ASSERT_TRUE(ctrl->CreateControlWindow(container.get(), QRect(0, 0, 1000, 700)));
        // The first update waits in the event queue; it has to run here so that its calls do not
        // turn up later in a test's trace.
        QCoreApplication::processEvents();
        ASSERT_EQ(ctrl->InitialUpdateCount(), 1);
        // Creating the control produces traffic of its own, and whole-trace comparisons need it
        // gone.
        plugin::ClearDispatchTrace();
        boxes.clear();
    }
    void TearDown() override
    {
        // The control goes before its container, which is the parent of its window, and only then
        // is the hook removed: it captures this fixture and must not outlive it, while the control
        // may still ask something as it closes.
        ctrl->SetTimers(nullptr);
        ctrl.reset();
        container.reset();
        plugin::SetMessageBoxHook(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::remove(ProfileIni(), ec);
    }

    // Appends vertices of x, y, z with a height offset of 0 and refreshes the report and buttons
    // once at the end. It adds to the current feature and does not commit it.
    void Digitise(std::initializer_list<std::array<double, 3>> vertices)
    {
        for (const auto& v : vertices) ctrl->AppendVertex(v[0], v[1], v[2], 0.0);
        ctrl->UpdateEditingState();
    }
    // Text of the measuring label, or an empty string if there is no such label. A control that
    // clears the report writes a single space, so the two cases can be told apart.
    std::string Report() const
    {
        auto* l = qobject_cast<QLabel*>(ctrl->GetDlgItem(273));
        return l ? l->text().toStdString() : std::string();
    }
    // A control that does not exist counts as not checked; Shown and Enabled treat it the same
    // way, so a negative expectation alone does not prove that the control is there.
    bool Checked(int id) const
    {
        auto* b = qobject_cast<QAbstractButton*>(ctrl->GetDlgItem(id));
        return b && b->isChecked();
    }
    // isHidden() looks at the control's own flag. isVisible() would also require every parent to
    // be on screen, and the fixture does not show the container.
    bool Shown(int id) const
    {
        QWidget* w = ctrl->GetDlgItem(id);
        return w && !w->isHidden();
    }
    bool Enabled(int id) const
    {
        QWidget* w = ctrl->GetDlgItem(id);
        return w && w->isEnabled();
    }
    // Compares the whole line, so the arguments must match exactly, unlike CountLines, which
    // matches a beginning.
    static bool HasLine(const std::string& line)
    {
        const auto lines = TraceLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static int CountLines(const std::string& prefix)
    {
        int n = 0;
        for (const auto& l : TraceLines()) n += l.rfind(prefix, 0) == 0;
        return n;
    }

    std::unique_ptr<QWidget> container;
    CTickTimers timers;
    std::unique_ptr<CSorvexIEpluginCtrl> ctrl;
    std::vector<std::pair<std::string, int>> boxes;
    // Replies for the coming questions, first one first; unused replies stay queued until the test
    // assigns a new list.
    std::deque<int> answers;
    fs::path dir;
};

// Asked alone when leaving the editing mode, and as the closing sentence of the longer question
// shown when the kind of feature changes.
const char* const kDeleteQuestion = "Confermi eliminazione delle feature già digitalizzate?";

}  // namespace

// --- measures and their texts --------------------------------------------------

TEST(EditingMeasures, LengthAndAreaFormats)
{
    // Lengths change to km at 1000 and areas to km2 at 1000000, so 1234 reads as km for a length
    // and still as m2 for an area. From 1000000 m a length in km has no decimals, while an area of
    // the same number has just reached "1,000 km2". The decimal sign is a comma.
    struct Case {
        double value;
        const char* length;
        const char* area;
    } cases[] = {
        {0.0, "0,00 m", "0,00 m2"},
        {12.345, "12,35 m", "12,35 m2"},
        // The unit is chosen on the exact value, before rounding.
        {999.996, "1000,00 m", "1000,00 m2"},
        {1234.0, "1,234 km", "1234,00 m2"},
        {999999.0, "999,999 km", "999999,00 m2"},
        {1000000.0, "1000 km", "1,000 km2"},
        {2.5e12, "2500000000 km", "2500000 km2"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(CSorvexIEpluginCtrl::FormatLength(c.value), c.length) << c.value;
        EXPECT_STREQ(CSorvexIEpluginCtrl::FormatArea(c.value), c.area) << c.value;
    }
}

TEST(EditingMeasures, LengthIgnoresHeightAndAreaClosesTheRing)
{
    using C = CSorvexIEpluginCtrl;
    EXPECT_EQ(C::ComputeLength({}, {}), 0.0);
    EXPECT_EQ(C::ComputeLength({5}, {5}), 0.0);
    // The first leg, from 0,0 to 3,4, is 5 long and the second, up to 3,10, is 6.
    EXPECT_DOUBLE_EQ(C::ComputeLength({0, 3, 3}, {0, 4, 10}), 11.0);
    EXPECT_EQ(C::ComputeArea({0, 10}, {0, 0}), 0.0);
    // Only three corners are given and the ring closes itself: half of a 10 by 10 square. Two
    // vertices enclose nothing and give 0.
    EXPECT_DOUBLE_EQ(C::ComputeArea({0, 10, 10}, {0, 0, 10}), 50.0);
    // Either winding gives the same positive area.
    EXPECT_DOUBLE_EQ(C::ComputeArea({0, 0, 10, 10}, {0, 10, 10, 0}), 100.0);
    EXPECT_DOUBLE_EQ(C::ComputeArea({0, 10, 10, 0}, {0, 0, 10, 10}), 100.0);
}

TEST_F(EditingTools, ReportTextsInTheTouchAndNormalInterfaces)
{
    ctrl->OnEditing3D();
    ASSERT_EQ(ctrl->GetClickMode(), 2);
    ctrl->OnEditPolygons();
    // Three corners of a 10 by 10 square, half of it enclosed. The equal height of 5 plays no part
    // in the area.
    Digitise({{{0, 0, 5}}, {{10, 0, 5}}, {{10, 10, 5}}});
    EXPECT_EQ(Report(), "Editazione poligoni...\n1°: Area = 50,00 m2");
    ctrl->SetTouchInterface(TRUE);
    // The text is built by UpdateEditingState, so the refresh is needed after switching the
    // interface. The touch form drops the heading and the feature number.
    ctrl->UpdateEditingState();
    EXPECT_EQ(Report(), "Area = 50,00 m2");
    ctrl->SetTouchInterface(FALSE);
    // The polygon button commits the current polygon: the next is the 2nd.
    ctrl->OnEditPolygons();
    EXPECT_EQ(ctrl->CommittedFeatures().size(), 1u);
    // The number shown is that of the feature being drawn, one more than the committed ones, and
    // its area restarts at 0.
    EXPECT_EQ(Report(), "Editazione poligoni...\n2°: Area = 0,00 m2");
    EXPECT_TRUE(boxes.empty());

    ctrl->OnClearFeatures();  // asks: committed features exist
    // No reply was queued, so the hook said Yes and the polygon is gone; that lets the arcs start
    // without a second question.
    ASSERT_EQ(boxes.size(), 1u);
    ctrl->OnEditArcs();
    Digitise({{{0, 0, 0}}, {{1234, 0, 0}}});
    EXPECT_EQ(Report(), "Editazione archi...\n1°: Lungh. = 1,234 km");
    ctrl->SetTouchInterface(TRUE);
    ctrl->UpdateEditingState();
    EXPECT_EQ(Report(), "Distanza = 1,234 km");
    ctrl->SetTouchInterface(FALSE);

    // The arc just digitised is still present, so changing to points asks first, and the Yes
    // discards it.
    answers = {6};
    ctrl->OnEditPoints();
    Digitise({{{1, 1, 1}}, {{2, 2, 2}}});
    // The points text names the next point to place: two are down, so it says the third.
    EXPECT_EQ(Report(), "Editazione punti...\n3° punto");
    // The touch interface leaves the points text as it is.
    ctrl->SetTouchInterface(TRUE);
    ctrl->UpdateEditingState();
    EXPECT_EQ(Report(), "Editazione punti...\n3° punto");
    ctrl->SetTouchInterface(FALSE);
    EXPECT_TRUE(Checked(230) && Checked(231) && !Checked(232) && !Checked(233));
    EXPECT_TRUE(Enabled(234) && Enabled(235));

    answers = {6};
    ctrl->OnIdentifyCoordinates();
    // Leaving the editing mode blanks the label with one space instead of an empty text.
    EXPECT_EQ(Report(), " ");
    EXPECT_FALSE(Checked(230) || Checked(231));
    EXPECT_FALSE(Enabled(231) || Enabled(234));
}

// --- the line preview ------------------------------------------------------------

TEST_F(EditingTools, PreviewTextOfAPolygonWithHeightOffsets)
{
    // Kind 2 is polygons. Each height is the vertex z plus its offset: 10 + 1.5 gives 11.5, 20 + 0
    // gives 20 and 30 + 2 gives 32.
    const std::string text = CSorvexIEpluginCtrl::EditingGraphicsText(
        2, {600000.5, 600010.25, 600010}, {3930000, 3930000.125, 3930010}, {10, 20, 30}, {1.5, 0, 2});
    // Each edge is a block of its own with two points, so three vertices give three blocks, the
    // last one leading back to the first vertex. Numbers have eight decimals and each block ends
    // with an empty line.
    const std::string expected =
        "COLOR 255 90 90   190\nLINESIZE 6\n"
        "LINES 2\n600000.50000000 3930000.00000000 11.50000000\n600010.25000000 3930000.12500000 20.00000000\n\n"
        "LINES 2\n600010.25000000 3930000.12500000 20.00000000\n600010.00000000 3930010.00000000 32.00000000\n\n"
        "LINES 2\n600010.00000000 3930010.00000000 32.00000000\n600000.50000000 3930000.00000000 11.50000000\n\n";
    EXPECT_EQ(text, expected);
    // Arcs have no closing segment; fewer than two vertices or points, nothing.
    const std::string arc = CSorvexIEpluginCtrl::EditingGraphicsText(1, {0, 1, 2}, {0, 0, 0}, {0, 0, 0}, {});
    // Three vertices make two segments. The offsets list is empty here, which the function
    // accepts.
    EXPECT_EQ(Count(arc, "LINES 2\n"), 2);
    EXPECT_EQ(CSorvexIEpluginCtrl::EditingGraphicsText(2, {0}, {0}, {0}, {}), "");
    EXPECT_EQ(CSorvexIEpluginCtrl::EditingGraphicsText(0, {0, 1}, {0, 1}, {0, 1}, {}), "");
}

TEST_F(EditingTools, PreviewFileHidesAndShowsTheThemeOnBothViewers)
{
    const fs::path project = dir / "progetto" / "Friuli.v3d";
    fs::create_directories(project.parent_path());
    std::ofstream(project) << "project";
    ctrl->SetLocalProjectFile(project.c_str());
    ctrl->OnEditing3D();
    ctrl->OnEditPolygons();
    // The path comes from the project file: its folder, then a folder with the project's name
    // without extension, then Graphics. The test creates only the project's folder, so the control
    // has to make the rest.
    const fs::path gra = dir / "progetto" / "Friuli" / "Graphics" / "EditingVortana3D.gra";
    EXPECT_EQ(fs::path(static_cast<const char*>(ctrl->EditingGraphicsPath())), gra);

    plugin::ClearDispatchTrace();
    ctrl->AppendVertex(0, 0, 1, 0);
    ctrl->WriteEditingGraphics();
    EXPECT_FALSE(fs::exists(gra));  // one vertex draws nothing
    ctrl->AppendVertex(10, 0, 2, 0.5);
    ctrl->AppendVertex(10, 10, 3, 0);
    // Cleared again because appending vertices may send calls of its own, and the comparison below
    // covers the whole trace.
    plugin::ClearDispatchTrace();
    ctrl->WriteEditingGraphics();
    ASSERT_TRUE(fs::exists(gra));
    // Opened in binary so that the comparison is byte for byte, line ends included.
    std::ifstream in(gra, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), CSorvexIEpluginCtrl::EditingGraphicsText(2, ctrl->VertexX(), ctrl->VertexY(), ctrl->VertexZ(),
                                                                     ctrl->VertexOffsets()));
    // The order matters: the theme goes off on both viewers before it comes on again on either,
    // which makes them show the rewritten file.
    EXPECT_EQ(TraceLines(), (std::vector<std::string>{"5001 put 169(\"EditingVortana3D\", FALSE)",
                                                       "5005 put 169(\"EditingVortana3D\", FALSE)",
                                                       "5001 put 169(\"EditingVortana3D\", TRUE)",
                                                       "5005 put 169(\"EditingVortana3D\", TRUE)"}));

    // Discarding the features removes the file and the markers.
    ctrl->SetNextMarkerId(1000003);
    plugin::ClearDispatchTrace();
    ctrl->ResetFeatures(1);
    EXPECT_FALSE(fs::exists(gra));
    EXPECT_TRUE(HasLine("5002 call 19(\"$$$OVERVIEW_DIGRES$$$\")"));
    for (long id : {1000000, 1000001, 1000002}) {
        EXPECT_TRUE(HasLine("5001 call 131(" + std::to_string(id) + ")"));
        EXPECT_TRUE(HasLine("5005 call 131(" + std::to_string(id) + ")"));
    }
    EXPECT_FALSE(HasLine("5001 call 131(1000003)"));
    EXPECT_EQ(ctrl->GetNextMarkerId(), 1000000);

    // Without a project file nothing is written or sent.
    ctrl->SetLocalProjectFile("");
    plugin::ClearDispatchTrace();
    ctrl->WriteEditingGraphics();
    EXPECT_EQ(CountLines("5001 put 169"), 0);
}

// --- densifying and converting ------------------------------------------------------

TEST_F(EditingTools, DensifyAddsAtLeastFourPointsWithTerrainHeights)
{
    const double cx = Terrain().CentreX(), cy = Terrain().CentreY();
    // The heights are negative on purpose, so that an original vertex is easily told from an
    // inserted one.
    std::vector<double> X{cx, cx + 1, cx + 1}, Y{cy, cy, cy + 100}, Z{-1, -2, -3};
    plugin::ClearDispatchTrace();
    ctrl->DensifyLine(X, Y, Z, 10);
    // The 1 m segment gets the minimum of 4 points and the 100 m segment, with a step of 10, gets
    // 10. The original vertices therefore end up at positions 0, 5 and 16.
    ASSERT_EQ(X.size(), 1u + 4 + 1 + 10 + 1);
    // Vertices keep their own heights; inserted points take the terrain's.
    EXPECT_EQ(Z[0], -1);
    EXPECT_EQ(Z[5], -2);
    EXPECT_EQ(Z[16], -3);
    for (size_t i : {1, 2, 3, 4}) {
        // Four points cut the segment into five equal parts of 0.2 m.
        EXPECT_NEAR(X[i], cx + 0.2 * double(i), 1e-9);
        EXPECT_DOUBLE_EQ(Z[i], Terrain().Height(X[i], Y[i]));
    }
    for (size_t j = 1; j <= 10; ++j) {
        // Ten points make eleven parts, so the spacing is 100 / 11, a little under the step asked
        // for.
        EXPECT_NEAR(Y[5 + j], cy + 100.0 / 11.0 * double(j), 1e-9);
        EXPECT_DOUBLE_EQ(Z[5 + j], Terrain().Height(X[5 + j], Y[5 + j]));
    }
    EXPECT_GT(Terrain().Height(X[10], Y[10]), 0.0);  // inside the island: real heights
    // The viewers are paused before the first height is asked for and started again after the last
    // one, so these calls must be the outermost in the trace.
    const auto lines = TraceLines();
    EXPECT_EQ(lines.front(), "5001 put 42(FALSE)");
    EXPECT_EQ(lines[1], "5005 put 42(FALSE)");
    EXPECT_EQ(lines.back(), "5001 put 42(TRUE)");  // 5005 only with the double viewer
    // One height request per inserted point, 4 + 10, all to the first viewer; the original
    // vertices cost none.
    EXPECT_EQ(CountLines("5001 call 113"), 14);

    // One vertex: nothing, not even the viewers' timers.
    std::vector<double> one{1}, oneY{1}, oneZ{1};
    plugin::ClearDispatchTrace();
    ctrl->DensifyLine(one, oneY, oneZ, 10);
    EXPECT_EQ(one.size(), 1u);
    EXPECT_TRUE(TraceLines().empty());
}

TEST_F(EditingTools, ConvertVerticesThroughTheOverview)
{
    std::vector<double> X{652000, 653000}, Y{4934000, 4935000};
    // Codes outside 1 to 5 mean no conversion: the vertices stay and the overview is not even
    // asked.
    for (long code : {0L, 6L, -1L}) {
        plugin::ClearDispatchTrace();
        auto x = X, y = Y;
        ctrl->ConvertVertices(x, y, code);
        EXPECT_EQ(x, X);
        EXPECT_TRUE(TraceLines().empty()) << code;
    }
    plugin::ClearDispatchTrace();
    auto x = X, y = Y;
    ctrl->ConvertVertices(x, y, 2);
    // Each vertex becomes a request of its own, holding x, y and the system code; whole numbers
    // are written without decimals.
    EXPECT_TRUE(HasLine("5002 call 18(\"$$$OVERVIEW_CC$$$ 652000 4934000 2\")"));
    EXPECT_NE(x[0], X[0]);
    EXPECT_NE(y[1], Y[1]);
    // An answer that does not read as two numbers keeps the vertex.
    CcMode() = CcAnswer::Garbled;
    auto gx = X, gy = Y;
    ctrl->ConvertVertices(gx, gy, 2);
    EXPECT_EQ(gx, X);
    EXPECT_EQ(gy, Y);
}

// --- the shapefile save --------------------------------------------------------------

TEST_F(EditingTools, SavedArcsPolygonsAndPointsReadBackWithTheirTypes)
{
    // The 2D sets are plain shapefiles; the 3D ones are stored under the
    // standard Z types 11, 13 and 15 (no M part), which shpdump and ogrinfo
    // read as 3D sets.
    struct Case {
        int kind;
        int mode3D;
        int code;
        const char* shpType;
        const char* ogrGeometry;
        int features;
    } cases[] = {
        {1, 0, 3, "Arc", "Line String", 2},     {1, 1, 13, "ArcZ", "3D Line String", 2},
        {2, 0, 5, "Polygon", "Polygon", 2},     {2, 1, 15, "PolygonZ", "3D Polygon", 2},
        {0, 0, 1, "Point", "Point", 3},         {0, 1, 11, "PointZ", "3D Point", 3},
    };
    const double cx = Terrain().CentreX(), cy = Terrain().CentreY();
    // The six cases run one after the other on the same control, so each one begins by discarding
    // what the case before left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Enough Yes replies for clearing the old features and for changing the kind. Assigning
        // the list also drops replies an earlier case did not use.
        answers = {6, 6};
        ctrl->OnEditing3D();
        ctrl->OnClearFeatures();
        if (c.kind == 0) ctrl->OnEditPoints();
        if (c.kind == 1) ctrl->OnEditArcs();
        if (c.kind == 2) ctrl->OnEditPolygons();
        // Pressing the same button again commits the first feature. The second stays uncommitted,
        // so the save has to write both the committed list and the feature still being drawn.
        // Points need no commit, because each vertex becomes a record.
        if (c.kind != 0) {
            Digitise({{{cx, cy, 10}}, {{cx + 30, cy, 11}}, {{cx + 30, cy + 30, 12}}});
            if (c.kind == 1) ctrl->OnEditArcs();
            else ctrl->OnEditPolygons();
            ASSERT_EQ(ctrl->CommittedFeatures().size(), 1u);
        }
        Digitise({{{cx + 100, cy, 20}}, {{cx + 140, cy, 21}}, {{cx + 140, cy + 50, 22}}});
        const fs::path shp = dir / ("out_" + std::to_string(c.code) + ".shp");
        ASSERT_TRUE(ctrl->SaveFeatures(shp.c_str(), c.mode3D, 0));

        const std::string dump = RunCommand("shpdump " + shp.string());
        // The space after the type keeps "Arc" from matching "ArcZ"; the line end after the
        // geometry name below has the same purpose.
        EXPECT_NE(dump.find(std::string("Shapefile Type: ") + c.shpType + " "), std::string::npos) << dump;
        EXPECT_NE(dump.find("# of Shapes: " + std::to_string(c.features)), std::string::npos) << dump;
        const std::string info = RunCommand("ogrinfo -al " + shp.string());
        EXPECT_NE(info.find(std::string("Geometry: ") + c.ogrGeometry + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Feature Count: " + std::to_string(c.features)), std::string::npos) << info;
        // The ID attribute counts the features from 1, in the order they are written.
        for (int id = 1; id <= c.features; ++id)
            EXPECT_NE(info.find("ID (Integer64) = " + std::to_string(id) + "\n"), std::string::npos) << id;

        const ShpFile file = ReadShp(shp);
        EXPECT_EQ(file.type, c.code);
        ASSERT_EQ(int(file.records.size()), c.features);
        for (const ShpRecord& r : file.records) EXPECT_EQ(r.type, c.code);
        if (c.kind == 0) {
            // One point per vertex, as digitised, with its Z in 3D.
            EXPECT_EQ(file.records[1].x[0], cx + 140);
            EXPECT_EQ(file.records[2].y[0], cy + 50);
            if (c.mode3D) { EXPECT_EQ(file.records[2].z[0], 22); }
            EXPECT_EQ(ctrl->VertexX().size(), 3u);  // the editing lists stay
            // A point record holds one coordinate pair, so the checks of vertex lists below do not
            // apply to it.
            continue;
        }
        // The vertices as the user placed them, nothing added between them;
        // rings get their first vertex again at the end.
        const std::vector<double> firstX = {cx, cx + 30, cx + 30}, secondX = {cx + 100, cx + 140, cx + 140};
        const std::vector<double> secondY = {cy, cy, cy + 50}, secondZ = {20, 21, 22};
        // For polygons the expected list gets its first value again at the end, three vertices
        // becoming four; arcs are returned unchanged.
        auto closed = [&](std::vector<double> v) {
            if (c.kind == 2) v.push_back(v.front());
            return v;
        };
        // Committed features are written first, so record 0 is the first one digitised and record
        // 1 the one still being drawn.
        EXPECT_EQ(file.records[0].x, closed(firstX));
        const ShpRecord& cur = file.records[1];
        EXPECT_EQ(cur.x, closed(secondX));
        EXPECT_EQ(cur.y, closed(secondY));
        if (c.mode3D) { EXPECT_EQ(cur.z, closed(secondZ)); }
    }
}

// The ".prj" beside the saved set names the system chosen in the dialog, as
// GDAL reads it (the same definition as the EPSG code of that system), under
// the name the add dialog recognises when the set is added again.
TEST_F(EditingTools, TheSavedSetCarriesThePrjOfTheChosenSystem)
{
    struct Case {
        int position;     // in the save dialog's list
        int epsg;
        const char* name;  // as the add dialog's table has it
    } cases[] = {{0, 32632, "WGS_1984_UTM_Zone_32N"},      {1, 32633, "WGS_1984_UTM_Zone_33N"},
                 {2, 23032, "ED_1950_UTM_Zone_32N"},       {3, 23033, "ED_1950_UTM_Zone_33N"},
                 {4, 3003, "Roma_1940_Gauss_Boaga_Ovest"}, {5, 3004, "Roma_1940_Gauss_Boaga_Est"}};
    // One point is enough, since only the file beside the set is examined; the same vertex is
    // saved again for each system.
    ctrl->OnEditing3D();
    ctrl->OnEditPoints();
    Digitise({{{652000, 4934000, 10}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        const fs::path shp = dir / ("sys" + std::to_string(c.position) + ".shp");
        ASSERT_TRUE(ctrl->SaveFeatures(shp.c_str(), 0, c.position));
        const fs::path prj = fs::path(shp).replace_extension(".prj");
        ASSERT_TRUE(fs::exists(prj));
        // Both definitions pass through the same tool into the same notation, so differences in
        // naming or layout of the text do not count, only the system they describe.
        const std::string ours = RunCommand("gdalsrsinfo -o proj4 '" + prj.string() + "'");
        const std::string reference = RunCommand("gdalsrsinfo -o proj4 EPSG:" + std::to_string(c.epsg));
        // Without this check two equal error messages would pass as two equal systems.
        EXPECT_NE(ours.find("+proj="), std::string::npos) << ours;
        EXPECT_EQ(ours, reference);
        std::ifstream in(prj);
        std::string first;
        std::getline(in, first);
        // The closing quote and comma belong to the expected beginning, so a longer name that
        // merely starts the same way does not pass.
        EXPECT_EQ(first.rfind(std::string("PROJCS[\"") + c.name + "\",", 0), 0u) << first;
        const std::string info = RunCommand("ogrinfo -so -al '" + shp.string() + "'");
        EXPECT_EQ(info.find("Layer SRS WKT:\n(unknown)"), std::string::npos) << info;
    }
}

TEST_F(EditingTools, PolygonRingsAreClosedAndAnEmptyCurrentFeatureIsSkipped)
{
    const double cx = Terrain().CentreX(), cy = Terrain().CentreY();
    ctrl->OnEditing3D();
    ctrl->OnEditPolygons();
    Digitise({{{cx, cy, 10}}, {{cx + 5, cy, 11}}, {{cx + 5, cy + 5, 12}}});
    ctrl->OnEditPolygons();  // commits; the current polygon is empty now
    const fs::path shp = dir / "ring.shp";
    ASSERT_TRUE(ctrl->SaveFeatures(shp.c_str(), 0, 0));
    const std::string info = RunCommand("ogrinfo -al " + shp.string());
    // Only the committed polygon is written; the empty current one must not add a second, empty
    // record.
    EXPECT_NE(info.find("Feature Count: 1"), std::string::npos) << info;
    char ring[96];
    // The first vertex must open and close the ring in the printed text. Written without decimals,
    // it can match only while the centre of the terrain lies on whole metres.
    std::snprintf(ring, sizeof ring, "POLYGON ((%.0f %.0f,", cx, cy);
    EXPECT_NE(info.find(ring), std::string::npos) << info;
    std::snprintf(ring, sizeof ring, ",%.0f %.0f))", cx, cy);
    EXPECT_NE(info.find(ring), std::string::npos) << info;
}

TEST_F(EditingTools, SystemPositionTwoAgreesWithCs2cs)
{
    ctrl->OnEditing3D();
    ctrl->OnEditPoints();
    Digitise({{{652000, 4934000, 10}}, {{700000, 5000000, 20}}});
    const fs::path asDigitised = dir / "p0.shp", converted = dir / "p2.shp";
    // Position 0 is the system the vertices are digitised in, so this set must hold them
    // unchanged; it is the counterpart of the converted one.
    ASSERT_TRUE(ctrl->SaveFeatures(asDigitised.c_str(), 0, 0));
    ASSERT_TRUE(ctrl->SaveFeatures(converted.c_str(), 0, 2));
    const std::string info0 = RunCommand("ogrinfo -al " + asDigitised.string());
    EXPECT_NE(info0.find("POINT (652000 4934000)"), std::string::npos) << info0;
    EXPECT_NE(info0.find("POINT (700000 5000000)"), std::string::npos) << info0;

    const std::string reference =
        RunCommand("printf '652000 4934000\\n700000 5000000\\n' | cs2cs -f %.3f EPSG:32632 EPSG:23032");
    double rx[2] = {}, ry[2] = {};
    // Each line of the reference holds x, y and a height. The first height is skipped with %*f and
    // the second is simply not read, so four values are expected.
    ASSERT_EQ(std::sscanf(reference.c_str(), "%lf %lf %*f %lf %lf", &rx[0], &ry[0], &rx[1], &ry[1]), 4) << reference;
    const ShpFile file = ReadShp(converted);
    ASSERT_EQ(file.records.size(), 2u);
    const std::string info2 = RunCommand("ogrinfo -al " + converted.string());
    for (int i = 0; i < 2; ++i) {
        // The national converter and PROJ's default datum shift agree within
        // a few metres; the shift itself is about 200 m.
        EXPECT_NEAR(file.records[i].x[0], rx[i], 5.0);
        EXPECT_NEAR(file.records[i].y[0], ry[i], 5.0);
        // Guards against a reference that came back without any datum shift: unconverted points
        // would then be close to it and pass the two checks above.
        EXPECT_GT(std::hypot(file.records[i].x[0] - (i ? 700000 : 652000), file.records[i].y[0] - (i ? 5000000 : 4934000)),
                  50.0);
    }
    EXPECT_NE(info2.find("Feature Count: 2"), std::string::npos);
}

TEST_F(EditingTools, AWriterThatCannotOpenWritesNothing)
{
    ctrl->OnEditing3D();
    ctrl->OnEditArcs();
    Digitise({{{0, 0, 0}}, {{10, 0, 0}}});
    // The folder does not exist, so the writer cannot open its files; the save must report failure
    // and must not create the folder.
    const fs::path shp = dir / "missing" / "out.shp";
    plugin::ClearDispatchTrace();
    EXPECT_FALSE(ctrl->SaveFeatures(shp.c_str(), 0, 0));
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // The command: the dialog's Cancel stops before anything happens.
    bool asked = false;
    // Stands in for the save dialog. The comma expression notes that it was asked and returns
    // false, which means Cancel.
    ctrl->m_saveShapefileDialog = [&](CString&, int&, int&) { return asked = true, false; };
    plugin::ClearDispatchTrace();
    ctrl->OnSaveFeatures();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(TraceLines().empty());
    // With true as the answer, the path, the 2D or 3D choice and the position of the system are
    // taken from the three reference parameters.
    ctrl->m_saveShapefileDialog = [&](CString& path, int& mode3D, int& system) {
        path = (dir / "cmd.shp").c_str();
        mode3D = 0;
        system = 0;
        return true;
    };
    ctrl->OnSaveFeatures();
    // A shapefile is a set of files: the geometry, its index and the attribute table must all be
    // there.
    EXPECT_TRUE(fs::exists(dir / "cmd.shp") && fs::exists(dir / "cmd.dbf") && fs::exists(dir / "cmd.shx"));
}

// --- questions ----------------------------------------------------------------------------

TEST_F(EditingTools, QuestionsAndTheirNoAnswers)
{
    // Leaves one committed arc and a second with a single vertex, so that a No can be checked
    // against both lists.
    ctrl->OnEditing3D();
    ctrl->OnEditArcs();
    Digitise({{{0, 0, 0}}, {{10, 0, 0}}});
    ctrl->OnEditArcs();  // committed
    Digitise({{{20, 0, 0}}});
    ASSERT_TRUE(boxes.empty());

    // Another kind with vertices: one question, No leaves everything.
    answers = {7};
    ctrl->OnEditPolygons();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].first.find("Per poter digitalizzare poligoni è necessario eliminare le\n"), std::string::npos);
    // The last occurrence must begin exactly one question length before the end, so the text ends
    // with the standard question and nothing follows it.
    EXPECT_EQ(boxes[0].first.rfind(kDeleteQuestion), boxes[0].first.size() - std::string(kDeleteQuestion).size());
    // 0x24 is a box with Yes and No buttons (4) and the question icon (0x20).
    EXPECT_EQ(boxes[0].second, 0x24);
    EXPECT_EQ(ctrl->GetEditKind(), 1);
    EXPECT_EQ(ctrl->CommittedFeatures().size(), 1u);
    EXPECT_EQ(ctrl->VertexX().size(), 1u);
    answers = {7};
    ctrl->OnEditPoints();
    EXPECT_NE(boxes.back().first.find("digitalizzare punti è"), std::string::npos);

    // The query mode: No keeps the features and the editing mode.
    boxes.clear();
    answers = {7};
    ctrl->OnIdentifyCoordinates();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, kDeleteQuestion);
    EXPECT_EQ(ctrl->GetClickMode(), 2);
    EXPECT_EQ(ctrl->CommittedFeatures().size(), 1u);

    // The fly tool: No keeps the features, yet the tool changes.
    boxes.clear();
    answers = {7};
    plugin::ClearDispatchTrace();
    // Unlike the query mode above, the fly tool does not depend on the answer; the reply only
    // decides whether the features survive the change.
    ctrl->OnFlyTool();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(ctrl->CommittedFeatures().size(), 1u);
    EXPECT_EQ(ctrl->GetClickMode(), 0);
    EXPECT_TRUE(HasLine("5001 put 41(1)") && HasLine("5005 put 41(1)"));
    EXPECT_TRUE(Checked(237));

    // Yes discards.
    answers = {6};
    // Yes discards the committed features and also the vertices of the one being drawn.
    ctrl->OnClearFeatures();
    EXPECT_TRUE(ctrl->CommittedFeatures().empty());
    EXPECT_TRUE(ctrl->VertexX().empty());
}

// --- tools ----------------------------------------------------------------------------------

TEST_F(EditingTools, EachToolSendsItsCodeToBothViewers)
{
    // For each command: the button it lights, the code sent as property 41, the control's own tool
    // number and the value sent as property 60, which is -2 for the measuring tools and -1 for the
    // others. Two commands share button 244 and must behave alike.
    struct Case {
        void (CSorvexIEpluginCtrl::*command)();
        int button;
        long code;
        int drawingTool;
        long identifyMode;
    } cases[] = {
        {&CSorvexIEpluginCtrl::OnFlyTool, 237, 1, 0, -1},
        {&CSorvexIEpluginCtrl::OnIdentifyTool, 240, 2, 0, -1},
        {&CSorvexIEpluginCtrl::OnMoveTool, 239, 3, 0, -1},
        {&CSorvexIEpluginCtrl::OnZoomInTool, 241, 4, 0, -1},
        {&CSorvexIEpluginCtrl::OnZoomOutTool, 242, 5, 0, -1},
        {&CSorvexIEpluginCtrl::OnAdvancedTools, 244, 6, 1, -2},
        {&CSorvexIEpluginCtrl::OnMeasureDistance, 244, 6, 1, -2},
        {&CSorvexIEpluginCtrl::OnMeasureArea, 245, 6, 2, -2},
        {&CSorvexIEpluginCtrl::OnPoiTool, 246, 6, 3, -1},
        {&CSorvexIEpluginCtrl::OnDrawLines, 247, 7, 4, -1},
        {&CSorvexIEpluginCtrl::OnWhiteboard, 248, 6, 5, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Cleared for each tool, because several send the same code and an older line would
        // satisfy the check.
        plugin::ClearDispatchTrace();
        (ctrl.get()->*c.command)();
        EXPECT_TRUE(HasLine("5001 put 41(" + std::to_string(c.code) + ")"));
        EXPECT_TRUE(HasLine("5005 put 41(" + std::to_string(c.code) + ")"));
        EXPECT_TRUE(HasLine("5001 put 60(" + std::to_string(c.identifyMode) + ")"));
        EXPECT_TRUE(HasLine("5005 put 60(" + std::to_string(c.identifyMode) + ")"));
        EXPECT_EQ(ctrl->GetDrawingTool(), c.drawingTool);
        EXPECT_TRUE(Checked(c.button));
        for (int other : {237, 239, 240, 241, 242, 244, 245, 246, 247, 248})
            if (other != c.button && Shown(other)) { EXPECT_FALSE(Checked(other)) << other; }
        // Tool numbers 4 (lines) and 5 (whiteboard) are the ones that draw, and only they show the
        // two pen controls.
        const bool drawing = c.drawingTool >= 4;
        EXPECT_EQ(Shown(281), drawing);
        EXPECT_EQ(Shown(280), drawing);
        // Every tool but the whiteboard closes it.
        EXPECT_EQ(HasLine("5002 put 7(-98269)"), c.drawingTool != 5);
    }
    // The measuring tools edit arcs and polygons in the 3D editing mode.
    ctrl->OnMeasureArea();
    EXPECT_EQ(ctrl->GetClickMode(), 2);
    EXPECT_EQ(ctrl->GetEditKind(), 2);
    EXPECT_TRUE(Shown(273));
    ctrl->OnMoveTool();
    EXPECT_FALSE(Shown(273));
    // The move tool hides the row of advanced buttons and brings the six controls of the next list
    // back.
    for (int id : {244, 245, 246, 247, 248}) EXPECT_FALSE(Shown(id));
    for (int id : {270, 267, 271, 268, 272, 269}) EXPECT_TRUE(Shown(id));
}

// The line-style combo shows the line width the control starts with (8):
// an empty box would give the user no sample of the pen.
TEST_F(EditingTools, TheLineStyleComboStartsOnTheStoredLineWidth)
{
    auto* combo = dynamic_cast<CStileLineaSempliceCtrl*>(ctrl->GetDlgItem(281));
    ASSERT_TRUE(combo);
    int width = 0, style = 0;
    ASSERT_TRUE(combo->GetSelectedStyle(&width, &style)) << "nothing selected";
    // The width is compared with the control's stored value rather than a fixed number, so the two
    // have to agree whatever the default is.
    EXPECT_EQ(width, ctrl->GetLineWidth());
    EXPECT_EQ(style, 1);
}

TEST_F(EditingTools, LinesOnTheModelColourWidthAndDeletion)
{
    QWidget* transparent = ctrl->GetDlgItem(254);
    ASSERT_TRUE(transparent);
    // Fixed positions make the arithmetic below checkable. The transparent button is 30 wide and
    // the eraser stands at 200: closing the whiteboard puts the button at 200 - 30 - 2 = 168, and
    // the lines tool moves it by 30 + 2 back to 200.
    transparent->setGeometry(100, 50, 30, 20);
    ctrl->GetDlgItem(253)->setGeometry(200, 50, 30, 20);
    plugin::ClearDispatchTrace();
    ctrl->OnDrawLines();
    // Picks the colour calls out of the trace by their empty first argument and keeps the viewer's
    // number and the arguments, leaving out the number of the call itself.
    const auto colourCalls = [] {
        std::vector<std::string> out;
        for (const auto& e : plugin::DispatchTrace())
            if (e.args.rfind("\"\", ", 0) == 0) out.push_back(e.Text().substr(0, 4) + " " + e.args);
        return out;
    };
    EXPECT_EQ(colourCalls(), (std::vector<std::string>{"5001 \"\", 255, 0, 0, 190", "5005 \"\", 255, 0, 0, 190"}));
    EXPECT_TRUE(Shown(250) && Shown(251) && Shown(254));
    // Closing the whiteboard puts it just left of the eraser; the lines tool
    // moves it right by its width and the gap, onto the eraser's place.
    EXPECT_EQ(transparent->x(), 200);

    plugin::ClearDispatchTrace();
    ctrl->OnTransparentMode();
    // The transparent mode keeps the colour and lowers the last value from 190 to 80; the change
    // goes to both viewers at once.
    EXPECT_EQ(colourCalls(), (std::vector<std::string>{"5001 \"\", 255, 0, 0, 80", "5005 \"\", 255, 0, 0, 80"}));
    EXPECT_TRUE(Checked(254));
    plugin::ClearDispatchTrace();
    ctrl->OnColorChanged(0x00FF8040);  // blue 255, green 128, red 64
    // The colour is stored with red in the lowest byte, so 0x00FF8040 is sent as 64, 128, 255. The
    // transparency chosen before stays at 80.
    EXPECT_EQ(colourCalls(), (std::vector<std::string>{"5001 \"\", 64, 128, 255, 80", "5005 \"\", 64, 128, 255, 80"}));
    EXPECT_EQ(ctrl->GetLineColor(), 0x00FF8040u);

    auto* combo = dynamic_cast<CStileLineaSempliceCtrl*>(ctrl->GetDlgItem(281));
    ASSERT_TRUE(combo);
    int width = 0, style = 0;
    ASSERT_GT(combo->count(), 2);
    // Changing the index in code does not emit activated(), which Qt sends only for a user's
    // choice, so the handler is called by hand.
    combo->setCurrentIndex(2);
    ASSERT_TRUE(combo->GetSelectedStyle(&width, &style));
    plugin::ClearDispatchTrace();
    ctrl->OnLineStyleChanged();
    EXPECT_EQ(ctrl->GetLineWidth(), width);
    EXPECT_EQ(ctrl->GetPenWidth(), width);
    // The viewers receive twice the width, while the control and its pen keep the value as chosen.
    EXPECT_TRUE(HasLine("5001 put 4(" + std::to_string(2 * width) + ")"));
    EXPECT_TRUE(HasLine("5005 put 4(" + std::to_string(2 * width) + ")"));

    // The combo's choice reaches the handler by itself.
    combo->setCurrentIndex(3);
    ASSERT_TRUE(combo->GetSelectedStyle(&width, &style));
    plugin::ClearDispatchTrace();
    emit combo->activated(3);
    EXPECT_EQ(ctrl->GetLineWidth(), width);
    EXPECT_TRUE(HasLine("5005 put 4(" + std::to_string(2 * width) + ")"));

    plugin::ClearDispatchTrace();
    ctrl->OnDeleteLastDrawing();
    // Deleting goes out as a read of a property, 4 for the last drawing and 3 for all of them; the
    // same number 4, when written, sets the width.
    EXPECT_EQ(TraceLines(), (std::vector<std::string>{"5001 get 4()", "5005 get 4()"}));
    plugin::ClearDispatchTrace();
    ctrl->OnDeleteAllDrawings();
    EXPECT_EQ(TraceLines(), (std::vector<std::string>{"5001 get 3()", "5005 get 3()"}));

    // In the whiteboard a width change only sets the pen.
    ctrl->OnWhiteboard();
    combo->setCurrentIndex(1);
    plugin::ClearDispatchTrace();
    ctrl->OnLineStyleChanged();
    // The drawing now belongs to the board, so the viewers must not hear of the width; deletion
    // below likewise stays within the board.
    EXPECT_EQ(CountLines("5001 put 4("), 0);
    ASSERT_TRUE(ctrl->Whiteboard());
    EXPECT_EQ(int(ctrl->Whiteboard()->m_penWidth), ctrl->GetPenWidth());
    plugin::ClearDispatchTrace();
    ctrl->OnDeleteLastDrawing();
    EXPECT_TRUE(TraceLines().empty());
}

// --- the whiteboard --------------------------------------------------------------------------

TEST_F(EditingTools, OpeningAndClosingTheWhiteboard)
{
    // Opening the board makes the viewer write a still and a viewpoint to files. Comparing this
    // count afterwards shows that they were read into memory and removed.
    const int tempBefore = WhiteboardTempFiles();
    plugin::ClearDispatchTrace();
    ctrl->OnWhiteboard();
    CLavagnaWnd* board = ctrl->Whiteboard();
    ASSERT_TRUE(board);
    EXPECT_EQ(CFormControl::GetDlgCtrlID(board), 5000);
    EXPECT_EQ(board->ViewpointBytes().size(), std::string("VIEWPOINT 1 2 3\n").size());
    EXPECT_EQ(board->Background().GetWidth(), 64);
    EXPECT_FALSE(board->isHidden());
    EXPECT_TRUE(ctrl->Viewer1().GetSafeHwnd()->isHidden());
    EXPECT_TRUE(HasLine("5001 put 42(FALSE)") && HasLine("5005 put 42(FALSE)"));
    EXPECT_TRUE(HasLine("5002 put 7(-98268)"));
    for (int id : {250, 251, 252, 256, 253, 254, 255}) EXPECT_TRUE(Shown(id)) << id;
    // These controls must be blocked while the board is open, and the same list is checked again
    // once it closes.
    for (int id : {223, 257, 308, 215, 213, 219, 236, 211, 216, 217, 258}) EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_FALSE(ctrl->SplitterVertical()->isEnabled());
    // The pen starts in the current line colour, so lines and whiteboard share one choice.
    EXPECT_EQ(ctrl->GetPenColor(), ctrl->GetLineColor());
    EXPECT_EQ(WhiteboardTempFiles(), tempBefore);

    lavagna::Drawing d;
    // Gives the board some content, so that the check after closing proves the drawings were
    // discarded.
    d.points = {{1, 1}, {10, 10}};
    board->AddDrawing(d);
    plugin::ClearDispatchTrace();
    ctrl->OnMoveTool();
    EXPECT_EQ(ctrl->Whiteboard(), board);  // the window stays
    EXPECT_TRUE(board->isHidden());
    EXPECT_TRUE(board->Drawings().empty());
    EXPECT_FALSE(ctrl->Viewer1().GetSafeHwnd()->isHidden());
    EXPECT_TRUE(HasLine("5002 put 7(-98269)"));
    EXPECT_TRUE(HasLine("5001 put 42(TRUE)"));
    // Only the first viewer is started again; the second stays paused, as it does after
    // densifying.
    EXPECT_FALSE(HasLine("5005 put 42(TRUE)"));
    for (int id : {250, 251, 252, 256, 253, 254, 255}) EXPECT_FALSE(Shown(id)) << id;
    for (int id : {223, 257, 308, 215, 213, 219, 236, 211, 216, 217, 258}) EXPECT_TRUE(Enabled(id)) << id;
    // Closing restores the layout: the transparent button ends two pixels left of the eraser.
    EXPECT_EQ(ctrl->GetDlgItem(254)->x() + ctrl->GetDlgItem(254)->width() + 2, ctrl->GetDlgItem(253)->x());
}

TEST_F(EditingTools, PenModesAndTheColourButton)
{
    ctrl->OnWhiteboard();
    CLavagnaWnd* board = ctrl->Whiteboard();
    ASSERT_TRUE(board);
    // -1 is not a colour and becomes black, in the control as well as on the board.
    ctrl->OnColorChanged(-1);
    EXPECT_EQ(ctrl->GetLineColor(), 0u);
    EXPECT_EQ(board->m_penColor, 0u);
    ctrl->OnColorChanged(0x0000FF00);

    ctrl->OnTransparentMode();
    EXPECT_TRUE(ctrl->IsPenTransparent());
    EXPECT_EQ(board->m_hatch, 1);
    ctrl->OnEraseMode();
    // In the control the eraser is marked by the value 0xFFFFFFFF, and the board gets its own
    // reveal colour for it. The line colour is kept apart, so it can return when the eraser is
    // turned off.
    EXPECT_EQ(ctrl->GetPenColor(), 0xFFFFFFFFu);
    EXPECT_EQ(board->m_penColor, lavagna::kRevealColor);
    // Eraser, transparent and annotation modes exclude one another: switching one on clears the
    // others, flags and buttons alike.
    EXPECT_FALSE(ctrl->IsPenTransparent() || ctrl->IsPenAnnotation());
    EXPECT_TRUE(Checked(253) && !Checked(254) && !Checked(255));
    ctrl->OnAnnotationMode();
    EXPECT_EQ(ctrl->GetPenColor(), 0x0000FF00u);
    EXPECT_TRUE(ctrl->IsPenAnnotation() && Checked(255) && !Checked(253));
    EXPECT_EQ(board->m_textMode, 1);
    ctrl->OnTransparentMode();
    EXPECT_FALSE(ctrl->IsPenAnnotation() || Checked(255));
    ctrl->OnEraseMode();
    ctrl->OnEraseMode();  // off again: the line colour
    // A second press leaves the eraser and brings back the stored green.
    EXPECT_EQ(ctrl->GetPenColor(), 0x0000FF00u);
    EXPECT_FALSE(Checked(253));
}

TEST_F(EditingTools, ScenarioSavedAndLoadedBackWithTheSnapshotTimer)
{
    ctrl->OnWhiteboard();
    CLavagnaWnd* board = ctrl->Whiteboard();
    ASSERT_TRUE(board);
    // Set before saving so that the scenario holds a setting which loading can be seen to restore.
    ctrl->OnTransparentMode();
    lavagna::Drawing d;
    d.points = {{2, 2}, {20, 20}};
    board->AddDrawing(d);

    // Saving: the extension becomes "lav" and the path is remembered.
    CString offered;
    // Stands in for the file dialog. The flag is false when saving, initial is the path offered to
    // the user and chosen returns the selection.
    ctrl->m_scenarioFileDialog = [&](bool open, const CString& initial, CString& chosen) {
        EXPECT_FALSE(open);
        offered = initial;
        chosen = (dir / "scena.txt").c_str();
        return true;
    };
    ctrl->OnSaveScenario();
    const fs::path lav = dir / "scena.lav";
    ASSERT_TRUE(fs::exists(lav));
    EXPECT_STREQ(plugin::GetProfileString("LastSavedLavagna", ""), lav.c_str());
    ctrl->OnSaveScenario();
    // The second save must offer the path stored by the first, already with its new extension.
    EXPECT_STREQ(offered, lav.c_str());

    // The eraser on, the drawings gone; loading brings both settings back
    // and turns the eraser off.
    ctrl->OnEraseMode();
    board->DeleteAllDrawings();
    // Both counts are taken just before loading, so that only the effects of the load and its
    // countdown are measured.
    const int tempBefore = WhiteboardTempFiles();
    const int stillsBefore = StillCounter();
    plugin::ClearDispatchTrace();
    ctrl->LoadScenarioFrom(lav.c_str());
    EXPECT_EQ(board->Drawings().size(), 1u);
    EXPECT_NE(ctrl->GetPenColor(), 0xFFFFFFFFu);
    EXPECT_TRUE(ctrl->IsPenTransparent());
    EXPECT_TRUE(Checked(254) && !Checked(253) && !Checked(255));
    // The scenario's viewpoint, without animation.
    ASSERT_EQ(CountLines("5001 call 78("), 1);
    for (const auto& l : TraceLines())
        if (l.rfind("5001 call 78(", 0) == 0) { EXPECT_EQ(l.substr(l.size() - 8), ", FALSE)") << l; }
    // While the countdown runs the viewer is running and in front and the board is hidden, so that
    // the viewer can draw the scenario's view before the still is taken.
    EXPECT_TRUE(HasLine("5001 put 42(TRUE)"));
    EXPECT_FALSE(ctrl->Viewer1().GetSafeHwnd()->isHidden());
    EXPECT_TRUE(board->isHidden());
    EXPECT_TRUE(CurrentWaitWindow());
    EXPECT_TRUE(timers.IsRunning(1500));
    // One tick of ten seconds, with the countdown at 1, so the first tick is also the last.
    EXPECT_EQ(timers.Period(1500), 10000);
    EXPECT_EQ(ctrl->GetWhiteboardCountdown(), 1);
    EXPECT_EQ(WhiteboardTempFiles(), tempBefore);

    // The countdown ends: paused viewers, no wait window, a new still
    // behind the board and the board over the viewer again.
    timers.Advance(9999);
    EXPECT_EQ(StillCounter(), stillsBefore);
    plugin::ClearDispatchTrace();
    timers.Advance(1);
    EXPECT_FALSE(timers.IsRunning(1500));
    EXPECT_EQ(ctrl->GetWhiteboardCountdown(), 0);
    // Exactly one new still, which is also the one the board must show further down.
    EXPECT_EQ(StillCounter(), stillsBefore + 1);
    EXPECT_TRUE(HasLine("5001 put 42(FALSE)") && HasLine("5005 put 42(FALSE)"));
    EXPECT_FALSE(CurrentWaitWindow());
    EXPECT_FALSE(board->isHidden());
    EXPECT_TRUE(ctrl->Viewer1().GetSafeHwnd()->isHidden());
    // Rendered at the still's own size so that pixels correspond one to one. The point 60, 2 lies
    // away from the drawing between 2, 2 and 20, 20 and therefore shows the background.
    const QImage shown = board->Render(QSize(64, 48));
    EXPECT_EQ(shown.pixel(60, 2), StillColour(StillCounter()));
    EXPECT_EQ(WhiteboardTempFiles(), tempBefore);

    // A file the board cannot read changes nothing.
    const fs::path bad = dir / "rotto.lav";
    std::ofstream(bad) << "not a scenario";
    // Turns the eraser on so that the pen has a state which a successful load would change; after
    // the failed one it must still be there.
    ctrl->OnEraseMode();
    const uint32_t pen = ctrl->GetPenColor();
    plugin::ClearDispatchTrace();
    ctrl->LoadScenarioFrom(bad.c_str());
    EXPECT_EQ(ctrl->GetPenColor(), pen);
    EXPECT_EQ(board->Drawings().size(), 1u);
    EXPECT_FALSE(timers.IsRunning(1500));
    EXPECT_FALSE(CurrentWaitWindow());
    EXPECT_EQ(CountLines("5001 call 78("), 0);

    // Closing stops a pending snapshot.
    ctrl->LoadScenarioFrom(lav.c_str());
    EXPECT_TRUE(timers.IsRunning(1500));
    ctrl->OnFlyTool();
    EXPECT_FALSE(timers.IsRunning(1500));
    // The countdown that would have removed the wait window was cancelled, so the test closes it
    // itself and does not leave it to the next one.
    CloseWaitWindow();
}
