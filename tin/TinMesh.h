// The terrain model: a TIN of a whole territory cut into a regular grid of
// elements, stored one file per element in a folder beside the model's ini
// file ("El_<column>_<row>.tin" for the full TIN, ".ts1" to ".ts4" for the
// simplified levels kept as triangle strips). Opens a model, answers heights,
// slopes and aspects through its element cache, and hands out the points,
// triangles and strips of one element.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <unordered_map>
#include <vector>

#include "AdvanceSource.h"
#include "CString.h"
#include "IniFile.h"
#include "Point3D.h"
#include "Strip.h"
#include "TinBuilder.h"
#include "TinCreator.h"
#include "TinElement.h"
#include "TinExport.h"
#include "TinSearch.h"
#include "Triangle.h"

// Threads a model creation builds its elements on: 0 (the default) one per
// hardware thread, 1 all on the calling thread. The files and messages are
// the same whatever the count. Process-wide.
QZTIN2_API void SetCreationThreads(unsigned threads);
QZTIN2_API unsigned GetCreationThreads();

enum TinMeshStatus : int {
    TIN_CLOSED = 0,
    TIN_CREATING = 1,
    TIN_OPEN = 2,
};

struct QZTIN2_API CTinElementInfo {
    double xmin = 0, ymin = 0, zmin = 0, xmax = 0, ymax = 0, zmax = 0;
    CString Path;
    unsigned nPoints = 0, nTriangles = 0;
    unsigned nPoints_1 = 0, nTriangles_1 = 0;
    unsigned nPoints_2 = 0, nTriangles_2 = 0;
    double xMinTextGeoref = 0, yMaxTextGeoref = 0;
};

// The elements written so far during a creation and the extent they cover.
class QZTIN2_API CTinWrittenElements {
public:
    struct Element {
        unsigned column, row;
        CTinElementInfo info;
    };
    void Reset();
    void AddElement(unsigned column, unsigned row, const CTinElementInfo& info);
    BOOL GetExtent(double* xmin, double* ymin, double* xmax, double* ymax) const;
    const std::vector<Element>& GetElements() const { return m_elements; }

private:
    std::vector<Element> m_elements;
};

class QZTIN2_API CTinMesh : public CAdvanceSource {
public:
    CTinMesh();
    ~CTinMesh();
    CTinMesh(const CTinMesh&) = delete;
    CTinMesh& operator=(const CTinMesh&) = delete;

    BOOL TinOpen(CIniFile& ini, int onlyTs4, double* blobSize);
    BOOL TinClose();
    BOOL TinIsOpen() const { return m_state == TIN_OPEN; }
    TinMeshStatus TinGetStatus() const { return m_state; }
    double GetTolerance() const { return m_tolerance; }
    // The side of the element squares ("BlobSize"): element (c, r) starts at
    // xmin + c * size, ymin + r * size; the last column and row end at the
    // model's bounds and may be shorter. 0 when the model file gives none
    // that fits its grid.
    double GetElementSize() const { return m_elementSize; }

    BOOL IsPresentTin() const { return isPresent(0); }
    BOOL IsPresentTs1() const { return isPresent(1); }
    BOOL IsPresentTs2() const { return isPresent(2); }
    BOOL IsPresentTs3() const { return isPresent(3); }
    BOOL IsPresentTs4() const { return isPresent(4); }
    unsigned TinGetNumPointsTIN() const { return pointsOf(0); }
    unsigned TinGetNumPointsTS1() const { return pointsOf(1); }
    unsigned TinGetNumPointsTS2() const { return pointsOf(2); }
    unsigned TinGetNumPointsTS3() const { return pointsOf(3); }
    unsigned TinGetNumPointsTS4() const { return pointsOf(4); }
    unsigned TinGetNumTrianglesTIN() const { return trianglesOf(0); }
    unsigned TinGetNumTrianglesTS1() const { return trianglesOf(1); }
    unsigned TinGetNumTrianglesTS2() const { return trianglesOf(2); }
    unsigned TinGetNumTrianglesTS3() const { return trianglesOf(3); }
    unsigned TinGetNumTrianglesTS4() const { return trianglesOf(4); }

