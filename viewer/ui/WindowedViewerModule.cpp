// In the viewer module: the control is made ready for a host's window.
#include "ViewerModule.h"
#include "WindowedViewerCtrl.h"

namespace {

struct WindowedFactory {
    WindowedFactory()
    {
        SetViewerFactory([] { return std::unique_ptr<IDispatch>(new CWindowedViewerCtrl); });
    }
} g_windowedFactory;

}  // namespace
