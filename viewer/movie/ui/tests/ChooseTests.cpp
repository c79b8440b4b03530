// The codec dialog through CVideoCompressionOptions::Choose, on Qt's
// offscreen platform. The suite without an application runs first: once a
// QApplication exists it stays for the process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "AviCodecs.h"
#include "TempFiles.h"
#include "VideoCompressionDlg.h"
#include "VideoCompressionOptions.h"

namespace fs = std::filesystem;

namespace {

// Counts the entries of the private temporary folder, or 0 when there is none. Tests compare the
// count before and after a call to detect a movie left behind.
int TempFileCount()
{
    const fs::path dir = vortana::PrivateTempFolder();
    if (dir.empty()) return 0;
    return static_cast<int>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

QApplication* App()
{
    // QApplication keeps references to argc and argv for its whole life, so they are static. The
    // application is created on the first call and is not deleted.
    static int argc = 1;
    static char name[] = "movie_ui_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return app;
}

// Runs `act` on the dialog once it is shown modally (from the event loop
// of its exec). `shown` tells whether a dialog came up at all. The polling
// timer gives up after 3 s and deletes itself either way.
void WhenDialogShows(std::function<void(CVideoCompressionDlg*)> act, bool* shown)
{
    *shown = false;
    // Owned by the application, so App() must have run before this is called.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(10);
    // Shared because the lambda outlives this function: 300 ticks of 10 ms make the 3 s limit.
    auto left = std::make_shared<int>(300);
    QObject::connect(timer, &QTimer::timeout, [timer, act, shown, left] {
        auto* dlg = qobject_cast<CVideoCompressionDlg*>(QApplication::activeModalWidget());
        // The timer is stopped before the action runs, so an event loop entered by the action
        // cannot start it a second time.
        if (dlg || --*left <= 0) {
            timer->stop();
            timer->deleteLater();
        }
        if (dlg) {
            *shown = true;
            // Runs inside the dialog's exec(), while Choose() is still on the caller's stack. That
            // keeps the test's locals, captured by reference, alive.
            act(dlg);
        }
    });
    timer->start();
}

// Notes any codec dialog being shown.
struct ShowWatcher : QObject {
    bool shown = false;
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<CVideoCompressionDlg*>(object)) shown = true;
        // Returning false lets the event go on to its receiver, so watching changes nothing.
        return false;
    }
};

// Picks the row whose second column shows the code. Without such a row the selection stays as it
// was.
void Select(CVideoCompressionDlg* dlg, const char* code)
{
    auto* list = dlg->findChild<QTreeWidget*>("encoders");
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(1) == code) list->setCurrentItem(list->topLevelItem(i));
}

void Press(CVideoCompressionDlg* dlg, QDialogButtonBox::StandardButton which)
{
    // click() runs the connected slot before it returns, so a test can look at the result on the
    // next line.
    dlg->findChild<QDialogButtonBox*>()->button(which)->click();
}

}  // namespace

TEST(ChooseWithoutApplication, AnswersFalseAtOnceAndLeavesNoFile)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr) << "run this suite before any QApplication exists";
    const int before = TempFileCount();
    CVideoCompressionOptions o;
    EXPECT_FALSE(o.Choose(nullptr));
    // This message comes after the movie and its stream have been created, so it also shows that
    // those steps worked without an application.
    EXPECT_STREQ(o.GetErrorText(), "Unable to open Save dialog box");
    EXPECT_EQ(TempFileCount(), before);
    // A failed call leaves the options as constructed, with no codec code.
    EXPECT_EQ(o.GetOptions().fccHandler, 0u);
}

TEST(Choose, AcceptStoresTheChoiceAndLeavesNoFile)
{
    App();
    const int before = TempFileCount();
    CVideoCompressionOptions o;
    bool shown = false;
    std::string listedFirst;
    WhenDialogShows(
        [&](CVideoCompressionDlg* dlg) {
            auto* list = dlg->findChild<QTreeWidget*>("encoders");
            // Nothing chosen before: Microsoft Video 1 is offered first.
            listedFirst = list->currentItem()->text(1).toStdString();
            // Every control is moved away from its starting value, so the stored options can only
            // come from the dialog.
            Select(dlg, "MJPG");
            dlg->findChild<QSpinBox*>("quality")->setValue(5000);
            dlg->findChild<QCheckBox*>("keyFrames")->setChecked(true);
            dlg->findChild<QSpinBox*>("keyFrameEvery")->setValue(12);
            // The temporary test movie exists while the dialog is up.
            EXPECT_EQ(TempFileCount(), before + 1);
            Press(dlg, QDialogButtonBox::Ok);
        },
        &shown);
    EXPECT_TRUE(o.Choose(nullptr));
    EXPECT_TRUE(shown);
    EXPECT_EQ(listedFirst, "MSVC");
    EXPECT_TRUE(o.GetErrorText().IsEmpty());
    const AVICOMPRESSOPTIONS& c = o.GetOptions();
    EXPECT_EQ(c.fccType, streamtypeVIDEO);
    EXPECT_EQ(FourccText(c.fccHandler), "MJPG");
    EXPECT_EQ(c.dwQuality, 5000u);
    EXPECT_EQ(c.dwKeyFrameEvery, 12u);
    // The interval flag goes with a ticked box; the second run below unticks it and expects the
    // flag and the interval to be gone.
    EXPECT_EQ(c.dwFlags, AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID);
    EXPECT_EQ(c.cbFormat, 0u);
    EXPECT_EQ(c.cbParms, 0u);
    EXPECT_EQ(TempFileCount(), before);

    // Shown again, the dialog starts from the stored choice.
    std::string selected;
    int quality = 0;
    // The second run reads the controls before touching them, which proves that the stored values
    // reached the constructor.
    WhenDialogShows(
        [&](CVideoCompressionDlg* dlg) {
            selected = dlg->findChild<QTreeWidget*>("encoders")->currentItem()->text(1).toStdString();
            quality = dlg->findChild<QSpinBox*>("quality")->value();
            dlg->findChild<QCheckBox*>("keyFrames")->setChecked(false);
            Press(dlg, QDialogButtonBox::Ok);
        },
        &shown);
    EXPECT_TRUE(o.Choose(nullptr));
    EXPECT_EQ(selected, "MJPG");
    EXPECT_EQ(quality, 5000);
    EXPECT_EQ(o.GetOptions().dwKeyFrameEvery, 0u);
    EXPECT_EQ(o.GetOptions().dwFlags, AVICOMPRESSF_VALID);
}

