// The element files of a terrain model and the builder that reads and writes
// them. Layouts (little-endian, no padding):
//  - TIN element file (".tin", ".tmp"): int32 point count, int32 triangle
//    count, xmin, ymin, zmin, xmax, ymax, zmax (doubles), the points (x, y, z
//    doubles), the triangles (three uint32), and in ".tin" files the
//    triangle index block (see TinIndex.h);
//  - TIN strip element file (".ts1" to ".ts4"): int32 point count, the
//    points, then a strip block (see Strip.h).
// The layout is chosen by the extension, compared exactly in lower case.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <utility>
#include <vector>

#include "BoundingBox.h"
#include "CString.h"
#include "MinMax.h"
#include "Collections.h"
#include "Point3D.h"
#include "Segment3D.h"
#include "Strip.h"
#include "TinElement.h"
#include "TinExport.h"
#include "TinLine.h"
#include "Triangle.h"

class CData;
class CPolygon3D;
class CShapeWriterFast;
class CVelkPolygons;
class CTinSearch;
class CTinMesh;
struct TinBuilderAccess;

// The thinning measure of one point (see CalculatePrioritiPoints).
struct CPointPriority {
    UINT index;
    double priority;
};
using CPointPriorityArray = CArray<CPointPriority>;

class QZTIN2_API CTinBuilder {
public:
    // Empty: no points or triangles, not valid, tolerance 1e-6. The extent is
    // set by RemoveAll, Load and the purges.
    CTinBuilder();
    ~CTinBuilder();
    CTinBuilder(const CTinBuilder&) = default;
    CTinBuilder& operator=(const CTinBuilder&) = default;

    // Reads a strip element file into points and one strip.
    static int TinGetPointsAndStrips(const char* path, CPoint3DArray& points, CStrip& strip);
    // Reads any element file; a strip file is expanded to triangles. Every
    // vertex number is checked against the points read.
    static int TinGetPointsAndTriangles(const char* path, CPoint3DArray& points, CTriangleArray& triangles);
    // Only the points of any element file.
    static int TinGetPoints(const char* path, CPoint3DArray& points);

    // Ascending by the x of each triangle's first vertex (equal keys in any
    // order). Uses neither the builder's arrays nor its state.
    void SortExternalTriangles(const CPoint3DArray& points, CTriangleArray& triangles);

    // The mesh from arrays. With triangles (not empty) they are taken as
    // they are, every index below the point count; without, the points are
    // freed of near-duplicates (both |dx| and |dy| below tolerance; the first
    // in x-then-y order stays) and triangulated. Degenerate triangles and
    // unused points are purged, points renumbered in order of first use.
    // Answers m_bValid: 1 when triangles remain. Fewer than 3 points, an
    // empty triangle array, an index out of range or a coordinate that is
    // not finite give 0 with an empty builder.
    int Load(CPoint3DArray& points, CTriangleArray* triangles, double tolerance);
    // Back to the empty state (extent DBL_MAX / -DBL_MAX, tolerance 1e-6).
    void RemoveAll();
    int Load(const char* path);
    // ".tin" (with index block), ".tmp" (without), ".ts1" to ".ts4" (one
    // joined strip); 0 for an empty builder or another extension.
    int Save(const char* path);
    // Save of a ".tin" or strip (".ts1" to ".ts4") file into a file already
    // there for it (an empty one this process made, or the file of an
    // earlier build of the model): written over as it is, what it held past
    // the new content cut, without the look for a file of that name in
    // another case and its removal that Save does. The same bytes as Save.
    int SaveOver(const char* path);
    // The ".tin" element file of a model under creation, at a name already
    // found on disk (the element folder looked up once for all its files):
    // the file made empty for it beforehand, or kept from an earlier build
    // (then what it held past the new content is cut). Its bytes are put
    // together in memory and written in one piece, with no look-up of the
    // name: the same bytes as Save.
    int SaveElementFile(const char* onDisk, bool kept);
    // A strip element file of the builder's points and one strip covering
    // all its triangles (unused points are dropped first).
    int WriteSimplifyTinFile(const char* path);

