// Saving the view with the logo and recording movies, seen through the files
// written, the calls viewer 5001 receives and the state of button 236.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QIcon>
#include <QImage>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "DlgMovie.h"
#include "FlightParameters.h"
#include "Home.h"
#include "LavagnaWnd.h"
#include "MovieRecording.h"
#include "PluginMessageBox.h"
#include "PluginResources.h"
#include "PluginSettings.h"
#include "PluginTestSupport.h"
#include "SorvexIEpluginCtrl.h"
#include "WindowTimers.h"

namespace fs = std::filesystem;
using namespace plugin;

namespace {

// What the stand-in viewer does, shared by every instance the factory makes.
struct ViewerScript {
    // When set, method 75 answers false without touching the disk.
    bool viewSaveFails = false;
    // Serves as both the answer of method 73 and the running state that follows it, so a refused
    // start also reads as no movie running.
    bool movieStartAnswer = true;
    // Set by method 73, cleared by method 74 and read back through property 16. A test may clear
    // it directly to imitate a recorder that ended by itself.
    bool movieRunning = false;
    int viewWidth = 320, viewHeight = 240;
    QImage overlayAtStart;  // the overlay picture as the recorder would read it
};
ViewerScript& Script()
{
    // The static outlives a single test, so SetUp assigns a fresh ViewerScript to drop what the
    // previous test changed.
    static ViewerScript s;
    return s;
}

// The view the stand-in saves: a gradient with no pure black, so that the
// logo's transparent pixels are told apart from the view's.
QImage ViewPicture(int w, int h)
{
    // The wrap at 200 keeps channels within a byte: red runs from 20 to 219 and green from 30 to
    // 229, while blue stays 90. Pixel (205, 10), for example, is (25, 40, 90).
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixelColor(x, y, QColor(20 + x % 200, 30 + y % 200, 90));
    return img;
}

// A recording viewer that also acts on the calls these tests depend on: it writes the picture and
// viewpoint files, follows the movie state and keeps a copy of the overlay. Its behaviour comes
// from Script(), so a test can change it after the control has created its children.
class CMovieViewer : public CRecordingControl {
public:
    CMovieViewer() : CRecordingControl({{14, COleVariant(60L)}, {77, COleVariant(true)}}) {}
    HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result) override
    {
        // The base goes first so that an answer set below replaces the one it gave. Ids without a
        // branch, and 77, whose branch sets no result, keep the answer from the constructor's
        // table.
        CRecordingControl::Invoke(id, flags, args, result);
        ViewerScript& s = Script();
        // Precondition: i is below args.size(). The lambda runs only inside the branches that know
        // their argument list.
        auto text = [&](size_t i) { return std::string(VariantToString(args[i].value).str()); };
        if (id == 75) {  // ViewSave
            // The && stops before save() when a failure is scripted, so no partial file appears
            // and the test can require an empty folder.
            const bool ok = !s.viewSaveFails &&
                            ViewPicture(s.viewWidth, s.viewHeight).save(QString::fromStdString(text(0)), "BMP");
            if (result) *result = COleVariant(ok);
        } else if (id == 77) {  // ViewpointSave
            std::ofstream(text(0)) << "[FLY]\n";
        } else if (id == 73) {  // MovieStart
            // The picture is loaded during the call because the control deletes the overlay file
            // when recording stops. Argument 4 is its path, the fifth in the call text the format
            // test expects.
            s.overlayAtStart = QImage(QString::fromStdString(text(4)), "BMP");
            s.movieRunning = s.movieStartAnswer;
            if (result) *result = COleVariant(s.movieStartAnswer);
        } else if (id == 74) {  // MovieStop
            s.movieRunning = false;
            if (result) *result = COleVariant(true);
        } else if (id == 16 && flags == DISPATCH_PROPERTYGET) {
            // Only a read is answered here; a put to 16 leaves movieRunning as it is.
            if (result) *result = COleVariant(s.movieRunning);
        }
        return S_OK;
    }
};

