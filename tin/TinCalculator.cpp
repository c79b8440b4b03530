// The calculator object and its raster products: sample the model on a
// regular grid, run the image library's kernels, save the image with its
// world file.
#include "TinCalculator.h"

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "DataInput.h"
#include "FileUtils.h"
#include "OrbalDataset.h"
#include "PathResolve.h"
#include "Qzimage.h"
#include "Qzlos.h"
#include "Qztin2ResourceState.h"
#include "TinMesh.h"

// Samples a terrain mesh on a regular grid and turns the samples into elevation, slope, aspect,
// shading, tinted and visibility images with a world file. The first five products describe
// themselves in a RasterJob, and RunRasterProduct takes care of clipping, sampling, saving and
// progress around the job's process callback. Visibility has a flow of its own, since its grid
// runs north first and holds whole numbers. This static pointer is the state shared between
// objects: it names the mesh that receives line-of-sight progress, and it is set only while
// g_visibilityLock is held.
CTinMesh* CTinCalculator::m_pVisibilityTM = nullptr;

namespace {

// The line-of-sight service reports through a plain function, so only one
// visibility computation can publish its model at a time.
std::mutex g_visibilityLock;

// Fits the service's plain callback to the static method, which finds the mesh through
// m_pVisibilityTM.
void LosProgress(int percent) { CTinCalculator::VisibilityProgress(static_cast<short>(percent)); }

// String-table numbers of the raster products.
enum : unsigned {
    kTextIpsometricTitle = 46,
    kTextSampling = 47,
    kTextDtm = 48,
    kTextShading = 49,
    kTextFusion = 50,
    kTextSaving = 51,
    kTextClip = 52,
    kTextDtmTitle = 53,
    kTextSlope = 54,
    kTextSlopeTitle = 55,
    kTextAspectTitle = 56,
    kTextAspect = 57,
    kTextShadingTitle = 58,
    kTextVisibilityTitle = 75,
};

// Rejects NaN and infinity as well as zero and negative sizes, because the cell size is a divisor
// in GridSize.
bool ValidCellSize(double c) { return std::isfinite(c) && c > 0.0; }

// rows = (ymax - ymin) / c and columns = (xmax - xmin) / c, truncated and
// raised to 1. False when the grid would not fit the image library's int
// sizes (24-bit rows of columns x 3 bytes, rows x columns progress units).
bool GridSize(double xmin, double ymin, double xmax, double ymax, double c, int* rows, int* columns)
{
    // An extent 105 wide and 52 high with c = 10 gives 10 columns and 5 rows; the remainders of 5
    // and 2 are not covered.
    double r = std::trunc((ymax - ymin) / c), k = std::trunc((xmax - xmin) / c);
    // Written as a negated comparison so that NaN is raised to 1 too, like a negative or zero
    // extent.
    if (!(r >= 1.0)) r = 1.0;
    if (!(k >= 1.0)) k = 1.0;
    if (r > INT_MAX || k > INT_MAX) return false;
    // The product is formed in double, where it cannot wrap round. It admits at most 715827882
    // cells, and later int expressions such as rows * columns and columns * 3 rely on this limit.
    if (r * k * 3.0 > static_cast<double>(INT_MAX)) return false;
    *rows = static_cast<int>(r);
    *columns = static_cast<int>(k);
    return true;
}

// Owns the arrays of the image library for one product.
struct ByteGrid {
    // Null means no array. Copying is disabled because two owners would free the same array twice.
    unsigned char* p = nullptr;
    ByteGrid() = default;
    ByteGrid(const ByteGrid&) = delete;
    ByteGrid& operator=(const ByteGrid&) = delete;
    ~ByteGrid() { reset(); }
    // Can be called early to give memory back: the pointer is cleared, so a second call or the
    // destructor does nothing more.
    void reset()
    {
        if (p) Qzimage_DeleteArrayByte(p);
        p = nullptr;
    }
};

// The float counterpart of ByteGrid, with the library's matching delete function. It is handed to
// a job by reference, so the job can free the samples before the run ends.
struct FloatGrid {
    float* p = nullptr;
    FloatGrid() = default;
    FloatGrid(const FloatGrid&) = delete;
    FloatGrid& operator=(const FloatGrid&) = delete;
    ~FloatGrid() { reset(); }
    void reset()
    {
        if (p) Qzimage_DeleteArrayFloat(p);
        p = nullptr;
    }
};

struct ImageHandle {
    // A negative handle means that no image could be made; it is never passed to Qzimage_Delete,
    // and users of the struct test for it first.
    QzimageHandle h = -1;
    ImageHandle() : h(Qzimage_New()) {}
    ImageHandle(const ImageHandle&) = delete;
    ImageHandle& operator=(const ImageHandle&) = delete;
    ~ImageHandle()
    {
        if (h >= 0) Qzimage_Delete(h);
    }
};

// Grey 8-bit image of a byte grid, row 0 at the bottom.
bool GreyImage(QzimageHandle h, const unsigned char* bytes, int rows, int columns)
{
    // The steps run from left to right and stop at the first failure, so the palette is only set
    // on an image that exists. The library takes columns before rows here, unlike the grid
    // functions.
    return h >= 0 && Qzimage_CreateFromByte(h, columns, rows, bytes) && Qzimage_SetGrayPalette(h);
}

// `passes` 3 x 3 smoothing passes alternating between a and b; the latest
// grid is returned.
unsigned char* Smooth(unsigned char* a, unsigned char* b, long passes, int rows, int columns)
{
    // The input must be in a. One pass leaves the result in b, two passes bring it back to a, and
    // a count of 0 or less returns a untouched. The buffer not returned is free for the caller to
    // overwrite.
    unsigned char* latest = a;
    unsigned char* other = b;
    for (long i = 0; i < passes; ++i) {
        Qzimage_Convolute3x3Byte(other, latest, rows, columns);
        std::swap(latest, other);
    }
    return latest;
}

}  // namespace

