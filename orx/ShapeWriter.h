// Writes a shapefile set with its attribute table and builds its ".ndx"
// spatial index as it goes: a grid of points for point sets, an R-tree of
// record boxes for the others, each key carrying a 16-byte record (record
// number, 4 reserved bytes, byte offset of the record in ".shp").
//
// Texts thrown by the index library pass through to the caller.
#pragma once

#include "QzSpatialIndex.h"
#include "ShapeWriterCore.h"

class QZORX_API CShapeWriter : public CShapeWriterCore {
public:
    CShapeWriter();
    ~CShapeWriter();

    // The extent is the one of the spatial index.
    int BeginCreate(const char* path, CArray<_ADO_FIELD>& fields, EnumShapeType type, double xmin, double ymin,
                    double xmax, double ymax);
    // A value list of nulls only is stored with the number 1 in the first field.
    int WriteFeature(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                     CArray<double>& M, CArray<COleVariant>& values);
    int WriteFeature(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                     CArray<double>& M, CMap<CString, COleVariant>& values);
    // A record without geometry (a null shape) with its attributes; it has
    // no place in the spatial index.
    int WriteNullFeature(CMap<CString, COleVariant>& values);
    int EndCreate();
    int Close();

private:
    int StoreInIndex();
    bool IndexOpen() const;
    QzSpatialIndex m_Index{-1, 2, 4, false};
};
