// The process-wide tables behind integer handles: a handle is a slot number,
// the first empty slot is reused, -1 means failure, and the table never
// shrinks. Look-ups hand back a shared pointer, so an object in use by one
// call stays alive until that call ends even when another thread frees its
// handle meanwhile. Only the table itself is locked; work on the objects runs
// outside the lock.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vortana {

template <class T>
class HandleTable {
public:
    // The slot taken, or -1 for a null object.
    int Add(std::shared_ptr<T> object)
    {
        if (!object) return -1;
        std::lock_guard lock(m_mutex);
        for (size_t i = 0; i < m_slots.size(); ++i)
            if (!m_slots[i]) {
                m_slots[i] = std::move(object);
                return static_cast<int>(i);
            }
        m_slots.push_back(std::move(object));
        return static_cast<int>(m_slots.size() - 1);
    }

    // Null for a slot out of range or empty.
    std::shared_ptr<T> Get(int handle) const
    {
        std::lock_guard lock(m_mutex);
        return valid(handle) ? m_slots[static_cast<size_t>(handle)] : nullptr;
    }

    // Empties the slot and hands back what it held (null when it held nothing).
    std::shared_ptr<T> Take(int handle)
    {
        std::lock_guard lock(m_mutex);
        return valid(handle) ? std::move(m_slots[static_cast<size_t>(handle)]) : nullptr;
    }

    bool Remove(int handle)
    {
        // The object dies outside the lock: its destructor may be slow.
        std::shared_ptr<T> gone = Take(handle);
        return gone != nullptr;
    }

    // Puts a new object in an occupied slot; false when the slot is empty.
    bool Replace(int handle, std::shared_ptr<T> object)
    {
        std::shared_ptr<T> old;
        std::lock_guard lock(m_mutex);
        if (!valid(handle) || !m_slots[static_cast<size_t>(handle)] || !object) return false;
        old = std::exchange(m_slots[static_cast<size_t>(handle)], std::move(object));
        return true;
    }

private:
    bool valid(int handle) const { return handle >= 0 && static_cast<size_t>(handle) < m_slots.size(); }

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<T>> m_slots;
};

}  // namespace vortana
