// The demo territory: a seeded island on the coarse terrain grid, written as
// a project (project file, super-model description, cell drapes) that the
// viewer loads like any other. The height field is a seeded fractal function
// sampled where the files need it: along the tiles' sides, at their inner
// points and on each drape's pixel grid.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace demoterritory {

// Bumped whenever the files written change, so an older territory is made
// again.
constexpr int kGeneratorVersion = 6;

constexpr double kOriginX = 600000.0;
constexpr double kOriginY = 3930000.0;
constexpr double kTileSize = 900.0;
constexpr double kCoarseSpacing = 150.0;
constexpr double kFineSpacing = 1.0;
constexpr int kFineSamples = 901;
constexpr int kColumns = 29;
constexpr int kRows = 37;
constexpr int kDrapeSide = 256;

struct Parameters {
    uint32_t seed = 1;
    // Island radius in metres; the island stays inside the outer ring of tiles.
    double radius = 4000.0;
};

// The text of the version stamp of a territory made with these parameters.
std::string StampText(const Parameters& p);
// FALSE (with the reason) when the radius leaves no island or reaches the
// outer ring of tiles.
bool CheckParameters(const Parameters& p, std::string* error);

class CDemoTerrain {
public:
    explicit CDemoTerrain(const Parameters& p);

    // Height in metres; exactly 0 at the island's radius and beyond.
    double Height(double x, double y) const;
    double CentreX() const { return m_cx; }
    double CentreY() const { return m_cy; }
    double Radius() const { return m_radius; }
    double MaximumHeight() const { return m_maxHeight; }
    // A tile is detailed when its closed cell reaches into the island.
    bool IsDetailedTile(int column, int row) const;
    // The tile's drape: side x side red, green, blue, the first row north
    // (the hill shade drawn at that pixel size).
    std::vector<uint8_t> DrapePixels(int column, int row, int side = kDrapeSide) const;
    // The sea drape's one colour.
    std::array<uint8_t, 3> SeaColour() const;
    // The highest point of a 10 m grid over the island.
    void HighestPoint(double& x, double& y, double& z) const;

private:
    double Noise(double x, double y) const;
    double Lattice(int64_t i, int64_t j, int octave) const;

    uint32_t m_seed;
    double m_radius, m_cx, m_cy, m_maxHeight;
    // Each octave's turn of its lattice, as cosine and sine.
    std::array<double, 6> m_cos{}, m_sin{};
};

// The project's start view: over the island's southern slopes (a fifth of
// the radius in from the coast), 50 m above the height no point of the
// island reaches, heading north with the camera 20 degrees down.
void StartView(const CDemoTerrain& t, double& x, double& y, double& z, double& cameraV);

// Writes the territory into folder (made anew beside it and renamed into
// place) unless the folder's stamp already matches; reused is set when it
// did. FALSE with the reason on failure, leaving no half territory; a folder
// in the way that holds no stamp is never replaced.
bool Generate(const std::string& folder, const Parameters& p, bool* reused, std::string* error);

// The drape theme of the detailed models.
constexpr const char* kDemoDrapeTheme = "ZE2000";
// Pixels along the side of a tile's ".bin" picture: 256 for the level-4
// tile (3.5 m a pixel), 128 for a level-3 tile (1.76 m), 8, 16, 32 and 64
// for the levels 0 to 3 of a base tile (7 m to 0.88 m), the sizes the
// viewer's choice of a level by projected area expects of a model whose
// largest texture is 256 pixels. The levels 4 and 5 (the two finest, with
// which the viewer draws a base tile's finest mesh) are the level-3 picture
// again, linked to it, so that their pixels cost nothing to make.
constexpr int kBaseBinLevels = 6;
constexpr int kBaseBinPictures = 4;
int TileBinSide(int level, int textureLevel = 0);
// The side of the drape of the cell whose squares a level's pictures are.
int TileBinDrapeSide(int level, int textureLevel = 0);
// The ".bin" picture of a detailed model's tile below the territory's "Demo"
// folder, '/' separated: level 4 and 3 by the tile's indices, any other
// level a base tile's picture of textureLevel.
std::string TileBinPath(int column, int row, int level, int i, int j, int textureLevel = 0);
// The square of the cell's drape of side TileBinDrapeSide (first row north) a
// tile's picture covers.
void TileBinSquare(int level, int i, int j, int& column0, int& row0, int& side, int textureLevel = 0);

// The project template a viewer host keeps in its data folder: the project
// file without server keys as "XXX.p3d" and its model folder "XXX/Model"
// (the super-model description "Demo.smq" and its drapes), written into
// folder.
bool WriteProjectTemplate(const std::string& folder, const Parameters& p, std::string* error);

// Names inside the territory folder.
constexpr const char* kProjectFile = "Demo.p3d";
constexpr const char* kStampFile = "DemoTerritory.version";

}  // namespace demoterritory
