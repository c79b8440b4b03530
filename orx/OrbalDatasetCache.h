// The open sources of a dataset facade, keyed by their descriptions, with the
// time each was last used. The cache owns its sources; it never deletes the
// active one (the facade's current source) nor one that another entry still
// holds.
#pragma once

#include <vector>

#include "DateTime.h"
#include "OrbalDatasetInfo.h"
#include "OrbalDatasetSource.h"

class QZORX_API COrbalDatasetCache {
public:
    COrbalDatasetCache() = default;
    ~COrbalDatasetCache();
    COrbalDatasetCache(const COrbalDatasetCache&) = delete;
    COrbalDatasetCache& operator=(const COrbalDatasetCache&) = delete;

    BOOL Add(COrbalDatasetSource* source, COrbalDatasetInfo& info);
    // The first entry equal to the description (its time refreshed), or null.
    COrbalDatasetSource* Search(COrbalDatasetInfo& info);
    BOOL IsSourcePresent(COrbalDatasetSource* source) const;
    // Drops the entries idle for more than the given whole seconds.
    void RemoveUnused(int seconds);
    void RemoveAt(int index);
    void RemoveAt(COrbalDatasetInfo& info);
    void RemoveAt(COrbalDatasetSource* source);
    void RemoveAll();
    // Drops the oldest entries (at least one second old) down to max.
    void SetMaxConnections(int max);
    void SetActiveSource(COrbalDatasetSource* source) { m_pActiveSource = source; }
    COrbalDatasetSource* GetActiveSource() const { return m_pActiveSource; }

    int GetDatasetNumber() const { return static_cast<int>(m_Sources.size()); }
    COrbalDatasetInfo GetDatasetInfo(int index) const;
    COrbalDatasetSource* GetDatasetSource(int index) const;
    COleDateTime GetDatasetLastUsedTime(int index) const;
    // Sets an entry's last-used time (callers that restore a saved state).
    void SetDatasetLastUsedTime(int index, const COleDateTime& time);

private:
    bool InRange(int index) const { return index >= 0 && index < GetDatasetNumber(); }
    // Whole seconds from the entry's time to now, the fraction dropped.
    long AgeSeconds(int index, double now) const;
    void DropEntry(int index);

    std::vector<COrbalDatasetSource*> m_Sources;
    std::vector<COrbalDatasetInfo> m_Infos;
    std::vector<COleDateTime> m_Times;
    COrbalDatasetSource* m_pActiveSource = nullptr;
};
