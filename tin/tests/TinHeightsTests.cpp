// Heights of built models against the element files themselves: models
// built from points over hills with a raised breakline and an erased square,
// whose extents are not a whole number of elements (the last column and row
// are short), at a fine and a coarse tolerance. Every height a user's query
// or export gets must be the plane of a triangle holding the point, found
// here by scanning every triangle of every ".tin" file; the sampled rasters
// must leave the erased square and what lies off the outline without height.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "AdoTypes.h"
#include "CalculatorTestSupport.h"
#include "IniFile.h"
#include "ShapeWriterFast.h"
#include "TinBuilder.h"
#include "TinCalculator.h"
#include "TinMesh.h"
#include "TinSearch.h"
#include "TinTestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWidth = 437.3, kHeight = 263.9;  // 5 x 3 elements of 100, the last ones short
constexpr double kElement = 100.0;

double Hills(double x, double y) { return 120.0 + 35.0 * std::sin(x / 19.0) * std::cos(y / 13.0) + 0.002 * (x - 200) * (x - 200); }

// The erased square.
constexpr double kEx0 = 300, kEy0 = 60, kEx1 = 320, kEy1 = 80;

std::string WriteZShape(const fs::path& path, EnumShapeType type, const std::vector<std::vector<CPoint3D>>& parts)
{
    CArray<_ADO_FIELD> fields;
    _ADO_FIELD id;
    id.strName = "ID", id.lType = 3;
    fields.Add(id);
    CShapeWriterFast w;
    EXPECT_TRUE(w.BeginCreate(path.c_str(), fields, type));
    int n = 0;
    for (const auto& part : parts) {
        CUIntArray sizes;
        sizes.Add(static_cast<unsigned>(part.size()));
        CArray<double> x, y, z, m;
        for (const CPoint3D& p : part) x.Add(p.x), y.Add(p.y), z.Add(p.z), m.Add(0.0);
        CArray<COleVariant> row;
        row.Add(COleVariant(int32_t(++n)));
        EXPECT_TRUE(w.WriteFeature(sizes, x, y, z, m, row));
    }
    EXPECT_EQ(w.EndCreate(), 1);
    return path.string();
}

// Builds the model as the terrain builder's users do: points, a breakline
// 8 above the hills, an erase polygon; cells of 1, elements of 100.
fs::path BuildModel(const fs::path& folder, double tolerance)
{
    const fs::path xyz = folder / "points.xyz";
    {
        std::mt19937 rng(41);
        std::uniform_real_distribution<double> ux(0.0, kWidth), uy(0.0, kHeight);
        std::FILE* fp = std::fopen(xyz.c_str(), "wb");
        EXPECT_NE(fp, nullptr);
        if (!fp) return {};
        // A frame along the outline keeps the corners on the bounds.
        for (int k = 0; k <= 400; ++k) {
            const double fx = kWidth * k / 400.0, fy = kHeight * k / 400.0;
            for (auto [x, y] : {std::pair{fx, 0.0}, {fx, kHeight}, {0.0, fy}, {kWidth, fy}})
                std::fprintf(fp, "%.17g %.17g %.17g\n", x, y, Hills(x, y));
        }
        for (int i = 0; i < 40000; ++i) {
            const double x = ux(rng), y = uy(rng);
            std::fprintf(fp, "%.17g %.17g %.17g\n", x, y, Hills(x, y));
        }
        std::fclose(fp);
    }
    std::vector<CPoint3D> line;
    for (int k = 0; k <= 16; ++k) {
        const double x = 60 + 20.0 * k, y = 40 + 10.5 * k;
        line.emplace_back(x, y, Hills(x, y) + 8.0);
    }
    const std::string bkl = WriteZShape(folder / "bkl.shp", SHP_POLYLINE_Z, {line});
    const std::string erase = WriteZShape(
        folder / "erase.shp", SHP_POLYGON,
        {{CPoint3D(kEx0, kEy0, 0), CPoint3D(kEx0, kEy1, 0), CPoint3D(kEx1, kEy1, 0), CPoint3D(kEx1, kEy0, 0),
          CPoint3D(kEx0, kEy0, 0)}});

    const fs::path ini = folder / "hills.ini";
    CTinMesh mesh;
    EXPECT_TRUE(mesh.TinBeginCreate(ini.c_str(), -1.0, tolerance));
    EXPECT_TRUE(mesh.TinAddPointsXYZ(xyz.c_str(), 0.0, -1, -1, -1));
    COrbalDatasetInfo lineInfo = calctest::ShapeInfo(bkl), eraseInfo = calctest::ShapeInfo(erase);
    EXPECT_TRUE(mesh.TinAddBreakline(lineInfo, nullptr));
    EXPECT_TRUE(mesh.TinAddErasePolygons(eraseInfo));
    CIniFile keys;
    double cell = -1;
    EXPECT_TRUE(mesh.TinEndCreate(keys, 1.0, 100, 0.0, &cell));
    return ini;
}

