// XYZ text files of any bytes: extent, split, and the columns taken from the
// first input byte.
#include "PointFileFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int columns = data[0];
    const std::string file = tinfuzz::WriteInput("in.xyz", data + 1, size - 1);
    CDataInput source(DATA_POINTS, DATA_FILE_XYZ, file.c_str(), 0.0, (columns & 3) + 1, ((columns >> 2) & 7) - 1,
                      ((columns >> 5) & 7) + 1);
    CBoundingBox box;
    source.ReadExtent(box);
    tinfuzz::SplitAndReadBack(source);
    return 0;
}
