/*
 * Holds one grid element of a terrain model at up to three levels (MESH_TIN, MESH_TS1, MESH_TS2),
 * each with its own points, triangles and search index. Data arrives either at construction
 * through the model, or later through Open, which reads the tin level from the element's file and
 * asks the model for a strip level. Search then finds the triangle at a position by way of a
 * level's index, so a level must be indexed first. The extent, model pointer and file size are
 * shared by the levels.
 */
#include "TinElement.h"

#include <algorithm>
#include <cstdio>

#include "BinaryIo.h"
#include "FileUtils.h"
#include "PathUtil.h"
#include "TinMesh.h"

CTinElement::CTinElement(CTinMesh* model, unsigned column, unsigned row, int load)
    : m_column(column), m_row(row), m_pModel(model)
{
    // Without a model the element stays empty, and Open and Search return FALSE.
    if (!model) return;
    // The extent has to come first, because the indexes below are built over it.
    model->TinGetExtentElement(column, row, &m_xmin, &m_ymin, &m_zmin, &m_xmax, &m_ymax, &m_zmax);
    if (!load) return;
    const double tol = model->GetTolerance();
    if (model->TinGetPointsAndTriangles(static_cast<int>(column), static_cast<int>(row), m_tinPoints, m_tinTriangles))
        m_tinIndex.CreateIndex(m_xmin, m_ymin, m_xmax, m_ymax, tol, &m_tinPoints, &m_tinTriangles);
    if (model->TinGetPointsAndStripsTriangles(static_cast<int>(column), static_cast<int>(row), m_ts1Points,
                                              m_ts1Triangles, 1))
        m_ts1Index.CreateIndex(m_xmin, m_ymin, m_xmax, m_ymax, tol, &m_ts1Points, &m_ts1Triangles);
    if (model->TinGetPointsAndStripsTriangles(static_cast<int>(column), static_cast<int>(row), m_ts2Points,
                                              m_ts2Triangles, 2))
        m_ts2Index.CreateIndex(m_xmin, m_ymin, m_xmax, m_ymax, tol, &m_ts2Points, &m_ts2Triangles);
}

CTinElement::~CTinElement() { Close(); }

CTinElement& CTinElement::operator=(const CTinElement& other)
{
    // Close would otherwise throw away the element's own loaded data on self-assignment.
    if (this == &other) return *this;
    Close();
    m_xmin = other.m_xmin;
    m_ymin = other.m_ymin;
    m_zmin = other.m_zmin;
    m_xmax = other.m_xmax;
    m_ymax = other.m_ymax;
    m_zmax = other.m_zmax;
    m_column = other.m_column;
    m_row = other.m_row;
    m_pModel = other.m_pModel;
    m_fileSize = other.m_fileSize;
    // Points, triangles and indexes are not copied, so the target has no level open and needs Open
    // before Search can succeed.
    return *this;
}

BOOL CTinElement::IsOpen(int level) const
{
    switch (level) {
    case MESH_TIN: return m_tinIndex.IsCreate();
    case MESH_TS1: return m_ts1Index.IsCreate();
    case MESH_TS2: return m_ts2Index.IsCreate();
    // Any other level value asks whether at least one level is indexed.
    default: return m_tinIndex.IsCreate() || m_ts1Index.IsCreate() || m_ts2Index.IsCreate();
    }
}

void CTinElement::Close()
{
    m_tinIndex.DeleteIndex();
    m_ts1Index.DeleteIndex();
    m_ts2Index.DeleteIndex();
    for (CPoint3DArray* p : {&m_tinPoints, &m_ts1Points, &m_ts2Points}) {
        p->vec().clear();
        // Clearing alone keeps the vector's capacity; this asks for the memory back as well.
        p->vec().shrink_to_fit();
    }
    for (CTriangleArray* t : {&m_tinTriangles, &m_ts1Triangles, &m_ts2Triangles}) {
        t->vec().clear();
        t->vec().shrink_to_fit();
    }
    m_fileSize = 0;
}

BOOL CTinElement::Open(int level)
{
    if (!m_pModel) return FALSE;
    if (level == MESH_TIN) return openTin();
    if (level == MESH_TS1 || level == MESH_TS2) return openStrip(level);
    return FALSE;
}

