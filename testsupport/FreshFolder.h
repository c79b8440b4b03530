#pragma once
// A folder of a test under the test home, removed with all it held and made
// again, so that each test starts from nothing there.
#include <filesystem>
#include <string>

#include "Home.h"

namespace vortana::test {

inline std::filesystem::path FreshHomeFolder(const std::string& group, const std::string& name)
{
    const std::filesystem::path d = vortana::HomeFolder() / group / name;
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

}  // namespace vortana::test
