// The kind of an Oracle spatial index, apart from the utility so that
// callers can name it without the client's headers.
#pragma once

// 0 an R-tree, any other value a quadtree with a tiling level.
enum ORX_SDOIndexType { ORX_SDO_RTREE = 0, ORX_SDO_QUADTREE = 1 };
