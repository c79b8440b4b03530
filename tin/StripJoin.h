// Joining triangle strips into one. A strip is a sequence of vertex indices
// read as a triangle strip: every three consecutive indices form a triangle,
// and a triple with a repeated index is a joint that draws nothing.
// TrianglesToStrip cuts a triangle list into strips with the strip
// consolidator and joins them; joining is greedy: the first strip keeps
// absorbing the candidate with the best ratio of triangles to indices (over
// a shared end triangle, edge or vertex), and strips that cannot be
// absorbed are chained with repeated indices.
#pragma once

#include "Collections.h"
#include "Point3D.h"
#include "Strip.h"
#include "TinExport.h"
#include "Triangle.h"

using CStripList = CArray<CUIntArray>;

// out receives one strip covering every triangle; nonzero when it has indices.
QZTIN2_API BOOL TrianglesToStrip(const CPoint3DArray& points, const CTriangleArray& triangles, CStrip& out);
// out receives all strips of the list joined into one (type triangle strip);
// an empty list leaves out empty. Nonzero when out has indices.
QZTIN2_API BOOL JoinStrips(const CStripList& strips, CStrip& out);
// What joining b to the end of a would give: l the joined length, m the
// triangles of both, efficiency m / l. Nonzero when the join makes a longer.
QZTIN2_API BOOL StripJoinScore(const CUIntArray& a, const CUIntArray& b, int* l, int* m, double* efficiency);
// a becomes the join of a and b (b may be reversed or reordered); 0 when
// the strips cannot be joined.
QZTIN2_API BOOL MergeStrips(CUIntArray& a, CUIntArray& b);
