// A module holding one small control; loading it registers the class.
#include "ControlRegistry.h"
#include "WindowedControl.h"

namespace {

class CTestControl : public CDispatchTable {
public:
    CTestControl()
    {
        AddProperty(1, "Value", [this](auto&, COleVariant* r) { *r = COleVariant(m_value); return S_OK; },
                    [this](std::vector<DispArg>& a, COleVariant*) {
                        return DispArgToLong(a[0], &m_value) ? S_OK : DISP_E_TYPEMISMATCH;
                    });
    }

private:
    long m_value = 17;
};

// A control that takes a window from its host: it keeps the site it was
// given (never touched: the tests pass a token) and answers it as property 1.
class CTestWindowedControl : public CDispatchTable, public vortana::com::IWindowedControl {
public:
    CTestWindowedControl()
    {
        AddProperty(1, "Site", [this](auto&, COleVariant* r) {
            r->vt = VT_I8;
            r->llVal = static_cast<int64_t>(reinterpret_cast<intptr_t>(m_site));
            return S_OK;
        }, nullptr);
    }
    bool AttachWindow(QWidget* site) override
    {
        if (m_site || !site) return false;
        m_site = site;
        return true;
    }

private:
    QWidget* m_site = nullptr;
};

struct Registrar {
    Registrar()
    {
        vortana::com::RegisterControlClass(
            {"VORTANATEST.TestCtrl.1", "{00000000-0000-0000-0000-000000000001}",
             [] { return std::unique_ptr<IDispatch>(new CTestControl); }});
        vortana::com::RegisterControlClass(
            {"VORTANATEST.WindowedCtrl.1", "{00000000-0000-0000-0000-000000000002}",
             [] { return std::unique_ptr<IDispatch>(new CTestWindowedControl); }});
    }
} g_registrar;

}  // namespace
