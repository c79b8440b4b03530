// The data folder's files and the place gazetteer, on real SQLite files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "AdoConnection.h"
#include "AdoRecordset.h"
#include "DataFiles.h"
#include "Home.h"
#include "PluginResources.h"
#include "PositionLocator.h"
#include "PluginTestSupport.h"

namespace fs = std::filesystem;

namespace {

class DataFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        dir = vortana::DataFolder() / "data-files-tests";
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A gazetteer file from SQL statements.
    std::string MakeGazetteer(const std::string& sql)
    {
        const fs::path p = dir / "cap.dat";
        fs::remove(p);
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
        return p.string();
    }
    static constexpr const char* kTable =
        "CREATE TABLE Capoluoghi (Nome TEXT, ID INTEGER, CoordX DOUBLE, CoordY DOUBLE, CoordZ DOUBLE, "
        "ZMax DOUBLE, ABITANTI INTEGER, CODCOM TEXT, CODISTAT TEXT, Regione TEXT, Provincia TEXT, CAP TEXT);";
    fs::path dir;
};

using Entries = std::vector<std::pair<std::string, int>>;

}  // namespace

TEST_F(DataFiles, GazetteerKeysExtentsTownsAndCompletionEntries)
{
    const std::string path = MakeGazetteer(std::string(kTable) +
        "INSERT INTO Capoluoghi VALUES ('Aquileia', 7, 10, 20, 5, 50, 3400, 'A001', '030004', "
        "'Friuli-Venezia Giulia', 'Udine', '33051');"
        "INSERT INTO Capoluoghi VALUES ('Grado', 9, 30, 5, 1, 40, 8000, 'E125', '031009', "
        "'Friuli-Venezia Giulia', 'Gorizia', '34073');"
        "INSERT INTO Capoluoghi VALUES ('Cividale', 7, 40, 60, 130, 200, 11000, 'C758', '030026', "
        "'Friuli-Venezia Giulia', 'Udine', '33043');");
    plugin::Gazetteer g;
    g.poiNames["vecchio"] = 3;  // emptied by the load
    Entries entries;
    ASSERT_TRUE(plugin::LoadGazetteer(path.c_str(), g,
                                      [&](const CString& t, int d) { entries.emplace_back((const char*)t, d); }));
    EXPECT_TRUE(g.poiNames.empty());

    ASSERT_EQ(g.extents.count("REGIONE FRIULI-VENEZIA GIULIA"), 1u);
    const plugin::PlaceExtent& r = g.extents["REGIONE FRIULI-VENEZIA GIULIA"];
    EXPECT_EQ(std::vector<double>({r.xmin, r.ymin, r.xmax, r.ymax, r.zmin, r.zmax}),
              std::vector<double>({10, 5, 40, 60, 1, 200}));
    const plugin::PlaceExtent& u = g.extents["PROVINCIA DI UDINE"];
    EXPECT_EQ(std::vector<double>({u.xmin, u.ymin, u.xmax, u.ymax, u.zmin, u.zmax}),
              std::vector<double>({10, 20, 40, 60, 5, 200}));
    EXPECT_EQ(g.extents.count("PROVINCIA DI GORIZIA"), 1u);
    EXPECT_EQ(g.extents.count("34073"), 1u);  // postal codes unchanged
    EXPECT_EQ(g.extents.size(), 1u + 2u + 3u);

    // Towns in query order; the repeated id 7 points at the later town.
    ASSERT_EQ(g.towns.size(), 3u);
    EXPECT_STREQ(g.towns[0].name, "Aquileia");
    EXPECT_STREQ(g.towns[2].name, "Cividale");
    EXPECT_EQ(g.towns[1].id, 9);
    EXPECT_EQ(g.towns[1].inhabitants, 8000);
    EXPECT_DOUBLE_EQ(g.towns[1].zmax, 40);
    EXPECT_STREQ(g.towns[2].codcom, "C758");
    EXPECT_STREQ(g.towns[2].codistat, "030026");
    EXPECT_EQ(g.townIndex.at(7), 2);
    EXPECT_EQ(g.townIndex.at(9), 1);

    // Extent keys with data 0 (regions, provinces, postal codes), then towns
    // with their ids.
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[0], (std::pair<std::string, int>("REGIONE FRIULI-VENEZIA GIULIA", 0)));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(entries[i].second, 0) << entries[i].first;
    EXPECT_EQ(entries[6], (std::pair<std::string, int>("Aquileia", 7)));
    EXPECT_EQ(entries[7], (std::pair<std::string, int>("Grado", 9)));
    EXPECT_EQ(entries[8], (std::pair<std::string, int>("Cividale", 7)));
}

