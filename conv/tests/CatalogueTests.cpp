/*
 * Tests the loading of the catalogue from SQLite files and the look-ups on it. The tests share the
 * single Catalogue::Instance(), so those that need certain contents load or clear it first and do
 * not rely on an earlier test. Besides the built catalogue they use small databases made on the
 * spot with odd column types, missing tables or no WGS 84 entry, and files that are no database.
 * The last tests cover the password setting and the built-in copy. Log and ini file are also
 * shared state and are removed around their use.
 */
#include "AdoSwitches.h"
#include "Catalogue.h"
#include "Home.h"
#include "TempFiles.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>

using namespace qzconv;
using namespace qztest;

namespace {

// Builds a small catalogue database with the given statements.
std::string MakeCatalogue(const std::string& name, const std::string& sql)
{
    // A failed SQL statement is reported with SQLite's message but does not stop here: the path is
    // still returned, and the caller's check of Load decides whether its test goes on.
    const auto path = ScratchFolder("catalogue-" + name) / (name + ".dat");
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    // The message was allocated by SQLite and must go back through its own free function, which
    // accepts null.
    sqlite3_free(err);
    sqlite3_close(db);
    return path.string();
}

// The columns have no declared type, so SQLite keeps each value as written: '7' stays text and
// 41.9 stays a real number. There are no unit or family tables, and the System table has only some
// of its columns, so the loader has to cope with each of these.
const char* const kOddCatalogue =
    "CREATE TABLE Spheroid (SpheroidID, SpheroidName, SpheroidMajor, SpheroidMinor, SpheroidNote);"
    "INSERT INTO Spheroid VALUES (3, 'Sfera', 6371000, 6371000, NULL);"
    "INSERT INTO Spheroid VALUES ('7', 'wgs 84', '6378137.0', 6356752.314245179, 'text numbers');"
    "CREATE TABLE Datum (DatumID, DatumSpheroidID, DatumName, DatumDX, DatumDY, DatumDZ, DatumNote);"
    "INSERT INTO Datum VALUES (40, 3, 'Primo', 1.5, -2, 3, '');"
    "INSERT INTO Datum VALUES (40, 7, 'WGS 84', 9, 9, 9, 'same ID again');"
    "INSERT INTO Datum VALUES (41.9, 7, NULL, NULL, NULL, NULL, NULL);"
    "CREATE TABLE System (SystemID, SystemName, SystemProjectionID, Par5, SpheroidID, DatumID, UnitID);"
    "INSERT INTO System VALUES (5, 'Solo', 9, 12.5, 3, 40, 2);";

}  // namespace

