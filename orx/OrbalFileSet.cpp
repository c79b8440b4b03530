/*
 * Translates between the set's on-disk header and COrbalHeader, classifies shape type codes and
 * derives the four file names from one path. Store and Load are mirror images that use the same
 * fixed byte offsets, so a change to one has to be made in the other. The values are copied in the
 * machine's own byte order, which matches the little-endian format only on a little-endian
 * platform.
 */
#include "OrbalFileSet.h"

#include "ShapeFile.h"

// Fills a local result first, so *info stays untouched for an unknown code, and a null info simply
// tests the code. Code 15, for example, gives class 3, an R-tree index, and both Z and M.
bool OrbalShapeInfoOf(int code, OrbalShapeInfo* info)
{
    OrbalShapeInfo r;
    switch (code) {
    case 1: case 9: case 11: case 21:
        r.featureClass = 1; r.indexType = 1; r.singlePoint = true; break;
    case 8: case 18: case 20: case 28:
        r.featureClass = 1; r.indexType = 0; r.multiPoint = true; break;
    case 3: case 10: case 13: case 23:
        r.featureClass = 2; r.indexType = 0; break;
    case 5: case 15: case 19: case 25:
        r.featureClass = 3; r.indexType = 0; break;
    default:
        return false;
    }
    r.hasZ = code == 9 || code == 10 || code == 19 || code == 20 || code == 11 || code == 13 || code == 15 ||
             code == 18;
    r.hasM = code == 11 || code == 13 || code == 15 || code == 18 || code == 21 || code == 23 || code == 25 ||
             code == 28;
    if (info) *info = r;
    return true;
}

namespace {

// The type of v decides how many bytes are written, so changing the type of a header member
// changes the file format.
template <class T>
void Put(unsigned char* b, int at, T v)
{
    std::memcpy(b + at, &v, sizeof v);
}

template <class T>
T Get(const unsigned char* b, int at)
{
    T v;
    std::memcpy(&v, b + at, sizeof v);
    return v;
}

}  // namespace

void COrbalHeader::Store(unsigned char* b) const
{
    // Bytes 20 to 23 and 196 to 399 are not written below; clearing first keeps stray memory out
    // of the file.
    std::memset(b, 0, ORBAL_HEADER_SIZE);
    Put(b, 0, magic);
    Put(b, 4, version);
    Put(b, 8, featureClass);
    Put(b, 12, shapeType);
    Put(b, 16, indexType);
    Put(b, 24, originX);
    Put(b, 32, originY);
    Put(b, 40, resolution);
    Put(b, 48, xmin);
    Put(b, 56, ymin);
    Put(b, 64, xmax);
    Put(b, 72, ymax);
    Put(b, 80, zmin);
    Put(b, 88, zmax);
    Put(b, 96, mmin);
    Put(b, 104, mmax);
    Put(b, 112, levels);
    Put(b, 116, indexRecordSize);
    Put(b, 120, firstRecord);
    Put(b, 124, uint32_t(0));
    for (int k = 0; k < ORBAL_MAX_LEVELS; ++k) {
        Put(b, 128 + 8 * k, levelStart[k]);
        Put(b, 160 + 8 * k, tolerance[k]);
    }
    Put(b, 192, featureCount);
}

bool COrbalHeader::Load(const unsigned char* b)
{
    magic = Get<uint32_t>(b, 0);
    // On a wrong magic only the magic member has changed; the other fields keep their former
    // values.
    if (magic != ORBAL_MAGIC) return false;
    version = Get<uint32_t>(b, 4);
    featureClass = Get<uint32_t>(b, 8);
    shapeType = Get<uint32_t>(b, 12);
    indexType = Get<uint32_t>(b, 16);
    originX = Get<double>(b, 24);
    originY = Get<double>(b, 32);
    resolution = Get<double>(b, 40);
    xmin = Get<double>(b, 48);
    ymin = Get<double>(b, 56);
    xmax = Get<double>(b, 64);
    ymax = Get<double>(b, 72);
    zmin = Get<double>(b, 80);
    zmax = Get<double>(b, 88);
    mmin = Get<double>(b, 96);
    mmax = Get<double>(b, 104);
    levels = Get<uint32_t>(b, 112);
    indexRecordSize = Get<uint32_t>(b, 116);
    firstRecord = Get<uint32_t>(b, 120);
    for (int k = 0; k < ORBAL_MAX_LEVELS; ++k) {
        levelStart[k] = Get<int64_t>(b, 128 + 8 * k);
        tolerance[k] = Get<double>(b, 160 + 8 * k);
    }
    featureCount = Get<uint32_t>(b, 192);
    return true;
}

COrbalPaths::COrbalPaths(const char* path)
    : orx(ShapeSiblingPath(path, "orx")),
      oro(ShapeSiblingPath(path, "oro")),
      ori(ShapeSiblingPath(path, "ori")),
      orb(ShapeSiblingPath(path, "orb"))
{
}
