// Spatial index library: disk indexes of fixed-size records by location.
// Type 0 is an R-tree of rectangles, type 1 a grid of points. Both sit behind
// the Qzspndx_ functions; searches hand their records to a QzSpatialIndexCaller.
//
// Calling order: Create, any number of Store, Close (this completes the file);
// later Open, any number of searches, Close.
//
// Failures of the kind "this cannot work" are thrown as a char* to a constant
// text naming the function (catch char* or const char*); a handle whose slot
// is out of range or empty is never an exception: the call answers false.
#pragma once

#define QZSPNDX_API __attribute__((visibility("default")))

// The handle: a plain value; copies refer to the same open index.
struct QzSpatialIndex {
    int slot;      // entry in the table of open indexes of this type
    int type;      // 0 R-tree of rectangles, 1 grid of points
    int dataSize;  // bytes of the record stored with every key
    bool readOnly; // only for an R-tree opened read-only
};

// Receives the hits of a search. `record` is read-only and valid only during
// the call; `size` is the record size of the index. Results are ignored: a
// search always runs to its end.
class QZSPNDX_API QzSpatialIndexCaller {
public:
    QzSpatialIndexCaller();
    QzSpatialIndexCaller(const QzSpatialIndexCaller&);
    QzSpatialIndexCaller& operator=(const QzSpatialIndexCaller&);

    // R-tree hit of Qzspndx_RangeSearch (the key is not passed).
    virtual int Hit(void* record, int size) = 0;
    // R-tree hit of Qzspndx_RangeSearchRect with the stored rectangle.
    virtual int HitRect(double xmin, double ymin, double xmax, double ymax, void* record, int size) = 0;
    // Grid hit, with the stored point as read back from the file.
    virtual int HitPoint(double x, double y, void* record, int size) = 0;

protected:
    ~QzSpatialIndexCaller() = default;
};

// A new, empty index open for writing. An existing file at the path is
// replaced only once the new index is written (type 0 at once, type 1 at
// Close). Type 1 takes its grid from the extent: origin at its centre, cell
// side 1/40 of its larger side.
QZSPNDX_API QzSpatialIndex Qzspndx_Create(const char* path, int type, int dataSize, double xmin, double ymin,
                                          double xmax, double ymax);
QZSPNDX_API QzSpatialIndex Qzspndx_Open(const char* path, int type, int dataSize, bool readOnly);
QZSPNDX_API bool Qzspndx_IsValid(QzSpatialIndex index);
// False also when writing the index out failed.
QZSPNDX_API bool Qzspndx_Close(QzSpatialIndex index);
// Rectangle into an R-tree.
QZSPNDX_API bool Qzspndx_Store(QzSpatialIndex index, double xmin, double ymin, double xmax, double ymax,
                               void* record, int size);
// Point into a grid index being built.
QZSPNDX_API bool Qzspndx_Store(QzSpatialIndex index, double x, double y, void* record, int size);
// Either type: Hit for an R-tree, HitPoint for a grid.
QZSPNDX_API bool Qzspndx_RangeSearch(QzSpatialIndex index, double xmin, double ymin, double xmax, double ymax,
                                     QzSpatialIndexCaller* caller);
QZSPNDX_API bool Qzspndx_RangeSearchRect(QzSpatialIndex index, double xmin, double ymin, double xmax,
                                         double ymax, QzSpatialIndexCaller* caller);
QZSPNDX_API bool Qzspndx_RangeSearchPoint(QzSpatialIndex index, double xmin, double ymin, double xmax,
                                          double ymax, QzSpatialIndexCaller* caller);
// Text dump of an R-tree file into outputPath.
QZSPNDX_API bool Qzspndx_Print(const char* indexPath, int type, const char* outputPath);
