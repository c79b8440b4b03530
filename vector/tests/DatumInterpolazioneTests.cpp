// Control-point interpolators on generated tables: a lattice plus the frame
// corners, triangulated by CGAL and written in the adjacency layout.
#include <gtest/gtest.h>

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "Archive.h"
#include "InterpolazioneAkima.h"
#include "InterpolazioneLineare.h"
#include "ModelliSpostamento.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<int, Kernel>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase>;
using Delaunay = CGAL::Delaunay_triangulation_2<Kernel, Tds>;

// Nodes 1..n (element 0 unused) with their adjacency: the neighbours of each
// node counterclockwise, a hull node's list starting after the outside and
// closed by 0, then the end position of each list.
struct Table {
    // Number of nodes added. The coordinate vectors hold n + 1 elements, so node i sits at index
    // i.
    int n = 0;
    std::vector<double> x{0.0}, y{0.0}, z{0.0};
    // 7 * n + 1 elements: the lists from index 1 on, within the first 6 * n, and the end of node
    // i's list at 6 * n + i. With two nodes the ends are at 13 and 14.
    std::vector<int> adjacency;
    // CGAL counts finite faces only, so the outside is not included.
    int triangles = 0;

    // Leaves the adjacency alone, so Triangulate has to come after the last Add.
    void Add(double px, double py, double pz)
    {
        x.push_back(px);
        y.push_back(py);
        z.push_back(pz);
        ++n;
    }

    void Triangulate()
    {
        Delaunay dt;
        std::vector<Delaunay::Vertex_handle> handles(n + 1);
        for (int i = 1; i <= n; ++i) {
            // The points must be distinct: for a repeated one CGAL returns the existing vertex,
            // and the next line would overwrite its node number.
            handles[i] = dt.insert(Kernel::Point_2(x[i], y[i]));
            handles[i]->info() = i;
        }
        triangles = static_cast<int>(dt.number_of_faces());
        // The lists fit in 6 * n: with h hull nodes they take 6 * n - 6 - h entries, closing zeros
        // included. The lattice below has 67 nodes and 4 on the hull, so 392 of 402 places are
        // used.
        adjacency.assign(7 * static_cast<size_t>(n) + 1, 0);
        int pos = 0;
        for (int i = 1; i <= n; ++i) {
            std::vector<int> around;
            // CGAL's circulator runs counterclockwise, the order the layout needs. It starts equal
            // to done, hence the do loop.
            auto c = dt.incident_vertices(handles[i]), done = c;
            do {
                // 0 can stand for the outside because node numbers start at 1.
                around.push_back(dt.is_infinite(c) ? 0 : c->info());
            } while (++c != done);
            // A hull node meets the outside once, so there is at most one 0. Neighbours 3, 0, 5, 7
            // become 5, 7, 3, 0: the circular order stays and the gap moves to the end.
            auto zero = std::find(around.begin(), around.end(), 0);
            if (zero != around.end()) {
                std::rotate(around.begin(), zero + 1, around.end());  // ends with the 0
            }
            for (int v : around) adjacency[++pos] = v;
            // The last position used, not one past it; the next node's list starts right after.
            adjacency[6 * n + i] = pos;
        }
    }

    // The caller takes the new object. It is given pointers into this Table's vectors, so the
    // tests keep the Table alive and unchanged while they use the model.
    CInterpolazioneLineare* Make() { return new CInterpolazioneLineare(n, x.data(), y.data(), z.data(), adjacency.data()); }
};

// A lattice over part of the country and the four frame corners, values
// from field.
template <typename Field>
Table Lattice(Field field)
{
    Table t;
    for (int j = 0; j < 7; ++j)
        for (int i = 0; i < 9; ++i) {
            // Odd rows are moved by 0.125 degrees so that neighbouring rows don't form rectangles.
            // The corners of a rectangle lie on one circle, and either diagonal would then be a
            // valid Delaunay edge.
            const double lon = 8.014833 + i * 0.5 + (j % 2) * 0.125, lat = 38.375 + j * (5.0 / 6.0);
            t.Add(lon, lat, field(lon, lat));
        }
    // The corners make the hull the square from 0 to 20 and 30 to 50 degrees, so queries between
    // the lattice and the frame still fall in a triangle.
    for (auto [lon, lat] : {std::pair{0.0, 30.0}, {20.0, 30.0}, {20.0, 50.0}, {0.0, 50.0}})
        t.Add(lon, lat, field(lon, lat));
    t.Triangulate();
    return t;
}

