/*
 * Keeps the table of control classes loaded in the process and the ini files that record classes
 * for the user, and creates controls from both. CreateControl asks the table first, then loads the
 * module a record names, then, when the host asked for them, the modules of its own installation,
 * looking the class up again after each step. TableMutex guards the table and FileMutex both ini
 * files; neither is recursive, so a function releases it before calling another that takes it.
 * RegisterInstallation fills the records by checking modules, loading them and calling their
 * registration entry.
 */
#include "ControlRegistry.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <set>
#include <map>
#include <mutex>
#include <sstream>

#include "AtomicFile.h"
#include "Home.h"

namespace vortana::com {

namespace {

// A function-local static is built on first use, so a class registered from a static initialiser
// in another source file still finds the mutex ready.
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

// Lines that belong to no well-formed section are dropped (and counted in
// `damaged`): after a header cut short, its keys must not land in the
// section before it.
IniData ReadIni(const std::filesystem::path& path, std::vector<std::string>* damaged = nullptr)
{
    IniData data;
    std::ifstream in(path);
    std::string line;
    bool inSection = false;
    size_t number = 0;
    auto bad = [&](const char* why) {
        if (damaged) damaged->push_back("line " + std::to_string(number) + " " + why);
    };
    // A file that does not exist gives no lines and so an empty store, which lets the first write
    // create it.
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines and comments are not kept in the data, so they vanish when the store is next
        // written.
        if (line.empty() || line[0] == ';') continue;
        if (line.find('\0') != std::string::npos) {
            bad("holds a zero byte");
            continue;
        }
        if (line[0] == '[') {
            auto close = line.find(']');
            // A bracket at position 1 means "[]", a section without a name, which is refused like
            // a header with no closing bracket.
            if (close == std::string::npos || close == 1) {
                bad("is a section header cut short");
                inSection = false;
                continue;
            }
            data.emplace_back(line.substr(1, close - 1), Section{});
            inSection = true;
            continue;
        }
        // Only the first equals sign splits the line, so "a=b=c" gives key "a" and value "b=c". A
        // sign at position 0 would leave an empty key.
        auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0 || !inSection) {
            bad(inSection ? "is no key=value line" : "belongs to no section");
            continue;
        }
        data.back().second.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return data;
}

bool WriteIni(const std::filesystem::path& path, const IniData& data)
{
    // The whole text is built in memory first, and success is reported only once the writer has
    // committed it.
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
    // A line break inside a value would be read back as a further line, possibly as a header or
    // key of its own. Brackets and equals signs matter only in keys and section names, because
    // values run to the end of the line.
    for (char c : s) {
        if (c == '\n' || c == '\r' || c == '\0') return false;
        if (isKey && (c == '=' || c == '[' || c == ']')) return false;
    }
    // An empty name would be written as "[]" or "=value", both of which ReadIni rejects.
    return !(isKey && s.empty());
}

// The pointer goes into data and is good only until sections are added or removed. Of two sections
// with the same name the first is found.
Section* FindSection(IniData& data, const std::string& name)
{
    for (auto& [n, s] : data)
        if (n == name) return &s;
    return nullptr;
}

// A missing key and an empty value both come back as an empty string, so callers cannot tell them
// apart.
std::string Get(const Section& s, const std::string& key)
{
    for (const auto& [k, v] : s)
        if (k == key) return v;
    return {};
}

std::filesystem::path ClassesRootPath() { return ProfileFolder() / "ClassesRoot.ini"; }

}  // namespace

namespace {
// While the modules of the own installation load, a class the process has
// already (a host that links a control in) keeps its entry: the loaded
// copy would take its place with globals of its own.
std::atomic<bool> g_keepLoadedClasses{false};
// Whether the host asked for the controls of its own build or installation
// (FindOwnInstallationControls).
std::atomic<bool> g_ownModulesWanted{false};
}  // namespace

// Only sets the flag; the modules load when a later lookup misses. It has to be on before that
// lookup to have an effect.
void FindOwnInstallationControls(bool on) { g_ownModulesWanted = on; }