TEST_F(DataFiles, GazetteerNumbersAreTheirFifteenDigitTexts)
{
    // Numbers are read as their text of 15 significant digits would read:
    // values that text holds exactly come through as they are, longer ones
    // (0.1 + 0.2, a third) rounded to 15 digits, texts and huge integers as
    // atof and atoi take them.
    const std::string path = MakeGazetteer(std::string(kTable) +
        "INSERT INTO Capoluoghi VALUES ('A', 1, 601436.85, 0.1 + 0.2, 1.0 / 3, -0.0, 12, 'c', 'i', 'R', 'P', '1');"
        "INSERT INTO Capoluoghi VALUES ('B', '2x', '3949009.08 m', 123456789012345678, 1e300, 2.5e-310, 7.9, "
        "'c', 'i', 'R', 'P', '2');"
        "INSERT INTO Capoluoghi VALUES ('C', 3, 9007199254740993, 'abc', 1e15 + 0.3, 4503599627370497.5, "
        "3000000000, 'c', 'i', 'R', 'P', '3');");
    plugin::Gazetteer g;
    ASSERT_TRUE(plugin::LoadGazetteer(path.c_str(), g, {}));
    ASSERT_EQ(g.towns.size(), 3u);
    auto viaText = [](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.15G", v);
        return std::atof(text);
    };
    const plugin::TownRecord& a = g.towns[0];
    EXPECT_EQ(a.x, 601436.85);
    EXPECT_EQ(a.y, viaText(0.1 + 0.2));
    EXPECT_EQ(a.y, 0.3);
    EXPECT_EQ(a.z, viaText(1.0 / 3));
    EXPECT_NE(a.z, 1.0 / 3);
    EXPECT_EQ(a.zmax, 0.0);
    EXPECT_EQ(a.inhabitants, 12);
    const plugin::TownRecord& b = g.towns[1];
    EXPECT_EQ(b.id, 2);  // "2x" read as atoi does
    EXPECT_EQ(b.x, 3949009.08);
    EXPECT_EQ(b.y, viaText(123456789012345678.0));
    EXPECT_EQ(b.z, 1e300);
    EXPECT_EQ(b.zmax, viaText(2.5e-310));
    EXPECT_EQ(b.inhabitants, 7);  // "7.9" read as atoi does
    const plugin::TownRecord& c = g.towns[2];
    EXPECT_EQ(c.x, viaText(9007199254740993.0));
    EXPECT_EQ(c.y, 0.0);
    EXPECT_EQ(c.z, viaText(1e15 + 0.3));
    EXPECT_EQ(c.zmax, viaText(4503599627370497.5));
    EXPECT_EQ(c.inhabitants, std::atoi("3000000000"));
}

TEST_F(DataFiles, BadGazetteersLeaveTheirPartsEmpty)
{
    plugin::Gazetteer g;
    // No file, and an empty path.
    EXPECT_FALSE(plugin::LoadGazetteer((dir / "none.dat").c_str(), g, {}));
    EXPECT_FALSE(plugin::LoadGazetteer("", g, {}));
    EXPECT_TRUE(g.towns.empty());
    EXPECT_FALSE(fs::exists(dir / "none.dat"));

    // No table: every query fails, the lists stay empty.
    std::string path = MakeGazetteer("CREATE TABLE Altro (x INTEGER);");
    EXPECT_TRUE(plugin::LoadGazetteer(path.c_str(), g, {}));
    EXPECT_TRUE(g.extents.empty());
    EXPECT_TRUE(g.towns.empty());

    // No CAP column: that query fails, the others still run. Texts in number
    // columns read 0; over-long texts are cut to 79, 9 and 13 characters.
    const std::string longName(100, 'n');
    path = MakeGazetteer(
        "CREATE TABLE Capoluoghi (Nome TEXT, ID TEXT, CoordX TEXT, CoordY DOUBLE, CoordZ DOUBLE, ZMax DOUBLE, "
        "ABITANTI TEXT, CODCOM TEXT, CODISTAT TEXT, Regione TEXT, Provincia TEXT);"
        "INSERT INTO Capoluoghi VALUES ('" + longName + "', 'dodici', 'ovest', 2, 3, 4, 'molti', "
        "'ABCDEFGHIJKL', 'ABCDEFGHIJKLMNOPQ', 'Veneto', 'Belluno');");
    ASSERT_TRUE(plugin::LoadGazetteer(path.c_str(), g, {}));
    EXPECT_EQ(g.extents.count("REGIONE VENETO"), 1u);
    EXPECT_EQ(g.extents.count("PROVINCIA DI BELLUNO"), 1u);
    EXPECT_EQ(g.extents.size(), 2u);
    ASSERT_EQ(g.towns.size(), 1u);
    EXPECT_EQ(std::string(g.towns[0].name), longName.substr(0, 79));
    EXPECT_EQ(g.towns[0].id, 0);
    EXPECT_EQ(g.towns[0].x, 0.0);
    EXPECT_EQ(g.towns[0].y, 2.0);
    EXPECT_EQ(g.towns[0].inhabitants, 0);
    EXPECT_STREQ(g.towns[0].codcom, "ABCDEFGHI");
    EXPECT_STREQ(g.towns[0].codistat, "ABCDEFGHIJKLM");

    // An accented name longer than the field loses its last whole
    // characters, never half of one: "ab" and 40 two-byte letters leave
    // "ab" and 38 of them (78 bytes), as 79 would end inside the 39th.
    std::string accented = "ab";
    for (int i = 0; i < 40; ++i) accented += "\u00e8";
    path = MakeGazetteer(std::string(kTable) + "INSERT INTO Capoluoghi VALUES ('" + accented +
                         "', 1, 1, 1, 1, 1, 1, 'X', 'Y', 'Veneto', 'Belluno', '32100');");
    ASSERT_TRUE(plugin::LoadGazetteer(path.c_str(), g, {}));
    ASSERT_EQ(g.towns.size(), 1u);
    EXPECT_EQ(std::string(g.towns[0].name), accented.substr(0, 2 + 2 * 38));
}