// Linear interpolation over a triangle reproduces a plane, whichever way the nodes were
// triangulated. At 10, 40 the value is 0.0007 + 0.00015 - 0.001 = -0.00015.
double Plane(double lon, double lat) { return 0.0007 + 1.5e-5 * lon - 2.5e-5 * lat; }

}  // namespace

TEST(DatumInterpolator, TriangleListHoldsEachTriangleOnce)
{
    Table t = Lattice(Plane);
    std::unique_ptr<CInterpolazioneLineare> model(t.Make());
    const auto& a = model->GetTriangleFirst();
    const auto& b = model->GetTriangleSecond();
    const auto& c = model->GetTriangleThird();
    // The same count as CGAL's, together with the check for repeats below, shows that no triangle
    // is lost or listed twice.
    ASSERT_EQ(static_cast<int>(a.size()), t.triangles);
    std::set<std::set<int>> seen;
    for (size_t k = 0; k < a.size(); ++k) {
        // The inner set ignores corner order, so a triangle listed again from another corner is
        // caught as well.
        EXPECT_TRUE(seen.insert({a[k], b[k], c[k]}).second);
        for (int v : {a[k], b[k], c[k]}) {
            // The triangle lists count nodes from 0 while the table counts from 1, which is why
            // the area below adds 1 to each index.
            EXPECT_GE(v, 0);
            EXPECT_LT(v, t.n);
        }
        // Counterclockwise.
        const double area = (t.x[b[k] + 1] - t.x[a[k] + 1]) * (t.y[c[k] + 1] - t.y[a[k] + 1]) -
                            (t.y[b[k] + 1] - t.y[a[k] + 1]) * (t.x[c[k] + 1] - t.x[a[k] + 1]);
        // Strictly positive, so triangles with no area are refused too.
        EXPECT_GT(area, 0);
    }
}

TEST(DatumInterpolator, NodesAndPlanes)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-1e-4, 1e-4);
    // With noise no single plane fits the nodes, so a value taken from the wrong node shows up.
    Table rough = Lattice([&](double, double) { return 0.0007 + noise(random); });
    std::unique_ptr<CInterpolazioneLineare> roughModel(rough.Make());
    for (int i = 1; i <= rough.n; ++i) {
        double z = -1;
        ASSERT_EQ(roughModel->Interpolate(rough.x[i], rough.y[i], &z), 1) << i;
        // Exact: at a node the stored value must come back without rounding from the
        // interpolation.
        EXPECT_EQ(z, rough.z[i]) << i;
    }

    Table flat = Lattice(Plane);
    std::unique_ptr<CInterpolazioneLineare> flatModel(flat.Make());
    std::uniform_real_distribution<double> lon(0.0, 20.0), lat(30.0, 50.0);
    for (int k = 0; k < 2000; ++k) {
        const double px = lon(random), py = lat(random);
        double z = 0;
        ASSERT_EQ(flatModel->Interpolate(px, py, &z), 1) << px << " " << py;
        EXPECT_NEAR(z, Plane(px, py), 1e-15);
    }
}

TEST(DatumInterpolator, OutsideOrTooFewNodesFails)
{
    Table t = Lattice(Plane);
    std::unique_ptr<CInterpolazioneLineare> model(t.Make());
    // Starts at 9 so that the 0 written on failure can be told from an untouched output.
    double z = 9;
    EXPECT_EQ(model->Interpolate(25.0, 40.0, &z), 0);
    EXPECT_EQ(z, 0);
    EXPECT_EQ(model->Interpolate(10.0, 29.0, &z), 0);

    Table two;
    two.Add(10, 40, 1);
    two.Add(11, 41, 2);
    two.adjacency = {0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 4};
    std::unique_ptr<CInterpolazioneLineare> small(two.Make());
    z = 9;
    // The query sits right on the first node and still fails, since two nodes form no triangle.
    EXPECT_EQ(small->Interpolate(10, 40, &z), 0);
    EXPECT_EQ(z, 0);

    CInterpolazioneLineare empty;
    EXPECT_EQ(empty.Interpolate(10, 40, &z), 0);
    model->Reset();
    EXPECT_EQ(model->Interpolate(10, 40, &z), 0);
    EXPECT_EQ(model->GetCount(), 0);
}

