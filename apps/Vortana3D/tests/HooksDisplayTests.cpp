// The program's hooks on a display that shows windows (run under xvfb-run
// with the xcb platform; skipped on the offscreen one): the libraries' own
// questions come up as the program's windows. A watcher takes the modal
// window when it shows, keeps its picture, reads it and answers it as a user
// would.
//   - a GeoDatabase opened without its feature class shows the chooser
//     "Seleziona la Feature Class..." listing the database's classes; the
//     class picked there is the one opened;
//   - an update of features another editor holds shows message 30647 in the
//     program's message box titled "Vortana 3D", naming the holder's host;
//   - a raster exchange server that does not answer brings the client's
//     retry prompt ("Provo ancora?") as that box; "no" ends the attempt;
//   - the raster exchange server's long work shows its progress dialog over
//     the program's window, which stays disabled until the work ends;
//   - the raster library's save-as dialog (the one the viewer's image export
//     and the terrain calculator open when no file is given) shows with its
//     format panel, and the file named there is written.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDialog>
#include <QFileDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <filesystem>
#include <thread>
#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <set>
#include <unistd.h>

#include "AdoTable.h"
#include "SplashWindow.h"
#include "GeoDatabaseConnection.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseUtility.h"
#include "GeoDatabaseWriter.h"
#include "Gdi.h"
#include "Hooks.h"
#include "HttpTestServer.h"
#include "PLXcli2.h"
#include "LauncherTestSupport.h"
#include "OrbalDataset.h"
#include "PLXcli2.h"
#include "ProgressDlg.h"
#include "Qzimage.h"
#include "ServerSupport.h"

namespace {

namespace fs = std::filesystem;

struct Seen {
    QString title;
    QString text;
    QStringList items;
    QImage picture;
};

// Answers the first modal window that shows with `answer`, after keeping
// what it showed.
class ModalWatcher {
public:
    explicit ModalWatcher(std::function<void(QWidget*)> answer) : m_answer(std::move(answer))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || done) return;
            done = true;
            seen.title = modal->windowTitle();
            for (QLabel* l : modal->findChildren<QLabel*>()) seen.text += l->text() + "\n";
            if (auto* combo = modal->findChild<QComboBox*>())
                for (int i = 0; i < combo->count(); ++i) seen.items << combo->itemText(i);
            seen.picture = modal->grab().toImage();
            m_answer(modal);
        });
        m_timer.start(100);
    }
    Seen seen;
    bool done = false;

private:
    QTimer m_timer;
    std::function<void(QWidget*)> m_answer;
};

_ADO_FIELD NameField()
{
    _ADO_FIELD f;
    f.strName = "Name";
    f.lType = adVarWChar;
    f.lSize = 50;
    f.lAttributes = adColNullable;
    return f;
}

// A points class of `count` features in the database.
void MakePoints(CGeoDatabaseConnectInfo& info, const char* name, int count)
{
    CGeoDatabaseWriter w;
    CArray<_ADO_FIELD> fields;
    fields.Add(NameField());
    ASSERT_EQ(w.BeginCreate(info, name, fields, SHP_POINT, "SHAPE", 0, 0, 10, 0), 1);
    for (int i = 1; i <= count; ++i) {
        CUIntArray parts;
        CArray<double> X, Y, none;
        X.Add(i);
        Y.Add(2.0 * i);
        CArray<COleVariant> values;
        values.Add(COleVariant(CString("p") + std::to_string(i).c_str()));
        ASSERT_EQ(w.AddFeature(parts, X, Y, none, none, values), 1);
    }
    ASSERT_EQ(w.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE), 1);
}

class ProgramHooksOnADisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        if (QGuiApplication::platformName() == QLatin1String("offscreen") ||
            QGuiApplication::platformName() == QLatin1String("minimal"))
            GTEST_SKIP() << "needs a display that shows windows (xvfb-run, xcb)";
        dir = fs::temp_directory_path() / ("launcher-hooks-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fs::create_directories("snapshots");
        info = CGeoDatabaseConnectInfo((dir / "store.mdb").string().c_str(), 10000);
        InstallProgramHooks(nullptr);
        ASSERT_TRUE(ProgramMessageHooksInstalled());
    }
    void TearDown() override
    {
        GeoDatabaseCloseAllConnections();
        // Back to the libraries' own fallbacks, as without a display.
        GeoDatabaseSetMessageBoxHook(nullptr);
        plxcli::SetMessageBoxHook(nullptr);
        GeoDatabaseSetFeatureClassChooser(nullptr);
        Orbal_SetOpenDatasetDialogHook(nullptr);
        vortana::SetDefaultPixelWidth(0);
        SetProgressViewFactory(nullptr);
        plx::SetMessageBoxHook(nullptr);
        QzimageUi_SetSaveDialog(nullptr, nullptr);
        QzimageUi_SetHook(nullptr);
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    fs::path dir;
    CGeoDatabaseConnectInfo info;
};

}  // namespace

TEST_F(ProgramHooksOnADisplay, AGeoDatabaseOpenedWithoutItsClassShowsTheChooser)
{
    MakePoints(info, "strade", 3);
    MakePoints(info, "fiumi", 4);
    ModalWatcher watcher([](QWidget* modal) {
        if (auto* combo = modal->findChild<QComboBox*>()) combo->setCurrentIndex(combo->findText("fiumi"));
        if (auto* d = qobject_cast<QDialog*>(modal)) d->accept();
    });
    CGeoDatabaseReader reader;
    CString featureClass;
    ASSERT_TRUE(reader.Open(info, featureClass));
    ASSERT_TRUE(watcher.done);
    watcher.seen.picture.save("snapshots/launcher-feature-class-chooser.png");
    EXPECT_EQ(watcher.seen.title, QString::fromUtf8("Seleziona la Feature Class..."));
    EXPECT_TRUE(watcher.seen.items.contains("strade") && watcher.seen.items.contains("fiumi")) << watcher.seen.items.join(",").toStdString();
    EXPECT_EQ(featureClass, "fiumi");
    EXPECT_EQ(reader.GetNumFeatures(), 4);
    // The picture is a dialog, not an empty window: more than one colour.
    std::set<QRgb> colours;
    for (int y = 0; y < watcher.seen.picture.height(); y += 2)
        for (int x = 0; x < watcher.seen.picture.width(); x += 2) colours.insert(watcher.seen.picture.pixel(x, y));
    EXPECT_GT(colours.size(), 2u);
}

TEST_F(ProgramHooksOnADisplay, ALockedUpdateShowsMessage30647NamingTheHolder)
{
    MakePoints(info, "Pts", 10);
    // Another editor holds features 1-5; its host is in the lock table.
    CGeoDatabaseWriter first, second;
    ASSERT_EQ(first.BeginUpdate(info, "Pts", nullptr, "OBJECTID <= 5", nullptr, 1, 0), 1);
    ModalWatcher watcher([](QWidget* modal) {
        if (auto* d = qobject_cast<QDialog*>(modal)) d->accept();
        else modal->close();
    });
    EXPECT_EQ(second.BeginUpdate(info, "Pts", nullptr, "OBJECTID >= 5", nullptr, 1, 0), 0);
    ASSERT_TRUE(watcher.done);
    watcher.seen.picture.save("snapshots/launcher-lock-refusal.png");
    EXPECT_EQ(watcher.seen.title, QStringLiteral("Vortana 3D"));
    EXPECT_TRUE(watcher.seen.text.contains(QString::fromStdString(GeoDatabaseGetHostName().str())))
        << watcher.seen.text.toStdString();
    EXPECT_TRUE(watcher.seen.text.contains(QString::fromUtf8("in stato di lock"))) << watcher.seen.text.toStdString();
    first.EndUpdate(ORX_END_ROLLBACK, ORX_EXTENT_KEEP);
}

