// Buildings and streets made part of a model's surface: footprint heights
// by source kind and switch, the outline cut, street quads along centre
// lines and the cases that change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AdvanceNotifier.h"
#include "Errors.h"
#include "GeometricAlgos.h"
#include "IniFile.h"
#include "TinBuilder.h"
#include "TinMesh.h"
#include "TinTestSupport.h"
#include "CutModelSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace cuttest;

const std::pair<int, int> kElements[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

std::vector<CPoint3D> LevelPoints(const fs::path& folder, const char* ext)
{
    std::vector<CPoint3D> all;
    for (auto [c, r] : kElements) {
        CPoint3DArray pts;
        EXPECT_TRUE(CTinBuilder::TinGetPoints(ElementFile(folder, c, r, ext).c_str(), pts));
        all.insert(all.end(), pts.vec().begin(), pts.vec().end());
    }
    return all;
}

bool HasVertex(const std::vector<CPoint3D>& pts, double x, double y, double eps = 1e-6)
{
    for (const CPoint3D& p : pts)
        if (std::fabs(p.x - x) < eps && std::fabs(p.y - y) < eps) return true;
    return false;
}

struct Model {
    fs::path folder, ini;
    CIniFile modelIni;
    CTinMesh mesh;
    explicit Model(const fs::path& f) : folder(f), ini(MakeCutModel(f))
    {
        EXPECT_TRUE(modelIni.Open(ini.c_str()));
        EXPECT_TRUE(mesh.TinOpen(modelIni, 0, nullptr));
    }
};

const Feature kSquare{{4, 4, 6, 6, 4}, {4, 6, 6, 4, 4}, {}, {5}};

TEST(Buildings, NoLevelAnswersZeroBeforeTheSource)
{
    Model m(tintest::TestFolder());
    const auto before = Snapshot(m.folder / "m");
    CGeometricAlgos algos;
    COrbalDatasetInfo missing = ShapeInfo((m.folder / "none.shp").string());
    Errors_Reset();
    EXPECT_EQ(algos.BuildingsCreateByTin(m.modelIni, m.mesh, 0, 0, 0, 1.0, missing, "", 10.0, 1), 0);
    EXPECT_EQ(Errors_GetNumber(), 0);
    // A source of lines is no footprint source.
    const std::string lines = WriteShape(m.folder, "l.shp", SHP_POLYLINE, {{{1, 9}, {1, 9}, {}, {2}}});
    COrbalDatasetInfo lineInfo = ShapeInfo(lines);
    EXPECT_EQ(algos.BuildingsCreateByTin(m.modelIni, m.mesh, 1, 0, 0, 1.0, lineInfo, "", 10.0, 1), 0);
    EXPECT_EQ(algos.BuildingsCreateByTin(m.modelIni, m.mesh, 1, 0, 0, 1.0, missing, "", 10.0, 1), 0);
    // A default height that is not a number never reaches the files.
    const std::string footprints = WriteShape(m.folder, "b.shp", SHP_POLYGON, {kSquare});
    COrbalDatasetInfo footprintInfo = ShapeInfo(footprints);
    EXPECT_EQ(algos.BuildingsCreateByTin(m.modelIni, m.mesh, 1, 0, 0, 1.0, footprintInfo, "", std::nan(""), 1), 0);
    EXPECT_EQ(Snapshot(m.folder / "m"), before);
    EXPECT_TRUE(m.mesh.TinIsOpen());
    ExpectNoTmpShapefile(m.folder / "m");
    Errors_Reset();
}

TEST(Buildings, FootprintHeightBySourceAndSwitch)
{
    const double mean = tintest::PlaneZ(5, 5);  // the corners' mean on the plane
    struct Case {
        const char* name;
        EnumShapeType type;
        double ownZ;                  // with a Z shape type
        std::optional<double> field;  // value of field "H"
        double defaultHeight;
        int absolute;
        double expected;
    } cases[] = {
        {"no heights: the default, absolute", SHP_POLYGON, 0, {}, 30.0, 1, 30.0},
        {"no heights: the default above the terrain", SHP_POLYGON, 0, {}, 4.0, 0, mean + 4.0},
        {"own heights kept", SHP_POLYGON_Z, 25.0, {}, 99.0, 1, 25.0},
        {"own heights above the terrain", SHP_POLYGON_Z, 3.0, {}, 99.0, 0, mean + 3.0},
        {"height field above the terrain", SHP_POLYGON, 0, 7.0, 99.0, 0, mean + 7.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Model m(tintest::TestFolder());
        Feature f = kSquare;
        if (k.type == SHP_POLYGON_Z) f.z.assign(5, k.ownZ);
        const std::string path =
            WriteShape(m.folder, "b.shp", k.type, {f}, k.field ? "H" : nullptr, {k.field});
        COrbalDatasetInfo info = ShapeInfo(path);
        CGeometricAlgos algos;
        ASSERT_EQ(algos.BuildingsCreateByTin(m.modelIni, m.mesh, 1, 1, 0, 0.0, info, k.field ? "H" : "",
                                             k.defaultHeight, k.absolute),
                  1);
        ASSERT_TRUE(m.mesh.TinIsOpen());
        for (MeshType level : {MESH_TIN, MESH_TS1})
            for (auto [x, y] : {std::pair{5.0, 5.0}, {4.3, 5.6}}) {
                double z = 0;
                EXPECT_TRUE(m.mesh.TinEvaluate(level, x, y, &z));
                EXPECT_NEAR(z, k.expected, 1e-9) << "level " << level << " at " << x << " " << y;
            }
        // Outside the outline the terrain stays; level 2 was not asked for.
        double z = 0;
        EXPECT_TRUE(m.mesh.TinEvaluate(MESH_TIN, 15, 15, &z));
        EXPECT_NEAR(z, tintest::PlaneZ(15, 15), 1e-9);
        EXPECT_TRUE(m.mesh.TinEvaluate(MESH_TS2, 5, 5, &z));
        EXPECT_NEAR(z, tintest::PlaneZ(5, 5) + kLevel2Lift, 1e-9);
        for (auto [c, r] : kElements) {
            CPoint3DArray pts;
            CTriangleArray tris;
            ASSERT_TRUE(
                CTinBuilder::TinGetPointsAndTriangles(ElementFile(m.folder, c, r, ".tin").c_str(), pts, tris));
            EXPECT_NEAR(PlanArea(pts, tris), 100.0, 1e-9);
        }
        ExpectNoTmpShapefile(m.folder / "m");
        ExpectFilesFinite(m.folder / "m");
    }
}

class StepTexts : public IAdvanceWindow {
public:
    std::vector<std::string> texts;
    void SendAdvanceMessage(unsigned message, intptr_t, intptr_t lParam) override
    {
        if (message == WM_ADVANCE_PROGRESS) texts.push_back(reinterpret_cast<const char*>(lParam));
    }
};

TEST(Buildings, ProgressNamesBothCuts)
{
    Model m(tintest::TestFolder());
    StepTexts window;
    CAdvanceNotifier notifier;
    notifier.m_hWnd = &window;
    m.mesh.SetAdvanceNotifier(&notifier);
    const std::string path = WriteShape(m.folder, "b.shp", SHP_POLYGON, {kSquare});
    COrbalDatasetInfo info = ShapeInfo(path);
    CGeometricAlgos algos;
    ASSERT_EQ(algos.BuildingsCreateByTin(m.modelIni, m.mesh, 1, 1, 1, 0.0, info, "", 30.0, 1), 1);
    ASSERT_FALSE(window.texts.empty());
    const std::string cut = "Modifica del TIN con edifici\nIntersezione del TIN: taglio delle linee\n";
    const std::string replace = "Modifica del TIN con edifici\nIntersezione del TIN: replace dei poligoni\n";
    EXPECT_EQ(window.texts.front(), cut + "0");
    bool cutDone = false, replaceStarted = false;
    for (const std::string& t : window.texts) {
        cutDone |= t == cut + "100";
        replaceStarted |= t.rfind(replace, 0) == 0;
    }
    EXPECT_TRUE(cutDone);
    EXPECT_TRUE(replaceStarted);
    EXPECT_EQ(window.texts.back(), replace + "100");
}

TEST(Buildings, ZeroCutDistanceStillCutsTheLeastOutline)
{
    Model m(tintest::TestFolder());
    const std::string path = WriteShape(m.folder, "b.shp", SHP_POLYGON, {kSquare});
    COrbalDatasetInfo info = ShapeInfo(path);
    CGeometricAlgos algos;
    ASSERT_EQ(algos.BuildingsCreateByTin(m.modelIni, m.mesh, 1, 0, 0, 0.0, info, "", 30.0, 1), 1);
    // 100 x the model tolerance outside each side, at terrain height.
    const double d = 100 * kTolerance;
    const std::vector<CPoint3D> pts = LevelPoints(m.folder, ".tin");
    for (auto [x, y] : {std::pair{4 - d, 4.0}, {4 - d, 6.0}, {6 + d, 4.0}, {4.0, 6 + d}, {6.0, 4 - d}}) {
        EXPECT_TRUE(HasVertex(pts, x, y)) << x << " " << y;
        double z = 0;
        EXPECT_TRUE(m.mesh.TinEvaluate(MESH_TIN, x, y, &z));
        EXPECT_NEAR(z, tintest::PlaneZ(x, y), 1e-9);
    }
    ExpectNoTmpShapefile(m.folder / "m");
}

TEST(Buildings, SecondCallSeesTheFirstBuilding)
{
    Model m(tintest::TestFolder());
    CGeometricAlgos algos;
    const std::string first = WriteShape(m.folder, "a.shp", SHP_POLYGON, {kSquare});
    COrbalDatasetInfo a = ShapeInfo(first);
    ASSERT_EQ(algos.BuildingsCreateByTin(m.modelIni, m.mesh, 1, 0, 0, 0.0, a, "", 30.0, 1), 1);
    // A roof structure on the first building, 2 above it.
    const std::string second =
        WriteShape(m.folder, "b.shp", SHP_POLYGON, {{{4.6, 4.6, 5.4, 5.4, 4.6}, {4.6, 5.4, 5.4, 4.6, 4.6}, {}, {5}}});
    COrbalDatasetInfo b = ShapeInfo(second);
    ASSERT_EQ(algos.BuildingsCreateByTin(m.modelIni, m.mesh, 1, 0, 0, 0.0, b, "", 2.0, 0), 1);
    double z = 0;
    EXPECT_TRUE(m.mesh.TinEvaluate(MESH_TIN, 5, 5, &z));
    EXPECT_NEAR(z, 32.0, 1e-9);
    EXPECT_TRUE(m.mesh.TinEvaluate(MESH_TIN, 4.3, 4.3, &z));
    EXPECT_NEAR(z, 30.0, 1e-9);
    ExpectNoTmpShapefile(m.folder / "m");
}

// Street corners of a straight street along +x from (x0, y) of length
// about 10 in count quads of width w: the second sampling runs over the
// first's span, which ends a hundred-thousandth of a step short.
std::vector<std::pair<double, double>> Corners(double x0, double y, double w, int count)
{
    const double span = 10.0 - 1e-5;
    const double step = span / count;
    std::vector<std::pair<double, double>> out;
    for (int i = 0; i <= count; ++i) {
        const double s = i < count ? i * step : span - step * 1e-5;
        out.push_back({x0 + s, y + w / 2});
        out.push_back({x0 + s, y - w / 2});
    }
    return out;
}

TEST(Streets, QuadsFollowTheWidthAndSkipWhatHasNone)
{
  // The second street at rows whose outline runs on or right beside the
  // model's vertices and sides.
  for (const double y2 : {15.9, 15.3, 15.0, 12.5}) {
    SCOPED_TRACE("second street at y " + std::to_string(y2));
    Model m(tintest::TestFolder());
    CGeometricAlgos algos;
    // Own heights 12, taken as they are: flat profiles of length 10. The
    // first source's second street is too short to sample; the second
    // source is one feature of two parts, and as ids count parts its second
    // part has no width.
    const std::string first = WriteShape(m.folder, "s1.shp", SHP_POLYLINE_Z,
                                         {{{2.2, 12.2}, {5.3, 5.3}, {12, 12}, {2}},
                                          {{16.0, 16.2}, {3.0, 3.1}, {12, 12}, {2}}});
    COrbalDatasetInfo info1 = ShapeInfo(first);
    ASSERT_EQ(algos.StreetsCreateByTin(m.modelIni, m.mesh, MESH_TIN, 0.0, 1.0, 1, info1, "", 4.0), 1);
    const std::string second = WriteShape(m.folder, "s2.shp", SHP_POLYLINE_Z,
                                          {{{2.2, 12.2, 3.1, 8.1}, {y2, y2, 18.2, 18.2}, {12, 12, 12, 12}, {2, 2}}});
    COrbalDatasetInfo info2 = ShapeInfo(second);
    ASSERT_EQ(algos.StreetsCreateByTin(m.modelIni, m.mesh, MESH_TIN, 0.0, 1.0, 1, info2, "", 2.0), 1);
    ASSERT_TRUE(m.mesh.TinIsOpen());
    const std::vector<CPoint3D> pts = LevelPoints(m.folder, ".tin");
    const struct {
        double y, w;
        int quads;
    } expected[] = {{5.3, 4.0, 3}, {y2, 2.0, 5}};
    for (const auto& e : expected) {
        SCOPED_TRACE("width " + std::to_string(e.w));
        for (const auto& [x, y] : Corners(2.2, e.y, e.w, e.quads)) {
            EXPECT_TRUE(HasVertex(pts, x, y, 1e-7)) << x << " " << y;
            double z = 0;
            EXPECT_TRUE(m.mesh.TinEvaluate(MESH_TIN, x, y, &z));
            EXPECT_NEAR(z, 12.0, 1e-9);
        }
        // Not one quad more or fewer: the corners those would have are
        // not there.
        for (int other : {e.quads - 1, e.quads + 1})
            for (const auto& [x, y] : Corners(2.2, e.y, e.w, other)) {
                bool shared = false;
                for (const auto& c : Corners(2.2, e.y, e.w, e.quads)) shared |= std::fabs(c.first - x) < 1e-3;
                // A side the insertion had to take in two halves has a
                // vertex at its middle.
                shared |= std::fabs(x - 7.2) < 1e-3;
                if (!shared) {
                    EXPECT_FALSE(HasVertex(pts, x, y, 1e-4)) << other << " quads: " << x << " " << y;
                }
            }
        double z = 0;
        EXPECT_TRUE(m.mesh.TinEvaluate(MESH_TIN, 7.0, e.y, &z));
        EXPECT_NEAR(z, 12.0, 1e-9);
    }
    // The street without a width and the short one left the terrain as it was.
    for (auto [x, y] : {std::pair{5.0, 18.2}, {16.1, 3.05}}) {
        double z = 0;
        EXPECT_TRUE(m.mesh.TinEvaluate(MESH_TIN, x, y, &z));
        EXPECT_NEAR(z, tintest::PlaneZ(x, y), 1e-9) << x << " " << y;
    }
    for (const CPoint3D& p : pts) EXPECT_FALSE(p.y > 17 && p.y < 19.5 && p.x > 2.5 && p.x < 8.5 && p.z == 12.0);
    // Every vertex on a street, its outline included, stands on the
    // street's height.
    for (const auto& e : expected)
        for (const CPoint3D& p : pts)
            if (p.x >= 2.2 - 1e-9 && p.x <= 12.2 - 1e-5 - 1e-9 && std::fabs(p.y - e.y) <= e.w / 2 + 1e-9) {
                EXPECT_NEAR(p.z, 12.0, 1e-9) << p.x << " " << p.y;
            }
    ExpectNoTmpShapefile(m.folder / "m");
    ExpectFilesFinite(m.folder / "m");
  }
}

// A width field of the shapefile's table, read feature by feature where
// the fast reader gives no whole column; a feature without a value is no
// street.
TEST(Streets, WidthFromTheTableField)
{
    Model m(tintest::TestFolder());
    CGeometricAlgos algos;
    const std::string path = WriteShape(m.folder, "w.shp", SHP_POLYLINE_Z,
                                        {{{2.2, 12.2}, {5.3, 5.3}, {12, 12}, {2}},
                                         {{2.2, 12.2}, {15.3, 15.3}, {12, 12}, {2}}},
                                        "W", {3.0, std::nullopt});
    COrbalDatasetInfo info = ShapeInfo(path);
    ASSERT_EQ(algos.StreetsCreateByTin(m.modelIni, m.mesh, MESH_TIN, 0.0, 1.0, 1, info, "W", 0.0), 1);
    ASSERT_TRUE(m.mesh.TinIsOpen());
    double z = 0;
    for (double y : {5.3, 6.7, 3.9}) {
        EXPECT_TRUE(m.mesh.TinEvaluate(MESH_TIN, 7.0, y, &z));
        EXPECT_NEAR(z, 12.0, 1e-9) << y;
    }
    // Beyond the half width, and along the feature without a width, the
    // terrain stays.
    EXPECT_TRUE(m.mesh.TinEvaluate(MESH_TIN, 7.0, 9.0, &z));
    EXPECT_NEAR(z, tintest::PlaneZ(7.0, 9.0), 1e-9);
    EXPECT_TRUE(m.mesh.TinEvaluate(MESH_TIN, 7.0, 15.3, &z));
    EXPECT_NEAR(z, tintest::PlaneZ(7.0, 15.3), 1e-9);
    ExpectNoTmpShapefile(m.folder / "m");
}

TEST(Streets, ProfileFilterDropsABumpAndKeepsThreeSamples)
{
    // A bump of 8 in the middle of a street whose ends stand at 12: with no
    // tolerance every interior sample stands off its neighbours' line, the
    // ends remain and get their midpoint back, and the surface runs flat;
    // with a wide tolerance the bump stays.
    const struct {
        double tolerance;
        bool flat;
    } cases[] = {{0.0, true}, {1000.0, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.tolerance);
        Model m(tintest::TestFolder());
        const std::string path =
            WriteShape(m.folder, "s.shp", SHP_POLYLINE_Z, {{{2.2, 7.2, 12.2}, {5.3, 5.3, 5.3}, {12, 20, 12}, {3}}});
        COrbalDatasetInfo info = ShapeInfo(path);
        CGeometricAlgos algos;
        ASSERT_EQ(algos.StreetsCreateByTin(m.modelIni, m.mesh, MESH_TIN, 0.0, k.tolerance, 1, info, "", 4.0), 1);
        double z = 0;
        EXPECT_TRUE(m.mesh.TinEvaluate(MESH_TIN, 7.2, 5.3, &z));
        if (k.flat) {
            // The last sample stands a hair before the end, up the bump.
            EXPECT_NEAR(z, 12.0, 1e-4);
        } else {
            EXPECT_GT(z, 15.0);
        }
        ExpectNoTmpShapefile(m.folder / "m");
    }
}

TEST(Streets, OutlineCutOnLevelOneWithADefaultWidth)
{
    Model m(tintest::TestFolder());
    // Heights from the terrain: a street across both columns of elements.
    const std::string path = WriteShape(m.folder, "s.shp", SHP_POLYLINE, {{{3.2, 16.2}, {11.3, 11.3}, {}, {2}}});
    COrbalDatasetInfo info = ShapeInfo(path);
    const auto before = Snapshot(m.folder / "m");
    CGeometricAlgos algos;
    ASSERT_EQ(algos.StreetsCreateByTin(m.modelIni, m.mesh, MESH_TS1, 0.5, 1.0, 0, info, "", 2.0), 1);
    const auto after = Snapshot(m.folder / "m");
    for (auto [c, r] : kElements) {
        const std::string stem = "El_" + std::to_string(c) + "_" + std::to_string(r);
        EXPECT_EQ(after.at(stem + ".tin"), before.at(stem + ".tin"));
    }
    const std::vector<CPoint3D> pts = LevelPoints(m.folder, ".ts1");
    // The outline half a unit beside the street's sides, at terrain height.
    int outline = 0;
    for (const CPoint3D& p : pts)
        if (std::fabs(p.y - (11.3 + 1.0 + 0.5)) < 1e-6 || std::fabs(p.y - (11.3 - 1.0 - 0.5)) < 1e-6) {
            ++outline;
            EXPECT_NEAR(p.z, tintest::PlaneZ(p.x, p.y), 1e-9);
        }
    EXPECT_GE(outline, 4);
    // On the street the surface follows its ends' levelled profile, close to
    // the terrain along the line.
    double z = 0;
    EXPECT_TRUE(m.mesh.TinEvaluate(MESH_TS1, 9.0, 11.3, &z));
    EXPECT_NEAR(z, tintest::PlaneZ(9.0, 11.3), 0.05);
    ExpectNoTmpShapefile(m.folder / "m");
    ExpectFilesFinite(m.folder / "m");
}

TEST(Streets, CasesThatChangeNothing)
{
    const Feature straight{{2.2, 12.2}, {5.3, 5.3}, {}, {2}};
    struct Case {
        const char* name;
        std::vector<Feature> streets;
        int level;
        const char* widthField;
        double defaultWidth;
        int result;
    } cases[] = {
        {"no width at all", {straight}, 0, "", 0.0, 0},
        {"a width field without values", {straight}, 0, "W", 2.0, 0},
        {"only short streets", {{{3, 3.2}, {3, 3.2}, {}, {2}}, {{13, 13.3}, {3, 3}, {}, {2}}}, 0, "", 2.0, 0},
        {"level 7", {straight}, 7, "", 2.0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Model m(tintest::TestFolder());
        const std::string path = WriteShape(m.folder, "s.shp", SHP_POLYLINE, k.streets, "W");
        COrbalDatasetInfo info = ShapeInfo(path);
        const auto before = Snapshot(m.folder / "m");
        CGeometricAlgos algos;
        EXPECT_EQ(algos.StreetsCreateByTin(m.modelIni, m.mesh, static_cast<MeshType>(k.level), 1.0, 1.0, 0, info,
                                           k.widthField, k.defaultWidth),
                  k.result);
        EXPECT_EQ(Snapshot(m.folder / "m"), before);
        EXPECT_TRUE(m.mesh.TinIsOpen());
        ExpectNoTmpShapefile(m.folder / "m");
    }
    {
        SCOPED_TRACE("a polygon source");
        Model m(tintest::TestFolder());
        const std::string path = WriteShape(m.folder, "p.shp", SHP_POLYGON, {kSquare});
        COrbalDatasetInfo info = ShapeInfo(path);
        CGeometricAlgos algos;
        EXPECT_EQ(algos.StreetsCreateByTin(m.modelIni, m.mesh, MESH_TIN, 1.0, 1.0, 0, info, "", 2.0), 0);
    }
}

}  // namespace
