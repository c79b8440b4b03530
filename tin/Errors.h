// The process-wide list of messages that the terrain library's operations
// leave when they fail, read by the viewer to show them. Guarded by a mutex:
// the viewer loads terrain on background threads.
#pragma once

#include "CString.h"
#include "TinExport.h"

QZTIN2_API void Errors_Reset();
QZTIN2_API void Errors_Add(const char* text);
QZTIN2_API int Errors_GetNumber();
// "" for an index outside the list.
QZTIN2_API CString Errors_GetString(int i);
