// One-call copies of a whole feature class between kinds of vector store:
// shapefiles, native vector file sets and GeoDatabases. Every feature goes
// over with its geometry (coordinates unchanged) and its attributes; nothing
// is selected or reprojected. A method answers 1 when the whole class was
// copied, 0 otherwise; it writes no text anywhere, only progress to the
// notifier set with SetAdvanceNotifier (none when it is null).
//
// A method is named after its source kind, the digit 2 and its destination
// kind, and takes the source's arguments, then the destination's:
//   Shapefile     path of the ".shp"
//   Orbal         path of the ".orx"
//   GeoDatabaseACCESS     database file, feature class
//   GeoDatabaseSQLSERVER  server, database, user, password, feature class
//
// Two shapefiles, or two file sets, are copied file by file. A database
// error on the way is written to the database error log and gives 0; other
// exceptions reach the caller.
//
// The notifier and the progress counters are process-wide: one conversion
// runs at a time in a process.
#pragma once

#include "AdvanceNotifier.h"
#include "OrxExport.h"

struct CGeographicConverterAccess;

class QZORX_API CGeographicConverter {
public:
    CGeographicConverter() {}
    ~CGeographicConverter() {}
    CGeographicConverter& operator=(const CGeographicConverter&) { return *this; }

    // The notifier every later conversion reports its progress to; it stays
    // until it is set again. Null silences the progress.
    static void SetAdvanceNotifier(CAdvanceNotifier* pNotifier);

    // --- between files ----------------------------------------------------------
    static int Shapefile2Shapefile(const char* SourceShp, const char* DestinationShp);
    static int Shapefile2Orbal(const char* SourceShp, const char* DestinationOrx);
    static int Orbal2Shapefile(const char* SourceOrx, const char* DestinationShp);
    static int Orbal2Orbal(const char* SourceOrx, const char* DestinationOrx);

    // --- from files into GeoDatabases --------------------------------------------
    // A new feature class "SHAPE" on the grid 0, 0, 1000, written in one
    // transaction; one that exists already is refused.
    static int Shapefile2GeoDatabaseACCESS(const char* SourceShp, const char* Database, const char* FeatureClass);
    static int Shapefile2GeoDatabaseSQLSERVER(const char* SourceShp, const char* Server, const char* Database,
                                              const char* User, const char* Password, const char* FeatureClass);
    static int Orbal2GeoDatabaseACCESS(const char* SourceOrx, const char* Database, const char* FeatureClass);
    static int Orbal2GeoDatabaseSQLSERVER(const char* SourceOrx, const char* Server, const char* Database,
                                          const char* User, const char* Password, const char* FeatureClass);

    // --- from GeoDatabases into files ------------------------------------------------
    static int GeoDatabaseACCESS2Shapefile(const char* Database, const char* FeatureClass, const char* DestinationShp);
    static int GeoDatabaseACCESS2Orbal(const char* Database, const char* FeatureClass, const char* DestinationOrx);
    static int GeoDatabaseSQLSERVER2Shapefile(const char* Server, const char* Database, const char* User,
                                              const char* Password, const char* FeatureClass,
                                              const char* DestinationShp);
    static int GeoDatabaseSQLSERVER2Orbal(const char* Server, const char* Database, const char* User,
                                          const char* Password, const char* FeatureClass,
                                          const char* DestinationOrx);

    // --- between GeoDatabases ----------------------------------------------------------
    static int GeoDatabaseACCESS2GeoDatabaseACCESS(const char* Database, const char* FeatureClass,
                                                   const char* DestinationDatabase,
                                                   const char* DestinationFeatureClass);
    static int GeoDatabaseACCESS2GeoDatabaseSQLSERVER(const char* Database, const char* FeatureClass,
                                                      const char* Server, const char* DestinationDatabase,
                                                      const char* User, const char* Password,
                                                      const char* DestinationFeatureClass);
    static int GeoDatabaseSQLSERVER2GeoDatabaseACCESS(const char* Server, const char* Database, const char* User,
                                                      const char* Password, const char* FeatureClass,
                                                      const char* DestinationDatabase,
                                                      const char* DestinationFeatureClass);
    static int GeoDatabaseSQLSERVER2GeoDatabaseSQLSERVER(const char* Server, const char* Database, const char* User,
                                                         const char* Password, const char* FeatureClass,
                                                         const char* DestinationServer,
                                                         const char* DestinationDatabase,
                                                         const char* DestinationUser,
                                                         const char* DestinationPassword,
                                                         const char* DestinationFeatureClass);

private:
    friend struct CGeographicConverterAccess;
    friend struct GeographicConverterRun;

    // n more steps done; the percentage goes to the notifier when there is
    // a maximum above 0.
    static void AdvanceNotify(int n);
    // The notifier's last percentages back to 0; nothing is sent.
    static void AdvanceNotifyStart();
    // 100 percent, when there is a maximum above 0 and it was not sent yet.
    static void AdvanceNotifyEnd();

    static CAdvanceNotifier* m_pAdvanceNotifier;
    static int m_AdvanceMax;
    static int m_AdvancePos;
};