// Yields a null image when the resource is missing or cannot be decoded. RGB888 has no alpha, so
// pixel() returns opaque values that compare equal to those of the saved pictures and to qRgb().
QImage Logo(int number)
{
    std::vector<uint8_t> bytes;
    QImage img;
    if (LoadResourceBytes(number, "MOVIE", bytes)) img.loadFromData(bytes.data(), int(bytes.size()));
    return img.convertToFormat(QImage::Format_RGB888);
}

// The picture a button shows, as the image of its icon.
QImage IconImage(const QIcon& icon) { return icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32); }
// The expected icon takes the same route through QIcon and IconImage as the button's own, so
// scaling and format conversion affect both sides alike and the images can be compared exactly.
QImage ResourceIcon(int number)
{
    std::vector<uint8_t> bytes;
    QImage img;
    if (LoadResourceBytes(number, "ICON", bytes)) img.loadFromData(bytes.data(), int(bytes.size()));
    // At the size the button's picture is read.
    return IconImage(QIcon(QPixmap::fromImage(img)));
}

// Alpha is ignored; in the logo pictures black marks the pixels that let the view show through.
bool IsBlack(QRgb c) { return qRed(c) == 0 && qGreen(c) == 0 && qBlue(c) == 0; }

// Temporary logo files left in the private temporary folder.
int TempLogoFiles()
{
    int n = 0;
    // With an error code the iterator does not throw: a folder that cannot be opened gives an
    // empty range and so counts as zero files.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(CSorvexIEpluginCtrl::GetTempFolder().str(), ec))
        if (e.path().filename().string().rfind("MOV", 0) == 0) ++n;
    return n;
}

// Matches on child and id but not on the kind of access, so property puts such as 17 are returned
// as well as method calls, in trace order.
std::vector<std::string> ViewerCalls(DISPID id)
{
    std::vector<std::string> out;
    for (const auto& e : DispatchTrace())
        if (e.childId == 5001 && e.dispid == id) out.push_back(e.Text());
    return out;
}

// Builds a fresh control in a hidden container for each test, with dialogs answered by hooks and
// time moved by hand through timers. Tests act on the control and then check files, trace lines
// and the button.
class MovieAndView : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        std::error_code ec;
        // Settings left by an earlier test would otherwise hide the defaults, such as the TRUE
        // expected for ShowParametri or the absent LastSavedFoto.
        fs::remove(vortana::ProfileFolder() / "Vortana3Dplugin.INI", ec);
        Script() = ViewerScript();
        HostedStandIns::Register();
        vortana::com::RegisterControlClass({"VORTANA3DVIEWER.Vortana3DViewerCtrl.1",
                                            "{BB87DBD7-41CE-4D0A-9E90-FD78A9750BB8}",
                                            [] { return std::unique_ptr<IDispatch>(new CMovieViewer); }});
        // Collects the text and answers 1 at once, so no box waits for a user. The lambda holds
        // this, which is why TearDown removes it.
        SetMessageBoxHook([this](const CString& text, const CString&, int) {
            messages.push_back(text.str());
            return 1;
        });
        // The counter gives each test its own folder, so checks on the folder's whole content see
        // only that test's files.
        dir = vortana::HomeFolder() / ("out_" + std::to_string(++counter));
        fs::create_directories(dir);
        container = std::make_unique<QWidget>();
        ctrl = std::make_unique<CSorvexIEpluginCtrl>();
        // Set before the window is created, so timers started during creation already use the
        // manual clock.
        ctrl->SetTimers(&timers);
        ASSERT_TRUE(ctrl->CreateControlWindow(container.get(), QRect(0, 0, 1600, 1000)));
        // Lets events queued by the creation run before the trace is cleared; otherwise their
        // calls could turn up among those of the test.
        QCoreApplication::processEvents();
        ClearDispatchTrace();
    }
    void TearDown() override
    {
        // The hooks live outside the fixture and some capture it, so they are removed before it
        // goes away.
        SetSaveViewChooser(nullptr);
        SetMovieDialogRunner(nullptr);
        SetMessageBoxHook(nullptr);
        ctrl.reset();
        // Replaces CMovieViewer again, so later tests in the same program get the general viewer.
        HostedStandIns::Register();
    }
    void ChooseSavePath(const fs::path& p)
    {
        // The path is captured by value because the chooser runs later, inside OnSaveView, when
        // the parameter is gone.
        SetSaveViewChooser([p](const CString&, CString& chosen) {
            chosen = p.string().c_str();
            return true;
        });
    }
    // The movie dialog closed with OK on the given answers.
    void AnswerMovieDialog(const fs::path& movie, int w, int h)
    {
        SetMovieDialogRunner([this, movie, w, h](CDlgMovie& dlg) {
            // Takes the limits the control gave the dialog before the answers are filled in, so a
            // test can compare them with the viewer's size.
            dialogMax = {dlg.m_maxWidth, dlg.m_maxHeight};
            dlg.m_moviePath = movie.string().c_str();
            dlg.m_width = w;
            dlg.m_height = h;
            return int(QDialog::Accepted);
        });
    }
    QToolButton* MovieButton() const { return qobject_cast<QToolButton*>(ctrl->GetDlgItem(236)); }

    static inline int counter = 0;
    fs::path dir;
    // Declared before ctrl, which keeps a pointer to it, so that it is destroyed after the
    // control.
    CTickTimers timers;
    std::unique_ptr<QWidget> container;
    std::unique_ptr<CSorvexIEpluginCtrl> ctrl;
    std::vector<std::string> messages;
    std::pair<int, int> dialogMax;
};

