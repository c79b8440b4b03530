// Creation data of a terrain model: the input sources, and the creation
// items they are sorted into (one per kind of shared data, one of points per
// element). Every item spills its records to a binary file in the model's
// "TMP" folder ("PTS", "BKL", "CTL", "RPP", "CLP", "ERP" + number + ".tmp";
// number 0 for shared items, column * 10000 + row for elements) so that no
// input is held whole in memory. Spill files have no header: the record
// counts live in the item. Destroying an item deletes its spill file.
// Element points are the exception while they fit the creation's point
// budget (GetCreationPointBudget): they stay in memory, and only the items
// that come after the budget is spent spill.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BoundingBox.h"
#include "CString.h"
#include "Collections.h"
#include "DataInput.h"
#include "Point3D.h"
#include "Polygon3D.h"
#include "Segment3D.h"
#include "TinExport.h"

class CAdvanceSource;
class CIniFile;
class CTinMesh;

using CPolygon3DArray = CArray<CPolygon3D>;

// Bytes of element points one model creation keeps in memory, all elements
// together (default kDefaultCreationPointBudget, 256 MiB); the points of
// elements past it go to their spill files. 0 spills every element.
// Process-wide, read when the points are distributed.
constexpr size_t kDefaultCreationPointBudget = size_t(256) << 20;
QZTIN2_API size_t GetCreationPointBudget();
QZTIN2_API void SetCreationPointBudget(size_t bytes);
QZTIN2_API void ResetCreationPointBudget();

class QZTIN2_API CData {
public:
    // An item of kind (1..6) spilling to "<modelFolder>/TMP/<prefix><number>.tmp";
    // an empty modelFolder makes an item held only in memory.
    CData(int kind, const char* modelFolder, unsigned number, int cached);
    // An in-memory clip item holding one rectangle at height 0.
    static CData* MakeClipRectangle(double xmin, double ymin, double xmax, double ymax);
    // An item made from records at hand (points for kind 1, segments for 2
    // and 3, polygons for 4 to 6; the other arrays may be null): held in
    // memory when modelFolder is empty, else written to its spill file.
    // Null when the spill cannot be written.
    static CData* MakeFromRecords(int kind, const char* modelFolder, unsigned number, const CPoint3DArray* points,
                                  const CSegment3DArray* segments, const CPolygon3DArray* polygons);
    ~CData();
    CData(const CData&) = delete;
    CData& operator=(const CData&) = delete;

    int Append(CDataInput& source);
    // Append of points already read from a source for this item's box
    // (kind 1): what Append does after its read.
    // joined, when not null, may hold the points held so far followed by
    // points, put together beforehand (JoinHeldWith, on another thread);
    // the append then takes it as it is and leaves the old ones in it.
    int AppendPoints(CPoint3DArray& points, std::vector<CPoint3D>* joined = nullptr);
    // The points held so far followed by points, for AppendPoints; empty
    // where there is nothing to join. Reads the item only.
    std::vector<CPoint3D> JoinHeldWith(const CPoint3DArray& points) const;
    int Clean(double tolerance);
    int ReadPoints(CPoint3DArray& points);
    int ReadSegments(CSegment3DArray& segments);
    int ReadPolygons(CPolygon3DArray& polygons);

    int GetKind() const { return m_kind; }
    const CString& GetPath() const { return m_path; }
    const CBoundingBox& GetBox() const { return m_box; }
    void SetBox(const CBoundingBox& box) { m_box = box; }
    int GetPointCount() const { return m_nPoints; }
    int GetSegmentCount() const { return m_nSegments; }
    int GetPolygonCount() const { return m_nPolygons; }
    // A spill write failed since the item was made.
    bool WriteFailed() const { return m_writeFailed; }

    static const char* SpillPrefix(int kind);

    // Points of this item (kind 1) stay in memory while *budgetLeft bytes
    // allow; the counter is shared by the items of one creation and must
    // outlive this item. Once an append does not fit, the item spills
    // everything it holds and appends to its file from then on.
    void HoldPointsWithin(size_t* budgetLeft) { m_budget = budgetLeft; }
    // The points are in memory only (no spill file written).
    bool PointsHeld() const { return m_held; }
    // Fills the cache of a cached item now, so that later reads only copy
    // it, and resolves its file's name (several threads may then read the
    // item at once).
    void FillCache();

private:
    friend struct CDataAccess;
    bool openForAppend(std::FILE** fp);
    const std::string& native() const;
    bool spillHeld();
    bool rewritePoints(const std::vector<CPoint3D>& points);
    bool rewriteSegments(const std::vector<CSegment3D>& segments);
    void widenBox(const CBoundingBox& box);
    void failed();

