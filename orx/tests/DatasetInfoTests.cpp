// Dataset descriptions and their ".ors" files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Home.h"
#include "OrbalDatasetInfo.h"
#include "OrxTestSupport.h"

using namespace orxtest;
namespace fs = std::filesystem;

namespace {

// Fills each of these fields with a value other than its default, so Reset has something to undo
// and a lost field shows up after a round trip. The mixed case in Roads, Orcl, Scott and Secret
// matters: the equality test changes only the case of these values, and NamesByKind tells this
// "Roads" from the "roads" taken out of a path.
COrbalDatasetInfo Filled()
{
    COrbalDatasetInfo i;
    i.SourceType = 3;
    i.Path = "/data/Roads.shp";
    i.FeatureClass = "Roads";
    i.SQLServerName = "srv";
    i.SQLDatabaseName = "gis";
    i.SQLUserID = "mario";
    i.SQLPassword = "Secret";
    i.SQLViewName = "v_roads";
    i.ORADataSource = "Orcl";
    i.ORAUserID = "Scott";
    i.ORAPassword = "Tiger";
    i.FilterWhereClause = "TYPE = 'A'";
    i.Timeout = 5000;
    i.TimeoutEditing = 7000;
    return i;
}

// The keys must bring their own line ends, since only the header line gets one here.
std::string Section(const std::string& keys) { return "[OrbalDatasetInfo]\r\n" + keys; }

}  // namespace

TEST(DatasetInfo, ResetAndDefaultAgree)
{
    COrbalDatasetInfo fresh, reset = Filled();
    reset.Reset();
    // Equality alone would also pass if both objects held the same wrong values, so the lines
    // after it pin the defaults themselves: -1 for no source type, 10000 for both timeouts, empty
    // text.
    EXPECT_TRUE(fresh == reset);
    EXPECT_EQ(fresh.SourceType, -1);
    EXPECT_EQ(fresh.Timeout, 10000);
    EXPECT_EQ(fresh.TimeoutEditing, 10000);
    EXPECT_TRUE(fresh.Path.IsEmpty() && fresh.FilterWhereClause.IsEmpty() && fresh.ORAPassword.IsEmpty());
}

// Each row changes one field of a filled description and says whether it still equals an unchanged
// one. Feature class, Oracle source and Oracle user ignore case. Path, both passwords, where
// clause, SQL server and view respect it, so "/data/roads.shp" differs from "/data/Roads.shp".
TEST(DatasetInfo, EqualityFollowsTheCaseRules)
{
    struct Case {
        const char* what;
        // The lambdas in the table capture nothing, which is what lets them convert to this plain
        // function pointer.
        void (*change)(COrbalDatasetInfo&);
        bool equal;
    };
    const Case cases[] = {
        {"feature class case", [](COrbalDatasetInfo& i) { i.FeatureClass = "ROADS"; }, true},
        {"oracle source case", [](COrbalDatasetInfo& i) { i.ORADataSource = "ORCL"; }, true},
        {"oracle user case", [](COrbalDatasetInfo& i) { i.ORAUserID = "scott"; }, true},
        {"path case", [](COrbalDatasetInfo& i) { i.Path = "/data/roads.shp"; }, false},
        {"sql password case", [](COrbalDatasetInfo& i) { i.SQLPassword = "secret"; }, false},
        {"oracle password case", [](COrbalDatasetInfo& i) { i.ORAPassword = "tiger"; }, false},
        {"where clause case", [](COrbalDatasetInfo& i) { i.FilterWhereClause = "type = 'A'"; }, false},
        {"server case", [](COrbalDatasetInfo& i) { i.SQLServerName = "SRV"; }, false},
        {"view case", [](COrbalDatasetInfo& i) { i.SQLViewName = "V_ROADS"; }, false},
        {"source type", [](COrbalDatasetInfo& i) { i.SourceType = 2; }, false},
        {"timeout", [](COrbalDatasetInfo& i) { i.Timeout = 5001; }, false},
        {"editing timeout", [](COrbalDatasetInfo& i) { i.TimeoutEditing = 1; }, false},
        {"user", [](COrbalDatasetInfo& i) { i.SQLUserID = "luigi"; }, false},
    };
    for (const Case& c : cases) {
        // Both sides are built anew for each row, so a change made by one row cannot hide or cause
        // a difference in the next.
        COrbalDatasetInfo a = Filled(), b = Filled();
        c.change(b);
        EXPECT_EQ(a == b, c.equal ? 1 : 0) << c.what;
    }
}

