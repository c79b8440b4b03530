/*
 * Resolves the Oracle client functions from a shared library with dlopen and dlsym and hands out
 * one table for the whole process. The mutex covers both the table and its flag, so threads that
 * ask at the same time load the library once.
 */
#include "OciLibrary.h"

#include <dlfcn.h>

#include <fstream>
#include <mutex>

#include "DateTime.h"
#include "Home.h"
#include "PrivateProfile.h"

namespace orx {
namespace {

std::mutex g_mutex;
OciApi g_api;
bool g_loaded = false;

void LogLoadFailure(const std::string& text)
{
    std::ofstream log(vortana::LogFilePath("oci.log"), std::ios::app);
    log << COleDateTime::GetCurrentTime().Format("%Y-%m-%d %H:%M:%S").operator const char*() << " " << text << "\n";
}

}  // namespace

const OciApi* OciFunctions()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_loaded) return &g_api;
    const std::string ini = (vortana::ProfileFolder() / "oci.ini").string();
    const CString name = vortana::ProfileReadString(ini.c_str(), "Client", "Library", "libclntsh.so");
    void* library = ::dlopen(name.operator const char*(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        LogLoadFailure("Oracle client library not loaded: " + std::string(why ? why : name.operator const char*()));
        return nullptr;
    }
    // Filled locally and copied to g_api only when each symbol was found, so a library that lacks
    // one function leaves the shared table as it was. Closing the library on that path makes the
    // pointers gathered so far useless, and they go with the local table.
    OciApi api{};
#define VORTANA_OCI_RESOLVE(fn)                                                                 \
    {                                                                                           \
        void* symbol = ::dlsym(library, #fn);                                                   \
        if (!symbol) {                                                                          \
            LogLoadFailure("Oracle client library " + std::string(name.operator const char*()) + " lacks " #fn); \
            ::dlclose(library);                                                                 \
            return nullptr;                                                                     \
        }                                                                                       \
        api.fn = reinterpret_cast<decltype(api.fn)>(symbol);                                    \
    }
    VORTANA_OCI_FUNCTIONS(VORTANA_OCI_RESOLVE)
#undef VORTANA_OCI_RESOLVE
    g_api = api;
    // On this path the handle is left open on purpose: the pointers in g_api are valid only while
    // the library stays loaded.
    g_loaded = true;
    return &g_api;
}

}  // namespace orx
