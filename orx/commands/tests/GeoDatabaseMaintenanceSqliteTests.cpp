// The GeoDatabase maintenance commands on SQLite files (the Access kind),
// and the command-line front end's words for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "../../tests/OrxTestSupport.h"

#define GDB_MAINTENANCE_SUITE GeoDatabaseMaintenanceSqlite
#include "GeoDatabaseMaintenanceSuite.inc"

TEST_F(GeoDatabaseMaintenanceSqlite, FrontEndRebuildWithoutGridPassesZero)
{
    Fresh();
    MakeSquares("Sq", 2);
    const std::string log = info.m_MDBPath.str() + ".log";
    int status = -1;
    const std::string out = orxtest::RunCommand(std::string(QZORXCMD) + " acc_fc_rebuildspatialindex '" +
                                                    info.m_MDBPath.str() + "' Sq -T 5000 -LOG '" + log + "'",
                                                &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Grid Origin X:   0.000000 (Auto)\nGrid Origin Y:   0.000000 (Auto)\n"
                       "Grid Size:       0.000000 (Auto)\n\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n\nDone.\n\n"), std::string::npos);
    EXPECT_DOUBLE_EQ(Meta("Sq", "IdxGridSize"), 0.0001 * 12);

    // A deletion without its clause takes everything; the usage of a word
    // given too few arguments.
    orxtest::RunCommand(std::string(QZORXCMD) + " ACC_FC_DeleteFeatures '" + info.m_MDBPath.str() + "' Sq -LOG '" +
                            log + "'",
                        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Count("Sq"), 0);
    const std::string usage = orxtest::RunCommand(std::string(QZORXCMD) + " ACC_GDB_Stats", &status);
    EXPECT_EQ(usage, CCommands::Acc_GDB_StatsUsage().str());
}

// Removing a spatial index frees its table's pages without overwriting
// each of them (SQLite builds that clear every freed page would write the
// whole table twice more); the rebuild then makes the same rows, and a
// drop that fails still fails.
TEST_F(GeoDatabaseMaintenanceSqlite, RemovedIndexPagesAreFreedAsTheyAre)
{
    Fresh();
    MakeSquares("Sq", 3000);
    const CString table = "Sq_SHAPE_index";
    const GeoDatabaseRows before = Query("SELECT * FROM [" + table + "] ORDER BY rowid");
    ASSERT_EQ(before.rows.size(), 3000u);
    ASSERT_EQ(CGeoDatabaseUtility::RemoveSpatialIndex(info, "Sq"), 1);
    EXPECT_EQ(CGeoDatabaseUtility::ExistSpatialIndex(info, "Sq"), 0);
    const long freed = VariantToLong(Query("PRAGMA freelist_count").rows.at(0).at(0));
    ASSERT_GT(freed, 20);
    GeoDatabaseCloseAllConnections();
    // Pages left all zeros: only those a clearing drop would leave.
    std::ifstream file(info.m_MDBPath.str(), std::ios::binary);
    std::vector<char> page(4096);
    long zeros = 0;
    while (file.read(page.data(), static_cast<std::streamsize>(page.size())))
        if (std::all_of(page.begin(), page.end(), [](char c) { return c == 0; })) ++zeros;
    EXPECT_LT(zeros, freed / 2) << freed << " pages freed";

    // The drop of a table that is gone fails, as before: 0 without error
    // dumping, the database exception with it.
    gdbtest::LibraryDumping(false);
    EXPECT_EQ(CGeoDatabaseUtility::RemoveSpatialIndex(info, "Sq"), 0);
    gdbtest::LibraryDumping(true);
    EXPECT_THROW(CGeoDatabaseUtility::RemoveSpatialIndex(info, "Sq"), CAdoException);
    EXPECT_EQ(GeoDatabasePoolSize(), 0);
    // Made again (then dropped by the creation itself, then made anew):
    // the same rows in the same order.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(CGeoDatabaseUtility::CreateSpatialIndex(info, "Sq", 0, 0, 10, nullptr), 1) << round;
        const GeoDatabaseRows after = Query("SELECT * FROM [" + table + "] ORDER BY rowid");
        ASSERT_EQ(after.rows.size(), before.rows.size());
        for (size_t i = 0; i < after.rows.size(); ++i)
            for (size_t k = 0; k < 5; ++k)
                ASSERT_EQ(VariantToLong(after.rows[i][k]), VariantToLong(before.rows[i][k])) << i << " " << k;
    }
    EXPECT_EQ(Query("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?", {COleVariant(table)})
                  .rows.size(),
              5u);
}

