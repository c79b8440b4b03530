// A per-source store of feature copies by feature number. Every source holds
// one; nothing in the library fills it.
#pragma once

#include "Collections.h"
#include "OrxExport.h"

struct QZORX_API CCachedFeature {
    CUIntArray partSizes;
    CArray<double> X, Y, Z, M;
    CString text;
};

class QZORX_API CFeatureCache {
public:
    virtual ~CFeatureCache();
    // Replaces a record of the same number.
    void Store(int number, const CCachedFeature& feature);
    BOOL Retrieve(int number, CCachedFeature& feature) const;
    void RemoveAll();
    int GetCount() const { return m_features.GetCount(); }

private:
    CMap<int, CCachedFeature> m_features;
};