void RegisterControlClass(ControlClass cls)
{
    std::lock_guard<std::mutex> lock(TableMutex());
    // The key is copied first because cls is moved from below. Outside the loading of own modules,
    // a second registration under the same progId replaces the first.
    std::string key = cls.progId;
    if (g_keepLoadedClasses && Table().count(key)) return;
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

namespace {

// Loads, once per process, the control modules of the build or installation
// this library belongs to, so that their classes enter the table: a host
// that never ran the desktop program (the demo renderer, tools, tests in a
// fresh home) finds the controls of its own build without any record. The
// records are not written; the desktop program still registers the
// installation for the user.
void LoadOwnModules()
{
    // Tested before call_once, so a lookup made while the flag is off does not use up the single
    // run, and a host may still switch it on later.
    if (!g_ownModulesWanted) return;
    static std::once_flag once;
    std::call_once(once, [] {
        g_keepLoadedClasses = true;
        // The destructor clears the flag on every way out of the lambda, exceptions included; left
        // set, it would make later registrations of known classes be ignored.
        struct Reset {
            ~Reset() { g_keepLoadedClasses = false; }
        } reset;
        for (const std::string& module : OwnInstallationModules()) {
            // A module already in the process is not loaded a second time.
            if (::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) continue;
            if (!::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL)) {
                const char* why = ::dlerror();
                std::fprintf(stderr, "Vortana3D: the control module %s cannot be loaded: %s\n", module.c_str(),
                             why ? why : "unknown reason");
            }
        }
    });
}

}  // namespace

std::vector<std::string> OwnInstallationModules()
{
    // A list of one's own, as the desktop program takes it (set and empty:
    // none).
    if (const char* list = std::getenv("VORTANA3D_MODULE_LIST"))
        return *list ? ReadModuleList(list) : std::vector<std::string>{};
    // The function's own address tells which shared library holds this code, and that library's
    // folder is the place to search.
    const std::string self = ModulePathOf(reinterpret_cast<const void*>(&OwnInstallationModules));
    if (self.empty()) return {};
    const std::filesystem::path folder = std::filesystem::path(self).parent_path();
    // A build tree lists its modules beside this library; an installation
    // keeps them all in this library's own folder.
    std::error_code ec;
    const std::filesystem::path list = folder / "Vortana3D.modules";
    if (std::filesystem::is_regular_file(list, ec)) {
        // Entries that are missing or lack the registration entry are dropped here, whereas a list
        // named by the environment variable is returned as it stands.
        std::vector<std::string> modules;
        for (const std::string& m : ReadModuleList(list.string()))
            if (IsControlModuleFile(m)) modules.push_back(m);
        return modules;
    }
    return FindControlModules(folder.string());
}

