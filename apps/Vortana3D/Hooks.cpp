#include "Hooks.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include "ExtMessageBox.h"
#include "Gdi.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseWriter.h"
#include "OpenDatasetDlg.h"
#include "OrbalDataset.h"
#include "PLXcli2.h"
#include "ProgressDlg.h"
#include "ServerSupport.h"

namespace {

constexpr const char* kTitle = "Vortana 3D";
bool g_messageHooks = false;

// A platform that shows no windows to anyone: a box would wait for an answer
// nobody can give.
bool ShowsWindows()
{
    const QString platform = QGuiApplication::platformName();
    return QGuiApplication::instance() && platform != QLatin1String("offscreen") &&
           platform != QLatin1String("minimal");
}

// The width of one device pixel of the main screen in millimetres, or 0
// when the screen does not tell.
double ScreenPixelWidth()
{
    const QScreen* screen = QGuiApplication::instance() ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen) return 0;
    const double pixels = screen->size().width() * screen->devicePixelRatio();
    const double mm = screen->physicalSize().width();
    return pixels > 0 && mm > 0 ? mm / pixels : 0;
}

}  // namespace

void InstallProgramHooks(QWidget* owner)
{
    // Theme scales drawn for the screen use its real pixel size; a screen
    // that does not tell keeps the standard 0.28 mm.
    vortana::SetDefaultPixelWidth(ScreenPixelWidth());
    // Building themes and pictures shows its progress over the program.
    InstallProgressDialogHook(owner);
    g_messageHooks = ShowsWindows();
    if (!g_messageHooks) {
        // The progress dialog's install also puts the server's error boxes
        // up: nobody would answer them here.
        plx::SetMessageBoxHook(nullptr);
        GeoDatabaseSetMessageBoxHook(nullptr);
        plxcli::SetMessageBoxHook(nullptr);
        GeoDatabaseSetFeatureClassChooser(nullptr);
        Orbal_SetOpenDatasetDialogHook(nullptr);
        return;
    }
    // A database source opened without its feature class asks for one; the
    // dataset's open and property dialogs are the library's own.
    QzorxInstallOpenDatasetDialog();
    GeoDatabaseSetMessageBoxHook([](const CString& text) { ShowExtMessageBox(text, kTitle, MB_OK); });
    plxcli::SetMessageBoxHook([](const char* text, unsigned type, int defaultAnswer) {
        // The map control's workers reach the client off the window thread
        // (a raster exchange drape): a box there cannot be shown, so they
        // take the default answer.
        const QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() != app->thread()) return defaultAnswer;
        return ShowExtMessageBox(text ? text : "", kTitle, static_cast<int>(type));
    });
}

bool ProgramMessageHooksInstalled() { return g_messageHooks; }
