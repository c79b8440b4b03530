// The viewer control as its module makes it for a host program: it takes
// the child window the host made for it, puts its OpenGL window in it (filling
// it, following its size) and starts: the drawing-speed test and the rest of
// its creation at once, the OpenGL set-up as soon as the window can have a
// context that shows on screen.
#pragma once

#include <memory>

#include "SorvexViewerCtrl.h"
#include "ViewerQtHost.h"
#include "WindowedControl.h"

class QWidget;

// Holds the window host apart from the control, as a base listed before the
// control's: the host is made first and goes last, after the control has
// given back its OpenGL objects through it.
struct CViewerWindowHolder {
    std::unique_ptr<CViewerQtHost> m_qtHost;
    std::unique_ptr<QObject> m_showWatcher;
};

class CWindowedViewerCtrl final : private CViewerWindowHolder,
                                  public CSorvexViewerCtrl,
                                  public vortana::com::IWindowedControl {
public:
    CWindowedViewerCtrl() = default;
    ~CWindowedViewerCtrl() override;

    bool AttachWindow(QWidget* site) override;

    // Every host call first gives the control its OpenGL window when it can
    // have one by now (a project loads into that window's context).
    HRESULT Invoke(DISPID id, uint16_t flags, std::vector<DispArg>& args, COleVariant* result) override;

    CViewerQtHost* QtHost() const { return m_qtHost.get(); }

    // Sets up the OpenGL window once its context can show on screen: made
    // now (even while the site is hidden) when the program's window is
    // visible, else left to the window's first showing.
    void SetUpWindowTarget();

private:
    bool m_settingUp = false;
    bool m_contextTried = false;
};