// What varies between the five clip-capable products.
struct CTinCalculator::RasterJob {
    // Used as the heading of the whole run and of each of its steps.
    unsigned title = 0;
    // Must equal the number of AdvanceNotifyMacro(1) calls made for sampling, by process and for
    // saving, or the overall progress will not end at its total.
    int steps = 0;  // without the clip step
    // Runs the product's own steps on the samples (which it may free) and
    // builds the image into the handle; false when a grid cannot be had or
    // the image cannot be made.
    std::function<bool(CTinMesh& mesh, FloatGrid& samples, const unsigned char* mask, int rows, int columns,
                       QzimageHandle image)>
        process;
    // Runs after a successful save (the aspect legend).
    std::function<void()> afterSave;
    // Asks for unused heap memory to be released before the sample grid is allocated.
    bool compactHeap = false;
};

CTinCalculator::CTinCalculator()
    : m_dTolerance(1e-6),
      m_nMeshType(-1),
      m_nWorkMode(TINCALC_WORK_NONE),
      m_pWorkTM(nullptr),
      m_pWorkWriter(nullptr),
      m_pProfileDistances(nullptr),
      m_pProfileHeights(nullptr),
      m_dWorkScaleZ(1.0),
      m_dWorkOffsetZ(0.0),
      m_dWorkStep(1.0),
      m_pWorkTriangles(nullptr),
      m_bWorkDensify(0)
{
}

// Frees none of the raw pointers, so what they point to must be released elsewhere.
CTinCalculator::~CTinCalculator() = default;

// Copies member by member: the copy refers to the same mesh, writer and arrays as the original.
CTinCalculator::CTinCalculator(const CTinCalculator& other) = default;

// Lists the members by hand, so a member added to the class must be added here as well; the
// defaulted copy constructor picks it up by itself.
CTinCalculator& CTinCalculator::operator=(const CTinCalculator& other)
{
    if (this == &other) return *this;
    COrbalDatasetClient::operator=(other);
    m_dTolerance = other.m_dTolerance;
    m_nMeshType = other.m_nMeshType;
    m_nWorkMode = other.m_nWorkMode;
    m_pWorkTM = other.m_pWorkTM;
    m_pWorkWriter = other.m_pWorkWriter;
    m_strValueField = other.m_strValueField;
    m_pProfileDistances = other.m_pProfileDistances;
    m_pProfileHeights = other.m_pProfileHeights;
    m_dWorkScaleZ = other.m_dWorkScaleZ;
    m_dWorkOffsetZ = other.m_dWorkOffsetZ;
    m_dWorkStep = other.m_dWorkStep;
    m_pWorkTriangles = other.m_pWorkTriangles;
    m_bWorkDensify = other.m_bWorkDensify;
    return *this;
}

// These display and feature hooks ignore their arguments and answer 0.
int CTinCalculator::Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) { return 0; }
int CTinCalculator::Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) { return 0; }
int CTinCalculator::Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) { return 0; }
int CTinCalculator::Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) { return 0; }

