// A module holding one small control; loading it registers the class.
#include "ControlRegistry.h"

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

struct Registrar {
    Registrar()
    {
        vortana::com::RegisterControlClass(
            {"VORTANATEST.TestCtrl.1", "{00000000-0000-0000-0000-000000000001}",
             [] { return std::unique_ptr<IDispatch>(new CTestControl); }});
    }
} g_registrar;

}  // namespace
