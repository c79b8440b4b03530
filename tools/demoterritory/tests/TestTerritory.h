// One demo territory per set of parameters for all the test programs of a
// build. Making the territory is heavy (about 150,000 files), and every test
// process of a suite used to make its own: the first process makes it under
// a lock, the others wait on the lock and find it made.
#pragma once
#include "DemoTerritory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace demoterritory::testing {

inline std::filesystem::path SharedTerritoriesFolder()
{
#ifdef VORTANA_TEST_TERRITORIES
    return VORTANA_TEST_TERRITORIES;
#else
    return std::filesystem::temp_directory_path() / "vortana-test-territories";
#endif
}

// The shared territory's folder (the one holding kProjectFile), made when
// missing or out of date; empty with the reason on failure. Tests only read
// it: one that changes a territory takes a PrivateCopy.
inline std::filesystem::path SharedTerritory(const Parameters& p, std::string* error)
{
    namespace fs = std::filesystem;
    const fs::path parent = SharedTerritoriesFolder() /
                            ("seed" + std::to_string(p.seed) + "-r" + std::to_string(int(p.radius)));
    std::error_code ec;
    fs::create_directories(parent, ec);
    const int lock = ::open((parent / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) ::close(lock);
        if (error) *error = "cannot lock " + (parent / ".lock").string();
        return {};
    }
    const fs::path folder = parent / "DemoTerritory";
    bool reused = false;
    const bool made = Generate(folder.string(), p, &reused, error);
    ::close(lock);
    return made ? folder : fs::path();
}

// A copy of the shared territory in folder that a test may change: folders
// made anew, files hard-linked. Whatever the test writes must replace files
// (new files, removals, atomic renames), never rewrite one in place, since
// the shared territory holds the same file.
inline bool PrivateCopy(const Parameters& p, const std::filesystem::path& folder, std::string* error)
{
    namespace fs = std::filesystem;
    const fs::path shared = SharedTerritory(p, error);
    if (shared.empty()) return false;
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder.parent_path(), ec);
    fs::copy(shared, folder, fs::copy_options::recursive | fs::copy_options::create_hard_links, ec);
    if (ec) {
        if (error) *error = "cannot copy the territory into " + folder.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace demoterritory::testing
