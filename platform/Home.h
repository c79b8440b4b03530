// The one home folder that stands in for the fixed Windows locations (drive
// root logs, the registry, the data folder): $VORTANA3D_HOME, default
// ~/.vortana3d. Folders are created on first use.
#pragma once

#include <filesystem>
#include <string>

namespace vortana {

std::filesystem::path HomeFolder();
std::filesystem::path LogsFolder();     // logs/: ADOerror.log and the other fixed-name logs
std::filesystem::path ProfileFolder();  // profile/: ini files in place of registry keys
std::filesystem::path DataFolder();     // data/
std::filesystem::path CacheFolder();    // cache/

// Full path of a log file by its Windows name ("c:\ADOerror.log" -> logs/ADOerror.log).
std::filesystem::path LogFilePath(const std::string& windowsName);

}  // namespace vortana