std::unique_ptr<IDispatch> CreateControl(const std::string& progId, HRESULT* hr)
{
    HRESULT dummy = S_OK;
    // Lets the code below set a status whether or not the caller passed hr.
    HRESULT& status = hr ? *hr : dummy;
    // Returns a copy of the factory, so the lock is free again before the factory runs. A factory
    // may therefore use the registry itself, and unregistering the class meanwhile does not pull
    // the function away.
    auto lookup = [&]() -> std::function<std::unique_ptr<IDispatch>()> {
        std::lock_guard<std::mutex> lock(TableMutex());
        auto it = Table().find(progId);
        return it == Table().end() ? nullptr : it->second.create;
    };
    auto create = lookup();
    if (!create) {
        // The table missed, so the user's record is tried next. Loading a module is expected to
        // enter its classes in the table, which is why lookup runs again afterwards; no table lock
        // may be held during dlopen, since RegisterControlClass takes it.
        RegistrationRecord record;
        if (!ReadRegistration(progId, &record) || record.modulePath.empty()) {
            status = REGDB_E_CLASSNOTREG;
        } else {
            // Only an absolute path to a regular file is loaded; the record
            // is the user's own file, but a relative name would make dlopen
            // search the library path for something else.
            struct stat st {};
            if (record.modulePath[0] != '/' || ::stat(record.modulePath.c_str(), &st) != 0 ||
                !S_ISREG(st.st_mode)) {
                status = CO_E_DLLNOTFOUND;
            } else if (!::dlopen(record.modulePath.c_str(), RTLD_NOW | RTLD_LOCAL)) {
                // The module stays loaded for the life of the process: its
                // objects and registered classes point into it.
                status = CO_E_DLLNOTFOUND;
            } else {
                // Provisional: the module loaded, but whether it brought the class is known only
                // after the next lookup. If that and the own modules both miss, this is the status
                // the caller sees.
                status = REGDB_E_CLASSNOTREG;
            }
            create = lookup();
        }
        // No record, or one naming a module that is gone or does not hold
        // the class: the controls of this build or installation.
        if (!create) {
            LoadOwnModules();
            create = lookup();
        }
        if (!create) return nullptr;
    }
    // An exception from the factory does not reach the caller; it ends as a null object with
    // E_FAIL, the same as a factory that returns null.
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
    // Class ids are compared without regard to case, so hexadecimal digits in upper or lower case
    // match alike.
    auto same = [&](const std::string& id) { return ::strcasecmp(id.c_str(), classId.c_str()) == 0; };
    std::string progId;
    // An empty id is kept out of all three searches, because it would match any class or section
    // that has no class id.
    if (!classId.empty()) {
        std::lock_guard<std::mutex> lock(TableMutex());
        for (const auto& [name, cls] : Table())
            if (same(cls.classId)) { progId = name; break; }
    }
    if (progId.empty() && !classId.empty()) {
        // The lock ends with this block; CreateControl below reads the record through
        // ReadRegistration, which takes FileMutex again and would deadlock if it were still held.
        std::lock_guard<std::mutex> lock(FileMutex());
        for (const auto& [name, section] : ReadIni(RegistrationFilePath()))
            if (same(Get(section, "CLSID"))) { progId = name; break; }
    }
    if (progId.empty() && !classId.empty()) {
        // Runs before the table is locked, because the loading modules register their classes
        // under that same mutex.
        LoadOwnModules();
        std::lock_guard<std::mutex> lock(TableMutex());
        for (const auto& [name, cls] : Table())
            if (same(cls.classId)) { progId = name; break; }
    }
    if (progId.empty()) {
        if (hr) *hr = REGDB_E_CLASSNOTREG;
        return nullptr;
    }
    // The id is now resolved to a progId, and CreateControl does the loading and creating,
    // including for a class known only from the record file.
    return CreateControl(progId, hr);
}

std::string RegistrationFilePath() { return (ProfileFolder() / "ComRegistry.ini").string(); }

bool WriteRegistration(const RegistrationRecord& r)
{
    // The progId becomes the section header, so it is checked as a key; the other fields are
    // values and may hold brackets or equals signs.
    if (!Clean(r.progId, true)) return false;
    for (const std::string* s : {&r.classId, &r.typeName, &r.typeLibId, &r.version, &r.modulePath})
        if (!Clean(*s, false)) return false;
    std::string cats;
    for (const auto& c : r.categories) {
        // Categories are stored joined by commas, so a comma inside one would split it in two on
        // reading: "A" and "B" are stored as "A,B".
        if (!Clean(c, false) || c.find(',') != std::string::npos) return false;
        cats += (cats.empty() ? "" : ",") + c;
    }
    // Held from the read to the write, so two threads registering different classes cannot each
    // write back a store that lacks the other's record.
    std::lock_guard<std::mutex> lock(FileMutex());
    IniData data = ReadIni(RegistrationFilePath());
    Section s{{"CLSID", r.classId},       {"TypeName", r.typeName},  {"TypeLib", r.typeLibId},
              {"Version", r.version},     {"ModulePath", r.modulePath}, {"Categories", cats},
              {"MiscStatus", std::to_string(r.miscStatus)}};
    // An existing section is replaced whole, so keys it held beyond the ones listed here are lost.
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
    // Removes every section of that name, duplicates included. Removing a class that has no record
    // counts as success and leaves the file unwritten.
    std::erase_if(data, [&](const auto& e) { return e.first == progId; });
    if (data.size() == before) return true;
    return WriteIni(RegistrationFilePath(), data);
}

