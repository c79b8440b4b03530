// The save-as dialog's side in the library: the process-wide AIMA header
// settings it edits, the path it rebuilds from the chosen type, and the call
// into the registered dialog (the library itself has no user interface).
#pragma once

#include <string>

#include "CString.h"

namespace qzimage {

struct AimaHeaderSettings {
    int referenceSystem = 1;  // 1..5: UTM32, UTM33, GB9 (west), GB15 (east), CS
    std::string identifier;   // 8 characters once saved through the dialog
    std::string istatCode;    // 11
    std::string belfioreCode; // 5
};

// The settings the AIMA writers read. One save dialog at a time.
AimaHeaderSettings& AimaSettings();

// The file extension (with its dot) of a type code: ".tif" for 4 and for
// every code without an entry of its own.
const char* SaveExtension(int code);

// directory + "/" + title + the type's extension.
CString RebuildSavePath(const CString& chosen, int code);

// Cut to n characters and padded with spaces to n.
std::string CutAndPad(const std::string& text, size_t n);

}  // namespace qzimage
