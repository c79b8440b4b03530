/*
 * Answers questions about users, permissions, parameters and themes from one database connection,
 * and writes parameters and access rows through it. Open has to succeed first: the SQL here runs
 * through openQuery or openBound, which fail while the connection is closed, and callers turn that
 * into false, a default or the guest login. The last theme, virtual theme and granted permissions
 * are kept in members, so a repeated question skips its query until another answer or Reset
 * replaces the copy. Extents are found by resolving an alias, reading the theme by name, then its
 * virtual members by id, and each of these theme reads may overwrite the one kept theme.
 */
#include "PellixDatabase.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "ConvertCoordinates.h"
#include "FileUtils.h"
#include "TempFiles.h"

namespace fs = std::filesystem;

namespace {

// A function-local static is built at first use, so a filter can be set even while other static
// objects are still being initialised. It starts empty, which openSteps takes as no restriction.
CPellixDatabase::InPlaceOpenFilter& inPlaceFilter()
{
    static CPellixDatabase::InPlaceOpenFilter f;
    return f;
}

}  // namespace

// The filter is shared by all database objects of the process. A database that is already open is
// unaffected, because the filter is asked during openSteps alone.
void CPellixDatabase::SetInPlaceOpenFilter(InPlaceOpenFilter filter) { inPlaceFilter() = std::move(filter); }

CPellixDatabase::CPellixDatabase() = default;

CPellixDatabase::~CPellixDatabase() { Reset(); }

// Returns the object to its closed state and is used by the destructor, at the start of Open and
// after a failed Open. The pixel size is deliberately not touched, so a value set before Open
// survives it.
void CPellixDatabase::Reset()
{
    m_path.Empty();
    // Close comes before the folder removal below, because the open file may be the private copy
    // inside that folder.
    m_connection.Close();
    m_connection.m_strConnectionString.Empty();
    m_theme.reset();
    m_virtual.reset();
    // The pair -1 and false makes VirtualTheme answer false for id -1 without a query; for other
    // ids it forces a fresh look.
    m_lastVirtualId = -1;
    m_lastVirtualFound = false;
    // The false flag is what disables a permission memo; the ids are compared in HasPermission
    // only when the flag is true.
    m_userMemoUser = m_userMemoTheme = -1;
    m_userMemoAllowed = false;
    m_groupMemoGroup = m_groupMemoTheme = -1;
    m_groupMemoAllowed = false;
    // The error-code form of remove_all is needed because the destructor runs this: a removal that
    // fails must not throw.
    if (!m_copyFolder.IsEmpty()) {
        std::error_code ec;
        fs::remove_all(m_copyFolder.str(), ec);
    }
    m_copyPath.Empty();
    m_copyFolder.Empty();
    m_copyWriteWarned = false;
}

// Makes up to two attempts on one file, plain and then with the password attribute. The filter and
// the write-permission test apply to the in-place open and are skipped for the private copy.
bool CPellixDatabase::openSteps(const CString& file, bool inPlace)
{
    if (inPlace && inPlaceFilter() && !inPlaceFilter()(file)) return false;
    m_connection.SetACCESS2000(file);
    // SQLite quietly opens a write-protected file for reading only; such a
    // file counts as not opened here, so that its private copy takes the
    // writes instead of every write failing later.
    if (inPlace && access(file, F_OK) == 0 && access(file, W_OK) != 0) return false;
    if (m_connection.Open(adModeReadWrite)) return true;
    // The database password belongs to the Jet engine's own files; an SQLite
    // file ignores the attribute, so this second try only matters for a
    // provider that honours it. The password never reaches a log: the layer
    // masks password attributes in what it reports.
    CString withPassword = m_connection.GetConnectionString();
    // The attribute is appended to the string the first attempt used, so everything else in it
    // stays the same; the leading semicolon separates it from what came before.
    withPassword += ";Jet OLEDB:Database Password=" + plx::DatabasePassword() + ";";
    m_connection.m_strConnectionString = withPassword;
    return m_connection.Open(adModeReadWrite) != 0;
}