void CTinCalculator::VisibilityProgress(short percent)
{
    // Outside a running visibility computation the pointer is null and the call does nothing.
    if (m_pVisibilityTM) m_pVisibilityTM->AdvanceNotifyPercent(percent);
}

// Sets a cell to 1 when its centre lies in at least one polygon and to 0 otherwise, with row 0 at
// ymin. The mask must hold rows x columns bytes. With no polygons or no mask it returns 0 and
// writes nothing.
int CTinCalculator::CreateMaskFromPolygons(CArray<CPolygon3D>& polygons, double xmin, double ymin, double cellSize,
                                           int rows, int columns, unsigned char* mask)
{
    if (polygons.GetSize() == 0 || !mask) return 0;
    struct Box {
        double xmin, ymin, xmax, ymax;
        bool valid;
    };
    // The extent only skips polygons that cannot hold the point; the answer
    // is the polygon's own test.
    std::vector<Box> boxes;
    for (const CPolygon3D& p : polygons.vec()) {
        Box b{};
        // A polygon without a valid extent cannot be skipped by its box, so its own test is asked
        // for each cell not yet found inside.
        b.valid = p.IsExtentValid() != 0;
        if (b.valid) p.GetExtent(&b.xmin, &b.ymin, &b.xmax, &b.ymax);
        boxes.push_back(b);
    }
    for (int r = 0; r < rows; ++r) {
        // The half cell moves from the edge to the centre: with ymin 100 and a cell size of 10,
        // row 0 is tested at 105.
        const double y = ymin + (r + 0.5) * cellSize;
        for (int k = 0; k < columns; ++k) {
            const double x = xmin + (k + 0.5) * cellSize;
            unsigned char inside = 0;
            for (int i = 0; i < polygons.GetSize(); ++i) {
                const Box& b = boxes[static_cast<size_t>(i)];
                if (b.valid && (x < b.xmin || x > b.xmax || y < b.ymin || y > b.ymax)) continue;
                if (polygons[i].IsPointInside(x, y)) {
                    inside = 1;
                    break;
                }
            }
            // Cells are stored row by row: with 10 columns, row 2 and column 3 is byte 23. The
            // index is formed in size_t rather than int.
            mask[static_cast<size_t>(r) * static_cast<size_t>(columns) + static_cast<size_t>(k)] = inside;
        }
    }
    return 1;
}