// The saved picture is the view except in the logo's rectangle at the
// bottom-right, where the logo's non-black pixels replace the view's and its
// black pixels leave the view as it was.
TEST_F(MovieAndView, SavedViewCarriesTheLogoBottomRightAndItsViewpoint)
{
    // The name has no extension: the control adds .bmp for the picture and .v3d for the viewpoint.
    ChooseSavePath(dir / "vista");
    ctrl->OnSaveView();
    ASSERT_TRUE(fs::exists(dir / "vista.bmp"));
    EXPECT_TRUE(fs::exists(dir / "vista.v3d"));
    EXPECT_EQ(std::string(GetProfileString("LastSavedFoto", "").str()), (dir / "vista.bmp").string());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(TempLogoFiles(), 0);

    const QImage saved = QImage(QString::fromStdString((dir / "vista.bmp").string())).convertToFormat(QImage::Format_RGB888);
    const QImage view = ViewPicture(320, 240);
    const QImage logo = Logo(kLogoLarge);
    ASSERT_FALSE(logo.isNull());
    ASSERT_EQ(saved.size(), view.size());
    // Top-left corner of the logo when its bottom-right corner coincides with the view's.
    const int ox = view.width() - logo.width(), oy = view.height() - logo.height();
    int logoPixels = 0, keptInLogo = 0;
    for (int y = 0; y < view.height(); ++y)
        for (int x = 0; x < view.width(); ++x) {
            const bool inLogo = x >= ox && y >= oy;
            // Outside the logo the value is black, which sends the pixel to the branch that
            // expects the view unchanged.
            const QRgb l = inLogo ? logo.pixel(x - ox, y - oy) : qRgb(0, 0, 0);
            if (inLogo && !IsBlack(l)) {
                ASSERT_EQ(saved.pixel(x, y), l) << x << "," << y;
                ++logoPixels;
            } else {
                ASSERT_EQ(saved.pixel(x, y), view.pixel(x, y)) << x << "," << y;
                if (inLogo) ++keptInLogo;
            }
        }
    // Both counts must be high, or a logo with only one kind of pixel would leave one of the
    // branches above unchecked.
    EXPECT_GT(logoPixels, 100);
    EXPECT_GT(keptInLogo, 100);
    const auto viewpoint = ViewerCalls(77);
    ASSERT_EQ(viewpoint.size(), 1u);
    EXPECT_EQ(viewpoint[0], "5001 call 77(\"" + (dir / "vista.v3d").string() + "\")");
}

