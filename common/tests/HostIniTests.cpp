/*
 * Checks which of two folders an ini lookup answers with: the profile folder once the file exists
 * there, otherwise the folder of the running program.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Home.h"
#include "HostIni.h"

TEST(HostIni, ProfileCopyWinsElseTheCopyBesideTheProgram)
{
    const char* name = "HostIniProbe.ini";
    std::filesystem::path profile = vortana::ProfileFolder() / name;
    // A copy left by an earlier run would win at once, so it goes before the first lookup.
    std::filesystem::remove(profile);
    CString beside = HostIniPath(name);
    EXPECT_EQ(std::filesystem::path(beside.c_str()).parent_path(),
              std::filesystem::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(std::string(HostIniWritePath(name).c_str()), profile.string());
    std::ofstream(profile) << "[S]\n";
    EXPECT_EQ(std::string(HostIniPath(name).c_str()), profile.string());
    // A folder part is dropped: the lookup stays in the two folders.
    EXPECT_EQ(std::string(HostIniPath("../../x/HostIniProbe.ini").c_str()), profile.string());
    EXPECT_EQ(std::string(HostIniWritePath("..\\HostIniProbe.ini").c_str()), profile.string());
    std::filesystem::remove(profile);
}