TEST(Choose, CancelAnswersFalseAndKeepsTheOptions)
{
    App();
    const int before = TempFileCount();
    CVideoCompressionOptions o;
    // Options set beforehand give the cancelled dialog something it could wrongly overwrite.
    o.SetChoice(MakeFourcc('F', 'M', 'P', '4'), 7000, 30);
    bool shown = false;
    WhenDialogShows(
        [](CVideoCompressionDlg* dlg) {
            // The selection is changed before Cancel, so finding FMP4 afterwards shows that the
            // dialog's state is not written back.
            Select(dlg, "MSVC");
            Press(dlg, QDialogButtonBox::Cancel);
        },
        &shown);
    EXPECT_FALSE(o.Choose(nullptr));
    EXPECT_TRUE(shown);
    EXPECT_STREQ(o.GetErrorText(), "Unable to open Save dialog box");
    EXPECT_EQ(FourccText(o.GetOptions().fccHandler), "FMP4");
    EXPECT_EQ(o.GetOptions().dwQuality, 7000u);
    EXPECT_EQ(TempFileCount(), before);
}

TEST(Choose, AChoiceThatDoesNotOpenOnTheStreamKeepsTheDialogUp)
{
    App();
    // H.263 takes only its standard picture sizes, not the 400 x 300 test
    // stream.
    bool listed = false;
    for (const auto& e : ListAviEncoders())
        if (e.name == "h263") listed = true;
    // The encoder list depends on the installed codec library, so the test is skipped where this
    // encoder is absent.
    if (!listed) GTEST_SKIP() << "no h263 encoder here";
    CVideoCompressionOptions o;
    bool shown = false;
    bool stillUp = false;
    QString message;
    WhenDialogShows(
        [&](CVideoCompressionDlg* dlg) {
            Select(dlg, "H263");
            Press(dlg, QDialogButtonBox::Ok);
            // Read straight after OK: the refused choice must leave the dialog visible with a
            // message in its label.
            stillUp = dlg->isVisible();
            message = dlg->findChild<QLabel*>("message")->text();
            // Needed to end exec(); without it Choose() would not return.
            Press(dlg, QDialogButtonBox::Cancel);
        },
        &shown);
    EXPECT_FALSE(o.Choose(nullptr));
    EXPECT_TRUE(stillUp);
    EXPECT_FALSE(message.isEmpty());
    EXPECT_EQ(o.GetOptions().fccHandler, 0u);
}

TEST(Choose, UnwritableTemporaryFolderFailsBeforeAnyDialog)
{
    App();
    // The private folder cannot be made: its name is taken by a file.
    const fs::path tmp = fs::temp_directory_path() / ("blocked-" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    // The file has to carry the very name the private folder would get for this user, otherwise
    // the folder could still be made.
    const fs::path blocker = tmp / ("vortana3d-" + std::to_string(::getuid()));
    { std::FILE* f = std::fopen(blocker.c_str(), "w"); if (f) std::fclose(f); }
    const std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    CVideoCompressionOptions o;
    ShowWatcher watcher;
    // A filter on the application sees the events of every widget in its thread, so a dialog that
    // was shown and closed again would be noticed too.
    QApplication::instance()->installEventFilter(&watcher);
    const BOOL chosen = o.Choose(nullptr);
    QApplication::instance()->removeEventFilter(&watcher);
    ::setenv("TMPDIR", saved.c_str(), 1);
    EXPECT_FALSE(chosen);
    EXPECT_FALSE(watcher.shown);
    EXPECT_STREQ(o.GetErrorText(), "Unable to Create the Movie File");
    // The file in the way must survive: the failed call may not replace it with a folder.
    EXPECT_TRUE(fs::is_regular_file(blocker));
    fs::remove_all(tmp);
}
