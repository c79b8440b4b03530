// Vortana3DPatch: brings an existing installation to the files this program
// carries. It registers nothing and starts no other program.
#include <QApplication>

#include "BuildVariant.h"
#include "UpdaterDlg.h"
#include "UpdaterMessageBox.h"
#include "UpdaterPayload.h"

VORTANA_DELIVERABLE(Updater);

class CUpdaterApp {
public:
    // Runs the dialog modally; the program ends with it.
    bool InitInstance()
    {
        QApplication::setApplicationName(QString::fromUtf8(kUpdaterTitle));
        CUpdaterDlg dlg(EmbeddedPayload());
        dlg.exec();
        return false;
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CUpdaterApp theApp;
    theApp.InitInstance();
    return 0;
}
