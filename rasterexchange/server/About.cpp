// The about program: found beside this library's own file and started with
// an argument vector (no shell), not waited for.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "PLXsvr2.h"

extern char** environ;

namespace {

std::string ownLibraryPath()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&PLXsvr2_About), &info) || !info.dli_fname) return std::string();
    std::error_code ec;
    const auto p = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : p.string();
}

}  // namespace

extern "C" void PLXsvr2_About()
{
    const std::string library = ownLibraryPath();
    if (library.empty()) return;
    const std::string program = (std::filesystem::path(library).parent_path() / "Qzabout").string();
    if (access(program.c_str(), X_OK) != 0) return;
    const std::string argument = library + "#Pellix";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;
    // Not waited for by the caller; a detached reaper keeps it from lingering
    // as a zombie once it ends.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
}
