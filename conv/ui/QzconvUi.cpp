// Loading this library installs the conversion library's dialogs.
#include "CalculatorDlg.h"
#include "ConversionDlg.h"
#include "QzconvDialogs.h"
#include "SystemDefineDlg.h"
#include "SystemSelectDlg.h"
#include "DisplayProbe.h"

#include <QApplication>

#include <memory>
#include <string>

namespace {

// A caller without a QApplication gets one for the length of the dialog.
// Without a display that answers, no application is made at all.
class AppGuard {
public:
    // Leaves m_ok false when a QCoreApplication exists that is no QApplication, because a process
    // can hold just one application object and widgets need the latter.
    AppGuard()
    {
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
            m_ok = true;
            return;
        }
        std::string platform;
        if (QCoreApplication::instance() || !qzconvui::ChoosePlatform(platform)) return;
        // Qt keeps argc and argv for the application's life.
        static int argc;
        // Static as well, because argv points into these strings. A later guard can refill them,
        // since the earlier guard's application is gone by then.
        static std::string storage[3];
        static char* argv[4];
        storage[0] = "Qzconv";
        argc = 1;
        if (!platform.empty()) {
            storage[1] = "-platform";
            storage[2] = platform;
            argc = 3;
        }
        // Pointers are taken after the strings are assigned, as assignment may move their buffers.
        // At most three arguments are set, leaving argv[3] for the terminating null.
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
    // Declared before the dialog in each of these functions, so that the dialog is destroyed
    // before the application it needs.
    AppGuard app;
    if (!app.Ok()) return 0;
    CSystemSelectDlg dlg(presetFamily, presetSystem, QApplication::activeWindow());
    if (dlg.exec() != QDialog::Accepted) return 0;
    if (chosen) *chosen = dlg.ChosenId();
    return 1;
}

// The pointer must refer to a qzconv::CSystem. The dialog edits its own copy, so cancelling leaves
// the caller's object unchanged.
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

// The entries are positional and must follow the member order of QzconvDialogProviders.
const QzconvDialogProviders kProviders = {&SelectSystem, &DefineSystem, &DefineConversion, &Calculator};

// The comma expression makes the call during static initialisation, which is what registers the
// dialogs on load.
const bool g_installed = (Qzconv_SetDialogProviders(&kProviders), true);

}  // namespace

extern "C" __attribute__((visibility("default"))) void QzconvUi_Install()
{
    (void)g_installed;
    Qzconv_SetDialogProviders(&kProviders);
}
