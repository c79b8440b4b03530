// ASCII grid files of any bytes: header extent and the split of the body.
// (Every cell needs a token of its own, so a large header over a short
// input stops at the end of the input.)
#include "PointFileFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = tinfuzz::WriteInput("in.asc", data, size);
    CDataInput source(DATA_POINTS, DATA_FILE_ASCII_GRID, file.c_str(), 0.0, -1, -1, -1);
    CBoundingBox box;
    source.ReadExtent(box);
    Errors_Reset();
    tinfuzz::SplitAndReadBack(source);
    return 0;
}
