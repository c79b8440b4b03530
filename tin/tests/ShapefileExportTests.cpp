// Shapefile exports of builders and of whole models, read back with the
// shapelib tools (shpdump, dbfdump), GDAL's ogrinfo and the topology
// library's own reader; contours compared with gdal_contour on the grid
// the model was made from.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <cmath>
#include <map>
#include <regex>
#include <set>

#include "CalculatorTestSupport.h"
#include "Qzvector.h"
#include "ShapeFile.h"
#include "ShapeReader.h"
#include "ShapeWriter.h"
#include "ShapeWriterFast.h"
#include "TinCalculator.h"
#include "TinTestSupport.h"

// Checks the shapefiles written from triangle builders and from whole grid models: shape type,
// field layout, attribute values and geometry. A test builds its surface from a height function,
// runs one export and reads the set back through helpers that parse the text of outside tools,
// look at the header bytes or load the polygons with the topology reader. Contours and bands are
// also compared with gdal_contour, through sums per level taken inside a common rectangle. Tests
// that need an outside tool are skipped when it is not installed. The access struct hands out two
// of the builder's arrays for direct editing and stands outside the unnamed namespace so that
// other files can name it.
struct TinBuilderExportAccess {
    static CTriangleArray& Triangles(CTinBuilder& b) { return b.m_Triangles; }
    static CTinLineArray& Borders(CTinBuilder& b) { return b.m_Borders; }
};

