// Genuine Access files met by the commands as a user runs them: one made by
// the Windows Access engine (see common/tests/data/genuine-access/ORIGIN.md)
// and Personal GeoDatabases written in the Jet 4 format by the test
// support's writer. They are read where the commands read, refused with the
// writable form named where a command would write, and never changed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "FileUtils.h"
#include "GeoDatabaseConnectInfo.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseUtility.h"
#include "JetTestWriter.h"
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

// --- a Personal GeoDatabase in a genuine Jet 4 file ---------------------------------------------

namespace {

// 100 squares with NAME, VAL and AREA2 attributes.
std::string WriteSquares100(const fs::path& dir)
{
    const std::string path = (dir / "squares.shp").string();
    CArray<_ADO_FIELD> fields;
    fields.Add(orxtest::Field("NAME", 200, 12));
    fields.Add(orxtest::Field("VAL", 3, 6));
    fields.Add(orxtest::Field("AREA2", 5, 12));
    std::vector<orxtest::Feature> features;
    for (int i = 1; i <= 100; ++i) {
        const double x = (i % 10) * 10.0, y = (i / 10) * 10.0;
        features.push_back({{5}, {x, x, x + 5 + i * 0.01, x + 5, x}, {y, y + 5, y + 5, y, y}, {}, {}});
    }
    EXPECT_TRUE(orxtest::WriteFeatures(path, SHP_POLYGON, fields, features, [](size_t k) {
        CArray<COleVariant> v;
        v.Add(COleVariant(("sq" + std::to_string(k + 1)).c_str()));
        v.Add(COleVariant(int32_t(k + 1)));
        v.Add(COleVariant(0.25 * double(k)));
        return v;
    }));
    return path;
}

// Every feature of a class: id, parts, coordinates and attributes as text.
std::vector<std::string> Features(CGeoDatabaseConnectInfo info, const char* name)
{
    std::vector<std::string> out;
    CGeoDatabaseReader r;
    CString fc = name;
    if (!r.Open(info, fc, nullptr)) {
        ADD_FAILURE() << "cannot open " << name;
        return out;
    }
    r.MoveFirst();
    CMap<CString, COleVariant> map;
    while (r.ReadCurrentAttributes(map)) {
        std::string line = std::to_string(r.GetObjectID()) + ":";
        EXPECT_TRUE(r.ReadFeature());
        r.SetArraySize();
        for (int i = 0; i < r.m_X.GetSize(); ++i) line += std::to_string(r.m_X[i]) + "," + std::to_string(r.m_Y[i]) + ";";
        for (const auto& [k, v] : map) line += " " + k.str() + "=" + VariantToString(v).str();
        out.push_back(line);
        r.NextFeature();
    }
    r.Close();
    return out;
}

}  // namespace

TEST(GenuineAccess, APersonalGeoDatabaseReadsAsItsSqliteTwin)
{
    auto dir = FreshDir("genuine_gdb");
    const std::string shp = WriteSquares100(dir);
    // The SQLite form made by the conversion, then the same tables written
    // into a genuine Jet 4 file.
    const fs::path twin = dir / "twin.mdb", genuine = dir / "genuine.mdb";
    Outcome made = Qzorx(dir, "SHP2ACC '" + shp + "' '" + twin.string() + "' NC");
    ASSERT_EQ(made.exit, 0) << made.out;
    std::vector<jettest::Table> tables;
    std::string why;
    ASSERT_TRUE(jettest::ReadSqliteTables(twin.string(), tables, &why)) << why;
    ASSERT_TRUE(jettest::WriteJet4(genuine.string(), kGenuine.string(), tables, &why)) << why;
    ASSERT_EQ(RunCommand("mdb-ver '" + genuine.string() + "'"), "JET4\n");

    CGeoDatabaseConnectInfo g(genuine.string().c_str(), 10000), s(twin.string().c_str(), 10000);
    // The classes listed, with their counts.
    EXPECT_EQ(CGeoDatabaseUtility::ExistGeoDatabase(g), 1);
    CStringArray names, descriptions;
    CArray<int> counts;
    ASSERT_EQ(CGeoDatabaseUtility::ListFeatureClass(g, names, descriptions, &counts), 1);
    ASSERT_EQ(names.GetSize(), 1);
    EXPECT_EQ(names[0].str(), "NC");
    EXPECT_EQ(counts[0], 100);

    // Features with geometry and attributes, as the twin gives them.
    const std::vector<std::string> fromGenuine = Features(g, "NC");
    ASSERT_EQ(fromGenuine.size(), 100u);
    EXPECT_EQ(fromGenuine, Features(s, "NC"));
    EXPECT_NE(fromGenuine[6].find("NAME=sq7"), std::string::npos) << fromGenuine[6];

    // ACC2SHP out of it writes what it writes out of the twin.
    for (const std::string& where : {std::string(), std::string(" \"VAL > 90\"")}) {
        const std::string a = (dir / "from_genuine.shp").string(), b = (dir / "from_twin.shp").string();
        const Outcome og = Qzorx(dir, "ACC2SHP '" + genuine.string() + "' NC '" + a + "'" + where);
        const Outcome ot = Qzorx(dir, "ACC2SHP '" + twin.string() + "' NC '" + b + "'" + where);
        ASSERT_EQ(og.exit, 0) << og.out;
        ASSERT_EQ(ot.exit, 0) << ot.out;
        EXPECT_NE(og.out.find(where.empty() ? "Done: n. 100 features added to shapefile." : "Done: n. 10 features added"),
                  std::string::npos)
            << og.out;
        for (const char* ext : {".shp", ".shx", ".dbf"})
            EXPECT_EQ(orxtest::ReadBytes(fs::path(a).replace_extension(ext)),
                      orxtest::ReadBytes(fs::path(b).replace_extension(ext)))
                << ext << where;
        if (std::system("command -v ogrinfo >/dev/null 2>&1") == 0) {
            const std::string info = RunCommand("ogrinfo -ro -so -al '" + a + "' | grep 'Feature Count'");
            EXPECT_NE(info.find(where.empty() ? "Feature Count: 100" : "Feature Count: 10"), std::string::npos) << info;
        }
    }

    // On a read-only disk, or held by the Windows engine's lock file, it
    // reads the same.
    const fs::path locked = dir / "locked.mdb";
    fs::copy_file(genuine, locked);
    orxtest::WriteBytes(dir / "locked.ldb", std::string(64, 'L'));
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read, fs::perm_options::replace);
    const Outcome ro = Qzorx(dir, "ACC2SHP '" + locked.string() + "' NC '" + (dir / "ro.shp").string() + "'");
    EXPECT_EQ(ro.exit, 0) << ro.out;
    EXPECT_NE(ro.out.find("Done: n. 100 features added to shapefile."), std::string::npos) << ro.out;

    // A damaged file is a clear error, and nothing is written.
    const std::string whole = orxtest::ReadBytes(genuine);
    for (size_t keep : {size_t(3 * 4096), size_t(64)}) {
        const fs::path damaged = dir / "damaged.mdb";
        orxtest::WriteBytes(damaged, whole.substr(0, keep));
        const fs::path out = dir / "damaged_out.shp";
        const Outcome o = Qzorx(dir, "ACC2SHP '" + damaged.string() + "' NC '" + out.string() + "'");
        EXPECT_EQ(o.exit, 1) << o.out;
        EXPECT_FALSE(fs::exists(out)) << o.out;
        EXPECT_EQ(orxtest::ReadBytes(damaged), whole.substr(0, keep));
    }
}