TEST(DatasetInfo, WriteThenReadGivesTheSameDescription)
{
    fs::path dir = FreshDir("ors_roundtrip");
    std::string file = (dir / "set.ors").string();
    // The file exists before Write runs, with a foreign section in it, so the test can tell
    // merging into a file from replacing it.
    WriteBytes(file, "[Other]\r\nKeep=1\r\n");
    COrbalDatasetInfo written = Filled();
    ASSERT_TRUE(written.Write(file.c_str()));

    COrbalDatasetInfo read;
    ASSERT_TRUE(read.Read(file.c_str()));
    EXPECT_TRUE(read == written);
    // Checked against literals as well, because equality with the written object would still hold
    // if both sides carried the same altered password.
    EXPECT_EQ(read.SQLPassword.str(), "Secret");
    EXPECT_EQ(read.ORAPassword.str(), "Tiger");

    std::string text = ReadBytes(file);
    // Other sections stay; the passwords are never in the file in clear.
    EXPECT_NE(text.find("[Other]\r\nKeep=1"), std::string::npos);
    EXPECT_EQ(text.find("Secret"), std::string::npos);
    EXPECT_EQ(text.find("Tiger"), std::string::npos);
    // The keys in their order, numbers as decimal text.
    const char* keys[] = {"SourceType=3",   "Path=",        "FeatureClass=", "SQLServerName=",
                          "SQLDatabaseName=", "SQLUserID=", "SQLPassword=",  "SQLViewName=",
                          "ORADataSource=", "ORAUserID=",   "ORAPassword=",  "FilterWhereClause=",
                          "Timeout=5000",   "TimeoutEditing=7000"};
    // The search for the keys starts at the section header, so a line in an earlier section cannot
    // stand in for one of them.
    size_t at = text.find("[OrbalDatasetInfo]");
    ASSERT_NE(at, std::string::npos);
    for (const char* key : keys) {
        // The leading newline ties the match to the start of a line. Moving on to next + 1 puts
        // the next search behind this match, so a key that is present but out of order fails as
        // well.
        size_t next = text.find(std::string("\n") + key, at);
        ASSERT_NE(next, std::string::npos) << key;
        at = next + 1;
    }
    // The key file that seals the passwords is the user's alone.
    fs::path keyFile = vortana::ProfileFolder() / "protection.key";
    ASSERT_TRUE(fs::exists(keyFile));
    // Masking with the group and other bits leaves the owner's own rights out of the comparison; a
    // single bit left over, such as read for others, fails it.
    EXPECT_EQ(fs::status(keyFile).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST(DatasetInfo, PasswordThatDoesNotOpenStaysEmpty)
{
    fs::path dir = FreshDir("ors_password");
    std::string file = (dir / "db.ors").string();
    COrbalDatasetInfo info = Filled();
    ASSERT_TRUE(info.Write(file.c_str()));
    std::string text = ReadBytes(file);
    // 12 is the length of "SQLPassword=", so the sealed text runs from there up to the carriage
    // return ending the line.
    size_t at = text.find("SQLPassword=") + 12;
    std::string sealed = text.substr(at, text.find('\r', at) - at);
    // Keeps the rows below meaningful: the 16 hex digits are then shorter than a real sealed
    // value, and cutting off two characters cannot underflow.
    ASSERT_GT(sealed.size(), 30u);

    // The damaged row must differ from the real value whatever its ending. A value ending in "A0"
    // gets "11" and one ending in "0A" gets "00", so the last digit changes in both cases.
    const std::string values[] = {
        "plaintext",                                                  // a password in clear
        "0123456789ABCDEF",                                           // hex, too short to be sealed
        sealed.substr(0, sealed.size() - 2) + (sealed.back() == '0' ? "11" : "00"),  // damaged tag
    };
    for (const std::string& value : values) {
        WriteBytes(file, Section("SourceType=3\r\nSQLServerName=srv\r\nSQLPassword=" + value + "\r\n"));
        COrbalDatasetInfo read;
        // A password that fails to open does not fail the Read: the call still succeeds and the
        // other keys, here the server name, are loaded.
        EXPECT_TRUE(read.Read(file.c_str())) << value;
        EXPECT_TRUE(read.SQLPassword.IsEmpty()) << value;
        EXPECT_EQ(read.SQLServerName.str(), "srv");
    }

    // A password that cannot be sealed is neither written in clear nor
    // dropped silently: the description is not written.
    fs::path key = vortana::ProfileFolder() / "protection.key";
    // Read access for others is enough to make Write refuse to seal with this key. From here to
    // the restoring call only EXPECT checks are used, as a failing ASSERT would leave the test
    // with the key still in this state.
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    std::string refused = (dir / "refused.ors").string();
    EXPECT_FALSE(info.Write(refused.c_str()));
    EXPECT_FALSE(fs::exists(refused));
    // With no password there is nothing to seal, so the same path is written although the key is
    // still unusable.
    COrbalDatasetInfo noPassword;
    noPassword.SourceType = 0;
    EXPECT_TRUE(noPassword.Write(refused.c_str()));
    // The key lies in the profile folder, not in this test's own one, so leaving it readable would
    // make later writes of passwords fail too.
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(DatasetInfo, ReadTakesDefaultsNumbersAndLimits)
{
    fs::path dir = FreshDir("ors_read");
    std::string file = (dir / "a.ors").string();
    struct Case {
        std::string content;
        int type, timeout, editing;
    };
    // A missing key gives the default, but a key that is present without a leading number gives 0:
    // "abc" becomes 0, "12ms" becomes 12, " -3x" becomes -3 and "+40" becomes 40. Key names ignore
    // case, and keys under another section do not count.
    const Case cases[] = {
        {Section("SourceType=0\r\nPath=/x/a.shp\r\n"), 0, 10000, 10000},
        {Section("Path=/x/a.shp\r\n"), -1, 10000, 10000},
        {Section("SourceType=abc\r\nTimeout=12ms\r\nTimeoutEditing=x\r\n"), 0, 12, 0},
        {Section("SourceType= -3x\r\nTimeout=+40\r\n"), -3, 40, 10000},
        {"[Elsewhere]\r\nSourceType=1\r\n", -1, 10000, 10000},
        {Section("sourcetype=1\r\ntimeout=9\r\n"), 1, 9, 10000},
    };
    for (const Case& c : cases) {
        WriteBytes(file, c.content);
        COrbalDatasetInfo read;
        // Read succeeds even when the file has no section of its own, as in the "[Elsewhere]" row;
        // only the values show that nothing was found.
        ASSERT_TRUE(read.Read(file.c_str())) << c.content;
        EXPECT_EQ(read.SourceType, c.type) << c.content;
        EXPECT_EQ(read.Timeout, c.timeout) << c.content;
        EXPECT_EQ(read.TimeoutEditing, c.editing) << c.content;
        EXPECT_TRUE(read.FeatureClass.IsEmpty());
    }

    // A value longer than the limit is cut to it.
    std::string longValue(9000, 'w');
    WriteBytes(file, Section("SourceType=0\r\nFilterWhereClause=" + longValue + "\r\n"));
    COrbalDatasetInfo read;
    ASSERT_TRUE(read.Read(file.c_str()));
    EXPECT_EQ(read.FilterWhereClause.GetLength(), COrbalDatasetInfo::kMaxValueLength);

    // A missing file changes nothing.
    COrbalDatasetInfo kept = Filled();
    EXPECT_FALSE(kept.Read((dir / "missing.ors").string().c_str()));
    EXPECT_TRUE(kept == Filled());
}

TEST(DatasetInfo, MultiLineFilterKeepsItsWholeCondition)
{
    fs::path dir = FreshDir("ors_multiline");
    std::string file = (dir / "f.ors").string();
    COrbalDatasetInfo info;
    info.SourceType = 0;
    // A value in the file ends with its line, so an unchanged break would cut the condition after
    // its first part. Each break character becomes one space: "\r\n" leaves two and "\n" leaves
    // one.
    info.FilterWhereClause = "TYPE = 'A'\r\nOR TYPE = 'B'\nOR ID > 3";
    ASSERT_TRUE(info.Write(file.c_str()));
    COrbalDatasetInfo read;
    ASSERT_TRUE(read.Read(file.c_str()));
    EXPECT_EQ(read.FilterWhereClause.str(), "TYPE = 'A'  OR TYPE = 'B' OR ID > 3");
    EXPECT_EQ(read.Timeout, 10000);  // no key was pushed out of its line
}

TEST(DatasetInfo, PathIsFoundBesideTheMovedDescription)
{
    fs::path from = FreshDir("ors_from"), to = FreshDir("ors_to");
    std::string shp = (to / "roads.shp").string();
    // The lookup depends on what exists on disk, so a real shapefile is placed beside the
    // description, while the other folder stays without one.
    ASSERT_TRUE(WriteSet(shp, SHP_POINT, {{{1}, {1}, {2}, {}, {}}}));
    std::string file = (to / "roads.ors").string();
    struct Case {
        std::string stored;
        std::string expected;
    };
    // When the stored path does not exist, the part after its last slash or backslash is tried in
    // the folder of the .ors file: "C:\data\sub\roads.shp" leads to roads.shp there.
    const Case cases[] = {
        {(from / "roads.shp").string(), shp},             // moved folder
        {"C:\\data\\sub\\roads.shp", shp},                // written on another machine
        {"relative/deeper/roads.shp", shp},               // subfolders dropped
        {(from / "other.shp").string(), (from / "other.shp").string()},  // nothing beside: kept
        {shp, shp},                                       // exists: kept
    };
    for (const Case& c : cases) {
        WriteBytes(file, Section("SourceType=0\r\nPath=" + c.stored + "\r\n"));
        COrbalDatasetInfo read;
        ASSERT_TRUE(read.Read(file.c_str()));
        EXPECT_EQ(read.Path.str(), c.expected) << c.stored;
    }
}

TEST(DatasetInfo, NamesByKind)
{
    struct Case {
        int type;
        const char* path;
        const char* source;
        const char* featureClass;
    };
    // Types 0 to 2 give the path as source, 3 joins server and database with a slash, and 4 gives
    // the Oracle source. The feature class is the file name without folder and extension for 0 and
    // 1, and the stored field for 2 to 4. Other types give empty text for both.
    const Case cases[] = {
        {0, "C:\\data\\roads.shp", "C:\\data\\roads.shp", "roads"},
        {1, "/sets/rivers.orx", "/sets/rivers.orx", "rivers"},
        {2, "/db/base.mdb", "/db/base.mdb", "Roads"},
        {3, "", "srv/gis", "Roads"},
        {4, "", "Orcl", "Roads"},
        {-1, "/x.shp", "", ""},
        {7, "/x.shp", "", ""},
    };
    for (const Case& c : cases) {
        COrbalDatasetInfo i = Filled();
        i.SourceType = c.type;
        i.Path = c.path;
        EXPECT_EQ(i.GetSourceName().str(), c.source) << c.type;
        EXPECT_EQ(i.GetFeatureClass().str(), c.featureClass) << c.type;
        // The where clause does not depend on the kind; it comes back even for -1 and 7.
        EXPECT_EQ(i.GetWhereClause().str(), "TYPE = 'A'");
    }
}

TEST(DatasetInfo, AttributeNamesAndValuesOfAShapefile)
{
    fs::path dir = FreshDir("ors_attributes");
    std::string shp = (dir / "pts.shp").string();
    ASSERT_TRUE(WriteSet(shp, SHP_POINT, {{{1}, {1}, {2}, {}, {}}, {{1}, {3}, {4}, {}, {}}}));
    COrbalDatasetInfo info;
    info.SourceType = 0;
    info.Path = shp.c_str();
    CStringArray names, values;
    ASSERT_TRUE(info.GetAttributeNames(names));
    ASSERT_EQ(names.GetSize(), 2);
    EXPECT_EQ(names[0].str(), "ID");
    EXPECT_EQ(names[1].str(), "NAME");
    ASSERT_TRUE(info.GetAttributeDistinctValues("NAME", values));
    ASSERT_EQ(values.GetSize(), 2);
    EXPECT_EQ(values[0].str(), "feature 1");

    // Preconditions that fail give 0 and an emptied array.
    struct Case {
        int type;
        const char* path;
        const char* server;
    };
    const Case failing[] = {
        {0, "/no/such.shp", ""}, {2, "/no/such.mdb", ""}, {3, "", ""}, {4, "", ""}, {9, "", ""}, {-1, "", ""},
        {3, "", "srv"},  // preconditions hold, but no such server answers
    };
    for (const Case& c : failing) {
        COrbalDatasetInfo i;
        i.SourceType = c.type;
        i.Path = c.path;
        i.SQLServerName = c.server;
        i.SQLDatabaseName = c.server;
        CStringArray out;
        // The stale entry proves that a failing call empties the array itself. It is added again
        // before the second call because the first has already removed it.
        out.Add("stale");
        EXPECT_FALSE(i.GetAttributeNames(out)) << c.type;
        EXPECT_EQ(out.GetSize(), 0);
        out.Add("stale");
        EXPECT_FALSE(i.GetAttributeDistinctValues("ID", out)) << c.type;
        EXPECT_EQ(out.GetSize(), 0);
    }
}
