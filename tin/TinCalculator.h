// Products computed on an open terrain model: georeferenced rasters
// (elevation, slope, aspect, shaded relief, hypsometric tint, visibility)
// with their legends, and measurements (volume differences, profiles,
// polygons draped as 3D triangles, true areas written into shapefiles).
//
// Features of vector datasets reach the calculator through its dataset
// client slots; the parameters of the running work live in its members, so
// one calculator serves one work at a time.
#pragma once

#include <cstdint>

#include "Collections.h"
#include "CString.h"
#include "OrbalDatasetClient.h"
#include "OrbalDatasetInfo.h"
#include "Polygon3D.h"
#include "TinElement.h"
#include "TinExport.h"
#include "Triangle3D.h"

class CTinMesh;
class CShapeWriter;

// The work of Orbal_FeatureWorld.
enum : int {
    TINCALC_WORK_NONE = 0,
    TINCALC_WORK_MEAN_HEIGHT = 1,   // mean model height of the vertices as a new attribute
    TINCALC_WORK_VERTEX_HEIGHT = 2,  // every vertex gets the model height as its z
    TINCALC_WORK_PROFILE = 3,
    TINCALC_WORK_SURFACE_TRIANGLES = 4,
    TINCALC_WORK_TRUE_AREA = 5,
};

class QZTIN2_API CTinCalculator : public COrbalDatasetClient {
public:
    CTinCalculator();
    ~CTinCalculator() override;
    // Every member one by one (the pointers as pointers).
    CTinCalculator(const CTinCalculator& other);
    CTinCalculator& operator=(const CTinCalculator& other);

    double GetTolerance() const { return m_dTolerance; }
    void SetTolerance(double tolerance) { m_dTolerance = tolerance; }

    // ---- raster products: 1 written, 0 failed --------------------------
    int CalculateDTM(CTinMesh& mesh, MeshType type, double cellSize, double stretchFactor, COrbalDatasetInfo* clip,
                     const char* file);
    int CalculateSlope(CTinMesh& mesh, MeshType type, double cellSize, double gradientFactor, long smoothingPasses,
                       double stretchFactor, COrbalDatasetInfo* clip, const char* file);
    // colours: nine entries 0x00BBGGRR (north, north-east, ... north-west, flat).
    int CalculateAspect(CTinMesh& mesh, MeshType type, double cellSize, double gradientFactor, long smoothingPasses,
                        unsigned long* colours, COrbalDatasetInfo* clip, const char* file);
    int CalculateHillshading(CTinMesh& mesh, MeshType type, double cellSize, double zFactor, long smoothingPasses,
                             double stretchFactor, double sunAltitude, double sunAzimuth, COrbalDatasetInfo* clip,
                             const char* file);
    // paletteFile: 256 entries of red, green, blue and an unused byte.
    int CalculateIpsometric(CTinMesh& mesh, MeshType type, double cellSize, double zFactor, long smoothingPasses,
                            double stretchFactor, double sunAltitude, double sunAzimuth, const char* paletteFile,
                            double colourWeight, COrbalDatasetInfo* clip, int maskWithFirstColour, const char* file);
    // An empty file name asks for one through the image library's save dialog.
    int CalculateVisibility(CTinMesh& mesh, MeshType type, double x, double y, double observerHeight,
                            double maxDistance, double cellSize, const char* file);

    // The model's height at the centres of a rows x columns grid of square
    // cells whose lower left corner is (xmin, ymin), row 0 at the bottom,
    // into out (rows x columns floats); 0 where the model has no height.
    // The heights are those of TinEvaluate at each centre: each element's
    // triangles are scanned into the cells whose centres they hold, and
    // only the cells no triangle holds (gaps, seams, outside) are searched
    // one by one. Advances the model's progress by rows x columns units.
    static void SampleHeights(CTinMesh& mesh, MeshType type, double xmin, double ymin, double cellSize, int rows,
                              int columns, float* out);

    // ---- measurements ----------------------------------------------------
    double VolumeDifference(CTinMesh& first, CTinMesh& second, MeshType type, double xmin, double ymin, double xmax,
                            double ymax, double cellSize, int useModelExtents, double* aboveVolume,
                            double* belowVolume);
    int CalculateProfile(CTinMesh& mesh, MeshType type, CArray<double>& x, CArray<double>& y, double step,
                         double scaleZ, double offsetZ, CArray<double>& distances, CArray<double>& heights);
    int CalculateProfile(CTinMesh& mesh, MeshType type, COrbalDatasetInfo* source, long objectId, double step,
                         double scaleZ, double offsetZ, CArray<double>& distances, CArray<double>& heights);
    int CalculateSurfaceTriangles(CTinMesh& mesh, MeshType type, COrbalDatasetInfo* source, long objectId,
                                  double step, double scaleZ, double offsetZ, int densify,
                                  CArray<CTriangle3D>& triangles);
    int CalculateTruePolygonArea(CTinMesh& mesh, MeshType type, const char* shapefile, double step,
                                 const char* areaField);

