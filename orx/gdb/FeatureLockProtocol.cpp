/*
 * Turns an update's selection and WHERE clause into a plan for finding the ids to lock, and builds
 * the texts that carry it out. A caller reads the plan's ids to choose the kind of query, then
 * walks its batches, passing each to the suffix builder when a WHERE query must be narrowed. The
 * functions share no state and run no statements.
 */
#include "FeatureLockProtocol.h"

#include <strings.h>

FeatureLockPlan PlanFeatureLock(const CMap<int, bool>* selection, const char* whereClause, int lockFlag)
{
    FeatureLockPlan plan;
    // This counts entries, not true values: a selection of only false entries still rules out
    // Query and WholeClass.
    const bool hasSelection = selection && !selection->IsEmpty();
    if (!((hasSelection || whereClause) && lockFlag)) return plan;
    std::vector<int> chosen;
    if (hasSelection)
        for (const auto& [id, selected] : *selection)
            if (selected) chosen.push_back(id);
    // The end is clamped to the size, so 250 ids give batches of 100, 100 and 50.
    for (size_t i = 0; i < chosen.size(); i += kFeatureLockBatch)
        plan.batches.emplace_back(chosen.begin() + static_cast<std::ptrdiff_t>(i),
                                  chosen.begin() + static_cast<std::ptrdiff_t>(std::min(chosen.size(), i + kFeatureLockBatch)));
    const bool where = whereClause && *whereClause;
    if (where)
        plan.ids = hasSelection ? FeatureLockIds::QueryBatches : FeatureLockIds::Query;
    else if (hasSelection)
        plan.ids = FeatureLockIds::Selection;
    else
        plan.ids = FeatureLockIds::WholeClass;  // an empty, non-null clause
    return plan;
}

CString FeatureLockBatchSuffix(const char* key, const std::vector<int>& batch)
{
    CString text;
    text.Format(" AND ( %s IN (", key);
    for (size_t i = 0; i < batch.size(); ++i) {
        CString one;
        one.Format(" %ld", static_cast<long>(batch[i]));
        if (i) text += ",";
        text += one;
    }
    return text + ") )";
}

CString GeoDatabaseLockTableName(const char* featureClass)
{
    const char* name = featureClass ? featureClass : "";
    CString table;
    table.Format(strcasecmp(name, "SP") == 0 ? "%s__lock" : "%s_lock", name);
    return table;
}

CString OracleLockTableName(const char* table)
{
    CString name;
    name.Format("%s_lock", table ? table : "");
    return name;
}

CString FeatureLockViewName(const char* featureClass)
{
    CString name;
    name.Format("%s_locked", featureClass ? featureClass : "");
    return name;
}

CString FeatureLockTimeText(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &local);
    return CString(text);
}
