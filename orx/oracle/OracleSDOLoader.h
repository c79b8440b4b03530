// Prepares a bulk load of features into an Oracle Spatial table: an SQL
// script (table, key and geometry metadata), a loader control file and a
// data file with one logical record per feature, plus the names of the bad,
// discard and log files the load will use. It runs neither the script nor
// the loader program.
#pragma once

#include <cstdio>

#include "AdoTypes.h"
#include "Collections.h"
#include "GeoDatabaseConnectInfo.h"
#include "OrxExport.h"
#include "OrxTypes.h"
#include "Variant.h"

class CAdvanceNotifier;

class QZORX_API COracleSDOLoader {
public:
    COracleSDOLoader();
    ~COracleSDOLoader();
    COracleSDOLoader(const COracleSDOLoader&) = delete;
    COracleSDOLoader& operator=(const COracleSDOLoader&) = delete;

    // A tolerance above 0 is written into the metadata, else 5e-6. Throws
    // CAdoException when the feature class exists already.
    int BeginCreate(CGeoDatabaseConnectInfo& info, const char* path, int decimalComma, const char* featureClass,
                    CArray<_ADO_FIELD>& fields, EnumShapeType shapeType, double tolerance,
                    const char* geometryColumn);
    // Throws CAdoException on every failure but a file that cannot be opened.
    int BeginAppend(CGeoDatabaseConnectInfo& info, const char* path, int decimalComma, const char* featureClass);
    // 0 when not open, without coordinates, or when a value holds a line
    // break (the record cannot carry it; nothing is written, the library log
    // names the feature and the field).
    int AddFeature(CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<double>& Z, CArray<double>& M,
                   CMap<CString, COleVariant>& attributes);
    int End();

    void SetAdvanceNotifier(CAdvanceNotifier* notifier) { m_notifier = notifier; }
    int IsOpen() const { return m_open; }
    EnumShapeType GetShapeType() const { return m_shapeType; }
    EnumFeatureType GetFeatureType() const { return m_featureType; }

    // The file names of the current load (empty when closed).
    const CString& GetScriptPath() const { return m_scriptPath; }
    const CString& GetControlPath() const { return m_controlPath; }
    const CString& GetDataPath() const { return m_dataPath; }
    const CString& GetBadPath() const { return m_badPath; }
    const CString& GetLogPath() const { return m_logPath; }
    const CString& GetDiscardPath() const { return m_discardPath; }

private:
    void Close();
    void CollectFieldsInfo(CArray<_ADO_FIELD>& fields);
    void ConvertMap2Attribs(CMap<CString, COleVariant>& attributes, CArray<COleVariant>& values);
    bool OpenFiles(const char* path);
    void WriteControlHeader(const char* loadMode);
    int WriteFeature(CUIntArray& parts, CArray<double>& X, CArray<double>& Y, CArray<COleVariant>& values);
    void WriteAttribs(CArray<COleVariant>& values);
    void WritePoint(CArray<double>& X, CArray<double>& Y);
    void WriteFeaturePoint(CArray<double>& X, CArray<double>& Y);
    void WriteFeatureMultiPoint(CArray<double>& X, CArray<double>& Y);
    void WritePolyline(CUIntArray& parts, CArray<double>& X, CArray<double>& Y);
    void WriteFeaturePolyline(CUIntArray& parts, CArray<double>& X, CArray<double>& Y);
    void WritePolygon(CUIntArray& parts, CArray<double>& X, CArray<double>& Y);
    void WriteFeaturePolygon(CUIntArray& parts, CArray<double>& X, CArray<double>& Y);
    CString CoordinateString(double x, double y) const;
    void WriteVertices(const CArray<double>& X, const CArray<double>& Y, const std::vector<int>& order);
    void CalcolaExtent(CArray<double>& X, CArray<double>& Y);
    void AggiornaExtentTema();
    CString Number(const char* text) const;
    [[noreturn]] void Throw(const char* message, const char* source, const char* description);

    int m_open = 0;
    CString m_table;
    CString m_geometryColumn;
    double m_tolerance = 5e-6;
    double m_xmin = 1e10, m_ymin = 1e10, m_xmax = -1e10, m_ymax = -1e10;
    double m_fxmin = 0, m_fymin = 0, m_fxmax = 0, m_fymax = 0;
    EnumFeatureType m_featureType = FEATURE_NONE;
    EnumShapeType m_shapeType = SHP_NULL;
    int m_baseShape = 0;  // 1 point, 8 multipoint, 3 line, 5 polygon: the 2-D form written
    long m_nextObjectId = 1;
    int m_decimalComma = 0;
    long m_featureCount = 0;
    CString m_scriptPath, m_controlPath, m_dataPath, m_badPath, m_logPath, m_discardPath;
    FILE* m_script = nullptr;
    FILE* m_control = nullptr;
    FILE* m_data = nullptr;
    CStringArray m_sourceNames;  // the name a value arrives under
    CStringArray m_names;
    CStringArray m_definitions;
    CStringArray m_types;
    CArray<int> m_sizes, m_precisions, m_scales;
    CAdvanceNotifier* m_notifier = nullptr;
};
