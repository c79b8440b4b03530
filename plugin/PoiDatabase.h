// The points-of-interest database "Vortana3Dpoi.dat": one table "POI" of 18
// columns. Every value goes in as a bound parameter, so names, notes, links
// and picture names keep their apostrophes exactly as typed.
#pragma once

#include "CString.h"
#include "FileUtils.h"
#include "PluginApi.h"

#include <memory>

class CAdoConnection;

namespace plugin {

// One row, in the table's column order.
struct PLUGIN_API PoiRecord {
    long id = 0;
    double x = 0, y = 0, z = 0;
    CString name, note, url, imageName;
    long size = 0, opacity = 0;
    // FlyX, FlyY, FlyZ, FlyYaw, FlyPitch, FlyRoll, FlyCameraH, FlyCameraV.
    double fly[8] = {};
};

class PLUGIN_API CPoiDatabase {
public:
    CPoiDatabase();
    ~CPoiDatabase();
    CPoiDatabase(const CPoiDatabase&) = delete;
    CPoiDatabase& operator=(const CPoiDatabase&) = delete;

    // Read-write; false when the file is missing or does not open.
    bool Open(const char* path);
    void Close();
    bool IsOpen() const;

    // One write as a whole: Begin, the changes, Commit; Rollback undoes
    // whatever was done since Begin. Begin and Commit answer false when the
    // database refuses (held by another connection, for one).
    bool Begin();
    bool Commit();
    void Rollback();

    // max(ID) + 1; 1 when the table is empty or the query fails.
    long NextId();
    bool DeleteByName(const char* name);
    bool DeleteById(long id);
    // Doubles are stored as their 8-decimal text reads back.
    bool Insert(const PoiRecord& r);
    bool Read(long id, PoiRecord* r);

    // The number of rows named `name` in the database at path; -1 when the
    // database does not open or the query yields no row.
    static long CountByName(const char* path, const char* name);

private:
    std::unique_ptr<CAdoConnection> m_c;
};

}  // namespace plugin