// Every triangle of every element file, bucketed by unit cells of the
// triangles' boxes: the reference the search is judged by.
class TriangleScan {
public:
    explicit TriangleScan(const fs::path& elementFolder)
    {
        m_columns = static_cast<int>(std::ceil(kWidth)) + 1;
        m_rows = static_cast<int>(std::ceil(kHeight)) + 1;
        m_buckets.resize(static_cast<size_t>(m_columns) * m_rows);
        for (const auto& entry : fs::directory_iterator(elementFolder)) {
            if (entry.path().extension() != ".tin") continue;
            CPoint3DArray points;
            CTriangleArray triangles;
            EXPECT_TRUE(CTinBuilder::TinGetPointsAndTriangles(entry.path().c_str(), points, triangles));
            for (const CTriangle& t : triangles.vec()) {
                const CTriangle3D tri(points[static_cast<int>(t.i0)], points[static_cast<int>(t.i1)],
                                      points[static_cast<int>(t.i2)]);
                const size_t id = m_triangles.size();
                m_triangles.push_back(tri);
                const int c0 = clampColumn(std::min({tri.P0.x, tri.P1.x, tri.P2.x}) - 1e-6);
                const int c1 = clampColumn(std::max({tri.P0.x, tri.P1.x, tri.P2.x}) + 1e-6);
                const int r0 = clampRow(std::min({tri.P0.y, tri.P1.y, tri.P2.y}) - 1e-6);
                const int r1 = clampRow(std::max({tri.P0.y, tri.P1.y, tri.P2.y}) + 1e-6);
                for (int c = c0; c <= c1; ++c)
                    for (int r = r0; r <= r1; ++r) m_buckets[static_cast<size_t>(r) * m_columns + c].push_back(id);
            }
        }
    }

    size_t TriangleCount() const { return m_triangles.size(); }

    // The heights of the triangles holding (x, y) (edges included, to the
    // rounding of the edge tests).
    std::vector<double> HeightsAt(double x, double y) const
    {
        std::vector<double> out;
        for (size_t id : bucket(x, y)) {
            const CTriangle3D& t = m_triangles[id];
            if (Holds(t, x, y, 1e-9)) out.push_back(t.Evaluate(x, y));
        }
        return out;
    }

    // Whether a triangle comes within d of (x, y).
    bool Near(double x, double y, double d) const
    {
        for (double dx : {-d, 0.0, d})
            for (double dy : {-d, 0.0, d})
                for (size_t id : bucket(x + dx, y + dy))
                    if (Holds(m_triangles[id], x, y, 0.0, d)) return true;
        return false;
    }

private:
    static bool Holds(const CTriangle3D& t, double x, double y, double relative, double distance = 0.0)
    {
        const double ax = t.P0.x, ay = t.P0.y, bx = t.P1.x, by = t.P1.y, cx = t.P2.x, cy = t.P2.y;
        const double area = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
        if (area == 0.0) return false;
        const double s = area > 0 ? 1.0 : -1.0;
        const double e[3][4] = {{ax, ay, bx, by}, {bx, by, cx, cy}, {cx, cy, ax, ay}};
        for (const auto& k : e) {
            const double len = std::hypot(k[2] - k[0], k[3] - k[1]);
            const double side = s * ((k[2] - k[0]) * (y - k[1]) - (k[3] - k[1]) * (x - k[0]));
            if (side < -relative * std::fabs(area) - distance * len) return false;
        }
        return true;
    }
    int clampColumn(double x) const { return std::clamp(static_cast<int>(std::floor(x)), 0, m_columns - 1); }
    int clampRow(double y) const { return std::clamp(static_cast<int>(std::floor(y)), 0, m_rows - 1); }
    const std::vector<size_t>& bucket(double x, double y) const
    {
        return m_buckets[static_cast<size_t>(clampRow(y)) * m_columns + clampColumn(x)];
    }