    // ---- shapefile exports of a whole model: 1 done, 0 not done ----------
    // Elements are read one at a time (rows outside, columns inside) and
    // written through one shapefile writer; an element that cannot be read
    // is skipped. Only a set that was created and completed answers 1.
    int ExportTrianglesShapefile2D(CTinMesh& mesh, const char* file, const char* minHeightField,
                                   const char* midHeightField, const char* maxHeightField, const char* slopeField,
                                   const char* aspectField);
    // "ID" numbers every triangle of the model from 1.
    int ExportTrianglesShapefile3D(CTinMesh& mesh, const char* file);
    // Contours at whole multiples of interval, then cleaned, joined across
    // element sides by height and rewritten by the topology library.
    int ExportContoursShapefile2D(CTinMesh& mesh, double interval, const char* file, const char* heightField);
    // The outline of the model as polygons (the 3D form from the most
    // simplified level each element has, with Z); 0 when there is none.
    int ExportBordersShapefile2D(CTinMesh& mesh, const char* file);
    int ExportBordersShapefile3D(CTinMesh& mesh, const char* file);
    // Polygons between the contours at odd multiples of interval / 2, each
    // with its middle height in field.
    int ExportElevationBandsShapefile2D(CTinMesh& mesh, MeshType type, double interval, const char* file,
                                        const char* field);
    // Points at the multiples of the steps inside the model's extent, with
    // the model height (0 outside the model) in field or as Z.
    int ExportElevationsRegularShapefile2D(CTinMesh& mesh, MeshType type, double stepX, double stepY,
                                           const char* file, const char* field);
    int ExportElevationsRegularShapefile3D(CTinMesh& mesh, MeshType type, double stepX, double stepY,
                                           const char* file);
    // Rewrites shapefile in place: the mean model height of each feature as
    // a new field, or every vertex lifted onto the model.
    int ExportElevationsExistingShapefile2D(CTinMesh& mesh, MeshType type, const char* shapefile, const char* field);
    int ExportElevationsExistingShapefile3D(CTinMesh& mesh, MeshType type, const char* shapefile);

    // ---- dataset client ----------------------------------------------------
    int Orbal_SetDisplayFixed(CDC* dc, int objectId, EnumFeatureType type) override;
    int Orbal_SetDisplayAttribute(CDC* dc, int objectId, EnumFeatureType type, COleVariant& value) override;
    int Orbal_FeatureVideo(void* user, int objectId, EnumFeatureType type, POINT* points, int* runSizes,
                           int runCount) override;
    int Orbal_FeatureWorld(void* user, int objectId, EnumFeatureType type, CArray<double>& X, CArray<double>& Y,
                           CArray<double>& M, CArray<double>& Z, CUIntArray& partSizes, int partCount) override;
    int Orbal_FeatureExtent(void* user, int objectId, EnumFeatureType type, double xmin, double ymin, double xmax,
                            double ymax) override;

    // Forwards the line-of-sight service's percent to the model of the
    // running visibility computation.
    static void VisibilityProgress(short percent);
    // The model of the running visibility computation; null outside it.
    static CTinMesh* m_pVisibilityTM;

    // The shape type an existing-shapefile height export writes: the input
    // type reduced to its planimetric base (with3D 0) or given heights.
    static int ExportShapeType(int inputType, int with3D);

protected:
    // Rewrites an existing shapefile feature by feature with work mode 1, 2
    // or 5 (mean height attribute, vertex heights, true area). The new set
    // is written to temporary files and moved into place only when complete;
    // on any failure the original stays as it was. 1 done, 0 failed.
    int RewriteExistingShapefile(CTinMesh& mesh, MeshType type, const char* shapefile, int mode, double step,
                                 const char* valueField, unsigned titleId, unsigned textId);

private:
    // The tests drive single work modes through the dataset client slot.
    friend struct TinCalculatorTestAccess;

    int CreateMaskFromPolygons(CArray<CPolygon3D>& polygons, double xmin, double ymin, double cellSize, int rows,
                               int columns, unsigned char* mask);
    int CalculateAspectLegend(unsigned long* colours, const char* file);
    int CalculateIpsometricLegend(unsigned long* palette, double low, double high, const char* file);
    int Polygon2Triangles(CTinMesh& mesh, CArray<double>& x, CArray<double>& y, CUIntArray& partCounts,
                          int partCount, double step, double scaleZ, double offsetZ, int densify,
                          CArray<CTriangle3D>& triangles);
    void OrbalWorkInitialize();
    // The raster products share one frame: grid, clip mask, sampling,
    // product-specific processing and the save.
    struct RasterJob;
    int RunRasterProduct(CTinMesh& mesh, MeshType type, double cellSize, COrbalDatasetInfo* clip,
                         const char* file, RasterJob& job);

    double m_dTolerance;
    int m_nMeshType;
    int m_nWorkMode;
    CTinMesh* m_pWorkTM;
    CShapeWriter* m_pWorkWriter;
    CString m_strValueField;
    CArray<double>* m_pProfileDistances;
    CArray<double>* m_pProfileHeights;
    double m_dWorkScaleZ;
    double m_dWorkOffsetZ;
    double m_dWorkStep;
    CArray<CTriangle3D>* m_pWorkTriangles;
    int m_bWorkDensify;
};

// The legend image name of a product: folder, file title + "_legend." +
// extension. A name without a folder gives a name in the current folder.
QZTIN2_API CString TinCalculatorLegendPath(const char* file);
