// Windows paths from projects and callers: network paths reach a folder only
// through a mapping of their share, and ".." never leaves the mapped root of
// a drive or a share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Home.h"
#include "PathResolve.h"

namespace fs = std::filesystem;
using namespace vortana;

namespace {

// The drive table is read once per home folder: each test gets its own home.
class DrivePaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* home = std::getenv("VORTANA3D_HOME");
        saved = home ? home : "";
        std::string t = (fs::temp_directory_path() / "vortana_drives_XXXXXX").string();
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        setenv("VORTANA3D_HOME", t.c_str(), 1);
        fs::create_directories(ProfileFolder());
    }
    void TearDown() override
    {
        if (saved.empty()) unsetenv("VORTANA3D_HOME");
        else setenv("VORTANA3D_HOME", saved.c_str(), 1);
    }
    void Table(const std::string& text) { std::ofstream(ProfileFolder() / "drives.ini") << text; }
    std::string saved;
};

}  // namespace

TEST_F(DrivePaths, NetworkPathsResolveOnlyThroughAMappedShare)
{
    Table("[Drives]\r\nD=/mnt/d\r\n[Shares]\r\n\\\\Server\\Maps=/srv/maps\r\n//other/share/=/srv/other\r\n"
          "\\\\bad=/nowhere\r\n");
    struct Case {
        const char* path;
        const char* mapped;  // "" : no mapping, cannot be reached
    } cases[] = {
        {"\\\\server\\share\\x.shp", ""},
        {"\\\\SERVER\\maps\\roads\\x.shp", "/srv/maps/roads/x.shp"},
        {"\\\\server\\maps", "/srv/maps"},
        {"\\\\server/maps/a/b.tif", "/srv/maps/a/b.tif"},
        {"\\\\Other\\Share\\x", "/srv/other/x"},
        {"\\\\server\\maps\\..\\..\\etc\\passwd", "/srv/maps/etc/passwd"},
        {"\\\\server\\maps\\a\\..\\b", "/srv/maps/b"},
        {"\\\\server", ""},
        {"\\\\bad\\x", ""},
        {"\\\\", "//"},  // no server at all: two separators, nothing else
        {"//server/share/x.shp", "//server/share/x.shp"},  // a native path stays as given
    };
    for (const Case& c : cases) EXPECT_EQ(MapDrivePath(c.path), c.mapped) << c.path;
    EXPECT_TRUE(ResolvePath("\\\\server\\share\\x.shp").empty());
}

TEST_F(DrivePaths, DotDotNeverClimbsAboveTheRootOfADrive)
{
    const fs::path root = fs::path(std::getenv("VORTANA3D_HOME")) / "d";
    fs::create_directories(root / "maps");
    Table("[Drives]\r\nD=" + root.string() + "\r\n");
    const std::string r = root.string();
    struct Case {
        const char* path;
        std::string mapped;
    } cases[] = {
        {"D:\\..\\..\\etc\\passwd", r + "/etc/passwd"},
        {"d:\\maps\\..\\..\\..\\x.shp", r + "/x.shp"},
        {"D:\\maps\\.\\sub\\..\\x.shp", r + "/maps/x.shp"},
        {"D:..", r},
        {"D:\\maps\\", r + "/maps/"},
        {"C:\\..\\etc", "/etc"},
        {"C:\\data\\x.shp", "/data/x.shp"},
    };
    for (const Case& c : cases) EXPECT_EQ(MapDrivePath(c.path), c.mapped) << c.path;
    EXPECT_EQ(ResolvePath("D:\\MAPS\\..\\..\\Maps"), root / "maps");
}
