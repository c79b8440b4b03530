// The GeoDatabase maintenance commands on SQLite files (the Access kind),
// and the command-line front end's words for them.
#include <gtest/gtest.h>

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