    BOOL TinGetBounds(double* xmin, double* ymin, double* zmin, double* xmax, double* ymax, double* zmax) const;
    BOOL TinGetNumberElements(unsigned* x, unsigned* y) const;
    BOOL TinIsExists(unsigned column, unsigned row) const;
    BOOL TinGetExtentElement(unsigned column, unsigned row, double* xmin, double* ymin, double* zmin, double* xmax,
                             double* ymax, double* zmax) const;
    BOOL TinGetTextGeorefElement(unsigned column, unsigned row, double* x, double* y) const;
    BOOL TinGetPathFileElement(unsigned column, unsigned row, CString& path, bool absolute) const;
    BOOL TinGetPathFileElementStrip(unsigned column, unsigned row, CString& path, int level, bool absolute) const;
    CString GetPathRelativeFileElement(unsigned column, unsigned row, const char* suffix) const;
    CString GetPathAbsoluteFileElement(unsigned column, unsigned row, const char* suffix) const;
    BOOL TinGetPointsAndTriangles(int column, int row, CPoint3DArray& points, CTriangleArray& triangles) const;
    BOOL TinGetPointsAndStrips(int column, int row, CPoint3DArray& points, CStrip& strip, int level) const;
    BOOL TinGetPointsAndStripsTriangles(int column, int row, CPoint3DArray& points, CTriangleArray& triangles,
                                        int level) const;

    BOOL TinEvaluate(MeshType level, double x, double y, double* z);
    BOOL TinEvaluateSlope(MeshType level, double x, double y, double* slope);
    BOOL TinEvaluateAspect(MeshType level, double x, double y, double* aspect);

    // Creation: TinBeginCreate resets the model, deletes the file at path,
    // makes the element folder and enters the creating state; the adding
    // members queue input sources; TinEndCreate lays the element grid over
    // the data, builds every element (two passes: ".tmp" files, then ".tin"
    // files with shared sides made identical) and writes the model keys.
    // threshold is the thinning threshold (negative: no thinning).
    BOOL TinBeginCreate(const char* path, double threshold, double tolerance);
    BOOL TinAddPointsDouble(int count, double* x, double* y, double* z);
    BOOL TinAddPointsXYZ(const char* path, double parameter, int columnX, int columnY, int columnZ);
    BOOL TinAddPointsGridAscii(const char* path, double parameter);
    BOOL TinAddPointsRaster(const char* path, double cellSize, double xOrigin, double yTop, long rows, long columns,
                            long bytesPerSample, int bigEndian, double parameter, double zScale);
    BOOL TinAddPointsOrbal(COrbalDatasetInfo& info, const char* field);
    BOOL TinAddBreakline(COrbalDatasetInfo& info, const char* field);
    BOOL TinAddReplacePolygons(COrbalDatasetInfo& info, const char* field);
    BOOL TinAddClipPolygons(COrbalDatasetInfo& info);
    BOOL TinAddErasePolygons(COrbalDatasetInfo& info);
    BOOL TinEndCreate(CIniFile& ini, double cellSize, unsigned cellsPerElement, double cellsAcross,
                      double* cellSizeOut);
    // Makes the side vertices of neighbouring elements one set: each border
    // list becomes the merged chains of its two sides, and chain ends that
    // meet share one height. The splits, when given, say where in each list
    // the second element's segments start: points both elements hold at
    // the same place then stay, however near each other.
    static int MergeElementBorders(std::vector<CSegment3DArray>& vertical, std::vector<CSegment3DArray>& horizontal,
                                   double tolerance, const std::vector<size_t>* verticalSplit = nullptr,
                                   const std::vector<size_t>* horizontalSplit = nullptr);
    double GetThreshold() const { return m_threshold; }

