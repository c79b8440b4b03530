#include "Hooks.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

#include "ExtMessageBox.h"
#include "Gdi.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseWriter.h"
#include "OpenDatasetDlg.h"
#include "OrbalDataset.h"
#include "PLXcli2.h"
#include "ProgressDlg.h"
#include "Qzimage.h"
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

// The raster library's dialogs (save-as, message boxes, capture, clipboard)
// live in its UI module beside it; loading the module registers them.
// Answers the module's handle (null when it cannot be loaded); the module
// stays for the rest of the process.
void* LoadRasterLibraryUi()
{
    static void* handle = nullptr;
    if (handle) return handle;
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&Qzimage_DialogSave), &info) || !info.dli_fname) return nullptr;
    const std::string module =
        (std::filesystem::path(info.dli_fname).parent_path() / "libQzimageUi.so").string();
    handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        std::fprintf(stderr, "Vortana3D: %s: %s\n", module.c_str(), why ? why : "non caricabile");
    }
    return handle;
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
        // A save-as dialog or a box of the raster library would wait for
        // nobody: the library answers as cancelled and fails its capture.
        QzimageUi_SetSaveDialog(nullptr, nullptr);
        QzimageUi_SetHook(nullptr);
        return;
    }
    // Loading registers the dialogs; a second install after a call without a
    // display puts them back.
    if (void* ui = LoadRasterLibraryUi()) {
        using InstallFn = void (*)();
        if (auto install = reinterpret_cast<InstallFn>(::dlsym(ui, "QzimageUi_Install"))) install();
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
