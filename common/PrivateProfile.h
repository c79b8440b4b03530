// Keyed text settings in ini files: one value per "key=value" line under a
// "[section]" header. Reads and writes leave every other section, key and
// comment of the file as it was; sections and keys match without regard to
// case. Files are read as UTF-8 when valid, else as Windows-1252.
#pragma once

#include "CString.h"

namespace vortana {

// The value of the key, cut to bufferSize - 1 characters (the room a
// caller's buffer of bufferSize characters leaves for the terminator), or
// the default when the file, the section or the key is missing. Blanks
// around the value and one pair of enclosing quotes are dropped.
CString ProfileReadString(const char* file, const char* section, const char* key, const char* defaultValue,
                          int bufferSize = 8191);

// Writes the key, creating the file and the section when missing; the file is
// replaced in one rename, so a reader never sees half of it. A value holding a
// line break is written as it is (the reader then sees its first line only).
// False when the file cannot be written.
bool ProfileWriteString(const char* file, const char* section, const char* key, const char* value);

}  // namespace vortana
