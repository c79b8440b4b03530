// One QApplication for the widget tests of this program (off screen).
#pragma once

#include <QApplication>

inline QApplication* TestApp()
{
    static int argc = 1;
    static char name[] = "widgets_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("widgets-test-app"));
        return a;
    }();
    return app;
}
