// Registers the controls of module files for this user, as an installer
// does: each module is loaded and runs its self-registration.
//   vortana3d-regsvr MODULE...     the modules named
//   vortana3d-regsvr --all DIR     every control module in DIR (not its
//                                  sub-folders), e.g. an installation's
//                                  lib/vortana3d
// Each module that cannot be registered is named on standard error with
// the reason; the status is 1 when any could not, 2 for a wrong call.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ControlRegistry.h"

namespace {
int Usage(const char* self)
{
    std::fprintf(stderr, "usage: %s MODULE...\n       %s --all DIR\n", self, self);
    return 2;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage(argv[0]);
    std::vector<std::string> modules;
    if (std::strcmp(argv[1], "--all") == 0) {
        if (argc != 3) return Usage(argv[0]);
        modules = vortana::com::FindControlModules(argv[2]);
        if (modules.empty()) {
            std::fprintf(stderr, "%s: no control modules in %s\n", argv[0], argv[2]);
            return 1;
        }
    } else {
        for (int i = 1; i < argc; ++i) modules.emplace_back(argv[i]);
    }
    for (const std::string& problem : vortana::com::RegistrationFileProblems())
        std::fprintf(stderr, "%s: %s\n", argv[0], problem.c_str());
    const auto report = vortana::com::RegisterInstallation(modules, /*force=*/true);
    for (const auto& [module, why] : report.failed)
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], module.c_str(), why.c_str());
    return report.failed.empty() ? 0 : 1;
}
