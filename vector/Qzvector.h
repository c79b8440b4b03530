// The topology library for its users: four collections (arcs, polygons,
// points, annotation texts), each a handle on one of the engine's lists.
// Feature and field indexes are 0-based here. Coordinates travel as X, Y
// (and Z) arrays with the vertex count of each part in `counts`.
#pragma once

#include "AdvanceNotifier.h"
#include "Buffer.h"
#include "Collections.h"
#include "Modulo.h"
#include "Point3D.h"
#include "Triangle.h"

// Gives callers collection classes whose state is a pointer to an engine list, so the features
// themselves sit in the list and not in these objects. A caller fills a collection from files,
// from coordinate arrays or from another collection, runs operations on it, and then reads or
// saves the result. Arcs and polygons also keep a notifier pointer, which points and texts do not
// have. The engine's lists count their elements from 1, so feature 0 here is element 1 there. The
// list classes are only declared, and code that works through Lista() needs their own headers as
// well.
class CListaArchi;
class CListaPoligoni;
class CListaPunti;
class CListaTesti;

// The natural spline of CurveSpline.
enum SplineType : int {
    // The numbers are written out, so each name keeps its value if the order of the names changes.
    SplineNormal = 0,
    SplineClamped = 1,
    SplineClosed = 2,
};

// Declared ahead because CVelkArcs::GeometricIntersect takes a pointer to this class before it is
// defined.
class CVelkPolygons;

// Copy construction is deleted but assignment is not: to duplicate a collection, default-construct
// another and assign to it. Passing one by value does not compile.
class QZVECTOR_API CVelkArcs {
public:
    CVelkArcs();
    ~CVelkArcs();
    CVelkArcs(const CVelkArcs&) = delete;
    CVelkArcs& operator=(const CVelkArcs& other);

    void RemoveAll();
    void SetAdvanceNotifier(CAdvanceNotifier* notifier);
    int GetSize() const;
    int HasZ() const;
    int AddZ();
    int FastCheckIntersectsBox(double xmin, double ymin, double xmax, double ymax) const;
    int FastCheckIntersectsBox(int i, double xmin, double ymin, double xmax, double ymax) const;
    int LoadFromShape(const char* path);
    int SaveToShape(const char* path);
    int AddAttribute(const char* name, int kind, int width, int decimals);
    // A field is named by its 0-based position here and by its name in the next overload. A
    // literal 0 as second argument selects this one, because it matches int exactly and would need
    // a conversion to become a pointer.
    int SetAttributeValue(int i, int j, const char* text);
    int SetAttributeValue(int i, const char* name, const char* text);
    void RemoveAllAttributes();

    // With counts {4, 3} the coordinate arrays hold 7 entries: 0 to 3 belong to the first part and
    // 4 to 6 to the second.
    void Add(CArray<double>& X, CArray<double>& Y, CUIntArray& counts);
    void Add(CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CUIntArray& counts);
    void Add(CVelkArcs* other);
    int Read(int i, CArray<double>& X, CArray<double>& Y, CUIntArray& counts) const;
    int Read(int i, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CUIntArray& counts) const;
    int Write(int i, CArray<double>& X, CArray<double>& Y, CUIntArray& counts);
    int Write(int i, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CUIntArray& counts);
    int Clean(double tolerance, int keepAttributes);
    int DissolveAlways(double tolerance);
    int DissolveAttribute(const char* name, double tolerance);
    int DissolveAllAttributes(double tolerance);
    int GeometricIntersect(CVelkArcs* arcs, CVelkPolygons* polygons, double tolerance);
    int AutoSnapDangles(double distance);
    // snapped: how many ends were moved or arcs closed (0: the arcs are as
    // they were).
    int AutoSnapDangles(double distance, int* snapped);
    int Generalize(double tolerance);
    int CurveSpline(SplineType type, double detail);
    int CurveBezier(double detail, int attraction);
    int CurveBSpline(int degree, double detail, int attraction);

    // The method is const but the pointer it gives is not, so the list can be changed even through
    // a const collection.
    CListaArchi* Lista() const { return m_list; }

private:
    // Null until a notifier is set. It is a plain pointer, so holding it here does not keep the
    // notifier alive.
    CAdvanceNotifier* m_notifier = nullptr;
    CListaArchi* m_list;
};

// Declared ahead for the label and buffer parameters of CVelkPolygons, which is defined before
// CVelkPoints.
class CVelkPoints;

// Copies follow the same rule as CVelkArcs: construct an empty collection first, then assign.
class QZVECTOR_API CVelkPolygons {
public:
    CVelkPolygons();
    ~CVelkPolygons();
    CVelkPolygons(const CVelkPolygons&) = delete;
    CVelkPolygons& operator=(const CVelkPolygons& other);

