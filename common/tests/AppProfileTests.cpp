/*
 * Runs the profile functions on small ini files and compares the whole text afterwards, so a
 * change to an unrelated line fails too. Each test first points the shared profile path at a file
 * of its own. The calls and profileText() then all work on that file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "AppProfile.h"
#include "Home.h"

namespace {

std::string profileText()
{
    std::ifstream in(AppProfilePath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(AppProfile, KeepsOtherSectionsAndMatchesNamesWithoutCase)
{
    AppSetProfilePath((vortana::ProfileFolder() / "other.ini").string());
    {
        // The inner scope closes the stream, so the text is on disk before the profile is read.
        std::ofstream out(AppProfilePath());
        out << "[Keep]\nA=1\n\n[QZDBSETUP]\nuser=old\n[After]\nB=2\n";
    }
    EXPECT_EQ(AppProfileGetString("Qzdbsetup", "User", "none"), "old");
    EXPECT_EQ(AppProfileGetInt("Qzdbsetup", "Missing", 7), 7);
    // The rewritten line takes the caller's spelling, "user=old" becoming "User=new", while the
    // header stays [QZDBSETUP]. A new key goes to the end of its section, before [After].
    ASSERT_TRUE(AppProfileWriteString("Qzdbsetup", "User", "new"));
    ASSERT_TRUE(AppProfileWriteInt("Qzdbsetup", "DatabaseType", 2));
    ASSERT_TRUE(AppProfileWriteString("Fresh", "K", "v"));
    // Profiles are written as every ini file of the system is: CR LF line
    // ends, a blank line before a new section.
    EXPECT_EQ(profileText(), "[Keep]\r\nA=1\r\n\r\n[QZDBSETUP]\r\nUser=new\r\nDatabaseType=2\r\n[After]\r\nB=2\r\n\r\n[Fresh]\r\nK=v\r\n");
    AppSetProfilePath("");
}


TEST(AppProfile, DeletesOneKeyAndLeavesTheRest)
{
    AppSetProfilePath((vortana::ProfileFolder() / "delete.ini").string());
    {
        std::ofstream out(AppProfilePath());
        out << "[Other]\nURL1=keep\n[Hist]\nURL0=a\nurl1=b\nURL2=c\n";
    }
    // Removes "url1=b" from [Hist] alone; the URL1 of [Other] must survive.
    ASSERT_TRUE(AppProfileDeleteKey("HIST", "URL1"));
    EXPECT_EQ(profileText(), "[Other]\r\nURL1=keep\r\n[Hist]\r\nURL0=a\r\nURL2=c\r\n");
    // Missing keys, sections and files are no failure.
    EXPECT_TRUE(AppProfileDeleteKey("Hist", "URL9"));
    EXPECT_TRUE(AppProfileDeleteKey("Nowhere", "URL0"));
    EXPECT_EQ(profileText(), "[Other]\r\nURL1=keep\r\n[Hist]\r\nURL0=a\r\nURL2=c\r\n");
    std::filesystem::remove(AppProfilePath());
    // With the file gone, deleting succeeds and must not create it again.
    EXPECT_TRUE(AppProfileDeleteKey("Hist", "URL0"));
    EXPECT_FALSE(std::filesystem::exists(AppProfilePath()));
    AppSetProfilePath("");
}
