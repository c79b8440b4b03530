/*
 * Maps numbers to bitmap pointers under one mutex; the table does not own the bitmaps, so owners
 * must release a handle before destroying its bitmap.
 */
#include "BitmapHandles.h"

#include <map>
#include <mutex>

namespace vortana::com {

namespace {
std::mutex g_mutex;
std::map<long, const VortanaBitmap*> g_bitmaps;
long g_next = 1;
}  // namespace

long RegisterBitmapHandle(const VortanaBitmap* bitmap)
{
    if (!bitmap) return 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Numbers are not reused after release, so a stale handle finds null, not another bitmap.
    const long handle = g_next++;
    g_bitmaps[handle] = bitmap;
    return handle;
}

void ReleaseBitmapHandle(long handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_bitmaps.erase(handle);
}

const VortanaBitmap* BitmapFromHandle(long handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_bitmaps.find(handle);
    return it == g_bitmaps.end() ? nullptr : it->second;
}

}  // namespace vortana::com
