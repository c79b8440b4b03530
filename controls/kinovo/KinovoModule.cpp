// The module side of the video compression options control: its class in
// the process's control table when the library is loaded, and
// self-registration in the per-user record (ids and module path). The module
// hosts no other controls.
#include "BuildVariant.h"
#include "ControlRegistry.h"
#include "KinovoCtrl.h"

VORTANA_DELIVERABLE(Kinovo);

namespace {

struct Registrar {
    Registrar()
    {
        vortana::com::RegisterControlClass({CKinovoCtrl::kProgId, CKinovoCtrl::kClassId,
                                            [] { return std::unique_ptr<IDispatch>(new CKinovoCtrl); }});
    }
} g_registrar;

vortana::com::RegistrationRecord Record(const char* progId, const char* classId, const char* typeName,
                                        const std::string& module)
{
    vortana::com::RegistrationRecord r;
    r.progId = progId;
    r.classId = classId;
    r.typeName = typeName;
    r.typeLibId = CKinovoCtrl::kTypeLibId;
    r.version = "1.0";
    r.modulePath = module;
    return r;
}

}  // namespace

extern "C" KINOVO_API HRESULT DllRegisterServer()
{
    // The type library is the module itself: without its path nothing can
    // be registered.
    const std::string module = vortana::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    if (module.empty()) return SELFREG_E_TYPELIB;
    auto control = Record(CKinovoCtrl::kProgId, CKinovoCtrl::kClassId, CKinovoCtrl::kTypeName, module);
    control.miscStatus = CKinovoCtrl::kMiscStatus;
    if (!vortana::com::WriteRegistration(control)) return SELFREG_E_CLASS;
    const auto page =
        Record(CKinovoCtrl::kPropPageProgId, CKinovoCtrl::kPropPageClassId, CKinovoCtrl::kPropPageTypeName, module);
    if (!vortana::com::WriteRegistration(page)) return SELFREG_E_CLASS;
    return S_OK;
}

extern "C" KINOVO_API HRESULT DllUnregisterServer()
{
    bool ok = vortana::com::RemoveRegistration(CKinovoCtrl::kProgId);
    ok = vortana::com::RemoveRegistration(CKinovoCtrl::kPropPageProgId) && ok;
    return ok ? S_OK : SELFREG_E_CLASS;
}
