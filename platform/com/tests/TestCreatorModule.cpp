// A module that knows a control only by its ProgID.
#include "ControlRegistry.h"

extern "C" __attribute__((visibility("default"))) IDispatch* CreatorMake(const char* progId, HRESULT* hr)
{
    return vortana::com::CreateControl(progId, hr).release();
}
