/*
 * Exercises the terrain model classes against small generated models whose surface is a single
 * plane, so the correct height at any point is known from PlaneZ whichever triangle or level
 * answers. Most tests build a model folder, sometimes change its ini keys or element files on
 * disk, then open it through CIniFile and CTinMesh and query it. Height queries pass from the mesh
 * to a CTinSearch, which loads element files on demand and keeps a limited number of them.
 * CTinBuilder is tested directly on the binary element files, and CTinElement on loading and
 * copying. Errors is a shared message list, so tests that count messages reset it first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "Errors.h"
#include "IniFile.h"
#include "TinMesh.h"
#include "TinSearch.h"
#include "TinTestSupport.h"

using namespace tintest;

namespace {

// Builds a model on disk and holds it open for the length of a test. The constructor uses
// EXPECT_TRUE because the ASSERT macros return from the enclosing function and cannot be used in a
// constructor. A failed open is therefore recorded, but the test body still runs.
struct OpenModel {
    fs::path folder, ini;
    CIniFile file;
    CTinMesh mesh;
    explicit OpenModel(const ModelSpec& spec = {})
    {
        folder = TestFolder();
        ini = MakeModel(folder, spec);
        EXPECT_TRUE(file.Open(ini.c_str()));
        EXPECT_TRUE(mesh.TinOpen(file, 0, nullptr));
    }
};

// Rewrites one key of the model file and reopens it into a fresh model.
bool reopen(const fs::path& ini, CTinMesh& mesh, int onlyTs4 = 0)
{
    // The callers have already changed the files on disk, and a new CIniFile reads them as they
    // are now. It is destroyed on return, so whatever the caller asks of the mesh afterwards is
    // answered without the ini object.
    CIniFile file;
    if (!file.Open(ini.c_str())) return false;
    return mesh.TinOpen(file, onlyTs4, nullptr) != 0;
}

}  // namespace

TEST(TinMesh, GeneratedModelOpensWithItsKeys)
{
    OpenModel m;
    ASSERT_TRUE(m.mesh.TinIsOpen());
    EXPECT_EQ(m.mesh.TinGetStatus(), TIN_OPEN);
    unsigned ex = 0, ey = 0;
    EXPECT_TRUE(m.mesh.TinGetNumberElements(&ex, &ey));
    EXPECT_EQ(ex, 3u);
    EXPECT_EQ(ey, 3u);
    double b[6];
    ASSERT_TRUE(m.mesh.TinGetBounds(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5]));
    // The six values come as the x, y, z minimum followed by the x, y, z maximum. Three elements
    // of 10 units per side starting at (100, 200) end at (130, 230).
    EXPECT_EQ(b[0], 100.0);
    EXPECT_EQ(b[1], 200.0);
    EXPECT_EQ(b[3], 130.0);
    EXPECT_EQ(b[4], 230.0);
    // The plane rises with x and falls with y, so its lowest corner is north-west and its highest
    // is south-east. The tolerance allows for heights that went through the text of the ini file.
    EXPECT_NEAR(b[2], PlaneZ(100, 230), 1e-6);
    EXPECT_NEAR(b[5], PlaneZ(130, 200), 1e-6);
    EXPECT_EQ(m.mesh.GetTolerance(), 0.001);
    // Totals are sums over the elements, so points on a shared border count once per element. Each
    // element has 4x4 cells, hence 5x5 = 25 points and 2x16 = 32 triangles, giving 225 and 288 for
    // the model.
    EXPECT_EQ(m.mesh.TinGetNumPointsTIN(), 9u * 25u);
    EXPECT_EQ(m.mesh.TinGetNumTrianglesTIN(), 9u * 32u);
    // Level files exist without level keys: they count as 3 points, 1 triangle.
    EXPECT_TRUE(m.mesh.IsPresentTs1());
    EXPECT_EQ(m.mesh.TinGetNumPointsTS2(), 3u);
    EXPECT_FALSE(m.mesh.IsPresentTs3());

    double e[6];
    ASSERT_TRUE(m.mesh.TinGetExtentElement(1, 2, &e[0], &e[1], &e[2], &e[3], &e[4], &e[5]));
    // Arguments are column, then row: column 1 starts at 100 + 10 = 110 and row 2 at 200 + 2 * 10
    // = 220.
    EXPECT_EQ(e[0], 110.0);
    EXPECT_EQ(e[1], 220.0);
    double gx, gy;
    ASSERT_TRUE(m.mesh.TinGetTextGeorefElement(1, 2, &gx, &gy));
    // The texture reference is the upper-left corner of the element, so it pairs the minimum x,
    // 110, with the maximum y, 230.
    EXPECT_EQ(gx, 110.0);
    EXPECT_EQ(gy, 230.0);
    CString path;
    ASSERT_TRUE(m.mesh.TinGetPathFileElement(1, 2, path, false));
    EXPECT_EQ(path, "El_1_2.tin");
    ASSERT_TRUE(m.mesh.TinGetPathFileElement(1, 2, path, true));
    EXPECT_EQ(path, (m.folder / "dtm" / "El_1_2.tin").string().c_str());
    ASSERT_TRUE(m.mesh.TinGetPathFileElementStrip(1, 2, path, 1, false));
    EXPECT_EQ(path, "El_1_2.ts1");
    // Levels above 2 do not consult the element list.
    ASSERT_TRUE(m.mesh.TinGetPathFileElementStrip(40, 41, path, 3, false));
    EXPECT_EQ(path, "El_40_41.ts3");
    // The same coordinates fail at level 1, where the element has to be in the list, and the path
    // left by the previous call is cleared instead of being kept.
    EXPECT_FALSE(m.mesh.TinGetPathFileElementStrip(40, 41, path, 1, false));
    EXPECT_EQ(path, "");
    EXPECT_EQ(m.mesh.GetPathRelativeFileElement(2, 0, ".ts4"), "El_2_0.ts4");

    CPoint3DArray pts;
    CTriangleArray tris;
    ASSERT_TRUE(m.mesh.TinGetPointsAndTriangles(2, 1, pts, tris));
    EXPECT_EQ(pts.GetSize(), 25);
    EXPECT_EQ(tris.GetSize(), 32);
    // Strip levels are coarser than the full TIN: 2x2 cells per element give 3x3 = 9 points and 8
    // triangles. The arrays still hold the 25 points read above, so this also checks that they are
    // replaced and not appended to.
    ASSERT_TRUE(m.mesh.TinGetPointsAndStripsTriangles(2, 1, pts, tris, 1));
    EXPECT_EQ(pts.GetSize(), 9);
    EXPECT_EQ(tris.GetSize(), 8);
    CStrip strip;
    ASSERT_TRUE(m.mesh.TinGetPointsAndStrips(2, 1, pts, strip, 2));
    EXPECT_EQ(strip.GetType(), PRIM_TRIANGLE_STRIP);

    EXPECT_TRUE(m.mesh.TinClose());
    EXPECT_FALSE(m.mesh.TinIsOpen());
    // After closing, queries fail and the counts go back to zero; ex held 3 until this call
    // overwrote it.
    EXPECT_FALSE(m.mesh.TinGetBounds(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5]));
    EXPECT_FALSE(m.mesh.TinGetNumberElements(&ex, &ey));
    EXPECT_EQ(ex, 0u);
    EXPECT_EQ(m.mesh.TinGetNumPointsTIN(), 0u);
}

// Checks interpolation at random points on three levels. Because the surface is a plane, a coarse
// triangle must give the same height as a fine one, so one tight tolerance serves all levels. The
// fixed seed makes a failing point reproducible.
TEST(TinMesh, EvaluateMatchesTheGeneratingPlane)
{
    OpenModel m;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> ux(100.0, 130.0), uy(200.0, 230.0);
    for (MeshType level : {MESH_TIN, MESH_TS1, MESH_TS2}) {
        for (int i = 0; i < 500; ++i) {
            const double x = ux(rng), y = uy(rng);
            double z = -1;
            ASSERT_TRUE(m.mesh.TinEvaluate(level, x, y, &z)) << x << "," << y;
            EXPECT_NEAR(z, PlaneZ(x, y), 1e-9);
        }
    }
    double slope = 0, aspect = 0;
    ASSERT_TRUE(m.mesh.TinEvaluateSlope(MESH_TIN, 115, 215, &slope));
    // The slope is the angle of the gradient from the horizontal, in degrees. With a gradient of
    // (0.5, -0.25) its length is about 0.559, and the arctangent about 29.2 degrees.
    EXPECT_NEAR(slope, std::atan(std::hypot(kA, kB)) * 180 / M_PI, 1e-6);
    ASSERT_TRUE(m.mesh.TinEvaluateAspect(MESH_TIN, 115, 215, &aspect));
    // Steepest descent toward -gradient = (-0.5, +0.25): west-north-west.
    EXPECT_NEAR(aspect, 90.0 - std::atan2(-kB, -kA) * 180 / M_PI + 360.0, 1e-6);
}

// The model extent is closed on all sides: points exactly on the border or on a seam are found,
// while 1e-9 beyond it is outside. That step is still far above the spacing of doubles near 130,
// so the sum does not round back to 130.
TEST(TinMesh, BorderAndOutsidePoints)
{
    OpenModel m;
    struct Case {
        const char* what;
        double x, y;
        bool found;
    } cases[] = {
        {"east border", 130.0, 215.0, true},
        {"north border", 115.0, 230.0, true},
        {"north-east corner", 130.0, 230.0, true},
        {"south-west corner", 100.0, 200.0, true},
        {"seam between elements", 110.0, 210.0, true},
        {"just outside east", 130.0 + 1e-9, 215.0, false},
        {"far outside", 0.0, 0.0, false},
        {"not a number", std::nan(""), 215.0, false},
    };
    for (const Case& c : cases) {
        double z = -1;
        EXPECT_EQ(m.mesh.TinEvaluate(MESH_TIN, c.x, c.y, &z) != 0, c.found) << c.what;
        if (c.found) {
            EXPECT_NEAR(z, PlaneZ(c.x, c.y), 1e-9) << c.what;
        } else {
            // TinEvaluate overwrites z with 0 when it finds nothing, so callers must look at the
            // return value: 0 could also be a real height. TinEvaluateSlope, below, behaves
            // differently and leaves its output alone.
            EXPECT_EQ(z, 0.0) << c.what;
        }
    }
    double slope = 123;
    EXPECT_FALSE(m.mesh.TinEvaluateSlope(MESH_TIN, 0, 0, &slope));
    EXPECT_EQ(slope, 123);  // untouched on failure
    CTinMesh closed;
    double z = 5;
    EXPECT_FALSE(closed.TinEvaluate(MESH_TIN, 115, 215, &z));
    EXPECT_EQ(z, 0.0);
}

TEST(TinMesh, PointInAHoleIsFoundOnlyNearAnElement)
{
    // Elements (1, 1) missing from the model: its middle is farther than 150h
    // from every triangle.
    ModelSpec spec;
    spec.tolerance = 0.001;
    const fs::path folder = TestFolder();
    const fs::path ini = MakeModel(folder, spec);
    // The ini file still lists the element; only its data file is gone. The model has to open
    // regardless, and the gap shows up later, when a point in the element is searched.
    fs::remove(folder / "dtm" / "El_1_1.tin");
    CTinMesh mesh;
    ASSERT_TRUE(reopen(ini, mesh));
    double z;
    EXPECT_FALSE(mesh.TinEvaluate(MESH_TIN, 115, 215, &z));
    // Within 150h of the western neighbour: the probe finds it, and the
    // neighbour's plane (the same plane) gives the height.
    ASSERT_TRUE(mesh.TinEvaluate(MESH_TIN, 110.1, 215, &z));
    EXPECT_NEAR(z, PlaneZ(110.1, 215), 1e-9);
}

// Checks where the point and triangle counts of each strip level come from. Keys count only while
// the chain from level 1 upwards is unbroken: keys for level 2 alone are ignored. A level that has
// files but no usable keys reports the fallback of 3 points and 1 triangle, and a level without
// files reports 0 even if its keys exist.
TEST(TinMesh, LevelCountsFollowTheKeyChainAndTheFiles)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, unsigned>> keys;
        unsigned p1, t1, p2, t2, p3;
    } cases[] = {
        {"no level keys, files for 1 and 2", {}, 3, 1, 3, 1, 0},
        {"chain 1 and 2", {{"nPoints_1", 50}, {"nTriangles_1", 60}, {"nPoints_2", 20}, {"nTriangles_2", 22}}, 50, 60, 20, 22, 0},
        {"chain broken at level 1", {{"nPoints_2", 20}, {"nTriangles_2", 22}}, 3, 1, 3, 1, 0},
        {"level 3 keys without files", {{"nPoints_1", 5}, {"nTriangles_1", 6}, {"nPoints_2", 7}, {"nTriangles_2", 8},
                                        {"nPoints_3", 9}, {"nTriangles_3", 10}}, 5, 6, 7, 8, 0},
    };
    for (const Case& c : cases) {
        // The position of the case in the array names its folder, so keys written for one case
        // cannot leak into the next.
        const fs::path folder = TestFolder() / std::to_string(&c - cases);
        fs::create_directories(folder);
        const fs::path ini = MakeModel(folder);
        CIniFile writer;
        ASSERT_TRUE(writer.Open(ini.c_str()));
        // The writer is still open when the model is reopened below, so the test relies on each
        // written key reaching the file at once.
        for (const auto& [key, value] : c.keys) writer.WriteUInt("ALL", key, value);
        CTinMesh mesh;
        ASSERT_TRUE(reopen(ini, mesh)) << c.what;
        EXPECT_EQ(mesh.TinGetNumPointsTS1(), c.p1) << c.what;
        EXPECT_EQ(mesh.TinGetNumTrianglesTS1(), c.t1) << c.what;
        EXPECT_EQ(mesh.TinGetNumPointsTS2(), c.p2) << c.what;
        EXPECT_EQ(mesh.TinGetNumTrianglesTS2(), c.t2) << c.what;
        EXPECT_EQ(mesh.TinGetNumPointsTS3(), c.p3) << c.what;
    }
}

TEST(TinMesh, OnlyTs4AndReopeningTheSamePath)
{
    const fs::path folder = TestFolder();
    const fs::path ini = MakeModel(folder);
    // A level-4 file makes level 4 present.
    CPoint3DArray pts;
    CTriangleArray tris;
    // One cell over the whole 30-unit model, so four corner points. Level 4 is stored under
    // element (0, 0) but covers the full extent here.
    GridMesh(100, 200, 30, 1, pts, tris);
    WriteStripFile(folder / "dtm" / "El_0_0.ts4", pts, GridStrip(1));
    CTinMesh mesh;
    // With the flag set, the other levels are reported as absent although their files are in the
    // folder.
    ASSERT_TRUE(reopen(ini, mesh, 1));
    EXPECT_FALSE(mesh.IsPresentTin());
    EXPECT_FALSE(mesh.IsPresentTs1());
    EXPECT_FALSE(mesh.IsPresentTs2());
    EXPECT_TRUE(mesh.IsPresentTs4());
    // The strip itself is of no interest here. The temporary lives until the end of the full
    // expression, long enough for the call to fill it through a reference.
    ASSERT_TRUE(mesh.TinGetPointsAndStrips(0, 0, pts, *std::make_unique<CStrip>(), 4));
    EXPECT_EQ(pts.GetSize(), 4);

    // Reopening the path in another letter case answers 1 at once and
    // re-reads only BlobSize from the given file.
    CIniFile same;
    ASSERT_TRUE(same.Open(ini.c_str()));
    CTinMesh open;
    double blob = -1;
    ASSERT_TRUE(open.TinOpen(same, 0, &blob));
    EXPECT_EQ(blob, 10.0);
    CIniFile writer;
    ASSERT_TRUE(writer.Open(ini.c_str()));
    writer.WriteDouble("ALL", "BlobSize", 12.5);
    // The written zero acts as a trap: if the second TinOpen read the whole file again, it would
    // fail or change the column count. Getting 3 columns at the end proves that the loaded model
    // was kept.
    writer.WriteUInt("ALL", "ElementsX", 0);  // would fail a real open
    CIniFile upperCase;
    // A path that differs only in case; the file is not opened again.
    std::string mixed = ini.string();
    mixed.replace(mixed.size() - 7, 7, "DTM.ini");
    // On a case-sensitive file system the other spelling is a different file, so it needs a copy
    // for Open to succeed. The copy comes after the two writes and therefore carries BlobSize 12.5
    // and ElementsX 0.
    fs::copy_file(ini, mixed);
    ASSERT_TRUE(upperCase.Open(mixed.c_str()));
    blob = -1;
    EXPECT_TRUE(open.TinOpen(upperCase, 0, &blob));
    EXPECT_EQ(blob, 12.5);
    EXPECT_TRUE(open.TinIsOpen());
    unsigned ex, ey;
    open.TinGetNumberElements(&ex, &ey);
    EXPECT_EQ(ex, 3u);
}

TEST(TinMesh, MissingToleranceLeavesOneMessage)
{
    const fs::path folder = TestFolder();
    const fs::path ini = MakeModel(folder);
    std::string text = ReadText(ini);
    const size_t at = text.find("Tolerance=");
    ASSERT_NE(at, std::string::npos);
    // Removes the whole line including its newline; the count is the end of the line plus one,
    // minus the start. If the key were on a last line without a newline, npos + 1 would wrap to 0
    // and the resulting huge count would erase up to the end of the text.
    text.erase(at, text.find('\n', at) + 1 - at);
    WriteText(ini, text);

    Errors_Reset();
    CIniFile file;
    ASSERT_TRUE(file.Open(ini.c_str()));
    CTinMesh mesh;
    double blob = 7;
    EXPECT_FALSE(mesh.TinOpen(file, 0, &blob));
    // A failed open sets the blob size to 0 instead of leaving the caller's 7.
    EXPECT_EQ(blob, 0.0);
    EXPECT_FALSE(mesh.TinIsOpen());
    ASSERT_EQ(Errors_GetNumber(), 1);
    EXPECT_EQ(Errors_GetString(0), CString("Il file ") + ini.c_str() + " non è corretto");
    Errors_Reset();
}

// Model files that are refused without adding to the message list, unlike the absent tolerance
// above. Each text is complete except for one detail, so the named detail is what makes the open
// fail. A caller that needs to report these cases has only the return value to go by.
TEST(TinMesh, SilentOpenFailures)
{
    struct Case {
        const char* what;
        std::string ini;
    } cases[] = {
        {"no elements in x",
         "[ALL]\nElementsX=0\nElementsY=1\nxMin=0\nyMin=0\nzMin=0\nxMax=1\nyMax=1\nzMax=1\nTolerance=0.001\n"
         "nPoints=3\nnTriangles=1\n[El_0_0]\nPath=El_0_0.tin\nxMin=0\nyMin=0\nzMin=0\nxMax=1\nyMax=1\nzMax=1\n"
         "nPoints=3\nnTriangles=1\n"},
        {"elements without Path",
         "[ALL]\nElementsX=1\nElementsY=1\nxMin=0\nyMin=0\nzMin=0\nxMax=1\nyMax=1\nzMax=1\nTolerance=0.001\n"
         "nPoints=3\nnTriangles=1\n[El_0_0]\nxMin=0\nyMin=0\nzMin=0\nxMax=1\nyMax=1\nzMax=1\nnPoints=3\n"
         "nTriangles=1\n"},
        {"element without nTriangles",
         "[ALL]\nElementsX=1\nElementsY=1\nxMin=0\nyMin=0\nzMin=0\nxMax=1\nyMax=1\nzMax=1\nTolerance=0.001\n"
         "nPoints=3\nnTriangles=1\n[El_0_0]\nPath=El_0_0.tin\nxMin=0\nyMin=0\nzMin=0\nxMax=1\nyMax=1\nzMax=1\n"
         "nPoints=3\n"},
    };
    for (const Case& c : cases) {
        const fs::path folder = TestFolder();
        WriteText(folder / "m.ini", c.ini);
        Errors_Reset();
        CIniFile file;
        ASSERT_TRUE(file.Open((folder / "m.ini").c_str()));
        CTinMesh mesh;
        EXPECT_FALSE(mesh.TinOpen(file, 0, nullptr)) << c.what;
        EXPECT_EQ(Errors_GetNumber(), 0) << c.what;
        EXPECT_FALSE(mesh.TinIsExists(0, 0)) << c.what;
    }
    // This ini object was never opened on a file, and TinOpen must answer 0 for it too.
    CIniFile none;
    CTinMesh mesh;
    EXPECT_FALSE(mesh.TinOpen(none, 0, nullptr));
}

// An element's Path has to be a bare file name. Parent steps, absolute paths, subfolders with
// either separator and a drive prefix are refused. The refusal drops just that element: the model
// still opens and its neighbour (1, 0) remains listed.
TEST(TinMesh, ElementPathMustBeAPlainFileName)
{
    const char* paths[] = {"../outside.tin", "/etc/passwd", "sub/El_0_0.tin", "sub\\El_0_0.tin", "..", "C:El_0_0.tin"};
    for (const char* p : paths) {
        const fs::path folder = TestFolder();
        const fs::path ini = MakeModel(folder);
        CIniFile writer;
        ASSERT_TRUE(writer.Open(ini.c_str()));
        ASSERT_TRUE(writer.WriteElementString(0, 0, "Path", p));
        CTinMesh mesh;
        ASSERT_TRUE(reopen(ini, mesh)) << p;
        EXPECT_FALSE(mesh.TinIsExists(0, 0)) << p;
        EXPECT_TRUE(mesh.TinIsExists(1, 0)) << p;
    }
}

// With room for one element, alternating between columns 0 and 2 forces an eviction and a reload
// on each search. The height check shows that a reloaded element answers like the first time.
TEST(TinSearch, CacheLimitEvictsOldestAndReloads)
{
    OpenModel m;
    CTinSearch search;
    search.Initialize(&m.mesh, 1);
    CTriangle3D t;
    for (int round = 0; round < 4; ++round) {
        for (double x : {105.0, 125.0}) {
            ASSERT_TRUE(search.Search(MESH_TIN, x, 205.0, t));
            EXPECT_NEAR(t.Evaluate(x, 205.0), PlaneZ(x, 205.0), 1e-9);
            EXPECT_EQ(search.GetLoadedCount(), 1);
        }
    }
    // The last search was at x = 125, so the one element left is El_2_0. The loaded size is its
    // file size in units of 1048576 bytes, with no trace of the evicted files.
    const double oneFile = static_cast<double>(fs::file_size(m.folder / "dtm" / "El_2_0.tin")) / 1048576.0;
    EXPECT_NEAR(search.GetLoadedSize(), oneFile, 1e-12);

    // One element opened at two levels is listed twice.
    CTinSearch two;
    two.Initialize(&m.mesh, 10);
    ASSERT_TRUE(two.Search(MESH_TIN, 105, 205, t));
    ASSERT_TRUE(two.Search(MESH_TS1, 105, 205, t));
    EXPECT_EQ(two.GetLoadedCount(), 2);
    // The point (106, 206) lies in the same element at the same level, so the entry is reused and
    // the count stays at 2.
    ASSERT_TRUE(two.Search(MESH_TS1, 106, 206, t));
    EXPECT_EQ(two.GetLoadedCount(), 2);
}

TEST(TinSearch, LevelOneFallsBackToALoadedFullTin)
{
    ModelSpec spec;
    const fs::path folder = TestFolder();
    const fs::path ini = MakeModel(folder, spec);
    fs::remove(folder / "dtm" / "El_0_0.ts1");
    CTinMesh mesh;
    ASSERT_TRUE(reopen(ini, mesh));
    CTinSearch search;
    search.Initialize(&mesh, 50);
    CTriangle3D t;
    // The order of these three searches is the point of the test. A level 1 search does not load
    // the full TIN by itself, so it fails first; once a MESH_TIN search has loaded it, the same
    // level 1 query succeeds from those triangles.
    EXPECT_FALSE(search.Search(MESH_TS1, 105, 205, t));
    ASSERT_TRUE(search.Search(MESH_TIN, 105, 205, t));
    ASSERT_TRUE(search.Search(MESH_TS1, 105, 205, t));
    EXPECT_NEAR(t.Evaluate(105, 205), PlaneZ(105, 205), 1e-9);
}

TEST(TinSearch, InterpolateZAndReadPointsOnRect)
{
    OpenModel m;
    CTinSearch& search = m.mesh.GetSearch();
    CArray<double> x, y, z;
    for (double v : {105.0, 500.0, 125.0}) x.Add(v);
    for (double v : {205.0, 205.0, 225.0}) y.Add(v);
    // z starts one entry shorter than x and y, with recognisable values. The call must grow it to
    // 3, overwrite the entries it finds and leave -8 where x = 500 lies outside the model.
    z.Add(-7);
    z.Add(-8);
    // One point not found makes the whole call answer 0, yet the other heights are still written,
    // each with the offset of 100 added.
    EXPECT_FALSE(search.InterpolateZ(MESH_TIN, x, y, z, 100.0));
    ASSERT_EQ(z.GetSize(), 3);
    EXPECT_NEAR(z[0], 100.0 + PlaneZ(105, 205), 1e-9);
    EXPECT_EQ(z[1], -8.0);  // not found: kept
    EXPECT_NEAR(z[2], 100.0 + PlaneZ(125, 225), 1e-9);

    // Box over the shared corner of four elements, level 1 (2x2 cells each:
    // points every 5 units). Elements come columns outer, rows inner.
    ASSERT_TRUE(search.ReadPointsOnRect(MESH_TS1, 105, 205, 115, 215, -1e9, 1e9, x, y, z));
    std::vector<std::pair<double, double>> got;
    for (int i = 0; i < x.GetSize(); ++i) got.emplace_back(x[i], y[i]);
    // Both edges of the box are inclusive and duplicates are kept, so each element contributes
    // four points and the corner (110, 210) appears four times. Within an element, x runs fastest.
    // The comparison is exact, so a change in the order of elements or points fails here.
    const std::vector<std::pair<double, double>> expected = {
        // element (0,0)
        {105, 205}, {110, 205}, {105, 210}, {110, 210},
        // element (0,1)
        {105, 210}, {110, 210}, {105, 215}, {110, 215},
        // element (1,0)
        {110, 205}, {115, 205}, {110, 210}, {115, 210},
        // element (1,1)
        {110, 210}, {115, 210}, {110, 215}, {115, 215},
    };
    EXPECT_EQ(got, expected);
    for (int i = 0; i < z.GetSize(); ++i) EXPECT_NEAR(z[i], PlaneZ(x[i], y[i]), 1e-12);
    // zmin above zmax: nothing, still 1.
    EXPECT_TRUE(search.ReadPointsOnRect(MESH_TIN, 100, 200, 130, 230, 10, 5, x, y, z));
    EXPECT_EQ(x.GetSize(), 0);
    CTinSearch closed;
    EXPECT_FALSE(closed.ReadPointsOnRect(MESH_TIN, 100, 200, 130, 230, -1e9, 1e9, x, y, z));
}

// Damages one element file in several ways and checks that the element stops answering, no message
// is added and the rest of the model goes on working. The offsets follow the file layout: two
// 4-byte counts and six doubles make a 56-byte header, then 24 bytes per point and 12 per
// triangle.
TEST(TinSearch, DamagedElementFilesFailSilently)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        bool searchable;
    } cases[] = {
        {"truncated in the points", [](const fs::path& p) { fs::resize_file(p, 56 + 24 * 3); }, false},
        {"truncated in the index block", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 10); }, false},
        {"negative point count", [](const fs::path& p) {
             std::string b = ReadText(p);
             const int32_t v = -5;
             std::memcpy(b.data(), &v, 4);
             WriteText(p, b);
         }, false},
        {"huge triangle count", [](const fs::path& p) {
             std::string b = ReadText(p);
             const int32_t v = 0x7FFFFFFF;
             std::memcpy(b.data() + 4, &v, 4);
             WriteText(p, b);
         }, false},
        {"vertex index out of range", [](const fs::path& p) {
             std::string b = ReadText(p);
             const uint32_t v = 1000000;
             // Skips the header, the 25 points and the first index, landing on the second vertex
             // of the first triangle at byte 56 + 600 + 4 = 660. Valid indices are 0 to 24.
             std::memcpy(b.data() + 56 + 24 * 25 + 4, &v, 4);
             WriteText(p, b);
         }, false},
        {"empty file", [](const fs::path& p) { WriteText(p, ""); }, false},
        {"untouched", [](const fs::path&) {}, true},
    };
    for (const Case& c : cases) {
        const fs::path folder = TestFolder();
        const fs::path ini = MakeModel(folder);
        c.damage(folder / "dtm" / "El_0_0.tin");
        // Without its own level-1 file the element answers level 1 from a
        // loaded full TIN only.
        fs::remove(folder / "dtm" / "El_0_0.ts1");
        Errors_Reset();
        CTinMesh mesh;
        ASSERT_TRUE(reopen(ini, mesh)) << c.what;
        double z;
        // Deep inside element (0, 0), beyond the probes' reach of its neighbours.
        EXPECT_EQ(mesh.TinEvaluate(MESH_TIN, 103, 203, &z) != 0, c.searchable) << c.what;
        // Has to follow the MESH_TIN query: with the .ts1 file removed, level 1 can answer only
        // from the full TIN that query loaded. A damaged file never gets loaded, so both queries
        // fail together.
        EXPECT_EQ(mesh.TinEvaluate(MESH_TS1, 103, 203, &z) != 0, c.searchable) << c.what;
        // The rest of the model still answers.
        EXPECT_TRUE(mesh.TinEvaluate(MESH_TIN, 125, 225, &z)) << c.what;
        EXPECT_EQ(Errors_GetNumber(), 0) << c.what;
        CPoint3DArray pts;
        CTriangleArray tris;
        // Reading points and triangles stops before the index block, so cutting 10 bytes off the
        // end does not hurt it. Searching needs the block, which is why the same file is not
        // searchable.
        EXPECT_EQ(mesh.TinGetPointsAndTriangles(0, 0, pts, tris) != 0,
                  c.searchable || std::string(c.what) == "truncated in the index block")
            << c.what;
    }
}

TEST(TinBuilder, ElementFileReadersAndWriters)
{
    const fs::path folder = TestFolder();
    CPoint3DArray pts;
    CTriangleArray tris;
    GridMesh(0, 0, 4, 2, pts, tris);
    // An unused point is dropped when the file is written.
    pts.Add(CPoint3D(99, 99, 99));
    // Follows one small mesh through the builder's file formats. The extension picks the format
    // and is case-sensitive, so .TIN and .TS1 are refused.
    CTinBuilder builder;
    builder.Load(pts, &tris, 1e-6);
    ASSERT_TRUE(builder.Save((folder / "a.tmp").c_str()));
    ASSERT_TRUE(builder.Save((folder / "a.tin").c_str()));
    EXPECT_FALSE(builder.Save((folder / "a.TIN").c_str()));
    // Strip files are written too, under the lower-case extension only.
    EXPECT_FALSE(builder.Save((folder / "a.TS1").c_str()));
    EXPECT_TRUE(builder.Save((folder / "a.ts1").c_str()));
    // Ten points were loaded, and saving has left 9 in the builder itself: Save changes the
    // builder's state and not just the file.
    EXPECT_EQ(builder.GetNumPoints(), 9u);
    const auto tmpSize = fs::file_size(folder / "a.tmp");
    // 56 + 216 + 96 = 368 bytes, with nothing after the triangles. The .tin file has the same
    // leading part followed by the index block, whose cell count sits 48 bytes into it.
    EXPECT_EQ(tmpSize, 56u + 24u * 9u + 12u * 8u);
    EXPECT_GT(fs::file_size(folder / "a.tin"), tmpSize + 52u);
    // The block's cell count field.
    const std::string tin = ReadText(folder / "a.tin");
    int32_t cells = 0;
    std::memcpy(&cells, tin.data() + tmpSize + 48, 4);
    EXPECT_EQ(cells, 100);

    // .tmp triangles are counter-clockwise.
    CPoint3DArray readPts;
    CTriangleArray readTris;
    ASSERT_TRUE(CTinBuilder::TinGetPointsAndTriangles((folder / "a.tmp").c_str(), readPts, readTris));
    for (const CTriangle& t : readTris) {
        const CPoint3D &a = readPts[static_cast<int>(t.i0)], &b = readPts[static_cast<int>(t.i1)],
                       &c = readPts[static_cast<int>(t.i2)];
        // Twice the signed area of the triangle seen from above, which is positive when the
        // vertices run counter-clockwise.
        EXPECT_GT((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y), 0.0);
    }
    // .tin triangles come in the index order: ascending first x.
    ASSERT_TRUE(CTinBuilder::TinGetPointsAndTriangles((folder / "a.tin").c_str(), readPts, readTris));
    EXPECT_EQ(readTris.GetSize(), 8);
    for (int i = 1; i < readTris.GetSize(); ++i)
        EXPECT_LE(readPts[static_cast<int>(readTris[i - 1].i0)].x, readPts[static_cast<int>(readTris[i].i0)].x);
    CTinBuilder loaded;
    ASSERT_TRUE(loaded.Load((folder / "a.tin").c_str()));
    double e[6];
    loaded.GetExtent(&e[0], &e[1], &e[2], &e[3], &e[4], &e[5]);
    // The maximum x is 4 and not 99, so the dropped point does not linger in the stored extent
    // either.
    EXPECT_EQ(e[3], 4.0);

    // Written into a file made for it, the file holds what Save writes
    // (from a builder in the same state), whether it was empty, longer (the
    // rest goes) or not there at all.
    for (const char* ext : {".tin", ".ts1", ".ts4"}) {
        SCOPED_TRACE(ext);
        // A new builder is made for each save because an earlier save has already dropped the
        // unused point, and the byte-for-byte comparison needs equal starting states.
        CTinBuilder first;
        first.Load(pts, &tris, 1e-6);
        const std::string fresh = std::string("fresh") + ext, empty = std::string("over-empty") + ext,
                          longer = std::string("over-longer") + ext, missing = std::string("over-missing") + ext;
        ASSERT_TRUE(first.Save((folder / fresh).c_str()));
        const std::string saved = ReadText(folder / fresh);
        WriteText(folder / empty, "");
        // The extra 5000 bytes of filler would remain as a tail if the file were not cut to its
        // new length.
        WriteText(folder / longer, std::string(saved.size() + 5000, 'x'));
        for (const std::string& name : {empty, longer, missing}) {
            CTinBuilder over;
            over.Load(pts, &tris, 1e-6);
            ASSERT_TRUE(over.SaveOver((folder / name).c_str())) << name;
            EXPECT_EQ(ReadText(folder / name), saved) << name;
        }
    }
    {
        // The element's spill file has no form to be written over in.
        CTinBuilder first;
        first.Load(pts, &tris, 1e-6);
        EXPECT_FALSE(first.SaveOver((folder / "over.tmp").c_str()));
    }

    // Strip files: three records join into one strip.
    Bytes s;
    s.i32(10);
    for (int i = 0; i < 10; ++i) s.f64(i).f64(i % 3).f64(0);
    // The first 3 is the record count. Each record then has a leading 1, its number of indices and
    // the indices: 0 1 2, then 3 4 5 6, then 7 8 9.
    s.u32(3).u32(1).u32(3).u32(0).u32(1).u32(2).u32(1).u32(4).u32(3).u32(4).u32(5).u32(6).u32(1).u32(3).u32(7).u32(8).u32(9);
    s.save(folder / "s.ts2");
    CStrip strip;
    ASSERT_TRUE(CTinBuilder::TinGetPointsAndStrips((folder / "s.ts2").c_str(), readPts, strip));
    // Records are joined by repeating the last index of one and the first of the next, as in 2, 2,
    // 3, 3. The triangles across a join have a repeated vertex and so no area. Of the 12 triangles
    // in these 14 indices, 4 are real and 8 are links.
    EXPECT_EQ(std::vector<unsigned>(strip.GetIndices().begin(), strip.GetIndices().end()),
              (std::vector<unsigned>{0, 1, 2, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 9}));
    ASSERT_TRUE(CTinBuilder::TinGetPointsAndTriangles((folder / "s.ts2").c_str(), readPts, readTris));
    // Read as triangles, the same file gives just the 4 real ones. The four-index record yields 3
    // 4 5 and 4 5 6 in plain strip order, without swapping vertices in the second.
    EXPECT_EQ(std::vector<CTriangle>(readTris.begin(), readTris.end()),
              (std::vector<CTriangle>{CTriangle(0, 1, 2), CTriangle(3, 4, 5), CTriangle(4, 5, 6), CTriangle(7, 8, 9)}));
    ASSERT_TRUE(CTinBuilder::TinGetPoints((folder / "s.ts2").c_str(), readPts));
    EXPECT_EQ(readPts.GetSize(), 10);
    // Upper-case and unknown extensions are not element files.
    fs::copy_file(folder / "s.ts2", folder / "s.TS2");
    // The file does exist under this name, so the refusal comes from its extension; the next line
    // covers a file that is not there.
    EXPECT_FALSE(CTinBuilder::TinGetPointsAndTriangles((folder / "s.TS2").c_str(), readPts, readTris));
    EXPECT_FALSE(CTinBuilder::TinGetPointsAndTriangles((folder / "nothere.tin").c_str(), readPts, readTris));
}

// Feeds hand-made files with impossible counts or indices to the static reader and to Load. Counts
// must be checked against the data present before they are used: 0x7FFFFFFF points of 24 bytes
// would be about 51 GB, from a file of 56 bytes. Index 3 with three points is the closest possible
// overrun, since 0 to 2 are valid. Strip files have a shorter header, with a point count but no
// triangle count or extent.
TEST(TinBuilder, BadElementFilesAreRejected)
{
    struct Case {
        const char* what;
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"zero points", "a.tin", Bytes().i32(0).i32(1).f64(0).f64(0).f64(0).f64(1).f64(1).f64(1)},
        {"negative triangles", "b.tin", Bytes().i32(3).i32(-1)},
        {"huge counts, no data", "c.tin", Bytes().i32(0x7FFFFFFF).i32(0x7FFFFFFF).f64(0).f64(0).f64(0).f64(1).f64(1).f64(1)},
        {"truncated header", "d.tin", Bytes().i32(3)},
        {"vertex out of range", "e.tmp",
         Bytes().i32(3).i32(1).f64(0).f64(0).f64(0).f64(1).f64(1).f64(0).f64(0).f64(0).f64(0).f64(1).f64(0).f64(0)
             .f64(0).f64(1).f64(0).u32(0).u32(1).u32(3)},
        {"strip index out of range", "f.ts1",
         Bytes().i32(3).f64(0).f64(0).f64(0).f64(1).f64(0).f64(0).f64(0).f64(1).f64(0).u32(1).u32(1).u32(3).u32(0).u32(1).u32(7)},
        {"strip with a huge record", "g.ts1", Bytes().i32(1).f64(0).f64(0).f64(0).u32(1).u32(1).u32(0xFFFFFFFFu)},
        {"strip file with a negative record count", "h.ts1", Bytes().i32(1).f64(0).f64(0).f64(0).u32(0x80000000u)},
        {"strip points count huge", "i.ts3", Bytes().i32(0x7FFFFFFF).f64(0)},
    };
    const fs::path folder = TestFolder();
    Errors_Reset();
    for (const Case& c : cases) {
        c.bytes.save(folder / c.name);
        CPoint3DArray pts;
        CTriangleArray tris;
        EXPECT_FALSE(CTinBuilder::TinGetPointsAndTriangles((folder / c.name).c_str(), pts, tris)) << c.what;
        CTinBuilder b;
        EXPECT_FALSE(b.Load((folder / c.name).c_str())) << c.what;
        // A refused file must leave the builder empty, not half filled with what was read before
        // the fault was noticed.
        EXPECT_EQ(b.GetNumPoints(), 0u) << c.what;
    }
    EXPECT_EQ(Errors_GetNumber(), 0);
}

TEST(TinMesh, WindowsFormPathsAreAccepted)
{
    const fs::path folder = TestFolder();
    const fs::path ini = MakeModel(folder);
    std::string windows = ini.string();
    std::replace(windows.begin(), windows.end(), '/', '\\');
    CIniFile file;
    ASSERT_TRUE(file.Open(windows.c_str()));
    CTinMesh mesh;
    ASSERT_TRUE(mesh.TinOpen(file, 0, nullptr));
    CString path;
    ASSERT_TRUE(mesh.TinGetPathFileElement(2, 2, path, true));
    // The mesh builds element paths with the separator of the path it was given. The 15 characters
    // are the folder and file name including both backslashes. The queries below show that such
    // paths also open real files.
    EXPECT_EQ(path.Right(15), "\\dtm\\El_2_2.tin");
    double z;
    ASSERT_TRUE(mesh.TinEvaluate(MESH_TIN, 127.5, 227.5, &z));
    EXPECT_NEAR(z, PlaneZ(127.5, 227.5), 1e-9);
    EXPECT_TRUE(mesh.IsPresentTs2());
}

TEST(TinMesh, HugeElementCountsCostNothing)
{
    // A streamed model file may claim any grid size: only the listed
    // elements are kept, and no per-cell storage is made for the rest.
    const fs::path folder = TestFolder();
    const fs::path ini = MakeModel(folder);
    CIniFile writer;
    ASSERT_TRUE(writer.Open(ini.c_str()));
    // Four thousand million still fits in 32 unsigned bits, but the product of the two counts,
    // 1.6e19, exceeds even a signed 64-bit integer. Code that multiplies them for a size or an
    // index would break here.
    ASSERT_TRUE(writer.WriteUInt("ALL", "ElementsX", 4000000000u));
    ASSERT_TRUE(writer.WriteUInt("ALL", "ElementsY", 4000000000u));
    CTinMesh mesh;
    ASSERT_TRUE(reopen(ini, mesh));
    EXPECT_TRUE(mesh.TinIsExists(2, 2));
    EXPECT_FALSE(mesh.TinIsExists(3, 3));
    double z;
    // Element (0, 0) now covers a sliver of the model: its own triangles
    // still answer points inside its data extent.
    EXPECT_TRUE(mesh.TinEvaluate(MESH_TIN, 100.0, 200.0, &z));
    CArray<double> x, y, zz;
    EXPECT_TRUE(mesh.GetSearch().ReadPointsOnRect(MESH_TIN, 100, 200, 130, 230, -1e9, 1e9, x, y, zz));
    // The rectangle read returns the 25 points of each of the nine listed elements. It has to go
    // through the list, as a loop over the claimed grid would not finish in practical time.
    EXPECT_EQ(x.GetSize(), 9 * 25);
}

// Visits 64 elements one by one with the mesh's own search, whose limit is 50. Each query is at
// the centre of an element, far from its neighbours, so exactly one new element is loaded each
// time. With one cell per element the centre also lies on the diagonal shared by its two
// triangles.
TEST(TinSearch, ModelCacheKeepsAtMostFiftyElements)
{
    ModelSpec spec;
    spec.columns = spec.rows = 8;
    spec.cells = 1;
    spec.stripCells = 0;
    OpenModel m(spec);
    for (int c = 0; c < 8; ++c)
        for (int r = 0; r < 8; ++r) {
            const double x = 105.0 + 10 * c, y = 205.0 + 10 * r;
            double z;
            ASSERT_TRUE(m.mesh.TinEvaluate(MESH_TIN, x, y, &z));
            EXPECT_NEAR(z, PlaneZ(x, y), 1e-9);
            // The count grows by one per query up to c = 6, r = 1, where 48 + 1 + 1 = 50. From
            // then on each load evicts another element.
            EXPECT_EQ(m.mesh.GetSearch().GetLoadedCount(), std::min(c * 8 + r + 1, 50));
        }
    // The first elements were evicted and load again on demand.
    double z;
    ASSERT_TRUE(m.mesh.TinEvaluate(MESH_TIN, 105, 205, &z));
    EXPECT_NEAR(z, PlaneZ(105, 205), 1e-9);
    EXPECT_EQ(m.mesh.GetSearch().GetLoadedCount(), 50);
}

TEST(TinElement, LoadAllLevelsAtOnceAndAssignment)
{
    OpenModel m;
    // The last argument asks for the levels to be loaded straight away, so no Open call is needed
    // before the checks below.
    CTinElement e(&m.mesh, 1, 1, 1);
    EXPECT_TRUE(e.IsOpen(MESH_TIN));
    EXPECT_TRUE(e.IsOpen(MESH_TS1));
    EXPECT_TRUE(e.IsOpen(MESH_TS2));
    EXPECT_EQ(e.GetTINPoints().GetSize(), 25);
    EXPECT_EQ(e.GetTS2Triangles().GetSize(), 8);
    CTriangle3D t;
    ASSERT_TRUE(e.Search(MESH_TS2, 112, 213, t));
    EXPECT_NEAR(t.Evaluate(112, 213), PlaneZ(112, 213), 1e-9);
    // A level number that does not exist is answered with failure, even for a point that lies
    // inside the element.
    EXPECT_FALSE(e.Search(7, 112, 213, t));
    EXPECT_TRUE(e.IsOutSide(109.9, 215));
    EXPECT_FALSE(e.IsOutSide(110, 215));

    CTinElement copy;
    EXPECT_FALSE(copy.Open(MESH_TIN));  // no model
    copy = e;
    // Assignment takes over the coordinates and the link to the model but none of the loaded data.
    // That is why Open failed before the assignment and succeeds after it. Passing -1 to IsOpen
    // asks whether any level is loaded.
    EXPECT_FALSE(copy.IsOpen(-1));  // nothing loaded is copied
    unsigned c, r;
    copy.GetCoordinate(&c, &r);
    EXPECT_EQ(c, 1u);
    EXPECT_EQ(r, 1u);
    ASSERT_TRUE(copy.Open(MESH_TIN));
    EXPECT_TRUE(copy.IsOpen(-1));
    EXPECT_GT(copy.GetFileSize(), 0.0);
    copy.Close();
    EXPECT_FALSE(copy.IsOpen(-1));
    EXPECT_EQ(copy.GetFileSize(), 0.0);
}
