// The process-wide list of messages that the terrain library's operations
// leave when they fail, read by the viewer to show them. Guarded by a mutex:
// the viewer loads terrain on background threads.
#pragma once

#include <string>
#include <vector>

#include "CString.h"
#include "TinExport.h"

QZTIN2_API void Errors_Reset();
QZTIN2_API void Errors_Add(const char* text);
QZTIN2_API int Errors_GetNumber();
// "" for an index outside the list.
QZTIN2_API CString Errors_GetString(int i);

// While one lives on a thread, the messages that thread adds go to `into`
// instead of the list, so that work spread over threads can add them later
// in the order a single thread would have. Nests: the one before comes back
// when it ends.
class QZTIN2_API ErrorsDeferred {
public:
    explicit ErrorsDeferred(std::vector<std::string>* into);
    ~ErrorsDeferred();
    ErrorsDeferred(const ErrorsDeferred&) = delete;
    ErrorsDeferred& operator=(const ErrorsDeferred&) = delete;

private:
    std::vector<std::string>* m_before;
};
