// The catalogue control as its module makes it for a host program: given a
// site by the host, it puts its Qt window (tree and drawn strips) in it,
// filling it and following its size; without a site it stays headless and
// keeps its catalogue in the memory tree.
#pragma once

#include "PindraCtrl.h"
#include "WindowedControl.h"

class CPindraWnd;
class QWidget;

class CWindowedPindraCtrl final : public CPindraCtrl, public vortana::com::IWindowedControl {
public:
    CWindowedPindraCtrl() = default;
    ~CWindowedPindraCtrl() override;

    bool AttachWindow(QWidget* site) override;
    using CPindraCtrl::AttachWindow;

    CPindraWnd* Window() const { return m_wnd; }

private:
    CPindraWnd* m_wnd = nullptr;  // owned by the site's widget tree
};