BOOL CTinElement::openTin()
{
    // An indexed level is kept as it is, so repeated calls do not read the file again.
    if (m_tinIndex.IsCreate()) return TRUE;
    CString path;
    if (!m_pModel->TinGetPathFileElement(m_column, m_row, path, true) || path.IsEmpty() || !FileExists(path))
        return FALSE;
    m_fileSize = 0;
    // Bytes to MiB: a file of 3145728 bytes gives 3.0.
    m_fileSize = static_cast<double>(GetFileLength(path)) / 1048576.0;
    std::FILE* fp = tinpath::OpenFile(path, "rb");
    if (!fp) return FALSE;
    // Failures after the file is opened leave through here, so the handle is closed and no
    // half-read arrays remain.
    auto failed = [&]() {
        std::fclose(fp);
        m_tinPoints.RemoveAll();
        m_tinTriangles.RemoveAll();
        return FALSE;
    };
    int32_t np = 0, nt = 0;
    double extent[6];
    m_tinPoints.RemoveAll();
    m_tinTriangles.RemoveAll();
    // The counts are signed in the file; rejecting zero and negative values here keeps the
    // unsigned casts below from turning -1 into a huge count.
    if (!tinio::ReadValue(fp, np) || !tinio::ReadValue(fp, nt) || np <= 0 || nt <= 0) return failed();
    if (!tinio::ReadExact(fp, extent, sizeof extent)) return failed();
    m_xmin = extent[0];
    m_ymin = extent[1];
    m_zmin = extent[2];
    m_xmax = extent[3];
    m_ymax = extent[4];
    m_zmax = extent[5];
    if (!tinio::ReadItems(fp, m_tinPoints.vec(), static_cast<uint64_t>(np))) return failed();
    if (!tinio::ReadItems(fp, m_tinTriangles.vec(), static_cast<uint64_t>(nt))) return failed();
    // Triangles refer to points by position, and Search uses these positions unchecked. With 4
    // points only 0 to 3 pass; a single 4 rejects the whole file.
    for (const CTriangle& t : m_tinTriangles)
        if (t.i0 >= static_cast<uint32_t>(np) || t.i1 >= static_cast<uint32_t>(np) || t.i2 >= static_cast<uint32_t>(np))
            return failed();
    // A missing or damaged index block leaves the level loaded but unsearchable.
    if (m_tinIndex.ReadFromBinaryFile(fp, &m_tinPoints, &m_tinTriangles))
        m_tinIndex.SetTolerance(std::max(m_pModel->GetTolerance(), 1e-10));
    std::fclose(fp);
    return TRUE;
}

BOOL CTinElement::openStrip(int level)
{
    CTinIndex& index = level == MESH_TS1 ? m_ts1Index : m_ts2Index;
    CPoint3DArray& points = level == MESH_TS1 ? m_ts1Points : m_ts2Points;
    CTriangleArray& triangles = level == MESH_TS1 ? m_ts1Triangles : m_ts2Triangles;
    if (index.IsCreate()) return TRUE;
    m_fileSize = 0;
    CString path;
    // The strip file is consulted only for its size. If it is absent the size stays 0 and loading
    // goes on, since the geometry comes from the model.
    if (m_pModel->TinGetPathFileElementStrip(m_column, m_row, path, level, true) && FileExists(path))
        m_fileSize = static_cast<double>(GetFileLength(path)) / 1048576.0;
    if (!m_pModel->TinGetPointsAndStripsTriangles(static_cast<int>(m_column), static_cast<int>(m_row), points,
                                                  triangles, level))
        return FALSE;
    return index.CreateIndex(m_xmin, m_ymin, m_xmax, m_ymax, m_pModel->GetTolerance(), &points, &triangles);
}

BOOL CTinElement::Search(int level, double x, double y, CTriangle3D& triangle, double* atX, double* atY) const
{
    if (!m_pModel) return FALSE;
    const CTinIndex* index = nullptr;
    const CPoint3DArray* points = nullptr;
    const CTriangleArray* triangles = nullptr;
    // Sets all three together, because the number the index returns is a position in the triangle
    // array of that same level.
    auto use = [&](const CTinIndex& i, const CPoint3DArray& p, const CTriangleArray& t) {
        index = &i;
        points = &p;
        triangles = &t;
    };
    if (level == MESH_TIN) {
        if (m_tinIndex.IsCreate()) use(m_tinIndex, m_tinPoints, m_tinTriangles);
    } else if (level == MESH_TS1 || level == MESH_TS2) {
        const CTinIndex& own = level == MESH_TS1 ? m_ts1Index : m_ts2Index;
        if (own.IsCreate()) {
            use(own, level == MESH_TS1 ? m_ts1Points : m_ts2Points, level == MESH_TS1 ? m_ts1Triangles : m_ts2Triangles);
        } else if (m_tinIndex.IsCreate()) {
            // A strip level that is not indexed falls back to the tin level, so the caller may get
            // a triangle of the tin instead. A tin request has no such fallback.
            use(m_tinIndex, m_tinPoints, m_tinTriangles);
        }
    }
    if (!index) return FALSE;
    const int t = index->FindTriangle(x, y, atX, atY);
    // On a miss the caller's triangle is left untouched.
    if (t < 0) return FALSE;
    const CTriangle& tri = (*triangles)[t];
    triangle = CTriangle3D((*points)[static_cast<int>(tri.i0)], (*points)[static_cast<int>(tri.i1)],
                           (*points)[static_cast<int>(tri.i2)]);
    return TRUE;
}

BOOL CTinElement::IsOutSide(double x, double y) const
{
    // The border counts as inside: with x from 0 to 100, 100 is inside and 100.5 outside. Negating
    // the inside test also makes a NaN coordinate count as outside.
    return !(x >= m_xmin && x <= m_xmax && y >= m_ymin && y <= m_ymax);
}
