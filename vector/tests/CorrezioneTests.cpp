// The correction of a polygon shapefile in place, judged by GEOS: the union
// of the input is kept, the faces do not overlap, each face carries the
// attributes of the first input polygon covering it; bad input is refused
// with the file left byte for byte as it was.
#include <gtest/gtest.h>
#include <geos_c.h>
#include <shapefil.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "AttributiDbf.h"
#include "Geometria.h"
#include "ListaElementi.h"
#include "ShapefileTopologia.h"

namespace fs = std::filesystem;

namespace {

// Holds the GEOS context only. Geometries made with it are not tracked, so they must be destroyed
// before this object goes out of scope.
struct Geos {
    GEOSContextHandle_t ctx = GEOS_init_r();
    ~Geos() { GEOS_finish_r(ctx); }
};

// Gives each test a directory of its own, named after the test, and puts the library's settings
// into a known state, since the tests change them through free functions.
class Correction : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetTolleranza(1e-5);
        SetScriviCodice(1);
        SetScriviFileEtichette(1);
        m_dir = fs::temp_directory_path() /
                (std::string("correction_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Files left by a run that was cut short would upset the count of files in the refusal
        // test.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        SetTolleranza(1e-5);
        fs::remove_all(m_dir);
    }
    std::string Path(const char* name) const { return (m_dir / name).string(); }
    fs::path m_dir;
};

// Takes the corners without the closing one, in either direction: the first point is repeated here
// and the ring is then turned clockwise. The list must not be empty, because front() is read.
std::unique_ptr<CPoligono> Ring(const std::vector<std::pair<double, double>>& pts)
{
    auto p = std::make_unique<CPoligono>();
    for (const auto& [x, y] : pts) p->Aggiungi(x, y);
    p->Aggiungi(pts.front().first, pts.front().second);
    p->OrientaOrario();
    p->CalcolaEstensione();
    double lx, ly;
    p->CalcolaPuntoEtichetta(lx, ly);
    p->PuntoEtichetta = {lx, ly};
    p->Superficie = p->CalcolaArea();
    return p;
}

// A star-shaped ring: never crosses itself.
std::vector<std::pair<double, double>> Blob(std::mt19937& rng, double cx, double cy, double r, int n)
{
    std::uniform_real_distribution<double> wobble(0.5, 1.0);
    std::vector<std::pair<double, double>> pts;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * M_PI * k / n;
        const double rr = r * wobble(rng);
        pts.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
    return pts;
}

// Writes the rings as a shapefile with one text field, NOME, holding p1, p2 and so on in input
// order; CorrectAndJudge relies on these names to tell which input a face came from. The path is
// given without its extension.
void Write(const std::string& path, const std::vector<std::vector<std::pair<double, double>>>& rings)
{
    CListaPoligoni polys;
    polys.AggiungiCampo(CCampo("NOME", 0, 8, 0));
    for (const auto& r : rings) polys.Aggiungi(Ring(r));
    for (int i = 1; i <= polys.GetSize(); ++i) {
        polys.GetElemento(i)->Codice = i;
        polys.SetValore(i, 1, ("p" + std::to_string(i)).c_str());
    }
    // Turned off only for the writing and put back after it. If the assertion fails the function
    // returns early, and the next SetUp restores the setting.
    SetScriviCodice(0);
    ASSERT_EQ(ScriviShapePoligoni(path.c_str(), polys), -1);
    SetScriviCodice(1);
}

// Expects rings that already repeat their first vertex, as GEOS requires of a linear ring. The
// polygon takes over the ring and the holes; the caller destroys the polygon alone.
GEOSGeometry* ToGeos(GEOSContextHandle_t ctx, const CPoligono& p)
{
    auto ring = [&](const CPoligono& r) {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, static_cast<unsigned>(r.NumVertici), 2);
        for (int k = 0; k < r.NumVertici; ++k) GEOSCoordSeq_setXY_r(ctx, seq, static_cast<unsigned>(k), r.X[k], r.Y[k]);
        return GEOSGeom_createLinearRing_r(ctx, seq);
    };
    std::vector<GEOSGeometry*> holes;
    for (int h = 1; h <= p.NumeroBuchi(); ++h) holes.push_back(ring(*p.GetBuco(h)));
    return GEOSGeom_createPolygon_r(ctx, ring(p), holes.data(), static_cast<unsigned>(holes.size()));
}

