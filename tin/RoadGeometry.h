// Motorway geometry shared by the road generator's stages: road codes, the
// section records with their axis and edges, offset lines, the height
// profile filter, the joints between sections, the segment walk that turns
// sections into object lists, and the writing of those lists.
#pragma once

#include <functional>
#include <vector>

#include "CString.h"
#include "Collections.h"
#include "Point3D.h"
#include "TinExport.h"

class CGraphicsFileWriter;

// Every height taken from the terrain model is raised by this much.
inline constexpr double kRoadClearance = 1.5;
// Two points are the same when both coordinate differences are below this.
inline constexpr double kRoadCoincidence = 1e-5;
// Smallest rise the dip filter makes.
inline constexpr double kRoadDipTolerance = 0.0001;

enum RoadFamily {
    ROAD_NONE = 0,       // nothing drawn
    ROAD_CARRIAGEWAY,    // "A": four lanes, both edges
    ROAD_LEFT,           // "DSX": two lanes left of the line
    ROAD_RIGHT,          // "DDX": two lanes right of the line
    ROAD_TOLL,           // "C": toll plaza
    ROAD_WIDENING_START, // "A SI"
    ROAD_WIDENING_END,   // "A SF"
    ROAD_EXIT,           // "C U SX", "C U DX"
    ROAD_ENTRY,          // "C I SX", "C I DX"
};

enum RoadKind {
    ROAD_AT_GRADE = 0,
    ROAD_EMBANKMENT,       // R
    ROAD_VIADUCT,          // V
    ROAD_TUNNEL,           // G, cut and cover
    ROAD_NATURAL_TUNNEL,   // GN
};

struct RoadCode {
    RoadFamily family = ROAD_NONE;
    RoadKind kind = ROAD_AT_GRADE;
    bool IsLane() const { return family == ROAD_EXIT || family == ROAD_ENTRY; }
    bool IsWidening() const { return family == ROAD_WIDENING_START || family == ROAD_WIDENING_END; }
    bool IsTunnel() const { return kind == ROAD_TUNNEL || kind == ROAD_NATURAL_TUNNEL; }
};

// Case-insensitive; unknown codes (and "A U R") are ROAD_NONE.
QZTIN2_API RoadCode RoadClassify(const char* code);

// One road section: its smoothed axis with heights and the carriageway
// edges across from each axis vertex (empty when the code builds none).
struct QZTIN2_API RoadSection {
    CString code;
    CArray<double> axisX, axisY, axisZ;
    CArray<double> leftX, leftY, leftZ;
    CArray<double> rightX, rightY, rightZ;
    CUIntArray parts;

    int Count() const { return axisX.GetSize(); }
    bool HasLeft() const { return leftX.GetSize() > 0; }
    bool HasRight() const { return rightX.GetSize() > 0; }
};

// The polyline offset by d (positive to the right of travel), mitred at the
// interior vertices; Z is copied. Fewer than 2 vertices: outputs untouched.
// Where a mitre has no direction (repeated vertices, a line doubling back)
// the vertex moves along the normal of a neighbouring segment, or stays.
QZTIN2_API void OffsetPolyline(const CArray<double>& X, const CArray<double>& Y, const CArray<double>& Z, double d,
                               CArray<double>& outX, CArray<double>& outY, CArray<double>& outZ);

// Raises interior heights to the mean of their neighbours, pass after pass,
// while the mean is above by more than the dip tolerance (and, with
// `strict`, by more than the coincidence tolerance). Answers whether
// anything changed.
QZTIN2_API bool RoadFillDips(CArray<double>& Z, bool strict);

// The spline factor of a line of n vertices and plan length L: the whole
// part of max(L / step / n, 1), plus 1.5. A step that gives no finite ratio
// counts as 1; the ratio is capped so that a line never asks for more than
// about a million vertices.
QZTIN2_API double RoadSplineFactor(double length, double step, int n);

// Terrain height at x, y; false where the model has none.
using RoadTerrain = std::function<bool(double x, double y, double& z)>;

