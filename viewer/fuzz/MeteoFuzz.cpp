// Any bytes as a project's Meteo.txt: read, drawn nowhere, freed. Counts,
// drop numbers and missing keys must never crash or run away.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "scene/Meteo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("meteo_fuzz_" + std::to_string(::getpid()));
    static const bool made = std::filesystem::create_directories(folder / "Environment");
    (void)made;
    {
        std::ofstream out(folder / "Environment" / "Meteo.txt", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    LoadMeteo(folder.c_str());
    size_t drops = 0;
    for (const auto& rain : MeteoLists().rains) drops += rain->m_Drops.size();
    for (const auto& snow : MeteoLists().snows) drops += snow->m_Drops.size();
    (void)drops;
    FreeMeteo();
    return 0;
}