// One geometry for each element, in list order, so index i here is element i + 1 there. The caller
// destroys them all.
std::vector<GEOSGeometry*> ToGeos(GEOSContextHandle_t ctx, const CListaPoligoni& list)
{
    std::vector<GEOSGeometry*> out;
    for (int i = 1; i <= list.GetSize(); ++i) out.push_back(ToGeos(ctx, *list.GetElemento(i)));
    return out;
}

// Area covered by at least one part, however many parts overlap there.
double UnionArea(GEOSContextHandle_t ctx, const std::vector<GEOSGeometry*>& parts)
{
    std::vector<GEOSGeometry*> copies;
    // A collection takes ownership of its members, so it is given clones; destroying it then
    // leaves the caller's geometries usable.
    for (GEOSGeometry* g : parts) copies.push_back(GEOSGeom_clone_r(ctx, g));
    GEOSGeometry* all =
        GEOSGeom_createCollection_r(ctx, GEOS_GEOMETRYCOLLECTION, copies.data(), static_cast<unsigned>(copies.size()));
    GEOSGeometry* u = GEOSUnaryUnion_r(ctx, all);
    double area = 0;
    GEOSArea_r(ctx, u, &area);
    GEOSGeom_destroy_r(ctx, u);
    GEOSGeom_destroy_r(ctx, all);
    return area;
}

// Binary mode keeps line-end translation out of the comparison. A file that cannot be opened reads
// as empty.
std::vector<char> Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Corrects the file and checks the result against GEOS: union area kept
// within 1e-9 relative, faces valid and disjoint, attributes from the first
// covering input.
void CorrectAndJudge(const std::string& path, int expectedFaces = -1)
{
    Geos g;
    CListaPoligoni input;
    // Read before the correction, because the file is rewritten in place and the input could not
    // be recovered afterwards.
    ASSERT_EQ(LeggiShapePoligoni(path.c_str(), input), -1);
    std::vector<GEOSGeometry*> in = ToGeos(g.ctx, input);
    const double before = UnionArea(g.ctx, in);

    char message[40] = "";
    ASSERT_EQ(Qzvector_CorrectTopology(path.c_str(), message), 1) << message;
    EXPECT_EQ(Qzvector_IsTopologyOK(path.c_str()), 1);
    CListaPoligoni output;
    ASSERT_EQ(LeggiShapePoligoni(path.c_str(), output), -1);
    // A negative count means the caller does not know how many faces to expect.
    if (expectedFaces >= 0) EXPECT_EQ(output.GetSize(), expectedFaces);
    std::vector<GEOSGeometry*> out = ToGeos(g.ctx, output);
    double sum = 0;
    for (size_t k = 0; k < out.size(); ++k) {
        EXPECT_EQ(GEOSisValid_r(g.ctx, out[k]), 1) << "face " << k + 1;
        double a = 0;
        GEOSArea_r(g.ctx, out[k], &a);
        // A point on the surface lies within the face even when the face is bent or has a hole,
        // where the centroid could fall outside.
        sum += a;
        // The face's attributes: those of the first input holding a point of it.
        GEOSGeometry* inside = GEOSPointOnSurface_r(g.ctx, out[k]);
        // Stays 0 if no input holds the point; the name expected is then p0, which Write never
        // gives, so the check fails.
        int first = 0;
        for (size_t i = 0; i < in.size() && !first; ++i)
            if (GEOSContains_r(g.ctx, in[i], inside) == 1) first = static_cast<int>(i) + 1;
        GEOSGeom_destroy_r(g.ctx, inside);
        CString name;
        output.GetValore(static_cast<int>(k) + 1, "NOME", name);
        EXPECT_EQ(std::string(name.c_str()), "p" + std::to_string(first)) << "face " << k + 1;
    }
    const double after = UnionArea(g.ctx, out);
    // The tolerance is relative to the input's area: for a union of 176 it is 1.76e-7.
    EXPECT_NEAR(after, before, 1e-9 * before);
    // Disjoint faces: their areas add up to their union.
    EXPECT_NEAR(sum, after, 1e-9 * before);
    for (GEOSGeometry* geom : in) GEOSGeom_destroy_r(g.ctx, geom);
    for (GEOSGeometry* geom : out) GEOSGeom_destroy_r(g.ctx, geom);
}

}  // namespace

