#include "ControlRegistry.h"

#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "AtomicFile.h"
#include "Home.h"

namespace vortana::com {

namespace {

std::mutex& TableMutex()
{
    static std::mutex m;
    return m;
}
std::map<std::string, ControlClass>& Table()
{
    static std::map<std::string, ControlClass> t;
    return t;
}

// --- a small ini store: sections of key=value lines ---------------------
using Section = std::vector<std::pair<std::string, std::string>>;
using IniData = std::vector<std::pair<std::string, Section>>;

std::mutex& FileMutex()
{
    static std::mutex m;
    return m;
}

IniData ReadIni(const std::filesystem::path& path)
{
    IniData data;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            auto close = line.find(']');
            if (close == std::string::npos) continue;
            data.emplace_back(line.substr(1, close - 1), Section{});
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string::npos || data.empty()) continue;
        data.back().second.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return data;
}

bool WriteIni(const std::filesystem::path& path, const IniData& data)
{
    std::ostringstream out;
    for (const auto& [name, section] : data) {
        out << '[' << name << "]\n";
        for (const auto& [k, v] : section) out << k << '=' << v << '\n';
    }
    std::string text = out.str();
    AtomicFileWriter w(path);
    if (!w.IsOpen() || !w.Write(text.data(), text.size())) return false;
    return w.Commit();
}

// Names and values of the store must stay on one line and keep its syntax.
bool Clean(const std::string& s, bool isKey)
{
    for (char c : s) {
        if (c == '\n' || c == '\r' || c == '\0') return false;
        if (isKey && (c == '=' || c == '[' || c == ']')) return false;
    }
    return !(isKey && s.empty());
}

Section* FindSection(IniData& data, const std::string& name)
{
    for (auto& [n, s] : data)
        if (n == name) return &s;
    return nullptr;
}

std::string Get(const Section& s, const std::string& key)
{
    for (const auto& [k, v] : s)
        if (k == key) return v;
    return {};
}

std::filesystem::path ClassesRootPath() { return ProfileFolder() / "ClassesRoot.ini"; }

}  // namespace

void RegisterControlClass(ControlClass cls)
{
    std::lock_guard<std::mutex> lock(TableMutex());
    std::string key = cls.progId;
    Table()[key] = std::move(cls);
}

void UnregisterControlClass(const std::string& progId)
{
    std::lock_guard<std::mutex> lock(TableMutex());
    Table().erase(progId);
}

bool IsControlClassLoaded(const std::string& progId)
{
    std::lock_guard<std::mutex> lock(TableMutex());
    return Table().count(progId) != 0;
}