// Carries a job through its fixed order: grid size and optional mask, height samples, the job's
// own process, then saving. Once the progress macro has been started, each way out closes it.
// Returns 1 only if both the image and its world file were written.
int CTinCalculator::RunRasterProduct(CTinMesh& mesh, MeshType type, double cellSize, COrbalDatasetInfo* clip,
                                     const char* file, RasterJob& job)
{
    if (!mesh.TinIsOpen()) return 0;
    // A cell size that is not a positive number cannot lay a grid.
    if (!ValidCellSize(cellSize)) return 0;
    double xmin, ymin, zmin, xmax, ymax, zmax;
    if (!mesh.TinGetBounds(&xmin, &ymin, &zmin, &xmax, &ymax, &zmax)) return 0;

    const unsigned title = job.title;
    // A clip adds one step, which is counted below whether or not a mask comes out of it.
    mesh.AdvanceNotifyMacroStart(job.steps + (clip ? 1 : 0), title);
    auto closeMacro = [&] { mesh.AdvanceNotifyMacroClose(); };

    int rows = 1, columns = 1;
    // Stays null without a clip, and the jobs take a null mask as nothing to mask.
    ByteGrid mask;
    if (clip) {
        mesh.AdvanceNotifyStart(1, title, kTextClip);
        COrbalDataset dataset;
        bool haveMask = false, failed = false;
        // Only a dataset of feature type 3 is read into polygons.
        if (dataset.Open(*clip, 0) && dataset.GetFeatureType() == 3) {
            CDataInput input(&dataset, nullptr);
            CArray<CPolygon3D> polygons;
            CBoundingBox box;
            if (input.BeginCreate(nullptr, 1) && input.Read(polygons, box)) {
                // The grid shrinks to the overlap of mesh and clip: a mesh from 0 to 100 and a
                // clip from 40 to 150 leave 40 to 100. The result goes into separate variables, so
                // the mesh extent is still intact if no mask can be made.
                double gx0 = xmin, gy0 = ymin, gx1 = xmax, gy1 = ymax;
                if (box.xmin > gx0) gx0 = box.xmin;
                if (box.ymin > gy0) gy0 = box.ymin;
                if (box.xmax < gx1) gx1 = box.xmax;
                if (box.ymax < gy1) gy1 = box.ymax;
                if (!GridSize(gx0, gy0, gx1, gy1, cellSize, &rows, &columns)) {
                    failed = true;
                } else {
                    // An exception is turned into the failed flag so that the dataset is closed
                    // and the progress step ended before the function returns.
                    try {
                        mask.p = Qzimage_CreateArrayByte(rows, columns);
                        if (!mask.p) throw std::bad_alloc();
                        CreateMaskFromPolygons(polygons, gx0, gy0, cellSize, rows, columns, mask.p);
                        // From here on the grid starts at the overlap's lower left corner.
                        // Sampling and the world file use these same values, which keeps samples,
                        // mask and position in line.
                        xmin = gx0, ymin = gy0, xmax = gx1, ymax = gy1;
                        haveMask = true;
                    } catch (...) {
                        failed = true;
                    }
                }
            }
            input.EndCreate();
        }
        dataset.Close();
        mesh.AdvanceNotifyEnd();
        if (failed) {
            closeMacro();
            return 0;
        }
        mesh.AdvanceNotifyMacro(1);
        // Without a mask, because the clip could not be opened, has another feature type or could
        // not be read, the grid is laid over the whole mesh and the product runs unclipped.
        if (!haveMask && !GridSize(xmin, ymin, xmax, ymax, cellSize, &rows, &columns)) {
            closeMacro();
            return 0;
        }
    } else if (!GridSize(xmin, ymin, xmax, ymax, cellSize, &rows, &columns)) {
        closeMacro();
        return 0;
    }

    // malloc_trim is a glibc call that returns free heap memory to the system; it comes before the
    // large grids are requested.
    if (job.compactHeap) malloc_trim(0);
    FloatGrid samples;
    samples.p = Qzimage_CreateArrayFloat(rows, columns);
    if (!samples.p) {
        closeMacro();
        return 0;
    }

    // The product fits an int because GridSize has already limited it.
    mesh.AdvanceNotifyStart(rows * columns, title, kTextSampling);
    SampleHeights(mesh, type, xmin, ymin, cellSize, rows, columns, samples.p);
    mesh.AdvanceNotifyEnd();
    mesh.AdvanceNotifyMacro(1);

    ImageHandle image;
    // The process receives the mask as a plain pointer, as it stays owned here, but the samples as
    // their owner, which it may empty.
    if (image.h < 0 || !job.process(mesh, samples, mask.p, rows, columns, image.h)) {
        closeMacro();
        return 0;
    }

    mesh.AdvanceNotifyStart(1, title, kTextSaving);
    // The image is built by now, so both grids go before the save. For samples the job has already
    // freed, the reset does nothing.
    mask.reset();
    samples.reset();
    // The image's top edge is ymin + rows x c: the grid holds whole cells,
    // so the extent's own ymax would shift it by the truncated remainder.
    int result = file && *file && Qzimage_Save(image.h, file, -1) ? 1 : 0;
    // With ymin 0, ymax 52 and cells of 10 there are 5 rows, and the top edge written is 50. If
    // the world file fails the answer is 0 and afterSave is skipped, though the image has already
    // been saved.
    if (result && !Qzimage_WriteGeoref(file, xmin, ymin + rows * cellSize, cellSize)) result = 0;
    if (result && job.afterSave) job.afterSave();
    mesh.AdvanceNotifyEnd();
    mesh.AdvanceNotifyMacro(1);
    closeMacro();
    return result;
}

// Stretches the heights directly to grey bytes, without smoothing. The callback refers to local
// variables, which is valid because RunRasterProduct runs it before returning.
int CTinCalculator::CalculateDTM(CTinMesh& mesh, MeshType type, double cellSize, double stretchFactor,
                                 COrbalDatasetInfo* clip, const char* file)
{
    RasterJob job;
    job.title = kTextDtmTitle;
    job.steps = 3;
    job.process = [&](CTinMesh& m, FloatGrid& samples, const unsigned char* mask, int rows, int columns,
                      QzimageHandle image) {
        ByteGrid bytes;
        bytes.p = Qzimage_CreateArrayByte(rows, columns);
        if (!bytes.p) return false;
        m.AdvanceNotifyStart(1, job.title, kTextDtm);
        Qzimage_LinearStretchFloat(bytes.p, samples.p, rows, columns, stretchFactor);
        // Has to follow the stretch, which fills the same bytes and would overwrite the mask
        // value.
        if (mask) Qzimage_Mask(bytes.p, mask, rows, columns, 255);
        const bool ok = GreyImage(image, bytes.p, rows, columns);
        m.AdvanceNotifyEnd();
        m.AdvanceNotifyMacro(1);
        return ok;
    };
    return RunRasterProduct(mesh, type, cellSize, clip, file, job);
}

