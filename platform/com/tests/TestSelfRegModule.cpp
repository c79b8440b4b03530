// A module holding one control with a self-registration entry, as the
// controls of an installation have.
#include "ControlRegistry.h"

namespace {

class CSelfRegControl : public CDispatchTable {
public:
    static constexpr const char* kProgId = "VORTANATEST.SelfReg.1";
    static constexpr const char* kClassId = "{00000000-0000-0000-0000-0000000000A1}";
};

vortana::com::ControlClassRegistrar<CSelfRegControl> g_registrar;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    return vortana::com::RegisterSingleControl(reinterpret_cast<const void*>(&DllRegisterServer),
                                               CSelfRegControl::kProgId, CSelfRegControl::kClassId,
                                               "Self-registering test control");
}
