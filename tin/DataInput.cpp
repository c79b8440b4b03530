/*
 * Supplies terrain points, breaklines and polygons from arrays, point and grid files, or Orbal
 * datasets. Constructors store a description; BeginCreate loads or opens the source and sets its
 * extent, the Read overloads and SearchPoints then answer from it, and EndCreate drops what was
 * loaded. Text and raster files take another path: SubdivideByFiles cuts them into temporary
 * binary point files, the format that a SOURCE_BINARY_POINTS source reads. Dataset searches come
 * back through Orbal_FeatureWorld, where m_DataType decides how a feature is converted and what
 * the user pointer must be. Fast point searches rely on m_Points being sorted by x.
 */
#include "DataInput.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "BinaryIo.h"
#include "Errors.h"
#include "FileUtils.h"
#include "IniFile.h"
#include "PathUtil.h"
#include "PointFileReaders.h"
#include "Qztin2ResourceState.h"

namespace {

// One 4-byte count and four 8-byte doubles: 4 + 4 * 8 = 36.
constexpr long kXyzbHeaderBytes = 36;

// The order m_Points has after BeginCreate. The binary searches and bands need ascending x; y only
// settles ties.
bool LessXY(const CPoint3D& a, const CPoint3D& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }
bool LessYX(const CPoint3D& a, const CPoint3D& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; }

bool Finite(const CPoint3D& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Closed comparison, so boxes that merely touch overlap. The valid flag is not looked at; callers
// test it themselves.
bool Overlaps(const CBoundingBox& box, double xmin, double ymin, double xmax, double ymax)
{
    return box.xmin <= xmax && box.xmax >= xmin && box.ymin <= ymax && box.ymax >= ymin;
}

// Read field by field rather than as one block, because the compiler may pad after the 4-byte
// count while the file holds no gap there.
struct XyzbHeader {
    int32_t count = 0;
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
};

// Reads the header and checks the count against the file's size, so that
// a damaged count never sizes an allocation.
bool ReadXyzbHeader(std::FILE* fp, XyzbHeader& h)
{
    if (!tinio::ReadValue(fp, h.count) || !tinio::ReadValue(fp, h.xmin) || !tinio::ReadValue(fp, h.ymin) ||
        !tinio::ReadValue(fp, h.xmax) || !tinio::ReadValue(fp, h.ymax))
        return false;
    if (h.count < 0) return false;
    // The size is found by going to the end; the seek back leaves the file at the first point,
    // where the caller goes on reading.
    if (std::fseek(fp, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(fp);
    if (size < kXyzbHeaderBytes || std::fseek(fp, kXyzbHeaderBytes, SEEK_SET) != 0) return false;
    // A point takes 24 bytes, three doubles. The product is made in 64 bits, so a large count
    // cannot overflow: 10 points need 240 bytes after the header, a file of at least 276. Extra
    // bytes at the end are accepted.
    return static_cast<int64_t>(h.count) * 24 <= static_cast<int64_t>(size) - kXyzbHeaderBytes;
}

// Writes one binary point file: count, the points' box, the points.
bool WriteXyzb(const CString& path, const std::vector<CPoint3D>& points)
{
    std::FILE* fp = tinpath::OpenFile(path, "wb");
    if (!fp) return false;
    // Starting from an inverted box lets the first point set all four limits. With no points the
    // inverted box would be written as it is, and readers would see an invalid extent.
    double xmin = DBL_MAX, ymin = DBL_MAX, xmax = -DBL_MAX, ymax = -DBL_MAX;
    for (const CPoint3D& p : points) {
        xmin = std::min(xmin, p.x), ymin = std::min(ymin, p.y);
        xmax = std::max(xmax, p.x), ymax = std::max(ymax, p.y);
    }
    const int32_t count = static_cast<int32_t>(points.size());
    bool ok = tinio::WriteValue(fp, count) && tinio::WriteValue(fp, xmin) && tinio::WriteValue(fp, ymin) &&
              tinio::WriteValue(fp, xmax) && tinio::WriteValue(fp, ymax);
    ok = ok && std::fwrite(points.data(), sizeof(CPoint3D), points.size(), fp) == points.size();
    // fclose stands first so that the file is closed even after a failed write; its own result
    // counts because buffered data may reach the disk only then.
    ok = (std::fclose(fp) == 0) && ok;
    return ok;
}

}  // namespace

void DataInput_AddLoadError(const char* name)
{
    CQztin2ResourceState state;
    CString text;
    text.Format(LoadResourceString(IDS_TIN_CANNOT_LOAD_FILE).c_str(), name ? name : "");
    Errors_Add(text);
}

// ---------------------------------------------------------------- construction

CDataInput::CDataInput() { Initialize(); }

// Triples with a NaN or infinite part are left out, so a position in m_Points need not match the
// caller's index. A null array or a count of 0 gives an empty source, for which BeginCreate
// answers 0.
CDataInput::CDataInput(DataType type, int count, double* x, double* y, double* z)
{
    Initialize();
    m_SourceKind = SOURCE_ARRAYS;
    m_DataType = type;
    if (count > 0 && x && y && z) {
        for (int i = 0; i < count; ++i) {
            const CPoint3D p(x[i], y[i], z[i]);
            if (Finite(p)) m_Points.Add(p);
        }
    }
}

// Nothing is opened here, so a missing file shows only when the source is read. The fileType
// values serve directly as m_SourceKind and must stay equal to the SOURCE_ constants.
CDataInput::CDataInput(DataType type, DataFileType fileType, const char* file, double parameter, int columnX,
                       int columnY, int columnZ)
{
    Initialize();
    m_SourceKind = static_cast<int>(fileType);
    m_DataType = type;
    m_FileName = file ? file : "";
    m_Parameter = parameter;
    m_ColumnX = columnX, m_ColumnY = columnY, m_ColumnZ = columnZ;
}

CDataInput::CDataInput(DataType type, DataFileType fileType, const char* file, double cellSize, double xOrigin,
                       double yTop, long rows, long columns, long bytesPerSample, int bigEndian, double parameter,
                       double zScale)
{
    Initialize();
    m_SourceKind = static_cast<int>(fileType);
    m_DataType = type;
    m_FileName = file ? file : "";
    m_CellSize = cellSize, m_xOrigin = xOrigin, m_yTop = yTop;
    m_Rows = rows, m_Columns = columns, m_BytesPerSample = bytesPerSample;
    m_bBigEndian = bigEndian;
    m_Parameter = parameter;
    m_zScale = zScale;
}

CDataInput::CDataInput(const char* file)
{
    Initialize();
    m_SourceKind = SOURCE_BINARY_POINTS;
    m_DataType = DATA_POINTS;
    m_FileName = file ? file : "";
}

CDataInput::CDataInput(DataType type, COrbalDatasetInfo& info, const char* heightField)
{
    Initialize();
    m_SourceKind = SOURCE_DATASET_INFO;
    m_DataType = type;
    m_DatasetInfo = info;
    m_HeightField = heightField ? heightField : "";
}

// The dataset stays the caller's: m_bOwnsDataset is not set, so it is neither closed nor deleted
// here and must outlive its use by this object. A null or closed dataset leaves an empty array
// source instead.
CDataInput::CDataInput(COrbalDataset* dataset, const char* heightField)
{
    Initialize();
    if (dataset && dataset->IsOpen()) {
        m_SourceKind = SOURCE_DATASET_OPEN;
        m_pDataset = dataset;
        m_HeightField = heightField ? heightField : "";
    }
}

CDataInput::CDataInput(const CDataInput& other, DataType type)
{
    Initialize();
    copyDescription(other);
    m_DataType = type;
}

CDataInput::CDataInput(const CDataInput& other, const char* file)
{
    Initialize();
    copyDescription(other);
    m_FileName = file ? file : "";
}

// The extent, the height map and a dataset opened by the other source are not taken over, so a
// copy needs its own BeginCreate before it can answer from a described dataset.
CDataInput::CDataInput(const CDataInput& other) : COrbalDatasetClient(other)
{
    Initialize();
    copyDescription(other);
    if (other.m_SourceKind == SOURCE_DATASET_OPEN) m_pDataset = other.m_pDataset;
}

CDataInput& CDataInput::operator=(const CDataInput& other)
{
    if (this != &other) {
        // Must come before copyDescription, since releaseDataset decides by the old m_SourceKind
        // whether the pointer is dropped. The self-assignment test above keeps an object from
        // releasing the dataset it is about to copy from.
        releaseDataset();
        m_pDataset = nullptr;
        copyDescription(other);
        // The caller's dataset is shared; one the other source opened stays
        // with it.
        if (other.m_SourceKind == SOURCE_DATASET_OPEN) m_pDataset = other.m_pDataset;
    }
    return *this;
}

CDataInput::~CDataInput() { releaseDataset(); }

void CDataInput::releaseDataset()
{
    m_pHeightValues.reset();
    if (m_bOwnsDataset && m_pDataset) {
        m_pDataset->Close();
        delete m_pDataset;
    }
    // A pointer lent by the caller survives, so a SOURCE_DATASET_OPEN source stays usable after a
    // release. In other cases it is cleared, which also makes a second call harmless.
    if (m_bOwnsDataset || m_SourceKind != SOURCE_DATASET_OPEN) m_pDataset = nullptr;
    m_bOwnsDataset = false;
}

bool CDataInput::datasetOpen() const { return m_pDataset && m_pDataset->IsOpen(); }

// Dereferences m_pDataset, so the dataset must be open. The return value tells whether the extent
// is ordered.
bool CDataInput::takeDatasetExtent()
{
    m_xMin = m_pDataset->GetXmin(), m_yMin = m_pDataset->GetYmin();
    m_xMax = m_pDataset->GetXmax(), m_yMax = m_pDataset->GetYmax();
    m_bExtentValid = (m_xMin <= m_xMax && m_yMin <= m_yMax) ? 1 : 0;
    return m_bExtentValid != 0;
}

// Looks the height field up without regard to case and returns the dataset's own spelling: a wish
// for "height" finds "HEIGHT". An empty result means no field was named, the dataset is closed or
// no such field exists.
CString CDataInput::checkedHeightField()
{
    if (m_HeightField.IsEmpty() || !datasetOpen()) return CString();
    CStringArray names;
    if (!m_pDataset->GetFieldNames(names)) return CString();
    for (int i = 0; i < names.GetSize(); ++i)
        if (names[i].CompareNoCase(m_HeightField) == 0) return names[i];
    return CString();
}

double CDataInput::ReadDoubleValue(int objectId)
{
    if (!m_pDataset || m_HeightField.IsEmpty()) return 0.0;
    // Once a height map is loaded it alone answers: an id it lacks gives 0 and the dataset is not
    // asked. Without a map the field is looked up and read for each call, which is slower.
    if (m_pHeightValues) {
        double v = 0.0;
        return m_pHeightValues->Lookup(objectId, v) ? v : 0.0;
    }
    const CString field = checkedHeightField();
    if (field.IsEmpty()) return 0.0;
    return VariantToDouble(m_pDataset->GetFieldValue(objectId, field));
}

// Resets the description, points and extent, but not m_pDataset, its ownership or the height map.
// It frees no dataset, so it does not replace releaseDataset on an object in use.
void CDataInput::Initialize()
{
    m_SourceKind = SOURCE_ARRAYS;
    m_DataType = DATA_FROM_DATASET;
    m_FileName.Empty();
    m_HeightField.Empty();
    m_Parameter = 0.0;
    m_CellSize = m_xOrigin = m_yTop = 0.0;
    m_zScale = 1.0;
    m_Rows = m_Columns = m_BytesPerSample = 0;
    m_bBigEndian = 0;
    m_ColumnX = m_ColumnY = m_ColumnZ = -1;
    m_Points.RemoveAll();
    dropBands();
    clearExtent();
}

void CDataInput::copyDescription(const CDataInput& o)
{
    m_SourceKind = o.m_SourceKind;
    m_DataType = o.m_DataType;
    m_FileName = o.m_FileName;
    m_Parameter = o.m_Parameter;
    m_HeightField = o.m_HeightField;
    m_DatasetInfo = o.m_DatasetInfo;
    m_CellSize = o.m_CellSize, m_xOrigin = o.m_xOrigin, m_yTop = o.m_yTop, m_zScale = o.m_zScale;
    m_Rows = o.m_Rows, m_Columns = o.m_Columns, m_BytesPerSample = o.m_BytesPerSample;
    m_bBigEndian = o.m_bBigEndian;
    m_ColumnX = o.m_ColumnX, m_ColumnY = o.m_ColumnY, m_ColumnZ = o.m_ColumnZ;
    m_Points = o.m_Points;
    // The bands hold indices into the former m_Points and mean nothing for the copied array.
    // BeginCreate builds them anew.
    dropBands();
}

void CDataInput::clearExtent()
{
    m_bExtentValid = 0;
    m_xMin = m_yMin = m_xMax = m_yMax = 0.0;
}

// ---------------------------------------------------------------- questions

const char* CDataInput::GetSourceName() const
{
    // For a described dataset the name is kept in m_SourceName so that the returned pointer
    // outlives this call; the next call may invalidate it. Array sources and datasets lent by the
    // caller have no name and give null.
    switch (m_SourceKind) {
    case SOURCE_XYZ:
    case SOURCE_ASCII_GRID:
    case SOURCE_RAW_DEM:
    case SOURCE_BINARY_POINTS: return m_FileName.c_str();
    case SOURCE_DATASET_INFO: m_SourceName = m_DatasetInfo.GetSourceName(); return m_SourceName.c_str();
    default: return nullptr;
    }
}

int CDataInput::IsData3D() const
{
    switch (m_SourceKind) {
    case SOURCE_ARRAYS: return m_Points.GetSize() > 0;
    case SOURCE_XYZ:
    case SOURCE_ASCII_GRID:
    case SOURCE_RAW_DEM:
    case SOURCE_BINARY_POINTS: return 1;
    case SOURCE_DATASET_INFO: {
        // The shape type is known only while the dataset is open, so a described dataset answers 0
        // before BeginCreate, whatever it contains. A dataset of flat shapes still counts as 3D
        // when its height field exists.
        if (!datasetOpen()) return 0;
        switch (m_pDataset->GetShapeType()) {
        case SHP_POINT_Z:
        case SHP_POLYLINE_Z:
        case SHP_POINT_ZM:
        case SHP_POLYLINE_ZM:
        case SHP_POLYGON_ZM:
        case SHP_POLYGON_Z: return 1;
        default: break;
        }
        return !const_cast<CDataInput*>(this)->checkedHeightField().IsEmpty();
    }
    default: return 0;
    }
}

int CDataInput::IsIntersects(const CBoundingBox& box) const
{
    // An unknown extent cannot rule the source out, so the answer is yes, even for an invalid box.
    if (!m_bExtentValid) return 1;
    return box.valid && Overlaps(box, m_xMin, m_yMin, m_xMax, m_yMax);
}

// ---------------------------------------------------------------- extent

int CDataInput::ReadExtent(CBoundingBox& box)
{
    box.valid = FALSE;
    // Inverted start values: if no point is read, xmin stays above xmax and the check at the end
    // returns 0.
    double xmin = DBL_MAX, ymin = DBL_MAX, xmax = -DBL_MAX, ymax = -DBL_MAX;
    switch (m_SourceKind) {
    case SOURCE_XYZ: {
        std::FILE* fp = tinpath::OpenFile(m_FileName, "rb");
        if (!fp) return 0;
        // Reads the whole file to find its limits. A NaN coordinate changes nothing, because
        // std::min and std::max keep their first argument when the comparison is false.
        tinread::ReadXyz(fp, m_ColumnX, m_ColumnY, m_ColumnZ, [&](const CPoint3D& p) {
            xmin = std::min(xmin, p.x), ymin = std::min(ymin, p.y);
            xmax = std::max(xmax, p.x), ymax = std::max(ymax, p.y);
            return true;
        });
        std::fclose(fp);
        break;
    }
    case SOURCE_ASCII_GRID: {
        std::FILE* fp = tinpath::OpenFile(m_FileName, "rb");
        tinread::GridHeader h;
        bool ok = false;
        if (fp) {
            tinread::ByteInput in(fp);
            ok = tinread::ReadGridHeader(in, h);
            std::fclose(fp);
        }
        if (!ok) {
            DataInput_AddLoadError(m_FileName);
            return 0;
        }
        // The limits run through the outermost grid points, so n columns span n - 1 cells: 5
        // columns of size 10 from 100 end at 140, not 150.
        xmin = h.xll, ymin = h.yll;
        xmax = h.xll + (h.columns - 1.0) * h.cellSize;
        ymax = h.yll + (h.rows - 1.0) * h.cellSize;
        break;
    }
    // Computed from the description without opening the file. Rows go down from m_yTop: 3 rows of
    // size 10 below 500 give ymin 480.
    case SOURCE_RAW_DEM:
        xmin = m_xOrigin;
        xmax = m_xOrigin + (static_cast<double>(m_Columns) - 1.0) * m_CellSize;
        ymax = m_yTop;
        ymin = m_yTop - (static_cast<double>(m_Rows) - 1.0) * m_CellSize;
        break;
    case SOURCE_BINARY_POINTS: return XYZBINARIOreadExtent(box);
    case SOURCE_DATASET_INFO:
    case SOURCE_DATASET_OPEN: {
        // An open dataset is used as it stands. A closed one is opened and closed again, and where
        // there is none a local one is opened from m_DatasetInfo, so the source's state is the
        // same afterwards.
        COrbalDataset* dataset = m_pDataset;
        std::unique_ptr<COrbalDataset> own;
        bool closeAfter = false;
        try {
            if (!dataset) {
                if (m_SourceKind != SOURCE_DATASET_INFO) return 0;
                own = std::make_unique<COrbalDataset>();
                if (!own->Open(m_DatasetInfo, 0)) return 0;
                dataset = own.get();
                closeAfter = true;
            } else if (!dataset->IsOpen()) {
                if (!dataset->Open(m_DatasetInfo, 0)) return 0;
                closeAfter = true;
            }
        } catch (...) {
            DataInput_AddLoadError("Orbal");
            return 0;
        }
        box.xmin = dataset->GetXmin(), box.ymin = dataset->GetYmin();
        box.xmax = dataset->GetXmax(), box.ymax = dataset->GetYmax();
        box.valid = (box.xmin <= box.xmax && box.ymin <= box.ymax) ? TRUE : FALSE;
        if (closeAfter) dataset->Close();
        // Here 1 means the dataset could be asked; box.valid tells separately whether its extent
        // is usable.
        return 1;
    }
    default: return 0;  // arrays report no extent
    }
    box.xmin = xmin, box.ymin = ymin, box.xmax = xmax, box.ymax = ymax;
    // Written as a negation so that a NaN limit, for which every comparison is false, is refused
    // along with an inverted box.
    if (!(xmin <= xmax && ymin <= ymax)) {
        box.valid = FALSE;
        return 0;
    }
    box.valid = TRUE;
    return 1;
}

// ---------------------------------------------------------------- binary file

int CDataInput::XYZBINARIOreadExtent(CBoundingBox& box)
{
    // Takes the box stored in the header and reads no points. An inverted box gives 0 without an
    // error message, unlike a file that cannot be opened or whose count does not fit its size.
    box.valid = FALSE;
    std::FILE* fp = tinpath::OpenFile(m_FileName, "rb");
    XyzbHeader h;
    const bool ok = fp && ReadXyzbHeader(fp, h);
    if (fp) std::fclose(fp);
    if (!ok) {
        DataInput_AddLoadError(m_FileName);
        return 0;
    }
    box.xmin = h.xmin, box.ymin = h.ymin, box.xmax = h.xmax, box.ymax = h.ymax;
    box.valid = (h.xmin <= h.xmax && h.ymin <= h.ymax) ? TRUE : FALSE;
    return box.valid;
}

int CDataInput::XYZBINARIOReadPoints(CBoundingBox* box)
{
    // Cleared first, so that a failure leaves no points of an earlier load behind.
    m_Points.RemoveAll();
    dropBands();
    if (m_SourceKind != SOURCE_BINARY_POINTS) return 0;
    std::FILE* fp = tinpath::OpenFile(m_FileName, "rb");
    XyzbHeader h;
    if (!fp || !ReadXyzbHeader(fp, h)) {
        if (fp) std::fclose(fp);
        DataInput_AddLoadError(m_FileName);
        return 0;
    }
    m_xMin = h.xmin, m_yMin = h.ymin, m_xMax = h.xmax, m_yMax = h.ymax;
    m_bExtentValid = (h.xmin <= h.xmax && h.ymin <= h.ymax) ? 1 : 0;
    // The box only decides whether the file is worth reading; when it is, the whole file is
    // loaded, not just the points inside. Without a box, or when the header's extent is unusable,
    // it is read in any case. An invalid box against a usable extent loads nothing.
    const bool wanted = !box || !m_bExtentValid || (box->valid && Overlaps(*box, h.xmin, h.ymin, h.xmax, h.ymax));
    bool ok = true;
    if (h.count > 0 && wanted) {
        std::vector<CPoint3D> loaded;
        ok = tinio::ReadItems(fp, loaded, static_cast<uint64_t>(h.count));
        if (ok)
            for (const CPoint3D& p : loaded)
                if (Finite(p)) m_Points.Add(p);
    }
    std::fclose(fp);
    if (!ok) {
        m_Points.RemoveAll();
        DataInput_AddLoadError(m_FileName);
        return 0;
    }
    // A file that is empty or lies outside the box gives 0 as well, but without an error message.
    return m_Points.GetSize() > 0;
}

// ---------------------------------------------------------------- cycle

int CDataInput::BeginCreate(CBoundingBox* box, int loadHeights)
{
    int result = 0;
    switch (m_SourceKind) {
    case SOURCE_ARRAYS: {
        if (m_Points.GetSize() == 0) break;
        auto& v = m_Points.vec();
        // The first sort serves only to read the lowest and highest y from the ends. The second
        // gives the x limits and leaves the order that SearchPoints needs, so it has to come last.
        std::sort(v.begin(), v.end(), LessYX);
        m_yMin = v.front().y, m_yMax = v.back().y;
        std::sort(v.begin(), v.end(), LessXY);
        m_xMin = v.front().x, m_xMax = v.back().x;
        m_bExtentValid = (m_xMin <= m_xMax && m_yMin <= m_yMax) ? 1 : 0;
        result = m_bExtentValid;
        break;
    }
    case SOURCE_BINARY_POINTS:
        if (XYZBINARIOReadPoints(box)) {
            auto& v = m_Points.vec();
            std::sort(v.begin(), v.end(), LessXY);
            result = 1;
        }
        break;
    case SOURCE_DATASET_INFO:
        // Closes the dataset of an earlier BeginCreate, so repeated calls without EndCreate do not
        // leak it.
        releaseDataset();
        try {
            m_pDataset = new COrbalDataset();
            // Set before Open, so that releaseDataset deletes the new object when Open fails or
            // throws.
            m_bOwnsDataset = true;
            if (!m_pDataset->Open(m_DatasetInfo, 0)) {
                releaseDataset();
                break;
            }
        } catch (...) {
            releaseDataset();
            DataInput_AddLoadError("Orbal");
            break;
        }
        [[fallthrough]];
    case SOURCE_DATASET_OPEN: {
        if (!datasetOpen()) break;
        // Heights of an earlier cycle must not answer for this one. If no map is made below,
        // ReadDoubleValue asks the dataset feature by feature.
        m_pHeightValues.reset();
        const CString field = loadHeights ? checkedHeightField() : CString();
        if (!field.IsEmpty()) {
            auto map = std::make_unique<CMap<int, double>>();
            try {
                // A source that answers with an empty map cannot build one
                // (the fast shapefile reader): heights are then read per
                // feature instead of all becoming 0.
                if (m_pDataset->GetFieldDoubleMap(field, *map) &&
                    (map->GetCount() > 0 || m_pDataset->GetNumFeatures() == 0))
                    m_pHeightValues = std::move(map);
            } catch (...) {
            }
        }
        result = takeDatasetExtent() ? 1 : 0;
        break;
    }
    default: break;  // text and raster files are read only by SubdivideByFiles
    }
    if (!result) clearExtent();
    // Done last, when the points are in their final order, since the bands store indices.
    makeBands();
    return result;
}

void CDataInput::dropBands()
{
    // Swapping with a temporary gives the memory back; clear() would keep the capacity.
    std::vector<std::vector<uint32_t>>().swap(m_bands);
    m_bandsOf = nullptr;
    m_bandsCount = 0;
}

// Splits the points into horizontal strips of equal height, each listing the indices of its
// points. As the array is sorted by x and indices are added in ascending order, each strip is
// sorted by x too. When a condition fails no bands are made, and SearchPoints scans the x range
// instead.
void CDataInput::makeBands()
{
    dropBands();
    const auto& v = m_Points.vec();
    // Small sets are scanned whole as fast.
    if (v.size() < 4096 || v.size() > 0xFFFFFFFFu) return;
    if (!std::is_sorted(v.begin(), v.end(), [](const CPoint3D& a, const CPoint3D& b) { return a.x < b.x; }))
        return;
    double y0 = v.front().y, y1 = v.front().y;
    for (const CPoint3D& p : v) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    // Some 128 points a band.
    const size_t count = std::clamp<size_t>(v.size() / 128, 1, 65536);
    // For example, 12800 points give 100 bands; if y runs from 0 to 500, each is 5 high.
    const double height = (y1 - y0) / static_cast<double>(count);
    // Points that share one y have no height to divide, and dividing by it below would fail.
    if (!(height > 0) || !std::isfinite(height)) return;
    m_bands.assign(count, {});
    for (size_t i = 0; i < v.size(); ++i) {
        // The highest point falls just past the end: with 100 bands of height 5, y = 500 gives
        // 100, which is brought back to 99.
        const size_t b = std::min(count - 1, static_cast<size_t>((v[i].y - y0) / height));
        m_bands[b].push_back(static_cast<uint32_t>(i));
    }
    m_bandY0 = y0;
    m_bandHeight = height;
    // Address and size of the array the bands were made for. SearchPoints compares both and
    // ignores the bands if either differs; a reordering in place would go unnoticed, so call
    // dropBands or makeBands after one.
    m_bandsOf = v.data();
    m_bandsCount = v.size();
}

// Also empties the points of an array source, so a later BeginCreate on it finds nothing and gives
// 0. The result relies on the numeric order of the SOURCE_ values: 1 from SOURCE_XYZ to
// SOURCE_BINARY_POINTS.
int CDataInput::EndCreate()
{
    clearExtent();
    m_Points.RemoveAll();
    dropBands();
    m_pHeightValues.reset();
    if (m_SourceKind == SOURCE_DATASET_INFO) releaseDataset();
    return m_SourceKind >= SOURCE_XYZ && m_SourceKind <= SOURCE_BINARY_POINTS ? 1 : 0;
}

// ---------------------------------------------------------------- points

int CDataInput::Read(CPoint3DArray& points, CBoundingBox& box)
{
    points.RemoveAll();
    // With a known extent an invalid box selects nothing. Only when the extent is unknown does
    // such a box get further, and for an open dataset it then means everything.
    if (m_bExtentValid && (!box.valid || !Overlaps(box, m_xMin, m_yMin, m_xMax, m_yMax))) return 0;
    switch (m_SourceKind) {
    case SOURCE_DATASET_OPEN: {
        if (!datasetOpen()) return 0;
        // Orbal_FeatureWorld converts by m_DataType, and the array passed below is only right for
        // DATA_POINTS. The type must therefore be set before the search and put back on both ways
        // out.
        m_DataType = DATA_POINTS;
        try {
            points.vec().reserve(10000);
            if (box.valid)
                m_pDataset->RangeSearch(this, box.xmin, box.ymin, box.xmax, box.ymax, ORX_SEARCH_GEOMETRY, &points);
            else
                m_pDataset->SearchAll(this, ORX_SEARCH_GEOMETRY, &points);
        } catch (...) {
            points.RemoveAll();
            m_DataType = DATA_FROM_DATASET;
            DataInput_AddLoadError("Orbal");
            return 0;
        }
        points.vec().shrink_to_fit();
        m_DataType = DATA_FROM_DATASET;
        // The search went through; the array may still be empty.
        return 1;
    }
    case SOURCE_DATASET_INFO:
        if (!datasetOpen()) return 0;
        return box.valid ? SelectPointsByBlob(points, box) : 0;
    case SOURCE_ARRAYS:
    case SOURCE_XYZ:
    case SOURCE_ASCII_GRID:
    case SOURCE_RAW_DEM:
    case SOURCE_BINARY_POINTS: return box.valid ? SelectPointsByBlob(points, box) : 0;
    default: return 0;
    }
}

namespace {

// Runs a whole-dataset search under a conversion type, restoring the type
// afterwards, also on failure.
template <class Array>
int SearchAllAs(CDataInput& source, COrbalDataset& dataset, DataType& current, DataType during, Array& out,
                void* user)
{
    // current refers to the source's own m_DataType, which is how the change reaches
    // Orbal_FeatureWorld during the search. On failure only out is emptied; a caller that fills
    // further arrays must clear them itself.
    const DataType saved = current;
    current = during;
    try {
        dataset.SearchAll(&source, ORX_SEARCH_GEOMETRY, user);
    } catch (...) {
        current = saved;
        out.RemoveAll();
        DataInput_AddLoadError("Orbal");
        return 0;
    }
    current = saved;
    return 1;
}

}  // namespace

int CDataInput::Read(CArray<CSegment3D>& segments, CBoundingBox& box)
{
    segments.RemoveAll();
    // Here the box is purely a result, the dataset's whole extent, and does not limit what is
    // read, unlike in the overload for points.
    box.valid = FALSE;
    if ((m_SourceKind != SOURCE_DATASET_INFO && m_SourceKind != SOURCE_DATASET_OPEN) || !datasetOpen()) return 0;
    const EnumFeatureType feature = m_pDataset->GetFeatureType();
    if (feature != FEATURE_LINE && feature != FEATURE_POLYGON) return 0;
    box = CBoundingBox(m_pDataset->GetXmin(), m_pDataset->GetYmin(), m_pDataset->GetXmax(), m_pDataset->GetYmax());
    // A dataset lent by the caller is always read as 3D breaklines. A described one keeps the type
    // it was constructed with, which must be one of the two breakline types.
    const DataType during = m_SourceKind == SOURCE_DATASET_OPEN ? DATA_BREAKLINES_3D : m_DataType;
    if (during != DATA_BREAKLINES_3D && during != DATA_BREAKLINES_2D) return 0;
    segments.vec().reserve(10000);
    const int ok = SearchAllAs(*this, *m_pDataset, m_DataType, during, segments, &segments);
    segments.vec().shrink_to_fit();
    return ok;
}

int CDataInput::Read(CArray<CPolygon3D>& polygons, CBoundingBox& box)
{
    polygons.RemoveAll();
    box.valid = FALSE;
    if ((m_SourceKind != SOURCE_DATASET_INFO && m_SourceKind != SOURCE_DATASET_OPEN) || !datasetOpen()) return 0;
    if (m_pDataset->GetFeatureType() != FEATURE_POLYGON) return 0;
    box = CBoundingBox(m_pDataset->GetXmin(), m_pDataset->GetYmin(), m_pDataset->GetXmax(), m_pDataset->GetYmax());
    const DataType during = m_SourceKind == SOURCE_DATASET_OPEN ? DATA_REPLACE_POLYGONS : m_DataType;
    // A range test on the enumeration: the polygon types must stay together, with
    // DATA_REPLACE_POLYGONS first and DATA_ERASE_POLYGONS last.
    if (during < DATA_REPLACE_POLYGONS || during > DATA_ERASE_POLYGONS) return 0;
    const long features = m_pDataset->GetNumFeatures();
    // Only a first reservation, held to a million entries so that a huge feature count does not
    // claim memory up front. The array still grows beyond it.
    if (features > 0) polygons.vec().reserve(static_cast<size_t>(std::min<long>(features, 1000000)));
    const int ok = SearchAllAs(*this, *m_pDataset, m_DataType, during, polygons, &polygons);
    polygons.vec().shrink_to_fit();
    return ok;
}

int CDataInput::Read(CArray<double>& x, CArray<double>& y, CUIntArray& partSizes, CBoundingBox& box,
                     CArray<double>* m, CArray<double>* z)
{
    x.RemoveAll(), y.RemoveAll(), partSizes.RemoveAll();
    if (m) m->RemoveAll();
    if (z) z->RemoveAll();
    box.valid = FALSE;
    if (m_SourceKind != SOURCE_DATASET_OPEN || !datasetOpen()) return 0;
    box = CBoundingBox(m_pDataset->GetXmin(), m_pDataset->GetYmin(), m_pDataset->GetXmax(), m_pDataset->GetYmax());
    CDataInputArrays arrays;
    arrays.x = &x, arrays.y = &y, arrays.m = m, arrays.z = z, arrays.partSizes = &partSizes;
    // SearchAllAs empties just x on failure, so the other arrays are cleared here to keep them
    // from holding half a result.
    if (!SearchAllAs(*this, *m_pDataset, m_DataType, DATA_FLAT_ARRAYS, x, &arrays)) {
        y.RemoveAll(), partSizes.RemoveAll();
        if (m) m->RemoveAll();
        if (z) z->RemoveAll();
        return 0;
    }
    return 1;
}

// Called back by the dataset's searches with the vertices of a feature. user is cast without a
// check to the array type that goes with m_DataType, so whoever starts a search must set the two
// together.
int CDataInput::Orbal_FeatureWorld(void* user, int objectId, EnumFeatureType, CArray<double>& X, CArray<double>& Y,
                                   CArray<double>& M, CArray<double>& Z, CUIntArray& partSizes, int partCount)
{
    if (!user) return 0;
    const int n = std::min(X.GetSize(), Y.GetSize());
    // Z counts only if it covers each vertex: 3 heights for 5 vertices are ignored and the height
    // field is used.
    const bool hasZ = Z.GetSize() >= n && Z.GetSize() > 0;
    // Part runs that stay within the vertices given.
    auto forEachPart = [&](auto&& f) {
        // Sizes are cut to the vertices left: 10 vertices with parts of 4 and 8 give the runs (0,
        // 4) and (4, 6). Parts beyond the last vertex are skipped.
        int start = 0;
        const int parts = std::min(partCount, partSizes.GetSize());
        for (int p = 0; p < parts && start < n; ++p) {
            const int size = static_cast<int>(std::min<unsigned>(partSizes[p], static_cast<unsigned>(n - start)));
            f(start, size);
            start += size;
        }
    };
    switch (m_DataType) {
    case DATA_POINTS: {
        auto& out = static_cast<CPoint3DArray*>(user)->vec();
        // One lookup for the feature, made only when it has no Z; its vertices then share that
        // height.
        const double h = hasZ ? 0.0 : ReadDoubleValue(objectId);
        for (int i = 0; i < n; ++i) {
            const CPoint3D p(X[i], Y[i], hasZ ? Z[i] : h);
            if (Finite(p)) out.push_back(p);
        }
        return 1;
    }
    case DATA_BREAKLINES_3D:
    case DATA_BREAKLINES_2D: {
        auto& out = static_cast<CArray<CSegment3D>*>(user)->vec();
        const bool flat = m_DataType == DATA_BREAKLINES_2D;
        const double h = (flat || hasZ) ? 0.0 : ReadDoubleValue(objectId);
        forEachPart([&](int start, int size) {
            // Joins neighbours within one part, so 4 vertices give 3 segments and a single vertex
            // none. Working by part avoids a false segment from the end of one part to the start
            // of the next.
            for (int i = start; i + 1 < start + size; ++i) {
                const double z0 = flat ? 0.0 : (hasZ ? Z[i] : h), z1 = flat ? 0.0 : (hasZ ? Z[i + 1] : h);
                out.emplace_back(CPoint3D(X[i], Y[i], z0), CPoint3D(X[i + 1], Y[i + 1], z1));
            }
        });
        return 1;
    }
    case DATA_REPLACE_POLYGONS:
    case DATA_CLIP_POLYGONS:
    case DATA_ERASE_POLYGONS: {
        // The heights of a feature without Z go into a copy: filled into the
        // source's own array they would stay there as the next feature's Z.
        std::vector<double> z;
        if (Z.GetSize() >= n && Z.GetSize() > 0)
            z.assign(Z.vec().begin(), Z.vec().begin() + n);
        else
            z.assign(static_cast<size_t>(n), ReadDoubleValue(objectId));
        std::vector<int> sizes;
        forEachPart([&](int, int size) { sizes.push_back(size); });
        CPolygon3D polygon(X.GetData(), Y.GetData(), z.data(), sizes.data(), static_cast<int>(sizes.size()));
        static_cast<CArray<CPolygon3D>*>(user)->Add(polygon);
        return 1;
    }
    case DATA_FLAT_ARRAYS: {
        auto* a = static_cast<CDataInputArrays*>(user);
        auto append = [](CArray<double>* to, const CArray<double>& from) {
            if (to) to->vec().insert(to->vec().end(), from.vec().begin(), from.vec().end());
        };
        // Copied as delivered, without the cut to n or the test for finite numbers used for
        // points. A null target is skipped, and z grows only by what the feature brings, so it can
        // end up shorter than x.
        append(a->x, X), append(a->y, Y), append(a->m, M), append(a->z, Z);
        if (a->partSizes)
            for (int p = 0; p < std::min(partCount, partSizes.GetSize()); ++p) a->partSizes->Add(partSizes[p]);
        return 1;
    }
    default: return 0;
    }
}

int CDataInput::SearchPoints(CPoint3DArray& points, const CBoundingBox& box)
{
    points.RemoveAll();
    if (m_SourceKind == SOURCE_DATASET_INFO) {
        if (!datasetOpen()) return 0;
        try {
            points.vec().reserve(100000);
            // The matches are added to points by Orbal_FeatureWorld, which requires m_DataType to
            // be DATA_POINTS at this moment.
            m_pDataset->RangeSearch(this, box.xmin, box.ymin, box.xmax, box.ymax, ORX_SEARCH_GEOMETRY, &points);
        } catch (...) {
            points.RemoveAll();
            DataInput_AddLoadError("Orbal");
            return 0;
        }
        return points.GetSize() > 0;
    }
    if (m_SourceKind > SOURCE_RAW_DEM && m_SourceKind != SOURCE_BINARY_POINTS) return 0;
    if (m_bExtentValid && (!box.valid || !Overlaps(box, m_xMin, m_yMin, m_xMax, m_yMax))) return 0;
    const auto& v = m_Points.vec();
    auto& out = points.vec();
    // The bands are used only if they belong to this very array and the box is ordered; otherwise
    // the scan at the end does the work.
    if (!m_bands.empty() && m_bandsOf == v.data() && m_bandsCount == v.size() && box.xmin <= box.xmax &&
        box.ymin <= box.ymax) {
        // The same points as the scan below, in the same order: those of
        // the bands the box meets, within its x and y, by ascending index.
        const double last = static_cast<double>(m_bands.size() - 1);
        // One extra band on each side covers rounding in the division. With bands 5 high from 0, a
        // box from y = 12 to 18 gives floor 2 and 3, hence bands 1 to 4; the exact y test follows
        // per point.
        const double b0 = std::floor((box.ymin - m_bandY0) / m_bandHeight) - 1;
        const double b1 = std::floor((box.ymax - m_bandY0) / m_bandHeight) + 1;
        // Tested while still double: a negative value converted to size_t would be undefined.
        if (b1 < 0 || b0 > last) return 0;
        const size_t from = static_cast<size_t>(std::max(b0, 0.0)), to = static_cast<size_t>(std::min(b1, last));
        std::vector<uint32_t> found;
        for (size_t b = from; b <= to; ++b) {
            const std::vector<uint32_t>& band = m_bands[b];
            // Possible because the indices in a band ascend and x ascends with them. The walk then
            // ends at the first point beyond xmax, so the box edges are included.
            auto it = std::lower_bound(band.begin(), band.end(), box.xmin,
                                       [&](uint32_t i, double x) { return v[i].x < x; });
            for (; it != band.end() && !(box.xmax < v[*it].x); ++it)
                if (v[*it].y >= box.ymin && v[*it].y <= box.ymax) found.push_back(*it);
        }
        // The matches were gathered band by band; sorting the indices restores the array's order.
        // Each point lies in a single band, so none appears twice.
        std::sort(found.begin(), found.end());
        out.reserve(found.size());
        for (uint32_t i : found) out.push_back(v[i]);
        return points.GetSize() > 0;
    }
    // Without bands, binary search narrows the array to the x range and each point in it is tested
    // for y. This needs m_Points sorted by x.
    auto first = std::lower_bound(v.begin(), v.end(), box.xmin, [](const CPoint3D& p, double x) { return p.x < x; });
    auto last = std::upper_bound(first, v.end(), box.xmax, [](double x, const CPoint3D& p) { return x < p.x; });
    for (auto it = first; it != last; ++it)
        if (it->y >= box.ymin && it->y <= box.ymax) out.push_back(*it);
    return points.GetSize() > 0;
}

namespace {

// Keeps the points of one side that shape the element's edge: walking from
// the side outwards, each point shades the slots it hides; the walk stops
// once every slot is shaded.
void ThinByShadows(std::vector<CPoint3D>& side, double length, int which, const CBoundingBox& box)
{
    // which: 0 top, 1 bottom, 2 right, 3 left.
    auto distance = [&](const CPoint3D& p) {
        switch (which) {
        case 0: return p.y - box.ymax;
        case 1: return box.ymin - p.y;
        case 2: return p.x - box.xmax;
        default: return box.xmin - p.x;
        }
    };
    // Position along the edge, from its left end for top and bottom and from its lower end for the
    // other two sides.
    auto along = [&](const CPoint3D& p) { return which < 2 ? p.x - box.xmin : p.y - box.ymin; };
    std::stable_sort(side.begin(), side.end(), [&](const CPoint3D& a, const CPoint3D& b) {
        const double da = distance(a), db = distance(b);
        if (da != db) return da < db;
        return along(a) < along(b);
    });
    // The edge is cut into slots about as wide as the nearest point is far, at most 10000: length
    // 100 and distance 5 give 20 slots of width 5. Reading front() requires a side that is not
    // empty.
    const double d0 = distance(side.front());
    const double ratio = d0 > 0 ? length / d0 : 10000.0;
    const int64_t n = static_cast<int64_t>(std::min(ratio, 10000.0));
    // The nearest point is more than half an edge length away; the side is kept whole, merely
    // sorted.
    if (n <= 1) return;
    const double s = length / static_cast<double>(n);
    std::vector<char> marked(static_cast<size_t>(n), 0);
    int64_t unmarked = n;
    size_t walked = 0;
    for (const CPoint3D& p : side) {
        ++walked;
        // A point shades slots t - k - 1 to t + k, wider the farther out it lies. With slots of 5,
        // a point 52 along and 5 out has t = 10, k = 1 and shades 8 to 11; at 10 out it shades 7
        // to 12. The limits of 1e12 keep the conversion to an integer in range.
        const int64_t t = static_cast<int64_t>(std::min(std::max(along(p) / s, -1e12), 1e12));
        const int64_t k = static_cast<int64_t>(std::min(distance(p) / s, 1e12));
        const int64_t from = std::max<int64_t>(t - k - 1, 0), to = std::min<int64_t>(t + k, n - 1);
        for (int64_t i = from; i <= to; ++i)
            if (!marked[static_cast<size_t>(i)]) marked[static_cast<size_t>(i)] = 1, --unmarked;
        if (unmarked == 0) break;
    }
    // Points passed on the walk stay even if they shaded nothing new; those farther out go. If
    // some slot stays open to the end, no point is dropped.
    side.resize(walked);
}

// The three points of a corner cell nearest to (cx, cy), nearest first;
// equal distances keep the order found.
void KeepNearestThree(std::vector<CPoint3D>& cell, double cx, double cy)
{
    if (cell.size() <= 1) return;
    std::vector<std::pair<double, size_t>> order(cell.size());
    for (size_t i = 0; i < cell.size(); ++i) {
        const double dx = cell[i].x - cx, dy = cell[i].y - cy;
        // Squared distances order the points just as well without a root. The index breaks ties,
        // since pairs compare their second member when the first is equal.
        order[i] = {dx * dx + dy * dy, i};
    }
    const size_t keep = std::min<size_t>(3, cell.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end());
    std::vector<CPoint3D> kept;
    for (size_t i = 0; i < keep; ++i) kept.push_back(cell[order[i].second]);
    cell.swap(kept);
}

}  // namespace

int CDataInput::SelectPointsByBlob(CPoint3DArray& points, const CBoundingBox& box)
{
    points.RemoveAll();
    // The search covers the box and its eight neighbours of equal size: a box from 0 to 10 is
    // widened to -10 to 20 on each axis.
    const double w = box.xmax - box.xmin, h = box.ymax - box.ymin;
    CBoundingBox wide(box.xmin - w, box.ymin - h, box.xmax + w, box.ymax + h);
    CPoint3DArray found;
    SearchPoints(found, wide);
    if (found.GetSize() <= 3) return 0;

    // The order matters: the loops from TOP to CELLS visit the eight neighbours, and the result
    // lists the cells in this sequence, inner points first.
    enum { IN, TOP, BOTTOM, RIGHT, LEFT, TR, TL, BR, BL, CELLS };
    std::vector<CPoint3D> cells[CELLS];
    for (const CPoint3D& p : found.vec()) {
        // Points exactly on the box's edge count as inside. Rows run from bottom to top, which is
        // why the table below starts with the bottom cells.
        const int col = p.x < box.xmin ? 0 : (p.x > box.xmax ? 2 : 1);
        const int row = p.y < box.ymin ? 0 : (p.y > box.ymax ? 2 : 1);
        static const int table[3][3] = {{BL, BOTTOM, BR}, {LEFT, IN, RIGHT}, {TL, TOP, TR}};
        cells[table[row][col]].push_back(p);
    }
    bool allAround = true;
    for (int c = TOP; c < CELLS; ++c) allAround = allAround && !cells[c].empty();
    // An empty box still gets points if all eight neighbours have some, as in a gap within the
    // data. If one neighbour is empty too, the box is taken to lie at the rim or outside and gives
    // nothing.
    if (cells[IN].empty() && !allAround) return 0;

    // Only the surrounding cells are thinned; the points within the box are passed on complete.
    if (cells[TOP].size() > 1) ThinByShadows(cells[TOP], w, 0, box);
    if (cells[BOTTOM].size() > 1) ThinByShadows(cells[BOTTOM], w, 1, box);
    if (cells[RIGHT].size() > 1) ThinByShadows(cells[RIGHT], h, 2, box);
    if (cells[LEFT].size() > 1) ThinByShadows(cells[LEFT], h, 3, box);
    // Each corner keeps the points nearest the box corner that the cell is
    // paired with (the opposite-side corner of the same edge).
    KeepNearestThree(cells[TR], box.xmin, box.ymax);
    KeepNearestThree(cells[TL], box.xmax, box.ymax);
    KeepNearestThree(cells[BR], box.xmin, box.ymin);
    KeepNearestThree(cells[BL], box.xmax, box.ymin);

    auto& out = points.vec();
    for (int c = IN; c < CELLS; ++c) out.insert(out.end(), cells[c].begin(), cells[c].end());
    return points.GetSize() > 0;
}

// ---------------------------------------------------------------- split

int CDataInput::SubdivideByFiles(CIniFile& ini, CStringArray& files)
{
    files.RemoveAll();
    // Tells the two meanings of 0 apart: the flag is set when splitting broke off, and stays false
    // when there was nothing to split or no usable point.
    m_bSplitFailed = false;
    if (m_DataType != DATA_POINTS) return 0;
    // Datasets are searched directly and need no splitting, so success comes with an empty file
    // list.
    if (m_SourceKind == SOURCE_DATASET_INFO || m_SourceKind == SOURCE_DATASET_OPEN) return 1;
    if (m_SourceKind < SOURCE_XYZ || m_SourceKind > SOURCE_RAW_DEM) return 0;

    std::FILE* fp = tinpath::OpenFile(m_FileName, "rb");
    if (!fp) return 0;

    std::vector<CPoint3D> buffer;
    buffer.reserve(XYZB_POINTS_PER_FILE);
    CString failedPath;
    bool writeFailed = false;
    auto flush = [&]() {
        CString path;
        if (!ini.CreateTmpFile(path, ".xyzb")) {
            failedPath = path.IsEmpty() ? tinpath::Join(ini.GetFolder(), "Tmp") : path;
            return false;
        }
        if (!WriteXyzb(path, buffer)) {
            failedPath = path;
            std::remove(path.c_str());
            return false;
        }
        // Listed only once completely written; a file whose writing failed has already been
        // removed above.
        files.Add(path);
        buffer.clear();
        return true;
    };
    size_t notNumbers = 0;
    CPoint3D firstNotNumber;
    // Receives the points from the reader; returning false asks it to stop. Points that are not
    // finite are counted rather than treated as an error, and the first is kept for the message.
    auto sink = [&](const CPoint3D& p) {
        if (!Finite(p)) {
            if (notNumbers++ == 0) firstNotNumber = p;
            return true;
        }
        // A full buffer is written only when another point arrives. Exactly XYZB_POINTS_PER_FILE
        // points thus give one file, written after reading, and never an empty second one.
        if (buffer.size() == static_cast<size_t>(XYZB_POINTS_PER_FILE) && !flush()) {
            writeFailed = true;
            return false;
        }
        buffer.push_back(p);
        return true;
    };

    tinread::Result r = tinread::Result::Ok;
    tinread::UnreadLines unread;
    size_t badLine = 0;  // where a grid stops being readable
    if (m_SourceKind == SOURCE_XYZ) {
        r = tinread::ReadXyz(fp, m_ColumnX, m_ColumnY, m_ColumnZ, sink, &unread);
    } else if (m_SourceKind == SOURCE_ASCII_GRID) {
        tinread::ByteInput in(fp);
        tinread::GridHeader h;
        // If the header cannot be read, the body is not tried and badLine stays 0, so no line
        // number is reported below.
        r = tinread::ReadGridHeader(in, h) ? tinread::ReadGridBody(in, h, sink, &badLine) : tinread::Result::Malformed;
    } else {
        tinread::RawDem raw;
        raw.cellSize = m_CellSize, raw.xOrigin = m_xOrigin, raw.yTop = m_yTop, raw.zScale = m_zScale;
        raw.rows = m_Rows, raw.columns = m_Columns, raw.bytesPerSample = m_BytesPerSample;
        raw.bigEndian = m_bBigEndian;
        r = tinread::ReadRawDem(fp, raw, sink);
    }
    std::fclose(fp);
    if (r == tinread::Result::Ok && !buffer.empty() && !flush()) writeFailed = true;
    // These notes appear only when the reading succeeded; after a failure the load error takes
    // their place.
    if (r == tinread::Result::Ok && notNumbers > 0) {
        // Named once for the file; the other points are used.
        char text[256];
        std::snprintf(text, sizeof text,
                      "%zu points with a place or height that is not a number left out, the first at (%.3f, %.3f): ",
                      notNumbers, firstNotNumber.x, firstNotNumber.y);
        Errors_Add((std::string(text) + m_FileName.str()).c_str());
    }
    if (r == tinread::Result::Ok && unread.count > 0) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "%zu lines with too few numbers, or a place or height that is not a number, left out, the "
                      "first line %zu: ",
                      unread.count, unread.first);
        Errors_Add((std::string(text) + m_FileName.str()).c_str());
    }

    if (r != tinread::Result::Ok || writeFailed) {
        // No partial terrain: what was written goes.
        for (int i = 0; i < files.GetSize(); ++i) std::remove(files[i].c_str());
        files.RemoveAll();
        m_bSplitFailed = true;
        if (r == tinread::Result::Malformed && badLine > 0) {
            char text[96];
            std::snprintf(text, sizeof text, "Valore che non è un numero, o griglia incompleta, alla riga %zu del file ", badLine);
            Errors_Add((std::string(text) + m_FileName.str()).c_str());
        }
        // A failed write names the temporary file or folder concerned, any other failure the
        // source file.
        DataInput_AddLoadError(writeFailed ? failedPath.c_str() : m_FileName.c_str());
        return 0;
    }
    return files.GetSize() > 0;
}
