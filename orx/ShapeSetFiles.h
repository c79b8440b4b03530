// The files of a shapefile set as both shapefile readers open and describe
// them: the mapped ".shp", the ".att" list of names and the header facts.
#pragma once

#include <cstdint>

#include "Collections.h"
#include "CString.h"

namespace vortana::shp {

// Opens and maps the ".shp" read-only. Each of fd, size and view is set as
// soon as it is known, so the caller's Close releases what a failure leaves.
// A private mapping is also advised for sequential reading; otherwise the
// mapping is shared.
bool MapShapeFile(const CString& shp, bool privateSequential, int* fd, int64_t* size, const unsigned char** view);

// The first word of each line of the ".att" file, as UTF-8; none when the
// file is missing.
void ReadAttNames(const CString& att, CStringArray& names);

// The header of the set as text: type, extents and whether it has Z and M;
// count gets the record count of the ".shx" that shxPath(path, "shx") names.
CString DescribeShapeSet(const char* path, int* count, CString (*shxPath)(const char*, const char*));

// Whether the set's type has Z and M; 0 when path is not a set.
int ShapeSetHasZHasM(const char* path, int* hasZ, int* hasM);

}  // namespace vortana::shp