TEST_F(ProgramHooksOnADisplay, AnUnansweredRasterExchangeServerBringsTheRetryPrompt)
{
    // A loopback port nobody listens on: bound, read and closed again.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ::close(probe);
    ModalWatcher watcher([](QWidget* modal) {
        if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
        else modal->close();
    });
    const long index = PLXcli2_Connect("utente", "segreta", "127.0.0.1", ntohs(a.sin_port), 0);
    ASSERT_TRUE(watcher.done);
    watcher.seen.picture.save("snapshots/launcher-retry-prompt.png");
    EXPECT_EQ(watcher.seen.title, QStringLiteral("Vortana 3D"));
    EXPECT_TRUE(watcher.seen.text.contains(QString::fromUtf8("Provo ancora?"))) << watcher.seen.text.toStdString();
    EXPECT_FALSE(watcher.seen.text.contains("segreta"));
    if (index > 0) {
        EXPECT_EQ(PLXcli2_IsConnected(index), 0);
        PLXcli2_Disconnect(index);
    }
}

TEST_F(ProgramHooksOnADisplay, TheServersLongWorkShowsItsProgressOverTheProgram)
{
    QWidget owner;
    owner.resize(400, 300);
    owner.show();
    InstallProgramHooks(&owner);
    SetProgressMode(ProgressMode::OwnDialog, nullptr, "Creazione dei temi", "");
    ProgressStart("Temi", "Elaborazione in corso", 0, 200, 0, true);
    ProgressStep(100, 1, "Elaborazione in corso");
    QApplication::processEvents();
    CProgressDlg* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<CProgressDlg*>(w); d && d->isVisible()) dialog = d;
    ASSERT_TRUE(dialog);
    const QImage picture = dialog->grab().toImage();
    picture.save("snapshots/launcher-progress.png");
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Creazione dei temi"));
    EXPECT_EQ(dialog->Bar()->value() - dialog->Bar()->minimum(), (dialog->Bar()->maximum() - dialog->Bar()->minimum()) / 2);
    EXPECT_FALSE(owner.isEnabled());
    ProgressEnd();
    QApplication::processEvents();
    EXPECT_TRUE(owner.isEnabled());
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<CProgressDlg*>(w) && w->isVisible());
}

TEST_F(ProgramHooksOnADisplay, ARetryPromptOffTheWindowThreadTakesItsDefault)
{
    // A socket source that does not answer asks "Provo ancora?"; from a
    // worker thread (the map control's drape) no box may open.
    bool boxShown = false;
    ModalWatcher watcher([&](QWidget* modal) {
        boxShown = true;
        modal->close();
    });
    const long port = vortana::test::UnusedLoopbackPort();
    ASSERT_GT(port, 0);
    std::atomic<long> index{0};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        index = PLXcli2_Connect("dorev", "x", "127.0.0.1", port, 0);
        finished = true;
    });
    QElapsedTimer waited;
    waited.start();
    while (!finished && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!finished) {
        worker.detach();
        FAIL() << "the connection attempt waits for an answer";
    }
    worker.join();
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(boxShown);
    EXPECT_FALSE(watcher.done);
}

