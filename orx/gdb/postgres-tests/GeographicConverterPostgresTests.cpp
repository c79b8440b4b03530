// The one-call copies from a SQL Server-kind GeoDatabase (PostgreSQL here)
// into a shapefile and a native vector file set.
#include <filesystem>
#include <fstream>

#include "GeoDatabaseBlob.h"
#include "GeoDatabaseSuite.h"
#include "GeographicConverter.h"
#include "OrbalFileSet.h"
#include "OrbalReader.h"
#include "ShapeReader.h"

namespace {

// Lines with their NAME before the object id, ids not in insertion order,
// and a stored length.
class ConverterPostgres : public gdbtest::GeoDatabaseSuite {
protected:
    // The table is made with plain SQL, not with a writer class, which lets the test fix column
    // order and object ids. The rows in GDB_GeomColumns and GDB_ObjectClasses are therefore
    // inserted by hand, and the spatial index is built last, over features that are already
    // stored.
    void SetUp() override
    {
        gdbtest::GeoDatabaseSuite::SetUp();
        ASSERT_EQ(CGeoDatabaseUtility::CreateGeoDatabase(info), 1);
        Run("CREATE TABLE [Pipes] ([NAME] nvarchar (20) NULL, [OBJECTID] int NOT NULL, [SHAPE] image NULL, "
            "[Depth] float NULL, [SHAPE_Length] float NULL)");
        for (int i = 0; i < 3; ++i) {
            std::vector<unsigned char> blob;
            // One part of three vertices, with the two arrays after x and y left empty because
            // these lines carry nothing beyond x and y.
            ASSERT_TRUE(GeoDatabaseEncodeBlob(SHP_POLYLINE, Sizes({3}), Arr(X(i)), Arr(Y(i)), CArray<double>(),
                                              CArray<double>(), blob));
            COleVariant shape;
            shape.vt = VT_ARRAY | VT_UI1;
            shape.bytes = blob;
            Run({{"INSERT INTO [Pipes] VALUES (?, ?, ?, ?, ?)",
                  {COleVariant(std::string("pipe") + char('A' + i)), COleVariant(int32_t(Id(i))), shape,
                   COleVariant(1.25 * (i + 1)), COleVariant(9.0)}}});
        }
        Run({{"INSERT INTO [GDB_GeomColumns] VALUES ('Pipes', 'SHAPE', 3, 0, 0, 40, 40, 0, 0, 100, 1, 0, 0)", {}},
             {"INSERT INTO [GDB_ObjectClasses] ([ID], [Name], [CLSID]) VALUES (1, 'Pipes', '{x}')", {}}});
        ASSERT_EQ(CGeoDatabaseUtility::CreateSpatialIndex(info, "Pipes", 0, 0, 100, nullptr), 1);
        // The connections used for the set-up are closed here, so the conversion under test does
        // not start on them.
        GeoDatabaseCloseAllConnections();
        // mkdtemp writes the unique name over the X's in place, so the pattern must be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/geopgXXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir);
        GeoDatabaseCloseAllConnections();
        gdbtest::GeoDatabaseSuite::TearDown();
    }
    // Gives 30, 20, 10 for i = 0, 1, 2: ascending object ids are the reverse of insertion order,
    // so a copy that followed the insertion order would fail the comparison.
    static int Id(int i) { return 30 - 10 * i; }
    // X and Y serve both the stored blobs and the expected rows. The shapefile check compares
    // doubles exactly, so both sides must come from these same expressions. For i = 2 they give x
    // 2.1, 7.3, 11.7 and y 2.2, 2.9, 5.45.
    static std::vector<double> X(int i) { return {0.1 + i, 5.3 + i, 9.7 + i}; }
    static std::vector<double> Y(int i) { return {1.1 * i, 2.9, 7.45 - i}; }
    static CUIntArray Sizes(std::vector<unsigned> v)
    {
        CUIntArray a;
        for (unsigned n : v) a.Add(n);
        return a;
    }
    static CArray<double> Arr(const std::vector<double>& v)
    {
        CArray<double> a;
        for (double d : v) a.Add(d);
        return a;
    }
    int ToShapefile(const std::string& fc, const std::string& path)
    {
        return CGeographicConverter::GeoDatabaseSQLSERVER2Shapefile(info.m_SQLServerName, info.m_SQLDatabaseName,
                                                                    info.m_SQLUserID, info.m_SQLPassword, fc.c_str(),
                                                                    path.c_str());
    }
    int ToSet(const std::string& fc, const std::string& path)
    {
        return CGeographicConverter::GeoDatabaseSQLSERVER2Orbal(info.m_SQLServerName, info.m_SQLDatabaseName,
                                                                info.m_SQLUserID, info.m_SQLPassword, fc.c_str(),
                                                                path.c_str());
    }
    std::filesystem::path dir;
};

// The features as the reader gives them, in order: object id from
// OBJECTID, NAME, first x.
struct Row {
    long id;
    std::string name;
    double depth;
    std::vector<double> x, y;
    // Compares the doubles bit-for-value with no tolerance, which suits the shapefile; the file
    // set is compared member by member in the test instead.
    bool operator==(const Row&) const = default;
};

// Works for both readers because they share the member names used here. The arrays have to be
// sized after ReadFeature and copied into the row before NextFeature moves on.
template <class Reader>
std::vector<Row> ReadRows(Reader& r, bool fileSet)
{
    std::vector<Row> rows;
    r.MoveFirst();
    // Counts from 1 at the first feature, since it is raised before GetFieldValue uses it as the
    // feature number.
    int n = 0;
    while (r.ReadFeature()) {
        ++n;
        // The two readers take different arguments here, so the choice must be made at compile
        // time: with a plain if, the branch for the other reader would not compile.
        if constexpr (std::is_same_v<Reader, CShapeReader>) r.SetArraySize();
        else r.SetArraySize(r.m_nParts, r.m_nPoints);
        Row row;
        row.id = VariantToLong(r.GetFieldValue(n, "OBJECTID"));
        row.name = VariantToString(r.GetFieldValue(n, "NAME")).str();
        row.depth = VariantToDouble(r.GetFieldValue(n, "Depth"));
        row.x = r.m_X.vec();
        row.y = r.m_Y.vec();
        rows.push_back(row);
        r.NextFeature();
    }
    (void)fileSet;
    return rows;
}

}  // namespace