// A null path becomes an empty one, for which the copy stage is skipped. Once the copy stage
// succeeds, m_path still names the original file, and the copy is known by m_copyPath.
bool CPellixDatabase::Open(const char* path)
{
    Reset();
    m_path = path ? path : "";
    if (openSteps(m_path, true)) return true;

    std::error_code ec;
    if (!m_path.IsEmpty() && fs::is_regular_file(m_path.str(), ec)) {
        // A private, uniquely named folder under the user's 0700 temporary
        // folder: nobody else can place or read the copy.
        const fs::path base = vortana::PrivateTempFolder();
        if (!base.empty()) {
            // mkdtemp overwrites the last six X characters in place, so the name must sit in a
            // writable buffer: PLXXXXXXX becomes PLX plus six generated characters.
            std::string tmpl = (base / "PLXXXXXXX").string();
            if (char* made = mkdtemp(tmpl.data())) {
                CString name;
                SplitPath(m_path, nullptr, &name, nullptr);
                const fs::path copy = fs::path(made) / (name.str() + ".mdb");
                fs::copy_file(m_path.str(), copy, fs::copy_options::overwrite_existing, ec);
                if (!ec) {
                    // Copying a file can carry its write protection along, and the copy must be
                    // writable for the read-write open that follows.
                    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
                    if (openSteps(CString(copy.string()), false)) {
                        // These are set after the open succeeded: m_copyPath makes WorksOnCopy
                        // true, and m_copyFolder hands the folder to Reset for removal.
                        m_copyPath = copy.string();
                        m_copyFolder = made;
                        CString line;
                        line.Format("Database %s opened through a private copy", m_path.c_str());
                        plx::ServerLog(line);
                        return true;
                    }
                }
                // The folder is not yet recorded in m_copyFolder here, so Reset would not find it
                // and it has to be removed on the spot.
                fs::remove_all(made, ec);
            }
        }
    }
    // Clears the path and the connection string, password attribute included, that the failed
    // attempts left behind.
    Reset();
    return false;
}

void CPellixDatabase::noteWrite()
{
    // Writes to a copy never reach the real database; say so once.
    if (WorksOnCopy() && !m_copyWriteWarned) {
        // Reset clears this flag, so each newly opened copy gets its own single warning.
        m_copyWriteWarned = true;
        CString line;
        line.Format("Warning: database %s is used through a private copy; changes stay in the copy", m_path.c_str());
        plx::ServerLog(line);
    }
}

// Used for statements whose variable parts are numbers. A caller that goes on to AddNew,
// SetFieldValue or Update must pass forChange, since the default is a read-only lock.
bool CPellixDatabase::openQuery(CAdoRecordset& rs, const CString& sql, bool forChange)
{
    if (!IsOpen()) return false;
    return rs.OpenSQL(m_connection, sql, forChange ? adLockOptimistic : adLockReadOnly, adOpenStatic) != 0;
}

// Used where caller text enters a condition. The values are bound to the question marks in order,
// so a quote in a theme or user name stays data and cannot alter the statement.
bool CPellixDatabase::openBound(CAdoRecordset& rs, const char* sql, const std::vector<COleVariant>& params)
{
    if (!IsOpen()) return false;
    return rs.OpenCommand(m_connection, sql, params, adLockReadOnly, adOpenStatic) != 0;
}

// --- users and permissions ----------------------------------------------------------------

