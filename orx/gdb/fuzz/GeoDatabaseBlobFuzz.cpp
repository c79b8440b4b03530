// Geometry blobs from any bytes: decoding and the extent read-back must
// never read past the blob, and a decoded geometry must encode again.
#include <cstddef>
#include <cstdint>

#include "GeoDatabaseBlob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    double x0, y0, x1, y1;
    GeoDatabaseBlobExtent(data, size, x0, y0, x1, y1);
    GeoDatabaseBlobGeometry g;
    if (GeoDatabaseDecodeBlob(data, size, g)) {
        std::vector<unsigned char> again;
        GeoDatabaseEncodeBlob(g.code, g.parts, g.X, g.Y, g.Z, g.M, again);
        if (!again.empty()) {
            GeoDatabaseBlobGeometry back;
            if (!GeoDatabaseDecodeBlob(again.data(), again.size(), back)) __builtin_trap();
        }
    }
    return 0;
}