bool ReadRegistration(const std::string& progId, RegistrationRecord* r)
{
    std::lock_guard<std::mutex> lock(FileMutex());
    IniData data = ReadIni(RegistrationFilePath());
    // Without such a section the record is left as the caller passed it. When it is found, keys
    // missing from the section give empty fields.
    const Section* s = FindSection(data, progId);
    if (!s) return false;
    r->progId = progId;
    r->classId = Get(*s, "CLSID");
    r->typeName = Get(*s, "TypeName");
    r->typeLibId = Get(*s, "TypeLib");
    r->version = Get(*s, "Version");
    r->modulePath = Get(*s, "ModulePath");
    // A missing or non-numeric value gives 0.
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
    // The progId is carried out of the block so that the lock is released before ReadRegistration
    // takes it again.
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
        // Taken after emplace_back, because growing the vector may move its sections and
        // invalidate earlier pointers.
        s = &data.back().second;
    }
    // Descriptions are cut to 127 bytes: one of 200 keeps its first 127, and a shorter one is
    // stored whole.
    std::string text = description.substr(0, 127);
    bool found = false;
    for (auto& [k, v] : *s)
        if (k == categoryId) { v = text; found = true; }
    if (!found) s->emplace_back(categoryId, text);
    return WriteIni(RegistrationFilePath(), data);
}

// These values live in a separate file, ClassesRoot.ini, in one section "HKCR", so rewriting them
// never touches the class records. The same FileMutex serves both files.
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

// On false, value is left unchanged; an entry that exists but is empty returns true.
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
    // dladdr finds the loaded module whose mapping contains the address; an address in no module
    // gives an empty path.
    if (!::dladdr(address, &info) || !info.dli_fname) return {};
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(info.dli_fname, ec);
    // If the path cannot be resolved, the loader's own spelling is used, which may be relative.
    return ec ? std::string(info.dli_fname) : p.string();
}

// The anchor is any address inside the control's module; it decides which file is recorded as
// ModulePath. The text arguments must not be null, as they are assigned to strings.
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

// --- self-registration of an installation ------------------------------

