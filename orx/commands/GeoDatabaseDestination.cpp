#include "GeoDatabaseDestination.h"

#include "CommandRun.h"
#include "Destinations.h"
#include "GeoDatabaseUtility.h"
#include "OrbalDatasetSource.h"

namespace {

std::vector<std::string>& Calls()
{
    static std::vector<std::string> calls;
    return calls;
}

}  // namespace

CGeoDatabaseDestination::CGeoDatabaseDestination(const CGeoDatabaseConnectInfo& info, const char* featureClass,
                                                 double gridOriginX, double gridOriginY, double gridSize,
                                                 long commitSize, bool sqlServer)
    : m_Info(info),
      m_strClass(featureClass ? featureClass : ""),
      m_dGridOriginX(gridOriginX),
      m_dGridOriginY(gridOriginY),
      m_dGridSize(gridSize),
      m_nCommitSize(commitSize),
      m_bSqlServer(sqlServer)
{
    Calls().clear();
    // A load adds feature after feature: on a server the writer stores them
    // many to a statement, settled by the conversion flow.
    m_Writer.SetHeldBackAdds(true);
    // A new class gets its spatial-index table's indexes once loaded (at the
    // end, or when the writer goes after a load that stopped).
    m_Writer.SetDeferredIndexes(true);
}

const std::vector<std::string>& CGeoDatabaseDestination::LastRunCalls()
{
    return Calls();
}

const std::vector<CString>& CGeoDatabaseDestination::WriterColumns()
{
    static const std::vector<CString> names = {"OBJECTID", "SHAPE_LENGTH", "SHAPE_AREA"};
    return names;
}

bool CGeoDatabaseDestination::Create(CArray<_ADO_FIELD>& fields, const ConversionSource& source)
{
    int present = 0;
    if (!m_bCreateOnly) try {
        present = CGeoDatabaseUtility::ExistFeatureClass(m_Info, m_strClass);
    } catch (...) {
        present = 0;  // a failing probe is an absent feature class
    }
    if (present) {
        // An existing class keeps its columns and its grid.
        Calls().push_back("update");
        return m_Writer.BeginUpdate(m_Info, m_strClass, nullptr, nullptr, nullptr, 0, 0) != 0;
    }
    if (m_bNullableBooleans)
        for (int i = 0; i < fields.GetSize(); ++i)
            if (fields[i].lType == adBoolean) fields[i].lAttributes = adColNullable;
    RemoveFields(fields, WriterColumns(), m_bAnnounceDrops);
    // An attribute under the geometry column's name takes the first free
    // name with underscores appended, and says so.
    m_Renamed.clear();
    for (int i = 0; i < fields.GetSize(); ++i) {
        if (fields[i].strName.CompareNoCase("SHAPE") != 0) continue;
        CString name = fields[i].strName;
        for (;;) {
            name += "_";
            bool taken = false;
            for (int j = 0; j < fields.GetSize(); ++j) taken = taken || fields[j].strName.CompareNoCase(name) == 0;
            if (!taken) break;
        }
        CString text;
        text.Format("\nColumn name %s is the geometry column: column renamed %s in destination table.\n",
                    fields[i].strName.c_str(), name.c_str());
        CCommandRun::Both(text);
        m_Renamed.emplace_back(fields[i].strName, name);
        fields[i].strName = name;
    }
    Calls().push_back("create");
    return m_Writer.BeginCreate(m_Info, m_strClass, fields, source.shapeType, "SHAPE", m_dGridOriginX, m_dGridOriginY,
                                m_dGridSize, 0) != 0;
}

const char* CGeoDatabaseDestination::OpenFailureText() const
{
    return "\nError while opening destination GeoDatabase\n\n";
}

const char* CGeoDatabaseDestination::CloseFailureText() const
{
    return "\nError while closing destination GeoDatabase\n\n";
}

bool CGeoDatabaseDestination::Write(COrbalDatasetSource& reader, CMap<CString, COleVariant>& map)
{
    // A class holds one kind of feature: a point would go into a line or
    // polygon class as a degenerate shape of one point.
    if (reader.GetFeatureType() != m_Writer.GetFeatureType()) return false;
    // The writer numbers and measures each feature: a value under one of its
    // own column names (an input's column, or a custom field so named) would
    // otherwise meet those columns.
    std::vector<CString> own;
    for (const auto& entry : map)
        for (const CString& name : WriterColumns())
            if (entry.first.CompareNoCase(name) == 0) own.push_back(entry.first);
    for (const CString& name : own) map.RemoveKey(name);
    for (const auto& [from, to] : m_Renamed) {
        COleVariant value;
        if (map.Lookup(from, value)) {
            map.RemoveKey(from);
            map.SetAt(to, value);
        }
    }
    return m_Writer.AddFeature(reader.m_PartSizes, reader.m_X, reader.m_Y, reader.m_Z, reader.m_M, map) != 0;
}

bool CGeoDatabaseDestination::CommitPoint(long added)
{
    // The rule looks at the count only: while it stays at a multiple, every
    // record commits and reopens again.
    if (m_nCommitSize <= 0 || added <= 0 || added % m_nCommitSize != 0) return true;
    Calls().push_back("commit " + std::to_string(added));
    // A batch that could not be committed is not taken as loaded: the
    // command stops there (the batches committed before stay).
    if (!m_Writer.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE)) {
        CCommandRun::Report(CloseFailureText());
        return false;
    }
    m_bReopened = true;
    Calls().push_back("reopen");
    if (m_Writer.BeginUpdate(m_Info, m_strClass, nullptr, nullptr, nullptr, 1, 0)) return true;
    // The features after this point would reach a closed writer: stop, the
    // batches committed so far stay.
    CCommandRun::Report(OpenFailureText());
    return false;
}

bool CGeoDatabaseDestination::End()
{
    bool committed;
    if (m_bReopened) {
        Calls().push_back("end update");
        committed = m_Writer.EndUpdate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE) != 0;
    } else {
        Calls().push_back("end create");
        committed = m_Writer.EndCreate(ORX_END_COMMIT, ORX_EXTENT_ENLARGE) != 0;
    }
    // The indexes owed are made also after a last batch that failed: the
    // batches committed before are a complete class.
    const bool indexed = m_Writer.CreateDeferredIndexes() != 0;
    return committed && indexed;
}

CString CGeoDatabaseDestination::ClosingText(long added) const
{
    CString text;
    text.Format(m_bSqlServer ? "\nDone: n. %ld features added to SQL Server GeoDatabase.\n\n"
                             : "\nDone: n. %ld features added to Access GeoDatabase.\n\n",
                added);
    return text;
}
