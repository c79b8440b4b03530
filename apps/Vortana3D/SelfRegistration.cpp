#include "SelfRegistration.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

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
    for (const std::string& problem : report.problems) std::fprintf(stderr, "Vortana3D: %s\n", problem.c_str());
    for (const auto& [module, why] : report.failed)
        std::fprintf(stderr, "Vortana3D: the control module %s cannot be registered: %s\n", module.c_str(),
                     why.c_str());
    std::fflush(stderr);
    return report;
}
