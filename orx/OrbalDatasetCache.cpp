/*
 * Keeps opened sources for reuse in three parallel vectors (source, description, last use), where
 * one index names one entry; entries are added to and erased from all three together. Removal runs
 * through DropEntry, which alone decides whether a source is deleted. Search refreshes the time of
 * a hit, and RemoveUnused and SetMaxConnections judge by that time. Nothing expires by itself,
 * only when one of those two is called.
 */
#include "OrbalDatasetCache.h"

#include <cmath>

COrbalDatasetCache::~COrbalDatasetCache() { RemoveAll(); }

BOOL COrbalDatasetCache::Add(COrbalDatasetSource* source, COrbalDatasetInfo& info)
{
    m_Sources.push_back(source);
    m_Infos.push_back(info);
    m_Times.push_back(COleDateTime::GetCurrentTime());
    return TRUE;
}

COrbalDatasetSource* COrbalDatasetCache::Search(COrbalDatasetInfo& info)
{
    for (int i = 0; i < GetDatasetNumber(); ++i) {
        if (m_Infos[static_cast<size_t>(i)] == info) {
            m_Times[static_cast<size_t>(i)] = COleDateTime::GetCurrentTime();
            return m_Sources[static_cast<size_t>(i)];
        }
    }
    return nullptr;
}

BOOL COrbalDatasetCache::IsSourcePresent(COrbalDatasetSource* source) const
{
    for (COrbalDatasetSource* s : m_Sources)
        if (s == source)
            return TRUE;
    return FALSE;
}

long COrbalDatasetCache::AgeSeconds(int index, double now) const
{
    // The span is in days: 59.9999 seconds become 59999.9 ms, rounded to 60000, which gives 60
    // rather than 59.
    double days = now - m_Times[static_cast<size_t>(index)].Value();
    // Rounded to the millisecond first, so that a span of exactly n seconds
    // held in days is not read as n - 1 after the fraction is dropped.
    double ms = std::round(days * 86400000.0);
    return static_cast<long>(std::trunc(ms / 1000.0));
}

void COrbalDatasetCache::DropEntry(int index)
{
    auto at = static_cast<size_t>(index);
    // Read before the erase, so that IsSourcePresent then looks only at the remaining entries. The
    // active source is not deleted, as its user still holds it.
    COrbalDatasetSource* source = m_Sources[at];
    m_Sources.erase(m_Sources.begin() + index);
    m_Infos.erase(m_Infos.begin() + index);
    m_Times.erase(m_Times.begin() + index);
    // Entries may share a source: it goes only with the last one holding it.
    if (source && source != m_pActiveSource && !IsSourcePresent(source))
        delete source;
}

void COrbalDatasetCache::RemoveUnused(int seconds)
{
    if (seconds <= 0)
        return;
    double now = COleDateTime::GetCurrentTime().Value();
    // The index stays after a drop because the next entry moves into its place; stepping on would
    // skip it.
    for (int i = 0; i < GetDatasetNumber();) {
        if (AgeSeconds(i, now) > seconds)
            DropEntry(i);
        else
            ++i;
    }
}

void COrbalDatasetCache::RemoveAt(int index)
{
    if (InRange(index))
        DropEntry(index);
}

void COrbalDatasetCache::RemoveAt(COrbalDatasetInfo& info)
{
    for (int i = 0; i < GetDatasetNumber();) {
        if (m_Infos[static_cast<size_t>(i)] == info)
            DropEntry(i);
        else
            ++i;
    }
}

void COrbalDatasetCache::RemoveAt(COrbalDatasetSource* source)
{
    for (int i = 0; i < GetDatasetNumber();) {
        if (m_Sources[static_cast<size_t>(i)] == source)
            DropEntry(i);
        else
            ++i;
    }
}

void COrbalDatasetCache::RemoveAll()
{
    while (!m_Sources.empty())
        DropEntry(GetDatasetNumber() - 1);
}

void COrbalDatasetCache::SetMaxConnections(int max)
{
    if (max <= 0) {
        RemoveAll();
        return;
    }
    while (GetDatasetNumber() > max) {
        double now = COleDateTime::GetCurrentTime().Value();
        // Only an age of at least one second can win, and of equal ages the lowest index does:
        // ages 5, 40, 40 drop index 1. When all entries are younger, the function returns with
        // more than max entries left.
        int oldest = -1;
        long oldestAge = 0;
        for (int i = 0; i < GetDatasetNumber(); ++i) {
            long age = AgeSeconds(i, now);
            if (age > oldestAge) {
                oldestAge = age;
                oldest = i;
            }
        }
        if (oldest < 0)
            return;
        DropEntry(oldest);
    }
}

COrbalDatasetInfo COrbalDatasetCache::GetDatasetInfo(int index) const
{
    return InRange(index) ? m_Infos[static_cast<size_t>(index)] : COrbalDatasetInfo();
}

COrbalDatasetSource* COrbalDatasetCache::GetDatasetSource(int index) const
{
    return InRange(index) ? m_Sources[static_cast<size_t>(index)] : nullptr;
}

COleDateTime COrbalDatasetCache::GetDatasetLastUsedTime(int index) const
{
    // Out of range answers the zero time rather than failing.
    return InRange(index) ? m_Times[static_cast<size_t>(index)] : COleDateTime(0.0);
}

void COrbalDatasetCache::SetDatasetLastUsedTime(int index, const COleDateTime& time)
{
    if (InRange(index))
        m_Times[static_cast<size_t>(index)] = time;
}