// The rebuild reads a file class in its rows' order and loads the index
// rows while it reads; where the ids do not rise from row to row (here the
// last row's, after more than a chunk of rows was loaded, or every one),
// the rows are still those of the id order: each row keeps the cells of its
// feature and the table holds them by rising id, and nothing else is left;
// the file passes SQLite's own check of its indexes against their table.
TEST_F(GeoDatabaseMaintenanceSqlite, RebuildKeepsTheIdOrderWhereIdsDoNotFollowTheRows)
{
    Fresh();
    const int n = 6000;
    MakeSquares("Sq", n);
    const CString table = "Sq_SHAPE_index";
    // The writer's rows (ids 1..n in row order), by id.
    const GeoDatabaseRows made = Query("SELECT * FROM [" + table + "] ORDER BY rowid");
    ASSERT_EQ(made.rows.size(), static_cast<size_t>(n));
    struct Case {
        const char* renumber;  // the ids' change
        long (*oldId)(long);   // the writer's id of a feature by its new id
    };
    const Case cases[] = {
        {"UPDATE [Sq] SET OBJECTID = 0 WHERE OBJECTID = 6000", [](long id) { return id == 0 ? 6000L : id; }},
        {"UPDATE [Sq] SET OBJECTID = 12000 - OBJECTID", [](long id) { return 12000 - (id == 12000 ? 6000 : id); }},
    };
    for (const Case& c : cases) {
        Run(c.renumber);
        GeoDatabaseCloseAllConnections();
        ASSERT_EQ(CCommands::Acc_FC_RebuildSpatialIndex(info.m_MDBPath, "Sq", 0, 0, 10, nullptr, 5000), 1)
            << c.renumber;
        const GeoDatabaseRows ids = Query("SELECT OBJECTID FROM [Sq] ORDER BY OBJECTID");
        const GeoDatabaseRows rows = Query("SELECT * FROM [" + table + "] ORDER BY rowid");
        ASSERT_EQ(rows.rows.size(), ids.rows.size()) << c.renumber;
        for (size_t i = 0; i < rows.rows.size(); ++i) {
            const long id = VariantToLong(rows.rows[i][0]);
            ASSERT_EQ(id, VariantToLong(ids.rows[i][0])) << c.renumber << " row " << i;
            const auto& before = made.rows.at(static_cast<size_t>(c.oldId(id) - 1));
            ASSERT_EQ(VariantToLong(before[0]), c.oldId(id));
            for (size_t k = 1; k < 5; ++k)
                ASSERT_EQ(VariantToLong(rows.rows[i][k]), VariantToLong(before[k])) << c.renumber << " id " << id;
        }
        // The five indexes in the order of their making, the id index
        // first; it is kept as the rows go in, also through their removal
        // when the reading starts again, and holds one entry per row.
        const GeoDatabaseRows indexes = Query(
            "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ? ORDER BY rowid", {COleVariant(table)});
        const char* const names[] = {"IndexedObjectId_Index", "MinGX_Index", "MinGY_Index", "MaxGX_Index",
                                     "MaxGY_Index"};
        ASSERT_EQ(indexes.rows.size(), 5u) << c.renumber;
        for (size_t k = 0; k < 5; ++k)
            EXPECT_EQ(VariantToString(indexes.rows[k][0]), vortana::db::DialectIndexName(table, names[k]).str())
                << c.renumber;
        EXPECT_EQ(VariantToString(Query("PRAGMA integrity_check").rows.at(0).at(0)), "ok") << c.renumber;
        EXPECT_EQ(VariantToLong(Query("SELECT count(*) FROM [" + table +
                                      "] INDEXED BY [" + vortana::db::DialectIndexName(table, names[0]) +
                                      "] WHERE IndexedObjectId >= 0")
                                    .rows.at(0)
                                    .at(0)),
                  n)
            << c.renumber;
        EXPECT_FALSE(std::filesystem::exists(info.m_MDBPath.str() + "-journal"));
    }
}

