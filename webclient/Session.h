// The pieces of the session-based map API that read answers and send long
// texts, open to the tests.
#pragma once

#include <string>
#include <vector>

#include "Collections.h"

namespace qzweb {

// The answer's lines (a line feed ends one; a line of more than 1022
// characters goes on as further lines; every other byte is kept), without
// the first skip lines and then keeping every step-th line from the first.
void ReadReplyLines(const CByteArray& reply, int skip, int step, std::vector<std::string>* lines);
// The first line as a signed number; 0 when there is none.
long ReadReplyNumber(const CByteArray& reply);
// The answer's first byte is '1'.
bool IsReplyOk(const CByteArray& reply);
// A text made ready for the chunked commands: blank, '"', '#', '$' and '&'
// become percent escapes; nothing else changes.
std::string EscapeChunkText(const char* text);
// Read an answer into the library's themes (appended; false when it ends
// inside a theme) or into its last identify (false for a first line other
// than 1 or an answer that ends early).
bool ParseThemesInfo(const CByteArray& reply);
bool ParseIdentifyResult(const CByteArray& reply);
// Back to the state of a freshly loaded library.
void ResetSessionState();

}  // namespace qzweb
