/*
 * Keeps one message list for the process, with a detour per thread: Errors_Add writes to the
 * vector set by the innermost ErrorsDeferred on its thread, without locking, and otherwise to the
 * shared list under the mutex.
 */
#include "Errors.h"

#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex& errorsMutex()
{
    static std::mutex m;
    return m;
}

std::vector<std::string>& errorList()
{
    static std::vector<std::string> list;
    return list;
}

thread_local std::vector<std::string>* t_deferred = nullptr;

}  // namespace

ErrorsDeferred::ErrorsDeferred(std::vector<std::string>* into) : m_before(t_deferred) { t_deferred = into; }
// Brings back the outer target, so nested objects have to end in reverse order on the thread that
// made them.
ErrorsDeferred::~ErrorsDeferred() { t_deferred = m_before; }

void Errors_Reset()
{
    std::lock_guard<std::mutex> lock(errorsMutex());
    errorList().clear();
    errorList().reserve(1024);
}

void Errors_Add(const char* text)
{
    if (t_deferred) {
        t_deferred->emplace_back(text ? text : "");
        return;
    }
    std::lock_guard<std::mutex> lock(errorsMutex());
    errorList().emplace_back(text ? text : "");
}

int Errors_GetNumber()
{
    std::lock_guard<std::mutex> lock(errorsMutex());
    return static_cast<int>(errorList().size());
}

CString Errors_GetString(int i)
{
    std::lock_guard<std::mutex> lock(errorsMutex());
    if (i < 0 || static_cast<size_t>(i) >= errorList().size()) return CString();
    return CString(errorList()[static_cast<size_t>(i)]);
}
