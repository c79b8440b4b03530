// Genuine Access files (made by the Windows Access engine, see
// common/tests/data/genuine-access/ORIGIN.md) met by the commands as a user
// runs them: read where they are read, refused with the writable form named
// where a command would write, and never changed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "GeoDatabaseConnectInfo.h"
#include "GeoDatabaseUtility.h"
#include "../../tests/OrxTestSupport.h"

namespace fs = std::filesystem;
using orxtest::FreshDir;
using orxtest::RunCommand;

namespace {

const fs::path kGenuine = fs::path(GENUINE_ACCESS_DATA) / "node-adodb.mdb";

struct Outcome {
    int exit = -1;
    std::string out;
};

Outcome Qzorx(const fs::path& dir, const std::string& words)
{
    Outcome o;
    int status = -1;
    o.out = RunCommand(std::string(QZORXCMD) + " " + words + " -LOG '" + (dir / "run.log").string() + "'", &status);
    o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

}  // namespace

TEST(GenuineAccess, CommandsReadButNeverWriteAGenuineFile)
{
    auto dir = FreshDir("genuine_cmd");
    const fs::path mdb = dir / "genuine.mdb";
    fs::copy_file(kGenuine, mdb);
    const std::string before = orxtest::ReadBytes(mdb);
    const std::string shp = (dir / "in.shp").string();
    ASSERT_TRUE(orxtest::WriteSet(shp, SHP_POLYLINE, {{{2}, {0, 1}, {0, 1}, {}, {}}}));

    // It opens, and is read as the database it is: no GeoDatabase in it.
    CGeoDatabaseConnectInfo info(mdb.string().c_str(), 10000);
    EXPECT_EQ(CGeoDatabaseUtility::CanConnectToDatabase(info), 1);
    EXPECT_EQ(CGeoDatabaseUtility::ExistGeoDatabase(info), 0);
    Outcome stats = Qzorx(dir, "ACC_GDB_Stats '" + mdb.string() + "'");
    EXPECT_EQ(stats.exit, 1) << stats.out;
    EXPECT_NE(stats.out.find("GeoDatabase is not present in"), std::string::npos) << stats.out;

    // Writing into it is refused, saying which form is written.
    for (const std::string& words : {"SHP2ACC '" + shp + "' '" + mdb.string() + "' Lines",
                                     "SHP2ACC '" + shp + "' '" + mdb.string() + "' Lines GO"}) {
        const Outcome o = Qzorx(dir, words);
        EXPECT_EQ(o.exit, 1) << words << "\n" << o.out;
        EXPECT_NE(o.out.find("is a file of the Windows Access engine, which is read here but never written"),
                  std::string::npos)
            << o.out;
        EXPECT_NE(o.out.find("SQLite form of an Access database"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("features added"), std::string::npos) << o.out;
    }
    EXPECT_EQ(Qzorx(dir, "ACC_GDB_Init '" + mdb.string() + "'").exit, 1);
    EXPECT_EQ(orxtest::ReadBytes(mdb), before);
    EXPECT_FALSE(fs::exists(dir / "genuine.ldb"));
}
