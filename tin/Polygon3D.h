// A 3D polygon made of parts (rings) held as coordinate arrays, the parts
// one after the other. It answers point, rectangle and polygon tests,
// interpolates heights through a triangulation it computes once and keeps,
// and writes and reads itself as a binary record (little-endian, no header,
// at the caller's file position):
//   int32 n; n x double X; n x double Y; n x double Z; int32 m;
//   m x int32 part sizes; int32 constant height; int32 extent valid;
//   4 reserved bytes (0); xmin, ymin, xmax, ymax (doubles).
// The triangulation is not part of the record.
#pragma once

#include <cstdio>

#include "Collections.h"
#include "Point3D.h"
#include "TinExport.h"
#include "Triangle.h"

class QZTIN2_API CPolygon3D {
public:
    // No vertices, constant height, extent 0, 0, 0, 0 and not valid.
    CPolygon3D();
    // Copies the parts; Z may be null (heights 0). Part sizes are vertex
    // counts. Null arrays or a negative size give the empty polygon.
    CPolygon3D(const double* X, const double* Y, const double* Z, const int* partSizes, int partCount);
    // The closed rectangle (xmin, ymin), (xmin, ymax), (xmax, ymax),
    // (xmax, ymin), (xmin, ymin) at height z, one part.
    CPolygon3D(double xmin, double ymin, double xmax, double ymax, double z);
    CPolygon3D(const CPolygon3D&) = default;
    CPolygon3D& operator=(const CPolygon3D&) = default;
    ~CPolygon3D() {}

    BOOL IsPointInside(double x, double y) const;
    BOOL IsPointInsideOrOnBoundary(double x, double y) const;
    // Inside the extent (when it is valid) but outside the polygon.
    BOOL IsPointInExtentOutside(double x, double y) const;
    BOOL IsRectInside(double x1, double y1, double x2, double y2) const;
    BOOL IntersectsRect(double x1, double y1, double x2, double y2) const;
    BOOL IntersectsPolygon(const CPolygon3D& other, double tolerance) const;
    // Height at (x, y); 0.0 outside the extent or where no kept triangle
    // holds the point. May fill the triangulation.
    double GetZ(double x, double y);
    // Height at (x, y) from the triangle or outline edge the point lies on,
    // within a tolerance that grows with the coordinates, so points on the
    // outline and at the vertices get theirs despite rounding. FALSE when
    // the point lies outside every triangle (z is left alone).
    BOOL FindZ(double x, double y, double& z);
    // Fills the triangulation; without force a constant-height polygon
    // needs none.
    BOOL Triangulate(BOOL force);
    BOOL Write(std::FILE* fp) const;
    BOOL Read(std::FILE* fp);

    int GetNumVertices() const { return m_x.GetSize(); }
    int GetNumParts() const { return m_partSizes.GetSize(); }
    const CArray<double>& GetX() const { return m_x; }
    const CArray<double>& GetY() const { return m_y; }
    const CArray<double>& GetZArray() const { return m_z; }
    const CUIntArray& GetPartSizes() const { return m_partSizes; }
    BOOL IsConstantHeight() const { return m_constantHeight; }
    BOOL IsExtentValid() const { return m_extentValid; }
    void GetExtent(double* xmin, double* ymin, double* xmax, double* ymax) const
    {
        *xmin = m_xmin; *ymin = m_ymin; *xmax = m_xmax; *ymax = m_ymax;
    }
    const CPoint3DArray& GetCachePoints() const { return m_cachePoints; }
    const CTriangleArray& GetCacheTriangles() const { return m_cacheTriangles; }

private:
    int pointTest(double x, double y) const;
    BOOL segmentCrosses(double ax, double ay, double bx, double by, double tolerance) const;
    BOOL triangulate(BOOL force);

    BOOL m_constantHeight = TRUE;
    CPoint3DArray m_cachePoints;
    CTriangleArray m_cacheTriangles;
    BOOL m_extentValid = FALSE;
    double m_xmin = 0.0, m_ymin = 0.0, m_xmax = 0.0, m_ymax = 0.0;
    CArray<double> m_x, m_y, m_z;
    CUIntArray m_partSizes;
};
