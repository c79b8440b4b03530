// Files written by the terrain library's graphics generator load into an
// object list: a wood and a drape level file, objects counted by kind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <typeinfo>

#include "../../../tin/tests/CalculatorTestSupport.h"
#include "../../../tin/tests/TinTestSupport.h"
#include "GeometricAlgos.h"
#include "GraphicObjectList.h"
#include "SceneExtents.h"
#include "LinesGl.h"
#include "TriSetGl.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, int> CountKinds(const CGraphicObjectList& list)
{
    std::map<std::string, int> kinds;
    for (int i = 0; i < list.GetCount(); ++i) {
        const CGraphicObject* o = list.GetAt(i);
        if (o->IsColor()) ++kinds["color"];
        else if (o->IsTexture()) ++kinds["texture"];
        else if (dynamic_cast<const CTriSetGl*>(o)) ++kinds["triset"];
        else if (dynamic_cast<const CLinesGl*>(o)) ++kinds["lines"];
    }
    return kinds;
}

TEST(GeneratedGraphics, WoodAndDrapeFilesLoadIntoTheObjectList)
{
    const fs::path folder = fs::temp_directory_path() / ("generated_gra_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    calctest::GridModelSpec spec;
    const fs::path ini = calctest::MakeGridModel(folder, "model", spec, [](double x, double y) { return x + y; });
    CTinMesh mesh;
    calctest::OpenModel model;
    ASSERT_TRUE(model.Open(mesh, ini));
    tintest::WriteText(folder / "leaf.png", "image");

    COrbalDatasetInfo points = calctest::ShapeInfo(calctest::WriteShape(
        folder / "p.shp", SHP_POINT, {calctest::Field("ID", 3)},
        {{{1}, {1}, {1}, {COleVariant(1L)}}, {{2}, {3}, {1}, {COleVariant(2L)}}}));
    CGeometricAlgos g;
    ASSERT_EQ(g.GraphicsCreateWood(mesh, MESH_TIN, folder.c_str(), points, "wood", 4, 1, 5, (folder / "leaf.png").c_str(),
                                   0, 0, 0, 0, "", "", ""),
              1);
    calctest::ShapeFeature square;
    calctest::AddRing(square, {{2.5, 2.5}, {2.5, 6.5}, {6.5, 6.5}, {6.5, 2.5}});
    square.values = {COleVariant(1L)};
    COrbalDatasetInfo polygons = calctest::ShapeInfo(
        calctest::WriteShape(folder / "a.shp", SHP_POLYGON, {calctest::Field("ID", 3)}, {square}));
    ASSERT_EQ(g.DrapeCreate(mesh, folder.c_str(), polygons, 1, 0, 0, "drape", 1, 0, 200, 0, 0, 255, 1, 1, 0, nullptr,
                            0, 0, 0, 255, "", 0, 0, ""),
              1);

    CSceneExtents ext;
    ext.SetExtents(0, 0, 0, 20, 20, 40);
    ext.Calculate();
    {
        CGraphicObjectList list;
        ASSERT_TRUE(list.Load(nullptr, (folder / "wood.gra").c_str(), &ext, nullptr, nullptr, 0));
        const auto kinds = CountKinds(list);
        // The plants themselves are drawn by their own theme.
        EXPECT_EQ(kinds.count("texture") ? kinds.at("texture") : 0, 2);
        EXPECT_EQ(kinds.count("triset"), 0u);
    }
    {
        CGraphicObjectList list;
        ASSERT_TRUE(list.Load(nullptr, (folder / "drape" / "El_0_0.vec").c_str(), &ext, nullptr, nullptr, 0));
        const auto kinds = CountKinds(list);
        EXPECT_EQ(kinds.at("color"), 3);  // the list's default colour, outline, fill
        EXPECT_EQ(kinds.at("lines"), 1);
        EXPECT_EQ(kinds.at("triset"), 1);
    }
    fs::remove_all(folder);
}

}  // namespace
