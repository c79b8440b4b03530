// Downloads and local files from any bytes, as an archive and as a picture
// code-stream: the check of what the loaders can use follows offsets and
// sizes the bytes claim, and must never read outside them nor take memory
// or time beyond their size.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "StreamingHttp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string zip = streaming::UnusableContent("http://h/m/m_Vec2.zip", data, size);
    const std::string bin = streaming::UnusableContent("C:\\m\\Bin\\X0Y0_1.bin", data, size);
    // A usable archive is a whole one.
    if (zip.empty() && !streaming::IsWholeZip(data, size)) std::abort();
    (void)bin;
    return 0;
}
