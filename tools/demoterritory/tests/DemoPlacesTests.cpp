// The places of a demo island of any size: towns and place names on the
// ground inside the coast margin, each place name in its own municipality,
// the same island always giving the same places, and an archive folder
// that cannot be made reported with its path.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "DemoPlaces.h"

namespace fs = std::filesystem;
using namespace demoterritory;

TEST(DemoPlaces, IslandsOfEverySizeKeepTheirPlacesOnTheGroundOfTheirMunicipality)
{
    for (const Parameters p : {Parameters{1, 4000}, Parameters{3, 1200}, Parameters{7, 2500}}) {
        const CDemoTerrain t(p);
        const auto municipalities = DemoMunicipalities(t);
        ASSERT_EQ(municipalities.size(), 12u);
        std::set<std::string> codes;
        for (const auto& m : municipalities) {
            codes.insert(m.code);
            EXPECT_NE(DemoProvinceName(m.region, m.province), nullptr) << m.name;
            EXPECT_LT(m.name.size(), 29u) << "the boundary file's name field";
        }
        EXPECT_EQ(codes.size(), 12u);
        const auto towns = DemoTowns(t, 2000);
        ASSERT_EQ(towns.size(), 2000u) << p.radius;
        std::vector<int> per(12);
        std::set<std::string> names;
        for (const auto& town : towns) {
            ASSERT_TRUE(IsDemoPlaceGround(t, town.x, town.y)) << town.name;
            EXPECT_GT(t.Height(town.x, town.y), 1.0);
            EXPECT_GE(town.zmax, town.z);
            ASSERT_EQ(DemoMunicipalityAt(t, town.x, town.y), town.municipality);
            ++per[size_t(town.municipality)];
            names.insert(town.name);
        }
        EXPECT_EQ(names.size(), towns.size()) << "every town's name its own";
        for (int m = 0; m < 12; ++m) {
            EXPECT_GT(per[size_t(m)], 2000 / 12 / 4) << m;
            const auto places = DemoPlaceNames(t, m);
            EXPECT_EQ(places.size(), 60u) << m;
            for (const auto& n : places) {
                ASSERT_TRUE(IsDemoPlaceGround(t, n.x, n.y)) << n.name;
                ASSERT_EQ(DemoMunicipalityAt(t, n.x, n.y), m) << n.name;
            }
        }
        // Made again, the same: the control's gazetteer and the generator's
        // archives are made apart and must agree.
        const auto again = DemoTowns(t, 2000);
        for (size_t i = 0; i < towns.size(); i += 97) {
            EXPECT_EQ(again[i].name, towns[i].name);
            EXPECT_EQ(again[i].x, towns[i].x);
        }
        EXPECT_EQ(DemoPlaceNamesText(DemoPlaceNames(t, 5)), DemoPlaceNamesText(DemoPlaceNames(t, 5)));
    }
}

TEST(DemoPlaces, ArchivesGoIntoTheirFolderAndAFolderInTheWayIsNamed)
{
    const fs::path dir = fs::temp_directory_path() / ("demoplaces_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const CDemoTerrain t({1, 4000});
    std::string error;
    ASSERT_TRUE(WriteDemoPlaceNameArchives((dir / "Toponimi").string(), t, &error)) << error;
    int archives = 0;
    for (const auto& e : fs::directory_iterator(dir / "Toponimi")) archives += e.path().extension() == ".zip";
    EXPECT_EQ(archives, 12);
    // A file where the folder should be.
    { std::ofstream(dir / "occupato") << "x"; }
    error.clear();
    EXPECT_FALSE(WriteDemoPlaceNameArchives((dir / "occupato").string(), t, &error));
    EXPECT_NE(error.find((dir / "occupato").string()), std::string::npos) << error;
    fs::remove_all(dir);
}