TEST_F(DataFiles, FirstStartWritesEveryFileAndLaterStartsOnlyTheMissingOnes)
{
    const std::string folder = dir.string();
    plugin::DataFilePaths p = plugin::PrepareDataFiles(folder.c_str());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(std::string(p.sky[i]), folder + "/Vortana3Dsky" + std::to_string(i) + ".jpg");
        EXPECT_GT(fs::file_size(static_cast<const char*>(p.sky[i])), 1000u);
        EXPECT_TRUE(fs::exists(static_cast<const char*>(p.skySample[i])));
    }
    EXPECT_EQ(std::string(p.recentSearches), folder + "/Vortana3Dric.dat");
    EXPECT_TRUE(fs::exists(folder + "/Vortana3Dedpal.bmp"));
    EXPECT_EQ(std::string(p.poiFolder), folder + "/POI");
    EXPECT_TRUE(fs::exists(folder + "/POI/chiesa.bmp"));
    EXPECT_TRUE(fs::exists(folder + "/POI/chiesa.ico"));
    EXPECT_TRUE(fs::exists(folder + "/Vortana3Dcom.dat"));
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().extension(), ".part") << e.path();

    // The product gazetteer reads: four regions, some thousands of towns.
    plugin::Gazetteer g;
    ASSERT_TRUE(plugin::LoadGazetteer(p.gazetteer, g, {}));
    EXPECT_EQ(g.towns.size(), 8000u);
    EXPECT_EQ(g.extents.count("REGIONE FRIULI-VENEZIA GIULIA"), 1u);

    // An edited sky and a user's POI file survive; a deleted sky comes back
    // alone; a deleted POI database comes back empty.
    { std::ofstream(folder + "/Vortana3Dsky1.jpg") << "mine"; }
    fs::remove(folder + "/Vortana3Dsky2.jpg");
    fs::remove(folder + "/POI/chiesa.bmp");
    fs::remove(folder + "/Vortana3Dpoi.dat");
    p = plugin::PrepareDataFiles(folder.c_str());
    EXPECT_EQ(fs::file_size(folder + "/Vortana3Dsky1.jpg"), 4u);
    EXPECT_GT(fs::file_size(folder + "/Vortana3Dsky2.jpg"), 1000u);
    EXPECT_FALSE(fs::exists(folder + "/POI/chiesa.bmp"));  // the folder exists: not unpacked again

    CAdoConnection c;
    c.SetACCESS2000(p.poiDatabase);
    ASSERT_TRUE(c.Open(adModeRead));
    CAdoRecordset rs;
    ASSERT_TRUE(rs.OpenSQL(c, "SELECT * FROM POI"));
    EXPECT_EQ(rs.GetRecordCount(), 0);
    const std::vector<std::pair<std::string, long>> expected = {
        {"ID", 3},     {"X", 5},         {"Y", 5},       {"Z", 5},         {"Nome", 202},    {"Nota", 202},
        {"URL", 202},  {"ImageName", 202}, {"Dimensione", 3}, {"Opacita", 3}, {"FlyX", 5},     {"FlyY", 5},
        {"FlyZ", 5},   {"FlyYaw", 5},    {"FlyPitch", 5}, {"FlyRoll", 5},  {"FlyCameraH", 5}, {"FlyCameraV", 5}};
    ASSERT_EQ(rs.GetFieldCount(), long(expected.size()));
    // Every column is required.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(static_cast<const char*>(p.poiDatabase), &db, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA table_info(POI)", -1, &st, nullptr), SQLITE_OK);
        int required = 0;
        while (sqlite3_step(st) == SQLITE_ROW) required += sqlite3_column_int(st, 3);
        sqlite3_finalize(st);
        sqlite3_close(db);
        EXPECT_EQ(required, 18);
    }
    for (long i = 0; i < long(expected.size()); ++i) {
        EXPECT_EQ(std::string(rs.GetFieldName(i)), expected[size_t(i)].first);
        EXPECT_EQ(rs.GetFieldType(i), expected[size_t(i)].second) << expected[size_t(i)].first;
    }
}

