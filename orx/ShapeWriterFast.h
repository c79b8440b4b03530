// Writes a shapefile set with its attribute table; builds no spatial index
// (an old ".ndx" of the set is deleted).
#pragma once

#include "ShapeWriterCore.h"

class QZORX_API CShapeWriterFast : public CShapeWriterCore {
public:
    CShapeWriterFast();
    ~CShapeWriterFast();

    // The field list is changed in place: unique names, text sizes at most 254.
    int BeginCreate(const char* path, CArray<_ADO_FIELD>& fields, EnumShapeType type);
    int WriteFeature(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                     CArray<double>& M, CArray<COleVariant>& values);
    int WriteFeature(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                     CArray<double>& M, CMap<CString, COleVariant>& values);
    // 1 when a set was open and everything of it was written; 0 otherwise.
    int EndCreate();
    int Close();
};