    void RemoveAll();
    void SetAdvanceNotifier(CAdvanceNotifier* notifier);
    int GetSize() const;
    int HasZ() const;
    int AddZ();
    int FastCheckIntersectsBox(double xmin, double ymin, double xmax, double ymax) const;
    int FastCheckIntersectsBox(int i, double xmin, double ymin, double xmax, double ymax) const;
    int LoadFromShape(const char* path);
    int SaveToShape(const char* path);
    int AddAttribute(const char* name, int kind, int width, int decimals);
    int SetAttributeValue(int i, int j, const char* text);
    int SetAttributeValue(int i, const char* name, const char* text);
    void RemoveAllAttributes();

    void Add(CArray<double>& X, CArray<double>& Y, CUIntArray& counts);
    void Add(CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CUIntArray& counts);
    void Add(CVelkPolygons* other);
    int Read(int i, CArray<double>& X, CArray<double>& Y, CUIntArray& counts) const;
    int Read(int i, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CUIntArray& counts) const;
    int Write(int i, CArray<double>& X, CArray<double>& Y, CUIntArray& counts);
    int Write(int i, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CUIntArray& counts);
    void AddTriangles(CArray<CPoint3D>& points, CArray<CTriangle>& triangles);
    int Clean(CVelkArcs* arcs, double tolerance, double dangleTolerance);
    int Clean(CVelkArcs* arcs, CVelkPoints* labels, double tolerance, double dangleTolerance, int createLabels);
    // The polygons of arcs that Clean has already noded and nothing has
    // moved since, without cleaning them again.
    int BuildFromCleanArcs(CVelkArcs* arcs, CVelkPoints* labels, double tolerance, int createLabels);
    // Removes polygon i (0-based); 0 when there is none.
    int Remove(int i);
    int DissolveAlways(double tolerance);
    int DissolveAttribute(const char* name, double tolerance);
    int DissolveAllAttributes(double tolerance);
    int Buffer(double distance, _PolygonsBufferMode mode, double step, double tolerance);
    int BufferFromArcs(CVelkArcs* arcs, double distance, double step, double tolerance);
    int BufferFromPoints(CVelkPoints* points, double distance, double step, double tolerance);
    int GeometricIntersect(CVelkPolygons* a, CVelkPolygons* b, double tolerance);
    int Generalize(double tolerance);
    int CurveSpline(SplineType type, double detail);
    int CurveBezier(double detail, int attraction);
    int CurveBSpline(int degree, double detail, int attraction);

    CListaPoligoni* Lista() const { return m_list; }

private:
    CAdvanceNotifier* m_notifier = nullptr;
    CListaPoligoni* m_list;
};

// Unlike the arcs and polygons it takes no notifier; copying again goes through assignment only.
class QZVECTOR_API CVelkPoints {
public:
    CVelkPoints();
    ~CVelkPoints();
    CVelkPoints(const CVelkPoints&) = delete;
    CVelkPoints& operator=(const CVelkPoints& other);

    void RemoveAll();
    int GetSize() const;
    int FeatureNumber() const;
    int HasZ() const;
    int AddZ();
    int FastCheckIntersectsBox(double xmin, double ymin, double xmax, double ymax) const;
    int FastCheckIntersectsBox(int i, double xmin, double ymin, double xmax, double ymax) const;
    int LoadFromShape(const char* path);
    int SaveToShape(const char* path);
    int AddAttribute(const char* name, int kind, int width, int decimals);
    int SetAttributeValue(int i, int j, const char* text);
    int SetAttributeValue(int i, const char* name, const char* text);
    void RemoveAllAttributes();

    void Add(CArray<double>& X, CArray<double>& Y, CUIntArray& counts);
    void Add(CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CUIntArray& counts);
    void Add(CVelkPoints* other);
    int Read(int i, CArray<double>& X, CArray<double>& Y, CUIntArray& counts) const;
    int Read(int i, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CUIntArray& counts) const;
    // Gives a single coordinate pair through two pointers, without the arrays and part counts that
    // Read needs.
    int ReadCoords(int i, double* x, double* y) const;
    int Write(int i, CArray<double>& X, CArray<double>& Y, CUIntArray& counts);
    int Write(int i, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CUIntArray& counts);

    CListaPunti* Lista() const { return m_list; }

private:
    CListaPunti* m_list;
};

// Can be neither copied nor assigned, and has no Lista() accessor, so outside code reaches its
// list only through these methods.
class QZVECTOR_API CVelkTexts {
public:
    CVelkTexts();
    ~CVelkTexts();
    CVelkTexts(const CVelkTexts&) = delete;
    CVelkTexts& operator=(const CVelkTexts&) = delete;

    void RemoveAll();
    int GetSize() const;
    int LoadFromAntFile(const char* path);
    int SaveToAntFile(const char* path);

private:
    CListaTesti* m_list;
};
