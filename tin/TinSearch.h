// The element cache of an open terrain model and the point search over it.
// Elements are loaded on demand and evicted first-in first-out when 300 MB
// of element files or the given number of loads is reached; a point that
// falls in a gap or on a seam is retried at small offsets around it and in
// the neighbouring elements.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>

#include "Collections.h"
#include "TinElement.h"
#include "TinExport.h"
#include "Triangle3D.h"

class CTinMesh;

class QZTIN2_API CTinSearch {
public:
    CTinSearch() = default;
    ~CTinSearch();
    CTinSearch(const CTinSearch&) = delete;
    CTinSearch& operator=(const CTinSearch&) = delete;

    void Close();
    void Initialize(CTinMesh* model, int limit);
    BOOL Search(int level, double x, double y, CTriangle3D& triangle);
    // As Search; atX and atY receive where the triangle's plane gives the
    // point's height: the point itself, or the place an element took it on
    // when it lay a hair outside (the plane carried past the triangle would
    // give a height the model does not have).
    BOOL Search(int level, double x, double y, CTriangle3D& triangle, double* atX, double* atY);
    BOOL LowLevelSearch(int level, double x, double y, CTriangle3D& triangle);
    // Only a triangle that holds (x, y) itself, in the element of the point
    // or, on a side, in its neighbour; no probes around it. Products that
    // must leave a hole a hole (sampled rasters) use it where the search
    // would lend the point the plane of a triangle nearby.
    BOOL SearchHolding(int level, double x, double y, CTriangle3D& triangle);
    double GetElementWidth() const { return m_elementWidth; }
    double GetElementHeight() const { return m_elementHeight; }
    // The points and triangles a search of level would look through in one
    // listed element, loaded through the cache (levels 1 and 2 fall back to
    // a loaded full TIN as the search does). FALSE when the element is not
    // listed or has nothing searchable at that level. The arrays stay valid
    // until the next element is loaded.
    BOOL ElementMesh(int level, unsigned column, unsigned row, const CPoint3DArray** points,
                     const CTriangleArray** triangles);
    // z[i] = offset + height at (x[i], y[i]) for every point found; TRUE when all were.
    BOOL InterpolateZ(int level, const CArray<double>& x, const CArray<double>& y, CArray<double>& z, double offset);
    // The mesh vertices inside the box, element by element (columns outer,
    // rows inner), each element's points in stored order.
    BOOL ReadPointsOnRect(int level, double xmin, double ymin, double xmax, double ymax, double zmin, double zmax,
                          CArray<double>& x, CArray<double>& y, CArray<double>& z);

    // Entries of the loaded list (an element loaded at two levels counts twice).
    int GetLoadedCount() const { return static_cast<int>(m_loaded.size()); }
    double GetLoadedSize() const { return m_loadedSize; }

private:
    BOOL searchUncached(int level, double x, double y, CTriangle3D& triangle);
    BOOL SearchElement(int level, unsigned column, unsigned row, double x, double y, CTriangle3D& triangle);
    CTinElement* element(unsigned column, unsigned row) const;
    void ensureOpen(CTinElement& e, int level);

    // Only the elements the model lists; the others hold no data.
    std::unordered_map<uint64_t, std::unique_ptr<CTinElement>> m_grid;
    CTinMesh* m_pModel = nullptr;
    unsigned m_elementsX = 0, m_elementsY = 0;
    double m_elementWidth = 0, m_elementHeight = 0;
    double m_xmin = 0, m_ymin = 0, m_zmin = 0, m_xmax = 0, m_ymax = 0, m_zmax = 0;
    std::deque<CTinElement*> m_loaded;
    int m_limit = 0;
    double m_loadedSize = 0;
    // The triangle of the last search, by value: regular sampling asks
    // again and again inside one triangle. Any triangle holding the point
    // gives the same height (neighbours share the edge between them).
    // How far the element that answered last moved the point onto its side.
    double m_shiftX = 0, m_shiftY = 0;
    bool m_hintValid = false;
    int m_hintLevel = -1;
    CTriangle3D m_hint;
};
