// The vector source of a theme writer.
#pragma once

#include <initializer_list>

#include "CString.h"
#include "OrbalDataset.h"

// Opens the source into dataset (owned by the caller even on failure): it
// must hold features of the given kind and every field named must exist.
// The identifier field is kept in keptId only when the source has it.
inline bool OpenThemeSource(COrbalDataset*& dataset, COrbalDatasetInfo& info, int featureType,
                            std::initializer_list<const char*> fields, const char* idField, CString& keptId)
{
    dataset = new COrbalDataset();
    if (!dataset->Open(info, FALSE) || !dataset->IsOpen() || dataset->GetFeatureType() != featureType) return false;
    for (const char* name : fields)
        if (name && *name && !dataset->FieldNameIsValid(name)) return false;
    keptId.Empty();
    if (idField && *idField && dataset->FieldNameIsValid(idField)) keptId = idField;
    return true;
}
