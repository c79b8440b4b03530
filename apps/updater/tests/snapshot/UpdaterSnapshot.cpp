// Pictures of the updater's dialog with its bar part-way and of the about
// box, drawn off screen: updater_snapshot OUTPUT_FOLDER
#include <QApplication>
#include <QDir>

#include "UpdaterDlg.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    CUpdaterDlg dlg({});
    dlg.show();
    dlg.SetProgress(45);
    bool ok = dlg.grab().save(folder + "/updater-progress.png");
    CUpdaterAboutDlg about;
    about.show();
    ok = about.grab().save(folder + "/updater-about.png") && ok;
    return ok ? 0 : 1;
}
