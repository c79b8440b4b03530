// Any bytes as an overlay-vectors theme list and as a ".t32" tile: counts and
// sides must be refused before they size anything past the bytes.
#include <cstdint>
#include <vector>

#include "OverlayVector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exact copies, so any read past the end is caught by the sanitizer.
    std::vector<uint8_t> bytes(data, data + size);
    CUIntArray values;
    if (COverlayVector::ParseThemeFile(bytes.data(), bytes.size(), &values) &&
        static_cast<size_t>(values.GetSize()) * 4 + 4 > bytes.size())
        __builtin_trap();
    CByteArray tile;
    tile.SetSize(static_cast<int64_t>(size));
    for (size_t i = 0; i < size; ++i) tile[static_cast<int64_t>(i)] = data[i];
    int width = 0, height = 0;
    const uint8_t* pixels = nullptr;
    if (COverlayVector::ParseTile(tile, &width, &height, &pixels)) {
        // Touch the last pixel byte the sides promise.
        volatile uint8_t last = pixels[static_cast<size_t>(width) * static_cast<size_t>(height) * 4 - 1];
        (void)last;
    }
    return 0;
}
