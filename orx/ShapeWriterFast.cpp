/*
 * Takes the core writer through one shapefile set: BeginCreate starts the files, each WriteFeature
 * writes geometry and then attributes, and EndCreate finishes, replaces and closes.
 */
#include "ShapeWriterFast.h"

CShapeWriterFast::CShapeWriterFast() = default;

CShapeWriterFast::~CShapeWriterFast()
{
    Close();
}

int CShapeWriterFast::BeginCreate(const char* path, CArray<_ADO_FIELD>& fields, EnumShapeType type)
{
    return BeginFiles(path, fields, type, false);
}

int CShapeWriterFast::WriteFeature(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                                   CArray<double>& M, CArray<COleVariant>& values)
{
    // When the geometry fails, 0 is returned here and WriteAttribs is not reached.
    if (!WriteGeometry(partSizes, X, Y, Z, M)) return 0;
    return WriteAttribs(values, false);
}

int CShapeWriterFast::WriteFeature(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                                   CArray<double>& M, CMap<CString, COleVariant>& values)
{
    if (!WriteGeometry(partSizes, X, Y, Z, M)) return 0;
    return WriteAttribs(values);
}

int CShapeWriterFast::EndCreate()
{
    // FinishFiles runs first because ReplaceSet takes its result; CloseFiles follows whatever that
    // result was.
    const int result = ReplaceSet(FinishFiles());
    CloseFiles();
    return result;
}

int CShapeWriterFast::Close()
{
    CloseFiles();
    return 1;
}
