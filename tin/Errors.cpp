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

}  // namespace

void Errors_Reset()
{
    std::lock_guard<std::mutex> lock(errorsMutex());
    errorList().clear();
    errorList().reserve(1024);
}

void Errors_Add(const char* text)
{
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