TEST_F(MovieAndView, FailedViewSaveReportsAndWritesNothing)
{
    Script().viewSaveFails = true;
    // The .png ending is replaced, not extended: the stored path below is vista.bmp.
    ChooseSavePath(dir / "vista.png");
    ctrl->OnSaveView();
    EXPECT_EQ(messages, std::vector<std::string>{"Errore nel salvataggio della vista 3D sul file..."});
    EXPECT_TRUE(fs::is_empty(dir));
    // The viewpoint is saved only once the picture has succeeded, so a failure leaves no orphan
    // .v3d.
    EXPECT_TRUE(ViewerCalls(77).empty());
    // The chosen path is remembered even though the save failed.
    EXPECT_EQ(std::string(GetProfileString("LastSavedFoto", "").str()), (dir / "vista.bmp").string());
    EXPECT_EQ(TempLogoFiles(), 0);
}

TEST_F(MovieAndView, CancelledSaveDialogDoesNothing)
{
    SetSaveViewChooser([](const CString&, CString&) { return false; });
    ctrl->OnSaveView();
    EXPECT_TRUE(DispatchTrace().empty());
    // The default "none" comes back only if the key was not written; an empty default could not
    // tell that from an empty stored path.
    EXPECT_EQ(std::string(GetProfileString("LastSavedFoto", "none").str()), "none");
}

TEST_F(MovieAndView, OpenWhiteboardSavesOnlyItsPictureWithTheDrawings)
{
    const fs::path background = dir / "bg.bmp";
    ASSERT_TRUE(ViewPicture(300, 200).save(QString::fromStdString(background.string()), "BMP"));
    auto* board = new CLavagnaWnd(ctrl.get());
    CFormControl::SetDlgCtrlID(board, 5000);
    board->setGeometry(0, 0, 300, 200);
    ASSERT_TRUE(board->SetBackgroundImage(QString::fromStdString(background.string())));
    lavagna::Drawing stroke;
    // A horizontal stroke centred on y = 50 from x = 20 to 150, so the pixel (80, 50) sampled
    // later lies well inside it.
    stroke.width = 8;
    stroke.color = 0xFF0000;  // blue, in COLORREF order
    stroke.points = {{20, 50}, {150, 50}};
    board->AddDrawing(stroke);
    board->show();
    // The board has already loaded the picture; removing the file leaves the folder empty, so the
    // listing after the save must hold lavagna.bmp alone.
    fs::remove(background);

    ChooseSavePath(dir / "lavagna");
    ctrl->OnSaveView();
    EXPECT_TRUE(ViewerCalls(75).empty());
    EXPECT_TRUE(ViewerCalls(77).empty());
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir), fs::directory_iterator()),
              std::vector<fs::path>{dir / "lavagna.bmp"});
    const QImage saved = QImage(QString::fromStdString((dir / "lavagna.bmp").string()));
    ASSERT_EQ(saved.size(), QSize(300, 200));
    // The bare background here would be (100, 80, 90), which fails both limits below, so passing
    // them shows that the stroke was drawn.
    const QColor onStroke = saved.pixelColor(80, 50);
    EXPECT_GT(onStroke.blue(), 200);
    EXPECT_LT(onStroke.red(), 60);
    // The logo is stamped on the board's picture too.
    const QImage logo = Logo(kLogoLarge);
    int logoMatches = 0;
    for (int y = 0; y < logo.height(); ++y)
        for (int x = 0; x < logo.width(); ++x)
            if (!IsBlack(logo.pixel(x, y)) &&
                saved.pixel(300 - logo.width() + x, 200 - logo.height() + y) == logo.pixel(x, y))
                ++logoMatches;
    EXPECT_GT(logoMatches, 100);

    // Hidden (another tool closed it), the view is saved again.
    board->hide();
    ChooseSavePath(dir / "dopo");
    ctrl->OnSaveView();
    // The trace has not been cleared since the first save, so a count of one belongs to this
    // second save.
    EXPECT_EQ(ViewerCalls(75).size(), 1u);
    EXPECT_TRUE(fs::exists(dir / "dopo.v3d"));
}

