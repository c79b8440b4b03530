// Loading this library installs the conversion library's dialogs.
#include "CalculatorDlg.h"
#include "ConversionDlg.h"
#include "QzconvDialogs.h"
#include "SystemDefineDlg.h"
#include "SystemSelectDlg.h"

#include <QApplication>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// The platform an application of ours can be made on, probed beforehand:
// Qt ends the whole process when its platform cannot be opened. Answers
// false when there is none; platform is left empty when Qt is to follow
// QT_QPA_PLATFORM itself.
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

// A caller without a QApplication gets one for the length of the dialog.
// Without a display that answers, no application is made at all.
class AppGuard {
public:
    AppGuard()
    {
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
            m_ok = true;
            return;
        }
        std::string platform;
        if (QCoreApplication::instance() || !ChoosePlatform(platform)) return;
        // Qt keeps argc and argv for the application's life.
        static int argc;
        static std::string storage[3];
        static char* argv[4];
        storage[0] = "Qzconv";
        argc = 1;
        if (!platform.empty()) {
            storage[1] = "-platform";
            storage[2] = platform;
            argc = 3;
        }
        for (int k = 0; k < argc; ++k) argv[k] = storage[k].data();
        argv[argc] = nullptr;
        m_own = std::make_unique<QApplication>(argc, argv);
        m_ok = true;
    }
    bool Ok() const { return m_ok; }

private:
    std::unique_ptr<QApplication> m_own;
    bool m_ok = false;
};

int SelectSystem(int presetFamily, int presetSystem, int* chosen)
{
    AppGuard app;
    if (!app.Ok()) return 0;
    CSystemSelectDlg dlg(presetFamily, presetSystem, QApplication::activeWindow());
    if (dlg.exec() != QDialog::Accepted) return 0;
    if (chosen) *chosen = dlg.ChosenId();
    return 1;
}

int DefineSystem(void* system)
{
    AppGuard app;
    if (!app.Ok() || !system) return 0;
    auto* s = static_cast<qzconv::CSystem*>(system);
    CSystemDefineDlg dlg(*s, QApplication::activeWindow());
    if (dlg.exec() != QDialog::Accepted) return 0;
    *s = dlg.System();
    return 1;
}

int DefineConversion(void* conversion)
{
    AppGuard app;
    if (!app.Ok() || !conversion) return 0;
    auto* c = static_cast<qzconv::CConversion*>(conversion);
    CConversionDefineDlg dlg(*c, QApplication::activeWindow());
    if (dlg.exec() != QDialog::Accepted) return 0;
    *c = dlg.Conversion();
    return 1;
}

int Calculator()
{
    AppGuard app;
    if (!app.Ok()) return 0;
    CCalculatorDlg dlg(QApplication::activeWindow());
    dlg.exec();
    return 1;
}

const QzconvDialogProviders kProviders = {&SelectSystem, &DefineSystem, &DefineConversion, &Calculator};

const bool g_installed = (Qzconv_SetDialogProviders(&kProviders), true);

}  // namespace

extern "C" __attribute__((visibility("default"))) void QzconvUi_Install()
{
    (void)g_installed;
    Qzconv_SetDialogProviders(&kProviders);
}
