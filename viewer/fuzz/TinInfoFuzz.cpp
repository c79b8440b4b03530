// Reads arbitrary bytes as a compact tiled-TIN description and looks up the
// elements it holds, plus one it may not hold.
#include <cstdint>

#include "MemoryIniFile.h"

volatile double g_sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CByteArray buffer;
    buffer.vec().assign(data, data + size);
    CMemoryIniFile ini;
    if (!ini.ReadTinInfo(nullptr, buffer)) return 0;
    double sum = 0;
    for (const CTinInfoElement& e : ini.GetTinInfoElements()) {
        const CTinInfoElement& found = ini.GetTinInfoElement(CMemoryIniFile::TinInfoKey(e.I, e.J));
        sum += found.XMin + found.NPoints[0];
    }
    sum += ini.GetTinInfoElement(CMemoryIniFile::TinInfoKey(254, 254)).NTriangles[4];
    sum += ini.GetTinInfoHeader().BlobSize;
    g_sink = sum;  // keeps the reads from being optimised away
    return 0;
}
