// The places of the demo island: its municipalities (four inner quarters
// round the centre and eight outer sectors reaching past the coast), the
// towns of the control's gazetteer and the place names each municipality
// publishes as "Toponimi/<code>.zip". Every point lies on the island's
// land, far enough in from the coast that the ground of every mesh level
// around it is above the sea. The same seed always gives the same places,
// so the gazetteer built into the control and the archives the generator
// writes agree.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "DemoTerritory.h"

namespace demoterritory {

struct DemoMunicipality {
    std::string code;  // the municipality's statistics code, digits only
    std::string name;
    int region = 0;    // index into DemoRegionName
    int province = 0;  // index into DemoProvinceName of the region
    std::vector<std::pair<double, double>> outline;  // closed by its first point
};

struct DemoTown {
    std::string name;
    double x = 0, y = 0, z = 0, zmax = 0;
    int inhabitants = 0;
    int municipality = 0;
};

struct DemoPlaceName {
    double x = 0, y = 0, z = 0;
    int group = 0;     // 1 settlements, 2 other, 3 nature, 4 water
    int category = 0;  // 1-112
    std::string name;
};

// The gazetteer's number of towns.
constexpr int kDemoTowns = 8000;
// How far in from the coast every place lies, metres: two cells of the
// coarse grid, so that no mesh level draws sea under a place.
constexpr double kCoastMargin = 400.0;

const char* DemoRegionName(int region);
// nullptr past the region's last province.
const char* DemoProvinceName(int region, int province);

std::vector<DemoMunicipality> DemoMunicipalities(const CDemoTerrain& t);
// The municipality holding (x, y), -1 off the island's municipalities.
int DemoMunicipalityAt(const CDemoTerrain& t, double x, double y);
// True where a place may stand: inside the coast margin.
bool IsDemoPlaceGround(const CDemoTerrain& t, double x, double y);

std::vector<DemoTown> DemoTowns(const CDemoTerrain& t, int count = kDemoTowns);
// The place names published for a municipality.
std::vector<DemoPlaceName> DemoPlaceNames(const CDemoTerrain& t, int municipality);
// The archive's only entry "<code>.txt": two lines per place, its
// coordinates, group and category, then its name.
std::string DemoPlaceNamesText(const std::vector<DemoPlaceName>& names);
// Writes "<folder>/<code>.zip" for every municipality; FALSE with the reason.
bool WriteDemoPlaceNameArchives(const std::string& folder, const CDemoTerrain& t, std::string* error);

}  // namespace demoterritory
