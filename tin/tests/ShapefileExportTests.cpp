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
#include "ShapeReader.h"
#include "ShapeWriterFast.h"
#include "TinCalculator.h"
#include "TinTestSupport.h"

struct TinBuilderExportAccess {
    static CTriangleArray& Triangles(CTinBuilder& b) { return b.m_Triangles; }
    static CTinLineArray& Borders(CTinBuilder& b) { return b.m_Borders; }
};

namespace {

using namespace calctest;
using tintest::TestFolder;

bool HaveShapeTools() { return HaveTool("shpdump") && HaveTool("dbfdump") && HaveTool("ogrinfo"); }

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// ---- reading back --------------------------------------------------------------

struct FieldSpec {
    std::string name, type;
    int width = 0, decimals = 0;
    bool operator==(const FieldSpec& o) const
    {
        return name == o.name && type == o.type && width == o.width && decimals == o.decimals;
    }
};

std::ostream& operator<<(std::ostream& os, const FieldSpec& f)
{
    return os << f.name << " " << f.type << " " << f.width << "." << f.decimals;
}

// The field descriptions dbfdump -h prints.
std::vector<FieldSpec> DbfFields(const fs::path& shp)
{
    const fs::path dbf = fs::path(shp).replace_extension(".dbf");
    const std::string out = RunOutput("dbfdump -h " + Quote(dbf) + " 2>&1");
    std::vector<FieldSpec> fields;
    const std::regex line(R"(Field \d+: Type=([^,]+), Title=`([^']*)', Width=(\d+), Decimals=(\d+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        fields.push_back({(*it)[2], (*it)[1], std::stoi((*it)[3]), std::stoi((*it)[4])});
    return fields;
}

// The records as dbfdump -m prints them: one map of field to text per record.
std::vector<std::map<std::string, std::string>> DbfRecords(const fs::path& shp)
{
    const fs::path dbf = fs::path(shp).replace_extension(".dbf");
    const std::string out = RunOutput("dbfdump -m -r " + Quote(dbf) + " 2>&1");
    std::vector<std::map<std::string, std::string>> records;
    std::istringstream in(out);
    std::string text;
    const std::regex record(R"(^Record: \d+)");
    const std::regex value(R"(^(\S+): (.*)$)");
    while (std::getline(in, text)) {
        std::smatch m;
        if (std::regex_search(text, record)) {
            records.emplace_back();
        } else if (!records.empty() && std::regex_match(text, m, value)) {
            std::string v = m[2];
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
    const std::string out = RunOutput("shpdump -precision 15 " + Quote(shp) + " 2>&1");
    std::istringstream in(out);
    std::string text;
    const std::regex fileType(R"(Shapefile Type: (\S+))");
    const std::regex shape(R"(^Shape:\d+ \((\w+)\)\s+nVertices=(\d+), nParts=(\d+))");
    const std::regex vertex(R"(^\s*(\+?)\s*\(\s*([-0-9.eE+]+),\s*([-0-9.eE+]+),\s*([-0-9.eE+]+))");
    while (std::getline(in, text)) {
        std::smatch m;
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
    std::memcpy(&type, b + 32, 4);
    return in ? type : -1;
}

bool SetExists(const fs::path& shp)
{
    for (const char* ext : {".shp", ".shx", ".dbf"})
        if (fs::exists(fs::path(shp).replace_extension(ext))) return true;
    return false;
}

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
    CVelkPolygons polygons;
    ASSERT_TRUE(polygons.LoadFromShape(shp.c_str()));
    ASSERT_EQ(polygons.GetSize(), count);
    EXPECT_TRUE(polygons.HasZ());
    for (int i = 0; i < count; ++i) {
        CArray<double> X, Y, Z;
        CUIntArray parts;
        ASSERT_TRUE(polygons.Read(i, X, Y, Z, parts));
        ASSERT_EQ(parts.GetSize(), 1);
        ASSERT_EQ(X.GetSize(), 4);
        EXPECT_EQ(X[0], X[3]);
        EXPECT_EQ(Y[0], Y[3]);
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
    auto id = [n](int i, int j) { return static_cast<uint32_t>(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            tris.emplace_back(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            tris.emplace_back(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    return Builder(pts, tris);
}

const FieldSpec kDouble(const char* name) { return {name, "N/Double", 20, 8}; }
const FieldSpec kInteger(const char* name) { return {name, "N/Double", 10, 0}; }

// ==== builder exports ==================================================================

TEST(BuilderShapefileExports, TriangleValuesOverPlanes)
{
    if (!HaveShapeTools()) GTEST_SKIP() << "shapelib or GDAL tools are not installed";
    const fs::path folder = TestFolder();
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
        const fs::path shp = folder / "t2d.shp";
        ASSERT_EQ(b.TrianglesToShapefile2D(shp.c_str(), "ZMIN", "ZMID", "ZMAX", "SLOPE", "ASPECT"), 1);
        EXPECT_EQ(DbfFields(shp), (std::vector<FieldSpec>{kDouble("ZMIN"), kDouble("ZMID"), kDouble("ZMAX"),
                                                          kDouble("SLOPE"), kDouble("ASPECT")}));
        const auto records = DbfRecords(shp);
        ASSERT_EQ(records.size(), 1u);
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
    TinBuilderExportAccess::Triangles(b)[2] = CTriangle(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);

    // The file form: number i + 1 for triangle i, none for the deleted one.
    const fs::path shp = folder / "t3d.shp";
    ASSERT_EQ(b.TrianglesToShapefile3D(shp.c_str()), 1);
    EXPECT_EQ(DbfFields(shp), (std::vector<FieldSpec>{kInteger("ID")}));
    std::vector<int> ids;
    for (const auto& r : DbfRecords(shp)) ids.push_back(static_cast<int>(Num(r, "ID")));
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 4, 5, 6, 7, 8}));
    // Polygons with Z and no M: the outside tools know the records but not
    // the type; the topology library's reader gives the rings back.
    EXPECT_EQ(HeaderShapeType(shp), 19);
    EXPECT_EQ(ShpDump(shp).shapes.size(), 7u);
    EXPECT_EQ(OgrSummary(shp).second, 7);
    ExpectTrianglesWithHeights(shp, 7, f);

    // The writer form carries the caller's number on and skips the deleted
    // triangle without using a number.
    CShapeWriterFast writer;
    CArray<_ADO_FIELD> fields;
    _ADO_FIELD id = Field("NUM", 3);
    fields.Add(id);
    const fs::path both = folder / "both.shp";
    ASSERT_TRUE(writer.BeginCreate(both.c_str(), fields, SHP_POLYGON_Z));
    int next = 10;
    EXPECT_EQ(b.TrianglesToShapefileWriter3D(writer, "NUM", next), 1);
    EXPECT_EQ(next, 17);
    EXPECT_EQ(b.TrianglesToShapefileWriter3D(writer, "NUM", next), 1);
    EXPECT_EQ(next, 24);
    EXPECT_TRUE(writer.IsOpen());
    ASSERT_EQ(writer.EndCreate(), 1);
    ids.clear();
    for (const auto& r : DbfRecords(both)) ids.push_back(static_cast<int>(Num(r, "NUM")));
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
    std::multiset<double> levels;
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
    a.m_X.vec() = {0, 10, 10}, a.m_Y.vec() = {0, 0, 10};
    c.m_X.vec() = {10, 0, 0}, c.m_Y.vec() = {10, 10, 0};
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
    ASSERT_EQ(flat.ContoursCalculate(10, 0), 1);
    ASSERT_EQ(flat.GetContours().GetSize(), 0);
    const fs::path empty = folder / "empty.shp";
    ASSERT_EQ(flat.ContoursToShapefile(empty.c_str(), "QUOTA"), 1);
    EXPECT_EQ(DbfFields(empty), (std::vector<FieldSpec>{kDouble("QUOTA")}));
    EXPECT_EQ(ShpDump(empty).shapes.size(), 0u);
    EXPECT_EQ(OgrSummary(empty).second, 0);
    EXPECT_EQ(HeaderShapeType(empty), 3);
}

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
    EXPECT_EQ(next, 1);
    // After EndCreate as well: nothing is added to the closed set.
    CArray<_ADO_FIELD> fields;
    _ADO_FIELD q = Field("QUOTA", 5);
    fields.Add(q);
    const fs::path shp = folder / "w.shp";
    ASSERT_TRUE(writer.BeginCreate(shp.c_str(), fields, SHP_POLYLINE));
    ASSERT_EQ(writer.EndCreate(), 1);
    const auto size = fs::file_size(shp);
    EXPECT_EQ(b.ContoursToShapefileWriter(writer, "QUOTA"), 0);
    EXPECT_EQ(fs::file_size(shp), size);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
}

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
            if (i == 1 && j == 1) continue;
            tris.emplace_back(id(i, j), id(i + 1, j), id(i + 1, j + 1));
            tris.emplace_back(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        }
    return Builder(pts, tris);
}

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
    ASSERT_EQ(b.FindPolygonsBorder(polygons), 1);
    ASSERT_EQ(polygons.GetSize(), 1);
    EXPECT_TRUE(polygons.HasZ());
    CArray<double> X, Y, Z;
    CUIntArray counts;
    ASSERT_TRUE(polygons.Read(0, X, Y, Z, counts));
    ASSERT_EQ(counts.GetSize(), 2);
    EXPECT_NEAR(RingArea(X, Y, 0, static_cast<int>(counts[0])), 900, 1e-9);
    EXPECT_NEAR(RingArea(X, Y, static_cast<int>(counts[0]), static_cast<int>(counts[1])), 100, 1e-9);
    for (int k = 0; k < X.GetSize(); ++k) EXPECT_DOUBLE_EQ(Z[k], X[k] + Y[k]) << k;

    // Without triangles: 0 and an emptied collection.
    CVelkPolygons filled;
    ASSERT_EQ(b.FindPolygonsBorder(filled), 1);
    CTinBuilder none;
    EXPECT_EQ(none.FindPolygonsBorder(filled), 0);
    EXPECT_EQ(filled.GetSize(), 0);
}

}  // namespace
