// How the file dialog reads the class library's arguments: the flag bits the
// callers pass and the "name|patterns|...||" filter form.
#pragma once

#include <string>

namespace filedialog {

enum Flags : unsigned {
    kReadOnly = 0x1,          // the read-only check box starts ticked
    kOverwritePrompt = 0x2,   // saving over a file asks first
    kHideReadOnly = 0x4,      // no read-only check box
    kPathMustExist = 0x800,   // the folder of the name must exist
    kFileMustExist = 0x1000,  // opening: the file must exist
};

struct Options {
    bool confirmOverwrite = false;
    bool pathMustExist = false;
    bool fileMustExist = false;
};

Options OptionsFromFlags(unsigned flags);

// "Text|*.a|All|*.b;*.c||" -> "Text (*.a);;All (*.b *.c)". A name without
// its patterns (an unbalanced filter) is dropped.
std::string QtFilterFromMfc(const std::string& filter);

// The path a typed name stands for in folder: absolute names as typed,
// others joined to the folder; a name without an extension gets the
// default one (when given), as the dialog's answer would.
std::string ResolveTypedName(const std::string& folder, const std::string& typed, const std::string& defaultExtension);

}  // namespace filedialog