// Pins the IDs that callers pass as plain numbers, such as 11 for UTM zone 32 on ED50, to
// projection, zone, datum, unit and family. A change to the catalogue data that moves one of them
// fails here.
TEST(Catalogue, BuiltCatalogueListsTheNationalSystems)
{
    LoadBuiltCatalogue();
    const Catalogue& cat = Catalogue::Instance();
    struct Case {
        int id, projection, zone, datum, unit;
        const char* family;
    };
    const Case cases[] = {
        {1, 9, 0, 150, 2, "Gauss-Boaga"}, {2, 9, 0, 150, 2, "Gauss-Boaga"}, {11, 1, 32, 50, 2, "UTM ED50"},
        {12, 1, 33, 50, 2, "UTM ED50"},   {13, 1, 34, 50, 2, "UTM ED50"},   {21, 1, 32, 196, 2, "UTM WGS84"},
        {22, 1, 33, 196, 2, "UTM WGS84"}, {23, 1, 34, 196, 2, "UTM WGS84"}, {31, 0, 0, 150, 4, "Geografiche"},
        {32, 0, 0, 50, 4, "Geografiche"}, {33, 0, 0, 196, 4, "Geografiche"},
    };
    for (const Case& c : cases) {
        const CSystem* s = cat.FindSystem(c.id);
        // A fatal check, since the pointer is used right after it.
        ASSERT_NE(s, nullptr) << c.id;
        EXPECT_EQ(s->SystemProjectionID, c.projection) << c.id;
        EXPECT_EQ(s->SystemZone, c.zone) << c.id;
        EXPECT_EQ(s->DatumID, c.datum) << c.id;
        EXPECT_EQ(s->UnitID, c.unit) << c.id;
        EXPECT_EQ(s->Defined, 1) << c.id;
        EXPECT_EQ(cat.FamilyName(s->SystemFamilyID), c.family) << c.id;
        int spheroid = -1;
        ASSERT_TRUE(cat.DatumSpheroid(s->DatumID, &spheroid));
        // The spheroid is stored twice, in the system's row and through its datum; the two must
        // agree.
        EXPECT_EQ(spheroid, s->SpheroidID) << c.id;
    }
    EXPECT_EQ(cat.Projections().size(), 31u);
    // One label for each of the 13 parameters of a CSystem, with the same zero-based index: label
    // 2 names the scale factor that SetupTM puts in Par[2].
    EXPECT_EQ(cat.ProjectionLabels(9).size(), 13u);
    EXPECT_EQ(cat.ProjectionLabels(9)[2], "Fattore di scala");
    EXPECT_TRUE(cat.ProjectionLabels(99).empty());
    EXPECT_EQ(cat.Units().size(), 7u);
    EXPECT_EQ(cat.Wgs84SpheroidId(), 21);
    EXPECT_EQ(cat.Wgs84DatumId(), 196);
    EXPECT_TRUE(cat.SpheroidIsClarke1866(1));
    EXPECT_TRUE(cat.SpheroidIsGrs1980(9));
    // The GRS 1980 and WGS 84 ellipsoids differ by only about a tenth of a millimetre in the minor
    // axis, yet they must remain distinct entries.
    EXPECT_FALSE(cat.SpheroidIsGrs1980(21));

    // Loading again gives the same tables, not doubled ones.
    const size_t systems = cat.Systems().size(), datums = cat.Datums().size();
    // The reference cat stays good across the second load because it names the single instance,
    // whose tables are replaced in place.
    LoadBuiltCatalogue();
    EXPECT_EQ(cat.Systems().size(), systems);
    EXPECT_EQ(cat.Datums().size(), datums);
}

TEST(Catalogue, LookupsFallBackForUnknownIds)
{
    LoadBuiltCatalogue();
    const Catalogue& cat = Catalogue::Instance();
    const SpheroidAxesValues ax = cat.SpheroidAxes(12345);
    // An unknown spheroid gets the axes of Clarke 1866, not zeros, so the axes are usable for any
    // ID.
    EXPECT_EQ(ax.major, 6378206.4);
    EXPECT_EQ(ax.minor, 6356583.8);
    EXPECT_EQ(ax.radius, 6378206.4);
    const SpheroidShapeValues sh = cat.SpheroidShape(5);
    EXPECT_EQ(sh.a, 6378388.0);
    EXPECT_NEAR(sh.inverseFlattening, 297.0, 1e-6);
    // Follows from the flattening f = 1/297: e2 = 2f - f*f = 0.00673401 - 0.00001134 = 0.00672267.
    EXPECT_NEAR(sh.e2, 0.00672267002233, 1e-12);
    // Started at 1 so that the zeros below show that the call wrote them for the unknown datum.
    double dx = 1, dy = 1, dz = 1;
    cat.DatumShift(12345, &dx, &dy, &dz);
    EXPECT_EQ(dx, 0.0);
    EXPECT_EQ(dy, 0.0);
    EXPECT_EQ(dz, 0.0);
    cat.DatumShift(50, &dx, &dy, &dz);
    EXPECT_EQ(dx, -87.0);
    EXPECT_EQ(dz, -121.0);
    // The output pointer may be null when the ID is unknown.
    EXPECT_FALSE(cat.DatumSpheroid(12345, nullptr));
    EXPECT_EQ(cat.DatumName(12345), "");
    EXPECT_EQ(cat.SpheroidName(12345), "");
    EXPECT_EQ(cat.FamilyName(12345), "");
    EXPECT_FALSE(cat.SpheroidExists(12345));
    EXPECT_TRUE(cat.SpheroidExists(5));
}

