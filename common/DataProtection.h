// Protection of short secrets (saved passwords) for the current user: the
// text is sealed with AES-256-GCM under a random key kept in a file of the
// user's profile folder that only the user may read. The sealed form is
// hexadecimal digits, so it fits in a line of any text file.
#pragma once

#include "CString.h"

namespace vortana {

// The sealed form of the text, or false when no key can be had.
bool ProtectText(const CString& plain, CString* sealedHex);

// The text back from its sealed form. False, and the output emptied, when the
// input is not a sealed form made with this user's key (damaged, foreign or
// plain text): such a value is never taken as the secret itself.
bool UnprotectText(const CString& sealedHex, CString* plain);

}  // namespace vortana
