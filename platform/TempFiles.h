// Temporary files: unique names created atomically in a private folder of the
// user's (mode 0700) under the system temporary folder, never a guessed name
// in a shared folder.
#pragma once

#include <filesystem>
#include <string>

namespace vortana {

// The private folder, created on first use. Empty when it cannot be made safe
// (exists but is not ours or is open to others).
std::filesystem::path PrivateTempFolder();

// Creates a new empty file named PPPXXXX.EXT in the private folder: up to
// three characters of the prefix, four hexadecimal digits, and the extension
// ("TMP" unless given). The file exists when this returns; empty path when no
// name was free or the folder is unusable.
std::filesystem::path CreateUniqueTempFile(const std::string& prefix, const std::string& extension = "TMP");

// Creates a new empty, uniquely named sibling of target (same folder, so a
// rename over the target is atomic). Empty path on failure.
std::filesystem::path CreateTempSibling(const std::filesystem::path& target);

// Removes the temporary siblings of target that a killed rewrite left behind
// (".NAME.xxxxxxxx.tmp" beside it). A sibling that a live writer still holds
// (AtomicFileWriter keeps an exclusive lock on its file) is left alone; a
// stale sibling's own stale siblings go with it. Returns the number of files
// removed.
int RemoveStaleTempSiblings(const std::filesystem::path& target);

// Forces a closed file's data to the disk (before a rename makes it the
// target). False when it cannot be opened or synced.
bool FlushFileToDisk(const std::filesystem::path& file);

}  // namespace vortana