    // The TIN of one element from its creation items: the points of the
    // point items triangulated, thinned by priority when threshold is not
    // negative, clipped to the rectangle and post-processed. Answers
    // m_bValid (triangles remain).
    int Create(CArray<CData*>& data, double xMin, double yMin, double xMax, double yMax, double threshold,
               double tolerance);
    // Thins the builder's TIN: the points at or below threshold go, at least
    // percent per cent of them, never a border point; then the items are
    // applied again.
    int Simplify(double threshold, double percent, CArray<CData*>& data);
    // Thins a TIN gathered for level 3 or 4 down to its border and the 25
    // (level 3) or 50 (else) interior points of highest priority, plus a
    // lattice of level-2 heights when many points went.
    int SimplifySuper(CTinMesh& mesh, CArray<CData*>& data, int level);
    // One record per point, record k for point k: the spread of the upward
    // normals of the point's triangles (0 on a plane, high on a ridge or a
    // break of slope), -1 for a point that no triangle uses.
    int CalculatePrioritiPoints(CPointPriorityArray& priorities);

    // Text id of the library's string table with "%1" replaced by arg.
    void SetLastError(UINT id, const char* arg);
    void SetLastError(const char* text) { m_LastError = text ? text : ""; }
    CString GetLastError() const { return m_LastError; }

    UINT GetNumPoints() const { return static_cast<UINT>(m_Points.GetSize()); }
    UINT GetNumTriangles() const { return static_cast<UINT>(m_Triangles.GetSize()); }
    void GetExtent(double* xMin, double* yMin, double* zMin, double* xMax, double* yMax, double* zMax) const
    {
        *xMin = m_xMin; *yMin = m_yMin; *zMin = m_zMin; *xMax = m_xMax; *yMax = m_yMax; *zMax = m_zMax;
    }
    const CPoint3DArray& GetPoints() const { return m_Points; }
    const CTriangleArray& GetTriangles() const { return m_Triangles; }
    const CTinLineArray& GetContours() const { return m_Contours; }
    const CTinLineArray& GetBorders() const { return m_Borders; }
    double GetTolerance() const { return m_Tolerance; }
    int IsValid() const { return m_bValid; }

    // Contour lines at the levels k * interval - offset, joined. 0 (no
    // lines) when interval is not above 0, the builder is not valid, or the
    // interval is too small for the heights (a level would not change by
    // adding it, or a level number leaves the 32-bit range).
    int ContoursCalculate(double interval, double offset);
    void ContoursRemove();
    // Border lines: triangle edges beside which the open model (through
    // search, at level) has no triangle, joined. 0 when not valid.
    int BordersCalculate(CTinSearch* search, MeshType level);
    void BordersRemove();
    // The polygons, with Z, that the edges used by one triangle enclose:
    // the outline of the builder's own mesh with its holes. 0 (collection
    // empty) when there is no such edge or the polygon building fails.
    int FindPolygonsBorder(CVelkPolygons& polygons);

    // Shapefile exports. The file forms create the set at path, write every
    // line or live triangle and close it: 1 only when the set was created
    // and completed; they let no exception out. The writer forms append the
    // same features to a writer opened by the caller with the same shape
    // type and fields (0 when it is not open) and let exceptions through.
    //  - contours: polyline, (heightField, double) = the line's height;
    //  - borders: polyline, ("ID", integer) = the line's index from 0;
    //  - triangles 2D: polygon, five doubles: lowest, middle and highest
    //    vertex height, slope in degrees, aspect as a bearing of the
    //    downhill direction (-1 on a flat triangle);
    //  - triangles 3D: polygon with Z, ("ID", integer): i + 1 for triangle i
    //    in the file form, nextId (then advanced) in the writer form.
    int ContoursToShapefile(const char* path, const char* heightField);
    int BordersToShapefile(const char* path);
    int TrianglesToShapefile2D(const char* path, const char* minHeightField, const char* midHeightField,
                               const char* maxHeightField, const char* slopeField, const char* aspectField);
    int TrianglesToShapefile3D(const char* path);
    int ContoursToShapefileWriter(CShapeWriterFast& writer, const char* heightField);
    int BordersToShapefileWriter(CShapeWriterFast& writer);
    int TrianglesToShapefileWriter2D(CShapeWriterFast& writer, const char* minHeightField, const char* midHeightField,
                                     const char* maxHeightField, const char* slopeField, const char* aspectField);
    int TrianglesToShapefileWriter3D(CShapeWriterFast& writer, const char* idField, int& nextId);

private:
    friend class CTinMesh;
    friend struct TinBuilderAccess;
    friend struct TinBuilderCreateAccess;
    friend struct TinBuilderExportAccess;

