// Paths that come from files, settings and callers are in the Windows form or
// the native one. These helpers turn either into a native path that names an
// existing file when one matches.
#pragma once

#include <filesystem>
#include <string>

namespace vortana {

// Backslashes become '/', nothing else changes.
std::string ToForwardSlashes(std::string path);

// A drive-letter path ("C:\data\x.shp", "c:/data") maps through the drive
// table ([Drives] in profile/drives.ini, e.g. "D=/mnt/d"; a drive not listed
// maps to "/"); its ".." never climbs above the mapped root of the drive.
// A network path ("\\server\share\x.shp", written with a backslash in its
// first two characters) maps only through [Shares] of the same file
// ("\\server\share=/mnt/share", server and share in any case); without a
// mapping the result is empty, so the file cannot be found or made. Its ".."
// stays within the share. Other paths only get their separators turned.
std::string MapDrivePath(const std::string& path);

// MapDrivePath, then the stored name: an exact match first, else each missing
// component is matched case-insensitively in its folder (Windows-made projects
// name files in any case). Components that match nothing stay as given, so the
// result also serves for files about to be created.
std::filesystem::path ResolvePath(const std::string& path);

}  // namespace vortana
