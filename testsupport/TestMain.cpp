// Test entry point shared by every module's test executable: each run gets a
// fresh private $VORTANA3D_HOME, so tests never touch the user's own files.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "vortana3d-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (made) ::setenv("VORTANA3D_HOME", made, 1);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (made && !std::getenv("VORTANA_KEEP_TEST_HOME")) {
        std::error_code ec;
        fs::remove_all(made, ec);
    }
    return rc;
}
