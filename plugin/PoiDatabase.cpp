/*
 * Keeps points of interest in one database table through an ADO-style connection that the object
 * owns between Open and Close. Methods check that the connection is open and run their database
 * calls inside Guarded, which turns a thrown database error into a plain false. Changes can be
 * grouped by calling Begin before them and Commit or Rollback after. CountByName stands apart: it
 * opens and closes a connection of its own.
 */
#include "PoiDatabase.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "AdoConnection.h"
#include "AdoRecordset.h"

namespace plugin {

namespace {

// Same order as PoiRecord::fly and as the last eight columns of the INSERT; Read pairs names and
// array slots by index.
const char* const kFlyColumns[8] = {"FlyX",   "FlyY",    "FlyZ",       "FlyYaw",
                                    "FlyPitch", "FlyRoll", "FlyCameraH", "FlyCameraV"};

// The value the 8-decimal text of the row would have stored.
double EightDecimals(double v)
{
    // The largest double prints as 309 digits before the point, so a small buffer would cut it.
    // For example, 0.123456789 comes back as 0.12345679.
    char text[512];
    std::snprintf(text, sizeof text, "%.8lf", v);
    return std::atof(text);
}

// Runs f and returns its result, or false when one of the two database exceptions is thrown. Other
// exceptions still reach the caller.
template <typename F>
bool Guarded(F&& f)
{
    // The database layer reports its failures by throwing in some builds.
    try {
        return f();
    } catch (const CAdoException&) {
    } catch (const AdoError&) {
    }
    return false;
}

}  // namespace

CPoiDatabase::CPoiDatabase() = default;
CPoiDatabase::~CPoiDatabase() { Close(); }

bool CPoiDatabase::Open(const char* path)
{
    // The old connection goes first, so a failed Open leaves the object closed, not on the
    // previous database.
    Close();
    if (!path || !*path || !FileExists(path)) return false;
    auto c = std::make_unique<CAdoConnection>();
    c->SetACCESS2000(path);
    if (!Guarded([&] { return c->Open(adModeReadWrite) != FALSE; })) return false;
    // Stored only once it has opened, so m_c never holds a connection whose Open failed.
    m_c = std::move(c);
    return true;
}

void CPoiDatabase::Close()
{
    if (!m_c) return;
    Guarded([&] { return m_c->Close() != FALSE; });
    // Released even when closing failed or threw, which makes a second Close, such as the
    // destructor's, do nothing.
    m_c.reset();
}

bool CPoiDatabase::IsOpen() const { return m_c && m_c->IsOpen(); }

bool CPoiDatabase::Begin()
{
    if (!IsOpen()) return false;
    return Guarded([&] { return m_c->BeginTrans() != FALSE; });
}

bool CPoiDatabase::Commit()
{
    if (!IsOpen()) return false;
    return Guarded([&] { return m_c->CommitTrans() != FALSE; });
}

void CPoiDatabase::Rollback()
{
    if (!IsOpen()) return;
    Guarded([&] { return m_c->RollbackTrans() != FALSE; });
}

long CPoiDatabase::NextId()
{
    long id = 1;
    if (!IsOpen()) return id;
    Guarded([&] {
        CAdoRecordset rs;
        if (!rs.OpenSQL(*m_c, "SELECT max(ID) FROM POI")) return false;
        if (rs.GetRecordCount() != 0 && !rs.IsEOF()) {
            // On an empty table max(ID) still yields one row, holding null, so the row count alone
            // cannot tell and id stays 1. With IDs 1, 2 and 5 the result is 6: gaps are not
            // filled. The number is not reserved, so two calls with no Insert between them return
            // the same one.
            const COleVariant v = rs.GetFieldValue(0L);
            if (v.vt != VT_EMPTY && v.vt != VT_NULL) id = long(VariantToDouble(v)) + 1;
        }
        rs.Close();
        return true;
    });
    return id;
}

bool CPoiDatabase::DeleteByName(const char* name)
{
    if (!IsOpen() || !m_c->m_pConnection) return false;
    return Guarded([&] {
        // Removes every row of that name. True means that the statement ran, even if no row
        // matched.
        m_c->m_pConnection->Execute("DELETE FROM POI WHERE Nome = ?", {COleVariant(name ? name : "")});
        return true;
    });
}

bool CPoiDatabase::DeleteById(long id)
{
    if (!IsOpen() || !m_c->m_pConnection) return false;
    return Guarded([&] {
        m_c->m_pConnection->Execute("DELETE FROM POI WHERE ID = ?", {COleVariant(id)});
        return true;
    });
}

bool CPoiDatabase::Insert(const PoiRecord& r)
{
    if (!IsOpen() || !m_c->m_pConnection) return false;
    // The values are bound by position: these ten and the eight fly values must follow the column
    // list below, 18 in all. A new column needs a name, a question mark and a value in the same
    // place.
    std::vector<COleVariant> v = {COleVariant(r.id),
                                  COleVariant(EightDecimals(r.x)),
                                  COleVariant(EightDecimals(r.y)),
                                  COleVariant(EightDecimals(r.z)),
                                  COleVariant(r.name.c_str()),
                                  COleVariant(r.note.c_str()),
                                  COleVariant(r.url.c_str()),
                                  COleVariant(r.imageName.c_str()),
                                  COleVariant(r.size),
                                  COleVariant(r.opacity)};
    for (double f : r.fly) v.push_back(COleVariant(EightDecimals(f)));
    return Guarded([&] {
        m_c->m_pConnection->Execute(
            "INSERT INTO POI (ID, X, Y, Z, Nome, Nota, URL, ImageName, Dimensione, Opacita, FlyX, FlyY, FlyZ, "
            "FlyYaw, FlyPitch, FlyRoll, FlyCameraH, FlyCameraV) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?)",
            v);
        return true;
    });
}

bool CPoiDatabase::Read(long id, PoiRecord* r)
{
    if (!IsOpen() || !r) return false;
    return Guarded([&] {
        CAdoRecordset rs;
        if (!rs.OpenCommand(*m_c, "SELECT * FROM POI WHERE ID = ?", {COleVariant(id)})) return false;
        if (rs.IsEOF()) return false;
        auto text = [&](const char* name) {
            COleVariant v;
            rs.GetFieldValue(name, v);
            return VariantToString(v);
        };
        auto number = [&](const char* name) {
            COleVariant v;
            rs.GetFieldValue(name, v);
            return VariantToDouble(v);
        };
        // Fields are filled one by one, so an error partway leaves r partly overwritten; use it
        // only when Read returns true.
        r->id = std::atol(text("ID"));
        r->x = number("X");
        r->y = number("Y");
        r->z = number("Z");
        r->name = text("Nome");
        r->note = text("Nota");
        r->url = text("URL");
        r->imageName = text("ImageName");
        r->size = std::atol(text("Dimensione"));
        r->opacity = std::atol(text("Opacita"));
        for (int i = 0; i < 8; ++i) r->fly[i] = number(kFlyColumns[i]);
        rs.Close();
        return true;
    });
}

long CPoiDatabase::CountByName(const char* path, const char* name)
{
    if (!path || !*path || !FileExists(path)) return -1;
    auto c = std::make_unique<CAdoConnection>();
    c->SetACCESS2000(path);
    if (!Guarded([&] { return c->Open(adModeRead) != FALSE; })) return -1;
    // Stays -1 unless a row is read, which keeps a failed query apart from a count of 0.
    long count = -1;
    Guarded([&] {
        CAdoRecordset rs;
        if (!rs.OpenCommand(*c, "SELECT count(*) FROM POI WHERE Nome = ?", {COleVariant(name ? name : "")}))
            return false;
        if (!rs.IsEOF()) count = std::atol(VariantToString(rs.GetFieldValue(0L)));
        rs.Close();
        return true;
    });
    // The recordset lived inside the lambda above and is already gone when its connection closes.
    // A failure here does not change the count.
    Guarded([&] { return c->Close() != FALSE; });
    return count;
}

}  // namespace plugin
