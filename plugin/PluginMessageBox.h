// Every message box of the main control goes through the widgets' skinned
// message box; tests and headless runs script it here.
#pragma once

#include <functional>

#include "CString.h"
#include "PluginApi.h"

class QWidget;

namespace plugin {

// When set, every message box of the module (the zip library's included)
// goes to the hook with its text, title and style and answers what the hook
// answers, showing nothing. An empty function unsets it.
using MessageBoxHook = std::function<int(const CString& text, const CString& caption, int style)>;
PLUGIN_API void SetMessageBoxHook(MessageBoxHook hook);

}  // namespace plugin
