// A pool of elements whose number is known before filling: sized once, then
// filled slot by slot, each filled element registered under a 32-bit key
// (the tile key i x 10000 + j). Elements are found by key or by their place
// in the order of filling. The elements live in one array that is never
// moved after SetSize, so a pointer to an element stays valid until the next
// SetSize or RemoveAll. Single elements are never removed.
//
// Filling protocol: SetSize(n); then, for each source record, s =
// GetFreeSlot() (stop on -1), initialise *GetAtSlot(s), SetKey(s, key). A
// refused SetKey leaves the slot free, so the next record lands in the same
// slot; the owner sees the loss by comparing GetCount() with n.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "Trace.h"

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
using BOOL = int;

template <class T>
class CMyAvl {
public:
    CMyAvl() = default;
    ~CMyAvl() { RemoveAll(); }
    CMyAvl(const CMyAvl&) = delete;
    CMyAvl& operator=(const CMyAvl&) = delete;

    // Empties the pool and makes room for n elements (constructed in place);
    // the free slots are n - 1 .. 0 with slot 0 on top. FALSE for a negative
    // n or when the memory cannot be had (the pool is then empty).
    BOOL SetSize(int n)
    {
        RemoveAll();
        if (n < 0) {
            TraceError(0, "MyAvl", "SetSize(...)", 0);
            return FALSE;
        }
        try {
            m_elements.reset(new T[static_cast<size_t>(n)]);
            PrepareTable(static_cast<size_t>(n));
            m_order.assign(static_cast<size_t>(n), -1);
            m_free.resize(static_cast<size_t>(n));
            for (int k = 0; k < n; ++k) m_free[static_cast<size_t>(k)] = n - 1 - k;
        } catch (const std::bad_alloc&) {
            TraceError(0, "MyAvl", "SetSize(...)", 0);
            RemoveAll();
            return FALSE;
        }
        m_capacity = n;
        return TRUE;
    }

    // Destroys every element and frees the arrays; count, free slots and
    // capacity become 0.
    void RemoveAll()
    {
        std::vector<Entry>().swap(m_table);
        m_shift = 64;
        m_elements.reset();
        std::vector<int>().swap(m_order);
        std::vector<int>().swap(m_free);
        m_count = 0;
        m_capacity = 0;
    }

    // The slot on top of the free-slot stack, -1 when none is free.
    int GetFreeSlot() const { return m_free.empty() ? -1 : m_free.back(); }

    // The element in a slot (0 <= slot < capacity), not checked.
    T* GetAtSlot(int slot) { return &m_elements[static_cast<size_t>(slot)]; }
    const T* GetAtSlot(int slot) const { return &m_elements[static_cast<size_t>(slot)]; }

    // Registers the element just filled in the slot under the key. Refused
    // (FALSE, nothing changed) when the slot is not the top of the free-slot
    // stack or the key is already registered.
    BOOL SetKey(int slot, int32_t key)
    {
        if (m_free.empty() || m_free.back() != slot) {
            TraceError(0, "MyAvl", "SetKey(...)", 0);
            return FALSE;
        }
        // The table has room for every slot, so a probe always ends.
        size_t at = Home(key);
        while (m_table[at].slot >= 0) {
            if (m_table[at].key == key) {
                TraceError(0, "MyAvl", "SetKey(...)", 0);
                return FALSE;
            }
            at = (at + 1) & (m_table.size() - 1);
        }
        m_table[at] = {key, slot};
        m_order[static_cast<size_t>(m_count)] = slot;
        ++m_count;
        m_free.pop_back();
        return TRUE;
    }

    // The element registered under the key, or null.
    T* Lookup(int32_t key) const
    {
        if (m_count == 0) return nullptr;
        for (size_t at = Home(key);; at = (at + 1) & (m_table.size() - 1)) {
            const Entry& e = m_table[at];
            if (e.slot < 0) return nullptr;
            if (e.key == key) return &m_elements[static_cast<size_t>(e.slot)];
        }
    }

    // The k-th filled element (0 <= k < GetCount()), not checked.
    T* GetAt(int k) const { return &m_elements[static_cast<size_t>(m_order[static_cast<size_t>(k)])]; }

    int GetCount() const { return m_count; }
    int GetFreeCount() const { return static_cast<int>(m_free.size()); }
    int GetCapacity() const { return m_capacity; }

private:
    // The key map: open addressing with linear probing, at most half full,
    // made once by SetSize (there is no removal of single keys).
    struct Entry {
        int32_t key;
        int slot;  // -1: empty
    };
    void PrepareTable(size_t n)
    {
        size_t size = 16;
        unsigned bits = 4;
        while (size < 2 * n) {
            size <<= 1;
            ++bits;
        }
        m_table.assign(size, Entry{0, -1});
        m_shift = 64 - bits;
    }
    size_t Home(int32_t key) const
    {
        return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(key)) * 0x9E3779B97F4A7C15ull) >>
                                   m_shift);
    }

    std::vector<Entry> m_table;
    unsigned m_shift = 64;
    std::unique_ptr<T[]> m_elements;
    std::vector<int> m_free;   // free slots, the top at the back
    std::vector<int> m_order;  // slot of the k-th filled element
    int m_count = 0;
    int m_capacity = 0;
};