TEST_F(DataFiles, ResourcesThatCannotBeWrittenLeaveEmptyPaths)
{
    // A folder that cannot take files: every path that needs a resource is
    // empty, nothing half-written stays behind.
    const fs::path blocked = dir / "file-not-folder";
    { std::ofstream(blocked) << "x"; }
    const plugin::DataFilePaths p = plugin::PrepareDataFiles(blocked.c_str());
    EXPECT_TRUE(p.sky[0].IsEmpty());
    EXPECT_TRUE(p.marker.IsEmpty());
    EXPECT_TRUE(p.gazetteer.IsEmpty());
    EXPECT_TRUE(p.poiFolder.IsEmpty());
    plugin::Gazetteer g;
    EXPECT_FALSE(plugin::LoadGazetteer(p.gazetteer, g, {}));
}

TEST_F(DataFiles, ProductBoundariesAndTownsCoverTheDemoTerritory)
{
    // The territory of the demo project: 29 x 37 tiles of 900 m from
    // (600000, 3930000).
    const double minX = 600000, minY = 3930000, maxX = minX + 29 * 900, maxY = minY + 37 * 900;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plugin::LoadResourceBytes(296, "COMUNI", bytes));
    size_t at = 0;
    auto i32 = [&] {
        int32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        at += 4;
        return v;
    };
    const int32_t count = i32();
    ASSERT_GT(count, 0);
    double area = 0;
    bool friuli = false;
    for (int r = 0; r < count; ++r) {
        const int32_t n = i32();
        ASSERT_GE(n, 3);
        ASSERT_LE(at + 67 + size_t(n) * 8, bytes.size());
        const std::string region(reinterpret_cast<const char*>(bytes.data() + at), 19);
        friuli = friuli || region.compare(0, 19, "FRIULI-VENEZIA GIUL") == 0;
        at += 67;
        std::vector<float> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
        std::memcpy(x.data(), bytes.data() + at, size_t(n) * 4);
        std::memcpy(y.data(), bytes.data() + at + size_t(n) * 4, size_t(n) * 4);
        at += size_t(n) * 8;
        double a = 0;
        for (int k = 0; k < n; ++k) {
            EXPECT_GE(x[size_t(k)], minX - 1);
            EXPECT_LE(x[size_t(k)], maxX + 1);
            EXPECT_GE(y[size_t(k)], minY - 1);
            EXPECT_LE(y[size_t(k)], maxY + 1);
            const size_t j = size_t((k + 1) % n);
            a += double(x[size_t(k)]) * y[j] - double(x[j]) * y[size_t(k)];
        }
        area += std::abs(a) / 2;
    }
    EXPECT_EQ(at, bytes.size());
    EXPECT_TRUE(friuli);
    // The municipalities tile the island (radius 4 km in the middle of the
    // territory) out to a little past its coast, without overlapping.
    const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
    const double reach = 4000 + 200;
    EXPECT_NEAR(area, M_PI * reach * reach, M_PI * reach * reach * 5e-3);

    const std::string folder = dir.string();
    const plugin::DataFilePaths p = plugin::PrepareDataFiles(folder.c_str());
    std::vector<plugin::CMunicipalPolygon> table;
    ASSERT_TRUE(plugin::ReadMunicipalBoundaries(p.boundaries, table));
    ASSERT_EQ(table.size(), size_t(count));
    // The whole shore belongs to a municipality, the open sea to none.
    for (int a = 0; a < 720; ++a) {
        const double t = a * M_PI / 360;
        EXPECT_GE(plugin::FindMunicipality(table, cx + 3995 * std::cos(t), cy + 3995 * std::sin(t)), 0) << a;
        EXPECT_EQ(plugin::FindMunicipality(table, cx + 4300 * std::cos(t), cy + 4300 * std::sin(t)), -1) << a;
    }
    plugin::Gazetteer g;
    ASSERT_TRUE(plugin::LoadGazetteer(p.gazetteer, g, {}));
    for (const auto& t : g.towns) {
        ASSERT_TRUE(t.x > minX && t.x < maxX && t.y > minY && t.y < maxY) << t.name;
        ASSERT_GE(t.zmax, t.z);
    }
}
