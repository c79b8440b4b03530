// A module that knows the catalogue control only by its ProgID or class id.
#include "ControlRegistry.h"

extern "C" __attribute__((visibility("default"))) IDispatch* CreatorMake(const char* progId, HRESULT* hr)
{
    return vortana::com::CreateControl(progId, hr).release();
}

extern "C" __attribute__((visibility("default"))) IDispatch* CreatorMakeByClassId(const char* classId, HRESULT* hr)
{
    return vortana::com::CreateControlByClassId(classId, hr).release();
}