TEST(DatumInterpolator, ResultsDoNotDependOnThePreviousQuery)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> noise(-1e-4, 1e-4);
    Table t = Lattice([&](double, double) { return noise(random); });
    std::unique_ptr<CInterpolazioneLineare> model(t.Make());
    // The points lie far apart, one within the lattice and three in the large triangles around it,
    // so a search that starts from the previous hit has to travel different ways.
    const double points[][2] = {{9.3, 39.1}, {1.0, 31.0}, {19.5, 49.0}, {12.2, 43.7}};
    double first[4];
    for (int k = 0; k < 4; ++k) ASSERT_EQ(model->Interpolate(points[k][0], points[k][1], &first[k]), 1);
    // Each point now follows a different query than in the first pass: point 1 came after point 0
    // and now comes after point 3. An answer that leaned on the last triangle would change.
    for (int k = 3; k >= 0; --k) {
        double z = 0;
        model->Interpolate(points[(k + 2) % 4][0], points[(k + 2) % 4][1], &z);
        ASSERT_EQ(model->Interpolate(points[k][0], points[k][1], &z), 1);
        EXPECT_EQ(z, first[k]);
    }
    // An owning copy answers the same.
    std::unique_ptr<CInterpolazioneLineare> owned(CInterpolazioneLineare::Owning(t.n, t.x, t.y, t.z, t.adjacency));
    for (int k = 0; k < 4; ++k) {
        double z = 0;
        ASSERT_EQ(owned->Interpolate(points[k][0], points[k][1], &z), 1);
        EXPECT_EQ(z, first[k]);
    }
}

TEST(DatumInterpolator, CoarseShiftsUseTheModelsOrTheMeanShift)
{
    // The library's own tables are empty: the fixed mean shifts.
    CreateCoarseShiftModels();
    double dl = 0, dp = 0;
    CoarseShiftRoma40ToED50(12, 42, &dl, &dp);
    EXPECT_DOUBLE_EQ(dl, 2.6 / 3600);
    EXPECT_DOUBLE_EQ(dp, 5.9 / 3600);
    CoarseShiftED50ToRoma40(12, 42, &dl, &dp);
    EXPECT_DOUBLE_EQ(dl, -2.6 / 3600);
    EXPECT_DOUBLE_EQ(dp, -5.9 / 3600);

    Table lonTable = Lattice([](double lon, double lat) { return 0.0007 + 1e-6 * lon + 1e-7 * lat; });
    Table latTable = Lattice([](double lon, double lat) { return 0.0016 - 2e-6 * lon + 3e-7 * lat; });
    SetCoarseShiftModel(CoarseRoma40ToED50Longitude, lonTable.Make());
    SetCoarseShiftModel(CoarseRoma40ToED50Latitude, latTable.Make());
    CoarseShiftRoma40ToED50(12, 42, &dl, &dp);
    // The model is linear, so the value at 12, 42 is known: 0.0007 + 0.000012 + 0.0000042 =
    // 0.0007162 degrees, clearly apart from the mean shift of 0.000722.
    EXPECT_NEAR(dl, 0.0007 + 12e-6 + 42e-7, 1e-15);
    EXPECT_NEAR(dp, 0.0016 - 24e-6 + 126e-7, 1e-15);
    // Outside the frame both components take the mean shift.
    CoarseShiftRoma40ToED50(25, 42, &dl, &dp);
    EXPECT_DOUBLE_EQ(dl, 2.6 / 3600);
    EXPECT_DOUBLE_EQ(dp, 5.9 / 3600);
    // One model missing: both components take it too.
    SetCoarseShiftModel(CoarseRoma40ToED50Latitude, nullptr);
    CoarseShiftRoma40ToED50(12, 42, &dl, &dp);
    EXPECT_DOUBLE_EQ(dl, 2.6 / 3600);
    EXPECT_DOUBLE_EQ(dp, 5.9 / 3600);
    // The models are shared by the process, so the library's own are put back before the local
    // tables go away.
    CreateCoarseShiftModels();
}

namespace {

void PutInt(std::vector<uint8_t>& b, int32_t v)
{
    // Shifting the unsigned value gives two's complement bytes, low byte first, on whatever
    // machine runs the test: -3 becomes FD FF FF FF.
    const uint32_t u = static_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(u >> (8 * k)));
}

void PutDouble(std::vector<uint8_t>& b, double v)
{
    // Copies the bit pattern, so the double is stored exactly and not as a rounded number.
    uint64_t u = 0;
    std::memcpy(&u, &v, 8);
    for (int k = 0; k < 8; ++k) b.push_back(static_cast<uint8_t>(u >> (8 * k)));
}

}  // namespace

