#include "LauncherApp.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QDialog>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/socket.h>
#include <unistd.h>

#include "CommandLine.h"
#include "ExtMessageBox.h"
#include "FileTypes.h"
#include "HandOver.h"
#include "Hooks.h"
#include "InstanceMutex.h"
#include "LauncherDlg.h"
#include "SelfRegistration.h"
#include "Skin.h"
#include "SplashWindow.h"

namespace {

int g_termPipe[2] = {-1, -1};

void OnTerminate(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_termPipe[1], &c, 1);
}

}  // namespace

CString CLauncherApp::CommandLineText(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (!line.empty()) line += ' ';
        const std::string a = argv[i];
        if (a.find(' ') != std::string::npos) line += '"' + a + '"';
        else line += a;
    }
    return CString(line.c_str());
}

bool CLauncherApp::InitInstance(const CString& commandLine)
{
    InstallSkin();
    // Unattended runs (tests, scripted starts without a user): messages go
    // to the file named by $VORTANA3D_MESSAGES, one per line with its line
    // breaks escaped, and are answered OK.
    if (const char* log = std::getenv("VORTANA3D_MESSAGES"); log && *log) {
        const std::string path = log;
        SetExtMessageBoxHook([path](const CString& text, const CString&, int style) {
            if (std::FILE* f = std::fopen(path.c_str(), "a")) {
                std::string line;
                for (const char* p = text.c_str(); *p; ++p) line += *p == '\n' ? std::string("\\n") : std::string(1, *p);
                std::fprintf(f, "%d %s\n", style, line.c_str());
                std::fclose(f);
            }
            return IDOK;
        });
    }
    RegisterFileTypes();

    CString text = commandLine, token;
    bool haveFile = false;
    if (!text.IsEmpty() && SplitFirstToken(text, token)) {
        std::error_code ec;
        haveFile = std::filesystem::is_regular_file(token.c_str(), ec);
    }
    // Failures of either are ignored: the running launcher then finds no file.
    if (haveFile) CopyToHandOverFile(token.c_str());
    else DeleteHandOverFile();

    // "Vortana3D_0": one launcher per user.
    static CInstanceMutex instance({"Vortana3D_0"});
    if (instance.IsRunning()) {
        CInstanceChannel::Send(instance.SocketPath());
        return false;
    }
    // Listen before the splash, so a second start meanwhile is heard once
    // the dialog runs.
    CInstanceChannel channel;
    channel.Listen(instance.SocketPath(), instance.HoldsLock());

    static CSplashWindow splash;
    splash.SetBitmap(MakeSplashPicture());
    splash.SetFadeStep(1);
    splash.SetColorKey(kSplashColorKey);
    splash.Show();
    // The controls of this installation, registered for this user before the
    // main control is made (they are loaded into this process on the way).
    RegisterOwnInstallation();

    CLauncherDlg dlg(&splash);
    InstallProgramHooks(&dlg);

    // A polite end (SIGTERM, SIGINT) closes the dialog the usual way, so the
    // control saves its state and the placement is kept.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_termPipe) == 0) {
        auto* notifier = new QSocketNotifier(g_termPipe[0], QSocketNotifier::Read, &dlg);
        QObject::connect(notifier, &QSocketNotifier::activated, &dlg, [&dlg] {
            char c;
            [[maybe_unused]] ssize_t n = ::read(g_termPipe[0], &c, 1);
            // Dialogs open over the main one (the overlay panel and one of
            // its own, a file chooser) each run an event loop of their own:
            // they are cancelled first, innermost first, or the process
            // would go on showing them after the main window went.
            for (int guard = 0; guard < 64; ++guard) {
                auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (!modal || modal == &dlg) break;
                modal->reject();
            }
            // Closed once those loops have unwound.
            QTimer::singleShot(0, &dlg, [&dlg] { dlg.OnSysCommandClose(); });
        });
        struct sigaction sa{};
        sa.sa_handler = &OnTerminate;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }

    dlg.OnInitDialog();
    // Hand-overs that came while the splash showed are handled now.
    channel.SetHandler([&dlg] { dlg.OnLoadV3DFile(); });
    if (!dlg.Ended()) dlg.exec();
    splash.Hide();  // one still fading
    if (dlg.StartFailed()) m_exitCode = 1;
    instance.Release();
    return false;
}