    int m_columns = 0, m_rows = 0;
    std::vector<CTriangle3D> m_triangles;
    std::vector<std::vector<size_t>> m_buckets;
};

// Random points, a tenth of them on or a hair beside an element side.
std::vector<std::pair<double, double>> QueryPoints(unsigned seed, int count)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(0.0, kWidth), uy(0.0, kHeight), unit(0.0, 1.0);
    std::uniform_int_distribution<int> side(1, 4), offset(0, 4);
    const double offsets[5] = {0.0, 1e-7, -1e-7, 1e-3, -1e-3};
    std::vector<std::pair<double, double>> out;
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        double x = ux(rng), y = uy(rng);
        if (i % 10 == 0) {
            const double at = side(rng) * kElement + offsets[offset(rng)];
            if (unit(rng) < 0.5) x = std::min(at, kWidth);
            else y = std::min(at * 0.66, kHeight);
        }
        out.emplace_back(x, y);
    }
    return out;
}

// A multipoint Z shapefile's heights in file order (the main file read as
// the format lays it out).
std::vector<double> MultiPointZHeights(const fs::path& shp)
{
    std::ifstream in(shp, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto i32 = [&](size_t at) {
        int32_t v;
        std::memcpy(&v, &bytes[at], 4);
        return v;
    };
    auto f64 = [&](size_t at) {
        double v;
        std::memcpy(&v, &bytes[at], 8);
        return v;
    };
    std::vector<double> z;
    size_t at = 100;
    while (at + 8 <= bytes.size()) {
        const auto length = static_cast<size_t>(__builtin_bswap32(static_cast<uint32_t>(i32(at + 4)))) * 2;
        const size_t content = at + 8;
        // MultiPointZ, under either number the type goes by.
        EXPECT_TRUE(i32(content) == 18 || i32(content) == 20) << i32(content);
        const auto n = static_cast<size_t>(i32(content + 36));
        const size_t zs = content + 40 + 16 * n + 16;
        for (size_t k = 0; k < n; ++k) z.push_back(f64(zs + 8 * k));
        at = content + length;
    }
    return z;
}

}  // namespace

TEST(TinHeights, EveryHeightComesFromTheTriangleHoldingThePoint)
{
    for (double tolerance : {0.001, 0.1}) {
        SCOPED_TRACE(tolerance);
        const fs::path folder = tintest::TestFolder() / ("t" + std::to_string(tolerance));
        fs::create_directories(folder);
        const fs::path ini = BuildModel(folder, tolerance);
        ASSERT_FALSE(ini.empty());
        calctest::OpenModel open;
        CTinMesh mesh;
        ASSERT_TRUE(open.Open(mesh, ini));
        unsigned ex = 0, ey = 0;
        ASSERT_TRUE(mesh.TinGetNumberElements(&ex, &ey));
        EXPECT_EQ(ex, 5u);
        EXPECT_EQ(ey, 3u);
        EXPECT_EQ(mesh.GetElementSize(), kElement);
        const TriangleScan scan(folder / "hills");
        ASSERT_GT(scan.TriangleCount(), 50000u);

        // The height query of the library.
        const auto points = QueryPoints(tolerance < 0.01 ? 7u : 8u, 200000);
        int wrong = 0, held = 0;
        std::vector<std::vector<double>> expected(points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            const auto [x, y] = points[i];
            expected[i] = scan.HeightsAt(x, y);
            if (expected[i].empty()) continue;
            ++held;
            double z = 0;
            const bool found = mesh.TinEvaluate(MESH_TIN, x, y, &z) != 0;
            const bool right = found && std::any_of(expected[i].begin(), expected[i].end(),
                                                    [z](double e) { return std::fabs(e - z) <= 1e-6; });
            if (!right && ++wrong <= 5)
                ADD_FAILURE() << "at " << x << ", " << y << ": " << (found ? std::to_string(z) : "not found")
                              << " where the triangle gives " << expected[i].front();
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(held, 195000);

        // The same points through the export that puts heights on an
        // existing shapefile (200 multipoints of 1,000).
        std::vector<std::vector<CPoint3D>> features(200);
        for (size_t i = 0; i < points.size(); ++i) features[i / 1000].emplace_back(points[i].first, points[i].second, 0);
        const fs::path shp = folder / "quote.shp";
        WriteZShape(shp, SHP_MULTIPOINT, features);
        CTinCalculator calc;
        ASSERT_EQ(calc.ExportElevationsExistingShapefile3D(mesh, MESH_TIN, shp.c_str()), 1);
        const std::vector<double> z = MultiPointZHeights(shp);
        ASSERT_EQ(z.size(), points.size());
        int exportWrong = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            if (expected[i].empty()) continue;
            if (std::none_of(expected[i].begin(), expected[i].end(),
                             [&](double e) { return std::fabs(e - z[i]) <= 1e-6; }))
                ++exportWrong;
        }
        EXPECT_EQ(exportWrong, 0);

        // The mesh vertices of a box across element sides and into the
        // short last column: each vertex once per element file storing it.
        CArray<double> rx, ry, rz;
        ASSERT_TRUE(mesh.GetSearch().ReadPointsOnRect(MESH_TIN, 180, 80, 420.5, 230, -1e9, 1e9, rx, ry, rz));
        std::vector<std::tuple<double, double, double>> stored, listed;
        for (const auto& entry : fs::directory_iterator(folder / "hills")) {
            if (entry.path().extension() != ".tin") continue;
            CPoint3DArray pts;
            ASSERT_TRUE(CTinBuilder::TinGetPoints(entry.path().c_str(), pts));
            for (const CPoint3D& p : pts.vec())
                if (p.x >= 180 && p.x <= 420.5 && p.y >= 80 && p.y <= 230) stored.emplace_back(p.x, p.y, p.z);
        }
        for (int i = 0; i < rx.GetSize(); ++i) listed.emplace_back(rx[i], ry[i], rz[i]);
        std::sort(stored.begin(), stored.end());
        std::sort(listed.begin(), listed.end());
        EXPECT_GT(stored.size(), 10000u);
        EXPECT_TRUE(stored == listed) << stored.size() << " stored, " << listed.size() << " listed";
    }
}

