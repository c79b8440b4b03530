// Whether a display answers before Qt is asked to open it.
#include "DisplayProbe.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qzconvui {

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Whether an X server answers on $DISPLAY. The client library is loaded
// only for the probe: Qt's own X platform needs it anyway, and without it
// there is no X display to use.
bool XReachable()
{
    if (Env("DISPLAY").empty()) return false;
    void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb) return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool ok = false;
    if (connect && hasError && disconnect) {
        void* c = connect(nullptr, nullptr);
        // A failed connection is still an object to release.
        if (c) {
            ok = hasError(c) == 0;
            disconnect(c);
        }
    }
    ::dlclose(xcb);
    return ok;
}

// Whether a Wayland compositor listens on its socket.
bool WaylandReachable()
{
    std::string name = Env("WAYLAND_DISPLAY");
    if (name.empty()) name = "wayland-0";
    std::string path = name;
    if (name.front() != '/') {
        const std::string runtime = Env("XDG_RUNTIME_DIR");
        if (runtime.empty()) return false;
        path = runtime + "/" + name;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

bool ChoosePlatform(std::string& platform)
{
    platform.clear();
    const std::string asked = Env("QT_QPA_PLATFORM");
    if (!asked.empty()) {
        // A list tried in order, each name possibly with options after ':'.
        size_t from = 0;
        while (from <= asked.size()) {
            const size_t end = std::min(asked.find(';', from), asked.size());
            const std::string entry = asked.substr(from, end - from);
            const std::string base = entry.substr(0, entry.find(':'));
            from = end + 1;
            if (base.empty()) continue;
            if (base == "xcb") {
                if (XReachable()) return true;
            } else if (base.rfind("wayland", 0) == 0) {
                if (WaylandReachable()) return true;
            } else {
                return true;  // offscreen, minimal, vnc, eglfs...: nothing to reach
            }
        }
        return false;
    }
    if (XReachable()) platform = "xcb";
    else if ((!Env("WAYLAND_DISPLAY").empty() || Env("XDG_SESSION_TYPE") == "wayland") && WaylandReachable())
        platform = "wayland";
    return !platform.empty();
}


}  // namespace qzconvui
