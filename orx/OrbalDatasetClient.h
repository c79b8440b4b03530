// What receives the features of a source's searches, one call per feature. A
// result of 0 stops the calling loop after the current feature. The arrays
// passed belong to the source and are overwritten by the next feature.
#pragma once

#include "Collections.h"
#include "DrawContext.h"
#include "OrxTypes.h"
#include "Variant.h"

class QZORX_API COrbalDatasetClient {
public:
    COrbalDatasetClient() = default;
    COrbalDatasetClient(const COrbalDatasetClient&) = default;
    COrbalDatasetClient& operator=(const COrbalDatasetClient&) = default;
    virtual ~COrbalDatasetClient() = default;

    // Select the fixed pen and brush into dc for the next feature.
    virtual int Orbal_SetDisplayFixed(CDC* dc, int objectId, EnumFeatureType type) = 0;
    // Select pen and brush from the style field's value.
    virtual int Orbal_SetDisplayAttribute(CDC* dc, int objectId, EnumFeatureType type, COleVariant& value) = 0;
    // One feature as clipped pixels: runSizes[i] points per run.
    virtual int Orbal_FeatureVideo(void* user, int objectId, EnumFeatureType type, POINT* points,
                                   int* runSizes, int runCount) = 0;
    // One feature in world coordinates. The third array is M, the fourth Z.
    virtual int Orbal_FeatureWorld(void* user, int objectId, EnumFeatureType type, CArray<double>& X,
                                   CArray<double>& Y, CArray<double>& M, CArray<double>& Z,
                                   CUIntArray& partSizes, int partCount) = 0;
    virtual int Orbal_FeatureExtent(void* user, int objectId, EnumFeatureType type, double xmin, double ymin,
                                    double xmax, double ymax) = 0;
};
