// Test entry point shared by every module's test executable: each run gets a
// fresh private $VORTANA3D_HOME and temporary folder, so tests never touch
// the user's own files nor each other's.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "SanitizerSuppressions.h"

// The sanitizers ask for these at start-up when they are present; in other
// builds nothing calls them. Only third-party libraries are named there.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return vortana::test::kLeakSuppressions;
}
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions()
{
    return vortana::test::kRaceSuppressions;
}

// Each shared library keeps its own copy of the static libraries it links
// (hidden symbols), so clang's AddressSanitizer sees globals of one name in
// several modules: only those whose sizes differ are reported (a real
// mismatch of definitions). ASAN_OPTIONS still overrides this.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "detect_odr_violation=1";
}

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "vortana3d-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (made) {
        ::setenv("VORTANA3D_HOME", made, 1);
        // A temporary folder of its own too: tests that count what a call
        // leaves in the private temporary folder must not see other test
        // processes running beside them.
        const fs::path tmp = fs::path(made) / "tmp";
        std::error_code ec;
        fs::create_directories(tmp, ec);
        if (!ec) ::setenv("TMPDIR", tmp.c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (made && !std::getenv("VORTANA_KEEP_TEST_HOME")) {
        std::error_code ec;
        fs::remove_all(made, ec);
    }
    return rc;
}
