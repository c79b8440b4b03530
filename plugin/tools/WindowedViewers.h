// For the programs that drive the main control with real viewers on screen:
// the viewer class registered with a Qt window host, the viewers made so
// far, and an event pump.
#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QOpenGLWidget>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "ControlRegistry.h"
#include "SorvexViewerCtrl.h"
#include "ViewerQtHost.h"

namespace windowed_viewers {

// A viewer made for the control, with its on-screen window host; the host's
// window goes into the control's child site once the sites exist.
struct MadeViewer {
    CSorvexViewerCtrl* control;
    std::unique_ptr<CViewerQtHost> host;
};

inline std::vector<MadeViewer>& MadeViewers()
{
    static std::vector<MadeViewer> made;
    // The programs give their viewers back before they return. Viewers
    // still held at the exit mean the program is ending from inside its run
    // (the X library ends it when the display connection breaks): their
    // windows cannot be torn down without the display, so the program ends
    // at once, failing, rather than crashing in the viewers' destructors.
    // Registered after the list was made, this runs before its destructor.
    static const bool guarded = [] {
        std::atexit([] {
            if (MadeViewers().empty()) return;
            std::fputs("windowed viewers: the program ended with its viewers still open (display lost?)\n", stderr);
            std::fflush(stderr);
            std::_Exit(1);
        });
        return true;
    }();
    (void)guarded;
    return made;
}

inline void RegisterViewerWithWindow()
{
    vortana::com::RegisterControlClass({CSorvexViewerCtrl::kProgId, CSorvexViewerCtrl::kClassId, [] {
                                            auto host = std::make_unique<CViewerQtHost>();
                                            auto* ctrl = new CSorvexViewerCtrl(host.get());
                                            host->Attach(ctrl);
                                            MadeViewers().push_back({ctrl, std::move(host)});
                                            return std::unique_ptr<IDispatch>(ctrl);
                                        }});
}

inline void Pump(int ms)
{
    for (int t = 0; t < ms; t += 20) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
}

// What a viewer window draws: its OpenGL child's picture when it has one.
inline QImage ViewerPicture(QWidget* w)
{
    if (!w) return QImage();
    if (auto* gl = w->findChild<QOpenGLWidget*>()) return gl->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    if (auto* gl = qobject_cast<QOpenGLWidget*>(w)) return gl->grabFramebuffer();
    return w->grab().toImage();
}

// Terrain shows as many distinct colours; an empty view has a handful.
inline int DistinctColours(const QImage& img)
{
    std::set<QRgb> colours;
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3) colours.insert(img.pixel(x, y) & 0xF8F8F8);
    return int(colours.size());
}

}  // namespace windowed_viewers
