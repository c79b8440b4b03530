// Keyed text settings in ini files: one value per "key=value" line under a
// "[section]" header. Reads and writes leave every other section, key and
// comment of the file as it was; sections and keys match without regard to
// case. Files are read as UTF-8 when valid, else as Windows-1252.
#pragma once

#include <string>
#include <utility>
#include <vector>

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
// False when the file cannot be written, and when it exists but cannot be
// read (the write would lose its other keys): the file is then left as it
// was.
bool ProfileWriteString(const char* file, const char* section, const char* key, const char* value);

// The same for several keys of one section, in order, with one rewrite of
// the file: all of them are written, or (false) none.
bool ProfileWriteStrings(const char* file, const char* section,
                         const std::vector<std::pair<std::string, std::string>>& entries);

// Removes the key from the section (its first line only, as reads see only
// that one). True when the file is as asked afterwards: also when the key
// or the file was missing; false when the file cannot be read or rewritten.
bool ProfileDeleteKey(const char* file, const char* section, const char* key);

}  // namespace vortana
