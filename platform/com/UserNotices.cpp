#include "UserNotices.h"

#include <mutex>
#include <set>
#include <vector>

namespace vortana::com {

namespace {
// The sink is called under the lock: removing it waits for a call that is
// under way, so a torn-down interface is never reached afterwards.
std::mutex g_mutex;
UserNoticeSink g_sink;
std::set<std::string> g_given;
std::vector<std::string> g_waiting;
}  // namespace

void SetUserNoticeSink(UserNoticeSink sink)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sink = std::move(sink);
    if (!g_sink) return;
    std::vector<std::string> waiting;
    waiting.swap(g_waiting);
    for (const std::string& text : waiting) g_sink(text);
}

bool NotifyUserOnce(const std::string& key, const std::string& text)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_given.insert(key).second) return false;
    if (g_sink) g_sink(text);
    else g_waiting.push_back(text);
    return true;
}

}  // namespace vortana::com
