// The module side of the viewer deliverable: its class in the process's
// control table when loaded, and self-registration in the per-user record.
#include "ViewerModule.h"

#include "ControlRegistry.h"
#include "SorvexViewerCtrl.h"

namespace {

constexpr const char* kPropPageProgId = "VORTANA3DVIEWER.Vortana3DViewerPropPage.1";
constexpr const char* kPropPageClassId = "{D5E50923-36D4-44A6-B620-FD14A6331CA8}";
constexpr const char* kTypeLibId = "{EE2B306B-AC15-4097-87EB-353C088B21EE}";
constexpr const char* kCatScripting = "{7DD95801-9882-11CF-9FA9-00AA006C42C4}";
constexpr const char* kCatInitializing = "{7DD95802-9882-11CF-9FA9-00AA006C42C4}";

ViewerFactory g_factory = nullptr;

// The factory is read at each creation, so a layer that installs its own
// while the module loads needs no order among the module's initialisers.
struct Registrar {
    Registrar()
    {
        vortana::com::RegisterControlClass({CSorvexViewerCtrl::kProgId, CSorvexViewerCtrl::kClassId, [] {
                                                if (g_factory) return g_factory();
                                                return std::unique_ptr<IDispatch>(new CSorvexViewerCtrl);
                                            }});
    }
} g_registrar;

}  // namespace

void SetViewerFactory(ViewerFactory factory) { g_factory = factory; }

extern "C" HRESULT DllRegisterServer()
{
    const std::string module = vortana::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    if (module.empty()) return SELFREG_E_TYPELIB;
    vortana::com::RegistrationRecord control;
    control.progId = CSorvexViewerCtrl::kProgId;
    control.classId = CSorvexViewerCtrl::kClassId;
    control.typeName = "Vortana3DViewer Control";
    control.typeLibId = kTypeLibId;
    control.version = "1.0";
    control.modulePath = module;
    control.miscStatus = 0x20191;
    // The "safely scriptable" and "safely initializable" categories are not
    // claimed: the control loads files and writes settings on request.
    (void)kCatScripting;
    (void)kCatInitializing;
    if (!vortana::com::WriteRegistration(control)) return SELFREG_E_CLASS;
    vortana::com::RegistrationRecord page;
    page.progId = kPropPageProgId;
    page.classId = kPropPageClassId;
    page.typeName = "Vortana3DViewer Property Page";
    page.version = "1.0";
    page.modulePath = module;
    if (!vortana::com::WriteRegistration(page)) return SELFREG_E_CLASS;
    return S_OK;
}

extern "C" HRESULT DllUnregisterServer()
{
    bool ok = vortana::com::RemoveRegistration(CSorvexViewerCtrl::kProgId);
    ok = vortana::com::RemoveRegistration(kPropPageProgId) && ok;
    return ok ? S_OK : SELFREG_E_CLASS;
}
