// Vortana3DPatch: brings an existing installation to the files this program
// carries. It registers nothing and starts no other program.
//   Vortana3DPatch          the dialog; the user starts the update
//   Vortana3DPatch --yes    unattended (installers, scripts): the update runs
//                           at once, every question is answered Yes (so a
//                           file that cannot be written stops the update),
//                           every message goes to standard error; the status
//                           is 0 only when the update ran to its end
#include <QApplication>

#include <cstdio>
#include <cstring>

#include "QtTranslations.h"
#include "BuildVariant.h"
#include "UpdaterDlg.h"
#include "UpdaterMessageBox.h"
#include "UpdaterPayload.h"

VORTANA_DELIVERABLE(Updater);

class CUpdaterApp {
public:
    // Runs the dialog modally; the program ends with it.
    bool InitInstance(bool unattended)
    {
        QApplication::setApplicationName(QString::fromUtf8(kUpdaterTitle));
        CUpdaterDlg dlg(EmbeddedPayload());
        if (!unattended) {
            dlg.exec();
            return false;
        }
        bool finished = false;
        SetUpdaterMessageBoxHook([&finished](const CString& text, const CString&, int style) {
            std::fprintf(stderr, "Vortana3DPatch: %s\n", text.c_str());
            if (text.str() == "Aggiornamento terminato.") finished = true;
            return (style & 0xF) == MB_YESNO ? IDYES : IDOK;
        });
        dlg.show();
        dlg.OnUpdate();
        SetUpdaterMessageBoxHook(nullptr);
        m_exitCode = finished ? 0 : 1;
        return false;
    }
    int ExitCode() const { return m_exitCode; }

private:
    int m_exitCode = 0;
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    InstallQtItalianTranslations();
    const bool unattended = argc == 2 && std::strcmp(argv[1], "--yes") == 0;
    if (argc > 1 && !unattended) {
        std::fprintf(stderr, "usage: %s [--yes]\n", argv[0]);
        return 2;
    }
    CUpdaterApp theApp;
    theApp.InitInstance(unattended);
    return theApp.ExitCode();
}
