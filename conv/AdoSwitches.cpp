/*
 * Keeps the process-wide reporting switches and the exception comment, guarded so that threads may
 * read and set them at the same time.
 */
#include "AdoSwitches.h"

#include <atomic>
#include <mutex>

namespace qzconv {

namespace {
std::atomic<bool> g_disabled{false};
std::atomic<bool> g_showToLog{false};
std::mutex g_commentMutex;
std::string g_comment;
}  // namespace

bool AdoDumpErrorDisabled() { return g_disabled.load(); }
void SetAdoDumpErrorDisabled(bool disabled) { g_disabled = disabled; }
bool AdoShowMessageToLog() { return g_showToLog.load(); }
void SetAdoShowMessageToLog(bool show) { g_showToLog = show; }

void SetAdoExceptionComment(const std::string& comment)
{
    std::lock_guard lock(g_commentMutex);
    g_comment = comment;
}

std::string AdoExceptionComment()
{
    // The copy is made under the lock, so a later change cannot touch the caller's string.
    std::lock_guard lock(g_commentMutex);
    return g_comment;
}

}  // namespace qzconv
