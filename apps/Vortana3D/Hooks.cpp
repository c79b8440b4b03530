#include "Hooks.h"

#include <QGuiApplication>

#include "ExtMessageBox.h"
#include "GeoDatabaseWriter.h"
#include "PLXcli2.h"
#include "ProgressDlg.h"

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

}  // namespace

void InstallProgramHooks(QWidget* owner)
{
    // Building themes and pictures shows its progress over the program.
    InstallProgressDialogHook(owner);
    g_messageHooks = ShowsWindows();
    if (!g_messageHooks) {
        GeoDatabaseSetMessageBoxHook(nullptr);
        plxcli::SetMessageBoxHook(nullptr);
        return;
    }
    GeoDatabaseSetMessageBoxHook([](const CString& text) { ShowExtMessageBox(text, kTitle, MB_OK); });
    plxcli::SetMessageBoxHook([](const char* text, unsigned type, int) {
        return ShowExtMessageBox(text ? text : "", kTitle, static_cast<int>(type));
    });
}

bool ProgramMessageHooksInstalled() { return g_messageHooks; }
