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
// mismatch of definitions).
// The runtime's watch on dynamic thread-local blocks (those of libraries
// loaded with dlopen) is off: this clang's runtime takes any block that
// starts 16 bytes into a page for a block of a glibc older than 2.25 and
// reads the two words before it (here the allocator's own chunk header) as
// that block's address and size; the leak check's tracer then dies scanning
// that range ("Tracer caught signal 11") after a test that passed. About one
// block in 256 lands there, so which test it hits changes with the build,
// the environment and the number of cores.
// Nothing is lost to the leak check: glibc takes those blocks from malloc
// through the dynamic linker, whose allocations the checker keeps as
// reachable, so what they point to is still scanned.
// ASAN_OPTIONS still overrides both.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "detect_odr_violation=1:intercept_tls_get_addr=0";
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