// Runs the slope kernel, the smoothing and the stretch over two byte grids that take turns as
// source and target.
int CTinCalculator::CalculateSlope(CTinMesh& mesh, MeshType type, double cellSize, double gradientFactor,
                                   long smoothingPasses, double stretchFactor, COrbalDatasetInfo* clip,
                                   const char* file)
{
    RasterJob job;
    job.title = kTextSlopeTitle;
    job.steps = 3;
    job.process = [&](CTinMesh& m, FloatGrid& samples, const unsigned char* mask, int rows, int columns,
                      QzimageHandle image) {
        ByteGrid a, b;
        a.p = Qzimage_CreateArrayByte(rows, columns);
        b.p = Qzimage_CreateArrayByte(rows, columns);
        if (!a.p || !b.p) return false;
        m.AdvanceNotifyStart(3, job.title, kTextSlope);
        Qzimage_SlopeFloat(a.p, samples.p, rows, columns, gradientFactor);
        m.AdvanceNotify(1);
        unsigned char* latest = Smooth(a.p, b.p, smoothingPasses, rows, columns);
        // The stretch needs a target other than its source, so it takes the buffer Smooth did not
        // return: after one pass the source is b and the target a.
        unsigned char* result = latest == a.p ? b.p : a.p;
        m.AdvanceNotify(1);
        Qzimage_LinearStretchByte(result, latest, rows, columns, stretchFactor);
        // Applied last, so the 255 of masked cells is neither smoothed into their neighbours nor
        // included in the stretch.
        if (mask) Qzimage_Mask(result, mask, rows, columns, 255);
        const bool ok = GreyImage(image, result, rows, columns);
        m.AdvanceNotifyEnd();
        m.AdvanceNotifyMacro(1);
        return ok;
    };
    return RunRasterProduct(mesh, type, cellSize, clip, file, job);
}

// Makes a palette image of direction classes. The colours must hold nine entries: index 8 is also
// the class given to masked cells. No stretch follows the smoothing, since the bytes are used as
// palette indices.
int CTinCalculator::CalculateAspect(CTinMesh& mesh, MeshType type, double cellSize, double gradientFactor,
                                    long smoothingPasses, unsigned long* colours, COrbalDatasetInfo* clip,
                                    const char* file)
{
    if (!colours) return 0;
    RasterJob job;
    job.title = kTextAspectTitle;
    job.steps = 3;
    job.process = [&](CTinMesh& m, FloatGrid& samples, const unsigned char* mask, int rows, int columns,
                      QzimageHandle image) {
        ByteGrid a, b;
        a.p = Qzimage_CreateArrayByte(rows, columns);
        b.p = Qzimage_CreateArrayByte(rows, columns);
        if (!a.p || !b.p) return false;
        m.AdvanceNotifyStart(2, job.title, kTextAspect);
        Qzimage_AspectFloat(a.p, samples.p, rows, columns, gradientFactor);
        m.AdvanceNotify(1);
        unsigned char* classes = Smooth(a.p, b.p, smoothingPasses, rows, columns);
        // Comes after the smoothing so that class 8 is not averaged into the cells along the clip
        // border.
        if (mask) Qzimage_Mask(classes, mask, rows, columns, 8);
        unsigned char red[256] = {}, green[256] = {}, blue[256] = {};
        // Red is in the lowest byte, then green, then blue: 0x0000FF gives red 255. Palette
        // entries from 9 upwards stay black.
        for (int i = 0; i < 9; ++i) {
            red[i] = static_cast<unsigned char>(colours[i] & 0xFF);
            green[i] = static_cast<unsigned char>((colours[i] >> 8) & 0xFF);
            blue[i] = static_cast<unsigned char>((colours[i] >> 16) & 0xFF);
        }
        const bool ok = Qzimage_CreateFromByte(image, columns, rows, classes) &&
                        Qzimage_SetPalette(image, 256, red, green, blue);
        m.AdvanceNotifyEnd();
        m.AdvanceNotifyMacro(1);
        return ok;
    };
    // The legend is drawn only once the image and its world file are saved, so a failed run leaves
    // none.
    job.afterSave = [&] { CalculateAspectLegend(colours, TinCalculatorLegendPath(file).c_str()); };
    return RunRasterProduct(mesh, type, cellSize, clip, file, job);
}

