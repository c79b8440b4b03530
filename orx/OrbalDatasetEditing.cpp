// The facade's editing and export: a writer of the database kind exists for
// the duration of an update; edits go to it, exports to the current reader.
#include "FileUtils.h"
#include "OrbalDataset.h"
#include "OrbalDatasetGuard.h"

namespace {
// The writer of the update: the GeoDatabase writer first, else the Oracle one.
COrbalDatasetEditor* Writer(COrbalDatasetEditor* geoDatabase, COrbalDatasetEditor* oracle)
{
    // The update opened by BeginUpdate creates one of the two writers, chosen by SourceType, so
    // the order decides nothing in normal use. Null means that no update is open; the editing
    // methods below test for it and answer 0.
    return geoDatabase ? geoDatabase : oracle;
}
}  // namespace

// Picks the writer by SourceType: 4 gets the Oracle writer, the other editable kinds the
// GeoDatabase one. The answer is that writer's own BeginUpdate result, or 0 when the source is not
// editable or the store, writer or needed connection is absent. The clause, selection, lock flag
// and time-out are handed on unchanged.
BOOL COrbalDataset::BeginUpdate(const char* whereClause, CMap<int, bool>* selection, int lockFeatures,
                                int editingTimeout)
{
    try {
        // Comes before the checks, so a writer left from an earlier update goes even when this
        // call is then refused.
        DeleteWriter();
        if (!IsEditable())
            return 0;
        COrbalDatabaseStore* store = Orbal_GetDatabaseStore();
        if (!store)
            return 0;
        // The Oracle writer is given neither a connection nor a view name, so this branch does not
        // look at m_pConnection. For the other kinds a null m_pConnection ends the call with 0.
        if (m_Info.SourceType == 4) {
            m_pOracleWriter = store->CreateEditor(4);
            if (!m_pOracleWriter)
                return 0;
            return m_pOracleWriter->BeginUpdate(nullptr, m_pSource, m_Info.FeatureClass, nullptr, whereClause,
                                                selection, lockFeatures, editingTimeout);
        }
        m_pGeoDatabaseWriter = store->CreateEditor(m_Info.SourceType);
        if (!m_pGeoDatabaseWriter || !m_pConnection)
            return 0;
        // Only kind 3 has a view name. Kind 2 passes null, while kind 3 with no view set passes an
        // empty string, not null.
        const char* view = m_Info.SourceType == 3 ? m_Info.SQLViewName.c_str() : nullptr;
        return m_pGeoDatabaseWriter->BeginUpdate(m_pConnection, m_pSource, m_Info.FeatureClass, view, whereClause,
                                                 selection, lockFeatures, editingTimeout);
    } catch (CAdoException& e) {
        // Reported before the clean-up, so the log describes the error that stopped the update.
        // The writer is then dropped, which makes later edit calls answer 0 instead of reaching a
        // half-started update.
        Report(e, "COrbalDataset::BeginUpdate");
        AdoQuietScope quiet;
        DeleteWriter();
        return 0;
    }
}

// Ends the update and drops the writer whatever the outcome, so a failed end cannot be repeated: a
// new BeginUpdate is needed first. An endMode of 0 is the commit; other values are reported as a
// rollback.
BOOL COrbalDataset::EndUpdate(_ORX_EndMode endMode, _ORX_ExtentUpdateMode extentMode)
{
    try {
        COrbalDatasetEditor* writer = Writer(m_pGeoDatabaseWriter, m_pOracleWriter);
        if (!writer)
            return 0;
        // The result is kept in r because the writer is deleted before the result is used.
        BOOL r = writer->EndUpdate(endMode, extentMode);
        DeleteWriter();
        // After a successful commit the open reader is queried again, so that it shows the edited
        // rows. A rollback or a failed end skips this, and so does a facade without a source.
        if (r && endMode == 0 && m_pSource) {
            if (COrbalDatabaseStore* store = Orbal_GetDatabaseStore())
                store->Requery(m_Info.SourceType, m_pSource);
        }
        return r;
    } catch (CAdoException& e) {
        Report(e, endMode == 0 ? "COrbalDataset::EndUpdate Commit" : "COrbalDataset::EndUpdate Rollback");
        AdoQuietScope quiet;
        DeleteWriter();
        return 0;
    }
}

// Z comes before M here, the reverse of Orbal_FeatureWorld in the client interface. Both are
// arrays of double, so the compiler does not notice a swap when a client passes its arrays on.
BOOL COrbalDataset::AddFeature(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                               CArray<double>& M, CArray<COleVariant>& attributes)
{
    COrbalDatasetEditor* writer = Writer(m_pGeoDatabaseWriter, m_pOracleWriter);
    if (!writer)
        return 0;
    try {
        return writer->AddFeature(partSizes, X, Y, Z, M, attributes);
    } catch (CAdoException& e) {
        // The values go into the report to show which row was refused. Each one follows a comma,
        // so the texts A and B give "Attribs=,A,B".
        CString comment("COrbalDataset::AddFeature(Array) Attribs=");
        for (int i = 0; i < attributes.GetSize(); ++i)
            comment += "," + VariantToString(attributes[i]);
        Report(e, comment);
        return 0;
    }
}

// Same path as the array form, but the attributes are matched by field name instead of position.
BOOL COrbalDataset::AddFeature(CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                               CArray<double>& M, CMap<CString, COleVariant>& attributes)
{
    COrbalDatasetEditor* writer = Writer(m_pGeoDatabaseWriter, m_pOracleWriter);
    if (!writer)
        return 0;
    try {
        return writer->AddFeature(partSizes, X, Y, Z, M, attributes);
    } catch (CAdoException& e) {
        // Names are logged with their values: a field NAME holding Oak adds ",NAME=Oak".
        CString comment("COrbalDataset::AddFeature(Map)");
        for (auto& entry : attributes)
            comment += "," + entry.first + "=" + VariantToString(entry.second);
        Report(e, comment);
        return 0;
    }
}

