// The ini text rules shared by the file reader and the in-memory reader of
// the viewer, and the one-key writer that stands in for the system's
// profile-string call.
//
// Reading: lines are taken in chunks of at most 1022 characters (a longer
// physical line continues as a line of its own); each chunk loses one
// trailing newline and its blanks on both sides; "[name]" opens a section
// (name upper-cased, not trimmed); "key=value" stores value (trimmed) under
// the key (upper-cased, not trimmed) of the current section; lines before the
// first header and lines without "=" are ignored. There is no comment syntax.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "TinExport.h"

namespace tinini {

using KeyMap = std::unordered_map<std::string, std::string>;
using SectionMap = std::unordered_map<std::string, KeyMap>;

// Adds the sections and keys of text to sections (existing ones merge).
QZTIN2_API void ParseIniText(std::string_view text, SectionMap& sections);

// Sets one key in the ini file at path, creating the file, the section and
// the key as needed (names in the caller's case); other lines stay as they
// are. The file is rewritten through a temporary sibling and a rename. False,
// with the file untouched, when it exists but cannot be read (rewriting it
// would lose every other key) or cannot be written.
QZTIN2_API bool WriteIniKey(const char* path, const char* section, const char* key, const char* value);

}  // namespace tinini
