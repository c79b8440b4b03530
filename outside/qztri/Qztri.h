// Plane triangulation of terrain points and of polygons given as rings. The
// work happens in two calls: the first triangulates and answers the number of
// triangles, the second copies the result out. The result is kept per thread
// until the next triangulation on that thread.
//
// Points are the terrain model's CPoint3D (three packed doubles x, y, z) and
// triangles its CTriangle (three packed uint32 point indices); only their
// layout is used here, so the types stay incomplete.
#pragma once

class CPoint3D;
class CTriangle;

extern "C" {

// Delaunay triangulation of the *count points by x and y; each point carries
// its z. Points with equal x and y are one vertex, with the z of the first.
// The result points are the input points in input order with the repeats
// left out, so an index of the result follows the input order. The result is
// the number of triangles (counter-clockwise); 0 for fewer than three
// distinct points or when all of them lie on one line; -1 for unusable input
// (a null pointer, a negative count, a coordinate that is not finite). On
// return *count holds the number of result points (0 unless triangles were
// made). The same input always gives the same result.
int Qztri_Delaunay(int* count, CPoint3D* points);

// Triangulation of a polygon: vertices holds the ringCount rings one after
// the other, ringSizes the vertex count of each (without a repeated closing
// vertex); *count is their total. Each ring is closed by an edge from its
// last vertex to its first. extraCount further points (extraPoints, null when
// 0) become vertices too. The triangulation covers the convex hull of all
// points with every ring edge as a triangle edge; a caller keeps the
// triangles it wants. Points at the same x and y are one point (the z of the
// first), and crossing ring edges meet at a new point whose z is taken from
// its neighbours. On return *count holds the number of result points. The
// result is the number of triangles, or -1 for unusable input (counts that do
// not add up, coordinates that are not finite) or a failed triangulation.
int Qztri_TriangolaPoligono(int* count, const CPoint3D* vertices, int ringCount, const int* ringSizes,
                            int extraCount, const CPoint3D* extraPoints);

// Copies the last result: the points and the triangles indexing them
// (counter-clockwise). Either pointer may be null. Answers the number of
// triangles copied, -1 when there is no result.
int Qztri_Read(CPoint3D* points, CTriangle* triangles);

// After a polygon triangulation: for each triangle of the result (in Qztri_Read
// order) the region it lies in, regions being the sets of triangles joined
// across edges that are not ring edges. No ring edge runs through a region, so
// any point-in-rings answer is the same over the whole of it. Answers the
// number of regions; 0 when ring edges crossed (their meeting points are
// rounded) or the last result was a point triangulation, and then nothing is
// written; -1 when there is no result.
int Qztri_ReadRegions(int* regions);
}
