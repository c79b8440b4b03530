// The archive form of a saved history: a 16-bit item count, the item texts
// and the current text, every text in the archive's string form.
#pragma once

#include <string>
#include <vector>

#include "Archive.h"

namespace history {

// Writes at most 65535 items (the count is a 16-bit word).
void WriteArchive(vortana::ArchiveWriter& ar, const std::vector<std::string>& items, const std::string& current);

// False when the data ends before the count's items and the current text;
// the outputs are then left as they were.
bool ReadArchive(vortana::ArchiveReader& ar, std::vector<std::string>& items, std::string& current);

}  // namespace history
