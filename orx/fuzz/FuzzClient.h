// A dataset client that takes every feature and draws nothing, for the fuzz
// targets of the readers.
#pragma once

#include "OrbalDatasetClient.h"

class FuzzNullClient : public COrbalDatasetClient {
public:
    int Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) override { return 1; }
    int Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) override { return 1; }
    int Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) override { return 1; }
    int Orbal_FeatureWorld(void*, int, EnumFeatureType, CArray<double>&, CArray<double>&, CArray<double>&,
                           CArray<double>&, CUIntArray&, int) override
    {
        return 1;
    }
    int Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) override { return 1; }
};
