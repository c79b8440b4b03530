// Vortana3D: the desktop program. It hosts the main control, which it makes
// through the control factory by ProgID.
#include <QApplication>
#include <QFileInfo>

#include "QtTranslations.h"
#include "BuildVariant.h"
#include "LauncherApp.h"

VORTANA_DELIVERABLE(Launcher);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    InstallQtItalianTranslations();
    QApplication::setOrganizationName(QStringLiteral("Brevant"));
    // The application's name is the executable's base name.
    QApplication::setApplicationName(QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName());
    CLauncherApp theApp;
    theApp.InitInstance(CLauncherApp::CommandLineText(argc, argv));
    return theApp.ExitCode();
}
