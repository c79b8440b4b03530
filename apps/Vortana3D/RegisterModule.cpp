// Registers the controls of a module file for this user, as an installer
// does: loads the module and runs its self-registration.
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>

#include "Dispatch.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    std::error_code ec;
    const std::filesystem::path module = std::filesystem::absolute(argv[1], ec);
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "%s: %s\n", argv[1], ::dlerror());
        return 1;
    }
    using Register = HRESULT (*)();
    auto reg = reinterpret_cast<Register>(::dlsym(handle, "DllRegisterServer"));
    if (!reg) {
        std::fprintf(stderr, "%s: no self-registration\n", argv[1]);
        return 1;
    }
    const HRESULT hr = reg();
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s: registration failed (0x%08X)\n", argv[1], static_cast<unsigned>(hr));
        return 1;
    }
    return 0;
}
