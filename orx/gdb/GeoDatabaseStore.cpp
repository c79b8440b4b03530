// The dataset facade's store for the GeoDatabase kinds (2 Access, 3 SQL
// Server) and Oracle Spatial (4): readers, requery, the attribute look-ups
// and the editors (the GeoDatabase writer, or the Oracle writer on the
// reader's own connection).
#include "DatabaseStore.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseUtility.h"
#include "GeoDatabaseWriter.h"
#include "OracleSDOReader.h"
#include "OracleSDOUtility.h"
#include "OracleSDOWriter.h"

namespace {

// Covers the two kinds that share the GeoDatabase classes. Kind 4 is tested before this in each
// store method, so a number that is neither 4 nor served, such as 7, ends in a null pointer, a 0
// or an empty name.
bool Served(int kind) { return kind == 2 || kind == 3; }

// The edits both writers take under the same names, forwarded as they are;
// the editors differ only in how an update begins and names its last key.
template <class Writer>
class ForwardingEditor : public COrbalDatasetEditor {
public:
    // The writer's result goes back unchanged, here and in the calls below, so what a return value
    // means is decided by the writer. A Writer type must offer these same signatures, both
    // overloads of AddFeature and ReplaceFeature included, or the derived editor does not compile.
    int EndUpdate(_ORX_EndMode endMode, _ORX_ExtentUpdateMode extentMode) override
    {
        return m_writer.EndUpdate(endMode, extentMode);
    }
    int AddFeature(CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CArray<double>& M,
                   CArray<COleVariant>& attributes) override
    {
        return m_writer.AddFeature(parts, X, Y, Z, M, attributes);
    }
    int AddFeature(CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CArray<double>& M,
                   CMap<CString, COleVariant>& attributes) override
    {
        return m_writer.AddFeature(parts, X, Y, Z, M, attributes);
    }
    // The pointer for the new ids is passed on without a test, so a null from the caller reaches
    // the writer as null.
    int AddFeaturesFromOrbalDataset(COrbalDatasetInfo& info, CArray<int>* ids) override
    {
        return m_writer.AddFeaturesFromOrbalDataset(info, ids);
    }
    int DeleteFeatures(const char* whereClause, CArray<int>* ids) override
    {
        return m_writer.DeleteFeatures(whereClause, ids);
    }
    int DeleteFeature(long objectId) override { return m_writer.DeleteFeature(objectId); }
    int ReplaceFeature(long objectId, CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                       CArray<double>& M, CArray<COleVariant>& attributes) override
    {
        return m_writer.ReplaceFeature(objectId, parts, X, Y, Z, M, attributes);
    }
    int ReplaceFeature(long objectId, CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                       CArray<double>& M, CMap<CString, COleVariant>& attributes) override
    {
        return m_writer.ReplaceFeature(objectId, parts, X, Y, Z, M, attributes);
    }
    int ReplaceFeaturesFromOrbalDataset(COrbalDatasetInfo& info, const char* whereClause, CArray<int>* deletedIds,
                                        CArray<int>* addedIds) override
    {
        return m_writer.ReplaceFeaturesFromOrbalDataset(info, whereClause, deletedIds, addedIds);
    }
    int SetFieldValue(long objectId, const char* fieldName, COleVariant& value) override
    {
        return m_writer.SetFieldValue(objectId, fieldName, value);
    }
    void SetAdvanceNotifier(CAdvanceNotifier* notifier) override { m_writer.SetAdvanceNotifier(notifier); }

protected:
    // Held by value: the update's state lives as long as the editor and goes with it. It is
    // protected because the derived editors call BeginUpdate and the last-key getter on it
    // directly.
    Writer m_writer;
};

// The facade's editor over the writer: an update on the facade's own
// connection description.
class GeoDatabaseEditor : public ForwardingEditor<CGeoDatabaseWriter> {
public:
    // The reader argument is ignored, since the writer works from the connection description.
    // Without a description the result is 0 and the writer is left untouched.
    int BeginUpdate(CGeoDatabaseConnectInfo* connection, COrbalDatasetSource*, const char* featureClass,
                    const char* viewName, const char* whereClause, CMap<int, bool>* selection, int lockFeatures,
                    int editingTimeout) override
    {
        if (!connection) return 0;
        return m_writer.BeginUpdate(*connection, featureClass, viewName, whereClause, selection, lockFeatures,
                                    editingTimeout);
    }
    // The two writers name this getter differently, which keeps it out of the shared template.
    long GetLastAddedObjectID() override { return m_writer.GetLastObjectID(); }
};

// The facade's editor of an Oracle class: an update on the connection of the
// facade's Oracle reader (lent: it stays the reader's).
class OracleEditor : public ForwardingEditor<COracleSDOWriter> {
public:
    // Here the connection description is the ignored argument and the reader is the one that
    // counts, the reverse of GeoDatabaseEditor.
    int BeginUpdate(CGeoDatabaseConnectInfo*, COrbalDatasetSource* reader, const char* featureClass,
                    const char* viewName, const char* whereClause, CMap<int, bool>* selection, int lockFeatures,
                    int editingTimeout) override
    {
        // The cast yields null both for a null reader and for a reader of another type, so one
        // test covers both cases.
        auto* source = dynamic_cast<COracleSDOReader*>(reader);
        if (!source) return 0;
        // A null or empty class name falls back to the table the reader has open, while a given
        // name such as "ROADS" is used as it stands.
        const CString table = featureClass && *featureClass ? CString(featureClass) : source->TableName();
        // The writer gets the address of the reader's connection, so the reader has to stay alive
        // and connected until the update has ended.
        return m_writer.BeginUpdate(&source->GetConnection(), table, viewName, whereClause, selection, lockFeatures,
                                    editingTimeout);
    }
    long GetLastAddedObjectID() override { return m_writer.GetLastAddedObjectID(); }
};

// Picks the implementation by kind and keeps no state of its own: the readers and editors it makes
// are handed out as raw pointers that it does not remember or delete.
class GeoDatabaseStore : public COrbalDatabaseStore {
public:
    COrbalDatasetSource* CreateReader(int kind) override
    {
        if (kind == 4) return new COracleSDOReader;
        return Served(kind) ? new CGeoDatabaseReader : nullptr;
    }
    // The kind and the reader must agree. Kind 2 with an Oracle reader fails the cast and gives 0,
    // and so does kind 7 with a GeoDatabase reader, because Served is tested before the cast. The
    // class name is a non-const reference, passed on to the reader's Open.
    int OpenReader(int kind, COrbalDatasetSource* reader, CGeoDatabaseConnectInfo& connection, CString& featureClass,
                   const char* viewName) override
    {
        if (kind == 4) {
            auto* o = dynamic_cast<COracleSDOReader*>(reader);
            return o ? o->Open(connection, featureClass, viewName) : 0;
        }
        auto* r = Served(kind) ? dynamic_cast<CGeoDatabaseReader*>(reader) : nullptr;
        return r ? r->Open(connection, featureClass, viewName) : 0;
    }
    // Takes the same two checks as OpenReader, so a reader of the wrong type is refused with 0 and
    // not touched.
    int Requery(int kind, COrbalDatasetSource* reader) override
    {
        if (kind == 4) {
            auto* o = dynamic_cast<COracleSDOReader*>(reader);
            return o ? o->Requery() : 0;
        }
        auto* r = Served(kind) ? dynamic_cast<CGeoDatabaseReader*>(reader) : nullptr;
        return r ? r->Requery() : 0;
    }
    // An empty name is also the answer when kind and reader do not match, so it cannot be told
    // apart from a reader that has no name to give.
    CString GetFeatureClassName(int kind, COrbalDatasetSource* reader) override
    {
        if (kind == 4) {
            auto* o = dynamic_cast<COracleSDOReader*>(reader);
            return o ? o->TableName() : CString();
        }
        auto* r = Served(kind) ? dynamic_cast<CGeoDatabaseReader*>(reader) : nullptr;
        return r ? r->FeatureClassName() : CString();
    }
    // The new editor is idle: it has to be given a connection or a reader through BeginUpdate
    // before it can edit.
    COrbalDatasetEditor* CreateEditor(int kind) override
    {
        if (kind == 4) return new OracleEditor;
        return Served(kind) ? new GeoDatabaseEditor : nullptr;
    }
    // Needs no reader: the look-up works from the connection description alone, through the static
    // utility of the kind.
    int GetAttributeNames(int kind, CGeoDatabaseConnectInfo& connection, const char* featureClass,
                          CStringArray& names) override
    {
        if (kind == 4) return COracleSDOUtility::GetAttributeNames(connection, featureClass, names);
        return Served(kind) ? CGeoDatabaseUtility::GetAttributeNames(connection, featureClass, names) : 0;
    }
    int GetAttributeDistinctValues(int kind, CGeoDatabaseConnectInfo& connection, const char* featureClass,
                                   const char* attribute, CStringArray& values) override
    {
        if (kind == 4) return COracleSDOUtility::GetAttributeDistinctValues(connection, featureClass, attribute, values);
        return Served(kind) ? CGeoDatabaseUtility::GetAttributeDistinctValues(connection, featureClass, attribute,
                                                                               values)
                            : 0;
    }
};

// Defined before g_install in the same file, so it is constructed earlier and destroyed later, and
// its address is valid in both the constructor and the destructor of Install.
GeoDatabaseStore g_store;

// Installed when the library loads, unless a store is already in place.
struct Install {
    Install()
    {
        if (!Orbal_GetDatabaseStore()) Orbal_SetDatabaseStore(&g_store);
    }
    ~Install()
    {
        // Withdraws the store just when it is still this one, so that a store put in place by
        // other code survives the unloading of this library.
        if (Orbal_GetDatabaseStore() == &g_store) Orbal_SetDatabaseStore(nullptr);
    }
} g_install;

}  // namespace
