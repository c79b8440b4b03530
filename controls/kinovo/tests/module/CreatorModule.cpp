// A module that knows the video compression control only by its class id or
// ProgID and drives it by dispatch id, as the main control's wrapper does.
#include "ControlRegistry.h"

extern "C" __attribute__((visibility("default"))) IDispatch* CreatorMake(const char* progId, HRESULT* hr)
{
    return vortana::com::CreateControl(progId, hr).release();
}

extern "C" __attribute__((visibility("default"))) IDispatch* CreatorMakeByClassId(const char* classId, HRESULT* hr)
{
    return vortana::com::CreateControlByClassId(classId, hr).release();
}

// Read, write, reset, write again and choose, each by its dispatch id.
// Answers 0 when every call behaved as a wrapper expects, else the step
// that did not.
extern "C" __attribute__((visibility("default"))) int CreatorDrive(IDispatch* control, const char* in,
                                                                   const char* out, const char* emptied)
{
    COleVariant r;
    if (control->CallMethod(3, {DispArg(COleVariant(in))}, &r) != S_OK || r.vt != VT_BOOL || !r.boolVal) return 10;
    if (control->CallMethod(4, {DispArg(COleVariant(out))}, &r) != S_OK || r.vt != VT_BOOL || !r.boolVal) return 11;
    if (control->CallMethod(1, {}, &r) != S_OK) return 12;
    if (control->CallMethod(4, {DispArg(COleVariant(emptied))}, &r) != S_OK || !r.boolVal) return 13;
    if (control->CallMethod(2, {}, &r) != S_OK || r.vt != VT_BOOL || r.boolVal) return 14;
    return 0;
}