long CPellixDatabase::IdentifyUser(CString& user, const char* password, long* group)
{
    // A null password is looked up as an empty one.
    const char* pwd = password ? password : "";
    {
        CAdoRecordset rs;
        // A failed query and a missing row are treated alike: both fall through to the steps
        // below. On a match the user text stays as the caller gave it.
        if (openBound(rs, "SELECT * FROM [Utenti] WHERE [UtenteNome] = ? AND [UtentePassword] = ?",
                      {COleVariant(user), COleVariant(pwd)}) &&
            !rs.IsEOF()) {
            const long id = VariantToLong(rs.GetFieldValue("IDUtente"));
            if (group) *group = VariantToLong(rs.GetFieldValue("IDGruppo"));
            return id;
        }
    }
    if (plx::LeadingInteger(user) == plx::LeadingInteger(plx::MasterUserText()) &&
        plx::LeadingInteger(pwd) == plx::LeadingInteger(plx::MasterPasswordText())) {
        user = "Manager";
        if (group) *group = kMasterId;
        return kMasterId;
    }
    // Public themes are served to everybody as the guest: a failed login is
    // not an error, but it is logged (never with the password).
    CString line;
    line.Format("Identification of user \"%s\" failed on %s: guest access", user.c_str(), m_path.c_str());
    plx::ServerLog(line);
    user = "Bvgpq";
    // A guest therefore sees what is granted to group 1 or to user id 1.
    if (group) *group = 1;
    return kGuestId;
}

// A grant from either side is enough, and the group is asked first. With a group value of 0 and a
// user value of 1 the answer is true; with a group value of 1 the user's row is not read at all.
bool CPellixDatabase::HasPermission(long user, long group, long theme)
{
    if (user == kMasterId) return true;
    bool allowed = false;
    // Memos shortcut grants, not refusals: a refused pair is queried again each time, so a grant
    // added later takes effect at the next call.
    if (m_groupMemoAllowed && m_groupMemoGroup == group && m_groupMemoTheme == theme) {
        allowed = true;
    } else {
        CString sql;
        sql.Format("SELECT * FROM [%s] WHERE [%s] = %ld AND [%s] = %ld", "PermessiGruppi", "IDGruppo", group, "IDTema", theme);
        CAdoRecordset rs;
        if (openQuery(rs, sql) && !rs.IsEOF()) {
            allowed = VariantToLong(rs.GetFieldValue("Permesso")) != 0;
            m_groupMemoGroup = group;
            m_groupMemoTheme = theme;
            m_groupMemoAllowed = allowed;
        }
    }
    if (allowed) return true;
    if (m_userMemoAllowed && m_userMemoUser == user && m_userMemoTheme == theme) return true;
    CString sql;
    sql.Format("SELECT * FROM [%s] WHERE [%s] = %ld AND [%s] = %ld", "PermessiUtenti", "IDUtente", user, "IDTema", theme);
    CAdoRecordset rs;
    if (openQuery(rs, sql) && !rs.IsEOF()) {
        allowed = VariantToLong(rs.GetFieldValue("Permesso")) != 0;
        m_userMemoUser = user;
        m_userMemoTheme = theme;
        m_userMemoAllowed = allowed;
    }
    return allowed;
}

// --- parameters ---------------------------------------------------------------------------

bool CPellixDatabase::ReadParameter(long id, CString& value)
{
    CString sql;
    sql.Format("SELECT * FROM [%s] WHERE [%s] = %ld", "Parametri", "IDParametro", id);
    CAdoRecordset rs;
    // On false the caller's value is left as it was, which lets callers supply their own default.
    if (!openQuery(rs, sql) || rs.GetRecordCount() < 1 || rs.IsEOF()) return false;
    value = VariantToString(rs.GetFieldValue("ParametroValore"));
    return true;
}

// Changes an existing row and adds none: an unknown id answers false. A null value is stored as an
// empty text.
bool CPellixDatabase::WriteParameter(long id, const char* value)
{
    CString sql;
    sql.Format("SELECT * FROM [%s] WHERE [%s] = %ld", "Parametri", "IDParametro", id);
    CAdoRecordset rs;
    if (!openQuery(rs, sql, true) || rs.IsEOF()) return false;
    // Called once the row is known to exist, so a missing parameter causes no warning about the
    // copy.
    noteWrite();
    if (!rs.SetFieldValue("ParametroValore", value ? value : "")) return false;
    return rs.Update() != 0;
}

long CPellixDatabase::FilesPerBlobFolder()
{
    CString value;
    if (!ReadParameter(2, value)) return 200;
    const long long n = plx::LeadingInteger(value);
    // The upper bound keeps the number within a 32-bit long. A stored 500 gives 500, while 0 gives
    // 200.
    return n > 0 && n <= 0x7FFFFFFF ? static_cast<long>(n) : 200;
}

