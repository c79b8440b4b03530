// The batch commands of the vector data exchange library, for a command-line
// front end: each is a static method that takes its arguments already split
// into typed parameters, runs on the caller's thread and answers 1 when it
// ran to its end, 0 when it stopped. Everything a command says (progress,
// console lines, log lines) goes through the notifier its caller passes in;
// a null notifier silences it without changing what it does.
//
// Next to each command, a method of the same name ending in "Usage" gives its
// help text.
//
// The notifier and the progress counters are process-wide: one command runs
// at a time in a process.
#pragma once

#include "AdvanceNotifier.h"
#include "CString.h"
#include "Collections.h"
#include "OrxExport.h"
#include "SDOIndexType.h"

// 1 goes on after a feature that failed ("GO"); every other value stops at
// the first error ("STOP").
enum _ORX_ErrorMode : int {
    ORX_ERRORMODE_STOP = 0,
    ORX_ERRORMODE_GO = 1,
};

// Kind of shapefile written by SHP2SHP: 0 as the input, 1 flat with the mean
// Z and M stored as attributes, 2 with Z, 3 with M, 4 with Z and M (the new
// values read from attributes). Values outside 0..4 act as 0.
enum _ShapeOutputMode : int {
    SHAPE_OUTPUT_ASINPUT = 0,
    SHAPE_OUTPUT_2D = 1,
    SHAPE_OUTPUT_Z = 2,
    SHAPE_OUTPUT_M = 3,
    SHAPE_OUTPUT_ZM = 4,
};

class CCommandRun;
struct CCommandsAccess;

class QZORX_API CCommands {
public:
    CCommands() = default;
    CCommands& operator=(const CCommands&) { return *this; }

    // --- conversions into shapefiles ---------------------------------------
    static int Acc2Shp(const char* MDBFilePath, const char* FeatureClass, const char* WhereClause,
                       const char* OutputShpPath, CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, int Timeout,
                       const char* CustomField);
    static int Shp2Shp(const char* ShapePathInput, const char* ShapePathOutput, const char* WhereClause,
                       CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, const char* CustomField,
                       _ShapeOutputMode OutputMode, const char* AttributeZ, const char* AttributeM);
    static int Sql2Shp(const char* ServerName, const char* DatabaseName, const char* UserID, const char* Password,
                       const char* InputFeatureClass, const char* WhereClause, const char* OutputShpPath,
                       CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, int Timeout, const char* CustomField);
    static int Orx2Shp(const char* OrxPathInput, const char* ShapePathOutput, const char* WhereClause,
                       CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, const char* CustomField);

    // --- conversions into native vector file sets ----------------------------
    static int Acc2Orx(const char* MDBFilePath, const char* FeatureClass, const char* WhereClause,
                       const char* OutputOrxPath, CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, int Timeout,
                       const char* CustomField);
    static int Shp2Orx(const char* ShapePath, const char* OrxPath, const char* WhereClause,
                       CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, const char* CustomField);
    static int Sql2Orx(const char* ServerName, const char* DatabaseName, const char* UserID, const char* Password,
                       const char* InputFeatureClass, const char* WhereClause, const char* OutputOrxPath,
                       CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, int Timeout, const char* CustomField);
    static int Orx2Orx(const char* OrxPathInput, const char* OrxPathOutput, const char* WhereClause,
                       CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, const char* CustomField);