TEST(GeoDatabaseMaintenanceUsage, ParameterBlocks)
{
    const std::string access = "Parameters:\n<MDBPath>      = Path of input MDB Access database\n"
                               "<FeatureClass> = Name of Feature Class table\n";
    const std::string timeout = "Optional parameters:\n-T  <Timeout>  = Timeout in milliseconds for database operations\n";
    EXPECT_EQ(CCommands::Acc_FC_CreateIndexUsage().str(),
              std::string(CCommands::Banner()) +
                  "ACC_FC_CreateIndex: Create database index for an ACCESS GeoDatabase Feature Class\n\nUsage:\n"
                  "ACC_FC_CreateIndex <MDBPath> <FeatureClass>\n\n" + access + "\n" + timeout);
    EXPECT_EQ(CCommands::Acc_FC_RemoveUsage().str(),
              std::string(CCommands::Banner()) +
                  "ACC_FC_Remove: Remove a Feature Class from an ACCESS GeoDatabase\n\nUsage:\n"
                  "ACC_FC_Remove <MDBPath> <FeatureClass>\n\n" + access + "\n\n" + timeout);
    EXPECT_EQ(CCommands::Sql_GDB_StatsUsage().str(),
              std::string(CCommands::Banner()) +
                  "SQL_GDB_Stats: Statistics about SQL Server GeoDatabase\n\nUsage:\n"
                  "SQL_GDB_Stats <ServerName> <DatabaseName> <UserID> <Password>\n\n"
                  "Parameters:\n<ServerName>    = Name of SQL server host\n<DatabaseName>  = SQL server database name\n"
                  "<UserID>        = User login to SQL server host\n<Password>      = User password\n\n\n"
                  "Optional parameters:\n-T  <Timeout>   = Timeout in milliseconds for database operations\n");
    // Every usage names its synopsis and ends with the time-out line.
    const std::vector<std::pair<CString (*)(), const char*>> all = {
        {CCommands::Acc_FC_DropIndexUsage, "ACC_FC_DropIndex <MDBPath> <FeatureClass>\n"},
        {CCommands::Acc_FC_DeleteFeaturesUsage, "ACC_FC_DeleteFeatures <MDBPath> <FeatureClass> <WhereClause>\n"},
        {CCommands::Acc_FC_RebuildSpatialIndexUsage,
         "ACC_FC_RebuildSpatialIndex <MDBPath> <FeatureClass> {GridOriginX} {GridOriginY} {GridSize}\n"},
        {CCommands::Acc_GDB_InitUsage, "ACC_GDB_Init <MDBPath>\n"},
        {CCommands::Acc_GDB_RemoveUsage, "ACC_GDB_Remove <MDBPath>\n"},
        {CCommands::Acc_GDB_RepairUsage, "ACC_GDB_Repair <MDBPath>\n"},
        {CCommands::Acc_GDB_StatsUsage, "ACC_GDB_Stats <MDBPath>\n"},
        {CCommands::Sql_FC_CreateIndexUsage, "SQL_FC_CreateIndex <ServerName> <DatabaseName> <UserID> <Password> <FeatureClass>\n"},
        {CCommands::Sql_FC_DropIndexUsage, "SQL_FC_DropIndex <ServerName> <DatabaseName> <UserID> <Password> <FeatureClass>\n"},
        {CCommands::Sql_FC_DeleteFeaturesUsage,
         "SQL_FC_DeleteFeatures <ServerName> <DatabaseName> <UserID> <Password> <FeatureClass> <WhereClause>\n"},
        {CCommands::Sql_FC_RebuildSpatialIndexUsage,
         "SQL_FC_RebuildSpatialIndex <ServerName> <DatabaseName> <UserID> <Password> <FeatureClass> {GridOriginX} "
         "{GridOriginY} {GridSize}\n"},
        {CCommands::Sql_FC_RemoveUsage, "SQL_FC_Remove <ServerName> <DatabaseName> <UserID> <Password> <FeatureClass>\n"},
        {CCommands::Sql_GDB_InitUsage, "SQL_GDB_Init <ServerName> <DatabaseName> <UserID> <Password>\n"},
        {CCommands::Sql_GDB_RemoveUsage, "SQL_GDB_Remove <ServerName> <DatabaseName> <UserID> <Password>\n"},
        {CCommands::Sql_GDB_RepairUsage, "SQL_GDB_Repair <ServerName> <DatabaseName> <UserID> <Password>\n"},
    };
    for (const auto& [usage, synopsis] : all) {
        const std::string text = usage().str();
        EXPECT_NE(text.find(std::string("\n\nUsage:\n") + synopsis + "\nParameters:\n"), std::string::npos) << synopsis;
        EXPECT_EQ(text.rfind("= Timeout in milliseconds for database operations\n"),
                  text.size() - std::string("= Timeout in milliseconds for database operations\n").size())
            << synopsis;
    }
}