    void CalculateExtents();
    int PurgeTriangles();
    int PurgeUnusedPoints();
    int IsDegenere(UINT i0, UINT i1, UINT i2);

    void FindContourInTriangle(const CTriangle& triangle, double zMin, double zMax, double interval, double offset);
    int FindContourInSegment(int i, int j, double level, double* x, double* y);
    void FindBorderInTriangle(const CTriangle& triangle, CTinSearch* search, MeshType level);
    // The edges of triangle that wanted(a, b) names, searched across.
    template <class Wanted>
    void FindBorderEdges(const CTriangle& triangle, CTinSearch* search, MeshType level, const Wanted& wanted);
    int FindIndexSegmentsBorder(CUIntArray& pairs);
    int FindSegmentsBorder(CSegment3DArray& segments);
    int FindIndexSegments(CUIntArray& pairs);
    int FindIndexPointsBorder(CUIntArray& indices);
    int FindIndexPointsInsidePolygon(CPolygon3D& polygon, CUIntArray& indices);
    double FindIndexTrianglesInsidePolygon(CPolygon3D& polygon, CUIntArray& indices);

    int DoPostProcessing(CArray<CData*>& data);
    int FindSegmentsExtentBorder(CSegment3DArray& top, CSegment3DArray& bottom, CSegment3DArray& right,
                                 CSegment3DArray& left);
    int FindIndexSegmentsExtentBorder(CUIntArray& top, CUIntArray& bottom, CUIntArray& right, CUIntArray& left);
    int UniformBorder(CSegment3DArray& segments);
    // Triangulates m_Points as they are; false (nothing changed) when no
    // triangle comes out.
    bool triangulatePoints();
    // Border points with their corners protected (duplicates allowed).
    void protectCorners(const CUIntArray& border, CUIntArray& protectedPoints) const;
    // Priorities with border points raised to 1000, ascending.
    bool sortedPriorities(CPointPriorityArray& records);
    // Clip or erase item: the triangles inside any of its polygons, each
    // once, in order of first occurrence.
    bool trianglesInsideItem(CData& item, std::vector<UINT>& triangles);

    int ClipByRect(double xmin, double ymin, double xmax, double ymax);
    // The four sides of a clip put into the mesh directly, with the very
    // splits, points and triangle order the general insertion makes, where
    // the mesh keeps clear of the sides and corners (no vertex within a few
    // tolerances of a side, no edge of a corner); false, the mesh as it
    // was, when it does not.
    bool insertClipSides(double xmin, double ymin, double xmax, double ymax);
    int IntersectWithSegments(CSegment3DArray& segments, int setHeights, int checkEdges);
    int DivideTriangleBySegment(UINT triangle, UINT firstNewPoint, CSegment3D& segment, int setHeights);
    int divideTriangle(UINT triangle, UINT firstNewPoint, CSegment3D& segment, int setHeights);
    // Splits the triangles across the edges of original (a triangle just
    // replaced by the triangles from firstPart on) at the points the parts
    // put on those edges.
    void splitNeighboursAcross(const CTriangle& original, size_t firstPart);
    UINT AddVertexFromMesh(CPoint3D& point, CSegment3D& segment, int setHeights, UINT triangle, UINT firstNewPoint,
                           int* added);
    int UpdateVertexFromMesh(UINT point, CSegment3D& segment, int setHeights);
    double GetQuotaByTriangle(double x, double y, UINT triangle);
    int AddTriangle(UINT i0, UINT i1, UINT i2);

    int writeTinFile(const char* path, int withIndex, bool over = false);
    bool writeTinBody(std::FILE* fp, int withIndex);
    int writeStripFile(const char* path, bool over);

    // The insertion's searches: a grid of triangle extents, the triangles by
    // vertex set and the mesh edges by their end points. The plain forms (every
    // triangle, every edge) give the very same arrays; tests compare both.
    struct InsertIndex;
    void setPlainScans(bool plain) { m_plainScans = plain; }
    void deleteTriangle(UINT triangle);
    // Replaces triangle by the count triangles of corners, unless one of them
    // is degenerate; true when the split was made.
    bool splitTriangle(UINT triangle, const UINT (*corners)[3], int count);
    bool insideTriangle(const CPoint3D& p, UINT triangle) const;
    bool segmentEndsAt(const CSegment3D& segment, UINT point) const;
    double heightOnSegment(const CSegment3D& segment, const CPoint3D& p) const;
    // The fans of both inner ends of a segment that touches no edge.
    int splitByInnerSegment(UINT triangle, UINT first, UINT second);