    // --- Oracle Spatial (OracleCommands.cpp) -----------------------------------
    static int Shp2Ora(const char* ShapePath, const char* OracleDatabase, const char* UserID, const char* Password,
                       const char* FeatureClass, const char* WhereClause, CAdvanceNotifier* pNotifier,
                       _ORX_ErrorMode ErrorMode, const char* OutputCtlFile, int UseComma, double Tolerance,
                       const char* CustomField);
    static int Ora_FC_CreateSpatialIndex(const char* OracleDatabase, const char* UserID, const char* Password,
                                         const char* FeatureClass, const char* IndexName,
                                         ORX_SDOIndexType IndexType, int SdoLevel, CAdvanceNotifier* pNotifier);
    static int Ora_FC_DeleteFeatures(const char* OracleDatabase, const char* UserID, const char* Password,
                                     const char* FeatureClass, const char* WhereClause, CAdvanceNotifier* pNotifier);
    static int Ora_FC_DropSpatialIndex(const char* OracleDatabase, const char* UserID, const char* Password,
                                       const char* FeatureClass, const char* IndexName, CAdvanceNotifier* pNotifier);
    static int Ora_FC_Remove(const char* OracleDatabase, const char* UserID, const char* Password,
                             const char* FeatureClass, CAdvanceNotifier* pNotifier);
    static int Ora_Stats(const char* OracleDatabase, const char* UserID, const char* Password,
                         CAdvanceNotifier* pNotifier);
    // The features the last conversion of this process skipped under GO
    // because their geometry could not be read (0 when none): the closing
    // count says "n skipped", and a front end may tell it by its result.
    static long LastConversionSkipped();
    static CString Shp2OraUsage();
    static CString Ora_FC_CreateSpatialIndexUsage();
    static CString Ora_FC_DeleteFeaturesUsage();
    static CString Ora_FC_DropSpatialIndexUsage();
    static CString Ora_FC_RemoveUsage();
    static CString Ora_StatsUsage();

    // --- conversions into Access GeoDatabases -----------------------------------
    // A missing feature class is created with the input's attribute columns
    // (and the custom field), on the grid given; an existing one is appended
    // to. Work is committed every 100 features.
    static int Acc2Acc(const char* InputMDBFilePath, const char* InputFeatureClass, const char* WhereClause,
                       const char* OutputMDBFilePath, const char* OutputFeatureClass, CAdvanceNotifier* pNotifier,
                       _ORX_ErrorMode ErrorMode, double GridOriginX, double GridOriginY, double GridSize, int Timeout,
                       const char* CustomField);
    static int Shp2Acc(const char* ShapePath, const char* MDBFilePath, const char* FeatureClass,
                       const char* WhereClause, CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode,
                       double GridOriginX, double GridOriginY, double GridSize, int Timeout, const char* CustomField);
    static int Sql2Acc(const char* ServerName, const char* DatabaseName, const char* UserID, const char* Password,
                       const char* InputFeatureClass, const char* WhereClause, const char* MDBFilePath,
                       const char* OutputFeatureClass, CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode,
                       double GridOriginX, double GridOriginY, double GridSize, int Timeout, const char* CustomField);
    static int Orx2Acc(const char* OrxPath, const char* MDBFilePath, const char* FeatureClass,
                       const char* WhereClause, CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode,
                       double GridOriginX, double GridOriginY, double GridSize, int Timeout, const char* CustomField);

    // --- conversions into SQL Server GeoDatabases -------------------------------
    // As into Access; committed every 100 features from a GeoDatabase input,
    // every 1000 from a file input.
    static int Acc2Sql(const char* MDBPath, const char* InputFeatureClass, const char* WhereClause,
                       const char* OutputServerName, const char* OutputDatabaseName, const char* OutputUserID,
                       const char* OutputPassword, const char* OutputFeatureClass, CAdvanceNotifier* pNotifier,
                       _ORX_ErrorMode ErrorMode, double GridOriginX, double GridOriginY, double GridSize, int Timeout,
                       const char* CustomField);
    static int Shp2Sql(const char* ShapePath, const char* ServerName, const char* DatabaseName, const char* UserID,
                       const char* Password, const char* FeatureClass, const char* WhereClause,
                       CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, double GridOriginX, double GridOriginY,
                       double GridSize, int Timeout, const char* CustomField);
    static int Sql2Sql(const char* InputServerName, const char* InputDatabaseName, const char* InputUserID,
                       const char* InputPassword, const char* InputFeatureClass, const char* WhereClause,
                       const char* OutputServerName, const char* OutputDatabaseName, const char* OutputUserID,
                       const char* OutputPassword, const char* OutputFeatureClass, CAdvanceNotifier* pNotifier,
                       _ORX_ErrorMode ErrorMode, double GridOriginX, double GridOriginY, double GridSize, int Timeout,
                       const char* CustomField);
    static int Orx2Sql(const char* OrxPath, const char* ServerName, const char* DatabaseName, const char* UserID,
                       const char* Password, const char* FeatureClass, const char* WhereClause,
                       CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, double GridOriginX, double GridOriginY,
                       double GridSize, int Timeout, const char* CustomField);

