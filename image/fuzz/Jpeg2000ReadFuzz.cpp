// Feeds arbitrary bytes to the JPEG 2000 stream decoder.
#include <cstddef>
#include <cstdint>

#include "QzimageJpeg2000.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qzimage::DecodeJpeg2000Stream(data, size);
    return 0;
}
