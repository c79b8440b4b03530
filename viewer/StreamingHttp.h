// The HTTP transfer shared by the downloaders and the direct fetch: one GET
// on a libcurl handle, the body streamed into a byte array in pieces of a
// chosen size, the time-outs and body bound of the process's HTTP settings,
// certificates and host names checked.
#pragma once

#include <cstddef>
#include <string>

#include "Collections.h"
#include "Thread.h"

namespace streaming {

struct TransferOutcome {
    int curlCode = 0;        // CURLcode of the transfer
    long status = 0;         // HTTP status of the last reply, 0 without one
    std::string headers;     // raw header lines of the last reply, CR LF ended
    bool tooLarge = false;   // the body passed the bound of the settings
};

// `handle` is a CURL*; its options are set again on each call (connections
// stay cached in it). `thread` (may be null) is throttled before each piece.
TransferOutcome Get(void* handle, const char* url, const char* userAgent, CByteArray* body, size_t pieceSize,
                    CThread* thread);

// CURLE_OK and CURLE_PARTIAL_FILE, for the callers' mapping.
bool IsOk(const TransferOutcome& outcome);
bool IsPartialBody(const TransferOutcome& outcome);

}  // namespace streaming
