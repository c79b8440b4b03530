// The element files of a terrain model and the builder that reads and writes
// them. Layouts (little-endian, no padding):
//  - TIN element file (".tin", ".tmp"): int32 point count, int32 triangle
//    count, xmin, ymin, zmin, xmax, ymax, zmax (doubles), the points (x, y, z
//    doubles), the triangles (three uint32), and in ".tin" files the
//    triangle index block (see TinIndex.h);
//  - TIN strip element file (".ts1" to ".ts4"): int32 point count, the
//    points, then a strip block (see Strip.h).
// The layout is chosen by the extension, compared exactly in lower case.
#pragma once

#include "CString.h"
#include "Point3D.h"
#include "Strip.h"
#include "TinExport.h"
#include "Triangle.h"

class QZTIN2_API CTinBuilder {
public:
    CTinBuilder() = default;
    ~CTinBuilder() {}

    // Reads a strip element file into points and one strip.
    static int TinGetPointsAndStrips(const char* path, CPoint3DArray& points, CStrip& strip);
    // Reads any element file; a strip file is expanded to triangles. Every
    // vertex number is checked against the points read.
    static int TinGetPointsAndTriangles(const char* path, CPoint3DArray& points, CTriangleArray& triangles);
    // Only the points of any element file.
    static int TinGetPoints(const char* path, CPoint3DArray& points);

    // Ascending by the x of each triangle's first vertex (equal keys in any order).
    void SortExternalTriangles(const CPoint3DArray& points, CTriangleArray& triangles);

    // Replaces the builder's mesh; the extent is taken from the points.
    void SetMesh(const CPoint3DArray& points, const CTriangleArray& triangles, double tolerance);
    void RemoveAll();
    int Load(const char* path);
    // ".tin" (with index block), ".tmp" (without), ".ts1" to ".ts4" (one
    // joined strip); 0 for an empty builder or another extension.
    int Save(const char* path);
    // A strip element file of the builder's points and one strip covering
    // all its triangles (unused points are dropped first).
    int WriteSimplifyTinFile(const char* path);

    unsigned GetNumPoints() const { return static_cast<unsigned>(m_points.GetSize()); }
    unsigned GetNumTriangles() const { return static_cast<unsigned>(m_triangles.GetSize()); }
    void GetExtent(double* xmin, double* ymin, double* zmin, double* xmax, double* ymax, double* zmax) const
    {
        *xmin = m_xmin; *ymin = m_ymin; *zmin = m_zmin; *xmax = m_xmax; *ymax = m_ymax; *zmax = m_zmax;
    }
    void SetLastError(const char* text) { m_lastError = text ? text : ""; }
    CString GetLastError() const { return m_lastError; }
    const CPoint3DArray& GetPoints() const { return m_points; }
    const CTriangleArray& GetTriangles() const { return m_triangles; }
    double GetTolerance() const { return m_tolerance; }

private:
    void purgeUnusedPoints();
    void computeExtent();
    int writeTinFile(const char* path, int withIndex);

    CPoint3DArray m_points;
    CTriangleArray m_triangles;
    double m_xmin = 0, m_ymin = 0, m_zmin = 0, m_xmax = 0, m_ymax = 0, m_zmax = 0;
    double m_tolerance = 1e-6;
    CString m_lastError;
};
