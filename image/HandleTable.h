// The process-wide image table: handles are slot indexes, the first free slot
// is reused, and one lock guards the table alone (never the work on an image).
#pragma once

#include <memory>

#include "QzimageObject.h"

namespace qzimage {

// A new empty image object in the first free slot (or a new one); -1 when
// the object cannot be made.
int NewHandle();
// The image object of a handle, or null for a bad or free handle.
CQzimageObject* LookupHandle(int handle);
// Empties the slot and destroys its object outside the lock; false for a bad
// or free handle.
bool DeleteHandle(int handle);
// Stores an object (null frees the slot) in a slot that is in use, and hands
// back the one it replaces in *old, to be destroyed outside the lock. False
// when the handle is bad or free; the new object then comes back in *old.
bool ReplaceHandle(int handle, std::unique_ptr<CQzimageObject> object, std::unique_ptr<CQzimageObject>* old);

}  // namespace qzimage
