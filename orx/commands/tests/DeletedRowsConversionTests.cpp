// Shapefile conversions of a set whose ".dbf" has records marked deleted,
// run through the qzorxcmd front end as a user runs them: each feature keeps
// its own record's attributes, the deleted ones are left out, and the output
// holds what ogr2ogr makes of the same set (both read back with ogrinfo).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/OrxTestSupport.h"
#include "ShapeConversionSupport.h"

namespace fs = std::filesystem;
using namespace shpconv;
using orxtest::FreshDir;
using orxtest::RunCommand;

// The reference is ogr2ogr's own copy of the marked set. Each conversion's output is read back
// through the same OgrFeatures call and must equal that list, element for element and in the same
// order.
TEST(DeletedRowsConversions, EachFeatureKeepsItsOwnAttributesAsOgr2ogrGivesThem)
{
    // Missing GDAL tools fail the test here rather than skip it, since every expectation below is
    // built from their output.
    ASSERT_TRUE(HaveReferenceTools()) << "ogr2ogr and ogrinfo (gdal-bin) are installed with the project's packages";
    auto dir = FreshDir("deletedrows_conv");
    const std::string shp = WriteGrid(dir);
    const std::vector<int> deleted = DeletedRecords();
    // Rows are marked before ogr2ogr and the converter run, so both start from the same table.
    ASSERT_TRUE(rawshp::MarkDeleted((dir / "grid.dbf").string(), deleted));
    const long live = kRecords - static_cast<long>(deleted.size());

    const std::string ref = (dir / "ref.shp").string();
    ASSERT_EQ(std::system(("ogr2ogr -f 'ESRI Shapefile' '" + ref + "' '" + shp + "'").c_str()), 0);
    const std::vector<std::string> expected = OgrFeatures(ref);
    ASSERT_EQ(static_cast<long>(expected.size()), live);
    // The 16 characters are ID, NAME and VAL of record 2, where VAL is ID / 4: 2 / 4 = 0.5000.
    EXPECT_EQ(expected.front().substr(0, 16), "2.0000|p2|0.5000") << "the first record is deleted";
    EXPECT_EQ(OgrFeatures(shp), expected) << "the input as ogrinfo reads it";

    struct Case {
        std::string label, command, added;
        std::string readBack;  // a command giving a shapefile of the output, or none
    };
    const std::string shpOut = (dir / "out.shp").string();
    const std::string mdb = (dir / "out.mdb").string();
    const std::string orx = (dir / "out.orx").string();
    const std::vector<Case> cases = {
        {"SHP2SHP", "SHP2SHP '" + shp + "' '" + shpOut + "'", "features added to shapefile", ""},
        {"SHP2ACC", "SHP2ACC '" + shp + "' '" + mdb + "' GRID", "features added to Access GeoDatabase",
         "ACC2SHP '" + mdb + "' GRID '" + (dir / "fromacc.shp").string() + "'"},
        {"SHP2ORX", "SHP2ORX '" + shp + "' '" + orx + "'", "features added to .orx file",
         "ORX2SHP '" + orx + "' '" + (dir / "fromorx.shp").string() + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const CmdRun run = Qzorx(dir, c.command);
        ASSERT_EQ(run.Exit(), 0) << run.out;
        // The announced total still counts the deleted records; only the closing line drops them.
        EXPECT_NE(run.out.find("N. " + std::to_string(kRecords) + " features to process in input shapefile."),
                  std::string::npos)
            << run.out;
        // The full stop and line break right after the text rule out a ", n skipped." ending:
        // deleted rows are left out without being reported as skipped, and the exit status stays
        // 0.
        EXPECT_NE(run.out.find("Done: n. " + std::to_string(live) + " " + c.added + ".\n"), std::string::npos)
            << run.out;
        std::string written = shpOut;
        if (!c.readBack.empty()) {
            // The output path is cut from the command itself: the last " '" opens the final
            // argument, and the next line drops its closing quote. "ACC2SHP 'out.mdb' GRID
            // 'fromacc.shp'" gives fromacc.shp, so the output must stay the last argument of
            // readBack.
            const std::string back = c.readBack.substr(c.readBack.rfind(" '") + 2);
            written = back.substr(0, back.size() - 1);
            const CmdRun b = Qzorx(dir, c.readBack);
            ASSERT_EQ(b.Exit(), 0) << b.out;
        }
        EXPECT_EQ(OgrFeatures(written), expected);
    }
    // EXPECT failures do not end the test, so this stops before the follow-up checks and leaves
    // the folder with its outputs in place.
    if (::testing::Test::HasFailure()) return;
    EXPECT_EQ(RunCommand("sqlite3 '" + mdb + "' 'SELECT COUNT(*), CAST(MIN(ID) AS INTEGER), CAST(MAX(ID) AS INTEGER) FROM GRID'"), "5831|2|5999\n");
    // Checks the three columns against each other: ID 7 needs NAME p7 and VAL 1.75. Quarters are
    // exact in binary, so VAL * 4 can be compared without a tolerance. A whole row moved to
    // another geometry would pass this query.
    EXPECT_EQ(RunCommand("sqlite3 '" + mdb + "' \"SELECT COUNT(*) FROM GRID WHERE NAME <> printf('p%d', ID) OR VAL * 4 <> ID\""),
              "0\n");

    // A selection picks rows by their own records too.
    const std::string selected = (dir / "selected.shp").string();
    // With VAL at a quarter of ID, this keeps the live records with ID above 4000.
    const CmdRun run = Qzorx(dir, "SHP2SHP '" + shp + "' '" + selected + "' \"VAL > 1000\"");
    ASSERT_EQ(run.Exit(), 0) << run.out;
    const std::string refSelected = (dir / "refselected.shp").string();
    ASSERT_EQ(std::system(("ogr2ogr -f 'ESRI Shapefile' -where 'VAL > 1000' '" + refSelected + "' '" + shp + "'").c_str()),
              0);
    const std::vector<std::string> expectedSelected = OgrFeatures(refSelected);
    EXPECT_EQ(OgrFeatures(selected), expectedSelected);
    EXPECT_NE(run.out.find("Done: n. " + std::to_string(expectedSelected.size()) + " features added to shapefile."),
              std::string::npos)
        << run.out;
    fs::remove_all(dir);
}

// Rows can drop out for two reasons here, a missing geometry or a deletion mark, and record 51 has
// both. Record 200 is null, so the input ends on a record that yields no feature.
TEST(DeletedRowsConversions, NullRecordsAndDeletedRowsTogetherTheLastRecordNull)
{
    ASSERT_TRUE(HaveReferenceTools());
    auto dir = FreshDir("deletedrows_null");
    // Records 3, 50, 51 and 200 without geometry; rows 1, 51 and 120 deleted.
    {
        std::ofstream csv(dir / "set.csv");
        csv << "WKT,ID,NAME,VAL\n";
        for (int n = 1; n <= 200; ++n) {
            const bool null = n == 3 || n == 50 || n == 51 || n == 200;
            const std::string x = std::to_string(10 * n), x5 = std::to_string(10 * n + 5);
            // A null record leaves the WKT field empty, so its line starts with the comma. The
            // others are squares of side 5 set 10 apart: record 1 spans x from 10 to 15.
            csv << (null ? std::string() : "\"POLYGON((" + x + " 0," + x + " 5," + x5 + " 5," + x5 + " 0," + x + " 0))\"")
                << "," << n << ",p" << n << "," << n / 4.0 << "\n";
        }
    }
    const std::string shp = (dir / "set.shp").string();
    // The options take WKT as the geometry, keep it out of the attributes, and let ID and VAL be
    // typed as numbers instead of text.
    ASSERT_EQ(std::system(("ogr2ogr -f 'ESRI Shapefile' '" + shp + "' '" + (dir / "set.csv").string() +
                           "' -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -oo AUTODETECT_TYPE=YES")
                              .c_str()),
              0);
    // Record 51 is already null, so only 1 and 120 lower the count further: 200 - 4 - 2 = 194.
    ASSERT_TRUE(rawshp::MarkDeleted((dir / "set.dbf").string(), {1, 51, 120}));
    const std::string ref = (dir / "ref.shp").string();
    ASSERT_EQ(std::system(("ogr2ogr -f 'ESRI Shapefile' '" + ref + "' '" + shp + "'").c_str()), 0);
    const std::vector<std::string> expected = OgrFeatures(ref);
    ASSERT_EQ(expected.size(), 194u) << "200 records less 4 null and 2 more deleted";

    const std::string out = (dir / "out.shp").string();
    // No error mode is given, yet status 0 and a closing line without a skipped count are
    // expected: null records are passed over, not treated as unreadable geometry.
    const CmdRun run = Qzorx(dir, "SHP2SHP '" + shp + "' '" + out + "'");
    EXPECT_EQ(run.Exit(), 0) << run.out;
    EXPECT_NE(run.out.find("Done: n. 194 features added to shapefile.\n"), std::string::npos) << run.out;
    EXPECT_EQ(OgrFeatures(out), expected);
    fs::remove_all(dir);
}