CString CPellixDatabase::BlobFolderBase()
{
    CString value;
    // An empty stored value counts as missing, so the base name is not empty by accident.
    if (!ReadParameter(3, value) || value.IsEmpty()) return "blobdir";
    return value;
}

// --- themes -------------------------------------------------------------------------------

bool CPellixDatabase::ThemeByName(const char* name, CTemaRaster& record)
{
    const CString wanted = name ? name : "";
    // This kept theme is shared with ThemeById, so looking a theme up by name and then by its id
    // costs one query.
    if (m_theme && m_theme->Nome == wanted) {
        record = *m_theme;
        return true;
    }
    CAdoRecordset rs;
    if (!openBound(rs, "SELECT * FROM [TemiRaster] WHERE [Nome] = ?", {COleVariant(wanted)})) return false;
    // Reading into a local first keeps both the caller's record and the kept theme unchanged when
    // the read fails.
    CTemaRaster read;
    if (!read.Read(rs)) return false;
    m_theme = std::make_unique<CTemaRaster>(read);
    record = read;
    return true;
}

bool CPellixDatabase::ThemeById(long id, CTemaRaster& record)
{
    if (m_theme && m_theme->IDTema == id) {
        record = *m_theme;
        return true;
    }
    CString sql;
    sql.Format("SELECT * FROM [%s] WHERE [%s] = %ld", "TemiRaster", "IDTema", id);
    CAdoRecordset rs;
    if (!openQuery(rs, sql)) return false;
    CTemaRaster read;
    if (!read.Read(rs)) return false;
    m_theme = std::make_unique<CTemaRaster>(read);
    record = read;
    return true;
}

bool CPellixDatabase::VirtualTheme(long id, CTemaVirtuale& record)
{
    // Remembers that the last id asked is not virtual, which spares plain themes a repeated query.
    if (m_lastVirtualId == id && !m_lastVirtualFound) return false;
    // The kept virtual theme outlives a miss: after 5 is found and 7 is not, asking for 5 again is
    // served from here, while 7 is refused by the line above.
    if (m_virtual && m_virtual->IDTemaVirtuale == id) {
        record = *m_virtual;
        // The pixel size belongs to the database object, not to the row, so it is filled in on
        // each answer and follows a later SetPixelSize.
        record.PixelSize = m_pixelSize;
        return true;
    }
    CString sql;
    sql.Format("SELECT * FROM [%s] WHERE [%s] = %ld", "TemiVirtuali", "IDTemaVirtuale", id);
    CAdoRecordset rs;
    bool found = false;
    if (openQuery(rs, sql) && !rs.IsEOF()) {
        CTemaVirtuale v;
        v.IDTemaVirtuale = VariantToLong(rs.GetFieldValue("IDTemaVirtuale"));
        v.MetriPerUnita = VariantToDouble(rs.GetFieldValue("MetriPerUnita"));
        // The ten members lie in numbered columns, IDTema0 to IDTema9, each with its ScalaMax of
        // the same number.
        for (int i = 0; i < 10; ++i) {
            CString idName, scaleName;
            idName.Format("IDTema%d", i);
            scaleName.Format("ScalaMax%d", i);
            v.IDTema[i] = VariantToLong(rs.GetFieldValue(idName));
            v.ScalaMax[i] = VariantToDouble(rs.GetFieldValue(scaleName));
        }
        m_virtual = std::make_unique<CTemaVirtuale>(v);
        found = true;
    }
    m_lastVirtualId = id;
    m_lastVirtualFound = found;
    if (!found) return false;
    record = *m_virtual;
    record.PixelSize = m_pixelSize;
    return true;
}

