// The image table of the library: handles are slot numbers of one
// process-wide table, the first free slot is reused, and only the table is
// locked (never the work on an image). A look-up keeps its image alive until
// the caller lets go of it.
#pragma once

#include <memory>

#include "QzimageObject.h"

namespace qzimage {

using ImageRef = std::shared_ptr<CQzimageObject>;

// A new empty image object in the first free slot; -1 when it cannot be made.
int NewHandle();
// The image object of a handle, or null for a bad or free handle.
ImageRef LookupHandle(int handle);
// Empties the slot; the object goes outside the lock. False for a bad or
// free handle.
bool DeleteHandle(int handle);
// Puts a new object in a slot that is in use (null frees the slot); false for
// a bad or free handle. The old object goes outside the lock.
bool ReplaceHandle(int handle, ImageRef object);

}  // namespace qzimage
