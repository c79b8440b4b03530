// Any bytes as an ELF image that might carry a version record: the reader
// must answer without reading outside them.
#include <cstddef>
#include <cstdint>

#include "FileVersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFileVersionInfo info;
    if (info.ReadImage(data, size)) {
        char buffer[64];
        for (int i = 0; i < CFileVersionInfo::kStringCount; ++i) info.GetStringByIndex(i, buffer, sizeof(buffer));
    }
    return 0;
}
