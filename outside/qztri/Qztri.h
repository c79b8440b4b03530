// Triangulation of polygons given as rings of points. The work happens in
// two calls: the first triangulates and answers the number of triangles,
// the second copies the result out. The result is kept per thread until the
// next triangulation on that thread.
#pragma once

extern "C" {

// points: *pointCount points of three doubles (x, y, z), the rings one after
// the other; partCounts: the number of points of each of the partCount
// rings. Each ring is closed by an edge from its last point to its first.
// The triangulation covers the convex hull of the points, with every ring
// edge as a triangle edge; a caller keeps the triangles it wants. Points at
// the same x and y are one point (the z of the first), and crossing ring
// edges meet at a new point whose z is taken from its neighbours.
// On return *pointCount holds the number of result points. The result is
// the number of triangles, or -1 for unusable input (counts that do not
// add up, coordinates that are not finite) or a failed triangulation.
// flags must be 0 and reserved null.
int Qztri_TriangolaPoligono(int* pointCount, const double* points, int partCount, const int* partCounts, int flags,
                            void* reserved);

// Copies the last result: points as three doubles each, triangles as three
// point indices each (counter-clockwise). Either pointer may be null.
// Answers the number of triangles copied, -1 when there is no result.
int Qztri_Read(double* points, unsigned int* triangles);
}