namespace {

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size)
{
    size_t done = 0;
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped. End of
    // file before size bytes counts as failure, so callers never work on a partly filled buffer.
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, size - done,
                                  static_cast<off_t>(offset + done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Looks for a defined dynamic symbol by name in a 64-bit little-endian ELF
// shared object, through its section table.
bool DefinesDynamicSymbol(int fd, const char* wanted)
{
    Elf64_Ehdr eh{};
    if (!ReadAt(fd, 0, &eh, sizeof eh)) return false;
    // The fixed header checks allow the structures below to be read straight from the file.
    // Capping the section count at 4096 limits the table to 4096 * 64 = 262,144 bytes, whatever
    // the header claims.
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_type != ET_DYN || eh.e_shentsize != sizeof(Elf64_Shdr) ||
        eh.e_shnum == 0 || eh.e_shnum > 4096)
        return false;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (!ReadAt(fd, eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return false;
    // Counts the closing zero byte, so the comparison covers the whole name: for
    // "DllRegisterServer" it is 18 bytes, and a longer symbol that merely begins with it does not
    // match.
    const size_t wantedSize = std::strlen(wanted) + 1;
    for (const Elf64_Shdr& sh : sections) {
        // For a dynamic symbol table sh_link is the index of its string table, so it must be in
        // range before it is used.
        if (sh.sh_type != SHT_DYNSYM || sh.sh_link >= sections.size() || sh.sh_entsize != sizeof(Elf64_Sym)) continue;
        const Elf64_Shdr& strtab = sections[sh.sh_link];
        // The sizes come from the file, so both are limited to 64 MiB before any memory is
        // reserved for them.
        if (strtab.sh_size > (64u << 20) || sh.sh_size > (64u << 20)) return false;
        std::vector<char> names(strtab.sh_size);
        std::vector<Elf64_Sym> symbols(sh.sh_size / sizeof(Elf64_Sym));
        if (!ReadAt(fd, strtab.sh_offset, names.data(), names.size()) ||
            !ReadAt(fd, sh.sh_offset, symbols.data(), symbols.size() * sizeof(Elf64_Sym)))
            return false;
        for (const Elf64_Sym& sym : symbols) {
            // An undefined symbol is one the module imports, which does not make it a control
            // module. The bound on st_name also keeps the subtraction below from wrapping.
            if (sym.st_shndx == SHN_UNDEF || sym.st_name >= names.size()) continue;
            if (names.size() - sym.st_name >= wantedSize && std::memcmp(&names[sym.st_name], wanted, wantedSize) == 0)
                return true;
        }
    }
    return false;
}

// Resolves links and relative parts, so that two spellings of one file compare equal. The file
// must exist; otherwise the result is empty, which callers have to treat as no match.
std::string Canonical(const std::string& path)
{
    std::error_code ec;
    auto p = std::filesystem::canonical(path, ec);
    return ec ? std::string() : p.string();
}

}  // namespace

// Reads the symbol table instead of loading the file, so no code of a library that turns out not
// to be a control module is run.
bool IsControlModuleFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // fstat looks at the opened descriptor, so the type test and the symbol search concern the
    // same file even if the path is replaced meanwhile.
    const bool found = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && DefinesDynamicSymbol(fd, "DllRegisterServer");
    ::close(fd);
    return found;
}

std::vector<std::string> FindControlModules(const std::string& folder)
{
    std::vector<std::string> modules;
    std::error_code ec;
    // The error_code forms do not throw: a folder that cannot be read gives an empty list, and an
    // error midway ends the search with what was found so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // At least four characters are needed, so a file named just ".so" is passed over, as are
        // versioned names such as "a.so.1".
        if (name.size() < 4 || name.compare(name.size() - 3, 3, ".so") != 0) continue;
        if (IsControlModuleFile(it->path().string())) modules.push_back(it->path().string());
    }
    // Directory order is unspecified; sorting makes the load and registration order repeatable.
    std::sort(modules.begin(), modules.end());
    return modules;
}

std::vector<std::string> ReadModuleList(const std::string& listPath)
{
    std::vector<std::string> modules;
    std::ifstream in(listPath);
    // Relative entries count from the list's own folder, not the working directory: "../lib/a.so"
    // in a list in /opt/build becomes /opt/lib/a.so. The path is tidied as text only, so the file
    // need not exist.
    const std::filesystem::path base = std::filesystem::path(listPath).parent_path();
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::filesystem::path p(line);
        modules.push_back((p.is_absolute() ? p : base / p).lexically_normal().string());
    }
    return modules;
}

bool RegisterModuleFile(const std::string& path, std::string* error)
{
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    // The canonical path is also what the entry's origin is compared with below, so both sides
    // must be resolved the same way.
    const std::string module = Canonical(path);
    if (module.empty()) return fail("no such file");
    if (!IsControlModuleFile(module)) return fail("not a control module (no self-registration entry)");
    // The handle is not closed again, on failure either, so the module stays in the process along
    // with any classes it has registered.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return fail(std::string("cannot be loaded: ") + (why ? why : "unknown reason"));
    }
    using Register = HRESULT (*)();
    // dlsym on a handle also searches the libraries the module depends on, so finding the name
    // does not yet prove whose it is.
    auto reg = reinterpret_cast<Register>(::dlsym(handle, "DllRegisterServer"));
    // The entry must be the module's own, not one of a library it loads.
    Dl_info info{};
    if (!reg || !::dladdr(reinterpret_cast<void*>(reg), &info) || !info.dli_fname ||
        Canonical(info.dli_fname) != module)
        return fail("no self-registration entry of its own");
    const HRESULT hr = reg();
    if (FAILED(hr)) {
        // "0x", eight digits and the closing zero take 11 bytes, so the text fits.
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        std::string why = std::string("self-registration failed (") + code + ")";
        const std::string folder = ProfileFolder().string();
        // The folder is tested first, because an unwritable folder also makes writing the record
        // file fail and is the more useful reason to report.
        if (::access(folder.c_str(), W_OK) != 0)
            why += ": the profile folder " + folder + " cannot be written (" + std::strerror(errno) + ")";
        else if (hr == SELFREG_E_CLASS)
            why += ": the record file " + RegistrationFilePath() + " cannot be written";
        return fail(why);
    }
    return true;
}

