// Opening a document or an address with the user's program for it.
#pragma once

#include "CString.h"
#include "PluginApi.h"

namespace plugin {

// An address of a web server: "http://" or "https://", in any case. Project
// addresses, place-name archives and links are told from local paths by it.
PLUGIN_API bool IsWebAddress(const char* text);

// Runs the opener on the path or address: "xdg-open", or the program that
// the "Opener" key of the control's profile names. The path is handed over
// as one argument, never through a shell; only an existing file or an
// http/https address is opened. False when nothing was started. The show
// command has no meaning here and is ignored.
PLUGIN_API bool OpenWithRegisteredProgram(const char* path, int showCommand = 1);

}  // namespace plugin