namespace {

using namespace calctest;
using tintest::TestFolder;

// gdal_contour and gdallocationinfo are asked for separately by the tests that use them, so a
// machine without those two still runs the rest.
bool HaveShapeTools() { return HaveTool("shpdump") && HaveTool("dbfdump") && HaveTool("ogrinfo"); }

// Single quotes keep spaces and shell characters in a path from being interpreted; the path itself
// must hold no single quote.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// ---- reading back --------------------------------------------------------------

struct FieldSpec {
    std::string name, type;
    int width = 0, decimals = 0;
    // Lets whole field lists be compared with one EXPECT_EQ, so a change in the order of the
    // fields fails as well as a change in a width.
    bool operator==(const FieldSpec& o) const
    {
        return name == o.name && type == o.type && width == o.width && decimals == o.decimals;
    }
};

// GoogleTest prints the fields through this operator when a comparison fails.
std::ostream& operator<<(std::ostream& os, const FieldSpec& f)
{
    return os << f.name << " " << f.type << " " << f.width << "." << f.decimals;
}

// The field descriptions dbfdump -h prints.
std::vector<FieldSpec> DbfFields(const fs::path& shp)
{
    // The extension is replaced on a copy, so the caller's path keeps its ".shp".
    const fs::path dbf = fs::path(shp).replace_extension(".dbf");
    const std::string out = RunOutput("dbfdump -h " + Quote(dbf) + " 2>&1");
    std::vector<FieldSpec> fields;
    // The title stands between a backquote and a single quote in the tool's output. The groups
    // come as type, title, width and decimals, and the loop below puts the title first to match
    // FieldSpec.
    const std::regex line(R"(Field \d+: Type=([^,]+), Title=`([^']*)', Width=(\d+), Decimals=(\d+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        fields.push_back({(*it)[2], (*it)[1], std::stoi((*it)[3]), std::stoi((*it)[4])});
    return fields;
}

// The records as dbfdump -m prints them: one map of field to text per record.
std::vector<std::map<std::string, std::string>> DbfRecords(const fs::path& shp)
{
    const fs::path dbf = fs::path(shp).replace_extension(".dbf");
    // With -r the numbers are printed as they are stored, not reformatted, so the values compared
    // are the ones in the file.
    const std::string out = RunOutput("dbfdump -m -r " + Quote(dbf) + " 2>&1");
    std::vector<std::map<std::string, std::string>> records;
    std::istringstream in(out);
    std::string text;
    const std::regex record(R"(^Record: \d+)");
    const std::regex value(R"(^(\S+): (.*)$)");
    // A "Record:" line opens a new map and the lines after it fill it. What the tool prints before
    // the first record is passed over, because there is no map yet to put it in.
    while (std::getline(in, text)) {
        std::smatch m;
        if (std::regex_search(text, record)) {
            records.emplace_back();
        } else if (!records.empty() && std::regex_match(text, m, value)) {
            std::string v = m[2];
            // Trims the padding of the fixed-width field. A value of blanks alone ends up empty:
            // the search finds nothing, the first erase removes the whole text, and the second
            // starts at npos + 1, which is 0.
            v.erase(0, v.find_first_not_of(' '));
            v.erase(v.find_last_not_of(' ') + 1);
            records.back()[m[1]] = v;
        }
    }
    return records;
}

struct DumpedShape {
    std::string type;
    std::vector<std::array<double, 3>> vertices;  // x, y, z
    int parts = 0;
};

struct Dump {
    std::string fileType;
    std::vector<DumpedShape> shapes;
};

// shpdump's file type and every shape's vertices.
Dump ShpDump(const fs::path& shp)
{
    Dump d;
    // Fifteen digits are asked for because some tests compare the printed coordinates exactly or
    // to within 1e-9, which a shorter default would not allow.
    const std::string out = RunOutput("shpdump -precision 15 " + Quote(shp) + " 2>&1");
    std::istringstream in(out);
    std::string text;
    const std::regex fileType(R"(Shapefile Type: (\S+))");
    const std::regex shape(R"(^Shape:\d+ \((\w+)\)\s+nVertices=(\d+), nParts=(\d+))");
    // The optional plus sign in front marks the start of a part and is captured but not used;
    // groups 2 to 4 are x, y and z. The pattern is anchored at the line's start, so a line that
    // begins with a word, such as one giving bounds, is not taken for a vertex.
    const std::regex vertex(R"(^\s*(\+?)\s*\(\s*([-0-9.eE+]+),\s*([-0-9.eE+]+),\s*([-0-9.eE+]+))");
    while (std::getline(in, text)) {
        std::smatch m;
        // The file type is tried first, then a shape's heading, and a vertex counts only once a
        // shape is open to receive it.
        if (std::regex_search(text, m, fileType)) {
            d.fileType = m[1];
        } else if (std::regex_search(text, m, shape)) {
            d.shapes.push_back({m[1], {}, std::stoi(m[3])});
        } else if (!d.shapes.empty() && std::regex_search(text, m, vertex)) {
            d.shapes.back().vertices.push_back({std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
        }
    }
    return d;
}

// ogrinfo's summary: the geometry name and the feature count.
std::pair<std::string, int> OgrSummary(const fs::path& shp)
{
    const std::string out = RunOutput("ogrinfo -ro -so -al " + Quote(shp) + " 2>&1");
    std::smatch m;
    std::string geometry;
    // Stays -1 when the tool prints no count, which keeps a set that cannot be opened apart from
    // an empty one, whose count is 0.
    int count = -1;
    if (std::regex_search(out, m, std::regex(R"(Geometry: ([^\n]+))"))) geometry = m[1];
    if (std::regex_search(out, m, std::regex(R"(Feature Count: (\d+))"))) count = std::stoi(m[1]);
    return {geometry, count};
}

// The shape type in the header of the main file.
int HeaderShapeType(const fs::path& shp)
{
    std::ifstream in(shp, std::ios::binary);
    char b[36] = {};
    in.read(b, 36);
    int32_t type = 0;
    // The shape type is a little-endian integer at byte 32 of the main file, copied as it stands,
    // which fits a little-endian host.
    std::memcpy(&type, b + 32, 4);
    // A file shorter than the 36 bytes leaves the stream failed and answers -1, which is no shape
    // type.
    return in ? type : -1;
}

// One remaining part is enough to answer true, so an EXPECT_FALSE on it demands that the main
// file, the index and the table are all absent.
bool SetExists(const fs::path& shp)
{
    for (const char* ext : {".shp", ".shx", ".dbf"})
        if (fs::exists(fs::path(shp).replace_extension(ext))) return true;
    return false;
}

// A missing field is reported by name and answered with NAN, which then fails the comparison it
// goes into. Text that is no number makes std::stod throw, which GoogleTest also reports as a
// failure.
double Num(const std::map<std::string, std::string>& r, const std::string& key)
{
    auto it = r.find(key);
    if (it == r.end()) ADD_FAILURE() << "no field " << key;
    return it == r.end() ? NAN : std::stod(it->second);
}

// Every polygon of a type-19 set is one closed triangle whose vertices
// carry f's heights.
void ExpectTrianglesWithHeights(const fs::path& shp, int count, const HeightFn& f)
{
    // Loads the set through the topology library, so it also proves that this reader accepts the
    // type code written. An ASSERT here leaves only this helper; the calling test goes on.
    CVelkPolygons polygons;
    ASSERT_TRUE(polygons.LoadFromShape(shp.c_str()));
    ASSERT_EQ(polygons.GetSize(), count);
    EXPECT_TRUE(polygons.HasZ());
    for (int i = 0; i < count; ++i) {
        CArray<double> X, Y, Z;
        CUIntArray parts;
        ASSERT_TRUE(polygons.Read(i, X, Y, Z, parts));
        ASSERT_EQ(parts.GetSize(), 1);
        // Three corners and the first one repeated to close the ring.
        ASSERT_EQ(X.GetSize(), 4);
        EXPECT_EQ(X[0], X[3]);
        EXPECT_EQ(Y[0], Y[3]);
        // Heights are stored as doubles beside their coordinates, so f evaluated at the
        // coordinates read back must reproduce them to within a few units in the last place.
        for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(Z[k], f(X[k], Y[k]));
    }
}

// A builder holding the given points and triangles as they are.
CTinBuilder Builder(std::vector<CPoint3D> pts, std::vector<CTriangle> tris)
{
    CPoint3DArray points;
    CTriangleArray triangles;
    points.vec() = std::move(pts);
    triangles.vec() = std::move(tris);
    CTinBuilder b;
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(b.Load(points, &triangles, 1e-6));
    return b;
}

// n x n cells of size from (x0, y0), two triangles a cell, counter-clockwise.
CTinBuilder GridBuilder(int n, double size, const HeightFn& f, double x0 = 0, double y0 = 0)
{
    std::vector<CPoint3D> pts;
    std::vector<CTriangle> tris;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) pts.emplace_back(x0 + i * size, y0 + j * size, f(x0 + i * size, y0 + j * size));
    // Points are laid row by row with n + 1 to a row, so node (i, j) has index j * (n + 1) + i.
    // With n = 2 that is nine points, and node (1, 2) has index 7.
    auto id = [n](int i, int j) { return static_cast<uint32_t>(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Both triangles share the diagonal from the lower left to the upper right corner.
            // Their order matters to tests that go by index: cell (i, j) owns triangles 2 * (j * n
            // + i) and the one after it.
            tris.emplace_back(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            tris.emplace_back(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    return Builder(pts, tris);
}

// The layout expected of a field of real numbers: 20 characters wide with 8 decimals, which is
// also why values are compared to about 1e-8.
const FieldSpec kDouble(const char* name) { return {name, "N/Double", 20, 8}; }
// The layout expected of a whole number: ten digits and no decimals. The tool still lists it under
// the double type.
const FieldSpec kInteger(const char* name) { return {name, "N/Double", 10, 0}; }

// ==== builder exports ==================================================================

TEST(BuilderShapefileExports, TriangleValuesOverPlanes)
{
    if (!HaveShapeTools()) GTEST_SKIP() << "shapelib or GDAL tools are not installed";
    const fs::path folder = TestFolder();
    // The aspect is the compass direction in which the surface falls, clockwise from north, and -1
    // where it is level. In the last case z = 2 * (y - x) has a gradient of length sqrt(8), whose
    // arctangent is 70.53 degrees, and it falls towards the south-east, at 135.
    const struct Case {
        const char* name;
        HeightFn f;
        double slope, aspect;
    } cases[] = {
        {"horizontal", [](double, double) { return 7.0; }, 0.0, -1.0},
        {"falling east", [](double x, double) { return -x; }, 45.0, 90.0},
        {"falling south", [](double, double y) { return y; }, 45.0, 180.0},
        {"falling west", [](double x, double) { return x; }, 45.0, 270.0},
        {"falling north", [](double, double y) { return -y; }, 45.0, 0.0},
        {"steeper to the south-east", [](double x, double y) { return 2 * (y - x); }, 70.52877936550931, 135.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double corners[3][2] = {{10, 20}, {40, 20}, {10, 50}};
        std::vector<CPoint3D> pts;
        for (const auto& p : corners) pts.emplace_back(p[0], p[1], c.f(p[0], p[1]));
        CTinBuilder b = Builder(pts, {CTriangle(0, 1, 2)});
        // The same name serves each case, so an export must replace a set that already exists and
        // not add to it.
        const fs::path shp = folder / "t2d.shp";
        ASSERT_EQ(b.TrianglesToShapefile2D(shp.c_str(), "ZMIN", "ZMID", "ZMAX", "SLOPE", "ASPECT"), 1);
        EXPECT_EQ(DbfFields(shp), (std::vector<FieldSpec>{kDouble("ZMIN"), kDouble("ZMID"), kDouble("ZMAX"),
                                                          kDouble("SLOPE"), kDouble("ASPECT")}));
        const auto records = DbfRecords(shp);
        ASSERT_EQ(records.size(), 1u);
        // The three height fields are ordered by value and not by corner, so the expected heights
        // are sorted before they are compared.
        std::vector<double> z = {pts[0].z, pts[1].z, pts[2].z};
        std::sort(z.begin(), z.end());
        EXPECT_NEAR(Num(records[0], "ZMIN"), z[0], 1e-8);
        EXPECT_NEAR(Num(records[0], "ZMID"), z[1], 1e-8);
        EXPECT_NEAR(Num(records[0], "ZMAX"), z[2], 1e-8);
        EXPECT_NEAR(Num(records[0], "SLOPE"), c.slope, 1e-6);
        EXPECT_NEAR(Num(records[0], "ASPECT"), c.aspect, 1e-6);
        // One closed ring t1, t2, t3, t1 without heights.
        const Dump d = ShpDump(shp);
        EXPECT_EQ(HeaderShapeType(shp), 5);
        ASSERT_EQ(d.shapes.size(), 1u);
        ASSERT_EQ(d.shapes[0].vertices.size(), 4u);
        for (int k = 0; k < 4; ++k) {
            // k % 3 brings the first corner back for the fourth vertex. The order is the
            // triangle's own, although its corners run counter-clockwise.
            EXPECT_EQ(d.shapes[0].vertices[static_cast<size_t>(k)][0], corners[k % 3][0]);
            EXPECT_EQ(d.shapes[0].vertices[static_cast<size_t>(k)][1], corners[k % 3][1]);
        }
        EXPECT_EQ(OgrSummary(shp), (std::pair<std::string, int>{"Polygon", 1}));
    }
}

TEST(BuilderShapefileExports, TriangleIdsAroundADeletedTriangle)
{
    if (!HaveShapeTools()) GTEST_SKIP() << "shapelib or GDAL tools are not installed";
    const fs::path folder = TestFolder();
    auto f = [](double x, double y) { return x + 2 * y; };
    CTinBuilder b = GridBuilder(2, 10, f);  // 8 triangles
    // A triangle whose three indices have all bits set counts as deleted and stays in its array
    // slot. It is written straight into the builder's array; index 2 is the first triangle of the
    // second cell.
    TinBuilderExportAccess::Triangles(b)[2] = CTriangle(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);

    // The file form: number i + 1 for triangle i, none for the deleted one.
    const fs::path shp = folder / "t3d.shp";
    ASSERT_EQ(b.TrianglesToShapefile3D(shp.c_str()), 1);
    EXPECT_EQ(DbfFields(shp), (std::vector<FieldSpec>{kInteger("ID")}));
    // The file form numbers by array position, so the deleted triangle leaves a gap where the 3
    // would be. The writer form further down numbers without gaps.
    std::vector<int> ids;
    for (const auto& r : DbfRecords(shp)) ids.push_back(static_cast<int>(Num(r, "ID")));
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 4, 5, 6, 7, 8}));
    // Polygons with Z and no M, under the standard PolygonZ type (the M
    // part left out): the outside tools read them as 3D polygons, and the
    // topology library's reader gives the rings back.
    EXPECT_EQ(HeaderShapeType(shp), 15);
    EXPECT_EQ(ShpDump(shp).shapes.size(), 7u);
    EXPECT_EQ(OgrSummary(shp), (std::pair<std::string, int>{"3D Polygon", 7}));
    ExpectTrianglesWithHeights(shp, 7, f);

    // The writer form carries the caller's number on and skips the deleted
    // triangle without using a number.
    CShapeWriterFast writer;
    CArray<_ADO_FIELD> fields;
    _ADO_FIELD id = Field("NUM", 3);
    fields.Add(id);
    const fs::path both = folder / "both.shp";
    // The caller makes the fields and opens the set; the export then only adds features and finds
    // its field by the name it is given.
    ASSERT_TRUE(writer.BeginCreate(both.c_str(), fields, SHP_POLYGON_Z));
    // Passed by reference and moved on by each triangle written: seven triangles take it from 10
    // to 17, and the second call goes on to 24.
    int next = 10;
    EXPECT_EQ(b.TrianglesToShapefileWriter3D(writer, "NUM", next), 1);
    EXPECT_EQ(next, 17);
    EXPECT_EQ(b.TrianglesToShapefileWriter3D(writer, "NUM", next), 1);
    EXPECT_EQ(next, 24);
    // The export must leave the writer open, because the caller may still add more and is the one
    // who completes the set.
    EXPECT_TRUE(writer.IsOpen());
    ASSERT_EQ(writer.EndCreate(), 1);
    ids.clear();
    for (const auto& r : DbfRecords(both)) ids.push_back(static_cast<int>(Num(r, "NUM")));
    // Twice seven triangles in one set, numbered 10 to 23 without a break between the two calls.
    std::vector<int> expected(14);
    std::iota(expected.begin(), expected.end(), 10);
    EXPECT_EQ(ids, expected);
}

TEST(BuilderShapefileExports, ContourAndBorderLines)
{
    if (!HaveShapeTools()) GTEST_SKIP() << "shapelib or GDAL tools are not installed";
    const fs::path folder = TestFolder();
    // z = x over 0..30: contours at 10 and 20 are straight lines x = level.
    CTinBuilder b = GridBuilder(3, 10, [](double x, double) { return x; });
    ASSERT_EQ(b.ContoursCalculate(10, 0), 1);
    const fs::path contours = folder / "c.shp";
    ASSERT_EQ(b.ContoursToShapefile(contours.c_str(), "QUOTA"), 1);
    EXPECT_EQ(DbfFields(contours), (std::vector<FieldSpec>{kDouble("QUOTA")}));
    const auto records = DbfRecords(contours);
    const Dump d = ShpDump(contours);
    EXPECT_EQ(HeaderShapeType(contours), 3);
    ASSERT_EQ(records.size(), static_cast<size_t>(b.GetContours().GetSize()));
    ASSERT_EQ(d.shapes.size(), records.size());
    // A multiset keeps duplicates, so a level drawn as two separate lines would fail the
    // comparison with one entry per level.
    std::multiset<double> levels;
    // Record i of the table belongs to shape i of the main file; the sizes compared above make
    // this pairing valid.
    for (size_t i = 0; i < records.size(); ++i) {
        const double level = Num(records[i], "QUOTA");
        levels.insert(level);
        for (const auto& v : d.shapes[i].vertices) EXPECT_NEAR(v[0], level, 1e-9);
    }
    // The level of the lowest side is that side itself.
    EXPECT_EQ(levels, (std::multiset<double>{0, 10, 20}));
    EXPECT_EQ(OgrSummary(contours), (std::pair<std::string, int>{"Line String", 3}));

    // Border lines, numbered from 0: the export writes what the builder
    // holds.
    const fs::path borders = folder / "b.shp";
    CTinLine a, c;
    // The two lines are the halves of a 10 x 10 square's outline, both between (0, 0) and (10,
    // 10), one by way of each remaining corner.
    a.m_X.vec() = {0, 10, 10}, a.m_Y.vec() = {0, 0, 10};
    c.m_X.vec() = {10, 0, 0}, c.m_Y.vec() = {10, 10, 0};
    // Put directly into the builder's array, so that the export is tested without the calculation
    // of borders.
    TinBuilderExportAccess::Borders(b).Add(a);
    TinBuilderExportAccess::Borders(b).Add(c);
    ASSERT_EQ(b.BordersToShapefile(borders.c_str()), 1);
    EXPECT_EQ(DbfFields(borders), (std::vector<FieldSpec>{kInteger("ID")}));
    std::vector<int> ids;
    for (const auto& r : DbfRecords(borders)) ids.push_back(static_cast<int>(Num(r, "ID")));
    EXPECT_EQ(ids, (std::vector<int>{0, 1}));
    EXPECT_EQ(ShpDump(borders).shapes.size(), 2u);

    // No lines: a valid empty set with its one field.
    CTinBuilder flat = GridBuilder(1, 10, [](double, double) { return 5.0; });
    // The surface is level at 5 and the levels are 10 apart, so no contour arises. The calculation
    // still answers 1, since finding no line is not a failure.
    ASSERT_EQ(flat.ContoursCalculate(10, 0), 1);
    ASSERT_EQ(flat.GetContours().GetSize(), 0);
    const fs::path empty = folder / "empty.shp";
    ASSERT_EQ(flat.ContoursToShapefile(empty.c_str(), "QUOTA"), 1);
    EXPECT_EQ(DbfFields(empty), (std::vector<FieldSpec>{kDouble("QUOTA")}));
    EXPECT_EQ(ShpDump(empty).shapes.size(), 0u);
    // A count of 0 shows that the tool could open the empty set; OgrSummary answers -1 when it
    // finds no count.
    EXPECT_EQ(OgrSummary(empty).second, 0);
    EXPECT_EQ(HeaderShapeType(empty), 3);
}

// The forms that take a writer neither open nor complete a set. Given a closed writer they must
// answer 0, leave the caller's running number alone and write nothing.
TEST(BuilderShapefileExports, WriterFormsNeedAnOpenWriter)
{
    const fs::path folder = TestFolder();
    CTinBuilder b = GridBuilder(2, 10, [](double x, double) { return x; });
    ASSERT_EQ(b.ContoursCalculate(5, 0), 1);
    CShapeWriterFast writer;
    int next = 1;
    EXPECT_EQ(b.ContoursToShapefileWriter(writer, "QUOTA"), 0);
    EXPECT_EQ(b.BordersToShapefileWriter(writer), 0);
    EXPECT_EQ(b.TrianglesToShapefileWriter2D(writer, "A", "B", "C", "D", "E"), 0);
    EXPECT_EQ(b.TrianglesToShapefileWriter3D(writer, "ID", next), 0);
    // The number must not move when nothing is written, or the next export would begin with a gap.
    EXPECT_EQ(next, 1);
    // After EndCreate as well: nothing is added to the closed set.
    CArray<_ADO_FIELD> fields;
    _ADO_FIELD q = Field("QUOTA", 5);
    fields.Add(q);
    const fs::path shp = folder / "w.shp";
    ASSERT_TRUE(writer.BeginCreate(shp.c_str(), fields, SHP_POLYLINE));
    ASSERT_EQ(writer.EndCreate(), 1);
    // The size is taken after the set is completed, so bytes added by the refused export below
    // would show.
    const auto size = fs::file_size(shp);
    EXPECT_EQ(b.ContoursToShapefileWriter(writer, "QUOTA"), 0);
    EXPECT_EQ(fs::file_size(shp), size);
    // Counts the whole folder: the main file, the index, the table and the code page file of the
    // set just made. The refused calls before it must therefore have left no file either.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);  // with the ".cpg"
}

// Two paths at which no set can be made, one in a folder that does not exist and one whose name is
// taken by a directory. Each export must answer 0, and neither the folder may be created nor the
// directory replaced.
TEST(BuilderShapefileExports, FileFormsRefuseSetsThatCannotBeCreated)
{
    const fs::path folder = TestFolder();
    CTinBuilder b = GridBuilder(2, 10, [](double x, double) { return x; });
    ASSERT_EQ(b.ContoursCalculate(5, 0), 1);
    fs::create_directories(folder / "dir.shp");
    for (const fs::path& p : {folder / "missing" / "x.shp", folder / "dir.shp"}) {
        SCOPED_TRACE(p.string());
        EXPECT_EQ(b.ContoursToShapefile(p.c_str(), "QUOTA"), 0);
        EXPECT_EQ(b.BordersToShapefile(p.c_str()), 0);
        EXPECT_EQ(b.TrianglesToShapefile2D(p.c_str(), "A", "B", "C", "D", "E"), 0);
        EXPECT_EQ(b.TrianglesToShapefile3D(p.c_str()), 0);
    }
    EXPECT_FALSE(fs::exists(folder / "missing"));
    EXPECT_TRUE(fs::is_directory(folder / "dir.shp"));
}

// A square of 3 x 3 cells of 10 with the middle cell's two triangles left
// out, heights z = x + y.
CTinBuilder HoledSquare()
{
    std::vector<CPoint3D> pts;
    std::vector<CTriangle> tris;
    for (int j = 0; j <= 3; ++j)
        for (int i = 0; i <= 3; ++i) pts.emplace_back(i * 10.0, j * 10.0, i * 10.0 + j * 10.0);
    auto id = [](int i, int j) { return static_cast<uint32_t>(j * 4 + i); };
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            // Only the triangles are left out. The middle cell's four corner points stay, because
            // the cells around it use them, so the hole has no loose points inside.
            if (i == 1 && j == 1) continue;
            tris.emplace_back(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            tris.emplace_back(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    return Builder(pts, tris);
}

// Shoelace sum over one ring that starts at index from and holds n vertices, the last repeating
// the first, hence n - 1 edges. The sign is dropped, so the direction of the ring does not matter;
// a square of side 10 has n = 5 and gives 100.
double RingArea(const CArray<double>& X, const CArray<double>& Y, int from, int n)
{
    double a = 0;
    for (int k = 0; k + 1 < n; ++k) a += X[from + k] * Y[from + k + 1] - X[from + k + 1] * Y[from + k];
    return std::fabs(a) / 2;
}

TEST(BuilderShapefileExports, OutlinePolygonWithHoleAndHeights)
{
    CTinBuilder b = HoledSquare();
    // The builder's tolerance does not change the outline.
    CVelkPolygons polygons;
    // The outline comes out as one polygon of two rings, the outer ring first. The counts are
    // vertices per ring, so the hole starts at index counts[0].
    ASSERT_EQ(b.FindPolygonsBorder(polygons), 1);
    ASSERT_EQ(polygons.GetSize(), 1);
    EXPECT_TRUE(polygons.HasZ());
    CArray<double> X, Y, Z;
    CUIntArray counts;
    ASSERT_TRUE(polygons.Read(0, X, Y, Z, counts));
    ASSERT_EQ(counts.GetSize(), 2);
    // The whole square of 30 x 30, with the cell left out measured separately as 10 x 10.
    EXPECT_NEAR(RingArea(X, Y, 0, static_cast<int>(counts[0])), 900, 1e-9);
    EXPECT_NEAR(RingArea(X, Y, static_cast<int>(counts[0]), static_cast<int>(counts[1])), 100, 1e-9);
    for (int k = 0; k < X.GetSize(); ++k) EXPECT_DOUBLE_EQ(Z[k], X[k] + Y[k]) << k;

    // Without triangles: 0 and an emptied collection.
    CVelkPolygons filled;
    // Filled first, so that the empty result below shows the collection being cleared and not just
    // left untouched.
    ASSERT_EQ(b.FindPolygonsBorder(filled), 1);
    CTinBuilder none;
    EXPECT_EQ(none.FindPolygonsBorder(filled), 0);
    EXPECT_EQ(filled.GetSize(), 0);
}

// ==== calculator exports ==================================================================

// A model of elements x elements grid elements of cells x cells cells of 1
// from (x0, y0); the folder and ini are kept with the open model.
struct GridModel {
    fs::path folder, ini;
    // Declared before open, so the mesh is destroyed after the object that opened it.
    RecordingMesh mesh;
    OpenModel open;
    void SetUp(const fs::path& where, const HeightFn& f, int cells, int elementsX, int elementsY, double x0 = 0,
               double y0 = 0)
    {
        folder = where;
        GridModelSpec spec;
        spec.x0 = x0, spec.y0 = y0, spec.spacing = 1.0, spec.cellsPerElement = cells;
        spec.elementsX = elementsX, spec.elementsY = elementsY;
        ini = MakeGridModel(folder, "dtm", spec, f);
        ASSERT_TRUE(open.Open(mesh, ini));
        // Drops the progress calls and texts recorded so far, so that tests can compare the
        // recording with exactly what one export reports.
        mesh.calls.clear();
        mesh.texts.clear();
    }
};

// Looks for the text anywhere within a message, so a message may carry more around it.
bool HasText(const std::vector<std::string>& texts, const std::string& text)
{
    for (const std::string& t : texts)
        if (t.find(text) != std::string::npos) return true;
    return false;
}

TEST(CalculatorShapefileExports, TrianglesNumberedAcrossElements)
{
    if (!HaveShapeTools()) GTEST_SKIP() << "shapelib or GDAL tools are not installed";
    auto f = [](double x, double y) { return 0.5 * x - 0.25 * y + 3; };
    GridModel m;
    // Three cells a side with two triangles each give 18 triangles an element, 72 in the four
    // elements.
    m.SetUp(TestFolder(), f, 3, 2, 2);  // 18 triangles an element
    CTinCalculator calc;

    const fs::path t3 = m.folder / "t3d.shp";
    ASSERT_EQ(calc.ExportTrianglesShapefile3D(m.mesh, t3.c_str()), 1);
    // The whole progress report in order: one macro step, within it a step announced with the four
    // elements and ended at 4, then the close. A call too many or too few fails the comparison.
    EXPECT_EQ(m.mesh.calls, (std::vector<std::string>{"macro 1 60", "step 4 61", "end 4", "close"}));
    EXPECT_TRUE(HasText(m.mesh.texts, "Export dei triangoli su file di poligoni 3D"));
    EXPECT_TRUE(HasText(m.mesh.texts, "Salvataggio dei triangoli"));
    EXPECT_EQ(HeaderShapeType(t3), 15);
    EXPECT_EQ(OgrSummary(t3).first, "3D Polygon");
    EXPECT_EQ(DbfFields(t3), (std::vector<FieldSpec>{kInteger("ID")}));
    std::vector<int> ids;
    for (const auto& r : DbfRecords(t3)) ids.push_back(static_cast<int>(Num(r, "ID")));
    std::vector<int> expected(72);
    std::iota(expected.begin(), expected.end(), 1);
    // The numbers run from 1 to 72 through the four elements and do not restart with each one.
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(OgrSummary(t3).second, 72);
    ExpectTrianglesWithHeights(t3, 72, f);

    m.mesh.calls.clear();
    const fs::path t2 = m.folder / "t2d.shp";
    ASSERT_EQ(calc.ExportTrianglesShapefile2D(m.mesh, t2.c_str(), "HMIN", "HMED", "HMAX", "PEND", "ESPO"), 1);
    EXPECT_EQ(m.mesh.calls, (std::vector<std::string>{"macro 1 59", "step 4 61", "end 4", "close"}));
    EXPECT_EQ(HeaderShapeType(t2), 5);
    EXPECT_EQ(DbfFields(t2), (std::vector<FieldSpec>{kDouble("HMIN"), kDouble("HMED"), kDouble("HMAX"),
                                                     kDouble("PEND"), kDouble("ESPO")}));
    const auto records = DbfRecords(t2);
    ASSERT_EQ(records.size(), 72u);
    // One plane: every triangle has its slope and aspect.
    const double slope = std::atan(std::hypot(0.5, 0.25)) * 180 / M_PI;
    // The plane falls towards (-0.5, 0.25). atan2 gives 153.43 degrees counter-clockwise from
    // east; 90 minus that turns it into a compass angle of -63.43, and adding 360 gives 296.57, a
    // little north of west.
    const double aspect = 90 - std::atan2(0.25, -0.5) * 180 / M_PI + 360;
    for (const auto& r : records) {
        EXPECT_NEAR(Num(r, "PEND"), slope, 1e-6);
        EXPECT_NEAR(Num(r, "ESPO"), aspect, 1e-6);
    }
    EXPECT_EQ(OgrSummary(t2), (std::pair<std::string, int>{"Polygon", 72}));

    // An element file that cannot be read is skipped; the numbering runs on.
    tintest::WriteText(m.folder / "dtm" / "El_1_0.tin", "not a model");
    m.mesh.calls.clear();
    ASSERT_EQ(calc.ExportTrianglesShapefile3D(m.mesh, t3.c_str()), 1);
    EXPECT_EQ(m.mesh.calls, (std::vector<std::string>{"macro 1 60", "step 4 61", "end 4", "close"}));
    ids.clear();
    for (const auto& r : DbfRecords(t3)) ids.push_back(static_cast<int>(Num(r, "ID")));
    // One element's 18 triangles are gone, and the rest are numbered 1 to 54 without a gap.
    expected.resize(54);
    EXPECT_EQ(ids, expected);
}

// The lines of a polyline set by height, each as its vertices.
std::multimap<double, std::vector<std::array<double, 3>>> LinesByHeight(const fs::path& shp, const char* field)
{
    // A multimap, because one height may have several lines; the tests use the count per height to
    // see whether the pieces were joined.
    std::multimap<double, std::vector<std::array<double, 3>>> lines;
    const auto records = DbfRecords(shp);
    const Dump d = ShpDump(shp);
    EXPECT_EQ(records.size(), d.shapes.size());
    // Goes only as far as the shorter list, so a mismatch reported just above does not lead to
    // reading past an end.
    for (size_t i = 0; i < std::min(records.size(), d.shapes.size()); ++i)
        lines.emplace(Num(records[i], field), d.shapes[i].vertices);
    return lines;
}

// Length on the ground; the heights in the third place are left out.
double Length(const std::vector<std::array<double, 3>>& v)
{
    double l = 0;
    for (size_t k = 1; k < v.size(); ++k) l += std::hypot(v[k][0] - v[k - 1][0], v[k][1] - v[k - 1][1]);
    return l;
}

TEST(CalculatorShapefileExports, ContoursAreJoinedAcrossElementSides)
{
    if (!HaveShapeTools()) GTEST_SKIP() << "shapelib or GDAL tools are not installed";
    // A bowl centred on the corner of four elements: every level below 100
    // is one ring crossing all four.
    auto bowl = [](double x, double y) { return (x - 10.3) * (x - 10.3) + (y - 9.8) * (y - 9.8) + 0.5; };
    GridModel m;
    // Two elements of ten cells each way cover 0 to 20. The lowest point, (10.3, 9.8), is off the
    // common corner at (10, 10), so the rings do not pass through the same points on the four
    // sides.
    m.SetUp(TestFolder(), bowl, 10, 2, 2);
    CTinCalculator calc;
    const fs::path shp = m.folder / "curve.shp";
    ASSERT_EQ(calc.ExportContoursShapefile2D(m.mesh, 10, shp.c_str(), "QUOTA"), 1);
    EXPECT_EQ(m.mesh.calls.front(), "macro 5 62");
    EXPECT_EQ(m.mesh.calls.back(), "close");
    for (const char* text : {"Calcolo ed esportazione delle curve di livello", "Generazione delle curve di livello",
                             "Elaborazione delle curve di livello"})
        EXPECT_TRUE(HasText(m.mesh.texts, text)) << text;
    EXPECT_EQ(HeaderShapeType(shp), 3);
    EXPECT_EQ(DbfFields(shp), (std::vector<FieldSpec>{kDouble("QUOTA")}));
    const auto lines = LinesByHeight(shp, "QUOTA");
    // The levels 10 to 80 stay inside the model: at 80 the radius is sqrt(79.5), about 8.9, and
    // the nearest side is 9.7 from the centre, so the rings are not cut open.
    for (double level = 10; level < 90; level += 10) {
        SCOPED_TRACE(level);
        // One line per level shows that the pieces of the four elements were joined into a single
        // ring.
        ASSERT_EQ(lines.count(level), 1u);
        const auto& v = lines.find(level)->second;
        ASSERT_GE(v.size(), 4u);
        // Closed exactly where the last piece meets the first.
        EXPECT_EQ(v.front()[0], v.back()[0]);
        EXPECT_EQ(v.front()[1], v.back()[1]);
        // On the TIN the ring is close to the circle of its radius.
        const double r = std::sqrt(level - 0.5);
        // The ring is made of chords across cells one unit wide, so its length differs a little
        // from the circle's; five percent allows for that even at level 10, where the radius is
        // about 3.1.
        EXPECT_NEAR(Length(v), 2 * M_PI * r, 0.05 * 2 * M_PI * r);
    }

    // Intervals that lay no level: refused before any file is made.
    for (double interval : {0.0, -10.0, std::nan("")}) {
        m.mesh.calls.clear();
        const fs::path none = m.folder / "none.shp";
        EXPECT_EQ(calc.ExportContoursShapefile2D(m.mesh, interval, none.c_str(), "QUOTA"), 0);
        EXPECT_FALSE(SetExists(none));
        // A refused interval must not open the progress display either.
        EXPECT_TRUE(m.mesh.calls.empty());
    }
}

// The length of a line inside a rectangle (each segment clipped).
double ClippedLength(const std::vector<std::array<double, 3>>& v, double xmin, double ymin, double xmax, double ymax)
{
    // Clips each segment by its parameter t from 0 to 1 against the four sides. For a segment from
    // (0, 0) to (4, 0) and x limits 1 and 3, p is -4 and 4 and q is -1 and 3, so t runs from 0.25
    // to 0.75 and the length inside is 2.
    double total = 0;
    for (size_t k = 1; k < v.size(); ++k) {
        const double x0 = v[k - 1][0], y0 = v[k - 1][1], dx = v[k][0] - x0, dy = v[k][1] - y0;
        double t0 = 0, t1 = 1;
        const double p[4] = {-dx, dx, -dy, dy}, q[4] = {x0 - xmin, xmax - x0, y0 - ymin, ymax - y0};
        bool outside = false;
        for (int i = 0; i < 4 && !outside; ++i) {
            // A segment parallel to a side has no crossing with it: it is wholly out or wholly in
            // on that side, and the division below must be avoided.
            if (p[i] == 0) {
                outside = q[i] < 0;
            } else {
                const double t = q[i] / p[i];
                // A negative p means the segment enters across this side, which can only raise the
                // start; a positive one means it leaves, which can only lower the end.
                if (p[i] < 0) t0 = std::max(t0, t);
                else t1 = std::min(t1, t);
            }
        }
        if (!outside && t1 > t0) total += (t1 - t0) * std::hypot(dx, dy);
    }
    return total;
}

double DistanceToLine(const std::array<double, 3>& p, const std::vector<std::array<double, 3>>& v)
{
    // Stays infinite for a line of fewer than two vertices, so such a line fails a test for
    // closeness.
    double best = INFINITY;
    for (size_t k = 1; k < v.size(); ++k) {
        const double ax = v[k - 1][0], ay = v[k - 1][1], dx = v[k][0] - ax, dy = v[k][1] - ay;
        const double l2 = dx * dx + dy * dy;
        // The position of the foot of the perpendicular along the segment, held between the ends
        // by the clamp. A segment of no length takes its first point, which avoids dividing by
        // zero.
        double t = l2 > 0 ? ((p[0] - ax) * dx + (p[1] - ay) * dy) / l2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        best = std::min(best, std::hypot(p[0] - ax - t * dx, p[1] - ay - t * dy));
    }
    return best;
}

// An ASCII grid whose cell centres are the model's grid nodes.
void WriteAsciiGrid(const fs::path& path, int nodesX, int nodesY, double x0, double y0, const HeightFn& f)
{
    std::ofstream out(path);
    // The corner in the header is that of the lower left cell, while a value belongs to the cell's
    // centre. Moving the corner back by half a cell puts the centres on the nodes at x0 + i, y0 +
    // j.
    out << "ncols " << nodesX << "\nnrows " << nodesY << "\nxllcorner " << x0 - 0.5 << "\nyllcorner " << y0 - 0.5
        << "\ncellsize 1\n";
    char value[64];
    // The format starts with the northernmost row, so j counts down.
    for (int j = nodesY - 1; j >= 0; --j) {
        for (int i = 0; i < nodesX; ++i) {
            // Seventeen significant digits bring a double back unchanged, so both programs work
            // from the same heights.
            std::snprintf(value, sizeof value, "%.17g ", f(x0 + i, y0 + j));
            out << value;
        }
        out << "\n";
    }
}

TEST(CalculatorShapefileExports, ContoursMatchGdalContourOnThePlaneGrid)
{
    if (!HaveShapeTools() || !HaveTool("gdal_contour")) GTEST_SKIP() << "GDAL tools are not installed";
    // No node lies on a level, so both sides cut the same edges.
    auto plane = [](double x, double y) { return 3 * x + 2 * y + 0.5; };
    GridModel m;
    // Coordinates start at (100, 200) so that an offset lost on the way would show. Node heights
    // are whole numbers plus 0.5, beginning with 3 * 100 + 2 * 200 + 0.5 = 700.5.
    m.SetUp(TestFolder(), plane, 10, 2, 2, 100, 200);
    CTinCalculator calc;
    const fs::path ours = m.folder / "ours.shp";
    ASSERT_EQ(calc.ExportContoursShapefile2D(m.mesh, 10, ours.c_str(), "ELEV"), 1);
    // Two elements of ten cells give 20 cells, hence 21 nodes each way.
    WriteAsciiGrid(m.folder / "grid.asc", 21, 21, 100, 200, plane);
    const fs::path theirs = m.folder / "gdal.shp";
    RunOutput("gdal_contour -q -i 10 -a ELEV " + Quote(m.folder / "grid.asc") + " " + Quote(theirs) + " 2>&1");
    ASSERT_TRUE(fs::exists(theirs));
    const auto a = LinesByHeight(ours, "ELEV"), b = LinesByHeight(theirs, "ELEV");
    std::set<double> levelsA, levelsB;
    for (const auto& [h, v] : a) levelsA.insert(h);
    for (const auto& [h, v] : b) levelsB.insert(h);
    // Compared before the lines themselves, so a level that only one side draws is reported as
    // such.
    EXPECT_EQ(levelsA, levelsB);
    EXPECT_EQ(a.size(), b.size());
    for (double level : levelsA) {
        SCOPED_TRACE(level);
        ASSERT_EQ(a.count(level), 1u);
        ASSERT_EQ(b.count(level), 1u);
        const auto& va = a.find(level)->second;
        const auto& vb = b.find(level)->second;
        // The raster tool carries its lines on to the outer edge of the
        // border cells, half a cell beyond the nodes: inside the nodes'
        // extent both lines are the same.
        EXPECT_NEAR(Length(va), ClippedLength(vb, 100, 200, 120, 220), 1e-6);
        // Measured in one direction only, because the other tool's line has vertices beyond the
        // nodes' extent. Together with the equal length inside that extent this pins our line to
        // theirs.
        for (const auto& v : va) EXPECT_LT(DistanceToLine(v, vb), 1e-6);
    }
}

// Sums per value of one field, measured by OGR's SQL (lengths and areas
// through GEOS) on the part of each feature inside the rectangle; with
// aggregate, that expression per value instead.
std::map<double, double> OgrSums(const fs::path& shp, const std::string& key, const std::string& measure,
                                 const std::array<double, 4>& box, const std::string& aggregate = "")
{
    char mbr[160];
    std::snprintf(mbr, sizeof mbr, "BuildMbr(%.17g,%.17g,%.17g,%.17g)", box[0], box[1], box[2], box[3]);
    // The measure is taken on the part inside the box, so geometry reaching beyond the nodes does
    // not count. A given aggregate replaces the whole expression, and then measure and box have no
    // effect.
    const std::string sum =
        aggregate.empty() ? "SUM(" + measure + "(ST_Intersection(GEOMETRY, " + mbr + ")))" : aggregate;
    // The layer is named after the file's stem. The statement goes to the shell in single quotes,
    // so neither key nor measure may contain one; key may be an expression, as in "HIGH - 5".
    const std::string sql = "SELECT " + key + " AS K, " + sum + " AS S FROM \"" + shp.stem().string() +
                            "\" GROUP BY " + key;
    const std::string out =
        RunOutput("ogrinfo -ro -q -dialect SQLite -sql '" + sql + "' " + Quote(shp) + " 2>&1");
    std::map<double, double> sums;
    // Matches only columns printed as Real. A whole-number result is printed under another type
    // and would be missed, which is why the count of lines is asked for as COUNT(*) * 1.0.
    const std::regex row(R"(K \(Real\) = (\S+)\s+S \(Real\) = (\S+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), row); it != std::sregex_iterator(); ++it)
        sums[std::stod((*it)[1])] = std::stod((*it)[2]);
    // Puts the tool's own output into the message, since an error in the statement shows up only
    // as an empty result.
    EXPECT_FALSE(sums.empty()) << out;
    return sums;
}

// Keys whose sum is a negligible part of the whole (the raster tool keeps a
// band of no area where a level only touches a node) are left out.
void ExpectSameSums(std::map<double, double> ours, std::map<double, double> theirs, double relative)
{
    // Both maps are passed by value, so dropping keys here does not change the caller's sums.
    for (auto* sums : {&ours, &theirs}) {
        double total = 0;
        for (const auto& [key, value] : *sums) total += value;
        std::erase_if(*sums, [total](const auto& e) { return e.second < 1e-9 * total; });
    }
    ASSERT_EQ(ours.size(), theirs.size());
    for (const auto& [key, value] : theirs) {
        SCOPED_TRACE(key);
        // Keys are looked up by exact value, so both sides must have written the same number for a
        // level. The tolerance applies to the sums alone.
        ASSERT_EQ(ours.count(key), 1u);
        EXPECT_NEAR(ours.at(key), value, relative * value);
    }
}

// Rolling hills with a tilt and a short ripple, over 600 x 600 nodes a unit
// apart: some ten levels, closed rings and lines that cross the outline.
double Hills(double x, double y)
{
    // Works on absolute coordinates: at (5000, 7000) the tilt alone adds 800 - 700 = 100 to the
    // 300.
    return 300.0 + 60.0 * std::sin(x / 65.0) * std::cos(y / 85.0) + 0.16 * x - 0.1 * y +
           6.0 * std::sin((x + 2 * y) / 18.5);
}

TEST(CalculatorShapefileExports, ContoursAndBandsAgreeWithGdalContourOnHills)
{
    if (!HaveShapeTools() || !HaveTool("gdal_contour")) GTEST_SKIP() << "GDAL tools are not installed";
    // 600 cells at 200 to an element give three elements a side, so lines and bands have to be
    // joined across inner sides.
    constexpr int kCells = 600, kPer = 200;
    constexpr double kX0 = 5000, kY0 = 7000;
    GridModel m;
    m.SetUp(TestFolder(), Hills, kPer, kCells / kPer, kCells / kPer, kX0, kY0);
    WriteAsciiGrid(m.folder / "grid.asc", kCells + 1, kCells + 1, kX0, kY0, Hills);
    // The raster tool runs to the outer edge of the border cells; both are
    // measured inside the nodes' extent.
    const std::array<double, 4> box = {kX0, kY0, kX0 + kCells, kY0 + kCells};
    CTinCalculator calc;

    const fs::path lines = m.folder / "lines.shp", gdalLines = m.folder / "gdallines.shp";
    ASSERT_EQ(calc.ExportContoursShapefile2D(m.mesh, 10, lines.c_str(), "ELEV"), 1);
    // The exit status is checked, so a failure of the other tool is not mistaken for a difference
    // in the results.
    ASSERT_EQ(std::system(("gdal_contour -q -i 10 -a ELEV " + Quote(m.folder / "grid.asc") + " " + Quote(gdalLines) +
                           " > /dev/null 2>&1")
                              .c_str()),
              0);
    const auto ourLengths = OgrSums(lines, "ELEV", "ST_Length", box);
    const auto theirLengths = OgrSums(gdalLines, "ELEV", "ST_Length", box);
    // Guards the comparison below: two nearly empty results would also agree.
    EXPECT_GE(theirLengths.size(), 8u);
    ExpectSameSums(ourLengths, theirLengths, 0.005);

    // Our bands lie between the half-interval levels and carry the multiple
    // in their middle; the raster tool's bands between the same levels carry
    // their low and high ends (the lowest band's low end is 0, so they are
    // keyed by the high end).
    const fs::path bands = m.folder / "bands.shp", gdalBands = m.folder / "gdalbands.shp";
    ASSERT_EQ(calc.ExportElevationBandsShapefile2D(m.mesh, MESH_TIN, 10, bands.c_str(), "FASCIA"), 1);
    // An offset of 5 puts the cuts halfway between the multiples of 10. The band from 305 to 315
    // has HIGH = 315, and HIGH - 5 is the 310 that our export writes.
    ASSERT_EQ(std::system(("gdal_contour -q -p -i 10 -off 5 -amin LOW -amax HIGH " + Quote(m.folder / "grid.asc") +
                           " " + Quote(gdalBands) + " > /dev/null 2>&1")
                              .c_str()),
              0);
    const auto ourAreas = OgrSums(bands, "FASCIA", "ST_Area", box);
    const auto theirAreas = OgrSums(gdalBands, "HIGH - 5", "ST_Area", box);
    ExpectSameSums(ourAreas, theirAreas, 0.005);
    double total = 0;
    for (const auto& [key, area] : ourAreas) total += area;
    // The bands together must cover the whole square of 360000, with neither gap nor overlap
    // adding up to more than 0.36.
    EXPECT_NEAR(total, double(kCells) * kCells, 1e-6 * kCells * kCells);
}

// The command-line builder makes a model of an ASCII grid and exports its
// contours and bands; gdal_contour draws them from the same grid.
TEST(CalculatorShapefileExports, TinmakeContoursAndBandsAgreeWithGdalContourOnTheSameGrid)
{
    if (!HaveShapeTools() || !HaveTool("gdal_contour")) GTEST_SKIP() << "GDAL tools are not installed";
    // 301 nodes are 300 cells a side, three elements of the 100 cells given on the command line
    // below.
    constexpr int kNodes = 301;
    constexpr double kX0 = 5000, kY0 = 7000;
    const fs::path folder = TestFolder();
    const fs::path grid = folder / "grid.asc";
    {
        // The inner block closes the stream at its end, so the file is complete on disk before the
        // programs read it.
        std::ofstream out(grid);
        out << "ncols " << kNodes << "\nnrows " << kNodes << "\nxllcorner " << kX0 - 0.5 << "\nyllcorner "
            << kY0 - 0.5 << "\ncellsize 1\nNODATA_value -9999\n";
        char value[64];
        for (int j = kNodes - 1; j >= 0; --j) {
            for (int i = 0; i < kNodes; ++i) {
                std::snprintf(value, sizeof value, "%.17g ", Hills(kX0 + i, kY0 + j));
                out << value;
            }
            out << "\n";
        }
    }
    const fs::path lines = folder / "lines.shp", bands = folder / "bands.shp";
    // One run both builds the model and exports from it. The numbers after the two shapefiles are
    // the intervals, and the model's own file comes last.
    const std::string ours = std::string("'") + TINMAKE_PATH + "' --grid " + Quote(grid) +
                             " --no-levels --per-element 100 --contours " + Quote(lines) + " 10 --bands " +
                             Quote(bands) + " 10 " + Quote(folder / "dtm.ini") + " > /dev/null 2>&1";
    ASSERT_EQ(std::system(ours.c_str()), 0);
    const fs::path gdalLines = folder / "gdallines.shp", gdalBands = folder / "gdalbands.shp";
    const std::string theirLines = "gdal_contour -q -i 10 -a ELEV " + Quote(grid) + " " + Quote(gdalLines);
    ASSERT_EQ(std::system((theirLines + " > /dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(std::system(("gdal_contour -q -p -i 10 -off 5 -amin LOW -amax HIGH " + Quote(grid) + " " +
                           Quote(gdalBands) + " > /dev/null 2>&1")
                              .c_str()),
              0);
    const std::array<double, 4> box = {kX0, kY0, kX0 + kNodes - 1, kY0 + kNodes - 1};
    ExpectSameSums(OgrSums(lines, "ELEV", "ST_Length", box), OgrSums(gdalLines, "ELEV", "ST_Length", box), 0.005);
    ExpectSameSums(OgrSums(bands, "FASCIA", "ST_Area", box), OgrSums(gdalBands, "HIGH - 5", "ST_Area", box), 0.005);
    // The pieces of the elements (100 cells a side) are joined where they
    // meet: as many lines per level as the raster tool draws.
    EXPECT_EQ(OgrSums(lines, "ELEV", "", box, "COUNT(*) * 1.0"), OgrSums(gdalLines, "ELEV", "", box, "COUNT(*) * 1.0"));
}

// A grid whose heights are written in every notation a number takes
// (exponents of either case, signs, leading points): the model tinmake builds
// holds the heights GDAL reads from the same file, so its contours are those
// gdal_contour draws; a cell that is no number fails the run, naming file
// and line, and leaves no model behind.
TEST(CalculatorShapefileExports, TinmakeReadsGridNumbersInEveryNotation)
{
    if (!HaveShapeTools() || !HaveTool("gdal_contour") || !HaveTool("gdallocationinfo"))
        GTEST_SKIP() << "GDAL tools are not installed";
    constexpr int kNodes = 121;
    constexpr double kX0 = 2000, kY0 = 3000;
    const fs::path folder = TestFolder();
    const fs::path grid = folder / "grid.asc";
    // Taking 300 away leaves heights on both sides of zero, so signs are exercised in the numbers
    // and in the contour levels.
    auto height = [&](int i, int j) { return Hills(kX0 + i, kY0 + j) - 300.0; };  // about -80 to 80
    {
        std::ofstream out(grid);
        out << "ncols " << kNodes << "\nnrows " << kNodes << "\nxllcorner " << kX0 - 0.5 << "\nyllcorner "
            << kY0 - 0.5 << "\ncellsize 1\nNODATA_value -9999\n";
        // Exponents in both cases, a forced plus sign and plain decimals. The cells take them in
        // turn by (i + j) % 5, so neighbours along a row differ in notation.
        const char* formats[] = {"%.10e", "%+.12g", "%.10E", "%.9f", "%+.8e"};
        char value[64];
        for (int j = kNodes - 1; j >= 0; --j) {
            for (int i = 0; i < kNodes; ++i) {
                const double z = height(i, j);
                std::snprintf(value, sizeof value, formats[(i + j) % 5], z);
                std::string text = value;
                // Leading points: "0.25" as ".25", "-0.25" as "-.25".
                if (text.rfind("0.", 0) == 0) text.erase(0, 1);
                else if (text.rfind("-0.", 0) == 0 || text.rfind("+0.", 0) == 0) text.erase(1, 1);
                // A tab in place of the blank after each cell where i + j is a multiple of 7, so
                // both separators occur in the rows.
                out << text << ((i + j) % 7 ? " " : "\t");
            }
            out << "\n";
        }
    }
    // GDAL reads the heights written (exponents and leading points included)
    // as doubles.
    for (auto [i, j] : {std::pair{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {17, 33}, {120, 120}}) {
        // The first five cells have i + j from 0 to 4, so each of the five formats is read back at
        // least once.
        SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
        // The data type has to be asked for, because GDAL otherwise reads such a grid in single
        // precision, too coarse for the tolerance below.
        const std::string got = RunOutput("gdallocationinfo -oo DATATYPE=Float64 -valonly -geoloc " + Quote(grid) + " " +
                                          std::to_string(kX0 + i) + " " + std::to_string(kY0 + j));
        // The shortest format keeps eight decimals of the mantissa; for a height such as 80 that
        // is a rounding of up to 5e-8, which stays inside 1e-7.
        EXPECT_NEAR(std::stod(got), height(i, j), 1e-7);
    }
    const fs::path lines = folder / "lines.shp", gdalLines = folder / "gdallines.shp";
    const std::string ours = std::string("'") + TINMAKE_PATH + "' --grid " + Quote(grid) +
                             " --no-levels --per-element 60 --contours " + Quote(lines) + " 5 " +
                             Quote(folder / "dtm.ini") + " > /dev/null 2>&1";
    ASSERT_EQ(std::system(ours.c_str()), 0);
    ASSERT_EQ(std::system(("gdal_contour -q -i 5 -a ELEV " + Quote(grid) + " " + Quote(gdalLines) + " > /dev/null 2>&1")
                              .c_str()),
              0);
    const std::array<double, 4> box = {kX0, kY0, kX0 + kNodes - 1, kY0 + kNodes - 1};
    const auto theirs = OgrSums(gdalLines, "ELEV", "ST_Length", box);
    EXPECT_GE(theirs.size(), 12u);  // negative and positive levels alike
    ExpectSameSums(OgrSums(lines, "ELEV", "ST_Length", box), theirs, 0.005);

    // One cell that is no number, on the body's fifth line.
    struct Bad {
        const char* label;
        std::string cell;
    };
    for (const Bad& b : std::vector<Bad>{{"decimal comma", "12,5"}, {"word", "abc"}, {"two points", "1.2.3"},
                                         {"exponent without digits", "1e"}}) {
        SCOPED_TRACE(b.label);
        const fs::path bad = folder / "bad.asc", model = folder / "bad.ini";
        {
            std::ofstream out(bad);
            out << "ncols 3\nnrows 6\nxllcenter 0\nyllcenter 0\ncellsize 1\nNODATA_value -9999\n";
            for (int r = 0; r < 6; ++r) out << "1 2 " << (r == 4 ? b.cell : std::string("3")) << "\n";
        }
        // The shell prints the exit status after the program's own output, so one text carries
        // both for the checks below.
        const std::string said = RunOutput(std::string("'") + TINMAKE_PATH + "' --grid " + Quote(bad) +
                                           " --no-levels " + Quote(model) + " 2>&1; echo status $?");
        EXPECT_EQ(said.find("status 0\n"), std::string::npos) << said;
        EXPECT_NE(said.find("alla riga 11 del file " + bad.string()), std::string::npos) << said;
        // A failed run must not leave a model file that looks usable.
        EXPECT_FALSE(fs::exists(model));
    }
}

// Polygons of a set as the topology library reads them back.
struct ReadPolygon {
    std::vector<double> ringAreas;  // outer ring first
    CArray<double> X, Y, Z;
    CUIntArray parts;
};

std::vector<ReadPolygon> ReadPolygons(const fs::path& shp)
{
    std::vector<ReadPolygon> out;
    CVelkPolygons polygons;
    EXPECT_TRUE(polygons.LoadFromShape(shp.c_str())) << shp;
    for (int i = 0; i < polygons.GetSize(); ++i) {
        ReadPolygon p;
        EXPECT_TRUE(polygons.Read(i, p.X, p.Y, p.Z, p.parts));
        int from = 0;
        // Each entry of parts is the vertex count of one ring, and from adds them up to find where
        // the next ring begins.
        for (unsigned n : p.parts) {
            p.ringAreas.push_back(RingArea(p.X, p.Y, from, static_cast<int>(n)));
            from += static_cast<int>(n);
        }
        out.push_back(std::move(p));
    }
    return out;
}

TEST(CalculatorShapefileExports, ElevationBandsCarryTheirMiddleHeight)
{
    if (!HaveShapeTools()) GTEST_SKIP() << "shapelib or GDAL tools are not installed";
    // z = x - 7 over x 0..40: bands cut at -5, 5, 15, 25.
    GridModel m;
    // Two elements of 20 x 20 side by side, so x runs from 0 to 40 and the heights from -7 to 33,
    // while y does not matter.
    m.SetUp(TestFolder(), [](double x, double) { return x - 7; }, 20, 2, 1);
    CTinCalculator calc;
    const fs::path shp = m.folder / "fasce.shp";
    ASSERT_EQ(calc.ExportElevationBandsShapefile2D(m.mesh, MESH_TIN, 10, shp.c_str(), "FASCIA"), 1);
    EXPECT_EQ(m.mesh.calls.front(), "macro 9 66");
    EXPECT_EQ(m.mesh.calls.back(), "close");
    for (const char* text : {"Calcolo ed esportazione delle fasce altimetriche", "Generazione delle curve di livello",
                             "Generazione delle polilinee di confine", "Elaborazione delle fasce altimetriche"})
        EXPECT_TRUE(HasText(m.mesh.texts, text)) << text;
    EXPECT_EQ(HeaderShapeType(shp), 5);
    // Narrower than the height fields of the other exports: 15 characters with 6 decimals.
    EXPECT_EQ(DbfFields(shp), (std::vector<FieldSpec>{{"FASCIA", "N/Double", 15, 6}}));
    const auto records = DbfRecords(shp);
    const auto polygons = ReadPolygons(shp);
    // The elements meet at x = 20, inside the band that runs from x = 12 to 22. Five records
    // therefore also mean that its two pieces were joined into one polygon.
    ASSERT_EQ(records.size(), 5u);
    ASSERT_EQ(polygons.size(), 5u);
    // Band value -> area: widths 2, 10, 10, 10 and 8 along x, 20 across.
    std::map<double, double> areas;
    // The outer ring alone is enough, because these bands are plain rectangles without holes.
    for (size_t i = 0; i < records.size(); ++i) areas[Num(records[i], "FASCIA")] += polygons[i].ringAreas[0];
    const std::map<double, double> expected = {{-10, 40}, {0, 200}, {10, 200}, {20, 200}, {30, 160}};
    ASSERT_EQ(areas.size(), expected.size());
    for (const auto& [value, area] : expected) {
        ASSERT_EQ(areas.count(value), 1u) << value;
        EXPECT_NEAR(areas[value], area, 1e-6) << value;
    }
    EXPECT_EQ(OgrSummary(shp), (std::pair<std::string, int>{"Polygon", 5}));

    for (double interval : {0.0, -1.0, std::nan("")}) {
        const fs::path none = m.folder / "none.shp";
        EXPECT_EQ(calc.ExportElevationBandsShapefile2D(m.mesh, MESH_TIN, interval, none.c_str(), "FASCIA"), 0);
        EXPECT_FALSE(SetExists(none));
    }
}

// The area of a convex polygon (corners in order) where a x + b y <= c.
double ClippedArea(const std::vector<std::pair<double, double>>& corners, double a, double b, double c)
{
    // Walks the corners, keeps those on the wanted side and adds the crossing of each edge that
    // changes sides. With the 40 x 40 square and 0.5 x + 0.25 y <= 2.5 the kept piece is the
    // triangle (0, 0), (5, 0), (0, 10), of area 25.
    std::vector<std::pair<double, double>> out;
    for (size_t k = 0; k < corners.size(); ++k) {
        const auto p = corners[k], q = corners[(k + 1) % corners.size()];
        const double fp = a * p.first + b * p.second - c, fq = a * q.first + b * q.second - c;
        if (fp <= 0) out.push_back(p);
        // A corner exactly on the line may be added twice, once as a corner and once as a
        // crossing; that adds no area.
        if ((fp < 0) != (fq < 0) && fp != fq) {
            // The fraction of the edge at which the value reaches zero: from -2.5 to 17.5 it is
            // 0.125, which on an edge of 40 is the 5 of the example.
            const double s = fp / (fp - fq);
            out.emplace_back(p.first + s * (q.first - p.first), p.second + s * (q.second - p.second));
        }
    }
    double area = 0;
    // An empty result skips the loop, so the remainder by out.size() is never taken with zero, and
    // the area is 0.
    for (size_t k = 0; k < out.size(); ++k)
        area += out[k].first * out[(k + 1) % out.size()].second - out[(k + 1) % out.size()].first * out[k].second;
    return std::fabs(area) / 2;
}

TEST(CalculatorShapefileExports, ElevationBandsAroundAnErasedHole)
{
    if (!HaveShapeTools()) GTEST_SKIP() << "shapelib or GDAL tools are not installed";
    const fs::path folder = TestFolder();
    // Grid points over 40 x 40, a square 12..18 erased: the levels that
    // cross the hole end on its outline.
    auto plane = [](double x, double y) { return 0.5 * x + 0.25 * y; };
    {
        std::FILE* fp = std::fopen((folder / "p.xyz").c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        for (int j = 0; j <= 40; ++j)
            for (int i = 0; i <= 40; ++i) std::fprintf(fp, "%d %d %.17g\n", i, j, plane(i, j));
        std::fclose(fp);
    }
    ShapeFeature hole;
    // The ring is given clockwise, the direction the shapefile format uses for outer rings.
    AddRing(hole, {{12, 12}, {12, 18}, {18, 18}, {18, 12}});
    hole.values = {COleVariant(int32_t(1))};
    const std::string erase = WriteShape(folder / "erase.shp", SHP_POLYGON, {Field("ID", 3)}, {hole});
    const fs::path iniPath = folder / "dtm.ini";
    {
        // Points and erase polygons go in between TinBeginCreate and TinEndCreate. The inner block
        // destroys the creating mesh before the finished model is opened through another one.
        CTinMesh creating;
        ASSERT_TRUE(creating.TinBeginCreate(iniPath.c_str(), -1.0, 1e-6));
        ASSERT_TRUE(creating.TinAddPointsXYZ((folder / "p.xyz").c_str(), 0.0, -1, -1, -1));
        COrbalDatasetInfo info = ShapeInfo(erase);
        ASSERT_TRUE(creating.TinAddErasePolygons(info));
        CIniFile ini;
        double cell = 0;
        ASSERT_TRUE(creating.TinEndCreate(ini, 1.0, 20, 0.0, &cell));
    }
    RecordingMesh mesh;
    OpenModel open;
    ASSERT_TRUE(open.Open(mesh, iniPath));
    CTinCalculator calc;
    const fs::path shp = folder / "fasce.shp";
    ASSERT_EQ(calc.ExportElevationBandsShapefile2D(mesh, MESH_TIN, 5, shp.c_str(), "FASCIA"), 1);
    const auto records = DbfRecords(shp);
    const auto polygons = ReadPolygons(shp);
    ASSERT_EQ(records.size(), polygons.size());
    std::map<double, double> areas;
    for (size_t i = 0; i < records.size(); ++i) {
        double a = polygons[i].ringAreas[0];
        // Rings after the first are holes and count against the band; without this the band around
        // the erased square would seem to cover it.
        for (size_t h = 1; h < polygons[i].ringAreas.size(); ++h) a -= polygons[i].ringAreas[h];
        areas[Num(records[i], "FASCIA")] += a;
    }
    // Band v lies where v - 2.5 <= z < v + 2.5: the strip of the square
    // less the strip of the hole.
    const std::vector<std::pair<double, double>> square = {{0, 0}, {40, 0}, {40, 40}, {0, 40}};
    const std::vector<std::pair<double, double>> inner = {{12, 12}, {18, 12}, {18, 18}, {12, 18}};
    auto strip = [](const std::vector<std::pair<double, double>>& p, double lo, double hi) {
        // The area between two parallel lines, as the part below the upper one less the part below
        // the lower one.
        return ClippedArea(p, 0.5, 0.25, hi) - ClippedArea(p, 0.5, 0.25, lo);
    };
    std::map<double, double> expected;
    // The plane runs from 0 to 30 over the square and from 9 to 13.5 over the hole, so of these
    // bands only 10 (7.5 to 12.5) and 15 (12.5 to 17.5) lose area to it.
    for (double v = 0; v <= 30; v += 5) expected[v] = strip(square, v - 2.5, v + 2.5) - strip(inner, v - 2.5, v + 2.5);
    ASSERT_EQ(areas.size(), expected.size());
    for (const auto& [v, area] : expected) {
        SCOPED_TRACE(v);
        ASSERT_EQ(areas.count(v), 1u);
        EXPECT_NEAR(areas[v], area, 1e-6);
    }
    // The hole's own bands: the ones it cuts have a hole or a notch, none
    // covers it.
    double total = 0;
    for (const auto& [v, area] : areas) total += area;
    EXPECT_NEAR(total, 1600 - 36, 1e-6);
}

// The element in the middle of 3 x 3 is missing: the sides of its four
// neighbours facing it are outline, and no band covers it.
TEST(CalculatorShapefileExports, ElevationBandsAroundAMissingElement)
{
    if (!HaveShapeTools()) GTEST_SKIP() << "shapelib or GDAL tools are not installed";
    const fs::path folder = TestFolder();
    auto plane = [](double x, double y) { return x + 0.5 * y; };
    const int n = 10;
    const fs::path ini = folder / "gap.ini";
    {
        // The model is written element by element here, because a regular grid model would have no
        // gap. Finish must succeed before the model can be opened below.
        tintest::ModelWriter writer(ini, n, 0.001);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                // Nothing is added for the middle position, so the model itself lacks that
                // element, unlike a test in which a file is damaged or removed.
                if (r == 1 && c == 1) continue;
                CPoint3DArray points;
                CTriangleArray triangles;
                for (int j = 0; j <= n; ++j)
                    for (int i = 0; i <= n; ++i)
                        points.Add(CPoint3D(c * n + i, r * n + j, plane(c * n + i, r * n + j)));
                // Indices are local to the element, so nodes on a shared side are stored once in
                // each of the two elements. n is a constant expression and needs no capture.
                auto id = [](int i, int j) { return static_cast<uint32_t>(j * (n + 1) + i); };
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i) {
                        triangles.Add(CTriangle(id(i, j), id(i + 1, j), id(i + 1, j + 1)));
                        triangles.Add(CTriangle(id(i, j), id(i + 1, j + 1), id(i, j + 1)));
                    }
                CTinBuilder builder;
                ASSERT_TRUE(builder.Load(points, &triangles, 0.001));
                ASSERT_TRUE(writer.Add(static_cast<unsigned>(c), static_cast<unsigned>(r), builder, 0, 0));
            }
        ASSERT_TRUE(writer.Finish());
    }
    RecordingMesh mesh;
    OpenModel open;
    ASSERT_TRUE(open.Open(mesh, ini));
    CTinCalculator calc;
    const fs::path shp = folder / "fasce.shp";
    ASSERT_EQ(calc.ExportElevationBandsShapefile2D(mesh, MESH_TIN, 5, shp.c_str(), "FASCIA"), 1);
    const auto records = DbfRecords(shp);
    const auto polygons = ReadPolygons(shp);
    ASSERT_EQ(records.size(), polygons.size());
    std::map<double, double> areas;
    for (size_t i = 0; i < records.size(); ++i) {
        double a = polygons[i].ringAreas[0];
        for (size_t h = 1; h < polygons[i].ringAreas.size(); ++h) a -= polygons[i].ringAreas[h];
        areas[Num(records[i], "FASCIA")] += a;
    }
    const std::vector<std::pair<double, double>> square = {{0, 0}, {30, 0}, {30, 30}, {0, 30}};
    const std::vector<std::pair<double, double>> middle = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
    auto strip = [](const std::vector<std::pair<double, double>>& p, double lo, double hi) {
        return ClippedArea(p, 1, 0.5, hi) - ClippedArea(p, 1, 0.5, lo);
    };
    std::map<double, double> expected;
    // Heights reach from 0 to 30 + 0.5 * 30 = 45, so the last band is centred on the highest
    // corner. The missing element takes away heights from 15 to 30.
    for (double v = 0; v <= 45; v += 5) {
        const double a = strip(square, v - 2.5, v + 2.5) - strip(middle, v - 2.5, v + 2.5);
        // A band without area has no polygon in the export, so it must not be expected either.
        if (a > 0) expected[v] = a;
    }
    ASSERT_EQ(areas.size(), expected.size());
    for (const auto& [v, area] : expected) {
        SCOPED_TRACE(v);
        ASSERT_EQ(areas.count(v), 1u);
        EXPECT_NEAR(areas[v], area, 1e-6);
    }
}

// A level that only touches the outline at a node (a V of contour lines
// meeting the lower side at one point) and levels that run through nodes:
// the bands still agree with the raster tool's, which lays the same lines
// on this surface (linear in every grid cell).
TEST(CalculatorShapefileExports, ElevationBandsWhereALevelTouchesTheOutline)
{
    if (!HaveShapeTools() || !HaveTool("gdal_contour")) GTEST_SKIP() << "GDAL tools are not installed";
    // The kink lies on the grid line x = 10. Level 5 is y = 2 * |x - 10|, which meets the lower
    // side only at (10, 0), and the lowest and highest cuts, -15 and 25, touch the square only at
    // single nodes.
    auto vee = [](double x, double y) { return 5 + 2 * std::fabs(x - 10) - y; };
    GridModel m;
    m.SetUp(TestFolder(), vee, 10, 2, 2);
    // Written from the same function over the 21 nodes each way, so both tools see identical
    // heights.
    WriteAsciiGrid(m.folder / "grid.asc", 21, 21, 0, 0, vee);
    const std::array<double, 4> box = {0, 0, 20, 20};
    CTinCalculator calc;
    const fs::path bands = m.folder / "bands.shp", gdalBands = m.folder / "gdalbands.shp";
    ASSERT_EQ(calc.ExportElevationBandsShapefile2D(m.mesh, MESH_TIN, 10, bands.c_str(), "FASCIA"), 1);
    ASSERT_EQ(std::system(("gdal_contour -q -p -i 10 -off 5 -amin LOW -amax HIGH " + Quote(m.folder / "grid.asc") +
                           " " + Quote(gdalBands) + " > /dev/null 2>&1")
                              .c_str()),
              0);
    const auto ours = OgrSums(bands, "FASCIA", "ST_Area", box);
    ExpectSameSums(ours, OgrSums(gdalBands, "HIGH - 5", "ST_Area", box), 0.005);
    double total = 0;
    for (const auto& [key, area] : ours) total += area;
    // The whole 20 x 20 square: a band lost or doubled at the touching node would show here even
    // if both tools agreed on it.
    EXPECT_NEAR(total, 400, 1e-6);
}

TEST(CalculatorShapefileExports, BordersOutlineTheModelAroundAnErasedHole)
{
    if (!HaveShapeTools()) GTEST_SKIP() << "shapelib or GDAL tools are not installed";
    const fs::path folder = TestFolder();
    // Grid points over 40 x 40, a square of 6 erased in the first element.
    auto plane = [](double x, double y) { return 0.5 * x + 0.25 * y; };
    {
        std::FILE* fp = std::fopen((folder / "p.xyz").c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        for (int j = 0; j <= 40; ++j)
            for (int i = 0; i <= 40; ++i) std::fprintf(fp, "%d %d %.17g\n", i, j, plane(i, j));
        std::fclose(fp);
    }
    ShapeFeature hole;
    // Clockwise again, and small enough to lie within the first element, which spans 0 to 20.
    AddRing(hole, {{12, 12}, {12, 18}, {18, 18}, {18, 12}});
    hole.values = {COleVariant(int32_t(1))};
    const std::string erase = WriteShape(folder / "erase.shp", SHP_POLYGON, {Field("ID", 3)}, {hole});
    const fs::path iniPath = folder / "dtm.ini";
    {
        CTinMesh creating;
        ASSERT_TRUE(creating.TinBeginCreate(iniPath.c_str(), -1.0, 1e-6));
        ASSERT_TRUE(creating.TinAddPointsXYZ((folder / "p.xyz").c_str(), 0.0, -1, -1, -1));
        COrbalDatasetInfo info = ShapeInfo(erase);
        ASSERT_TRUE(creating.TinAddErasePolygons(info));
        CIniFile ini;
        double cell = 0;
        ASSERT_TRUE(creating.TinEndCreate(ini, 1.0, 20, 0.0, &cell));
    }
    RecordingMesh mesh;
    OpenModel open;
    ASSERT_TRUE(open.Open(mesh, iniPath));
    CTinCalculator calc;
    const fs::path shp = folder / "confine.shp";
    ASSERT_EQ(calc.ExportBordersShapefile2D(mesh, shp.c_str()), 1);
    // Two steps this time: the first is announced with the four elements and ended at 4, the
    // second is announced with 100 and ended at 0.
    EXPECT_EQ(mesh.calls, (std::vector<std::string>{"macro 2 64", "step 4 65", "end 4", "step 100 74", "end 0",
                                                    "close"}));
    EXPECT_TRUE(HasText(mesh.texts, "Calcolo ed esportazione delle polilinee di confine"));
    EXPECT_TRUE(HasText(mesh.texts, "Elaborazione delle polilinee di confine"));
    EXPECT_EQ(HeaderShapeType(shp), 5);
    const auto polygons = ReadPolygons(shp);
    ASSERT_EQ(polygons.size(), 1u);
    // One polygon of two rings: the sides where elements meet are gone, and only the outside and
    // the erased square remain.
    ASSERT_EQ(polygons[0].ringAreas.size(), 2u);
    EXPECT_NEAR(polygons[0].ringAreas[0], 1600, 1e-6);
    EXPECT_NEAR(polygons[0].ringAreas[1], 36, 1e-6);
    EXPECT_EQ(OgrSummary(shp), (std::pair<std::string, int>{"Polygon", 1}));
}

TEST(CalculatorShapefileExports, Borders3DTakeTheMostSimplifiedLevel)
{
    if (!HaveShapeTools()) GTEST_SKIP() << "shapelib or GDAL tools are not installed";
    auto f = [](double x, double y) { return x + 2 * y; };
    GridModel m;
    m.SetUp(TestFolder(), f, 5, 2, 2);
    // Element (0, 0) gets a level-2 file beside its ".tin", lifted by 1000;
    // element (1, 1) a level-1 file lifted by 500.
    const struct {
        // The column and row of the element, the extension that gives the level, and the amount by
        // which the level's heights are raised so that a vertex shows which file it came from.
        int c, r;
        const char* ext;
        double lift;
    } levels[] = {{0, 0, ".ts2", 1000}, {1, 1, ".ts1", 500}};
    for (const auto& l : levels) {
        // The same five cells as the element itself, moved to its place, so the outline on the
        // ground is the same whichever file is used.
        CTinBuilder b = GridBuilder(5, 1, [&](double x, double y) { return f(x, y) + l.lift; }, l.c * 5.0, l.r * 5.0);
        const fs::path p = m.folder / "dtm" / ("El_" + std::to_string(l.c) + "_" + std::to_string(l.r) + l.ext);
        ASSERT_TRUE(b.Save(p.c_str()));
        // The full-detail file is still there, so the lifted heights found below can only come
        // from a preference for the simplified one.
        ASSERT_TRUE(fs::exists(m.folder / "dtm" / ("El_" + std::to_string(l.c) + "_" + std::to_string(l.r) + ".tin")));
    }
    CTinCalculator calc;
    const fs::path shp = m.folder / "confine3d.shp";
    ASSERT_EQ(calc.ExportBordersShapefile3D(m.mesh, shp.c_str()), 1);
    EXPECT_EQ(m.mesh.calls.front(), "macro 2 64");
    const auto polygons = ReadPolygons(shp);
    ASSERT_EQ(polygons.size(), 1u);
    const ReadPolygon& p = polygons[0];
    EXPECT_EQ(p.parts.GetSize(), 1);
    EXPECT_NEAR(p.ringAreas[0], 100, 1e-9);
    int lifted = 0;
    for (int k = 0; k < p.X.GetSize(); ++k) {
        const double x = p.X[k], y = p.Y[k], z = p.Z[k];
        SCOPED_TRACE(std::to_string(x) + " " + std::to_string(y));
        // The comparisons are strict because two elements share the sides at 5. Vertices at (5, 0)
        // or (0, 5) match none of the branches and go unchecked, while ones at (10, 5) or (5, 10)
        // are expected at the unlifted height.
        if (x < 5 && y < 5) {
            EXPECT_DOUBLE_EQ(z, f(x, y) + 1000);
            ++lifted;
        } else if (x > 5 && y > 5) {
            EXPECT_DOUBLE_EQ(z, f(x, y) + 500);
        } else if (x > 5 || y > 5) {
            EXPECT_DOUBLE_EQ(z, f(x, y));
        }
    }
    // Makes sure that the first branch was reached; without a vertex there the loop would prove
    // nothing about the level-2 file.
    EXPECT_GT(lifted, 0);
    EXPECT_EQ(OgrSummary(shp).second, 1);

    // An element without a triangle file anywhere is passed over.
    fs::remove(m.folder / "dtm" / "El_1_0.tin");
    m.mesh.calls.clear();
    ASSERT_EQ(calc.ExportBordersShapefile3D(m.mesh, shp.c_str()), 1);
    EXPECT_EQ(m.mesh.calls[1], "step 4 65");
    // Four elements were announced but the step ends at 3, since the one without a file is not
    // counted.
    EXPECT_EQ(m.mesh.calls[2], "end 3");
    const auto partial = ReadPolygons(shp);
    ASSERT_EQ(partial.size(), 1u);
    // Three of the four squares of 25 remain, joined into one L-shaped ring.
    EXPECT_NEAR(partial[0].ringAreas[0], 75, 1e-9);
}

TEST(CalculatorShapefileExports, RegularPointsAtMultiplesOfTheSteps)
{
    if (!HaveShapeTools()) GTEST_SKIP() << "shapelib or GDAL tools are not installed";
    auto f = [](double x, double y) { return x + 10 * y; };
    GridModel m;
    // Starting at 3 tells multiples of the step from steps counted from the model's corner: the
    // points must lie at 5 and 10, not at 3, 8 and 13.
    m.SetUp(TestFolder(), f, 9, 1, 1, 3, 3);  // x and y from 3 to 12
    CTinCalculator calc;
    // In the order in which they must be written, y running fastest.
    const std::vector<std::pair<double, double>> grid = {{5, 5}, {5, 10}, {10, 5}, {10, 10}};

    const fs::path p2 = m.folder / "punti.shp";
    ASSERT_EQ(calc.ExportElevationsRegularShapefile2D(m.mesh, MESH_TIN, 5, 5, p2.c_str(), "QUOTA"), 1);
    EXPECT_EQ(m.mesh.calls, (std::vector<std::string>{"macro 1 68", "step 1 69", "end 4", "close"}));
    EXPECT_TRUE(HasText(m.mesh.texts, "Calcolo ed esportazione dei punti quotati"));
    EXPECT_TRUE(HasText(m.mesh.texts, "Interpolazione delle quote"));
    EXPECT_EQ(HeaderShapeType(p2), 1);
    EXPECT_EQ(DbfFields(p2), (std::vector<FieldSpec>{kDouble("QUOTA")}));
    const Dump d = ShpDump(p2);
    const auto records = DbfRecords(p2);
    ASSERT_EQ(d.shapes.size(), grid.size());
    ASSERT_EQ(records.size(), grid.size());
    for (size_t i = 0; i < grid.size(); ++i) {
        EXPECT_EQ(d.shapes[i].vertices[0][0], grid[i].first);
        EXPECT_EQ(d.shapes[i].vertices[0][1], grid[i].second);
        EXPECT_NEAR(Num(records[i], "QUOTA"), f(grid[i].first, grid[i].second), 1e-8);
    }
    EXPECT_EQ(OgrSummary(p2), (std::pair<std::string, int>{"Point", 4}));

    const fs::path p3 = m.folder / "punti3d.shp";
    ASSERT_EQ(calc.ExportElevationsRegularShapefile3D(m.mesh, MESH_TIN, 5, 5, p3.c_str()), 1);
    EXPECT_EQ(HeaderShapeType(p3), 11);
    EXPECT_EQ(OgrSummary(p3).first, "3D Point");
    EXPECT_EQ(DbfFields(p3), (std::vector<FieldSpec>{kInteger("ID")}));
    // The 3D form keeps the height in the geometry, and its number field is 0 in each record, so
    // it cannot serve as a key.
    for (const auto& r : DbfRecords(p3)) EXPECT_EQ(Num(r, "ID"), 0);
    EXPECT_EQ(OgrSummary(p3).second, 4);
    CVelkPoints points;
    ASSERT_TRUE(points.LoadFromShape(p3.c_str()));
    ASSERT_EQ(points.GetSize(), 4);
    for (int i = 0; i < 4; ++i) {
        CArray<double> X, Y, Z;
        CUIntArray parts;
        ASSERT_TRUE(points.Read(i, X, Y, Z, parts));
        EXPECT_EQ(X[0], grid[static_cast<size_t>(i)].first);
        EXPECT_EQ(Y[0], grid[static_cast<size_t>(i)].second);
        EXPECT_DOUBLE_EQ(Z[0], f(X[0], Y[0]));
    }

    // A step of zero, a negative one and one that is no number, for either axis; both forms must
    // refuse before creating a file.
    for (auto [sx, sy] : {std::pair{0.0, 5.0}, {5.0, -1.0}, {std::nan(""), 5.0}}) {
        const fs::path none = m.folder / "none.shp";
        EXPECT_EQ(calc.ExportElevationsRegularShapefile2D(m.mesh, MESH_TIN, sx, sy, none.c_str(), "QUOTA"), 0);
        EXPECT_EQ(calc.ExportElevationsRegularShapefile3D(m.mesh, MESH_TIN, sx, sy, none.c_str()), 0);
        EXPECT_FALSE(SetExists(none));
    }
}

// One feature of each kind inside the model 0..20.
ShapeFeature FeatureOf(EnumFeatureType kind, int id, const char* name)
{
    ShapeFeature f;
    // Coordinates lie inside the model, so each vertex has a height. The point form has two
    // vertices, which suits multipoint types; the test cuts it to one for single points.
    switch (kind) {
    case FEATURE_POINT: f.x = {5, 6}, f.y = {5, 7}, f.parts = {2}; break;
    case FEATURE_LINE: f.x = {2, 8, 14}, f.y = {3, 9, 4}, f.parts = {3}; break;
    default: AddRing(f, {{2, 2}, {2, 8}, {8, 8}, {8, 2}}); break;
    }
    // One value per field, in the order of the ID and NOME fields declared by the test.
    f.values = {COleVariant(int32_t(id)), COleVariant(std::string(name))};
    return f;
}

TEST(CalculatorShapefileExports, ExistingShapefilesByInputType)
{
    if (!HaveShapeTools()) GTEST_SKIP() << "shapelib or GDAL tools are not installed";
    auto f = [](double x, double y) { return 100 + x - y; };
    GridModel m;
    m.SetUp(TestFolder(), f, 10, 2, 2);
    CTinCalculator calc;
    const struct Row {
        // The input type, then the type expected after the 2D export and after the 3D one. In the
        // table the 2D type is the plain one of the same kind, and the 3D type is that plus 10.
        int input, out2D, out3D;
    } rows[] = {{1, 1, 11},  {9, 1, 11},  {11, 1, 11}, {21, 1, 11}, {3, 3, 13},  {10, 3, 13},
                {13, 3, 13}, {23, 3, 13}, {5, 5, 15},  {15, 5, 15}, {19, 5, 15}, {25, 5, 15},
                {8, 8, 18},  {18, 8, 18}, {20, 8, 18}, {28, 8, 18}};
    // Sets with Z are stored under the standard Z types (11, 13, 15, 18),
    // with or without their M part, whatever code they were made with.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        const EnumShapeType type = static_cast<EnumShapeType>(row.input);
        const EnumFeatureType kind = GetFeatureTypeFromShapeType(type);
        // Types that hold exactly one point per feature; their features are cut down to the first
        // vertex before writing.
        const bool single = row.input == 1 || row.input == 9 || row.input == 11 || row.input == 21;
        std::vector<ShapeFeature> features = {FeatureOf(kind, 7, "uno"), FeatureOf(kind, 8, "due")};
        if (single)
            for (ShapeFeature& s : features) s.x.resize(1), s.y.resize(1), s.parts = {1};
        const std::vector<_ADO_FIELD> fields = {Field("ID", 3), Field("NOME", 202, 10)};
        for (int with3D : {0, 1}) {
            SCOPED_TRACE(with3D);
            // A file per type and mode, because the export rewrites the set it is given and a
            // second run would start from a changed one.
            const fs::path shp = m.folder / ("in" + std::to_string(row.input) + "_" + std::to_string(with3D) + ".shp");
            WriteShape(shp, type, fields, features);
            m.mesh.calls.clear();
            const int done = with3D ? calc.ExportElevationsExistingShapefile3D(m.mesh, MESH_TIN, shp.c_str())
                                    : calc.ExportElevationsExistingShapefile2D(m.mesh, MESH_TIN, shp.c_str(), "QUOTA");
            ASSERT_EQ(done, 1);
            EXPECT_EQ(m.mesh.calls, (std::vector<std::string>{"macro 1 70", std::string("step 2 ") + (with3D ? "72" : "71"),
                                                              "end 2", "close"}));
            EXPECT_EQ(HeaderShapeType(shp), with3D ? row.out3D : row.out2D);
            const auto records = DbfRecords(shp);
            ASSERT_EQ(records.size(), 2u);
            EXPECT_EQ(OgrSummary(shp).second, 2);
            EXPECT_EQ(Num(records[0], "ID"), 7);
            EXPECT_EQ(records[1].at("NOME"), "due");
            std::vector<std::string> names;
            for (const FieldSpec& s : DbfFields(shp)) names.push_back(s.name);
            if (with3D) {
                EXPECT_EQ(names, (std::vector<std::string>{"ID", "NOME"}));
                CShapeReader reader;
                // The 3D result must also open in the program's own reader, not only in the
                // outside tools.
                reader.Open(shp.c_str());
                EXPECT_EQ(reader.GetNumFeatures(), 2);
            } else {
                EXPECT_EQ(names, (std::vector<std::string>{"ID", "NOME", "QUOTA"}));
                double mean = 0;
                // The expected value is the plain mean of the heights at the vertices, not
                // weighted by length. The line has heights 99, 99 and 110, which gives 102.67.
                for (size_t k = 0; k < features[0].x.size(); ++k) mean += f(features[0].x[k], features[0].y[k]);
                EXPECT_NEAR(Num(records[0], "QUOTA"), mean / static_cast<double>(features[0].x.size()), 1e-6);
            }
        }
    }
}

TEST(CalculatorShapefileExports, ExistingShapefileOfTheTwoCodeFields)
{
    if (!HaveShapeTools()) GTEST_SKIP() << "shapelib or GDAL tools are not installed";
    GridModel m;
    m.SetUp(TestFolder(), [](double x, double) { return x; }, 10, 1, 1);
    CTinCalculator calc;
    // A table of exactly these two fields gets a treatment of its own in the 2D export: the
    // description field goes and the height field takes its place. The 3D export keeps both
    // fields.
    const std::vector<_ADO_FIELD> fields = {Field("DGC_CODICE", 3), Field("DGC_DESCR", 202, 20)};
    ShapeFeature p;
    p.x = {4}, p.y = {4}, p.parts = {1}, p.values = {COleVariant(int32_t(3)), COleVariant(std::string("pozzo"))};
    for (int with3D : {0, 1}) {
        const fs::path shp = m.folder / ("dgc" + std::to_string(with3D) + ".shp");
        WriteShape(shp, SHP_POINT, fields, {p, p, p});
        ASSERT_EQ(with3D ? calc.ExportElevationsExistingShapefile3D(m.mesh, MESH_TIN, shp.c_str())
                         : calc.ExportElevationsExistingShapefile2D(m.mesh, MESH_TIN, shp.c_str(), "QUOTA"),
                  1);
        std::vector<std::string> names;
        for (const FieldSpec& s : DbfFields(shp)) names.push_back(s.name);
        EXPECT_EQ(names, with3D ? (std::vector<std::string>{"DGC_CODICE", "DGC_DESCR"})
                                : (std::vector<std::string>{"DGC_CODICE", "QUOTA"}));
        // Three identical features go in; none may be merged or dropped when the table is rebuilt.
        EXPECT_EQ(DbfRecords(shp).size(), 3u);
    }
}

// Features that cannot be given a height, a null shape and a line outside the model, must keep
// their records and their place, or the table would no longer match the shapes.
TEST(CalculatorShapefileExports, ExistingShapefileKeepsEveryRecord)
{
    if (!HaveShapeTools()) GTEST_SKIP() << "shapelib or GDAL tools are not installed";
    GridModel m;
    m.SetUp(TestFolder(), [](double x, double) { return x; }, 10, 1, 1);
    CTinCalculator calc;
    for (int with3D : {0, 1}) {
        SCOPED_TRACE(with3D);
        // A line on the model, a null shape, a line far outside the model.
        const fs::path shp = m.folder / ("mixed" + std::to_string(with3D) + ".shp");
        {
            CArray<_ADO_FIELD> fields;
            _ADO_FIELD id = Field("ID", 3);
            fields.Add(id);
            CShapeWriter w;
            // The extent given to the writer reaches to 1000, so it takes in the far line that
            // lies outside the model.
            ASSERT_TRUE(w.BeginCreate(shp.c_str(), fields, SHP_POLYLINE, 0, 0, 1000, 1000));
            CUIntArray parts;
            parts.Add(2);
            CArray<double> x, y, z, mm;
            CMap<CString, COleVariant> values;
            x.vec() = {2, 8}, y.vec() = {3, 3};
            // The map is reused; setting the same key again replaces the number for the next
            // feature.
            values.SetAt("ID", COleVariant(int32_t(1)));
            ASSERT_TRUE(w.WriteFeature(parts, x, y, z, mm, values));
            values.SetAt("ID", COleVariant(int32_t(2)));
            ASSERT_TRUE(w.WriteNullFeature(values));
            x.vec() = {900, 990}, y.vec() = {900, 990};
            values.SetAt("ID", COleVariant(int32_t(3)));
            ASSERT_TRUE(w.WriteFeature(parts, x, y, z, mm, values));
            ASSERT_EQ(w.EndCreate(), 1);
        }
        ASSERT_EQ(with3D ? calc.ExportElevationsExistingShapefile3D(m.mesh, MESH_TIN, shp.c_str())
                         : calc.ExportElevationsExistingShapefile2D(m.mesh, MESH_TIN, shp.c_str(), "QUOTA"),
                  1);
        const auto records = DbfRecords(shp);
        ASSERT_EQ(records.size(), 3u);
        std::vector<int> ids;
        for (const auto& r : records) ids.push_back(static_cast<int>(Num(r, "ID")));
        EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(OgrSummary(shp).second, 3);
        if (!with3D) {
            // Heights equal x here, so the ends at 2 and 8 have a mean of 5.
            EXPECT_NEAR(Num(records[0], "QUOTA"), 5, 1e-9);
            // Outside the model the height is 0.
            EXPECT_NEAR(Num(records[2], "QUOTA"), 0, 1e-9);
        }
    }
}

TEST(CalculatorShapefileExports, NothingWrittenForAClosedModelOrASetThatCannotBeCreated)
{
    const fs::path folder = TestFolder();
    RecordingMesh closed;
    CTinCalculator calc;
    const fs::path shp = folder / "x.shp";
    ShapeFeature p;
    p.x = {4}, p.y = {4}, p.parts = {1}, p.values = {COleVariant(int32_t(3))};
    const fs::path existing = folder / "existing.shp";
    WriteShape(existing, SHP_POINT, {Field("ID", 3)}, {p});
    // The size is taken before the refused exports, which work on this set in place, to show that
    // they left it as it was.
    const auto before = fs::file_size(existing);
    const char* f = shp.c_str();
    EXPECT_EQ(calc.ExportTrianglesShapefile2D(closed, f, "A", "B", "C", "D", "E"), 0);
    EXPECT_EQ(calc.ExportTrianglesShapefile3D(closed, f), 0);
    EXPECT_EQ(calc.ExportContoursShapefile2D(closed, 10, f, "Q"), 0);
    EXPECT_EQ(calc.ExportBordersShapefile2D(closed, f), 0);
    EXPECT_EQ(calc.ExportBordersShapefile3D(closed, f), 0);
    EXPECT_EQ(calc.ExportElevationBandsShapefile2D(closed, MESH_TIN, 10, f, "Q"), 0);
    EXPECT_EQ(calc.ExportElevationsRegularShapefile2D(closed, MESH_TIN, 1, 1, f, "Q"), 0);
    EXPECT_EQ(calc.ExportElevationsRegularShapefile3D(closed, MESH_TIN, 1, 1, f), 0);
    EXPECT_EQ(calc.ExportElevationsExistingShapefile2D(closed, MESH_TIN, existing.c_str(), "Q"), 0);
    EXPECT_EQ(calc.ExportElevationsExistingShapefile3D(closed, MESH_TIN, existing.c_str()), 0);
    EXPECT_FALSE(SetExists(shp));
    EXPECT_EQ(fs::file_size(existing), before);
    // With a closed model the exports must return before they report progress or show a text.
    EXPECT_TRUE(closed.calls.empty());
    EXPECT_TRUE(closed.texts.empty());

    GridModel m;
    m.SetUp(folder, [](double x, double) { return x; }, 5, 1, 1);
    fs::create_directories(folder / "dir.shp");
    for (const fs::path& bad : {folder / "missing" / "x.shp", folder / "dir.shp"}) {
        SCOPED_TRACE(bad.string());
        const char* b = bad.c_str();
        m.mesh.calls.clear();
        EXPECT_EQ(calc.ExportTrianglesShapefile2D(m.mesh, b, "A", "B", "C", "D", "E"), 0);
        EXPECT_EQ(calc.ExportTrianglesShapefile3D(m.mesh, b), 0);
        EXPECT_EQ(calc.ExportContoursShapefile2D(m.mesh, 1, b, "Q"), 0);
        EXPECT_EQ(calc.ExportElevationBandsShapefile2D(m.mesh, MESH_TIN, 1, b, "Q"), 0);
        EXPECT_EQ(calc.ExportElevationsRegularShapefile2D(m.mesh, MESH_TIN, 1, 1, b, "Q"), 0);
        EXPECT_EQ(calc.ExportElevationsRegularShapefile3D(m.mesh, MESH_TIN, 1, 1, b), 0);
        // These exports find out that the set cannot be created before the first progress call.
        // The outline exports below come after this check because they do their work first.
        EXPECT_TRUE(m.mesh.calls.empty());
        // The outline exports build first and then fail to save.
        EXPECT_EQ(calc.ExportBordersShapefile2D(m.mesh, b), 0);
        EXPECT_EQ(calc.ExportBordersShapefile3D(m.mesh, b), 0);
    }
    EXPECT_FALSE(fs::exists(folder / "missing"));
    EXPECT_TRUE(fs::is_directory(folder / "dir.shp"));
}

// Runs export in a child process whose files may grow to at most limit
// bytes; its result is the exit status.
template <class F>
int WithFileSizeLimit(rlim_t limit, F&& export_)
{
    // A child process, because a lowered hard limit cannot be raised again by an ordinary process
    // and would hold for the remaining tests. Only the low eight bits of the result come back,
    // enough for the 0 and 1 of the exports.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // SIGXFSZ is ignored just above, so a write past the limit fails with an error that the
        // export can handle instead of ending the process. _exit then leaves without running the
        // test program's own exit code in the child.
        rlimit r{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &r);
        ::_exit(export_());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, so a crash is not taken for an answer of 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CalculatorShapefileExports, FailedCompletionAnswersZero)
{
    // Triangles of about 170 bytes each: the records stay in the write
    // buffer until the set is completed, and only then meet the limit.
    GridModel m;
    // One element of 18 triangles needs about 3000 bytes for its shapes, twice the limit of 1500
    // used below.
    m.SetUp(TestFolder(), [](double x, double y) { return x + y; }, 3, 1, 1);
    CTinCalculator calc;
    const fs::path shp = m.folder / "t.shp";
    EXPECT_EQ(WithFileSizeLimit(1500, [&] { return calc.ExportTrianglesShapefile3D(m.mesh, shp.c_str()); }), 0);
    // The parts already on disk must be removed as well when completion fails.
    EXPECT_FALSE(SetExists(shp));
    CTinBuilder b;
    // The builder's own export is tried with the same triangles, loaded from the element's file.
    ASSERT_TRUE(b.Load((m.folder / "dtm" / "El_0_0.tin").c_str()));
    EXPECT_EQ(WithFileSizeLimit(1500, [&] { return b.TrianglesToShapefile3D(shp.c_str()); }), 0);
    EXPECT_FALSE(SetExists(shp));
    // The same with room enough.
    EXPECT_EQ(WithFileSizeLimit(1 << 20, [&] { return calc.ExportTrianglesShapefile3D(m.mesh, shp.c_str()); }), 1);
    // The child wrote to the same folder, so its finished set is visible here. With this the
    // failures above are down to the limit and not to the child process.
    EXPECT_TRUE(SetExists(shp));
}

}  // namespace