namespace {

// The splash's fade-out runs on the event loop: the call returns at once with
// the splash still whole, the loop then takes it through every step to gone.
TEST_F(ProgramHooksOnADisplay, TheSplashFadesOutOnTheEventLoopNotInTheCaller)
{
    CSplashWindow splash;
    ASSERT_TRUE(splash.SetBitmap(MakeSplashPicture()));
    splash.SetFadeStep(1);
    splash.SetColorKey(kSplashColorKey);
    ASSERT_NE(splash.Show(), nullptr);
    EXPECT_EQ(splash.LastAlpha(), 255);  // whole from the first paint
    EXPECT_TRUE(splash.FadeOut());
    EXPECT_TRUE(splash.Fading());
    EXPECT_EQ(splash.FadeSteps(), 0);
    ASSERT_NE(splash.Window(), nullptr);
    EXPECT_TRUE(splash.Window()->isVisible());
    EXPECT_TRUE(splash.FadeOut());  // a second call changes nothing
    QElapsedTimer waited;
    waited.start();
    while (splash.Fading() && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(splash.Fading());
    EXPECT_EQ(splash.FadeSteps(), 255);
    EXPECT_EQ(splash.LastAlpha(), 0);
    EXPECT_EQ(splash.Window(), nullptr);
    EXPECT_FALSE(splash.FadeOut());
}

}  // namespace
TEST_F(ProgramHooksOnADisplay, TheRasterLibrarysSaveAsDialogOpensAndSavesWhereTheUserSays)
{
    if (std::system("command -v compare >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not installed";
    // A 61 x 37 picture of three ramps (odd sides: rows padded in the file).
    const int w = 61, h = 37;
    std::vector<unsigned char> bgr(static_cast<size_t>(w) * h * 3);
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    // The library's rows run from the bottom; the PPM's from the top.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &bgr[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<unsigned char>(x * 4), p[1] = static_cast<unsigned char>(y * 6),
            p[2] = static_cast<unsigned char>((x * y) % 251);
        }
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = &bgr[(static_cast<size_t>(y) * w + x) * 3];
            ppm += static_cast<char>(p[2]), ppm += static_cast<char>(p[1]), ppm += static_cast<char>(p[0]);
        }
    {
        std::FILE* f = std::fopen((dir / "expected.ppm").c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(ppm.data(), 1, ppm.size(), f);
        std::fclose(f);
    }
    const QzimageHandle image = Qzimage_New();
    ASSERT_GE(image, 0);
    ASSERT_TRUE(Qzimage_CreateFromByte24(image, w, h, bgr.data()));

    // The user names the file without its extension; the format stays the
    // proposed one (bitmap), whose extension the library adds.
    const QString chosen = QString::fromStdString((dir / "vista").string());
    bool hadPanel = false;
    ModalWatcher watcher([&](QWidget* modal) {
        hadPanel = modal->findChild<QWidget*>(QStringLiteral("23129")) != nullptr;
        if (auto* d = qobject_cast<QFileDialog*>(modal)) {
            // Typed into the name field and confirmed, as a user does, once
            // the dialog has settled on screen.
            QTimer::singleShot(300, d, [d, chosen] {
                if (auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(chosen);
                static_cast<QDialog*>(d)->accept();
            });
        } else {
            modal->close();
        }
    });
    char name[1024] = "";
    int type = 0;
    const int saved = Qzimage_DialogSave(image, name, &type);
    Qzimage_Delete(image);
    ASSERT_TRUE(watcher.done) << "no dialog showed";
    watcher.seen.picture.save("snapshots/launcher-raster-save-dialog.png");
    EXPECT_EQ(watcher.seen.title, QString::fromUtf8("Salvataggio immagine raster..."));
    EXPECT_TRUE(hadPanel) << "the format options panel of the library's dialog is missing";
    // The picture is a dialog with its widgets, not an empty window.
    std::set<QRgb> colours;
    for (int y = 0; y < watcher.seen.picture.height(); y += 2)
        for (int x = 0; x < watcher.seen.picture.width(); x += 2) colours.insert(watcher.seen.picture.pixel(x, y));
    EXPECT_GT(colours.size(), 2u);
    ASSERT_EQ(saved, 1);
    EXPECT_EQ(type, 0);
    const fs::path written = dir / "vista.bmp";
    EXPECT_EQ(std::string(name), written.string());
    ASSERT_TRUE(fs::exists(written));
    // ImageMagick reads the file back pixel for pixel equal to the picture.
    const std::string cmd = "compare -metric AE '" + written.string() + "' '" + (dir / "expected.ppm").string() +
                            "' null: 2>&1";
    std::string out;
    if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    EXPECT_EQ(out, "0") << out;
}