std::vector<std::string> RegistrationFileProblems()
{
    std::vector<std::string> damaged;
    IniData data;
    {
        // The lock covers only the reading; the file checks below work on the copy and do not hold
        // up other threads.
        std::lock_guard<std::mutex> lock(FileMutex());
        data = ReadIni(RegistrationFilePath(), &damaged);
    }
    std::vector<std::string> problems;
    for (const auto& d : damaged) problems.push_back(RegistrationFilePath() + ": " + d + "; it is dropped");
    for (const auto& [name, section] : data) {
        const std::string module = Get(section, "ModulePath");
        // The category section holds no class, and a record without a module path names nothing
        // that could be missing.
        if (name == "Component Categories" || module.empty()) continue;
        struct stat st {};
        if (module[0] != '/' || ::stat(module.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            problems.push_back("the record of " + name + " names a missing module: " + module);
    }
    return problems;
}

SelfRegistrationReport RegisterInstallation(const std::vector<std::string>& modules, bool force)
{
    SelfRegistrationReport report;
    // Taken before any module registers, since a registration rewrites the record file and the
    // damaged lines would be gone by then.
    report.problems = RegistrationFileProblems();
    const bool damaged = std::any_of(report.problems.begin(), report.problems.end(), [](const std::string& p) {
        // Damaged lines are reported with the record file's path in front, missing modules with
        // "the record of", so the prefix tells them apart. Changing either text in
        // RegistrationFileProblems would break this test.
        return p.rfind(RegistrationFilePath(), 0) == 0;
    });
    // Holds the canonical paths of the modules already recorded, gathered in a block of its own
    // because the registrations below take FileMutex themselves.
    std::set<std::string> named;
    {
        std::lock_guard<std::mutex> lock(FileMutex());
        for (const auto& [name, section] : ReadIni(RegistrationFilePath()))
            if (const std::string m = Get(section, "ModulePath"); !m.empty()) named.insert(Canonical(m));
    }
    bool rewritten = false;
    for (const std::string& path : modules) {
        const std::string module = Canonical(path);
        // A recorded module that no longer exists puts an empty string in the set, so an empty
        // path must not count as named. It goes on to RegisterModuleFile, which reports it as
        // missing.
        if (!force && !module.empty() && named.count(module)) continue;
        std::string why;
        if (RegisterModuleFile(path, &why)) {
            report.registered.push_back(module);
            // WriteRegistration reads and rewrites the whole file, which drops the damaged lines
            // as well, so the separate repair below is then left out.
            rewritten = true;
        } else {
            report.failed.emplace_back(path, why);
        }
    }
    // A damaged file is written again in its clean form even when every
    // module was named already: what could be read is kept.
    if (damaged && !rewritten) {
        std::lock_guard<std::mutex> lock(FileMutex());
        // Read again instead of reusing earlier data, and under the same lock as the write, so
        // records added since the first read are kept.
        const IniData data = ReadIni(RegistrationFilePath());
        if (!WriteIni(RegistrationFilePath(), data))
            report.failed.emplace_back(RegistrationFilePath(), "the repaired record file cannot be written");
    }
    return report;
}

}  // namespace vortana::com