// Frame sizes up to 500 pixels wide get the small logo, wider ones the
// large; the overlay is black with the logo in its bottom-right corner.
TEST_F(MovieAndView, MovieFormatsChooseTheLogoAndTheOverlayMatchesTheFrame)
{
    // Larger than every frame size below, so each frame can be centred inside it.
    const QRect viewerRect(40, 30, 1400, 800);
    const struct {
        int w, h, logo;
    } cases[] = {{384, 288, kLogoSmall}, {428, 240, kLogoSmall}, {640, 480, kLogoLarge},
                 {856, 480, kLogoLarge}, {1368, 768, kLogoLarge}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // Each round starts from the same rectangle, with a fresh script and an empty trace, so
        // one format cannot influence the next.
        ctrl->Viewer1().MoveWindow(viewerRect, true);
        Script() = ViewerScript();
        ClearDispatchTrace();
        const fs::path movie = dir / ("film" + std::to_string(c.w) + ".avi");
        AnswerMovieDialog(movie, c.w, c.h);
        ctrl->OnMovie();
        // The dialog is offered the viewer's current size as the largest frame.
        EXPECT_EQ(dialogMax, std::make_pair(1400, 800));
        EXPECT_TRUE(ctrl->IsRecording());
        // The viewer shrinks to the frame size around its old centre. For 384x288, x is 40 + (1400
        // - 384) / 2 = 548 and y is 30 + (800 - 288) / 2 = 286.
        EXPECT_EQ(ctrl->Viewer1().GetSafeHwnd()->geometry(),
                  QRect(40 + (1400 - c.w) / 2, 30 + (800 - c.h) / 2, c.w, c.h));
        const auto starts = ViewerCalls(73);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0], "5001 call 73(\"" + movie.string() + "\", 1, 25, 999999999, \"" +
                                 std::string(ctrl->GetMovieOverlayFile().str()) +
                                 "\", 0, FALSE, FALSE, 0, 0, 0, 0)");
        const QImage overlay = Script().overlayAtStart.convertToFormat(QImage::Format_RGB888);
        const QImage logo = Logo(c.logo);
        ASSERT_EQ(overlay.size(), QSize(c.w, c.h));
        // Every non-black pixel of the overlay is the logo's, at the corner.
        int logoPixels = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                // Position inside the logo; negative to its left or above it, where the overlay
                // must be black.
                const int lx = x - (c.w - logo.width()), ly = y - (c.h - logo.height());
                const QRgb want = lx >= 0 && ly >= 0 ? logo.pixel(lx, ly) : qRgb(0, 0, 0);
                ASSERT_EQ(overlay.pixel(x, y), want) << x << "," << y;
                if (!IsBlack(want)) ++logoPixels;
            }
        EXPECT_GT(logoPixels, 50);
        EXPECT_EQ(MovieButton()->toolTip().toStdString(), "Termina registrazione del filmato");
        EXPECT_EQ(IconImage(MovieButton()->icon()), ResourceIcon(312));
        EXPECT_TRUE(timers.IsRunning(kMovieWatchTimer));
        EXPECT_EQ(timers.Period(kMovieWatchTimer), kMovieWatchPeriodMs);
        // Show-fly-parameters off before the movie starts.
        const auto trace = TraceLines();
        const auto flyOff = std::find(trace.begin(), trace.end(), "5001 put 17(FALSE)");
        const auto start = std::find_if(trace.begin(), trace.end(),
                                        [](const std::string& l) { return l.rfind("5001 call 73(", 0) == 0; });
        // A missing put makes flyOff the end iterator, which is not before start, so the check
        // fails then too. That start exists is known from the single call 73 asserted above.
        EXPECT_LT(flyOff, start);

        // Pressing the button again stops and restores everything.
        const CString overlayFile = ctrl->GetMovieOverlayFile();
        // The name was taken before stopping, because GetMovieOverlayFile is empty afterwards and
        // the file's removal still has to be checked.
        EXPECT_TRUE(fs::exists(overlayFile.str()));
        ClearDispatchTrace();
        ctrl->OnMovie();
        EXPECT_FALSE(ctrl->IsRecording());
        EXPECT_EQ(ctrl->Viewer1().GetSafeHwnd()->geometry(), viewerRect);
        EXPECT_EQ(ViewerCalls(74).size(), 1u);
        EXPECT_EQ(ViewerCalls(73).size(), 0u);
        EXPECT_EQ(ViewerCalls(17), std::vector<std::string>{"5001 put 17(TRUE)"});  // ShowParametri's default
        EXPECT_EQ(MovieButton()->toolTip().toStdString(), "Inizia registrazione di un filmato");
        EXPECT_EQ(IconImage(MovieButton()->icon()), ResourceIcon(313));
        EXPECT_FALSE(fs::exists(overlayFile.str()));
        EXPECT_TRUE(ctrl->GetMovieOverlayFile().IsEmpty());
        // The watch gets one more period before its timer is required to be gone.
        timers.Advance(kMovieWatchPeriodMs);
        EXPECT_FALSE(timers.IsRunning(kMovieWatchTimer));
    }
    EXPECT_EQ(TempLogoFiles(), 0);
}

