// Cutting a vector source into an open model (lines that keep the terrain,
// footprints whose heights come from each level) and the console repair of
// height spikes, on a generated model of 2 x 2 elements with levels 1 and 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "AdoTypes.h"
#include "Errors.h"
#include "IniFile.h"
#include "ShapeWriterFast.h"
#include "TinBuilder.h"
#include "TinIndex.h"
#include "TinMesh.h"
#include "TinTestSupport.h"
#include "CutModelSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace cuttest;

// Every element position, rows outer.
const std::pair<int, int> kElements[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

// These refusals come before the model is touched: the call returns 0, the model stays open and
// its files stay as they were. Failures that come later close the model, as
// CreationDataThatCannotBeBuiltClosesTheModel shows.
TEST(TinIntersect, ConditionsAndUnopenableSourceChangeNothing)
{
    const fs::path folder = tintest::TestFolder();
    const fs::path ini = MakeCutModel(folder);
    // A shape is given as its x values, y values, z values (none here) and the point count of each
    // part: this is one line from (2, 3) to (17, 14).
    const std::string lines =
        WriteShape(folder, "cut.shp", SHP_POLYLINE, {{{2, 17}, {3, 14}, {}, {2}}});
    const auto before = Snapshot(folder / "m");
    CIniFile modelIni;
    ASSERT_TRUE(modelIni.Open(ini.c_str()));
    CTinMesh mesh;
    ASSERT_TRUE(mesh.TinOpen(modelIni, 0, nullptr));
    COrbalDatasetInfo good = ShapeInfo(lines);
    COrbalDatasetInfo empty = ShapeInfo("");
    // The kind is an int so that 1 and 7, which the call must refuse, can be cast to DataType. The
    // three level flags stand for the .tin, .ts1 and .ts2 files.
    struct Case {
        const char* name;
        int l0, l1, l2;
        COrbalDatasetInfo* source;
        int kind;
    } cases[] = {
        {"no level", 0, 0, 0, &good, 3},
        {"kind 1", 1, 0, 0, &good, 1},
        {"kind 7", 1, 0, 0, &good, 7},
        {"empty path", 1, 1, 1, &empty, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mesh.TinIntersect(89, 91, modelIni, c.l0, c.l1, c.l2, *c.source, static_cast<DataType>(c.kind),
                                    nullptr, 1, 1),
                  0);
        EXPECT_TRUE(mesh.TinIsOpen());
    }
    {
        SCOPED_TRACE("unopenable source");
        // The error list is shared by the whole program, so it is emptied first; otherwise an
        // earlier message could satisfy the checks below.
        Errors_Reset();
        COrbalDatasetInfo missing = ShapeInfo((folder / "none.shp").string());
        EXPECT_EQ(mesh.TinIntersect(89, 91, modelIni, 1, 1, 1, missing, DATA_BREAKLINES_2D, nullptr, 1, 1), 0);
        EXPECT_TRUE(mesh.TinIsOpen());
        ASSERT_GE(Errors_GetNumber(), 1);
        // The last entry is compared, which allows other messages to come before it.
        EXPECT_EQ(std::string(Errors_GetString(Errors_GetNumber() - 1).c_str()), "Impossibile caricare il file Orbal");
        Errors_Reset();
    }
    {
        SCOPED_TRACE("closed model");
        // The arguments are good ones here, so the refusal can only come from the model not being
        // open.
        CTinMesh closed;
        EXPECT_EQ(closed.TinIntersect(89, 91, modelIni, 1, 0, 0, good, DATA_BREAKLINES_2D, nullptr, 1, 1), 0);
    }
    // One comparison at the end covers the refused calls above together, since they all worked on
    // the same model.
    EXPECT_EQ(Snapshot(folder / "m"), before);
    ExpectNoTmpShapefile(folder / "m");
}

// Cuts with 2D lines at level 0 and checks the result in three places that must agree: the element
// files, the keys of the ini file and the model still open in memory.
TEST(TinIntersect, CutLinesKeepHeightsAndCountPointsOnLevelZero)
{
    const fs::path folder = tintest::TestFolder();
    const fs::path ini = MakeCutModel(folder);
    // A line across all four elements and a closed ring inside one.
    const std::string lines = WriteShape(folder, "cut.shp", SHP_POLYLINE,
                                         {{{2.3, 17.7}, {3.1, 14.2}, {}, {2}},
                                          {{11.2, 13.4, 12.9, 11.2}, {2.2, 2.5, 4.4, 2.2}, {}, {4}}});
    const auto before = Snapshot(folder / "m");
    CIniFile modelIni;
    ASSERT_TRUE(modelIni.Open(ini.c_str()));
    CTinMesh mesh;
    ASSERT_TRUE(mesh.TinOpen(modelIni, 0, nullptr));
    // Taken before the cut, because the same mesh reports the new counts afterwards.
    const unsigned pointsBefore = mesh.TinGetNumPointsTIN(), trianglesBefore = mesh.TinGetNumTrianglesTIN();
    COrbalDatasetInfo source = ShapeInfo(lines);
    // The flags 1, 0, 0 ask for the .tin files alone. The line passes x = 10 at y = 8.65 and y =
    // 10 at x of about 11.87, so it runs through El_0_0, El_1_0 and El_1_1; the ring lies inside
    // El_1_0.
    ASSERT_EQ(mesh.TinIntersect(89, 91, modelIni, 1, 0, 0, source, DATA_BREAKLINES_2D, nullptr, 1, 1), 1);
    ASSERT_TRUE(mesh.TinIsOpen());

    // Opened from the path after the cut, so the checks read the keys as they stand on disk.
    CIniFile keys;
    ASSERT_TRUE(keys.Open(ini.c_str()));
    unsigned sumPoints = 0, sumTriangles = 0;
    // Pairs are looked up below by exact equality, so the cut must store the source's coordinates
    // without any rounding.
    std::set<std::pair<double, double>> vertices;
    for (auto [c, r] : kElements) {
        SCOPED_TRACE("El_" + std::to_string(c) + "_" + std::to_string(r));
        const fs::path tin = ElementFile(folder, c, r, ".tin");
        CPoint3DArray pts;
        CTriangleArray tris;
        ASSERT_TRUE(CTinBuilder::TinGetPointsAndTriangles(tin.c_str(), pts, tris));
        for (const CPoint3D& p : pts.vec()) {
            // The terrain is a plane, so a vertex added by a 2D line must lie on it too; any other
            // height would mean the line brought its own.
            EXPECT_NEAR(p.z, tintest::PlaneZ(p.x, p.y), 1e-9) << p.x << " " << p.y;
            vertices.insert({p.x, p.y});
        }
        // An element is 10 x 10, so the triangles must still add up to 100; a hole or an overlap
        // left by the cut would change the sum.
        EXPECT_NEAR(PlanArea(pts, tris), 100.0, 1e-9);
        ExpectIndexFindsTriangles(tin);
        ExpectElementKeys(keys, c, r, pts, tris);
        sumPoints += static_cast<unsigned>(pts.GetSize());
        sumTriangles += static_cast<unsigned>(tris.GetSize());
    }
    // The line's ends and the ring's corners became vertices.
    for (auto xy : {std::pair{2.3, 3.1}, {17.7, 14.2}, {11.2, 2.2}, {13.4, 2.5}, {12.9, 4.4}})
        EXPECT_TRUE(vertices.count(xy)) << xy.first << " " << xy.second;
    unsigned allPoints = 0, allTriangles = 0;
    EXPECT_TRUE(keys.ReadUInt("ALL", "nPoints", allPoints));
    EXPECT_TRUE(keys.ReadUInt("ALL", "nTriangles", allTriangles));
    // The model's total is the plain sum over the elements, so a vertex stored in two element
    // files counts twice.
    EXPECT_EQ(allPoints, sumPoints);
    EXPECT_EQ(allTriangles, sumTriangles);
    EXPECT_GT(allPoints, pointsBefore);
    EXPECT_GT(allTriangles, trianglesBefore);
    // The open mesh must have taken over the new files by itself, as TinOpen is not called again.
    EXPECT_EQ(mesh.TinGetNumPointsTIN(), allPoints);
    EXPECT_EQ(mesh.TinGetNumTrianglesTIN(), allTriangles);
    // Levels 1 and 2 were not asked for.
    const auto after = Snapshot(folder / "m");
    for (const char* ext : {".ts1", ".ts2"})
        for (auto [c, r] : kElements) {
            const std::string name = "El_" + std::to_string(c) + "_" + std::to_string(r) + ext;
            // Compared as file contents: a level that was not asked for must not even be written
            // again.
            EXPECT_EQ(after.at(name), before.at(name)) << name;
        }
    double z = 0;
    // The point lies inside the ring. A closed cut line only adds edges, so its inside keeps the
    // terrain's height.
    EXPECT_TRUE(mesh.TinEvaluate(MESH_TIN, 12.5, 3.0, &z));
    EXPECT_NEAR(z, tintest::PlaneZ(12.5, 3.0), 1e-9);
    ExpectNoTmpShapefile(folder / "m");
    ExpectFilesFinite(folder / "m");
}

TEST(TinIntersect, HeightLinesAndErasePolygonsOnLevelZero)
{
    const fs::path folder = tintest::TestFolder();
    {
        SCOPED_TRACE("3D lines give their heights");
        // Both blocks build the model anew in the same folder, so the erase polygon below does not
        // meet the heights of 40 left by this one.
        const fs::path ini = MakeCutModel(folder);
        const std::string lines =
            WriteShape(folder, "h.shp", SHP_POLYLINE_Z, {{{2.3, 17.7}, {3.1, 14.2}, {40, 40}, {2}}});
        CIniFile modelIni;
        ASSERT_TRUE(modelIni.Open(ini.c_str()));
        CTinMesh mesh;
        ASSERT_TRUE(mesh.TinOpen(modelIni, 0, nullptr));
        COrbalDatasetInfo source = ShapeInfo(lines);
        ASSERT_EQ(mesh.TinIntersect(89, 91, modelIni, 1, 0, 0, source, DATA_BREAKLINES_3D, nullptr, 1, 1), 1);
        int onLine = 0;
        for (auto [c, r] : kElements) {
            CPoint3DArray pts;
            CTriangleArray tris;
            ASSERT_TRUE(
                CTinBuilder::TinGetPointsAndTriangles(ElementFile(folder, c, r, ".tin").c_str(), pts, tris));
            EXPECT_NEAR(PlanArea(pts, tris), 100.0, 1e-9);
            for (const CPoint3D& p : pts.vec()) {
                // Distance to the line through the two ends.
                const double d = std::fabs((p.x - 2.3) * (14.2 - 3.1) - (p.y - 3.1) * (17.7 - 2.3)) /
                                 std::hypot(17.7 - 2.3, 14.2 - 3.1);
                // The distance is measured to an endless line, so the limits on x narrow it to the
                // piece between the two ends. Vertices there must have the source's 40 and the
                // others the plane's height, which shows that the line does not pull its
                // surroundings along.
                if (d < 1e-7 && p.x >= 2.3 - 1e-9 && p.x <= 17.7 + 1e-9) {
                    ++onLine;
                    EXPECT_NEAR(p.z, 40.0, 1e-9);
                } else {
                    EXPECT_NEAR(p.z, tintest::PlaneZ(p.x, p.y), 1e-9);
                }
            }
        }
        // A vertex where the line crosses an element side is counted in each file that stores it,
        // so this is a lower bound on stored points, not on distinct ones.
        EXPECT_GE(onLine, 8);
        ExpectFilesFinite(folder / "m");
    }
    {
        SCOPED_TRACE("erase polygons take exactly their area");
        const fs::path ini = MakeCutModel(folder);
        const std::string polygons = WriteShape(folder, "e.shp", SHP_POLYGON,
                                                {{{12.2, 12.2, 14.2, 14.2, 12.2}, {12.1, 14.1, 14.1, 12.1, 12.1}, {}, {5}}});
        CIniFile modelIni;
        ASSERT_TRUE(modelIni.Open(ini.c_str()));
        CTinMesh mesh;
        ASSERT_TRUE(mesh.TinOpen(modelIni, 0, nullptr));
        COrbalDatasetInfo source = ShapeInfo(polygons);
        ASSERT_EQ(mesh.TinIntersect(89, 92, modelIni, 1, 0, 0, source, DATA_ERASE_POLYGONS, nullptr, 1, 1), 1);
        for (auto [c, r] : kElements) {
            CPoint3DArray pts;
            CTriangleArray tris;
            ASSERT_TRUE(
                CTinBuilder::TinGetPointsAndTriangles(ElementFile(folder, c, r, ".tin").c_str(), pts, tris));
            // The square runs from 12.2 to 14.2 and from 12.1 to 14.1, which is 2 x 2 inside
            // El_1_1: 100 - 4 = 96 there, and the other three elements keep their area.
            EXPECT_NEAR(PlanArea(pts, tris), c == 1 && r == 1 ? 96.0 : 100.0, 1e-9);
        }
        double z = 0;
        // The centre of the erased square must have no height, while the next point, 0.7 to the
        // left of the square, must still have one.
        EXPECT_FALSE(mesh.TinEvaluate(MESH_TIN, 13.2, 13.1, &z));
        EXPECT_TRUE(mesh.TinEvaluate(MESH_TIN, 11.5, 13.1, &z));
        ExpectNoTmpShapefile(folder / "m");
    }
}

TEST(TinIntersect, FootprintTakesMeanTerrainPlusItsHeightPerLevel)
{
    const fs::path folder = tintest::TestFolder();
    const fs::path ini = MakeCutModel(folder);
    // Own height 5 on every vertex, straddling nothing: inside El_0_0.
    const std::string polygons = WriteShape(folder, "fp.shp", SHP_POLYGON_Z,
                                            {{{4, 4, 6, 6, 4}, {4, 6, 6, 4, 4}, {5, 5, 5, 5, 5}, {5}}});
    CIniFile modelIni;
    ASSERT_TRUE(modelIni.Open(ini.c_str()));
    CTinMesh mesh;
    ASSERT_TRUE(mesh.TinOpen(modelIni, 0, nullptr));
    COrbalDatasetInfo source = ShapeInfo(polygons);
    // The 0 before the last argument takes the base height from the model; the polygon's own 5 is
    // then added to it. All three levels are asked for, and each works with its own terrain.
    ASSERT_EQ(mesh.TinIntersect(89, 92, modelIni, 1, 1, 1, source, DATA_REPLACE_POLYGONS, nullptr, 0, 1), 1);
    ASSERT_TRUE(mesh.TinIsOpen());
    // The corners' mean on the plane is the plane at the centre; level 2
    // lies kLevel2Lift higher.
    const double mean = tintest::PlaneZ(5, 5);
    const struct {
        MeshType level;
        const char* ext;
        double expected;
    } levels[] = {{MESH_TIN, ".tin", mean + 5}, {MESH_TS1, ".ts1", mean + 5}, {MESH_TS2, ".ts2", mean + kLevel2Lift + 5}};
    for (const auto& l : levels) {
        SCOPED_TRACE(l.ext);
        // The centre and two points near opposite corners must give the same height: the footprint
        // becomes flat and does not follow the slope beneath it.
        for (auto [x, y] : {std::pair{5.0, 5.0}, {4.2, 4.3}, {5.9, 5.8}}) {
            double z = 0;
            EXPECT_TRUE(mesh.TinEvaluate(l.level, x, y, &z));
            EXPECT_NEAR(z, l.expected, 1e-9) << x << " " << y;
        }
        for (auto [c, r] : kElements) {
            CPoint3DArray pts;
            CTriangleArray tris;
            ASSERT_TRUE(CTinBuilder::TinGetPointsAndTriangles(ElementFile(folder, c, r, l.ext).c_str(), pts, tris));
            // A replaced polygon is filled again, so the area stays 100, unlike that of an erased
            // one.
            EXPECT_NEAR(PlanArea(pts, tris), 100.0, 1e-9);
            bool corner = false;
            for (const CPoint3D& p : pts.vec()) {
                // The limits include the outline, so border vertices must have the footprint's
                // height as well, and no vertex of the old terrain may remain inside.
                if (p.x >= 4 && p.x <= 6 && p.y >= 4 && p.y <= 6) {
                    EXPECT_NEAR(p.z, l.expected, 1e-9);
                }
                corner |= p.x == 4 && p.y == 4;
            }
            // The corner (4, 4) must be a vertex of El_0_0 in this level, and must not turn up in
            // the files of the other elements.
            EXPECT_EQ(corner, c == 0 && r == 0);
        }
    }
    CIniFile keys;
    ASSERT_TRUE(keys.Open(ini.c_str()));
    for (int level = 1; level <= 2; ++level) {
        unsigned all = 0, sum = 0;
        // The upper levels keep their counts under keys with the level's number added, such as
        // nPoints_1; both the element's key and the model's total are checked against the files.
        const std::string key = "nPoints_" + std::to_string(level);
        EXPECT_TRUE(keys.ReadUInt("ALL", key.c_str(), all));
        for (auto [c, r] : kElements) {
            int n = 0;
            EXPECT_TRUE(keys.ReadElementInt(c, r, key.c_str(), n));
            CPoint3DArray pts;
            CTriangleArray tris;
            ASSERT_TRUE(CTinBuilder::TinGetPointsAndTriangles(
                ElementFile(folder, c, r, level == 1 ? ".ts1" : ".ts2").c_str(), pts, tris));
            EXPECT_EQ(n, pts.GetSize());
            sum += static_cast<unsigned>(n);
        }
        EXPECT_EQ(all, sum) << key;
    }
    ExpectNoTmpShapefile(folder / "m");
    ExpectFilesFinite(folder / "m");
}

// Shows that levels are independent: a footprint of height 3 inside El_1_1 is cut into level 2
// alone.
TEST(TinIntersect, OnlyLevelTwoRewritesOnlyItsFiles)
{
    const fs::path folder = tintest::TestFolder();
    const fs::path ini = MakeCutModel(folder);
    const std::string polygons = WriteShape(folder, "fp.shp", SHP_POLYGON_Z,
                                            {{{14, 14, 16, 16, 14}, {14, 16, 16, 14, 14}, {3, 3, 3, 3, 3}, {5}}});
    const auto before = Snapshot(folder / "m");
    CIniFile modelIni;
    ASSERT_TRUE(modelIni.Open(ini.c_str()));
    CTinMesh mesh;
    ASSERT_TRUE(mesh.TinOpen(modelIni, 0, nullptr));
    COrbalDatasetInfo source = ShapeInfo(polygons);
    ASSERT_EQ(mesh.TinIntersect(89, 92, modelIni, 0, 0, 1, source, DATA_REPLACE_POLYGONS, nullptr, 0, 1), 1);
    const auto after = Snapshot(folder / "m");
    for (auto [c, r] : kElements) {
        const std::string stem = "El_" + std::to_string(c) + "_" + std::to_string(r);
        EXPECT_EQ(after.at(stem + ".tin"), before.at(stem + ".tin"));
        EXPECT_EQ(after.at(stem + ".ts1"), before.at(stem + ".ts1"));
        // Every level-2 file is written again; only the one under the
        // footprint gets other points.
        CPoint3DArray pts;
        EXPECT_TRUE(CTinBuilder::TinGetPoints(ElementFile(folder, c, r, ".ts2").c_str(), pts));
        // Sets of coordinates are compared, not bytes, because a file written again may hold the
        // same points in another order.
        std::set<std::tuple<double, double, double>> now, old;
        for (const CPoint3D& p : pts.vec()) now.insert({p.x, p.y, p.z});
        // The old contents exist only in the snapshot and TinGetPoints needs a path, so they are
        // put into a file outside the model's folder. The set now is filled before this, because
        // pts is used again for the old points.
        tintest::WriteText(folder / "old.ts2", before.at(stem + ".ts2"));
        EXPECT_TRUE(CTinBuilder::TinGetPoints((folder / "old.ts2").c_str(), pts));
        for (const CPoint3D& p : pts.vec()) old.insert({p.x, p.y, p.z});
        EXPECT_EQ(now != old, c == 1 && r == 1) << stem;
    }
    double z = 0;
    EXPECT_TRUE(mesh.TinEvaluate(MESH_TS2, 15, 15, &z));
    // Level 2 has its own lift above the plane plus the footprint's 3; level 1, checked next, must
    // still answer with the bare plane.
    EXPECT_NEAR(z, tintest::PlaneZ(15, 15) + kLevel2Lift + 3, 1e-9);
    EXPECT_TRUE(mesh.TinEvaluate(MESH_TS1, 15, 15, &z));
    EXPECT_NEAR(z, tintest::PlaneZ(15, 15), 1e-9);
    ExpectNoTmpShapefile(folder / "m");
}

// These sources pass the first conditions and fail once the cut tries to build its data. The call
// then returns 0 with the model closed, so a caller must open it again, but the element files are
// unchanged.
TEST(TinIntersect, CreationDataThatCannotBeBuiltClosesTheModel)
{
    const fs::path folder = tintest::TestFolder();
    const std::string polygons = WriteShape(folder, "fp.shp", SHP_POLYGON_Z,
                                            {{{4, 4, 6, 6, 4}, {4, 6, 6, 4, 4}, {5, 5, 5, 5, 5}, {5}}});
    const std::string lines = WriteShape(folder, "cut.shp", SHP_POLYLINE, {{{2, 17}, {3, 14}, {}, {2}}});
    const std::string emptyLines = WriteShape(folder, "none.shp", SHP_POLYLINE, {});
    // The flag descriptor goes to MakeCutModel; sourceHeights is the argument of TinIntersect that
    // takes heights from the source (1) or from the model (0).
    struct Case {
        const char* name;
        bool descriptor;
        std::string source;
        int kind, sourceHeights;
    } cases[] = {
        {"no descriptor", false, lines, 3, 1},
        {"lines with heights from the model", true, lines, 4, 0},
        {"a source without features", true, emptyLines, 3, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The model is made again for each case, since they differ in the descriptor and the call
        // closes the mesh.
        const fs::path ini = MakeCutModel(folder, k.descriptor);
        const auto before = Snapshot(folder / "m");
        CIniFile modelIni;
        ASSERT_TRUE(modelIni.Open(ini.c_str()));
        CTinMesh mesh;
        ASSERT_TRUE(mesh.TinOpen(modelIni, 0, nullptr));
        COrbalDatasetInfo source = ShapeInfo(k.source);
        EXPECT_EQ(mesh.TinIntersect(89, 92, modelIni, 1, 1, 1, source, static_cast<DataType>(k.kind), nullptr,
                                    k.sourceHeights, 1),
                  0);
        EXPECT_FALSE(mesh.TinIsOpen());
        EXPECT_EQ(Snapshot(folder / "m"), before);
        ExpectNoTmpShapefile(folder / "m");
        // Leaves no messages in the shared error list for the next case or test.
        Errors_Reset();
    }
}

// The text the correction prints for one spike, from the element file as
// it stands.
std::string SpikeText(const fs::path& tin, double answerPrompts)
{
    // Reads the file as it is now, so the text must be made before the correction replaces the
    // spike.
    CPoint3DArray pts;
    CTriangleArray tris;
    EXPECT_TRUE(CTinBuilder::TinGetPointsAndTriangles(tin.c_str(), pts, tris));
    std::string text;
    char line[256];
    for (size_t i = 0; i < pts.vec().size(); ++i) {
        const CPoint3D& p = pts.vec()[i];
        // Heights of 10000 and more count as spikes; the text skips everything lower.
        if (p.z < 10000) continue;
        std::snprintf(line, sizeof line, "\n\nPunto sbagliato x= %lf, y= %lf, z= %lf", p.x, p.y, p.z);
        text += line;
        double sum = 0;
        int n = 0;
        // Goes triangle by triangle and prints the two other corners of each one that uses the
        // point. A neighbour shared by two triangles is therefore printed twice and weighs twice
        // in the mean: a spike with six triangles around it gives 12 lines and n = 12.
        for (const CTriangle& t : tris.vec())
            for (UINT k : {t.i0, t.i1, t.i2})
                if ((t.i0 == i || t.i1 == i || t.i2 == i) && k != i) {
                    const CPoint3D& q = pts.vec()[k];
                    std::snprintf(line, sizeof line, "\n x= %lf, y= %lf, z= %lf", q.x, q.y, q.z);
                    text += line;
                    sum += q.z, ++n;
                }
        std::snprintf(line, sizeof line, "\n Quota media= %lf", sum / n);
        text += line;
        for (int k = 0; k < answerPrompts; ++k) text += "\n Inserisci la quota = ";
    }
    return text;
}

TEST(TinCorrection, SpikeAnsweredAfterABadLine)
{
    const fs::path folder = tintest::TestFolder();
    const fs::path ini = MakeCutModel(folder, true, Spike{15.0, 5.0, 20000.0});
    const fs::path tin = ElementFile(folder, 1, 0, ".tin");
    // Two prompts are expected, one answered by "abc", which is not a number, and one by "15.5".
    const std::string spike = SpikeText(tin, 2);
    CIniFile modelIni;
    ASSERT_TRUE(modelIni.Open(ini.c_str()));
    CTinMesh mesh;
    ASSERT_TRUE(mesh.TinOpen(modelIni, 0, nullptr));
    std::istringstream in("abc\n15.5\n");
    std::ostringstream out;
    ASSERT_EQ(mesh.TinCorrection(in, out), 1);
    // Columns outer: El_0_0, El_0_1, El_1_0 (the spike), El_1_1.
    EXPECT_EQ(out.str(), "..." + spike + ".\n\n numero tin analizzati 4\n");
    CPoint3DArray pts;
    CTriangleArray tris;
    ASSERT_TRUE(CTinBuilder::TinGetPointsAndTriangles(tin.c_str(), pts, tris));
    // The range is recomputed from the corrected points, to be compared with the element's zMin
    // and zMax keys.
    double lowest = 1e300, highest = -1e300;
    bool found = false;
    for (const CPoint3D& p : pts.vec()) {
        if (p.x == 15.0 && p.y == 5.0) {
            found = true;
            EXPECT_EQ(p.z, 15.5);
        } else {
            // The other vertices, including the neighbours used for the mean, must keep their
            // heights.
            EXPECT_NEAR(p.z, tintest::PlaneZ(p.x, p.y), 1e-12);
        }
        lowest = std::min(lowest, p.z), highest = std::max(highest, p.z);
    }
    EXPECT_TRUE(found);
    // The element file is written again with its index, so searching through it must still work.
    ExpectIndexFindsTriangles(tin);
    CIniFile keys;
    ASSERT_TRUE(keys.Open(ini.c_str()));
    double zmin = 0, zmax = 0;
    EXPECT_TRUE(keys.ReadElementDouble(1, 0, "zMin", zmin));
    EXPECT_TRUE(keys.ReadElementDouble(1, 0, "zMax", zmax));
    EXPECT_NEAR(zmin, lowest, 1e-6);
    // The old maximum came from the spike's 20000; the key must now follow the corrected points.
    EXPECT_NEAR(zmax, highest, 1e-6);
    EXPECT_TRUE(keys.ReadDouble("ALL", "zMax", zmax));
    // Here zmax is read again, now for the whole model: with the spike gone, the highest point is
    // the plane's corner at (20, 0).
    EXPECT_NEAR(zmax, tintest::PlaneZ(20, 0), 1e-6);
    // The open model answers from the new file.
    double z = 0;
    EXPECT_TRUE(mesh.TinEvaluate(MESH_TIN, 15.0, 5.0, &z));
    EXPECT_NEAR(z, 15.5, 1e-9);
}

TEST(TinCorrection, NegativeAnswerOrEndOfInputStopsWithoutChange)
{
    // Three ways to stop: a negative number, no input at all, and a bad line after which the input
    // ends before a second answer.
    for (const char* input : {"-1\n", "", "abc"}) {
        SCOPED_TRACE(std::string("input '") + input + "'");
        const fs::path folder = tintest::TestFolder();
        const fs::path ini = MakeCutModel(folder, true, Spike{15.0, 5.0, 20000.0});
        const auto before = Snapshot(folder / "m");
        CIniFile modelIni;
        ASSERT_TRUE(modelIni.Open(ini.c_str()));
        CTinMesh mesh;
        ASSERT_TRUE(mesh.TinOpen(modelIni, 0, nullptr));
        std::istringstream in(input);
        std::ostringstream out;
        EXPECT_EQ(mesh.TinCorrection(in, out), 0);
        EXPECT_EQ(Snapshot(folder / "m"), before);
        // The closing count belongs to a finished run, so a stopped one must not print it.
        EXPECT_EQ(out.str().find("numero tin analizzati"), std::string::npos);
        EXPECT_TRUE(mesh.TinIsOpen());
    }
    CTinMesh closed;
    std::istringstream in("1\n");
    std::ostringstream out;
    EXPECT_EQ(closed.TinCorrection(in, out), 0);
    // A mesh that is not open is refused before anything is printed or read.
    EXPECT_EQ(out.str(), "");
}

TEST(TinCorrection, NoSpikePrintsDotsAndRewritesTheModelRange)
{
    const fs::path folder = tintest::TestFolder();
    const fs::path ini = MakeCutModel(folder);
    {
        CIniFile keys;
        ASSERT_TRUE(keys.Open(ini.c_str()));
        // A false range is stored first, so that the final check proves the correction works it
        // out again and does not simply leave a good value in place.
        keys.WriteDouble("ALL", "zMin", -999.0);
        keys.WriteDouble("ALL", "zMax", 999.0);
    }
    const auto before = Snapshot(folder / "m");
    CIniFile modelIni;
    ASSERT_TRUE(modelIni.Open(ini.c_str()));
    CTinMesh mesh;
    ASSERT_TRUE(mesh.TinOpen(modelIni, 0, nullptr));
    // The input is empty on purpose: without a spike nothing is asked, so the run must still
    // succeed.
    std::istringstream in;
    std::ostringstream out;
    ASSERT_EQ(mesh.TinCorrection(in, out), 1);
    EXPECT_EQ(out.str(), "....\n\n numero tin analizzati 4\n");
    // The snapshot does not cover the ini file, whose range does change; what must stay the same
    // here are the element files.
    EXPECT_EQ(Snapshot(folder / "m"), before);
    CIniFile keys;
    ASSERT_TRUE(keys.Open(ini.c_str()));
    double zmin = 0, zmax = 0;
    EXPECT_TRUE(keys.ReadDouble("ALL", "zMin", zmin));
    EXPECT_TRUE(keys.ReadDouble("ALL", "zMax", zmax));
    // The plane rises with x and falls with y, so its lowest corner is (0, 20) and its highest
    // (20, 0).
    EXPECT_NEAR(zmin, tintest::PlaneZ(0, 20), 1e-6);
    EXPECT_NEAR(zmax, tintest::PlaneZ(20, 0), 1e-6);
    double x0, y0, z0, x1, y1, z1;
    ASSERT_TRUE(mesh.TinGetBounds(&x0, &y0, &z0, &x1, &y1, &z1));
    // The open model must give the new range too, without being opened again.
    EXPECT_NEAR(z0, zmin, 1e-6);
}

}  // namespace
