// The module side of the map control: its class in the process's control
// table when loaded, and self-registration in the per-user record.
#include "ControlRegistry.h"
#include "FotrixCtrl.h"

namespace {
vortana::com::ControlClassRegistrar<CFotrixCtrl> g_registrar;
}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    return vortana::com::RegisterSingleControl(reinterpret_cast<const void*>(&DllRegisterServer), CFotrixCtrl::kProgId,
                                               CFotrixCtrl::kClassId, "Fotrix Control");
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return vortana::com::RemoveRegistration(CFotrixCtrl::kProgId) ? S_OK : SELFREG_E_CLASS;
}
