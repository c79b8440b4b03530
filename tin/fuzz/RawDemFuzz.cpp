// Raw DEM files of any bytes; the first four input bytes choose rows,
// columns, sample width (0 to 5, so bad widths are tried) and byte order.
#include "PointFileFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    const long rows = data[0] - 8, columns = data[1], bytesPerSample = data[2] % 6;
    const int bigEndian = data[3] & 1;
    const std::string file = tinfuzz::WriteInput("in.raw", data + 4, size - 4);
    CDataInput source(DATA_POINTS, DATA_FILE_RAW_DEM, file.c_str(), 2.5, 100.0, 200.0, rows, columns,
                      bytesPerSample, bigEndian, 0.0, 0.1);
    CBoundingBox box;
    source.ReadExtent(box);
    tinfuzz::SplitAndReadBack(source);
    return 0;
}
