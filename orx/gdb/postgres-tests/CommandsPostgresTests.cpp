// The conversions from a SQL Server-kind GeoDatabase (PostgreSQL here) into
// a shapefile and a native vector file set.
#include <filesystem>

#include "Apartment.h"
#include "Commands.h"
#include "GeoDatabaseBlob.h"
#include "GeoDatabaseSuite.h"
#include "OrbalReader.h"
#include "ShapeReader.h"

namespace {

// The fixture builds one polygon class by hand with plain SQL: table, encoded shapes, metadata
// rows, spatial index. The test below can then check the export commands against known rows
// without relying on the library's own feature writer.
class CommandsPostgres : public gdbtest::GeoDatabaseSuite {
protected:
    // The base set-up comes first because the statements below run on the database it prepares. A
    // failed ASSERT here ends the set-up, and GoogleTest then skips the test body.
    void SetUp() override
    {
        gdbtest::GeoDatabaseSuite::SetUp();
        ASSERT_EQ(CGeoDatabaseUtility::CreateGeoDatabase(info), 1);
        Run("CREATE TABLE [Parcels] ([OBJECTID] int NOT NULL, [SHAPE] image NULL, [Owner] nvarchar (20) NULL, "
            "[SHAPE_Area] float NULL)");
        // Square i starts at o = 10 * i on both axes and is 4 wide, so i = 2 spans 20 to 24 and
        // the area is the 16.0 stored below. Ids run from 101 to 104, and the odd i (102 and 104)
        // get the owner "odd".
        for (int i = 0; i < 4; ++i) {
            const double o = 10.0 * i;
            CUIntArray parts;
            // One ring of five points: the fifth repeats the first to close the square.
            parts.Add(5);
            CArray<double> x, y, z, m;
            for (double v : {o, o + 4, o + 4, o, o}) x.Add(v);
            for (double v : {o, o, o + 4, o + 4, o}) y.Add(v);
            std::vector<unsigned char> blob;
            ASSERT_TRUE(GeoDatabaseEncodeBlob(SHP_POLYGON, parts, x, y, z, m, blob));
            COleVariant shape;
            shape.vt = VT_ARRAY | VT_UI1;
            shape.bytes = blob;
            Run({{"INSERT INTO [Parcels] VALUES (?, ?, ?, ?)",
                  {COleVariant(int32_t(101 + i)), shape, COleVariant(i % 2 ? "odd" : "even"), COleVariant(16.0)}}});
        }
        // The table came from plain SQL, so it is registered by hand as a feature class. The 34 is
        // the far edge of the last square, 30 + 4.
        Run({{"INSERT INTO [GDB_GeomColumns] VALUES ('Parcels', 'SHAPE', 4, 0, 0, 34, 34, 0, 0, 100, 1, 0, 0)", {}},
             {"INSERT INTO [GDB_ObjectClasses] ([ID], [Name], [CLSID]) VALUES (1, 'Parcels', '{x}')", {}}});
        ASSERT_EQ(CGeoDatabaseUtility::CreateSpatialIndex(info, "Parcels", 0, 0, 100, nullptr), 1);
        GeoDatabaseCloseAllConnections();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/cmdpgXXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir);
        gdbtest::GeoDatabaseSuite::TearDown();
    }
    std::filesystem::path dir;
};

}  // namespace

TEST_F(CommandsPostgres, SqlServerIntoShapefileAndFileSet)
{
    std::string console;
    static std::string* sink;
    // The console lambda captures nothing, so that it can serve as a plain function pointer; it
    // reaches this run's string through the static.
    sink = &console;
    CAdvanceNotifier n;
    n.m_pfnConsole = [](const char* t) { *sink += t; };
    const std::string shp = (dir / "parcels.shp").string();
    ASSERT_EQ(CCommands::Sql2Shp(info.m_SQLServerName, info.m_SQLDatabaseName, info.m_SQLUserID, info.m_SQLPassword,
                                 "Parcels", "Owner = 'odd'", shp.c_str(), &n, ORX_ERRORMODE_STOP, 5000, nullptr),
              1)
        << console;
    EXPECT_EQ(CoInitializeBalance(), 0);
    EXPECT_NE(console.find("Input SQL Server database:  " + info.m_SQLServerName.str() + "\\" +
                           info.m_SQLDatabaseName.str() + "\n"),
              std::string::npos);
    EXPECT_NE(console.find("Selecting features... Done: n. 2 features selected.\n"), std::string::npos) << console;
    EXPECT_NE(console.find("\nDone: n. 2 features added to shapefile.\n\n"), std::string::npos);
    CShapeReader reader;
    ASSERT_TRUE(reader.Open(shp.c_str()));
    EXPECT_EQ(reader.GetShapeType(), SHP_POLYGON);
    CStringArray names;
    reader.GetFieldNames(names);
    // Of the four columns two arrive as fields: the geometry and SHAPE_Area are not among them.
    ASSERT_EQ(names.GetSize(), 2);
    EXPECT_EQ(names[0].CompareNoCase("OBJECTID"), 0);
    EXPECT_EQ(names[1].CompareNoCase("Owner"), 0);
    // Records count from 1 and the filter kept 102 and 104, so record 2 is 104.
    EXPECT_EQ(VariantToLong(reader.GetFieldValue(2, names[0])), 104);
    reader.Close();

    const std::string orx = (dir / "parcels.orx").string();
    // A null filter takes all four squares, and the last argument adds a column Src, 4 wide, that
    // holds "pg" in the features.
    ASSERT_EQ(CCommands::Sql2Orx(info.m_SQLServerName, info.m_SQLDatabaseName, info.m_SQLUserID, info.m_SQLPassword,
                                 "Parcels", nullptr, orx.c_str(), nullptr, ORX_ERRORMODE_GO, 5000, "Src,4,pg"),
              1);
    COrbalReader set;
    ASSERT_TRUE(set.Open(orx.c_str()));
    EXPECT_EQ(set.GetNumFeatures(), 4);
    EXPECT_EQ(VariantToString(set.GetFieldValue(3, "Src")).str(), "pg");
    EXPECT_EQ(VariantToLong(set.GetFieldValue(3, "OBJECTID")), 103);
    set.Close();
    GeoDatabaseCloseAllConnections();
}