// Loads a database whose values have unexpected types, whose IDs repeat and whose tables and
// columns are partly absent. Load still answers 1, and the look-ups show what each oddity turns
// into.
TEST(Catalogue, ColumnsOfAnyTypeAndMissingTables)
{
    const std::string path = MakeCatalogue("odd", kOddCatalogue);
    ASSERT_EQ(Catalogue::Instance().Load(path, "any"), 1);
    const Catalogue& cat = Catalogue::Instance();
    EXPECT_TRUE(cat.Units().empty());
    EXPECT_TRUE(cat.Families().empty());
    // Numbers stored as text read as numbers; a lower-case name still counts.
    EXPECT_EQ(cat.Wgs84SpheroidId(), 7);
    EXPECT_EQ(cat.SpheroidAxes(7).major, 6378137.0);
    // Two datums share ID 40: look-ups take the first, the WGS 84 test any.
    double dx, dy, dz;
    cat.DatumShift(40, &dx, &dy, &dz);
    EXPECT_EQ(dx, 1.5);
    int spheroid = 0;
    ASSERT_TRUE(cat.DatumSpheroid(40, &spheroid));
    EXPECT_EQ(spheroid, 3);
    // The first row with ID 40 is 'Primo' and only the second is 'WGS 84', so a test that stopped
    // at the first match would answer false.
    EXPECT_TRUE(cat.DatumIsWgs84(40));
    EXPECT_EQ(cat.Wgs84DatumId(), 40);
    // A real number in an integer column is cut; nulls read as 0 and empty.
    ASSERT_TRUE(cat.DatumSpheroid(41, &spheroid));
    // The row was stored with ID 41.9 and is found under 41; its null name reads as an empty text.
    EXPECT_EQ(cat.DatumName(41), "");
    cat.DatumShift(41, &dx, &dy, &dz);
    EXPECT_EQ(dx, 0.0);
    // Columns the table lacks read as 0 or empty; catalogue systems are Defined.
    const CSystem* s = cat.FindSystem(5);
    ASSERT_NE(s, nullptr);
    // Column Par5 counts from 1 and lands in Par[4].
    EXPECT_EQ(s->Par[4], 12.5);
    // The absent family column gives 0, not the -1 of a newly made CSystem.
    EXPECT_EQ(s->SystemFamilyID, 0);
    EXPECT_EQ(s->SystemShortName, "");
    EXPECT_EQ(s->Defined, 1);
    // A sphere has no flattening.
    const SpheroidShapeValues sh = cat.SpheroidShape(3);
    EXPECT_EQ(sh.e2, 0.0);
}

// WGS 84 is recognised by name. With no such name in the database, a new system falls back to
// spheroid 21 and datum 196, even though those rows are called something else here, and
// DatumIsWgs84 stays false for 196 because the ID alone does not count.
TEST(Catalogue, WithoutWgs84NewSystemsTakeTheFixedIds)
{
    const std::string path = MakeCatalogue(
        "nowgs", "CREATE TABLE Spheroid (SpheroidID, SpheroidName, SpheroidMajor, SpheroidMinor, SpheroidNote);"
                 "INSERT INTO Spheroid VALUES (21, 'Altro', 6378000, 6357000, '');"
                 "CREATE TABLE Datum (DatumID, DatumSpheroidID, DatumName, DatumDX, DatumDY, DatumDZ);"
                 "INSERT INTO Datum VALUES (196, 21, 'Altro', 0, 0, 0);");
    ASSERT_EQ(Catalogue::Instance().Load(path, ""), 1);
    // Has to come after the load: the constructor asks the catalogue for its WGS 84 IDs at that
    // moment.
    CSystem s;
    EXPECT_EQ(s.SpheroidID, 21);
    EXPECT_EQ(s.DatumID, 196);
    EXPECT_FALSE(Catalogue::Instance().DatumIsWgs84(196));
}

