// Feeds dataset description reading arbitrary ".ors" bytes, then writes the
// description back and reads that file again. (No equality is asked of the
// second read: the ini form trims blanks and strips one pair of quotes, as
// the format always did.)
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "OrbalDatasetInfo.h"

namespace {

const std::filesystem::path& Folder()
{
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "orsfuzz_XXXXXX").string();
        const char* made = mkdtemp(pattern.data());
        return std::filesystem::path(made ? made : "/tmp");
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = (Folder() / "in.ors").string();
    const std::string again = (Folder() / "again.ors").string();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    COrbalDatasetInfo info;
    if (!info.Read(file.c_str()))
        return 0;
    info.GetSourceName();
    info.GetFeatureClass();
    std::filesystem::remove(again);
    if (!info.Write(again.c_str()))
        return 0;
    COrbalDatasetInfo back;
    if (!back.Read(again.c_str()))
        std::abort();  // a file just written must be readable
    return 0;
}