    int m_kind;
    CString m_path;
    // The file on disk: the model folder resolved, then "TMP" exactly as
    // written (not matched against a "Tmp" folder beside it). Resolved when
    // first needed: most element items never touch their file.
    std::string m_folder, m_name;
    mutable std::string m_native;
    CBoundingBox m_box;
    int m_nPoints = 0, m_nPolygons = 0, m_nSegments = 0;
    int m_cached = 0;
    bool m_cacheFilled = false;
    bool m_writeFailed = false;
    size_t* m_budget = nullptr;
    bool m_held = false;
    CPoint3DArray m_pointCache;
    CSegment3DArray m_segmentCache;
    CPolygon3DArray m_polygonCache;
};

class QZTIN2_API CTinCreator {
public:
    CTinCreator();
    ~CTinCreator();
    CTinCreator(const CTinCreator&) = delete;
    CTinCreator& operator=(const CTinCreator&) = delete;

    // Sources are kept in the order they are added.
    void AddSource(const CDataInput& source);
    int GetSourceCount() const { return static_cast<int>(m_sources.size()); }
    CDataInput& GetSource(int i) { return *m_sources[static_cast<size_t>(i)]; }

    // Sorts the sources into items over the element grid. progress may be
    // null. Outputs: cell size, model origin and far corner, elements across
    // and up, element size. elementsChosen, when given, is called on this
    // thread with the elements across and up once the elements are chosen
    // and before their points are picked: from then on GetElementItem
    // answers for every element the distribution makes.
    int Distribute(CAdvanceSource* progress, CIniFile& ini, double tolerance, double cellSize, int cellsPerElement,
                   int cellsAcross, double* cellSizeOut, double* xMin, double* yMin, double* xMax, double* yMax,
                   UINT* elementsX, UINT* elementsY, double* blobSize,
                   const std::function<void(UINT, UINT)>& elementsChosen = {});
    // Rebuilds the shared items from the sources already held and the
    // sections of the model descriptor "<model folder>/<title>.imd".
    int LoadDescriptor(CTinMesh& mesh, CIniFile& ini, double tolerance, int breaklines, int clip, int erase,
                       int replace);
    // Mode 0: the items of element (column, row); mode 1: the shared items.
    int GetData(int mode, CArray<CData*>& items, UINT column, UINT row) const;
    int GetExtentToCreate(double* xMin, double* yMin, double* xMax, double* yMax);
    void RemoveAll();

    CData* GetClipItem() const { return m_clip.get(); }
    CData* GetEraseItem() const { return m_erase.get(); }
    CData* GetReplaceItem() const { return m_replace.get(); }
    CData* GetBreaklineItem() const { return m_breaklines.get(); }
    CData* GetBreakline2DItem() const { return m_breaklines2D.get(); }
    int GetElementItemCount() const { return static_cast<int>(m_elements.size()); }
    CData* GetElementItem(UINT column, UINT row) const;

    // The descriptor path of a model ini: "<folder>/<title>.imd".
    static CString DescriptorPath(const CIniFile& ini);

private:
    void deleteItems();
    // Spills one source into its shared item; sources derived from it are
    // appended to the list. pointSource is set for split point files.
    bool spillShared(size_t index, CIniFile& ini, bool pointsToo, int* pointSources,
                     std::vector<CString>* splitFiles, bool* writeFailed);
    std::unique_ptr<CData>& sharedItem(int kind);

    std::vector<std::unique_ptr<CDataInput>> m_sources;
    // The leading sources that came through AddSource.
    size_t m_addedSources = 0;
    std::unique_ptr<CData> m_clip, m_erase, m_replace, m_spare, m_breaklines, m_breaklines2D;
    // What is left of the point budget of the current distribution; the
    // element items point at it (declared before them, so it outlives them).
    size_t m_pointBudgetLeft = 0;
    std::map<UINT, std::unique_ptr<CData>> m_elements;
    CString m_modelFolder;
};
