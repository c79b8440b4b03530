#include "ImageTable.h"

#include <new>

#include "HandleTable.h"
#include "RasterLog.h"

namespace qzimage {

namespace {

struct ImageTable {
    vortana::HandleTable<CQzimageObject> table;
    // The library is being unloaded: the images still held go with the
    // table, and the raster log is closed.
    ~ImageTable() { RasterLogClose(); }
};

ImageTable& Table()
{
    static ImageTable images;
    return images;
}

}  // namespace

int NewHandle()
{
    try {
        return Table().table.Add(std::make_shared<CQzimageObject>());
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

ImageRef LookupHandle(int handle) { return Table().table.Get(handle); }

bool DeleteHandle(int handle) { return Table().table.Remove(handle); }

bool ReplaceHandle(int handle, ImageRef object)
{
    if (object) return Table().table.Replace(handle, std::move(object));
    return Table().table.Take(handle) != nullptr;
}

}  // namespace qzimage
