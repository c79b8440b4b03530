// Whether a shapefile set can take the place its path names: none of its
// members may be a folder. The writer itself finds out only when it moves
// the finished members into place, after all the work.
#pragma once

#include <filesystem>
#include <system_error>

#include "FileUtils.h"

inline bool ShapefileTargetIsFolder(const char* path)
{
    if (!path || !*path) return false;
    for (const char* ext : {"shp", "shx", "dbf"}) {
        std::error_code ec;
        if (std::filesystem::is_directory(std::filesystem::path(ReplaceFileExtension(path, ext).c_str()), ec))
            return true;
    }
    return false;
}
