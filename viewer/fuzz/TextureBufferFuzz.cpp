// Texture buffers handed to a drape: any bytes, any level, either slot.
// The hand-over must refuse what it cannot hold without reading past it.
#include <cstddef>
#include <cstdint>

#include "TextureDrape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int level = data[0] % 7;
    const bool keep = (data[0] & 0x80) != 0;
    CByteArray buffer;
    buffer.vec().assign(data + 1, data + size);
    CTextureDrape drape;
    drape.LoadTextureFromMemory(0, level, buffer, keep);
    // A second hand-over on top of the first, into the other slot.
    drape.LoadTextureFromMemory(0, (level + 1) % 6, buffer, !keep);
    return 0;
}
