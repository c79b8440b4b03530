/*
 * Keeps the process's image objects in one vector and gives each a handle, the index of its slot.
 * The table is made on first use and destroys the objects it still holds when the statics are torn
 * down. A null slot is free: NewHandle fills one, while DeleteHandle, or ReplaceHandle with a null
 * object, makes one. The vector does not shrink while in use, so a handle keeps its index.
 */
#include "HandleTable.h"

#include <mutex>
#include <new>
#include <vector>

#include "RasterLog.h"

namespace qzimage {

namespace {

class ImageTable {
public:
    ~ImageTable()
    {
        // The library is being unloaded: every image still held goes with it.
        std::vector<CQzimageObject*> objects;
        {
            // The pointers are swapped out under the lock and deleted after it is let go, so no
            // image destructor runs while the table is locked.
            std::lock_guard<std::mutex> lock(m_lock);
            objects.swap(m_slots);
        }
        for (CQzimageObject* o : objects) delete o;
        RasterLogClose();
    }

    std::mutex m_lock;
    std::vector<CQzimageObject*> m_slots;
};

ImageTable& Table()
{
    static ImageTable table;
    return table;
}

}  // namespace

int NewHandle()
{
    CQzimageObject* object = new (std::nothrow) CQzimageObject();
    if (!object) return -1;
    ImageTable& t = Table();
    std::lock_guard<std::mutex> lock(t.m_lock);
    for (size_t i = 0; i < t.m_slots.size(); ++i) {
        if (!t.m_slots[i]) {
            t.m_slots[i] = object;
            return static_cast<int>(i);
        }
    }
    // An index must fit in an int. The object is not in the table yet, so nothing else would free
    // it.
    if (t.m_slots.size() >= 0x7FFFFFFF) {
        delete object;
        return -1;
    }
    try {
        t.m_slots.push_back(object);
    } catch (const std::bad_alloc&) {
        delete object;
        return -1;
    }
    return static_cast<int>(t.m_slots.size() - 1);
}

CQzimageObject* LookupHandle(int handle)
{
    ImageTable& t = Table();
    std::lock_guard<std::mutex> lock(t.m_lock);
    if (handle < 0 || static_cast<size_t>(handle) >= t.m_slots.size()) return nullptr;
    return t.m_slots[static_cast<size_t>(handle)];
}

bool DeleteHandle(int handle)
{
    CQzimageObject* object = nullptr;
    {
        ImageTable& t = Table();
        std::lock_guard<std::mutex> lock(t.m_lock);
        if (handle < 0 || static_cast<size_t>(handle) >= t.m_slots.size()) return false;
        object = t.m_slots[static_cast<size_t>(handle)];
        // Clearing the slot under the lock makes a second delete of the same handle find null and
        // return false.
        t.m_slots[static_cast<size_t>(handle)] = nullptr;
    }
    if (!object) return false;
    delete object;
    return true;
}

bool ReplaceHandle(int handle, std::unique_ptr<CQzimageObject> object, std::unique_ptr<CQzimageObject>* old)
{
    ImageTable& t = Table();
    std::lock_guard<std::mutex> lock(t.m_lock);
    if (handle < 0 || static_cast<size_t>(handle) >= t.m_slots.size() || !t.m_slots[static_cast<size_t>(handle)]) {
        *old = std::move(object);
        return false;
    }
    CQzimageObject*& slot = t.m_slots[static_cast<size_t>(handle)];
    old->reset(slot);
    slot = object.release();
    return true;
}

}  // namespace qzimage
