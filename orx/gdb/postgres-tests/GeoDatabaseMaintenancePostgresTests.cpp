// The GeoDatabase maintenance commands on the SQL Server kind, against the
// test PostgreSQL server, and what belongs to that kind only.
#include <gtest/gtest.h>

#define GDB_MAINTENANCE_SUITE GeoDatabaseMaintenancePostgres
#include "../../commands/tests/GeoDatabaseMaintenanceSuite.inc"

TEST_F(GeoDatabaseMaintenancePostgres, OwnerQualifiedNameFindsItsMetadataByTheSimpleName)
{
    Fresh();
    // As on a server whose default owner is dbo: unqualified names land in
    // the dbo schema, so "Roads" and "dbo.Roads" are the same table.
    Run({{"CREATE SCHEMA dbo", {}},
         {CString("ALTER DATABASE ") + info.m_SQLDatabaseName + " SET search_path = dbo, public", {}}});
    GeoDatabaseCloseAllConnections();
    MakeSquares("Roads", 3);
    ASSERT_EQ(DropIndex("dbo.Roads", &t.notifier), 1);
    EXPECT_EQ(t.console.find("Error while"), std::string::npos) << t.console;
    EXPECT_NE(t.console.find("Feature Class:       dbo.Roads\n"), std::string::npos);
    EXPECT_FALSE(HasIndex("Roads_SHAPE_index", "MinGX_Index"));
    t.Clear();
    ASSERT_EQ(CreateIndex("dbo.Roads", &t.notifier), 1);
    EXPECT_EQ(t.console.find("Error while"), std::string::npos) << t.console;
    EXPECT_EQ(VariantToString(Query("SELECT schemaname FROM pg_indexes WHERE indexname = "
                                    "'roads_shape_index_mingx_index'")
                                  .rows.at(0)
                                  .at(0))
                  .str(),
              "dbo");
    ASSERT_EQ(Delete("dbo.Roads", "N = 3", nullptr), 1);
    EXPECT_EQ(Count("Roads"), 2);
    EXPECT_EQ(Count("Roads_SHAPE_index"), 2);
    ASSERT_EQ(Rebuild("dbo.Roads", 0, 0, 0, nullptr), 1);
    EXPECT_EQ(Count("Roads_SHAPE_index"), 2);
}

TEST_F(GeoDatabaseMaintenancePostgres, PasswordNeverShown)
{
    Fresh();
    MakeSquares("Sq", 2);
    // The test server trusts local logins: any password connects.
    info.m_SQLPassword = "Pw-9f3k2";
    EXPECT_EQ(CreateIndex("Sq", &t.notifier), 1);
    EXPECT_EQ(Stats(&t.notifier), 1);
    EXPECT_EQ(Delete("Sq", "N === ((", &t.notifier), 0);
    EXPECT_EQ(t.console.find("Pw-9f3k2"), std::string::npos) << t.console;
    EXPECT_EQ(t.log.find("Pw-9f3k2"), std::string::npos) << t.log;
}

TEST_F(GeoDatabaseMaintenancePostgres, UnreachableServer)
{
    info.m_SQLServerName = "127.0.0.1,1";
    const std::string gdb = "GeoDatabase is not present in " + info.m_SQLDatabaseName.str() + " SQL Server Database.\n\n";
    const std::vector<std::function<int()>> commands = {[&] { return RemoveAll(&t.notifier); },
                                                        [&] { return Repair(&t.notifier); },
                                                        [&] { return Stats(&t.notifier); }};
    for (const auto& command : commands) {
        t.Clear();
        EXPECT_EQ(command(), 0);
        EXPECT_NE(t.console.find("\n" + gdb), std::string::npos) << t.console;
    }
    t.Clear();
    EXPECT_EQ(CreateIndex("Sq", &t.notifier), 0);
    EXPECT_NE(t.console.find("\nFeature Class Sq is not present in input GeoDatabase.\n\n"), std::string::npos);
    t.Clear();
    EXPECT_EQ(Delete("Sq", "", &t.notifier), 0);
    EXPECT_NE(t.console.find("\nFeature Class Sq is not present in input GeoDatabase.\n\n"), std::string::npos);
    // Creation is tried and fails: its own text, and 0.
    t.Clear();
    EXPECT_EQ(Init(&t.notifier), 0);
    EXPECT_NE(t.console.find("Creating GeoDatabase tables...\n\nErrors found in GeoDatabase creation.\n\n"),
              std::string::npos)
        << t.console;
    EXPECT_EQ(t.console.find("Done."), std::string::npos);
    EXPECT_EQ(GeoDatabasePoolSize(), 0);
}

TEST_F(GeoDatabaseMaintenancePostgres, StatsCountAClassWithoutObjectIdIndexAsZero)
{
    Fresh();
    MakeSquares("Sq", 3);
    MakeSquares("Bare", 2);
    Run("DROP INDEX [Bare].[FDO_OBJECTID]");
    ASSERT_EQ(Stats(&t.notifier), 1);
    char row[200];
    std::snprintf(row, sizeof row, "%-30s %-8ld %-12s %-4u %-4u %-.10G\n", "Bare", 0L, "POLYGON", 0u, 0u, 10.0);
    EXPECT_NE(t.console.find(row), std::string::npos) << t.console;
    EXPECT_NE(t.console.find("\nN. 3 records present in GeoDatabase.\n\n"), std::string::npos) << t.console;
}

