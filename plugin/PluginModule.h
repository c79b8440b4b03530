// The module of the main control: its two classes in the process's control
// table, self-registration and the component-category helpers.
#pragma once

#include <string>

#include "Dispatch.h"

extern "C" {
VORTANA_COM_API HRESULT DllRegisterServer();
VORTANA_COM_API HRESULT DllUnregisterServer();
}

namespace plugin {

// The registry-like key of the type library record.
VORTANA_COM_API std::string TypeLibKey();
// Registers a category with its description (cut to 127 characters).
VORTANA_COM_API HRESULT CreateComponentCategory(const std::string& categoryId, const std::string& description);
// The description as it is stored: at most 127 characters (not bytes).
VORTANA_COM_API std::string CategoryDescription(const std::string& description);

constexpr const char* kCatScripting = "{7DD95801-9882-11CF-9FA9-00AA006C42C4}";
constexpr const char* kCatInitializing = "{7DD95802-9882-11CF-9FA9-00AA006C42C4}";

}  // namespace plugin
