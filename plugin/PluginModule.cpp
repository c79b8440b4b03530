#include "PluginModule.h"

#include <QApplication>

#include "ControlRegistry.h"
#include "ExtMessageBox.h"
#include "PropPage.h"
#include "QzzipArchive.h"
#include "SorvexIEpluginCtrl.h"

namespace plugin {

namespace {

int ZipMessageBox(const char* text, unsigned int style)
{
    return ShowExtMessageBox(text ? text : "", static_cast<int>(style));
}

struct Registrar {
    Registrar()
    {
        vortana::com::RegisterControlClass(
            {CSorvexIEpluginCtrl::kProgId, CSorvexIEpluginCtrl::kClassId, []() -> std::unique_ptr<IDispatch> {
                 // The control is a window: without an application object
                 // there is nothing to create it in.
                 if (!qApp) return nullptr;
                 return std::make_unique<CSorvexIEpluginObject>();
             }});
        vortana::com::RegisterControlClass({CSorvexIEpluginCtrl::kPropPageProgId, CSorvexIEpluginCtrl::kPropPageClassId,
                                            [] { return std::make_unique<CSorvexIEpluginPropPageObject>(); }});
        // The zip library's messages come up in the control's message box.
        Qzzip_SetMessageBoxHook(&ZipMessageBox);
    }
} g_registrar;

}  // namespace

std::string TypeLibKey() { return std::string("TypeLib\\") + CSorvexIEpluginCtrl::kTypeLibId + "\\1.0"; }

std::string CategoryDescription(const std::string& description)
{
    // Count characters of the UTF-8 text, not bytes.
    size_t chars = 0, i = 0;
    for (; i < description.size(); ++i) {
        if ((static_cast<unsigned char>(description[i]) & 0xC0) != 0x80) {
            if (chars == 127) break;
            ++chars;
        }
    }
    return description.substr(0, i);
}

HRESULT CreateComponentCategory(const std::string& categoryId, const std::string& description)
{
    return vortana::com::RegisterCategory(categoryId, CategoryDescription(description)) ? S_OK : E_FAIL;
}

}  // namespace plugin

extern "C" HRESULT DllRegisterServer()
{
    using namespace plugin;
    const std::string module = vortana::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    // The type library first: its record, id and version 1.0.
    if (module.empty() || !vortana::com::SetClassesRootValue(TypeLibKey(), module)) return SELFREG_E_TYPELIB;

    vortana::com::RegistrationRecord control;
    control.progId = CSorvexIEpluginCtrl::kProgId;
    control.classId = CSorvexIEpluginCtrl::kClassId;
    control.typeName = "Vortana3Dplugin Control";
    control.typeLibId = CSorvexIEpluginCtrl::kTypeLibId;
    control.version = "1.0";
    control.modulePath = module;
    control.miscStatus = CSorvexIEpluginCtrl::kMiscStatus;
    // A category that cannot be created is not claimed; the rest goes on.
    if (SUCCEEDED(CreateComponentCategory(kCatScripting, "Controls that are safely scriptable")))
        control.categories.push_back(kCatScripting);
    if (SUCCEEDED(CreateComponentCategory(kCatInitializing, "Controls safely initializable from persistent data")))
        control.categories.push_back(kCatInitializing);
    if (!vortana::com::WriteRegistration(control)) return SELFREG_E_CLASS;

    vortana::com::RegistrationRecord page;
    page.progId = CSorvexIEpluginCtrl::kPropPageProgId;
    page.classId = CSorvexIEpluginCtrl::kPropPageClassId;
    page.typeName = "Vortana3Dplugin Property Page";
    page.version = "1.0";
    page.modulePath = module;
    if (!vortana::com::WriteRegistration(page)) return SELFREG_E_CLASS;
    return S_OK;
}

extern "C" HRESULT DllUnregisterServer()
{
    using namespace plugin;
    // The type library record is emptied (the store keeps no deletions);
    // an empty value reads as not registered.
    if (!vortana::com::SetClassesRootValue(TypeLibKey(), "")) return SELFREG_E_TYPELIB;
    // Class id and ProgID go; the categories stay.
    bool ok = vortana::com::RemoveRegistration(CSorvexIEpluginCtrl::kProgId);
    ok = vortana::com::RemoveRegistration(CSorvexIEpluginCtrl::kPropPageProgId) && ok;
    return ok ? S_OK : SELFREG_E_CLASS;
}

#include "PluginMessageBox.h"

void plugin::SetMessageBoxHook(MessageBoxHook hook) { SetExtMessageBoxHook(std::move(hook)); }
