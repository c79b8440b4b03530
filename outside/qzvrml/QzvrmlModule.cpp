// The module side of the VRML viewer control: its class in the process's
// control table when loaded, and self-registration in the per-user record.
#include "ControlRegistry.h"
#include "QzvrmlCtrl.h"

namespace {
vortana::com::ControlClassRegistrar<CQzvrmlCtrl> g_registrar;
}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    return vortana::com::RegisterSingleControl(reinterpret_cast<const void*>(&DllRegisterServer), CQzvrmlCtrl::kProgId,
                                               CQzvrmlCtrl::kClassId, "Qzvrml Viewer Control");
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return vortana::com::RemoveRegistration(CQzvrmlCtrl::kProgId) ? S_OK : SELFREG_E_CLASS;
}
