// Checks of the creation items that name what the builder cannot honour:
// breaklines crossing each other at different heights, polygons that cross
// themselves or enclose nothing. Each finding goes to the error list; the
// model is still built from everything.
#pragma once

#include "Collections.h"
#include "Polygon3D.h"
#include "Segment3D.h"

namespace tincheck {

// Breakline segments (numbered from 1 in their item) that cross inside
// both with heights apart at the crossing. Returns the number of crossings.
size_t ReportCrossingBreaklines(const CSegment3DArray& segments);

// Polygons (numbered from 1 in their item) with an edge crossing another
// of their edges, or with a part without area; what names the kind in the
// messages ("Replace polygon"). Returns the number of polygons named.
size_t ReportBadPolygons(const CArray<CPolygon3D>& polygons, const char* what);

}  // namespace tincheck