// The features come from the source that info describes, not from this facade's current one. The
// target is the open update.
BOOL COrbalDataset::AddFeaturesFromOrbalDataset(COrbalDatasetInfo& info)
{
    COrbalDatasetEditor* writer = Writer(m_pGeoDatabaseWriter, m_pOracleWriter);
    if (!writer)
        return 0;
    // The lambda captures by reference, which holds because Guard runs it before returning.
    return Guard("COrbalDataset::AddFeaturesFromOrbalDataset", 0,
                 [&] { return writer->AddFeaturesFromOrbalDataset(info, nullptr); });
}

// Ask before EndUpdate: the id is held by the writer, which is deleted there, and afterwards the
// answer is 0.
long COrbalDataset::GetLastAddedFeatureObjectID()
{
    COrbalDatasetEditor* writer = Writer(m_pGeoDatabaseWriter, m_pOracleWriter);
    return writer ? writer->GetLastAddedObjectID() : 0;
}

// The clause reaches the writer unchanged, null included, so which rows it covers is settled
// there.
BOOL COrbalDataset::DeleteFeatures(const char* whereClause)
{
    COrbalDatasetEditor* writer = Writer(m_pGeoDatabaseWriter, m_pOracleWriter);
    if (!writer)
        return 0;
    return Guard("COrbalDataset::DeleteFeatures", 0, [&] { return writer->DeleteFeatures(whereClause, nullptr); });
}

BOOL COrbalDataset::DeleteFeature(long objectId)
{
    COrbalDatasetEditor* writer = Writer(m_pGeoDatabaseWriter, m_pOracleWriter);
    if (!writer)
        return 0;
    return Guard("COrbalDataset::DeleteFeature", 0, [&] { return writer->DeleteFeature(objectId); });
}

// Takes the whole feature, geometry and attributes together, with Z before M as in AddFeature. To
// change a single attribute use SetFieldValue.
BOOL COrbalDataset::ReplaceFeature(long objectId, CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y,
                                   CArray<double>& Z, CArray<double>& M, CArray<COleVariant>& attributes)
{
    COrbalDatasetEditor* writer = Writer(m_pGeoDatabaseWriter, m_pOracleWriter);
    if (!writer)
        return 0;
    return Guard("COrbalDataset::ReplaceFeature", 0,
                 [&] { return writer->ReplaceFeature(objectId, partSizes, X, Y, Z, M, attributes); });
}

BOOL COrbalDataset::ReplaceFeature(long objectId, CUIntArray& partSizes, CArray<double>& X, CArray<double>& Y,
                                   CArray<double>& Z, CArray<double>& M, CMap<CString, COleVariant>& attributes)
{
    COrbalDatasetEditor* writer = Writer(m_pGeoDatabaseWriter, m_pOracleWriter);
    if (!writer)
        return 0;
    return Guard("COrbalDataset::ReplaceFeature", 0,
                 [&] { return writer->ReplaceFeature(objectId, partSizes, X, Y, Z, M, attributes); });
}

// Leaves the ids of removed and added features in m_DeletedIds and m_AddedIds, which describe the
// latest call only.
BOOL COrbalDataset::ReplaceFeaturesFromOrbalDataset(COrbalDatasetInfo& info, const char* whereClause)
{
    // Emptied before the writer check, so a call without an open update does not leave the lists
    // of the previous one behind.
    m_DeletedIds.RemoveAll();
    m_AddedIds.RemoveAll();
    COrbalDatasetEditor* writer = Writer(m_pGeoDatabaseWriter, m_pOracleWriter);
    if (!writer)
        return 0;
    try {
        return writer->ReplaceFeaturesFromOrbalDataset(info, whereClause, &m_DeletedIds, &m_AddedIds);
    } catch (CAdoException& e) {
        Report(e, "COrbalDataset::ReplaceFeaturesFromOrbalDataset");
        // The writer may have filled part of the lists before the error; ids from a failed call
        // must not pass for completed changes.
        m_DeletedIds.RemoveAll();
        m_AddedIds.RemoveAll();
        return 0;
    }
}

BOOL COrbalDataset::SetFieldValue(long objectId, const char* fieldName, COleVariant& value)
{
    COrbalDatasetEditor* writer = Writer(m_pGeoDatabaseWriter, m_pOracleWriter);
    if (!writer)
        return 0;
    return Guard("COrbalDataset::SetFieldValue", 0,
                 [&] { return writer->SetFieldValue(objectId, fieldName, value); });
}

// Exports read from m_pSource and need no open update; without a source the answer is 0.
BOOL COrbalDataset::Export2Shapefile(COrbalDatasetClient* client, void* user, const char* path,
                                     CStringArray* fields)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::Export2Shapefile", 0,
                 [&] { return m_pSource->Export2Shapefile(client, user, path, fields); });
}

// Differs from the next overload only in the type of the second argument. A bare nullptr there
// fits both and does not compile, so a caller that wants no restriction has to pass a typed null
// pointer.
BOOL COrbalDataset::Export2Shapefile(const char* path, const char* whereClause, CStringArray* fields)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::Export2Shapefile", 0,
                 [&] { return m_pSource->Export2Shapefile(path, whereClause, fields); });
}

BOOL COrbalDataset::Export2Shapefile(const char* path, CMap<int, bool>* selection, CStringArray* fields)
{
    if (!m_pSource)
        return 0;
    return Guard("COrbalDataset::Export2Shapefile", 0,
                 [&] { return m_pSource->Export2Shapefile(path, selection, fields); });
}
