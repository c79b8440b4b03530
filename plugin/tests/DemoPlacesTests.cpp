// The places the control ships against the demo territory: every town of
// its gazetteer, every area the search can fly to and every place name of
// the municipalities' archives stands on the island's land, as the demo's
// own terrain files give it once the viewer's model loading has read them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "DataFiles.h"
#include "DemoModel.h"
#include "DemoTerritory.h"
#include "DlgPlaceNames.h"
#include "PluginTestSupport.h"
#include "PositionLocator.h"
#include "Server.h"
#include "scene/Model.h"
#include "scene/ModelInfo.h"
#include "scene/ModelStructBase.h"
#include "SceneExtents.h"
#include "tests/TestTerritory.h"

namespace fs = std::filesystem;
using namespace demoterritory;

namespace {

// The detailed models of the demo territory, loaded from its files the way
// the viewer loads them, asked for the heights of their tiles.
class DemoGround {
public:
    bool Load(const fs::path& territory, const CDemoTerrain& t, std::string* error)
    {
        CServer server;
        const std::string base = (territory / "Demo").string();
        if (!server.Connect(base.c_str(), nullptr)) {
            *error = "cannot reach " + base;
            return false;
        }
        CSceneExtents scene;
        scene.SetExtents(kOriginX, kOriginY, 0, kOriginX + kColumns * kTileSize, kOriginY + kRows * kTileSize,
                         t.MaximumHeight());
        scene.Calculate();
        for (int i = 0; i < kColumns; ++i)
            for (int j = 0; j < kRows; ++j) {
                if (!t.IsDetailedTile(i, j)) continue;
                const ModelPlan plan = DemoModelPlan(t, i, j);
                auto model = std::make_unique<CModel>(plan.name.c_str(), nullptr);
                model->m_bShow.exchange(1);
                CModelInfo info;
                CModelStructBase structure;
                std::string step;
                if (!PlayHighResolutionSequence(nullptr, *model, server, scene, info, structure, &step)) {
                    *error = plan.name + ": " + step;
                    return false;
                }
                m_models[{i, j}] = std::move(model);
            }
        return !m_models.empty();
    }
    // The lowest and highest ground of the finest tile holding (x, y); false
    // where no detailed model covers the point (the open sea).
    bool Range(double x, double y, double& low, double& high) const
    {
        const int i = int(std::floor((x - kOriginX) / kTileSize)), j = int(std::floor((y - kOriginY) / kTileSize));
        const auto it = m_models.find({i, j});
        if (it == m_models.end()) return false;
        CModel& m = *it->second;
        low = m.m_Tin.TinEvaluate(x, y, -1, &m);
        high = m.m_Tin.TinEvaluate(x, y, 1, &m);
        return low > -1000;
    }

private:
    std::map<std::pair<int, int>, std::unique_ptr<CModel>> m_models;
};

}  // namespace

TEST(DemoPlaces, EveryTownAreaAndPlaceNameStandsOnTheIslandsLand)
{
    TestApp();
    const Parameters p;
    std::string error;
    const fs::path territory = demoterritory::testing::SharedTerritory(p, &error);
    ASSERT_FALSE(territory.empty()) << error;
    const CDemoTerrain island(p);
    DemoGround ground;
    ASSERT_TRUE(ground.Load(territory, island, &error)) << error;
    // The lowest ground of the finest tile above the sea: no part of the
    // ground the viewer draws round the place is water.
    auto onLand = [&](double x, double y, double z, const std::string& what) {
        double low = 0, high = 0;
        if (!ground.Range(x, y, low, high)) {
            ADD_FAILURE() << what << " at " << x << ", " << y << " is off every detailed model";
            return false;
        }
        EXPECT_GT(low, 0.0) << what << " at " << x << ", " << y;
        if (z >= 0) {
            // The recorded height is the ground's there: within the tile's
            // range, which its samples give, so a point between samples on
            // a ridge may stand a little above it.
            EXPECT_GE(z, low - 2) << what;
            EXPECT_LE(z, high + 2) << what;
        }
        return low > 0;
    };

    // The product data as a fresh data folder receives it.
    const fs::path data = fs::temp_directory_path() / ("demoplaces_" + std::to_string(::getpid()));
    fs::remove_all(data);
    fs::create_directories(data);
    const plugin::DataFilePaths files = plugin::PrepareDataFiles(data.c_str());
    plugin::Gazetteer g;
    ASSERT_TRUE(plugin::LoadGazetteer(files.gazetteer, g, {}));
    std::vector<plugin::CMunicipalPolygon> municipalities;
    ASSERT_TRUE(plugin::ReadMunicipalBoundaries(files.boundaries, municipalities));
    ASSERT_GE(municipalities.size(), 8u);

    ASSERT_EQ(g.towns.size(), 8000u);
    int landed = 0;
    std::map<std::string, std::set<int>> polygonsOfCode;
    std::vector<int> townsIn(municipalities.size());
    for (const auto& t : g.towns) {
        landed += onLand(t.x, t.y, t.z, t.name);
        const int m = plugin::FindMunicipality(municipalities, t.x, t.y);
        ASSERT_GE(m, 0) << t.name << " lies in no municipality";
        ++townsIn[size_t(m)];
        polygonsOfCode[t.codistat].insert(m);
    }
    EXPECT_EQ(landed, 8000);
    // Spread over every municipality, each code the code of one of them.
    for (size_t m = 0; m < municipalities.size(); ++m)
        EXPECT_GT(townsIn[m], 8000 / int(municipalities.size()) / 4) << municipalities[m].municipality;
    EXPECT_EQ(polygonsOfCode.size(), municipalities.size());
    for (const auto& [code, polygons] : polygonsOfCode) EXPECT_EQ(polygons.size(), 1u) << code;

    // The search's areas (regions, provinces, postal codes) fly to the
    // middle of their towns: land as well.
    ASSERT_GT(g.extents.size(), 20u);
    for (const auto& [key, e] : g.extents) onLand((e.xmin + e.xmax) / 2, (e.ymin + e.ymax) / 2, -1, key);

    // Each municipality's archive beside the model, read as the place-name
    // dialog reads it: names of its own land.
    for (const auto& [code, polygons] : polygonsOfCode) {
        const fs::path zip = territory / "Demo" / "Toponimi" / (code + ".zip");
        std::ifstream in(zip, std::ios::binary);
        ASSERT_TRUE(in) << zip;
        CByteArray bytes;
        bytes.vec().assign(std::istreambuf_iterator<char>(in), {});
        std::string text;
        ASSERT_TRUE(ReadPlaceNamesEntry(bytes, code.c_str(), &text)) << zip;
        const std::vector<CPlaceName> names = ParsePlaceNames(text.data(), text.size());
        EXPECT_GE(names.size(), 20u) << code;
        std::set<int> groups;
        for (const CPlaceName& n : names) {
            onLand(n.X, n.Y, n.Z, static_cast<const char*>(n.name));
            EXPECT_EQ(plugin::FindMunicipality(municipalities, n.X, n.Y), *polygons.begin()) << n.name;
            EXPECT_STRNE(PlaceCategoryName(n.category), "") << n.name;
            groups.insert(n.group);
        }
        EXPECT_EQ(groups, (std::set<int>{1, 2, 3, 4})) << code << ": every group of the dialog's switches";
    }
    fs::remove_all(data);
}
