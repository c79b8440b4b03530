#include "SelfRegistration.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "HostIni.h"

namespace fs = std::filesystem;

std::vector<std::string> InstallationModules(const std::string& programFolder)
{
    std::error_code ec;
    const fs::path folder(programFolder);
    const fs::path list = folder / kModuleListName;
    if (fs::is_regular_file(list, ec)) {
        // The list names every library of the build; only the control
        // modules among them register. A listed file that is gone stays, so
        // that it is named as one that cannot be registered.
        std::vector<std::string> modules;
        for (const std::string& m : vortana::com::ReadModuleList(list.string()))
            if (!fs::exists(m, ec) || vortana::com::IsControlModuleFile(m)) modules.push_back(m);
        return modules;
    }
    return vortana::com::FindControlModules((folder / ".." / "lib" / "vortana3d").lexically_normal().string());
}

namespace {

// The folder of the modules registered (their common folder, usually one).
std::string RegisteredFolder(const vortana::com::SelfRegistrationReport& report)
{
    std::set<std::string> folders;
    for (const std::string& m : report.registered) folders.insert(fs::path(m).parent_path().string());
    if (folders.size() == 1) return *folders.begin();
    return folders.empty() ? std::string("this installation") : std::to_string(folders.size()) + " folders";
}

}  // namespace

vortana::com::SelfRegistrationReport RegisterOwnInstallation()
{
    // A list of one's own (tests that put a control of theirs under the main
    // control's name, or an empty list: register nothing).
    std::vector<std::string> modules;
    if (const char* list = std::getenv("VORTANA3D_MODULE_LIST"))
        modules = *list ? vortana::com::ReadModuleList(list) : std::vector<std::string>{};
    else
        modules = InstallationModules(HostProgramFolder().str());
    const auto report = vortana::com::RegisterInstallation(modules);
    // Records that named a module gone from its place and that this start
    // wrote again (a moved installation) are no problem any more: one line
    // says so. Damage of the file and records still naming a missing module
    // are told each.
    const std::vector<std::string> after = vortana::com::RegistrationFileProblems();
    const std::set<std::string> remaining(after.begin(), after.end());
    const std::string file = vortana::com::RegistrationFilePath();
    size_t mended = 0;
    for (const std::string& problem : report.problems) {
        if (problem.rfind(file, 0) != 0 && !remaining.count(problem)) {
            ++mended;
            continue;
        }
        std::fprintf(stderr, "Vortana3D: %s\n", problem.c_str());
    }
    if (mended > 0)
        std::fprintf(stderr, "Vortana3D: the installation has moved: %zu control%s registered again from %s\n", mended,
                     mended == 1 ? "" : "s", RegisteredFolder(report).c_str());
    for (const auto& [module, why] : report.failed)
        std::fprintf(stderr, "Vortana3D: the control module %s cannot be registered: %s\n", module.c_str(),
                     why.c_str());
    std::fflush(stderr);
    return report;
}
