// Finds the triangle of an element that contains a point. A fixed grid of
// 10 x 10 cells covers the element's extent; each cell lists the triangles
// whose bounding box meets it, ascending by their smallest x, so a search
// bisects the cell's list and scans down from there.
//
// Index block (little-endian, after the triangles of a ".tin" file):
// xmin, ymin, xmax, ymax, cell width, cell height (doubles), int32 cell count
// (100), then per cell: int32 n, n doubles (smallest x of each listed
// triangle), int32 m, m uint32 (the triangle numbers).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "Point3D.h"
#include "TinExport.h"
#include "Triangle.h"

class QZTIN2_API CTinIndex {
public:
    CTinIndex() = default;
    ~CTinIndex();
    CTinIndex(const CTinIndex&) = delete;
    CTinIndex& operator=(const CTinIndex&) = delete;

    BOOL IsCreate() const { return m_bCreated; }
    double GetTolerance() const { return m_dTolerance; }
    void SetTolerance(double t) { m_dTolerance = t < 1e-10 ? 1e-10 : t; }

    // Sorts each triangle's vertices by x and the triangle array by the x of
    // its first vertex (in place), then lists the triangles per cell. FALSE
    // (nothing built) when a triangle names a point outside the array.
    BOOL CreateIndex(double xmin, double ymin, double xmax, double ymax, double tolerance, CPoint3DArray* points,
                     CTriangleArray* triangles);
    void DeleteIndex();
    // Number of the triangle containing (x, y), or -1. A point outside the
    // extent by less than the tolerance is looked up on the extent's side;
    // atX and atY, when given, receive where it was looked up.
    int FindTriangle(double x, double y, double* atX = nullptr, double* atY = nullptr) const;
    BOOL WriteToBinaryFile(std::FILE* fp) const;
    // For the arrays the block was written for; a block that names a
    // triangle outside the array, or runs short, leaves the index not built.
    BOOL ReadFromBinaryFile(std::FILE* fp, CPoint3DArray* points, CTriangleArray* triangles);

    int GetColCell(double x) const;
    int GetRowCell(double y) const;
    int GetIndexCell(double x, double y) const { return GetColCell(x) + 10 * GetRowCell(y); }
    std::span<const uint32_t> GetCellTriangles(int cell) const
    {
        const size_t c = static_cast<size_t>(cell);
        return {m_ids.data() + m_idFirst[c], m_idFirst[c + 1] - m_idFirst[c]};
    }

private:
    CPoint3DArray* m_pPoints = nullptr;
    CTriangleArray* m_pTriangles = nullptr;
    BOOL m_bCreated = FALSE;
    double m_xmin = 0, m_ymin = 0, m_xmax = 0, m_ymax = 0;
    double m_cellWidth = 0, m_cellHeight = 0;
    // The cells' lists one after the other in two arrays (an element is
    // indexed once per save, and a hundred small lists each were most of
    // its cost): cell c's smallest x values are m_xs[m_xFirst[c] ..
    // m_xFirst[c + 1]), its triangles m_ids[m_idFirst[c] .. m_idFirst[c + 1]).
    // The two counts differ only in a damaged block read back.
    std::array<size_t, 101> m_xFirst{}, m_idFirst{};
    std::vector<double> m_xs;
    std::vector<uint32_t> m_ids;
    double m_dTolerance = 1e-6;
};
