// The module side of the overview control: its class in the process's
// control table when loaded, and self-registration in the per-user record.
#include "ControlRegistry.h"
#include "OverviewCtrl.h"

namespace {

struct Registrar {
    Registrar()
    {
        vortana::com::RegisterControlClass({COverviewCtrl::kProgId, COverviewCtrl::kClassId,
                                            [] { return std::unique_ptr<IDispatch>(new COverviewCtrl); }});
    }
} g_registrar;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    const std::string module = vortana::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    if (module.empty()) return SELFREG_E_TYPELIB;
    vortana::com::RegistrationRecord control;
    control.progId = COverviewCtrl::kProgId;
    control.classId = COverviewCtrl::kClassId;
    control.typeName = "Vortana3DOverview Control";
    control.version = "1.0";
    control.modulePath = module;
    return vortana::com::WriteRegistration(control) ? S_OK : SELFREG_E_CLASS;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return vortana::com::RemoveRegistration(COverviewCtrl::kProgId) ? S_OK : SELFREG_E_CLASS;
}