TEST_F(MovieAndView, StoppingRestoresTheStoredFlightParameterDisplay)
{
    // Stored before recording, so stopping must put FALSE instead of the default TRUE.
    WriteProfileInt("ShowParametri", 0);
    ctrl->Viewer1().MoveWindow(QRect(0, 0, 800, 600), true);
    AnswerMovieDialog(dir / "a.avi", 640, 480);
    ctrl->OnMovie();
    // Drops the FALSE put that precedes the movie start; the one found below can then only come
    // from stopping.
    ClearDispatchTrace();
    ctrl->OnMovie();
    EXPECT_EQ(ViewerCalls(17), std::vector<std::string>{"5001 put 17(FALSE)"});
}

// The viewer refusing the movie leaves the control recording with the viewer
// resized; the watch finds no movie and restores everything within 5 s.
TEST_F(MovieAndView, FailedMovieStartIsUndoneByTheWatch)
{
    Script().movieStartAnswer = false;
    const QRect viewerRect(10, 10, 900, 700);
    ctrl->Viewer1().MoveWindow(viewerRect, true);
    AnswerMovieDialog(dir / "b.avi", 720, 576);
    ctrl->OnMovie();
    EXPECT_TRUE(ctrl->IsRecording());
    EXPECT_EQ(ctrl->Viewer1().GetSafeHwnd()->size(), QSize(720, 576));
    // One millisecond short of the period the watch has not run, so the refused movie still counts
    // as recording; the next millisecond triggers it.
    timers.Advance(kMovieWatchPeriodMs - 1);
    EXPECT_TRUE(ctrl->IsRecording());
    timers.Advance(1);
    EXPECT_FALSE(ctrl->IsRecording());
    EXPECT_EQ(ctrl->Viewer1().GetSafeHwnd()->geometry(), viewerRect);
    EXPECT_FALSE(timers.IsRunning(kMovieWatchTimer));
    EXPECT_EQ(TempLogoFiles(), 0);
}

TEST_F(MovieAndView, WatchKeepsARunningMovie)
{
    ctrl->Viewer1().MoveWindow(QRect(0, 0, 800, 600), true);
    AnswerMovieDialog(dir / "c.avi", 384, 288);
    ctrl->OnMovie();
    // Three watch periods pass with movieRunning still true, so the watch must leave the recording
    // and its own timer alone.
    timers.Advance(3 * kMovieWatchPeriodMs);
    EXPECT_TRUE(ctrl->IsRecording());
    EXPECT_TRUE(timers.IsRunning(kMovieWatchTimer));
    Script().movieRunning = false;  // the recorder stopped by itself
    timers.Advance(kMovieWatchPeriodMs);
    EXPECT_FALSE(ctrl->IsRecording());
    EXPECT_FALSE(timers.IsRunning(kMovieWatchTimer));
}

