// Writes graphic-object files record by record, in the text or the binary
// form, creating a file or appending to one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "Collections.h"
#include "GraphicsFormat.h"

class CGraphicsFileWriter {
public:
    CGraphicsFileWriter() = default;
    ~CGraphicsFileWriter();
    CGraphicsFileWriter(const CGraphicsFileWriter&) = delete;
    CGraphicsFileWriter& operator=(const CGraphicsFileWriter&) = delete;

    // Without append an existing file is left alone (FALSE). Missing folders
    // are created. A new file gets the magic (binary) and the requested flag
    // records; appending to an existing file, or in the text form, gets
    // neither.
    BOOL Open(const char* path, BOOL binary, BOOL extraFrustum, BOOL append, BOOL drawOrder, BOOL limitHeightToFly);
    // FALSE when the file did not take a record since Open (or could not be
    // flushed): then the file is put back as it was before Open, a new one
    // removed, so that a failed append leaves no partial batch behind.
    BOOL Close();
    BOOL IsOpen() const { return m_file != nullptr; }
    BOOL IsBinary() const { return m_binary; }

    // The placement at x, y, z: mode 0, local origin 0, angles 0, scale 1.
    BOOL WriteInsert(double x, double y, double z);
    // The twelve values of the placement (local origin, point, angles,
    // scale factors) with mode 0.
    BOOL WriteInsertEx(double r1, double r2, double r3, double x, double y, double z, double angleX, double angleY,
                       double angleZ, double sizeX, double sizeY, double sizeZ);
    BOOL WriteColor(int r, int g, int b, int a);
    BOOL WriteTexture(const char* path, float repetitionsX, float repetitionsY, int transparentR, int transparentG,
                      int transparentB, int tolerance);
    BOOL WriteFace(const CPoint3DArray& points, int key);
    BOOL WriteCylinder(const CPoint3D& first, const CPoint3D& second, double a, double b, double c, double d, int n,
                       double e, int key);
    BOOL WriteCuboid(const CPoint3D& centre, double dx, double dy, double dz, int key);
    BOOL WriteCuboidEx(const CPoint3D* corners, int key);
    BOOL WriteCuboidExS(const CPoint3D* corners, int key);
    BOOL WriteFace4(const CPoint3D& centre, double dx, double dy, double dz, int key);
    BOOL WriteFace4Ex(const CPoint3D* corners, int key);
    // Binary form only.
    BOOL WriteTexturedFace4(const CPoint3D* corners, const float* s, const float* t, int key);
    BOOL WriteSphere(const CPoint3D& centre, double radius, int n, int key);
    BOOL WriteLineSize(int width);
    BOOL WriteLineStipple(int factor, int16_t pattern);
    BOOL WriteLines(const CPoint3DArray& points, int key);
    BOOL WritePointSize(int size);
    BOOL WritePoints(const CPoint3DArray& points, int key);
    BOOL WriteTriSet(const CPoint3DArray& points, const CTriangleArray& triangles, int key);
    BOOL WriteTriStrip(const CPoint3DArray& points, const CArray<CStrip>& strips, int key);
    BOOL WriteFalseSolid(const CPoint3D& point, int n, double u, double w, int key);

private:
    BOOL Note(BOOL written);

    std::FILE* m_file = nullptr;
    int m_binary = 1;
    std::string m_path;
    long long m_start = 0;
    bool m_newFile = false, m_failed = false;
};
