// The overview control as its module makes it for a host program: given a
// site, it puts its widget there (filling it, following its size), which
// shows the composed view and polls the attached viewer; without a site it
// composes its view for whoever asks and shows none.
#pragma once

#include "OverviewCtrl.h"
#include "WindowedControl.h"

class COverviewWidget;
class QWidget;

class CWindowedOverviewCtrl final : public COverviewCtrl, public vortana::com::IWindowedControl {
public:
    CWindowedOverviewCtrl() = default;
    ~CWindowedOverviewCtrl() override;

    bool AttachWindow(QWidget* site) override;
    COverviewWidget* Widget() const { return m_widget; }

private:
    COverviewWidget* m_widget = nullptr;  // owned by the site's widget tree
};