    double m_xMin, m_yMin, m_zMin;
    double m_xMax, m_yMax, m_zMax;
    CPoint3DArray m_Points;
    CTriangleArray m_Triangles;
    double m_Tolerance;
    int m_bValid;
    CTinLineArray m_Contours;
    CTinLineArray m_Borders;
    CString m_LastError;

    bool m_plainScans = false;
    // Clips go through the general insertion of their sides (tests compare).
    bool m_generalClip = false;
    // Where AddTriangle without the index looks for a triangle of the same
    // vertices: the direct clip sides know that none before it can be.
    size_t m_newTrianglesFrom = 0;
    // Set while the sides of a clip go in together: each takes the points
    // the sides before it made as old ones, as a call of its own would.
    bool m_pointsNewPerSegment = false;
    // Set while an element is clipped to its rectangle, by either path: the
    // sides split triangles as they always did (no choice of diagonal), so
    // models of points alone stay as they were.
    bool m_clippingToRect = false;
    // Set while breaklines go in: a line's end within the tolerance of an
    // edge splits that edge before any vertex moves onto the line.
    bool m_endsOnEdgesFirst = false;
    // The element's rectangle while breaklines go in (valid when set): a
    // line that comes within the tolerance of its corners, or runs along a
    // side, goes in at a fine tolerance, since the side's vertices may
    // neither move onto it nor bend it.
    bool m_haveSides = false;
    double m_sides[4] = {0, 0, 0, 0};
    bool nearFixedSides(const CSegment3D& segment) const;
    // The vertices on those sides while the lines go in.
    std::vector<std::pair<double, double>> m_sideVertices;
    // Cuts off the ends of the segment outside the element's rectangle
    // (widened by the fine tolerance) by less than reach along it, heights
    // along the segment; true when an end was cut.
    bool clipToSides(CSegment3D& segment, double reach) const;
    // Gives the vertices on the element's sides that lie a hair beside one
    // of the segments (within liftReach(), far below any tolerance, far
    // above rounding) the segment's height there. The side's vertices may
    // not move onto such a line, and left at the terrain's height they
    // would stand a wall of the line's height difference over that hair:
    // so steep that the rounding of a point's place along the line (a few
    // units of the last place) would tell in its height. The decision
    // rests on the vertex and the segment alone, so every element sharing
    // the side makes the same one.
    // Twice the area over the sum of the squared sides: 0 for a flat
    // triangle, largest for an equilateral one.
    double shapeOf(UINT i0, UINT i1, UINT i2) const;
    void liftSideVerticesBeside(const std::vector<CSegment3D>& segments);
    double liftReach() const { return tinmath::MaxOf(1e-6, 1000.0 * sidesFineTolerance()); }
    // The tolerance those lines go in at, and below which a triangle counts
    // as flat whatever the model's tolerance: a few units of the last place
    // of coordinates of that size, and no less than 1e-9. A line a hair
    // beside a side then passes its vertices by, and the thin triangles left
    // between them stay.
    static double fineTolerance(double scale) { return tinmath::MaxOf(1e-9, 8.0 * DBL_EPSILON * std::fabs(scale)); }
    double sidesFineTolerance() const
    {
        return fineTolerance(std::fmax(std::fmax(std::fabs(m_sides[0]), std::fabs(m_sides[1])),
                                       std::fmax(std::fabs(m_sides[2]), std::fabs(m_sides[3]))));
    }
    void splitEdgesAtEnds(const CSegment3D& segment, InsertIndex& index);
    InsertIndex* m_index = nullptr;  // only while IntersectWithSegments runs
    // The segments (indices into the list given) that the last
    // IntersectWithSegments could not force into the mesh.
    std::vector<size_t> m_failedSegments;
    // Cuts a segment at the vertices within the tolerance of it, moving
    // inner ones onto it, so each piece meets vertices only at its ends.
    // The edges of the given triangles (ascending indices) in the order
    // FindIndexSegments gives them, each once.
    void findIndexSegmentsOf(const std::vector<uint32_t>& triangles, CUIntArray& pairs);
    // Those of them that one triangle of the list alone uses.
    void findIndexSegmentsBorderOf(const std::vector<uint32_t>& triangles, CUIntArray& pairs);
    void splitAtNearVertices(const CSegment3D& segment, int setHeights, InsertIndex& index,
                             std::vector<CSegment3D>& pieces);
};