namespace {

// The shade steps shared by the shaded relief and the hypsometric tint:
// kernel, smoothing, stretch; masked bytes 255. Returns the stretched grid
// (one of a and b) or null.
unsigned char* ShadeSteps(CTinMesh& m, unsigned title, const float* samples, const unsigned char* mask, int rows,
                          int columns, double zFactor, long passes, double stretchFactor, double altitude,
                          double azimuth, unsigned char* a, unsigned char* b)
{
    // Counts as one step of the overall progress, which the calling job must include in its steps.
    // The caller keeps ownership of a and b and has to use the returned pointer, as the number of
    // passes decides which of the two it is.
    m.AdvanceNotifyStart(3, title, kTextShading);
    Qzimage_HillshadingFloat(a, samples, rows, columns, altitude, azimuth, zFactor);
    m.AdvanceNotify(1);
    unsigned char* latest = Smooth(a, b, passes, rows, columns);
    // The buffer without the latest grid becomes the target, so the stretch does not overwrite
    // what it reads.
    unsigned char* result = latest == a ? b : a;
    m.AdvanceNotify(1);
    Qzimage_LinearStretchByte(result, latest, rows, columns, stretchFactor);
    if (mask) Qzimage_Mask(result, mask, rows, columns, 255);
    m.AdvanceNotifyEnd();
    m.AdvanceNotifyMacro(1);
    return result;
}

}  // namespace

// Leaves the work to ShadeSteps and turns the grid it returns into a grey image; both buffers live
// until that image is made.
int CTinCalculator::CalculateHillshading(CTinMesh& mesh, MeshType type, double cellSize, double zFactor,
                                         long smoothingPasses, double stretchFactor, double sunAltitude,
                                         double sunAzimuth, COrbalDatasetInfo* clip, const char* file)
{
    RasterJob job;
    job.title = kTextShadingTitle;
    // Sampling, elevation model, shading and saving.
    job.steps = 4;
    job.process = [&](CTinMesh& m, FloatGrid& samples, const unsigned char* mask, int rows, int columns,
                      QzimageHandle image) {
        ByteGrid a, b;
        a.p = Qzimage_CreateArrayByte(rows, columns);
        b.p = Qzimage_CreateArrayByte(rows, columns);
        if (!a.p || !b.p) return false;
        // A step of its own for the elevation model the shade is made from.
        m.AdvanceNotifyStart(1, job.title, kTextDtm);
        m.AdvanceNotifyEnd();
        m.AdvanceNotifyMacro(1);
        unsigned char* shade = ShadeSteps(m, job.title, samples.p, mask, rows, columns, zFactor, smoothingPasses,
                                          stretchFactor, sunAltitude, sunAzimuth, a.p, b.p);
        return GreyImage(image, shade, rows, columns);
    };
    return RunRasterProduct(mesh, type, cellSize, clip, file, job);
}