// The alias table is keyed by theme id, so the name is first matched to a theme row and then to
// its alias. One step is followed per call, and a name without an alias comes back unchanged.
CString CPellixDatabase::ResolveAlias(const char* name)
{
    const CString text = name ? name : "";
    CAdoRecordset rs;
    if (!openBound(rs,
                   "SELECT TemiAlias.Tema FROM TemiAlias INNER JOIN TemiRaster ON TemiAlias.IDAlias = TemiRaster.IDTema "
                   "WHERE TemiRaster.Nome = ?",
                   {COleVariant(text)}) ||
        rs.IsEOF())
        return text;
    return VariantToString(rs.GetFieldValue("Tema"));
}

// The alias is looked up with the whole text, and only then is everything from the first question
// mark cut off: Roads?DX=5 without an alias becomes Roads.
bool CPellixDatabase::ExpressionGeoExtent(const char* expression, double* minX, double* minY, double* maxX,
                                          double* maxY)
{
    CString resolved = ResolveAlias(expression);
    const int q = resolved.Find('?');
    if (q >= 0) resolved = resolved.Left(q);
    CTemaRaster theme;
    if (!ThemeByName(resolved, theme)) return false;
    return ThemeGeoExtent(theme, minX, minY, maxX, maxY);
}

// The outputs are written at the very end, so on false they keep what they held. Any of the four
// pointers may be null.
bool CPellixDatabase::ThemeGeoExtent(const CTemaRaster& record, double* minX, double* minY, double* maxX, double* maxY)
{
    // The theme the record's name resolves to (an alias names another).
    CString resolved = ResolveAlias(record.Nome);
    const int q = resolved.Find('?');
    if (q >= 0) resolved = resolved.Left(q);
    CTemaRaster theme;
    if (!ThemeByName(resolved, theme)) return false;

    // The box starts inside out, so the first usable value replaces each side, and a box nobody
    // filled is recognised by its minimum exceeding its maximum.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    // Each side is tested by itself, so a theme with one unset bound still contributes its others.
    // Values at or beyond 1e300 in size count as unset.
    auto take = [&](const CTemaRaster& t) {
        if (t.MinX > -1e300 && t.MinX < 1e300) x0 = std::min(x0, t.MinX);
        if (t.MinY > -1e300 && t.MinY < 1e300) y0 = std::min(y0, t.MinY);
        if (t.MaxX > -1e300 && t.MaxX < 1e300) x1 = std::max(x1, t.MaxX);
        if (t.MaxY > -1e300 && t.MaxY < 1e300) y1 = std::max(y1, t.MaxY);
    };
    CTemaVirtuale virt;
    // The union of a virtual theme is converted with the system of the virtual theme itself; the
    // members' own systems are not consulted, so their extents are taken as being in that one.
    const long sistema = theme.Sistema;
    if (VirtualTheme(theme.IDTema, virt)) {
        for (int i = 0; i < 10; ++i) {
            CTemaRaster member;
            // A slot whose id names no theme is passed over.
            if (ThemeById(virt.IDTema[i], member)) take(member);
        }
    } else {
        take(theme);
    }

    // No member with a usable extent: there is nothing to report (the
    // sentinels would otherwise be handed out, or converted, as degrees).
    if (x0 > x1 || y0 > y1) return false;
    if (sistema == 1010) {
        // Unchanged.
    } else if ((sistema >= 1001 && sistema <= 1006) || sistema == 1008 || sistema == 1009) {
        // All four corners are converted because a rectangle usually turns into a slanted shape in
        // degrees, and two opposite corners could miss part of it. The result is the box around
        // the four converted points.
        const double xs[4] = {x0, x1, x1, x0};
        const double ys[4] = {y0, y0, y1, y1};
        double gx0 = 1e300, gy0 = 1e300, gx1 = -1e300, gy1 = -1e300;
        for (int i = 0; i < 4; ++i) {
            double x = xs[i], y = ys[i];
            CConvertCoordinates converter;
            // A corner that cannot be converted would stay in theme units.
            if (!converter.Convert(static_cast<CoordinateSystem>(sistema), SystemGeographicWGS84, &x, &y)) return false;
            gx0 = std::min(gx0, x);
            gy0 = std::min(gy0, y);
            gx1 = std::max(gx1, x);
            gy1 = std::max(gy1, y);
        }
        x0 = gx0;
        y0 = gy0;
        x1 = gx1;
        y1 = gy1;
    } else {
        // For other system numbers no geographic extent is reported.
        return false;
    }
    if (minX) *minX = x0;
    if (minY) *minY = y0;
    if (maxX) *maxX = x1;
    if (maxY) *maxY = y1;
    return true;
}