// The overlap is 4 x 6 = 24, so the faces measure 76, 24 and 76 and the union 176.
TEST_F(Correction, TwoOverlappingSquaresKeepTheirUnion)
{
    Write(Path("two"), {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {{6, 4}, {6, 14}, {16, 14}, {16, 4}}});
    // Each square alone, and their overlap, which goes to the first.
    CorrectAndJudge(Path("two.shp"), 3);
}

// The second square's left edge (x = 5) and the third's lower edge (y = 5) cross at (5, 5), the
// very middle of the first square. No face count is given; union, validity and attributes are
// judged.
TEST_F(Correction, SquaresWhoseLabelPointsFallOnNewEdgesKeepTheirUnion)
{
    Write(Path("three"), {{{0, 0}, {0, 10}, {10, 10}, {10, 0}},
                          {{5, -5}, {5, 15}, {15, 15}, {15, -5}},
                          {{-5, 5}, {-5, 20}, {20, 20}, {20, 5}}});
    CorrectAndJudge(Path("three.shp"));
}

// The centres lie in a 100 x 100 field with radii up to 20, so many polygons overlap. The order in
// which the arguments of Blob draw from the generator is left to the compiler, so a seed may give
// another layout elsewhere; the checks hold for any layout and expect no face count.
TEST_F(Correction, FiftyRandomOverlappingPolygonsKeepTheirUnion)
{
    for (unsigned seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> at(0, 100), radius(5, 20);
        std::vector<std::vector<std::pair<double, double>>> rings;
        for (int i = 0; i < 50; ++i) rings.push_back(Blob(rng, at(rng), at(rng), radius(rng), 24));
        const std::string name = "random" + std::to_string(seed);
        Write(Path(name.c_str()), rings);
        CorrectAndJudge(Path((name + ".shp").c_str()));
    }
}

