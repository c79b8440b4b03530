// The module side of the overview control: its class in the process's
// control table when loaded, and self-registration in the per-user record.
#include "ControlRegistry.h"
#include "OverviewCtrl.h"
#include "OverviewFactory.h"

namespace {

OverviewFactory g_factory = nullptr;

// The factory is read at each creation, so the window layer may install its
// own while the module loads, in any order among the initialisers.
struct Registrar {
    Registrar()
    {
        vortana::com::RegisterControlClass({COverviewCtrl::kProgId, COverviewCtrl::kClassId, [] {
                                                if (g_factory) return g_factory();
                                                return std::unique_ptr<IDispatch>(new COverviewCtrl);
                                            }});
    }
} g_registrar;

}  // namespace

void SetOverviewFactory(OverviewFactory factory) { g_factory = factory; }

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    return vortana::com::RegisterSingleControl(reinterpret_cast<const void*>(&DllRegisterServer), COverviewCtrl::kProgId,
                                               COverviewCtrl::kClassId, "Vortana3DOverview Control");
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return vortana::com::RemoveRegistration(COverviewCtrl::kProgId) ? S_OK : SELFREG_E_CLASS;
}
