// The module side of the map control: its class in the process's control
// table when loaded, and self-registration in the per-user record.
#include "ControlRegistry.h"
#include "FotrixCtrl.h"

namespace {

struct Registrar {
    Registrar()
    {
        vortana::com::RegisterControlClass({CFotrixCtrl::kProgId, CFotrixCtrl::kClassId,
                                            [] { return std::unique_ptr<IDispatch>(new CFotrixCtrl); }});
    }
} g_registrar;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    const std::string module = vortana::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    if (module.empty()) return SELFREG_E_TYPELIB;
    vortana::com::RegistrationRecord control;
    control.progId = CFotrixCtrl::kProgId;
    control.classId = CFotrixCtrl::kClassId;
    control.typeName = "Fotrix Control";
    control.version = "1.0";
    control.modulePath = module;
    return vortana::com::WriteRegistration(control) ? S_OK : SELFREG_E_CLASS;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return vortana::com::RemoveRegistration(CFotrixCtrl::kProgId) ? S_OK : SELFREG_E_CLASS;
}
