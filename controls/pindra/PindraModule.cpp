// The module side of the catalogue control: its class in the process's
// control table when the library is loaded, and self-registration in the
// per-user record (ids and module path). There is no system-wide
// registration: the record lives in the user's profile folder.
#include "ControlRegistry.h"
#include "PindraCtrl.h"
#include "PindraFactory.h"

namespace {

PindraFactory g_factory = nullptr;

// The factory is read at each creation, so the window layer may install its
// own while the module loads, in any order among the initialisers.
struct Registrar {
    Registrar()
    {
        vortana::com::RegisterControlClass({CPindraCtrl::kProgId, CPindraCtrl::kClassId, [] {
                                                if (g_factory) return g_factory();
                                                return std::unique_ptr<IDispatch>(new CPindraCtrl);
                                            }});
    }
} g_registrar;

}  // namespace

void SetPindraFactory(PindraFactory factory) { g_factory = factory; }

extern "C" PINDRA_API HRESULT DllRegisterServer()
{
    // The type library is the module itself: without its path nothing can
    // be registered.
    const std::string module = vortana::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    if (module.empty()) return SELFREG_E_TYPELIB;
    vortana::com::RegistrationRecord control;
    control.progId = CPindraCtrl::kProgId;
    control.classId = CPindraCtrl::kClassId;
    control.typeName = "Pindra Control";
    control.typeLibId = CPindraCtrl::kTypeLibId;
    control.version = "1.0";
    control.modulePath = module;
    control.miscStatus = 0x20191;
    if (!vortana::com::WriteRegistration(control)) return SELFREG_E_CLASS;
    vortana::com::RegistrationRecord page;
    page.progId = CPindraCtrl::kPropPageProgId;
    page.classId = CPindraCtrl::kPropPageClassId;
    page.typeName = "Pindra Property Page";
    page.typeLibId = CPindraCtrl::kTypeLibId;
    page.version = "1.0";
    page.modulePath = module;
    if (!vortana::com::WriteRegistration(page)) return SELFREG_E_CLASS;
    return S_OK;
}

extern "C" PINDRA_API HRESULT DllUnregisterServer()
{
    bool ok = vortana::com::RemoveRegistration(CPindraCtrl::kProgId);
    ok = vortana::com::RemoveRegistration(CPindraCtrl::kPropPageProgId) && ok;
    return ok ? S_OK : SELFREG_E_CLASS;
}
