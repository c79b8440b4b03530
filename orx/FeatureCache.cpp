/*
 * Forwards to a map keyed by feature number and turns its lookup result into TRUE or FALSE.
 */
#include "FeatureCache.h"

CFeatureCache::~CFeatureCache() = default;

void CFeatureCache::Store(int number, const CCachedFeature& feature)
{
    m_features.SetAt(number, feature);
}

BOOL CFeatureCache::Retrieve(int number, CCachedFeature& feature) const
{
    return m_features.Lookup(number, feature) ? TRUE : FALSE;
}

void CFeatureCache::RemoveAll()
{
    m_features.RemoveAll();
}
