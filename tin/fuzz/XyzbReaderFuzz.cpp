// Binary point files of any bytes: extent, loading for a box, and the
// element selection over the file's own box and a quarter of it.
#include "PointFileFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = tinfuzz::WriteInput("in.xyzb", data, size);
    CDataInput source(file.c_str());
    CBoundingBox box;
    source.ReadExtent(box);
    if (source.BeginCreate(&box, 1)) {
        CPoint3DArray points;
        source.Read(points, box);
        CBoundingBox quarter(box.xmin, box.ymin, box.xmin + (box.xmax - box.xmin) / 4,
                             box.ymin + (box.ymax - box.ymin) / 4);
        source.Read(points, quarter);
        source.EndCreate();
    }
    Errors_Reset();
    return 0;
}