    // --- usage texts -----------------------------------------------------------
    static CString Acc2AccUsage();
    static CString Shp2AccUsage();
    static CString Sql2AccUsage();
    static CString Orx2AccUsage();
    static CString Acc2SqlUsage();
    static CString Shp2SqlUsage();
    static CString Sql2SqlUsage();
    static CString Orx2SqlUsage();
    static CString Acc2ShpUsage();
    static CString Shp2ShpUsage();
    static CString Sql2ShpUsage();
    static CString Orx2ShpUsage();
    static CString Acc2OrxUsage();
    static CString Shp2OrxUsage();
    static CString Sql2OrxUsage();
    static CString Orx2OrxUsage();

    // --- GeoDatabase maintenance (Access kind, then SQL Server kind) --------
    static int Acc_FC_CreateIndex(const char* MDBPath, const char* FeatureClass, CAdvanceNotifier* pNotifier,
                                  int Timeout);
    static int Acc_FC_DropIndex(const char* MDBPath, const char* FeatureClass, CAdvanceNotifier* pNotifier,
                                int Timeout);
    static int Acc_FC_DeleteFeatures(const char* MDBPath, const char* FeatureClass, const char* WhereClause,
                                     CAdvanceNotifier* pNotifier, int Timeout);
    static int Acc_FC_RebuildSpatialIndex(const char* MDBPath, const char* FeatureClass, double GridOriginX,
                                          double GridOriginY, double GridSize, CAdvanceNotifier* pNotifier,
                                          int Timeout);
    static int Acc_FC_Remove(const char* MDBPath, const char* FeatureClass, CAdvanceNotifier* pNotifier, int Timeout);
    static int Acc_GDB_Init(const char* MDBPath, CAdvanceNotifier* pNotifier, int Timeout);
    static int Acc_GDB_Remove(const char* MDBPath, CAdvanceNotifier* pNotifier, int Timeout);
    static int Acc_GDB_Repair(const char* MDBPath, CAdvanceNotifier* pNotifier, int Timeout);
    static int Acc_GDB_Stats(const char* MDBPath, CAdvanceNotifier* pNotifier, int Timeout);
    static int Sql_FC_CreateIndex(const char* ServerName, const char* DatabaseName, const char* UserID,
                                  const char* Password, const char* FeatureClass, CAdvanceNotifier* pNotifier,
                                  int Timeout);
    static int Sql_FC_DropIndex(const char* ServerName, const char* DatabaseName, const char* UserID,
                                const char* Password, const char* FeatureClass, CAdvanceNotifier* pNotifier,
                                int Timeout);
    static int Sql_FC_DeleteFeatures(const char* ServerName, const char* DatabaseName, const char* UserID,
                                     const char* Password, const char* FeatureClass, const char* WhereClause,
                                     CAdvanceNotifier* pNotifier, int Timeout);
    static int Sql_FC_RebuildSpatialIndex(const char* ServerName, const char* DatabaseName, const char* UserID,
                                          const char* Password, const char* FeatureClass, double GridOriginX,
                                          double GridOriginY, double GridSize, CAdvanceNotifier* pNotifier,
                                          int Timeout);
    static int Sql_FC_Remove(const char* ServerName, const char* DatabaseName, const char* UserID,
                             const char* Password, const char* FeatureClass, CAdvanceNotifier* pNotifier, int Timeout);
    static int Sql_GDB_Init(const char* ServerName, const char* DatabaseName, const char* UserID,
                            const char* Password, CAdvanceNotifier* pNotifier, int Timeout);
    static int Sql_GDB_Remove(const char* ServerName, const char* DatabaseName, const char* UserID,
                              const char* Password, CAdvanceNotifier* pNotifier, int Timeout);
    static int Sql_GDB_Repair(const char* ServerName, const char* DatabaseName, const char* UserID,
                              const char* Password, CAdvanceNotifier* pNotifier, int Timeout);
    static int Sql_GDB_Stats(const char* ServerName, const char* DatabaseName, const char* UserID,
                             const char* Password, CAdvanceNotifier* pNotifier, int Timeout);
    // One feature per grouping value and grid cell, into a feature class of
    // the same SQL Server GeoDatabase; inputs larger than memory go through
    // temporary cell files.
    static int Sql_FC_Group(const char* ServerName, const char* DatabaseName, const char* UserID,
                            const char* Password, const char* InputFeatureClass, const char* WhereClause,
                            const char* AttributeName, double GroupCellsize, const char* OutputFeatureClass,
                            CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, double GridOriginX,
                            double GridOriginY, double GridSize, int Timeout, const char* CustomField);
    static CString Sql_FC_GroupUsage();
    // The annotations of a .ant file gathered per cell of a square grid: one
    // rectangle per non-empty cell with the cell's records in a binary column.
    static int Ant2Sql(const char* AntFilePath, double AnnotationCellsize, const char* ServerName,
                       const char* DatabaseName, const char* UserID, const char* Password, const char* FeatureClass,
                       CAdvanceNotifier* pNotifier, _ORX_ErrorMode ErrorMode, double GridOriginX, double GridOriginY,
                       double GridSize, int Timeout, const char* CustomField);
    static CString Ant2SqlUsage();
    static CString Acc_FC_CreateIndexUsage();
    static CString Acc_FC_DropIndexUsage();
    static CString Acc_FC_DeleteFeaturesUsage();
    static CString Acc_FC_RebuildSpatialIndexUsage();
    static CString Acc_FC_RemoveUsage();
    static CString Acc_GDB_InitUsage();
    static CString Acc_GDB_RemoveUsage();
    static CString Acc_GDB_RepairUsage();
    static CString Acc_GDB_StatsUsage();
    static CString Sql_FC_CreateIndexUsage();
    static CString Sql_FC_DropIndexUsage();
    static CString Sql_FC_DeleteFeaturesUsage();
    static CString Sql_FC_RebuildSpatialIndexUsage();
    static CString Sql_FC_RemoveUsage();
    static CString Sql_GDB_InitUsage();
    static CString Sql_GDB_RemoveUsage();
    static CString Sql_GDB_RepairUsage();
    static CString Sql_GDB_StatsUsage();

    // Splits a command line (argv[0], the program, is not looked at): an
    // argument of two or more characters starting with '-' and a letter is
    // an option named without its '-' (case kept), whose value is the next
    // argument (empty when none), upper-cased except for the path option
    // "O"; a later repetition replaces an earlier one. Empty arguments are
    // skipped; everything else is a positional argument, in order.
    static void ParseCommandArguments(int argc, char** argv, CStringArray& arguments,
                                      CMapStringToString& options);

    // The banner that opens every usage text and every run.
    static const char* Banner();

    // The state of the command that runs, or of the last one.
    static CAdvanceNotifier* m_pAdvanceNotifier;
    static int m_AdvanceMax;
    static int m_AdvancePos;

private:
    friend class CCommandRun;
    friend struct CCommandsAccess;

    // Progress against m_AdvanceMax after n more steps (nothing when the
    // maximum is 0 or less, or without a notifier).
    static void AdvanceNotify(int n);
    // Last reported percentages back to 0; nothing is sent.
    static void AdvanceNotifyStart();
    // 100 percent, unless it was already reported.
    static void AdvanceNotifyEnd();
    static void ConsoleMessage(const char* text);
    static void LogfileMessage(const char* text);
};
