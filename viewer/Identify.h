// Selection picking: what the drawn objects register so that a hit in the
// OpenGL select buffer leads back to them, and the passes that find what
// lies under one pixel. Each drawable keeps its own CIdentifyEntry; CIdentify
// maps selection names to those entries, chooses the nearest hit and refines
// a hit on a terrain tile or a face to a point on it.
//
// Calling order: Prepare, the drawing (every pickable object calls
// RegisterObject right before its primitives), EndPick; then, for the chosen
// object, PickTerrainPoint, or BeginSelection / drawing with names of the
// caller / EndSelection cycles and PickDiPrecisione. Everything runs with the
// viewer's OpenGL context current (a compatibility context: GL_SELECT).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "CString.h"

using BOOL = int;

class CSceneExtents;
struct CVertexUV;
class CTriangle;

// What a theme tells about the objects it draws.
struct CIdentifyInfo {
    CString m_modelName;
    CString m_themeName;
    int m_type = 0;
};

// One pickable object: its theme's information and its key in the theme.
struct CIdentifyEntry {
    CIdentifyInfo* m_info = nullptr;
    int m_key = -1;
};

// Result classes of EndPick.
enum { IDENTIFY_NONE = 0, IDENTIFY_TERRAIN = 1, IDENTIFY_OBJECT = 2, IDENTIFY_LABEL = 3 };

class CIdentify {
public:
    // Words of the select buffer: four per hit record, so more than 250,000
    // hits overflow it and report nothing.
    static constexpr int kSelectBufferWords = 1000000;
    // Refinement steps at most of PickTerrainPoint and PickDiPrecisione; a
    // tolerance below float resolution would otherwise never be reached.
    static constexpr int kMaxRefinementSteps = 64;

    CIdentify();
    ~CIdentify();
    CIdentify(const CIdentify&) = delete;
    CIdentify& operator=(const CIdentify&) = delete;

    // The result class of a theme type: 1 terrain (1, 13, 14, 15), 2 object
    // (3, 5, 6, 7, 8, 12), 3 label (4), 0 for every other type.
    static int ClassOfType(int type);

    // Stores the pixel (window coordinates, y downward), renews the name
    // map, loads the given projection and modelview and runs BeginPick.
    BOOL Prepare(int x, int y, const float projection[16], const float modelview[16]);
    // FALSE for a negative pixel; else keeps the current matrices, enters
    // selection mode around the pixel and loads the pick matrix.
    BOOL BeginPick();
    // The 3 x 3 pixel pick matrix of (x, y) times the saved projection.
    void ComputePickMatrix(int x, int y);

    // Called right before an object draws its primitives: gives it the next
    // selection name (0 for the first object of a pass, then 1, 2, ...) and
    // loads that name. TRUE.
    BOOL RegisterObject(CIdentifyEntry* entry);

    // Leaves selection mode (always) and chooses the entry of the nearest hit:
    // at equal depth any object wins over a base terrain tile (type 1),
    // otherwise the first hit stays. Names not registered are skipped.
    // Outputs: empty names, type -1, key 0 when nothing is chosen. Answers
    // the class of the chosen entry's type, 0 without one.
    int EndPick(void* context, CString& name, CString& theme, int& type, int& key);

    // The point on the chosen terrain tile under the pixel, in world units:
    // the hit triangle, then its bounding rectangle split into quads on the
    // triangle's plane until both sides are at most the tolerance (at least
    // one split runs). Vertices: scene units. FALSE (x, y, z = 0) unless the
    // chosen entry is a terrain tile (1, 13, 14, 15) or nothing is hit.
    BOOL PickTerrainPoint(void* context, const CSceneExtents& extents, double tolerance, const CVertexUV* vertices,
                          int vertexCount, const CTriangle* triangles, int triangleCount, double& x, double& y,
                          double& z);
    // The same for any chosen entry except a base terrain tile.
    BOOL PickTerrainPointNonBase(void* context, const CSceneExtents& extents, double tolerance,
                                 const CVertexUV* vertices, int vertexCount, const CTriangle* triangles,
                                 int triangleCount, double& x, double& y, double& z);

    // Selection mode again around the same pixel, for names of the caller.
    // FALSE without a chosen entry.
    BOOL BeginSelection();
    // Leaves selection mode; name of the first of the nearest hits. FALSE
    // without a chosen entry or without a hit.
    BOOL EndSelection(unsigned int& name);
    // The point on triangle a, b, c (scene units) under the pixel, in world
    // units: the triangle is split in four until its edges are at most 0.01
    // world units, then its centroid. FALSE without a chosen entry or when
    // the pixel leaves the triangle.
    BOOL PickDiPrecisione(float ax, float ay, float az, float bx, float by, float bz, float cx, float cy, float cz,
                          void* unused0, void* unused1, const CSceneExtents& extents, double& x, double& y,
                          double& z);

    // Starts a new pass: no names given yet.
    void ClearNames();
    // The entry registered under a selection name; nullptr when none.
    CIdentifyEntry* LookupName(unsigned int name) const;
    int GetNameCount() const { return static_cast<int>(m_names.size()); }
    CIdentifyEntry* GetChosenEntry() const { return m_chosen; }
    int GetPixelX() const { return m_pixelX; }
    int GetPixelY() const { return m_pixelY; }
    const double* GetPickMatrix() const { return m_pick; }
    const double* GetSavedProjection() const { return m_projection; }
    const double* GetSavedModelview() const { return m_modelview; }

private:
    // Selection mode with the pick matrix and the saved modelview.
    void EnterSelection();
    // Leaves selection mode; the hit records in buffer order (none for a
    // count of 0 or an overflow).
    int LeaveSelection();
    // The first of the records with the smallest minimum depth.
    BOOL NearestHit(int hits, uint32_t& name) const;
    BOOL RefineTerrainPoint(const CSceneExtents& extents, double tolerance, const CVertexUV* vertices,
                            int vertexCount, const CTriangle* triangles, int triangleCount, double& x, double& y,
                            double& z);

    std::unordered_map<unsigned int, CIdentifyEntry*> m_names;
    CIdentifyEntry* m_chosen = nullptr;
    double m_projection[16];
    double m_modelview[16];
    double m_pick[16];
    // Made at the first selection pass (4 MB).
    std::unique_ptr<uint32_t[]> m_selectBuffer;
    int m_pixelX = -1, m_pixelY = -1;
};
