// One source of data for building or changing a terrain model: height
// points from arrays, an XYZ text file, an ASCII grid, a raw DEM raster or
// the library's binary point file (".xyzb"); or points, breaklines and
// polygons from a vector dataset whose features carry their heights in Z or
// in a numeric field. Large text and raster files are
// never loaded whole: they are streamed into binary point files of at most
// 50000 points (SubdivideByFiles), which then become sources of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "BoundingBox.h"
#include "OrbalDataset.h"
#include "OrbalDatasetClient.h"
#include "OrbalDatasetInfo.h"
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

// What a flat-array read fills: each pointer may be null.
struct CDataInputArrays {
    CArray<double>* x = nullptr;
    CArray<double>* y = nullptr;
    CArray<double>* m = nullptr;
    CArray<double>* z = nullptr;
    CUIntArray* partSizes = nullptr;
};

class QZTIN2_API CDataInput : public COrbalDatasetClient {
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
    // A dataset the source opens and owns while it is being read.
    CDataInput(DataType type, COrbalDatasetInfo& info, const char* heightField);
    // A dataset the caller opened and keeps; a closed or null one gives an
    // empty source.
    CDataInput(COrbalDataset* dataset, const char* heightField);
    CDataInput(const CDataInput& other, DataType type);
    CDataInput(const CDataInput& other, const char* file);
    CDataInput(const CDataInput& other);
    CDataInput& operator=(const CDataInput& other);
    ~CDataInput() override;

    DataType GetDataType() const { return m_DataType; }
    int GetSourceKind() const { return m_SourceKind; }
    const COrbalDatasetInfo& GetDatasetInfo() const { return m_DatasetInfo; }
    const CString& GetHeightField() const { return m_HeightField; }

    int BeginCreate(CBoundingBox* box, int loadHeights);
    // The points for an element box: those inside and a thinned ring around.
    int Read(CPoint3DArray& points, CBoundingBox& box);
    // Every line or polygon feature of a dataset source; box receives the
    // dataset extent. File and array sources hold points only: 0.
    int Read(CArray<CSegment3D>& segments, CBoundingBox& box);
    int Read(CArray<CPolygon3D>& polygons, CBoundingBox& box);
    // Every feature of a caller's dataset into flat arrays (m and z may be null).
    int Read(CArray<double>& x, CArray<double>& y, CUIntArray& partSizes, CBoundingBox& box, CArray<double>* m,
             CArray<double>* z);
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

    int Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) override { return 1; }
    int Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) override { return 1; }
    int Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) override { return 1; }
    int Orbal_FeatureWorld(void* user, int objectId, EnumFeatureType type, CArray<double>& X, CArray<double>& Y,
                           CArray<double>& M, CArray<double>& Z, CUIntArray& partSizes, int partCount) override;
    int Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) override { return 1; }

private:
    friend struct DataInputAccess;

    void Initialize();
    void copyDescription(const CDataInput& other);
    int SearchPoints(CPoint3DArray& points, const CBoundingBox& box);
    int SelectPointsByBlob(CPoint3DArray& points, const CBoundingBox& box);
    int XYZBINARIOreadExtent(CBoundingBox& box);
    int XYZBINARIOReadPoints(CBoundingBox* box);
    void clearExtent();
    double ReadDoubleValue(int objectId);
    // The height field as the dataset spells it, or "" when it has no such
    // field: caller text never reaches the dataset unchecked.
    CString checkedHeightField();
    bool datasetOpen() const;
    void releaseDataset();
    bool takeDatasetExtent();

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
    COrbalDataset* m_pDataset = nullptr;
    bool m_bOwnsDataset = false;
    COrbalDatasetInfo m_DatasetInfo;
    std::unique_ptr<CMap<int, double>> m_pHeightValues;
    mutable CString m_SourceName;
    double m_xMin = 0.0, m_yMin = 0.0, m_xMax = 0.0, m_yMax = 0.0;
    // The points held (sorted by x) in bands across y, each band their
    // indices in ascending order: a search looks only at the bands its box
    // meets. Made by BeginCreate; valid while m_Points is the array it was
    // made for (bandsOf and bandsCount); whatever changes m_Points drops
    // them first.
    void makeBands();
    void dropBands();
    std::vector<std::vector<uint32_t>> m_bands;
    double m_bandY0 = 0.0, m_bandHeight = 0.0;
    const CPoint3D* m_bandsOf = nullptr;
    size_t m_bandsCount = 0;
};

// Adds message 219 ("Impossibile caricare il file %s") naming what failed.
QZTIN2_API void DataInput_AddLoadError(const char* name);
