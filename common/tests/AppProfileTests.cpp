#include <gtest/gtest.h>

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
        std::ofstream out(AppProfilePath());
        out << "[Keep]\nA=1\n\n[QZDBSETUP]\nuser=old\n[After]\nB=2\n";
    }
    EXPECT_EQ(AppProfileGetString("Qzdbsetup", "User", "none"), "old");
    EXPECT_EQ(AppProfileGetInt("Qzdbsetup", "Missing", 7), 7);
    ASSERT_TRUE(AppProfileWriteString("Qzdbsetup", "User", "new"));
    ASSERT_TRUE(AppProfileWriteInt("Qzdbsetup", "DatabaseType", 2));
    ASSERT_TRUE(AppProfileWriteString("Fresh", "K", "v"));
    EXPECT_EQ(profileText(), "[Keep]\nA=1\n\n[QZDBSETUP]\nUser=new\nDatabaseType=2\n[After]\nB=2\n[Fresh]\nK=v\n");
    AppSetProfilePath("");
}

