// Edits an existing Oracle Spatial feature class (a table with one
// MDSYS.SDO_GEOMETRY column and a numeric primary key) with plain SQL text:
// adds, replaces and deletes features, sets single values and copies whole
// vector sources in, optionally restricted to the rows of a WHERE clause
// and/or a selection of keys. An update runs from BeginUpdate to EndUpdate,
// which commits or rolls back and may rewrite the dimension metadata. New
// keys come from the table's sequence "<table>_sequence".
#pragma once

#include "Collections.h"
#include "Connection.h"
#include "GeoDatabaseConnectInfo.h"
#include "OrbalDatasetClient.h"
#include "OrxExport.h"
#include "OrxTypes.h"
#include "Variant.h"

class CAdvanceNotifier;
class COracleSDOFeatureLock;
class COrbalDatasetInfo;

class QZORX_API COracleSDOWriter : public COrbalDatasetClient {
public:
    COracleSDOWriter();
    ~COracleSDOWriter() override;
    COracleSDOWriter(const COracleSDOWriter&) = delete;
    COracleSDOWriter& operator=(const COracleSDOWriter&) = delete;

    // On a lent connection (it stays the lender's). The view and time-out
    // are not used. An update with neither a clause (null) nor a selection
    // only adds. A restricted update with the lock flag first locks the rows
    // of its clause and selection (COracleSDOFeatureLock); when another
    // update holds one of them, message 30647 names the holder's host and
    // the update is refused. The locks are released when the update ends,
    // which commits what is pending on the connection at that moment.
    int BeginUpdate(Connection* connection, const char* table, const char* view, const char* whereClause,
                    CMap<int, bool>* selection, int lockFlag, int timeOut);
    // On a connection of its own, made from the description; the caller's
    // selection and lock flag are passed on.
    int BeginUpdate(CGeoDatabaseConnectInfo& info, const char* table, const char* view, const char* whereClause,
                    CMap<int, bool>* selection, int lockFlag, int timeOut);
    int EndUpdate(_ORX_EndMode endMode, _ORX_ExtentUpdateMode extentMode);

    int AddFeature(CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CArray<double>& M,
                   CArray<COleVariant>& attributes);
    int AddFeature(CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CArray<double>& M,
                   CMap<CString, COleVariant>& attributes);
    int ReplaceFeature(long id, CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                       CArray<double>& M, CArray<COleVariant>& attributes);
    int ReplaceFeature(long id, CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                       CArray<double>& M, CMap<CString, COleVariant>& attributes);
    int ReplaceFeatureGeometry(long id, CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z,
                               CArray<double>& M);
    int DeleteFeatures(const char* whereClause, CArray<int>* deletedIds);
    int DeleteFeature(long id);
    int SetFieldValue(long id, const char* fieldName, COleVariant& value);
    int AddFeaturesFromOrbalDataset(COrbalDatasetInfo& info, CArray<int>* addedIds);
    int ReplaceFeaturesFromOrbalDataset(COrbalDatasetInfo& info, const char* whereClause, CArray<int>* deletedIds,
                                        CArray<int>* addedIds);

    int IsOpen() const { return m_connection && m_connection->IsConnected() ? 1 : 0; }
    EnumShapeType GetShapeType() const { return m_shapeType; }
    EnumFeatureType GetFeatureType() const { return m_featureType; }
    void SetAdvanceNotifier(CAdvanceNotifier* notifier) { m_notifier = notifier; }
    long GetLastAddedObjectID() const { return m_lastKey; }
    // The locks of the update, while it holds any (else null).
    const COracleSDOFeatureLock* FeatureLock() const { return m_pLock; }

    int Orbal_SetDisplayFixed(CDC*, int, EnumFeatureType) override { return 1; }
    int Orbal_SetDisplayAttribute(CDC*, int, EnumFeatureType, COleVariant&) override { return 1; }
    int Orbal_FeatureVideo(void*, int, EnumFeatureType, POINT*, int*, int) override { return 1; }
    int Orbal_FeatureWorld(void* user, int id, EnumFeatureType type, CArray<double>& X, CArray<double>& Y,
                           CArray<double>& M, CArray<double>& Z, CUIntArray& parts, int partCount) override;
    int Orbal_FeatureExtent(void*, int, EnumFeatureType, double, double, double, double) override { return 1; }

private:
    void Close();
    void ReleaseLock();
    int CloseCommit();
    int CloseRollback();
    bool Editable(long id) const;
    CString Name(const CString& name) const;
    CString NomiCampiNonVuoti(CArray<COleVariant>& values);
    CString ValoriCampiNonVuoti(CArray<COleVariant>& values);
    CString AssegnamentiCampiNonVuoti(CArray<COleVariant>& values);
    CString AssegnamentoSingoloCampo(const char* fieldName, COleVariant& value);
    CString FieldValue(int field, const COleVariant& value) const;
    int AddRecord2Database(CArray<COleVariant>& values);
    int AddRecord2Database(CMap<CString, COleVariant>& values);
    int ReplaceRecord(long id, CArray<COleVariant>& values);
    int ReplaceRecord(long id, CMap<CString, COleVariant>& values);
    int WriteFeature(CUIntArray& parts, CArray<double>& X, CArray<double>& Y);
    int WritePoint(CArray<double>& X, CArray<double>& Y);
    int WriteFeaturePoint(CArray<double>& X, CArray<double>& Y);
    int WriteFeatureMultiPoint(CArray<double>& X, CArray<double>& Y);
    int WritePolyline(CUIntArray& parts, CArray<double>& X, CArray<double>& Y);
    int WriteFeaturePolyline(CUIntArray& parts, CArray<double>& X, CArray<double>& Y);
    int WritePolygon(CUIntArray& parts, CArray<double>& X, CArray<double>& Y);
    int WriteFeaturePolygon(CUIntArray& parts, CArray<double>& X, CArray<double>& Y);
    void CalcolaExtent(CArray<double>& X, CArray<double>& Y);
    void CalcolaExtent(double x, double y);
    void AggiornaExtentTema();
    void ConvertMap2Attribs(CMap<CString, COleVariant>& map, CArray<COleVariant>& values);
    CString InfoArrayStringPolyline(CUIntArray& parts, int vertices);
    CString CoordinateString(CArray<double>& X, CArray<double>& Y, int first, int count, bool reversed);
    void AdvanceNotify();
    void AdvanceNotifyStart();
    void AdvanceNotifyEnd();
    bool Execute(const CString& sql);

    Connection* m_connection = nullptr;
    bool m_ownsConnection = true;
    COracleSDOFeatureLock* m_pLock = nullptr;
    CString m_table;
    CString m_geometryColumn;
    EnumFeatureType m_featureType = FEATURE_NONE;
    EnumShapeType m_shapeType = SHP_NULL;
    CString m_where;
    CMap<int, bool> m_selection;
    bool m_selectionActive = false;
    bool m_appendOnly = false;
    long m_lastKey = 0;
    double m_xmin = 1e300, m_ymin = 1e300, m_xmax = -1e300, m_ymax = -1e300;
    double m_fxmin = 1e300, m_fymin = 1e300, m_fxmax = -1e300, m_fymax = -1e300;
    long m_nextKey = 0;
    CString m_keyColumn;
    CStringArray m_fieldNames;
    CArray<int> m_fieldTypes, m_fieldSizes, m_fieldPrecisions, m_fieldScales;
    CAdvanceNotifier* m_notifier = nullptr;
    long m_total = 0, m_count = 0;
    CArray<int>* m_addedIds = nullptr;
    class COrbalDataset* m_copySource = nullptr;
    CString m_geometry;
};
