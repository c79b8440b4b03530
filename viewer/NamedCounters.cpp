/*
 * Keeps one process-wide table in which a name is entered once and then addressed by its index.
 * Lookup searches and enters names under the mutex, while the counter calls take no lock: they
 * test the index against the entry count and then work on an atomic. Entries are never removed, so
 * an index stays good for the life of the table.
 */
#include "NamedCounters.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace {

struct Entry {
    std::string name;
    std::array<std::atomic<int32_t>, CNamedCounters::kCountersPerName> counters{};
};

struct Table {
    std::mutex mutex;  // guards names and count; counters change atomically
    std::array<Entry, CNamedCounters::kCapacity> entries;
    std::atomic<int> count{0};
};

Table& TheTable()
{
    // The language builds a local static once, even when several threads arrive together.
    static Table table;
    return table;
}

std::atomic<int32_t>* Counter(int index, int counter)
{
    Table& t = TheTable();
    if (index < 0 || index >= t.count.load() || counter < 0 || counter >= CNamedCounters::kCountersPerName)
        return nullptr;
    return &t.entries[static_cast<size_t>(index)].counters[static_cast<size_t>(counter)];
}

}  // namespace

int CNamedCounters::Lookup(const char* name)
{
    if (!name) return -1;
    Table& t = TheTable();
    // Looking up and entering a name is one step, so two threads entering the
    // same new name get one entry.
    std::lock_guard<std::mutex> lock(t.mutex);
    const int used = t.count.load();
    for (int k = 0; k < used; ++k)
        if (t.entries[static_cast<size_t>(k)].name == name) return k;
    if (used >= kCapacity) return -1;
    // The name is written before the count is raised, so an index below the count belongs to a
    // finished entry.
    t.entries[static_cast<size_t>(used)].name = name;
    t.count.store(used + 1);
    return used;
}

void CNamedCounters::Increment(int index, int counter)
{
    if (auto* c = Counter(index, counter)) c->fetch_add(1);
}

void CNamedCounters::Decrement(int index, int counter)
{
    if (auto* c = Counter(index, counter)) c->fetch_sub(1);
}

BOOL CNamedCounters::IsAboveZero(int index, int counter)
{
    auto* c = Counter(index, counter);
    return c && c->load() > 0 ? TRUE : FALSE;
}

int CNamedCounters::GetValue(int index, int counter)
{
    auto* c = Counter(index, counter);
    return c ? c->load() : 0;
}

int CNamedCounters::GetCount() { return TheTable().count.load(); }
