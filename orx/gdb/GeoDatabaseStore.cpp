// The dataset facade's store for the GeoDatabase kinds (2 Access, 3 SQL
// Server): readers, requery and the attribute look-ups. Editors belong to the
// writer and are not served yet.
#include "DatabaseStore.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseUtility.h"

namespace {

bool Served(int kind) { return kind == 2 || kind == 3; }

class GeoDatabaseStore : public COrbalDatabaseStore {
public:
    COrbalDatasetSource* CreateReader(int kind) override { return Served(kind) ? new CGeoDatabaseReader : nullptr; }
    int OpenReader(int kind, COrbalDatasetSource* reader, CGeoDatabaseConnectInfo& connection, CString& featureClass,
                   const char* viewName) override
    {
        auto* r = Served(kind) ? dynamic_cast<CGeoDatabaseReader*>(reader) : nullptr;
        return r ? r->Open(connection, featureClass, viewName) : 0;
    }
    int Requery(int kind, COrbalDatasetSource* reader) override
    {
        auto* r = Served(kind) ? dynamic_cast<CGeoDatabaseReader*>(reader) : nullptr;
        return r ? r->Requery() : 0;
    }
    CString GetFeatureClassName(int kind, COrbalDatasetSource* reader) override
    {
        auto* r = Served(kind) ? dynamic_cast<CGeoDatabaseReader*>(reader) : nullptr;
        return r ? r->FeatureClassName() : CString();
    }
    COrbalDatasetEditor* CreateEditor(int) override { return nullptr; }
    int GetAttributeNames(int kind, CGeoDatabaseConnectInfo& connection, const char* featureClass,
                          CStringArray& names) override
    {
        return Served(kind) ? CGeoDatabaseUtility::GetAttributeNames(connection, featureClass, names) : 0;
    }
    int GetAttributeDistinctValues(int kind, CGeoDatabaseConnectInfo& connection, const char* featureClass,
                                   const char* attribute, CStringArray& values) override
    {
        return Served(kind) ? CGeoDatabaseUtility::GetAttributeDistinctValues(connection, featureClass, attribute,
                                                                               values)
                            : 0;
    }
};

GeoDatabaseStore g_store;

// Installed when the library loads, unless a store is already in place.
struct Install {
    Install()
    {
        if (!Orbal_GetDatabaseStore()) Orbal_SetDatabaseStore(&g_store);
    }
    ~Install()
    {
        if (Orbal_GetDatabaseStore() == &g_store) Orbal_SetDatabaseStore(nullptr);
    }
} g_install;

}  // namespace
