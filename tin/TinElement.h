// One element (tile) of a terrain model with up to three levels loaded on
// demand (the full TIN and the simplified levels 1 and 2), each with its own
// triangle index. A level counts as loaded exactly when its index is built.
#pragma once

#include "Point3D.h"
#include "TinExport.h"
#include "TinIndex.h"
#include "Triangle.h"
#include "Triangle3D.h"

class CTinMesh;

enum MeshType : int {
    MESH_TIN = 0,
    MESH_TS1 = 1,
    MESH_TS2 = 2,
};

class QZTIN2_API CTinElement {
public:
    CTinElement() = default;
    // Extent from the model; with load, all three levels are read at once.
    CTinElement(CTinMesh* model, unsigned column, unsigned row, int load);
    ~CTinElement();
    CTinElement(const CTinElement&) = delete;
    // Closes the target and copies the extent, position, model and file size.
    CTinElement& operator=(const CTinElement& other);

    // Levels 0-2: that level is loaded; any other value: some level is.
    BOOL IsOpen(int level) const;
    BOOL Open(int level);
    void Close();
    // The triangle of level containing (x, y); level 1 and 2 fall back to the
    // full TIN when their own data is not loaded but the TIN is.
    // atX and atY, when given, receive where the triangle holds the point
    // (a point a hair outside the element is taken on its side).
    BOOL Search(int level, double x, double y, CTriangle3D& triangle, double* atX = nullptr,
                double* atY = nullptr) const;
    BOOL IsOutSide(double x, double y) const;

    CTinMesh* GetTinMesh() const { return m_pModel; }
    void GetCoordinate(unsigned* column, unsigned* row) const { *column = m_column; *row = m_row; }
    double GetFileSize() const { return m_fileSize; }

    CPoint3DArray& GetTINPoints() { return m_tinPoints; }
    CTriangleArray& GetTINTriangles() { return m_tinTriangles; }
    CPoint3DArray& GetTS1Points() { return m_ts1Points; }
    CTriangleArray& GetTS1Triangles() { return m_ts1Triangles; }
    CPoint3DArray& GetTS2Points() { return m_ts2Points; }
    CTriangleArray& GetTS2Triangles() { return m_ts2Triangles; }

private:
    BOOL openTin();
    BOOL openStrip(int level);

    CPoint3DArray m_tinPoints, m_ts1Points, m_ts2Points;
    CTriangleArray m_tinTriangles, m_ts1Triangles, m_ts2Triangles;
    CTinIndex m_tinIndex, m_ts1Index, m_ts2Index;
    double m_xmin = 0, m_ymin = 0, m_zmin = 0, m_xmax = 0, m_ymax = 0, m_zmax = 0;
    unsigned m_column = 0, m_row = 0;
    CTinMesh* m_pModel = nullptr;
    double m_fileSize = 0;
};
