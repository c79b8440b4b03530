// One registry of controls per process. A module (a shared library holding
// controls) adds its classes to the in-process table when it is loaded; the
// per-user registration record, an ini file in the profile folder, says for
// each ProgID which module holds it, so that creating a control not yet in
// the table loads that module.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Dispatch.h"

namespace vortana::com {

struct ControlClass {
    std::string progId;
    std::string classId;       // "{...}"
    std::function<std::unique_ptr<IDispatch>()> create;
};

// Adds or replaces a class in the in-process table.
VORTANA_COM_API void RegisterControlClass(ControlClass cls);
// Puts one control class into the in-process table when its module is
// loaded: `ControlClassRegistrar<CMyCtrl> g_registrar;` at namespace scope of
// the module (the class names its kProgId and kClassId).
template <class Control>
struct ControlClassRegistrar {
    ControlClassRegistrar()
    {
        RegisterControlClass({Control::kProgId, Control::kClassId,
                              [] { return std::unique_ptr<IDispatch>(new Control); }});
    }
};
// Removes the class from the in-process table (the record stays).
VORTANA_COM_API void UnregisterControlClass(const std::string& progId);
VORTANA_COM_API bool IsControlClassLoaded(const std::string& progId);

// Creates a control by ProgID. A class not in the table is looked up in the
// registration record; its module is loaded, which registers it. In a host
// that asked for it (FindOwnInstallationControls), a class no record leads
// to is looked for in the control modules of this library's own build or
// installation (loaded once per process, records untouched). Null with *hr
// set (REGDB_E_CLASSNOTREG, CO_E_DLLNOTFOUND, E_FAIL) on failure.
VORTANA_COM_API std::unique_ptr<IDispatch> CreateControl(const std::string& progId, HRESULT* hr = nullptr);

// Creates a control by class id ("{...}", any case): a class of the
// in-process table, else the ProgID whose registration record holds that id.
VORTANA_COM_API std::unique_ptr<IDispatch> CreateControlByClassId(const std::string& classId, HRESULT* hr = nullptr);

// The registration record of one class: what self-registration writes.
struct RegistrationRecord {
    std::string progId;
    std::string classId;
    std::string typeName;
    std::string typeLibId;
    std::string version;           // "1.0"
    std::string modulePath;        // absolute path of the module file
    std::vector<std::string> categories;  // category ids
    long miscStatus = 0;
};

// The record file: "ComRegistry.ini" in the profile folder.
VORTANA_COM_API std::string RegistrationFilePath();
// Writes (or rewrites) the record of one ProgID; one section per ProgID.
VORTANA_COM_API bool WriteRegistration(const RegistrationRecord& record);
VORTANA_COM_API bool RemoveRegistration(const std::string& progId);
VORTANA_COM_API bool ReadRegistration(const std::string& progId, RegistrationRecord* record);
// The first record (in file order) whose type library id matches, in any
// case; false when no record names it.
VORTANA_COM_API bool ReadRegistrationByTypeLib(const std::string& typeLibId, RegistrationRecord* record);
// Category ids with their descriptions, kept beside the records.
VORTANA_COM_API bool RegisterCategory(const std::string& categoryId, const std::string& description);

// Registry-like values ("key" → default text) in the profile folder's
// "ClassesRoot.ini": the stand-in for class-root values such as file types.
VORTANA_COM_API bool SetClassesRootValue(const std::string& key, const std::string& value);
VORTANA_COM_API bool GetClassesRootValue(const std::string& key, std::string* value);

// The path of the module file holding `address` (a function or object of it).
VORTANA_COM_API std::string ModulePathOf(const void* address);

// Self-registration of a module holding one control and no type library:
// the record (version "1.0") names the module file holding `anchor`.
// SELFREG_E_TYPELIB when that path cannot be found, SELFREG_E_CLASS when the
// record cannot be written.
VORTANA_COM_API HRESULT RegisterSingleControl(const void* anchor, const char* progId, const char* classId,
                                              const char* typeName);

// --- self-registration of an installation ------------------------------

// A host that never registers anything (the headless renderers, tools)
// asks with true that creation fall back on the controls of its own build or
// installation: a fresh user needs no desktop start first. Off by default,
// so that a host sees only what the user's records give.
VORTANA_COM_API void FindOwnInstallationControls(bool on);

// The control modules of the build or installation this library belongs
// to: those of the list "Vortana3D.modules" beside it (a build tree), else
// the control modules of its own folder (an installation's lib/vortana3d).
// $VORTANA3D_MODULE_LIST, when set, names the list to take instead (set and
// empty: none).
VORTANA_COM_API std::vector<std::string> OwnInstallationModules();

// Whether a file is a control module: a 64-bit ELF shared object that
// defines the "DllRegisterServer" entry among its dynamic symbols. Read from
// the file, never loaded.
VORTANA_COM_API bool IsControlModuleFile(const std::string& path);
// The control modules of one folder (not its sub-folders), sorted by name.
VORTANA_COM_API std::vector<std::string> FindControlModules(const std::string& folder);
// Module paths of a list file: one a line, absolute or relative to the
// list's own folder; empty lines and lines starting with '#' are skipped.
VORTANA_COM_API std::vector<std::string> ReadModuleList(const std::string& listPath);

// Loads a module (it stays loaded: the classes it put into the in-process
// table point into it) and runs its self-registration. False with a
// readable reason when the file cannot be loaded, has no entry, or the entry
// fails (the record file cannot be written, for one).
VORTANA_COM_API bool RegisterModuleFile(const std::string& path, std::string* error);

// Problems found in the record file: lines that are not part of any
// well-formed section (a file cut short, or edited), and records whose
// module file is missing. One readable text each; empty when all is well.
VORTANA_COM_API std::vector<std::string> RegistrationFileProblems();

// What registering an installation did.
struct SelfRegistrationReport {
    std::vector<std::string> registered;  // modules whose self-registration ran
    std::vector<std::pair<std::string, std::string>> failed;  // module, reason
    std::vector<std::string> problems;    // of the record file, as found before
};
// Registers each module of `modules` that no record names by its own
// (canonical) path: one missing from the records, registered at another
// path (an older or moved installation), or named by a damaged record. A
// module that is named already is left alone; records of other modules are
// kept as they are. With `force`, every module is registered again.
VORTANA_COM_API SelfRegistrationReport RegisterInstallation(const std::vector<std::string>& modules,
                                                            bool force = false);

}  // namespace vortana::com
