// Writes one native vector file set in a single pass: BeginCreate makes the
// four files, WriteFeature appends a feature with its attributes, EndCreate
// joins the generalised levels to ".orx", writes the final header and closes
// everything.
//
// Lines and polygons get up to four thinned copies of their geometry, level
// k thinned with min(width, height) / 2048 / k (level 1 the coarsest); each
// level is written to a temporary file beside ".orx" (its name followed by
// the level number from 0) until EndCreate appends it.
//
// A failed write latches: later features and EndCreate answer FALSE. A
// writer reset or destroyed before EndCreate removes its temporary level
// files. A feature with a coordinate that cannot be stored as a step count
// is refused and takes no number.
//
// The four files are written under temporary names beside the set and
// replace an existing set only once EndCreate has completed and flushed all
// of them: a failed or stopped write leaves the old set whole, and what a
// killed writer left behind goes with the next write of the set.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>
#include <memory>

#include "AdoConnection.h"
#include "AdoTypes.h"
#include "Collections.h"
#include "FileSetRewrite.h"
#include "OrbalFileSet.h"
#include "QzSpatialIndex.h"
#include "Variant.h"


class QZORX_API COrbalWriter {
public:
    COrbalWriter();
    ~COrbalWriter();
    COrbalWriter(const COrbalWriter&) = delete;
    COrbalWriter& operator=(const COrbalWriter&) = delete;

    // fields gets the counter column at its front and unique names, so the
    // caller sees the final column list afterwards. A text thrown by the
    // index library reaches the caller.
    BOOL BeginCreate(const char* path, CArray<_ADO_FIELD>* fields, int shapeType, double xmin, double ymin,
                     double resolution, double width, double height, int levels);
    // Values by position: column 1 on. An empty list adds no attribute row.
    BOOL WriteFeature(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                      CArray<double>& M, CArray<COleVariant>& values);
    // Values by column name; "OrbalCounter" and unknown names are skipped.
    BOOL WriteFeature(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                      CArray<double>& M, CMap<CString, COleVariant>& values);
    BOOL EndCreate();

    int GetFeatureCount() const { return m_nFeatures; }
    int GetLevels() const { return static_cast<int>(m_Header.levels); }
    double GetTolerance(int level) const
    {
        return level >= 1 && level <= ORBAL_MAX_LEVELS ? m_Header.tolerance[level - 1] : 0.0;
    }

    // The thinning of one level applied to a feature's parts in place (part
    // sizes, X and Y; the arrays end after the last kept point). Lines:
    // Douglas-Peucker with the tolerance; rings: Douglas-Peucker with 0.3 of
    // it, then notches of left turns next to an edge of at most twice the
    // tolerance are removed. A closed part loses its closing point.
    static void SimplifyParts(bool polygon, double tolerance, CUIntArray& partSizes, CArray<double>& X,
                              CArray<double>& Y);

private:
    void Reset();
    BOOL WriteGeometry(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                       CArray<double>& M);
    bool WriteLevels(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, uint32_t* levelOffsets);
    bool StoreIndex(const uint32_t* levelOffsets, int64_t offset);
    bool WriteOffsets(const uint32_t* box, int64_t offset, const uint32_t* levelOffsets);
    bool Put(std::FILE* f, const void* data, size_t bytes);
    BOOL InsertRow(const CArray<CString>& columns, const CArray<COleVariant>& values);
    CString InsertSql(const CArray<CString>& columns);
    BOOL RunInsert(const CString& sql, const CArray<COleVariant>& values);

    CString m_strOrx, m_strOro, m_strOri, m_strOrb;  // the set's own names
    CString m_writeOrx, m_writeOro, m_writeOri, m_writeOrb;  // where the new set is written
    CFileSetRewrite m_Rewrite;
    CStringArray m_LevelPaths;
    std::FILE* m_pOrx = nullptr;
    std::FILE* m_pOro = nullptr;
    std::FILE* m_pLevel[ORBAL_MAX_LEVELS] = {nullptr, nullptr, nullptr, nullptr};
    // Bytes written so far to the geometry file and to each level's file,
    // counted here (asking the stream costs a system call each time).
    int64_t m_orxAt = 0;
    int64_t m_levelAt[ORBAL_MAX_LEVELS] = {0, 0, 0, 0};
    OrbalShapeInfo m_Info;
    COrbalHeader m_Header;
    int m_nFeatures = 0;
    bool m_bFailed = false;
    int m_bAttributesOpen = 0;
    CAdoConnection m_Connection;  // to ".orb"
    vortana::db::DbSession* Session() { return m_Connection.m_pConnection.get(); }
    CArray<CString> m_Columns;  // final column names, the counter first
    // A load gives the same names feature after feature: the names of the
    // last map written, which of them (in the map's order) have a column,
    // and the insert they make are kept, with the row of values.
    std::vector<CString> m_RowKeys;
    std::vector<char> m_RowTaken;
    CString m_strRowInsert;
    CArray<COleVariant> m_Row;
    QzSpatialIndex m_Index{-1, 2, 4, false};
    // The feature being written.
    double m_dBox[4];      // xmin ymin xmax ymax
    uint32_t m_qBox[4];
    CUIntArray m_StepsX, m_StepsY;
    // One level's thinned copy of the feature and its steps.
    CUIntArray m_LevelSizes, m_LevelQX, m_LevelQY;
    CArray<double> m_LevelX, m_LevelY;
};
