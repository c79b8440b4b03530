// The dataset facade's store for the GeoDatabase kinds (2 Access, 3 SQL
// Server) and Oracle Spatial (4): readers, requery and the attribute
// look-ups. Editors belong to the writers and are not served yet.
#include "DatabaseStore.h"
#include "GeoDatabaseReader.h"
#include "GeoDatabaseUtility.h"
#include "OracleSDOReader.h"
#include "OracleSDOUtility.h"

namespace {

bool Served(int kind) { return kind == 2 || kind == 3; }

class GeoDatabaseStore : public COrbalDatabaseStore {
public:
    COrbalDatasetSource* CreateReader(int kind) override
    {
        if (kind == 4) return new COracleSDOReader;
        return Served(kind) ? new CGeoDatabaseReader : nullptr;
    }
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
    int Requery(int kind, COrbalDatasetSource* reader) override
    {
        if (kind == 4) {
            auto* o = dynamic_cast<COracleSDOReader*>(reader);
            return o ? o->Requery() : 0;
        }
        auto* r = Served(kind) ? dynamic_cast<CGeoDatabaseReader*>(reader) : nullptr;
        return r ? r->Requery() : 0;
    }
    CString GetFeatureClassName(int kind, COrbalDatasetSource* reader) override
    {
        if (kind == 4) {
            auto* o = dynamic_cast<COracleSDOReader*>(reader);
            return o ? o->TableName() : CString();
        }
        auto* r = Served(kind) ? dynamic_cast<CGeoDatabaseReader*>(reader) : nullptr;
        return r ? r->FeatureClassName() : CString();
    }
    COrbalDatasetEditor* CreateEditor(int) override { return nullptr; }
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
