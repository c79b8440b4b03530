// In the catalogue module: the control is made ready for a host's window.
#include "PindraFactory.h"
#include "WindowedPindraCtrl.h"

namespace {

struct WindowedFactory {
    WindowedFactory()
    {
        SetPindraFactory([] { return std::unique_ptr<IDispatch>(new CWindowedPindraCtrl); });
    }
} g_windowedFactory;

}  // namespace