TEST(DatumInterpolator, AkimaArchiveLayout)
{
    const int n = 2;
    std::vector<double> x = {0, 10, 11}, y = {0, 40, 41}, z = {0, 1.5, -2.25};
    std::vector<std::vector<double>> per(6);
    // The values differ for each k and node, so a swapped column or node changes the bytes.
    for (int k = 0; k < 6; ++k) per[k] = {0.0, k + 0.5, -k - 0.25};
    std::vector<int> adjacency(24);
    // Arbitrary numbers from -7 to 62, not a real adjacency: this test is about storage, and Set
    // accepts them.
    for (int i = 0; i < 24; ++i) adjacency[i] = i * 3 - 7;
    CInterpolazioneAkima akima;
    ASSERT_TRUE(akima.Set(n, x, y, z, per, adjacency, {0}, {1}, {2}));

    // The expected bytes are put together without the writer, so a mistake shared by Store and
    // Load can't hide.
    std::vector<uint8_t> golden;
    PutInt(golden, 2);
    for (int i = 0; i <= n; ++i) {
        PutDouble(golden, x[i]);
        PutDouble(golden, y[i]);
        PutDouble(golden, z[i]);
    }
    // The file groups the six values by node, while per groups them by k, so the loops run the
    // other way round from the vectors.
    for (int i = 0; i <= n; ++i)
        for (int k = 0; k < 6; ++k) PutDouble(golden, per[k][i]);
    for (int v : adjacency) PutInt(golden, v);
    // One triangle, then its three corners, counted from 0.
    PutInt(golden, 1);
    PutInt(golden, 0);
    PutInt(golden, 1);
    PutInt(golden, 2);
    // 4 + 72 + 144 + 96 + 4 + 12 = 332 bytes.
    ASSERT_EQ(golden.size(), 4u + 9 * 8 + 18 * 8 + 24 * 4 + 4 + 12);

    vortana::ArchiveWriter writer;
    akima.Store(writer);
    EXPECT_EQ(writer.Bytes(), golden);

    CInterpolazioneAkima loaded;
    vortana::ArchiveReader reader(golden);
    ASSERT_TRUE(loaded.Load(reader));
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(loaded.GetCount(), 2);
    EXPECT_EQ(loaded.Z(), z);
    EXPECT_EQ(loaded.PerNode(5), per[5]);
    EXPECT_EQ(loaded.Adjacency(), adjacency);
    EXPECT_EQ(loaded.TriangleThird(), std::vector<int>{2});

    // An empty object is its count alone.
    CInterpolazioneAkima empty;
    vortana::ArchiveWriter w0;
    empty.Store(w0);
    EXPECT_EQ(w0.Bytes(), (std::vector<uint8_t>{0, 0, 0, 0}));
    vortana::ArchiveReader r0(w0.Bytes());
    // Loaded into an object that still holds two nodes, so a count of 0 must clear the old content
    // and still succeed.
    EXPECT_TRUE(loaded.Load(r0));
    EXPECT_EQ(loaded.GetCount(), 0);

    // A count beyond the data, a short file, a negative count: refused and
    // the object left empty.
    std::vector<uint8_t> huge;
    PutInt(huge, 0x7FFFFFF0);
    // Five bytes less removes the last triangle corner and one byte of the corner before it, so
    // the data ends in the middle of a number.
    std::vector<uint8_t> cut(golden.begin(), golden.end() - 5);
    std::vector<uint8_t> negative;
    PutInt(negative, -3);
    // The last 16 bytes are the triangle count and its three corners; the new count promises a
    // million triangles with nothing behind it.
    std::vector<uint8_t> manyTriangles(golden.begin(), golden.end() - 16);
    PutInt(manyTriangles, 1000000);
    for (const auto* bad : {&huge, &cut, &negative, &manyTriangles}) {
        CInterpolazioneAkima target;
        // A good load comes first, so the empty object checked below is the work of the refused
        // load and not just its starting state.
        vortana::ArchiveReader full(golden);
        ASSERT_TRUE(target.Load(full));
        vortana::ArchiveReader r(*bad);
        EXPECT_FALSE(target.Load(r));
        EXPECT_EQ(target.GetCount(), 0);
        EXPECT_TRUE(target.X().empty());
        EXPECT_TRUE(target.TriangleFirst().empty());
    }
}
