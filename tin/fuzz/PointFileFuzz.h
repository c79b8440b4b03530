// Shared frame of the point file fuzz targets: a private folder holding a
// model ini (so split files have a "Tmp" folder) and the input file.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "CString.h"
#include "Collections.h"
#include "DataInput.h"
#include "Errors.h"
#include "IniFile.h"

namespace tinfuzz {

inline const std::filesystem::path& Folder()
{
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tinfuzz_XXXXXX").string();
        const char* made = mkdtemp(pattern.data());
        const std::filesystem::path folder(made ? made : "/tmp");
        std::ofstream(folder / "model.ini") << "[ALL]\n";
        return folder;
    }();
    return dir;
}

inline std::string WriteInput(const char* name, const uint8_t* data, size_t size)
{
    const std::string file = (Folder() / name).string();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return file;
}

// Splits the source, reads every split file back as a source of its own
// and removes it.
inline void SplitAndReadBack(CDataInput& source)
{
    CIniFile ini;
    if (!ini.Open((Folder() / "model.ini").c_str())) return;
    CStringArray files;
    source.SubdivideByFiles(ini, files);
    for (int i = 0; i < files.GetSize(); ++i) {
        CDataInput part(files[i].c_str());
        CBoundingBox box;
        part.ReadExtent(box);
        if (part.BeginCreate(nullptr, 1)) {
            CPoint3DArray points;
            part.Read(points, box);
            part.EndCreate();
        }
        std::remove(files[i].c_str());
    }
    Errors_Reset();
}

}  // namespace tinfuzz
