/*
 * Keeps the open configuration databases in one process-wide table and lets callers reach them by
 * a numeric index. OpenConnection fills a slot, ConnectionAt looks it up for the other functions
 * here, and CloseConnection empties it for reuse. The mutex guards the slots, not the database
 * objects, so a pointer from ConnectionAt must not be used once its index has been closed.
 */
#include "Connections.h"

#include <mutex>
#include <new>

namespace plx {
namespace {

// Owns the records in its slots. A null slot is a closed connection; slots are not removed one by
// one, because that would shift the indexes callers hold.
struct Table {
    std::mutex mutex;
    std::vector<CPellixDatabase*> slots;
    ~Table() { FreeAll(); }
    void FreeAll()
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (CPellixDatabase*& p : slots) {
            delete p;
            p = nullptr;
        }
        slots.clear();
    }
};

Table& table()
{
    // Built on first use, which C++ makes thread-safe, and destroyed at exit, when the records
    // still open are deleted.
    static Table t;
    return t;
}

}  // namespace

long OpenConnection(const char* path)
{
    CPellixDatabase* record = new (std::nothrow) CPellixDatabase;
    if (!record) return -1;
    long index;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        size_t i = 0;
        while (i < t.slots.size() && t.slots[i]) ++i;
        if (i == t.slots.size()) t.slots.push_back(record);
        else t.slots[i] = record;
        index = static_cast<long>(i);
    }
    // Opened after the lock is released, so a slow open does not hold up lookups of other
    // connections.
    record->Open(path);
    return index;
}

int CloseConnection(long index)
{
    Table& t = table();
    CPellixDatabase* record;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        if (index < 0 || static_cast<size_t>(index) >= t.slots.size()) return 0;
        record = t.slots[static_cast<size_t>(index)];
        // The slot is cleared under the lock before the delete, so later lookups get null rather
        // than a record being destroyed. With 0, 1 and 2 open, closing 1 makes the next open
        // return 1.
        t.slots[static_cast<size_t>(index)] = nullptr;
    }
    delete record;
    return 1;
}

CPellixDatabase* ConnectionAt(long index)
{
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (index < 0 || static_cast<size_t>(index) >= t.slots.size()) return nullptr;
    return t.slots[static_cast<size_t>(index)];
}

void FreeAllConnections() { table().FreeAll(); }

long IdentifyUser(long index, CString& user, const char* password, long* group)
{
    CPellixDatabase* db = ConnectionAt(index);
    if (!db) return 1;
    return db->IdentifyUser(user, password, group);
}

bool HasPermission(long index, long user, long group, long theme)
{
    // The master user passes before the lookup, so even an index without a connection gives true.
    if (user == CPellixDatabase::kMasterId) return true;
    CPellixDatabase* db = ConnectionAt(index);
    return db && db->HasPermission(user, group, theme);
}

CString DatabasePath(long index)
{
    CPellixDatabase* db = ConnectionAt(index);
    return db ? db->Path() : CString();
}

void SetDisplayPixelSize(long index, double size)
{
    if (CPellixDatabase* db = ConnectionAt(index)) db->SetPixelSize(size);
}

std::vector<CString>& ThemeList()
{
    static std::vector<CString> list;
    return list;
}

bool& FullLogMode()
{
    static bool on = true;
    return on;
}

}  // namespace plx
