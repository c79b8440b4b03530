// The save-as dialog's side in the library: the path it rebuilds from the
// chosen type, the cutting of the AIMA header fields it edits (the settings
// themselves are those of the AIMA writers), and the call into the
// registered dialog (the library itself has no user interface).
#pragma once

#include <string>

#include "CString.h"

namespace qzimage {

// The file extension (with its dot) of a type code: ".tif" for 4 and for
// every code without an entry of its own.
const char* SaveExtension(int code);

// directory + "/" + title + the type's extension.
CString RebuildSavePath(const CString& chosen, int code);

// Cut to n characters and padded with spaces to n.
std::string CutAndPad(const std::string& text, size_t n);

}  // namespace qzimage
