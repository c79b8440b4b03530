// The detailed models of the demo territory and the test models of the
// viewer: the description texts, the tile meshes (points and TIN strip
// records), the high-resolution archive "<m>\<m>_Vec2.zip" and the finer
// meshes' archives of a model covering one square with a grid of 16 x 16
// base tiles per level-4 tile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace demoterritory {

struct ModelPlan {
    std::string name;           // "column_row"
    double x0 = 0, y0 = 0;      // south-west corner, world units
    double size = 900;          // side of the square, world units
    int ts4Side = 1;            // level-4 tiles along each side
    int samples = 5;            // mesh samples along a level-4 tile's side
    // Samples along the side of a level-3 tile, and of a base tile's TS2 and
    // TS1 meshes; 0 takes samples.
    int samplesTS3 = 0, samplesTS2 = 0, samplesTS1 = 0;
    double tinCellSize = 1.0;
    unsigned maxTextureDimension = 256;
    std::function<double(double, double)> height;  // null: flat 0
    // Which forms of the finer meshes are written: the children's archives
    // ("TS3/El_i_j.ZIP", "TS2/El_x_y.ZIP"), each child's own archive, or both.
    bool childrenArchives = true, childArchives = true;
};

struct ArchiveEntry {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Base tiles along one side.
inline int BaseSide(const ModelPlan& s) { return 16 * s.ts4Side; }
// Samples along a tile side of a mesh level (4, 3, 2 or 1).
int MeshSamples(const ModelPlan& s, int meshLevel);
// "[MODEL]" with TinCellSize and TinMaxTextureDimension.
std::string ModelDescriptionText(const ModelPlan& s);
// Section "ALL" and one "El_i_j" section per base tile.
std::string TinDescriptionText(const ModelPlan& s);
// The extent (xMin, yMin, zMin, xMax, yMax, zMax) of the square [x0, x1] x
// [y0, y1] over the model's heights, sampled on the finest mesh's grid so
// that it holds the points of every level.
void TileExtent(const ModelPlan& s, double x0, double y0, double x1, double y1, double e[6]);
// A mesh block of samples x samples points over the square: int32 count,
// the points as doubles, then the strip block written record by record
// through the terrain library's strip.
std::vector<uint8_t> TileMeshBlock(const ModelPlan& s, double x0, double y0, double x1, double y1);
std::vector<uint8_t> TileMeshBlock(const ModelPlan& s, double x0, double y0, double x1, double y1, int samples);
// The square of tile (i, j) at a level (4, 3, or 1 for base tiles).
void TileSquare(const ModelPlan& s, int level, int i, int j, double& x0, double& y0, double& x1, double& y1);
// A raw RGB texture buffer of one colour (level 0 header), side x side.
std::vector<uint8_t> ColourTexture(uint8_t r, uint8_t g, uint8_t b, int side);
// The entries of the archive: "<m>.M3D", "<m>.T3D", "<m>.IMD" (empty), one
// "El_i_j.TS4" per level-4 tile and one "X<i>Y<j>L4.TXC" texture each.
std::vector<ArchiveEntry> ModelArchiveEntries(const ModelPlan& s);
// The entries zipped (libzip) in memory; FALSE with the reason.
bool ZipBytes(const std::vector<ArchiveEntry>& entries, std::vector<uint8_t>& out, std::string* error);
// The entries zipped (libzip) into path; FALSE with the reason.
bool WriteZip(const std::string& path, const std::vector<ArchiveEntry>& entries, std::string* error);
// Writes "<folder>/<m>/<m>_Vec2.zip".
bool WriteModelArchive(const std::string& folder, const ModelPlan& s, std::string* error);

// One archive of the finer meshes, its path relative to the server's folder.
struct MeshArchive {
    std::string path;
    std::vector<ArchiveEntry> entries;
};
// The finer meshes of the model in both forms the tile loaders read, below
// "<m>/<m>/": per level-4 tile "TS3/El_i_j.ZIP" with an entry "EL_x_y.TS3"
// per level-3 child, per level-3 tile "El_x_y.TS3.ZIP" and "TS2/El_x_y.ZIP"
// (an entry "EL_x_y.TS2" per base child), per base tile "El_x_y.TS2.ZIP" and
// the finest mesh "El_x_y.TSI.ZIP".
std::vector<MeshArchive> TileMeshArchives(const ModelPlan& s);
// Writes them below folder. The finest mesh is always written; the forms as
// the plan says.
bool WriteTileMeshArchives(const std::string& folder, const ModelPlan& s, std::string* error);

}  // namespace demoterritory

class CModel;
class CServer;
class CThread;
class CSceneExtents;
class CModelInfo;
class CModelStructBase;

namespace demoterritory {

// Plays a detailed model's high-resolution sequence as the model manager
// does: start of the base download, download and read of the archive, the
// structure, the level-4 meshes, their copy, and the end (failed on any
// step). step names the step that failed ("" on success).
bool PlayHighResolutionSequence(CThread* thread, CModel& model, CServer& server, const CSceneExtents& scene,
                                CModelInfo& info, CModelStructBase& structure, std::string* step);
// Hands the meshes below one level-4 tile to its tiles as the tile managers
// do: the level-3 children's meshes (Lock, Copy, End), then each level-3
// tile's base children (Begin, Copy, End). FALSE when a hand-over was refused.
bool HandChildMeshes(const ModelPlan& s, CModel& model, const CSceneExtents& scene, int ts4Key);

}  // namespace demoterritory

namespace demoterritory {

class CDemoTerrain;

// The model of the detailed cell (column, row): named "column_row", over the
// cell's square, one level-4 tile of 16 x 16 base tiles, the terrain's heights.
ModelPlan DemoModelPlan(const CDemoTerrain& terrain, int column, int row);

// Reads every detailed model's archive of a territory folder and plays its
// high-resolution sequence to the end. played / total: models that reached
// the end / detailed models; FALSE with the first failure.
bool PlayDemoModels(const std::string& territoryFolder, const CDemoTerrain& terrain, int* played, int* total,
                    std::string* error);

}  // namespace demoterritory