TEST_F(Correction, AHoleFilledByAnotherPolygonStaysFilled)
{
    // A square with a hole, and a smaller square inside the hole.
    CListaPoligoni polys;
    polys.AggiungiCampo(CCampo("NOME", 0, 8, 0));
    auto outer = Ring({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    auto hole = Ring({{3, 3}, {3, 7}, {7, 7}, {7, 3}});
    // Ring turned the hole clockwise like the outer ring; a hole must run the other way. X and Y
    // are reversed together so that the pairs stay matched, and the closed ring stays closed.
    std::reverse(hole->X.begin(), hole->X.end());
    std::reverse(hole->Y.begin(), hole->Y.end());
    outer->AggiungiBuco(*hole);
    // Ring stored the area before the hole was added, so it is computed again.
    outer->Superficie = outer->CalcolaArea();
    polys.Aggiungi(std::move(outer));
    polys.Aggiungi(Ring({{4, 4}, {4, 6}, {6, 6}, {6, 4}}));
    for (int i = 1; i <= 2; ++i) polys.SetValore(i, 1, ("p" + std::to_string(i)).c_str());
    SetScriviCodice(0);
    ASSERT_EQ(ScriviShapePoligoni(Path("holed").c_str(), polys), -1);
    SetScriviCodice(1);
    // Two faces, of 100 - 16 = 84 and 4. The gap between the hole and the inner square must stay
    // empty: a face made of it would raise the union above 88.
    CorrectAndJudge(Path("holed.shp"), 2);
}

TEST_F(Correction, BadInputIsRefusedAndTheFileLeftAsItWas)
{
    // A polygon of five points, an optional patch of the written file, and the exact message the
    // refusal must give.
    struct Case {
        const char* name;
        std::vector<double> x, y;
        int patchParts;  // 0: none; else the part count written into record 1
        const char* message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The bow tie's two diagonals cross at (5, 5). The part counts are the two ends of the 32-bit
    // range, which would overflow or exhaust memory if used as a size unchecked.
    const Case cases[] = {
        {"bowtie", {0, 10, 10, 0, 0}, {0, 10, 0, 10, 0}, 0, "Ring crosses itself in polygon 2"},
        {"nan", {0, 0, nan, 10, 0}, {0, 10, 10, 0, 0}, 0, "Invalid coordinates in polygon 2"},
        {"parts2p31", {0, 0, 10, 10, 0}, {0, 10, 10, 0, 0}, INT32_MIN, "Input shapefile dosn't contain polygons"},
        {"partsmax", {0, 0, 10, 10, 0}, {0, 10, 10, 0, 0}, INT32_MAX, "Input shapefile dosn't contain polygons"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = Path(c.name);
        SHPHandle h = SHPCreate(base.c_str(), SHPT_POLYGON);
        // A sound square first, the bad polygon second for the ring cases.
        const double sx[] = {20, 20, 30, 30, 20}, sy[] = {0, 10, 10, 0, 0};
        // The ring cases put the bad polygon second, so the number in the message must be the
        // record's and not just 1. The part count cases write a single record, so that the fixed
        // offset below falls in it.
        const bool second = c.patchParts == 0;
        if (second) {
            SHPObject* ok = SHPCreateSimpleObject(SHPT_POLYGON, 5, sx, sy, nullptr);
            // An index of -1 appends the shape as a new record.
            SHPWriteObject(h, -1, ok);
            SHPDestroyObject(ok);
        }
        SHPObject* o = SHPCreateSimpleObject(SHPT_POLYGON, 5, c.x.data(), c.y.data(), nullptr);
        SHPWriteObject(h, -1, o);
        SHPDestroyObject(o);
        // Closing writes out the headers and buffered data, so the file is complete before it is
        // patched or read.
        SHPClose(h);
        DBFHandle d = DBFCreate(base.c_str());
        DBFAddField(d, "NOME", FTString, 8, 0);
        // One attribute row for each shape, so that the table agrees with the shapes and cannot be
        // the reason for the refusal.
        for (int i = 0; i < (second ? 2 : 1); ++i) DBFWriteStringAttribute(d, i, 0, "x");
        DBFClose(d);
        if (c.patchParts) {
            // Record 1's part count: after the file header (100 bytes), the
            // record header (8), the type (4) and the box (32).
            std::fstream f(base + ".shp", std::ios::in | std::ios::out | std::ios::binary);
            // 100 + 8 + 4 + 32 = 144. Opening for both input and output keeps the rest of the file
            // instead of truncating it.
            f.seekp(144);
            const int32_t parts = c.patchParts;
            f.write(reinterpret_cast<const char*>(&parts), 4);
        }
        // Taken after the patch, so the comparison is with the file exactly as the correction
        // received it.
        const std::vector<char> shp = Bytes(base + ".shp"), dbf = Bytes(base + ".dbf"), shx = Bytes(base + ".shx");
        // The longest message expected here has 39 characters, which with the closing zero fills
        // the 40 bytes exactly; a longer text needs a larger buffer.
        char message[40] = "";
        EXPECT_EQ(Qzvector_CorrectTopology((base + ".shp").c_str(), message), 0);
        EXPECT_STREQ(message, c.message);
        EXPECT_EQ(Bytes(base + ".shp"), shp);
        EXPECT_EQ(Bytes(base + ".shx"), shx);
        EXPECT_EQ(Bytes(base + ".dbf"), dbf);
        EXPECT_EQ(Qzvector_IsTopologyOK((base + ".shp").c_str()), 0);
        // Nothing left behind beside it.
        int members = 0;
        // The cases share one directory, so files are counted by the start of their names; no case
        // name may be the beginning of another.
        for (const auto& e : fs::directory_iterator(m_dir))
            if (e.path().filename().string().rfind(c.name, 0) == 0) ++members;
        // The .shp, .shx and .dbf written above, and no temporary or backup file.
        EXPECT_EQ(members, 3);
    }
}

TEST_F(Correction, ZeroLengthEdgesAreIgnored)
{
    // Repeated vertices make zero-length edges; the square is kept whole.
    Write(Path("repeat"), {{{0, 0}, {0, 0}, {0, 10}, {10, 10}, {10, 10}, {10, 0}}});
    CorrectAndJudge(Path("repeat.shp"), 1);
}
