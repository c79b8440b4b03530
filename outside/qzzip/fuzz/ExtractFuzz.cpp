// Archive bytes from anywhere: every extraction in memory and into a folder
// must fail cleanly or give bytes, never read outside the input or write
// outside the folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "QzzipArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qzzip_fuzz_" + std::to_string(getpid()));
    QzzipLimits limits;
    limits.maxTotalUncompressed = 64u << 20;
    Qzzip_SetLimits(limits);

    CByteArray zip;
    zip.vec().assign(data, data + size);
    CStringArray names;
    CArray<CByteArray> out;
    CQzzipArchive::ExtractAll(zip, names, out);
    CByteArray one;
    CQzzipArchive::ExtractFile(zip, 0, one);
    CQzzipArchive::ExtractFile(zip, 0, one, "parola");
    CQzzipArchive::ExtractAll(zip, folder.c_str());
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
