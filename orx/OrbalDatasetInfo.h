// The description of one vector source (kind, location, feature class, logins,
// filter, time-outs) and its ".ors" file: an ini text with one section.
#pragma once

#include "Collections.h"
#include "CString.h"
#include "OrxExport.h"

class QZORX_API COrbalDatasetInfo {
public:
    COrbalDatasetInfo() { Reset(); }
    COrbalDatasetInfo(const COrbalDatasetInfo&) = default;
    COrbalDatasetInfo& operator=(const COrbalDatasetInfo&) = default;
    ~COrbalDatasetInfo() = default;

    void Reset();
    // Equal kind, texts and time-outs; FeatureClass, ORADataSource and
    // ORAUserID are compared without regard to case, every other text exactly.
    int operator==(const COrbalDatasetInfo& other) const;
    int operator!=(const COrbalDatasetInfo& other) const { return !(*this == other); }

    // Loads the description; FALSE (and nothing changed) when the file is
    // missing. Missing keys take their defaults.
    BOOL Read(const char* file);
    // Saves the fourteen keys, leaving other sections and keys of the file.
    BOOL Write(const char* file);

    CString GetSourceName() const;
    CString GetFeatureClass() const;
    CString GetWhereClause() const { return FilterWhereClause; }
    BOOL GetAttributeNames(CStringArray& names);
    BOOL GetAttributeDistinctValues(const char* attribute, CStringArray& values);

    int SourceType;
    CString Path;
    CString FeatureClass;
    CString SQLServerName;
    CString SQLDatabaseName;
    CString SQLUserID;
    CString SQLPassword;
    CString SQLViewName;
    CString ORADataSource;
    CString ORAUserID;
    CString ORAPassword;
    CString FilterWhereClause;
    int Timeout;
    int TimeoutEditing;

    // Longest value a key keeps when read (longer ones are cut).
    static constexpr int kMaxValueLength = 8190;
};
