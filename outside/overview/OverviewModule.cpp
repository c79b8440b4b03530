// The module side of the overview control: its class in the process's
// control table when loaded, and self-registration in the per-user record.
#include "ControlRegistry.h"
#include "OverviewCtrl.h"

namespace {
vortana::com::ControlClassRegistrar<COverviewCtrl> g_registrar;
}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    return vortana::com::RegisterSingleControl(reinterpret_cast<const void*>(&DllRegisterServer), COverviewCtrl::kProgId,
                                               COverviewCtrl::kClassId, "Vortana3DOverview Control");
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return vortana::com::RemoveRegistration(COverviewCtrl::kProgId) ? S_OK : SELFREG_E_CLASS;
}
