// For the programs that drive the main control with real viewers on screen:
// the viewer class registered with a Qt window host, the viewers made so
// far, and an event pump.
#pragma once

#include <QCoreApplication>
#include <QThread>

#include <memory>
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

}  // namespace windowed_viewers