std::unique_ptr<IDispatch> CreateControl(const std::string& progId, HRESULT* hr)
{
    HRESULT dummy = S_OK;
    HRESULT& status = hr ? *hr : dummy;
    auto lookup = [&]() -> std::function<std::unique_ptr<IDispatch>()> {
        std::lock_guard<std::mutex> lock(TableMutex());
        auto it = Table().find(progId);
        return it == Table().end() ? nullptr : it->second.create;
    };
    auto create = lookup();
    if (!create) {
        RegistrationRecord record;
        if (!ReadRegistration(progId, &record) || record.modulePath.empty()) {
            status = REGDB_E_CLASSNOTREG;
            return nullptr;
        }
        // Only an absolute path to a regular file is loaded; the record is
        // the user's own file, but a relative name would make dlopen search
        // the library path for something else.
        struct stat st {};
        if (record.modulePath[0] != '/' || ::stat(record.modulePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            status = CO_E_DLLNOTFOUND;
            return nullptr;
        }
        // The module stays loaded for the life of the process: its objects
        // and registered classes point into it.
        if (!::dlopen(record.modulePath.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            status = CO_E_DLLNOTFOUND;
            return nullptr;
        }
        create = lookup();
        if (!create) {
            status = REGDB_E_CLASSNOTREG;
            return nullptr;
        }
    }
    std::unique_ptr<IDispatch> obj;
    try {
        obj = create();
    } catch (...) {
        obj.reset();
    }
    status = obj ? S_OK : E_FAIL;
    return obj;
}

std::unique_ptr<IDispatch> CreateControlByClassId(const std::string& classId, HRESULT* hr)
{
    auto same = [&](const std::string& id) { return ::strcasecmp(id.c_str(), classId.c_str()) == 0; };
    std::string progId;
    if (!classId.empty()) {
        std::lock_guard<std::mutex> lock(TableMutex());
        for (const auto& [name, cls] : Table())
            if (same(cls.classId)) { progId = name; break; }
    }
    if (progId.empty() && !classId.empty()) {
        std::lock_guard<std::mutex> lock(FileMutex());
        for (const auto& [name, section] : ReadIni(RegistrationFilePath()))
            if (same(Get(section, "CLSID"))) { progId = name; break; }
    }
    if (progId.empty()) {
        if (hr) *hr = REGDB_E_CLASSNOTREG;
        return nullptr;
    }
    return CreateControl(progId, hr);
}

std::string RegistrationFilePath() { return (ProfileFolder() / "ComRegistry.ini").string(); }

bool WriteRegistration(const RegistrationRecord& r)
{
    if (!Clean(r.progId, true)) return false;
    for (const std::string* s : {&r.classId, &r.typeName, &r.typeLibId, &r.version, &r.modulePath})
        if (!Clean(*s, false)) return false;
    std::string cats;
    for (const auto& c : r.categories) {
        if (!Clean(c, false) || c.find(',') != std::string::npos) return false;
        cats += (cats.empty() ? "" : ",") + c;
    }
    std::lock_guard<std::mutex> lock(FileMutex());
    IniData data = ReadIni(RegistrationFilePath());
    Section s{{"CLSID", r.classId},       {"TypeName", r.typeName},  {"TypeLib", r.typeLibId},
              {"Version", r.version},     {"ModulePath", r.modulePath}, {"Categories", cats},
              {"MiscStatus", std::to_string(r.miscStatus)}};
    if (Section* existing = FindSection(data, r.progId))
        *existing = std::move(s);
    else
        data.emplace_back(r.progId, std::move(s));
    return WriteIni(RegistrationFilePath(), data);
}

bool RemoveRegistration(const std::string& progId)
{
    std::lock_guard<std::mutex> lock(FileMutex());
    IniData data = ReadIni(RegistrationFilePath());
    size_t before = data.size();
    std::erase_if(data, [&](const auto& e) { return e.first == progId; });
    if (data.size() == before) return true;
    return WriteIni(RegistrationFilePath(), data);
}

bool ReadRegistration(const std::string& progId, RegistrationRecord* r)
{
    std::lock_guard<std::mutex> lock(FileMutex());
    IniData data = ReadIni(RegistrationFilePath());
    const Section* s = FindSection(data, progId);
    if (!s) return false;
    r->progId = progId;
    r->classId = Get(*s, "CLSID");
    r->typeName = Get(*s, "TypeName");
    r->typeLibId = Get(*s, "TypeLib");
    r->version = Get(*s, "Version");
    r->modulePath = Get(*s, "ModulePath");
    r->miscStatus = std::strtol(Get(*s, "MiscStatus").c_str(), nullptr, 10);
    r->categories.clear();
    std::stringstream cats(Get(*s, "Categories"));
    std::string c;
    while (std::getline(cats, c, ','))
        if (!c.empty()) r->categories.push_back(c);
    return true;
}

bool ReadRegistrationByTypeLib(const std::string& typeLibId, RegistrationRecord* r)
{
    if (typeLibId.empty()) return false;
    std::string progId;
    {
        std::lock_guard<std::mutex> lock(FileMutex());
        for (const auto& [name, section] : ReadIni(RegistrationFilePath()))
            if (::strcasecmp(Get(section, "TypeLib").c_str(), typeLibId.c_str()) == 0) {
                progId = name;
                break;
            }
    }
    return !progId.empty() && ReadRegistration(progId, r);
}

bool RegisterCategory(const std::string& categoryId, const std::string& description)
{
    if (!Clean(categoryId, true) || !Clean(description, false)) return false;
    std::lock_guard<std::mutex> lock(FileMutex());
    IniData data = ReadIni(RegistrationFilePath());
    Section* s = FindSection(data, "Component Categories");
    if (!s) {
        data.emplace_back("Component Categories", Section{});
        s = &data.back().second;
    }
    std::string text = description.substr(0, 127);
    bool found = false;
    for (auto& [k, v] : *s)
        if (k == categoryId) { v = text; found = true; }
    if (!found) s->emplace_back(categoryId, text);
    return WriteIni(RegistrationFilePath(), data);
}

bool SetClassesRootValue(const std::string& key, const std::string& value)
{
    if (!Clean(key, true) || !Clean(value, false)) return false;
    std::lock_guard<std::mutex> lock(FileMutex());
    IniData data = ReadIni(ClassesRootPath());
    Section* s = FindSection(data, "HKCR");
    if (!s) {
        data.emplace_back("HKCR", Section{});
        s = &data.back().second;
    }
    bool found = false;
    for (auto& [k, v] : *s)
        if (k == key) { v = value; found = true; }
    if (!found) s->emplace_back(key, value);
    return WriteIni(ClassesRootPath(), data);
}

bool GetClassesRootValue(const std::string& key, std::string* value)
{
    std::lock_guard<std::mutex> lock(FileMutex());
    IniData data = ReadIni(ClassesRootPath());
    const Section* s = FindSection(data, "HKCR");
    if (!s) return false;
    for (const auto& [k, v] : *s)
        if (k == key) { *value = v; return true; }
    return false;
}

std::string ModulePathOf(const void* address)
{
    Dl_info info{};
    if (!::dladdr(address, &info) || !info.dli_fname) return {};
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : p.string();
}

HRESULT RegisterSingleControl(const void* anchor, const char* progId, const char* classId, const char* typeName)
{
    const std::string module = ModulePathOf(anchor);
    if (module.empty()) return SELFREG_E_TYPELIB;
    RegistrationRecord control;
    control.progId = progId;
    control.classId = classId;
    control.typeName = typeName;
    control.version = "1.0";
    control.modulePath = module;
    return WriteRegistration(control) ? S_OK : SELFREG_E_CLASS;
}

}  // namespace vortana::com