// The sampled grid of the raster products: a cell holds the plane of a
// triangle holding its centre; a centre farther than the tolerance from
// every triangle (the erased square, off the outline) stays without height,
// also at the coarse tolerance whose retries reach 15 units.
TEST(TinHeights, SampledRastersLeaveTheErasedSquareWithoutHeight)
{
    for (double tolerance : {0.001, 0.1}) {
        SCOPED_TRACE(tolerance);
        const fs::path folder = tintest::TestFolder() / ("t" + std::to_string(tolerance));
        fs::create_directories(folder);
        const fs::path ini = BuildModel(folder, tolerance);
        calctest::OpenModel open;
        CTinMesh mesh;
        ASSERT_TRUE(open.Open(mesh, ini));
        const TriangleScan scan(folder / "hills");
        // Cells of 0.5 from 3 units outside the model's south-west corner.
        const double x0 = -3, y0 = -3, cell = 0.5;
        const int columns = static_cast<int>((kWidth + 6) / cell), rows = static_cast<int>((kHeight + 6) / cell);
        std::vector<float> grid(static_cast<size_t>(rows) * columns, -1.0f);
        CTinCalculator::SampleHeights(mesh, MESH_TIN, x0, y0, cell, rows, columns, grid.data());
        int wrong = 0, erasedCells = 0, heldCells = 0;
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < columns; ++k) {
                const double x = x0 + (k + 0.5) * cell, y = y0 + (r + 0.5) * cell;
                const float got = grid[static_cast<size_t>(r) * columns + k];
                const std::vector<double> heights = scan.HeightsAt(x, y);
                bool right = true;
                if (!heights.empty()) {
                    ++heldCells;
                    right = std::any_of(heights.begin(), heights.end(), [got](double e) {
                        return std::fabs(e - got) <= 1e-5 * std::max(1.0, std::fabs(e));
                    });
                } else if (!scan.Near(x, y, tolerance)) {
                    right = got == 0.0f;
                    erasedCells += x > kEx0 && x < kEx1 && y > kEy0 && y < kEy1;
                }
                if (!right && ++wrong <= 5) ADD_FAILURE() << "cell at " << x << ", " << y << ": " << got;
            }
        EXPECT_EQ(wrong, 0);
        // The erased square is about 20 x 20 units: most of its 1,600 cells
        // lie away from every triangle.
        EXPECT_GT(erasedCells, 1000);
        EXPECT_GT(heldCells, rows * columns * 9 / 10);
    }
}
