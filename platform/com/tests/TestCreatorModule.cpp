// A module that knows a control only by its ProgID.
#include "ControlRegistry.h"
#include "WindowedControl.h"

extern "C" __attribute__((visibility("default"))) IDispatch* CreatorMake(const char* progId, HRESULT* hr)
{
    return vortana::com::CreateControl(progId, hr).release();
}

// Offers a site to a control made elsewhere, as a host module does.
extern "C" __attribute__((visibility("default"))) int CreatorAttach(IDispatch* control, QWidget* site)
{
    vortana::com::IWindowedControl* windowed = vortana::com::WindowedControlOf(control);
    if (!windowed) return -1;
    return windowed->AttachWindow(site) ? 1 : 0;
}