TEST_F(MovieAndView, DialogWithoutASizeOrCancelledDoesNothing)
{
    const QRect viewerRect(0, 0, 800, 600);
    ctrl->Viewer1().MoveWindow(viewerRect, true);
    // A zero width, a zero height and a cancelled dialog with a valid size: any one of them is
    // enough to prevent recording.
    for (auto [w, h, accepted] : {std::tuple{0, 480, true}, std::tuple{640, 0, true}, std::tuple{640, 480, false}}) {
        ClearDispatchTrace();
        // The init captures make plain copies, since C++17 does not allow a lambda to capture
        // structured bindings directly.
        SetMovieDialogRunner([w = w, h = h, accepted = accepted](CDlgMovie& dlg) {
            dlg.m_moviePath = "x.avi";
            dlg.m_width = w;
            dlg.m_height = h;
            return accepted ? int(QDialog::Accepted) : int(QDialog::Rejected);
        });
        ctrl->OnMovie();
        EXPECT_FALSE(ctrl->IsRecording());
        EXPECT_EQ(ctrl->Viewer1().GetSafeHwnd()->geometry(), viewerRect);
        // Only the pause around the dialog reaches the viewers.
        EXPECT_EQ(TraceLines(), (std::vector<std::string>{"5001 get 16()", "5001 put 42(FALSE)", "5005 put 42(FALSE)",
                                                           "5001 put 42(TRUE)"}));
        EXPECT_FALSE(timers.IsRunning(kMovieWatchTimer));
    }
}

// While recording the speed slider still moves the translation speeds at
// once; turning stays at its recording fraction until the movie stops.
TEST_F(MovieAndView, SliderDuringRecordingKeepsTheRecordingTurnRate)
{
    ctrl->SetProjectBase("/progetto");
    ctrl->Viewer1().MoveWindow(QRect(0, 0, 800, 600), true);
    AnswerMovieDialog(dir / "d.avi", 640, 480);
    ctrl->OnMovie();
    const FlightRanges& rg = ctrl->GetFlightRanges();
    // Returns the value of the latest put of this id to viewer 5001 whose arguments begin with
    // prefix. With prefix "0, " the arguments "0, 1.5" give 1.5; an empty prefix accepts any put.
    // If none matches the result is -1.
    auto lastPut = [](DISPID id, const std::string& prefix) {
        std::string last;
        for (const auto& e : DispatchTrace())
            if (e.childId == 5001 && e.dispid == id && e.flags == DISPATCH_PROPERTYPUT && e.args.rfind(prefix, 0) == 0)
                last = e.args.substr(prefix.size());
        return last.empty() ? -1.0 : std::stod(last);
    };
    // Removes the puts made when recording started, so the values read below come from the slider.
    ClearDispatchTrace();
    ctrl->ApplySliderValue(80);
    EXPECT_DOUBLE_EQ(lastPut(25, ""), FlightLerp(80, rg.min[RangePiano], rg.max[RangePiano]));
    // During recording the turn rate is 0.05 of the slider's value, while id 25 above gets its
    // full value.
    EXPECT_NEAR(lastPut(164, "0, "), 0.05 * FlightLerp(80, rg.min[RangeVirata], rg.max[RangeVirata]), 1e-9);
    ctrl->OnMovie();
    ClearDispatchTrace();
    ctrl->ApplySliderValue(80);
    // After the stop the same slider position gives the whole turn rate, without the 0.05 factor.
    EXPECT_NEAR(lastPut(164, "0, "), FlightLerp(80, rg.min[RangeVirata], rg.max[RangeVirata]), 1e-9);
}

}  // namespace