// A rebuild that fails at its very end (another session holds the class's
// metadata row past the lock wait) leaves nothing of what it wrote: the
// index table keeps its rows, its five indexes and its grid, through the
// utility and through the command, which reports the failure and gives 0.
TEST_F(GeoDatabaseMaintenancePostgres, FailedRebuildLeavesNoHalfBuiltIndex)
{
    Fresh();
    MakeSquares("Sq", 4);
    ASSERT_EQ(CGeoDatabaseUtility::CreateSpatialIndex(info, "Sq", 0, 0, 10, nullptr), 1);
    const CString rowsSql = "SELECT IndexedObjectId, MinGX, MinGY, MaxGX, MaxGY FROM [Sq_SHAPE_index] ORDER BY "
                            "IndexedObjectId";
    auto values = [&] {
        std::vector<long> v;
        for (const auto& r : Query(rowsSql).rows)
            for (const COleVariant& x : r) v.push_back(VariantToLong(x));
        return v;
    };
    const std::vector<long> before = values();
    ASSERT_EQ(before.size(), 20u);
    // The tables of the class's index besides its own: a rebuild loads and
    // indexes a table of its own before it takes the old one's place.
    auto others = [&] {
        return VariantToLong(Query("SELECT count(*) FROM pg_tables WHERE tablename LIKE 'sq_shape_index%' AND "
                                   "tablename <> 'sq_shape_index'")
                                 .rows.at(0)
                                 .at(0));
    };
    const char* const indexes[] = {"IndexedObjectId_Index", "MinGX_Index", "MinGY_Index", "MaxGX_Index", "MaxGY_Index"};

    auto holdMetadata = [&] {
        CGeoDatabaseConnection* other = GeoDatabaseOpenConnection(info, 3);
        EXPECT_NE(other, nullptr);
        if (other) {
            EXPECT_TRUE(GeoDatabaseExecute(other->m_Connection,
                                           "UPDATE [GDB_GeomColumns] SET IdxGridSize = IdxGridSize WHERE TableName = 'Sq'"));
        }
        return other;
    };
    auto release = [](CGeoDatabaseConnection* other) {
        if (!other) return;
        other->m_Connection.RollbackTrans();
        GeoDatabaseCloseConnection(other);
    };

    CGeoDatabaseConnectInfo quick = info;
    quick.m_Timeout = 300;
    CGeoDatabaseConnection* other = holdMetadata();
    gdbtest::LibraryDumping(false);
    EXPECT_EQ(CGeoDatabaseUtility::CreateSpatialIndex(quick, "Sq", 1.5, 2.5, 20, nullptr), 0);
    gdbtest::LibraryDumping(true);
    release(other);
    EXPECT_EQ(values(), before);
    for (const char* index : indexes) EXPECT_TRUE(HasIndex("Sq_SHAPE_index", index)) << index;
    EXPECT_DOUBLE_EQ(Meta("Sq", "IdxGridSize"), 10);
    EXPECT_EQ(others(), 0);
    EXPECT_EQ(GeoDatabasePoolSize(), 0);

    // An index that cannot be built (the object ids repeat) fails the same way.
    Run({{"DROP INDEX [Sq].[FDO_OBJECTID]", {}},
         {"INSERT INTO [Sq] ([OBJECTID], [N], [SHAPE]) SELECT [OBJECTID], [N], [SHAPE] FROM [Sq] WHERE [OBJECTID] = 2",
          {}}});
    gdbtest::LibraryDumping(false);
    EXPECT_EQ(CGeoDatabaseUtility::CreateSpatialIndex(quick, "Sq", 1.5, 2.5, 20, nullptr), 0);
    gdbtest::LibraryDumping(true);
    EXPECT_EQ(values(), before);
    for (const char* index : indexes) EXPECT_TRUE(HasIndex("Sq_SHAPE_index", index)) << index;
    EXPECT_DOUBLE_EQ(Meta("Sq", "IdxGridSize"), 10);
    EXPECT_EQ(others(), 0);
    Run("DELETE FROM [Sq] WHERE [OBJECTID] = 2 AND [N] = 2 AND ctid <> (SELECT min(ctid) FROM [Sq] WHERE [OBJECTID] = 2)");
    ASSERT_EQ(Count("Sq"), 4);

    other = holdMetadata();
    t.Clear();
    EXPECT_EQ(CCommands::Sql_FC_RebuildSpatialIndex(S(), Db(), U(), P(), "Sq", 1.5, 2.5, 20, &t.notifier, 300), 0);
    release(other);
    // The server's refusal is a database error: its report, on both channels.
    EXPECT_NE(t.console.find("\n\nDatabase error:\n\n"), std::string::npos) << t.console;
    EXPECT_NE(t.console.find("lock timeout"), std::string::npos) << t.console;
    EXPECT_NE(t.log.find("\nDatabase error:\n\n"), std::string::npos) << t.log;
    EXPECT_EQ(t.console.find("Done."), std::string::npos) << t.console;
    EXPECT_EQ(values(), before);
    for (const char* index : indexes) EXPECT_TRUE(HasIndex("Sq_SHAPE_index", index)) << index;
    EXPECT_EQ(others(), 0);
    EXPECT_DOUBLE_EQ(Meta("Sq", "IdxGridSize"), 10);
    EXPECT_EQ(GeoDatabasePoolSize(), 0);

    // Once the other session is gone the same rebuild goes through.
    ASSERT_EQ(Rebuild("Sq", 1.5, 2.5, 20, &t.notifier), 1) << t.console;
    EXPECT_EQ(Count("Sq_SHAPE_index"), 4);
    for (const char* index : indexes) EXPECT_TRUE(HasIndex("Sq_SHAPE_index", index)) << index;
}