// Colours the heights by a palette and blends the shaded relief into them. The palette is read
// before the run starts, so an unusable file costs no sampling and opens no progress display.
int CTinCalculator::CalculateIpsometric(CTinMesh& mesh, MeshType type, double cellSize, double zFactor,
                                        long smoothingPasses, double stretchFactor, double sunAltitude,
                                        double sunAzimuth, const char* paletteFile, double colourWeight,
                                        COrbalDatasetInfo* clip, int maskWithFirstColour, const char* file)
{
    if (!mesh.TinIsOpen() || !paletteFile) return 0;
    // The palette: exactly 256 entries of red, green, blue and an unused
    // byte. A shorter file is refused rather than read into a half-filled table.
    unsigned char paletteBytes[1024];
    {
        std::FILE* fp = std::fopen(vortana::ResolvePath(paletteFile).c_str(), "rb");
        if (!fp) return 0;
        const size_t got = std::fread(paletteBytes, 1, sizeof paletteBytes, fp);
        std::fclose(fp);
        if (got != sizeof paletteBytes) return 0;
    }
    unsigned long colourTable[256];
    // Packs each entry with red lowest: the bytes 10, 20, 30 become 10 + 20 * 256 + 30 * 65536 =
    // 1971210. The fourth byte is skipped. The legend takes this table, while the fusion below
    // takes the raw bytes.
    for (int i = 0; i < 256; ++i)
        colourTable[i] = static_cast<unsigned long>(paletteBytes[i * 4]) |
                         (static_cast<unsigned long>(paletteBytes[i * 4 + 1]) << 8) |
                         (static_cast<unsigned long>(paletteBytes[i * 4 + 2]) << 16);

    RasterJob job;
    job.title = kTextIpsometricTitle;
    // Sampling, elevation model, shading, fusion and saving.
    job.steps = 5;
    job.compactHeap = true;
    job.process = [&](CTinMesh& m, FloatGrid& samples, const unsigned char* mask, int rows, int columns,
                      QzimageHandle image) {
        ByteGrid classes, a, b;
        classes.p = Qzimage_CreateArrayByte(rows, columns);
        a.p = Qzimage_CreateArrayByte(rows, columns);
        b.p = Qzimage_CreateArrayByte(rows, columns);
        if (!classes.p || !a.p || !b.p) return false;

        m.AdvanceNotifyStart(1, job.title, kTextDtm);
        double low = 0.0, high = 0.0;
        // Besides the classes, the stretch returns the low and high values that the legend needs,
        // so the legend is made inside this callback and not in afterSave.
        Qzimage_LinearStretchExFloat(classes.p, samples.p, rows, columns, stretchFactor, &low, &high);
        if (mask) Qzimage_Mask(classes.p, mask, rows, columns, 255);
        m.AdvanceNotifyEnd();
        m.AdvanceNotifyMacro(1);

        CalculateIpsometricLegend(colourTable, low, high, TinCalculatorLegendPath(file).c_str());

        unsigned char* shade = ShadeSteps(m, job.title, samples.p, mask, rows, columns, zFactor, smoothingPasses,
                                          stretchFactor, sunAltitude, sunAzimuth, a.p, b.p);

        m.AdvanceNotifyStart(1, job.title, kTextFusion);
        // The unsmoothed shade and the samples go before the colour grid comes.
        if (shade == a.p) b.reset();
        else a.reset();
        // Empties the caller's owner; nothing after this point reads the samples.
        samples.reset();
        ByteGrid rgb;
        // Three bytes per cell, which is why GridSize counts each column three times in its limit.
        rgb.p = Qzimage_CreateArrayByte(rows, columns * 3);
        if (!rgb.p) return false;
        Qzimage_Ipsometry(rgb.p, classes.p, shade, colourWeight, rows, columns, paletteBytes);
        // The fusion writes the whole colour grid, so the mask is applied again to the result.
        // Masked cells take the first palette entry or white.
        if (mask) {
            if (maskWithFirstColour)
                Qzimage_Mask24(rgb.p, mask, rows, columns, paletteBytes[0], paletteBytes[1], paletteBytes[2]);
            else
                Qzimage_Mask24(rgb.p, mask, rows, columns, 255, 255, 255);
        }
        m.AdvanceNotifyEnd();
        m.AdvanceNotifyMacro(1);
        return Qzimage_CreateFromByte24(image, columns, rows, rgb.p) != 0;
    };
    return RunRasterProduct(mesh, type, cellSize, clip, file, job);
}

