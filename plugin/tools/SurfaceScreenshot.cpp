// Shows the main control in a window in each interface (normal, editing,
// touch) with recording stand-ins for its hosted controls, and saves what
// the screen shows as "surface-<interface>.png" in OUTDIR (and the touch
// interface with the whiteboard in use as "surface-touch-whiteboard.png"). Run under a
// display (xvfb-run); exits non-zero when a picture is missing or blank.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QToolButton>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <string>

#include "../tests/PluginTestSupport.h"
#include "PluginMessageBox.h"
#include "SorvexIEpluginCtrl.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    HostedStandIns::Register();
    plugin::SetMessageBoxHook([](const CString&, const CString&, int) { return 1; });
    const std::string out = argv[1];
    int failures = 0;
    const char* names[3] = {"normal", "editing", "touch"};
    for (int i = 0; i < 3; ++i) {
        QWidget window;
        window.resize(1200, 800);
        CSorvexIEpluginCtrl ctrl;
        ctrl.SetEditingInterface(i == 1);
        ctrl.SetTouchInterface(i == 2);
        ctrl.CreateControlWindow(&window, QRect(0, 0, 1200, 800));
        window.show();
        for (int k = 0; k < 20; ++k) {
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        ctrl.OnSize(1200, 800);
        ctrl.repaint();
        QCoreApplication::processEvents();
        const QImage shot = window.grab().toImage();
        const std::string file = out + "/surface-" + names[i] + ".png";
        const bool blank = shot.isNull() || shot.pixel(20, 780) == shot.pixel(2, 2);
        if (!shot.save(QString::fromStdString(file)) || blank) {
            std::fprintf(stderr, "%s: no picture of the %s interface\n", argv[0], names[i]);
            ++failures;
        }
        if (i == 2) {
            // The touch console while the whiteboard is in use: the grey
            // frame, the whiteboard badge and the speed picture's whiteboard
            // variant.
            ctrl.OnWhiteboard();
            ctrl.OnSize(1200, 800);
            ctrl.repaint();
            QCoreApplication::processEvents();
            const QImage board = window.grab().toImage();
            if (board.isNull() || !board.save(QString::fromStdString(out + "/surface-touch-whiteboard.png"))) {
                std::fprintf(stderr, "%s: no picture of the touch interface with the whiteboard\n", argv[0]);
                ++failures;
            }
        }
        ctrl.OnDestroy();
    }
    // Every picture button of the surface at once: the layout shows only the
    // buttons of the current interface and panels, so here each one is laid
    // out in rows over the view with its number beneath it.
    {
        QWidget window;
        window.resize(1200, 800);
        CSorvexIEpluginCtrl ctrl;
        ctrl.CreateControlWindow(&window, QRect(0, 0, 1200, 800));
        window.show();
        for (int k = 0; k < 20; ++k) {
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        ctrl.OnSize(1200, 800);
        int x = 40, y = 90;
        // Taken out of the surface, so that its layout passes leave them be.
        for (QToolButton* b : ctrl.findChildren<QToolButton*>()) {
            if (b->icon().isNull()) continue;
            b->setParent(&window);
            b->setGeometry(x, y, 56, 56);
            b->show();
            b->raise();
            auto* label = new QLabel(b->objectName(), &window);
            label->setStyleSheet(QStringLiteral("color: white"));
            label->setGeometry(x, y + 58, 56, 16);
            label->setAlignment(Qt::AlignCenter);
            label->show();
            x += 76;
            if (x > 1100) {
                x = 40;
                y += 96;
            }
        }
        for (int k = 0; k < 10; ++k) {
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        const QImage shot = window.grab().toImage();
        if (!shot.save(QString::fromStdString(out + "/surface-buttons.png"))) ++failures;
        ctrl.OnDestroy();
    }
    plugin::SetMessageBoxHook(nullptr);
    return failures ? 1 : 0;
}
