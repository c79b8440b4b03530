// The module side of the VRML viewer control: its class in the process's
// control table when loaded, and self-registration in the per-user record.
#include "ControlRegistry.h"
#include "QzvrmlCtrl.h"

namespace {

struct Registrar {
    Registrar()
    {
        vortana::com::RegisterControlClass({CQzvrmlCtrl::kProgId, CQzvrmlCtrl::kClassId,
                                            [] { return std::unique_ptr<IDispatch>(new CQzvrmlCtrl); }});
    }
} g_registrar;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    const std::string module = vortana::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    if (module.empty()) return SELFREG_E_TYPELIB;
    vortana::com::RegistrationRecord control;
    control.progId = CQzvrmlCtrl::kProgId;
    control.classId = CQzvrmlCtrl::kClassId;
    control.typeName = "Qzvrml Viewer Control";
    control.version = "1.0";
    control.modulePath = module;
    return vortana::com::WriteRegistration(control) ? S_OK : SELFREG_E_CLASS;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return vortana::com::RemoveRegistration(CQzvrmlCtrl::kProgId) ? S_OK : SELFREG_E_CLASS;
}
