// Pictures of the splash and of the about box after its credits stopped,
// drawn off screen: launcher_snapshot FOLDER.
#include <QApplication>
#include <QDir>
#include <QWidget>

#include "AboutDlg.h"
#include "SplashWindow.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    MakeSplashPicture().save(dir + "/splash.png");
    QWidget owner;
    owner.resize(900, 700);
    CAboutDlg* box = nullptr;
    if (!ShowAboutBox(&owner, nullptr, &box)) return 1;
    for (int i = 0; i < 200; ++i) box->Credits()->Step(true);
    box->Credits()->Frame().save(dir + "/about.png");
    return 0;
}
