// A cursor that also defines and binds Oracle object types (the spatial
// geometry and dimension array), decodes fetched geometries into
// CSDOGeometry and builds new geometry objects from one.
#pragma once

#include "Cursor.h"
#include "SDOGeometry.h"

class QZORX_API ObjectCursor : public Cursor {
public:
    explicit ObjectCursor(Connection* connection) : Cursor(connection) {}

    void Open();
    void Close();
    OCIType* PinType(const char* typeName);
    void DefineObjectByPos(int position, const char* typeName, void** object, void** indicator);
    void BindObjectByPos(int position, const char* typeName, void** object, void** indicator);
    void BindObjectByName(const char* placeholder, const char* typeName, void** object, void** indicator);
    void DefineGeometryByPos(int position, void** object, void** indicator);
    void BindGeometryByPos(int position, void** object, void** indicator);
    void BindGeometryByName(const char* placeholder, void** object, void** indicator);
    void DefineDimArrayByPos(int position, void** object, void** indicator);
    void BindDimArrayByPos(int position, void** object, void** indicator);
    void BindDimArrayByName(const char* placeholder, void** object, void** indicator);
    void FreeObject(void* object);
    BOOL ReadDimArray(void* collection, short* indicator, CArray<CSDODimElement>& elements);

    BOOL ReadGeometry(void* object, SDOGeometryIndicator* indicator, CArray<CSDODimElement>* dimensions,
                      CSDOGeometry* geometry);
    BOOL WriteGeometry(CSDOGeometry& geometry, BOOL pointForm, CArray<CSDODimElement>* dimensions, void** object,
                       SDOGeometryIndicator** indicator);

    // The steps of decoding and encoding. The array steps need no client
    // library: they use only the dimension array set here.
    void SetDimensions(CArray<CSDODimElement>* dimensions) { m_dimensions = dimensions; }
    BOOL GeometryFromObject(void* object, SDOGeometryIndicator* indicator, SDOGeometryArrays& arrays,
                            SDOGeometryIndicator& working);
    BOOL ElementsFromArrays(const SDOGeometryArrays& arrays, const SDOGeometryIndicator& working,
                            CSDOGeometry* geometry);
    BOOL ElementPoints(const SDOGeometryArrays& arrays, int triplets, int offset, int index, int end,
                       CSDOElement& element);
    BOOL CompoundSegments(const SDOGeometryArrays& arrays, int offset, int header, int end, CSDOElement& element);
    BOOL ElementExtent(CSDOElement& element);
    void ArcExtent(const SDOPoint& start, const SDOPoint& middle, const SDOPoint& end, SDOExtent& extent);
    BOOL ArraysFromGeometry(const CSDOGeometry& geometry, BOOL pointForm, SDOGeometryArrays& arrays,
                            SDOGeometryIndicator& indicator);
    BOOL ObjectFromArrays(const SDOGeometryArrays* arrays, const SDOGeometryIndicator& indicator, void** object,
                          SDOGeometryIndicator** objectIndicator);

private:
    // Ordinates per point: the dimension array's size, or for an empty one
    // the gtype's first digit.
    int Dimensions(int gtype) const;

    OCIDescribe* m_describe = nullptr;
    OCIType* m_pinnedType = nullptr;
    CArray<CSDODimElement>* m_dimensions = nullptr;
};