TEST_F(ConverterPostgres, SqlServerIntoShapefileAndFileSet)
{
    const std::string shp = (dir / "pipes.shp").string();
    CAdvanceNotifier n;
    // The progress hook is a plain function pointer, so its lambda can capture nothing; a static
    // pointer is how it reaches the local vector.
    static std::vector<long>* sink;
    std::vector<long> percents;
    sink = &percents;
    n.m_pfnProgress = [](const char* text) {
        const std::string t = text;
        // The number follows the last line break. Without a line break rfind gives npos, npos + 1
        // wraps to 0, and the whole text is parsed.
        sink->push_back(std::stol(t.substr(t.rfind('\n') + 1)));
    };
    CGeographicConverter::SetAdvanceNotifier(&n);
    ASSERT_EQ(ToShapefile("Pipes", shp), 1);
    // The notifier is a local of this test and the converter holds its address, so it is taken
    // back before the later conversions run.
    CGeographicConverter::SetAdvanceNotifier(nullptr);
    // Three features give 100·k/3 cut to whole numbers: 33, 66, 100.
    EXPECT_EQ(percents, (std::vector<long>{33, 66, 100}));

    // In the reader's order (object ids ascending), each its own NAME.
    std::vector<Row> expected;
    // Counting down yields ids 10, 20, 30 with pipeC, pipeB, pipeA and depths 3.75, 2.5, 1.25.
    for (int i = 2; i >= 0; --i) expected.push_back({Id(i), std::string("pipe") + char('A' + i), 1.25 * (i + 1), X(i), Y(i)});
    {
        CShapeReader r;
        ASSERT_TRUE(r.Open(shp.c_str()));
        EXPECT_EQ(r.GetShapeType(), SHP_POLYLINE);
        CStringArray names;
        r.GetFieldNames(names);
        // Five columns went in; SHAPE is the geometry itself and SHAPE_Length, the stored length,
        // is not carried over as an attribute.
        ASSERT_EQ(names.GetSize(), 3);
        // (The server keeps the names lower-cased.)
        EXPECT_EQ(names[0].CompareNoCase("NAME"), 0);
        EXPECT_EQ(names[1].CompareNoCase("OBJECTID"), 0);
        EXPECT_EQ(names[2].CompareNoCase("Depth"), 0);
        EXPECT_EQ(ReadRows(r, false), expected);
    }

    const std::string set = (dir / "pipes.orx").string();
    ASSERT_EQ(ToSet("Pipes", set), 1);
    COrbalReader r;
    ASSERT_TRUE(r.Open(set.c_str()));
    // Coordinates come back from the file set to within its resolution, so that value is read
    // straight from the file header and used as the tolerance below.
    double step = 0;
    {
        std::ifstream in(set, std::ios::binary);
        std::vector<unsigned char> bytes(ORBAL_HEADER_SIZE);
        in.read(reinterpret_cast<char*>(bytes.data()), ORBAL_HEADER_SIZE);
        COrbalHeader h;
        h.Load(bytes.data());
        step = h.resolution;
    }
    EXPECT_GT(step, 0);
    const std::vector<Row> rows = ReadRows(r, true);
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, expected[i].id);
        EXPECT_EQ(rows[i].name, expected[i].name);
        // Multiples of 1.25 are exact in binary, so the attribute can be compared without a
        // tolerance.
        EXPECT_EQ(rows[i].depth, expected[i].depth);
        ASSERT_EQ(rows[i].x.size(), expected[i].x.size());
        for (size_t k = 0; k < rows[i].x.size(); ++k) {
            EXPECT_NEAR(rows[i].x[k], expected[i].x[k], step);
            EXPECT_NEAR(rows[i].y[k], expected[i].y[k], step);
        }
    }
    r.Close();

    // A class that is not there, a server that is not there: 0, nothing written.
    EXPECT_EQ(ToShapefile("Valves", (dir / "v.shp").string()), 0);
    // The part after the comma is the port, one where no server is expected to listen, so the
    // connection itself fails.
    EXPECT_EQ(CGeographicConverter::GeoDatabaseSQLSERVER2Orbal("127.0.0.1,1", "none", "postgres", "", "Pipes",
                                                                (dir / "v.orx").c_str()),
              0);
    EXPECT_FALSE(std::filesystem::exists(dir / "v.shp"));
    EXPECT_FALSE(std::filesystem::exists(dir / "v.orx"));
}