// A section of the given code on the axis, with its edges at the distances
// of the code's family (width = one carriageway).
QZTIN2_API RoadSection RoadMakeSection(const char* code, const CArray<double>& X, const CArray<double>& Y,
                                       const CArray<double>& Z, double width);
// Raises sections (not tunnels) that run below terrain + clearance.
QZTIN2_API void RoadFitSections(std::vector<RoadSection>& sections, const RoadTerrain& terrain);
// Toll plazas and widenings take their neighbours' ends, lanes attach to
// widenings, ordinary sections are joined, carriageway ends are centred.
QZTIN2_API void RoadJoinSections(std::vector<RoadSection>& sections);

// The object lists, in the order they are written.
enum RoadList {
    ROAD_LIST_FOUR_LANE = 0,
    ROAD_LIST_TWO_LANE,
    ROAD_LIST_TOLL,
    ROAD_LIST_SIX_LANE,
    ROAD_LIST_ONE_LANE,
    ROAD_LIST_BARRIER,
    ROAD_LIST_PANEL,
    ROAD_LIST_POST,
    ROAD_LIST_MEDIAN_LOWER,
    ROAD_LIST_MEDIAN_UPPER,
    ROAD_LIST_EMBANKMENT,
    ROAD_LIST_BEAM,
    ROAD_LIST_DECK,
    ROAD_LIST_PIER_CAP,
    ROAD_LIST_PIER,
    ROAD_LIST_ARTIFICIAL_TUNNEL,
    ROAD_LIST_NATURAL_TUNNEL,
    ROAD_LIST_COUNT,
};

// Each object is its points: 2 a cylinder axis, 4 a face, 8 a box.
using RoadObject = std::vector<CPoint3D>;

struct QZTIN2_API RoadObjects {
    std::vector<RoadObject> lists[ROAD_LIST_COUNT];
    // Only objects whose every coordinate is finite are kept.
    void Add(RoadList list, RoadObject object);
};

struct QZTIN2_API RoadParameters {
    double roadWidth = 0, splineStep = 0;
    CString barrierTexture, panelTexture, postTexture, medianTexture;
    CString beamTexture, deckTexture, pierCapTexture, pierTexture;
    double barrierHeight = 0, barrierWidth = 0, panelHeight = 0, panelGap = 0, postRadius = 0;
    double medianHeight = 0, medianHalfBase = 0;
    int medianProfile = 0;
    double slopeAngle = 0, beamDepth = 0, beamWidth = 0, pierHalfWidth = 0;
    // Folder of the eight section images.
    CString textureFolder;
};

// The section image of the given name in the road texture folder.
QZTIN2_API CString RoadSectionTexture(const RoadParameters& p, const char* name);
// The road texture folder setting ("RoadTextureFolder" of the program ini),
// with the library's fixed folder as default.
QZTIN2_API CString RoadTextureFolder();

// Walks every segment of every section, in order, into the lists. The pier
// counter starts at 0 for the call.
QZTIN2_API void RoadWalkSections(const std::vector<RoadSection>& sections, const RoadParameters& p,
                                 const RoadTerrain& terrain, RoadObjects& objects);

// Appends the lists to the file (created with the binary magic when new)
// with their textures copied beside it; the result of closing, 0 when the
// file cannot be opened.
QZTIN2_API int RoadWriteObjects(const char* outputPath, const char* outputFolder, const RoadParameters& p,
                                const RoadObjects& objects);

// Copies an image into outputFolder's "Texture" folder unless the copy
// exists, and gives the copy's full path written with '/'. FALSE, nothing
// copied, when the image's last path component is empty, "." or "..".
QZTIN2_API BOOL RoadInstallTexture(const char* outputFolder, const char* path, CString& copyPath);
// The TEXTURE record naming the installed copy's full path (texturing off
// when the name could not be installed).
QZTIN2_API void RoadWriteTexture(CGraphicsFileWriter& writer, const char* outputFolder, const char* path,
                                 float repetitionsX, float repetitionsY);
// Whether the image names an existing file.
QZTIN2_API bool RoadImageExists(const char* path);