    // Simplified levels of an open model: 1 and 2 on the element grid, then
    // 3 and 4 on grids four and sixteen times coarser, from the level-2
    // points. The model descriptor beside the model file gives the clip,
    // breakline, replace and erase data. Counts are written after each file
    // is saved, so they are those of the file.
    BOOL Simplify(CIniFile& ini, double threshold1, double percent1, double threshold2, double percent2);
    BOOL SimplifySuper(CIniFile& ini);
    // The extent of the creation data's sources: the clip source's, else
    // the union of the point sources'.
    BOOL TinGetExtentToCreate(double* xmin, double* ymin, double* xmax, double* ymax);

    // Imposes the lines or polygons of source (kind 2 to 6) on the requested
    // levels (0: ".tin", 1: ".ts1", 2: ".ts2") of the open model: each
    // element is post-processed with the source's items and rewritten with
    // its keys. With sourceHeights zero the source must hold polygons whose
    // heights are taken from each level (meanHeight: the mean terrain under
    // a polygon's vertices plus each vertex's own height; else the terrain
    // under each vertex plus its height). 1 on success, the model open with
    // its element map read again; 0 with nothing changed when a condition
    // fails or the source cannot be opened (message 219); 0 with the model
    // closed when the creation data cannot be built (the model descriptor
    // is needed).
    int TinIntersect(unsigned titleId, unsigned textId, CIniFile& modelIni, int level0, int level1, int level2,
                     COrbalDatasetInfo& source, DataType kind, const char* heightField, int sourceHeights,
                     int meanHeight);
    // Console repair of height spikes in the full TIN: every point more than
    // 10000 above its element's lowest gets the height the operator answers.
    // A negative answer or the end of input stops with 0 (what was written
    // stays); 1 when every element was examined.
    int TinCorrection();
    int TinCorrection(std::istream& in, std::ostream& out);
    CTinCreator& GetCreator() { return m_creator; }

    const CString& GetElementFolder() const { return m_elementFolder; }
    const CString& GetModelPath() const { return m_modelPath; }
    CTinSearch& GetSearch() { return m_search; }
    // Calls f(column, row) for every element the open model lists.
    void ForEachElement(const std::function<void(unsigned, unsigned)>& f) const;

    // The string-table forms load the terrain library's own texts.
    void AdvanceNotifyStart(int total, unsigned titleId, unsigned textId) override;
    void AdvanceNotifyStartEx(int total, unsigned titleId, unsigned textId, const char* extra) override;
    void AdvanceNotifyMacroStart(int steps, unsigned titleId) override;
    using CAdvanceSource::AdvanceNotifyMacroStart;
    using CAdvanceSource::AdvanceNotifyStart;
    using CAdvanceSource::AdvanceNotifyStartEx;

private:
    void ResetAll();
    // Reads the model again from its file: element map, totals and extent,
    // with the element cache emptied. FALSE leaves the model closed.
    BOOL reopen();
    BOOL addSource(const CDataInput& source, bool openToo);
    bool clipMeets(const CArray<CData*>& data, unsigned column, unsigned row) const;
    BOOL isPresent(int level) const;
    unsigned pointsOf(int level) const { return m_state == TIN_OPEN ? m_nPoints[level] : 0; }
    unsigned trianglesOf(int level) const { return m_state == TIN_OPEN ? m_nTriangles[level] : 0; }
    const CTinElementInfo* info(unsigned column, unsigned row) const;
    template <class F>
    BOOL evaluate(MeshType level, double x, double y, F&& f);

    double m_tolerance = 1e-6;
    double m_threshold = -1.0;
    double m_xmin, m_ymin, m_zmin, m_xmax, m_ymax, m_zmax;
    TinMeshStatus m_state = TIN_CLOSED;
    unsigned m_nPoints[5] = {};
    unsigned m_nTriangles[5] = {};
    unsigned m_elementsX = 0, m_elementsY = 0;
    CTinSearch m_search;
    CString m_elementFolder;
    CString m_modelPath;
    std::unordered_map<uint64_t, CTinElementInfo> m_elements;
    double m_elementSize = 0;
    CTinWrittenElements m_written;
    CTinCreator m_creator;
};
