// One source of data for building or changing a terrain model: height
// points from arrays, an XYZ text file, an ASCII grid, a raw DEM raster or
// the library's binary point file (".xyzb"). Large text and raster files are
// never loaded whole: they are streamed into binary point files of at most
// 50000 points (SubdivideByFiles), which then become sources of their own.
#pragma once

#include "BoundingBox.h"
#include "CString.h"
#include "Collections.h"
#include "Point3D.h"
#include "Polygon3D.h"
#include "Segment3D.h"
#include "TinExport.h"

class CIniFile;

// The kind of data a source delivers.
enum DataType {
    DATA_FROM_DATASET = 0,
    DATA_POINTS = 1,
    DATA_BREAKLINES_3D = 2,
    DATA_BREAKLINES_2D = 3,
    DATA_REPLACE_POLYGONS = 4,
    DATA_CLIP_POLYGONS = 5,
    DATA_ERASE_POLYGONS = 6,
    DATA_FLAT_ARRAYS = 1000,
};

// The format of a file source.
enum DataFileType {
    DATA_FILE_XYZ = 1,
    DATA_FILE_ASCII_GRID = 2,
    DATA_FILE_RAW_DEM = 3,
};

// Source kinds (m_SourceKind).
enum : int {
    SOURCE_ARRAYS = 0,
    SOURCE_XYZ = 1,
    SOURCE_ASCII_GRID = 2,
    SOURCE_RAW_DEM = 3,
    SOURCE_DATASET_INFO = 4,
    SOURCE_DATASET_OPEN = 5,
    SOURCE_BINARY_POINTS = 6,
};

// Points per binary file written by SubdivideByFiles.
inline constexpr int XYZB_POINTS_PER_FILE = 50000;

class QZTIN2_API CDataInput {
public:
    CDataInput();
    // Array points; non-finite points are left out.
    CDataInput(DataType type, int count, double* x, double* y, double* z);
    // XYZ text (fileType 1) or ASCII grid (fileType 2).
    CDataInput(DataType type, DataFileType fileType, const char* file, double parameter, int columnX,
               int columnY, int columnZ);
    // Raw DEM (fileType 3).
    CDataInput(DataType type, DataFileType fileType, const char* file, double cellSize, double xOrigin,
               double yTop, long rows, long columns, long bytesPerSample, int bigEndian, double parameter,
               double zScale);
    // Binary point file (points).
    explicit CDataInput(const char* file);
    CDataInput(const CDataInput& other, DataType type);
    CDataInput(const CDataInput& other, const char* file);
    CDataInput(const CDataInput& other);
    CDataInput& operator=(const CDataInput& other);
    virtual ~CDataInput();

    DataType GetDataType() const { return m_DataType; }
    int GetSourceKind() const { return m_SourceKind; }

    int BeginCreate(CBoundingBox* box, int loadHeights);
    // The points for an element box: those inside and a thinned ring around.
    int Read(CPoint3DArray& points, CBoundingBox& box);
    // Every line or polygon feature of a dataset source; box receives the
    // dataset extent. File and array sources hold points only: 0.
    int Read(CArray<CSegment3D>& segments, CBoundingBox& box);
    int Read(CArray<CPolygon3D>& polygons, CBoundingBox& box);
    int EndCreate();

    int ReadExtent(CBoundingBox& box);
    int IsData3D() const;
    int IsIntersects(const CBoundingBox& box) const;
    // The file name of file sources; null otherwise.
    const char* GetSourceName() const;
    // Streams a point file into binary point files in the model's "Tmp"
    // folder. On any failure no file is left and files is empty.
    int SubdivideByFiles(CIniFile& ini, CStringArray& files);
    // The last split failed after the file was opened (damaged input or a
    // split file that could not be written), as opposed to a source that
    // could not be opened at all.
    bool SplitFailed() const { return m_bSplitFailed; }

    // The loaded points (kinds 0 and 6), sorted by x then y after BeginCreate.
    const CPoint3DArray& GetPoints() const { return m_Points; }

private:
    friend struct DataInputAccess;

    void Initialize();
    void copyDescription(const CDataInput& other);
    int SearchPoints(CPoint3DArray& points, const CBoundingBox& box) const;
    int SelectPointsByBlob(CPoint3DArray& points, const CBoundingBox& box) const;
    int XYZBINARIOreadExtent(CBoundingBox& box);
    int XYZBINARIOReadPoints(CBoundingBox* box);
    void clearExtent();

    int m_SourceKind = SOURCE_ARRAYS;
    DataType m_DataType = DATA_FROM_DATASET;
    CString m_FileName;
    double m_Parameter = 0.0;
    CString m_HeightField;
    double m_CellSize = 0.0, m_xOrigin = 0.0, m_yTop = 0.0, m_zScale = 1.0;
    long m_Rows = 0, m_Columns = 0, m_BytesPerSample = 0;
    int m_bBigEndian = 0;
    int m_ColumnX = -1, m_ColumnY = -1, m_ColumnZ = -1;
    CPoint3DArray m_Points;
    int m_bExtentValid = 0;
    bool m_bSplitFailed = false;
    double m_xMin = 0.0, m_yMin = 0.0, m_xMax = 0.0, m_yMax = 0.0;
};

// Adds message 219 ("Impossibile caricare il file %s") naming what failed.
QZTIN2_API void DataInput_AddLoadError(const char* name);