// Computes which cells are visible from one point and saves the result as a 1-bit image. It checks
// the mesh, the cell size, the grid and the observer's position before any progress display opens,
// and it takes no clip.
int CTinCalculator::CalculateVisibility(CTinMesh& mesh, MeshType type, double x, double y, double observerHeight,
                                        double maxDistance, double cellSize, const char* file)
{
    if (!mesh.TinIsOpen() || !ValidCellSize(cellSize)) return 0;
    double xmin, ymin, zmin, xmax, ymax, zmax;
    if (!mesh.TinGetBounds(&xmin, &ymin, &zmin, &xmax, &ymax, &zmax)) return 0;
    int rows = 1, columns = 1;
    if (!GridSize(xmin, ymin, xmax, ymax, cellSize, &rows, &columns)) return 0;
    // The grid covers whole cells: its upper and right edges follow from the
    // cell counts, not from the model extent.
    const double gxmax = xmin + columns * cellSize, gymax = ymin + rows * cellSize;
    // An observer off the grid has no visibility map: nothing is computed.
    if (!(x >= xmin && x <= gxmax && y >= ymin && y <= gymax)) return 0;

    const unsigned title = kTextVisibilityTitle;
    mesh.AdvanceNotifyMacroStart(3, title);
    // This array has no owner object and is freed by hand, here if the other allocation failed and
    // otherwise right after the line-of-sight call.
    int* heights = Qzimage_CreateArrayInt(rows, columns);
    ByteGrid visible;
    visible.p = Qzimage_CreateArrayByte(rows, columns);
    if (!heights || !visible.p) {
        if (heights) Qzimage_DeleteArrayInt(heights);
        mesh.AdvanceNotifyMacroClose();
        return 0;
    }

    mesh.AdvanceNotifyStart(rows * columns, title, kTextSampling);
    for (int r = 0; r < rows; ++r) {
        const double cy = ymin + (r + 0.5) * cellSize;
        // North first: sample row r is grid row rows - 1 - r.
        int* row = heights + static_cast<size_t>(rows - 1 - r) * static_cast<size_t>(columns);
        for (int k = 0; k < columns; ++k) {
            mesh.AdvanceNotify(1);
            // A cell centre that the mesh cannot evaluate counts as height 0.
            double z = 0.0;
            if (!mesh.TinEvaluate(type, xmin + (k + 0.5) * cellSize, cy, &z)) z = 0.0;
            // Heights lose their fraction towards zero: 12.9 becomes 12 and -3.7 becomes -3. A
            // value outside the int range, or NaN, which fails both comparisons, becomes 0 instead
            // of going through an undefined conversion.
            const double t = std::trunc(z);
            row[k] = t >= INT_MIN && t <= INT_MAX ? static_cast<int>(t) : 0;
        }
    }
    mesh.AdvanceNotifyEnd();
    mesh.AdvanceNotifyMacro(1);

    // The total is 100 because the service reports percentages, which reach this mesh through
    // LosProgress.
    mesh.AdvanceNotifyStart(100, title, kTextSampling);
    int seen;
    {
        // Held for the whole computation, since a second one would replace the mesh pointer and
        // send this one's progress to the wrong mesh. It is released before saving starts.
        std::lock_guard<std::mutex> lock(g_visibilityLock);
        m_pVisibilityTM = &mesh;
        // The grid descriptions only point at the arrays, so both must outlive the call. The edges
        // passed are those of the whole cells, the same ones the observer was tested against.
        ElevationGrid grid{heights, rows, columns, xmin, ymin, gxmax, gymax, cellSize};
        VisibilityGrid out{visible.p, rows, columns};
        seen = Qzlos_Visibility(x, y, observerHeight, maxDistance, &grid, &out, &LosProgress);
        m_pVisibilityTM = nullptr;
    }
    Qzimage_DeleteArrayInt(heights);
    mesh.AdvanceNotifyEnd();
    mesh.AdvanceNotifyMacro(1);
    if (!seen) {
        mesh.AdvanceNotifyMacroClose();
        return 0;
    }

    mesh.AdvanceNotifyStart(1, title, kTextSaving);
    // South first for the image: swap row i with row rows - 1 - i.
    std::vector<unsigned char> tmp(static_cast<size_t>(columns));
    // Half the rows are enough, as each swap settles two. With 5 rows, 0 and 4 then 1 and 3 change
    // places, and row 2 stays where it is.
    for (int i = 0; i < rows / 2; ++i) {
        unsigned char* a = visible.p + static_cast<size_t>(i) * static_cast<size_t>(columns);
        unsigned char* b = visible.p + static_cast<size_t>(rows - 1 - i) * static_cast<size_t>(columns);
        std::memcpy(tmp.data(), a, tmp.size());
        std::memcpy(a, b, tmp.size());
        std::memcpy(b, tmp.data(), tmp.size());
    }
    ImageHandle image;
    int result = 0;
    // The grey image is made first and then reduced to one bit per pixel; a failure at any point
    // leaves the result at 0.
    if (image.h >= 0 && GreyImage(image.h, visible.p, rows, columns) && Qzimage_Conv8To1(image.h)) {
        visible.reset();
        // Without a file name the user is asked for one in the save dialog.
        if (file && *file) {
            result = Qzimage_Save(image.h, file, -1) == 1 ? 1 : 0;
            if (result && !Qzimage_WriteGeoref(file, xmin, gymax, cellSize)) result = 0;
        } else {
            char name[1024] = {};
            int imageType = 0;
            // 1 saved, 2 cancelled (nothing written), 0 failed. A cancel is
            // the user's choice, not a failure, and answers 1.
            const int saved = Qzimage_DialogSave(image.h, name, &imageType);
            // The world file goes with the name the dialog returned, and the answer is 1 only if
            // it could be written.
            if (saved == 1) result = Qzimage_WriteGeoref(name, xmin, gymax, cellSize) ? 1 : 0;
            else if (saved == 2) result = 1;
        }
    }
    // Reached whether or not the save succeeded, so the third and last step is always closed.
    mesh.AdvanceNotifyEnd();
    mesh.AdvanceNotifyMacro(1);
    mesh.AdvanceNotifyMacroClose();
    return result;
}
