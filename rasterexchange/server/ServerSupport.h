// Settings, the server's own log and the message-box hook of the raster
// exchange server library.
#pragma once

#include <functional>

#include "CString.h"

#if defined(__GNUC__)
#define PLXSVR2_API __attribute__((visibility("default")))
#else
#define PLXSVR2_API
#endif

namespace plx {

// Settings of the library (profile/PLXsvr2.ini, section [Settings]). The
// built-in values of the original become the defaults; none of them is
// ever written to a log.
CString DatabasePassword();     // key DatabasePassword
CString MasterUserText();       // key MasterUser (compared as a number)
CString MasterPasswordText();   // key MasterPassword (compared as a number)
CString DefaultLoginWord();     // key DefaultLoginWord: what empty credentials stand for
CString SettingsFilePath();

// Appends one dated line to logs/PLXsvr2.log.
void ServerLog(const char* text);

// Message boxes shown by the library go through one hook; without one the
// text is logged and the default answer returned.
using MessageBoxHook = std::function<int(const char* text, const char* caption, unsigned type, int defaultAnswer)>;
PLXSVR2_API void SetMessageBoxHook(MessageBoxHook hook);
int MessageBox(const char* text, const char* caption, unsigned type, int defaultAnswer);

// The integer a text reads as: leading blanks, an optional sign, decimal
// digits; reading stops at the first other character (0 when none).
long long LeadingInteger(const char* text);

}  // namespace plx