TEST(Catalogue, UnreadableDatabaseFailsAndKeepsTheCatalogue)
{
    LoadBuiltCatalogue();
    const size_t systems = Catalogue::Instance().Systems().size();
    // An empty catalogue would make the comparisons below pass without proving anything.
    ASSERT_GT(systems, 0u);
    const auto folder = ScratchFolder("catalogue-bad");
    {
        std::ofstream junk(folder / "junk.dat");
        junk << "this is not a database, only some text long enough to look like a header.............";
    }
    // Three ways to fail: no file, a file that is not SQLite, and a folder in place of a file.
    const std::string cases[] = {(folder / "missing.dat").string(), (folder / "junk.dat").string(), folder.string()};
    // Clears entries of earlier runs, so that what is found in the log below was written by these
    // loads.
    std::filesystem::remove(vortana::LogFilePath("c:\\ADOerror.log"));
    for (const std::string& path : cases) {
        EXPECT_EQ(Catalogue::Instance().Load(path, "s3cr3t-pw"), 0) << path;
        EXPECT_EQ(Catalogue::Instance().Systems().size(), systems) << path;
    }
    // The failures are logged, the password never.
    std::ifstream log(vortana::LogFilePath("c:\\ADOerror.log"));
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("junk.dat"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("s3cr3t-pw"), std::string::npos);

    // With error dumping switched off nothing is written.
    std::filesystem::remove(vortana::LogFilePath("c:\\ADOerror.log"));
    SetAdoDumpErrorDisabled(true);
    EXPECT_EQ(Catalogue::Instance().Load(cases[0], "x"), 0);
    // The switch is global, so it goes back before the last check and later tests log their errors
    // again.
    SetAdoDumpErrorDisabled(false);
    EXPECT_FALSE(std::filesystem::exists(vortana::LogFilePath("c:\\ADOerror.log")));
}

// Without an ini file the built-in password applies. With one, only the Password key of the
// [Catalogue] section counts: the same key under [Other] is passed over, the comment line is
// skipped, and blanks around key and value are trimmed.
TEST(Catalogue, PasswordSetting)
{
    const auto ini = vortana::ProfileFolder() / "Qzconv.ini";
    std::filesystem::remove(ini);
    EXPECT_EQ(CataloguePassword(), "7vok52");
    {
        std::ofstream out(ini);
        out << "[Other]\nPassword=no\n\n[Catalogue]\n; the catalogue's own\n Password = n3wpass \n";
    }
    EXPECT_EQ(CataloguePassword(), "n3wpass");
    // A leftover ini file would change the password that later calls of CataloguePassword answer.
    std::filesystem::remove(ini);
}

TEST(Catalogue, BuiltInCopyWhenTheFileIsMissing)
{
    // Emptied first, so that finding system 11 afterwards proves that this load supplied it.
    Catalogue::Instance().Clear();
    const auto empty = ScratchFolder("catalogue-none");
    std::string used;
    ASSERT_EQ(LoadDefaultCatalogue(empty.string(), &used), 1);
    EXPECT_NE(Catalogue::Instance().FindSystem(11), nullptr);
    // Written to the private temporary folder under the "ccc" prefix, and gone.
    const auto path = std::filesystem::path(used);
    EXPECT_EQ(path.parent_path(), vortana::PrivateTempFolder());
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the name begins with the prefix.
    EXPECT_EQ(path.filename().string().rfind("ccc", 0), 0u) << used;
    EXPECT_FALSE(std::filesystem::exists(path));
    // The built-in copy must not be left in the folder that was searched.
    EXPECT_FALSE(std::filesystem::exists(empty / "Qzconv400.dat"));

    // With the file present, the file is what loads.
    const auto beside = ScratchFolder("catalogue-beside");
    std::filesystem::copy_file(QZCONV_TEST_CATALOGUE, beside / "Qzconv400.dat");
    ASSERT_EQ(LoadDefaultCatalogue(beside.string(), &used), 1);
    EXPECT_EQ(used, (beside / "Qzconv400.dat").string());
    // Only the temporary copy is deleted after loading; a catalogue found in the folder stays.
    EXPECT_TRUE(std::filesystem::exists(beside / "Qzconv400.dat"));
}