bool CPellixDatabase::readTheme(CAdoRecordset& rs, CTemaRaster& record) { return record.Read(rs); }

// Appends to the list without clearing it. If the first query fails nothing is added; if the
// second fails, the themes from the first are still listed.
void CPellixDatabase::ListThemes(std::vector<CString>& list, long user, long group)
{
    CString sql;
    if (user == kMasterId)
        sql = "SELECT TemiRaster.* FROM TemiRaster;";
    else
        sql.Format("SELECT TemiRaster.* FROM TemiRaster INNER JOIN PermessiGruppi ON TemiRaster.IDTema = "
                   "PermessiGruppi.IDTema WHERE PermessiGruppi.IDGruppo = %ld;",
                   group);
    std::vector<CTemaRaster> rows;
    {
        CAdoRecordset rs;
        if (!openQuery(rs, sql)) return;
        for (; !rs.IsEOF(); rs.MoveNext()) {
            CTemaRaster t;
            if (readTheme(rs, t)) rows.push_back(t);
        }
    }
    // Holds the names from the first query, so a theme reachable through both the group and the
    // user is listed once. For the master it already holds every name, and the second query adds
    // nothing.
    std::set<std::string> listed;
    for (const CTemaRaster& t : rows) listed.insert(t.Nome.str());
    sql.Format("SELECT TemiRaster.* FROM TemiRaster INNER JOIN PermessiUtenti ON TemiRaster.IDTema = "
               "PermessiUtenti.IDTema WHERE PermessiUtenti.IDUtente = %ld;",
               user);
    {
        CAdoRecordset rs;
        if (openQuery(rs, sql)) {
            for (; !rs.IsEOF(); rs.MoveNext()) {
                CTemaRaster t;
                if (readTheme(rs, t) && !listed.count(t.Nome.str())) rows.push_back(t);
            }
        }
    }
    // The geographic part is computed after the reads: it looks themes up
    // through the connection's copies, which the loops must not disturb.
    for (const CTemaRaster& t : rows) {
        double geo[4];
        const bool haveGeo = ThemeGeoExtent(t, &geo[0], &geo[1], &geo[2], &geo[3]);
        // A theme without a usable extent is still listed; its record is built with a null
        // geographic part.
        list.push_back(t.ListRecord(haveGeo ? geo : nullptr));
    }
}

// --- access log ---------------------------------------------------------------------------

bool CPellixDatabase::AddAccessRecords(const CAccessoRecord& record)
{
    const size_t n = record.Blobs.size();
    // With no blobs there is no row to write, and the divisions by n below rely on n being at
    // least 1.
    if (n == 0) return false;
    CAdoRecordset rs;
    if (!openQuery(rs, "SELECT * FROM [Accessi]", true)) return false;
    noteWrite();
    bool last = false;
    for (size_t i = 0; i < n; ++i) {
        rs.AddNew();
        rs.SetFieldValue("IDUtente", record.IDUtente);
        rs.SetFieldValue("IDTema", record.IDTema);
        rs.SetFieldValue("IDLayer", record.IDLayer);
        rs.SetFieldValue("IDBlob", static_cast<long>(record.Blobs[i]));
        rs.SetFieldValue("IndirizzoRete", record.IndirizzoRete.c_str());
        rs.SetFieldValue("Data", COleDateTime(record.Data));
        // Size and time are totals for the request, shared equally among its rows so that summing
        // them restores the total: 300 KB over 3 blobs is stored as 100 in each.
        rs.SetFieldValue("QuantitaKB", record.QuantitaKB / static_cast<double>(n));
        rs.SetFieldValue("TempoElaborazione", record.TempoElaborazione / static_cast<double>(n));
        last = rs.Update() != 0;
    }
    return last;
}
